#pragma once
// The state a render pass has in effect (pipeline, bind groups with their dynamic offsets,
// vertex and index buffers), judged by wrapper ids, so consecutive draws that share state
// cost no GPU calls for it. What gets through goes to a `RenderPassCommands`: the GPU pass, or
// a recorder in tests (pass_recorder.hpp).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "gpu/gpu.hpp"
#include "quorvel_render/camera/viewport.hpp"
#include "quorvel_render/render_resource/resource.hpp"

namespace quorvel_render::render_phase::draw_state {

using render_resource::BindGroup;
using render_resource::BindGroupId;
using render_resource::BufferId;
using render_resource::BufferSlice;
using render_resource::RenderPipeline;
using render_resource::RenderPipelineId;

// Every query answers whether a setter may be skipped; every set records what reached the GPU.
class DrawState {
 public:
  DrawState(std::size_t bind_group_slots, std::size_t vertex_buffer_slots);

  bool is_pipeline_set(RenderPipelineId id) const { return pipeline_ && *pipeline_ == id; }
  void set_pipeline(RenderPipelineId id);

  bool is_bind_group_set(std::size_t index, BindGroupId id, std::span<const std::uint32_t> offsets) const;
  // An index beyond the slots ends the program.
  void set_bind_group(std::size_t index, BindGroupId id, std::span<const std::uint32_t> offsets);

  bool is_vertex_buffer_set(std::size_t slot, BufferId id, std::uint64_t offset,
                            std::optional<std::uint64_t> size) const;
  void set_vertex_buffer(std::size_t slot, BufferId id, std::uint64_t offset, std::optional<std::uint64_t> size);

  bool is_index_buffer_set(BufferId id, std::uint64_t offset, gpu::IndexFormat format) const;
  void set_index_buffer(BufferId id, std::uint64_t offset, gpu::IndexFormat format);

  bool stores_state() const { return stores_state_; }
  std::size_t bind_group_slots() const { return bind_groups_.size(); }
  std::size_t vertex_buffer_slots() const { return vertex_buffers_.size(); }

 private:
  struct BindGroupSlot {
    std::optional<BindGroupId> id;
    std::vector<std::uint32_t> offsets;
  };
  struct VertexSlot {
    BufferId id;
    std::uint64_t offset;
    std::optional<std::uint64_t> size;
    bool operator==(const VertexSlot&) const = default;
  };
  struct IndexState {
    BufferId id;
    std::uint64_t offset;
    gpu::IndexFormat format;
    bool operator==(const IndexState&) const = default;
  };
  std::optional<RenderPipelineId> pipeline_;
  std::vector<BindGroupSlot> bind_groups_;
  std::vector<std::optional<VertexSlot>> vertex_buffers_;
  std::optional<IndexState> index_buffer_;
  bool stores_state_ = false;
};

// The commands a tracked pass sends on, after redundant state changes are dropped.
class RenderPassCommands {
 public:
  virtual ~RenderPassCommands() = default;
  virtual void set_pipeline(const RenderPipeline& pipeline) = 0;
  virtual void set_bind_group(std::uint32_t index, const BindGroup& group, std::span<const std::uint32_t> offsets) = 0;
  virtual void set_vertex_buffer(std::uint32_t slot, const BufferSlice& slice) = 0;
  virtual void set_index_buffer(const BufferSlice& slice, gpu::IndexFormat format) = 0;
  virtual void set_viewport(float x, float y, float w, float h, float min_depth, float max_depth) = 0;
  virtual void set_scissor_rect(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) = 0;
  virtual void set_push_constants(gpu::ShaderStages stages, std::uint32_t offset, std::span<const std::byte> data) = 0;
  virtual void draw(std::uint32_t vertices, std::uint32_t instances, std::uint32_t first_vertex,
                    std::uint32_t first_instance) = 0;
  virtual void draw_indexed(std::uint32_t indices, std::uint32_t instances, std::uint32_t first_index,
                            std::int32_t base_vertex, std::uint32_t first_instance) = 0;
  virtual void draw_indirect(const render_resource::Buffer& indirect, std::uint64_t offset) = 0;
  virtual void draw_indexed_indirect(const render_resource::Buffer& indirect, std::uint64_t offset) = 0;
  virtual void end() = 0;
};

class GpuPassCommands;

// A render pass that forwards a state change only when it differs from the one in effect.
class TrackedRenderPass {
 public:
  // The slots are sized from the device's bind-group and vertex-buffer limits.
  TrackedRenderPass(const gpu::Limits& limits, gpu::RenderPass pass);
  // Sends to `out`, which outlives the pass; there is no GPU pass then.
  TrackedRenderPass(const gpu::Limits& limits, RenderPassCommands& out);
  TrackedRenderPass(TrackedRenderPass&&) noexcept;
  TrackedRenderPass& operator=(TrackedRenderPass&&) noexcept;
  ~TrackedRenderPass();

  void set_render_pipeline(const RenderPipeline& pipeline);
  void set_bind_group(std::uint32_t index, const BindGroup& group, std::span<const std::uint32_t> offsets = {});
  void set_vertex_buffer(std::uint32_t slot, BufferSlice slice);
  // `offset` only keys the tracking; the GPU binds the slice as given.
  void set_index_buffer(BufferSlice slice, std::uint64_t offset, gpu::IndexFormat format);
  void set_index_buffer(BufferSlice slice, gpu::IndexFormat format) { set_index_buffer(slice, 0, format); }
  // Not tracked: the viewport, scissor and push constants are set every time.
  void set_camera_viewport(const camera::Viewport& viewport);
  void set_viewport(float x, float y, float w, float h, float min_depth, float max_depth);
  void set_scissor_rect(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h);
  void set_push_constants(gpu::ShaderStages stages, std::uint32_t offset, std::span<const std::byte> data);
  void draw(std::uint32_t vertices, std::uint32_t instances = 1, std::uint32_t first_vertex = 0,
            std::uint32_t first_instance = 0);
  void draw_indexed(std::uint32_t indices, std::uint32_t instances = 1, std::uint32_t first_index = 0,
                    std::int32_t base_vertex = 0, std::uint32_t first_instance = 0);
  // The parameters are read from `indirect` at `offset` when the GPU draws.
  void draw_indirect(const render_resource::Buffer& indirect, std::uint64_t offset);
  void draw_indexed_indirect(const render_resource::Buffer& indirect, std::uint64_t offset);
  // The GPU pass; a recording pass stops the program.
  gpu::RenderPass& pass();
  void end() { out_->end(); }
  const DrawState& state() const { return state_; }
  bool stores_state() const { return state_.stores_state(); }
  // State changes (pipeline, bind group, vertex and index buffer) that reached the GPU pass.
  std::size_t forwarded_state_changes() const { return forwarded_; }
  // Draw calls of every kind issued through this pass.
  std::size_t draw_calls() const { return draw_calls_; }

 private:
  std::unique_ptr<GpuPassCommands> gpu_;  // none while recording
  RenderPassCommands* out_;
  DrawState state_;
  std::size_t forwarded_ = 0;
  std::size_t draw_calls_ = 0;
};

}  // namespace quorvel_render::render_phase::draw_state

namespace quorvel_render::render_phase {
using draw_state::DrawState;
using draw_state::TrackedRenderPass;
}  // namespace quorvel_render::render_phase
