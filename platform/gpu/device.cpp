// The device core: submission tracking, the waiter thread, staging, errors.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "gpu/internal.hpp"
#include <cstdio>

namespace gpu {
namespace detail {

namespace {
thread_local bool t_waiter_device_gone = false;

// A device is torn down on whichever thread drops its last handle: a worker's, or its own
// waiter's (which then detaches). The program must not run the driver's and the validation
// layer's exit handlers meanwhile, so exit waits for every teardown under way (for a while: a
// stuck driver must not hang the exit). The last handle can also be in work still in flight,
// or just retired and not yet dropped, when the program's own handles are gone: exit waits
// for those too.
// Never destroyed: the waiter of a device still alive at exit (one a program leaks on purpose)
// goes on using them while the static destructors run.
std::mutex& teardown_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::condition_variable& teardown_cv() {
  static auto* cv = new std::condition_variable;
  return *cv;
}
int g_teardowns = 0;                                // under way, on any thread
std::vector<DeviceImpl*>& devices_with_waiters() {  // until their teardown starts
  static auto* v = new std::vector<DeviceImpl*>;
  return *v;
}
// Waiters between taking retired work off a device and dropping its references.
std::atomic<int> g_retiring{0};

struct Retiring {
  Retiring() { g_retiring.fetch_add(1); }
  ~Retiring() {
    g_retiring.fetch_sub(1);
    { std::lock_guard lk(teardown_mutex()); }
    teardown_cv().notify_all();
  }
  Retiring(const Retiring&) = delete;
  Retiring& operator=(const Retiring&) = delete;
};
}  // namespace

void DeviceImpl::wait_at_exit() {
  std::unique_lock lk(teardown_mutex());
  auto settled = [] {
    if (g_teardowns != 0) return false;
    for (DeviceImpl* d : devices_with_waiters()) {
      // Retiring starts under this lock, as work leaves the list.
      std::lock_guard track(d->track_mutex);
      if (!d->in_flight.empty()) return false;
    }
    return g_retiring.load() == 0;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Work finishing in flight is not announced: look again now and then.
  while (!settled() && std::chrono::steady_clock::now() < deadline)
    teardown_cv().wait_for(lk, std::chrono::milliseconds(5));
}

uint64_t thread_key() {
  static std::atomic<uint64_t> next{1};
  thread_local const uint64_t key = next++;
  return key;
}

DeviceImpl::~DeviceImpl() {
  report_release(stats::ObjectKind::Device);
  {
    // Counted as it leaves the list, so exit sees it in one place or the other.
    std::lock_guard lk(teardown_mutex());
    std::erase(devices_with_waiters(), this);
    ++g_teardowns;
  }
  {
    std::lock_guard lk(track_mutex);
    stopping = true;
  }
  track_cv.notify_all();
  if (waiter.joinable()) {
    if (waiter.get_id() == std::this_thread::get_id()) {
      waiter.detach();  // the waiter dropped the last handle; it leaves right after
      t_waiter_device_gone = true;
    } else
      waiter.join();
  }
  release_held(UINT64_MAX);
  if (dev) vkDeviceWaitIdle(dev);  // a lost device returns at once
  // Whatever is still listed is done now.
  std::vector<std::function<void()>> late;
  if (lost_info && !lost_told && lost_callback)
    late.push_back([callback = std::move(lost_callback), info = *lost_info] { callback(info); });
  for (auto& [v, fn] : callbacks) late.push_back(std::move(fn));
  callbacks.clear();
  for (auto& fn : late) fn();
  for (auto& s : in_flight) {
    s.refs.clear();
    for (auto& c : s.cmds) free_cmds.push_back(c);
    for (auto& c : s.chunks) free_chunks.push_back(c);
    for (auto sem : s.semaphores) free_semaphores.push_back(sem);
  }
  in_flight.clear();
  pending_refs.clear();
  if (pending_open) {
    vkEndCommandBuffer(pending.cmd);
    free_cmds.push_back(pending);
  }
  for (auto& c : pending_chunks) free_chunks.push_back(c);
  for (auto& c : free_cmds) vkDestroyCommandPool(dev, c.pool, nullptr);
  for (auto& c : free_chunks) destroy_chunk(c);
  for (auto sem : free_semaphores) vkDestroySemaphore(dev, sem, nullptr);
  for (auto sem : pending_waits) vkDestroySemaphore(dev, sem, nullptr);
  for (auto& p : descriptor_pools) vkDestroyDescriptorPool(dev, p->pool, nullptr);
  if (cache) vkDestroyPipelineCache(dev, cache, nullptr);
  if (timeline) vkDestroySemaphore(dev, timeline, nullptr);
  if (dev) vkDestroyDevice(dev, nullptr);
}

DeviceImpl::TeardownEnd::~TeardownEnd() {
  std::lock_guard lk(teardown_mutex());
  --g_teardowns;
  teardown_cv().notify_all();
}

void DeviceImpl::start_waiter() {
  // Registered after the driver and the layer were loaded, so it runs before their handlers.
  static const bool registered = std::atexit(wait_at_exit) == 0;
  (void)registered;
  {
    std::lock_guard lk(teardown_mutex());
    devices_with_waiters().push_back(this);
  }
  waiter = std::thread([this] { waiter_loop(); });
}

void DeviceImpl::waiter_loop() {
  pthread_setname_np(pthread_self(), "gpu-waiter");
  for (;;) {
    uint64_t target = 0;
    bool drain = false, told = false;
    {
      std::unique_lock lk(track_mutex);
      track_cv.wait(lk, [&] {
        if (stopping) return true;
        if (lost_info && !lost_told) return true;
        if (!in_flight.empty()) return true;
        for (auto& c : callbacks)
          if (c.first <= completed) return true;
        return false;
      });
      if (stopping) return;
      drain = lost_info && !lost_told;
      told = lost_told;
      if (!in_flight.empty()) target = in_flight.front().value;
    }
    uint64_t value = 0;
    if (drain || told) {
      // What is in flight is done, or never will be, once the device idles: only then may its
      // pools be reset and what it names be destroyed. A submission listed after the loss was
      // told is waited for the same way, whatever reached the driver.
      if (drain || target) {
        std::lock_guard ql(queue_mutex);
        release_held_locked(UINT64_MAX);
        vkDeviceWaitIdle(dev);
      }
      value = UINT64_MAX;
    } else {
      // A failing wait returns at once, and nothing it waits for will come: the device is lost.
      VkResult r = VK_SUCCESS;
      if (target) {
        VkSemaphoreWaitInfo wi{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
        wi.semaphoreCount = 1;
        wi.pSemaphores = &timeline;
        wi.pValues = &target;
        r = checked("vkWaitSemaphores", vkWaitSemaphores(dev, &wi, 50'000'000));  // wakes to notice `stopping`
        if (r < 0) lose(DeviceLostReason::Unknown, "vkWaitSemaphores returned " + vk_result_name(r));
      }
      if (r >= 0) {
        r = checked("vkGetSemaphoreCounterValue", vkGetSemaphoreCounterValue(dev, timeline, &value));
        if (r < 0) lose(DeviceLostReason::Unknown, "vkGetSemaphoreCounterValue returned " + vk_result_name(r));
      }
      if (r < 0) continue;  // the next turn retires everything
    }

    std::optional<Retiring> retiring;  // outlives `done` and `ready`
    std::vector<Submission> done;
    std::vector<StagingChunk> trimmed;
    std::vector<std::function<void()>> ready;
    {
      std::lock_guard lk(track_mutex);
      retiring.emplace();
      if (drain) {
        lost_told = true;
        if (lost_callback)
          ready.push_back([callback = std::move(lost_callback), info = *lost_info] { callback(info); });
        lost_callback = {};
      }
      completed = std::max(completed, value);
      telling = true;
      while (!in_flight.empty() && in_flight.front().value <= completed) {
        done.push_back(std::move(in_flight.front()));
        in_flight.pop_front();
      }
      auto it = std::stable_partition(callbacks.begin(), callbacks.end(), [&](auto& c) { return c.first > completed; });
      for (auto j = it; j != callbacks.end(); ++j) ready.push_back(std::move(j->second));
      callbacks.erase(it, callbacks.end());
    }
    if (!done.empty()) {
      std::lock_guard lk(pool_mutex);
      for (auto& s : done) {
        for (auto& c : s.cmds) {
          vkResetCommandPool(dev, c.pool, 0);
          free_cmds.push_back(c);
        }
        for (auto& c : s.chunks) {
          c.used = 0;
          free_chunks.push_back(c);
        }
        for (auto sem : s.semaphores) free_semaphores.push_back(sem);
        recent_staged[recent_next] = s.staged;
        recent_next = (recent_next + 1) % kStagingWindow;
      }
      trimmed = trim_staging();
    }
    for (auto& c : trimmed) destroy_chunk(c);
    trimmed.clear();
    track_cv.notify_all();
    // Dropping the last references may destroy objects, and even the device itself:
    // from then on nothing of `this` may be touched.
    t_waiter_device_gone = false;
    for (auto& fn : ready) fn();
    ready.clear();
    if (t_waiter_device_gone) return;
    done.clear();
    if (t_waiter_device_gone) return;
    {
      // The handles' last holder waits for this on a lost device, holding the device.
      std::lock_guard lk(track_mutex);
      telling = false;
    }
    track_cv.notify_all();
  }
}

validation::Caps DeviceImpl::caps() const {
  return {features, limits, adapter->format_features, adapter->core.vertexPipelineStoresAndAtomics == VK_TRUE};
}

VkResult DeviceImpl::checked(const char* call, VkResult result) {
  if (inject_lost.load(std::memory_order_relaxed)) result = VK_ERROR_DEVICE_LOST;
  if (result == VK_ERROR_DEVICE_LOST)
    lose(DeviceLostReason::Unknown, std::string(call) + " returned VK_ERROR_DEVICE_LOST");
  return result;
}

void DeviceImpl::lose(DeviceLostReason reason, std::string message) {
  {
    std::lock_guard lk(track_mutex);
    if (lost_info) return;  // the first loss is the one told
    lost_info = DeviceLostInfo{reason, std::move(message)};
    lost.store(true, std::memory_order_release);
  }
  track_cv.notify_all();
}

void DeviceImpl::report(ErrorFilter type, std::string message) {
  if (is_lost()) return;
  UncapturedErrorHandler handler;
  {
    std::lock_guard lk(error_mutex);
    if (auto mine = scopes.find(thread_key()); mine != scopes.end()) {
      for (auto it = mine->second.rbegin(); it != mine->second.rend(); ++it) {
        if (it->filter == type) {
          if (!it->error) it->error = Error{type, std::move(message)};
          return;
        }
      }
    }
    handler = uncaptured;
  }
  Error e{type, std::move(message)};
  if (handler)
    handler(e);
  else
    std::fprintf(stderr, "gpu: uncaptured %s\n", e.display_format().c_str());
}

int32_t DeviceImpl::memory_type(uint32_t bits, VkMemoryPropertyFlags want, VkMemoryPropertyFlags prefer) const {
  const auto& mp = adapter->memory;
  int32_t fallback = -1;
  for (uint32_t i = 0; i < mp.memoryTypeCount; ++i) {
    if (!(bits & (1u << i))) continue;
    auto flags = mp.memoryTypes[i].propertyFlags;
    if ((flags & want) != want) continue;
    if ((flags & prefer) == prefer) return static_cast<int32_t>(i);
    if (fallback < 0) fallback = static_cast<int32_t>(i);
  }
  return fallback;
}

VkDeviceMemory DeviceImpl::allocate(VkMemoryRequirements req, VkMemoryPropertyFlags want, VkMemoryPropertyFlags prefer,
                                    VkMemoryPropertyFlags* got, bool importable) {
  int32_t type = memory_type(req.memoryTypeBits, want, prefer);
  if (type < 0 || req.size > allocation_cap.load(std::memory_order_relaxed)) return VK_NULL_HANDLE;
  // Vulkan allows no allocation larger than its heap; a driver may give one all the same.
  if (req.size > adapter->memory.memoryHeaps[adapter->memory.memoryTypes[type].heapIndex].size) return VK_NULL_HANDLE;
  if (importable && host_pointer_properties && req.size >= kHostImportMin) {
    if (VkDeviceMemory mem = import_host_memory(req, want, prefer, got)) return mem;
  }
  VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  ai.allocationSize = req.size;
  ai.memoryTypeIndex = static_cast<uint32_t>(type);
  VkDeviceMemory mem = VK_NULL_HANDLE;
  if (vkAllocateMemory(dev, &ai, nullptr, &mem) != VK_SUCCESS) return VK_NULL_HANDLE;
  if (got) *got = adapter->memory.memoryTypes[type].propertyFlags;
  return mem;
}

VkDeviceMemory DeviceImpl::import_host_memory(VkMemoryRequirements req, VkMemoryPropertyFlags want,
                                              VkMemoryPropertyFlags prefer, VkMemoryPropertyFlags* got) {
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  const uint64_t granule = std::max({adapter->host_import_alignment, req.alignment, page});
  const uint64_t size = (req.size + granule - 1) / granule * granule;
  // Memory of two huge pages or more starts on one and asks for them: the driver's clear of a
  // new texture then faults its memory in 512 times less often.
  constexpr uint64_t kHuge = 2u << 20;
  const bool huge = size >= 2 * kHuge;
  const uint64_t align = huge ? std::max(granule, kHuge) : granule;
  // A mapping starts on a page; a larger alignment is cut out of a larger mapping.
  const uint64_t extra = align > page ? align : 0;
  void* raw = mmap(nullptr, size + extra, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return VK_NULL_HANDLE;
  auto* base = static_cast<std::byte*>(raw);
  if (extra) {
    auto* aligned = reinterpret_cast<std::byte*>((reinterpret_cast<uintptr_t>(base) + align - 1) & ~(align - 1));
    if (aligned > base) munmap(base, static_cast<size_t>(aligned - base));
    if (auto tail = static_cast<size_t>(base + size + extra - (aligned + size))) munmap(aligned + size, tail);
    base = aligned;
  }
  if (huge) madvise(base, size, MADV_HUGEPAGE);
  VkMemoryHostPointerPropertiesEXT hp{VK_STRUCTURE_TYPE_MEMORY_HOST_POINTER_PROPERTIES_EXT};
  int32_t type = -1;
  if (host_pointer_properties(dev, VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT, base, &hp) == VK_SUCCESS)
    type = memory_type(req.memoryTypeBits & hp.memoryTypeBits, want, prefer);
  VkDeviceMemory mem = VK_NULL_HANDLE;
  if (type >= 0) {
    VkImportMemoryHostPointerInfoEXT import{VK_STRUCTURE_TYPE_IMPORT_MEMORY_HOST_POINTER_INFO_EXT};
    import.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT;
    import.pHostPointer = base;
    VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, &import};
    ai.allocationSize = size;
    ai.memoryTypeIndex = static_cast<uint32_t>(type);
    if (vkAllocateMemory(dev, &ai, nullptr, &mem) != VK_SUCCESS) mem = VK_NULL_HANDLE;
  }
  if (!mem) {
    munmap(base, size);
    return VK_NULL_HANDLE;
  }
  if (got) *got = adapter->memory.memoryTypes[type].propertyFlags;
  std::lock_guard lk(host_mutex);
  host_mappings.emplace(mem, std::pair<void*, size_t>{base, static_cast<size_t>(size)});
  return mem;
}

void DeviceImpl::free_memory(VkDeviceMemory memory) {
  if (!memory) return;
  vkFreeMemory(dev, memory, nullptr);
  std::pair<void*, size_t> mapping{nullptr, 0};
  {
    std::lock_guard lk(host_mutex);
    auto it = host_mappings.find(memory);
    if (it == host_mappings.end()) return;
    mapping = it->second;
    host_mappings.erase(it);
  }
  munmap(mapping.first, mapping.second);
}

size_t DeviceImpl::host_import_count() {
  std::lock_guard lk(host_mutex);
  return host_mappings.size() - staging_imports;
}

bool DeviceImpl::import_image_info(VkImageCreateInfo& ci, VkExternalMemoryImageCreateInfo& info, uint64_t bytes) const {
  if (!host_pointer_properties || bytes < kHostImportMin) return false;
  VkPhysicalDeviceExternalImageFormatInfo external{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_IMAGE_FORMAT_INFO};
  external.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT;
  VkPhysicalDeviceImageFormatInfo2 fi{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_FORMAT_INFO_2, &external};
  fi.format = ci.format;
  fi.type = ci.imageType;
  fi.tiling = ci.tiling;
  fi.usage = ci.usage;
  fi.flags = ci.flags;
  VkExternalImageFormatProperties external_props{VK_STRUCTURE_TYPE_EXTERNAL_IMAGE_FORMAT_PROPERTIES};
  VkImageFormatProperties2 props{VK_STRUCTURE_TYPE_IMAGE_FORMAT_PROPERTIES_2, &external_props};
  if (vkGetPhysicalDeviceImageFormatProperties2(adapter->phys, &fi, &props) != VK_SUCCESS) return false;
  const auto& m = external_props.externalMemoryProperties;
  if (!(m.externalMemoryFeatures & VK_EXTERNAL_MEMORY_FEATURE_IMPORTABLE_BIT) ||
      !(m.compatibleHandleTypes & VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT))
    return false;
  info = {VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMAGE_CREATE_INFO, ci.pNext,
          VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT};
  ci.pNext = &info;
  return true;
}

bool DeviceImpl::import_buffer_info(VkBufferCreateInfo& ci, VkExternalMemoryBufferCreateInfo& info) const {
  if (!host_pointer_properties || ci.size < kHostImportMin) return false;
  VkPhysicalDeviceExternalBufferInfo bi{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_BUFFER_INFO};
  bi.flags = ci.flags;
  bi.usage = ci.usage;
  bi.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT;
  VkExternalBufferProperties props{VK_STRUCTURE_TYPE_EXTERNAL_BUFFER_PROPERTIES};
  vkGetPhysicalDeviceExternalBufferProperties(adapter->phys, &bi, &props);
  const auto& m = props.externalMemoryProperties;
  if (!(m.externalMemoryFeatures & VK_EXTERNAL_MEMORY_FEATURE_IMPORTABLE_BIT) ||
      !(m.compatibleHandleTypes & VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT))
    return false;
  info = {VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_BUFFER_CREATE_INFO, ci.pNext,
          VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT};
  ci.pNext = &info;
  return true;
}

void DeviceImpl::set_name(VkObjectType type, uint64_t handle, const std::string& name) const {
  if (name.empty() || !inst->set_name) return;
  VkDebugUtilsObjectNameInfoEXT ni{VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT};
  ni.objectType = type;
  ni.objectHandle = handle;
  ni.pObjectName = name.c_str();
  inst->set_name(dev, &ni);
}

CmdSlot DeviceImpl::acquire_cmd() {
  {
    std::lock_guard lk(pool_mutex);
    if (!free_cmds.empty()) {
      CmdSlot s = free_cmds.back();
      free_cmds.pop_back();
      return s;
    }
  }
  CmdSlot s;
  VkCommandPoolCreateInfo pi{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  pi.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
  pi.queueFamilyIndex = adapter->queue_family;
  vkCreateCommandPool(dev, &pi, nullptr, &s.pool);
  VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  ai.commandPool = s.pool;
  ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  ai.commandBufferCount = 1;
  vkAllocateCommandBuffers(dev, &ai, &s.cmd);
  return s;
}

VkCommandBuffer DeviceImpl::pending_cmd() {
  if (!pending_open) {
    pending = acquire_cmd();
    VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(pending.cmd, &bi);
    full_barrier(pending.cmd);
    pending_written.clear();
    pending_open = true;
  }
  return pending.cmd;
}

void DeviceImpl::order_pending_write(VkBuffer buffer, uint64_t offset, uint64_t size) {
  VkCommandBuffer cmd = pending_cmd();
  const uint64_t end = offset + size;
  auto next = pending_written.lower_bound({buffer, offset});
  bool overlaps = next != pending_written.end() && next->first.first == buffer && next->first.second < end;
  if (!overlaps && next != pending_written.begin()) {
    auto prev = std::prev(next);
    overlaps = prev->first.first == buffer && prev->second > offset;
  }
  if (overlaps) {
    memory_barrier(cmd, VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                   VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT);
    ++write_order_barriers;
    pending_written.clear();
  }
  pending_written.emplace(std::pair{buffer, offset}, end);
}

void DeviceImpl::pending_barrier() {
  full_barrier(pending_cmd());
  pending_written.clear();
}

void DeviceImpl::submit_unowned_writes() {
  if (handles_gone && (pending_open || !pending_refs.empty() || !pending_chunks.empty() || !pending_waits.empty()))
    submit_locked({}, {}, VK_NULL_HANDLE);
}

DeviceHandles::~DeviceHandles() {
  if (!device) return;
  {
    std::lock_guard lk(device->queue_mutex);
    device->handles_gone = true;
    device->submit_unowned_writes();
  }
  // A lost device calls every callback before its last handle goes: they name what the
  // caller is about to free. Not from a callback, which would wait for itself.
  if (device->is_lost() && std::this_thread::get_id() != device->waiter.get_id()) {
    std::unique_lock lk(device->track_mutex);
    device->track_cv.wait(
        lk, [&] { return device->stopping || (device->lost_told && device->callbacks.empty() && !device->telling); });
  }
  // The device goes here when nothing else holds it; else with its last object, once the
  // waiter has retired the writes just submitted.
  device.reset();
}

bool DeviceImpl::make_chunk(StagingChunk& chunk) {
  VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bi.size = chunk.size;
  bi.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
  // Imported where it can be, so that a chunk given back leaves the process (see kHostImportMin).
  VkExternalMemoryBufferCreateInfo external{};
  const bool importable = import_buffer_info(bi, external);
  if (vkCreateBuffer(dev, &bi, nullptr, &chunk.buffer) != VK_SUCCESS) {
    chunk.buffer = VK_NULL_HANDLE;
    return false;
  }
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(dev, chunk.buffer, &req);
  chunk.memory =
      allocate(req, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, 0, nullptr, importable);
  void* p = nullptr;
  if (chunk.memory && vkBindBufferMemory(dev, chunk.buffer, chunk.memory, 0) == VK_SUCCESS &&
      vkMapMemory(dev, chunk.memory, 0, VK_WHOLE_SIZE, 0, &p) == VK_SUCCESS && p) {
    chunk.ptr = static_cast<std::byte*>(p);
    staging_bytes.fetch_add(chunk.size, std::memory_order_relaxed);
    std::lock_guard lk(host_mutex);
    chunk.imported = host_mappings.contains(chunk.memory);
    staging_imports += chunk.imported;
    return true;
  }
  vkDestroyBuffer(dev, chunk.buffer, nullptr);
  free_memory(chunk.memory);
  chunk = {};
  return false;
}

void DeviceImpl::destroy_chunk(StagingChunk& chunk) {
  vkDestroyBuffer(dev, chunk.buffer, nullptr);
  if (chunk.imported) {
    std::lock_guard lk(host_mutex);
    --staging_imports;
  }
  free_memory(chunk.memory);
  staging_bytes.fetch_sub(chunk.size, std::memory_order_relaxed);
  chunk = {};
}

std::vector<StagingChunk> DeviceImpl::trim_staging() {
  const uint64_t keep = std::max(kStagingKeep, *std::max_element(recent_staged.begin(), recent_staged.end()));
  uint64_t free_bytes = 0;
  for (const auto& c : free_chunks) free_bytes += c.size;
  size_t n = 0;
  while (n < free_chunks.size() && free_bytes > keep) free_bytes -= free_chunks[n++].size;
  std::vector<StagingChunk> out(free_chunks.begin(), free_chunks.begin() + static_cast<ptrdiff_t>(n));
  free_chunks.erase(free_chunks.begin(), free_chunks.begin() + static_cast<ptrdiff_t>(n));
  return out;
}

std::optional<StagingAlloc> DeviceImpl::stage(uint64_t size, uint64_t align) {
  auto fits = [&](StagingChunk* c) {
    uint64_t off = (c->used + align - 1) / align * align;
    return off + size <= c->size;
  };
  if (!current_chunk || !fits(current_chunk)) {
    StagingChunk chunk;
    {
      std::lock_guard lk(pool_mutex);
      for (size_t i = 0; i < free_chunks.size(); ++i)
        if (free_chunks[i].size >= size) {
          chunk = free_chunks[i];
          free_chunks.erase(free_chunks.begin() + static_cast<ptrdiff_t>(i));
          break;
        }
    }
    if (!chunk.buffer) {
      chunk.size = std::max<uint64_t>(size, 4u << 20);
      if (!make_chunk(chunk)) return std::nullopt;
    }
    chunk.used = 0;
    pending_chunks.push_back(chunk);
    current_chunk = &pending_chunks.back();
  }
  uint64_t off = (current_chunk->used + align - 1) / align * align;
  current_chunk->used = off + size;
  return StagingAlloc{current_chunk->buffer, off, current_chunk->ptr + off};
}

uint64_t DeviceImpl::submit_locked(std::vector<VkCommandBuffer> cmds, Submission sub, VkSemaphore signal) {
  std::vector<VkCommandBufferSubmitInfo> cbs;
  if (pending_open) {
    vkEndCommandBuffer(pending.cmd);
    cbs.push_back({VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO, nullptr, pending.cmd, 0});
    sub.cmds.push_back(pending);
    pending_open = false;
  }
  for (auto c : cmds) cbs.push_back({VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO, nullptr, c, 0});
  for (auto& r : pending_refs) sub.refs.push_back(std::move(r));
  pending_refs.clear();
  for (auto& c : pending_chunks) {
    sub.staged += c.size;
    sub.chunks.push_back(c);
  }
  pending_chunks.clear();
  current_chunk = nullptr;

  std::vector<VkSemaphoreSubmitInfo> waits;
  for (auto sem : pending_waits) {
    waits.push_back(
        {VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO, nullptr, sem, 0, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, 0});
    sub.semaphores.push_back(sem);
  }
  pending_waits.clear();

  uint64_t value = last_submitted + 1;
  std::vector<VkSemaphoreSubmitInfo> signals;
  signals.push_back(
      {VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO, nullptr, timeline, value, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, 0});
  if (signal)
    signals.push_back(
        {VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO, nullptr, signal, 0, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, 0});
  HeldSubmit submit{value, std::move(cbs), std::move(waits), std::move(signals)};
  if (holding)
    held.push_back(std::move(submit));
  else
    queue_submit_locked(submit);
  last_submitted = value;
  sub.value = value;
  {
    std::lock_guard lk(track_mutex);
    in_flight.push_back(std::move(sub));
  }
  track_cv.notify_all();
  return value;
}

void DeviceImpl::add_callback(uint64_t value, std::function<void()> fn) {
  {
    std::lock_guard lk(track_mutex);
    callbacks.emplace_back(value, std::move(fn));
  }
  track_cv.notify_all();
}

void DeviceImpl::queue_submit_locked(const HeldSubmit& submit) {
  VkSubmitInfo2 si{VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
  si.waitSemaphoreInfoCount = static_cast<uint32_t>(submit.waits.size());
  si.pWaitSemaphoreInfos = submit.waits.data();
  si.commandBufferInfoCount = static_cast<uint32_t>(submit.cbs.size());
  si.pCommandBufferInfos = submit.cbs.data();
  si.signalSemaphoreInfoCount = static_cast<uint32_t>(submit.signals.size());
  si.pSignalSemaphoreInfos = submit.signals.data();
  // A lost device runs nothing: the waiter retires the submission as done.
  VkResult r = is_lost() ? VK_SUCCESS : checked("vkQueueSubmit2", vkQueueSubmit2(queue, 1, &si, VK_NULL_HANDLE));
  if (r != VK_SUCCESS && r != VK_ERROR_DEVICE_LOST) {
    report(ErrorFilter::OutOfMemory, "Queue submission failed: " + vk_result_name(r));
    // Nothing will signal this value: keep the references until the device goes.
  }
}

void DeviceImpl::release_held_locked(uint64_t value) {
  while (!held.empty() && held.front().value <= value) {
    queue_submit_locked(held.front());
    held.pop_front();
  }
}

void DeviceImpl::release_held(uint64_t value) {
  std::lock_guard ql(queue_mutex);
  release_held_locked(value);
}

void DeviceImpl::wait_for(uint64_t value) {
  // From a callback on the waiter thread nothing can be waited for: it would wait on itself.
  if (std::this_thread::get_id() == waiter.get_id()) return;
  release_held(value);
  // Waits until the waiter thread has retired `value` and run the callbacks due by then.
  bool done = false;
  std::mutex m;
  std::condition_variable cv;
  add_callback(value, [&] {
    std::lock_guard lk(m);
    done = true;
    cv.notify_all();
  });
  std::unique_lock lk(m);
  cv.wait(lk, [&] { return done; });
}

}  // namespace detail

using namespace detail;

// ---------------------------------------------------------------- Device basics

void Device::push_error_scope(ErrorFilter filter) const {
  if (!impl_of(*this)) return;  // an empty handle has no device
  auto& d = *impl_of(*this);
  // The scope is pushed all the same, catching nothing, so the caller's pops stay paired.
  if (filter != ErrorFilter::Validation && filter != ErrorFilter::OutOfMemory && filter != ErrorFilter::Internal)
    d.validation(
        "push_error_scope: " +
        (filter == ErrorFilter::Operation ? std::string("Operation") : std::to_string(static_cast<int>(filter))) +
        " is not an error filter");
  std::lock_guard lk(d.error_mutex);
  d.scopes[thread_key()].push_back({filter, std::nullopt});
}

std::optional<Error> Device::pop_error_scope() const {
  if (!impl_of(*this)) return {};  // an empty handle has no device
  auto& d = *impl_of(*this);
  std::lock_guard lk(d.error_mutex);
  auto mine = d.scopes.find(thread_key());
  if (mine == d.scopes.end()) return Error{ErrorFilter::Operation, "There is no error scope to pop"};
  auto e = std::move(mine->second.back().error);
  mine->second.pop_back();
  // Threads come and go; an empty stack is not kept for each.
  if (mine->second.empty()) d.scopes.erase(mine);
  return e;
}

void Device::on_uncaptured_error(UncapturedErrorHandler handler) const {
  if (!impl_of(*this)) return;  // an empty handle has no device
  std::lock_guard lk(impl_of(*this)->error_mutex);
  impl_of(*this)->uncaptured = std::move(handler);
}

PollStatus Device::poll_wait(std::optional<SubmissionIndex> index) const {
  if (!impl_of(*this)) return PollStatus::Done;  // an empty handle has no device
  auto& d = *impl_of(*this);
  uint64_t value;
  {
    std::lock_guard lk(d.queue_mutex);
    // Nothing would ever retire it.
    if (index && *index > d.last_submitted) return PollStatus::NeverSubmitted;
    value = index ? *index : d.last_submitted;
  }
  d.wait_for(value);
  return d.is_lost() ? PollStatus::DeviceLost : PollStatus::Done;
}

void Device::set_device_lost_callback(DeviceLostCallback callback) const {
  if (!impl_of(*this)) return;  // an empty handle has no device to lose
  auto& d = *impl_of(*this);
  DeviceLostInfo info;
  {
    std::lock_guard lk(d.track_mutex);
    if (!d.lost_told) {
      d.lost_callback = std::move(callback);
      return;
    }
    if (!callback) return;
    info = *d.lost_info;
  }
  d.add_callback(0, [callback = std::move(callback), info = std::move(info)] { callback(info); });
}

std::optional<DeviceLostInfo> Device::lost_info() const {
  if (!impl_of(*this)) return std::nullopt;
  std::lock_guard lk(impl_of(*this)->track_mutex);
  return impl_of(*this)->lost_info;
}

bool Device::is_lost() const {
  const auto d = impl_of(*this);
  return d && d->is_lost();
}

void Device::destroy() const {
  if (impl_of(*this)) impl_of(*this)->lose(DeviceLostReason::Destroyed, "the device was destroyed");
}

Features Device::features() const { return impl_of(*this) ? impl_of(*this)->features : Features{}; }
Limits Device::limits() const { return impl_of(*this) ? impl_of(*this)->limits : Limits{}; }
Queue Device::queue() const { return wrap<Queue>(HandleAccess::get(*this)); }

}  // namespace gpu
