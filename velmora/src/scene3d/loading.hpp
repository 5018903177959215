/*
 * Declares the systems that bring the two models' clips to life, plus the one helper that computes
 * a speed from snapshots. The systems don't call one another: they meet through resources such as
 * LoadingStatus, through the marker components that identify each model's root, and through the
 * AnimationPlayer found below that root. Asset handles arrive as optional resources, so a system
 * can run before its handle exists and simply does nothing useful until then. One-time work is
 * guarded by a flag that is raised only after the work is done.
 */
#pragma once
// velmora::scene3d::setup: the models' loads watched, the astronaut's tree logged once, and
// each model's first clip started on the animation player its scene brings, with its speed
// set every frame from the panel (the black hole's from the snapshots during auto-play).
#include <optional>

#include "quorvel_animation/graph.hpp"
#include "quorvel_animation/player.hpp"
#include "quorvel_asset/assets.hpp"
#include "quorvel_asset/server.hpp"
#include "quorvel_core/name.hpp"
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_hierarchy/components.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_transform/components.hpp"
#include "velmora/src/scene3d/setup.hpp"
#include "velmora/src/ui.hpp"

namespace velmora::scene3d::setup {

using quorvel_animation::AnimationPlayer;
using quorvel_hierarchy::components::Children;

// Per-system memory, held through Local. Several systems use this same type, yet each must have
// its own instance: one shared flag would let the black hole's load check suppress the start of
// its clip.
struct DoneFlag {
  // Starts false and is never lowered again by the systems here, so a start happens once and is
  // not repeated for a root that appears later.
  bool done = false;
};

// Needs both handles: with only the scene or only the clip present, nothing is polled.
void check_astronaut_loading(Res<quorvel_asset::AssetServer> server,
                             std::optional<Res<resources::AstronautAssetHandle>> scene,
                             std::optional<Res<resources::AstronautAnimationHandle>> clip,
                             ResMut<resources::LoadingStatus> status);
void check_blackhole_loading(Res<quorvel_asset::AssetServer> server,
                             std::optional<Res<resources::BlackHoleAssetHandle>> scene,
                             std::optional<Res<resources::BlackHoleAnimationHandle>> clip,
                             ResMut<resources::LoadingStatus> status, quorvel_ecs::Local<DoneFlag> done);
// Changes nothing in the tree; its one lasting effect is the astronaut_inspected flag in the
// status.
void inspect_astronaut_scene(Query<quorvel_ecs::Entity, With<components::AstronautMarker>> roots,
                             Query<const Children&> children,
                             Query<const quorvel_transform::components::Transform&> transforms,
                             Query<const quorvel_render::mesh::components::Mesh3d&> meshes,
                             Query<const quorvel_core::name::Name&> names, ResMut<resources::LoadingStatus> status);
// Takes the players mutably, as starting a clip writes to the player, and the graph assets
// mutably, as the new graph is stored there.
void start_astronaut_animation(quorvel_ecs::Commands commands,
                               std::optional<Res<resources::AstronautAnimationHandle>> clip,
                               Query<quorvel_ecs::Entity, With<components::AstronautMarker>> roots,
                               Query<const Children&> children, Query<AnimationPlayer&> players,
                               ResMut<quorvel_asset::Assets<quorvel_animation::AnimationGraph>> graphs,
                               Res<quorvel_asset::AssetServer> server, quorvel_ecs::Local<DoneFlag> done);
void start_blackhole_animation(quorvel_ecs::Commands commands,
                               std::optional<Res<resources::BlackHoleAnimationHandle>> clip,
                               Query<quorvel_ecs::Entity, With<components::BlackHoleMarker>> roots,
                               Query<const Children&> children, Query<AnimationPlayer&> players,
                               ResMut<quorvel_asset::Assets<quorvel_animation::AnimationGraph>> graphs,
                               Res<quorvel_asset::AssetServer> server, quorvel_ecs::Local<DoneFlag> done);
// Has no flag, because the panel value may change at any time and is written again on each run.
void update_astronaut_model_animation_speed(Query<quorvel_ecs::Entity, With<components::AstronautMarker>> roots,
                                            Query<const Children&> children, Query<AnimationPlayer&> players,
                                            Res<ui::UiConfigs> ui);
// Reads the tool and the timeline besides the panel, as either source may supply the speed; the
// choice is made afresh on each run, so stopping playback returns control to the panel.
void update_blackhole_model_animation_speed(Query<quorvel_ecs::Entity, With<components::BlackHoleMarker>> roots,
                                            Query<const Children&> children, Query<AnimationPlayer&> players,
                                            Res<ui::UiConfigs> ui, Res<resources::AnimationTool> tool,
                                            Res<resources::MasterTimeline> timeline);

// The black hole's clip speed at the tool's time: the snapshots' speeds blended between the
// bracketing pair, the only one's, or the last one's outside every pair.
float snapshot_blackhole_speed(const resources::AnimationTool& tool, float t);

}  // namespace velmora::scene3d::setup

// These lines stand outside the namespace, hence the full names. Each system declared above has
// its line here; snapshot_blackhole_speed has none, being a plain function that a system calls.
QUORVEL_TYPE(velmora::scene3d::setup::DoneFlag);
QUORVEL_SYSTEM(velmora::scene3d::setup::check_astronaut_loading);
QUORVEL_SYSTEM(velmora::scene3d::setup::check_blackhole_loading);
QUORVEL_SYSTEM(velmora::scene3d::setup::inspect_astronaut_scene);
QUORVEL_SYSTEM(velmora::scene3d::setup::start_astronaut_animation);
QUORVEL_SYSTEM(velmora::scene3d::setup::start_blackhole_animation);
QUORVEL_SYSTEM(velmora::scene3d::setup::update_astronaut_model_animation_speed);
QUORVEL_SYSTEM(velmora::scene3d::setup::update_blackhole_model_animation_speed);
