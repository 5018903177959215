// Reading: toml++ parses the document; the records are mapped here, field by field, with the
// reader's own messages.
#define TOML_HEADER_ONLY 1
// With exceptions off, toml::parse returns a parse_result holding either the table or the error,
// which parse_animation_document tests; with them on it would throw. The macro works only when set
// before the include.
#define TOML_EXCEPTIONS 0
#define TOML_ENABLE_FORMATTERS 0
#include <toml++/toml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <span>

#include "velmora/src/scene3d/animation_file.hpp"
#include "velmora/src/scene3d/animation_file/text.hpp"

namespace velmora::scene3d::animation_file {

using namespace snapshot_records;

namespace {

using toml::node;

// Words the value found for the "invalid type" messages: scalars with their value, containers by
// kind alone. Dates and times fall to the default and are called a map, in step with read_record,
// which takes them as a table without keys. Each as_...() dereference relies on type() having just
// named that kind.
std::string describe(const node& n) {
  switch (n.type()) {
    case toml::node_type::string: return "string " + detail::debug_quoted(n.as_string()->get());
    case toml::node_type::integer: return "integer `" + std::to_string(n.as_integer()->get()) + "`";
    case toml::node_type::floating_point:
      return "floating point `" + detail::float_display(n.as_floating_point()->get()) + "`";
    case toml::node_type::boolean: return std::string("boolean `") + (n.as_boolean()->get() ? "true" : "false") + "`";
    case toml::node_type::array: return "sequence";
    default: return "map";
  }
}

bool is_datetime(const node& n) {
  const auto t = n.type();
  return t == toml::node_type::date || t == toml::node_type::time || t == toml::node_type::date_time;
}

class Ctx;

// One row of a record's table. The reader is a plain function pointer, which a lambda without
// captures converts to, so the tables can be constexpr.
template <class R>
struct Field {
  std::string_view name;
  bool required;
  bool (*read)(Ctx&, const node&, R&);
};

// What read_record needs to know of a record. length_text is used only when an array is too short
// for a required field, so it is empty for records that require none. The order of fields is also
// the order of the elements when a record is given as an array.
template <class R>
struct RecordSpec {
  std::string_view expected;
  std::string_view length_text;
  std::span<const Field<R>> fields;
};

// Left undefined, so a type without its own specialisation fails the Record concept and the
// templated read() overloads in Ctx drop out for it.
template <class R>
struct RecordTraits;
#define VELMORA_DECLARE(R)       \
  template <>                    \
  struct RecordTraits<R> {       \
    static RecordSpec<R> spec(); \
  };
// These stand before Ctx because its overloads test Record; the spec() bodies come after the field
// tables, whose readers need Ctx complete. A new record needs a line here, a field table and a
// VELMORA_RECORD line.
VELMORA_DECLARE(AstronautConfig)
VELMORA_DECLARE(BlackHoleConfig)
VELMORA_DECLARE(CameraConfig)
VELMORA_DECLARE(LightingConfig)
VELMORA_DECLARE(TunnelSnapshotConfig)
VELMORA_DECLARE(NovaSnapshotConfig)
VELMORA_DECLARE(StarfieldConfig)
VELMORA_DECLARE(OverlayConfig)
VELMORA_DECLARE(AudioFinaleConfig)
VELMORA_DECLARE(PixelateConfig)
VELMORA_DECLARE(BloomConfig)
VELMORA_DECLARE(FlashConfig)
VELMORA_DECLARE(AnimationSnapshot)
#undef VELMORA_DECLARE

template <class R>
concept Record = requires {
  RecordTraits<R>::spec();
};

// Holds the text for positioned reports and the first error met.
class Ctx {
 public:
  // Keeps only a view, so the text must outlive the Ctx. It must also be the text that was parsed,
  // since node positions are looked up in it.
  explicit Ctx(std::string_view text) : text_(text) {}

  // Stores the report and returns false, so a reader can end with "return fail(...)". A second
  // call would overwrite the report; the first error survives because callers stop at the first
  // false. A region that spans several lines passes 0 as its end, which underlines one character.
  bool fail(const toml::source_region& at, std::string message) {
    error_ = detail::positioned(text_, at.begin.line, at.begin.column, at.end.line == at.begin.line ? at.end.column : 0,
                                message);
    return false;
  }
  bool fail(const node& at, std::string message) { return fail(at.source(), std::move(message)); }
  bool invalid_type(const node& n, std::string_view expected) {
    return fail(n, "invalid type: " + describe(n) + ", expected " + std::string(expected));
  }
  std::string take_error() { return std::move(error_); }

