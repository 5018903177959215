/*
 * Declares the state and the systems that decide when the credits are visible and apply that
 * decision to the screen. CreditsState holds the decision and AudioFinaleRuntime holds the memory
 * behind it: which tracks are awaited, which snapshot was handled and how long the credits have
 * been up. The systems share no other state of their own and find their camera and sprite through
 * the two empty marker types. The setup functions must have spawned those entities before the
 * viewport, size and visibility systems have anything to act on.
 */
#pragma once
// velmora::overlay::credits: the credits image over the whole window, the finale tracks the
// snapshots name, and the credits raised when a final track or the timeline ends.
#include <cstddef>
#include <optional>

#include "quorvel_asset/server.hpp"
#include "quorvel_audio/audio.hpp"
#include "quorvel_audio/audio_output.hpp"
#include "quorvel_audio/audio_source.hpp"
#include "quorvel_audio/sinks.hpp"
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/entity.hpp"
#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_sprite/sprite.hpp"
#include "quorvel_time/time.hpp"
#include "quorvel_transform/components.hpp"
#include "quorvel_utils/type_path.hpp"
#include "quorvel_window/window.hpp"
#include "velmora/src/scene3d/resources.hpp"

namespace velmora::overlay::credits {

struct CreditsAspectRatioConfig {
  float width = 662.0f;
  float height = 400.0f;
};
// The wanted visibility, not the sprite's actual alpha, which follows when
// credits_visibility_system runs. Its initial false matches the sprite's initial zero alpha.
struct CreditsState {
  bool visible = false;
};
// Bookkeeping between runs. The entity fields may name a track whose components do not exist yet,
// so a failed query on them does not by itself mean that the track is over.
struct AudioFinaleRuntime {
  // Index of the snapshot whose finale settings were already handled; empty when no snapshot is
  // active, so that the next one counts as new.
  std::optional<std::size_t> last_snapshot;
  // The background loop. While this is set, a further request for the loop is ignored.
  std::optional<quorvel_ecs::Entity> loop_entity;
  // The track whose end is awaited; empty means there is nothing to poll.
  std::optional<quorvel_ecs::Entity> final_entity;
  // Seconds counted by credits_autohide_system, set back to zero whenever credits are raised or a
  // final track starts.
  float credits_elapsed = 0.0f;
  // Differs from CreditsState::visible after an automatic hide, which clears visible and leaves
  // this true.
  bool credits_shown = false;
  // Read when the awaited track ends: true lets it end without raising the credits.
  bool skip_credits = false;
  // The play state seen on the previous run; comparing it with the current one reveals the moment
  // playback stops.
  bool was_playing = false;
  // True when the credits came from the end of the timeline. It blocks the automatic hide and is
  // cleared when playback stops.
  bool timeline_end_credits = false;
};

// Empty tags, used in With filters to pick the credits camera and sprite out of the other cameras
// and sprites in the world.
struct Credits2DCamera {};
struct CreditsSprite {};

using CreditsWindows = quorvel_ecs::Query<const quorvel_window::window::Window&>;
using FinaleSinks = quorvel_ecs::Query<std::tuple<quorvel_ecs::Entity, quorvel_audio::sinks::AudioSink&>>;
using FinalePlayers = quorvel_ecs::Query<const quorvel_audio::audio::AudioPlayer<>&>;

void setup_credits_camera(quorvel_ecs::Commands commands);
void setup_credits_sprite(quorvel_ecs::Commands commands, quorvel_ecs::Res<quorvel_asset::AssetServer> server);
// Has no effect until setup_credits_camera's entity is in the world.
void update_credits_camera_viewport(
    CreditsWindows windows,
    quorvel_ecs::Query<quorvel_render::camera::camera::Camera&, quorvel_ecs::With<Credits2DCamera>> cameras);
void update_credits_sprite_size(
    CreditsWindows windows,
    quorvel_ecs::Query<std::tuple<quorvel_sprite::sprite::Sprite&, quorvel_transform::components::Transform&>,
                       quorvel_ecs::With<CreditsSprite>>
        sprites,
    quorvel_ecs::Res<CreditsAspectRatioConfig> aspect);
void credits_visibility_system(
    quorvel_ecs::Res<CreditsState> state,
    quorvel_ecs::Query<quorvel_sprite::sprite::Sprite&, quorvel_ecs::With<CreditsSprite>> sprites);
// A final track whose player has no sink yet is still loading, not over: it counts as ended
// only once its source has failed to load, its entity is gone, or there is no audio output to
// play it on (no sink would ever come).
void audio_finale_runtime_system(quorvel_ecs::ResMut<AudioFinaleRuntime> runtime,
                                 quorvel_ecs::ResMut<CreditsState> state,
                                 quorvel_ecs::Res<scene3d::resources::AnimationTool> tool,
                                 quorvel_ecs::Res<quorvel_asset::AssetServer> server, quorvel_ecs::Commands commands,
                                 FinaleSinks sinks, FinalePlayers players,
                                 std::optional<quorvel_ecs::Res<quorvel_audio::audio_output::AudioOutput>> output);
// Needs a positive duration with credits enabled on the last snapshot; otherwise the credits stay
// until something else clears them.
void credits_autohide_system(quorvel_ecs::Res<quorvel_time::Time<>> time,
                             quorvel_ecs::ResMut<AudioFinaleRuntime> runtime, quorvel_ecs::ResMut<CreditsState> state,
                             quorvel_ecs::Res<scene3d::resources::AnimationTool> tool);
void reset_credits_on_play_start(quorvel_ecs::ResMut<AudioFinaleRuntime> runtime,
                                 quorvel_ecs::ResMut<CreditsState> state,
                                 quorvel_ecs::Res<scene3d::resources::AnimationTool> tool, FinaleSinks sinks,
                                 quorvel_ecs::Commands commands);

}  // namespace velmora::overlay::credits

// These stand outside the namespace, hence the fully qualified names.
QUORVEL_TYPE(velmora::overlay::credits::CreditsAspectRatioConfig);
QUORVEL_TYPE(velmora::overlay::credits::CreditsState);
QUORVEL_TYPE(velmora::overlay::credits::AudioFinaleRuntime);
QUORVEL_TYPE(velmora::overlay::credits::Credits2DCamera);
QUORVEL_TYPE(velmora::overlay::credits::CreditsSprite);
QUORVEL_SYSTEM(velmora::overlay::credits::setup_credits_camera);
QUORVEL_SYSTEM(velmora::overlay::credits::setup_credits_sprite);
QUORVEL_SYSTEM(velmora::overlay::credits::update_credits_camera_viewport);
QUORVEL_SYSTEM(velmora::overlay::credits::update_credits_sprite_size);
QUORVEL_SYSTEM(velmora::overlay::credits::credits_visibility_system);
QUORVEL_SYSTEM(velmora::overlay::credits::audio_finale_runtime_system);
QUORVEL_SYSTEM(velmora::overlay::credits::credits_autohide_system);
QUORVEL_SYSTEM(velmora::overlay::credits::reset_credits_on_play_start);
