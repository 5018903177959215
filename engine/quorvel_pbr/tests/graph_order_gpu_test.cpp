// One camera with every effect whose order against another changes the picture (FXAA, SMAA and
// sharpening after tonemapping; volumetric fog and motion blur before bloom), drawn on lavapipe
// in several fresh processes: every process reads back the same bytes. Labels hash by their
// interned address, which each process lays out anew, so a graph walk that followed the hashes
// would draw another picture in some of them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "lit_scene_support.hpp"
#include "quorvel_core_pipeline/contrast_adaptive_sharpening/contrast_adaptive_sharpening.hpp"
#include "quorvel_core_pipeline/core_3d/labels.hpp"
#include "quorvel_core_pipeline/fxaa/fxaa.hpp"
#include "quorvel_core_pipeline/motion_blur.hpp"
#include "quorvel_core_pipeline/smaa/smaa.hpp"
#include "quorvel_math/quat.hpp"
#include "quorvel_pbr/light/spot_light.hpp"
#include "quorvel_pbr/material.hpp"
#include "quorvel_pbr/pbr_material.hpp"
#include "quorvel_pbr/render/node_labels.hpp"
#include "quorvel_pbr/volumetric_fog.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_render/render_graph/graph.hpp"
#include "quorvel_transform/components/transform.hpp"
#include "quorvel_utils/test_conditions.hpp"
#include "quorvel_utils/testing.hpp"

namespace graph_order_gpu_test {
namespace {

using quorvel_ecs::Entity;
using quorvel_transform::components::transform::Transform;
namespace cp = quorvel_core_pipeline;

constexpr std::uint32_t kSize = 32;
// Where a child writes the frame it read back.
constexpr const char* kChildVariable = "QUORVEL_PBR_GRAPH_ORDER_FRAME";

class GraphOrder : public core3d_test::Core3dAppTest {
 protected:
  // A slanted white quad sliding right through a box of fog under a volumetric spot light, seen
  // by a camera with all five effects; the frame after the quad's last step.
  std::vector<std::uint8_t> frame() {
    scene.start(kSize, kSize);
    auto& app = scene.app;
    const Entity camera = scene.spawn_camera();
    quorvel_pbr::volumetric_fog::VolumetricFog fog;
    fog.ambient_intensity = 0.05f;
    fog.step_count = 16;
    app.world().entity_mut(camera).insert(std::tuple{cp::fxaa::Fxaa{}, cp::smaa::Smaa{},
                                                     cp::contrast_adaptive_sharpening::ContrastAdaptiveSharpening{},
                                                     cp::motion_blur::MotionBlur{1.0f, 4}, fog});
    quorvel_pbr::volumetric_fog::FogVolume volume;
    volume.density_factor = 0.5f;
    volume.scattering = 0.3f;
    Transform box = Transform::from_translation({0, 0, -6});
    box.scale = {6, 6, 6};
    app.world().spawn(std::tuple{volume, box});
    quorvel_pbr::light::spot_light::SpotLight spot;
    spot.intensity = 6000;
    spot.range = 20;
    spot.outer_angle = 0.45f;
    spot.inner_angle = 0.2f;
    spot.shadows_enabled = true;
    app.world().spawn(std::tuple{spot, Transform::from_translation({0, 2.5f, -6}).looking_at({0.5f, -2.5f, -6}, {0, 1, 0}),
                                 quorvel_pbr::volumetric_fog::VolumetricLight{}});
    quorvel_pbr::pbr_material::StandardMaterial white;
    white.unlit = true;
    auto& meshes = app.world().resource<quorvel_asset::Assets<quorvel_mesh::mesh::Mesh>>();
    auto& materials = app.world().resource<quorvel_asset::Assets<quorvel_pbr::pbr_material::StandardMaterial>>();
    Transform at = Transform::from_xyz(-1.0f, 0.0f, -4.0f).with_rotation(quorvel_math::Quat::from_rotation_z(0.5f));
    const Entity quad =
        app.world()
            .spawn(std::tuple{quorvel_render::mesh::Mesh3d{meshes.add(lit_scene_support::facing_quad(0.6f, 0.6f))},
                              quorvel_pbr::material::MeshMaterial3d<quorvel_pbr::pbr_material::StandardMaterial>{
                                  materials.add(white)},
                              at})
            .id();
    for (int step = 0; step < 6; ++step) {
      at.translation.x += 0.25f;
      app.world().entity_mut(quad).insert(std::tuple{at});
      app.update();
    }
    return scene.read();
  }