  bool read(const node& n, std::string& out) {
    const auto* s = n.as_string();
    if (!s) return invalid_type(n, "a string");
    out = s->get();
    return true;
  }
  bool read(const node& n, std::optional<std::string>& out) {
    std::string s;
    if (!read(n, s)) return false;
    out = std::move(s);
    return true;
  }
  bool read(const node& n, float& out) {
    if (const auto* f = n.as_floating_point()) {
      out = static_cast<float>(f->get());
      return true;
    }
    // An integer is taken for a float field, so fov = 45 reads like fov = 45.0. The reverse does
    // not hold: read_int refuses 45.0.
    if (const auto* i = n.as_integer()) {
      out = static_cast<float>(i->get());
      return true;
    }
    return invalid_type(n, "f32");
  }
  bool read(const node& n, bool& out) {
    const auto* b = n.as_boolean();
    if (!b) return invalid_type(n, "a boolean");
    out = b->get();
    return true;
  }
  template <class I>
  bool read_int(const node& n, I& out, std::string_view expected) {
    const auto* i = n.as_integer();
    if (!i) return invalid_type(n, expected);
    const std::int64_t v = i->get();
    // std::in_range compares by value across signedness, so -1 is refused for unsigned types
    // instead of wrapping, and 4294967296 is refused for a u32. For a u64 only negatives can fail,
    // as the node itself holds a signed 64-bit value.
    if (!std::in_range<I>(v))
      return fail(n, "invalid value: integer `" + std::to_string(v) + "`, expected " + std::string(expected));
    out = static_cast<I>(v);
    return true;
  }
  bool read(const node& n, std::int32_t& out) { return read_int(n, out, "i32"); }
  bool read(const node& n, std::uint32_t& out) { return read_int(n, out, "u32"); }
  bool read(const node& n, std::uint64_t& out) { return read_int(n, out, "u64"); }
  // usize members are std::uint64_t too, so an overload could not tell them from u64 ones. The
  // separate name changes only the wording of the message.
  bool read_usize(const node& n, std::uint64_t& out) { return read_int(n, out, "usize"); }

  // A shorter array is refused; a longer one is accepted and its surplus left unread. Elements go
  // through the float reader, so [0, 1, 0] makes a Vec3. A bad element leaves the earlier ones
  // already stored in out, which is why Vec3 and Vec2 read into a local array first.
  bool read_floats(const node& n, std::span<float> out, std::string_view expected) {
    const auto* a = n.as_array();
    if (!a) return invalid_type(n, expected);
    if (a->size() < out.size())
      return fail(n, "invalid length " + std::to_string(a->size()) + ", expected " + std::string(expected));
    for (std::size_t i = 0; i < out.size(); ++i)
      if (!read(*a->get(i), out[i])) return false;
    return true;
  }
  bool read(const node& n, Vec3& out) {
    float v[3];
    if (!read_floats(n, v, "a sequence of 3 f32 values")) return false;
    out = Vec3{v[0], v[1], v[2]};
    return true;
  }
  bool read(const node& n, Vec2& out) {
    float v[2];
    if (!read_floats(n, v, "a sequence of 2 f32 values")) return false;
    out = Vec2{v[0], v[1]};
    return true;
  }
  bool read(const node& n, Rgba& out) { return read_floats(n, out, "an array of length 4"); }

