#pragma once
// velmora::scene3d::master_timeline: the master timeline's own clock, the panel toggle key,
// and the file "master_timeline.json".
//
//   auto data = parse_master_timeline_document(text);   // refuses duplicate keys
//   save_master_timeline(timeline);                     // temporary file, then rename
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <span>

#include "gui/ui.hpp"
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_gui/context.hpp"
#include "quorvel_input/button_input.hpp"
#include "quorvel_input/keyboard.hpp"
#include "quorvel_time/time.hpp"
#include "quorvel_utils/duration.hpp"
#include "quorvel_utils/result.hpp"
#include "velmora/src/gui_state.hpp"
#include "velmora/src/scene3d/resources.hpp"

namespace velmora::scene3d::master_timeline {

using resources::MasterTimeline;
using resources::MasterTimelineEntry;

inline constexpr std::string_view kMasterTimelineFile = "master_timeline.json";
// The most a master timeline file may hold: an entry is under 100 bytes, so this is tens of
// thousands of them, far past any show, while a file with no end is refused at once.
inline constexpr std::uint64_t kMasterTimelineFileLimit = std::uint64_t{4} << 20;

struct MasterTimelineData {
  std::vector<MasterTimelineEntry> entries;
  float total_duration = 0.0f;
  bool auto_play = false;

  friend bool operator==(const MasterTimelineData&, const MasterTimelineData&) = default;
};

struct MasterTimelineFileError {
  std::string message;

  std::string display_format() const { return message; }
  std::string debug_format() const { return "MasterTimelineFileError(" + message + ")"; }
};

quorvel_utils::Result<MasterTimelineData, MasterTimelineFileError> parse_master_timeline_document(
    std::string_view text);
// Refuses a duration that is not finite (JSON has no such number) and a name that is not UTF-8
// (JSON text is UTF-8, and the reader refuses a file that is not).
quorvel_utils::Result<std::string, MasterTimelineFileError> write_master_timeline_document(
    const MasterTimelineData& data);
// The shortest text that reads back as the same 32-bit float, ".0" on whole numbers.
std::string json_float(float value);
// Writes `timeline` to the file and prints the outcome: the success line on the standard
// output, the error line on the standard error stream.
quorvel_utils::Result<void, MasterTimelineFileError> save_master_timeline(const MasterTimeline& timeline);

void master_timeline_playback_step(MasterTimeline& timeline, quorvel_utils::Duration delta);
void master_timeline_playback_system(quorvel_ecs::ResMut<MasterTimeline> timeline,
                                     quorvel_ecs::Res<quorvel_time::time::Time<>> time);
// Each saved animation's record read from "animations/<name>.toml", or the placeholder
// "New Animation" record when the file cannot be read or parsed.
std::vector<AnimationData> read_animation_records(std::span<const std::string> names);
// The "MASTER" window: the saved animations, the buttons that build the timeline from them,
// the timeline's entries, its transport, speed and "Guardar"; `records` pairs with
// `timeline.available_animations`.
void master_timeline_window_ui(gui::Ui& ui, MasterTimeline& timeline, std::span<const AnimationData> records);
// The window's content, drawn into the current region.
void master_timeline_window_body(gui::Ui& ui, MasterTimeline& timeline, std::span<const AnimationData> records);
// Drawn only while the window is enabled and visible and the panel shows the "Master" tab.
bool master_timeline_window_shown(const MasterTimeline& timeline, const GlobalGuiToggle& toggle,
                                  const GuiTabState& tab);
void master_timeline_gui_system(quorvel_gui::GuiContexts contexts, quorvel_ecs::ResMut<MasterTimeline> timeline,
                                quorvel_ecs::Res<resources::AnimationTool> tool,
                                quorvel_ecs::Res<GlobalGuiToggle> toggle, quorvel_ecs::Res<GuiTabState> tab);
void toggle_master_timeline_gui(
    quorvel_ecs::Res<quorvel_input::button_input::ButtonInput<quorvel_input::keyboard::KeyCode>> keys,
    quorvel_ecs::ResMut<GlobalGuiToggle> toggle);

}  // namespace velmora::scene3d::master_timeline

QUORVEL_TYPE(velmora::scene3d::master_timeline::MasterTimelineFileError);
QUORVEL_SYSTEM(velmora::scene3d::master_timeline::master_timeline_playback_system);
QUORVEL_SYSTEM(velmora::scene3d::master_timeline::toggle_master_timeline_gui);
QUORVEL_SYSTEM(velmora::scene3d::master_timeline::master_timeline_gui_system);
