// Meshes at the edges of their upload, drawn through PbrPlugin on lavapipe and read back: under a
// byte budget set before the first frame, and with 16-bit index data of an odd count in a slab of
// its own. Four unlit quads of distinct colours sit side by side 5 units ahead of a camera that
// clears to grey; each is probed at its centre, on row 16 of a 32 x 32 target.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "lit_scene_support.hpp"
#include "quorvel_pbr/material.hpp"
#include "quorvel_pbr/pbr_material.hpp"
#include "quorvel_render/mesh.hpp"
#include "quorvel_render/mesh/allocator.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_render/render_asset.hpp"
#include "quorvel_transform/components/transform.hpp"

namespace mesh_upload_limits_gpu_test {
namespace {

using quorvel_ecs::Entity;
using quorvel_mesh::index::Indices;
using quorvel_mesh::mesh::Mesh;
using quorvel_mesh::vertex::VertexAttributeValues;
using quorvel_pbr::pbr_material::StandardMaterial;
using quorvel_transform::components::transform::Transform;
using Rgba = std::array<int, 4>;
constexpr std::uint32_t kSize = 32;
constexpr Rgba kGrey{188, 188, 188, 255};  // the clear colour, linear 0.5

struct Item {
  const char* name;
  Mesh mesh;
  quorvel_color::LinearRgba colour;
  Rgba seen;
  std::uint32_t x;  // the probed texel's column
};

constexpr float kHalf = 0.35f;
constexpr std::array<float, 4> kAt{-1.5f, -0.5f, 0.5f, 1.5f};

Mesh mesh_of(std::vector<std::array<float, 3>> positions, Indices indices) {
  Mesh mesh(gpu::PrimitiveTopology::TriangleList, quorvel_asset::render_asset::RenderAssetUsages::all());
  const std::size_t n = positions.size();
  mesh.insert_attribute(Mesh::ATTRIBUTE_POSITION, VertexAttributeValues::Float32x3(std::move(positions)));
  mesh.insert_attribute(Mesh::ATTRIBUTE_NORMAL,
                        VertexAttributeValues::Float32x3(std::vector<std::array<float, 3>>(n, {0, 0, 1})));
  mesh.insert_attribute(Mesh::ATTRIBUTE_UV_0,
                        VertexAttributeValues::Float32x2(std::vector<std::array<float, 2>>(n, {0, 0})));
  mesh.insert_indices(std::move(indices));
  return mesh;
}
Mesh quad(Indices indices) {
  return mesh_of({{-kHalf, -kHalf, 0}, {kHalf, -kHalf, 0}, {kHalf, kHalf, 0}, {-kHalf, kHalf, 0}}, std::move(indices));
}
// The lower right half of a quad, which holds its probed texel.
Mesh triangle() { return mesh_of({{-kHalf, -kHalf, 0}, {kHalf, -kHalf, 0}, {kHalf, kHalf, 0}}, Indices::U16({0, 1, 2})); }

// Red, green, blue and white; the first is a triangle of three 16-bit indices, the last a quad
// of nine (its first triangle twice), so two of the four have an odd count of 16-bit indices.
std::vector<Item> items() {
  std::vector<Item> out;
  out.push_back({"the triangle of 3 16-bit indices", triangle(), {1, 0, 0, 1}, {255, 0, 0, 255}, 5});
  out.push_back({"the quad of 6 16-bit indices", quad(Indices::U16({0, 1, 2, 0, 2, 3})), {0, 1, 0, 1},
                 {0, 255, 0, 255}, 12});
  out.push_back({"the quad of 32-bit indices", quad(Indices::U32({0, 1, 2, 0, 2, 3})), {0, 0, 1, 1},
                 {0, 0, 255, 255}, 20});
  out.push_back({"the quad of 9 16-bit indices", quad(Indices::U16({0, 1, 2, 0, 2, 3, 0, 1, 2})), {1, 1, 1, 1},
                 {255, 255, 255, 255}, 28});
  return out;
}

struct Scene {
  lit_scene_support::LitScene lit;
  std::vector<Item> placed = items();

