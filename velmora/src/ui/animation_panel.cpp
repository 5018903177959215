/*
 * Draws the animation recording panel and applies what its widgets report: a button's code runs in
 * the same draw that sees the click. The rows share one AnimationTool, which holds the loaded
 * animation, the list of saved ones and the playback and scrub clocks, so a row drawn later
 * already shows what an earlier one changed. Scrubbing goes the other way too, writing the
 * interpolated pose back into the astronaut's placement. Loops over snapshots note the requested
 * removals and duration changes and apply them after the loop, since the list must not change
 * while it is being drawn.
 */
#include "velmora/src/ui/animation_panel.hpp"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "quorvel_utils/log.hpp"
#include "velmora/src/ui/widgets.hpp"

namespace velmora::ui::animation_panel {

namespace at = scene3d::animation_tool;
namespace fs = std::filesystem;
using scene3d::AnimationSnapshot;
using widgets::format;
using widgets::kLogTarget;

namespace {

// The bare names offered in the audio box. The choice is stored as text, so a stored name outside
// this list is still shown but highlights no entry.
constexpr const char* kAudioFiles[] = {"morvek_uno.ogg", "morvek_loop.ogg", "morvek_final1.ogg", "morvek_final2.ogg"};

// Shows the pose at time t by writing it into the panel's placement. Nothing is written while the
// tool is playing, so scrubbing does not compete with playback, and without a sample the placement
// keeps its values.
void pose_astronaut(AnimationTool& tool, ModelPlacement& astronaut, float t) {
  auto sample = at::interpolate_model_transform(tool.animation.snapshots, t);
  if (sample && !tool.is_playing) {
    astronaut.position = sample->position;
    astronaut.rotation = sample->rotation;
  }
}

// Gives a UTC stamp for default file names: eight digits of date, an underscore and six of time,
// 15 characters that fit the buffer with room to spare. If the conversion fails, the epoch text
// already in the buffer is returned.
std::string utc_stamp() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  char buf[32] = "19700101_000000";
  if (gmtime_r(&now, &tm)) std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
  return buf;
}

void transport_row(gui::Ui& ui, const AnimationPanelRefs& r) {
  AnimationTool& tool = r.tool;
  ui.horizontal([&](gui::Ui& ui) {
    if (widgets::button(ui, "📸 Snapshot").clicked) at::capture_snapshot(tool, panel_snapshot_values(r));
    if (widgets::button(ui, tool.is_playing ? "⏸ Stop" : "▶ Play").clicked) {
      if (tool.is_playing) {
        tool.is_playing = false;
        // Play All is cancelled along with playback, so stopping also ends the run through the
        // list.
        tool.play_all = false;
      } else if (!tool.animation.snapshots.empty()) {
        at::init_play_times(tool);
        tool.is_playing = true;
        // Play starts from the scrub position: with the scrub at 4.0 s playback begins at 4.0 s,
        // whereas Play All begins at 0.
        tool.current_time = tool.scrub_time;
      }
    }
    if (widgets::button(ui, "▶ Play All").clicked) {
      QUORVEL_INFO(kLogTarget, "Play All button clicked");
      if (!tool.available_animations.empty()) {
        tool.play_all = true;
        tool.play_all_index = 0;
        // Copied because load_animation gets the whole tool for writing, including the list this
        // name comes from.
        const std::string first = tool.available_animations.front();
        auto loaded = at::load_animation(tool, first, r.configs.astronaut);
        if (loaded.is_ok()) {
          at::init_play_times(tool);
          tool.is_playing = true;
          tool.current_time = 0.0f;
        } else {
          std::cout << "Error loading first animation for Play All: " << loaded.error().message << std::endl;
          // The run was marked as started before the load, so a failure has to take that mark
          // back.
          tool.play_all = false;
          tool.is_playing = false;
        }
      }
    }
    if (widgets::button(ui, "↶ Undo").clicked) at::remove_last_snapshot(tool);
  });
}

// Shows the model speed without editing it. The manual figure is the value a new snapshot would
// record through panel_snapshot_values.
void model_speed_row(gui::Ui& ui, const AnimationPanelRefs& r) {
  const AnimationTool& tool = r.tool;
  ui.horizontal([&](gui::Ui& ui) {
    ui.label("Model Speed:");
    if (tool.is_playing || tool.scrub_time != tool.current_time) {
      ui.label(format("%.2f", double(interpolated_model_speed(tool.animation.snapshots, tool.current_time))));
      ui.weak("(interpolated)");
    } else {
      ui.label(format("%.2f", double(r.configs.astronaut.model_animation_speed)));
      ui.weak("(manual)");
    }
  });
}

void loop_and_audio_row(gui::Ui& ui, AnimationTool& tool) {
  ui.horizontal([&](gui::Ui& ui) {
    widgets::checkbox(ui, "Loop Animation", tool.animation.loop_animation);
    ui.weak("(when Play Times is disabled)");
    ui.separator();
    widgets::checkbox(ui, "Full Audio", tool.audio_enabled);
    widgets::combo(ui, "", "animation_audio_file", tool.audio_file, 180, [&](gui::Ui& ui) {
      for (const char* name : kAudioFiles) {
        if (widgets::selectable(ui, name, tool.audio_file == name).clicked) tool.audio_file = name;
      }
    });
  });
}

// Picks a block's colour by the first test that holds, so the order is a priority: hover,
// starfield, overlay with play times, plain overlay, then the default blue. A snapshot with both
// starfield and overlay on is therefore purple, and play times count only while the overlay is
// enabled.
gui::Color32 block_colour(const AnimationTool& tool, std::size_t i, const AnimationSnapshot& s) {
  if (tool.hovered_snapshot == i) return gui::Color32::rgb(0, 0, 0);
  const scene3d::OverlayConfig& o = s.overlay_config;
  if (o.starfield_enabled) return gui::Color32::rgb(147, 112, 219);
  if (o.enabled && o.play_times_enabled) return gui::Color32::rgb(255, 165, 0);
  if (o.enabled) return gui::Color32::rgb(100, 200, 100);
  return gui::Color32::rgb(100, 100, 200);
}

// Draws the snapshots as blocks along a time axis and turns hover and clicks back into times. The
// total duration must be above zero because positions are divided by it; the caller checks that.
// On a strip 600 wide for 12 s, a snapshot at 3 s lasting 2 s starts 150 from the left edge and is
// 100 wide.
void timeline_strip(gui::Ui& ui, const AnimationPanelRefs& r) {
  AnimationTool& tool = r.tool;
  const auto& snaps = tool.animation.snapshots;
  const gui::Painter p = ui.painter(60.0f);
  const gui::Rect area = p.rect();
  widgets::log_widget("timeline_strip", area);
  const float left = area.min.x, top = area.min.y, bottom = area.max.y;
  const float w = area.max.x - area.min.x;
  const float total = tool.animation.total_duration;
  const gui::Color32 light = gui::Color32::rgb(220, 220, 220);
  p.rect_filled(area, 4.0f, gui::Color32::rgb(40, 40, 40));
  for (std::size_t i = 0; i < snaps.size(); ++i) {
    const AnimationSnapshot& s = snaps[i];
    const float x0 = left + w * s.timestamp / total;
    const float x1 = x0 + w * s.duration / total;
    const gui::Rect block{{x0, top + 10.0f}, {x1, bottom - 10.0f}};
    // The hover state is updated further down, after the blocks are drawn, so the highlight
    // follows the pointer one draw later.
    p.rect_filled(block, 2.0f, block_colour(tool, i, s));
    p.rect_stroke(block, 2.0f, gui::Stroke{1.0f, light});
    p.text({x0 + 2.0f, top + 12.0f}, s.name, light, 10.0f);
    p.text({x0 + 2.0f, bottom - 22.0f}, format("%.1fs", double(s.duration)), light, 9.0f);
  }
  // The red marker follows the playback clock while playing and the scrub position otherwise;
  // stopped at 0 it is not drawn.
  if (tool.is_playing || tool.scrub_time > 0.0f) {
    const float t = tool.is_playing ? tool.current_time : tool.scrub_time;
    const float x = left + w * t / total;
    p.line({x, top}, {x, bottom}, gui::Stroke{2.0f, gui::Color32::rgb(255, 0, 0)});
  }
  if (p.hovered() && p.has_hover_pos()) {
    // The inverse of the drawing formula: with the same 600 and 12 s, a pointer 150 from the left
    // edge gives 3 s.
    const float tp = total * (p.hover_pos().x - left) / w;
    tool.hovered_snapshot.reset();
    for (std::size_t i = 0; i < snaps.size(); ++i) {
      // Both ends count as inside and the search stops at the first hit, so on the shared edge of
      // two adjoining blocks the earlier one is chosen.
      if (snaps[i].timestamp <= tp && tp <= snaps[i].timestamp + snaps[i].duration) {
        tool.hovered_snapshot = i;
        break;
      }
    }
  } else if (!p.hovered()) {
    tool.hovered_snapshot.reset();
  }
  if (p.clicked() && p.has_press_pos()) {
    // Clamped so that rounding at the strip's edges cannot put the scrub position outside the
    // animation.
    tool.scrub_time = std::clamp(total * (p.press_pos().x - left) / w, 0.0f, total);
    pose_astronaut(tool, r.configs.astronaut, tool.scrub_time);
  }
}

void durations_list(gui::Ui& ui, AnimationTool& tool) {
  std::vector<std::pair<std::size_t, float>> edits;
  std::optional<std::size_t> removal;
  auto& snaps = tool.animation.snapshots;
  ui.scroll_area("snapshot_durations", 150.0f, [&](gui::Ui& ui) {
    for (std::size_t i = 0; i < snaps.size(); ++i) {
      ui.id_scope(format("duration_%zu", i), [&](gui::Ui& ui) {
        ui.horizontal([&](gui::Ui& ui) {
          ui.label(format("snap_%03zu:", i + 1));
          ui.label(format("@%.1fs", double(snaps[i].timestamp)));
          // Unsettled: a stored length outside the range (a 0.0 s finale) is kept until the
          // author moves this slider.
          float copy = snaps[i].duration;
          if (widgets::slider(ui, "duration", copy, 0.1f, 40.0f, {.suffix = "s", .text = "Duration"}).changed)
            edits.emplace_back(i, copy);
          if (widgets::button(ui, "Delete").clicked) removal = i;
          ui.tooltip("Delete snapshot");
        });
      });
    }
  });
  // Edits go first because their indexes refer to the list as it was drawn; removing snapshot 1
  // beforehand would make an edit meant for index 2 land on its neighbour.
  for (const auto& [i, d] : edits) at::set_snapshot_duration(tool, i, d);
  if (removal && *removal < snaps.size()) at::remove_snapshot(tool, *removal, true);
}

// Draws one collapsible editor per snapshot. The editors get the shared removal variable, and the
// removal waits until the loop is over so that the snapshots still to be drawn keep their indexes.
void configuration_area(gui::Ui& ui, AnimationTool& tool) {
  ui.scroll_area_fill("snapshot_configurations", [&](gui::Ui& ui) {
    ui.heading("📸 Snapshots & Configurations");
    auto& snaps = tool.animation.snapshots;
    if (snaps.empty()) {
      ui.label("No snapshots available. Create snapshots using the main controls above.");
      return;
    }
    std::optional<std::size_t> removal;
    for (std::size_t i = 0; i < snaps.size(); ++i) {
      const std::string header = format("📸 Snapshot %zu - %.2fs", i + 1, double(snaps[i].timestamp));
      // The id is built from the index, since the visible header contains the timestamp and
      // changes when the timing does.
      widgets::collapsing(ui, header, format("snapshot_%zu", i),
                          [&](gui::Ui& ui) { snapshot_config_editor_ui(ui, i, tool, removal); });
      ui.separator();
    }
    if (removal) at::remove_snapshot(tool, *removal, false);
  });
}

}  // namespace

