// In a file of its own, so that the replaced operators are never inlined into their callers.
#include "heap_count.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Only while counting; otherwise each allocation pays one relaxed load.
std::atomic<bool> g_counting{false};
std::atomic<int64_t> g_live{0}, g_peak{0};

void count(int64_t delta) {
  const int64_t now = g_live.fetch_add(delta, std::memory_order_relaxed) + delta;
  int64_t peak = g_peak.load(std::memory_order_relaxed);
  while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

}  // namespace

void* operator new(size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  if (g_counting.load(std::memory_order_relaxed)) count(int64_t(malloc_usable_size(p)));
  return p;
}
void operator delete(void* p) noexcept {
  if (p && g_counting.load(std::memory_order_relaxed)) count(-int64_t(malloc_usable_size(p)));
  std::free(p);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }

namespace shader_bench {

void heap_count_start() {
  g_live.store(0);
  g_peak.store(0);
  g_counting.store(true);
}

int64_t heap_count_live() { return g_live.load(); }

int64_t heap_count_stop() {
  g_counting.store(false);
  return g_peak.load();
}

}  // namespace shader_bench
