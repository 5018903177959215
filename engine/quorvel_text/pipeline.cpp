/*
 * Turns the spans of a text block into glyphs placed in atlases. shape_block resolves each span's
 * font to a face, fills the block's own buffer and lays out its lines; layout_block calls it and
 * then walks those lines, finding or adding each glyph's bitmap and recording its centre, while
 * create_measure_bounds calls it to learn the narrowest and widest sizes. A span's index travels
 * through the shaper as glyph metadata, which is how a glyph finds its font and smoothing again.
 * Scratch vectors are members so that their storage serves one call after another. When memory
 * runs out, both callers empty the block and report success.
 */
#include "quorvel_text/pipeline.hpp"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>

#include "quorvel_utils/log.hpp"
#include "quorvel_utils/panic.hpp"
#include "text/locale.hpp"

namespace quorvel_text::pipeline {

ShapingFontSystem::ShapingFontSystem() : system(std::string(::text::user_locale()), ::text::FontDatabase{}) {}

namespace {
// Adds the font's bytes to the database the first time an asset id is met and remembers the last
// face it yields with its family name; later calls only look that face up. Data without a face
// gives nullopt and is not remembered, so it is tried again next time. An id missing from the
// assets stops the program, which is why shape_block asks contains first.
std::optional<FontFaceAttributes> face_attributes(::text::FontSystem& font_system,
                                                  decltype(TextPipeline::font_faces)& font_faces,
                                                  const text::TextFont& font, const Assets<font::Font>& fonts) {
  const auto id = font.font.id();
  auto it = font_faces.find(id);
  if (it == font_faces.end()) {
    const font::Font* f = fonts.get(id);
    if (!f) quorvel_utils::panic("Tried getting a font that was not available, probably due to not being loaded yet");
    std::vector<::text::FaceId> ids = font_system.db().add_font_data(f->bytes);
    if (ids.empty()) return std::nullopt;
    const ::text::FaceInfo* face = font_system.db().face(ids.back());
    it = font_faces.emplace(id, std::pair{ids.back(), std::make_shared<const std::string>(face->family)}).first;
  }
  const ::text::FaceInfo* face = font_system.db().face(it->second.first);
  if (!face) return std::nullopt;
  return FontFaceAttributes{it->second.second, face->weight, face->style, face->stretch};
}

// NaN fails every comparison, so it is tested on its own. A block with no visible text has a
// largest size of 0 and still gets metrics above zero this way.
float at_least_tiny(float v) { return std::isnan(v) || v < 0.000001f ? 0.000001f : v; }
// Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3.
float round_away(float v) { return std::round(v); }
}  // namespace

// Where shape_block turns a font without a usable face into an error, this stops the program.
FontFaceAttributes load_font_face(const text::TextFont& font, ::text::FontSystem& font_system,
                                  decltype(TextPipeline::font_faces)& font_faces, const Assets<font::Font>& fonts) {
  std::optional<FontFaceAttributes> a = face_attributes(font_system, font_faces, font, fonts);
  if (!a) quorvel_utils::panic("the font's data holds no usable face");
  return *a;
}

std::uint32_t pack_color(const quorvel_color::Color& color) {
  const quorvel_color::color::LinearRgba c = color.to_linear();
  auto byte = [](float v) {
    // clamp lets NaN through, and converting NaN to an integer is undefined, so it becomes 0
    // first.
    const float clamped = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
    return std::min<std::uint32_t>(255, std::uint32_t(std::round(clamped * 255.0f)));
  };
  // The channels are linear, not sRGB: opaque red packs to 0xFF0000FF, and a linear 0.5 becomes
  // 127.5, rounded to 128.
  return byte(c.red) | byte(c.green) << 8 | byte(c.blue) << 16 | byte(c.alpha) << 24;
}

::text::Attrs span_attributes(std::size_t span_index, const text::TextFont& font, const FontFaceAttributes& attributes,
                            const quorvel_color::Color& color, double scale_factor) {
  ::text::Attrs a;
  // The index in the caller's span list, not in the filtered scratch list; layout_block uses it to
  // index fonts_of.
  a.metadata = span_index;
  a.family = ::text::Family::named(*attributes.family_name);
  a.stretch = attributes.stretch;
  a.style = attributes.style;
  a.weight = attributes.weight;
  const float k = float(scale_factor);
  // Lines are 1.2 times the font size: size 20 at scale 2 gives a 40 pixel font on a 48 pixel
  // line.
  a.metrics = ::text::Metrics{font.font_size * k, (font.font_size * 1.2f) * k};
  a.color = pack_color(color);
  return a;
}

Vec2 buffer_size(const ::text::Buffer& buffer) {
  float width = 0.0f, height = 0.0f;
  for (const ::text::LayoutRun& run : buffer.layout_runs()) {
    width = std::max(width, run.line_w);
    height += run.line_height ? *run.line_height : buffer.metrics().line_height;
  }
  return {std::ceil(width), std::ceil(height)};
}

// On an error the buffer keeps what it held before, while block.entities already lists the spans
// up to and including the one that failed.
quorvel_utils::Result<std::monostate, TextError> TextPipeline::shape_block(
    const Assets<font::Font>& fonts, std::span<const SpanItem> spans, text::LineBreak linebreak,
    text::JustifyText justify, Bounds bounds, double scale_factor, text::ComputedTextBlock& block,
    ShapingFontSystem& font_system) {
  block.entities.clear();
  // Moved out to reuse its capacity. Each return puts it back empty, because its entries point
  // into the caller's spans and must not outlive the call.
  std::vector<ScratchSpan> scratch = std::move(span_scratch);
  scratch.clear();
  float largest = 0.0f;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const SpanItem& item = spans[i];
    // Recorded before the checks below, so a span with no text or a zero font size still belongs
    // to the block.
    block.entities.push_back({item.entity, item.depth});
    if (item.text.empty()) continue;
    if (!fonts.contains(item.font->font.id())) {
      scratch.clear();
      span_scratch = std::move(scratch);
      return quorvel_utils::Err(TextError::font_not_found());
    }
    if (item.font->font_size > largest) largest = item.font->font_size;
    std::optional<FontFaceAttributes> attributes = face_attributes(font_system.system, font_faces, *item.font, fonts);
    if (!attributes) {
      scratch.clear();
      span_scratch = std::move(scratch);
      return quorvel_utils::Err(TextError::font_not_found());
    }
    // Dropped only after its font was checked, so a bad font is reported even at size zero. The
    // kept indices can have gaps: if span 1 of three is skipped, 0 and 2 remain.
    if (scale_factor <= 0.0 || item.font->font_size <= 0.0f) continue;
    scratch.push_back({i, item.text, item.font, std::move(*attributes), item.color});
  }
  const float k = float(scale_factor);
  ::text::Buffer& buffer = block.buffer.buffer;
  buffer.set_metrics({at_least_tiny(largest * k), at_least_tiny((largest * 1.2f) * k)});
  buffer.set_size(bounds.width, bounds.height);
  switch (linebreak) {
    case text::LineBreak::WordBoundary:
      buffer.set_wrap(::text::Wrap::Word);
      break;
    case text::LineBreak::AnyCharacter:
      buffer.set_wrap(::text::Wrap::Glyph);
      break;
    case text::LineBreak::WordOrCharacter:
      buffer.set_wrap(::text::Wrap::WordOrGlyph);
      break;
    case text::LineBreak::NoWrap:
      buffer.set_wrap(::text::Wrap::None);
      break;
  }
  rich_scratch.clear();
  for (const ScratchSpan& s : scratch) {
    rich_scratch.emplace_back(s.text, span_attributes(s.index, *s.font, s.attributes, s.color, scale_factor));
  }
  ::text::Attrs defaults;  // sans-serif, 400, normal, no metrics, no colour
  buffer.set_rich_text(rich_scratch, defaults);
  rich_scratch.clear();
  // Indexed by the value of justify, so the entries must stay in the order of the JustifyText
  // enumerators.
  static constexpr ::text::Align kAlign[] = {::text::Align::Left, ::text::Align::Center, ::text::Align::Right,
                                           ::text::Align::Justified};
  buffer.set_align(kAlign[std::size_t(justify)]);
  // Lines are made here, after text, size, wrapping and alignment are set; buffer_size and
  // layout_block read them.
  buffer.layout(font_system.system);
  scratch.clear();
  span_scratch = std::move(scratch);
  return std::monostate{};
}