// Interpolates linearly between the two snapshots around t. With speed 1.0 at 2 s and 3.0 at 6 s,
// t = 3 gives 1.0 + 1/4 * 2.0 = 1.5. An empty list gives the neutral speed 1.0, and a single
// snapshot its own speed at any time.
float interpolated_model_speed(std::span<const AnimationSnapshot> s, float t) {
  if (s.empty()) return 1.0f;
  if (s.size() == 1) return s.front().model_animation_speed;
  for (std::size_t i = 0; i + 1 < s.size(); ++i) {
    const AnimationSnapshot& a = s[i];
    const AnimationSnapshot& b = s[i + 1];
    // The half-open test also protects the division: two snapshots with equal timestamps can never
    // satisfy it, so the difference below is above zero.
    if (a.timestamp <= t && t < b.timestamp) {
      return a.model_animation_speed +
             (t - a.timestamp) / (b.timestamp - a.timestamp) * (b.model_animation_speed - a.model_animation_speed);
    }
  }
  // A time that no interval holds, such as one at or past the last timestamp, gets the last
  // snapshot's speed.
  return s.back().model_animation_speed;
}

// Gathers the values a snapshot records from the panel's record and the lighting, pixelation,
// starfield and bloom settings. It returns them by value and changes none of its sources;
// transport_row passes the result to capture_snapshot.
at::SnapshotValues panel_snapshot_values(const AnimationPanelRefs& r) {
  const UiConfigs& c = r.configs;
  at::SnapshotValues v;
  v.position = c.astronaut.position;
  v.rotation = c.astronaut.rotation;
  v.model_animation_speed = c.astronaut.model_animation_speed;
  v.astronaut_config = scene3d::AstronautConfig{};
  v.astronaut_config.scale = c.astronaut_scale;
  v.astronaut_config.animation_speed = c.astronaut.model_animation_speed;
  v.astronaut_config.manual_control_enabled = c.astronaut.manual_control_enabled;
  v.blackhole_position = c.blackhole.position;
  v.blackhole_rotation = c.blackhole.rotation;
  v.blackhole_config = scene3d::BlackHoleConfig{c.blackhole_scale, c.blackhole.manual_control_enabled,
                                                c.blackhole.animation_speed, c.blackhole_visible};
  // The camera part is a fixed default and does not come from the panel.
  v.camera_config = scene3d::CameraConfig::record_default();
  v.lighting_config = {r.lighting.ambient_brightness, r.lighting.directional_illuminance,
                       r.lighting.point_light_intensity, r.lighting.enabled};
  v.pixelate_block_size = r.pixelate.block_size;
  v.pixelate_enabled = false;
  v.starfield_config = warp_stars::starfield_snapshot(r.stars);
  v.bloom_config = scene3d::BloomConfig{r.bloom.enabled, r.bloom.intensity, r.bloom.threshold, r.bloom.knee, 1.0f};
  const scene3d::tunel::TunnelConfig& t = c.tunnel;
  scene3d::TunnelSnapshotConfig tc;
  tc.position = t.position;
  tc.rotation = t.rotation;
  tc.scale = t.scale;
  tc.animation_speed = t.animation_speed;
  // The record keeps just a sign for the scroll direction: a y of 0.2 becomes 1, while 0 and
  // negative values become -1. The x part is not recorded.
  tc.uv_direction = t.uv_direction.y <= 0.0f ? -1 : 1;
  tc.uv_rotation_z = t.uv_rotation_z;
  tc.scroll_speed = t.scroll_speed;
  tc.visible = t.visible;
  tc.manual_control_enabled = t.manual_control_enabled;
  tc.wireframe_enabled = t.wireframe_enabled;
  tc.selected_texture_index = t.selected_texture_index;
  // From here to the checkerboard scale the values are constants, so captures agree on them
  // whatever the panel shows.
  tc.tunnel_material_base_color = {1.0f, 1.0f, 1.0f, 1.0f};
  tc.tunnel_material_uv_offset = {0.0f, 0.0f};
  tc.tunnel_material_fade_start = 0.5f;
  tc.tunnel_material_fade_length = 0.3f;
  tc.tunnel_material_emissive_strength = 1.0f;
  tc.checkerboard_scale = 1.0f;
  v.tunnel_config = tc;
  v.flash_config = c.flash;
  return v;
}

