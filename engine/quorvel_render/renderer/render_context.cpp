/*
 * Gathers one frame's GPU work into an ordered queue and turns it into command buffers. Direct
 * recording goes into a single encoder that opens on first use; queueing a buffer or a task first
 * closes that encoder into the queue, so queue position follows recording order. `finish` consumes
 * the context, runs the queued tasks and puts their results back in queue order.
 */
#include "quorvel_render/renderer/render_context.hpp"

#include <algorithm>

#include "quorvel_render/diagnostic.hpp"
#include "quorvel_tasks/usages.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_render::renderer::render_context {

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
  return TrackedRenderPass(device_.limits(), std::move(pass));
}

void RenderContext::add_command_buffer_generation_task(CommandBufferTask task) {
  // Closing the open encoder first keeps earlier recording ahead of the task: recording A, adding
  // task T and then recording B ends up as A, T, B, because B opens a new encoder.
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
  // Ready buffers entered `results` during the loop, spawned ones only arrive here, so the index
  // restores the order: ready 0, task 1, ready 2 stand as 0, 2, 1 before the sort.
  for (Item& item : spawned) results.push_back(std::move(item));
  std::stable_sort(results.begin(), results.end(), [](const Item& a, const Item& b) { return a.first < b.first; });
  Finished out{{}, device_, std::nullopt};
  out.command_buffers.reserve(results.size() + 1);
  for (Item& item : results) out.command_buffers.push_back(std::move(item.second));
  if (recorder_) {
    // The recorder is moved out of the shared holder below, which would leave any other holder
    // with an emptied object, so a second live reference ends in a panic.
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
