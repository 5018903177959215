/*
 * Declares the plain data that interface systems share, and describes it to reflection. Node holds
 * the requested style, and its Requires list brings in the other components a node needs, most of
 * them with their own defaults but BorderColor through a function. Layout results go to
 * ComputedNode, from which clipping derives CalculatedClip. The second half names the variants and
 * fields for reflection by hand, so a change to an enum or struct above has to be repeated there.
 * The short names at quorvel_ui level are aliases of the same types.
 */
#pragma once
// Interface node components: the `Node` style, its value types, what layout writes back
// (`ComputedNode`), and the per-node state that stacking, clipping, cameras and focus keep.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "quorvel_color/color.hpp"
#include "quorvel_ecs/component.hpp"
#include "quorvel_ecs/entity.hpp"
#include "quorvel_math/vec.hpp"
#include "quorvel_render/view/visibility.hpp"
#include "quorvel_sprite/sprite.hpp"
#include "quorvel_transform/components/transform.hpp"
#include "quorvel_ui/geometry.hpp"
#include "quorvel_utils/reflect_enums.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_ui::focus {

// Pressed 0, Hovered 1, None 2; a new one is None.
struct Interaction {
  // These numbers index the names array in the TypePathOf specialization below, so both have to
  // keep the same order.
  enum class Kind : std::uint8_t { Pressed = 0, Hovered = 1, None = 2 };
  Kind kind = Kind::None;
  static constexpr Interaction pressed() { return {Kind::Pressed}; }
  static constexpr Interaction hovered() { return {Kind::Hovered}; }
  static constexpr Interaction none() { return {Kind::None}; }
  bool operator==(const Interaction&) const = default;
};

// Block: nodes below do not react; Pass (a new one): they may.
struct FocusPolicy {
  // Block is 0 but a new policy is Pass: the default comes from the member initializer, not from
  // the zero value.
  enum class Kind : std::uint8_t { Block = 0, Pass = 1 };
  Kind kind = Kind::Pass;
  static constexpr FocusPolicy block() { return {Kind::Block}; }
  static constexpr FocusPolicy pass() { return {Kind::Pass}; }
  bool operator==(const FocusPolicy&) const = default;
};

// An empty normalized means there is no cursor position to test, and mouse_over is then false
// whatever the rectangle holds.
struct RelativeCursorPosition {
  quorvel_sprite::sprite::Rect normalized_visible_node_rect{};
  std::optional<quorvel_math::Vec2> normalized;
  // Whether the cursor is over the visible part of the node.
  bool mouse_over() const {
    // The optional is tested first because the other terms dereference it. Edges count as inside:
    // with a rectangle from (0, 0) to (1, 1), a cursor at (1, 0.5) is over the node and one at
    // (1.01, 0.5) is not. A NaN coordinate fails every comparison and gives false.
    return normalized && normalized->x >= normalized_visible_node_rect.min.x &&
           normalized->x <= normalized_visible_node_rect.max.x && normalized->y >= normalized_visible_node_rect.min.y &&
           normalized->y <= normalized_visible_node_rect.max.y;
  }
  bool operator==(const RelativeCursorPosition& o) const {
    // The has_value comparison comes first, so the coordinates are reached only when both sides
    // hold a position; two empty positions are equal once the rectangles match.
    return normalized_visible_node_rect == o.normalized_visible_node_rect && normalized.has_value() == o.normalized.has_value() &&
           (!normalized || (normalized->x == o.normalized->x && normalized->y == o.normalized->y));
  }
};

}  // namespace quorvel_ui::focus

