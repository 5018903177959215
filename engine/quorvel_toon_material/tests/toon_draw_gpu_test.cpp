// Toon-shaded meshes drawn through the toon plugin, the material road and the core 3D graph on
// lavapipe. A quad facing the camera is read back at a grid of texels for a table of light
// directions, bands and rims against the CPU evaluation of the shader, with the light and the
// viewer arriving through `ToonLight` and `ToonCamera`; a toon caster shadows a lit plane; a
// mesh drawn with both a standard and a toon material shows its later draw alone; and such a
// mesh casts into a point light's shadow map through its toon draw alone, the map byte for byte
// that of both draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "quorvel_core_pipeline/core_3d.hpp"
#include "quorvel_math/quat.hpp"
#include "quorvel_mesh/primitives.hpp"
#include "quorvel_pbr/light.hpp"
#include "quorvel_pbr/light/directional_light.hpp"
#include "quorvel_pbr/light/point_light.hpp"
#include "quorvel_pbr/material.hpp"
#include "quorvel_pbr/pbr_material.hpp"
#include "quorvel_pbr/render/light/shadow_phase.hpp"
#include "quorvel_pbr/render/light/shadow_views.hpp"
#include "quorvel_pbr/tests/offscreen_draw_support.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_render/render_phase/overdrawn.hpp"
#include "quorvel_render/render_resource/pipeline_cache.hpp"
#include "quorvel_render/sync_world.hpp"
#include "quorvel_render/view/msaa.hpp"
#include "quorvel_toon_material/toon_material.hpp"
#include "quorvel_transform/components/transform.hpp"
#include "toon_shading_reference.hpp"

namespace toon_draw_gpu_test {
namespace {

using offscreen_draw::Rgba;
using quorvel_color::LinearRgba;
using quorvel_math::Quat;
using quorvel_math::Vec3;
using quorvel_pbr::light::directional_light::DirectionalLight;
using quorvel_pbr::material::MeshMaterial3d;
using quorvel_render::mesh::Mesh3d;
using quorvel_toon_material::ToonMaterial;
using quorvel_transform::components::transform::Transform;

constexpr std::uint32_t kSize = 32;
constexpr float kDepth = 5.0f;
const LinearRgba kSunColour{0.5f, 0.45f, 0.4f, 1.0f};

class ToonDraw : public offscreen_draw::OffscreenDraw {
 protected:
  void SetUp() override {
    OffscreenDraw::SetUp();
    start_app(kSize, [](quorvel_app::App& a) { a.add_plugins(quorvel_toon_material::ToonShaderPlugin{}); });
    app.world().entity_mut(camera).insert(std::tuple{quorvel_toon_material::ToonCamera{}, Transform::IDENTITY});
    DirectionalLight sun;
    sun.color = kSunColour;
    sun.illuminance = 0.6f;  // with the camera's exposure, a light of half the colour on the plane
    light = app.world().spawn(std::tuple{sun, Transform::IDENTITY, quorvel_toon_material::ToonLight{}}).id();
  }
  void turn_light(const Quat& rotation) { app.world().get_mut<Transform>(light)->rotation = rotation; }

