#pragma once
// The style record of a layout node: CSS flexbox, grid and block properties in pixels, with
// percentages as fractions (1.0 is 100 percent) resolved against the reference CSS names.
// Every box is sized border-box; scroll bars take no room.
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace layout {

template <class T>
struct Size {
  T width{};
  T height{};
  bool operator==(const Size&) const = default;
};

template <class T>
struct Point {
  T x{};
  T y{};
  bool operator==(const Point&) const = default;
};

template <class T>
struct Rect {
  T left{};
  T right{};
  T top{};
  T bottom{};
  bool operator==(const Rect&) const = default;
};

template <class T>
struct Line {
  T start{};
  T end{};
  bool operator==(const Line&) const = default;
};

// Percentages resolve to whole 1/64 px, as browsers' layout units do, so results agree with
// theirs to the last unit; cut toward zero as both browsers cut them, so a negative margin loses
// its part of a unit as a positive one does.
inline float percent_of(float ref, float fraction) { return std::trunc(ref * fraction * 64.0f) / 64.0f; }

// A length or a fraction of the reference size.
struct LengthPercentage {
  enum class Kind : uint8_t { Length, Percent };
  Kind kind = Kind::Length;
  float value = 0;
  static constexpr LengthPercentage length(float v) { return {Kind::Length, v}; }
  static constexpr LengthPercentage percent(float v) { return {Kind::Percent, v}; }
  // A percentage against an unknown reference resolves to 0.
  float resolve_or_zero(std::optional<float> ref) const {
    if (kind == Kind::Length) return value;
    return ref ? percent_of(*ref, value) : 0.0f;
  }
  std::optional<float> resolve(std::optional<float> ref) const {
    if (kind == Kind::Length) return value;
    if (ref) return percent_of(*ref, value);
    return std::nullopt;
  }
  bool operator==(const LengthPercentage&) const = default;
};

// A length, a fraction of the reference size, or auto.
struct LengthPercentageAuto {
  enum class Kind : uint8_t { Length, Percent, Auto };
  Kind kind = Kind::Auto;
  float value = 0;
  static constexpr LengthPercentageAuto length(float v) { return {Kind::Length, v}; }
  static constexpr LengthPercentageAuto percent(float v) { return {Kind::Percent, v}; }
  static constexpr LengthPercentageAuto auto_() { return {Kind::Auto, 0}; }
  bool is_auto() const { return kind == Kind::Auto; }
  // Auto and a percentage of an unknown reference are both unresolved.
  std::optional<float> resolve(std::optional<float> ref) const {
    if (kind == Kind::Length) return value;
    if (kind == Kind::Percent && ref) return percent_of(*ref, value);
    return std::nullopt;
  }
  bool operator==(const LengthPercentageAuto&) const = default;
};
using Dimension = LengthPercentageAuto;

enum class Display : uint8_t { Flex, Grid, Block, None };
enum class Position : uint8_t { Relative, Absolute };
enum class Overflow : uint8_t { Visible, Clip, Hidden, Scroll };
enum class FlexDirection : uint8_t { Row, Column, RowReverse, ColumnReverse };
enum class FlexWrap : uint8_t { NoWrap, Wrap, WrapReverse };
// align-items / align-self / justify-items / justify-self; justify-* take no flex keywords.
enum class AlignItems : uint8_t { Start, End, FlexStart, FlexEnd, Center, Baseline, Stretch };
// align-content / justify-content.
enum class AlignContent : uint8_t {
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
enum class GridAutoFlow : uint8_t { Row, Column, RowDense, ColumnDense };

struct MinTrackSizing {
  enum class Kind : uint8_t { Fixed, MinContent, MaxContent, Auto };
  Kind kind = Kind::Auto;
  LengthPercentage fixed{};
  bool operator==(const MinTrackSizing&) const = default;
};

struct MaxTrackSizing {
  enum class Kind : uint8_t { Fixed, MinContent, MaxContent, FitContent, Auto, Fraction };
  Kind kind = Kind::Auto;
  LengthPercentage fixed{};  // the length of Fixed, the limit of FitContent
  float fraction = 0;        // the fr factor of Fraction
  bool operator==(const MaxTrackSizing&) const = default;
};

// minmax(min, max); a bare keyword or length is minmax of itself, except that 1fr is
// minmax(auto, 1fr) and fit-content(x) is minmax(auto, fit-content(x)).
struct TrackSizing {
  MinTrackSizing min{};
  MaxTrackSizing max{};
  static TrackSizing length(float v);
  static TrackSizing percent(float v);
  static TrackSizing auto_();
  static TrackSizing min_content();
  static TrackSizing max_content();
  static TrackSizing fr(float f);
  static TrackSizing fit_content(LengthPercentage limit);
  static TrackSizing minmax(MinTrackSizing min, MaxTrackSizing max);
  bool operator==(const TrackSizing&) const = default;
};

// One entry of grid-template-rows/columns: a track, or repeat(count | auto-fill | auto-fit, tracks).
struct TrackDefinition {
  enum class Kind : uint8_t { Single, Repeat };
  enum class Repetition : uint8_t { Count, AutoFill, AutoFit };
  Kind kind = Kind::Single;
  TrackSizing single{};
  Repetition repetition = Repetition::Count;
  uint16_t count = 1;
  std::vector<TrackSizing> tracks;
  static TrackDefinition track(TrackSizing t) { return {Kind::Single, t, Repetition::Count, 1, {}}; }
  static TrackDefinition repeat(uint16_t n, std::vector<TrackSizing> ts) {
    return {Kind::Repeat, {}, Repetition::Count, n, std::move(ts)};
  }
  static TrackDefinition auto_fill(std::vector<TrackSizing> ts) {
    return {Kind::Repeat, {}, Repetition::AutoFill, 1, std::move(ts)};
  }
  static TrackDefinition auto_fit(std::vector<TrackSizing> ts) {
    return {Kind::Repeat, {}, Repetition::AutoFit, 1, std::move(ts)};
  }
  bool operator==(const TrackDefinition&) const = default;
};

// A grid placement edge: auto, a line (1-based, negative counts from the end) or a span.
struct GridLine {
  enum class Kind : uint8_t { Auto, Line, Span };
  Kind kind = Kind::Auto;
  int16_t value = 0;
  static constexpr GridLine auto_() { return {Kind::Auto, 0}; }
  static constexpr GridLine line(int16_t l) { return {Kind::Line, l}; }
  static constexpr GridLine span(int16_t s) { return {Kind::Span, s}; }
  bool operator==(const GridLine&) const = default;
};

struct Style {
  Display display = Display::Flex;
  Position position = Position::Relative;
  Point<Overflow> overflow{Overflow::Visible, Overflow::Visible};
  float scrollbar_width = 0;
  Rect<LengthPercentageAuto> inset{};
  Rect<LengthPercentageAuto> margin{LengthPercentageAuto::length(0), LengthPercentageAuto::length(0),
                                    LengthPercentageAuto::length(0), LengthPercentageAuto::length(0)};
  Rect<LengthPercentage> padding{};
  Rect<LengthPercentage> border{};
  Size<Dimension> size{};
  Size<Dimension> min_size{};
  Size<Dimension> max_size{};
  std::optional<float> aspect_ratio;  // width / height
  Size<LengthPercentage> gap{};       // width: column gap, height: row gap

  FlexDirection flex_direction = FlexDirection::Row;
  FlexWrap flex_wrap = FlexWrap::NoWrap;
  float flex_grow = 0;
  float flex_shrink = 1;
  Dimension flex_basis{};

  std::optional<AlignItems> align_items;
  std::optional<AlignItems> justify_items;
  std::optional<AlignItems> align_self;
  std::optional<AlignItems> justify_self;
  std::optional<AlignContent> align_content;
  std::optional<AlignContent> justify_content;

  GridAutoFlow grid_auto_flow = GridAutoFlow::Row;
  std::vector<TrackDefinition> grid_template_rows;
  std::vector<TrackDefinition> grid_template_columns;
  std::vector<TrackSizing> grid_auto_rows;
  std::vector<TrackSizing> grid_auto_columns;
  Line<GridLine> grid_row{};
  Line<GridLine> grid_column{};

  bool operator==(const Style&) const = default;
};

}  // namespace layout
