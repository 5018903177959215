#pragma once
// velmora::ui::tabs: the panel's tab pages. Each is a routine without state of its own, drawn
// every frame inside its window, handed a copy of the tool's playing flag (which locks every
// control) and the resources it edits; edits land in the resources during the call, so the
// systems that read them see them in the same frame. Record buttons copy a page's values into
// the snapshot selected in the Animation Tool window (the nova page: the last snapshot).
//
// Each page returns whether it marked the authoring tool changed: the nova page in every frame
// (it takes write access at its start), the others only when a record button was clicked with
// a snapshot selected.
#include "gui/ui.hpp"
#include "velmora/src/nova.hpp"
#include "velmora/src/overlay/resources.hpp"
#include "velmora/src/scene3d/resources.hpp"
#include "velmora/src/ui.hpp"
#include "velmora/src/warp_stars.hpp"

namespace velmora::ui::tabs {

using scene3d::resources::AnimationTool;

bool astronaut_tab_ui(gui::Ui& ui, bool playing, UiConfigs& configs, scene3d::resources::PixelateSettings& pixelate,
                      overlay::resources::GlobalOverlayToggle& overlay, AnimationTool& tool);
bool blackhole_tab_ui(gui::Ui& ui, bool playing, UiConfigs& configs, AnimationTool& tool);
bool tunnel_tab_ui(gui::Ui& ui, bool playing, UiConfigs& configs, AnimationTool& tool);
bool starfield_tab_ui(gui::Ui& ui, bool playing, warp_stars::WarpStarsConfig& stars, AnimationTool& tool);
bool nova_tab_ui(gui::Ui& ui, bool playing, UiConfigs& configs, AnimationTool& tool, nova::NovaResetRequest& reset);
bool bloom_tab_ui(gui::Ui& ui, bool playing, scene3d::resources::GlobalBloomSettings& bloom, AnimationTool& tool);
bool lighting_tab_ui(gui::Ui& ui, bool playing, scene3d::resources::LightingSettings& lighting, AnimationTool& tool);
bool flash_tab_ui(gui::Ui& ui, bool playing, UiConfigs& configs, AnimationTool& tool);

// The snapshot a record button writes: the selected one when it is inside the list, else none.
// With no selection `none_message` (when not empty) is logged; with one, `marked` is set, since
// the tool is then taken for writing whether or not the index is inside the list.
scene3d::AnimationSnapshot* record_target(AnimationTool& tool, std::string_view none_message, bool& marked);

}  // namespace velmora::ui::tabs
