/*
 * Supplies the vertex stage that full-screen passes share, and a helper that records one such pass
 * from start to end. The shader is loaded under a fixed id and the vertex state refers to it by
 * that id, so the two must agree. The drawing helper takes a finished pipeline and bind group from
 * its caller.
 */
#include "quorvel_core_pipeline/fullscreen_vertex_shader/fullscreen_vertex_shader.hpp"

#include <algorithm>

#include "quorvel_render/diagnostic.hpp"
#include "quorvel_render/render_resource/shader.hpp"

namespace quorvel_core_pipeline::fullscreen_vertex_shader::fullscreen_vertex_shader {

using quorvel_render::render_resource::shader::internal_shader_id;


quorvel_render::render_resource::pipeline::ShaderHandle fullscreen_shader_handle() {
  return quorvel_render::render_resource::pipeline::ShaderHandle::weak(internal_shader_id(FULLSCREEN_SHADER_HANDLE));
}

quorvel_render::render_resource::pipeline::VertexState fullscreen_vertex_stage() {
  return {fullscreen_shader_handle(), {}, "fullscreen_vertex_shader", {}};
}

void load_fullscreen_shader(quorvel_app::App& app) {
  quorvel_render::render_resource::shader::load_internal_shader(
      app, internal_shader_id(FULLSCREEN_SHADER_HANDLE), "engine/quorvel_core_pipeline/lib.cpp",
      "fullscreen_vertex_shader/fullscreen.wgsl", FULLSCREEN_WGSL);
}

void draw_fullscreen(quorvel_render::renderer::RenderContext& render_context, const std::string& label,
                     gpu::RenderPassColorAttachment attachment, const gpu::RenderPipeline& pipeline,
                     const gpu::BindGroup& group, std::span<const std::uint32_t> offsets,
                     const std::optional<quorvel_render::camera::Viewport>& scissor) {
  // A camera's viewport may reach past the target (a target that shrank under it, or one a
  // frame behind a resized window): only the part inside is drawn. Outputs are whole first
  // mip levels.
  const gpu::Extent3d extent = attachment.view.texture().size();
  gpu::RenderPassDescriptor desc;
  desc.label = label;
  // The attachment is moved from here, so its texture size has to be read before this line.
  desc.color_attachments.push_back(std::move(attachment));
  gpu::RenderPass pass = render_context.command_encoder().begin_render_pass(desc);
  const auto& recorder = render_context.diagnostic_recorder();
  quorvel_render::diagnostic::begin_pass_span(recorder, pass, label);
  if (scissor) {
    // Clamping the origin first keeps the unsigned subtractions below from wrapping. On a target
    // 800 wide, x 600 with width 400 gives 600 and 200; x 900 gives 800 and width 0.
    const std::uint32_t x = std::min(scissor->physical_position.x, extent.width);
    const std::uint32_t y = std::min(scissor->physical_position.y, extent.height);
    pass.set_scissor_rect(x, y, std::min(scissor->physical_size.x, extent.width - x),
                          std::min(scissor->physical_size.y, extent.height - y));
  }
  pass.set_pipeline(pipeline);
  pass.set_bind_group(0, group, offsets);
  pass.draw(3);
  // The span is recorded on the pass itself, so it has to close before the pass ends.
  quorvel_render::diagnostic::end_pass_span(recorder, pass);
  pass.end();
}

}  // namespace quorvel_core_pipeline::fullscreen_vertex_shader::fullscreen_vertex_shader
