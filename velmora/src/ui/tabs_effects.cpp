// The effect pages: starfield, nova, bloom, lighting, flash.
#include <algorithm>
#include <cinttypes>
#include <limits>

#include "quorvel_utils/log.hpp"
#include "velmora/src/ui/tabs.hpp"
#include "velmora/src/ui/widgets.hpp"

namespace velmora::ui::tabs {

using widgets::format;
using widgets::kLogTarget;
using widgets::Slider;

namespace {

// Both results are string literals, so the pointer stays valid for the %s arguments of the log
// formats below.
const char* yes_no(bool b) { return b ? "true" : "false"; }

// Draws one button whose role depends on the state before the click: stop while the timeline is in
// control, start otherwise. Only the two flags and the elapsed time change here; intensity,
// duration, loop and warp keep their values, so the next start reuses them.
void timeline_control_row(gui::Ui& ui, warp_stars::WarpStarsConfig& st) {
  ui.horizontal([&](gui::Ui& ui) {
    if (st.timeline_in_control()) {
      if (widgets::button(ui, "⏹ Detener").clicked) {
        st.independent_timeline = false;
        st.timeline_running = false;
        st.timeline_elapsed = 0.0f;
      }
      // Read after the click: a stop in this frame shows 0.0.
      ui.label(format("🟢 Activo (%.1fs)", double(st.timeline_elapsed)));
    } else {
      // The branch was chosen before this click, so the frame of a start still draws the inactive
      // label under the new state. Zeroing the elapsed time makes each start begin at 0.0 and not
      // where an earlier run ended.
      if (widgets::button(ui, "▶ Iniciar").clicked) {
        st.independent_timeline = true;
        st.timeline_elapsed = 0.0f;
        st.timeline_running = true;
      }
      ui.label("🔴 Inactivo");
    }
  });
}

// Zero in `duration` stands for an endless timeline, and the value alone picks the row that is
// drawn; there is no separate flag. With 5.0 the drag field and the button to go endless appear;
// with 0.0 only the button that sets a limit of 5.0 seconds does.
void duration_row(gui::Ui& ui, float& duration) {
  ui.horizontal([&](gui::Ui& ui) {
    ui.label("Duración:");
    if (duration > 0.0f) {
      gui::DragOptions o;
      o.speed = 0.1;
      // The lower bound stays above zero because zero means endless: a drag that reached it would
      // switch the row to its other form under the user's pointer.
      o.min = 0.1f;
      o.max = 3600.0;
      ui.drag("timeline_duration", duration, o);
      ui.label("s");
      if (widgets::button(ui, "Infinita").clicked) duration = 0.0f;
    } else {
      ui.label("Infinita");
      if (widgets::button(ui, "Establecer límite").clicked) duration = 5.0f;
    }
  });
}

// Converts the live settings with starfield_recording and stores the result in the selected
// snapshot. `marked` is passed through to record_target, which alone decides whether the tool
// counts as changed.
void record_starfield(AnimationTool& tool, const warp_stars::WarpStarsConfig& st, bool& marked) {
  scene3d::AnimationSnapshot* s =
      record_target(tool, "No hay snapshot seleccionado para registrar el StarField", marked);
  // Null covers two cases: no selection, which was logged, and a selected index outside the list.
  // In the second case `marked` is already true although nothing is written.
  if (!s) return;
  scene3d::StarfieldConfig& r = s->starfield_config;
  // `r` refers to the field inside the snapshot, so this replaces its whole starfield config. The
  // log line below then reads the stored values, not the live ones.
  r = warp_stars::starfield_recording(st);
  // The arguments are matched to the format by position only. Floats are widened to double
  // explicitly, and the seed and star limit need the PRIu64 specifiers because they are 64-bit
  // unsigned values.
  QUORVEL_INFO(kLogTarget,
               format("StarField registrado en snapshot '%s' - Duración: %.1fs, Intensidad: %.1f, Warp: %s, Loop: %s, "
                      "StartElapsed: %.2fs, Pos: (%.1f, %.1f, %.1f), Rot: (%.1f°, %.1f°, %.1f°), Escala: %.1f, "
                      "Tamaño: %.1f, Seed: %" PRIu64 ", Spawn Rate: %.1f, MaxStars: %" PRIu64
                      ", LineLenMul: %.2f, GapRadius: %.2f, Reverse: %s",
                      s->name.c_str(), double(r.duration), double(r.intensity), yes_no(r.warp_enabled),
                      yes_no(r.loop_enabled), double(r.start_elapsed_time), double(r.position.x),
                      double(r.position.y), double(r.position.z), double(r.rotation.x), double(r.rotation.y),
                      double(r.rotation.z), double(r.scale), double(r.star_size), r.spawn_seed, double(r.spawn_rate),
                      r.max_stars, double(r.line_length_multiplier), double(r.center_gap_radius),
                      yes_no(r.reverse_direction)));
}

}  // namespace

// The widgets edit `st` in place, and `tool` is touched only by the record button at the end. The
// body must run inside the playback_locked call, since it captures locals by reference and
// `marked` is read right after.
bool starfield_tab_ui(gui::Ui& ui, bool playing, warp_stars::WarpStarsConfig& st, AnimationTool& tool) {
  bool marked = false;
  widgets::playback_locked(ui, playing, [&](gui::Ui& ui) {
    ui.heading("Configuración del Starfield");
    ui.separator();
    ui.label("Posición:");
    // The captions X, Y and Z come back in the rotation block, so the second strings (pos_x
    // against rot_x) are what tell the rows apart. Keep them distinct when adding rows.
    widgets::slider_row(ui, "X:", "pos_x", st.position.x, -1000.0f, 1000.0f);
    widgets::slider_row(ui, "Y:", "pos_y", st.position.y, -1000.0f, 1000.0f);
    widgets::slider_row(ui, "Z:", "pos_z", st.position.z, -1000.0f, 1000.0f);
    ui.separator();
    ui.label("Rotación (grados):");
    widgets::slider_row(ui, "X:", "rot_x", st.rotation.x, -180.0f, 180.0f, {0, "°"});
    widgets::slider_row(ui, "Y:", "rot_y", st.rotation.y, -180.0f, 180.0f, {0, "°"});
    widgets::slider_row(ui, "Z:", "rot_z", st.rotation.z, -180.0f, 180.0f, {0, "°"});
    ui.separator();
    widgets::drag_row(ui, "Escala:", "scale", st.scale, gui::DragOptions{.speed = 0.1});
    ui.separator();
    widgets::drag_row(ui, "Tamaño de estrella:", "star_size", st.star_size, gui::DragOptions{.speed = 0.1});
    widgets::slider_row(ui, "Largo de estrella:", "line_len", st.line_length_multiplier, 0.0f, 5.0f);
    widgets::slider_row(ui, "Radio del vacío:", "gap", st.center_gap_radius, 0.0f, 200.0f);
    ui.separator();
    widgets::drag_u64_row(ui, "Cantidad de estrellas:", "max_stars", st.max_stars, 10, 10, 5000);
    ui.separator();
    ui.heading("Dirección");
    widgets::checkbox(ui, "Dirección inversa", st.reverse_direction);
    ui.separator();
    ui.label("Spawn Progresivo:");
    // The range spans every 64-bit value, so no seed coming from elsewhere falls outside it.
    widgets::drag_u64_row(ui, "Seed:", "seed", st.spawn_seed, 0.25, 0, std::numeric_limits<std::uint64_t>::max());
    ui.horizontal([&](gui::Ui& ui) {
      ui.label("Velocidad spawn:");
      ui.drag("spawn_rate", st.spawn_rate, gui::DragOptions{.speed = 1.0});
      ui.label("estrellas/s");
    });
    // Resets placement only: position, rotation and scale. Star size, line length, gap radius,
    // star limit and seed are left as they are.
    if (widgets::button(ui, "Reset Transformación").clicked) {
      st.position = {0.0f, 0.0f, 0.0f};
      st.rotation = {0.0f, 0.0f, 0.0f};
      st.scale = 1.0f;
    }
    ui.separator();
    ui.heading("Timeline Independiente");
    ui.label("Control separado de snapshots");
    // Comes before the status block further down, so that block works with the flags and elapsed
    // time as this row's click left them.
    timeline_control_row(ui, st);
    ui.horizontal([&](gui::Ui& ui) {
      ui.label("Intensidad:");
      ui.drag("intensity", st.timeline_intensity, gui::DragOptions{.speed = 0.1, .min = 0.0});
      ui.label("(sin límite)");
    });
    duration_row(ui, st.timeline_duration);
    widgets::checkbox(ui, "Loop infinito", st.timeline_loop);
    widgets::checkbox(ui, "Efecto warp", st.timeline_warp);
    // The state is asked for again here instead of being kept from the control row, because a
    // click in this same frame may have changed it.
    if (st.timeline_in_control()) {
      ui.separator();
      ui.label(
          format("Estado: Intensidad %.1f, Timer %.1fs", double(st.timeline_intensity), double(st.timeline_elapsed)));
      // An endless timeline has duration 0, so it gets no bar, and the division is never done with
      // zero. With 1.5 s elapsed of 5 s the fraction is 0.3 and the text reads 30.0%. The clamp
      // matters when the duration is dragged below the elapsed time: 6 s of 5 s gives 1.2, shown
      // as 100.0%.
      if (st.timeline_duration > 0.0f) {
        const float f = std::clamp(st.timeline_elapsed / st.timeline_duration, 0.0f, 1.0f);
        ui.progress_bar(f, format("%.1f%%", double(f) * 100.0));
      }
    }
    ui.separator();
    ui.heading("Grabación en Animation Tool");
    ui.label("💜 Registra cambios en el timeline");
    // Runs after all the controls above, so edits made earlier in this frame are part of the
    // recording.
    if (widgets::button(ui, "🔴 Grabar StarField Actual").clicked) record_starfield(tool, st, marked);
    ui.tooltip("Registra la configuración actual del StarField en el snapshot seleccionado");
  });
  return marked;
}

// Edits two groups of values: those of the nova itself in `c.nova`, and the skybox, motion blur
// and bang values that sit directly in `c`. The result does not depend on a click, so there is no
// `marked` flag here and record_target is not used.
bool nova_tab_ui(gui::Ui& ui, bool playing, UiConfigs& c, AnimationTool& tool, nova::NovaResetRequest& reset) {
  widgets::playback_locked(ui, playing, [&](gui::Ui& ui) {
    nova::NovaConfig& n = c.nova;
    ui.heading("Configuración Nova");
    ui.label("Posición:");
    widgets::slider_row(ui, "X:", "pos_x", n.position.x, -50.0f, 50.0f);
    widgets::slider_row(ui, "Y:", "pos_y", n.position.y, -50.0f, 50.0f);
    widgets::slider_row(ui, "Z:", "pos_z", n.position.z, -50.0f, 50.0f);
    ui.separator();
    widgets::slider_row(ui, "Countdown:", "countdown", n.explosion_countdown, 0.1f, 10.0f, {0, " s"});
    ui.horizontal([&](gui::Ui& ui) {
      ui.label("Estrellas:");
      // The slider gets the field itself, unlike the two sample rows below, which edit a signed
      // copy.
      ui.slider_int("stars", n.star_count, std::uint32_t{100}, std::uint32_t{2000}, gui::Settle::EveryDraw);
    });
    widgets::slider_row(ui, "Nova Size:", "size", n.nova_size, 1.0f, 1000.0f);
    widgets::slider_row(ui, "Speed:", "speed", n.speed, 5.0f, 300.0f);
    widgets::slider_row(ui, "Ease-out:", "ease", n.ease_out, 0.0f, 5.0f);
    ui.separator();
    ui.heading("Skybox");
    widgets::slider_row(ui, "Countdown Skybox:", "sky_countdown", c.skybox_countdown, 0.1f, 10.0f, {0, " s"});
    widgets::slider_row(ui, "Skybox Size:", "sky_size", c.skybox_size, 10.0f, 1000.0f);
    widgets::slider_row(ui, "Skybox Yaw:", "sky_yaw", c.skybox_yaw_deg, -180.0f, 180.0f, {0, "°"});
    widgets::checkbox(ui, "Skybox (test)", c.skybox_test);
    ui.separator();
    ui.heading("Motion Blur (Exploding)");
    widgets::slider_row(ui, "Shutter Angle:", "shutter", c.motion_blur_shutter_angle, 0.0f, 1440.0f, {1.0, "°"});
    ui.horizontal([&](gui::Ui& ui) {
      ui.label("Samples:");
      // A signed copy, written back only when moved: a value from elsewhere stays as it is.
      std::int32_t copy = c.motion_blur_samples;
      const gui::Response r = ui.slider_int("samples", copy, 1, 8192);
      widgets::log_widget("samples", r.rect);
      if (r.changed) c.motion_blur_samples = copy;
    });
    ui.horizontal([&](gui::Ui& ui) {
      ui.label("Max Samples:");
      // Follows the same copy and write-back rule as the samples row above, with a higher ceiling
      // of 32768.
      std::int32_t copy = c.motion_blur_max_samples;
      if (ui.slider_int("max_samples", copy, 1, 32768).changed) c.motion_blur_max_samples = copy;
    });
    ui.separator();
    ui.heading("Bang FX");
    widgets::checkbox(ui, "Bang (test)", c.bang_test);
    widgets::slider_row(ui, "Scale Max:", "bang_scale", c.bang_scale_max, 0.1f, 10.0f);
    widgets::slider_row(ui, "Duration:", "bang_duration", c.bang_duration, 0.05f, 1.0f, {0, " s"});
    widgets::slider_row(ui, "Fade Start:", "bang_fade", c.bang_fade_start, 0.5f, 1.0f);
    widgets::slider_row(ui, "Opacity:", "bang_opacity", c.bang_opacity, 0.0f, 1.0f, {0.01});
    ui.separator();
    ui.heading("Randomización Estrellas");
    widgets::slider_row(ui, "Tamaño Min:", "size_min", n.star_size_min, 0.01f, 5.0f);
    widgets::slider_row(ui, "Tamaño Max:", "size_max", n.star_size_max, 0.01f, 5.0f);
    ui.separator();
    ui.heading("Control");
    ui.horizontal([&](gui::Ui& ui) {
      // `enabled` and `running` are set and cleared together by the two buttons. Only `enabled`
      // goes into a recording, so recording after a stop stores a disabled nova.
      if (widgets::button(ui, "🚀 Activar Nova").clicked) {
        n.enabled = true;
        n.running = true;
        QUORVEL_INFO(kLogTarget, "Nova activada");
      }
      if (widgets::button(ui, "⏹ Detener").clicked) {
        n.enabled = false;
        n.running = false;
        QUORVEL_INFO(kLogTarget, "Nova detenida");
      }
      if (widgets::button(ui, "🔄 Reset").clicked) {
        // Only raises a request; the nova values stay unchanged on this page, and nothing here
        // lowers the flag again.
        reset.requested = true;
        QUORVEL_INFO(kLogTarget, "Solicitud de reset de Nova enviada");
      }
    });
    ui.separator();
    ui.heading("Animation Tool");
    if (widgets::button(ui, "🔴 Grabar Nova Actual").clicked) {
      // Calling back() on an empty list is undefined behaviour, so this check has to come before
      // it.
      if (tool.animation.snapshots.empty()) {
        QUORVEL_INFO(kLogTarget, "No hay snapshots disponibles");
      } else {
        scene3d::AnimationSnapshot& s = tool.animation.snapshots.back();
        // The snapshot's nova config is optional and is created on the first recording. A later
        // recording writes into the existing one, so any field not assigned below keeps what it
        // held before.
        if (!s.nova_config) s.nova_config = scene3d::NovaSnapshotConfig::record_default();
        scene3d::NovaSnapshotConfig& r = *s.nova_config;
        r.position = n.position;
        r.explosion_countdown = n.explosion_countdown;
        r.star_count = n.star_count;
        r.nova_size = n.nova_size;
        r.speed = n.speed;
        r.ease_out = n.ease_out;
        r.star_size_min = n.star_size_min;
        r.star_size_max = n.star_size_max;
        // The skybox values come from `c`, not from `n`, but are stored with the nova. The motion
        // blur, bang and skybox test settings are not copied.
        r.skybox_countdown = c.skybox_countdown;
        r.skybox_size = c.skybox_size;
        r.skybox_yaw_deg = c.skybox_yaw_deg;
        r.enabled = n.enabled;
        QUORVEL_INFO(kLogTarget, "Nova registrada en snapshot (incluye skybox)");
      }
    }
    ui.tooltip("Registra la configuración actual de Nova en el snapshot más reciente");
  });
  return true;
}

// The sliders exist only while the preview is on, but the record button sits outside that branch,
// so a disabled bloom can be recorded too and is stored with `enabled` false.
bool bloom_tab_ui(gui::Ui& ui, bool playing, scene3d::resources::GlobalBloomSettings& b, AnimationTool& tool) {
  bool marked = false;
  widgets::playback_locked(ui, playing, [&](gui::Ui& ui) {
    ui.heading("Preview de Bloom");
    ui.horizontal([&](gui::Ui& ui) {
      widgets::checkbox(ui, "Habilitar Preview Global", b.enabled);
      // Read after the checkbox, so the label and the branch below already follow a click made in
      // this frame.
      ui.label(b.enabled ? "Activo" : "⚫ Desactivado");
    });
    if (b.enabled) {
      ui.separator();
      ui.label("Ajustar parámetros en tiempo real:");
      widgets::slider_readout_row(ui, "💡 Brillo:", "brightness", b.intensity_scale, 0.0f, 10.0f, 0.01, 2);
      widgets::slider_readout_row(ui, "Intensidad:", "intensity", b.intensity, 0.0f, 2.0f, 0.01, 2);
      widgets::slider_readout_row(ui, "Umbral:", "threshold", b.threshold, 0.0f, 2.0f, 0.01, 2);
      widgets::slider_readout_row(ui, "Suavidad:", "knee", b.knee, 0.0f, 1.0f, 0.01, 2);
      widgets::slider_readout_row(ui, "Boost Bajo:", "low_boost", b.low_frequency_boost, 0.0f, 2.0f, 0.01, 2);
      widgets::slider_readout_row(ui, "Freq. Alta:", "high_pass", b.high_pass_frequency, 0.0f, 2.0f, 0.01, 2);
      ui.separator();
      // Restores the six slider values and leaves `enabled` alone, so the controls stay visible.
      // The sliders were drawn before this click and show the defaults from the next frame on.
      if (widgets::button(ui, "Reset a valores por defecto").clicked) {
        b.intensity_scale = 1.0f;
        b.intensity = 0.3f;
        b.threshold = 1.0f;
        b.knee = 0.1f;
        b.low_frequency_boost = 0.7f;
        b.high_pass_frequency = 1.0f;
      }
    } else {
      ui.separator();
      ui.label("💡 Tip: Habilita el preview para ajustar Bloom en tiempo real");
      ui.label("Los snapshots tienen su propia configuración de Bloom");
    }
    ui.separator();
    if (widgets::button(ui, "🔴 Grabar Bloom Actual").clicked) {
      if (scene3d::AnimationSnapshot* s = record_target(tool, "No hay snapshot seleccionado para registrar Bloom", marked)) {
        s->bloom_config.intensity = b.intensity;
        s->bloom_config.threshold = b.threshold;
        s->bloom_config.knee = b.knee;
        // The scale is stored as 1.0 whatever the brightness slider says: with brightness 4.0 and
        // intensity 0.3 the snapshot gets intensity 0.3 and scale 1.0. The low boost and high
        // frequency values are not copied either.
        s->bloom_config.scale = 1.0f;
        s->bloom_config.enabled = b.enabled;
        QUORVEL_INFO(kLogTarget, format("Bloom registrado en snapshot '%s' - Intensidad: %.2f, Umbral: %.2f, Knee: %.2f",
                                        s->name.c_str(), double(b.intensity), double(b.threshold), double(b.knee)));
      }
    }
    ui.tooltip("Guardar valores actuales de Bloom en el snapshot seleccionado");
  });
  return marked;
}

// The intensities can be edited only while the preview is on; switching it off hides the sliders
// but keeps their values.
bool lighting_tab_ui(gui::Ui& ui, bool playing, scene3d::resources::LightingSettings& l, AnimationTool& tool) {
  bool marked = false;
  widgets::playback_locked(ui, playing, [&](gui::Ui& ui) {
    ui.horizontal([&](gui::Ui& ui) {
      widgets::checkbox(ui, "Preview en Tiempo Real", l.enabled);
      ui.label(l.enabled ? "🔴 ACTIVO" : "⚪ Inactivo");
    });
    ui.separator();
    // Shared by both branches below, which place the button at different points of the layout. It
    // captures `l`, `tool` and `marked` by reference and takes the `ui` it should draw into.
    auto record = [&](gui::Ui& ui) {
      if (widgets::button(ui, "🔴 Grabar Iluminación Actual").clicked) {
        scene3d::AnimationSnapshot* s = record_target(tool, "No hay snapshot seleccionado para registrar Iluminación", marked);
        if (s) {
          // The values are matched by position, so this order must follow the one lighting_config
          // expects; swapped intensities would still compile. `enabled` is stored too, so a
          // recording made with the preview off carries false.
          s->lighting_config = {l.ambient_brightness, l.directional_illuminance, l.point_light_intensity, l.enabled};
          QUORVEL_INFO(kLogTarget,
                       format("Iluminación registrada en snapshot '%s' - Ambient: %.2f, Directional: %.0f, Point: %.0f",
                              s->name.c_str(), double(l.ambient_brightness), double(l.directional_illuminance),
                              double(l.point_light_intensity)));
        }
      }
      ui.tooltip("Guardar luces actuales en el snapshot seleccionado");
    };
    if (l.enabled) {
      ui.label("🔆 Ajusta las intensidades de las luces:");
      widgets::slider_readout_row(ui, "Luz Ambiental:", "ambient", l.ambient_brightness, 0.0f, 100.0f, 0.01, 2);
      widgets::slider_readout_row(ui, "Luz Direccional:", "directional", l.directional_illuminance, 0.0f, 100000.0f,
                                  100.0, 0);
      widgets::slider_readout_row(ui, "Luz Puntual (Agujero Negro):", "point", l.point_light_intensity, 0.0f,
                                  200000.0f, 500.0, 0);
      ui.separator();
      // Puts back the three intensities only; the preview stays on. The defaults 0.4 and 5000 lie
      // within the limits advised by the hint below, which is text only: the sliders go well
      // beyond it.
      if (widgets::button(ui, "Reset a valores por defecto").clicked) {
        l.ambient_brightness = 0.4f;
        l.directional_illuminance = 5000.0f;
        l.point_light_intensity = 8000.0f;
      }
      ui.separator();
      record(ui);
      ui.label("💡 Tip: Reduce las intensidades para evitar reflejos extremos");
      ui.label("Valores recomendados: Ambiental < 1.0, Direccional < 10000");
    } else {
      ui.separator();
      ui.label("💡 Tip: Habilita el preview para ajustar luces en tiempo real");
      ui.label("Los cambios se aplicarán cuando actives el preview");
      ui.separator();
      record(ui);
    }
  });
  return marked;
}

// `f` refers to the live config, so the sliders write straight into it and the record button picks
// up edits from the same frame.
bool flash_tab_ui(gui::Ui& ui, bool playing, UiConfigs& c, AnimationTool& tool) {
  bool marked = false;
  widgets::playback_locked(ui, playing, [&](gui::Ui& ui) {
    flash::FlashConfig& f = c.flash;
    widgets::collapsing(ui, "Flash", "flash_section", [&](gui::Ui& ui) {
      ui.horizontal([&](gui::Ui& ui) { widgets::checkbox(ui, "Enable Flash", f.enabled); });
      // Hides the sliders of a disabled flash without clearing them; duration, intensity and the
      // accelerating flag are still recorded as they stand.
      if (f.enabled) {
        widgets::slider_row(ui, "Duration:", "duration", f.duration, 1.0f, 40.0f, {0, " s"});
        ui.horizontal([&](gui::Ui& ui) { widgets::checkbox(ui, "Accelerating Flash", f.accelerating); });
        widgets::slider_row(ui, "Intensity:", "intensity", f.intensity, 0.0f, 1.0f, {0.01});
      }
    });
    ui.separator();
    // Placed outside the collapsible section, so recording does not depend on the section being
    // open.
    if (widgets::button(ui, "🔴 Grabar Flash Actual").clicked) {
      if (scene3d::AnimationSnapshot* s = record_target(tool, "No hay snapshot seleccionado para registrar Flash", marked)) {
        // Assigns the config as a whole, where the bloom page copies chosen fields, so `enabled`
        // and `accelerating` travel with the duration and intensity.
        s->flash_config = f;
        QUORVEL_INFO(kLogTarget,
                     format("Flash registrado en snapshot '%s' - Enabled: %s, Duración: %.2fs, Accelerating: %s, "
                            "Intensidad: %.2f",
                            s->name.c_str(), yes_no(f.enabled), double(f.duration), yes_no(f.accelerating),
                            double(f.intensity)));
      }
    }
    ui.tooltip("Guardar valores actuales de Flash en el snapshot seleccionado");
  });
  return marked;
}

}  // namespace velmora::ui::tabs
