// The interface types through the type registry: their fields by name, defaults, component and
// resource access, fields read and set through reflection, and a scene file of nodes that loads,
// spawns and is laid out.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "quorvel_app/app.hpp"
#include "quorvel_core/quorvel_core.hpp"
#include "quorvel_ecs/reflect/app_type_registry.hpp"
#include "quorvel_ecs/reflect/component.hpp"
#include "quorvel_hierarchy/plugins.hpp"
#include "quorvel_input/plugin.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_scene/scene_file.hpp"
#include "quorvel_sprite/sprite.hpp"
#include "quorvel_transform/plugins.hpp"
#include "quorvel_ui/quorvel_ui.hpp"
#include "quorvel_window/plugin.hpp"

namespace ui_reflection_test {
namespace {

namespace qr = quorvel_reflect;
using quorvel_app::App;
using quorvel_ecs::Entity;
using quorvel_ecs::reflect::AppTypeRegistry;
using quorvel_ecs::reflect::ReflectedComponentOps;
using quorvel_ecs::reflect::ReflectedResourceOps;
using quorvel_math::Vec2;
using quorvel_ui::Val;

// Builds the app the tests share. UiPlugin is added last, on top of the task pool, transform,
// hierarchy, input and window plugins and the two asset stores. No camera is spawned here, so a
// test that wants a layout has to add one, as the scene test does.
App ui_app() {
  App app;
  app.add_plugins(quorvel_core::TaskPoolPlugin{});
  app.add_plugins(quorvel_transform::plugins::TransformPlugin{});
  app.add_plugins(quorvel_hierarchy::HierarchyPlugin{});
  app.add_plugins(quorvel_input::InputPlugin{});
  app.add_plugins(quorvel_window::WindowPlugin{});
  // No asset or sprite plugin is added by this function, so the image and atlas layout stores are
  // created directly, ahead of the interface plugin.
  app.init_resource<quorvel_asset::Assets<quorvel_image::image::Image>>();
  app.init_resource<quorvel_asset::Assets<quorvel_sprite::sprite::TextureAtlasLayout>>();
  app.add_plugins(quorvel_ui::UiPlugin{});
  return app;
}

// A struct's field names, a tuple struct's field count as "0", "1", ..., or an enum's variants.
std::vector<std::string> names_of(const qr::TypeInfo& info) {
  // Names are copied into owned strings in the order the type info lists them, so a comparison
  // with an expected list checks order as well as spelling.
  std::vector<std::string> out;
  if (const auto* s = info.as_struct()) {
    for (std::string_view n : s->field_names()) out.emplace_back(n);
  } else if (const auto* t = info.as_tuple_struct()) {
    // Tuple fields have no names, so their indices stand in: one field gives {"0"}, which is what
    // the table expects of UiScale and ZIndex.
    for (std::size_t i = 0; i < t->field_len(); ++i) out.push_back(std::to_string(i));
  } else if (const auto* e = info.as_enum()) {
    for (std::size_t i = 0; i < e->variants.size(); ++i) out.emplace_back(e->variant_at(i)->name());
  } else {
    // A marker rather than an empty list. A struct without fields gives an empty list, so without
    // the marker a type of some other kind would match the S{} rows, such as Button.
    out.push_back("<opaque>");
  }
  return out;
}

// Looks a type up in two steps, from path to id and from id to registration. A path the registry
// does not know gives null. The result is borrowed from the registry and must not be kept after
// it.
const qr::TypeRegistration* registration(const qr::TypeRegistry& registry, const char* path) {
  const std::optional<qr::TypeId> id = registry.id_with_path(path);
  return id ? registry.get(*id) : nullptr;
}

TEST(UiReflection, TheInterfaceTypesAndWhatTheyHoldAreRegisteredWithTheirFields) {
  App app = ui_app();
  // Declared after app, so it is destroyed before the app it was taken from. The registrations
  // used below are all looked up through it.
  const auto registry = app.world().resource<AppTypeRegistry>().read();
  using S = std::vector<std::string>;
  // One expected registration. The two flags say whether component operations and a default are
  // attached, and false means they must be absent, not merely that they go unchecked.
  struct Case {
    const char* path;
    S fields;
    bool component, with_default;
  };
  // The flags vary independently: TargetCamera is a component without a default, UiRect has a
  // default but is no component, and Color has neither. Adding, renaming or reordering a reflected
  // field of a listed type means changing its row.
  const std::vector<Case> cases = {
      {"quorvel_ui::ui_node::ComputedNode",
       S{"stack_index", "size", "outline_width", "outline_offset", "unrounded_size", "border", "border_radius", "padding",
         "inverse_scale_factor"},
       true, true},
      {"quorvel_ui::measurement::ContentSize", S{}, true, true},
      {"quorvel_text::pipeline::TextLayoutInfo", S{"glyphs", "size"}, true, true},
      {"quorvel_ui::geometry::UiRect", S{"left", "right", "top", "bottom"}, false, true},
      {"quorvel_ui::UiScale", S{"0"}, false, true},
      {"quorvel_ui::ui_node::BorderRadius", S{"top_left", "top_right", "bottom_left", "bottom_right"}, true, true},
      {"quorvel_ui::ui_node::Outline", S{"width", "offset", "color"}, true, true},
      {"quorvel_ui::ui_node::BackgroundColor", S{"0"}, true, true},
      {"quorvel_ui::ui_node::BorderColor", S{"0"}, true, true},
      {"quorvel_ui::ui_node::ZIndex", S{"0"}, true, true},
      {"quorvel_ui::ui_node::ScrollPosition", S{"offset_x", "offset_y"}, true, true},
      {"quorvel_ui::ui_node::CalculatedClip", S{"clip"}, true, true},
      {"quorvel_ui::ui_node::TargetCamera", S{"0"}, true, false},
      {"quorvel_ui::focus::Interaction", S{"Pressed", "Hovered", "None"}, true, true},
      {"quorvel_ui::focus::FocusPolicy", S{"Block", "Pass"}, true, true},
      {"quorvel_ui::focus::RelativeCursorPosition", S{"normalized_visible_node_rect", "normalized"}, true, true},
      {"quorvel_ui::widget::image::ImageNode",
       S{"color", "image", "texture_atlas", "flip_x", "flip_y", "rect", "image_mode"}, true, true},
      {"quorvel_ui::widget::image::ImageNodeSize", S{"size"}, true, true},
      {"quorvel_ui::widget::button::Button", S{}, true, true},
      {"quorvel_ui::widget::label::Label", S{}, true, true},
      // Field types, registered with the types that hold them.
      {"quorvel_ui::geometry::Val", S{"Auto", "Px", "Percent", "Vw", "Vh", "VMin", "VMax"}, false, true},
      {"quorvel_color::color::Color",
       S{"Srgba", "LinearRgba", "Hsla", "Hsva", "Hwba", "Laba", "Lcha", "Oklaba", "Oklcha", "Xyza"}, false, false},
      {"quorvel_ui::ui_node::Display", S{"Flex", "Grid", "Block", "None"}, false, false},
      {"quorvel_ui::ui_node::Overflow", S{"x", "y"}, false, true},
      {"quorvel_ui::ui_node::GridTrack", S{"min_sizing_function", "max_sizing_function"}, false, true},
      {"quorvel_ui::ui_node::GridTrackRepetition", S{"Count", "AutoFill", "AutoFit"}, false, true},
      {"quorvel_ui::ui_node::RepeatedGridTrack", S{"repetition", "tracks"}, false, true},
      {"quorvel_ui::ui_node::GridPlacement", S{"start", "span", "end"}, false, true},
      {"quorvel_ui::ui_node::ResolvedBorderRadius", S{"top_left", "top_right", "bottom_left", "bottom_right"}, false,
       true},
      {"quorvel_sprite::sprite::BorderRect", S{"left", "right", "top", "bottom"}, false, true},
      {"quorvel_text::glyph::PositionedGlyph", S{"position", "size", "atlas_info", "span_index", "byte_index"}, false,
       true},
      {"quorvel_text::glyph::GlyphAtlasInfo", S{"texture", "texture_atlas", "location"}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const qr::TypeRegistration* r = registration(*registry, c.path);
    // A fatal check, because the lines below dereference the pointer. The first unregistered path
    // therefore ends the whole test, and the rows after it are not tried.
    ASSERT_TRUE(r);
    EXPECT_EQ(names_of(r->type_info()), c.fields);
    EXPECT_EQ(r->contains<ReflectedComponentOps>(), c.component);
    EXPECT_EQ(r->contains<qr::ReflectDefault>(), c.with_default);
    // Not a column of the table, since every row must have it: each listed type can be rebuilt
    // from a reflected value.
    EXPECT_TRUE(r->contains<qr::ReflectFromReflect>());
  }
  // Every style field, each with its own type's registration.
  const qr::TypeRegistration& node = *registration(*registry, "quorvel_ui::ui_node::Node");
  const auto* info = node.type_info().as_struct();
  ASSERT_TRUE(info);
  // Pins the number of style fields, so a field added to Node without being reflected goes
  // unnoticed here, while a change to the reflected set has to be matched by a new count.
  EXPECT_EQ(info->field_len(), 38u);
  // Looks up the type of each field by id. This catches a field whose own type was left out of the
  // registry, and the message names that field.
  for (std::size_t i = 0; i < info->field_len(); ++i) {
    EXPECT_TRUE(registry->get(info->field_at(i)->ty.id)) << info->field_at(i)->name;
  }
  // Two fields declared with one type must lead to the same type id, not to a separate
  // registration for each.
  EXPECT_EQ(info->field("justify_content")->ty.id, info->field("align_content")->ty.id);
  EXPECT_TRUE(node.contains<ReflectedComponentOps>());
  EXPECT_TRUE(node.contains<qr::ReflectDefault>());
  // UiScale is a resource, and the table has no column for resource operations, so they are
  // checked separately.
  EXPECT_TRUE(registration(*registry, "quorvel_ui::UiScale")->contains<ReflectedResourceOps>());
}

TEST(UiReflection, FieldsAreReadAndSetThroughTheRegistry) {
  App app = ui_app();
  const auto registry = app.world().resource<AppTypeRegistry>().read();
  const qr::TypeRegistration& node = *registration(*registry, "quorvel_ui::ui_node::Node");

  // The default, read field by field.
  const qr::Box fresh = node.data<qr::ReflectDefault>()->make_default();
  // The casts from here on are unchecked static_casts, so the kind is confirmed before the value
  // is treated as a struct.
  ASSERT_EQ(fresh->kind(), qr::ValueKind::Struct);
  const auto& style = static_cast<const qr::Struct&>(*fresh);
  EXPECT_EQ(static_cast<const qr::Enum&>(*style.field("width")).variant_name(), "Auto");
  EXPECT_EQ(static_cast<const qr::Enum&>(*style.field("display")).variant_name(), "Flex");
  EXPECT_EQ(*style.field("flex_shrink")->try_as_concrete<float>(), 1.0f);
  const auto& margin = static_cast<const qr::Struct&>(*style.field("margin"));
  // Goes two levels down, from the margin to its left side, and then into the payload of the
  // variant: field_at(0) is the number inside Px. The default margin is thus Px(0), unlike the
  // default width, which is Auto.
  const auto& left = static_cast<const qr::Enum&>(*margin.field("left"));
  EXPECT_EQ(left.variant_name(), "Px");
  EXPECT_EQ(*left.field_at(0)->try_as_concrete<float>(), 0.0f);

  // Fields set on a spawned node; the others keep their values.
  quorvel_ui::Node start;
  // The patch below does not name height, so finding 7 px afterwards shows that applying a patch
  // leaves the other fields alone.
  start.height = Val::px(7);
  const Entity e = app.world().spawn(std::tuple{start}).id();
  // A partial value: it carries three fields by name and is not itself a Node. The values are
  // ordinary typed ones, an enum with a payload, a plain enum and a nested struct.
  qr::DynamicStruct patch;
  patch.insert("width", Val::percent(25));
  patch.insert("flex_direction", quorvel_ui::ui_node::FlexDirection::Column);
  quorvel_ui::UiRect padding = quorvel_ui::UiRect::all(Val::vw(1));
  patch.insert("padding", padding);
  auto entity = app.world().entity_mut(e);
  // The operations come from the registration, so the patch reaches the component without this
  // call naming the Node type.
  node.data<ReflectedComponentOps>()->apply(quorvel_ecs::world::EntityMut::of(entity), patch);
  const quorvel_ui::Node& now = *app.world().get<quorvel_ui::Node>(e);
  EXPECT_EQ(now.width, Val::percent(25));
  EXPECT_EQ(now.height, Val::px(7));
  EXPECT_EQ(now.flex_direction, quorvel_ui::ui_node::FlexDirection::Column);
  EXPECT_EQ(now.padding, padding);

  // A unit changed through the enum's own variant; the outline's colour read as a colour.
  quorvel_ui::Outline outline{Val::px(2), Val::px(1), quorvel_color::LinearRgba{0, 1, 0, 1}};
  // The view refers to outline instead of copying it, which is why the change made through width
  // is later read from outline itself. The outline must outlive the view.
  const qr::Box view = qr::reflect_view(&outline);
  auto& width = static_cast<qr::Enum&>(*static_cast<qr::Struct&>(*view).field_mut("width"));
  // The applied value has another variant than the current one, so both the unit and the number
  // are replaced: Px(2) becomes VMin(3).
  ASSERT_TRUE(width.try_apply(*qr::reflect_box(Val::vmin(3))).is_ok());
  EXPECT_EQ(outline.width, Val::vmin(3));
  const auto& color = static_cast<const qr::Enum&>(*static_cast<const qr::Struct&>(*view).field("color"));
  EXPECT_EQ(color.variant_name(), "LinearRgba");

  // The scale as a resource.
  const auto* scale = registration(*registry, "quorvel_ui::UiScale")->data<ReflectedResourceOps>();
  // A tuple struct is filled by position, so the single inserted value lands in field 0, the scale
  // factor.
  qr::DynamicTupleStruct doubled;
  doubled.insert(qr::reflect_box(2.0f));
  scale->write_reflected(app.world(), doubled, *registry);
  EXPECT_EQ(app.world().resource<quorvel_ui::UiScale>().value, 2.0f);
}

// ContentSize reflects no fields, as its row in the table above shows, so its measure cannot
// travel through a dynamic value. The conversion back succeeds all the same and yields a content
// size with no measure.
TEST(UiReflection, AReflectedContentSizeStartsWithoutAMeasure) {
  const quorvel_ui::ContentSize measured = quorvel_ui::ContentSize::fixed_size({4, 5});
  const qr::Box dynamic = qr::to_dynamic(*qr::reflect_box(measured));
  // Confirms that the value really became a dynamic one. A plain copy of the concrete type could
  // have kept the measure and made the test meaningless.
  ASSERT_TRUE(dynamic->is_dynamic());
  const std::optional<quorvel_ui::ContentSize> back = qr::from_reflect<quorvel_ui::ContentSize>(*dynamic);
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->measure.has_value());
}

TEST(UiReflection, ASceneFileOfNodesLoadsSpawnsAndIsLaidOut) {
  App app = ui_app();
  // The scene file readers are registered before the text is read, because the reader is handed
  // this same registry.
  app.register_type_with(&quorvel_scene::scene_file::register_file_readers);
  quorvel_render::camera::camera::Camera camera;
  // The target's size and scale are filled in by hand, which gives the layout a viewport of 640 by
  // 480 at scale 1.
  camera.computed.target_info = quorvel_render::camera::camera::RenderTargetInfo{{640, 480}, 1.0f};
  app.world().spawn(std::tuple{std::move(camera)});
  // The entity key 4294967296 is 2^32, so its upper 32 bits hold 1 and its lower 32 bits hold 0.
  // Several fields are left out on purpose, among them min_width and the outline's offset.
  const char* text = R"((resources: {}, entities: {
      4294967296: (components: {
        "quorvel_ui::ui_node::Node": (width: Px(100.0), height: Percent(50.0), flex_direction: Column,
                                       padding: (left: Px(4.0), right: Px(4.0), top: Auto, bottom: Vh(1.0)),
                                       grid_template_columns: [(repetition: Count(2), tracks: [(
                                         min_sizing_function: Px(8.0), max_sizing_function: Fraction(1.0))])]),
        "quorvel_ui::ui_node::BackgroundColor": (Srgba((red: 1.0, green: 0.5, blue: 0.0, alpha: 1.0))),
        "quorvel_ui::ui_node::Outline": (width: Px(2.0), color: LinearRgba((green: 1.0))),
        "quorvel_ui::ui_node::ZIndex": (3),
        "quorvel_ui::widget::button::Button": (),
      }),
    }))";
  const auto& shared = app.world().resource<AppTypeRegistry>();
  // The registry is read through a temporary that ends with this statement, so it is no longer
  // held when shared is passed on to copy_into_world.
  auto read = quorvel_scene::scene_file::read_scene_file(text, *shared.read());
  ASSERT_TRUE(read.is_ok()) << read.error().display_format();
  quorvel_ecs::reflect::EntityMapping mapping;
  ASSERT_TRUE(read.value().copy_into_world(app.world(), mapping, shared).is_ok());
  // The id in the file is only a key. The entity actually spawned is found through the mapping
  // that copy_into_world filled.
  const Entity e = mapping.at(Entity::from_bits_unchecked(4294967296));
  app.update();

  const quorvel_ui::Node& node = *app.world().get<quorvel_ui::Node>(e);
  EXPECT_EQ(node.width, Val::px(100));
  EXPECT_EQ(node.padding.top, Val::auto_());
  EXPECT_EQ(node.padding.bottom, Val::vh(1));
  EXPECT_EQ(node.flex_direction, quorvel_ui::ui_node::FlexDirection::Column);
  EXPECT_TRUE(node.min_width.is_auto()) << "what the file leaves out keeps the default";
  // Fatal, because the next check indexes the first element.
  ASSERT_EQ(node.grid_template_columns.size(), 1u);
  // Count(2) with one track from the file equals repeat(2, ...) with a minimum of 8 px and a
  // maximum of one fraction.
  EXPECT_EQ(node.grid_template_columns[0],
            quorvel_ui::ui_node::RepeatedGridTrack::repeat(
                2, {quorvel_ui::ui_node::GridTrack{{quorvel_ui::ui_node::MinTrackSizingFunction::Kind::Px, 8},
                                                   {quorvel_ui::ui_node::MaxTrackSizingFunction::Kind::Fraction, 1}}}));
  const auto& background = app.world().get<quorvel_ui::BackgroundColor>(e)->color;
  // The colour must still be in the variant the file wrote, and std::get on another alternative
  // would throw.
  ASSERT_TRUE(std::holds_alternative<quorvel_color::srgba::Srgba>(background));
  EXPECT_EQ(std::get<quorvel_color::srgba::Srgba>(background).green, 0.5f);
  EXPECT_EQ(app.world().get<quorvel_ui::Outline>(e)->width, Val::px(2));
  EXPECT_EQ(app.world().get<quorvel_ui::ZIndex>(e)->value, 3);
  // The file names no Interaction for this entity, so its presence comes from spawning the Button.
  EXPECT_EQ(*app.world().get<quorvel_ui::Interaction>(e), quorvel_ui::Interaction::none())
      << "required by the button";
  // Laid out in the frame after it was spawned.
  EXPECT_EQ(app.world().get<quorvel_ui::ComputedNode>(e)->size, (Vec2{100, 240}));
}

}  // namespace
}  // namespace ui_reflection_test
