// What inserting one interface component brings with it, and the values it starts with.
#include <gtest/gtest.h>

#include <tuple>

#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_text/quorvel_text.hpp"
#include "quorvel_ui/quorvel_ui.hpp"

namespace ui_widgets_test {
namespace {

using quorvel_ecs::Entity;
using quorvel_ecs::World;
using quorvel_render::view::visibility::InheritedVisibility;
using quorvel_render::view::visibility::ViewVisibility;
using quorvel_render::view::visibility::Visibility;
using quorvel_transform::components::global_transform::GlobalTransform;
using quorvel_transform::components::transform::Transform;

// True when the entity carries every listed component: get gives a null pointer for one it lacks,
// and the fold stops at the first null. An empty list would give true.
template <class... Cs>
bool has_all(World& w, Entity e) {
  return ((w.get<Cs>(e) != nullptr) && ...);
}

// Each spawn passes one component (the last also a colour), so whatever else is read back was put
// there by requirements.
TEST(UiWidgets, EachWidgetBringsItsRequirementsWithTheirDefaults) {
  World w;
  const Entity button = w.spawn(std::tuple{quorvel_ui::Button{}}).id();
  // Node requires a FocusPolicy too, and a new one is Pass, so Block can only have come from the
  // button's own requirement.
  EXPECT_EQ(*w.get<quorvel_ui::FocusPolicy>(button), quorvel_ui::FocusPolicy::block()) << "its own beats Node's";
  EXPECT_EQ(*w.get<quorvel_ui::Interaction>(button), quorvel_ui::Interaction::none());
  EXPECT_EQ(*w.get<quorvel_ui::Node>(button), quorvel_ui::Node{});
  // GlobalTransform, InheritedVisibility and ViewVisibility are not in Node's Requires, so this
  // also covers requirements beyond that list. The inner parentheses keep the template commas from
  // splitting the macro's arguments.
  EXPECT_TRUE((has_all<quorvel_ui::ComputedNode, quorvel_ui::ScrollPosition, quorvel_ui::BorderRadius,
                       quorvel_ui::ZIndex, Transform, GlobalTransform, Visibility, InheritedVisibility,
                       ViewVisibility>(w, button)));
  EXPECT_EQ(w.get<quorvel_ui::BackgroundColor>(button)->color, quorvel_color::Color(quorvel_color::LinearRgba{0, 0, 0, 0}));
  // A plain BorderColor{} is opaque black; alpha 0 shows that the value came from
  // transparent_border in Node's Requires.
  EXPECT_EQ(w.get<quorvel_ui::BorderColor>(button)->color, quorvel_color::Color(quorvel_color::LinearRgba{0, 0, 0, 0}));
  EXPECT_EQ(w.get<quorvel_ui::ComputedNode>(button)->inverse_scale_factor, 1.0f);

  const Entity text = w.spawn(std::tuple{quorvel_ui::Text{"hi"}}).id();
  EXPECT_TRUE(w.get<quorvel_text::ComputedTextBlock>(text)->needs_rerender);
  EXPECT_EQ(*w.get<quorvel_ui::TextNodeFlags>(text), (quorvel_ui::TextNodeFlags{true, true}));
  // The component is there from the start but empty: no measuring system has run in this world.
  EXPECT_FALSE(w.get<quorvel_ui::ContentSize>(text)->measure.has_value());
  EXPECT_EQ(w.get<quorvel_text::TextColor>(text)->color, quorvel_color::Color(quorvel_color::LinearRgba{1, 1, 1, 1}));
  EXPECT_EQ(w.get<quorvel_text::TextFont>(text)->font_size, 20.0f);
  EXPECT_EQ(*w.get<quorvel_text::TextLayout>(text), quorvel_text::TextLayout{});
  EXPECT_TRUE((has_all<quorvel_ui::Node, quorvel_text::TextLayoutInfo, quorvel_ui::FocusPolicy>(w, text)));
  EXPECT_EQ(*w.get<quorvel_ui::FocusPolicy>(text), quorvel_ui::FocusPolicy::pass());

  const Entity span = w.spawn(std::tuple{quorvel_text::TextSpan{"x"}}).id();
  EXPECT_TRUE((has_all<quorvel_text::TextFont, quorvel_text::TextColor>(w, span)));
  // A span has a font and a colour of its own, but no box and no layout settings.
  EXPECT_EQ(w.get<quorvel_ui::Node>(span), nullptr);
  EXPECT_EQ(w.get<quorvel_text::TextLayout>(span), nullptr);

  const Entity image = w.spawn(std::tuple{quorvel_ui::ImageNode{}}).id();
  EXPECT_TRUE((has_all<quorvel_ui::Node, quorvel_ui::ImageNodeSize, quorvel_ui::ContentSize>(w, image)));

  const Entity ghost = w.spawn(std::tuple{quorvel_ui::GhostNode{}}).id();
  EXPECT_TRUE((has_all<Visibility, InheritedVisibility, ViewVisibility, Transform, GlobalTransform>(w, ghost)));
  // A ghost gets visibility and a transform without Node, so nothing brings in a ComputedNode.
  EXPECT_EQ(w.get<quorvel_ui::ComputedNode>(ghost), nullptr);

  // A requirement never replaces what the entity is given.
  const quorvel_ui::BackgroundColor red{quorvel_color::LinearRgba{1, 0, 0, 1}};
  const Entity given = w.spawn(std::tuple{quorvel_ui::Button{}, red}).id();
  EXPECT_EQ(*w.get<quorvel_ui::BackgroundColor>(given), red);
}

// The image measure never touches a text node's measure, whatever the node's image mode.
TEST(UiImageContentSize, NodesWithTextAreNotMeasuredAsImages) {
  using quorvel_ui::ContentSize;
  using quorvel_ui::ImageNode;
  using quorvel_ui::ImageNodeSize;
  using Mode = quorvel_ui::widget::image::NodeImageMode;
  // No image is added to the assets under this id, so the size expected below has to come from the
  // rect alone.
  const auto image_id =
      quorvel_asset::AssetId<quorvel_image::image::Image>(quorvel_asset::id::Uuid::from_u128(0x1d, 0x102));
  const struct {
    Mode mode;
    const char* what;
  } cases[] = {{Mode::Auto, "auto: would store a measure"}, {Mode::Stretch, "stretch: would clear the measure"}};
  // A fresh world for each mode keeps one case's measures out of the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    w.insert_resource(quorvel_ui::UiScale{});
    w.init_resource<quorvel_asset::Assets<quorvel_image::image::Image>>();
    w.init_resource<quorvel_asset::Assets<quorvel_sprite::sprite::TextureAtlasLayout>>();
    ImageNode image;
    image.image = quorvel_asset::Handle<quorvel_image::image::Image>::weak(image_id);
    // 42 - 10 by 26 - 10, which is the 32 by 16 checked below.
    image.rect = quorvel_sprite::sprite::Rect{{10, 10}, {42, 26}};
    image.image_mode = c.mode;
    const Entity plain = w.spawn(std::tuple{image}).id();
    // What the text measurement would have stored.
    const Entity text =
        w.spawn(std::tuple{quorvel_ui::Text{"hi"}, image, ContentSize::fixed_size({7, 9})}).id();
    // The system has to be initialized against the world before it runs on it.
    quorvel_ecs::system::FunctionSystem<&quorvel_ui::widget::image::update_image_content_size_system> system;
    system.initialize(w);
    system.run(w);

    const ContentSize& measured = *w.get<ContentSize>(plain);
    if (c.mode == Mode::Auto) {
      ASSERT_TRUE(measured.measure.has_value());
      // get_if yields null when the measure holds another alternative, so this checks its kind
      // before its size.
      const auto* m = std::get_if<quorvel_ui::measurement::ImageContent>(&*measured.measure);
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(m->size, (quorvel_math::Vec2{32, 16}));
      EXPECT_EQ(w.get<ImageNodeSize>(plain)->size, (quorvel_math::UVec2{32, 16}));
    } else {
      // Stretch leaves the node without a measure, which is why the text node's 7 by 9 would be
      // lost if it were handled the same way.
      EXPECT_FALSE(measured.measure.has_value());
    }

    const ContentSize& kept = *w.get<ContentSize>(text);
    ASSERT_TRUE(kept.measure.has_value());
    const auto* fixed = std::get_if<quorvel_ui::measurement::FixedSize>(&*kept.measure);
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(fixed->size, (quorvel_math::Vec2{7, 9}));
    // Still zero: the text node's image size is left alone as well as its measure.
    EXPECT_EQ(w.get<ImageNodeSize>(text)->size, (quorvel_math::UVec2{0, 0}));
  }
}

}  // namespace
}  // namespace ui_widgets_test
