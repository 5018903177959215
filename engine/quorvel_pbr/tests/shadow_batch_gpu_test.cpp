// Shadow casters of one mesh whose shadow pipeline reads no material share one instanced draw
// per shadow view whatever their materials, on lavapipe: a cluster of spheres of one mesh, each
// with a material of its own, under a shadowing point light over a wall that takes their
// shadows, bins into one draw a face and gives the same bytes as the same spheres drawn from
// meshes of their own (a draw each); alpha-masked casters, whose shadows read the material,
// keep a bin each; a caster whose pipelines cannot be specialised is reported by each queue
// that meets it under that queue's own target.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "offscreen_draw_support.hpp"
#include "quorvel_color/color.hpp"
#include "quorvel_mesh/primitives.hpp"
#include "quorvel_pbr/material_plugin.hpp"
#include "quorvel_pbr/light/point_light.hpp"
#include "quorvel_pbr/pbr_material.hpp"
#include "quorvel_pbr/render/light/shadow_phase.hpp"
#include "quorvel_render/alpha.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_render/view/msaa.hpp"
#include "quorvel_transform/components/transform.hpp"
#include "quorvel_utils/testing.hpp"

namespace shadow_batch_gpu_test {

// A material none of whose pipelines can be specialised.
struct UnspecialisableMaterial {
  using Data = std::uint32_t;
  static std::string_view bind_group_label() { return "UnspecialisableMaterial"; }
  static std::vector<gpu::BindGroupLayoutEntry> bind_group_layout_entries() { return {}; }
  static quorvel_pbr::material::ShaderRef vertex_shader() { return {}; }
  static quorvel_pbr::material::ShaderRef fragment_shader() { return {}; }
  quorvel_render::alpha::AlphaMode alpha_mode() const { return quorvel_render::alpha::AlphaMode::Opaque(); }
  quorvel_utils::Result<quorvel_pbr::material::AsBindGroupOutput<Data>, quorvel_pbr::material::AsBindGroupError>
  as_bind_group(const quorvel_pbr::material::BindGroupLayout& layout,
                const quorvel_render::renderer::RenderDevice& device,
                const quorvel_pbr::material::MaterialBindGroupParams&) const {
    return quorvel_pbr::material::AsBindGroupOutput<Data>{
        {}, device.create_bind_group({"unspecialisable", layout.gpu(), {}}), 0};
  }
  template <class Pipeline, class Key>
  static quorvel_utils::Result<void, quorvel_pbr::material::SpecializedMeshPipelineError> specialize(
      const Pipeline&, quorvel_pbr::material::RenderPipelineDescriptor&,
      const quorvel_pbr::material::MeshVertexBufferLayoutRef&, const Key&) {
    return quorvel_utils::Err(quorvel_pbr::material::SpecializedMeshPipelineError{
        std::nullopt, quorvel_mesh::mesh::Mesh::ATTRIBUTE_UV_1.id, "Vertex_Uv_1"});
  }
};

}  // namespace shadow_batch_gpu_test

QUORVEL_TYPE(shadow_batch_gpu_test::UnspecialisableMaterial);