  explicit Scene(const std::function<void(quorvel_app::App&)>& before_start) {
    lit.start(kSize, kSize, before_start);
    const Entity camera = lit.spawn_camera();
    auto* c = lit.app.world().get_mut<quorvel_render::camera::Camera>(camera);
    c->clear_color = quorvel_render::camera::clear_color::ClearColorConfig::custom(
        quorvel_color::Color(quorvel_color::LinearRgba{0.5f, 0.5f, 0.5f, 1}));
    auto& meshes = lit.app.world().resource<quorvel_asset::Assets<Mesh>>();
    auto& materials = lit.app.world().resource<quorvel_asset::Assets<StandardMaterial>>();
    for (std::size_t k = 0; k < placed.size(); ++k) {
      StandardMaterial m;
      m.base_color = quorvel_color::Color(placed[k].colour);
      m.unlit = true;
      lit.app.world().spawn(std::tuple{quorvel_render::mesh::Mesh3d{meshes.add(placed[k].mesh)},
                                       quorvel_pbr::material::MeshMaterial3d<StandardMaterial>{materials.add(m)},
                                       Transform::from_translation({kAt[k], 0, -5})});
    }
  }
  static Rgba at(const std::vector<std::uint8_t>& p, std::uint32_t x, std::uint32_t y) {
    const std::size_t i = (std::size_t(y) * kSize + x) * 4;
    return {p[i], p[i + 1], p[i + 2], p[i + 3]};
  }
  // The items a frame shows, by name; the background must be the clear colour.
  std::vector<std::string> missing(const std::vector<std::uint8_t>& p) const {
    std::vector<std::string> out;
    for (const Item& item : placed)
      if (at(p, item.x, 16) != item.seen) out.emplace_back(item.name);
    if (at(p, 16, 3) != kGrey) out.emplace_back("the background");
    return out;
  }
  // One frame, then what it lacks.
  std::vector<std::string> frame() {
    lit.app.update();
    return missing(lit.read());
  }
};

// A budget set before the first frame: every frame is drawn, the engine's own meshes held back
// with the rest; the limit's own frame spends what the main world's copy has left (none after
// `with_limit`), so a generous limit draws one frame after no limit does at the latest, and a
// tight one draws every mesh in turn.
TEST(MeshUploadLimits, ABudgetSetBeforeTheFirstFrameDrawsEveryMeshInTime) {
  struct Case {
    const char* name;
    std::optional<std::size_t> limit;
    bool soon_after_unlimited;
  };
  const std::vector<Case> cases = {{"no limit", std::nullopt, true},
                                   {"100 MB", 100'000'000, true},
                                   {"1 MB", 1'000'000, false},
                                   {"1 byte", 1, false}};
  constexpr int kFrames = 100;
  int unlimited = -1;
  for (const Case& c : cases) {
    Scene scene([&](quorvel_app::App& app) {
      if (c.limit) app.insert_resource(quorvel_render::RenderAssetBytesPerFrame::with_limit(*c.limit));
    });
    int drawn = -1;
    std::vector<std::string> last;
    for (int f = 1; f <= kFrames && drawn < 0; ++f) {
      last = scene.frame();
      if (last.empty()) drawn = f;
    }
    ASSERT_GT(drawn, 0) << c.name << ": after " << kFrames << " frames, missing " << ::testing::PrintToString(last);
    if (!c.limit) unlimited = drawn;
    if (c.soon_after_unlimited) {
      EXPECT_LE(drawn, unlimited + 1) << c.name;
    }
    // Drawn once, drawn for good.
    EXPECT_EQ(scene.frame(), std::vector<std::string>{}) << c.name;
  }
}

// With a small threshold every mesh's data gets a slab of its own, so 16-bit index data of an
// odd count fills a buffer that does not end on a whole copy.
TEST(MeshUploadLimits, AnOddCountOf16BitIndicesInASlabOfItsOwnDrawsWithEveryOtherMesh) {
  Scene scene([](quorvel_app::App& app) {
    app.require_sub_app(quorvel_render::RenderApp{})
        .world()
        .resource<quorvel_render::mesh::MeshAllocatorSettings>()
        .large_threshold = 8;
  });
  for (int f = 0; f < 3; ++f) scene.lit.app.update();
  for (int f = 0; f < 3; ++f) EXPECT_EQ(scene.frame(), std::vector<std::string>{}) << "frame " << f + 4;
  const auto& allocator = scene.lit.rw().resource<quorvel_render::mesh::MeshAllocator>();
  std::size_t general = 0;
  for (const auto& [id, slab] : allocator.slabs())
    general += std::holds_alternative<quorvel_render::mesh::allocator::GeneralSlab>(slab);
  EXPECT_EQ(general, 0u) << "every piece of mesh data has a slab of its own";
}

}  // namespace
}  // namespace mesh_upload_limits_gpu_test
