// Labels, images and buttons in an application, read back as the accessibility bridge hands the
// tree to the OS (roles, names and values from their text, bounds from their laid-out boxes), and
// as a screen reader reads them over the bus.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "quorvel_app/app.hpp"
#include "quorvel_core/quorvel_core.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_hierarchy/child_builder.hpp"
#include "quorvel_hierarchy/plugins.hpp"
#include "quorvel_input/plugin.hpp"
#include "quorvel_shell/accessibility.hpp"
#include "quorvel_shell/tests/a11y_bus_support.hpp"
#include "quorvel_sprite/sprite.hpp"
#include "quorvel_transform/plugins.hpp"
#include "quorvel_ui/quorvel_ui.hpp"
#include "quorvel_utils/test_conditions.hpp"
#include "quorvel_window/plugin.hpp"

namespace ui_accessibility_test {
namespace {

using quorvel_a11y::AccessibilityNode;
using quorvel_ecs::Entity;
using quorvel_hierarchy::child_builder::spawn_child;
using quorvel_ui::Text;
using quorvel_ui::Val;

struct A11yApp {
  quorvel_app::App app;
  Entity window, camera;

  A11yApp() {
    app.add_plugins(quorvel_core::TaskPoolPlugin{});
    app.add_plugins(quorvel_transform::plugins::TransformPlugin{});
    app.add_plugins(quorvel_hierarchy::HierarchyPlugin{});
    app.add_plugins(quorvel_input::InputPlugin{});
    quorvel_window::WindowPlugin windows;
    windows.primary_window.reset();
    windows.exit_policy = quorvel_window::ExitPolicy::Never;
    app.add_plugins(std::move(windows));
    app.init_resource<quorvel_asset::Assets<quorvel_image::image::Image>>();
    app.init_resource<quorvel_asset::Assets<quorvel_sprite::sprite::TextureAtlasLayout>>();
    app.add_plugins(quorvel_ui::UiPlugin{});
    window = world().spawn(std::tuple{quorvel_window::Window{}, quorvel_window::PrimaryWindow{}}).id();
    // Drawn at scale 2: physical pixels are twice the logical ones.
    quorvel_render::camera::camera::Camera c;
    c.computed.target_info = quorvel_render::camera::camera::RenderTargetInfo{{1600, 1200}, 2.0f};
    camera = world().spawn(std::tuple{std::move(c)}).id();
  }
  quorvel_ecs::World& world() { return app.world(); }
  Entity text(std::optional<Entity> parent, std::string s) {
    return parent ? spawn_child(world(), *parent, Text{std::move(s)}) : world().spawn(std::tuple{Text{std::move(s)}}).id();
  }
  // The bridge's node for the entity, as the next tree update would carry it.
  std::optional<a11y::Node> read(Entity e) {
    const a11y::TreeUpdate update = quorvel_shell::accessibility::build_tree_update(world(), window);
    for (const auto& [id, node] : update.nodes) {
      if (id == quorvel_shell::accessibility::node_id(e)) return node;
    }
    return std::nullopt;
  }
};

TEST(UiAccessibility, WidgetsGetTheirRoleAndTheTextOfTheirBlockOrChildren) {
  A11yApp a;
  auto& w = a.world();
  // A label's value joins its block's strings with one space each; nothing is trimmed.
  const Entity label = a.text(std::nullopt, "A");
  spawn_child(w, label, quorvel_text::text::TextSpan{" B"});
  spawn_child(w, label, quorvel_text::text::TextSpan{"C"});
  w.entity_mut(label).insert(quorvel_ui::Label{});
  const Entity bare_label = w.spawn(std::tuple{quorvel_ui::Label{}}).id();
  // The last child with text names a button or an image.
  const Entity two = w.spawn(std::tuple{quorvel_ui::Button{}}).id();
  a.text(two, "OK");
  a.text(two, "Cancel");
  const Entity first_only = w.spawn(std::tuple{quorvel_ui::Button{}}).id();
  a.text(first_only, "Play");
  spawn_child(w, first_only, quorvel_ui::Node{});
  const Entity deep = w.spawn(std::tuple{quorvel_ui::Button{}}).id();
  a.text(spawn_child(w, deep, quorvel_ui::Node{}), "hidden below a box");
  const Entity ghosted = w.spawn(std::tuple{quorvel_ui::Button{}}).id();
  a.text(spawn_child(w, ghosted, quorvel_ui::GhostNode{}), "through a ghost");
  const Entity picture = w.spawn(std::tuple{quorvel_ui::ImageNode{}}).id();
  a.text(picture, "Logo");
  const Entity image_button = w.spawn(std::tuple{quorvel_ui::ImageNode{}, quorvel_ui::Button{}}).id();
  a.text(image_button, "Go");
  a.app.update();
  a.app.update();

  struct Expect {
    const char* what;
    Entity e;
    a11y::Role role;
    std::optional<std::string> label, value;
  };
  const Expect cases[] = {
      {"label of three strings", label, a11y::Role::Label, std::nullopt, "A  B C"},
      {"label without text", bare_label, a11y::Role::Label, std::nullopt, ""},
      {"button of two texts", two, a11y::Role::Button, "Cancel", std::nullopt},
      {"button with a plain second child", first_only, a11y::Role::Button, "Play", std::nullopt},
      {"text in a grandchild", deep, a11y::Role::Button, std::nullopt, std::nullopt},
      {"text below a ghost", ghosted, a11y::Role::Button, "through a ghost", std::nullopt},
      {"image", picture, a11y::Role::Image, "Logo", std::nullopt},
      {"image that is a button", image_button, a11y::Role::Button, "Go", std::nullopt},
  };
  for (const Expect& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<a11y::Node> node = a.read(c.e);
    ASSERT_TRUE(node.has_value());
    EXPECT_EQ(node->role(), c.role);
    EXPECT_EQ(node->label(), c.label);
    EXPECT_EQ(node->value(), c.value);
    EXPECT_TRUE(node->actions().empty());
  }
}

TEST(UiAccessibility, UpdatesFollowTheWidgetComponentNotItsText) {
  A11yApp a;
  auto& w = a.world();
  const Entity button = w.spawn(std::tuple{quorvel_ui::Button{}}).id();
  const Entity caption = a.text(button, "Start");
  // A node made elsewhere keeps what the widget does not own.
  a11y::Node earlier(a11y::Role::Slider);
  earlier.set_bounds({1, 2, 3, 4});
  const Entity label = w.spawn(std::tuple{quorvel_ui::Label{}, AccessibilityNode{earlier}}).id();
  a.app.update();
  EXPECT_EQ(a.read(button)->label(), "Start");
  EXPECT_EQ(a.read(label)->role(), a11y::Role::Label);
  EXPECT_EQ(a.read(label)->bounds(), (a11y::Rect{1, 2, 3, 4}));

  // Only a change of the button itself brings its name up to date.
  w.get_mut<Text>(caption)->text = "Stop";
  a.app.update();
  EXPECT_EQ(a.read(button)->label(), "Start");
  w.get_mut<quorvel_ui::Button>(button);
  a.app.update();
  EXPECT_EQ(a.read(button)->label(), "Stop");

  w.despawn(caption);
  w.get_mut<quorvel_ui::Button>(button);
  a.app.update();
  EXPECT_EQ(a.read(button)->label(), std::nullopt) << "its only text child is gone";
}

// A projection taking the interface's physical pixels (y down) of a 2048 x 1024 target to
// normalised device coordinates, depth 0.5; powers of two keep the figures exact.
quorvel_math::Mat4 pixels_to_ndc() {
  return quorvel_math::Mat4::from_cols({1.0f / 1024, 0, 0, 0}, {0, -1.0f / 512, 0, 0}, {0, 0, 0, 0}, {-1, 1, 0.5f, 1});
}
void project_interface_pixels(quorvel_ecs::World& w, Entity camera) {
  auto* c = w.get_mut<quorvel_render::camera::camera::Camera>(camera);
  c->computed.target_info = quorvel_render::camera::camera::RenderTargetInfo{{2048, 1024}, 2.0f};
  c->computed.clip_from_view = pixels_to_ndc();
}

TEST(UiAccessibility, BoundsStartAtTheNodesProjectedCentreAndAddItsComputedSize) {
  A11yApp a;
  auto& w = a.world();
  project_interface_pixels(w, a.camera);
  quorvel_ui::Node panel;
  panel.width = Val::px(100);
  panel.height = Val::px(50);
  const Entity root = w.spawn(std::tuple{panel, quorvel_ui::Label{}}).id();
  quorvel_ui::Node box;
  box.position_type = quorvel_ui::ui_node::PositionType::Absolute;
  box.left = Val::px(30);
  box.top = Val::px(10);
  box.width = Val::px(40);
  box.height = Val::px(20);
  const Entity button = spawn_child(w, root, box);
  w.entity_mut(button).insert(quorvel_ui::Button{});
  a.app.update();
  a.app.update();  // the nodes inserted by the first frame's commands are now sized
  // The centre lands on the logical point; the physical size is added to it whole.
  EXPECT_EQ(a.read(root)->bounds(), (a11y::Rect{50, 25, 250, 125}));
  EXPECT_EQ(a.read(button)->bounds(), (a11y::Rect{50, 20, 130, 60}));

  w.get_mut<quorvel_ui::Node>(button)->left = Val::px(50);
  a.app.update();
  EXPECT_EQ(a.read(button)->bounds(), (a11y::Rect{70, 20, 150, 60}));

  // A second camera leaves every node as it was.
  w.spawn(std::tuple{quorvel_render::camera::camera::Camera{}});
  w.get_mut<quorvel_ui::Node>(button)->left = Val::px(60);
  a.app.update();
  EXPECT_EQ(a.read(button)->bounds(), (a11y::Rect{70, 20, 150, 60}));
}

}  // namespace
}  // namespace ui_accessibility_test

