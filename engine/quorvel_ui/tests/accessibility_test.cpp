// Labels, images and buttons in an application, read back as the accessibility bridge hands the
// tree to the OS (roles, names and values from their text, bounds from their laid-out boxes), and
// as a screen reader reads them over the bus.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>

#include "quorvel_app/app.hpp"
#include "quorvel_core/quorvel_core.hpp"
#include "quorvel_hierarchy/child_builder.hpp"
#include "quorvel_hierarchy/plugins.hpp"
#include "quorvel_input/plugin.hpp"
#include "quorvel_shell/accessibility.hpp"
#include "quorvel_shell/tests/a11y_bus_support.hpp"
#include "quorvel_transform/plugins.hpp"
#include "quorvel_ui/quorvel_ui.hpp"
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
  Entity window;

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
    app.add_plugins(quorvel_ui::UiPlugin{});
    window = world().spawn(std::tuple{quorvel_window::Window{}, quorvel_window::PrimaryWindow{}}).id();
    // Drawn at scale 2: physical pixels are twice the logical ones.
    quorvel_render::camera::camera::Camera c;
    c.computed.target_info = quorvel_render::camera::camera::RenderTargetInfo{{1600, 1200}, 2.0f};
    world().spawn(std::tuple{std::move(c)});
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

TEST(UiAccessibility, BoundsAreTheLaidOutBoxInLogicalViewportPixels) {
  A11yApp a;
  auto& w = a.world();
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
  EXPECT_EQ(a.read(root)->bounds(), (a11y::Rect{0, 0, 100, 50}));
  EXPECT_EQ(a.read(button)->bounds(), (a11y::Rect{30, 10, 70, 30}));

  w.get_mut<quorvel_ui::Node>(button)->left = Val::px(50);
  a.app.update();
  EXPECT_EQ(a.read(button)->bounds(), (a11y::Rect{50, 10, 90, 30}));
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
    if (!a11y_bus_support::tools_present()) GTEST_SKIP() << "needs dbus-run-session, at-spi2-core and python3-pyatspi";
    return a11y_bus_support::run_on_private_bus("UiAccessibilityBus.*");
  }
  a11y_bus_support::BusApp b;
  b.app.add_plugins(quorvel_core::TaskPoolPlugin{});
  b.app.add_plugins(quorvel_transform::plugins::TransformPlugin{});
  b.app.add_plugins(quorvel_hierarchy::HierarchyPlugin{});
  b.app.add_plugins(quorvel_input::InputPlugin{});
  b.app.init_resource<quorvel_asset::Assets<quorvel_image::image::Image>>();
  b.app.add_plugins(quorvel_ui::UiPlugin{});
  auto& w = b.app.world();
  quorvel_render::camera::camera::Camera c;
  c.computed.target_info = quorvel_render::camera::camera::RenderTargetInfo{{1600, 1200}, 2.0f};
  w.spawn(std::tuple{std::move(c)});

  const Entity play = w.spawn(std::tuple{placed(10, 20, 100, 30), quorvel_ui::Button{}}).id();
  quorvel_hierarchy::child_builder::spawn_child(w, play, quorvel_ui::Text{"Play"});
  const Entity score = w.spawn(std::tuple{placed(200, 0, 80, 20), quorvel_ui::Text{"Score"}, quorvel_ui::Label{}}).id();
  const Entity logo = w.spawn(std::tuple{placed(0, 100, 64, 64), quorvel_ui::ImageNode{}}).id();
  quorvel_hierarchy::child_builder::spawn_child(w, logo, quorvel_ui::Text{"Logo"});

  EXPECT_EQ(b.client("tree", "Score"),
            "application|Quorvel accessibility test\n"
            "  frame|Quorvel accessibility test|focused\n"
            "    image|Logo|0,100,64,64\n"
            "    push-button|Play|10,20,100,30\n"
            "    label|Score|200,0,80,20\n");

  w.get_mut<quorvel_ui::Text>(score)->text = "Score 10";
  w.get_mut<quorvel_ui::Label>(score);
  w.get_mut<quorvel_ui::Node>(logo)->left = Val::px(5);
  EXPECT_EQ(b.client("tree", "Score 10"),
            "application|Quorvel accessibility test\n"
            "  frame|Quorvel accessibility test|focused\n"
            "    image|Logo|5,100,64,64\n"
            "    push-button|Play|10,20,100,30\n"
            "    label|Score 10|200,0,80,20\n");
}

}  // namespace
}  // namespace ui_accessibility_bus_test
