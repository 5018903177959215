// A skinned or morphed quad whose skin or weights are left out or missing, beside a reference
// quad, in every pass that draws meshes (forward, a depth, normal and motion-vector prepass, a
// deferred prepass, shadow maps): the pipeline and the group-1 bind group must agree, so the
// reference is drawn, the GPU layer sees no call it refuses (the fixture fails a test on any),
// an entity whose skin is left out is drawn nowhere, one without a skin or weights is drawn
// undeformed, and none of it is logged.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "offscreen_draw_support.hpp"
#include "quorvel_asset/id.hpp"
#include "quorvel_core_pipeline/prepass.hpp"
#include "quorvel_mesh/mesh.hpp"
#include "quorvel_mesh/morph.hpp"
#include "quorvel_mesh/skinning.hpp"
#include "quorvel_pbr/material.hpp"
#include "quorvel_pbr/pbr_material.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_transform/components/global_transform.hpp"
#include "quorvel_transform/components/transform.hpp"
#include "quorvel_utils/testing.hpp"

namespace skinned_mesh_containment_gpu_test {
namespace {

using quorvel_ecs::Entity;
using quorvel_mesh::mesh::Mesh;
using quorvel_mesh::morph::MeshMorphWeights;
using quorvel_mesh::skinning::SkinnedMesh;
using quorvel_mesh::skinning::SkinnedMeshInverseBindposes;
using quorvel_mesh::vertex::VertexAttributeValues;
using quorvel_pbr::pbr_material::StandardMaterial;
using quorvel_transform::components::global_transform::GlobalTransform;
using quorvel_transform::components::transform::Transform;
constexpr std::uint32_t kSize = 16;

// The quad under test sits at x = 1.2 (texel column 12): undeformed at y = 0 (row 8), its skin
// moves it down to y = -1.2 (row 13), its one morph target up to y = 1.2 (row 3); both together
// bring it back to row 8. The reference quad is at x = -1.2 (column 3, row 8).
enum class Seen { Nowhere, Middle, Down, Up };
constexpr std::uint32_t kColumn = 12;
constexpr std::array<std::uint32_t, 3> kRows = {8, 13, 3};  // Middle, Down, Up

enum class Scene { Forward, Prepass, Deferred, Shadowed };

struct Quad {
  bool joints = false;
  bool targets = false;
};

class SkinnedMeshContainment : public offscreen_draw::OffscreenDraw, public ::testing::WithParamInterface<Scene> {
 public:
  // The table's changes reach the app through the fixture.
  using OffscreenDraw::app;

  void SetUp() override {
    OffscreenDraw::SetUp();
    start_app(kSize);
    namespace pp = quorvel_core_pipeline::prepass;
    switch (GetParam()) {
      case Scene::Forward: break;
      case Scene::Prepass:
        app.world().entity_mut(camera).insert(
            std::tuple{pp::DepthPrepass{}, pp::NormalPrepass{}, pp::MotionVectorPrepass{}});
        break;
      case Scene::Deferred:
        app.world().entity_mut(camera).insert(std::tuple{pp::DepthPrepass{}, pp::DeferredPrepass{}});
        break;
      case Scene::Shadowed: add_shadowed_wall(); break;
    }
    StandardMaterial red;
    red.base_color = quorvel_color::Color(quorvel_color::LinearRgba{1, 0, 0, 1});
    red.unlit = true;
    app.world().spawn(std::tuple{quorvel_render::mesh::Mesh3d{add(offscreen_draw::facing_quad(0.5f))},
                                 quorvel_pbr::material::MeshMaterial3d<StandardMaterial>{add(red)},
                                 Transform::from_translation({-1.2f, 0, -5})});
    StandardMaterial green;
    green.base_color = quorvel_color::Color(quorvel_color::LinearRgba{0, 1, 0, 1});
    green.unlit = true;
    if (GetParam() == Scene::Deferred)
      green.opaque_render_method = quorvel_pbr::material::OpaqueRendererMethod::Deferred;
    material = add(green);
    // Joint 0 carries every vertex; joint 1 is listed but moves nothing.
    poses = add(SkinnedMeshInverseBindposes({quorvel_math::Mat4::IDENTITY, quorvel_math::Mat4::IDENTITY}));
    one_pose = add(SkinnedMeshInverseBindposes({quorvel_math::Mat4::IDENTITY}));
  }

  quorvel_asset::Handle<Mesh> quad(Quad q) {
    Mesh mesh = offscreen_draw::facing_quad(0.5f);
    if (q.joints) {
      mesh.insert_attribute(
          Mesh::ATTRIBUTE_JOINT_INDEX,
          VertexAttributeValues::Uint16x4(std::vector<std::array<std::uint16_t, 4>>(4, {0, 1, 0, 0})));
      mesh.insert_attribute(Mesh::ATTRIBUTE_JOINT_WEIGHT,
                            VertexAttributeValues::Float32x4(std::vector<std::array<float, 4>>(4, {1, 0, 0, 0})));
    }
    if (q.targets) {
      std::vector<quorvel_mesh::morph::MorphAttributes> up(4);
      for (auto& v : up) v.position = {0, 1.2f, 0};
      const std::vector<std::vector<quorvel_mesh::morph::MorphAttributes>> targets = {up};
      auto image = quorvel_mesh::morph::MorphTargetImage::create(targets, 4,
                                                                 quorvel_asset::render_asset::RenderAssetUsages::all());
      EXPECT_TRUE(image.is_ok());
      mesh.set_morph_targets(add(std::move(image).value().image));
    }
    return add(std::move(mesh));
  }

