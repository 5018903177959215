/*
 * Declares the 2D text root and the systems that carry it from a changed component to sprites.
 * Change detection sets needs_rerender on the block, layout reads it and fills TextLayoutInfo, and
 * the bounds and extraction systems work from that result, so each step should run after the one
 * that feeds it. Between runs, layout remembers blocks without a font in PendingBlocks, and
 * extraction keeps finished sprites in the render world's KeptSprites.
 */
#pragma once
// 2D world text: the `Text2d` root, its layout in physical pixels with its size in logical
// units, its bounds for culling, and its glyphs extracted as sprites.
#include <string>
#include <unordered_set>

#include "quorvel_asset/event.hpp"
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/entity.hpp"
#include "quorvel_ecs/event/reader.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_render/extract_param.hpp"
#include "quorvel_render/primitives.hpp"
#include "quorvel_render/sync_world.hpp"
#include "quorvel_render/view/visibility.hpp"
#include "quorvel_sprite/render.hpp"
#include "quorvel_sprite/sprite.hpp"
#include "quorvel_text/bounds.hpp"
#include "quorvel_text/pipeline.hpp"
#include "quorvel_text/text.hpp"
#include "quorvel_text/text_access.hpp"
#include "quorvel_transform/components/global_transform.hpp"
#include "quorvel_transform/components/transform.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_window/window.hpp"

namespace quorvel_text::text2d {

using quorvel_ecs::Entity;
using quorvel_ecs::Local;
using quorvel_ecs::Query;
using quorvel_ecs::Ref;
using quorvel_ecs::Res;
using quorvel_ecs::ResMut;

// Spawning this alone is enough for the queries below to match. TextLayout is required here and in
// turn requires ComputedTextBlock and TextLayoutInfo, so dropping it from the list would leave the
// block without its layout state. TextFont and TextColor are listed so that the root's own text is
// styled through the same query as its spans. The culling box is not required: the bounds system
// adds it once there is a layout to measure.
struct Text2d {
  std::string text;
  bool operator==(const Text2d&) const = default;
  using Requires = quorvel_ecs::component::Requires<
      text::TextLayout, text::TextFont, text::TextColor, bounds::TextBounds, quorvel_sprite::Anchor,
      quorvel_sprite::render::SpriteSource, quorvel_render::view::visibility::Visibility,
      quorvel_transform::components::transform::Transform, quorvel_render::sync_world::SyncToRenderWorld>;
};

// Blocks whose last layout met a font that was not loaded yet. A resource rather than the
// system's own state, so that what it holds can be seen.
struct PendingBlocks {
  // Holds ids only, so an entry can outlive its entity; layout removes ids that no longer match
  // its block query before it visits the blocks. Being a set, it keeps one entry for a block
  // however often its font is found missing.
  std::unordered_set<Entity, quorvel_ecs::entity::EntityHash> entities;
};

using PrimaryWindowQuery =
    Query<const quorvel_window::window::Window&, quorvel_ecs::With<quorvel_window::window::PrimaryWindow>>;
using BlockQuery =
    Query<std::tuple<Entity, Ref<text::TextLayout>, Ref<bounds::TextBounds>, quorvel_ecs::Mut<pipeline::TextLayoutInfo>,
                     quorvel_ecs::Mut<text::ComputedTextBlock>>>;

// The primary window's scale factor; 1 without exactly one primary window.
float primary_scale_factor(const PrimaryWindowQuery& windows);

// Should run after detect_text_needs_rerender in the frame, or a changed text keeps its old glyphs
// until the next run. Fonts are only read, while images and atlas layouts are taken mutably
// because laying out a block can add glyphs to the atlases. The last scale factor and the position
// in the font events belong to this system and carry over from run to run.
void update_text2d_layout(Local<float> last_scale_factor, ResMut<PendingBlocks> pending_blocks,
                          ResMut<quorvel_asset::Assets<quorvel_image::image::Image>> images,
                          Res<quorvel_asset::Assets<font::Font>> fonts, PrimaryWindowQuery windows,
                          ResMut<quorvel_asset::Assets<quorvel_sprite::TextureAtlasLayout>> atlas_layouts,
                          ResMut<font_atlas_set::FontAtlasSets> font_atlas_sets,
                          ResMut<pipeline::TextPipeline> text_pipeline, BlockQuery blocks,
                          text_access::TextReader<Text2d> reader, ResMut<pipeline::ShapingFontSystem> font_system,
                          ResMut<pipeline::GlyphRasterCache> raster_cache,
                          quorvel_ecs::event::EventReader<quorvel_asset::event::AssetEvent<font::Font>> font_events);

using BoundsQuery = Query<std::tuple<Entity, const pipeline::TextLayoutInfo&, const quorvel_sprite::Anchor&,
                                     quorvel_ecs::Option<quorvel_ecs::Mut<quorvel_render::primitives::Aabb>>>,
                          std::tuple<quorvel_ecs::Changed<pipeline::TextLayoutInfo>,
                                     quorvel_ecs::Without<quorvel_render::view::visibility::NoFrustumCulling>>>;
// Visits only entities whose layout changed since its last run and leaves out those marked
// NoFrustumCulling, which get no box from it. It has to follow the layout to use the new size in
// the same frame. A first box is inserted through commands, so it can be seen only after they are
// applied; later ones are written in place.
void calculate_bounds_text2d(quorvel_ecs::Commands commands, BoundsQuery texts);

using ExtractBlockQuery =
    Query<std::tuple<Entity, const quorvel_render::view::visibility::ViewVisibility&, const text::ComputedTextBlock&,
                     Ref<pipeline::TextLayoutInfo>, const quorvel_sprite::Anchor&,
                     const quorvel_transform::components::global_transform::GlobalTransform&>>;
using SpanStyleQuery = Query<std::tuple<const text::TextFont&, const text::TextColor&>>;
// A visible block's glyphs are kept in the render world (`KeptSprites`) and taken again only
// when its layout, transform, anchor, span colours or the scale factor change.
void extract_text2d_sprite(
    quorvel_ecs::Commands commands, ResMut<quorvel_sprite::render::KeptSprites> kept,
    quorvel_render::extract_param::Extract<Res<quorvel_asset::Assets<quorvel_sprite::TextureAtlasLayout>>> layouts,
    quorvel_render::extract_param::Extract<PrimaryWindowQuery> windows,
    quorvel_render::extract_param::Extract<ExtractBlockQuery> blocks,
    quorvel_render::extract_param::Extract<SpanStyleQuery> styles);

}  // namespace quorvel_text::text2d

// Reflected as a tuple struct, in the same way as TextSpan, so root and span texts have the same
// form.
QUORVEL_REFLECT_TUPLE_STRUCT(quorvel_text::text2d::Text2d, text);
QUORVEL_REFLECT_DEFAULT(quorvel_text::text2d::Text2d);
// Registered as a type only, with no reflected fields, unlike the text root above.
QUORVEL_TYPE(quorvel_text::text2d::PendingBlocks);
// The system is an instance of a template shared by all root types, so it is registered with its
// full name, root type included. Another root type needs an entry of its own.
QUORVEL_SYSTEM_AS(quorvel_text::text::detect_text_needs_rerender<quorvel_text::text2d::Text2d>,
                  "quorvel_text::text::detect_text_needs_rerender<quorvel_text::text2d::Text2d>");
QUORVEL_SYSTEM(quorvel_text::text2d::update_text2d_layout);
QUORVEL_SYSTEM(quorvel_text::text2d::calculate_bounds_text2d);
QUORVEL_SYSTEM(quorvel_text::text2d::extract_text2d_sprite);
