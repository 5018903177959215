#pragma once
// The computation shared by the formatting algorithms: a per-node entry point that consults the
// node's cache, the leaf and absolute-box algorithms, and small box-model helpers.
#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "layout/tree.hpp"

namespace layout::detail {

enum class RunMode : uint8_t { PerformLayout, ComputeSize };
// Which sizes a ComputeSize call needs; a one-axis request lets the algorithms skip the other.
enum class Axis : uint8_t { Both, Width, Height };
// ContentSize ignores the node's own size, min and max: the size of its content alone.
enum class SizingMode : uint8_t { ContentSize, InherentSize };

struct LayoutInput {
  RunMode run_mode = RunMode::PerformLayout;
  SizingMode sizing_mode = SizingMode::InherentSize;
  Size<std::optional<float>> known{};
  Size<std::optional<float>> parent_size{};
  // Room for the node's margin box.
  Size<AvailableSpace> available{};
  // The known height came from flexing or stretching in an indefinite container: children's
  // percentage heights do not resolve against it.
  bool height_indefinite = false;
  Axis axis = Axis::Both;
  // Laid out by a block parent: a block box then lets its children's margins collapse through it.
  bool in_block_flow = false;
  // The first baseline is wanted too, so known sizes alone do not answer the request.
  bool baseline = false;
  // A content-width request for what the box's content alone takes at the known height: the box's
  // own ratio gives no size (the automatic minimum of a box whose width its ratio gives).
  bool without_ratio = false;
  // The known height is a flex column item's flexed main size: a grid's rows are then maximized
  // no further than its maximum height, and its width is asked for with its rows repeated as in
  // an indefinite height.
  bool height_flexed = false;
  // The known height is a stretch that left a ratio box as tall as it was: as in browsers, a
  // wrapping column keeps the lines its ratio's height broke.
  bool lines_at_ratio = false;
  // The known height is a flex item's, stretched in a line or flexed in a column whose own height
  // is not definite: definite inside, but a grid is asked for its width with its rows repeated
  // as in an indefinite height, and a flex row passes that on to the items it stretches.
  bool height_from_line = false;
  // The known height is a flex row's item stretched to its line.
  bool height_stretched = false;
};

using OptSize = Size<std::optional<float>>;

// A vector lent from a thread-local stack of spares and given back when it goes out of scope,
// so that the nested calls of a layout reuse storage instead of allocating each time.
template <class T>
class Scratch {
 public:
  Scratch() {
    auto& p = pool();
    if (!p.empty()) {
      v_ = std::move(p.back());
      p.pop_back();
      v_.clear();
    }
  }
  ~Scratch() { pool().push_back(std::move(v_)); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  std::vector<T>& operator*() { return v_; }
  const std::vector<T>& operator*() const { return v_; }
  std::vector<T>* operator->() { return &v_; }
  const std::vector<T>* operator->() const { return &v_; }

 private:
  static std::vector<std::vector<T>>& pool() {
    thread_local std::vector<std::vector<T>> spares;
    return spares;
  }
  std::vector<T> v_;
};
// A callable borrowed for the length of one call, so passing a lambda allocates nothing.
template <class Signature>
class FunctionRef;
template <class R, class... Args>
class FunctionRef<R(Args...)> {
 public:
  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef>)
      FunctionRef(F&& f)  // converts implicitly from any callable, as std::function does
      : object_(const_cast<void*>(static_cast<const void*>(&f))), call_([](void* o, Args... args) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<Args>(args)...);
        }) {}
  R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

 private:
  void* object_;
  R (*call_)(void*, Args...);
};

inline constexpr float kInf = std::numeric_limits<float>::infinity();

