// The interface back end with the picking plugins: a mouse over stacked nodes on a 400x300
// window, top-most first, cut at the first node that blocks.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "quorvel_app/app.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_core/quorvel_core.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_hierarchy/child_builder.hpp"
#include "quorvel_hierarchy/plugins.hpp"
#include "quorvel_input/plugin.hpp"
#include "quorvel_picking/quorvel_picking.hpp"
#include "quorvel_transform/plugins.hpp"
#include "quorvel_ui/quorvel_ui.hpp"

namespace ui_picking_test_local {
namespace {
struct Sent {
  std::vector<quorvel_picking::backend::PointerHits> events;
};
void collect_ui_hits(quorvel_ecs::event::EventReader<quorvel_picking::backend::PointerHits> hits,
                     quorvel_ecs::ResMut<Sent> sent) {
  for (const auto& h : hits.read()) sent->events.push_back(h);
}
}  // namespace
}  // namespace ui_picking_test_local

QUORVEL_TYPE(ui_picking_test_local::Sent);
QUORVEL_SYSTEM(ui_picking_test_local::collect_ui_hits);

namespace ui_picking_test_local {
namespace {

using quorvel_ecs::Entity;
using quorvel_ui::Node;
using quorvel_ui::Val;

TEST(UiPicking, TopMostFirstCutAtTheFirstBlockingNode) {
  quorvel_app::App app;
  app.add_plugins(quorvel_core::TaskPoolPlugin{});
  app.add_plugins(quorvel_transform::plugins::TransformPlugin{});
  app.add_plugins(quorvel_hierarchy::HierarchyPlugin{});
  app.add_plugins(quorvel_input::InputPlugin{});
  app.add_event<quorvel_window::event::WindowEvent>();
  app.add_event<quorvel_window::event::WindowResized>();
  app.add_event<quorvel_window::event::WindowScaleFactorChanged>();
  app.init_resource<quorvel_asset::Assets<quorvel_image::image::Image>>();
  app.add_plugins(quorvel_picking::DefaultPickingPlugins{});
  app.add_plugins(quorvel_ui::UiPlugin{});
  app.init_resource<Sent>();
  app.add_systems(quorvel_app::PreUpdate{},
                  quorvel_ecs::schedule::config::SystemConfigs(quorvel_ecs::system::make_system<&collect_ui_hits>())
                      .in_set(quorvel_picking::PickingSet::Focus()));
  quorvel_window::window::Window w;
  w.resolution.set_physical_size(400, 300);
  const Entity window = app.world().spawn(std::tuple{std::move(w), quorvel_window::window::PrimaryWindow{}}).id();
  quorvel_render::camera::camera::Camera c;
  c.computed.target_info = quorvel_render::camera::camera::RenderTargetInfo{{400, 300}, 1.0f};
  const Entity camera = app.world().spawn(std::tuple{std::move(c)}).id();

  Node panel;
  panel.width = Val::px(400);
  panel.height = Val::px(300);
  const Entity root = app.world().spawn(std::tuple{panel}).id();
  Node box;
  box.position_type = quorvel_ui::ui_node::PositionType::Absolute;
  box.width = Val::px(100);
  box.height = Val::px(100);
  const Entity lower = quorvel_hierarchy::child_builder::spawn_child(app.world(), root, box);
  box.left = Val::px(50);
  const Entity upper = quorvel_hierarchy::child_builder::spawn_child(app.world(), root, box);
  app.world().entity_mut(upper).insert(quorvel_picking::PickingBehavior{false, true});
  for (Entity e : {root, lower, upper}) {
    app.world().get_mut<quorvel_render::view::visibility::InheritedVisibility>(e)->value = true;
  }
  app.update();  // laid out and stacked

  auto at = [&](float x, float y) {
    app.world().resource<quorvel_ecs::event::Events<quorvel_window::event::WindowEvent>>().send(
        {quorvel_window::event::CursorMoved{window, {x, y}, std::nullopt}});
    app.world().resource<Sent>().events.clear();
    app.update();
    std::vector<Entity> out;
    for (const auto& h : app.world().resource<Sent>().events) {
      for (const auto& [e, hit] : h.hits) {
        EXPECT_EQ(hit.camera, camera);
        out.push_back(e);
      }
    }
    return out;
  };
  // The upper node lets the ones below be picked; the lower one blocks the panel.
  EXPECT_EQ(at(75, 50), (std::vector<Entity>{upper, lower}));
  EXPECT_EQ(at(120, 50), (std::vector<Entity>{upper, root}));
  EXPECT_EQ(at(300, 250), (std::vector<Entity>{root}));
}

}  // namespace
}  // namespace ui_picking_test_local
