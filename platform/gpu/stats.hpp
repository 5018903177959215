#pragma once
// Counters of the layer's internal caches and hooks into it, for tests that check reuse and the
// paths no real call reaches on every driver.

#include <cstdint>
#include <optional>

#include "gpu/gpu.hpp"

namespace gpu::stats {

// Calls of the installed IR translator made for this module so far.
uint64_t ir_translation_count(const ShaderModule& module);
// Descriptor pools the device holds now.
size_t descriptor_pool_count(const Device& device);
// Memory allocations of the device that are host memory of the layer's own, imported into a CPU
// driver (large textures and window frames' read-backs), held now.
size_t host_import_count(const Device& device);
// Bytes of the staging memory the device holds now for its queue writes, in use or kept for
// later ones: what the last submissions staged, and at least 8 MiB, once they are retired.
uint64_t staging_bytes(const Device& device);
// Barriers the device's queue writes recorded so far to order a write after an earlier one
// to an overlapping range of the same buffer, in the same submission.
uint64_t write_order_barrier_count(const Device& device);

// Submissions the device made that its waiter has not retired yet.
size_t submissions_in_flight(const Device& device);

// While held, each submission the device makes from now on runs on the GPU only once something
// waits for it or a later one (`poll_wait`, the layer's own waits): a driver that is always
// behind the CPU. Work-done callbacks and maps of held work wait as long. Lifting the hold lets
// everything held run.
void hold_queue(const Device& device, bool held);

enum class ObjectKind : uint8_t {
  Device,
  Buffer,
  Texture,
  TextureView,
  Sampler,
  BindGroupLayout,
  BindGroup,
  PipelineLayout,
  ShaderModule,
  RenderPipeline,
  ComputePipeline,
  QuerySet,
};
// Called on the releasing thread for every object the layer releases while it is installed,
// for tests that check where objects go; one per process, nullptr removes it.
using ReleaseObserver = void (*)(ObjectKind kind);
void set_release_observer(ReleaseObserver observer);

// The device's memory allocations larger than `bytes` fail from now on as the driver's refusal
// does; nullopt lifts the cap. For the out-of-memory paths of staged writes, which a CPU device
// never reaches with real sizes: a write stages no more than its buffer holds, and that buffer
// was allocated.
void set_allocation_cap(const Device& device, std::optional<uint64_t> bytes);

// From now on the device's checked Vulkan results (submits, presents, acquires and waits, on
// any thread) read as VK_ERROR_DEVICE_LOST whatever the driver returned, as they do once a GPU
// is reset: tests lose a device the way the driver does.
void inject_device_lost(const Device& device);

}  // namespace gpu::stats