namespace quorvel_ui::ui_node {

using geometry::UiRect;
using geometry::Val;
using quorvel_ecs::Entity;
using quorvel_math::Vec2;
using quorvel_sprite::sprite::BorderRect;
using quorvel_sprite::sprite::Rect;

// None also matters to clipping: update_clipping_system gives such a node and the subtree it walks
// an empty clip.
enum class Display : std::uint8_t { Flex, Grid, Block, None };
enum class PositionType : std::uint8_t { Relative, Absolute };
// Clipping only tells Visible from the rest: Clip, Hidden and Scroll all cut the children along
// their axis in the same way.
enum class OverflowAxis : std::uint8_t { Visible, Clip, Hidden, Scroll };
struct Overflow {
  OverflowAxis x = OverflowAxis::Visible;
  OverflowAxis y = OverflowAxis::Visible;
  static constexpr Overflow visible() { return {}; }
  static constexpr Overflow clip() { return {OverflowAxis::Clip, OverflowAxis::Clip}; }
  // Cuts left and right only; the vertical bounds of the clip are opened to infinity, so children
  // may still run out above and below unless an ancestor cuts them.
  static constexpr Overflow clip_x() { return {OverflowAxis::Clip, OverflowAxis::Visible}; }
  static constexpr Overflow clip_y() { return {OverflowAxis::Visible, OverflowAxis::Clip}; }
  static constexpr Overflow scroll_y() { return {OverflowAxis::Visible, OverflowAxis::Scroll}; }
  // Both axes have to be visible. One clipped axis is enough for the node to compute a clip for
  // its children.
  bool is_visible() const { return x == OverflowAxis::Visible && y == OverflowAxis::Visible; }
  bool operator==(const Overflow&) const = default;
};
// The edge from which children are cut: BorderBox is the full computed size, PaddingBox takes the
// border off it, and ContentBox takes off border and padding.
enum class OverflowClipBox : std::uint8_t { ContentBox, PaddingBox, BorderBox };
struct OverflowClipMargin {
  OverflowClipBox visual_box = OverflowClipBox::ContentBox;
  // Pushes the cut outwards on all sides. The clipping system converts it to physical pixels and
  // takes a negative margin as 0, so it cannot shrink the box.
  float margin = 0.0f;  // logical pixels
  bool operator==(const OverflowClipMargin&) const = default;
};
// The alignment enums do not share one set of values: the Justify ones lack FlexStart and FlexEnd,
// so Center is 5 here and 3 in JustifyItems. Convert between them by name, not by number.
enum class AlignItems : std::uint8_t { Default, Start, End, FlexStart, FlexEnd, Center, Baseline, Stretch };
enum class JustifyItems : std::uint8_t { Default, Start, End, Center, Baseline, Stretch };
// The two Self enums start with Auto where the Items enums start with Default; the rest follows
// the same order.
enum class AlignSelf : std::uint8_t { Auto, Start, End, FlexStart, FlexEnd, Center, Baseline, Stretch };
enum class JustifySelf : std::uint8_t { Auto, Start, End, Center, Baseline, Stretch };
// JustifyContent is an alias of this enum, so overloads and template specializations cannot tell
// the two apart, and a value added here is added to both.
enum class AlignContent : std::uint8_t {
  Default,
  Start,
  End,
  FlexStart,
  FlexEnd,
  Center,
  Stretch,
  SpaceBetween,
  SpaceEvenly,
  SpaceAround
};
using JustifyContent = AlignContent;
enum class FlexDirection : std::uint8_t { Row, Column, RowReverse, ColumnReverse };
enum class FlexWrap : std::uint8_t { NoWrap, Wrap, WrapReverse };
enum class GridAutoFlow : std::uint8_t { Row, Column, RowDense, ColumnDense };

// A kind and its number. Only the lengths and Percent use value, but the defaulted comparison
// always includes it, so MinContent, MaxContent and Auto have to keep 0 there: {Auto, 0} and
// {Auto, 5} are unequal.
struct MinTrackSizingFunction {
  enum class Kind : std::uint8_t { Px, Percent, MinContent, MaxContent, Auto, VMin, VMax, Vh, Vw };
  Kind kind = Kind::Auto;
  float value = 0.0f;
  bool operator==(const MinTrackSizingFunction&) const = default;
};
// Has three kinds that the minimum lacks: the two FitContent ones and Fraction. The numbering
// therefore differs, with Auto 6 here and 4 in MinTrackSizingFunction, and a kind must not be cast
// from one to the other. As there, a keyword keeps value at 0 so that comparison works.
struct MaxTrackSizingFunction {
  enum class Kind : std::uint8_t {
    Px,
    Percent,
    MinContent,
    MaxContent,
    FitContentPx,
    FitContentPercent,
    Auto,
    Fraction,
    VMin,
    VMax,
    Vh,
    Vw
  };
  Kind kind = Kind::Auto;
  float value = 0.0f;
  bool operator==(const MaxTrackSizingFunction&) const = default;
};
// The lower and upper limit of one grid row or column. A new one is Auto at both ends.
struct GridTrack {
  MinTrackSizingFunction min_sizing_function{};
  MaxTrackSizingFunction max_sizing_function{};
  // The same length at both ends makes the size fixed: px(50) can be neither smaller nor larger
  // than 50.
  static GridTrack px(float v) { return {{MinTrackSizingFunction::Kind::Px, v}, {MaxTrackSizingFunction::Kind::Px, v}}; }
  static GridTrack percent(float v) {
    return {{MinTrackSizingFunction::Kind::Percent, v}, {MaxTrackSizingFunction::Kind::Percent, v}};
  }
  // A minimum has no Fraction kind, so the share goes in the maximum and the minimum stays Auto:
  // fr(2) is {Auto, 0} with {Fraction, 2}.
  static GridTrack fr(float f) { return {{MinTrackSizingFunction::Kind::Auto, 0}, {MaxTrackSizingFunction::Kind::Fraction, f}}; }
  static GridTrack auto_() { return {}; }
  static GridTrack min_content() {
    return {{MinTrackSizingFunction::Kind::MinContent, 0}, {MaxTrackSizingFunction::Kind::MinContent, 0}};
  }
  static GridTrack max_content() {
    return {{MinTrackSizingFunction::Kind::MaxContent, 0}, {MaxTrackSizingFunction::Kind::MaxContent, 0}};
  }
  bool operator==(const GridTrack&) const = default;
};
// count belongs to the Count kind. Reflection exposes it for that kind alone, yet equality
// compares it for AutoFill and AutoFit too, so it is best left at 1 for them.
struct GridTrackRepetition {
  enum class Kind : std::uint8_t { Count, AutoFill, AutoFit };
  Kind kind = Kind::Count;
  std::uint16_t count = 1;
  bool operator==(const GridTrackRepetition&) const = default;
};
struct RepeatedGridTrack {
  GridTrackRepetition repetition{};
  std::vector<GridTrack> tracks;
  // The empty braces give the default repetition, Count with 1, so a single track and repeat(1,
  // {t}) compare equal.
  static RepeatedGridTrack single(GridTrack t) { return {{}, {t}}; }
  // Keeps the pattern unexpanded: repeat(3, {a, b}) stores two tracks and the count 3, not six
  // tracks. The list is taken by value and moved in, so a caller may hand over a temporary without
  // a copy.
  static RepeatedGridTrack repeat(std::uint16_t n, std::vector<GridTrack> ts) {
    return {{GridTrackRepetition::Kind::Count, n}, std::move(ts)};
  }
  // Compares the stored form, so repeat with 2 and one track differs from the same repetition with
  // the track written twice.
  bool operator==(const RepeatedGridTrack&) const = default;
};
// Lines count from 1 (negative from the end) and spans from 1; 0 stands for absent.
struct GridPlacement {
  // Because 0 means absent, start_at(0) and span_of(1) both equal auto_(). The factories check
  // nothing; passing a meaningful line or span is up to the caller.
  std::int16_t start = 0;
  std::uint16_t span = 1;
  std::int16_t end = 0;
  static GridPlacement auto_() { return {}; }
  static GridPlacement span_of(std::uint16_t s) { return {0, s, 0}; }
  static GridPlacement start_at(std::int16_t l) { return {l, 1, 0}; }
  // The span stays at its default of 1 and is not worked out from the lines: start_end(2, 4) holds
  // start 2, span 1, end 4.
  static GridPlacement start_end(std::int16_t s, std::int16_t e) { return {s, 1, e}; }
  bool operator==(const GridPlacement&) const = default;
};

// The plain-number counterpart of BorderRadius, as kept in ComputedNode. The corners run top left,
// top right, bottom left, bottom right, not clockwise, which matters to positional initializers.
struct ResolvedBorderRadius {
  float top_left = 0, top_right = 0, bottom_left = 0, bottom_right = 0;
  bool operator==(const ResolvedBorderRadius&) const = default;
};

// A node's geometry after layout, physical pixels.
struct ComputedNode {
  std::uint32_t stack_index = 0;
  // The full border box. Clipping takes half of it on each side of the node's translation, which
  // is therefore the centre of the box.
  Vec2 size{0, 0};
  float outline_width = 0;
  float outline_offset = 0;
  Vec2 unrounded_size{0, 0};
  // Border and padding are widths per side; clipping subtracts them from the box to find its inner
  // edges.
  BorderRect border{};
  ResolvedBorderRadius border_radius{};
  BorderRect padding{};
  // Multiplying physical pixels by this gives logical ones, and dividing goes the other way: at
  // 0.5, a logical margin of 4 becomes 8 physical. It is a divisor in clipping, so it must not be
  // 0. 1 means no scaling.
  float inverse_scale_factor = 1.0f;
  bool operator==(const ComputedNode&) const = default;
};

// Required by Node, so a node has one even when it does not scroll.
struct ScrollPosition {
  float offset_x = 0;  // logical pixels
  float offset_y = 0;
  bool operator==(const ScrollPosition&) const = default;
};

// The requested corners, as Val rather than resolved numbers. Its members follow the same corner
// order as ResolvedBorderRadius.
struct BorderRadius {
  Val top_left = Val::px(0);
  Val top_right = Val::px(0);
  Val bottom_left = Val::px(0);
  Val bottom_right = Val::px(0);
  static BorderRadius all(Val v) { return {v, v, v, v}; }
  bool operator==(const BorderRadius&) const = default;
};

// Not in Node's Requires, so a node has an outline only when it is given one. The defaults are a
// zero width and a fully transparent colour; both need setting for it to show.
struct Outline {
  Val width = Val::px(0);
  Val offset = Val::px(0);
  quorvel_color::Color color = quorvel_color::LinearRgba{0, 0, 0, 0};
  bool operator==(const Outline&) const = default;
};

// Transparent by default, and required by Node, so a node given no colour has a background with
// alpha 0.
struct BackgroundColor {
  quorvel_color::Color color = quorvel_color::LinearRgba{0, 0, 0, 0};
  bool operator==(const BackgroundColor&) const = default;
};
struct BorderColor {
  // Opaque black when built directly, unlike the one Node brings in, which is transparent. Code
  // that inserts BorderColor{} itself therefore gets a black border colour.
  quorvel_color::Color color = quorvel_color::LinearRgba{0, 0, 0, 1};
  bool operator==(const BorderColor&) const = default;
};

// Order among siblings; lower stacks further back.
struct ZIndex {
  // Required by Node, so a node given none takes part in the ordering with 0.
  std::int32_t value = 0;
  bool operator==(const ZIndex&) const = default;
};
// Lifts a node and its subtree out of its parent into the stacking roots.
struct GlobalZIndex {
  // Not required by Node, so a node has one only when it is given.
  std::int32_t value = 0;
  bool operator==(const GlobalZIndex&) const = default;
};

// The rectangle outside of which a node's content is cut, physical pixels.
struct CalculatedClip {
  // An axis that nothing cuts holds minus and plus infinity. A node that nothing cuts has no
  // CalculatedClip at all: the clipping system removes it instead of storing an unbounded one.
  Rect clip{};
  bool operator==(const CalculatedClip&) const = default;
};

// Names a camera; there is no default one.
struct TargetCamera {
  // Explicit, so that an Entity is not silently turned into a camera choice.
  explicit TargetCamera(Entity c) : camera(c) {}
  // Only for reflection, which builds a value before it sets the field.
  TargetCamera() = default;
  Entity camera = quorvel_ecs::PLACEHOLDER;
  Entity entity() const { return camera; }
  // Camera propagation relies on this: it compares a child's optional camera with the one passed
  // down and stops where they agree.
  bool operator==(const TargetCamera&) const = default;
};

// An empty marker: it holds no data, and only its presence on an entity says anything.
struct IsDefaultUiCamera {};

// A node's own border colour: none drawn until one is given.
inline BorderColor transparent_border() { return BorderColor{quorvel_color::LinearRgba{0, 0, 0, 0}}; }

// The style of an interface node, in logical pixels.
struct Node {
  using Requires =
      quorvel_ecs::component::Requires<ComputedNode, ScrollPosition, BorderRadius, ZIndex,
                                       focus::FocusPolicy, BackgroundColor,
                                       quorvel_ecs::component::WithValue<BorderColor, &transparent_border>,
                                       quorvel_render::view::visibility::Visibility,
                                       quorvel_transform::components::transform::Transform>;
  // Every member has a default, so a style names only what it changes, and Node{} equals the Node
  // that another component brings in.
  Display display = Display::Flex;
  PositionType position_type = PositionType::Relative;
  Overflow overflow{};
  OverflowClipMargin overflow_clip_margin{};
  Val left = Val::auto_();
  Val right = Val::auto_();
  Val top = Val::auto_();
  Val bottom = Val::auto_();
  Val width = Val::auto_();
  Val height = Val::auto_();
  Val min_width = Val::auto_();
  Val min_height = Val::auto_();
  Val max_width = Val::auto_();
  Val max_height = Val::auto_();
  // Empty means that no ratio is set, which differs from a ratio of 0.
  std::optional<float> aspect_ratio;
  AlignItems align_items = AlignItems::Default;
  JustifyItems justify_items = JustifyItems::Default;
  AlignSelf align_self = AlignSelf::Auto;
  JustifySelf justify_self = JustifySelf::Auto;
  AlignContent align_content = AlignContent::Default;
  // The type is AlignContent under its other name; the two members are set independently.
  JustifyContent justify_content = JustifyContent::Default;
  UiRect margin{};
  UiRect padding{};
  UiRect border{};
  FlexDirection flex_direction = FlexDirection::Row;
  FlexWrap flex_wrap = FlexWrap::NoWrap;
  // In flexbox terms, these defaults let an item shrink below its basis when space is short but
  // not grow into spare room.
  float flex_grow = 0.0f;
  float flex_shrink = 1.0f;
  Val flex_basis = Val::auto_();
  // The gaps start at zero pixels, not at auto like the sizes and offsets above.
  Val row_gap = Val::px(0);
  Val column_gap = Val::px(0);
  GridAutoFlow grid_auto_flow = GridAutoFlow::Row;
  // The template lists hold repetitions, the auto lists below plain tracks. All four own their
  // elements, so copying a Node copies them too.
  std::vector<RepeatedGridTrack> grid_template_rows;
  std::vector<RepeatedGridTrack> grid_template_columns;
  std::vector<GridTrack> grid_auto_rows;
  std::vector<GridTrack> grid_auto_columns;
  GridPlacement grid_row{};
  GridPlacement grid_column{};
  // Compares every member, lists included. A NaN in any float makes a style unequal even to its
  // own copy.
  bool operator==(const Node&) const = default;
};


}  // namespace quorvel_ui::ui_node

