#pragma once
// What render-graph nodes record into during one frame: a lazily opened command encoder
// and an ordered queue of finished command buffers and functions that make one later.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "gpu/gpu.hpp"
#include "quorvel_render/diagnostic.hpp"
#include "quorvel_render/renderer/render_device.hpp"
#include "quorvel_utils/unique_function.hpp"

namespace quorvel_render::renderer::render_context {

using diagnostic::DiagnosticsRecorder;
using render_resource::BindGroupId;
using render_resource::BufferId;
using render_resource::BufferSlice;
using render_resource::RenderPipelineId;

using CommandBufferTask = quorvel_utils::UniqueFunction<gpu::CommandBuffer(RenderDevice)>;

// A render pass that forwards a state change only when it differs from the cached one.
class TrackedRenderPass {
 public:
  TrackedRenderPass(const RenderDevice& device, gpu::RenderPass pass);

  void set_render_pipeline(const RenderPipeline& pipeline);
  void set_bind_group(std::uint32_t index, const BindGroup& group, std::span<const std::uint32_t> offsets = {});
  void set_vertex_buffer(std::uint32_t slot, BufferSlice slice);
  void set_index_buffer(BufferSlice slice, gpu::IndexFormat format);
  void set_viewport(float x, float y, float w, float h, float min_depth, float max_depth);
  void draw(std::uint32_t vertices, std::uint32_t instances = 1, std::uint32_t first_vertex = 0,
            std::uint32_t first_instance = 0);
  void draw_indexed(std::uint32_t indices, std::uint32_t instances = 1, std::uint32_t first_index = 0,
                    std::int32_t base_vertex = 0, std::uint32_t first_instance = 0);
  gpu::RenderPass& pass() { return pass_; }
  void end() { pass_.end(); }
  // State changes that reached the GPU pass.
  std::size_t forwarded_state_changes() const { return forwarded_; }
  bool stores_state() const { return stores_state_; }

 private:
  struct BindGroupEntry {
    std::optional<BindGroupId> id;
    std::vector<std::uint32_t> offsets;
  };
  struct VertexEntry {
    BufferId id;
    std::uint64_t offset;
    std::optional<std::uint64_t> size;
    bool operator==(const VertexEntry&) const = default;
  };
  struct IndexEntry {
    BufferId id;
    std::uint64_t offset;
    gpu::IndexFormat format;
    bool operator==(const IndexEntry&) const = default;
  };
  gpu::RenderPass pass_;
  std::optional<RenderPipelineId> pipeline_;
  std::vector<BindGroupEntry> bind_groups_;
  std::vector<std::optional<VertexEntry>> vertex_buffers_;
  std::optional<IndexEntry> index_buffer_;
  bool stores_state_ = false;
  std::size_t forwarded_ = 0;
};

class RenderContext {
 public:
  RenderContext(RenderDevice device, const gpu::AdapterInfo& adapter_info,
                std::optional<DiagnosticsRecorder> diagnostics_recorder);
  RenderContext(RenderContext&&) noexcept;
  ~RenderContext();

  const RenderDevice& render_device() const { return device_; }
  gpu::CommandEncoder& command_encoder();
  TrackedRenderPass begin_tracked_render_pass(const gpu::RenderPassDescriptor& desc);
  void add_command_buffer_generation_task(CommandBufferTask task);
  void add_command_buffer(gpu::CommandBuffer buffer);
  void flush_encoder();
  // Passes reach the recorder through this shared holder; release it before `finish`.
  const std::shared_ptr<DiagnosticsRecorder>& diagnostic_recorder() const { return recorder_; }
  // For tests: run generation functions on the calling thread.
  void set_force_serial(bool serial) { force_serial_ = serial; }

  struct Finished {
    std::vector<gpu::CommandBuffer> command_buffers;
    RenderDevice device;
    std::optional<DiagnosticsRecorder> recorder;
  };
  // Buffers in queue order; the recorder's resolve buffer last.
  Finished finish() &&;

 private:
  struct Queued {
    std::optional<gpu::CommandBuffer> ready;
    CommandBufferTask task;
  };
  RenderDevice device_;
  std::optional<gpu::CommandEncoder> encoder_;
  std::vector<Queued> queue_;
  bool force_serial_ = false;
  std::shared_ptr<DiagnosticsRecorder> recorder_;
};

}  // namespace quorvel_render::renderer::render_context

namespace quorvel_render::renderer {
using render_context::RenderContext;
using render_context::TrackedRenderPass;
}  // namespace quorvel_render::renderer
