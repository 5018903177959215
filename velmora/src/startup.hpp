#pragma once
// velmora: the start-up steps: list the saved animations, read "master_timeline.json" (in
// auto-play mode its first animation goes to the authoring tool), start "New Animation" and
// the start-up track in auto-play mode.
#include "quorvel_asset/server.hpp"
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "velmora/src/scene3d/resources.hpp"
#include "velmora/src/ui.hpp"

namespace velmora {

// The animation every auto-play start plays, and the track it starts with.
inline constexpr std::string_view kAutoPlayAnimation = "New Animation";
inline constexpr std::string_view kStartupTrack = "audio/morvek_uno.ogg";

void load_available_animations(scene3d::resources::AnimationTool& tool);
void initialize_master_timeline(scene3d::resources::MasterTimeline& timeline, scene3d::resources::AnimationTool& tool,
                                ui::UiConfigs& ui);
void auto_play_animation(scene3d::resources::AnimationTool& tool, ui::UiConfigs& ui,
                         const scene3d::resources::MasterTimeline& timeline);

void load_available_animations_on_startup(quorvel_ecs::ResMut<scene3d::resources::AnimationTool> tool);
void initialize_master_timeline_on_startup(quorvel_ecs::ResMut<scene3d::resources::MasterTimeline> timeline,
                                           quorvel_ecs::ResMut<scene3d::resources::AnimationTool> tool,
                                           quorvel_ecs::ResMut<ui::UiConfigs> ui);
void auto_play_animation_on_startup(quorvel_ecs::ResMut<scene3d::resources::AnimationTool> tool,
                                    quorvel_ecs::ResMut<ui::UiConfigs> ui,
                                    quorvel_ecs::Res<scene3d::resources::MasterTimeline> timeline);
void play_startup_audio_if_auto_play(quorvel_ecs::Res<scene3d::resources::MasterTimeline> timeline,
                                     quorvel_ecs::Res<quorvel_asset::AssetServer> server,
                                     quorvel_ecs::Commands commands);

}  // namespace velmora

QUORVEL_SYSTEM(velmora::load_available_animations_on_startup);
QUORVEL_SYSTEM(velmora::initialize_master_timeline_on_startup);
QUORVEL_SYSTEM(velmora::auto_play_animation_on_startup);
QUORVEL_SYSTEM(velmora::play_startup_audio_if_auto_play);
