/*
 * Serves test queries by going from a public handle to its implementation object and reading a
 * counter or container size there, under a mutex or as an atomic. Other functions change that
 * state: they hold the queue, cap allocations or flag the device as lost. The release observer is
 * a process-wide atomic pointer that report_release reads at each release.
 */
#include "gpu/stats.hpp"

#include <atomic>

#include "gpu/internal.hpp"

namespace gpu::stats {

using detail::impl_of;

uint64_t ir_translation_count(const ShaderModule& module) {
  const auto& m = impl_of(module);
  if (!m) return 0;
  std::lock_guard lk(m->ir_mutex);
  return m->translation_count;
}

size_t descriptor_pool_count(const Device& device) {
  auto& d = *impl_of(device);
  std::lock_guard lk(d.descriptor_mutex);
  return d.descriptor_pools.size();
}

size_t host_import_count(const Device& device) {
  auto d = impl_of(device);
  return d ? d->host_import_count() : 0;
}

uint64_t staging_bytes(const Device& device) {
  auto d = impl_of(device);
  return d ? d->staging_bytes.load(std::memory_order_relaxed) : 0;
}

uint64_t write_order_barrier_count(const Device& device) {
  auto& d = *impl_of(device);
  std::lock_guard lk(d.queue_mutex);
  return d.write_order_barriers;
}

size_t submissions_in_flight(const Device& device) {
  auto d = impl_of(device);
  if (!d) return 0;
  std::lock_guard lk(d->track_mutex);
  return d->in_flight.size();
}

void hold_queue(const Device& device, bool held) {
  auto d = impl_of(device);
  if (!d) return;
  std::lock_guard ql(d->queue_mutex);
  d->holding = held;
  // Still under queue_mutex; the largest value covers every held submission.
  if (!held) d->release_held_locked(UINT64_MAX);
}

void set_allocation_cap(const Device& device, std::optional<uint64_t> bytes) {
  // No cap is stored as the largest value, which no size exceeds.
  if (auto d = impl_of(device)) d->allocation_cap.store(bytes.value_or(UINT64_MAX), std::memory_order_relaxed);
}

void inject_device_lost(const Device& device) {
  if (auto d = impl_of(device)) d->inject_lost.store(true);
}

namespace {
std::atomic<ReleaseObserver> g_release_observer{nullptr};
}  // namespace

void set_release_observer(ReleaseObserver observer) { g_release_observer.store(observer, std::memory_order_release); }

}  // namespace gpu::stats

namespace gpu::detail {
void report_release(stats::ObjectKind kind) {
  // Loaded once, so a concurrent removal cannot null the pointer between test and call.
  if (auto observer = stats::g_release_observer.load(std::memory_order_acquire)) observer(kind);
}

}  // namespace gpu::detail