  // The quad under test at its undeformed place, and its two joints.
  Entity spawn(Quad q) {
    joints = {app.world()
                  .spawn(std::tuple{Transform::from_xyz(1.2f, -1.2f, -5), GlobalTransform::from_xyz(1.2f, -1.2f, -5)})
                  .id(),
              app.world().spawn(std::tuple{Transform::IDENTITY, GlobalTransform::IDENTITY}).id()};
    return app.world()
        .spawn(std::tuple{quorvel_render::mesh::Mesh3d{quad(q)},
                          quorvel_pbr::material::MeshMaterial3d<StandardMaterial>{material},
                          Transform::from_translation({1.2f, 0, -5})})
        .id();
  }
  void give_skin(Entity e) { app.world().entity_mut(e).insert(std::tuple{SkinnedMesh{poses, {joints[0], joints[1]}}}); }
  void give_weights(Entity e) {
    app.world().entity_mut(e).insert(std::tuple{MeshMorphWeights::create({1.0f}).value()});
  }

  static bool green(const offscreen_draw::Rgba& c) { return c[1] > 200 && c[0] < 60 && c[2] < 60; }
  // Where the quad under test is seen in a frame, checking the reference is drawn.
  Seen seen(const std::vector<std::uint8_t>& pixels) {
    EXPECT_EQ(texel(pixels, 3, 8), (offscreen_draw::Rgba{255, 0, 0, 255}));
    for (std::size_t i = 0; i < kRows.size(); ++i) {
      if (green(texel(pixels, kColumn, kRows[i]))) return Seen(i + 1);
    }
    return Seen::Nowhere;
  }
  // Frames until the quad is seen where `where` says (its pipeline may still be compiling).
  Seen wait_for(Seen where) {
    Seen got = Seen::Nowhere;
    for (int i = 0; i < 200 && got != where; ++i) got = seen(frame(1));
    return got;
  }

  quorvel_asset::Handle<StandardMaterial> material;
  quorvel_asset::Handle<SkinnedMeshInverseBindposes> poses, one_pose;
  std::array<Entity, 2> joints;
};

TEST_P(SkinnedMeshContainment, ASkinOrWeightsLeftOutCostOnlyTheirEntity) {
  struct Case {
    const char* name;
    Quad quad;
    bool skin, weights;
    // Seen drawn at `first` as spawned, then at `then` once `change` is made (none: no change).
    Seen first;
    std::function<void(SkinnedMeshContainment&, Entity)> change;
    Seen then;
  };
  using T = SkinnedMeshContainment;
  const std::vector<Case> cases = {
      {"fewer inverse bind poses than joints",
       {true, false},
       true,
       false,
       Seen::Down,
       [](T& t, Entity e) { t.app.world().get_mut<SkinnedMesh>(e)->inverse_bindposes = t.one_pose; },
       Seen::Nowhere},
      {"a despawned joint",
       {true, false},
       true,
       false,
       Seen::Down,
       [](T& t, Entity) { t.app.world().despawn(t.joints[1]); },
       Seen::Nowhere},
      {"an unloaded inverse-bind-pose asset",
       {true, false},
       true,
       false,
       Seen::Down,
       [](T& t, Entity e) {
         t.app.world().get_mut<SkinnedMesh>(e)->inverse_bindposes =
             quorvel_asset::Handle<SkinnedMeshInverseBindposes>::weak(
                 quorvel_asset::id::AssetId<SkinnedMeshInverseBindposes>(quorvel_asset::id::Uuid::from_u128(0, 167)));
       },
       Seen::Nowhere},
      // A glTF scene's skin comes a frame after its mesh.
      {"joint attributes without a skin, then the skin",
       {true, false},
       false,
       false,
       Seen::Middle,
       [](T& t, Entity e) { t.give_skin(e); },
       Seen::Down},
      {"morph targets without weights, then the weights",
       {false, true},
       false,
       false,
       Seen::Middle,
       [](T& t, Entity e) { t.give_weights(e); },
       Seen::Up},
      {"a skinned and morphed mesh whose skin is skipped",
       {true, true},
       true,
       true,
       Seen::Middle,
       [](T& t, Entity e) { t.app.world().get_mut<SkinnedMesh>(e)->inverse_bindposes = t.one_pose; },
       Seen::Nowhere},
      {"a skinned and morphed mesh without weights", {true, true}, true, false, Seen::Down, {}, Seen::Down},
      {"a skinned and morphed mesh without a skin", {true, true}, false, true, Seen::Up, {}, Seen::Up},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quorvel_utils::testing::ScopedLogCapture logs(quorvel_utils::log::LevelFilter::Warn);
    const Entity e = spawn(c.quad);
    if (c.skin) give_skin(e);
    if (c.weights) give_weights(e);
    EXPECT_EQ(wait_for(c.first), c.first);
    if (c.change) {
      c.change(*this, e);
      for (int i = 0; i < 3; ++i) EXPECT_EQ(seen(frame(1)), c.then) << "frame " << i;
    }
    EXPECT_EQ(seen(frame(2)), c.then);
    for (const auto& r : logs->records()) ADD_FAILURE() << r.message;
    app.world().despawn(e);
    for (Entity j : joints) {
      if (app.world().contains_entity(j)) app.world().despawn(j);
    }
    (void)frame(1);
  }
}

std::string scene_name(const ::testing::TestParamInfo<Scene>& info) {
  static constexpr const char* kNames[] = {"Forward", "Prepass", "Deferred", "Shadowed"};
  return kNames[int(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Passes, SkinnedMeshContainment,
                         ::testing::Values(Scene::Forward, Scene::Prepass, Scene::Deferred, Scene::Shadowed),
                         scene_name);

}  // namespace
}  // namespace skinned_mesh_containment_gpu_test