// The same widgets as a screen reader reads them over the AT-SPI2 bus.
namespace ui_accessibility_bus_test {
namespace {

using quorvel_ecs::Entity;
using quorvel_ui::Val;

quorvel_ui::Node placed(float left, float top, float width, float height) {
  quorvel_ui::Node n;
  n.position_type = quorvel_ui::ui_node::PositionType::Absolute;
  n.left = Val::px(left);
  n.top = Val::px(top);
  n.width = Val::px(width);
  n.height = Val::px(height);
  return n;
}

TEST(UiAccessibilityBus, AScreenReaderReadsLabelsImagesAndButtonsWithTheirExtents) {
  if (!a11y_bus_support::on_private_bus()) {
    if (!a11y_bus_support::tools_present()) QUORVEL_SKIP_MISSING() << "needs dbus-run-session, at-spi2-core and python3-pyatspi";
    return a11y_bus_support::run_on_private_bus("UiAccessibilityBus.*");
  }
  a11y_bus_support::BusApp b;
  b.app.add_plugins(quorvel_core::TaskPoolPlugin{});
  b.app.add_plugins(quorvel_transform::plugins::TransformPlugin{});
  b.app.add_plugins(quorvel_hierarchy::HierarchyPlugin{});
  b.app.add_plugins(quorvel_input::InputPlugin{});
  b.app.init_resource<quorvel_asset::Assets<quorvel_image::image::Image>>();
  b.app.init_resource<quorvel_asset::Assets<quorvel_sprite::sprite::TextureAtlasLayout>>();
  b.app.add_plugins(quorvel_ui::UiPlugin{});
  auto& w = b.app.world();
  quorvel_render::camera::camera::Camera c;
  c.computed.target_info = quorvel_render::camera::camera::RenderTargetInfo{{2048, 1024}, 2.0f};
  c.computed.clip_from_view = ui_accessibility_test::pixels_to_ndc();
  w.spawn(std::tuple{std::move(c)});

  // Extents start at each node's logical centre and span its physical size.
  const Entity play = w.spawn(std::tuple{placed(10, 20, 100, 30), quorvel_ui::Button{}}).id();
  quorvel_hierarchy::child_builder::spawn_child(w, play, quorvel_ui::Text{"Play"});
  const Entity score = w.spawn(std::tuple{placed(200, 0, 80, 20), quorvel_ui::Text{"Score"}, quorvel_ui::Label{}}).id();
  const Entity logo = w.spawn(std::tuple{placed(0, 100, 64, 64), quorvel_ui::ImageNode{}}).id();
  quorvel_hierarchy::child_builder::spawn_child(w, logo, quorvel_ui::Text{"Logo"});

  EXPECT_EQ(b.client("tree", "Score"),
            "application|Quorvel accessibility test\n"
            "  frame|Quorvel accessibility test|focused\n"
            "    image|Logo|32,132,128,128\n"
            "    push-button|Play|60,35,200,60\n"
            "    label|Score|240,10,160,40\n");

  w.get_mut<quorvel_ui::Text>(score)->text = "Score 10";
  w.get_mut<quorvel_ui::Label>(score);
  w.get_mut<quorvel_ui::Node>(logo)->left = Val::px(5);
  EXPECT_EQ(b.client("tree", "Score 10"),
            "application|Quorvel accessibility test\n"
            "  frame|Quorvel accessibility test|focused\n"
            "    image|Logo|37,132,128,128\n"
            "    push-button|Play|60,35,200,60\n"
            "    label|Score 10|240,10,160,40\n");
}

}  // namespace
}  // namespace ui_accessibility_bus_test

