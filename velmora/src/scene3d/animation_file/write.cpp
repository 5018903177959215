// Writing: our own writer, since the text (key order, float forms, array layout) is fixed
// whatever a library would produce.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "velmora/src/scene3d/animation_file.hpp"

namespace velmora::scene3d::animation_file {

using namespace snapshot_records;

namespace {

// Builds the text by appending to out. The value() calls return nothing, so a problem is only
// noted in out_of_range or not_utf8 and writing goes on; write_animation_document checks both at
// the end. The order of calls is the order of the file, and a value belongs to the last header
// written.
class Writer {
 public:
  std::string out;
  bool out_of_range = false;
  std::string not_utf8;  // the first such string's field, as a dotted path

  // Also keeps the path used in error messages: the first "[[snapshots]]" gives "snapshots[0]",
  // and "[snapshots.overlay_config]" after it gives "snapshots[0].overlay_config", the substr
  // keeping the dot and dropping the bracket. A table header has to follow its own snapshot's, as
  // TOML attaches it to the latest array element.
  void header(std::string_view h) {
    out += '\n';
    out += h;
    out += '\n';
    if (h == "[[snapshots]]") {
      snapshot_ = "snapshots[" + std::to_string(snapshots_++) + "]";
      table_ = snapshot_;
    } else {
      // "[snapshots.overlay_config]" is a table of the current snapshot.
      table_ = snapshot_ + std::string(h.substr(h.find('.'), h.size() - 1 - h.find('.')));
    }
  }
  void key(std::string_view k) {
    out += k;
    out += " = ";
  }
  void value(std::string_view k, float v) {
    key(k);
    put_float(v);
    out += '\n';
  }
  void value(std::string_view k, bool v) {
    key(k);
    out += v ? "true\n" : "false\n";
  }
  void value(std::string_view k, std::int32_t v) {
    key(k);
    out += std::to_string(v) + "\n";
  }
  void value(std::string_view k, std::uint32_t v) {
    key(k);
    out += std::to_string(v) + "\n";
  }
  void value(std::string_view k, std::uint64_t v) {
    // TOML integers are signed 64-bit: 9223372036854775807 passes, one more sets the flag. The
    // digits are still appended, but the finished text is then discarded.
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) out_of_range = true;
    key(k);
    out += std::to_string(v) + "\n";
  }
  void value(std::string_view k, std::string_view v) {
    // Only the first bad string is kept. At the top level the path is the bare key, such as
    // "name"; inside a snapshot it is "snapshots[0].name".
    if (not_utf8.empty() && !valid_utf8(v)) not_utf8 = table_.empty() ? std::string(k) : table_ + "." + std::string(k);
    key(k);
    put_string(v);
    out += '\n';
  }
  // TOML has no null, so an empty optional writes no line at all.
  void value(std::string_view k, const std::optional<std::string>& v) {
    if (v) value(k, std::string_view(*v));
  }
  void value(std::string_view k, OverlayDirection d) {
    // The explicit string_view matters: a bare const char* would sooner convert to bool and write
    // true.
    value(k, std::string_view(d == OverlayDirection::Forward ? "Forward" : "Backward"));
  }
  void value(std::string_view k, Vec3 v) { floats(k, {v.x, v.y, v.z}); }
  void value(std::string_view k, Vec2 v) { floats(k, {v.x, v.y}); }
  void value(std::string_view k, const Rgba& v) { floats(k, {v[0], v[1], v[2], v[3]}); }

 private:
  std::size_t snapshots_ = 0;
  std::string snapshot_, table_;  // empty at the top level

  // One element to a line, each with a trailing comma, which TOML allows: {1, 0.5} gives the lines
  // "[", "    1.0,", "    0.5," and "]".
  void floats(std::string_view k, std::initializer_list<float> items) {
    key(k);
    out += "[\n";
    for (float f : items) {
      out += "    ";
      put_float(f);
      out += ",\n";
    }
    out += "]\n";
  }
  void put_float(float f) {
    // The digits are those of the widened double, so 0.1f is written as 0.10000000149011612. The
    // reader parses a double and narrows it, which gives the same float back.
    const double d = f;
    // Handled apart because TOML has its own spellings for these; the sign of a NaN is dropped.
    if (std::isnan(d)) {
      out += "nan";
      return;
    }
    if (std::isinf(d)) {
      out += d < 0 ? "-inf" : "inf";
      return;
    }
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    const std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
    out += text;
    // Without a point, 2 would be a TOML integer; 2.0 stays a float.
    if (text.find('.') == std::string_view::npos) out += ".0";
  }
  void put_string(std::string_view s) {
    out += '"';
    for (const char ch : s) {
      const auto c = static_cast<unsigned char>(ch);
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
          if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04X", c);
            out += buf;
          } else {
            out += ch;
          }
      }
    }
    out += '"';
  }
};

