/*
 * Registers the two shared WGSL sources with the app as internal shaders, each under an id made
 * from its fixed handle, so calling it again addresses the same two assets instead of adding more.
 */
#include "quorvel_render/shader_libraries.hpp"

#include "quorvel_render/render_resource/shader.hpp"

namespace quorvel_render::shader_libraries {



void register_shader_libraries(quorvel_app::App& app) {
  using render_resource::shader::internal_shader_id;
  using render_resource::shader::load_internal_shader;
  load_internal_shader(app, internal_shader_id(MATHS_SHADER_HANDLE), "engine/quorvel_render/render_plugin.cpp",
                       "maths.wgsl", MATHS_WGSL);
  load_internal_shader(app, internal_shader_id(COLOR_OPERATIONS_SHADER_HANDLE),
                       "engine/quorvel_render/render_plugin.cpp", "color_operations.wgsl", COLOR_OPERATIONS_WGSL);
}

}  // namespace quorvel_render::shader_libraries
