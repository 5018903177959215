#pragma once
// Immediate-mode line recording: the `Gizmos` parameter appends to a buffer of its own system,
// which the system's deferred apply moves into the group's frame storage; the context systems
// route lines drawn in fixed steps so that the last step's lines are shown every frame.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <variant>
#include <vector>

#include "quorvel_app/world_ops.hpp"
#include "quorvel_color/color.hpp"
#include "quorvel_color/linear_rgba.hpp"
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/system/system_param.hpp"
#include "quorvel_gizmos/config.hpp"
#include "quorvel_math/affine.hpp"
#include "quorvel_math/quat.hpp"
#include "quorvel_math/vec.hpp"
#include "quorvel_time/fixed.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_gizmos::gizmos {

using config::DefaultGizmoConfigGroup;
using config::GizmoConfig;
using config::GizmoConfigStore;
using quorvel_math::Vec3;

// Four f32 components, the layout the line shaders read.
struct GizmoColor {
  float r = 0, g = 0, b = 0, a = 0;
  bool operator==(const GizmoColor&) const = default;
};
static_assert(sizeof(Vec3) == 12 && sizeof(GizmoColor) == 16);

inline float quiet_nan() { return std::bit_cast<float>(std::uint32_t{0x7fc00000u}); }
inline Vec3 separator_position() { return {quiet_nan(), quiet_nan(), quiet_nan()}; }
inline GizmoColor separator_color() { return {quiet_nan(), quiet_nan(), quiet_nan(), quiet_nan()}; }
// Linear colours, the usual case, are read in place rather than through the general conversion.
inline GizmoColor to_gizmo_color(const quorvel_color::Color& color) {
  const auto* linear = std::get_if<quorvel_color::color::LinearRgba>(&color);
  const quorvel_color::color::LinearRgba l = linear ? *linear : color.to_linear();
  return {l.red, l.green, l.blue, l.alpha};
}

// The points of the shapes `Gizmos` draws, apart from its buffers.
namespace shapes {
using quorvel_math::Quat;
// The most segments a circle, arc or cone ring is drawn with: past this the points lie closer
// than a pixel on any view, and a count the caller got wrong would reserve gigabytes.
inline constexpr std::uint32_t MAX_RESOLUTION = 1u << 16;
// Identity for (nearly) equal unit vectors, a half turn about +Y for opposite ones.
Quat shortest_arc(Vec3 from, Vec3 to);
// resolution + 1 points round `centre` in the plane `rotation` turns the XY plane into,
// starting at the local +Y.
std::vector<Vec3> circle_points(const Quat& rotation, Vec3 centre, float radius, std::uint32_t resolution);
// resolution + 1 points from the local +X turning about the local +Y by `angle`, clamped to
// one full turn either way.
std::vector<Vec3> arc_points(float angle, float radius, const Quat& rotation, Vec3 centre, std::uint32_t resolution);
// The segments (two points each) of a cone with its apex at local +Y height / 2 and a ring of
// `resolution` segments at -height / 2: first ring point to apex for each ring point after
// the first, then the ring.
std::vector<Vec3> cone_segments(const Quat& rotation, Vec3 centre, float base_radius, float height,
                                std::uint32_t resolution);
// The four head segments of an arrow ending at `tip` pointing along `direction`.
std::vector<Vec3> arrow_head_segments(Vec3 tip, Vec3 direction, float tip_length);
}  // namespace shapes

template <class Context>
struct Swap {};

// The four vertex arrays shared by buffers and storages.
struct GizmoLines {
  std::vector<Vec3> segment_positions;
  std::vector<GizmoColor> segment_colors;
  std::vector<Vec3> strip_positions;
  std::vector<GizmoColor> strip_colors;

  void clear() {
    segment_positions.clear();
    segment_colors.clear();
    strip_positions.clear();
    strip_colors.clear();
  }
  void append_copy(const GizmoLines& o) {
    segment_positions.insert(segment_positions.end(), o.segment_positions.begin(), o.segment_positions.end());
    segment_colors.insert(segment_colors.end(), o.segment_colors.begin(), o.segment_colors.end());
    strip_positions.insert(strip_positions.end(), o.strip_positions.begin(), o.strip_positions.end());
    strip_colors.insert(strip_colors.end(), o.strip_colors.begin(), o.strip_colors.end());
  }
  // `o` leaves empty with room for its next run: an empty array here trades places with its
  // counterpart (this one's room goes to `o`) instead of taking a copy of a whole frame's lines.
  void append_move(GizmoLines& o) {
    auto move_into = [](auto& to, auto& from) {
      if (to.empty())
        to.swap(from);
      else
        to.insert(to.end(), from.begin(), from.end());
      from.clear();
    };
    move_into(segment_positions, o.segment_positions);
    move_into(segment_colors, o.segment_colors);
    move_into(strip_positions, o.strip_positions);
    move_into(strip_colors, o.strip_colors);
  }
  void swap(GizmoLines& o) noexcept {
    segment_positions.swap(o.segment_positions);
    segment_colors.swap(o.segment_colors);
    strip_positions.swap(o.strip_positions);
    strip_colors.swap(o.strip_colors);
  }
};