  // Takes the string "Forward" or the one-key table { Forward = {} }, whose value must be an empty
  // table or an empty array. The value is checked before the key's name, so { Up = 1 } is reported
  // as "expected table, found integer" and not as an unknown variant.
  bool read(const node& n, OverlayDirection& out) {
    auto variant = [&](std::string_view name, const node& at) {
      if (name == "Forward") {
        out = OverlayDirection::Forward;
        return true;
      }
      if (name == "Backward") {
        out = OverlayDirection::Backward;
        return true;
      }
      return fail(at, "unknown variant `" + std::string(name) + "`, expected `Forward` or `Backward`");
    };
    if (const auto* s = n.as_string()) return variant(s->get(), n);
    const auto* t = n.as_table();
    if (!t) return fail(n, "wanted string or table");
    if (t->empty()) return fail(n, "wanted exactly 1 element, found 0 elements");
    if (t->size() > 1) return fail(n, "wanted exactly 1 element, more than 1 element");
    const auto it = t->cbegin();
    const toml::key& key = (*it).first;
    const node& value = (*it).second;
    if (const auto* inner = value.as_table()) {
      if (!inner->empty()) return fail(value, "expected empty table");
    } else if (const auto* arr = value.as_array()) {
      if (!arr->empty())
        return fail(value, arr->is_array_of_tables() ? "expected empty array" : "expected empty table");
    } else {
      // Tables and arrays are dealt with above and the other scalars here, so what is left can
      // only be a date or a time.
      const char* kind = value.is_string()           ? "string"
                         : value.is_integer()        ? "integer"
                         : value.is_floating_point() ? "float"
                         : value.is_boolean()        ? "boolean"
                                                     : "datetime";
      return fail(value, std::string("expected table, found ") + kind);
    }
    return variant(key.str(), n);
  }

  template <Record R>
  bool read(const node& n, R& out) {
    return read_record(n, out);
  }
  // For records a snapshot may lack, such as nova_config. A table that is present fills the
  // optional; a fault inside it fails the whole read and does not just leave the optional empty.
  template <Record R>
  bool read(const node& n, std::optional<R>& out) {
    R r{};
    if (!read(n, r)) return false;
    out = std::move(r);
    return true;
  }

  template <class R>
  bool read_record(const node& n, R& out);