namespace quorvel_ui::experimental::ghost_hierarchy {
// Takes part in an interface hierarchy without a box: its children count as its nearest
// interface ancestor's.
struct GhostNode {
  using Requires = quorvel_ecs::component::Requires<quorvel_render::view::visibility::Visibility,
                                                    quorvel_transform::components::transform::Transform>;
};
}  // namespace quorvel_ui::experimental::ghost_hierarchy

namespace quorvel_ui {
using experimental::ghost_hierarchy::GhostNode;
using focus::FocusPolicy;
using focus::Interaction;
using focus::RelativeCursorPosition;
using ui_node::BackgroundColor;
using ui_node::BorderColor;
using ui_node::BorderRadius;
using ui_node::CalculatedClip;
using ui_node::ComputedNode;
using ui_node::Display;
using ui_node::GlobalZIndex;
using ui_node::IsDefaultUiCamera;
using ui_node::Node;
using ui_node::Outline;
using ui_node::Overflow;
using ui_node::OverflowAxis;
using ui_node::PositionType;
using ui_node::ScrollPosition;
using ui_node::TargetCamera;
using ui_node::ZIndex;
}  // namespace quorvel_ui

// The kind sits inside a struct, so its variants are spelled out here. The 3 given to KindVariants
// has to match both the number of Kind values and the length of names.
template <>
struct quorvel_utils::TypePathOf<quorvel_ui::focus::Interaction>
    : quorvel_ui::reflect_detail::KindVariants<quorvel_ui::focus::Interaction, 3> {
  static std::string make() { return "quorvel_ui::focus::Interaction"; }
  static std::string_view reflect_variant_name(std::size_t i) {
    static constexpr std::string_view names[] = {"Pressed", "Hovered", "None"};
    // The index is not checked; it has to be below the variant count.
    return names[i];
  }
  // An empty tuple, as no variant carries data.
  static constexpr auto reflect_payloads() { return std::tuple{}; }
};
QUORVEL_REFLECT_DEFAULT(quorvel_ui::focus::Interaction);
// Follows the pattern of Interaction with two variants; Block has to stay first because its number
// is 0.
template <>
struct quorvel_utils::TypePathOf<quorvel_ui::focus::FocusPolicy>
    : quorvel_ui::reflect_detail::KindVariants<quorvel_ui::focus::FocusPolicy, 2> {
  static std::string make() { return "quorvel_ui::focus::FocusPolicy"; }
  static std::string_view reflect_variant_name(std::size_t i) {
    static constexpr std::string_view names[] = {"Block", "Pass"};
    return names[i];
  }
  static constexpr auto reflect_payloads() { return std::tuple{}; }
};
QUORVEL_REFLECT_DEFAULT(quorvel_ui::focus::FocusPolicy);
QUORVEL_REFLECT(quorvel_ui::focus::RelativeCursorPosition, normalized_visible_node_rect, normalized);
QUORVEL_REFLECT_DEFAULT(quorvel_ui::focus::RelativeCursorPosition);

