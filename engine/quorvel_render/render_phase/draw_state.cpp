/*
 * Filters the state changes of a render pass, so that a pipeline, bind group or buffer already in
 * effect is not sent again. Each tracked setter asks DrawState whether the same value is set, and
 * if not it forwards the command, counts it and then records it. Viewport, scissor, push constants
 * and draws go straight to the command sink. That sink is either a wrapper around a GPU pass,
 * owned by the tracked pass, or an object supplied by the caller.
 */
#include "quorvel_render/render_phase/draw_state.hpp"

#include <algorithm>

#include "quorvel_utils/panic.hpp"

namespace quorvel_render::render_phase::draw_state {

// Both tables start with every slot empty and are never resized, so with 4 bind group slots the
// valid indices stay 0 to 3.
DrawState::DrawState(std::size_t bind_group_slots, std::size_t vertex_buffer_slots)
    : bind_groups_(bind_group_slots), vertex_buffers_(vertex_buffer_slots) {}

void DrawState::set_pipeline(RenderPipelineId id) {
  pipeline_ = id;
  // Nothing resets this flag: once any setter has run, the state reports itself as stored for the
  // rest of its life.
  stores_state_ = true;
}

bool DrawState::is_bind_group_set(std::size_t index, BindGroupId id, std::span<const std::uint32_t> offsets) const {
  // An index past the table counts as not set, so the caller goes on to the setter, which panics.
  if (index >= bind_groups_.size()) return false;
  const BindGroupSlot& slot = bind_groups_[index];
  // The offsets are part of the match, since the same group with another dynamic offset reads
  // other data. The four-iterator form also compares lengths: a slot holding {0, 256} matches
  // neither {0} nor {0, 512}, while two empty lists match.
  return slot.id && *slot.id == id &&
         std::equal(slot.offsets.begin(), slot.offsets.end(), offsets.begin(), offsets.end());
}

void DrawState::set_bind_group(std::size_t index, BindGroupId id, std::span<const std::uint32_t> offsets) {
  if (index >= bind_groups_.size()) {
    quorvel_utils::panic("index out of bounds: the len is " + std::to_string(bind_groups_.size()) +
                         " but the index is " + std::to_string(index));
  }
  BindGroupSlot& slot = bind_groups_[index];
  slot.id = id;
  slot.offsets.assign(offsets.begin(), offsets.end());  // keeps the slot's storage
  stores_state_ = true;
}

bool DrawState::is_vertex_buffer_set(std::size_t slot, BufferId id, std::uint64_t offset,
                                     std::optional<std::uint64_t> size) const {
  // The bounds test must come first, as it guards the element access. An empty slot equals no
  // VertexSlot, so the first binding gets through. A missing size matches only another missing
  // size, even where an explicit size would cover the same bytes.
  return slot < vertex_buffers_.size() && vertex_buffers_[slot] == VertexSlot{id, offset, size};
}

void DrawState::set_vertex_buffer(std::size_t slot, BufferId id, std::uint64_t offset,
                                  std::optional<std::uint64_t> size) {
  if (slot >= vertex_buffers_.size()) {
    quorvel_utils::panic("index out of bounds: the len is " + std::to_string(vertex_buffers_.size()) +
                         " but the index is " + std::to_string(slot));
  }
  vertex_buffers_[slot] = VertexSlot{id, offset, size};
  stores_state_ = true;
}

bool DrawState::is_index_buffer_set(BufferId id, std::uint64_t offset, gpu::IndexFormat format) const {
  // The format counts too, because the same bytes give different indices when read at another
  // width.
  return index_buffer_ && *index_buffer_ == IndexState{id, offset, format};
}

void DrawState::set_index_buffer(BufferId id, std::uint64_t offset, gpu::IndexFormat format) {
  index_buffer_ = IndexState{id, offset, format};
  stores_state_ = true;
}

class GpuPassCommands final : public RenderPassCommands {
 public:
  // Takes the pass over by move; the member is public so that TrackedRenderPass::pass() can hand
  // it out.
  explicit GpuPassCommands(gpu::RenderPass p) : pass(std::move(p)) {}
  void set_pipeline(const RenderPipeline& pipeline) override { pass.set_pipeline(pipeline.gpu()); }
  void set_bind_group(std::uint32_t index, const BindGroup& group, std::span<const std::uint32_t> offsets) override {
    pass.set_bind_group(index, group.gpu(), offsets);
  }
  void set_vertex_buffer(std::uint32_t slot, const BufferSlice& slice) override {
    pass.set_vertex_buffer(slot, slice.buffer->gpu(), slice.offset, slice.size);
  }
  // The GPU call takes the format before the offset and size, unlike the vertex buffer call above.
  void set_index_buffer(const BufferSlice& slice, gpu::IndexFormat format) override {
    pass.set_index_buffer(slice.buffer->gpu(), format, slice.offset, slice.size);
  }
  void set_viewport(float x, float y, float w, float h, float min_depth, float max_depth) override {
    pass.set_viewport(x, y, w, h, min_depth, max_depth);
  }
  void set_scissor_rect(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) override {
    pass.set_scissor_rect(x, y, w, h);
  }
  void set_push_constants(gpu::ShaderStages stages, std::uint32_t offset, std::span<const std::byte> data) override {
    pass.set_push_constants(stages, offset, data);
  }
  void draw(std::uint32_t vertices, std::uint32_t instances, std::uint32_t first_vertex,
            std::uint32_t first_instance) override {
    pass.draw(vertices, instances, first_vertex, first_instance);
  }
  void draw_indexed(std::uint32_t indices, std::uint32_t instances, std::uint32_t first_index, std::int32_t base_vertex,
                    std::uint32_t first_instance) override {
    pass.draw_indexed(indices, instances, first_index, base_vertex, first_instance);
  }
  void draw_indirect(const render_resource::Buffer& indirect, std::uint64_t offset) override {
    pass.draw_indirect(indirect.gpu(), offset);
  }
  void draw_indexed_indirect(const render_resource::Buffer& indirect, std::uint64_t offset) override {
    pass.draw_indexed_indirect(indirect.gpu(), offset);
  }
  void end() override { pass.end(); }
  gpu::RenderPass pass;
};

// out_ is initialised from gpu_, which relies on gpu_ being declared before it in the class.
TrackedRenderPass::TrackedRenderPass(const gpu::Limits& limits, gpu::RenderPass pass)
    : gpu_(std::make_unique<GpuPassCommands>(std::move(pass))),
      out_(gpu_.get()),
      state_(limits.max_bind_groups, limits.max_vertex_buffers) {}
// gpu_ stays null here, which is how pass() recognises a recording pass.
TrackedRenderPass::TrackedRenderPass(const gpu::Limits& limits, RenderPassCommands& out)
    : out_(&out), state_(limits.max_bind_groups, limits.max_vertex_buffers) {}
// The moves and the destructor are defaulted here because unique_ptr needs the complete
// GpuPassCommands to delete it, and the header only declares that class. A move leaves the wrapper
// at its heap address, so the copied out_ still points to it.
TrackedRenderPass::TrackedRenderPass(TrackedRenderPass&&) noexcept = default;
TrackedRenderPass& TrackedRenderPass::operator=(TrackedRenderPass&&) noexcept = default;
TrackedRenderPass::~TrackedRenderPass() = default;

// Commands issued directly on the returned pass bypass state_ and both counters, so state changed
// that way is unknown to the later redundancy checks.
gpu::RenderPass& TrackedRenderPass::pass() {
  if (!gpu_) quorvel_utils::panic("a recording render pass has no GPU pass");
  return gpu_->pass;
}

// Setting pipelines A, A, B, A forwards three changes, since only the latest pipeline is
// remembered.
void TrackedRenderPass::set_render_pipeline(const RenderPipeline& pipeline) {
  if (state_.is_pipeline_set(pipeline.id())) return;
  out_->set_pipeline(pipeline);
  ++forwarded_;
  state_.set_pipeline(pipeline.id());
}

// Each index is tracked separately, so binding a group at index 1 leaves what is recorded for
// index 0 in effect. Changing the pipeline does not clear these records either.
void TrackedRenderPass::set_bind_group(std::uint32_t index, const BindGroup& group,
                                       std::span<const std::uint32_t> offsets) {
  if (state_.is_bind_group_set(index, group.id(), offsets)) return;
  out_->set_bind_group(index, group, offsets);
  ++forwarded_;
  state_.set_bind_group(index, group.id(), offsets);
}

// The slice must carry a buffer, because its id is read before anything else happens. Another
// offset or size within the same buffer counts as a change and is forwarded.
void TrackedRenderPass::set_vertex_buffer(std::uint32_t slot, BufferSlice slice) {
  if (state_.is_vertex_buffer_set(slot, slice.buffer->id(), slice.offset, slice.size)) return;
  out_->set_vertex_buffer(slot, slice);
  ++forwarded_;
  state_.set_vertex_buffer(slot, slice.buffer->id(), slice.offset, slice.size);
}

void TrackedRenderPass::set_index_buffer(BufferSlice slice, std::uint64_t offset, gpu::IndexFormat format) {
  if (state_.is_index_buffer_set(slice.buffer->id(), offset, format)) return;
  out_->set_index_buffer(slice, format);
  ++forwarded_;
  state_.set_index_buffer(slice.buffer->id(), offset, format);
}

// Converts the physical position and size to float, and passes the start and end of the depth
// range as minimum and maximum depth.
void TrackedRenderPass::set_camera_viewport(const camera::Viewport& viewport) {
  out_->set_viewport(float(viewport.physical_position.x), float(viewport.physical_position.y),
                     float(viewport.physical_size.x), float(viewport.physical_size.y), viewport.depth.start,
                     viewport.depth.end);
}

void TrackedRenderPass::set_viewport(float x, float y, float w, float h, float min_depth, float max_depth) {
  out_->set_viewport(x, y, w, h, min_depth, max_depth);
}

void TrackedRenderPass::set_scissor_rect(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
  out_->set_scissor_rect(x, y, w, h);
}

void TrackedRenderPass::set_push_constants(gpu::ShaderStages stages, std::uint32_t offset,
                                           std::span<const std::byte> data) {
  out_->set_push_constants(stages, offset, data);
}

// Counts calls, not instances: drawing 36 vertices with 100 instances adds one, and so does a call
// with zero instances.
void TrackedRenderPass::draw(std::uint32_t vertices, std::uint32_t instances, std::uint32_t first_vertex,
                             std::uint32_t first_instance) {
  ++draw_calls_;
  out_->draw(vertices, instances, first_vertex, first_instance);
}

void TrackedRenderPass::draw_indexed(std::uint32_t indices, std::uint32_t instances, std::uint32_t first_index,
                                     std::int32_t base_vertex, std::uint32_t first_instance) {
  ++draw_calls_;
  out_->draw_indexed(indices, instances, first_index, base_vertex, first_instance);
}

// Adds one whatever the buffer holds, as its contents are not looked at here.
void TrackedRenderPass::draw_indirect(const render_resource::Buffer& indirect, std::uint64_t offset) {
  ++draw_calls_;
  out_->draw_indirect(indirect, offset);
}

void TrackedRenderPass::draw_indexed_indirect(const render_resource::Buffer& indirect, std::uint64_t offset) {
  ++draw_calls_;
  out_->draw_indexed_indirect(indirect, offset);
}

}  // namespace quorvel_render::render_phase::draw_state
