// Several multisampled HDR 2D cameras on one texture, each drawing sprites over what the ones
// before it left: a camera after one whose draws were all sprites writes back only where those
// sprites were, a camera whose draws are all sprites resolves only where they are (and, when
// every camera after it does too, writes back only there), and the picture is byte for byte
// the one of whole write-backs and resolves.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "quorvel_core_pipeline/core_2d.hpp"
#include "quorvel_core_pipeline/idle_view.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/renderer/render_system.hpp"
#include "quorvel_render/view/msaa.hpp"
#include "quorvel_render/view/visibility/render_layers.hpp"
#include "sprite_app.hpp"

namespace sprite_writeback_test {

// Render world: each view's write-back region, asked once the frame's graph has run (before
// the view targets go).
struct Regions {
  std::map<std::uint32_t, std::optional<quorvel_core_pipeline::idle_view::PixelRect>> by_view;
  // Where each view's main passes resolved.
  std::map<std::uint32_t, std::optional<quorvel_core_pipeline::idle_view::PixelRect>> resolved;
};
void record_regions(quorvel_ecs::World& world) {
  std::vector<quorvel_ecs::Entity> views;
  for (const auto& camera : world.resource<quorvel_render::camera::SortedCameras>().cameras) views.push_back(camera.entity);
  Regions regions;
  for (const quorvel_ecs::Entity view : views) {
    regions.by_view[view.index()] = quorvel_core_pipeline::idle_view::writeback_region(world, view);
    regions.resolved[view.index()] = quorvel_core_pipeline::idle_view::resolve_region(world, view);
  }
  world.insert_resource(std::move(regions));
}
void add_recorder(quorvel_app::App& app) {
  quorvel_render::renderer::add_after_graph_hook(app.require_sub_app(quorvel_render::RenderApp{}).world(),
                                                 [](quorvel_ecs::World& world, gpu::CommandEncoder&) {
                                                   record_regions(world);
                                                 });
}

namespace {

using namespace sprite_test;
using quorvel_core_pipeline::idle_view::PixelRect;
using quorvel_render::view::visibility::RenderLayers;
using quorvel_sprite::Sprite;
using quorvel_sprite::Vec2;

class SpriteWriteback : public render_test::RenderAppTest {};

struct SpritePlan {
  quorvel_math::Vec3 at;
  Vec2 size;
  float angle;
  quorvel_color::color::LinearRgba color;
  std::size_t layer;
};
struct CameraPlan {
  std::size_t layer;
  std::optional<quorvel_render::camera::Viewport> viewport;
};
struct Case {
  const char* name;
  // After the first camera, which clears and draws the backdrop.
  std::vector<CameraPlan> cameras;
  std::vector<SpritePlan> sprites;
  // For each later camera: nullopt when it writes back the whole texture, else whether the
  // rectangle it writes back is empty.
  std::vector<std::optional<bool>> cut_empty;
};

constexpr std::uint32_t kW = 48, kH = 32;
constexpr std::size_t kBackdrop = 7;

TEST_F(SpriteWriteback, CutWriteBacksLeaveThePictureOfWholeOnes) {
  using quorvel_color::color::LinearRgba;
  const LinearRgba half_red{0.9f, 0.1f, 0.05f, 0.45f}, faint_green{0.1f, 0.8f, 0.3f, 0.3f},
      blue{0.1f, 0.2f, 0.95f, 0.7f};
  const quorvel_render::camera::Viewport right_half{{24, 4}, {22, 24}, {}}, left_part{{2, 2}, {20, 20}, {}},
      whole{{0, 0}, {kW, kH}, {}};
  const Case cases[] = {
      // As the show's overlay: every camera draws the same sprites, the later ones in a
      // viewport of the whole target.
      // Each of them, the first too, writes back only around the sprites.
      {"every camera draws the same sprites",
       {{0, {}}, {0, whole}, {0, whole}},
       {{{3, 2, 0}, {13, 9}, 0.6f, half_red, 0},
        {{22, -5, 1}, {9, 7}, -0.3f, faint_green, 0},    // partly off the right edge
        {{-23, 15, 2}, {10, 10}, 1.1f, blue, 0}},        // partly off the top left corner
       {false, false, false}},
      // The second camera draws nothing and is idle (so nothing is known of the samples outside
      // what the first resolved); the first and third write back only around their sprites.
      {"cameras that do and do not draw",
       {{1, {}}, {2, {}}, {3, {}}},
       {{{-8, 3, 0}, {11, 8}, 0.4f, half_red, 1}, {{10, -4, 0}, {9, 12}, -0.7f, blue, 3}},
       {false, std::nullopt, false}},
      // A camera with a viewport of its own draws a sprite that crosses its edge, so the first
      // camera, which could resolve only around its sprite, writes back everything; one that
      // draws nothing in a viewport of its own is not idle, and the camera after it writes
      // nothing back.
      {"a camera with a viewport",
       {{1, {}}, {2, right_half}, {4, left_part}, {3, {}}},
       {{{-5, 0, 0}, {12, 12}, 0.25f, half_red, 1},
        {{-9, 6, 0}, {10, 7}, 0.9f, faint_green, 2},
        {{4, -2, 0}, {15, 6}, -0.2f, blue, 3}},
       {std::nullopt, false, false, true}},
      // Each camera draws somewhere else: each writes back only where it draws.
      {"sprites that move from camera to camera",
       {{1, {}}, {2, {}}, {3, {}}},
       {{{-14, 8, 0}, {9, 9}, 0.8f, half_red, 1},
        {{12, -6, 0}, {14, 5}, 0.35f, faint_green, 2},
        {{0, 1, 0}, {7, 16}, -1.2f, blue, 3}},
       {false, false, false}},
      // The last camera resolves only around its sprite, after one with a viewport of its own:
      // it writes back only where its sprite overlaps what the one before it drew.
      {"a camera that resolves only around its sprite after one with a viewport",
       {{1, right_half}, {2, {}}},
       {{{10, 0, 0}, {12, 10}, 0.5f, half_red, 1}, {{16, 2, 0}, {8, 9}, -0.4f, blue, 2}},
       {std::nullopt, false}},
  };
  for (const Case& c : cases) {
    SpriteApp s(kW, kH, {0.02f, 0.05f, 0.1f, 1}, true, &add_recorder);
    using quorvel_render::camera::Camera;
    s.main().get_mut<Camera>(s.camera)->hdr = true;
    s.main().entity_mut(s.camera).insert(std::tuple{quorvel_render::view::Msaa::Sample4, RenderLayers::layer(kBackdrop)});
    std::vector<Entity> cameras;
    for (std::size_t i = 0; i < c.cameras.size(); ++i) {
      Camera cam;
      cam.order = std::int64_t(i) + 1;
      cam.hdr = true;
      cam.target = quorvel_render::camera::RenderTarget::texture_view({1});
      cam.clear_color = quorvel_render::camera::clear_color::ClearColorConfig::none();
      cam.viewport = c.cameras[i].viewport;
      cameras.push_back(s.main()
                            .spawn(std::tuple{quorvel_core_pipeline::core_2d::Camera2d{}, cam,
                                              quorvel_render::view::Msaa::Sample4,
                                              RenderLayers::layer(c.cameras[i].layer)})
                            .id());
    }
    // A backdrop of dark and bright texels with alpha below 1, some of them as small as a
    // half float keeps only without its exponent.
    std::vector<Rgba8> texels;
    for (std::uint32_t y = 0; y < 8; ++y)
      for (std::uint32_t x = 0; x < 12; ++x)
        texels.push_back((x + y) % 3 == 0 ? Rgba8{1, 0, 2, 200} : Rgba8{int(20 * x), int(30 * y), 140, 255});
    Sprite backdrop = Sprite::from_image(s.image(12, 8, texels));
    backdrop.custom_size = Vec2{float(kW), float(kH)};
    backdrop.color = LinearRgba{0.15f, 0.1f, 1.0f, 1.0f};
    const Entity backdrop_entity = s.spawn(backdrop, {0, 0, -5});
    s.main().entity_mut(backdrop_entity).insert(std::tuple{RenderLayers::layer(kBackdrop)});
    auto image = s.image(2, 2, {{255, 255, 255, 255}, {200, 220, 255, 180}, {255, 230, 200, 255}, {180, 255, 200, 90}});
    for (const SpritePlan& plan : c.sprites) {
      Sprite sprite = Sprite::from_image(image);
      sprite.custom_size = plan.size;
      sprite.color = plan.color;
      const Entity e =
          s.main()
              .spawn(std::tuple{std::move(sprite),
                                quorvel_transform::components::transform::Transform::from_translation(plan.at)
                                    .with_rotation(quorvel_math::Quat::from_rotation_z(plan.angle))})
              .id();
      s.main().entity_mut(e).insert(std::tuple{RenderLayers::layer(plan.layer)});
    }

    // Frames of another backdrop first, so that whatever a pass leaves unwritten shows.
    s.main().get_mut<Sprite>(backdrop_entity)->color = LinearRgba{0.9f, 0.6f, 0.1f, 1.0f};
    (void)s.frame(3);
    s.main().get_mut<Sprite>(backdrop_entity)->color = backdrop.color;
    const std::vector<std::uint8_t> cut = s.frame(1);
    ASSERT_EQ(cut.size(), std::size_t(kW) * kH * 4) << c.name;
    // The write-backs this frame took, asked again of the frame's render world.
    for (std::size_t i = 0; i < cameras.size(); ++i) {
      const Entity view = s.main().get<quorvel_render::sync_world::RenderEntity>(cameras[i])->id();
      const std::optional<PixelRect> region = s.rw().resource<Regions>().by_view[view.index()];
      if (!c.cut_empty[i]) {
        EXPECT_FALSE(region) << c.name << ": camera " << i + 1;
      } else if (!region) {
        ADD_FAILURE() << c.name << ": camera " << i + 1 << " writes back everything";
      } else {
        EXPECT_EQ(region->empty(), *c.cut_empty[i]) << c.name << ": camera " << i + 1;
        EXPECT_LT(std::uint64_t(region->x1 - region->x0) * (region->y1 - region->y0), std::uint64_t(kW) * kH)
            << c.name << ": camera " << i + 1;
      }
    }
    // A camera that clears nothing and has no viewport but the whole target resolves only
    // around its own sprites.
    for (std::size_t i = 0; i < cameras.size(); ++i) {
      const Entity view = s.main().get<quorvel_render::sync_world::RenderEntity>(cameras[i])->id();
      const std::optional<PixelRect> resolved = s.rw().resource<Regions>().resolved[view.index()];
      const bool draws = std::any_of(c.sprites.begin(), c.sprites.end(),
                                     [&](const SpritePlan& p) { return p.layer == c.cameras[i].layer; });
      const auto& viewport = c.cameras[i].viewport;
      if ((viewport && !(viewport->physical_size.x == kW && viewport->physical_size.y == kH)) || !draws) {
        EXPECT_FALSE(resolved) << c.name << ": camera " << i + 1;
      } else if (!resolved) {
        ADD_FAILURE() << c.name << ": camera " << i + 1 << " resolves everything";
      } else {
        EXPECT_FALSE(resolved->empty()) << c.name << ": camera " << i + 1;
        EXPECT_LT(std::uint64_t(resolved->x1 - resolved->x0) * (resolved->y1 - resolved->y0), std::uint64_t(kW) * kH)
            << c.name << ": camera " << i + 1;
      }
    }
    // The whole write-backs and resolves: a check that says every 2D view draws, without bounds.
    quorvel_core_pipeline::idle_view::add_draw_check(s.rw(), quorvel_core_pipeline::core_2d::Core2d{}.intern(),
                                                     [](const quorvel_ecs::World&, Entity) { return true; });
    const std::vector<std::uint8_t> whole = s.frame(4);
    for (const Entity camera : cameras) {
      const std::uint32_t index = s.main().get<quorvel_render::sync_world::RenderEntity>(camera)->id().index();
      EXPECT_FALSE(s.rw().resource<Regions>().by_view[index]) << c.name;
      EXPECT_FALSE(s.rw().resource<Regions>().resolved[index]) << c.name;
    }
    ASSERT_EQ(whole.size(), cut.size()) << c.name;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < cut.size(); ++i) differing += cut[i] != whole[i];
    EXPECT_EQ(differing, 0u) << c.name << ": bytes differ from the picture of whole write-backs";
  }
}

}  // namespace
}  // namespace sprite_writeback_test

QUORVEL_TYPE(sprite_writeback_test::Regions);