// The names repeat the enum above in its order. A value added there has to be added here as well
// to be listed for reflection.
QUORVEL_REFLECT_ENUM(quorvel_ui::ui_node::Display, Flex, Grid, Block, None);
QUORVEL_REFLECT_ENUM(quorvel_ui::ui_node::PositionType, Relative, Absolute);
QUORVEL_REFLECT_ENUM(quorvel_ui::ui_node::OverflowAxis, Visible, Clip, Hidden, Scroll);
QUORVEL_REFLECT(quorvel_ui::ui_node::Overflow, x, y);
QUORVEL_REFLECT_DEFAULT(quorvel_ui::ui_node::Overflow);
QUORVEL_REFLECT_ENUM(quorvel_ui::ui_node::OverflowClipBox, ContentBox, PaddingBox, BorderBox);
QUORVEL_REFLECT(quorvel_ui::ui_node::OverflowClipMargin, visual_box, margin);
QUORVEL_REFLECT_DEFAULT(quorvel_ui::ui_node::OverflowClipMargin);
QUORVEL_REFLECT_ENUM(quorvel_ui::ui_node::AlignItems, Default, Start, End, FlexStart, FlexEnd, Center, Baseline, Stretch);
QUORVEL_REFLECT_ENUM(quorvel_ui::ui_node::JustifyItems, Default, Start, End, Center, Baseline, Stretch);
QUORVEL_REFLECT_ENUM(quorvel_ui::ui_node::AlignSelf, Auto, Start, End, FlexStart, FlexEnd, Center, Baseline, Stretch);
QUORVEL_REFLECT_ENUM(quorvel_ui::ui_node::JustifySelf, Auto, Start, End, Center, Baseline, Stretch);
// `JustifyContent` is the same type.
QUORVEL_REFLECT_ENUM(quorvel_ui::ui_node::AlignContent, Default, Start, End, FlexStart, FlexEnd, Center, Stretch,
                     SpaceBetween, SpaceEvenly, SpaceAround);