namespace {

// A block whose layout ran out of memory is shown empty, its memory given back, until its text
// changes: one line names it, and the rest of the frame goes on.
void refuse_block(std::span<const SpanItem> spans, text::ComputedTextBlock& block, TextLayoutInfo* layout_info) {
  std::size_t bytes = 0;
  for (const SpanItem& span : spans) bytes += span.text.size();
  // create_measure_bounds passes null, as it has no glyph list to empty.
  if (layout_info) {
    // Swapping with a new vector gives its memory back; clear would keep the capacity.
    decltype(layout_info->glyphs)().swap(layout_info->glyphs);
    layout_info->size = {0, 0};
  }
  block.buffer.buffer = ::text::Buffer(block.buffer.buffer.metrics());
  block.needs_rerender = false;
  // This runs inside a catch handler, and building the message may itself run out of memory.
  try {
    QUORVEL_ERROR("quorvel_text", "A text of ", bytes,
                  " bytes needs more memory than there is to lay out; it is shown empty");
  } catch (const std::bad_alloc&) {
    // The refusal stands without its line.
  }
}

}  // namespace

// Looks for each glyph first in recent_glyphs, then in the atlas list of its font, size and
// smoothing, and adds it to an atlas only if both miss. needs_rerender is cleared up front, so
// after an error the flag no longer marks the block. If adding a glyph fails, the glyphs placed
// before it stay in layout_info.
quorvel_utils::Result<std::monostate, TextError> TextPipeline::layout_block(
    TextLayoutInfo& layout_info, const Assets<font::Font>& fonts, std::span<const SpanItem> spans,
    double scale_factor, const text::TextLayout& layout, Bounds bounds,
    font_atlas_set::FontAtlasSets& font_atlas_sets, Assets<quorvel_sprite::TextureAtlasLayout>& atlas_layouts,
    Assets<quorvel_image::image::Image>& images, GlyphYAxis y_axis, text::ComputedTextBlock& block,
    ShapingFontSystem& font_system, GlyphRasterCache& raster_cache) try {
  layout_info.glyphs.clear();
  layout_info.size = {0, 0};
  block.needs_rerender = false;
  std::vector<std::pair<quorvel_asset::id::AssetId<font::Font>, text::FontSmoothing>> fonts_of = std::move(span_fonts);
  fonts_of.clear();
  // One entry for every span, even an empty one, so that glyph metadata can index it directly.
  for (const SpanItem& item : spans) fonts_of.emplace_back(item.font->font.id(), item.font->font_smoothing);
  auto shaped = shape_block(fonts, spans, layout.linebreak, layout.justify, bounds, scale_factor, block, font_system);
  if (shaped.is_err()) {
    span_fonts = std::move(fonts_of);
    return shaped;
  }
  const Vec2 box = buffer_size(block.buffer.buffer);
  // The same font is usually met glyph after glyph.
  const quorvel_asset::id::AssetId<font::Font>* last_id = nullptr;
  font_atlas_set::FontAtlasSet* set = nullptr;
  // And so is the atlas list of one size and smoothing.
  bool list_known = false;
  font_atlas_set::FontAtlasKey last_key;
  const std::vector<font_atlas::FontAtlas>* list = nullptr;
  // Each key has a single slot, and a later glyph with the same slot simply replaces the earlier
  // one. Key and smoothing are compared in full before a slot is used.
  constexpr std::size_t kRecent = 256;
  recent_glyphs.resize(kRecent);
  // Entries carry the number of the call that wrote them, so a new number empties the table
  // without touching it. The first call is 1, which keeps fresh slots, marked 0, from matching.
  const std::uint64_t call = ++layout_calls;
  ::text::LayoutGlyph rounded;
  std::size_t count = 0;
  for (const ::text::LayoutRun& run : block.buffer.buffer.layout_runs()) count += run.glyphs.size();
  layout_info.glyphs.reserve(count);
  for (const ::text::LayoutRun& run : block.buffer.buffer.layout_runs()) {
    // Rounded once for the line, so its glyphs share one whole-pixel baseline.
    const float b = round_away(run.line_y);
    for (const ::text::LayoutGlyph& original : run.glyphs) {
      const std::size_t i = original.metadata;
      if (i >= fonts_of.size()) quorvel_utils::panic("a laid-out glyph names a span the block does not have");
      const auto& [font_id, smoothing] = fonts_of[i];
      const ::text::LayoutGlyph* g = &original;
      if (smoothing == text::FontSmoothing::None) {
        // Works on a copy, since the block's buffer must keep its layout. Whole-pixel positions
        // leave no fraction, so a letter needs one bitmap instead of one for each subpixel
        // position.
        rounded = original;
        rounded.x = round_away(rounded.x);
        rounded.y = round_away(rounded.y);
        rounded.w = round_away(rounded.w);
        rounded.x_offset = round_away(rounded.x_offset);
        rounded.y_offset = round_away(rounded.y_offset);
        if (rounded.line_height) rounded.line_height = round_away(*rounded.line_height);
        g = &rounded;
      }
      if (!last_id || !(*last_id == font_id)) {
        // Creates the font's set if there is none yet. The remembered list belongs to the previous
        // font's set and has to be looked up again.
        set = &font_atlas_sets.sets[font_id];
        last_id = &font_id;
        list_known = false;
      }
      const ::text::PhysicalGlyph physical = g->physical({0.0f, 0.0f}, 1.0f);
      RecentGlyph& recent =
          recent_glyphs[(std::hash<::text::GlyphKey>{}(physical.key) ^ std::size_t(smoothing)) % kRecent];
      const float b_y = b + float(physical.y);
      if (recent.call == call && recent.key == physical.key && recent.smoothing == smoothing) {
        // The same placement as for a glyph found in the atlas list below. The two must stay in
        // step, or a repeated letter would sit differently from its first occurrence.
        const float x = (recent.size.x / 2.0f + float(recent.info.location.offset.x)) + float(physical.x);
        float y = recent.size.y / 2.0f + (b_y - float(recent.info.location.offset.y));
        if (y_axis == GlyphYAxis::Up) y = box.y - y;
        layout_info.glyphs.push_back({{x, y}, recent.size, recent.info, i, 0});
        continue;
      }
      const font_atlas_set::FontAtlasKey key{physical.key.font_size_bits, smoothing};
      if (!list_known || !(last_key == key)) {
        list = set->list(key);
        last_key = key;
        list_known = true;
      }
      std::optional<glyph::GlyphAtlasInfo> info =
          list ? font_atlas_set::FontAtlasSet::find_in(*list, physical.key) : std::nullopt;
      if (!info) {
        auto added =
            set->add_glyph_to_atlas(atlas_layouts, images, font_system.system, raster_cache, *g, smoothing);
        if (added.is_err()) {
          span_fonts = std::move(fonts_of);
          return quorvel_utils::Err(added.error());
        }
        info = std::move(added).value();
        list_known = false;  // the list may be new
      }
      const quorvel_sprite::TextureAtlasLayout* atlas = atlas_layouts.get(info->texture_atlas.id());
      if (!atlas || info->location.glyph_index >= atlas->textures.size()) {
        quorvel_utils::panic("a glyph atlas lost its layout while its atlas still holds it");
      }
      const quorvel_sprite::URect& r = atlas->textures[info->location.glyph_index];
      const Vec2 size{float(r.max.x - r.min.x), float(r.max.y - r.min.y)};
      const float left = float(info->location.offset.x), top = float(info->location.offset.y);
      // A 10 by 12 bitmap with offset (1, 9) at x 30 on baseline 20 is centred at x = 5 + 1 + 30 =
      // 36 and y = 6 + (20 - 9) = 17. With the y axis up in a box 40 high, y becomes 23.
      const float x = (size.x / 2.0f + left) + float(physical.x);
      float y = size.y / 2.0f + (b_y - top);
      if (y_axis == GlyphYAxis::Up) y = box.y - y;
      // Copies info before the next line moves it away; in the other order the table would hold a
      // moved-from entry.
      recent = {call, physical.key, smoothing, *info, size};
      layout_info.glyphs.push_back({{x, y}, size, std::move(*info), i, 0});
    }
  }
  span_fonts = std::move(fonts_of);
  // Set only once every glyph is placed, so a failed layout keeps the size at zero.
  layout_info.size = box;
  return std::monostate{};
} catch (const std::bad_alloc&) {
  // The locals are destroyed by now, along with any scratch vector moved into them; the members
  // are left empty and grow again on the next call.
  refuse_block(spans, block, &layout_info);
  return std::monostate{};
} catch (const std::length_error&) {
  // A container asked for more than its maximum size throws length_error, not bad_alloc; it is
  // handled the same way.
  refuse_block(spans, block, &layout_info);
  return std::monostate{};
}

