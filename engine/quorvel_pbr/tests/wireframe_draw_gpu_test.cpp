// Wireframes drawn through the wireframe plugin, the material road and the core 3D graph on
// lavapipe, over a quad of an unlit standard material that reaches past the view, so that of
// its edges only the diagonal its two triangles share is seen: the global switch, an entity's
// own colour, `NoWireframe` and a change of the default colour, read back along the diagonal
// and away from it.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "offscreen_draw_support.hpp"
#include "quorvel_pbr/material.hpp"
#include "quorvel_pbr/pbr_material.hpp"
#include "quorvel_pbr/wireframe.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_transform/components/transform.hpp"

namespace wireframe_draw_gpu_test {
namespace {

using offscreen_draw::Rgba;
using quorvel_color::LinearRgba;
using quorvel_pbr::wireframe::NoWireframe;
using quorvel_pbr::wireframe::Wireframe;
using quorvel_pbr::wireframe::WireframeColor;
using quorvel_pbr::wireframe::WireframeConfig;
using quorvel_transform::components::transform::Transform;

constexpr std::uint32_t kSize = 32;
constexpr float kFillLinear = 0.0331f;
const int kFillSrgb = offscreen_draw::to_srgb8(kFillLinear);
const Rgba kFill{kFillSrgb, kFillSrgb, kFillSrgb, 255};
const Rgba kGreen{0, 255, 0, 255}, kRed{255, 0, 0, 255}, kBlue{0, 0, 255, 255};

class WireframeDraw : public offscreen_draw::OffscreenDraw {
 protected:
  void SetUp() override {
    OffscreenDraw::SetUp();
    start_app(kSize, [](quorvel_app::App& a) { a.add_plugins(quorvel_pbr::wireframe::WireframePlugin{}); });
    app.world().resource<WireframeConfig>().default_color = LinearRgba{0, 1, 0, 1};
  }
  quorvel_ecs::Entity spawn_quad() {
    quorvel_pbr::pbr_material::StandardMaterial fill;
    fill.base_color = quorvel_color::Color(LinearRgba{kFillLinear, kFillLinear, kFillLinear, 1});
    fill.unlit = true;
    return app.world()
        .spawn(std::tuple{quorvel_render::mesh::Mesh3d{add(offscreen_draw::facing_quad(4.0f))},
                          quorvel_pbr::material::MeshMaterial3d<quorvel_pbr::pbr_material::StandardMaterial>{add(fill)},
                          Transform::from_translation({0, 0, -5})})
        .id();
  }
  // Along each row the diagonal crosses texel 31 - y: one of it and its two neighbours shows
  // the wire, texels four or more away show the fill.
  void expect_diagonal(const std::vector<std::uint8_t>& pixels, const std::optional<Rgba>& wire) {
    for (std::uint32_t y = 4; y < kSize - 4; ++y) {
      const std::uint32_t on = kSize - 1 - y;
      int wired = 0;
      for (std::uint32_t x = on - 1; x <= on + 1; ++x) wired += texel(pixels, x, y) == wire.value_or(kFill) ? 1 : 0;
      EXPECT_GT(wired, 0) << "row " << y;
      for (std::uint32_t x : {on - 4, on + 4}) EXPECT_EQ(texel(pixels, x, y), kFill) << "texel " << x << "," << y;
    }
  }
};

TEST_F(WireframeDraw, TheSwitchTheMarkersAndTheColoursReachTheDraw) {
  struct Case {
    const char* name;
    bool global, marked, refused;
    std::optional<LinearRgba> own;
    std::optional<Rgba> wire;
  };
  const Case cases[] = {
      {"switch off, unmarked", false, false, false, std::nullopt, std::nullopt},
      {"switch on: the default colour", true, false, false, std::nullopt, kGreen},
      {"switch on, an own colour", true, false, false, LinearRgba{1, 0, 0, 1}, kRed},
      {"marked with an own colour", false, true, false, LinearRgba{0, 0, 1, 1}, kBlue},
      {"switch on, refused", true, false, true, std::nullopt, std::nullopt},
      {"marked and refused", false, true, true, LinearRgba{1, 0, 0, 1}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app.world().resource<WireframeConfig>().global = c.global;
    const auto e = spawn_quad();
    if (c.marked) app.world().entity_mut(e).insert(Wireframe{});
    if (c.refused) app.world().entity_mut(e).insert(NoWireframe{});
    if (c.own) app.world().entity_mut(e).insert(WireframeColor{quorvel_color::Color(*c.own)});
    // Three frames in a row the same: the markers never take turns.
    for (int round = 0; round < 3; ++round) expect_diagonal(frame(round == 0 ? 4 : 1), c.wire);
    app.world().despawn(e);
  }
}

// In a fresh app the fill's bin happens to sort after the wire's; the wire shows all the same.
TEST_F(WireframeDraw, ANewDefaultColourRedrawsEveryWireThatHasNoneOfItsOwn) {
  app.world().resource<WireframeConfig>().global = true;
  spawn_quad();
  expect_diagonal(frame(), kGreen);
  app.world().resource<WireframeConfig>().default_color = LinearRgba{0, 0, 1, 1};
  expect_diagonal(frame(), kBlue);
}

}  // namespace
}  // namespace wireframe_draw_gpu_test