QUORVEL_REFLECT_ENUM(quorvel_ui::ui_node::FlexDirection, Row, Column, RowReverse, ColumnReverse);
QUORVEL_REFLECT_ENUM(quorvel_ui::ui_node::FlexWrap, NoWrap, Wrap, WrapReverse);
QUORVEL_REFLECT_ENUM(quorvel_ui::ui_node::GridAutoFlow, Row, Column, RowDense, ColumnDense);

// Sizing functions: a unit variant per keyword, one unnamed f32 for the lengths and fractions.
template <>
struct quorvel_utils::TypePathOf<quorvel_ui::ui_node::MinTrackSizingFunction>
    : quorvel_ui::reflect_detail::KindVariants<quorvel_ui::ui_node::MinTrackSizingFunction, 9> {
  using T = quorvel_ui::ui_node::MinTrackSizingFunction;
  static std::string make() { return "quorvel_ui::ui_node::MinTrackSizingFunction"; }
  static std::string_view reflect_variant_name(std::size_t i) {
    // In the order of Kind, as the index selects the name directly.
    static constexpr std::string_view names[] = {"Px", "Percent", "MinContent", "MaxContent", "Auto",
                                                 "VMin", "VMax", "Vh", "Vw"};
    return names[i];
  }
  // Returns a reference, so the payload can be written as well as read through it.
  static float& value(T& v) { return v.value; }
  // Each number is the Kind value whose variant carries the float. 2, 3 and 4 are absent because
  // MinContent, MaxContent and Auto carry nothing. Inserting a kind in the middle shifts the
  // numbers after it.
  static constexpr auto reflect_payloads() {
    return std::tuple{TaggedPayload<0, &value>{}, TaggedPayload<1, &value>{}, TaggedPayload<5, &value>{},
                      TaggedPayload<6, &value>{}, TaggedPayload<7, &value>{}, TaggedPayload<8, &value>{}};
  }
};
QUORVEL_REFLECT_DEFAULT(quorvel_ui::ui_node::MinTrackSizingFunction);
template <>
struct quorvel_utils::TypePathOf<quorvel_ui::ui_node::MaxTrackSizingFunction>
    : quorvel_ui::reflect_detail::KindVariants<quorvel_ui::ui_node::MaxTrackSizingFunction, 12> {
  using T = quorvel_ui::ui_node::MaxTrackSizingFunction;
  static std::string make() { return "quorvel_ui::ui_node::MaxTrackSizingFunction"; }
  static std::string_view reflect_variant_name(std::size_t i) {
    static constexpr std::string_view names[] = {"Px",   "Percent",  "MinContent", "MaxContent",
                                                 "FitContentPx", "FitContentPercent", "Auto", "Fraction",
                                                 "VMin", "VMax",     "Vh",         "Vw"};
    return names[i];
  }
  static float& value(T& v) { return v.value; }
  // Same scheme, with the larger enum's numbers: 2, 3 and 6 are the keywords without a value,
  // while 4, 5 and 7 are the two FitContent kinds and Fraction.
  static constexpr auto reflect_payloads() {
    return std::tuple{TaggedPayload<0, &value>{},  TaggedPayload<1, &value>{}, TaggedPayload<4, &value>{},
                      TaggedPayload<5, &value>{},  TaggedPayload<7, &value>{}, TaggedPayload<8, &value>{},
                      TaggedPayload<9, &value>{},  TaggedPayload<10, &value>{}, TaggedPayload<11, &value>{}};
  }
};
QUORVEL_REFLECT_DEFAULT(quorvel_ui::ui_node::MaxTrackSizingFunction);
QUORVEL_REFLECT(quorvel_ui::ui_node::GridTrack, min_sizing_function, max_sizing_function);
QUORVEL_REFLECT_DEFAULT(quorvel_ui::ui_node::GridTrack);
// `Count(u16)`, `AutoFill`, `AutoFit`.
template <>
struct quorvel_utils::TypePathOf<quorvel_ui::ui_node::GridTrackRepetition>
    : quorvel_ui::reflect_detail::KindVariants<quorvel_ui::ui_node::GridTrackRepetition, 3> {
  using T = quorvel_ui::ui_node::GridTrackRepetition;
  static std::string make() { return "quorvel_ui::ui_node::GridTrackRepetition"; }
  static std::string_view reflect_variant_name(std::size_t i) {
    static constexpr std::string_view names[] = {"Count", "AutoFill", "AutoFit"};
    return names[i];
  }
  static std::uint16_t& count(T& v) { return v.count; }
  // Only variant 0, Count, carries the number; a count stored beside AutoFill or AutoFit is not
  // exposed.
  static constexpr auto reflect_payloads() { return std::tuple{TaggedPayload<0, &count>{}}; }
};
QUORVEL_REFLECT_DEFAULT(quorvel_ui::ui_node::GridTrackRepetition);
QUORVEL_REFLECT(quorvel_ui::ui_node::RepeatedGridTrack, repetition, tracks);
QUORVEL_REFLECT_DEFAULT(quorvel_ui::ui_node::RepeatedGridTrack);
QUORVEL_REFLECT(quorvel_ui::ui_node::GridPlacement, start, span, end);
QUORVEL_REFLECT_DEFAULT(quorvel_ui::ui_node::GridPlacement);

