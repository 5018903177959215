/*
 * Loads the four prepass shader modules into the app's shader storage, each under its fixed
 * handle. The storage must already exist when this runs, because without it the call returns and
 * loads nothing.
 */
#include "quorvel_pbr/prepass/shaders.hpp"

#include "quorvel_app/app.hpp"
#include "quorvel_render/render_resource/shader.hpp"

namespace quorvel_pbr::prepass::shaders {

void register_prepass_shaders(quorvel_app::App& app) {
  // An app without a renderer has no shader storage and nothing to compose.
  if (!app.world().contains_resource<quorvel_asset::Assets<quorvel_render::render_resource::shader::Shader>>()) return;
  using quorvel_render::render_resource::shader::internal_shader_id;
  using quorvel_render::render_resource::shader::load_internal_shader;
  struct Module {
    std::uint64_t handle;
    std::string_view file_name;
    std::string_view text;
  };
  // Each row ties a handle to its own text, so the two must move together; a swapped pair would
  // load one module under another's handle. The rows only view the text and copy none of it.
  const Module modules[] = {{PREPASS_SHADER_HANDLE, "prepass.wgsl", PREPASS_WGSL},
                            {PREPASS_BINDINGS_SHADER_HANDLE, "prepass_bindings.wgsl", PREPASS_BINDINGS_WGSL},
                            {PREPASS_UTILS_SHADER_HANDLE, "prepass_utils.wgsl", PREPASS_UTILS_WGSL},
                            {PREPASS_IO_SHADER_HANDLE, "prepass_io.wgsl", PREPASS_IO_WGSL}};
  for (const Module& m : modules)
    load_internal_shader(app, internal_shader_id(m.handle), "engine/quorvel_pbr/prepass/mod.cpp", m.file_name, m.text);
}

}  // namespace quorvel_pbr::prepass::shaders