// The warning of a shape's resolution above `shapes::MAX_RESOLUTION`.
void warn_resolution(const char* shape, std::uint32_t resolution);

template <class Group, class Context>
struct GizmoDrawBuffer : GizmoLines {
  // A shape's resolution was too high once: the system's later ones draw clamped, unwarned.
  bool resolution_warned = false;
};

template <class Group, class Context>
struct GizmoStorage : GizmoLines {};

template <class Group = DefaultGizmoConfigGroup, class Context = void>
class Gizmos {
 public:
  Gizmos(GizmoDrawBuffer<Group, Context>& buffer, const GizmoConfig& config, const Group& group_config)
      : buffer_(&buffer), enabled(config.enabled), config(&config), group_config(&group_config) {}

  void draw_line(Vec3 start, Vec3 end, const quorvel_color::Color& color) {
    if (!enabled) return;
    const GizmoColor c = to_gizmo_color(color);
    std::vector<Vec3>& positions = buffer_->segment_positions;
    std::vector<GizmoColor>& colors = buffer_->segment_colors;
    // The arrays grow together, so one test of room is enough for the common case; the pushes
    // still grow the positions themselves should their room ever differ.
    if (colors.capacity() - colors.size() < 2) [[unlikely]]
      grow_segments();
    positions.push_back(start);
    positions.push_back(end);
    colors.push_back(c);
    colors.push_back(c);
  }
  void draw_line_strip(std::span<const Vec3> points, const quorvel_color::Color& color) {
    if (!enabled) return;
    buffer_->strip_positions.insert(buffer_->strip_positions.end(), points.begin(), points.end());
    buffer_->strip_positions.push_back(separator_position());
    buffer_->strip_colors.resize(buffer_->strip_positions.size() - 1, to_gizmo_color(color));
    buffer_->strip_colors.push_back(separator_color());
  }
  void draw_line_strip(std::initializer_list<Vec3> points, const quorvel_color::Color& color) {
    draw_line_strip(std::span<const Vec3>(points.begin(), points.size()), color);
  }
  void draw_line_strip(const std::vector<Vec3>& points, const quorvel_color::Color& color) {
    draw_line_strip(std::span<const Vec3>(points), color);
  }
  // Circles about the rotated X, Y and Z axes, in this order.
  void sphere(const quorvel_math::Quat& rotation, Vec3 centre, float radius, const quorvel_color::Color& color,
              std::uint32_t resolution) {
    if (!enabled) return;
    resolution = drawn_resolution(resolution, "sphere");
    for (Vec3 axis : {Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}}) {
      draw_line_strip(
          shapes::circle_points(rotation * shapes::shortest_arc(Vec3{0, 0, 1}, axis), centre, radius, resolution),
          color);
    }
  }
  void arc_3d(float angle, float radius, const quorvel_math::Quat& rotation, Vec3 centre,
              const quorvel_color::Color& color, std::uint32_t resolution) {
    if (!enabled) return;
    draw_line_strip(shapes::arc_points(angle, radius, rotation, centre, drawn_resolution(resolution, "arc_3d")), color);
  }
  void cone(const quorvel_math::Quat& rotation, Vec3 centre, float base_radius, float height,
            const quorvel_color::Color& color, std::uint32_t resolution) {
    if (!enabled) return;
    draw_segments(shapes::cone_segments(rotation, centre, base_radius, height, drawn_resolution(resolution, "cone")),
                  color);
  }
  // The shaft, then four head lines leaning back from the end (and from the start when
  // double-ended).
  void arrow(Vec3 start, Vec3 end, const quorvel_color::Color& color, float tip_length, bool double_ended = false) {
    if (!enabled) return;
    draw_line(start, end, color);
    const Vec3 direction = (end - start).normalize_or_zero();
    draw_segments(shapes::arrow_head_segments(end, direction, tip_length), color);
    if (double_ended) draw_segments(shapes::arrow_head_segments(start, -direction, tip_length), color);
  }
  // The twelve edges of the unit cube centred at the origin, mapped through `transform`: one strip
  // round the +Z face, across and round the -Z face, then the three edges the strip skips.
  void cube_outline(const quorvel_math::Affine3A& transform, const quorvel_color::Color& color) {
    if (!enabled) return;
    auto at = [&](float x, float y, float z) { return transform.transform_point3(Vec3{x, y, z}); };
    constexpr float h = 0.5f;
    draw_line_strip({at(-h, h, h), at(h, h, h), at(h, -h, h), at(-h, -h, h), at(-h, h, h), at(-h, h, -h), at(h, h, -h),
                     at(h, -h, -h), at(-h, -h, -h), at(-h, h, -h)},
                    color);
    draw_line(at(h, h, h), at(h, h, -h), color);
    draw_line(at(h, -h, h), at(h, -h, -h), color);
    draw_line(at(-h, -h, h), at(-h, -h, -h), color);
  }

 private:
  // At most `shapes::MAX_RESOLUTION`; the first too high a count of this system's buffer is
  // warned of, the shape then drawn with the maximum.
  std::uint32_t drawn_resolution(std::uint32_t resolution, const char* shape) {
    if (resolution <= shapes::MAX_RESOLUTION) return resolution;
    if (!buffer_->resolution_warned) {
      buffer_->resolution_warned = true;
      warn_resolution(shape, resolution);
    }
    return shapes::MAX_RESOLUTION;
  }
  void draw_segments(const std::vector<Vec3>& points, const quorvel_color::Color& color) {
    for (std::size_t i = 0; i + 1 < points.size(); i += 2) draw_line(points[i], points[i + 1], color);
  }
  // Room for two more entries in both segment arrays, growing geometrically: an exact reserve
  // per call would make every line reallocate the whole array.
  template <class T>
  static void reserve_two(std::vector<T>& v) {
    if (v.capacity() - v.size() < 2) v.reserve(std::max(v.size() + 2, v.capacity() * 2));
  }
  [[gnu::noinline]] void grow_segments() {
    reserve_two(buffer_->segment_positions);
    reserve_two(buffer_->segment_colors);
  }
  GizmoDrawBuffer<Group, Context>* buffer_;

 public:
  bool enabled;
  const GizmoConfig* config;
  const Group* group_config;
};