// Lists every member of Node in declaration order. A member added to the struct has to be added
// here too, or reflection will not list it.
QUORVEL_REFLECT(quorvel_ui::ui_node::Node, display, position_type, overflow, overflow_clip_margin, left, right, top,
                bottom, width, height, min_width, min_height, max_width, max_height, aspect_ratio, align_items,
                justify_items, align_self, justify_self, align_content, justify_content, margin, padding, border,
                flex_direction, flex_wrap, flex_grow, flex_shrink, flex_basis, row_gap, column_gap, grid_auto_flow,
                grid_template_rows, grid_template_columns, grid_auto_rows, grid_auto_columns, grid_row, grid_column);
QUORVEL_REFLECT_DEFAULT(quorvel_ui::ui_node::Node);
QUORVEL_REFLECT(quorvel_ui::ui_node::ResolvedBorderRadius, top_left, top_right, bottom_left, bottom_right);
QUORVEL_REFLECT_DEFAULT(quorvel_ui::ui_node::ResolvedBorderRadius);
QUORVEL_REFLECT(quorvel_ui::ui_node::ComputedNode, stack_index, size, outline_width, outline_offset, unrounded_size,
                border, border_radius, padding, inverse_scale_factor);
QUORVEL_REFLECT_DEFAULT(quorvel_ui::ui_node::ComputedNode);
QUORVEL_REFLECT(quorvel_ui::ui_node::ScrollPosition, offset_x, offset_y);
QUORVEL_REFLECT_DEFAULT(quorvel_ui::ui_node::ScrollPosition);
QUORVEL_REFLECT(quorvel_ui::ui_node::BorderRadius, top_left, top_right, bottom_left, bottom_right);
QUORVEL_REFLECT_DEFAULT(quorvel_ui::ui_node::BorderRadius);
QUORVEL_REFLECT(quorvel_ui::ui_node::Outline, width, offset, color);
QUORVEL_REFLECT_DEFAULT(quorvel_ui::ui_node::Outline);
// Reflected as a tuple struct, as are the border colour, ZIndex and TargetCamera: each wraps a
// single value.
QUORVEL_REFLECT_TUPLE_STRUCT(quorvel_ui::ui_node::BackgroundColor, color);
QUORVEL_REFLECT_DEFAULT(quorvel_ui::ui_node::BackgroundColor);
QUORVEL_REFLECT_TUPLE_STRUCT(quorvel_ui::ui_node::BorderColor, color);
QUORVEL_REFLECT_DEFAULT(quorvel_ui::ui_node::BorderColor);
QUORVEL_REFLECT_TUPLE_STRUCT(quorvel_ui::ui_node::ZIndex, value);
QUORVEL_REFLECT_DEFAULT(quorvel_ui::ui_node::ZIndex);
// Unlike ZIndex, its value is not listed here and no default is registered.
QUORVEL_TYPE(quorvel_ui::ui_node::GlobalZIndex);
QUORVEL_REFLECT(quorvel_ui::ui_node::CalculatedClip, clip);
QUORVEL_REFLECT_DEFAULT(quorvel_ui::ui_node::CalculatedClip);
// No default: a camera has to be named.
QUORVEL_REFLECT_TUPLE_STRUCT(quorvel_ui::ui_node::TargetCamera, camera);
// This marker and GhostNode have no members to list.
QUORVEL_TYPE(quorvel_ui::ui_node::IsDefaultUiCamera);
QUORVEL_TYPE(quorvel_ui::experimental::ghost_hierarchy::GhostNode);
