#pragma once
// velmora::overlay::sprite: the frame-sequence and static overlay sprites, hidden at start,
// sized to a fifth of the window's width (never taller than the window) and held against its
// right edge; and the one-time attachment of the snapshot controller.
#include "quorvel_asset/server.hpp"
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_math/vec.hpp"
#include "quorvel_sprite/sprite.hpp"
#include "quorvel_transform/components.hpp"
#include "quorvel_window/window.hpp"
#include "velmora/src/overlay/components.hpp"
#include "velmora/src/overlay/resources.hpp"

namespace velmora::overlay::sprite {

using quorvel_sprite::sprite::Sprite;
using quorvel_transform::components::Transform;

struct OverlayPlacement {
  quorvel_math::Vec2 size;
  float x = 0.0f;
};
// Size and x for a window of this logical size; a ratio that is not positive and finite is
// taken as the initial one.
OverlayPlacement overlay_placement(float window_width, float window_height, const resources::AspectRatioConfig& aspect);

using OverlayWindows = quorvel_ecs::Query<const quorvel_window::window::Window&>;
using OverlaySprites =
    quorvel_ecs::Query<std::tuple<Sprite&, Transform&, const components::ShakeEffect&>,
                       quorvel_ecs::With<components::OverlaySprite>>;
using StaticOverlaySprites =
    quorvel_ecs::Query<std::tuple<Sprite&, Transform&>, quorvel_ecs::With<components::StaticOverlaySprite>>;

void setup_overlay_sprite(quorvel_ecs::Commands commands, quorvel_ecs::Res<quorvel_asset::AssetServer> server);
void setup_static_overlay_sprite(quorvel_ecs::Commands commands, quorvel_ecs::Res<quorvel_asset::AssetServer> server);
void update_overlay_sprite_size(OverlayWindows windows, OverlaySprites sprites,
                                quorvel_ecs::Res<resources::AspectRatioConfig> aspect);
void update_static_overlay_sprite_size(OverlayWindows windows, StaticOverlaySprites sprites,
                                       quorvel_ecs::Res<resources::AspectRatioConfig> aspect);
void setup_snapshot_overlay_controller(
    quorvel_ecs::Commands commands,
    quorvel_ecs::Query<quorvel_ecs::Entity, quorvel_ecs::With<components::OverlaySprite>> sprites,
    quorvel_ecs::ResMut<components::OverlayControllerSetup> setup);

}  // namespace velmora::overlay::sprite

QUORVEL_SYSTEM(velmora::overlay::sprite::setup_overlay_sprite);
QUORVEL_SYSTEM(velmora::overlay::sprite::setup_static_overlay_sprite);
QUORVEL_SYSTEM(velmora::overlay::sprite::update_overlay_sprite_size);
QUORVEL_SYSTEM(velmora::overlay::sprite::update_static_overlay_sprite_size);
QUORVEL_SYSTEM(velmora::overlay::sprite::setup_snapshot_overlay_controller);