// Shapes the text once and lays it out twice. Width 0 breaks lines wherever the wrap mode allows,
// giving min_content; no width at all gives max_content. The buffer is left in the unbounded
// layout, so layout_block has to run before glyphs are taken from it.
quorvel_utils::Result<TextMeasureBounds, TextError> TextPipeline::create_measure_bounds(
    quorvel_ecs::Entity entity, const Assets<font::Font>& fonts, std::span<const SpanItem> spans,
    double scale_factor, const text::TextLayout& layout, text::ComputedTextBlock& block,
    ShapingFontSystem& font_system) try {
  block.needs_rerender = false;
  auto shaped =
      shape_block(fonts, spans, layout.linebreak, layout.justify, {0.0f, std::nullopt}, scale_factor, block, font_system);
  if (shaped.is_err()) return quorvel_utils::Err(shaped.error());
  const Vec2 min_content = buffer_size(block.buffer.buffer);
  block.buffer.buffer.set_size(std::nullopt, std::nullopt);
  block.buffer.buffer.layout(font_system.system);
  const Vec2 max_content = buffer_size(block.buffer.buffer);
  return TextMeasureBounds{min_content, max_content, entity};
} catch (const std::bad_alloc&) {
  refuse_block(spans, block, nullptr);
  return TextMeasureBounds{{0.0f, 0.0f}, {0.0f, 0.0f}, entity};
} catch (const std::length_error&) {
  refuse_block(spans, block, nullptr);
  return TextMeasureBounds{{0.0f, 0.0f}, {0.0f, 0.0f}, entity};
}

void trim_shaping_cache(quorvel_ecs::ResMut<ShapingFontSystem> font_system) { font_system->system.trim_cache(); }

}  // namespace quorvel_text::pipeline
