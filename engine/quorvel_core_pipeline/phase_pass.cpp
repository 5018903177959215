/*
 * Records render passes in two ways: at once on the context's encoder, or later in a task that has
 * its own encoder. For a task, main_task_pass collects the attachments, the caller adds draws, and
 * queue_task_pass hands everything over. For a direct pass, begin_pass and end_pass enclose the
 * caller's draws and must be given the same span flag.
 */
#include "quorvel_core_pipeline/phase_pass.hpp"

#include <memory>
#include <utility>

#include "quorvel_render/diagnostic.hpp"
#include "quorvel_utils/log.hpp"

namespace quorvel_core_pipeline::phase_pass {

void log_draw_error(const char* target, const char* message, const quorvel_render::render_graph::error::DrawError& e) {
  quorvel_utils::log::log_dynamic(quorvel_utils::log::Level::Error, target, std::string(message) + e.debug_format());
}

TaskPass main_task_pass(const char* encoder_label, const char* label,
                        const quorvel_render::view::view_target::ViewTarget& target,
                        const quorvel_render::view::ViewDepthTexture& depth,
                        const std::optional<quorvel_render::camera::Viewport>& viewport) {
  // The draws list is left empty for the caller to fill; the span stays on by default.
  TaskPass pass;
  pass.encoder_label = encoder_label;
  pass.label = label;
  pass.colors = {target.get_color_attachment()};
  pass.depth = depth.get_attachment(gpu::StoreOp::Store);
  pass.viewport = viewport;
  return pass;
}

void queue_task_pass(quorvel_render::renderer::RenderContext& render_context, TaskPass task) {
  // Fetched now, as the task does not capture the context. It stays null when no span is wanted.
  std::shared_ptr<quorvel_render::diagnostic::DiagnosticsRecorder> recorder =
      task.span ? render_context.diagnostic_recorder() : nullptr;
  render_context.flush_encoder();
  // The lambda is mutable because it moves the colour attachments out of the task, so it is good
  // for one run only.
  render_context.add_command_buffer_generation_task(
      [task = std::move(task), recorder = std::move(recorder)](quorvel_render::renderer::RenderDevice device) mutable {
        gpu::CommandEncoder encoder = device.create_command_encoder(task.encoder_label);
        {
          // This inner scope destroys the pass before the encoder is used again below.
          gpu::RenderPassDescriptor desc;
          desc.label = task.label;
          desc.color_attachments = std::move(task.colors);
          desc.depth_stencil_attachment = task.depth;
          desc.cpu_raster_chunk = task.cpu_raster_chunk;
          TrackedRenderPass pass(device.limits(), encoder.begin_render_pass(desc));
          quorvel_render::diagnostic::begin_pass_span(recorder, pass.pass(), task.label);
          if (task.viewport) pass.set_camera_viewport(*task.viewport);
          // Draws made by binned_draw hold plain pointers to the phase and the world, so both must
          // outlive the task.
          for (auto& draw : task.draws) draw(pass);
          quorvel_render::diagnostic::end_pass_span(recorder, pass.pass());
          pass.end();
        }
        if (task.after) task.after(encoder);
        return encoder.finish();
      });
}

TrackedRenderPass begin_pass(quorvel_render::renderer::RenderContext& render_context,
                             const gpu::RenderPassDescriptor& desc,
                             const std::optional<quorvel_render::camera::Viewport>& viewport, bool span) {
  TrackedRenderPass pass = render_context.begin_tracked_render_pass(desc);
  if (span) quorvel_render::diagnostic::begin_pass_span(render_context.diagnostic_recorder(), pass.pass(), desc.label);
  if (viewport) pass.set_camera_viewport(*viewport);
  return pass;
}

void end_pass(quorvel_render::renderer::RenderContext& render_context, TrackedRenderPass& pass, bool span) {
  // The span is closed first, since that is recorded on the pass and needs it still open.
  if (span) quorvel_render::diagnostic::end_pass_span(render_context.diagnostic_recorder(), pass.pass());
  pass.end();
}

}  // namespace quorvel_core_pipeline::phase_pass
