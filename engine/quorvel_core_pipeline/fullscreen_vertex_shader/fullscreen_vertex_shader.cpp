#include "quorvel_core_pipeline/fullscreen_vertex_shader/fullscreen_vertex_shader.hpp"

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

}  // namespace quorvel_core_pipeline::fullscreen_vertex_shader::fullscreen_vertex_shader