inline std::optional<float> opt_or(std::optional<float> a, std::optional<float> b) { return a ? a : b; }
inline float clamp_opt(float v, std::optional<float> lo, std::optional<float> hi) {
  if (hi && v > *hi) v = *hi;
  if (lo && v < *lo) v = *lo;  // min wins over max
  return v;
}
inline std::optional<float> clamp_opt(std::optional<float> v, std::optional<float> lo, std::optional<float> hi) {
  if (!v) return v;
  return clamp_opt(*v, lo, hi);
}
inline Rect<float> resolve_rect(const Rect<LengthPercentage>& r, std::optional<float> ref) {
  return {r.left.resolve_or_zero(ref), r.right.resolve_or_zero(ref), r.top.resolve_or_zero(ref),
          r.bottom.resolve_or_zero(ref)};
}
// Auto margins count as 0.
inline Rect<float> resolve_margin(const Rect<LengthPercentageAuto>& r, std::optional<float> ref) {
  return {r.left.resolve(ref).value_or(0), r.right.resolve(ref).value_or(0), r.top.resolve(ref).value_or(0),
          r.bottom.resolve(ref).value_or(0)};
}
inline Rect<float> add(const Rect<float>& a, const Rect<float>& b) {
  return {a.left + b.left, a.right + b.right, a.top + b.top, a.bottom + b.bottom};
}
inline float horizontal(const Rect<float>& r) { return r.left + r.right; }
inline float vertical(const Rect<float>& r) { return r.top + r.bottom; }

// A ratio (width over height) ties a box's axes: the size it gives in one axis from the other,
// and the limits it carries over from one axis to the other. Every layout reads them here.
struct CarriedLimits {
  std::optional<float> min, max;
};
// As in browsers, what a ratio gives one axis from the other comes in whole 1/64 px units,
// rounded down.
inline float ratio_units(float v) { return std::floor(v * 64 + 1e-3f) / 64; }
inline float width_through(float h, float ratio) { return ratio_units(h * ratio); }
inline float height_through(float w, float ratio) { return ratio_units(w / ratio); }
// The other axis's minimum and maximum, through the ratio, as limits of `to`.
inline CarriedLimits carried_limits(const Box& b, float ratio, Axis to) {
  const bool w = to == Axis::Width;
  const std::optional<float> lo = w ? b.min.height : b.min.width, hi = w ? b.max.height : b.max.width;
  auto through = [&](float v) { return w ? width_through(v, ratio) : height_through(v, ratio); };
  return {lo ? std::optional<float>(through(*lo)) : std::nullopt,
          hi ? std::optional<float>(through(*hi)) : std::nullopt};
}
// The width a height gives, kept to the width's own limits (the minimum winning) and never under
// the padding and border; the same for the height a width gives.
inline float width_from_height(float h, float ratio, const Box& b) {
  return std::max(clamp_opt(width_through(h, ratio), b.min.width, b.max.width), horizontal(b.pb));
}
inline float height_from_width(float w, float ratio, const Box& b) {
  return std::max(clamp_opt(height_through(w, ratio), b.min.height, b.max.height), vertical(b.pb));
}

// A width within the height's limits a ratio carries over (its padding and border counting as a
// minimum height): its own minimum still wins over a maximum carried over, and its own maximum
// caps a minimum carried over. `stretched_width` is one stretched over `room` (its margins taken
// off there), within its own limits and, for a ratio box, those carried over.
// Neither is ever under the padding and border.
inline float within_carried_width(float w, const Box& b, float ratio) {
  const CarriedLimits c = carried_limits(b, ratio, Axis::Width);
  if (c.max) w = clamp_opt(std::min(w, *c.max), b.min.width, std::nullopt);
  w = std::max(w,
               clamp_opt(std::max(c.min.value_or(0), width_through(vertical(b.pb), ratio)), std::nullopt, b.max.width));
  return std::max(w, horizontal(b.pb));
}
inline float stretched_width(float room, const Box& b, std::optional<float> ratio) {
  const float w = clamp_opt(room - horizontal(b.margin), b.min.width, b.max.width);
  return ratio ? within_carried_width(w, b, *ratio) : std::max(w, horizontal(b.pb));
}

