#pragma once
// The sprite tests' headless app (quorvel_sprite/tests/sprite_app.hpp) with the gizmo plugin,
// one 2D camera (or, with the PBR plugin, one 3D camera at the origin looking down -z) drawing
// into a readable texture, and a system drawing the strips of a `Lines` resource every frame. A
// test may force the lines' draw form instead of the adapter's.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "quorvel_core_pipeline/core_3d/camera_3d.hpp"
#include "quorvel_core_pipeline/tonemapping/tonemapping.hpp"
#include "quorvel_gizmos/quorvel_gizmos.hpp"
#include "quorvel_gizmos/render.hpp"
#include "quorvel_pbr/quorvel_pbr.hpp"
#include "quorvel_pbr/tests/mesh_view_inputs.hpp"
#include "quorvel_render/camera/projection.hpp"
#include "quorvel_sprite/tests/sprite_app.hpp"

namespace gizmo_draw_test {

using quorvel_ecs::Entity;
using quorvel_image::image::Image;
using sprite_test::near;
using sprite_test::Rgba8;
using sprite_test::srgb;

struct Lines {
  std::vector<std::pair<quorvel_math::Vec3, quorvel_math::Vec3>> segments;
  std::vector<std::vector<quorvel_math::Vec3>> strips;
  quorvel_color::Color color{quorvel_color::color::LinearRgba{1, 0, 0, 1}};
  // Each segment and strip its own half-transparent colour instead.
  bool varied = false;
  quorvel_color::Color color_of(std::size_t i) const {
    if (!varied) return color;
    auto f = [](float v) { return v - std::floor(v); };
    const float x = float(i);
    return quorvel_color::Color(quorvel_color::color::LinearRgba{f(x * 0.13f), f(x * 0.29f + 0.3f), f(x * 0.07f + 0.6f), 0.6f});
  }
};
inline void draw_lines(quorvel_ecs::Res<Lines> lines, quorvel_gizmos::Gizmos<> gizmos) {
  std::size_t i = 0;
  for (auto [a, b] : lines->segments) gizmos.draw_line(a, b, lines->color_of(i++));
  for (const auto& s : lines->strips) gizmos.draw_line_strip(std::span<const quorvel_math::Vec3>(s), lines->color_of(i++));
}
}  // namespace gizmo_draw_test
QUORVEL_TYPE(gizmo_draw_test::Lines);
QUORVEL_SYSTEM(gizmo_draw_test::draw_lines);
namespace gizmo_draw_test {

struct GizmoDrawApp : sprite_test::SpriteApp {
  enum class View { TwoD, ThreeD };

