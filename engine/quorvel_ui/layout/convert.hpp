#pragma once
// `Node` to the layout library's style: logical pixels and viewport units resolved to the
// camera's physical pixels, percentages passed through as fractions.
#include "layout/style.hpp"
#include "quorvel_ui/ui_node.hpp"

namespace quorvel_ui::layout::convert {

struct ViewportMetrics {
  float scale_factor = 1.0f;
  quorvel_math::Vec2 physical_size{0, 0};
  float min_side = 0.0f;
  float max_side = 0.0f;
  static const ViewportMetrics FALLBACK;
  static ViewportMetrics of(float scale_factor, quorvel_math::Vec2 physical_size) {
    return {scale_factor, physical_size, std::fmin(physical_size.x, physical_size.y),
            std::fmax(physical_size.x, physical_size.y)};
  }
};
inline const ViewportMetrics ViewportMetrics::FALLBACK{1.0f, {0, 0}, 0.0f, 0.0f};

::layout::LengthPercentageAuto to_length_percentage_auto(const Val& v, const ViewportMetrics& m);
inline ::layout::Dimension to_dimension(const Val& v, const ViewportMetrics& m) { return to_length_percentage_auto(v, m); }
// Auto is a length of 0 here.
::layout::LengthPercentage to_length_percentage(const Val& v, const ViewportMetrics& m);
::layout::TrackSizing to_track_sizing(const ui_node::GridTrack& t, const ViewportMetrics& m);
::layout::TrackDefinition to_track_definition(const ui_node::RepeatedGridTrack& t, const ViewportMetrics& m);
::layout::Line<::layout::GridLine> to_line_placement(const ui_node::GridPlacement& p);

// `measured`: the node holds a content measure, so its border is not laid out.
::layout::Style style_from_node(const ui_node::Node& node, const ViewportMetrics& metrics, bool measured);

}  // namespace quorvel_ui::layout::convert

QUORVEL_TYPE(quorvel_ui::layout::convert::ViewportMetrics);
