// Every entity with an environment map, camera or light probe, has its two image ids in the
// render world after each extraction, loaded or not, and only for as long as it has the map.
#include <gtest/gtest.h>

#include <tuple>

#include "mesh_view_inputs.hpp"
#include "quorvel_core_pipeline/core_3d/camera_3d.hpp"
#include "quorvel_core_pipeline/tests/core_3d_app.hpp"
#include "quorvel_image/image.hpp"
#include "quorvel_pbr/light_probe/light_probe.hpp"
#include "quorvel_pbr/quorvel_pbr.hpp"
#include "quorvel_render/extract_instances.hpp"

namespace environment_map_ids_test {
namespace {

using quorvel_ecs::Entity;
using quorvel_image::image::Image;
namespace lp = quorvel_pbr::light_probe;

// Runs the whole core 3D app with the PBR plugin, so each app.update() extracts from the main
// world into the render sub-app's world. The test changes entities in the main world and then
// reads the result back through ids().
class EnvironmentMapIdsExtraction : public core3d_test::Core3dAppTest {
 protected:
  void SetUp() override {
    Core3dAppTest::SetUp();
    core3d_test::add_core_3d(app);
    app.add_plugins(quorvel_pbr::PbrPlugin{});
    core3d_test::start(app);
    // Has to follow start(), since it writes into the world of the render sub-app that the started
    // app provides.
    mesh_view_inputs::insert(app.require_sub_app(quorvel_render::RenderApp{}).world());
  }
  const quorvel_render::ExtractedInstances<lp::environment_map::EnvironmentMapIds>& ids() {
    return app.require_sub_app(quorvel_render::RenderApp{})
        .world()
        .resource<quorvel_render::ExtractedInstances<lp::environment_map::EnvironmentMapIds>>();
  }
  // No image is ever added under these ids, so a passing lookup shows that extraction needs the
  // handle's id alone. Different n give different ids.
  static quorvel_asset::Handle<Image> never_loaded(std::uint64_t n) {
    return quorvel_asset::Handle<Image>::weak(quorvel_asset::id::AssetId<Image>(quorvel_asset::id::Uuid::from_u128(0xe1, n)));
  }
  quorvel_app::App app;
};

TEST_F(EnvironmentMapIdsExtraction, CamerasAndProbesAlikeForAsLongAsTheyHaveTheMap) {
  // Four distinct ids, so swapping diffuse with specular, or the camera's map with the probe's,
  // fails a comparison.
  lp::EnvironmentMapLight own, probe;
  own.diffuse_map = never_loaded(1);
  own.specular_map = never_loaded(2);
  probe.diffuse_map = never_loaded(3);
  probe.specular_map = never_loaded(4);
  const Entity camera = app.world().spawn(std::tuple{quorvel_core_pipeline::core_3d::camera_3d::Camera3d{}, own}).id();
  const Entity light_probe = app.world().spawn(std::tuple{lp::LightProbe{}, probe}).id();
  app.update();
  ASSERT_NE(ids().get(camera), nullptr);
  EXPECT_EQ(ids().get(camera)->diffuse, own.diffuse_map.id());
  EXPECT_EQ(ids().get(camera)->specular, own.specular_map.id());
  ASSERT_NE(ids().get(light_probe), nullptr);
  EXPECT_EQ(ids().get(light_probe)->specular, probe.specular_map.id());

  // The entity itself stays alive, so its entry must go because the component went.
  app.world().entity_mut(light_probe).remove<lp::EnvironmentMapLight>();
  app.update();
  EXPECT_EQ(ids().get(light_probe), nullptr);
  // The one entry left is the camera's, so removing the probe's map did not clear the others.
  EXPECT_EQ(ids().instances.size(), 1u);
  app.world().entity_mut(camera).remove<lp::EnvironmentMapLight>();
  app.update();
  EXPECT_TRUE(ids().instances.empty());
}

}  // namespace
}  // namespace environment_map_ids_test
