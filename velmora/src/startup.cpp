/*
 * Prepares the animation state at start-up and, in auto-play mode, starts an animation and the
 * opening track. Reading the timeline file fills MasterTimeline and may start its first entry in
 * the animation tool; the auto-play step then loads its own animation into the same tool, so it
 * has to run second. A failed step logs a message and returns, leaving the application to start
 * without it. The system functions at the end unwrap the ECS resources and pass plain references
 * to the functions that do the work.
 */
#include "velmora/src/startup.hpp"

#include <cstdio>
#include <filesystem>

#include "quorvel_audio/audio.hpp"
#include "quorvel_audio/audio_source.hpp"
#include "quorvel_utils/log.hpp"
#include "velmora/src/scene3d/animation_tool.hpp"
#include "velmora/src/scene3d/master_timeline.hpp"

namespace velmora {

namespace at = scene3d::animation_tool;

// Fills the tool's list of names from the saved files. A failed listing is logged as a warning and
// start-up goes on.
void load_available_animations(scene3d::resources::AnimationTool& tool) {
  auto listed = at::list_animation_files(tool);
  if (listed.is_err()) {
    QUORVEL_WARN("velmora", "error al cargar animaciones: ", listed.error().message);
  } else {
    QUORVEL_INFO("velmora", "animaciones cargadas: ", tool.available_animations.size());
  }
}

// Loads the timeline file into the resource and, in auto-play mode, hands its first entry to the
// animation tool. The early returns for a missing, unreadable or malformed file come before the
// timeline is touched, so it keeps the values it had.
void initialize_master_timeline(scene3d::resources::MasterTimeline& timeline, scene3d::resources::AnimationTool& tool,
                                ui::UiConfigs& ui) {
  namespace mt = scene3d::master_timeline;
  QUORVEL_INFO("velmora", "inicializando master timeline");
  QUORVEL_INFO("velmora", "auto-play: ", timeline.auto_play_mode ? "true" : "false");
  const std::string path(mt::kMasterTimelineFile);
  // The file lives in the working folder, where its saves make their temporaries.
  at::remove_stale_saves(".", path);
  std::error_code ec;
  // A missing file is an ordinary start and logged as information. If status fails for another
  // reason the type is not not_found, so control goes on to the read, which has its own error
  // branch.
  if (std::filesystem::status(path, ec).type() == std::filesystem::file_type::not_found) {
    QUORVEL_INFO("velmora", "master_timeline.json no encontrado");
    return;
  }
  auto text = at::read_text_file(path, mt::kMasterTimelineFileLimit);
  if (text.is_err()) {
    QUORVEL_WARN("velmora", "error leyendo ", text.error().message);
    return;
  }
  QUORVEL_INFO("velmora", "archivo master_timeline.json encontrado");
  auto parsed = mt::parse_master_timeline_document(text.value());
  if (parsed.is_err()) {
    QUORVEL_INFO("velmora", "error parseando master_timeline.json");
    return;
  }
  QUORVEL_INFO("velmora", "json parseado: ok, ", parsed.value().entries.size(), " animaciones");
  // The entries are moved out here, so the log line that counts them has to stay above.
  timeline.entries = std::move(parsed.value().entries);
  timeline.total_duration = parsed.value().total_duration;
  if (!timeline.auto_play_mode) return;
  if (timeline.entries.empty()) {
    QUORVEL_INFO("velmora", "auto-play prendido pero sin animaciones");
    return;
  }
  const std::string name = timeline.entries.front().animation_name;
  QUORVEL_INFO("velmora", "STARTUP: Activando Animation Tool con animación '", name, "'");
  auto loaded = at::load_animation(tool, name, ui.astronaut);
  if (loaded.is_err()) {
    QUORVEL_WARN("velmora", "STARTUP: Error cargando animación '", name, "': ", loaded.error().message);
  } else {
    // Play times are set up before the tool is marked as playing, the same order the auto-play
    // step and the panel's Play button use.
    at::init_play_times(tool);
    tool.is_playing = true;
    tool.current_time = 0.0f;
    QUORVEL_INFO("velmora", "STARTUP: Animation Tool activado y reproduciendo '", name, "'");
  }
  // Reached whether or not the load worked: in this mode the animation tool does the playing, so
  // the timeline's own playback is switched off.
  timeline.is_playing = false;
  QUORVEL_INFO("velmora", "STARTUP: Master timeline desactivado en modo auto-play");
}

// Runs after the timeline step and replaces what that step started: if the first entry is already
// playing and this load succeeds, the clock goes back to 0 and the newly loaded animation plays
// instead.
void auto_play_animation(scene3d::resources::AnimationTool& tool, ui::UiConfigs& ui,
                         const scene3d::resources::MasterTimeline& timeline) {
  // Written straight to stdout and flushed, so the line appears at once and does not depend on the
  // log filter.
  std::fputs("=== AUTO PLAY ANIMATION STARTUP EJECUTANDOSE ===\n", stdout);
  std::fflush(stdout);
  QUORVEL_INFO("velmora", "auto_play_animation_on_startup ejecutándose");
  QUORVEL_INFO("velmora", "master_timeline.auto_play_mode: ", timeline.auto_play_mode ? "true" : "false");
  if (!timeline.auto_play_mode) {
    QUORVEL_INFO("velmora", "Modo --play NO detectado, saltando carga automática");
    return;
  }
  QUORVEL_INFO("velmora", "Modo --play detectado, cargando 'New Animation' en Animation Tool");
  auto loaded = at::load_animation(tool, kAutoPlayAnimation, ui.astronaut);
  if (loaded.is_err()) {
    const std::string why = "Error cargando 'New Animation': " + loaded.error().message;
    QUORVEL_WARN("velmora", why);
    // What the timeline's first entry may have started plays on; with nothing, the screen says why.
    if (!tool.is_playing) tool.idle_reason = why;
    return;
  }
  QUORVEL_INFO("velmora", "'New Animation' cargada exitosamente en Animation Tool");
  QUORVEL_INFO("velmora", "Snapshots cargados: ", tool.animation.snapshots.size());
  at::init_play_times(tool);
  tool.is_playing = true;
  tool.current_time = 0.0f;
  QUORVEL_INFO("velmora",
               "Reproducción automática iniciada en Animation Tool - is_playing: ", tool.is_playing ? "true" : "false");
}

void load_available_animations_on_startup(quorvel_ecs::ResMut<scene3d::resources::AnimationTool> tool) {
  load_available_animations(*tool);
}

void initialize_master_timeline_on_startup(quorvel_ecs::ResMut<scene3d::resources::MasterTimeline> timeline,
                                           quorvel_ecs::ResMut<scene3d::resources::AnimationTool> tool,
                                           quorvel_ecs::ResMut<ui::UiConfigs> ui) {
  initialize_master_timeline(*timeline, *tool, *ui);
}

// Registered to run after the timeline's start-up system, because both write the animation tool
// and this one's result has to stand.
void auto_play_animation_on_startup(quorvel_ecs::ResMut<scene3d::resources::AnimationTool> tool,
                                    quorvel_ecs::ResMut<ui::UiConfigs> ui,
                                    quorvel_ecs::Res<scene3d::resources::MasterTimeline> timeline) {
  auto_play_animation(*tool, *ui, *timeline);
}

// Needs no order against the other start-up steps: it reads just auto_play_mode, which none of
// them changes.
void play_startup_audio_if_auto_play(quorvel_ecs::Res<scene3d::resources::MasterTimeline> timeline,
                                     quorvel_ecs::Res<quorvel_asset::AssetServer> server,
                                     quorvel_ecs::Commands commands) {
  if (!timeline->auto_play_mode) return;
  QUORVEL_INFO("velmora", "Reproduciendo audio de inicio en modo --play");
  auto handle = server->load<quorvel_audio::audio_source::AudioSource>(std::string(kStartupTrack));
  // The handle moves into the spawned player, so this function holds no reference to the track
  // afterwards. ONCE plays it without looping.
  commands.spawn(
      std::tuple{quorvel_audio::audio::AudioPlayer<>{std::move(handle)}, quorvel_audio::audio::PlaybackSettings::ONCE});
}

}  // namespace velmora
