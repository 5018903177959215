#pragma once
// velmora::ui::animation_panel: the body of the "Animation Tool" window: the saved animations
// and file actions, recording and playback, the painted timeline, the snapshot durations and the
// configuration editor of every snapshot. It keeps nothing between frames but what lives in
// `AnimationTool` and in the GUI library's memory (scroll offsets, open sections).
#include <cstddef>
#include <optional>
#include <span>

#include "gui/ui.hpp"
#include "velmora/src/scene3d/animation_tool.hpp"
#include "velmora/src/scene3d/resources.hpp"
#include "velmora/src/ui.hpp"
#include "velmora/src/warp_stars.hpp"

namespace velmora::ui::animation_panel {

using scene3d::resources::AnimationTool;

struct AnimationPanelRefs {
  AnimationTool& tool;
  UiConfigs& configs;
  scene3d::resources::PixelateSettings& pixelate;
  warp_stars::WarpStarsConfig& stars;
  scene3d::resources::GlobalBloomSettings& bloom;
  scene3d::resources::LightingSettings& lighting;
};

void animation_panel_ui(gui::Ui& ui, const AnimationPanelRefs& refs);

// The saved animations: the drop-down that loads one, Refresh and Delete.
void animation_list_row(gui::Ui& ui, AnimationTool& tool, ModelPlacement& astronaut);
// Save, Save As (names the save only) and Clear All.
void animation_file_actions_row(gui::Ui& ui, AnimationTool& tool);
// The body of snapshot i's section: selection, duration and delete, and the fourteen sections.
void snapshot_config_editor_ui(gui::Ui& ui, std::size_t i, AnimationTool& tool,
                               std::optional<std::size_t>& pending_removal);

// What "📸 Snapshot" records from the live settings.
scene3d::animation_tool::SnapshotValues panel_snapshot_values(const AnimationPanelRefs& refs);
// The model animation speed in force at `t`: 1.0 without snapshots.
float interpolated_model_speed(std::span<const scene3d::AnimationSnapshot> snapshots, float t);

}  // namespace velmora::ui::animation_panel
