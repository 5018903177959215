#include "velmora/src/startup.hpp"

#include <fstream>
#include <sstream>

#include "quorvel_utils/log.hpp"
#include "velmora/src/scene3d/animation_tool.hpp"
#include "velmora/src/scene3d/master_timeline.hpp"

namespace velmora {

void initialize_master_timeline(scene3d::resources::MasterTimeline& timeline, scene3d::resources::AnimationTool& tool,
                                ui::UiConfigs& ui) {
  namespace mt = scene3d::master_timeline;
  namespace at = scene3d::animation_tool;
  QUORVEL_INFO("velmora", "inicializando master timeline");
  QUORVEL_INFO("velmora", "auto-play: ", timeline.auto_play_mode ? "true" : "false");
  std::ifstream in{std::string(mt::kMasterTimelineFile), std::ios::binary};
  std::ostringstream buf;
  if (in) buf << in.rdbuf();
  const std::string text = std::move(buf).str();
  if (!in || in.bad() || !at::valid_utf8(text)) {
    QUORVEL_INFO("velmora", "master_timeline.json no encontrado");
    return;
  }
  QUORVEL_INFO("velmora", "archivo master_timeline.json encontrado");
  auto parsed = mt::parse_master_timeline_document(text);
  if (parsed.is_err()) {
    QUORVEL_INFO("velmora", "error parseando master_timeline.json");
    return;
  }
  QUORVEL_INFO("velmora", "json parseado: ok, ", parsed.value().entries.size(), " animaciones");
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
    at::init_play_times(tool);
    tool.is_playing = true;
    tool.current_time = 0.0f;
    QUORVEL_INFO("velmora", "STARTUP: Animation Tool activado y reproduciendo '", name, "'");
  }
  timeline.is_playing = false;
  QUORVEL_INFO("velmora", "STARTUP: Master timeline desactivado en modo auto-play");
}

void initialize_master_timeline_on_startup(quorvel_ecs::ResMut<scene3d::resources::MasterTimeline> timeline,
                                           quorvel_ecs::ResMut<scene3d::resources::AnimationTool> tool,
                                           quorvel_ecs::ResMut<ui::UiConfigs> ui) {
  initialize_master_timeline(*timeline, *tool, *ui);
}

}  // namespace velmora