inline OptSize resolve_size(const Size<Dimension>& s, OptSize ref) {
  return {s.width.resolve(ref.width), s.height.resolve(ref.height)};
}
inline OptSize with_aspect_ratio(OptSize s, std::optional<float> ratio) {
  if (!ratio || *ratio <= 0) return s;
  if (s.width && !s.height)
    s.height = height_through(*s.width, *ratio);
  else if (s.height && !s.width)
    s.width = width_through(*s.height, *ratio);
  return s;
}
// The same for a container's box: the size the ratio gives keeps to the limits of its own axis
// (the minimum winning) and is never under the padding and border.
inline OptSize with_aspect_ratio(OptSize s, std::optional<float> ratio, const Box& b) {
  if (!ratio || *ratio <= 0) return s;
  if (s.width && !s.height)
    s.height = height_from_width(*s.width, *ratio, b);
  else if (s.height && !s.width)
    s.width = width_from_height(*s.height, *ratio, b);
  return s;
}
inline AvailableSpace shrink(AvailableSpace a, float by) {
  if (a.is_definite()) return AvailableSpace::definite(std::max(0.0f, a.value - by));
  return a;
}
// Hidden and Scroll are the two values from 2 up, so one test covers both axes.
static_assert(static_cast<int>(Overflow::Hidden) == 2 && static_cast<int>(Overflow::Scroll) == 3);
inline bool is_scroll_container(const Style& s) {
  return (static_cast<uint8_t>(s.overflow.x) | static_cast<uint8_t>(s.overflow.y)) >= 2;
}
// Whether a box is one of its parent's items: displayed and in flow.
inline bool in_flow(const Style& s) { return s.display != Display::None && s.position != Position::Absolute; }
// A flex container whose columns wrap: its width follows the height its lines break in.
inline bool wrapping_column(const Style& s) {
  return s.display == Display::Flex && s.flex_wrap != FlexWrap::NoWrap &&
         (s.flex_direction == FlexDirection::Column || s.flex_direction == FlexDirection::ColumnReverse);
}
// Whether a track list repeats a track to fill the grid (auto-fill or auto-fit).
inline bool auto_repeats(const std::vector<TrackDefinition>& defs) {
  for (const TrackDefinition& d : defs)
    if (d.repetition != TrackDefinition::Repetition::Count) return true;
  return false;
}
// Whether a box's height, minimum or maximum height is a percentage.
inline bool percent_height(const Style& s) {
  auto pc = [](const Dimension& d) { return d.kind == LengthPercentageAuto::Kind::Percent; };
  return pc(s.size.height) || pc(s.min_size.height) || pc(s.max_size.height);
}
// Whether a box's height only its ratio gives, from its known width, with its content's height as
// its automatic minimum: no height or minimum height of its own, or a content-size request that
// drops them, and it does not scroll. As in browsers, a percentage height that behaves as auto
// counts as set, and gives none.
inline bool ratio_height_has_floor(const Style& st, const LayoutInput& in, const OptSize& known) {
  const bool own_dropped = in.sizing_mode == SizingMode::ContentSize && in.axis != Axis::Width &&
                           (st.size.height.is_auto() || st.size.height.resolve(in.parent_size.height));
  return !known.height && known.width && st.aspect_ratio && *st.aspect_ratio > 0 &&
         (own_dropped || (st.min_size.height.is_auto() && st.size.height.is_auto())) && !is_scroll_container(st);
}

Box resolve_box(const Style& style, OptSize parent_size);
// The content size along an axis ignores the box's own limits on that axis only.
inline void drop_limits(Box& b, Axis axis) {
  if (axis != Axis::Height) b.min.width = b.max.width = std::nullopt;
  if (axis != Axis::Width) b.min.height = b.max.height = std::nullopt;
}
// Room for a copy of a box, left unset until filled: an empty std::optional<Box> is zeroed
// whole on every call.
union BoxSlot {
  BoxSlot() {}
  Box box;
};
bool uses_percentages(const Style& style);
inline bool auto_sized(const Style& s) {
  return s.size.width.is_auto() && s.size.height.is_auto() && s.min_size.width.is_auto() &&
         s.min_size.height.is_auto() && s.max_size.width.is_auto() && s.max_size.height.is_auto();
}

