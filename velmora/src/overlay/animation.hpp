#pragma once
// velmora::overlay::animation: each snapshot's frame sequence on the overlay sprite (frames,
// passes, shake target and sound), the shake's easing and jitter, and the static overlay's
// visibility.
#include <cstdint>
#include <optional>

#include "quorvel_asset/server.hpp"
#include "quorvel_audio/sinks.hpp"
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_sprite/sprite.hpp"
#include "quorvel_time/time.hpp"
#include "velmora/src/overlay/components.hpp"
#include "velmora/src/overlay/resources.hpp"
#include "velmora/src/scene3d/resources.hpp"

namespace velmora::overlay::animation {

// t: the playback time while playing, else the time picked on the timeline.
float tool_time(const scene3d::resources::AnimationTool& tool);
// The last snapshot starting at or before t; none before the first (NaN counts as before).
std::optional<std::size_t> active_snapshot(const scene3d::resources::AnimationTool& tool, float t);
// Frame position of a pass step: backwards stops at 0 rather than wrapping.
std::uint64_t overlay_frame_position(const scene3d::OverlayConfig& c, std::uint64_t frame_step);

using OverlayDriven =
    quorvel_ecs::Query<std::tuple<components::SnapshotOverlayController&, quorvel_sprite::sprite::Sprite&,
                                  components::ShakeEffect&>,
                       quorvel_ecs::With<components::OverlaySprite>>;

void snapshot_overlay_system(quorvel_ecs::Res<quorvel_time::Time<>> time,
                             quorvel_ecs::Res<scene3d::resources::AnimationTool> tool,
                             quorvel_ecs::Res<resources::OverlayAnimation> frames,
                             quorvel_ecs::Res<resources::GlobalOverlayToggle> toggle,
                             quorvel_ecs::Res<quorvel_asset::AssetServer> server, quorvel_ecs::Commands commands,
                             quorvel_ecs::Query<quorvel_audio::sinks::AudioSink&> sinks, OverlayDriven overlays);
void shake_transition_system(quorvel_ecs::Res<quorvel_time::Time<>> time,
                             quorvel_ecs::Query<components::ShakeEffect&> shakes);
void static_overlay_visibility_system(
    quorvel_ecs::Res<scene3d::resources::AnimationTool> tool, quorvel_ecs::Res<resources::GlobalOverlayToggle> toggle,
    quorvel_ecs::Query<quorvel_sprite::sprite::Sprite&, quorvel_ecs::With<components::StaticOverlaySprite>> sprites);

}  // namespace velmora::overlay::animation

QUORVEL_SYSTEM(velmora::overlay::animation::snapshot_overlay_system);
QUORVEL_SYSTEM(velmora::overlay::animation::shake_transition_system);
QUORVEL_SYSTEM(velmora::overlay::animation::static_overlay_visibility_system);
