// What the author-facing components bring along, and their reflected forms.
#include <gtest/gtest.h>

#include "bare_pbr_app.hpp"

#include "quorvel_core_pipeline/prepass.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_pbr/light_probe/light_probe.hpp"
#include "quorvel_pbr/quorvel_pbr.hpp"
#include "quorvel_pbr/ssao/settings.hpp"
#include "quorvel_pbr/ssr/ssr.hpp"
#include "quorvel_ecs/reflect/app_type_registry.hpp"

namespace components_test {
namespace {

TEST(PerViewComponents, RequiredComponentsComeAlong) {
  quorvel_ecs::World world;
  const auto probe = world.spawn(std::tuple{quorvel_pbr::light_probe::LightProbe{}}).id();
  EXPECT_TRUE(world.get<quorvel_transform::components::transform::Transform>(probe));
  EXPECT_TRUE(world.get<quorvel_render::view::visibility::Visibility>(probe));
  const auto camera = world.spawn(std::tuple{quorvel_pbr::ssr::ScreenSpaceReflections{}}).id();
  EXPECT_TRUE(world.get<quorvel_core_pipeline::prepass::DepthPrepass>(camera));
  EXPECT_TRUE(world.get<quorvel_core_pipeline::prepass::DeferredPrepass>(camera));
  const auto occluded = world.spawn(std::tuple{quorvel_pbr::ssao::ScreenSpaceAmbientOcclusion{}}).id();
  EXPECT_TRUE(world.get<quorvel_core_pipeline::prepass::DepthPrepass>(occluded));
  EXPECT_TRUE(world.get<quorvel_core_pipeline::prepass::NormalPrepass>(occluded));
}

TEST(PerViewComponents, TheirTypesAreRegisteredWithoutARenderApp) {
  quorvel_app::App app;
  bare_pbr_app::provide_pbr_needs(app);
  app.add_plugins(quorvel_pbr::PbrPlugin{});
  const auto registry = app.world().resource<quorvel_ecs::reflect::AppTypeRegistry>().read();
  for (const char* path :
       {"quorvel_pbr::fog::DistanceFog", "quorvel_pbr::fog::FogFalloff", "quorvel_pbr::light_probe::LightProbe",
        "quorvel_pbr::light_probe::environment_map::EnvironmentMapLight",
        "quorvel_pbr::light_probe::irradiance_volume::IrradianceVolume", "quorvel_pbr::ssr::ScreenSpaceReflections",
        "quorvel_pbr::ssao::ScreenSpaceAmbientOcclusion", "quorvel_pbr::ssao::ScreenSpaceAmbientOcclusionQualityLevel"})
    EXPECT_TRUE(registry->get_with_type_path(path)) << path;
}

}  // namespace
}  // namespace components_test
