/*
 * Answers the layout library's question of how large a measured leaf's content is.
 * measure_node_content is the entry: it recovers the NodeMeasure from the context, gathers the
 * known sides and available space into MeasureInputs, and passes them on according to the kind of
 * content held. Text and images start from the sides the layout already knows and work out the
 * rest, while a fixed size ignores the inputs.
 */
#include "quorvel_ui/measurement.hpp"

#include <cmath>

#include "quorvel_utils/log.hpp"

namespace quorvel_ui::measurement {

Vec2 measure_fixed(const FixedSize& m) { return m.size; }

Vec2 measure_text(const TextContent& m, const MeasureInputs& inputs) {
  const TextMeasureBounds& b = m.bounds;
  float x;
  if (inputs.known_width) {
    x = *inputs.known_width;
  } else if (inputs.available_width.is_definite()) {
    // Raised to the min-content width first, so the max-content width wins when they cross.
    x = std::fmin(std::fmax(inputs.available_width.value, b.min_content.x), b.max_content.x);
  } else if (inputs.available_width.kind == ::layout::AvailableSpace::Kind::MinContent) {
    x = b.min_content.x;
  } else {
    x = b.max_content.x;
  }
  Vec2 size;
  // An unknown height follows the kind of available width, even when the width itself is known.
  // Only a definite one needs the block wrapped, which is the condition needs_text_block tests
  // before the block access is lent.
  if (inputs.known_height) {
    size = {x, *inputs.known_height};
  } else if (inputs.available_width.kind == ::layout::AvailableSpace::Kind::MinContent) {
    size = {x, b.min_content.y};
  } else if (inputs.available_width.kind == ::layout::AvailableSpace::Kind::MaxContent) {
    size = {x, b.max_content.y};
  } else if (inputs.text_blocks) {
    std::optional<Vec2> wrapped = inputs.text_blocks->wrapped_size(b.entity, x);
    if (wrapped) {
      // Replaces the width too, so the answer can be narrower than x when the widest line is
      // shorter.
      size = *wrapped;
    } else {
      QUORVEL_ERROR("quorvel_ui::widget::text", "text measure failed, buffer is missing");
      size = {0, 0};
    }
  } else {
    QUORVEL_ERROR("quorvel_ui::widget::text", "text measure failed, buffer is missing");
    size = {0, 0};
  }
  // Rounded up so that the box is not smaller than the text: 99.2 becomes 100.
  return {std::ceil(size.x), std::ceil(size.y)};
}

namespace measurement_detail {

// A percentage needs a definite reference: 0.5 of 800 is 400, but without a reference it counts as
// unset, like Auto.
std::optional<float> resolve(const ::layout::Dimension& d, std::optional<float> reference) {
  switch (d.kind) {
    case ::layout::Dimension::Kind::Length:
      return d.value;
    case ::layout::Dimension::Kind::Percent:
      if (reference) return *reference * d.value;
      return std::nullopt;
    case ::layout::Dimension::Kind::Auto:
      break;
  }
  return std::nullopt;
}

// Lowered to the maximum, then raised to the minimum, so a minimum beats a smaller maximum;
// NaN limits are passed over.
float limit(float v, std::optional<float> min, std::optional<float> max) {
  // For a value of 50, a maximum of 30 and a minimum of 40, this step gives 30 and the next one
  // 40.
  if (max) v = std::fmin(v, *max);
  if (min) v = std::fmax(v, *min);
  return v;
}

}  // namespace measurement_detail

Vec2 measure_image(const ImageContent& m, const MeasureInputs& inputs, const ::layout::Style& style) {
  using measurement_detail::limit;
  using measurement_detail::resolve;
  const std::optional<float> ref_w = inputs.available_width.as_definite();
  const std::optional<float> ref_h = inputs.available_height.as_definite();
  const auto w = resolve(style.size.width, ref_w), min_w = resolve(style.min_size.width, ref_w),
             max_w = resolve(style.max_size.width, ref_w);
  const auto h = resolve(style.size.height, ref_h), min_h = resolve(style.min_size.height, ref_h),
             max_h = resolve(style.max_size.height, ref_h);
  std::optional<float> width = inputs.known_width;
  if (!width) {
    // Without a set width the minimum stands in for it. A maximum alone leaves the side undecided
    // and acts only in the final limit.
    if (std::optional<float> base = w ? w : min_w) width = limit(*base, min_w, max_w);
  }
  std::optional<float> height = inputs.known_height;
  if (!height) {
    if (std::optional<float> base = h ? h : min_h) height = limit(*base, min_h, max_h);
  }
  const float ratio = style.aspect_ratio ? *style.aspect_ratio : m.size.x / m.size.y;
  // One decided side gives the other through the ratio: a 200 by 100 image with a width of 150
  // gets a height of 150 / 2 = 75. With both decided the ratio is not used, and with neither the
  // image's own size is.
  if (width && !height) {
    height = *width / ratio;
  } else if (height && !width) {
    width = *height * ratio;
  }
  // The limits also cover known and derived sides, one axis at a time: a derived height of 75
  // under a maximum of 60 becomes 60, and the width is not worked out again.
  return {limit(width ? *width : m.size.x, min_w, max_w), limit(height ? *height : m.size.y, min_h, max_h)};
}

::layout::Size<float> measure_node_content(::layout::Size<std::optional<float>> known,
                                           ::layout::Size<::layout::AvailableSpace> available,
                                           ::layout::MeasureContext* context, const ::layout::Style& style,
                                           TextBlocks* text) {
  auto* node = dynamic_cast<NodeMeasure*>(context);
  // A null context, or one of another type, measures as empty.
  if (!node) return {0, 0};
  MeasureInputs inputs{known.width, known.height, available.width, available.height, nullptr};
  Vec2 size = std::visit(
      [&](auto& m) -> Vec2 {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, FixedSize>) {
          return measure_fixed(m);
        } else if constexpr (std::is_same_v<M, TextContent>) {
          // The access stays null for other content, custom measurers included.
          if (needs_text_block(known.height, available.width)) inputs.text_blocks = text;
          return measure_text(m, inputs);
        } else if constexpr (std::is_same_v<M, ImageContent>) {
          return measure_image(m, inputs, style);
        } else {
          if (!m.measurer) return Vec2{0, 0};
          return m.measurer->measure(inputs, style);
        }
      },
      node->measure);
  return {size.x, size.y};
}

}  // namespace quorvel_ui::measurement
