/*
 * Moves the master timeline through its entries while it plays outside auto-play mode, and flips
 * the shared GUI visibility flag when X is pressed. The system hands the frame's delta to the step
 * function, which scales it by the playback speed, adds it to the current time and goes to the
 * next entry once the duration is reached.
 */
#include <cstdio>

#include "quorvel_utils/log.hpp"
#include "velmora/src/scene3d/master_timeline.hpp"

namespace velmora::scene3d::master_timeline {

namespace {
std::string two_decimals(float v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(v));
  return buf;
}
}  // namespace

void master_timeline_playback_step(MasterTimeline& tl, quorvel_utils::Duration delta) {
  if (tl.auto_play_mode || !tl.is_playing || tl.entries.empty()) return;
  const std::size_t n = tl.entries.size();
  if (tl.current_index < n) {
    const MasterTimelineEntry& e = tl.entries[tl.current_index];
    QUORVEL_INFO("velmora::scene3d::master_timeline", "MASTER TIMELINE: Reproduciendo '", e.animation_name,
                 "' - Tiempo: ", two_decimals(tl.current_time), "/", two_decimals(e.duration));
  }
  const float secs = static_cast<float>(delta.as_secs()) + static_cast<float>(delta.subsec_nanos()) / 1e9f;
  tl.current_time += tl.playback_speed * secs;
  // At most one entry ends per step, and the overshoot is dropped: at 4.9 of 5.0 s, a step of 0.3
  // gives 5.2, so the next entry starts at 0, not at 0.2.
  if (tl.current_index < n && tl.current_time >= tl.entries[tl.current_index].duration) {
    QUORVEL_INFO("velmora::scene3d::master_timeline", "MASTER TIMELINE: Animación '",
                 tl.entries[tl.current_index].animation_name, "' terminada, pasando a la siguiente");
    ++tl.current_index;
    tl.current_time = 0.0f;
    // Past the last entry the cursor goes back to the first, so a later play starts from the top.
    if (tl.current_index >= n) {
      QUORVEL_INFO("velmora::scene3d::master_timeline",
                   "MASTER TIMELINE: Todas las animaciones terminadas, deteniendo reproducción");
      tl.is_playing = false;
      tl.current_index = 0;
      tl.current_time = 0.0f;
    }
  }
}

void master_timeline_playback_system(quorvel_ecs::ResMut<MasterTimeline> timeline,
                                     quorvel_ecs::Res<quorvel_time::time::Time<>> time) {
  // The conditions are read through get() first, so an idle frame does not take mutable access to
  // the timeline.
  const MasterTimeline& now = timeline.get();
  if (now.auto_play_mode || !now.is_playing || now.entries.empty()) return;
  master_timeline_playback_step(*timeline, time->delta());
}

void toggle_master_timeline_gui(
    quorvel_ecs::Res<quorvel_input::button_input::ButtonInput<quorvel_input::keyboard::KeyCode>> keys,
    quorvel_ecs::ResMut<GlobalGuiToggle> toggle) {
  if (keys->just_pressed(quorvel_input::keyboard::KeyCode::KeyX)) toggle->visible = !toggle->visible;
}

}  // namespace velmora::scene3d::master_timeline