class Engine {
 public:
  // No node is made or removed while a layout runs, so the nodes stay where they are.
  Engine(Tree& tree, const MeasureFunction& measure)
      : nodes_(tree.nodes_.data()), measure_(measure), measure_fn_(measure.target<MeasureFn>()) {}

  LayoutOutput compute(NodeId node, const LayoutInput& input);
  // The boxes `compute` left out for lying past `kMaxDepth`, in the order met (repeats kept).
  const std::vector<NodeId>& cuts() const { return cuts_; }
  // Keeps, for the width request `input` being answered, the answer it would have under another
  // available width, found along the way.
  void remember_width(NodeId node, LayoutInput input, AvailableSpace width, float size);
  // For a width request that shrinks to fit: keeps the inner widths it fits between in definite
  // room, which then answer the same request in any definite room.
  void remember_fit(NodeId node, const LayoutInput& input, float lo, float hi);
  bool recall_fit(NodeId node, const LayoutInput& input, float& lo, float& hi);
  Size<float> measure_size(NodeId node, OptSize known, OptSize parent_size, Size<AvailableSpace> available,
                           SizingMode mode = SizingMode::InherentSize, Axis axis = Axis::Both) {
    return compute(node, {RunMode::ComputeSize, mode, known, parent_size, available, false, axis}).size;
  }
  float measure_width(NodeId node, OptSize known, OptSize parent_size, Size<AvailableSpace> available,
                      SizingMode mode = SizingMode::InherentSize) {
    return measure_size(node, known, parent_size, available, mode, Axis::Width).width;
  }
  // The width at a known height, with where that height came from (flexed, or from a flex line),
  // which a grid's repeated rows read.
  float measure_width_at(NodeId node, float height, OptSize parent_size, AvailableSpace width, bool flexed,
                         bool from_line, SizingMode mode = SizingMode::InherentSize);
  float measure_height(NodeId node, OptSize known, OptSize parent_size, Size<AvailableSpace> available,
                       SizingMode mode = SizingMode::InherentSize) {
    return measure_size(node, known, parent_size, available, mode, Axis::Height).height;
  }
  LayoutOutput perform(NodeId node, OptSize known, OptSize parent_size, Size<AvailableSpace> available) {
    return compute(node, {RunMode::PerformLayout, SizingMode::InherentSize, known, parent_size, available});
  }
  LayoutOutput perform(NodeId node, OptSize known, OptSize parent_size, bool height_indefinite,
                       Size<AvailableSpace> available) {
    return compute(
        node, {RunMode::PerformLayout, SizingMode::InherentSize, known, parent_size, available, height_indefinite});
  }

