// The model and tunnel pages: astronaut, black hole, tunnel.
#include "quorvel_utils/log.hpp"
#include "velmora/src/ui/tabs.hpp"
#include "velmora/src/ui/widgets.hpp"

namespace velmora::ui::tabs {

using widgets::format;
using widgets::Slider;

// Finds the snapshot a record button writes to. With nothing selected it returns null, leaves
// marked alone and logs none_message unless that is empty. With a selection, marked turns true
// before the index is checked: for three snapshots and a selected index of 3 the caller gets null,
// yet marked is set. The result points into the tool's own list, so callers fill it in at once and
// do not keep it.
scene3d::AnimationSnapshot* record_target(AnimationTool& tool, std::string_view none_message, bool& marked) {
  if (!tool.selected_snapshot) {
    if (!none_message.empty()) QUORVEL_INFO(widgets::kLogTarget, none_message);
    return nullptr;
  }
  marked = true;
  auto& snaps = tool.animation.snapshots;
  return *tool.selected_snapshot < snaps.size() ? &snaps[*tool.selected_snapshot] : nullptr;
}

namespace {

// Two decimals per axis: a lead of "Posición: " and (1, 2.5, -3) give "Posición: (1.00, 2.50,
// -3.00)". The lead goes in through %s, so a percent sign in it is printed as it stands.
std::string position_readout(const char* lead, const Vec3& p) {
  return format("%s(%.2f, %.2f, %.2f)", lead, double(p.x), double(p.y), double(p.z));
}
// One decimal is enough for degrees here: 12.34 is shown as 12.3°, while the field keeps its full
// value.
std::string rotation_readout(const char* lead, const Vec3& r) {
  return format("%s(%.1f°, %.1f°, %.1f°)", lead, double(r.x), double(r.y), double(r.z));
}

}  // namespace

// Edits the live settings in place: the rows hold references to the fields, so a change is in
// effect as soon as its row returns. The result is marked, which record_target sets through the
// lambda's capture; moving a slider does not set it.
bool astronaut_tab_ui(gui::Ui& ui, bool playing, UiConfigs& c, scene3d::resources::PixelateSettings& pixelate,
                      overlay::resources::GlobalOverlayToggle& overlay, AnimationTool& tool) {
  bool marked = false;
  widgets::playback_locked(ui, playing, [&](gui::Ui& ui) {
    ModelPlacement& a = c.astronaut;
    widgets::manual_control_row(ui, a.manual_control_enabled, "Animación Automática");
    ui.separator();
    // Read after the check box row, so a click there already picks the label texts and unlocks the
    // sliders in this same draw.
    const bool manual = a.manual_control_enabled;
    ui.label(manual ? "Controla la posición del astronauta:" : "Posición actual del astronauta:");
    // The rows settle their field on each draw, so the range bounds the value and not just the
    // handle: an X of 1500 set elsewhere is pulled to 1000. Widen the range before other code
    // places the model further out.
    widgets::gated_slider_row(ui, manual, "X:", "pos_x", a.position.x, -1000.0f, 1000.0f);
    widgets::gated_slider_row(ui, manual, "Y:", "pos_y", a.position.y, -1000.0f, 1000.0f);
    widgets::gated_slider_row(ui, manual, "Z:", "pos_z", a.position.z, -1000.0f, 1000.0f);
    ui.separator();
    ui.label(manual ? "Controla la rotación del astronauta:" : "Rotación actual del astronauta:");
    widgets::gated_slider_row(ui, manual, "Rotación X:", "rot_x", a.rotation.x, -180.0f, 180.0f, {0, "°"});
    widgets::gated_slider_row(ui, manual, "Rotación Y:", "rot_y", a.rotation.y, -180.0f, 180.0f, {0, "°"});
    widgets::gated_slider_row(ui, manual, "Rotación Z:", "rot_z", a.rotation.z, -180.0f, 180.0f, {0, "°"});
    ui.separator();
    ui.label("Velocidad de animación automática:");
    // The speed rows are outside the manual gate, so they stay editable in automatic mode and are
    // locked by playback alone.
    widgets::slider_row(ui, "Velocidad:", "speed", a.animation_speed, 0.0f, 5.0f, {0, "x", "Velocidad"});
    // The slider above was drawn with the old speed, so it shows the reset value from the next
    // draw on.
    if (widgets::button(ui, "Reset velocidad").clicked) a.animation_speed = 1.0f;
    ui.separator();
    ui.label("Velocidad de animación del modelo:");
    // Both speed rows carry the label "Velocidad:"; the id is what tells them apart in the GUI
    // calls and in the widget log.
    widgets::slider_row(ui, "Velocidad:", "model_speed", a.model_animation_speed, 0.0f, 5.0f,
                        {0, "x", "Velocidad modelo"});
    if (widgets::button(ui, "Reset velocidad modelo").clicked) a.model_animation_speed = 1.0f;
    ui.separator();
    ui.label(position_readout("Posición: ", a.position));
    ui.label(rotation_readout("Rotación: ", a.rotation));
    ui.separator();
    ui.heading("Efectos Visuales");
    // The block size and the overlay switch further down live in settings of their own, outside
    // UiConfigs, and the record button of this page does not copy them.
    widgets::slider_row(ui, "Tamaño de bloque pixelado:", "pixel", pixelate.block_size, 1.0f, 20.0f);
    ui.separator();
    ui.heading("Escala del Astronauta");
    widgets::slider_row(ui, "Escala:", "scale", c.astronaut_scale, 0.1f, 10.0f, {0, "x", "Escala"});
    ui.horizontal([&](gui::Ui& ui) {
      if (widgets::button(ui, "Reset escala").clicked) c.astronaut_scale = 1.0f;
    });
    // Drawn after the reset button, so it reads 1.00 in the very draw of the click, while the
    // slider above catches up one draw later.
    ui.label(format("Escala actual: %.2f", double(c.astronaut_scale)));
    ui.separator();
    ui.heading("Overlay Global (testing)");
    widgets::checkbox(ui, "Mostrar Overlay Global", overlay.enabled);
    ui.separator();
    ui.heading("Grabación en Snapshot Seleccionado");
    if (widgets::button(ui, "🔴 Grabar Astronauta Actual").clicked) {
      // The empty message keeps a click without a selection silent; nothing is written and the
      // page returns false.
      if (scene3d::AnimationSnapshot* s = record_target(tool, {}, marked)) {
        s->position = a.position;
        s->rotation = a.rotation;
        s->model_animation_speed = a.model_animation_speed;
        s->astronaut_config.scale = c.astronaut_scale;
        s->astronaut_config.animation_speed = a.model_animation_speed;
        s->astronaut_config.manual_control_enabled = a.manual_control_enabled;
      }
    }
  });
  return marked;
}

// Follows the astronaut page's pattern with narrower positions, wider angles and a visibility
// switch. Recording touches the black hole's fields of the snapshot, so its astronaut and tunnel
// parts keep what they held.
bool blackhole_tab_ui(gui::Ui& ui, bool playing, UiConfigs& c, AnimationTool& tool) {
  bool marked = false;
  widgets::playback_locked(ui, playing, [&](gui::Ui& ui) {
    ModelPlacement& b = c.blackhole;
    widgets::manual_control_row(ui, b.manual_control_enabled, "Animación Automática");
    ui.separator();
    const bool manual = b.manual_control_enabled;
    ui.label(manual ? "Controla la posición del agujero negro:" : "Posición actual del agujero negro:");
    // A tenth of the astronaut's range. Settling applies here as well, so a coordinate of 250 ends
    // up as 100 once the row is drawn.
    widgets::gated_slider_row(ui, manual, "X:", "pos_x", b.position.x, -100.0f, 100.0f);
    widgets::gated_slider_row(ui, manual, "Y:", "pos_y", b.position.y, -100.0f, 100.0f);
    widgets::gated_slider_row(ui, manual, "Z:", "pos_z", b.position.z, -100.0f, 100.0f);
    ui.separator();
    ui.label(manual ? "Controla la rotación del agujero negro:" : "Rotación actual del agujero negro:");
    // A full turn either way: 270 stays 270 here, where the astronaut page's rows would settle it
    // to 180.
    widgets::gated_slider_row(ui, manual, "Rotación X:", "rot_x", b.rotation.x, -360.0f, 360.0f, {0, "°"});
    widgets::gated_slider_row(ui, manual, "Rotación Y:", "rot_y", b.rotation.y, -360.0f, 360.0f, {0, "°"});
    widgets::gated_slider_row(ui, manual, "Rotación Z:", "rot_z", b.rotation.z, -360.0f, 360.0f, {0, "°"});
    ui.separator();
    ui.label("Velocidad de animación automática:");
    widgets::slider_row(ui, "Velocidad:", "speed", b.animation_speed, 0.0f, 5.0f, {0, "x", "Velocidad"});
    if (widgets::button(ui, "Reset velocidad").clicked) b.animation_speed = 1.0f;
    ui.separator();
    ui.label("Velocidad de animación del modelo:");
    widgets::slider_row(ui, "Velocidad:", "model_speed", b.model_animation_speed, 0.0f, 5.0f,
                        {0, "x", "Velocidad modelo"});
    if (widgets::button(ui, "Reset velocidad modelo").clicked) b.model_animation_speed = 1.0f;
    ui.separator();
    ui.heading("Escala del Agujero Negro");
    // The lower end of 0.1 keeps the scale above zero, so the slider can neither flatten the model
    // nor mirror it.
    widgets::slider_row(ui, "Escala:", "scale", c.blackhole_scale, 0.1f, 10.0f, {0, "x", "Escala"});
    ui.horizontal([&](gui::Ui& ui) {
      if (widgets::button(ui, "Reset escala").clicked) c.blackhole_scale = 1.0f;
    });
    ui.label(format("Escala actual: %.2fx", double(c.blackhole_scale)));
    ui.separator();
    ui.heading("Visibilidad");
    widgets::checkbox(ui, "Mostrar Black Hole", c.blackhole_visible);
    ui.separator();
    ui.label(position_readout("Posición: ", b.position));
    ui.label(rotation_readout("Rotación: ", b.rotation));
    ui.separator();
    ui.heading("Grabación en Snapshot Seleccionado");
    if (widgets::button(ui, "🔴 Grabar Black Hole Actual").clicked) {
      if (scene3d::AnimationSnapshot* s = record_target(tool, {}, marked)) {
        s->blackhole_position = b.position;
        s->blackhole_rotation = b.rotation;
        s->blackhole_config.scale = c.blackhole_scale;
        s->blackhole_config.animation_speed = b.animation_speed;
        s->blackhole_config.manual_control_enabled = b.manual_control_enabled;
        s->blackhole_config.visible = c.blackhole_visible;
      }
    }
  });
  return marked;
}

// Edits the tunnel, whose place and rotation are labelled as relative to the camera. Manual
// control gates the position, rotation and scale rows; the UV rows, the texture, the switches and
// the reset buttons stay usable without it.
bool tunnel_tab_ui(gui::Ui& ui, bool playing, UiConfigs& c, AnimationTool& tool) {
  // The position in this list is the texture index stored in the config, so reordering the names
  // changes what stored indices mean. The clamp to 3 and the loop to 4 below must follow its
  // length.
  static constexpr const char* kTextures[] = {"Tunnel 1", "Tunnel 2", "Tunnel 3", "Tunnel 4"};
  // 3.1416 as an f32, so the rail stops just short of pi.
  constexpr float kUvRotationLimit = 3.1416f;
  bool marked = false;
  widgets::playback_locked(ui, playing, [&](gui::Ui& ui) {
    scene3d::tunel::TunnelConfig& t = c.tunnel;
    widgets::manual_control_row(ui, t.manual_control_enabled, "Automático");
    ui.separator();
    ui.heading("Visibilidad");
    widgets::checkbox(ui, "Mostrar Túnel", t.visible);
    ui.separator();
    const bool manual = t.manual_control_enabled;
    ui.label(manual ? "Posición relativa a la cámara:" : "Posición actual relativa a la cámara:");
    widgets::gated_slider_row(ui, manual, "X (Derecha/Izquierda):", "pos_x", t.position.x, -1000.0f, 1000.0f);
    widgets::gated_slider_row(ui, manual, "Y (Arriba/Abajo):", "pos_y", t.position.y, -1000.0f, 1000.0f);
    widgets::gated_slider_row(ui, manual, "Z (Adelante/Atrás):", "pos_z", t.position.z, -1000.0f, 1000.0f);
    ui.separator();
    ui.label(manual ? "Rotación relativa a la cámara:" : "Rotación actual relativa a la cámara:");
    widgets::gated_slider_row(ui, manual, "Pitch (X):", "rot_x", t.rotation.x, -180.0f, 180.0f, {0, "°"});
    widgets::gated_slider_row(ui, manual, "Yaw (Y):", "rot_y", t.rotation.y, -180.0f, 180.0f, {0, "°"});
    widgets::gated_slider_row(ui, manual, "Roll (Z):", "rot_z", t.rotation.z, -180.0f, 180.0f, {0, "°"});
    ui.separator();
    ui.label("Escala del túnel:");
    // Unlike the single scale factor of the two model pages, the tunnel has one per axis, and
    // these rows are gated by manual control.
    widgets::gated_slider_row(ui, manual, "Escala X:", "scale_x", t.scale.x, 0.1f, 10.0f);
    widgets::gated_slider_row(ui, manual, "Escala Y:", "scale_y", t.scale.y, 0.1f, 10.0f);
    widgets::gated_slider_row(ui, manual, "Escala Z:", "scale_z", t.scale.z, 0.1f, 10.0f);
    ui.separator();
    ui.label("Animación UV:");
    widgets::slider_row(ui, "Velocidad:", "scroll", t.scroll_speed, 0.0f, 5.0f, {0, "x", "Velocidad"});
    ui.label("Direccion y Rotacion UV:");
    widgets::slider_row(ui, "X:", "uv_x", t.uv_direction.x, -2.0f, 2.0f, {0, {}, "Dir X"});
    widgets::slider_row(ui, "Y:", "uv_y", t.uv_direction.y, -2.0f, 2.0f, {0, {}, "Dir Y"});
    // This angle is in radians, as its hover text or caption says, while the tunnel's placement
    // angles above are in degrees.
    widgets::slider_row(ui, "Rotación (Z):", "uv_rot", t.uv_rotation_z, -kUvRotationLimit, kUvRotationLimit,
                        {0, {}, "Rotación rad"});
    ui.separator();
    ui.label("🔧 Visualización:");
    widgets::checkbox(ui, "🔲 Mostrar Wireframe", t.wireframe_enabled);
    ui.separator();
    ui.label("Textura del túnel:");
    ui.horizontal([&](gui::Ui& ui) {
      ui.label("Textura:");
      // Guards the array read for the caption alone: an index of 7 shows "Tunnel 4" but stays 7 in
      // the config, with no entry highlighted, until the user picks one.
      const std::uint64_t shown = t.selected_texture_index < 3 ? t.selected_texture_index : 3;
      widgets::combo(ui, "", "tunnel_texture", kTextures[shown], 0, [&](gui::Ui& ui) {
        // selectable_value deduces one type from both the field and the candidate, so the counter
        // has to be the same 64-bit type as the index.
        for (std::uint64_t k = 0; k < 4; ++k) widgets::selectable_value(ui, t.selected_texture_index, k, kTextures[k]);
      });
    });
    // The resets are not gated, so they write the field in automatic mode too. The rows above show
    // the new value at the next draw.
    if (widgets::button(ui, "Reset Posición").clicked) t.position = {0.0f, 0.0f, -10.0f};
    if (widgets::button(ui, "Reset Rotación").clicked) t.rotation = {0.0f, 0.0f, 0.0f};
    if (widgets::button(ui, "Reset Escala").clicked) t.scale = {1.0f, 1.0f, 1.0f};
    // Besides the three resets above, this sets the animation speed, which has no slider on this
    // page, and goes back to the first texture. The UV settings and the visibility, wireframe and
    // manual switches keep their values.
    if (widgets::button(ui, "Reset Todo").clicked) {
      t.position = {0.0f, 0.0f, -10.0f};
      t.rotation = {0.0f, 0.0f, 0.0f};
      t.scale = {1.0f, 1.0f, 1.0f};
      t.animation_speed = 1.0f;
      t.selected_texture_index = 0;
    }
    ui.separator();
    // The readouts come after the reset buttons and so already show the values those have just
    // written.
    ui.label(position_readout("Posición relativa: ", t.position));
    ui.label(rotation_readout("Rotación relativa: ", t.rotation));
    ui.label(format("Escala: (%.2f, %.2f, %.2f)", double(t.scale.x), double(t.scale.y), double(t.scale.z)));
    ui.separator();
    ui.heading("Grabación en Snapshot Seleccionado");
    if (widgets::button(ui, "🔴 Grabar Túnel Actual").clicked) {
      if (scene3d::AnimationSnapshot* s = record_target(tool, {}, marked)) {
        scene3d::TunnelSnapshotConfig& r = s->tunnel_config;
        r.selected_texture_index = t.selected_texture_index;
        r.position = t.position;
        r.rotation = t.rotation;
        r.scale = t.scale;
        r.animation_speed = t.animation_speed;
        // The record keeps the sign of Y alone: 0.5 becomes 1, while 0 and -1.5 both become -1.
        // The size of Y and the whole X direction are not recorded.
        r.uv_direction = t.uv_direction.y > 0.0f ? 1 : -1;
        // The UV rotation stays as the snapshot holds it; its editor section sets it.
        r.scroll_speed = t.scroll_speed;
        r.visible = t.visible;
        r.manual_control_enabled = t.manual_control_enabled;
        r.wireframe_enabled = t.wireframe_enabled;
      }
    }
  });
  return marked;
}

}  // namespace velmora::ui::tabs
