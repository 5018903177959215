// Object motion in the motion-vector prepass, drawn through the PBR plugin on lavapipe in each
// instance-building mode: of two cubes before a still camera, the one moved every frame writes
// its own motion, the other none, and the moved one writes none once it stops.
#include <gtest/gtest.h>

#include <cmath>

#include "offscreen_draw_support.hpp"
#include "quorvel_core_pipeline/prepass.hpp"
#include "quorvel_pbr/material.hpp"
#include "quorvel_pbr/pbr_material.hpp"
#include "quorvel_pbr/prepass/previous.hpp"
#include "quorvel_pbr/render/mesh_instances.hpp"
#include "quorvel_render/batching/gpu_preprocessing.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_render/sync_world.hpp"
#include "quorvel_render/view/extracted_view.hpp"
#include "quorvel_transform/components/transform.hpp"

namespace mesh_motion_vectors_gpu_test {
namespace {

namespace mi = quorvel_pbr::render::mesh_instances;
using quorvel_math::Vec3;
using quorvel_pbr::pbr_material::StandardMaterial;
using quorvel_transform::components::transform::Transform;

constexpr std::uint32_t kSize = 32;
// Cube centres sit at z = -5, so their front faces, side 1, face the camera at depth 4.5.
constexpr float kDepth = 4.5f;
constexpr float kStep = 0.1f;

quorvel_mesh::mesh::Mesh cube(float h) {
  using quorvel_mesh::mesh::Mesh;
  using quorvel_mesh::vertex::VertexAttributeValues;
  std::vector<std::array<float, 3>> positions, normals;
  std::vector<std::array<float, 2>> uvs;
  std::vector<std::uint32_t> indices;
  // Each face from its normal n and two in-plane axes u, v with u x v = n, so it winds
  // counter-clockwise seen from outside.
  const Vec3 faces[6][3] = {{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}},
                            {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}, {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
                            {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}};
  for (const auto& [n, u, v] : faces) {
    const auto base = std::uint32_t(positions.size());
    const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (const auto& c : corners) {
      const Vec3 p = (n + u * c[0] + v * c[1]) * h;
      positions.push_back({p.x, p.y, p.z});
      normals.push_back({n.x, n.y, n.z});
      uvs.push_back({(c[0] + 1) * 0.5f, (1 - c[1]) * 0.5f});
    }
    for (std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) indices.push_back(base + i);
  }
  Mesh mesh(gpu::PrimitiveTopology::TriangleList, quorvel_asset::render_asset::RenderAssetUsages::all());
  mesh.insert_attribute(Mesh::ATTRIBUTE_POSITION, VertexAttributeValues::Float32x3(positions));
  mesh.insert_attribute(Mesh::ATTRIBUTE_NORMAL, VertexAttributeValues::Float32x3(normals));
  mesh.insert_attribute(Mesh::ATTRIBUTE_UV_0, VertexAttributeValues::Float32x2(uvs));
  mesh.insert_indices(quorvel_mesh::index::Indices::U32(indices));
  return mesh;
}

enum class Mode { Gpu, GpuCulling, Cpu };

class MeshMotionVectors : public offscreen_draw::OffscreenDraw, public ::testing::WithParamInterface<Mode> {
 protected:
  void SetUp() override {
    OffscreenDraw::SetUp();
    start_app(kSize, [](quorvel_app::App& app) {
      using quorvel_render::batching::gpu_preprocessing::GpuPreprocessingSupport;
      // Decided before finish, so the mesh plugin builds instances on the CPU.
      if (GetParam() == Mode::Cpu) {
        app.require_sub_app(quorvel_render::RenderApp{}).world().insert_resource(
            GpuPreprocessingSupport{GpuPreprocessingSupport::Level::Unsupported});
      }
    });
    app.world().entity_mut(camera).insert(std::tuple{quorvel_core_pipeline::prepass::MotionVectorPrepass{}});
    if (GetParam() == Mode::GpuCulling) app.world().entity_mut(camera).insert(quorvel_render::view::extracted_view::GpuCulling{});
  }
  // The motion vector (in UV units per frame) at each texel of the view's prepass target.
  std::vector<std::array<float, 4>> motion() {
    const auto view = app.world().get<quorvel_render::sync_world::RenderEntity>(camera)->id();
    const auto* textures = render_world().get<quorvel_core_pipeline::prepass::ViewPrepassTextures>(view);
    if (!textures || !textures->motion_vectors_texture()) {
      ADD_FAILURE() << "the view has no motion vector texture";
      return {};
    }
    return offscreen_draw::read_sampled_texture(textures->motion_vectors_texture()->texture.gpu());
  }
  // The 3x3 texels about the centre of a front face centred at (x, 0).
  static std::vector<std::array<float, 4>> around(const std::vector<std::array<float, 4>>& texels, float x) {
    const auto [fx, fy] = offscreen_draw::texel_of({x, 0, -kDepth}, kSize);
    const int cx = int(std::lround(fx)), cy = int(std::lround(fy));
    std::vector<std::array<float, 4>> out;
    for (int y = cy - 1; y <= cy + 1; ++y)
      for (int x2 = cx - 1; x2 <= cx + 1; ++x2) out.push_back(texels[std::size_t(y) * kSize + x2]);
    return out;
  }
};

TEST_P(MeshMotionVectors, AMovingCubeWritesItsMotionAndAStillOneNone) {
  StandardMaterial grey;
  grey.base_color = quorvel_color::Color(quorvel_color::LinearRgba{0.5f, 0.5f, 0.5f, 1});
  const auto mesh = add(cube(0.5f));
  const auto material = add(grey);
  auto spawn = [&](float x) {
    return app.world()
        .spawn(std::tuple{quorvel_render::mesh::Mesh3d{mesh}, quorvel_pbr::material::MeshMaterial3d<StandardMaterial>{material},
                          Transform::from_xyz(x, 0, -5)})
        .id();
  };
  const float start = -1.3f;
  const auto moving = spawn(start), still = spawn(1.1f);
  constexpr int kFrames = 5;
  for (int i = 0; i < kFrames; ++i) {
    app.world().entity_mut(moving).insert(Transform::from_xyz(start + kStep * float(i), 0, -5));
    app.update();
  }
  const float now = start + kStep * float(kFrames - 1);
  const auto* instances = &render_world().resource<mi::RenderMeshInstances>();
  EXPECT_EQ(instances->is_gpu(), GetParam() != Mode::Cpu);
  for (auto e : {moving, still}) {
    const auto* common = instances->common(e);
    ASSERT_NE(common, nullptr);
    EXPECT_TRUE(common->has(mi::RenderMeshInstanceBits::PREVIOUS_TRANSFORM_KNOWN));
  }
  if (const auto* cpu = std::get_if<mi::RenderMeshInstancesCpu>(&instances->instances)) {
    EXPECT_NEAR(cpu->at(moving).transforms.previous_world_from_local.translation.x, now - kStep, 1e-6f);
    EXPECT_NEAR(cpu->at(moving).transforms.world_from_local.translation.x, now, 1e-6f);
  }

  // A front face moved by kStep at depth kDepth moves this far in UV units, to the right.
  const float expected = kStep / (kDepth * std::tan(float(M_PI) / 8.0f)) * 0.5f;
  auto texels = motion();
  ASSERT_EQ(texels.size(), std::size_t(kSize) * kSize);
  for (const auto& t : around(texels, now)) {
    EXPECT_NEAR(t[0], expected, expected * 0.02f);
    EXPECT_NEAR(t[1], 0.0f, 1e-4f);
  }
  for (const auto& t : around(texels, 1.1f)) {
    EXPECT_EQ(t[0], 0.0f);
    EXPECT_EQ(t[1], 0.0f);
  }

  // One frame with the cube left where it was: last frame's transform is this frame's.
  app.update();
  texels = motion();
  ASSERT_EQ(texels.size(), std::size_t(kSize) * kSize);
  for (float x : {now, 1.1f}) {
    for (const auto& t : around(texels, x)) {
      EXPECT_EQ(t[0], 0.0f) << "cube at " << x;
      EXPECT_EQ(t[1], 0.0f) << "cube at " << x;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EachBuildingMode, MeshMotionVectors, ::testing::Values(Mode::Gpu, Mode::GpuCulling, Mode::Cpu),
                         [](const auto& info) {
                           switch (info.param) {
                             case Mode::Gpu: return "Gpu";
                             case Mode::GpuCulling: return "GpuCulling";
                             case Mode::Cpu: return "Cpu";
                           }
                           return "";
                         });

}  // namespace
}  // namespace mesh_motion_vectors_gpu_test