// Each record has its own overload: a header, then its values. The keys are typed by hand and must
// match the names in the reader's tables. The reader skips a misspelt optional key without an
// error, so its value would be lost on the next load.
void write(Writer& w, const AstronautConfig& c) {
  w.header("[snapshots.astronaut_config]");
  w.value("scale", c.scale);
  w.value("manual_control_enabled", c.manual_control_enabled);
  w.value("animation_speed", c.animation_speed);
  w.value("disable_tween", c.disable_tween);
  w.value("ease_out", c.ease_out);
  w.value("ease_strength", c.ease_strength);
  w.value("floating", c.floating);
  w.value("floating_amplitude", c.floating_amplitude);
  w.value("floating_frequency", c.floating_frequency);
  w.value("floating_phase", c.floating_phase);
  w.value("floating_axis", c.floating_axis);
  w.value("floating_window", c.floating_window);
}
void write(Writer& w, const BlackHoleConfig& c) {
  w.header("[snapshots.blackhole_config]");
  w.value("scale", c.scale);
  w.value("manual_control_enabled", c.manual_control_enabled);
  w.value("animation_speed", c.animation_speed);
  w.value("visible", c.visible);
}
// kCamera requires position and rotation; without either line the reader would refuse the file.
void write(Writer& w, const CameraConfig& c) {
  w.header("[snapshots.camera_config]");
  w.value("position", c.position);
  w.value("rotation", c.rotation);
  w.value("fov", c.fov);
  w.value("near", c.near);
  w.value("far", c.far);
}
void write(Writer& w, const LightingConfig& c) {
  w.header("[snapshots.lighting_config]");
  w.value("ambient_brightness", c.ambient_brightness);
  w.value("directional_illuminance", c.directional_illuminance);
  w.value("point_light_intensity", c.point_light_intensity);
  w.value("enabled", c.enabled);
}
void write(Writer& w, const PixelateConfig& c) {
  w.header("[snapshots.pixelate_config]");
  w.value("enabled", c.enabled);
  w.value("block_size", c.block_size);
}
void write(Writer& w, const StarfieldConfig& c) {
  w.header("[snapshots.starfield_config]");
  w.value("enabled", c.enabled);
  w.value("duration", c.duration);
  w.value("intensity", c.intensity);
  w.value("warp_enabled", c.warp_enabled);
  w.value("loop_enabled", c.loop_enabled);
  w.value("start_elapsed_time", c.start_elapsed_time);
  w.value("position", c.position);
  w.value("rotation", c.rotation);
  w.value("scale", c.scale);
  w.value("star_size", c.star_size);
  w.value("spawn_seed", c.spawn_seed);
  w.value("spawn_rate", c.spawn_rate);
  w.value("max_stars", c.max_stars);
  w.value("line_length_multiplier", c.line_length_multiplier);
  w.value("center_gap_radius", c.center_gap_radius);
  w.value("reverse_direction", c.reverse_direction);
}
void write(Writer& w, const OverlayConfig& c) {
  w.header("[snapshots.overlay_config]");
  w.value("enabled", c.enabled);
  w.value("start_frame", c.start_frame);
  w.value("end_frame", c.end_frame);
  w.value("duration_per_frame", c.duration_per_frame);
  // Written as a plain string, the simpler of the two forms the reader takes.
  w.value("direction", c.direction);
  w.value("shake_intensity", c.shake_intensity);
  w.value("loop_sequence", c.loop_sequence);
  w.value("play_times_enabled", c.play_times_enabled);
  w.value("play_times", c.play_times);
  w.value("audio_file", c.audio_file);
  w.value("audio_loop", c.audio_loop);
  w.value("starfield_enabled", c.starfield_enabled);
  w.value("starfield_duration", c.starfield_duration);
  w.value("starfield_intensity", c.starfield_intensity);
  w.value("starfield_warp_enabled", c.starfield_warp_enabled);
  w.value("starfield_loop_enabled", c.starfield_loop_enabled);
  w.value("starfield_position_x", c.starfield_position_x);
  w.value("starfield_position_y", c.starfield_position_y);
  w.value("starfield_position_z", c.starfield_position_z);
  w.value("starfield_rotation_x", c.starfield_rotation_x);
  w.value("starfield_rotation_y", c.starfield_rotation_y);
  w.value("starfield_rotation_z", c.starfield_rotation_z);
  w.value("starfield_scale", c.starfield_scale);
  w.value("starfield_star_size", c.starfield_star_size);
  w.value("starfield_spawn_seed", c.starfield_spawn_seed);
  w.value("starfield_spawn_rate", c.starfield_spawn_rate);
}
void write(Writer& w, const BloomConfig& c) {
  w.header("[snapshots.bloom_config]");
  w.value("enabled", c.enabled);
  w.value("intensity", c.intensity);
  w.value("threshold", c.threshold);
  w.value("knee", c.knee);
  w.value("scale", c.scale);
}
void write(Writer& w, const TunnelSnapshotConfig& c) {
  w.header("[snapshots.tunnel_config]");
  w.value("position", c.position);
  w.value("rotation", c.rotation);
  w.value("scale", c.scale);
  w.value("animation_speed", c.animation_speed);
  w.value("visible", c.visible);
  w.value("manual_control_enabled", c.manual_control_enabled);
  w.value("wireframe_enabled", c.wireframe_enabled);
  // A 64-bit value, so one past the largest TOML integer fails the whole document.
  w.value("selected_texture_index", c.selected_texture_index);
  w.value("uv_direction", c.uv_direction);
  w.value("uv_rotation_z", c.uv_rotation_z);
  w.value("scroll_speed", c.scroll_speed);
  w.value("tunnel_material_uv_offset", c.tunnel_material_uv_offset);
  w.value("tunnel_material_base_color", c.tunnel_material_base_color);
  w.value("tunnel_material_fade_start", c.tunnel_material_fade_start);
  w.value("tunnel_material_fade_length", c.tunnel_material_fade_length);
  w.value("tunnel_material_emissive_strength", c.tunnel_material_emissive_strength);
  w.value("checkerboard_scale", c.checkerboard_scale);
}
void write(Writer& w, const FlashConfig& c) {
  w.header("[snapshots.flash_config]");
  w.value("enabled", c.enabled);
  w.value("duration", c.duration);
  w.value("accelerating", c.accelerating);
  w.value("intensity", c.intensity);
  w.value("advance_on_peak", c.advance_on_peak);
}
// kNova requires all of these keys, so a line dropped here would make the file unreadable.
void write(Writer& w, const NovaSnapshotConfig& c) {
  w.header("[snapshots.nova_config]");
  w.value("position", c.position);
  w.value("explosion_countdown", c.explosion_countdown);
  w.value("star_count", c.star_count);
  w.value("nova_size", c.nova_size);
  w.value("speed", c.speed);
  w.value("ease_out", c.ease_out);
  w.value("star_size_min", c.star_size_min);
  w.value("star_size_max", c.star_size_max);
  w.value("skybox_countdown", c.skybox_countdown);
  w.value("skybox_size", c.skybox_size);
  w.value("skybox_yaw_deg", c.skybox_yaw_deg);
  w.value("enabled", c.enabled);
}
void write(Writer& w, const AudioFinaleConfig& c) {
  w.header("[snapshots.audio_finale]");
  w.value("enabled", c.enabled);
  w.value("credits_enabled", c.credits_enabled);
  w.value("audio_file", c.audio_file);
  w.value("audio_loop", c.audio_loop);
  w.value("credits_duration", c.credits_duration);
}