 private:
  std::string_view text_;
  std::string error_;
};

// Makes a row from a member's name: #f turns it into the TOML key, so renaming a member changes
// the file format. c.read picks its overload from the member's type.
#define VELMORA_FIELD(R, f, req)                                         \
  Field<R> {                                                             \
#f, req, [](Ctx & c, const node& n, R& r) { return c.read(n, r.f); } \
  }
#define VELMORA_USIZE(R, f, req)                                               \
  Field<R> {                                                                   \
#f, req, [](Ctx & c, const node& n, R& r) { return c.read_usize(n, r.f); } \
  }

constexpr Field<AstronautConfig> kAstronaut[] = {
    VELMORA_FIELD(AstronautConfig, scale, false),
    VELMORA_FIELD(AstronautConfig, manual_control_enabled, false),
    VELMORA_FIELD(AstronautConfig, animation_speed, false),
    VELMORA_FIELD(AstronautConfig, disable_tween, false),
    VELMORA_FIELD(AstronautConfig, ease_out, false),
    VELMORA_FIELD(AstronautConfig, ease_strength, false),
    VELMORA_FIELD(AstronautConfig, floating, false),
    VELMORA_FIELD(AstronautConfig, floating_amplitude, false),
    VELMORA_FIELD(AstronautConfig, floating_frequency, false),
    VELMORA_FIELD(AstronautConfig, floating_phase, false),
    VELMORA_FIELD(AstronautConfig, floating_axis, false),
    VELMORA_FIELD(AstronautConfig, floating_window, false),
};
constexpr Field<BlackHoleConfig> kBlackHole[] = {
    VELMORA_FIELD(BlackHoleConfig, scale, false),
    VELMORA_FIELD(BlackHoleConfig, manual_control_enabled, false),
    VELMORA_FIELD(BlackHoleConfig, animation_speed, false),
    VELMORA_FIELD(BlackHoleConfig, visible, false),
};
// A snapshot may leave the camera table out, but one that is present must give position and
// rotation.
constexpr Field<CameraConfig> kCamera[] = {
    VELMORA_FIELD(CameraConfig, position, true), VELMORA_FIELD(CameraConfig, rotation, true),
    VELMORA_FIELD(CameraConfig, fov, false),     VELMORA_FIELD(CameraConfig, near, false),
    VELMORA_FIELD(CameraConfig, far, false),
};
constexpr Field<LightingConfig> kLighting[] = {
    VELMORA_FIELD(LightingConfig, ambient_brightness, false),
    VELMORA_FIELD(LightingConfig, directional_illuminance, false),
    VELMORA_FIELD(LightingConfig, point_light_intensity, false),
    VELMORA_FIELD(LightingConfig, enabled, false),
};
// The three required fields lead, so in array form a tunnel may stop anywhere after its third
// element.
constexpr Field<TunnelSnapshotConfig> kTunnel[] = {
    VELMORA_FIELD(TunnelSnapshotConfig, position, true),
    VELMORA_FIELD(TunnelSnapshotConfig, rotation, true),
    VELMORA_FIELD(TunnelSnapshotConfig, scale, true),
    VELMORA_FIELD(TunnelSnapshotConfig, animation_speed, false),
    VELMORA_FIELD(TunnelSnapshotConfig, visible, false),
    VELMORA_FIELD(TunnelSnapshotConfig, manual_control_enabled, false),
    VELMORA_FIELD(TunnelSnapshotConfig, wireframe_enabled, false),
    VELMORA_USIZE(TunnelSnapshotConfig, selected_texture_index, false),
    VELMORA_FIELD(TunnelSnapshotConfig, uv_direction, false),
    VELMORA_FIELD(TunnelSnapshotConfig, uv_rotation_z, false),
    VELMORA_FIELD(TunnelSnapshotConfig, scroll_speed, false),
    VELMORA_FIELD(TunnelSnapshotConfig, tunnel_material_uv_offset, false),
    VELMORA_FIELD(TunnelSnapshotConfig, tunnel_material_base_color, false),
    VELMORA_FIELD(TunnelSnapshotConfig, tunnel_material_fade_start, false),
    VELMORA_FIELD(TunnelSnapshotConfig, tunnel_material_fade_length, false),
    VELMORA_FIELD(TunnelSnapshotConfig, tunnel_material_emissive_strength, false),
    VELMORA_FIELD(TunnelSnapshotConfig, checkerboard_scale, false),
};
// Every field is required. A further row marked true would make the reader refuse files whose nova
// table lacks that key.
constexpr Field<NovaSnapshotConfig> kNova[] = {
    VELMORA_FIELD(NovaSnapshotConfig, position, true),
    VELMORA_FIELD(NovaSnapshotConfig, explosion_countdown, true),
    VELMORA_FIELD(NovaSnapshotConfig, star_count, true),
    VELMORA_FIELD(NovaSnapshotConfig, nova_size, true),
    VELMORA_FIELD(NovaSnapshotConfig, speed, true),
    VELMORA_FIELD(NovaSnapshotConfig, ease_out, true),
    VELMORA_FIELD(NovaSnapshotConfig, star_size_min, true),
    VELMORA_FIELD(NovaSnapshotConfig, star_size_max, true),
    VELMORA_FIELD(NovaSnapshotConfig, skybox_countdown, true),
    VELMORA_FIELD(NovaSnapshotConfig, skybox_size, true),
    VELMORA_FIELD(NovaSnapshotConfig, skybox_yaw_deg, true),
    VELMORA_FIELD(NovaSnapshotConfig, enabled, true),
};
constexpr Field<FlashConfig> kFlash[] = {
    VELMORA_FIELD(FlashConfig, enabled, true),          VELMORA_FIELD(FlashConfig, duration, true),
    VELMORA_FIELD(FlashConfig, accelerating, true),     VELMORA_FIELD(FlashConfig, intensity, true),
    VELMORA_FIELD(FlashConfig, advance_on_peak, false),
};
constexpr Field<StarfieldConfig> kStarfield[] = {
    VELMORA_FIELD(StarfieldConfig, enabled, false),
    VELMORA_FIELD(StarfieldConfig, duration, false),
    VELMORA_FIELD(StarfieldConfig, intensity, false),
    VELMORA_FIELD(StarfieldConfig, warp_enabled, false),
    VELMORA_FIELD(StarfieldConfig, loop_enabled, false),
    VELMORA_FIELD(StarfieldConfig, start_elapsed_time, false),
    VELMORA_FIELD(StarfieldConfig, position, true),
    VELMORA_FIELD(StarfieldConfig, rotation, true),
    VELMORA_FIELD(StarfieldConfig, scale, false),
    VELMORA_FIELD(StarfieldConfig, star_size, false),
    VELMORA_FIELD(StarfieldConfig, spawn_seed, false),
    VELMORA_FIELD(StarfieldConfig, spawn_rate, false),
    VELMORA_USIZE(StarfieldConfig, max_stars, false),
    VELMORA_FIELD(StarfieldConfig, line_length_multiplier, false),
    VELMORA_FIELD(StarfieldConfig, center_gap_radius, false),
    VELMORA_FIELD(StarfieldConfig, reverse_direction, false),
};
// Only the first seven are required. A row added at the end with false keeps shorter tables
// readable and leaves the places of array elements unchanged.
constexpr Field<OverlayConfig> kOverlay[] = {
    VELMORA_FIELD(OverlayConfig, enabled, true),
    VELMORA_USIZE(OverlayConfig, start_frame, true),
    VELMORA_USIZE(OverlayConfig, end_frame, true),
    VELMORA_FIELD(OverlayConfig, duration_per_frame, true),
    VELMORA_FIELD(OverlayConfig, direction, true),
    VELMORA_FIELD(OverlayConfig, shake_intensity, true),
    VELMORA_FIELD(OverlayConfig, loop_sequence, true),
    VELMORA_FIELD(OverlayConfig, play_times_enabled, false),
    VELMORA_FIELD(OverlayConfig, play_times, false),
    VELMORA_FIELD(OverlayConfig, audio_file, false),
    VELMORA_FIELD(OverlayConfig, audio_loop, false),
    VELMORA_FIELD(OverlayConfig, starfield_enabled, false),
    VELMORA_FIELD(OverlayConfig, starfield_duration, false),
    VELMORA_FIELD(OverlayConfig, starfield_intensity, false),
    VELMORA_FIELD(OverlayConfig, starfield_warp_enabled, false),
    VELMORA_FIELD(OverlayConfig, starfield_loop_enabled, false),
    VELMORA_FIELD(OverlayConfig, starfield_position_x, false),
    VELMORA_FIELD(OverlayConfig, starfield_position_y, false),
    VELMORA_FIELD(OverlayConfig, starfield_position_z, false),
    VELMORA_FIELD(OverlayConfig, starfield_rotation_x, false),
    VELMORA_FIELD(OverlayConfig, starfield_rotation_y, false),
    VELMORA_FIELD(OverlayConfig, starfield_rotation_z, false),
    VELMORA_FIELD(OverlayConfig, starfield_scale, false),
    VELMORA_FIELD(OverlayConfig, starfield_star_size, false),
    VELMORA_FIELD(OverlayConfig, starfield_spawn_seed, false),
    VELMORA_FIELD(OverlayConfig, starfield_spawn_rate, false),
};
constexpr Field<AudioFinaleConfig> kFinale[] = {
    VELMORA_FIELD(AudioFinaleConfig, enabled, false),          VELMORA_FIELD(AudioFinaleConfig, credits_enabled, false),
    VELMORA_FIELD(AudioFinaleConfig, audio_file, false),       VELMORA_FIELD(AudioFinaleConfig, audio_loop, false),
    VELMORA_FIELD(AudioFinaleConfig, credits_duration, false),
};
constexpr Field<PixelateConfig> kPixelate[] = {
    VELMORA_FIELD(PixelateConfig, enabled, false),
    VELMORA_FIELD(PixelateConfig, block_size, false),
};
constexpr Field<BloomConfig> kBloom[] = {
    VELMORA_FIELD(BloomConfig, enabled, false),   VELMORA_FIELD(BloomConfig, intensity, false),
    VELMORA_FIELD(BloomConfig, threshold, false), VELMORA_FIELD(BloomConfig, knee, false),
    VELMORA_FIELD(BloomConfig, scale, false),
};
// This is the order of elements in array form, not that of the written file, where the plain
// values come before the tables. Table keys are matched by name, so the two may differ.
constexpr Field<AnimationSnapshot> kSnapshot[] = {
    VELMORA_FIELD(AnimationSnapshot, name, true),
    VELMORA_FIELD(AnimationSnapshot, position, true),
    VELMORA_FIELD(AnimationSnapshot, rotation, true),
    VELMORA_FIELD(AnimationSnapshot, model_animation_speed, true),
    VELMORA_FIELD(AnimationSnapshot, astronaut_config, false),
    VELMORA_FIELD(AnimationSnapshot, blackhole_position, true),
    VELMORA_FIELD(AnimationSnapshot, blackhole_rotation, true),
    VELMORA_FIELD(AnimationSnapshot, blackhole_config, false),
    VELMORA_FIELD(AnimationSnapshot, camera_config, false),
    VELMORA_FIELD(AnimationSnapshot, lighting_config, false),
    VELMORA_FIELD(AnimationSnapshot, pixelate_config, false),
    VELMORA_FIELD(AnimationSnapshot, starfield_config, false),
    VELMORA_FIELD(AnimationSnapshot, timestamp, true),
    VELMORA_FIELD(AnimationSnapshot, duration, false),
    VELMORA_FIELD(AnimationSnapshot, overlay_config, false),
    VELMORA_FIELD(AnimationSnapshot, bloom_config, false),
    VELMORA_FIELD(AnimationSnapshot, tunnel_config, false),
    VELMORA_FIELD(AnimationSnapshot, flash_config, false),
    VELMORA_FIELD(AnimationSnapshot, nova_config, false),
    VELMORA_FIELD(AnimationSnapshot, audio_finale, false),
};

#undef VELMORA_FIELD
#undef VELMORA_USIZE

// The span covers a constexpr array with static storage, so it stays valid after spec() has
// returned.
#define VELMORA_RECORD(R, table, expected, length) \
  RecordSpec<R> RecordTraits<R>::spec() { return {expected, length, std::span(table)}; }
// The element counts in the length texts are typed by hand and have to change along with the
// tables.
VELMORA_RECORD(AstronautConfig, kAstronaut, "struct AstronautConfig", "")
VELMORA_RECORD(BlackHoleConfig, kBlackHole, "struct BlackHoleConfig", "")
VELMORA_RECORD(CameraConfig, kCamera, "struct CameraConfig", "struct CameraConfig with 5 elements")
VELMORA_RECORD(LightingConfig, kLighting, "struct LightingConfig", "")
VELMORA_RECORD(TunnelSnapshotConfig, kTunnel, "struct TunnelSnapshotConfig",
               "struct TunnelSnapshotConfig with 17 elements")
VELMORA_RECORD(NovaSnapshotConfig, kNova, "struct NovaSnapshotConfig", "struct NovaSnapshotConfig with 12 elements")
VELMORA_RECORD(StarfieldConfig, kStarfield, "struct StarfieldConfig", "struct StarfieldConfig with 16 elements")
VELMORA_RECORD(OverlayConfig, kOverlay, "struct OverlayConfig", "struct OverlayConfig with 26 elements")
VELMORA_RECORD(AudioFinaleConfig, kFinale, "struct AudioFinaleConfig", "")
VELMORA_RECORD(PixelateConfig, kPixelate, "struct PixelateConfig", "")
VELMORA_RECORD(BloomConfig, kBloom, "struct BloomConfig", "")
VELMORA_RECORD(FlashConfig, kFlash, "struct FlashConfig", "struct FlashConfig with 5 elements")
VELMORA_RECORD(AnimationSnapshot, kSnapshot, "struct AnimationSnapshot", "struct AnimationSnapshot with 20 elements")
#undef VELMORA_RECORD

template <class R>
bool Ctx::read_record(const node& n, R& out) {
  // Takes a record as an array, with elements in field order, or as a table, with keys by name.
  // Everything is read into r, which starts with the record's defaults, and moved to out only at
  // the end. A failure therefore leaves out as it was, and a missing optional field keeps its
  // default.
  const RecordSpec<R> spec = RecordTraits<R>::spec();
  R r{};
  const std::size_t count = spec.fields.size();
  // One flag for each field, so a table may have at most 32 rows; the longest, kOverlay, has 26.
  bool seen[32] = {};
  if (const auto* a = n.as_array()) {
    // Elements past the last field are ignored.
    const std::size_t given = std::min(a->size(), count);
    for (std::size_t i = 0; i < given; ++i) {
      if (!spec.fields[i].read(*this, *a->get(i), r)) return false;
    }
    // The number reported is the index of the first required field left without an element, not
    // the array's size. A snapshot array of 4 passes the optional astronaut_config at index 4,
    // stops at blackhole_position and says "invalid length 5".
    for (std::size_t i = given; i < count; ++i) {
      if (spec.fields[i].required)
        return fail(n, "invalid length " + std::to_string(i) + ", expected " + std::string(spec.length_text));
    }
    out = std::move(r);
    return true;
  }
  const toml::table* t = n.as_table();
  // A date or time gets past this with t null and counts as a table without keys: a camera then
  // reports position as missing, while a record that requires nothing comes out with its defaults.
  if (!t && !is_datetime(n)) return invalid_type(n, spec.expected);
  if (t) {
    // Keys in the order they stand in the text, so the first fault reported is the first met.
    const std::pair<const toml::key*, const node*>* ordered = nullptr;
    std::vector<std::pair<const toml::key*, const node*>> keys;
    keys.reserve(t->size());
    for (const auto& [k, v] : *t) keys.emplace_back(&k, &v);
    // toml++ iterates a table by sorted key, not by place in the file. The pointers stay good
    // because the parsed table is not changed while it is read.
    std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
      const auto& pa = a.first->source().begin;
      const auto& pb = b.first->source().begin;
      return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
    });
    ordered = keys.data();
    for (std::size_t k = 0; k < keys.size(); ++k) {
      const std::string_view name = ordered[k].first->str();
      // A name that matches no field falls out of this loop without effect, so unknown keys are
      // ignored.
      for (std::size_t i = 0; i < count; ++i) {
        if (spec.fields[i].name != name) continue;
        if (seen[i]) return fail(*ordered[k].second, "duplicate field `" + std::string(name) + "`");
        if (!spec.fields[i].read(*this, *ordered[k].second, r)) return false;
        seen[i] = true;
        break;
      }
    }
  }
  // Runs after the keys are read, so a bad value is reported ahead of a missing key. Missing
  // fields come up in table order, one at a time: an empty camera table names only position.
  for (std::size_t i = 0; i < count; ++i) {
    if (spec.fields[i].required && !seen[i]) return fail(n, "missing field `" + std::string(spec.fields[i].name) + "`");
  }
  out = std::move(r);
  return true;
}

}  // namespace

