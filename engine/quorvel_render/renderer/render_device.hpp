#pragma once
// The renderer resources: shared handles to the GPU device, queue, adapter and instance.
// Every creation through `RenderDevice` wraps its object with a fresh id.
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "gpu/gpu.hpp"
#include "quorvel_render/render_resource/resource.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_render::renderer {

using render_resource::BindGroup;
using render_resource::BindGroupLayout;
using render_resource::Buffer;
using render_resource::ComputePipeline;
using render_resource::RenderPipeline;
using render_resource::Sampler;
using render_resource::Texture;

class RenderQueue {
 public:
  RenderQueue() = default;
  explicit RenderQueue(gpu::Queue queue) : queue_(std::move(queue)) {}
  const gpu::Queue& gpu() const { return queue_; }
  void write_buffer(const Buffer& buffer, std::uint64_t offset, std::span<const std::byte> data) const {
    queue_.write_buffer(buffer.gpu(), offset, data);
  }
  gpu::SubmissionIndex submit(std::span<const gpu::CommandBuffer> buffers) const { return queue_.submit(buffers); }

 private:
  gpu::Queue queue_;
};

class RenderDevice {
 public:
  RenderDevice() = default;
  explicit RenderDevice(gpu::Device device) : device_(std::move(device)) {}
  const gpu::Device& gpu() const { return device_; }
  gpu::Features features() const { return device_.features(); }
  gpu::Limits limits() const { return device_.limits(); }

  Buffer create_buffer(const gpu::BufferDescriptor& desc) const;
  Buffer create_buffer_with_data(std::string label, std::span<const std::byte> contents, gpu::BufferUsages usage) const;
  Texture create_texture(const gpu::TextureDescriptor& desc) const;
  // Adds the copy-destination usage and uploads `data` layer by layer, mip by mip; a texture the
  // device refuses gets no writes, which it would refuse one by one.
  Texture create_texture_with_data(const RenderQueue& queue, const gpu::TextureDescriptor& desc,
                                   std::span<const std::byte> data) const;
  Sampler create_sampler(const gpu::SamplerDescriptor& desc = {}) const;
  BindGroupLayout create_bind_group_layout(const gpu::BindGroupLayoutDescriptor& desc) const;
  BindGroup create_bind_group(const gpu::BindGroupDescriptor& desc) const;
  RenderPipeline create_render_pipeline(const gpu::RenderPipelineDescriptor& desc) const;
  ComputePipeline create_compute_pipeline(const gpu::ComputePipelineDescriptor& desc) const;
  gpu::CommandEncoder create_command_encoder(std::string label = {}) const {
    return device_.create_command_encoder(std::move(label));
  }

 private:
  gpu::Device device_;
};

// Catches what the device refuses on this thread (out of memory, a descriptor it rejects, an
// object made of a refused one) from construction until `end`, which gives the first error of
// the most telling kind: out of memory, then internal, then validation. Such errors never reach
// the uncaptured handler. Scopes are per thread, so other threads' errors stay out; the
// destructor ends a scope not ended.
class RefusalScope {
 public:
  explicit RefusalScope(const RenderDevice& device);
  RefusalScope(const RefusalScope&) = delete;
  RefusalScope& operator=(const RefusalScope&) = delete;
  ~RefusalScope();
  std::optional<gpu::Error> end();

 private:
  gpu::Device device_;
  bool open_ = true;
};

struct RenderAdapter {
  gpu::Adapter adapter;
};
struct RenderAdapterInfo {
  gpu::AdapterInfo info;
};
struct RenderInstance {
  gpu::Instance instance;
};

// Device, queue, adapter description, adapter, instance.
struct RendererResources {
  RenderDevice device;
  RenderQueue queue;
  RenderAdapterInfo adapter_info;
  RenderAdapter adapter;
  RenderInstance instance;
};

// The slot the build step fills and the finish step empties.
struct FutureRendererResources {
  struct Slot {
    std::mutex mutex;
    std::optional<RendererResources> resources;
  };
  std::shared_ptr<Slot> slot = std::make_shared<Slot>();
};

// The upload offsets of one mip: where its bytes start in the data, and its layout.
struct MipUpload {
  std::uint32_t layer;
  std::uint32_t mip;
  std::size_t offset;
  std::size_t size;
  std::uint32_t bytes_per_row;
  std::uint32_t rows;
  gpu::Extent3d physical;
};
std::vector<MipUpload> texture_upload_plan(const gpu::TextureDescriptor& desc);

}  // namespace quorvel_render::renderer

QUORVEL_TYPE(quorvel_render::renderer::RenderDevice);
QUORVEL_TYPE(quorvel_render::renderer::RenderQueue);
QUORVEL_TYPE(quorvel_render::renderer::RenderAdapter);
QUORVEL_TYPE(quorvel_render::renderer::RenderAdapterInfo);
QUORVEL_TYPE(quorvel_render::renderer::RenderInstance);
QUORVEL_TYPE(quorvel_render::renderer::FutureRendererResources);
