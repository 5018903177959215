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
#include "quorvel_render/render_phase/draw_state.hpp"
#include "quorvel_render/renderer/render_device.hpp"
#include "quorvel_utils/unique_function.hpp"

namespace quorvel_render::renderer::render_context {

using diagnostic::DiagnosticsRecorder;
using render_phase::draw_state::TrackedRenderPass;

using CommandBufferTask = quorvel_utils::UniqueFunction<gpu::CommandBuffer(RenderDevice)>;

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
using render_phase::draw_state::TrackedRenderPass;
}  // namespace quorvel_render::renderer
