#pragma once
// Interface text: `Text`, the root of a text block that is also an interface node; the
// measurement that gives the layout its content size; the layout of its glyphs once the node
// is sized; and the shaped blocks lent to text measures during the layout.
//
// The hand-over through `TextNodeFlags`: the measurement clears `needs_measure_fn` and sets
// `needs_recompute`; the text layout leaves a node alone while `needs_measure_fn` holds.
#include <optional>
#include <string>
#include <tuple>

#include "quorvel_asset/assets.hpp"
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/component.hpp"
#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_ecs/system/system_param.hpp"
#include "quorvel_image/image.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_sprite/sprite.hpp"
#include "quorvel_text/font.hpp"
#include "quorvel_text/font_atlas_set.hpp"
#include "quorvel_text/pipeline.hpp"
#include "quorvel_text/text.hpp"
#include "quorvel_text/text_access.hpp"
#include "quorvel_ui/default_camera.hpp"
#include "quorvel_ui/measurement.hpp"
#include "quorvel_ui/ui_node.hpp"
#include "quorvel_ui/ui_scale.hpp"

namespace quorvel_ui::widget::text {

using quorvel_ecs::Entity;
using quorvel_ecs::Mut;
using quorvel_ecs::Option;
using quorvel_ecs::Query;
using quorvel_ecs::Ref;

// Both true on a new text node: it is measured first, then laid out.
struct TextNodeFlags {
  bool needs_measure_fn = true;
  bool needs_recompute = true;
  bool operator==(const TextNodeFlags&) const = default;
};

struct Text {
  using Requires = quorvel_ecs::component::Requires<ui_node::Node, quorvel_text::text::TextLayout,
                                                    quorvel_text::text::TextFont, quorvel_text::text::TextColor,
                                                    TextNodeFlags, measurement::ContentSize>;
  std::string text;
  bool operator==(const Text&) const = default;
};

using TextReader = quorvel_text::text_access::TextReader<Text>;

// The scale factors of the cameras met in the current run and in the one before, swapped at
// the end of a run so neither map gives its storage back.
struct MeasureScaleFactors {
  UiScaleInUse ui_scale;
  quorvel_ecs::entity::EntityHashMap<float> current;
  quorvel_ecs::entity::EntityHashMap<float> previous;
};

using MeasureCameras = Query<std::tuple<Entity, const quorvel_render::camera::camera::Camera&>>;
using MeasureNodes = Query<std::tuple<Entity, Ref<quorvel_text::text::TextLayout>, Mut<measurement::ContentSize>,
                                      Mut<TextNodeFlags>, Mut<quorvel_text::text::ComputedTextBlock>,
                                      Option<const ui_node::TargetCamera&>>,
                           quorvel_ecs::With<ui_node::Node>>;

// Measures text nodes whose camera's scale changed, whose block changed, that still wait for a
// measure or whose ContentSize is new; a font not loaded yet keeps the node waiting.
void measure_text_system(quorvel_ecs::Local<MeasureScaleFactors> scale_factors,
                         std::optional<quorvel_ecs::Res<quorvel_asset::Assets<quorvel_text::font::Font>>> fonts,
                         MeasureCameras cameras, DefaultUiCamera default_camera, quorvel_ecs::Res<UiScale> ui_scale,
                         MeasureNodes nodes, TextReader reader,
                         std::optional<quorvel_ecs::ResMut<quorvel_text::pipeline::TextPipeline>> text_pipeline,
                         std::optional<quorvel_ecs::ResMut<quorvel_text::pipeline::ShapingFontSystem>> font_system);

using LayoutTextNodes =
    Query<std::tuple<Entity, Ref<ui_node::ComputedNode>, const quorvel_text::text::TextLayout&,
                     Mut<quorvel_text::pipeline::TextLayoutInfo>, Mut<TextNodeFlags>,
                     Mut<quorvel_text::text::ComputedTextBlock>>>;
template <class T>
using OptRes = std::optional<quorvel_ecs::Res<T>>;
template <class T>
using OptResMut = std::optional<quorvel_ecs::ResMut<T>>;

// Lays each node's text out within its laid-out size once the layout changed it or a new
// measure asked for it. Glyph errors are logged; the node then shows nothing until it is
// triggered again.
void text_system(OptResMut<quorvel_asset::Assets<quorvel_image::image::Image>> images,
                 OptRes<quorvel_asset::Assets<quorvel_text::font::Font>> fonts,
                 OptResMut<quorvel_asset::Assets<quorvel_sprite::TextureAtlasLayout>> atlas_layouts,
                 OptResMut<quorvel_text::font_atlas_set::FontAtlasSets> font_atlas_sets,
                 OptResMut<quorvel_text::pipeline::TextPipeline> text_pipeline, LayoutTextNodes nodes,
                 TextReader reader, OptResMut<quorvel_text::pipeline::ShapingFontSystem> font_system,
                 OptResMut<quorvel_text::pipeline::GlyphRasterCache> raster_cache);

// What the layout pass needs to re-wrap text blocks at a width.
using TextBlockQuery = Query<Mut<quorvel_text::text::ComputedTextBlock>>;
using TextBlockAccess =
    std::tuple<TextBlockQuery, std::optional<quorvel_ecs::ResMut<quorvel_text::pipeline::ShapingFontSystem>>>;

// The text nodes' own shaping buffers as the layout's text measures see them: a definite
// width re-wraps the block there (and marks it changed) and answers its laid-out size.
class ShapedTextBlocks final : public measurement::TextBlocks {
 public:
  ShapedTextBlocks(TextBlockQuery& blocks, quorvel_text::pipeline::ShapingFontSystem* font_system)
      : blocks_(blocks), font_system_(font_system) {}
  std::optional<quorvel_math::Vec2> wrapped_size(Entity entity, float width) override;

 private:
  TextBlockQuery& blocks_;
  quorvel_text::pipeline::ShapingFontSystem* font_system_;
};

}  // namespace quorvel_ui::widget::text

namespace quorvel_ui {
using widget::text::Text;
using widget::text::TextNodeFlags;
}  // namespace quorvel_ui

QUORVEL_REFLECT_TUPLE_STRUCT(quorvel_ui::widget::text::Text, text);
QUORVEL_REFLECT_DEFAULT(quorvel_ui::widget::text::Text);
QUORVEL_REFLECT(quorvel_ui::widget::text::TextNodeFlags, needs_measure_fn, needs_recompute);
QUORVEL_REFLECT_DEFAULT(quorvel_ui::widget::text::TextNodeFlags);
QUORVEL_TYPE(quorvel_ui::widget::text::MeasureScaleFactors);
QUORVEL_SYSTEM(quorvel_ui::widget::text::measure_text_system);
QUORVEL_SYSTEM(quorvel_ui::widget::text::text_system);
QUORVEL_SYSTEM_AS(quorvel_text::text::detect_text_needs_rerender<quorvel_ui::widget::text::Text>,
                  "quorvel_text::text::detect_text_needs_rerender<quorvel_ui::widget::text::Text>");
