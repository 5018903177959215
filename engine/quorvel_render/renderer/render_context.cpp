#include "quorvel_render/renderer/render_context.hpp"

#include <algorithm>

#include "quorvel_render/diagnostic.hpp"
#include "quorvel_tasks/usages.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_render::renderer::render_context {

TrackedRenderPass::TrackedRenderPass(const RenderDevice& device, gpu::RenderPass pass) : pass_(std::move(pass)) {
  gpu::Limits limits = device.limits();
  bind_groups_.resize(limits.max_bind_groups);
  vertex_buffers_.resize(limits.max_vertex_buffers);
}

void TrackedRenderPass::set_render_pipeline(const RenderPipeline& pipeline) {
  if (pipeline_ && *pipeline_ == pipeline.id()) return;
  pass_.set_pipeline(pipeline.gpu());
  pipeline_ = pipeline.id();
  stores_state_ = true;
  ++forwarded_;
}

void TrackedRenderPass::set_bind_group(std::uint32_t index, const BindGroup& group,
                                       std::span<const std::uint32_t> offsets) {
  if (index < bind_groups_.size()) {
    const BindGroupEntry& e = bind_groups_[index];
    if (e.id && *e.id == group.id() && std::equal(e.offsets.begin(), e.offsets.end(), offsets.begin(), offsets.end())) {
      return;
    }
  }
  pass_.set_bind_group(index, group.gpu(), offsets);
  ++forwarded_;
  if (index >= bind_groups_.size())
    quorvel_utils::panic("index out of bounds: the bind group index is beyond the limit");
  bind_groups_[index] = BindGroupEntry{group.id(), {offsets.begin(), offsets.end()}};
  stores_state_ = true;
}

void TrackedRenderPass::set_vertex_buffer(std::uint32_t slot, BufferSlice slice) {
  VertexEntry entry{slice.buffer->id(), slice.offset, slice.size};
  if (slot < vertex_buffers_.size() && vertex_buffers_[slot] == entry) return;
  pass_.set_vertex_buffer(slot, slice.buffer->gpu(), slice.offset, slice.size);
  ++forwarded_;
  if (slot >= vertex_buffers_.size())
    quorvel_utils::panic("index out of bounds: the vertex buffer slot is beyond the limit");
  vertex_buffers_[slot] = entry;
  stores_state_ = true;
}

void TrackedRenderPass::set_index_buffer(BufferSlice slice, gpu::IndexFormat format) {
  IndexEntry entry{slice.buffer->id(), 0, format};
  if (index_buffer_ && *index_buffer_ == entry) return;
  pass_.set_index_buffer(slice.buffer->gpu(), format, slice.offset, slice.size);
  ++forwarded_;
  index_buffer_ = entry;
  stores_state_ = true;
}

void TrackedRenderPass::set_viewport(float x, float y, float w, float h, float min_depth, float max_depth) {
  pass_.set_viewport(x, y, w, h, min_depth, max_depth);
}
void TrackedRenderPass::draw(std::uint32_t vertices, std::uint32_t instances, std::uint32_t first_vertex,
                             std::uint32_t first_instance) {
  pass_.draw(vertices, instances, first_vertex, first_instance);
}
void TrackedRenderPass::draw_indexed(std::uint32_t indices, std::uint32_t instances, std::uint32_t first_index,
                                     std::int32_t base_vertex, std::uint32_t first_instance) {
  pass_.draw_indexed(indices, instances, first_index, base_vertex, first_instance);
}

RenderContext::RenderContext(RenderDevice device, const gpu::AdapterInfo&,
                             std::optional<DiagnosticsRecorder> diagnostics_recorder)
    : device_(std::move(device)) {
  if (diagnostics_recorder) recorder_ = std::make_shared<DiagnosticsRecorder>(std::move(*diagnostics_recorder));
}
RenderContext::RenderContext(RenderContext&&) noexcept = default;
RenderContext::~RenderContext() = default;

gpu::CommandEncoder& RenderContext::command_encoder() {
  if (!encoder_) encoder_ = device_.create_command_encoder();
  return *encoder_;
}

TrackedRenderPass RenderContext::begin_tracked_render_pass(const gpu::RenderPassDescriptor& desc) {
  gpu::RenderPass pass = command_encoder().begin_render_pass(desc);
  return TrackedRenderPass(device_, std::move(pass));
}

void RenderContext::add_command_buffer_generation_task(CommandBufferTask task) {
  flush_encoder();
  queue_.push_back(Queued{std::nullopt, std::move(task)});
}

void RenderContext::add_command_buffer(gpu::CommandBuffer buffer) {
  flush_encoder();
  queue_.push_back(Queued{std::move(buffer), {}});
}

void RenderContext::flush_encoder() {
  if (!encoder_) return;
  gpu::CommandBuffer buffer = encoder_->finish();
  encoder_.reset();
  queue_.push_back(Queued{std::move(buffer), {}});
}

RenderContext::Finished RenderContext::finish() && {
  flush_encoder();
  using Item = std::pair<std::size_t, gpu::CommandBuffer>;
  std::vector<Item> results;
  results.reserve(queue_.size());
  const auto& pool = quorvel_tasks::usages::ComputeTaskPool::get();
  auto spawned = pool.scope<Item>([&](quorvel_tasks::task_pool::Scope<Item>& scope) {
    for (std::size_t i = 0; i < queue_.size(); ++i) {
      Queued& q = queue_[i];
      if (q.ready) {
        results.emplace_back(i, std::move(*q.ready));
        continue;
      }
      RenderDevice device = device_;
      if (force_serial_) {
        results.emplace_back(i, q.task(std::move(device)));
      } else {
        scope.spawn([i, task = std::move(q.task), device = std::move(device)]() mutable {
          return Item{i, task(std::move(device))};
        });
      }
    }
  });
  for (Item& item : spawned) results.push_back(std::move(item));
  std::stable_sort(results.begin(), results.end(), [](const Item& a, const Item& b) { return a.first < b.first; });
  Finished out{{}, device_, std::nullopt};
  out.command_buffers.reserve(results.size() + 1);
  for (Item& item : results) out.command_buffers.push_back(std::move(item.second));
  if (recorder_) {
    if (recorder_.use_count() != 1) quorvel_utils::panic("diagnostic recorder shouldn't be held longer than necessary");
    DiagnosticsRecorder recorder = std::move(*recorder_);
    recorder_.reset();
    gpu::CommandEncoder encoder = device_.create_command_encoder();
    recorder.resolve_queries(encoder);
    out.command_buffers.push_back(encoder.finish());
    out.recorder = std::move(recorder);
  }
  queue_.clear();
  return out;
}

}  // namespace quorvel_render::renderer::render_context
