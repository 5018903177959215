/*
 * Text goes through two stages, with the layout pass between them. The first shapes each block at
 * its camera's scale and stores a measure in `ContentSize`; the second places glyphs inside the
 * size the node was given. While the layout runs, `ShapedTextBlocks` re-wraps the same shaping
 * buffers to answer how tall a block becomes at a given width. The flags on each node carry
 * unfinished work from one run to the next, for instance while a font is still loading.
 */
#include "quorvel_ui/widget/text.hpp"

#include <utility>

#include "quorvel_utils/log.hpp"

namespace quorvel_ui::widget::text {

using quorvel_text::error::TextError;
using quorvel_text::text::LineBreak;

namespace {
void report_fatal(const TextError& error) {
  QUORVEL_ERROR("quorvel_ui::widget::text", "Fatal error when processing text: ", error.display_format(), ".");
}
}  // namespace

void measure_text_system(quorvel_ecs::Local<MeasureScaleFactors> scale_factors,
                         std::optional<quorvel_ecs::Res<quorvel_asset::Assets<quorvel_text::font::Font>>> fonts,
                         MeasureCameras cameras, DefaultUiCamera default_camera, quorvel_ecs::Res<UiScale> ui_scale,
                         MeasureNodes nodes, TextReader reader,
                         std::optional<quorvel_ecs::ResMut<quorvel_text::pipeline::TextPipeline>> text_pipeline,
                         std::optional<quorvel_ecs::ResMut<quorvel_text::pipeline::ShapingFontSystem>> font_system) {
  // Without the text resources there is nothing to measure with: the run is skipped whole.
  if (!fonts || !text_pipeline || !font_system) return;
  MeasureScaleFactors& factors = *scale_factors;
  factors.ui_scale.take(ui_scale->value);  // layout warns of a refused one
  factors.current.clear();
  NodeCamera node_camera(default_camera);

  for (auto [entity, layout, content, flags, block, target] : nodes) {
    const std::optional<Entity> camera = node_camera.of(target);
    // Without a camera there is no scale to measure at, so the node keeps its flags and is tried
    // again next run.
    if (!camera) continue;

    float s;
    // The scale is worked out once per camera and run, then reused for the other nodes on that
    // camera.
    if (auto known = factors.current.find(*camera); known != factors.current.end()) {
      s = known->second;
    } else {
      // A camera that is not found, or has no target information yet, counts as scale 1.
      float f = 1.0f;
      if (auto found = cameras.get(*camera)) {
        const auto& c = std::get<1>(found.value().get());
        if (c.computed.target_info) f = c.computed.target_info->scale_factor;
      }
      s = f * factors.ui_scale.value;
      factors.current.emplace(*camera, s);
    }

    auto previous = factors.previous.find(*camera);
    // A camera absent from the previous run counts as rescaled, so its text is measured at least
    // once. Writing the test as a negated equality makes a NaN scale count as changed too.
    const bool rescaled = previous == factors.previous.end() || !(previous->second == s);
    // Flags and block are read past change detection here, because merely asking whether there is
    // work must not mark them as changed.
    const bool triggered = rescaled || block.bypass_change_detection().needs_rerender ||
                           flags.bypass_change_detection().needs_measure_fn || content.is_added();
    if (!triggered) continue;

    auto measured = (*text_pipeline)->create_measure_bounds(entity, **fonts, reader.read(entity), double(s),
                                                             layout.get(), block.get_mut(), (*font_system).get_mut());
    if (measured.is_ok()) {
      const quorvel_text::pipeline::TextMeasureBounds& m = measured.value();
      // Text that never wraps has one size whatever the width, so a fixed measure is enough.
      // Wrapping text keeps its minimum and maximum content sizes plus the entity, through which
      // the layout can ask for the size at a definite width.
      if (layout.get().linebreak == LineBreak::NoWrap) {
        content.get_mut().set(measurement::FixedSize{m.max_content});
      } else {
        content.get_mut().set(measurement::TextContent{{m.min_content, m.max_content, m.entity}});
      }
      TextNodeFlags& f = flags.get_mut();
      f.needs_measure_fn = false;
      f.needs_recompute = true;
    } else if (measured.error().kind == TextError::Kind::FontNotFound) {
      // Leaving the flag set also holds back `text_system`, so no glyphs are laid out before the
      // font arrives.
      flags.get_mut().needs_measure_fn = true;
    } else {
      report_fatal(measured.error());
    }
  }
  // After the swap `previous` holds just the cameras met in this run. A camera that goes unused
  // for a run is dropped and counts as rescaled when it returns.
  std::swap(factors.current, factors.previous);
}

void text_system(OptResMut<quorvel_asset::Assets<quorvel_image::image::Image>> images,
                 OptRes<quorvel_asset::Assets<quorvel_text::font::Font>> fonts,
                 OptResMut<quorvel_asset::Assets<quorvel_sprite::TextureAtlasLayout>> atlas_layouts,
                 OptResMut<quorvel_text::font_atlas_set::FontAtlasSets> font_atlas_sets,
                 OptResMut<quorvel_text::pipeline::TextPipeline> text_pipeline, LayoutTextNodes nodes,
                 TextReader reader, OptResMut<quorvel_text::pipeline::ShapingFontSystem> font_system,
                 OptResMut<quorvel_text::pipeline::GlyphRasterCache> raster_cache) {
  if (!images || !fonts || !atlas_layouts || !font_atlas_sets || !text_pipeline || !font_system || !raster_cache) return;
  for (auto [entity, computed, layout, info, flags, block] : nodes) {
    if (!computed.is_changed() && !flags.bypass_change_detection().needs_recompute) continue;
    // Written from here on, whether or not the node is laid out now.
    images->set_changed();
    atlas_layouts->set_changed();
    font_atlas_sets->set_changed();
    text_pipeline->set_changed();
    font_system->set_changed();
    raster_cache->set_changed();
    block.set_changed();
    // Skipping loses nothing: a later successful measure sets `needs_recompute`, which brings the
    // node back here even if its computed size no longer counts as changed.
    if (flags.bypass_change_detection().needs_measure_fn) continue;

    const ui_node::ComputedNode& node = computed.get();
    quorvel_text::pipeline::Bounds bounds;
    // Uses the unrounded size, since rounding could make a line that just fitted wrap. Text that
    // never wraps keeps the default bounds, so the node's size plays no part.
    if (layout.linebreak != LineBreak::NoWrap) bounds = {node.unrounded_size.x, node.unrounded_size.y};
    // Glyphs are laid out in physical pixels and the resulting size is scaled back below. With an
    // inverse factor of 0.5 the text is shaped at scale 2, and a block 200 wide is stored as 100.
    const float s = 1.0f / node.inverse_scale_factor;
    quorvel_text::pipeline::TextLayoutInfo& layout_info = info.get_mut();
    auto result = (*text_pipeline)
                      ->layout_block(layout_info, **fonts, reader.read(entity), double(s), layout, bounds,
                                     (*font_atlas_sets).bypass_change_detection(),
                                     (*atlas_layouts).bypass_change_detection(), (*images).bypass_change_detection(),
                                     quorvel_text::pipeline::GlyphYAxis::Down, block.bypass_change_detection(),
                                     (*font_system).bypass_change_detection(),
                                     (*raster_cache).bypass_change_detection());
    if (result.is_ok()) {
      layout_info.size = {layout_info.size.x * node.inverse_scale_factor, layout_info.size.y * node.inverse_scale_factor};
      flags.get_mut().needs_recompute = false;
    } else if (result.error().kind == TextError::Kind::FontNotFound) {
      // The font may still arrive, so the next run tries again without waiting for another change
      // to the node.
      flags.get_mut().needs_recompute = true;
    } else {
      // A glyph no atlas can take fails the same way every frame: shown empty until triggered
      // again, rather than retried and reported each frame.
      report_fatal(result.error());
      flags.get_mut().needs_recompute = false;
    }
  }
}

// Gives no value when the font system is absent or the entity has no text block. Otherwise the
// order matters: the width is set first, the lines are laid out again, and then the size is read
// from the buffer. The height is left open so that the text can grow to as many lines as it needs.
std::optional<quorvel_math::Vec2> ShapedTextBlocks::wrapped_size(Entity entity, float width) {
  if (!font_system_) return std::nullopt;
  auto found = blocks_.get(entity);
  if (!found) return std::nullopt;
  quorvel_text::text::ComputedTextBlock& block = found.value().get().get_mut();
  ::text::Buffer& buffer = block.buffer.buffer;
  buffer.set_size(width, std::nullopt);
  buffer.layout(font_system_->system);
  return quorvel_text::pipeline::buffer_size(buffer);
}

}  // namespace quorvel_ui::widget::text