  lit_scene_support::LitScene scene;
};

// The child: draws the frame and writes its bytes where the parent asked.
TEST_F(GraphOrder, ChildDrawsItsFrame) {
  const char* path = std::getenv(kChildVariable);
  if (!path) QUORVEL_SKIP_NOT_APPLICABLE() << "runs only as a child of GraphOrder.EveryProcessDrawsTheSameFrame";
  const std::vector<std::uint8_t> pixels = frame();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(pixels.data()), std::streamsize(pixels.size()));
}

TEST_F(GraphOrder, EveryProcessDrawsTheSameFrame) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("quorvel_graph_order_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  std::vector<std::vector<std::uint8_t>> frames;
  for (int i = 0; i < 5; ++i) {
    const std::string path = (folder / ("frame" + std::to_string(i))).string();
    const quorvel_utils::testing::ChildRun run = quorvel_utils::testing::run_in_child([&] {
      setenv(kChildVariable, path.c_str(), 1);
      dup2(2, 1);  // the child's report too, for the failure message
      execl("/proc/self/exe", "quorvel_pbr_tests", "--gtest_filter=GraphOrder.ChildDrawsItsFrame",
            static_cast<char*>(nullptr));
      return 98;
    });
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::ifstream in(path, std::ios::binary);
    frames.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    ASSERT_EQ(frames.back().size(), std::size_t(kSize) * kSize * 4) << run.err;
  }
  std::filesystem::remove_all(folder);
  // The quad and the fog both reached the frame.
  std::size_t white = 0, lit = 0;
  for (std::size_t i = 0; i < frames[0].size(); i += 4) {
    if (frames[0][i] > 230 && frames[0][i + 1] > 230) ++white;
    if (frames[0][i] > 20 && frames[0][i] < 200) ++lit;
  }
  EXPECT_GT(white, 20u);
  EXPECT_GT(lit, 100u);
  for (std::size_t f = 1; f < frames.size(); ++f) {
    std::size_t differing = 0;
    for (std::size_t i = 0; i < frames[0].size(); ++i) differing += frames[f][i] != frames[0][i];
    EXPECT_EQ(differing, 0u) << "bytes of process " << f << " that differ from process 0's";
  }
}

// The order the frame above depends on, as the graph holds it.
TEST_F(GraphOrder, TheCameraGraphOrdersEachPairOfThem) {
  scene.start(kSize, kSize);
  const auto* graph = scene.rw().resource<quorvel_render::render_graph::RenderGraph>().get_sub_graph(
      cp::core_3d::Core3d{}.intern());
  ASSERT_TRUE(graph);
  using N = cp::core_3d::Node3d;
  using quorvel_render::render_graph::NodeLabel;
  auto before = [&](NodeLabel first, NodeLabel second) {
    auto state = graph->get_node_state(second);
    if (state.is_err()) return false;
    for (const auto& edge : state.value()->input_edges)
      if (edge.output_node() == first) return true;
    return false;
  };
  const NodeLabel fog = quorvel_pbr::PbrNodeLabel(quorvel_pbr::PbrNodeLabel::Value::VolumetricFog).intern();
  const NodeLabel blur = cp::core_3d::node_3d(N::MotionBlur);
  EXPECT_TRUE(before(fog, blur));
  EXPECT_FALSE(before(blur, fog));
  const NodeLabel fxaa = cp::core_3d::node_3d(N::Fxaa), smaa = cp::core_3d::node_3d(N::Smaa),
                  cas = cp::core_3d::node_3d(N::ContrastAdaptiveSharpening);
  EXPECT_TRUE(before(fxaa, smaa));
  EXPECT_TRUE(before(smaa, cas));
  EXPECT_TRUE(before(fxaa, cas));
  EXPECT_FALSE(before(smaa, fxaa));
  EXPECT_FALSE(before(cas, smaa));
}

}  // namespace
}  // namespace graph_order_gpu_test