// The plain values come before any table, because once a table header is out, a later duration
// would land in that table and not in the snapshot.
void write(Writer& w, const AnimationSnapshot& s) {
  w.header("[[snapshots]]");
  // A plain std::string would be ambiguous between the string_view and the optional overloads.
  w.value("name", std::string_view(s.name));
  w.value("position", s.position);
  w.value("rotation", s.rotation);
  w.value("model_animation_speed", s.model_animation_speed);
  w.value("blackhole_position", s.blackhole_position);
  w.value("blackhole_rotation", s.blackhole_rotation);
  w.value("timestamp", s.timestamp);
  w.value("duration", s.duration);
  write(w, s.astronaut_config);
  write(w, s.blackhole_config);
  write(w, s.camera_config);
  write(w, s.lighting_config);
  write(w, s.pixelate_config);
  write(w, s.starfield_config);
  write(w, s.overlay_config);
  write(w, s.bloom_config);
  write(w, s.tunnel_config);
  write(w, s.flash_config);
  // When absent, the table is left out altogether, which the reader accepts because kSnapshot does
  // not require it.
  if (s.nova_config) write(w, *s.nova_config);
  if (s.audio_finale) write(w, *s.audio_finale);
}

}  // namespace

quorvel_utils::Result<std::string, AnimationFileError> write_animation_document(const AnimationData& animation) {
  Writer w;
  w.value("name", std::string_view(animation.name));
  // The reader requires the snapshots key, and with no snapshot there is no [[snapshots]] header
  // to supply it.
  if (animation.snapshots.empty()) w.out += "snapshots = []\n";
  w.value("total_duration", animation.total_duration);
  w.value("loop_animation", animation.loop_animation);
  // Snapshots go last: after a [[snapshots]] header, the root keys above would be taken as part of
  // that snapshot.
  for (const AnimationSnapshot& s : animation.snapshots) write(w, s);
  // Several problems may be present at once, but one is reported: range first, then UTF-8, then
  // size.
  if (w.out_of_range) return quorvel_utils::Err(AnimationFileError{"out-of-range value for u64 type"});
  if (!w.not_utf8.empty())
    return quorvel_utils::Err(AnimationFileError{"`" + w.not_utf8 + "` is not valid UTF-8, which a TOML file must be"});
  // Measured in bytes on the finished text; exactly 16777216 still passes.
  if (w.out.size() > kAnimationFileLimit)
    return quorvel_utils::Err(AnimationFileError{
        "the animation's " + std::to_string(animation.snapshots.size()) + " snapshots write " +
        std::to_string(w.out.size()) + " bytes, more than the " + std::to_string(kAnimationFileLimit) +
        " bytes an animation file may hold"});
  // As a member of w, out would not be moved implicitly on return as a local variable is.
  return std::move(w.out);
}

}  // namespace velmora::scene3d::animation_file