void animation_list_row(gui::Ui& ui, AnimationTool& tool, ModelPlacement& astronaut) {
  ui.horizontal([&](gui::Ui& ui) {
    ui.label("Animation:");
    const auto& names = tool.available_animations;
    // The stored index can lie past the end of the list, so it is checked before it is used; an
    // index outside the list shows the prompt text.
    const bool in_range = tool.selected_animation < names.size();
    const std::string shown = names.empty() ? "No animations" : in_range ? names[tool.selected_animation] : "Select...";
    widgets::combo(ui, "", "animation_list", shown, 0, [&](gui::Ui& ui) {
      // The loop runs over a copy because a click loads an animation through the tool that owns
      // the list.
      const std::vector<std::string> copy = tool.available_animations;
      for (std::size_t i = 0; i < copy.size(); ++i) {
        ui.id_scope(format("animation_%zu", i), [&](gui::Ui& ui) {
          if (widgets::selectable(ui, copy[i], tool.selected_animation == i).clicked) {
            // The selection moves with a load that succeeds, so a failed one leaves the list
            // naming what is still loaded.
            auto loaded = at::load_animation(tool, copy[i], astronaut);
            if (loaded.is_err()) std::cout << "Error loading animation: " << loaded.error().message << std::endl;
          }
        });
      }
    });
    if (widgets::button(ui, "Refresh").clicked) {
      auto listed = at::list_animation_files(tool);
      if (listed.is_err()) std::cout << "Error scanning animations: " << listed.error().message << std::endl;
    }
    ui.tooltip("Refresh");
    if (widgets::button(ui, "Delete").clicked && tool.selected_animation < tool.available_animations.size()) {
      const std::string name = tool.available_animations[tool.selected_animation];
      // The name becomes part of a path that is about to be deleted, so a name that fails the
      // check must stop here, before the path is built.
      if (auto ok = at::check_animation_name(name); ok.is_err()) {
        std::cout << "Error deleting animation: " << ok.error().message << std::endl;
        return;
      }
      const std::string path = std::string(at::kAnimationsFolder) + "/" + name + ".toml";
      std::error_code ec;
      // A file that is already gone is not an error: the removal is skipped and the tool's own
      // state is still tidied below.
      if (fs::exists(path, ec)) {
        // remove can return false without setting an error when there was nothing to delete, which
        // is why the message has a text of its own for that case.
        if (!fs::remove(path, ec) || ec) {
          std::cout << "Error deleting animation: " << (ec ? ec.message() : "not removed") << std::endl;
          return;
        }
        QUORVEL_INFO(kLogTarget, "Archivo de animación eliminado: animations/", name, ".toml");
        auto listed = at::list_animation_files(tool);
        if (listed.is_err()) {
          std::cout << "Error deleting animation: " << listed.error().message << std::endl;
          return;
        }
      }
      if (tool.animation.name == name) {
        // What plays is gone with it: stopped as the Stop button stops it.
        tool.is_playing = false;
        tool.play_all = false;
        at::clear_snapshots(tool);
        tool.animation.name = "default";
        tool.loaded_file.clear();
      }
      // The loaded file's name is kept apart from the animation's name, so it needs its own check
      // when the two differ.
      if (tool.loaded_file == name) tool.loaded_file.clear();
      // The list may have been rebuilt and the old index may name another file: with entry 1 of
      // three deleted, the former entry 2 is now entry 1.
      at::select_loaded_file(tool);
    }
    ui.tooltip("Delete Selected Animation");
  });
}

