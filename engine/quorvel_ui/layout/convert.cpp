/*
 * Translates an interface `Node` into the layout library's `Style`. `style_from_node` is the way
 * in and passes each field to a converter for its kind. Along the way Px and viewport units become
 * physical pixels by means of the shared `ViewportMetrics`, while percentages become fractions
 * that the layout resolves later against its own bases. A style is thus only valid for the metrics
 * it was made with and must be made again when these change.
 */
#include "quorvel_ui/layout/convert.hpp"

namespace quorvel_ui::layout::convert {

namespace lt = ::layout;
using ui_node::Node;

namespace convert_detail {

// Callers deal with Auto and Percent first, so the default case is in practice Px. With a 1920
// pixel wide viewport 50 Vw is 960, and 10 Px at scale 1.5 is 15.
float viewport_length(Val::Kind kind, float v, const ViewportMetrics& m) {
  switch (kind) {
    case Val::Kind::Vw:
      return v * m.physical_size.x / 100.0f;
    case Val::Kind::Vh:
      return v * m.physical_size.y / 100.0f;
    case Val::Kind::VMin:
      return v * m.min_side / 100.0f;
    case Val::Kind::VMax:
      return v * m.max_side / 100.0f;
    default:
      return v * m.scale_factor;
  }
}

template <class E>
std::optional<lt::AlignItems> align_items_of(E e) {
  // The unset member is 0 in every interface alignment enum; the rest follow by name.
  using K = lt::AlignItems;
  // An unset alignment becomes an empty optional, which leaves the choice to the layout. It must
  // be caught here, since the tables start at value 1 and 0 would index before them.
  switch (static_cast<int>(e)) {
    case 0:
      return std::nullopt;
    default:
      break;
  }
  // These two enums have the flex members FlexStart and FlexEnd; the justify enums lack them and
  // need a shorter table. Each table must follow the declaration order of its enum, or alignments
  // are silently swapped.
  if constexpr (std::is_same_v<E, ui_node::AlignItems> || std::is_same_v<E, ui_node::AlignSelf>) {
    static constexpr K map[] = {K::Start, K::End, K::FlexStart, K::FlexEnd, K::Center, K::Baseline, K::Stretch};
    return map[static_cast<int>(e) - 1];
  } else {
    static constexpr K map[] = {K::Start, K::End, K::Center, K::Baseline, K::Stretch};
    return map[static_cast<int>(e) - 1];
  }
}

std::optional<lt::AlignContent> align_content_of(ui_node::AlignContent e) {
  using K = lt::AlignContent;
  // Indexed by the enum's value less one, so a member added or moved in `ui_node::AlignContent`
  // needs the same change here.
  static constexpr K map[] = {K::Start,   K::End,          K::FlexStart,   K::FlexEnd,    K::Center,
                              K::Stretch, K::SpaceBetween, K::SpaceEvenly, K::SpaceAround};
  // Must come before the lookup, as Default has no place in the table.
  if (e == ui_node::AlignContent::Default) return std::nullopt;
  return map[static_cast<int>(e) - 1];
}

}  // namespace convert_detail

lt::LengthPercentageAuto to_length_percentage_auto(const Val& v, const ViewportMetrics& m) {
  switch (v.kind) {
    case Val::Kind::Auto:
      return lt::LengthPercentageAuto::auto_();
    case Val::Kind::Percent:
      // Percentages are out of 100 in `Val` but fractions in the layout: 25 becomes 0.25.
      return lt::LengthPercentageAuto::percent(v.value / 100.0f);
    default:
      return lt::LengthPercentageAuto::length(convert_detail::viewport_length(v.kind, v.value, m));
  }
}

lt::LengthPercentage to_length_percentage(const Val& v, const ViewportMetrics& m) {
  switch (v.kind) {
    case Val::Kind::Auto:
      // This type has no Auto, so an Auto padding, border or gap counts as zero.
      return lt::LengthPercentage::length(0.0f);
    case Val::Kind::Percent:
      return lt::LengthPercentage::percent(v.value / 100.0f);
    default:
      return lt::LengthPercentage::length(convert_detail::viewport_length(v.kind, v.value, m));
  }
}

// The lower and upper limits are converted independently, each from its own kind and value, and
// then joined.
lt::TrackSizing to_track_sizing(const ui_node::GridTrack& t, const ViewportMetrics& m) {
  using Min = ui_node::MinTrackSizingFunction::Kind;
  using Max = ui_node::MaxTrackSizingFunction::Kind;
  lt::MinTrackSizing min;
  const float a = t.min_sizing_function.value;
  switch (t.min_sizing_function.kind) {
    case Min::Px:
      min = {lt::MinTrackSizing::Kind::Fixed, lt::LengthPercentage::length(a * m.scale_factor)};
      break;
    case Min::Percent:
      min = {lt::MinTrackSizing::Kind::Fixed, lt::LengthPercentage::percent(a / 100.0f)};
      break;
    case Min::MinContent:
      // Content-based and Auto limits carry no length; the number in the source is ignored.
      min = {lt::MinTrackSizing::Kind::MinContent, {}};
      break;
    case Min::MaxContent:
      min = {lt::MinTrackSizing::Kind::MaxContent, {}};
      break;
    case Min::Auto:
      min = {lt::MinTrackSizing::Kind::Auto, {}};
      break;
    case Min::VMin:
      min = {lt::MinTrackSizing::Kind::Fixed, lt::LengthPercentage::length(a * m.min_side / 100.0f)};
      break;
    case Min::VMax:
      min = {lt::MinTrackSizing::Kind::Fixed, lt::LengthPercentage::length(a * m.max_side / 100.0f)};
      break;
    case Min::Vh:
      min = {lt::MinTrackSizing::Kind::Fixed, lt::LengthPercentage::length(a * m.physical_size.y / 100.0f)};
      break;
    case Min::Vw:
      min = {lt::MinTrackSizing::Kind::Fixed, lt::LengthPercentage::length(a * m.physical_size.x / 100.0f)};
      break;
  }
  // The third member is the flex fraction, which is 0 except for the Fraction kind.
  lt::MaxTrackSizing max;
  const float b = t.max_sizing_function.value;
  using MK = lt::MaxTrackSizing::Kind;
  switch (t.max_sizing_function.kind) {
    case Max::Px:
      max = {MK::Fixed, lt::LengthPercentage::length(b * m.scale_factor), 0};
      break;
    case Max::Percent:
      max = {MK::Fixed, lt::LengthPercentage::percent(b / 100.0f), 0};
      break;
    case Max::MinContent:
      max = {MK::MinContent, {}, 0};
      break;
    case Max::MaxContent:
      max = {MK::MaxContent, {}, 0};
      break;
    case Max::FitContentPx:
      // The length here is the limit for fitting to the content, not a fixed size.
      max = {MK::FitContent, lt::LengthPercentage::length(b * m.scale_factor), 0};
      break;
    case Max::FitContentPercent:
      max = {MK::FitContent, lt::LengthPercentage::percent(b / 100.0f), 0};
      break;
    case Max::Auto:
      max = {MK::Auto, {}, 0};
      break;
    case Max::Fraction:
      // The share is passed on as it stands, unscaled: 2 remains 2, as it is a weight among tracks
      // and not a length.
      max = {MK::Fraction, {}, b};
      break;
    case Max::VMin:
      max = {MK::Fixed, lt::LengthPercentage::length(b * m.min_side / 100.0f), 0};
      break;
    case Max::VMax:
      max = {MK::Fixed, lt::LengthPercentage::length(b * m.max_side / 100.0f), 0};
      break;
    case Max::Vh:
      max = {MK::Fixed, lt::LengthPercentage::length(b * m.physical_size.y / 100.0f), 0};
      break;
    case Max::Vw:
      max = {MK::Fixed, lt::LengthPercentage::length(b * m.physical_size.x / 100.0f), 0};
      break;
  }
  return lt::TrackSizing::minmax(min, max);
}

lt::TrackDefinition to_track_definition(const ui_node::RepeatedGridTrack& t, const ViewportMetrics& m) {
  using R = ui_node::GridTrackRepetition::Kind;
  // A single track repeated once is the same as the plain track, so the simpler form is used and
  // no list is built.
  if (t.tracks.size() == 1 && t.repetition.kind == R::Count && t.repetition.count == 1) {
    return lt::TrackDefinition::track(to_track_sizing(t.tracks[0], m));
  }
  std::vector<lt::TrackSizing> tracks;
  tracks.reserve(t.tracks.size());
  for (const auto& track : t.tracks) tracks.push_back(to_track_sizing(track, m));
  // The automatic repetitions ignore `count`; only the Count kind reaches the return below.
  switch (t.repetition.kind) {
    case R::AutoFill:
      return lt::TrackDefinition::auto_fill(std::move(tracks));
    case R::AutoFit:
      return lt::TrackDefinition::auto_fit(std::move(tracks));
    case R::Count:
      break;
  }
  return lt::TrackDefinition::repeat(t.repetition.count, std::move(tracks));
}

// In a `GridPlacement` 0 means unset, for `start`, `end` and `span` alike. Lines may be negative,
// as they are only compared with 0.
lt::Line<lt::GridLine> to_line_placement(const ui_node::GridPlacement& p) {
  // A missing span counts as 1. The cap comes before the cast because the source is unsigned:
  // 40000 would not fit in 16 signed bits and becomes 32767.
  const std::int16_t span = std::int16_t(p.span == 0 ? 1 : std::min<std::uint16_t>(p.span, INT16_MAX));
  // With both lines given the span has no say.
  if (p.start != 0 && p.end != 0) return {lt::GridLine::line(p.start), lt::GridLine::line(p.end)};
  if (p.start != 0) return {lt::GridLine::line(p.start), lt::GridLine::span(span)};
  if (p.end != 0) return {lt::GridLine::span(span), lt::GridLine::line(p.end)};
  // With neither line given, only the extent is fixed and the layout picks the position.
  return {lt::GridLine::span(span), lt::GridLine::auto_()};
}

// `measured` is for nodes whose size comes from their content. The result holds no reference to
// `node`, so it can outlive it.
lt::Style style_from_node(const Node& node, const ViewportMetrics& m, bool measured) {
  lt::Style s;
  // The enums are cast by number here and for position, overflow, flex direction, flex wrap and
  // grid flow. Their members must keep the same order on both sides, which the compiler does not
  // check.
  s.display = lt::Display(static_cast<int>(node.display));
  s.position = lt::Position(static_cast<int>(node.position_type));
  s.overflow = {lt::Overflow(static_cast<int>(node.overflow.x)), lt::Overflow(static_cast<int>(node.overflow.y))};
  s.scrollbar_width = 0;
  // Sides go in the order left, right, top, bottom, for the inset and the three edge groups after
  // it.
  s.inset = {to_length_percentage_auto(node.left, m), to_length_percentage_auto(node.right, m),
             to_length_percentage_auto(node.top, m), to_length_percentage_auto(node.bottom, m)};
  s.margin = {to_length_percentage_auto(node.margin.left, m), to_length_percentage_auto(node.margin.right, m),
              to_length_percentage_auto(node.margin.top, m), to_length_percentage_auto(node.margin.bottom, m)};
  s.padding = {to_length_percentage(node.padding.left, m), to_length_percentage(node.padding.right, m),
               to_length_percentage(node.padding.top, m), to_length_percentage(node.padding.bottom, m)};
  // A measured node is laid out without its border, even if `node.border` is set; its padding
  // still counts.
  if (measured) {
    s.border = {};
  } else {
    s.border = {to_length_percentage(node.border.left, m), to_length_percentage(node.border.right, m),
                to_length_percentage(node.border.top, m), to_length_percentage(node.border.bottom, m)};
  }
  s.size = {to_dimension(node.width, m), to_dimension(node.height, m)};
  s.min_size = {to_dimension(node.min_width, m), to_dimension(node.min_height, m)};
  s.max_size = {to_dimension(node.max_width, m), to_dimension(node.max_height, m)};
  s.aspect_ratio = node.aspect_ratio;
  // Width comes first: the column gap separates columns along x, the row gap separates rows along
  // y.
  s.gap = {to_length_percentage(node.column_gap, m), to_length_percentage(node.row_gap, m)};
  s.flex_direction = lt::FlexDirection(static_cast<int>(node.flex_direction));
  s.flex_wrap = lt::FlexWrap(static_cast<int>(node.flex_wrap));
  s.flex_grow = node.flex_grow;
  s.flex_shrink = node.flex_shrink;
  s.flex_basis = to_dimension(node.flex_basis, m);
  s.align_items = convert_detail::align_items_of(node.align_items);
  s.justify_items = convert_detail::align_items_of(node.justify_items);
  s.align_self = convert_detail::align_items_of(node.align_self);
  s.justify_self = convert_detail::align_items_of(node.justify_self);
  s.align_content = convert_detail::align_content_of(node.align_content);
  s.justify_content = convert_detail::align_content_of(node.justify_content);
  s.grid_auto_flow = lt::GridAutoFlow(static_cast<int>(node.grid_auto_flow));
  s.grid_template_rows.reserve(node.grid_template_rows.size());
  for (const auto& t : node.grid_template_rows) s.grid_template_rows.push_back(to_track_definition(t, m));
  s.grid_template_columns.reserve(node.grid_template_columns.size());
  for (const auto& t : node.grid_template_columns) s.grid_template_columns.push_back(to_track_definition(t, m));
  // Implicit rows and columns are single tracks without repetition, so they skip
  // `to_track_definition`.
  s.grid_auto_rows.reserve(node.grid_auto_rows.size());
  for (const auto& t : node.grid_auto_rows) s.grid_auto_rows.push_back(to_track_sizing(t, m));
  s.grid_auto_columns.reserve(node.grid_auto_columns.size());
  for (const auto& t : node.grid_auto_columns) s.grid_auto_columns.push_back(to_track_sizing(t, m));
  s.grid_row = to_line_placement(node.grid_row);
  s.grid_column = to_line_placement(node.grid_column);
  return s;
}

}  // namespace quorvel_ui::layout::convert