// calc_bounds on its own, over a bare world.
namespace ui_calc_bounds_test {
namespace {

using quorvel_a11y::AccessibilityNode;
using quorvel_ecs::Entity;
using quorvel_math::Mat4;
using quorvel_math::Vec3;
using quorvel_render::camera::camera::Camera;
using quorvel_render::camera::camera::RenderTargetInfo;
using quorvel_transform::components::global_transform::GlobalTransform;

constexpr a11y::Rect kEarlier{1, 2, 3, 4};

// Twice the identity: the projection's w is 2, so only the division by w gives back the point.
Mat4 doubled() { return Mat4::from_cols({2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}, {0, 0, 0, 2}); }

// A camera at (10, 20, 0), drawing into a 400 x 300 viewport of a target at scale 2.
Camera viewport_camera() {
  Camera c;
  c.computed.clip_from_view = doubled();
  c.computed.target_info = RenderTargetInfo{{1600, 1200}, 2.0f};
  c.viewport = quorvel_render::camera::viewport::Viewport{{50, 50}, {400, 300}};
  return c;
}

struct Bounds {
  quorvel_ecs::World world;
  quorvel_ecs::system::FunctionSystem<&quorvel_ui::accessibility::calc_bounds> system;

  Entity camera(Camera c, Vec3 at = {10, 20, 0}) {
    return world.spawn(std::tuple{std::move(c), GlobalTransform::from_translation(at)}).id();
  }
  Entity node(Vec3 at, quorvel_math::Vec2 size = {40, 10}) {
    a11y::Node n(a11y::Role::Label);
    n.set_bounds(kEarlier);
    quorvel_ui::ui_node::ComputedNode computed;
    computed.size = size;
    return world.spawn(std::tuple{AccessibilityNode{n}, computed, GlobalTransform::from_translation(at)}).id();
  }
  a11y::Rect bounds(Entity e) const { return *world.get<AccessibilityNode>(e)->node.bounds(); }
  quorvel_ecs::Tick changed(Entity e) const {
    return world.get_ticks_by_id(e, *world.component_id<AccessibilityNode>())->changed;
  }
  bool initialized = false;
  void run() {
    if (!std::exchange(initialized, true)) system.initialize(world);
    world.increment_change_tick();  // a run's tick lies after the spawns, as in a frame
    system.run(world);
  }
};

TEST(CalcBounds, TheSingleCameraProjectsEachNodeToItsMinimumCorner) {
  struct Case {
    const char* what;
    int cameras;
    bool target_known, viewport;
    Vec3 at;
    std::optional<a11y::Rect> expected;  // nothing: left as it was, not marked changed
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      // W, H = 200, 150; ndc (0, 0, 0.5) gives (100, 75), then the size 40 x 10 is added.
      {"centre of the viewport", 1, true, true, {10, 20, 0.5f}, a11y::Rect{100, 75, 140, 85}},
      {"y grows downwards", 1, true, true, {10.5f, 20.5f, 0.5f}, a11y::Rect{150, 37.5, 190, 47.5}},
      {"whole target without a viewport", 1, true, false, {10, 20, 0.5f}, a11y::Rect{400, 300, 440, 310}},
      {"on the near plane", 1, true, true, {10, 20, 0}, a11y::Rect{100, 75, 140, 85}},
      {"on the far plane", 1, true, true, {10, 20, 1}, a11y::Rect{100, 75, 140, 85}},
      {"beyond the far plane", 1, true, true, {10, 20, 1.0001f}, std::nullopt},
      {"before the near plane", 1, true, true, {10, 20, -0.0001f}, std::nullopt},
      {"not a number", 1, true, true, {nan, 20, 0.5f}, std::nullopt},
      {"depth not a number", 1, true, true, {10, 20, nan}, std::nullopt},
      {"target not known yet", 1, false, true, {10, 20, 0.5f}, std::nullopt},
      {"no camera", 0, true, true, {10, 20, 0.5f}, std::nullopt},
      {"two cameras", 2, true, true, {10, 20, 0.5f}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bounds b;
    for (int i = 0; i < c.cameras; ++i) {
      Camera cam = viewport_camera();
      if (!c.target_known) cam.computed.target_info.reset();
      if (!c.viewport) cam.viewport.reset();
      b.camera(std::move(cam));
    }
    const Entity e = b.node(c.at);
    const quorvel_ecs::Tick spawned = b.changed(e);
    b.run();
    EXPECT_EQ(b.bounds(e), c.expected.value_or(kEarlier));
    EXPECT_EQ(b.changed(e).get() != spawned.get(), c.expected.has_value());
  }
}

TEST(CalcBounds, OnlyNodesWhoseSizeOrPlaceChangedAreVisited) {
  Bounds b;
  const Entity camera = b.camera(viewport_camera());
  const Entity e = b.node({10, 20, 0.5f});
  // Without a computed size or a global transform an accessible entity is never visited.
  a11y::Node bare(a11y::Role::Label);
  bare.set_bounds(kEarlier);
  const Entity no_size = b.world.spawn(std::tuple{AccessibilityNode{bare}, GlobalTransform::from_xyz(10, 20, 0.5f)}).id();
  const Entity no_place =
      b.world.spawn(std::tuple{AccessibilityNode{bare}, quorvel_ui::ui_node::ComputedNode{}}).id();
  b.run();
  EXPECT_EQ(b.bounds(e), (a11y::Rect{100, 75, 140, 85}));
  EXPECT_EQ(b.bounds(no_size), kEarlier);
  EXPECT_EQ(b.bounds(no_place), kEarlier);

  // The camera moving alone brings nothing up to date.
  *b.world.get_mut<GlobalTransform>(camera) = GlobalTransform::from_xyz(10.5f, 20, 0);
  const quorvel_ecs::Tick before = b.changed(e);
  b.run();
  EXPECT_EQ(b.bounds(e), (a11y::Rect{100, 75, 140, 85}));
  EXPECT_EQ(b.changed(e).get(), before.get());

  b.world.get_mut<quorvel_ui::ui_node::ComputedNode>(e)->size = {20, 20};
  b.run();
  EXPECT_EQ(b.bounds(e), (a11y::Rect{50, 75, 70, 95}));
  *b.world.get_mut<GlobalTransform>(e) = GlobalTransform::from_xyz(11, 20, 0.5f);
  b.run();
  EXPECT_EQ(b.bounds(e), (a11y::Rect{150, 75, 170, 95}));
}

}  // namespace
}  // namespace ui_calc_bounds_test
