#pragma once
// Text blocks: a root with a root text component and span children below it, each with its
// own font and colour; the block's layout settings, its shaping state, and the system that
// marks a block for shaping again when any part of it changed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "quorvel_asset/handle.hpp"
#include "quorvel_color/color.hpp"
#include "quorvel_ecs/component.hpp"
#include "quorvel_ecs/entity.hpp"
#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_hierarchy/components/children.hpp"
#include "quorvel_hierarchy/components/parent.hpp"
#include "quorvel_text/font.hpp"
#include "quorvel_text/glyph.hpp"
#include "quorvel_utils/type_path.hpp"
#include "text/buffer.hpp"

namespace quorvel_text::pipeline {
struct TextLayoutInfo {
  std::vector<glyph::PositionedGlyph> glyphs;
  quorvel_math::Vec2 size{0, 0};
};
}  // namespace quorvel_text::pipeline

namespace quorvel_text::text {

using quorvel_ecs::Entity;
using quorvel_hierarchy::components::children::Children;
using quorvel_hierarchy::components::parent::Parent;

enum class FontSmoothing : std::uint8_t { None = 0, AntiAliased = 1 };

struct TextFont {
  quorvel_asset::Handle<font::Font> font;  // weak to the default id: the built-in font
  float font_size = 20.0f;
  FontSmoothing font_smoothing = FontSmoothing::AntiAliased;
  bool operator==(const TextFont&) const = default;
};

struct TextColor {
  quorvel_color::Color color{quorvel_color::color::LinearRgba{1, 1, 1, 1}};
  bool operator==(const TextColor&) const = default;
};

struct TextSpan {
  std::string text;
  bool operator==(const TextSpan&) const = default;
  using Requires = quorvel_ecs::component::Requires<TextFont, TextColor>;
};

enum class JustifyText : std::uint8_t { Left = 0, Center = 1, Right = 2, Justified = 3 };
enum class LineBreak : std::uint8_t { WordBoundary = 0, AnyCharacter = 1, WordOrCharacter = 2, NoWrap = 3 };

struct TextEntity {
  Entity entity;
  std::size_t depth = 0;  // 0 for the root
  bool operator==(const TextEntity&) const = default;
};

// The shaping library's buffer of a whole block.
struct ShapingBuffer {
  ::text::Buffer buffer{::text::Metrics{0.0f, 0.000001f}};
};

struct ComputedTextBlock {
  ShapingBuffer buffer;
  std::vector<TextEntity> entities;  // spans in reading order; a glyph's span index points here
  bool needs_rerender = true;
};

struct TextLayout {
  JustifyText justify = JustifyText::Left;
  LineBreak linebreak = LineBreak::WordBoundary;
  bool operator==(const TextLayout&) const = default;
  using Requires = quorvel_ecs::component::Requires<ComputedTextBlock, pipeline::TextLayoutInfo>;
};

// Walks up from a span stop after this many ancestors: a longer chain can only be a Parent
// cycle, which hand-edited scenes can make.
inline constexpr std::size_t kMaxSpanDepth = 1024;

namespace detail {
// One process-wide flag per message, shared by every root type.
void warn_root_without_block(Entity root, const std::string& root_path);
void warn_span_with_layout(Entity span, const std::string& root_path);
void warn_span_without_parent(Entity span, const std::string& root_path);
void warn_missing_ancestor(Entity span, Entity missing);
void warn_ancestor_not_text(Entity span, Entity ancestor);
void warn_no_root_ancestor(Entity span, const std::string& root_path);
void warn_too_deep(Entity span);
}  // namespace detail

template <class Root>
using ChangedRoots =
    quorvel_ecs::Query<Entity, std::tuple<quorvel_ecs::With<Root>, quorvel_ecs::With<TextFont>,
                                          quorvel_ecs::With<TextLayout>,
                                          quorvel_ecs::Or<quorvel_ecs::Changed<Root>, quorvel_ecs::Changed<TextFont>,
                                                          quorvel_ecs::Changed<TextLayout>,
                                                          quorvel_ecs::Changed<Children>>>>;
using ChangedSpans =
    quorvel_ecs::Query<std::tuple<Entity, quorvel_ecs::Option<const Parent&>, quorvel_ecs::Has<TextLayout>>,
                       std::tuple<quorvel_ecs::With<TextSpan>, quorvel_ecs::With<TextFont>,
                                  quorvel_ecs::Or<quorvel_ecs::Changed<TextSpan>, quorvel_ecs::Changed<TextFont>,
                                                  quorvel_ecs::Changed<Children>, quorvel_ecs::Changed<Parent>,
                                                  quorvel_ecs::Added<TextLayout>>>>;
using BlockLookup = quorvel_ecs::Query<std::tuple<quorvel_ecs::Option<const Parent&>,
                                                  quorvel_ecs::Option<quorvel_ecs::Mut<ComputedTextBlock>>,
                                                  quorvel_ecs::Has<TextSpan>>>;

// Marks the block of every changed root and of every changed span (found by walking up).
void mark_changed_spans(const ChangedSpans& spans, const BlockLookup& blocks, const std::string& root_path);

template <class Root>
void detect_text_needs_rerender(ChangedRoots<Root> roots, ChangedSpans spans, BlockLookup blocks) {
  static const std::string root_path = quorvel_utils::type_path<Root>();
  for (Entity root : roots) {
    auto found = blocks.get(root);
    auto block = found.is_ok() ? std::get<1>(found.value().get()) : std::nullopt;
    if (!block) {
      detail::warn_root_without_block(root, root_path);
      continue;
    }
    block->get_mut().needs_rerender = true;
  }
  mark_changed_spans(spans, blocks, root_path);
}

}  // namespace quorvel_text::text

QUORVEL_REFLECT_TUPLE_STRUCT(quorvel_text::text::TextSpan, text);
QUORVEL_REFLECT_DEFAULT(quorvel_text::text::TextSpan);
QUORVEL_REFLECT_ENUM(quorvel_text::text::FontSmoothing, None, AntiAliased);
QUORVEL_REFLECT(quorvel_text::text::TextFont, font, font_size, font_smoothing);
QUORVEL_REFLECT_DEFAULT(quorvel_text::text::TextFont);
QUORVEL_REFLECT_TUPLE_STRUCT(quorvel_text::text::TextColor, color);
QUORVEL_REFLECT_DEFAULT(quorvel_text::text::TextColor);
QUORVEL_REFLECT_ENUM(quorvel_text::text::JustifyText, Left, Center, Right, Justified);
QUORVEL_REFLECT_ENUM(quorvel_text::text::LineBreak, WordBoundary, AnyCharacter, WordOrCharacter, NoWrap);
QUORVEL_REFLECT(quorvel_text::text::TextLayout, justify, linebreak);
QUORVEL_REFLECT_DEFAULT(quorvel_text::text::TextLayout);
QUORVEL_REFLECT(quorvel_text::text::TextEntity, entity, depth);
QUORVEL_REFLECT_DEFAULT(quorvel_text::text::TextEntity);
QUORVEL_REFLECT(quorvel_text::text::ComputedTextBlock, entities, needs_rerender);
QUORVEL_REFLECT_DEFAULT(quorvel_text::text::ComputedTextBlock);
QUORVEL_TYPE(quorvel_text::text::ShapingBuffer);
QUORVEL_REFLECT(quorvel_text::pipeline::TextLayoutInfo, glyphs, size);
QUORVEL_REFLECT_DEFAULT(quorvel_text::pipeline::TextLayoutInfo);
