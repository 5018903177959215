// The interface plugin in an application: idle and correct with no node, a tree laid out in
// the frame it is spawned, image measures from loaded images, and the picking switch.
#include <gtest/gtest.h>

#include <memory>
#include <tuple>

#include "quorvel_app/app.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_core/quorvel_core.hpp"
#include "quorvel_ecs/reflect/app_type_registry.hpp"
#include "quorvel_ecs/reflect/component.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_hierarchy/child_builder.hpp"
#include "quorvel_hierarchy/plugins.hpp"
#include "quorvel_input/plugin.hpp"
#include "quorvel_sprite/sprite.hpp"
#include "quorvel_text/quorvel_text.hpp"
#include "quorvel_text/text.hpp"
#include "quorvel_text/text2d.hpp"
#include "quorvel_transform/plugins.hpp"
#include "quorvel_ui/quorvel_ui.hpp"
#include "quorvel_ui/render/components.hpp"
#include "quorvel_ecs/schedule/schedule.hpp"
#include "quorvel_ecs/schedule/function_sets.hpp"
#include "quorvel_utils/testing.hpp"
#include "quorvel_window/plugin.hpp"

namespace ui_plugin_test {
namespace {

using quorvel_app::App;
using quorvel_ecs::Entity;
using quorvel_math::Vec2;

// What the interface takes from other packages: the images, and the atlas layouts the sprite
// package would bring.
void base_plugins(App& app, bool atlas_layouts = true) {
  app.add_plugins(quorvel_core::TaskPoolPlugin{});
  app.add_plugins(quorvel_transform::plugins::TransformPlugin{});
  app.add_plugins(quorvel_hierarchy::HierarchyPlugin{});
  app.add_plugins(quorvel_input::InputPlugin{});
  app.add_plugins(quorvel_window::WindowPlugin{});
  app.init_resource<quorvel_asset::Assets<quorvel_image::image::Image>>();
  // The flag leaves out just this resource, for the test that needs the image measure to fail.
  if (atlas_layouts) app.init_resource<quorvel_asset::Assets<quorvel_sprite::sprite::TextureAtlasLayout>>();
}

Entity camera(App& app, quorvel_math::UVec2 size) {
  quorvel_render::camera::camera::Camera c;
  // The target size is filled in by hand, at scale 1, so that layout has something to measure
  // against without a real window.
  c.computed.target_info = quorvel_render::camera::camera::RenderTargetInfo{size, 1.0f};
  return app.world().spawn(std::tuple{std::move(c)}).id();
}

TEST(UiPlugin, IdleWithoutNodesThenLaysOutATree) {
  App app;
  base_plugins(app);
  app.add_plugins(quorvel_ui::UiPlugin{});
  // The first frames run with neither a camera nor a node. The second one also goes through the
  // systems with whatever state the first left behind.
  app.update();
  app.update();
  EXPECT_TRUE(app.world().resource<quorvel_ui::UiStack>().nodes.empty());
  EXPECT_EQ(app.world().resource<quorvel_ui::UiSurface>().layout_tree.node_count(), 0u);

  camera(app, {640, 480});
  quorvel_ui::Node root;
  // Half of the 640 pixel wide target gives 320, the width expected below.
  root.width = quorvel_ui::Val::percent(50);
  root.height = quorvel_ui::Val::px(40);
  const Entity r = app.world().spawn(std::tuple{root}).id();
  const Entity image = quorvel_hierarchy::child_builder::spawn_child(app.world(), r, quorvel_ui::ImageNode{});
  // One update has to do all the work for the new tree: layout, stacking and the transforms.
  app.update();
  EXPECT_EQ(app.world().get<quorvel_ui::ComputedNode>(r)->size, (Vec2{320, 40}));
  const auto* g = app.world().get<quorvel_transform::components::global_transform::GlobalTransform>(r);
  // The translation is the node's centre: a root 320 wide starting at x 0 has it at 160.
  EXPECT_EQ(g->translation().x, 160.0f) << "transform propagation ran after the layout pass";
  // The stack runs from bottom to top, so the parent comes before its child.
  EXPECT_EQ(app.world().resource<quorvel_ui::UiStack>().nodes, (std::vector<Entity>{r, image}));
  // The placeholder image is no image: no measure, so the node keeps no width of its own.
  EXPECT_FALSE(app.world().get<quorvel_ui::ContentSize>(image)->measure.has_value());
  // Only the width is checked, as that is where the missing measure shows.
  EXPECT_EQ(app.world().get<quorvel_ui::ComputedNode>(image)->size.x, 0.0f);
}

TEST(UiPlugin, ImageNodesTakeTheirImageSize) {
  App app;
  base_plugins(app);
  app.add_plugins(quorvel_ui::UiPlugin{});
  camera(app, {640, 480});
  quorvel_image::image::Image picture;
  // The measure needs the size in the descriptor only, so no pixel data is given.
  picture.texture_descriptor.size.width = 64;
  picture.texture_descriptor.size.height = 32;
  auto handle = app.world().resource<quorvel_asset::Assets<quorvel_image::image::Image>>().add(std::move(picture));
  quorvel_ui::ImageNode node;
  node.image = handle;
  const Entity e = app.world().spawn(std::tuple{node}).id();
  (*app.world().get_resource_mut<quorvel_ui::UiScale>()).value = 2.0f;
  app.update();
  // The stored size stays in the image's own pixels. The interface scale of 2 shows only in the
  // computed size, 128x64.
  EXPECT_EQ(app.world().get<quorvel_ui::ImageNodeSize>(e)->size, (quorvel_math::UVec2{64, 32}));
  EXPECT_EQ(app.world().get<quorvel_ui::ComputedNode>(e)->size, (Vec2{128, 64}));
  // A sub-rectangle wins over the image's own size.
  app.world().get_mut<quorvel_ui::ImageNode>(e)->rect = quorvel_sprite::sprite::Rect{{10, 10}, {42.9f, 26.5f}};
  app.update();
  // The rectangle measures 32.9 by 16.5, and the fractions are dropped, not rounded: 32.9 would
  // round to 33. The scale then doubles 32x16 to 64x32.
  EXPECT_EQ(app.world().get<quorvel_ui::ImageNodeSize>(e)->size, (quorvel_math::UVec2{32, 16}));
  EXPECT_EQ(app.world().get<quorvel_ui::ComputedNode>(e)->size, (Vec2{64, 32}));
}

// Checks the registry right after the plugin is added. No update is needed, as registration
// happens while the plugin is built.
TEST(UiPlugin, RegistersTheInterfaceTypes) {
  App app;
  base_plugins(app);
  app.add_plugins(quorvel_ui::UiPlugin{});
  auto registry = app.world().resource<quorvel_ecs::reflect::AppTypeRegistry>().read();
  using quorvel_ecs::reflect::ReflectedComponentOps;
  // The argument only carries a type. The null pointers passed below are never followed.
  auto id = [](auto* type) { return quorvel_reflect::type_info::type_id<std::remove_pointer_t<decltype(type)>>(); };
  struct Case {
    const char* path;
    quorvel_reflect::TypeId type;
    // Whether the registration should carry component operations and a default. A false is checked
    // as strictly as a true: the data must then be absent.
    bool component, with_default;
  };
  const std::vector<Case> cases = {
      {"quorvel_ui::ui_node::Node", id((quorvel_ui::Node*)nullptr), true, true},
      {"quorvel_ui::ui_node::ComputedNode", id((quorvel_ui::ComputedNode*)nullptr), true, true},
      {"quorvel_ui::ui_node::TargetCamera", id((quorvel_ui::TargetCamera*)nullptr), true, false},
      {"quorvel_ui::focus::Interaction", id((quorvel_ui::Interaction*)nullptr), true, true},
      {"quorvel_ui::widget::image::ImageNode", id((quorvel_ui::ImageNode*)nullptr), true, true},
      {"quorvel_ui::geometry::UiRect", id((quorvel_ui::UiRect*)nullptr), false, true},
      {"quorvel_ui::UiScale", id((quorvel_ui::UiScale*)nullptr), false, true},
      {"quorvel_ui::widget::text::Text", id((quorvel_ui::Text*)nullptr), true, true},
      {"quorvel_ui::widget::text::TextNodeFlags", id((quorvel_ui::TextNodeFlags*)nullptr), true, true},
      {"quorvel_ui::widget::button::Button", id((quorvel_ui::Button*)nullptr), true, true},
      {"quorvel_ui::widget::label::Label", id((quorvel_ui::Label*)nullptr), true, true},
      {"quorvel_ui::measurement::ContentSize", id((quorvel_ui::ContentSize*)nullptr), true, true},
      {"quorvel_ui::ui_node::UiBoxShadowSamples", id((quorvel_ui::ui_node::UiBoxShadowSamples*)nullptr), false, false},
      {"quorvel_ui::ui_node::UiAntiAlias", id((quorvel_ui::ui_node::UiAntiAlias*)nullptr), false, false},
      {"quorvel_text::pipeline::TextLayoutInfo", id((quorvel_text::pipeline::TextLayoutInfo*)nullptr), true, true},
  };
  for (const Case& c : cases) {
    // A path that is not registered ends the test here, while the checks below it carry on after a
    // failure. They look the type up by its id instead of its path.
    ASSERT_NE(registry->get_with_type_path(c.path), nullptr) << c.path;
    EXPECT_EQ(registry->get_type_data<ReflectedComponentOps>(c.type) != nullptr, c.component) << c.path;
    EXPECT_EQ(registry->get_type_data<quorvel_reflect::ReflectDefault>(c.type) != nullptr, c.with_default) << c.path;
    // This one has no column in the table because it is expected of each listed type.
    EXPECT_NE(registry->get_type_data<quorvel_reflect::ReflectFromReflect>(c.type), nullptr) << c.path;
  }
}

// The image measure reads the atlas layouts whether or not a node uses an atlas: without them
// the first update stops, naming the system and the parameter.
TEST(UiPlugin, ImageMeasuresStopWithoutTheAtlasLayouts) {
  App app;
  base_plugins(app, false);
  // Adding the plugin must still succeed. The missing resource shows only when the system first
  // runs.
  app.add_plugins(quorvel_ui::UiPlugin{});
  EXPECT_PANIC(app.update(),
               "quorvel_ui::widget::image::update_image_content_size_system could not access system parameter "
               "Res<Assets<TextureAtlasLayout>>");
}

TEST(UiPlugin, ThePickingSwitchDecidesWhetherTheBackEndComes) {
  for (const bool enabled : {true, false}) {
    App app;
    base_plugins(app);
    quorvel_ui::UiPlugin plugin;
    plugin.picking_enabled = enabled;
    app.add_plugins(plugin);
    // A plugin that is already there cannot be added again, so the error tells whether `UiPlugin`
    // brought the back end. When it did not, this very call adds it.
    const bool already = app.add_boxed_plugin(std::make_unique<quorvel_ui::UiPickingPlugin>()).is_err();
    EXPECT_EQ(already, enabled);
    // The back end is therefore present in both rounds, and a frame has to pass although
    // `base_plugins` adds no picking plugins.
    app.update();
  }
  App app;
  base_plugins(app);
  app.add_plugins(quorvel_ui::UiPlugin{});
  // The interface plugin itself is refused a second time too.
  EXPECT_TRUE(app.add_boxed_plugin(std::make_unique<quorvel_ui::UiPlugin>()).is_err());
}


namespace sched = quorvel_ecs::schedule;
using quorvel_ecs::schedule::graph_utils::ScheduleNodeId;
using quorvel_ecs::schedule::schedule::ScheduleGraph;

// The node of a system by its name, or of a set; none when the graph has neither.
std::optional<ScheduleNodeId> system_node(const ScheduleGraph& g, std::string_view name) {
  // Goes through the systems in index order and returns the first match.
  for (std::size_t i = 0; i < g.system_count(); ++i) {
    // The report's short name, perhaps followed by the sets the system is in.
    const std::string full = g.node_name(ScheduleNodeId::system(i));
    // The name must end there or be followed by a space, so that a longer name with the same
    // beginning is not taken: "ui_layout_system" must not match "ui_layout_system_b".
    if (full.rfind(name, 0) == 0 && (full.size() == name.size() || full[name.size()] == ' '))
      return ScheduleNodeId::system(i);
  }
  return std::nullopt;
}

// Reads the exemptions from the schedule graph itself, as they have no effect on the layout that a
// frame could show.
TEST(UiPlugin, ExemptsLayoutAndItsSetsFromThe2dTextSystems) {
  App app;
  base_plugins(app);
  app.add_plugins(quorvel_ui::UiPlugin{});
  using quorvel_ecs::schedule::function_sets::system_set;
  // No update comes first: the edges are recorded when the systems are configured, which adding
  // the plugins has already done.
  const auto* post = app.world().resource<sched::schedule::Schedules>().get(quorvel_app::PostUpdate{});
  ASSERT_NE(post, nullptr);
  // This refers into the schedule kept in the world, so nothing may change the schedules while the
  // lookups below use it.
  const ScheduleGraph& g = post->graph();
  auto set = [&](sched::set::InternedSystemSet label) { return g.set_node_id(label); };
  // The layout system is found by its name, the text systems by the set that belongs to each
  // function.
  const auto layout = system_node(g, "ui_layout_system");
  const auto text2d = set(system_set<&quorvel_text::text2d::update_text2d_layout>());
  const auto rerender2d = set(system_set<&quorvel_text::text::detect_text_needs_rerender<quorvel_text::Text2d>>());
  const auto text_system = set(system_set<&quorvel_ui::widget::text::text_system>());
  const auto with_text = set(quorvel_ui::AmbiguousWithTextSystem{}.intern());
  const auto with_text2d = set(quorvel_ui::AmbiguousWithUpdateText2DLayout{}.intern());
  // A lookup that finds nothing gives an empty optional, so all six are checked before any is
  // dereferenced below.
  ASSERT_TRUE(layout && text2d && rerender2d && text_system && with_text && with_text2d);
  // The layout system is exempted directly from the two 2d text systems. The last two edges start
  // at the sets instead, so they hold for the systems placed in them.
  EXPECT_TRUE(g.ambiguous_with().contains_edge(*layout, *text2d));
  EXPECT_TRUE(g.ambiguous_with().contains_edge(*layout, *rerender2d));
  EXPECT_TRUE(g.ambiguous_with().contains_edge(*with_text, *text_system));
  EXPECT_TRUE(g.ambiguous_with().contains_edge(*with_text2d, *text2d));
}

}  // namespace
}  // namespace ui_plugin_test
