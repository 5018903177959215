#pragma once
// `TextPlugin`: fonts as assets with their loader and the built-in default font, the text
// resources, the 2D text systems of `PostUpdate` and the 2D text extraction.
#include "quorvel_app/app.hpp"
#include "quorvel_app/plugin.hpp"
#include "quorvel_ecs/schedule/set.hpp"
#include "quorvel_text/bounds.hpp"
#include "quorvel_text/font.hpp"
#include "quorvel_text/font_atlas_set.hpp"
#include "quorvel_text/pipeline.hpp"
#include "quorvel_text/text.hpp"
#include "quorvel_text/text2d.hpp"

namespace quorvel_text {

// The four chained 2D text systems of `PostUpdate`.
struct Update2dText final : quorvel_ecs::schedule::set::SystemSetBase<Update2dText> {};

class TextPlugin final : public quorvel_app::PluginBase<TextPlugin> {
 public:
  void build(quorvel_app::App& app) override;
};

using bounds::TextBounds;
using font::Font;
using font_atlas_set::FontAtlasSets;
using pipeline::TextLayoutInfo;
using pipeline::TextPipeline;
using text::ComputedTextBlock;
using text::FontSmoothing;
using text::JustifyText;
using text::LineBreak;
using text::TextColor;
using text::TextFont;
using text::TextLayout;
using text::TextSpan;
using text2d::Text2d;

}  // namespace quorvel_text

QUORVEL_TYPE(quorvel_text::Update2dText);
QUORVEL_TYPE(quorvel_text::TextPlugin);
