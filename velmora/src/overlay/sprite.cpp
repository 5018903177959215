/*
 * Creates the two overlay sprites, keeps them sized and placed for the current window, and
 * attaches the snapshot controller to the animated one. Both sprites start transparent and share
 * one placement calculation, so they cover the same area except for the shake offset added to the
 * animated sprite. Placement is recomputed from the window on each update and does not build on
 * earlier positions.
 */
#include "velmora/src/overlay/sprite.hpp"

#include <cmath>
#include <iostream>
#include <string>

#include "quorvel_color/color.hpp"
#include "quorvel_utils/log.hpp"

namespace velmora::overlay::sprite {

namespace {
constexpr const char* kSpriteTarget = "velmora::overlay::sprite";

// The zero alpha hides the sprite, and the size is provisional until the first size update.
Sprite hidden_sprite(quorvel_asset::Handle<quorvel_image::image::Image> image) {
  Sprite s = Sprite::from_image(std::move(image));
  s.custom_size = quorvel_math::Vec2{400.0f, 600.0f};
  s.color = quorvel_color::color::Srgba{1.0f, 1.0f, 1.0f, 0.0f};
  return s;
}

// Converts physical pixels to logical units: 1920 pixels at a scale factor of 1.5 become 1280.
float window_logical(std::uint32_t physical, const quorvel_window::window::Window& w) {
  return static_cast<float>(physical) / w.resolution.effective_scale_factor();
}
}  // namespace

// For a 1000 by 800 window and a 400 / 662 ratio, the width is 200, the height 331 and x is 500 -
// 100 - 40 = 360.
OverlayPlacement overlay_placement(float W, float H, const resources::AspectRatioConfig& aspect) {
  float r = aspect.width / aspect.height;
  // Catches a zero height, which gives infinity or NaN, as well as zero and negative ratios.
  // Without it the division by r below could yield unusable sizes.
  if (!(std::isfinite(r) && r > 0.0f)) {
    QUORVEL_WARN_ONCE(kSpriteTarget, "overlay: proporción inválida (", aspect.width, " / ", aspect.height,
                      "), se usa 400 / 662");
    r = 400.0f / 662.0f;
  }
  const float w0 = 0.2f * W;
  const float h0 = w0 / r;
  OverlayPlacement p;
  // If the height would exceed the window, the height is capped and the width follows from the
  // ratio. In a 1000 by 300 window, 331 is too tall, so the size becomes about 181 by 300.
  p.size = h0 > H ? quorvel_math::Vec2{H * r, H} : quorvel_math::Vec2{w0, h0};
  // x is the sprite's centre, measured from the middle of the window. Half the window less half
  // the sprite touches the right edge, and the -40 leaves a 40 unit margin whatever the sprite's
  // width.
  p.x = (W * 0.5f - p.size.x * 0.5f) + (-40.0f);
  return p;
}

void setup_overlay_sprite(quorvel_ecs::Commands commands, quorvel_ecs::Res<quorvel_asset::AssetServer> server) {
  resources::OverlayAnimation animation;
  for (int n = 0; n <= 9; ++n) {
    animation.frames.push_back(
        server->load<quorvel_image::image::Image>("overlay/frame_" + std::to_string(n) + ".png"));
  }
  // Copied out before the animation is moved into the resource, because the sprite spawned
  // afterwards still needs this handle.
  const auto first = animation.frames.front();
  QUORVEL_DEBUG(kSpriteTarget, "OverlayAnimation - Cargados ", animation.frames.size(), " frames de animación");
  commands.insert_resource(std::move(animation));
  commands.spawn(std::tuple{hidden_sprite(first), Transform::from_xyz(0.0f, 0.0f, 0.0f), components::ShakeEffect{},
                            components::OverlaySprite{}});
  QUORVEL_INFO(kSpriteTarget, "overlay: sprite listo");
  std::cout << "DEBUG: OverlaySprite - Sprite creado con alpha inicial 0.0 y frame 0" << std::endl;
}

void setup_static_overlay_sprite(quorvel_ecs::Commands commands, quorvel_ecs::Res<quorvel_asset::AssetServer> server) {
  auto image = server->load<quorvel_image::image::Image>("overlay/frame_back.png");
  commands.spawn(std::tuple{hidden_sprite(std::move(image)), Transform::from_xyz(0.0f, 0.0f, 1.0f),
                            components::StaticOverlaySprite{}});
}

void update_overlay_sprite_size(OverlayWindows windows, OverlaySprites sprites,
                                quorvel_ecs::Res<resources::AspectRatioConfig> aspect) {
  auto window = windows.single();
  if (window.is_err()) return;
  auto sprite = sprites.single();
  if (sprite.is_err()) return;
  const quorvel_window::window::Window& w = window.value().get();
  const OverlayPlacement p = overlay_placement(window_logical(w.resolution.physical_width, w),
                                               window_logical(w.resolution.physical_height, w), *aspect);
  auto [s, t, shake] = sprite.value().get();
  s->custom_size = p.size;
  // Assigned rather than added to, so the shake offset does not accumulate and the sprite returns
  // to its place once the offset is zero.
  t->translation.x = shake.offset_x + p.x;
  t->translation.y = shake.offset_y + 0.0f;
}

// Uses the same placement as the animated sprite but without shake, so this one stays still.
void update_static_overlay_sprite_size(OverlayWindows windows, StaticOverlaySprites sprites,
                                       quorvel_ecs::Res<resources::AspectRatioConfig> aspect) {
  auto window = windows.single();
  if (window.is_err()) return;
  auto sprite = sprites.single();
  if (sprite.is_err()) return;
  const quorvel_window::window::Window& w = window.value().get();
  const OverlayPlacement p = overlay_placement(window_logical(w.resolution.physical_width, w),
                                               window_logical(w.resolution.physical_height, w), *aspect);
  auto [s, t] = sprite.value().get();
  s->custom_size = p.size;
  t->translation.x = p.x;
  t->translation.y = 0.0f;
}

void setup_snapshot_overlay_controller(
    quorvel_ecs::Commands commands,
    quorvel_ecs::Query<quorvel_ecs::Entity, quorvel_ecs::With<components::OverlaySprite>> sprites,
    quorvel_ecs::ResMut<components::OverlayControllerSetup> setup) {
  // The flag is set inside the loop below, so a run that finds no sprite leaves it false and the
  // next run tries again.
  if (setup->done) return;
  // Counted for the debug message alone; the insertion makes its own pass over the query.
  std::size_t count = 0;
  for (quorvel_ecs::Entity e : sprites) {
    (void)e;
    ++count;
  }
  QUORVEL_DEBUG(kSpriteTarget, "setup_snapshot_overlay_controller - Buscando OverlaySprites, encontrados: ", count);
  for (quorvel_ecs::Entity e : sprites) {
    commands.entity(e).insert(components::SnapshotOverlayController{});
    QUORVEL_DEBUG(kSpriteTarget, "setup_snapshot_overlay_controller - SnapshotOverlayController agregado a entidad ",
                  e.debug_format());
    setup->done = true;
  }
}

}  // namespace velmora::overlay::sprite
