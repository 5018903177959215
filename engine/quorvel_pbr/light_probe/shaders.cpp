/*
 * Stores the WGSL modules of indirect light in the app's shader collection under their fixed ids,
 * the ids other code can refer to them by. The public functions differ only in which modules they
 * pass on; one shared helper looks up the collection, builds the shader from its text and inserts
 * it.
 */
#include "quorvel_pbr/light_probe/shaders.hpp"

#include <string>

#include "quorvel_app/app.hpp"
#include "quorvel_asset/assets.hpp"
#include "quorvel_render/render_resource/shader.hpp"

namespace quorvel_pbr::light_probe::shaders {

namespace {
void insert(quorvel_app::App& app, quorvel_asset::id::Uuid id, std::string_view path, std::string_view text) {
  using quorvel_render::render_resource::shader::Shader;
  auto* shaders = app.world().get_resource_mut<quorvel_asset::assets::Assets<Shader>>();
  if (!shaders) return;
  // The stored path gets the engine directory in front: "lightmap/lightmap.wgsl" is registered as
  // "engine/quorvel_pbr/lightmap/lightmap.wgsl".
  shaders->insert(quorvel_asset::id::AssetId<Shader>(id),
                  Shader::from_wgsl(quorvel_render::render_resource::shader::ShaderText::from_static(text),
                                    "engine/quorvel_pbr/" + std::string(path)));
}
}  // namespace

void register_light_probe_modules(quorvel_app::App& app) {
  insert(app, LIGHT_PROBE_SHADER, "light_probe/light_probe.wgsl", LIGHT_PROBE_WGSL);
  insert(app, ENVIRONMENT_MAP_SHADER, "light_probe/environment_map.wgsl", ENVIRONMENT_MAP_WGSL);
  insert(app, IRRADIANCE_VOLUME_SHADER, "light_probe/irradiance_volume.wgsl", IRRADIANCE_VOLUME_WGSL);
}

void register_lightmap_module(quorvel_app::App& app) {
  insert(app, LIGHTMAP_SHADER, "lightmap/lightmap.wgsl", LIGHTMAP_WGSL);
}

void register_ssao_utils_module(quorvel_app::App& app) {
  insert(app, SSAO_UTILS_SHADER, "render/ssao_utils.wgsl", SSAO_UTILS_WGSL);
}

}  // namespace quorvel_pbr::light_probe::shaders
