#pragma once
// velmora: the start-up step that reads "master_timeline.json" and, in auto-play mode, hands
// its first animation to the authoring tool.
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "velmora/src/scene3d/resources.hpp"
#include "velmora/src/ui.hpp"

namespace velmora {

void initialize_master_timeline(scene3d::resources::MasterTimeline& timeline, scene3d::resources::AnimationTool& tool,
                                ui::UiConfigs& ui);
void initialize_master_timeline_on_startup(quorvel_ecs::ResMut<scene3d::resources::MasterTimeline> timeline,
                                           quorvel_ecs::ResMut<scene3d::resources::AnimationTool> tool,
                                           quorvel_ecs::ResMut<ui::UiConfigs> ui);

}  // namespace velmora

QUORVEL_SYSTEM(velmora::initialize_master_timeline_on_startup);