void animation_file_actions_row(gui::Ui& ui, AnimationTool& tool) {
  ui.horizontal([&](gui::Ui& ui) {
    if (widgets::button(ui, "Save").clicked && !tool.animation.snapshots.empty()) {
      auto saved = at::save_animation(tool);
      if (saved.is_err()) {
        std::cout << "Error saving animation: " << saved.error().message << std::endl;
      } else {
        QUORVEL_INFO(kLogTarget, "Animación guardada en: ", saved.value());
        // Listed again so that a newly written file shows up in the animation box.
        auto listed = at::list_animation_files(tool);
        if (listed.is_err()) std::cout << "Error refreshing animations: " << listed.error().message << std::endl;
      }
    }
    if (widgets::button(ui, "📁 Save As...").clicked && !tool.animation.snapshots.empty()) {
      tool.panel_saving = true;
      // The stamped name is just a suggestion for an empty field; a name entered earlier is kept.
      if (tool.save_name.empty()) tool.save_name = "animation_" + utc_stamp();
    }
    if (widgets::button(ui, "Clear All").clicked) at::clear_snapshots(tool);
  });
}

void animation_panel_ui(gui::Ui& ui, const AnimationPanelRefs& r) {
  AnimationTool& tool = r.tool;
  ui.heading("Animation Recording");
  ui.horizontal([&](gui::Ui& ui) {
    // Closing clears a flag and nothing more, so the rest of the panel is still drawn in this
    // call.
    if (widgets::button(ui, "❌").clicked) tool.panel_window_open = false;
  });
  ui.separator();
  animation_list_row(ui, tool, r.configs.astronaut);
  animation_file_actions_row(ui, tool);
  ui.separator();
  transport_row(ui, r);
  ui.horizontal([&](gui::Ui& ui) {
    ui.label("Speed:");
    widgets::slider(ui, "playback_speed", tool.playback_speed, 0.1f, 3.0f,
                    {.step = 0.1, .text = "x", .settle = gui::Settle::EveryDraw});
    if (widgets::button(ui, "Reset").clicked) tool.playback_speed = 1.0f;
  });
  model_speed_row(ui, r);
  loop_and_audio_row(ui, tool);
  ui.separator();
  const auto& snaps = tool.animation.snapshots;
  // Drawn after the button rows, so the figures include a capture, undo or load made in this same
  // draw.
  widgets::label(ui, format("Snapshots: %zu | Duration: %.1fs", snaps.size(), double(tool.animation.total_duration)));
  if (!snaps.empty()) {
    ui.separator();
    widgets::label(ui, "Timeline:");
    // Snapshots can exist while the total is still 0; the strip divides by the total, so it is
    // left out then.
    if (tool.animation.total_duration > 0.0f) timeline_strip(ui, r);
  }
  // The slider's upper bound is the total duration, so without a length there is no range to
  // scrub.
  if (tool.animation.total_duration > 0.0f) {
    ui.horizontal([&](gui::Ui& ui) {
      ui.label("Scrub:");
      if (widgets::slider(ui, "scrub", tool.scrub_time, 0.0f, tool.animation.total_duration,
                          {.suffix = "s", .settle = gui::Settle::EveryDraw})
              .changed)
        pose_astronaut(tool, r.configs.astronaut, tool.scrub_time);
    });
  }
  ui.separator();
  if (!snaps.empty()) {
    ui.separator();
    ui.label("Snapshot Durations:");
    durations_list(ui, tool);
  }
  ui.separator();
  configuration_area(ui, tool);
}

}  // namespace velmora::ui::animation_panel
