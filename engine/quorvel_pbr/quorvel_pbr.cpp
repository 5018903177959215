#include "quorvel_pbr/quorvel_pbr.hpp"

#include "quorvel_pbr/cluster/plugin.hpp"
#include "quorvel_pbr/light/plugin.hpp"
#include "quorvel_pbr/light_probe/light_probe.hpp"
#include "quorvel_pbr/light_probe/shaders.hpp"
#include "quorvel_pbr/render/fog.hpp"
#include "quorvel_pbr/render/mesh.hpp"
#include "quorvel_pbr/render/shader_library.hpp"
#include "quorvel_pbr/ssr/ssr.hpp"

namespace quorvel_pbr {

void PbrPlugin::build(quorvel_app::App& app) {
  render::shader_library::register_pbr_library(app);
  light_probe::shaders::register_lightmap_and_ssao_modules(app);
  app.add_plugins(light::LightPlugin{});
  app.add_plugins(cluster::ClusterPlugin{});
  app.add_plugins(render::fog::FogPlugin{});
  app.add_plugins(light_probe::LightProbePlugin{});
  app.add_plugins(ssr::ScreenSpaceReflectionsPlugin{});
  app.add_plugins(render::mesh::MeshRenderPlugin{true});
  app.add_plugins(render::mesh::GpuMeshPreprocessPlugin{true});
}

}  // namespace quorvel_pbr
