#include "quorvel_core_pipeline/fullscreen_vertex_shader/fullscreen_vertex_shader.hpp"

#include "quorvel_render/render_resource/shader.hpp"

namespace quorvel_core_pipeline::fullscreen_vertex_shader::fullscreen_vertex_shader {

using quorvel_render::render_resource::shader::internal_shader_id;

const std::string_view FULLSCREEN_WGSL = R"(#define_import_path quorvel_core_pipeline::fullscreen_vertex_shader

struct FullscreenVertexOutput {
    @builtin(position)
    position: vec4<f32>,
    @location(0)
    uv: vec2<f32>,
};

@vertex
fn fullscreen_vertex_shader(@builtin(vertex_index) vertex_index: u32) -> FullscreenVertexOutput {
    let uv = vec2<f32>(f32(vertex_index >> 1u), f32(vertex_index & 1u)) * 2.0;
    let clip_position = vec4<f32>(uv * vec2<f32>(2.0, -2.0) + vec2<f32>(-1.0, 1.0), 0.0, 1.0);
    return FullscreenVertexOutput(clip_position, uv);
}
)";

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

}  // namespace quorvel_core_pipeline::fullscreen_vertex_shader::fullscreen_vertex_shader