  quorvel_ecs::Entity light;
};

// What the CPU model gives at texel (x, y) of the facing quad, the light and viewer filled in
// as the plugin fills them.
Rgba expected_at(ToonMaterial m, const Vec3& light_direction, float x, float y) {
  m.light_direction = light_direction;
  m.light_color = kSunColour;
  m.camera_position = {0, 0, 0};
  const auto linear = toon_reference::shade(m, offscreen_draw::on_plane(x, y, kSize, kDepth), {0, 0, 1});
  return offscreen_draw::to_srgb8(linear);
}

// A texel whose colour would change within a third of a texel sits on a band, highlight or
// rim edge, where rasterisation rounding decides.
bool steady_at(const ToonMaterial& m, const Vec3& d, float x, float y) {
  const Rgba centre = expected_at(m, d, x, y);
  for (float dx : {-0.35f, 0.35f}) {
    for (float dy : {-0.35f, 0.35f}) {
      const Rgba near = expected_at(m, d, x + dx, y + dy);
      for (int k = 0; k < 3; ++k)
        if (std::abs(near[k] - centre[k]) > 1) return false;
    }
  }
  return true;
}

TEST_F(ToonDraw, BandsHighlightAndRimMatchTheCpuForATableOfLights) {
  ToonMaterial base;
  base.base_color = {0.8f, 0.6f, 0.4f, 1.0f};
  base.ambient_color = {0.1f, 0.1f, 0.15f, 1.0f};
  ToonMaterial rimmed = base;
  rimmed.rim_color = {0.0f, 0.4f, 0.0f, 1.0f};
  rimmed.rim_amount = 0.03f;  // on where the view meets the quad 14 degrees or more off its normal
  rimmed.rim_threshold = 1.0f;
  auto banded = [&](std::uint32_t bands, const ToonMaterial& from) {
    ToonMaterial m = from;
    m.band_count = bands;
    return m;
  };
  const float deg = float(M_PI) / 180.0f;
  struct Case {
    const char* name;
    ToonMaterial material;
    Quat rotation;
    bool shows_highlight;
  };
  const Case cases[] = {
      {"three bands, light behind the viewer", banded(3, base), Quat::IDENTITY, true},
      {"three bands, light at 20 degrees: highlight at the left edge", banded(3, base),
       Quat::from_rotation_y(20 * deg), true},
      {"three bands, light at 40 degrees: two thirds, no highlight", banded(3, base), Quat::from_rotation_y(40 * deg),
       false},
      {"three bands, light at 75 degrees: one third", banded(3, base), Quat::from_rotation_x(75 * deg), false},
      {"sharp edge, light grazing at 80 degrees: fully lit", banded(0, base), Quat::from_rotation_x(-80 * deg), false},
      {"sharp edge, light behind the quad: ambient only", banded(0, base), Quat::from_rotation_y(100 * deg), false},
      {"four bands with a rim", banded(4, rimmed), Quat::IDENTITY, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto handle = add(c.material);
    const auto quad = add(offscreen_draw::facing_quad(2.0f));
    const auto e = app.world()
                       .spawn(std::tuple{Mesh3d{quad}, MeshMaterial3d<ToonMaterial>{handle},
                                         Transform::from_translation({0, 0, -kDepth})})
                       .id();
    turn_light(c.rotation);
    const auto pixels = frame();
    const Vec3 d = c.rotation.mul_vec3({0, 0, 1});
    int checked = 0, highlighted = 0;
    for (std::uint32_t y : {3u, 9u, 13u, 16u, 19u, 24u, 28u}) {
      for (std::uint32_t x : {3u, 9u, 13u, 16u, 19u, 24u, 28u}) {
        if (!steady_at(c.material, d, float(x), float(y))) continue;
        ++checked;
        const Rgba want = expected_at(c.material, d, float(x), float(y));
        const Vec3 p = offscreen_draw::on_plane(float(x), float(y), kSize, kDepth);
        const Vec3 v = toon_reference::normalize({-p.x, -p.y, -p.z});
        const Vec3 h = toon_reference::normalize({d.x + v.x, d.y + v.y, d.z + v.z});
        const float i = toon_reference::intensity(d.z, c.material.band_count);
        if (std::pow(std::max(h.z * i, 0.0f), 1024.0f) > 0.005f) ++highlighted;
        const Rgba got = texel(pixels, x, y);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], 2) << "texel " << x << "," << y << " channel " << k;
      }
    }
    EXPECT_GE(checked, 30) << "too few texels away from an edge";
    EXPECT_EQ(highlighted > 0, c.shows_highlight);
    app.world().despawn(e);
  }
}

// A white plane of the standard material lit by a shadow-casting sun that comes from the right
// at 30 degrees, and a small toon square between them: its shadow falls left of it on the
// plane, where the viewer sees the plane, not the caster.
TEST_F(ToonDraw, AToonCasterShadowsAPlane) {
  {
    auto* sun = app.world().get_mut<DirectionalLight>(light);
    sun->shadows_enabled = true;
  }
  turn_light(Quat::from_rotation_y(float(M_PI) / 6.0f));
  quorvel_pbr::pbr_material::StandardMaterial white;
  white.base_color = quorvel_color::Color(LinearRgba{1, 1, 1, 1});
  white.perceptual_roughness = 1.0f;
  app.world().spawn(std::tuple{Mesh3d{add(offscreen_draw::facing_quad(2.0f))},
                               MeshMaterial3d<quorvel_pbr::pbr_material::StandardMaterial>{add(white)},
                               Transform::from_translation({0, 0, -kDepth})});
  ToonMaterial toon;
  toon.base_color = {0.2f, 0.2f, 0.9f, 1.0f};
  const auto caster = app.world()
                          .spawn(std::tuple{Mesh3d{add(offscreen_draw::facing_quad(0.4f))},
                                            MeshMaterial3d<ToonMaterial>{add(toon)},
                                            Transform::from_translation({0.6f, 0, -3})})
                          .id();
  // Along the light, the caster's centre falls on the plane 2 tan(30 degrees) to its left.
  const Vec3 shadow_centre{0.6f - 2.0f * std::tan(float(M_PI) / 6.0f), 0, -kDepth};
  const auto in_shadow = offscreen_draw::texel_of(shadow_centre, kSize);
  const auto lit = offscreen_draw::texel_of({-1.7f, -1.2f, -kDepth}, kSize);
  const auto on_caster = offscreen_draw::texel_of({0.6f, 0, -3}, kSize);
  auto at = [&](const std::vector<std::uint8_t>& p, std::array<float, 2> t) {
    return texel(p, std::uint32_t(t[0]), std::uint32_t(t[1]));
  };

  const auto with_caster = frame();
  const Rgba shadowed = at(with_caster, in_shadow), open = at(with_caster, lit);
  ASSERT_GT(open[0], 40) << "the plane is lit outside the shadow";
  EXPECT_LT(shadowed[0], 8) << "the plane is dark in the toon caster's shadow";
  EXPECT_LT(shadowed[1], 8);
  EXPECT_LT(shadowed[2], 8);
  // The caster itself is drawn in its toon colour: blue over red.
  const Rgba square = at(with_caster, on_caster);
  EXPECT_GT(square[2], square[0] + 40) << "the caster is toon-shaded";

  // Taken out of the shadow pass, the caster leaves the plane lit everywhere.
  app.world().entity_mut(caster).insert(quorvel_pbr::light::NotShadowCaster{});
  const auto without = frame();
  const Rgba unshadowed = at(without, in_shadow);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(unshadowed[k], at(without, lit)[k], 6) << "channel " << k;
}

// A sphere with a standard and a toon material, the one added later specialised later and so
// drawn later: the frame is byte for byte the later material's alone, at four samples, and the
// earlier draw is the one left out. A depth bias on the standard material moves its depths, so
// nothing is left out then.
TEST_F(ToonDraw, AMeshWithTwoOpaqueMaterialsShowsItsLaterDrawAlone) {
  using quorvel_pbr::pbr_material::StandardMaterial;
  app.world().entity_mut(camera).insert(std::tuple{quorvel_render::view::Msaa::Sample4});
  turn_light(Quat::from_rotation_y(0.5f));
  StandardMaterial standard;
  standard.base_color = quorvel_color::Color(LinearRgba{0.9f, 0.3f, 0.1f, 1.0f});
  ToonMaterial toon;
  toon.base_color = {0.2f, 0.4f, 0.9f, 1.0f};
  toon.band_count = 3;
  auto overdrawn = [&] {
    const auto& phases =
        render_world().resource<quorvel_render::render_phase::ViewBinnedRenderPhases<quorvel_core_pipeline::core_3d::Opaque3d>>();
    std::vector<bool> flags;
    for (const auto& [view, phase] : phases.phases) {
      auto f = quorvel_render::render_phase::overdrawn::overdrawn_bins(
          phase, render_world().resource<quorvel_render::render_resource::pipeline_cache::PipelineCache>());
      flags.insert(flags.end(), f.begin(), f.end());
    }
    return flags;
  };
  struct Case {
    const char* name;
    bool toon_first;
    bool uvs;  // a vertex layout of its own, so that both pipelines are new to the case
    float depth_bias;
  };
  const Case cases[] = {
      {"standard, then toon", false, true, 0.0f},
      {"toon, then standard", true, false, 0.0f},
      {"a biased standard material, then toon", false, true, 100.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sphere = quorvel_mesh::primitives::ico_sphere_mesh(2).unwrap();
    if (!c.uvs) sphere.remove_attribute(quorvel_mesh::mesh::Mesh::ATTRIBUTE_UV_0.id);
    const auto mesh = add(std::move(sphere));
    StandardMaterial s = standard;
    s.depth_bias = c.depth_bias;
    const auto s_handle = add(s);
    const auto t_handle = add(toon);
    const auto e = app.world().spawn(std::tuple{Mesh3d{mesh}, Transform::from_translation({0.3f, 0, -3})}).id();
    auto put_standard = [&] { app.world().entity_mut(e).insert(std::tuple{MeshMaterial3d<StandardMaterial>{s_handle}}); };
    auto put_toon = [&] { app.world().entity_mut(e).insert(std::tuple{MeshMaterial3d<ToonMaterial>{t_handle}}); };
    if (c.toon_first) put_toon(); else put_standard();
    const auto earlier_alone = frame();
    if (c.toon_first) put_standard(); else put_toon();
    const auto both = frame();
    const std::vector<bool> flags = overdrawn();
    if (c.toon_first) app.world().entity_mut(e).remove<MeshMaterial3d<ToonMaterial>>();
    else app.world().entity_mut(e).remove<MeshMaterial3d<StandardMaterial>>();
    const auto later_alone = frame();
    EXPECT_NE(earlier_alone, later_alone) << "the two materials look alike";
    if (c.depth_bias == 0.0f) {
      EXPECT_EQ(both, later_alone);
      EXPECT_EQ(std::count(flags.begin(), flags.end(), true), 1);
    } else {
      EXPECT_EQ(std::count(flags.begin(), flags.end(), true), 0);
    }
    app.world().despawn(e);
  }
}



// A shadowing point light at the camera and, in front of it in its -z face, a mesh under a
// standard and then a toon material. The toon material's depth-only shadow culls no face, so it
// draws every triangle the standard one does, at the same depths: the standard draw is left out
// even where it culls a face the toon draw keeps. The map is compared, bit for bit, with the
// same draws made by two entities at one place, which nothing leaves out. A quad turned from the
// light casts only through the toon draw; a depth bias on the standard material, or the toon
// draw coming first, leaves nothing out.
TEST_F(ToonDraw, AMeshWithAStandardAndAToonMaterialCastsThroughItsToonShadowAlone) {
  using quorvel_pbr::pbr_material::Face;
  using quorvel_pbr::pbr_material::StandardMaterial;
  namespace rl = quorvel_pbr::render::light;
  app.insert_resource(quorvel_pbr::light::PointLightShadowMap{64});
  quorvel_pbr::light::point_light::PointLight key;
  key.intensity = 100000.0f;
  key.range = 20.0f;
  key.shadows_enabled = true;
  app.world().spawn(std::tuple{key, Transform::IDENTITY});
  auto left_out = [&] {
    std::size_t n = 0;
    const auto& cache = render_world().resource<quorvel_render::render_resource::pipeline_cache::PipelineCache>();
    for (const auto& [view, phase] : render_world().resource<rl::ShadowPhases>().phases) {
      const auto flags = quorvel_render::render_phase::overdrawn::overdrawn_bins(phase, cache);
      n += std::size_t(std::count(flags.begin(), flags.end(), true));
    }
    return n;
  };
  auto shadow_map = [&] {
    (void)frame();
    const auto view = app.world().get<quorvel_render::sync_world::RenderEntity>(camera)->id();
    const auto* bindings = render_world().get<rl::ViewShadowBindings>(view);
    EXPECT_TRUE(bindings);
    return bindings ? offscreen_draw::read_depth_layer_bits(bindings->point_shadow_texture.gpu()) : std::vector<std::uint32_t>{};
  };
  const std::vector<std::uint32_t> empty = shadow_map();
  struct Case {
    const char* name;
    bool sphere;  // else a quad
    bool turned;  // the quad facing away from the light
    std::optional<Face> cull;
    float depth_bias;
    bool toon_first;
    // A vertex layout of its own (a second UV set, colours, no first UV set), so that both
    // pipelines are new to the case and made in the order the materials arrive.
    bool uv_1, colours, no_uv_0;
    bool left_out;
  };
  const Case cases[] = {
      {"a sphere", true, false, Face::Back, 0.0f, false, false, false, false, true},
      {"a quad turned from the light", false, true, Face::Back, 0.0f, false, false, false, false, true},
      {"a standard material culling front faces", true, false, Face::Front, 0.0f, false, true, false, false, true},
      {"a double-sided standard material", true, false, std::nullopt, 0.0f, false, false, true, false, true},
      {"a biased standard material", true, false, Face::Back, 100.0f, false, true, true, false, false},
      {"the toon draw first", false, true, Face::Back, 0.0f, true, false, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto mesh = c.sphere ? quorvel_mesh::primitives::ico_sphere_mesh(2).unwrap() : offscreen_draw::facing_quad(0.5f);
    using quorvel_mesh::mesh::Mesh;
    using quorvel_mesh::vertex::VertexAttributeValues;
    const std::size_t vertices = mesh.count_vertices();
    if (c.uv_1)
      mesh.insert_attribute(Mesh::ATTRIBUTE_UV_1, VertexAttributeValues::Float32x2(std::vector<std::array<float, 2>>(vertices)));
    if (c.colours)
      mesh.insert_attribute(Mesh::ATTRIBUTE_COLOR,
                            VertexAttributeValues::Float32x4(std::vector<std::array<float, 4>>(vertices, {1, 1, 1, 1})));
    if (c.no_uv_0) mesh.remove_attribute(Mesh::ATTRIBUTE_UV_0.id);
    const auto mesh_handle = add(std::move(mesh));
    StandardMaterial s;
    s.base_color = quorvel_color::Color(LinearRgba{0.9f, 0.3f, 0.1f, 1.0f});
    s.cull_mode = c.cull;
    s.depth_bias = c.depth_bias;
    const auto s_handle = add(s);
    ToonMaterial t;
    t.base_color = {0.2f, 0.4f, 0.9f, 1.0f};
    const auto t_handle = add(t);
    const Transform at = Transform::from_translation({0.3f, 0.1f, -3})
                             .with_rotation(c.turned ? Quat::from_rotation_y(float(M_PI)) : Quat::IDENTITY);
    const auto e = app.world().spawn(std::tuple{Mesh3d{mesh_handle}, at}).id();
    auto put_standard = [&](quorvel_ecs::Entity on) {
      app.world().entity_mut(on).insert(std::tuple{MeshMaterial3d<StandardMaterial>{s_handle}});
    };
    auto put_toon = [&](quorvel_ecs::Entity on) {
      app.world().entity_mut(on).insert(std::tuple{MeshMaterial3d<ToonMaterial>{t_handle}});
    };
    if (c.toon_first) put_toon(e); else put_standard(e);
    const auto first_alone = shadow_map();
    if (c.toon_first) put_standard(e); else put_toon(e);
    const auto both = shadow_map();
    EXPECT_EQ(left_out(), c.left_out ? 1u : 0u) << "one face sees the mesh";
    // The same two draws from two entities.
    if (c.toon_first) app.world().entity_mut(e).remove<MeshMaterial3d<StandardMaterial>>();
    else app.world().entity_mut(e).remove<MeshMaterial3d<ToonMaterial>>();
    const auto twin = app.world().spawn(std::tuple{Mesh3d{mesh_handle}, at}).id();
    if (c.toon_first) put_standard(twin); else put_toon(twin);
    const auto apart = shadow_map();
    EXPECT_EQ(left_out(), 0u);
    EXPECT_NE(both, empty) << "the mesh casts";
    EXPECT_TRUE(both == apart) << "the map is that of both draws";
    if (c.turned && !c.toon_first) {
      EXPECT_TRUE(first_alone == empty) << "the standard draw culls the turned quad";
    }
    app.world().despawn(e);
    app.world().despawn(twin);
  }
}

}  // namespace
}  // namespace toon_draw_gpu_test
