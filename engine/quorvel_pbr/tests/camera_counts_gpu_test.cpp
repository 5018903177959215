// Camera settings that size GPU work (the transparency layer count, bloom's chain height) at the
// edges of their types, on lavapipe: each frame ends with no error or validation message, the
// frame read back is the one the value as drawn gives, and one warning names the setting.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "lit_scene_support.hpp"
#include "quorvel_core_pipeline/bloom/bloom.hpp"
#include "quorvel_core_pipeline/bloom/settings.hpp"
#include "quorvel_core_pipeline/oit/oit.hpp"
#include "quorvel_core_pipeline/tonemapping/tonemapping.hpp"
#include "quorvel_pbr/light/point_light.hpp"
#include "quorvel_pbr/material.hpp"
#include "quorvel_pbr/pbr_material.hpp"
#include "quorvel_render/alpha.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_transform/components/transform.hpp"
#include "quorvel_utils/testing.hpp"

namespace camera_counts_gpu_test {
namespace {

using quorvel_ecs::Entity;
using quorvel_pbr::pbr_material::StandardMaterial;
using quorvel_transform::components::transform::Transform;
namespace cp = quorvel_core_pipeline;
constexpr std::uint32_t kSize = 32;

class CameraCountsGpu : public core3d_test::Core3dAppTest {};

struct Drawn {
  std::vector<std::uint8_t> frame;
  std::size_t warnings = 0;  // naming the setting
  std::vector<std::string> errors;
};

// An opaque lit quad, a bright emissive one and two overlapping glass quads in front, seen by
// one HDR camera with both settings on a square target of `size`; `set` changes the camera's
// settings before the frames.
Drawn draw(const std::function<void(quorvel_ecs::world::EntityWorldMut&)>& set, const std::string& setting,
           std::uint32_t size = kSize) {
  lit_scene_support::LitScene scene;
  scene.start(size, size);
  quorvel_app::App& app = scene.app;
  auto& meshes = app.world().resource<quorvel_asset::Assets<quorvel_mesh::mesh::Mesh>>();
  auto& materials = app.world().resource<quorvel_asset::Assets<StandardMaterial>>();
  auto quad = [&](const StandardMaterial& m, Transform at, float half) {
    app.world().spawn(std::tuple{quorvel_render::mesh::Mesh3d{meshes.add(lit_scene_support::facing_quad(half, half))},
                                 quorvel_pbr::material::MeshMaterial3d<StandardMaterial>{materials.add(m)}, at});
  };
  StandardMaterial wall;
  wall.base_color = quorvel_color::Color(quorvel_color::LinearRgba{0.8f, 0.3f, 0.2f, 1});
  StandardMaterial glow;
  glow.emissive = quorvel_color::LinearRgba{2, 2, 0.5f, 1};
  StandardMaterial glass_a, glass_b;
  glass_a.base_color = quorvel_color::Color(quorvel_color::LinearRgba{0.2f, 0.3f, 1.0f, 0.5f});
  glass_b.base_color = quorvel_color::Color(quorvel_color::LinearRgba{0.2f, 1.0f, 0.3f, 0.5f});
  glass_a.alpha_mode = glass_b.alpha_mode = quorvel_render::alpha::AlphaMode::Blend();
  quad(wall, Transform::from_xyz(0, 0, -6), 3.0f);
  quad(glow, Transform::from_xyz(-1.2f, 1.2f, -5), 0.3f);
  quad(glass_a, Transform::from_xyz(0.3f, -0.2f, -4), 0.6f);
  quad(glass_b, Transform::from_xyz(0.6f, -0.4f, -3.5f), 0.6f);
  quorvel_pbr::light::point_light::PointLight light;
  light.intensity = 300;
  light.range = 30;
  app.world().spawn(std::tuple{light, Transform::from_xyz(0, 2, -2)});
  const Entity camera = scene.spawn_camera();
  {
    auto e = app.world().entity_mut(camera);
    e.get_mut<quorvel_render::camera::Camera>()->hdr = true;
    e.insert(std::tuple{cp::oit::OrderIndependentTransparencySettings{}, cp::bloom::settings::Bloom{},
                        cp::tonemapping::Tonemapping::Reinhard});
    set(e);
  }
  quorvel_utils::testing::ScopedLogCapture logs(quorvel_utils::log::LevelFilter::Warn);
  Drawn out;
  for (int f = 0; f < 5; ++f) app.update();
  out.frame = scene.read();
  for (const auto& r : logs->records()) {
    if (r.level == quorvel_utils::log::Level::Error) out.errors.push_back(r.message);
    // The settings' add hook warns of any count above 32 as it is, in both worlds.
    const bool hook = r.message.ends_with(" might be too high.");
    out.warnings += r.level == quorvel_utils::log::Level::Warn && !hook && r.message.find(setting) != std::string::npos;
  }
  return out;
}

using Settings = cp::oit::OrderIndependentTransparencySettings;

// Sets the camera's transparency layer count.
auto layers(std::int32_t n) {
  return [n](quorvel_ecs::world::EntityWorldMut& e) { e.get_mut<Settings>()->layer_count = n; };
}

void expect_drawn_as(const Drawn& got, const Drawn& reference) {
  for (const std::string& e : got.errors) ADD_FAILURE() << e;
  ASSERT_FALSE(got.frame.empty());
  ASSERT_EQ(got.frame.size(), reference.frame.size());
  std::size_t differing = 0;
  for (std::size_t i = 0; i < got.frame.size(); ++i) differing += got.frame[i] != reference.frame[i];
  EXPECT_EQ(differing, 0u) << "bytes differ from the frame of the value as drawn";
  EXPECT_EQ(got.warnings, 1u);
}

TEST_F(CameraCountsGpu, LayerCountsOutsideWhatTheResolveSortsAreDrawnClamped) {
  const Drawn one = draw(layers(1), "layer_count");
  const Drawn most = draw(layers(Settings::MAX_LAYER_COUNT), "layer_count");
  EXPECT_EQ(one.warnings, 0u);
  EXPECT_EQ(most.warnings, 0u);
  EXPECT_NE(one.frame, most.frame) << "one layer keeps only one of the overlapping glass quads";
  struct Case {
    std::int32_t layer_count;
    const Drawn* as;
  };
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  const Case cases[] = {{0, &one},
                        {-1, &one},
                        {std::numeric_limits<std::int32_t>::min(), &one},
                        {Settings::MAX_LAYER_COUNT + 1, &most},
                        {kMax - 1, &most},
                        {kMax, &most}};
  for (const Case& c : cases) {
    SCOPED_TRACE("layer_count " + std::to_string(c.layer_count));
    expect_drawn_as(draw(layers(c.layer_count), "layer_count"), *c.as);
  }
}

// One storage binding of 64 KiB holds two layers of a 64x64 target (32 KiB each) and not one
// of a 128x128 target: the layers buffer must still be bound, so a count past it is drawn with
// the layers that fit, and the larger target blends its glass as a camera without the settings.
TEST_F(CameraCountsGpu, LayersPastWhatOneStorageBindingHoldsForTheTargetAreDrawnWithTheLayersThatFit) {
  static constexpr std::uint32_t kBinding = 64 << 10;
  render_test::device_limits_override() = [](gpu::Limits& limits) {
    limits.max_storage_buffer_binding_size = std::min(limits.max_storage_buffer_binding_size, kBinding);
  };
  if (core3d_test::gpu_context().resources.device.limits().max_storage_buffer_binding_size != kBinding) {
    QUORVEL_SKIP_NOT_APPLICABLE() << "the shared device was made before this test (run it in a process of its own)";
  }
  const Drawn one = draw(layers(1), "layer_count", 64);
  const Drawn two = draw(layers(2), "layer_count", 64);
  EXPECT_EQ(two.warnings, 0u);
  EXPECT_NE(one.frame, two.frame) << "one layer keeps only one of the overlapping glass quads";
  for (const std::int32_t n : {3, 8, Settings::MAX_LAYER_COUNT}) {
    SCOPED_TRACE("layer_count " + std::to_string(n) + " at 64x64");
    expect_drawn_as(draw(layers(n), "layer_count", 64), two);
  }
  const Drawn blended =
      draw([](quorvel_ecs::world::EntityWorldMut& e) { e.remove<std::tuple<Settings>>(); }, "layer_count", 128);
  for (const std::int32_t n : {1, 8}) {
    SCOPED_TRACE("layer_count " + std::to_string(n) + " at 128x128");
    expect_drawn_as(draw(layers(n), "layer_count", 128), blended);
  }
}

TEST_F(CameraCountsGpu, BloomChainsTallerThanTheMostAreDrawnAtTheMost) {
  auto height = [](std::uint32_t d) {
    return [d](quorvel_ecs::world::EntityWorldMut& e) {
      e.get_mut<cp::bloom::settings::Bloom>()->max_mip_dimension = d;
    };
  };
  const Drawn most = draw(height(cp::bloom::MAX_MIP_DIMENSION), "max_mip_dimension");
  EXPECT_EQ(most.warnings, 0u);
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  for (const std::uint32_t d : {cp::bloom::MAX_MIP_DIMENSION + 1, kMax - 1, kMax}) {
    SCOPED_TRACE("max_mip_dimension " + std::to_string(d));
    expect_drawn_as(draw(height(d), "max_mip_dimension"), most);
  }
}

}  // namespace
}  // namespace camera_counts_gpu_test