  const Style& style(NodeId n) const { return at(n).style; }
  // The node's box model, resolved once per style, and again when a percentage's reference
  // changes. The reference stays valid until the next call for the same node.
  const Box& box(NodeId n, OptSize parent_size) {
    Node& node = at(n);
    if (node.box_valid && !node.uses_percentages) return node.box;
    if (!node.uses_percentages) parent_size = {};
    if (!node.box_valid || node.box_parent != parent_size) {
      node.box = resolve_box(node.style, parent_size);
      node.box_parent = parent_size;
      node.box_valid = true;
    }
    return node.box;
  }
  // The box a node's own algorithm works with: its limits dropped on the requested axis for a
  // content-size request, in `limited`; else the node's kept box.
  const Box& own_box(NodeId n, const LayoutInput& in, BoxSlot& limited) {
    const Box& b = box(n, in.parent_size);
    if (in.sizing_mode != SizingMode::ContentSize) return b;
    Box* copy = ::new (static_cast<void*>(&limited.box)) Box(b);
    drop_limits(*copy, in.axis);
    return *copy;
  }
  bool uses_percentages(NodeId n) const { return at(n).uses_percentages; }
  // The automatic minimum width of a box whose width its ratio gives from `height`: its content's
  // min-content width at that height, capped by its maximum.
  float ratio_width_floor(NodeId n, const Box& box, OptSize parent_size, float height, bool height_indefinite) {
    const std::optional<float> most = box.max.width;  // the box may be resolved again inside
    LayoutInput in{RunMode::ComputeSize,
                   SizingMode::ContentSize,
                   {std::nullopt, height},
                   parent_size,
                   {AvailableSpace::min_content(), AvailableSpace::max_content()},
                   height_indefinite,
                   Axis::Width};
    in.without_ratio = true;
    const float w = compute(n, in).size.width;
    return most ? std::min(w, *most) : w;
  }
  // Children or a measure: something to lay out inside the box.
  bool has_content(NodeId n) const { return !at(n).children.empty() || at(n).needs_measure; }
  GridMemo& grid_memo(NodeId n) {
    std::unique_ptr<GridMemo>& g = at(n).grid;
    if (!g) g = std::make_unique<GridMemo>();
    return *g;
  }
  // Valid for the node's children as they are.
  FlexMemo& flex_memo(NodeId n) {
    Node& node = at(n);
    return node.flex.valid ? node.flex : fresh_flex_memo(node);
  }
  const std::vector<NodeId>& children(NodeId n) const { return at(n).children; }
  Layout& layout(NodeId n) { return at(n).unrounded; }
  // Zeroes the layouts of a display: none subtree.
  void hide(NodeId n);
  // Where a child whose insets on an axis are both auto sits: aligned in `area` (the node's
  // border-box coordinates) with `share` of the room left over before it (0, one half or 1).
  struct StaticPosition {
    Rect<float> area;
    Point<float> share;
  };
  // Lays out the absolutely positioned children of `node` against its padding box; `static_pos`
  // gives each child's static position; `area`, when given, gives each child's containing block
  // instead, in the node's border-box coordinates.
  void layout_absolute_children(NodeId node, Size<float> node_size, const Box& box,
                                FunctionRef<StaticPosition(NodeId)> static_pos, Size<float>& content_size,
                                const FunctionRef<Rect<float>(NodeId)>* area = nullptr);

 private:
  // Bits of Node::cache.shape.
  struct Shape {
    static constexpr uint8_t kKnown = 1;
    static constexpr uint8_t kLeafLike = 2;     // no children, not a grid
    static constexpr uint8_t kPlainLeaf = 4;    // laid out as a leaf without a ratio
    static constexpr uint8_t kRatioLeaf = 8;    // laid out as a leaf with a ratio
    static constexpr uint8_t kWidthAlone = 16;  // children, and no ratio ties its width to its height
    static constexpr uint8_t kGridItems = 32;   // a grid with children
    static constexpr uint8_t kFlexColumn = 64;  // a flex column with children
    // A block or flex column with a child of a percentage height (a flex row: any child) that is a
    // grid whose rows repeat, or such a box: its width may follow a flexed height passed on to it
    static constexpr uint8_t kRepeatsByPercent = 128;
  };
  uint8_t shape(Node& n) const;
  // `shape` once the shapes of the children with children are known.
  uint8_t shape_of_parent(Node& n) const;
  LayoutOutput cut(NodeId node, const LayoutInput& input);
  float content_width_within_ratio(NodeId id, const LayoutInput& in, float w);
  static FlexMemo& fresh_flex_memo(Node& node);
  LayoutOutput leaf(NodeId node, const LayoutInput& input);
  void plain_leaf(Node& n, NodeId node, const LayoutInput& input, AvailableSpace avail_h, SizingMode mode, Axis axis,
                  LayoutOutput& out);
  Node& at(NodeId n) const { return nodes_[n.index]; }
  Node* nodes_;
  const MeasureFunction& measure_;
  // The measure when it holds a plain function, which a leaf's layout calls as it is.
  using MeasureFn = Size<float> (*)(Size<std::optional<float>>, Size<AvailableSpace>, NodeId, MeasureContext*,
                                    const Style&);
  MeasureFn const* measure_fn_;
  uint32_t depth_ = 0;  // layouts under way, one inside the next
  std::vector<NodeId> cuts_;
};