namespace shadow_batch_gpu_test {
namespace {

using quorvel_math::Vec3;
using quorvel_mesh::mesh::Mesh;
using quorvel_pbr::pbr_material::MeshMaterial3d;
using quorvel_pbr::pbr_material::StandardMaterial;
using quorvel_render::mesh::Mesh3d;
using quorvel_transform::components::transform::Transform;

struct Sphere {
  Vec3 at;
  float size;
  float grey;
};
// Overlapping and apart, between the light and the wall, so their shadows overlap on it.
const std::vector<Sphere> kSpheres = {
    {{0.0f, 0.0f, -5.0f}, 0.6f, 0.9f},   {{0.3f, 0.1f, -5.2f}, 0.5f, 0.6f},  {{-0.4f, 0.2f, -4.8f}, 0.4f, 1.0f},
    {{0.1f, -0.5f, -5.5f}, 0.3f, 0.5f},  {{0.6f, 0.5f, -6.0f}, 0.35f, 0.7f}, {{-0.7f, -0.3f, -6.2f}, 0.45f, 0.8f},
    {{0.2f, 0.6f, -4.6f}, 0.25f, 0.55f}, {{-0.1f, -0.1f, -5.1f}, 0.55f, 0.75f},
};

class ShadowBatch : public offscreen_draw::OffscreenDraw {
 protected:
  void SetUp() override {
    OffscreenDraw::SetUp();
    start_app(64);
    add_shadowed_wall();
  }
  static Mesh sphere() {
    auto ico = quorvel_mesh::primitives::ico_sphere_mesh(2);
    return ico.is_ok() ? std::move(ico.value()) : Mesh{};
  }
  // The spheres, of one mesh or of a copy each, with a material each.
  std::vector<quorvel_ecs::Entity> spawn(bool one_mesh, bool masked) {
    const auto shared = add(sphere());
    std::vector<quorvel_ecs::Entity> out;
    for (const Sphere& s : kSpheres) {
      StandardMaterial m;
      m.base_color = quorvel_color::Color(quorvel_color::Srgba{s.grey, s.grey, s.grey, 1.0f});
      m.emissive = quorvel_color::Color(quorvel_color::Srgba{s.grey / 2, s.grey / 2, s.grey / 2, 1.0f}).to_linear();
      if (masked) m.alpha_mode = quorvel_render::alpha::AlphaMode::Mask(0.5f);
      out.push_back(app.world()
                        .spawn(std::tuple{Mesh3d{one_mesh ? shared : add(sphere())}, MeshMaterial3d<StandardMaterial>{add(m)},
                                          Transform::from_translation(s.at).with_scale(Vec3{s.size, s.size, s.size})})
                        .id());
    }
    sphere_mesh = shared.id().untyped();
    return out;
  }
  void despawn(const std::vector<quorvel_ecs::Entity>& entities) {
    for (auto e : entities) (void)app.world().despawn(e);
  }
  // Over every shadow view: the most bins of the shared mesh in one view, and the most casters
  // in one of them.
  std::pair<std::size_t, std::size_t> shared_mesh_bins() {
    std::size_t bins = 0, casters = 0;
    for (auto& [view, phase] : render_world().resource<quorvel_pbr::render::light::ShadowPhases>().phases) {
      std::size_t here = 0;
      for (const auto& key : phase.batchable_keys) {
        if (!(key.asset_id == sphere_mesh)) continue;
        ++here;
        casters = std::max(casters, phase.batchable_bin(key).size());
      }
      bins = std::max(bins, here);
    }
    return {bins, casters};
  }
  quorvel_asset::id::UntypedAssetId sphere_mesh;
};

TEST_F(ShadowBatch, OpaqueCastersOfOneMeshShareADrawAndCastTheSameShadows) {
  const auto apart = spawn(false, false);
  const auto drawn_apart = frame(6);
  int lit = 0, dark = 0;
  for (std::uint32_t y = 0; y < size; ++y)
    for (std::uint32_t x = 0; x < size; ++x) (texel(drawn_apart, x, y)[0] > 8 ? lit : dark) += 1;
  ASSERT_GT(lit, int(size * size / 4)) << "the wall and the spheres are drawn";
  ASSERT_GT(dark, 0) << "the spheres shadow the wall";
  despawn(apart);
  (void)frame(2);
  const auto together = spawn(true, false);
  const auto drawn_together = frame(6);
  const auto [bins, casters] = shared_mesh_bins();
  EXPECT_EQ(bins, 1u);
  EXPECT_EQ(casters, kSpheres.size()) << "every sphere lies in one face of the light";
  EXPECT_TRUE(drawn_together == drawn_apart);
}

TEST_F(ShadowBatch, MaskedCastersKeepABinEach) {
  (void)spawn(true, true);
  (void)frame(6);
  EXPECT_EQ(shared_mesh_bins().first, kSpheres.size());
}

class UnspecialisableCaster : public offscreen_draw::OffscreenDraw {
 protected:
  void SetUp() override {
    OffscreenDraw::SetUp();
    start_app(16, [](quorvel_app::App& app) {
      app.add_plugins(quorvel_pbr::material::MaterialPlugin<UnspecialisableMaterial>{false, true});
    });
    add_shadowed_wall();
  }
};

TEST_F(UnspecialisableCaster, EachQueueReportsItUnderItsOwnTarget) {
  auto sphere = quorvel_mesh::primitives::ico_sphere_mesh(1);
  ASSERT_TRUE(sphere.is_ok());
  app.world().spawn(std::tuple{Mesh3d{add(std::move(sphere.value()))},
                               MeshMaterial3d<UnspecialisableMaterial>{add(UnspecialisableMaterial{})},
                               Transform::from_xyz(0.0f, 0.0f, -5.0f)});
  quorvel_utils::testing::ScopedLogCapture logs(quorvel_utils::log::LevelFilter::Error);
  (void)frame(4);
  std::set<std::string> targets;
  for (const auto& record : logs->records()) {
    if (record.message.starts_with("Mesh is missing requested attribute: Vertex_Uv_1")) targets.insert(record.target);
  }
  // The main queue and the shadow queue; the camera has no prepass.
  EXPECT_EQ(targets, (std::set<std::string>{"quorvel_pbr::material", "quorvel_pbr::render::light"}));
}

}  // namespace
}  // namespace shadow_batch_gpu_test
