// The configuration editor of one snapshot: its selection, duration and fourteen sections.
#include <limits>
#include <optional>
#include <string>

#include "velmora/src/ui/animation_panel.hpp"
#include "velmora/src/ui/widgets.hpp"

namespace velmora::ui::animation_panel {

using namespace scene3d;
using widgets::format;
using widgets::Slider;
using widgets::slider_row;

namespace {

// Slightly above pi, so a stored value of exactly pi still lies within the slider's range.
constexpr float kUvRotationLimit = 3.1416f;

void checkbox_row(gui::Ui& ui, std::string_view text, bool& value) {
  ui.horizontal([&](gui::Ui& ui) { widgets::checkbox(ui, text, value); });
}

// One selectable entry per name; "Sin audio" clears the file.
void audio_file_chooser(gui::Ui& ui, std::span<const char* const> names, std::string_view shown,
                        std::optional<std::string>& file) {
  // shown must not alias file: a click rewrites or resets file while the loop goes on comparing
  // shown with the remaining names. Both callers pass a view of their own copied string.
  for (const char* name : names) {
    if (widgets::selectable(ui, name, shown == name).clicked) {
      // The label stands for an empty optional, and callers show an empty optional under the same
      // label. Picking "copiado.ogg" stores that text; picking "Sin audio" leaves no file name at
      // all.
      if (std::string_view(name) == "Sin audio") {
        file.reset();
      } else {
        file = name;
      }
    }
  }
}

// As in the other section functions, the widgets work on the snapshot's own fields and nothing is
// returned, so the caller learns of no edit. A field that needs follow-up work after a change, as
// the snapshot duration does in snapshot_config_editor_ui, cannot simply be added as another row.
void starfield_section(gui::Ui& ui, StarfieldConfig& c) {
  checkbox_row(ui, "Enabled", c.enabled);
  // The starfield's own duration; it may go down to 0 and leaves the snapshot's timing alone,
  // which is set through set_snapshot_duration.
  slider_row(ui, "Duration:", "duration", c.duration, 0.0f, 60.0f, {0.1});
  slider_row(ui, "Intensity:", "intensity", c.intensity, 0.0f, 2.0f, {0.01});
  checkbox_row(ui, "Warp Enabled", c.warp_enabled);
  checkbox_row(ui, "Loop Enabled", c.loop_enabled);
  ui.separator();
  ui.label("Transformación del Starfield:");
  slider_row(ui, "Posición X:", "pos_x", c.position.x, -1000.0f, 1000.0f);
  slider_row(ui, "Posición Y:", "pos_y", c.position.y, -1000.0f, 1000.0f);
  slider_row(ui, "Posición Z:", "pos_z", c.position.z, -1000.0f, 1000.0f);
  slider_row(ui, "Rotación X:", "rot_x", c.rotation.x, -180.0f, 180.0f, {1.0});
  slider_row(ui, "Rotación Y:", "rot_y", c.rotation.y, -180.0f, 180.0f, {1.0});
  slider_row(ui, "Rotación Z:", "rot_z", c.rotation.z, -180.0f, 180.0f, {1.0});
  // Scale, star size and spawn rate are dragged with no min or max passed here, unlike the sliders
  // around them.
  widgets::drag_row(ui, "Escala:", "scale", c.scale, {.speed = 0.1});
  widgets::drag_row(ui, "Star Size:", "star_size", c.star_size, {.speed = 0.1});
  widgets::drag_u64_row(ui, "Max Stars:", "max_stars", c.max_stars, 10, 10, 5000);
  widgets::drag_row(ui, "Spawn Rate:", "spawn_rate", c.spawn_rate, {.speed = 1.0});
  // The whole 64-bit range is allowed, and the integer row keeps each seed exact; a float slider
  // would merge neighbours above 2^24, such as 16777216 and 16777217.
  widgets::drag_u64_row(ui, "Spawn Seed:", "spawn_seed", c.spawn_seed, 1, 0, std::numeric_limits<std::uint64_t>::max());
  slider_row(ui, "Line Length Multiplier:", "line_len", c.line_length_multiplier, 0.0f, 5.0f);
  slider_row(ui, "Center Gap Radius:", "gap", c.center_gap_radius, 0.0f, 200.0f);
  checkbox_row(ui, "Reverse Direction", c.reverse_direction);
}

void bloom_section(gui::Ui& ui, BloomConfig& c) {
  checkbox_row(ui, "Enabled", c.enabled);
  slider_row(ui, "Intensity:", "intensity", c.intensity, 0.0f, 2.0f, {0.01});
  slider_row(ui, "Threshold:", "threshold", c.threshold, 0.0f, 2.0f, {0.01});
  slider_row(ui, "Knee:", "knee", c.knee, 0.0f, 1.0f, {0.01});
  slider_row(ui, "Scale:", "scale", c.scale, 0.1f, 3.0f, {0.01});
}

// The snapshot index is needed only to build the two combo ids; for snapshot 2 they are
// direction_2 and audio_2.
void overlay_section(gui::Ui& ui, std::size_t i, OverlayConfig& c) {
  static constexpr const char* kOverlayAudio[] = {"Sin audio", "asustado.ogg", "copiado.ogg", "enojado.ogg"};
  checkbox_row(ui, "Habilitar Overlay", c.enabled);
  ui.horizontal([&](gui::Ui& ui) {
    ui.label("Frames:");
    ui.drag_u64("start_frame", c.start_frame, 0.25, 0, 100);
    ui.label("-");
    ui.drag_u64("end_frame", c.end_frame, 0.25, 0, 100);
  });
  ui.horizontal([&](gui::Ui& ui) {
    ui.label("Duration/Frame:");
    // The lower bound keeps the time per frame above zero: 0.01 s means 100 frames a second, 2 s
    // one frame every two seconds.
    ui.drag("per_frame", c.duration_per_frame, {.speed = 0.01, .min = 0.01f, .max = 2.0});
    ui.label("s");
  });
  ui.horizontal([&](gui::Ui& ui) {
    ui.label("Direction:");
    const char* shown = c.direction == OverlayDirection::Backward ? "Backward" : "Forward";
    widgets::combo(ui, "", format("direction_%zu", i), shown, 0, [&](gui::Ui& ui) {
      widgets::selectable_value(ui, c.direction, OverlayDirection::Forward, "Forward");
      widgets::selectable_value(ui, c.direction, OverlayDirection::Backward, "Backward");
    });
  });
  slider_row(ui, "Shake Intensity:", "shake", c.shake_intensity, 0.0f, 10.0f);
  checkbox_row(ui, "Loop Sequence", c.loop_sequence);
  checkbox_row(ui, "Permitir repeticiones", c.play_times_enabled);
  // Unticking hides the row but leaves play_times as it was, so ticking it again brings the
  // earlier count back.
  if (c.play_times_enabled) {
    // drag_u64 edits a 64-bit value by reference and play_times is narrower, hence the local.
    // Counts of 1 to 100 fit in 32 bits, so the cast back loses nothing for them.
    std::uint64_t times = c.play_times;
    ui.horizontal([&](gui::Ui& ui) {
      ui.label("Repeticiones:");
      ui.drag_u64("play_times", times, 0.25, 1, 100);
    });
    c.play_times = static_cast<std::uint32_t>(times);
  }
  ui.separator();
  ui.horizontal([&](gui::Ui& ui) {
    ui.label("Audio:");
    // A copy, because the chooser below may reset or replace audio_file while this text is still
    // being compared. A stored name outside the list is still shown here, though no entry matches
    // it, and stays until another entry is picked.
    const std::string shown = c.audio_file ? *c.audio_file : "Sin audio";
    widgets::combo(ui, "", format("audio_%zu", i), shown, 0,
                   [&](gui::Ui& ui) { audio_file_chooser(ui, kOverlayAudio, shown, c.audio_file); });
  });
  checkbox_row(ui, "Loop audio", c.audio_loop);
}

void astronaut_config_section(gui::Ui& ui, AstronautConfig& c) {
  slider_row(ui, "Scale:", "scale", c.scale, 0.1f, 10.0f, {0.1});
  checkbox_row(ui, "Manual Control", c.manual_control_enabled);
  checkbox_row(ui, "Desactivar Tween", c.disable_tween);
  slider_row(ui, "Animation Speed:", "speed", c.animation_speed, 0.1f, 5.0f, {0.1});
  ui.horizontal([&](gui::Ui& ui) {
    widgets::checkbox(ui, "Ease Out", c.ease_out);
    widgets::checkbox(ui, "Floating", c.floating);
  });
  slider_row(ui, "Ease Strength:", "ease", c.ease_strength, 1.0f, 6.0f, {0.1});
  // The remaining rows belong to floating alone, so a row meant for every astronaut goes above
  // this line. The stored floating values are kept while hidden.
  if (!c.floating) return;
  slider_row(ui, "Floating Amplitude:", "amplitude", c.floating_amplitude, 0.0f, 5.0f, {0.1});
  slider_row(ui, "Floating Speed (Hz):", "frequency", c.floating_frequency, 0.0f, 3.0f, {0.05});
  ui.horizontal([&](gui::Ui& ui) {
    ui.label("Floating Axis:");
    // 0 reads X, 2 reads Z and every other number reads Y. A stored 7 would thus be shown as Y
    // without being changed by this line, and becomes 1 once Y is picked.
    const char* shown = c.floating_axis == 0 ? "X" : c.floating_axis == 2 ? "Z" : "Y";
    widgets::combo(ui, "", "floating_axis", shown, 0, [&](gui::Ui& ui) {
      widgets::selectable_value(ui, c.floating_axis, std::int32_t{0}, "X");
      widgets::selectable_value(ui, c.floating_axis, std::int32_t{1}, "Y");
      widgets::selectable_value(ui, c.floating_axis, std::int32_t{2}, "Z");
    });
  });
  slider_row(ui, "Floating Window:", "window", c.floating_window, 0.0f, 0.5f, {0.01});
}

void astronaut_transform_section(gui::Ui& ui, AnimationSnapshot& s) {
  ui.label("Posición del Astronauta:");
  slider_row(ui, "X:", "pos_x", s.position.x, -1000.0f, 1000.0f);
  slider_row(ui, "Y:", "pos_y", s.position.y, -1000.0f, 1000.0f);
  slider_row(ui, "Z:", "pos_z", s.position.z, -1000.0f, 1000.0f);
  ui.separator();
  ui.label("Rotación del Astronauta:");
  slider_row(ui, "Rot X:", "rot_x", s.rotation.x, -180.0f, 180.0f, {1.0});
  slider_row(ui, "Rot Y:", "rot_y", s.rotation.y, -180.0f, 180.0f, {1.0});
  slider_row(ui, "Rot Z:", "rot_z", s.rotation.z, -180.0f, 180.0f, {1.0});
  ui.separator();
  // Separate from animation_speed in the astronaut configuration: this one can reach 0, where the
  // other slider ends at 0.1.
  slider_row(ui, "Model Animation Speed:", "model_speed", s.model_animation_speed, 0.0f, 5.0f, {0.1});
}

void blackhole_config_section(gui::Ui& ui, BlackHoleConfig& c) {
  slider_row(ui, "Scale:", "scale", c.scale, 0.1f, 10.0f, {0.1});
  checkbox_row(ui, "Manual Control", c.manual_control_enabled);
  slider_row(ui, "Animation Speed:", "speed", c.animation_speed, 0.1f, 5.0f, {0.1});
  checkbox_row(ui, "Visible", c.visible);
}

// Its sliders reuse the ids pos_x to rot_z of the astronaut transform, so such ids are unique
// within a section but not across the editor.
void blackhole_transform_section(gui::Ui& ui, AnimationSnapshot& s) {
  ui.label("Posición del BlackHole:");
  slider_row(ui, "X:", "pos_x", s.blackhole_position.x, -100.0f, 100.0f);
  slider_row(ui, "Y:", "pos_y", s.blackhole_position.y, -100.0f, 100.0f);
  slider_row(ui, "Z:", "pos_z", s.blackhole_position.z, -100.0f, 100.0f);
  ui.separator();
  ui.label("Rotación del BlackHole:");
  slider_row(ui, "Rot X:", "rot_x", s.blackhole_rotation.x, -360.0f, 360.0f, {1.0});
  slider_row(ui, "Rot Y:", "rot_y", s.blackhole_rotation.y, -360.0f, 360.0f, {1.0});
  slider_row(ui, "Rot Z:", "rot_z", s.blackhole_rotation.z, -360.0f, 360.0f, {1.0});
}

void camera_section(gui::Ui& ui, CameraConfig& c) {
  slider_row(ui, "Position X:", "pos_x", c.position.x, -50.0f, 50.0f, {0.1});
  slider_row(ui, "Position Y:", "pos_y", c.position.y, -50.0f, 50.0f, {0.1});
  slider_row(ui, "Position Z:", "pos_z", c.position.z, -50.0f, 50.0f, {0.1});
  slider_row(ui, "Rotation X:", "rot_x", c.rotation.x, -180.0f, 180.0f, {1.0});
  slider_row(ui, "Rotation Y:", "rot_y", c.rotation.y, -180.0f, 180.0f, {1.0});
  slider_row(ui, "Rotation Z:", "rot_z", c.rotation.z, -180.0f, 180.0f, {1.0});
  slider_row(ui, "FOV:", "fov", c.fov, 30.0f, 120.0f, {1.0});
}

void lighting_section(gui::Ui& ui, LightingConfig& c) {
  checkbox_row(ui, "Enabled", c.enabled);
  slider_row(ui, "Ambient Brightness:", "ambient", c.ambient_brightness, 0.0f, 1.0f, {0.01});
  // The step grows with the range: 100000 / 1000, like 10000 / 100 and 1 / 0.01 in the
  // neighbouring rows, gives 100 steps from end to end.
  slider_row(ui, "Directional Illuminance:", "directional", c.directional_illuminance, 0.0f, 100000.0f, {1000.0});
  slider_row(ui, "Point Light Intensity:", "point", c.point_light_intensity, 0.0f, 10000.0f, {100.0});
}

void pixelate_section(gui::Ui& ui, PixelateConfig& c) {
  checkbox_row(ui, "Enabled", c.enabled);
  slider_row(ui, "Block Size:", "block", c.block_size, 1.0f, 50.0f, {1.0});
}

void tunnel_section(gui::Ui& ui, TunnelSnapshotConfig& c) {
  static constexpr const char* kTextures[] = {"Tunnel 1", "Tunnel 2", "Tunnel 3", "Tunnel 4"};
  ui.horizontal([&](gui::Ui& ui) {
    widgets::checkbox(ui, "Control Manual", c.manual_control_enabled);
    widgets::checkbox(ui, "Visible", c.visible);
  });
  ui.separator();
  ui.label("Posición relativa a la cámara:");
  slider_row(ui, "X:", "pos_x", c.position.x, -1000.0f, 1000.0f);
  slider_row(ui, "Y:", "pos_y", c.position.y, -1000.0f, 1000.0f);
  slider_row(ui, "Z:", "pos_z", c.position.z, -1000.0f, 1000.0f);
  ui.separator();
  ui.label("Rotación relativa a la cámara:");
  slider_row(ui, "Pitch (X):", "rot_x", c.rotation.x, -180.0f, 180.0f, {0, "°"});
  slider_row(ui, "Yaw (Y):", "rot_y", c.rotation.y, -180.0f, 180.0f, {0, "°"});
  slider_row(ui, "Roll (Z):", "rot_z", c.rotation.z, -180.0f, 180.0f, {0, "°"});
  ui.separator();
  ui.label("Escala del túnel:");
  slider_row(ui, "Escala X:", "scale_x", c.scale.x, 0.1f, 10.0f, {0.1});
  slider_row(ui, "Escala Y:", "scale_y", c.scale.y, 0.1f, 10.0f, {0.1});
  slider_row(ui, "Escala Z:", "scale_z", c.scale.z, 0.1f, 10.0f, {0.1});
  ui.separator();
  slider_row(ui, "Animation Speed:", "speed", c.animation_speed, 0.0f, 10.0f, {0.1});
  ui.label("Animación UV:");
  slider_row(ui, "Velocidad:", "scroll", c.scroll_speed, 0.0f, 5.0f, {0, "x"});
  ui.horizontal([&](gui::Ui& ui) {
    ui.label("Dirección UV:");
    widgets::radio_value(ui, c.uv_direction, std::int32_t{1}, "Adelante (+1)");
    widgets::radio_value(ui, c.uv_direction, std::int32_t{-1}, "Atrás (-1)");
  });
  slider_row(ui, "Rotación UV (Z):", "uv_rot", c.uv_rotation_z, -kUvRotationLimit, kUvRotationLimit, {0.01});
  ui.separator();
  checkbox_row(ui, "Wireframe", c.wireframe_enabled);
  ui.separator();
  // Tested before indexing, because the index comes from the snapshot: 4 or more reads
  // "Desconocida" instead of running past the array, and is kept until a texture is picked.
  const char* shown = c.selected_texture_index < 4 ? kTextures[c.selected_texture_index] : "Desconocida";
  widgets::combo(ui, "Textura del Túnel", "", shown, 0, [&](gui::Ui& ui) {
    // This 4 and the one in the test above both equal the length of kTextures; a fifth texture
    // needs all three changed.
    for (std::uint64_t k = 0; k < 4; ++k) widgets::selectable_value(ui, c.selected_texture_index, k, kTextures[k]);
  });
}

void flash_section(gui::Ui& ui, FlashConfig& c) {
  checkbox_row(ui, "Enabled", c.enabled);
  slider_row(ui, "Duration:", "duration", c.duration, 0.1f, 10.0f, {0.1});
  checkbox_row(ui, "Accelerating", c.accelerating);
  slider_row(ui, "Intensity:", "intensity", c.intensity, 0.0f, 1.0f, {0.01});
  checkbox_row(ui, "Transición flash: saltar al siguiente en pico (100% blanco)", c.advance_on_peak);
}

void nova_section(gui::Ui& ui, std::optional<NovaSnapshotConfig>& nova) {
  // The checkbox needs a real object to write to, so an absent config is created first. Merely
  // drawing this section therefore turns an empty nova_config into a filled one, with no click.
  if (!nova) nova = NovaSnapshotConfig::record_default();
  checkbox_row(ui, "Enable Nova in this snapshot", nova->enabled);
}

void audio_finale_section(gui::Ui& ui, std::optional<AudioFinaleConfig>& finale) {
  static constexpr const char* kFinaleAudio[] = {"Sin audio", "morvek_final1.ogg", "morvek_final2.ogg",
                                                 "morvek_loop.ogg"};
  // Filled before c is bound, since dereferencing an empty optional is undefined. As with nova,
  // drawing the section is enough to give the snapshot a finale config.
  if (!finale) finale = AudioFinaleConfig{};
  AudioFinaleConfig& c = *finale;
  checkbox_row(ui, "Habilitar Audio Finale en este snapshot", c.enabled);
  checkbox_row(ui, "Mostrar créditos al finalizar", c.credits_enabled);
  ui.horizontal([&](gui::Ui& ui) {
    ui.label("Archivo de audio (.ogg en assets/audio):");
    const std::string shown = c.audio_file ? *c.audio_file : "Sin audio";
    widgets::combo(ui, "", "finale_audio", shown, 0,
                   [&](gui::Ui& ui) { audio_file_chooser(ui, kFinaleAudio, shown, c.audio_file); });
  });
  checkbox_row(ui, "Loop del Audio Finale", c.audio_loop);
  slider_row(ui, "Duración créditos (s):", "credits", c.credits_duration, 1.0f, 60.0f);
}

}  // namespace

// i must be below the number of snapshots, as the index isn't checked. pending_removal is written
// only on a click of Delete, so the caller has to pass it in empty and carry out the removal after
// the editor has returned.
void snapshot_config_editor_ui(gui::Ui& ui, std::size_t i, AnimationTool& tool,
                               std::optional<std::size_t>& pending_removal) {
  // Held to the end of the function and used by every section closure; adding or erasing snapshots
  // in between could leave it dangling.
  AnimationSnapshot& s = tool.animation.snapshots[i];
  ui.horizontal([&](gui::Ui& ui) {
    // Selection is one optional index shared by all snapshots, and the tick is derived from it.
    // Ticking snapshot 4 while 1 is selected stores 4, and the box of 1 is clear when next drawn.
    // An empty selection equals no index.
    bool ticked = tool.selected_snapshot == i;
    if (widgets::checkbox(ui, "Usar este Snapshot", ticked).changed) {
      if (ticked) {
        tool.selected_snapshot = i;
      } else if (tool.selected_snapshot == i) {
        tool.selected_snapshot.reset();
      }
    }
    // Read after the checkbox, so the label follows a click in the same frame.
    if (tool.selected_snapshot == i) ui.label("✅ Seleccionado");
  });
  ui.separator();
  ui.horizontal([&](gui::Ui& ui) {
    ui.label("Duration:");
    // Through the tool, also when drawing only settled it into the range: a duration alone
    // would leave the later timestamps and the total behind.
    float duration = s.duration;
    // A stored 50 s is settled to 40 by this draw, and the next line passes on the difference
    // without any click. If the widget leaves the copy as it was, the comparison is equal and no
    // call is made.
    widgets::slider(ui, "duration", duration, 0.1f, 40.0f, {.step = 0.1, .text = "s", .settle = gui::Settle::EveryDraw});
    if (duration != s.duration) scene3d::animation_tool::set_snapshot_duration(tool, i, duration);
    // Only a request: erasing here would pull s away from the sections drawn below, which still
    // show the snapshot in this frame.
    if (widgets::button(ui, "Delete").clicked) pending_removal = i;
  });
  ui.separator();
  widgets::collapsing(ui, "Starfield Configuration", "starfield",
                      [&](gui::Ui& ui) { starfield_section(ui, s.starfield_config); });
  widgets::collapsing(ui, "✨ Bloom Configuration", "bloom", [&](gui::Ui& ui) { bloom_section(ui, s.bloom_config); });
  widgets::collapsing(ui, "Overlay Configuration", "overlay",
                      [&](gui::Ui& ui) { overlay_section(ui, i, s.overlay_config); });
  widgets::collapsing(ui, "👨🚀 Astronaut Configuration", "astronaut_config",
                      [&](gui::Ui& ui) { astronaut_config_section(ui, s.astronaut_config); });
  widgets::collapsing(ui, "👨🚀 Astronaut Transform", "astronaut_transform",
                      [&](gui::Ui& ui) { astronaut_transform_section(ui, s); });
  widgets::collapsing(ui, "BlackHole Configuration", "blackhole_config",
                      [&](gui::Ui& ui) { blackhole_config_section(ui, s.blackhole_config); });
  widgets::collapsing(ui, "🕳️ BlackHole Transform", "blackhole_transform",
                      [&](gui::Ui& ui) { blackhole_transform_section(ui, s); });
  widgets::collapsing(ui, "📷 Camera Configuration", "camera",
                      [&](gui::Ui& ui) { camera_section(ui, s.camera_config); });
  widgets::collapsing(ui, "💡 Lighting Configuration", "lighting",
                      [&](gui::Ui& ui) { lighting_section(ui, s.lighting_config); });
  widgets::collapsing(ui, "🔲 Pixelate Configuration", "pixelate",
                      [&](gui::Ui& ui) { pixelate_section(ui, s.pixelate_config); });
  // The optional itself is passed, not its content, so that the section can create it;
  // audio_finale works the same way.
  widgets::collapsing(ui, "💥 Nova Configuration", "nova", [&](gui::Ui& ui) { nova_section(ui, s.nova_config); });
  widgets::collapsing(ui, "🌀 Tunnel Configuration", "tunnel",
                      [&](gui::Ui& ui) { tunnel_section(ui, s.tunnel_config); });
  widgets::collapsing(ui, "Flash Configuration", "flash", [&](gui::Ui& ui) { flash_section(ui, s.flash_config); });
  widgets::collapsing(ui, "🎵 Audio Finale & Créditos", "audio_finale",
                      [&](gui::Ui& ui) { audio_finale_section(ui, s.audio_finale); });
}

}  // namespace velmora::ui::animation_panel