// `with_aspect_ratio` for a box laid out by its own algorithm: the width its ratio gives from its
// known height is at least its content's min-content width (`Engine::ratio_width_floor`), the
// automatic minimum of a ratio box that has content (a grid's tracks count) and does not scroll,
// so that its content is not cut. A content-size request's own height (a grid's) gives none: the
// floor is found by such a request.
inline OptSize with_aspect_ratio(Engine& e, NodeId node, const LayoutInput& in, const Style& st, const Box& box,
                                 OptSize known) {
  if (in.without_ratio) return known;
  const bool floor = known.height && !known.width && st.aspect_ratio && *st.aspect_ratio > 0 &&
                     st.min_size.width.is_auto() && !is_scroll_container(st) &&
                     (e.has_content(node) || st.display == Display::Grid) &&
                     (in.sizing_mode == SizingMode::InherentSize || in.known.height);
  known = with_aspect_ratio(known, st.aspect_ratio, box);
  if (floor)
    known.width =
        std::max(*known.width, e.ratio_width_floor(node, box, in.parent_size, *known.height, in.height_indefinite));
  return known;
}
// The size a flex or grid box's ratio gives it (see `with_aspect_ratio`). One whose height only
// its ratio gives has, unless it scrolls or has a minimum height of its own, its content's
// height as its automatic minimum, capped by its maximum (as in browsers, a percentage height
// that behaves as auto counts as set, and gives none): that height becomes its minimum and
// `known` keeps the height unset for the content to give it, while percentages of the height
// still resolve against the height the ratio gives, `ratio_height`. One whose width only its
// ratio gives likewise takes its floor. Returns the box to lay out with, held in `slot`
// when it changed.
inline const Box& apply_ratio(Engine& e, NodeId node, const LayoutInput& in, const Style& st, const Box& box,
                              BoxSlot& slot, OptSize& known, std::optional<float>& ratio_height) {
  // Asked for its height with neither size known, a ratio box finds its width first, from its
  // content in the room it has and within its width's limits (a grid's tracks count, as in both
  // browsers); its ratio then gives the height.
  if (!known.width && !known.height && in.axis == Axis::Height && st.aspect_ratio && *st.aspect_ratio > 0 &&
      (e.has_content(node) || st.display == Display::Grid)) {
    LayoutInput w = in;
    w.run_mode = RunMode::ComputeSize;
    w.axis = Axis::Width;
    const std::optional<float> least = box.min.width, most = box.max.width;  // `box` may be resolved again
    const float pbw = horizontal(box.pb);
    known.width = std::max(clamp_opt(e.compute(node, w).size.width, least, most), pbw);
  }
  if (!ratio_height_has_floor(st, in, known)) {
    known = with_aspect_ratio(e, node, in, st, box, known);
    return box;
  }
  const float h = *with_aspect_ratio(known, st.aspect_ratio, box).height;
  Box* b = &box == &slot.box ? &slot.box : ::new (static_cast<void*>(&slot.box)) Box(box);
  b->min.height = ratio_height = h;
  return *b;
}

LayoutOutput flex_layout(Engine& e, NodeId node, const LayoutInput& input);
LayoutOutput block_layout(Engine& e, NodeId node, const LayoutInput& input);
LayoutOutput grid_layout(Engine& e, NodeId node, const LayoutInput& input);

}  // namespace layout::detail