using quorvel_ecs::Res;
using quorvel_ecs::ResMut;
using Fixed = quorvel_time::fixed::Fixed;

template <class Group, class Context>
void start_gizmo_context(ResMut<GizmoStorage<Group, Swap<Context>>> swap, ResMut<GizmoStorage<Group, void>> frame) {
  swap->swap(*frame);
}
template <class Group, class Context>
void clear_gizmo_context(ResMut<GizmoStorage<Group, Context>> storage) {
  storage->clear();
}
template <class Group, class Context>
void collect_requested_gizmos(ResMut<GizmoStorage<Group, void>> frame, ResMut<GizmoStorage<Group, Context>> fixed) {
  fixed->append_copy(*frame);
  frame->clear();
}
template <class Group, class Context>
void end_gizmo_context(ResMut<GizmoStorage<Group, Swap<Context>>> swap, ResMut<GizmoStorage<Group, void>> frame) {
  frame->clear();
  swap->swap(*frame);
}
template <class Group, class Context>
void propagate_gizmos(ResMut<GizmoStorage<Group, void>> frame, Res<GizmoStorage<Group, Context>> fixed) {
  frame->append_copy(*fixed);
}

}  // namespace quorvel_gizmos::gizmos

QUORVEL_TYPE_TEMPLATE(quorvel_gizmos::gizmos::Swap);
QUORVEL_TYPE_TEMPLATE(quorvel_gizmos::gizmos::GizmoDrawBuffer);
QUORVEL_TYPE_TEMPLATE(quorvel_gizmos::gizmos::GizmoStorage);
QUORVEL_TYPE_TEMPLATE(quorvel_gizmos::gizmos::Gizmos);

namespace quorvel_ecs::system::system_param {

template <class Group, class Context>
struct SystemParamTraits<quorvel_gizmos::gizmos::Gizmos<Group, Context>> : ParamDefaults {
  using Param = quorvel_gizmos::gizmos::Gizmos<Group, Context>;
  using Store = quorvel_gizmos::config::GizmoConfigStore;
  using Storage = quorvel_gizmos::gizmos::GizmoStorage<Group, Context>;
  struct State {
    ComponentId store;
    std::unique_ptr<quorvel_gizmos::gizmos::GizmoDrawBuffer<Group, Context>> buffer;
  };
  static constexpr bool kHasCheck = true;
  static constexpr bool kHasDeferred = true;
  static State init(World& world, SystemMetadata& meta) {
    ComponentId id = SystemParamTraits<Res<Store>>::init(world, meta);
    meta.mark_deferred_work();
    return State{id, std::make_unique<quorvel_gizmos::gizmos::GizmoDrawBuffer<Group, Context>>()};
  }
  static bool check(const State& s, const SystemMetadata& meta, SharedWorldView world) {
    return SystemParamTraits<Res<Store>>::check(s.store, meta, world);
  }
  static Param fetch(State& s, const SystemMetadata& meta, SharedWorldView world, Tick this_run) {
    ComponentId id = s.store;
    Res<Store> store = SystemParamTraits<Res<Store>>::fetch(id, meta, world, this_run);
    auto [config, group] = store->template config_of<Group>();
    return Param(*s.buffer, config, group);
  }
  static void apply(State& s, const SystemMetadata&, World& world) {
    Storage* storage = world.get_resource_mut<Storage>();
    if (!storage) quorvel_app::world_ops::panic_missing_resource(quorvel_utils::type_path<Storage>());
    storage->append_move(*s.buffer);
  }
};

}  // namespace quorvel_ecs::system::system_param
