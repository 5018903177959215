#include "quorvel_pbr/light/plugin.hpp"

#include "quorvel_app/app.hpp"
#include "quorvel_pbr/bundle.hpp"
#include "quorvel_pbr/light.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_render/sync_world.hpp"

namespace quorvel_pbr::light {

void LightPlugin::build(quorvel_app::App& app) {
  app.register_type<PointLight>()
      .register_type<SpotLight>()
      .register_type<DirectionalLight>()
      .register_type<AmbientLight>()
      .register_type<PointLightShadowMap>()
      .register_type<DirectionalLightShadowMap>()
      .register_type<NotShadowCaster>()
      .register_type<NotShadowReceiver>()
      .register_type<ShadowFilteringMethod>()
      .register_type<CascadeShadowConfig>()
      .register_type<Cascade>();
  app.init_resource<AmbientLight>().init_resource<PointLightShadowMap>().init_resource<DirectionalLightShadowMap>();
  app.add_plugins(quorvel_render::sync_world::SyncComponentPlugin<DirectionalLight>{});
  app.add_plugins(quorvel_render::sync_world::SyncComponentPlugin<PointLight>{});
  app.add_plugins(quorvel_render::sync_world::SyncComponentPlugin<SpotLight>{});
}

}  // namespace quorvel_pbr::light
