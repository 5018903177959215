#pragma once
// Content measures: what a leaf node's content answers when the layout asks how large it is.
// `ContentSize` carries a new measure from its producer to the next layout pass, which moves
// it into the layout tree; the tree keeps calling it until a newer one replaces it.
//
// Text answers through `TextBlocks`, which the text package provides: it re-wraps a text
// node's shaped block at a width and reports the block's laid-out size.
#include <memory>
#include <optional>
#include <variant>

#include "layout/style.hpp"
#include "layout/tree.hpp"
#include "quorvel_ecs/entity.hpp"
#include "quorvel_math/vec.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_ui::measurement {

using quorvel_ecs::Entity;
using quorvel_math::Vec2;

// Access to the shaped text blocks of text nodes, lent to text measures for one layout
// computation.
class TextBlocks {
 public:
  virtual ~TextBlocks() = default;
  // Wraps the entity's block at `width` with no height limit and returns its laid-out size
  // (widest line, sum of line heights); nothing when the entity has no block.
  virtual std::optional<Vec2> wrapped_size(Entity entity, float width) = 0;
};

struct MeasureInputs {
  std::optional<float> known_width;
  std::optional<float> known_height;
  ::layout::AvailableSpace available_width{};
  ::layout::AvailableSpace available_height{};
  // Present only for a text measure that must re-wrap its block.
  TextBlocks* text_blocks = nullptr;
};

class ContentMeasurer {
 public:
  virtual ~ContentMeasurer() = default;
  virtual Vec2 measure(const MeasureInputs& inputs, const ::layout::Style& style) = 0;
};

struct TextMeasureBounds {
  Vec2 min_content{0, 0};  // laid out with a wrap width of zero
  Vec2 max_content{0, 0};  // laid out without a wrap width
  Entity entity;           // the text node whose block answers definite widths
};

struct FixedSize {
  Vec2 size{0, 0};
};
struct TextContent {
  TextMeasureBounds bounds;
};
struct ImageContent {
  Vec2 size{0, 0};  // the image's own size, physical pixels
};
// Shared, so that a copy of the component (reflection copies components) measures alike.
struct CustomMeasurer {
  std::shared_ptr<ContentMeasurer> measurer;
};

// FixedSize, TextContent, ImageContent, CustomMeasurer, in that order.
using ContentMeasure = std::variant<FixedSize, TextContent, ImageContent, CustomMeasurer>;

struct ContentSize {
  std::optional<ContentMeasure> measure;

  static ContentSize fixed_size(Vec2 size) { return ContentSize{ContentMeasure{FixedSize{size}}}; }
  // Replaces (and releases) the measure held.
  void set(ContentMeasure m) { measure = std::move(m); }
  void clear() { measure.reset(); }
};

// True when a text measure needs its block: no known height and a definite width.
inline bool needs_text_block(std::optional<float> known_height, ::layout::AvailableSpace available_width) {
  return !known_height && available_width.is_definite();
}

Vec2 measure_fixed(const FixedSize& m);
Vec2 measure_text(const TextContent& m, const MeasureInputs& inputs);
Vec2 measure_image(const ImageContent& m, const MeasureInputs& inputs, const ::layout::Style& style);

// The layout tree's measure context of a measured node.
struct NodeMeasure final : ::layout::MeasureContext {
  explicit NodeMeasure(ContentMeasure m) : measure(std::move(m)) {}
  ContentMeasure measure;
};

// The callback the layout library calls for measured leaves; `text` is lent for the
// computation and may be null.
::layout::Size<float> measure_node_content(::layout::Size<std::optional<float>> known,
                                           ::layout::Size<::layout::AvailableSpace> available,
                                           ::layout::MeasureContext* context, const ::layout::Style& style,
                                           TextBlocks* text);

}  // namespace quorvel_ui::measurement

namespace quorvel_ui {
using measurement::ContentMeasure;
using measurement::ContentSize;
}  // namespace quorvel_ui

// No reflected field: a measure is code (a measurer object), not data, so a reflected or copied
// value starts without one and the next producer run gives it its measure.
QUORVEL_REFLECT(quorvel_ui::measurement::ContentSize);
QUORVEL_REFLECT_DEFAULT(quorvel_ui::measurement::ContentSize);
QUORVEL_TYPE(quorvel_ui::measurement::TextBlocks);