  GizmoDrawApp(std::uint32_t w, std::uint32_t h, quorvel_color::color::LinearRgba clear = {0, 0, 0, 1},
               bool plugin = true, View kind = View::TwoD,
               std::optional<quorvel_gizmos::render::LineGizmoDrawForm> form = std::nullopt)
      : SpriteApp(
            w, h, clear, plugin,
            [kind, form](quorvel_app::App& app) {
              if (kind == View::ThreeD) app.add_plugins(quorvel_pbr::PbrPlugin{});
              app.add_plugins(quorvel_gizmos::GizmoPlugin{});
              app.init_resource<Lines>();
              app.add_systems(quorvel_app::main_schedule::Update{}, quorvel_ecs::system::make_system<&draw_lines>());
              if (form) app.require_sub_app(quorvel_render::RenderApp{}).world().insert_resource(*form);
            },
            [kind](quorvel_app::App& app) {
              if (kind == View::ThreeD)
                mesh_view_inputs::insert(app.require_sub_app(quorvel_render::RenderApp{}).world());
            },
            [kind](quorvel_app::App& app, const quorvel_render::camera::Camera& c) {
              if (kind == View::TwoD)
                return app.world()
                    .spawn(std::tuple{quorvel_core_pipeline::core_2d::Camera2d{}, c, quorvel_render::view::Msaa::Off})
                    .id();
              // One world unit is one texel until a test gives the camera another projection.
              return app.world()
                  .spawn(std::tuple{quorvel_core_pipeline::core_3d::camera_3d::Camera3d{}, c,
                                    quorvel_render::view::Msaa::Off,
                                    quorvel_render::camera::Projection::orthographic(
                                        quorvel_render::camera::OrthographicProjection::for_3d()),
                                    quorvel_core_pipeline::tonemapping::Tonemapping::None,
                                    quorvel_core_pipeline::tonemapping::DebandDither::Disabled,
                                    quorvel_render::camera::Exposure{0.0f}})
                  .id();
            }) {}
};

inline constexpr Rgba8 kRed{255, 0, 0, 255}, kBlack{0, 0, 0, 255};

inline quorvel_gizmos::GizmoConfig& default_config(GizmoDrawApp& a) {
  return a.main()
      .resource<quorvel_gizmos::GizmoConfigStore>()
      .config_mut<quorvel_gizmos::DefaultGizmoConfigGroup>()
      .first;
}

// Column 32 is red from `first_row` to `last_row` and black for two rows either side.
inline void expect_red_rows(const GizmoDrawApp& a, const std::vector<std::uint8_t>& p, int first_row, int last_row) {
  for (int y = first_row - 2; y <= last_row + 2; ++y) {
    const bool inside = y >= first_row && y <= last_row;
    EXPECT_TRUE(near(a.at(p, 32, std::uint32_t(y)), inside ? kRed : kBlack)) << "row " << y;
  }
}

// Horizontal lines at y = 0 and depth z, 64 x 32 texels with one world unit a texel: each
// width covers its rows of column 32, and the line runs from x = -20 to x = 20.
inline void check_segment_widths(GizmoDrawApp::View kind, float z) {
  struct Case {
    float width;
    int first_row, last_row;
  };
  for (const Case c : {Case{4, 14, 17}, Case{2, 15, 16}, Case{8, 12, 19}}) {
    SCOPED_TRACE(c.width);
    GizmoDrawApp a(64, 32, {0, 0, 0, 1}, true, kind);
    default_config(a).line_width = c.width;
    a.main().resource<Lines>().segments = {{quorvel_math::Vec3{-20, 0, z}, quorvel_math::Vec3{20, 0, z}}};
    auto p = a.frame();
    expect_red_rows(a, p, c.first_row, c.last_row);
    EXPECT_TRUE(near(a.at(p, 13, 16), kRed)) << "the line reaches towards x = -20";
    EXPECT_TRUE(near(a.at(p, 54, 16), kBlack)) << "and stops at x = 20";
  }
}

// A dotted horizontal line 2 texels wide from x = -20 (texel column 12) at depth z: dashes and
// gaps as long as the width alternate from the start, on both kinds of line data.
inline void check_dotted_segments(GizmoDrawApp::View kind, float z) {
  for (const bool strip : {false, true}) {
    SCOPED_TRACE(strip ? "strip" : "list");
    GizmoDrawApp a(64, 32, {0, 0, 0, 1}, true, kind);
    default_config(a).line_width = 2;
    default_config(a).line_style = quorvel_gizmos::GizmoLineStyle::Dotted;
    const quorvel_math::Vec3 from{-20, 0, z}, to{20, 0, z};
    if (strip) {
      a.main().resource<Lines>().strips = {{from, to}};
    } else {
      a.main().resource<Lines>().segments = {{from, to}};
    }
    auto p = a.frame();
    for (const std::uint32_t column : {13u, 15u, 17u, 19u, 29u, 31u}) {
      const bool dash = (column - 12) % 4 < 2;
      EXPECT_TRUE(near(a.at(p, column, 16), dash ? kRed : kBlack)) << "column " << column;
    }
  }
}

// A strip bent by 90 degrees at (0, 10) at depth z, line width 6. Texel (32, 4) lies in the
// bevel triangle above the bend, texel (32, 3) in the miter tip and the round fan but not the
// bevel; neither lies in the two quads.
inline void check_bend_joints(GizmoDrawApp::View kind, float z) {
  using quorvel_gizmos::GizmoLineJoint;
  struct Case {
    const char* name;
    GizmoLineJoint joint;
    bool bevel_area, miter_tip;
  };
  const Case cases[] = {
      {"none", GizmoLineJoint::none(), false, false},
      {"bevel", GizmoLineJoint::bevel(), true, false},
      {"miter", GizmoLineJoint::miter(), true, true},
      {"round", GizmoLineJoint::round(8), true, true},  // radius 3 reaches both texels
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GizmoDrawApp a(64, 32, {0, 0, 0, 1}, true, kind);
    default_config(a).line_width = 6;
    default_config(a).line_joints = c.joint;
    a.main().resource<Lines>().strips = {
        {quorvel_math::Vec3{-20, -10, z}, quorvel_math::Vec3{0, 10, z}, quorvel_math::Vec3{20, -10, z}}};
    auto p = a.frame();
    EXPECT_TRUE(near(a.at(p, 22, 16), kRed)) << "the first segment";
    EXPECT_TRUE(near(a.at(p, 32, 4), c.bevel_area ? kRed : kBlack));
    EXPECT_TRUE(near(a.at(p, 32, 3), c.miter_tip ? kRed : kBlack));
  }
}

// Many overlapping, half-transparent segments and long bent strips of 150 points in a 128 x 64
// view at depth z, each its own colour: by default more segments and joints than one instanced
// batch of the pulled form holds, and a part batch after them.
inline void fill_crowded_lines(Lines& lines, float z, int segments = 141, int strips = 1) {
  lines.varied = true;
  for (int i = 0; i < segments; ++i) {
    const float x = float(i % 20) * 6.0f - 60.0f, y = float(i / 20 % 8) * 8.0f - 28.0f, a = float(i) * 0.37f;
    lines.segments.push_back({quorvel_math::Vec3{x, y, z}, quorvel_math::Vec3{x + 9 * std::cos(a), y + 9 * std::sin(a), z}});
  }
  for (int k = 0; k < strips; ++k) {
    std::vector<quorvel_math::Vec3> strip;
    for (int i = 0; i < 150; ++i) {
      strip.push_back({float(i) * 0.8f - 60.0f + float(k % 5), 24.0f * std::sin(float(i + k) * 0.45f), z});
    }
    lines.strips.push_back(std::move(strip));
  }
}

// Both draw forms of the lines give the same texels, byte for byte, and draw something.
// `setup` prepares each app alike before its frames.
template <class App, class Setup>
void expect_forms_agree(Setup setup) {
  using quorvel_gizmos::render::LineGizmoDrawForm;
  std::vector<std::uint8_t> images[2];
  for (const auto kind : {LineGizmoDrawForm::Kind::Instanced, LineGizmoDrawForm::Kind::Pulled}) {
    App a(LineGizmoDrawForm{kind});
    setup(a);
    images[int(kind)] = a.frame(4);
  }
  ASSERT_EQ(images[0].size(), images[1].size());
  ASSERT_FALSE(images[0].empty());
  std::size_t differing = 0, first = images[0].size();
  for (std::size_t i = 0; i < images[0].size(); ++i) {
    if (images[0][i] == images[1][i]) continue;
    if (differing++ == 0) first = i;
  }
  EXPECT_EQ(differing, 0u) << "bytes differ from byte " << first << " (texel " << first / 4 << ")";
  std::size_t lit = 0;
  for (std::size_t i = 0; i < images[0].size(); i += 4) lit += images[0][i] != 0;
  EXPECT_GT(lit, 0u) << "nothing drawn";
}

}  // namespace gizmo_draw_test