quorvel_utils::Result<AnimationData, AnimationFileError> parse_animation_document(std::string_view text) {
  // The byte order mark is dropped before both the parse and the Ctx, so the positions in reports
  // refer to the same text they are looked up in.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  toml::parse_result parsed = toml::parse(text);
  // A syntax error ends the call before any field is looked at, so it hides faults in the values.
  if (!parsed) {
    const toml::parse_error& e = parsed.error();
    return quorvel_utils::Err(AnimationFileError{
        detail::positioned(text, e.source().begin.line, e.source().begin.column, 0, std::string(e.description()))});
  }
  const toml::table& root = parsed.table();
  Ctx ctx(text);
  AnimationData data;
  bool seen[4] = {};
  bool ok = true;
  std::vector<std::pair<const toml::key*, const node*>> keys;
  for (const auto& [k, v] : root) keys.emplace_back(&k, &v);
  std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
    const auto& pa = a.first->source().begin;
    const auto& pb = b.first->source().begin;
    return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
  });
  // A key's place here is its case label below, its index in seen and its turn when missing keys
  // are reported. A result of 4 means not found, and such root keys are skipped.
  static constexpr std::string_view kRoot[] = {"name", "snapshots", "total_duration", "loop_animation"};
  for (const auto& [key, value] : keys) {
    const auto at = std::find(std::begin(kRoot), std::end(kRoot), key->str()) - std::begin(kRoot);
    if (at == 4) continue;
    seen[at] = true;
    switch (at) {
      case 0: ok = ctx.read(*value, data.name); break;
      case 1: {
        const auto* a = value->as_array();
        if (!a) {
          ok = ctx.invalid_type(*value, "a sequence");
          break;
        }
        // Sized first so that each snapshot is read in place. An empty array is valid and still
        // counts as seen. Repeated [[snapshots]] tables and an inline array arrive as the same
        // kind of node.
        data.snapshots.resize(a->size());
        // Testing ok here stops at the first bad snapshot, before another could overwrite its
        // report.
        for (std::size_t i = 0; ok && i < a->size(); ++i) ok = ctx.read_record(*a->get(i), data.snapshots[i]);
        break;
      }
      case 2: ok = ctx.read(*value, data.total_duration); break;
      default: ok = ctx.read(*value, data.loop_animation); break;
    }
    if (!ok) return quorvel_utils::Err(AnimationFileError{ctx.take_error()});
  }
  for (std::size_t i = 0; i < 4; ++i) {
    if (!seen[i]) {
      ctx.fail(toml::source_region{}, "missing field `" + std::string(kRoot[i]) + "`");
      return quorvel_utils::Err(AnimationFileError{ctx.take_error()});
    }
  }
  return data;
}

std::string AnimationFileError::debug_format() const { return "AnimationFileError(" + message + ")"; }

}  // namespace velmora::scene3d::animation_file
