/*
 * Turns text blocks into sprites in three steps that meet in TextLayoutInfo. Layout shapes the
 * blocks that need it in physical pixels and stores the total size in logical units, bounds
 * derives a culling box from that size, and extraction copies the glyphs to the render world and
 * scales them back. Writing TextLayoutInfo marks it as changed, and the two later steps use that
 * mark to skip work. Layout and extraction must use the same scale factor, or glyphs and size no
 * longer fit together.
 */
#include "quorvel_text/text2d.hpp"

#include <algorithm>
#include <vector>

#include "quorvel_utils/panic.hpp"

namespace quorvel_text::text2d {

using quorvel_render::primitives::Aabb;

float primary_scale_factor(const PrimaryWindowQuery& windows) {
  auto window = windows.single();
  return window.is_ok() ? window.value().get().resolution.effective_scale_factor() : 1.0f;
}

// Each block is examined in every run, but shaped only if one of the conditions in `relayout`
// holds. A missing font puts the block in the pending set for another try in the next run.
void update_text2d_layout(Local<float> last_scale_factor, ResMut<PendingBlocks> pending_blocks,
                          ResMut<quorvel_asset::Assets<quorvel_image::image::Image>> images,
                          Res<quorvel_asset::Assets<font::Font>> fonts, PrimaryWindowQuery windows,
                          ResMut<quorvel_asset::Assets<quorvel_sprite::TextureAtlasLayout>> atlas_layouts,
                          ResMut<font_atlas_set::FontAtlasSets> font_atlas_sets,
                          ResMut<pipeline::TextPipeline> text_pipeline, BlockQuery blocks,
                          text_access::TextReader<Text2d> reader, ResMut<pipeline::ShapingFontSystem> font_system,
                          ResMut<pipeline::GlyphRasterCache> raster_cache,
                          quorvel_ecs::event::EventReader<quorvel_asset::event::AssetEvent<font::Font>> font_events) {
  // The set is opened in every run, so normal mutable access would report the resource as changed
  // each frame.
  PendingBlocks& pending = pending_blocks.bypass_change_detection();
  const float k = primary_scale_factor(windows);
  const float inverse = 1.0f / k;
  // Glyphs are laid out for one factor, so any difference, such as moving from 1 to 2, sends every
  // block through layout again.
  const bool factor_changed = *last_scale_factor != k;
  *last_scale_factor = k;
  // A removed font takes its atlases with it: text laid out with it must not keep its glyphs.
  std::vector<quorvel_asset::AssetId<font::Font>> removed;
  // Only removals are collected. A font that arrives needs no event here, because the pending
  // blocks are tried again anyway.
  for (const auto& e : font_events.read()) {
    if (e.kind == quorvel_asset::event::AssetEvent<font::Font>::Kind::Removed) removed.push_back(e.id);
  }
  const auto uses_removed_font = [&](Entity entity) {
    for (const text_access::SpanItem& span : reader.read(entity)) {
      // An empty span shapes nothing, so no glyph of its font is shown.
      if (span.text.empty()) continue;
      if (std::find(removed.begin(), removed.end(), span.font->font.id()) != removed.end()) return true;
    }
    return false;
  };
  // A block despawned while it waited for its font can never match again: it leaves the set,
  // which would otherwise grow with every such block.
  std::erase_if(pending.entities, [&](Entity e) { return !blocks.contains(e); });

  for (auto [entity, layout, bounds, info, block] : blocks) {
    // The order matters for cost: the spans are walked only if a font was removed and nothing
    // before asked for layout. Erasing both tests for a pending block and takes it out; if its
    // font is still missing, it is put back below.
    const bool relayout = factor_changed || block.get().needs_rerender || bounds.is_changed() ||
                          pending.entities.erase(entity) > 0 || (!removed.empty() && uses_removed_font(entity));
    if (!relayout) continue;
    pipeline::Bounds physical;
    // With NoWrap the width is left unset, so it can't break lines. Otherwise bounds go from
    // logical to physical units: a width of 100 at factor 2 becomes 200.
    if (layout.get().linebreak != text::LineBreak::NoWrap && bounds.get().width) {
      physical.width = *bounds.get().width * k;
    }
    if (bounds.get().height) physical.height = *bounds.get().height * k;
    // Taken mutably only after the relayout test, so blocks that were skipped don't look changed
    // to the bounds and extraction systems.
    pipeline::TextLayoutInfo& layout_info = info.get_mut();
    text::ComputedTextBlock& computed = block.get_mut();
    auto result = text_pipeline->layout_block(layout_info, *fonts, reader.read(entity), double(k), layout.get(),
                                              physical, *font_atlas_sets, *atlas_layouts, *images,
                                              pipeline::GlyphYAxis::Up, computed, *font_system, *raster_cache);
    if (result.is_ok()) {
      // Only the total size is converted: 300 by 80 at factor 2 is stored as 150 by 40. The glyph
      // positions stay physical until extraction scales them.
      layout_info.size = {layout_info.size.x * inverse, layout_info.size.y * inverse};
    } else if (result.error().kind == error::TextError::Kind::FontNotFound) {
      // The font may still be loading, so this is a reason to wait, not a failure.
      pending.entities.insert(entity);
    } else {
      quorvel_utils::panic("Fatal error when processing text: " + result.error().display_format() + ".");
    }
  }
}

// The box is in the entity's local space, shifted so that the anchor point lies at the origin. For
// an anchor of (-0.5, 0.5) and a size of 100 by 20 the centre is (50, -10) and the half extents
// are (50, 10), so the box covers x from 0 to 100 and y from -20 to 0.
void calculate_bounds_text2d(quorvel_ecs::Commands commands, BoundsQuery texts) {
  for (auto [entity, info, anchor, aabb] : texts) {
    const quorvel_math::Vec2 a = anchor.as_vec();
    const float w = info.size.x, h = info.size.y;
    Aabb box;
    box.center = quorvel_math::Vec3A(-a.x * w, -a.y * h, 0.0f);
    box.half_extents = quorvel_math::Vec3A(w * 0.5f, h * 0.5f, 0.0f);
    if (aabb) {
      aabb->get_mut() = box;
      continue;
    }
    // A component can't be added while the query is being iterated, so the insert is queued with
    // copies of the entity and box. The entity may be gone when the command runs, hence the new
    // lookup.
    commands.queue([entity, box](quorvel_ecs::World& world) {
      if (auto e = world.get_entity_mut(entity)) e->insert(box);
    });
  }
}

void extract_text2d_sprite(
    quorvel_ecs::Commands commands, ResMut<quorvel_sprite::render::KeptSprites> kept,
    quorvel_render::extract_param::Extract<Res<quorvel_asset::Assets<quorvel_sprite::TextureAtlasLayout>>> layouts,
    quorvel_render::extract_param::Extract<PrimaryWindowQuery> windows,
    quorvel_render::extract_param::Extract<ExtractBlockQuery> blocks,
    quorvel_render::extract_param::Extract<SpanStyleQuery> styles) {
  using quorvel_sprite::render::KeptSprite;
  using quorvel_sprite::render::KeptSpriteSet;
  const float s = 1.0f / primary_scale_factor(*windows);
  const quorvel_asset::Assets<quorvel_sprite::TextureAtlasLayout>& atlas_layouts = **layouts;
  quorvel_sprite::render::KeptSprites& sets = kept.get_mut();
  // Each set that is still in use gets this number, which lets the last step find the stale ones.
  const std::uint64_t extraction = ++sets.extraction;
  std::vector<std::array<float, 4>> colors;
  for (auto [entity, view_visibility, computed, info_ref, anchor, transform] : *blocks) {
    const pipeline::TextLayoutInfo& info = info_ref.get();
    // A block skipped here is not stamped, so its kept set is dropped at the end and built afresh
    // once it shows again.
    if (!view_visibility.get() || info.glyphs.empty()) continue;
    const quorvel_math::Vec2 a = anchor.as_vec();
    // Offset from the anchor to the block's lower left corner, in logical units. For a size of 100
    // by 20, anchor (0, 0) gives (-50, -10) and anchor (-0.5, 0.5) gives (0, -20).
    const float ox = -(a.x + 0.5f) * info.size.x, oy = -(a.y + 0.5f) * info.size.y;
    const quorvel_math::Affine3A& g = transform.affine();
    quorvel_math::Affine3A block = g;
    // The offset uses the unscaled axes because the size is already logical; only the axes applied
    // to glyph positions are scaled. An anchor change thus shows up in the translation and a
    // factor change in the axes, so comparing this one transform notices both.
    block.translation = g.translation + g.matrix3.x_axis * ox + g.matrix3.y_axis * oy;
    block.matrix3.x_axis = g.matrix3.x_axis * s;
    block.matrix3.y_axis = g.matrix3.y_axis * s;
    // One colour per span, white past the last: a block has a few spans and many glyphs.
    colors.clear();
    for (const text::TextEntity& span : computed.entities) {
      std::array<float, 4> color{1, 1, 1, 1};
      // A span that is gone or lacks a style component stays white but still takes its slot, so
      // the spans after it keep their indices.
      if (auto style = styles->get(span.entity); style.is_ok()) {
        const quorvel_color::color::LinearRgba c = std::get<1>(style.value().get()).color.to_linear();
        color = {c.red, c.green, c.blue, c.alpha};
      }
      colors.push_back(color);
    }
    colors.push_back({1, 1, 1, 1});
    auto [it, fresh] = sets.sets.try_emplace(entity);
    KeptSpriteSet& set = it->second;
    set.seen = extraction;
    // If none of these holds, the sprites, images and runs of an earlier extraction are used as
    // they are.
    if (fresh || info_ref.is_changed() || !(set.transform == block) || set.colors != colors) {
      set.transform = block;
      set.colors = colors;
      set.changed = true;
      set.extracted = extraction;
      set.sprites.clear();
      set.images.clear();
      set.runs.clear();
      set.sprites.reserve(info.glyphs.size());
      for (const glyph::PositionedGlyph& glyph : info.glyphs) {
        // A glyph of an atlas that went with its font is skipped, never read.
        const quorvel_sprite::TextureAtlasLayout* layout = atlas_layouts.get(glyph.atlas_info.texture_atlas.id());
        if (!layout || glyph.atlas_info.location.glyph_index >= layout->textures.size()) continue;
        const quorvel_sprite::URect& r = layout->textures[glyph.atlas_info.location.glyph_index];
        const quorvel_asset::AssetId<quorvel_image::image::Image> image = glyph.atlas_info.texture.id();
        // Counts the sprites kept so far, not the glyphs visited, so skipped glyphs leave no gap
        // in the runs.
        const auto index = static_cast<std::uint32_t>(set.sprites.size());
        // A run is a half-open range of sprites that share one image, at most kKeptRun long.
        // Glyphs with images A, A, B, A give the runs [0, 2), [2, 3) and [3, 4), while the image
        // list holds just A and B.
        if (set.runs.empty() || !(set.images[set.runs.back().image] == image) ||
            set.runs.back().end - set.runs.back().begin == quorvel_sprite::render::kKeptRun) {
          auto known = std::find(set.images.begin(), set.images.end(), image);
          if (known == set.images.end()) known = set.images.insert(set.images.end(), image);
          // Starts empty, with begin equal to end; the increment below takes in the current
          // sprite.
          set.runs.push_back({static_cast<std::uint32_t>(known - set.images.begin()), index, index, {}, {}, {}});
        }
        ++set.runs.back().end;
        KeptSprite& sprite = set.sprites.emplace_back();
        sprite.position = glyph.position;
        // The corners are sorted, so a rectangle stored with swapped corners still has its minimum
        // first.
        sprite.rect = quorvel_sprite::Rect{{float(std::min(r.min.x, r.max.x)), float(std::min(r.min.y, r.max.y))},
                                           {float(std::max(r.min.x, r.max.x)), float(std::max(r.min.y, r.max.y))}};
        // An index past the last span lands on the white entry: with two spans there are three
        // colours, so span index 5 becomes 2.
        sprite.color = static_cast<std::uint32_t>(std::min(glyph.span_index, colors.size() - 1));
        sprite.image = set.runs.back().image;
      }
    }
    // Done for unchanged sets as well: the render entities are temporary, so each run gets a new
    // one in every extraction.
    for (KeptSpriteSet::Run& run : set.runs) {
      run.render = commands.spawn(std::tuple{quorvel_render::sync_world::TemporaryRenderEntity{}}).id();
    }
  }
  // Drops the sets of blocks that were despawned, hidden or left without glyphs.
  std::erase_if(sets.sets, [&](const auto& entry) { return entry.second.seen != extraction; });
}

}  // namespace quorvel_text::text2d
