#pragma once
// The interface benchmarks' world: one 1920x1080 camera on the primary window, and a tree of
// 1,000 nodes (root, 10 column panels, each with 9 rows of 10 nodes) whose first 2 row members
// are leaves a benchmark makes.
#include <tuple>

#include "quorvel_ecs/event/collections.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_hierarchy/child_builder.hpp"
#include "quorvel_ui/quorvel_ui.hpp"

namespace ui_bench_support {

using quorvel_ecs::Entity;
using quorvel_ecs::World;

inline void insert_layout_world(World& world) {
  world.insert_resource(quorvel_ui::UiSurface{});
  world.insert_resource(quorvel_ui::UiScale{});
  world.init_resource<quorvel_ecs::event::Events<quorvel_window::event::WindowResized>>();
  world.init_resource<quorvel_ecs::event::Events<quorvel_window::event::WindowScaleFactorChanged>>();
  world.spawn(std::tuple{quorvel_window::window::Window{}, quorvel_window::window::PrimaryWindow{}});
  quorvel_render::camera::camera::Camera c;
  c.computed.target_info = quorvel_render::camera::camera::RenderTargetInfo{{1920, 1080}, 1.0f};
  world.spawn(std::tuple{std::move(c)});
}

// `leaf(line, n)` spawns the n-th node (counted over every row member) below `line`; the other
// members are small fixed boxes. Returns the fixed box of panel 5, row 4, member 5.
template <class Leaf>
Entity spawn_panels(World& world, Leaf&& leaf) {
  using quorvel_ui::Node;
  using quorvel_ui::Val;
  namespace ui_node = quorvel_ui::ui_node;
  Node root;
  root.width = Val::percent(100);
  root.height = Val::percent(100);
  root.flex_wrap = ui_node::FlexWrap::Wrap;
  Entity r = world.spawn(std::tuple{root}).id();
  Entity marked;
  int n = 0;
  for (int p = 0; p < 10; ++p) {
    Node panel;
    panel.flex_direction = ui_node::FlexDirection::Column;
    panel.width = Val::percent(10);
    panel.padding = quorvel_ui::UiRect::all(Val::px(4));
    Entity pe = quorvel_hierarchy::child_builder::spawn_child(world, r, panel);
    for (int row = 0; row < 9; ++row) {
      Node line;
      line.flex_wrap = ui_node::FlexWrap::Wrap;
      line.column_gap = Val::px(2);
      line.margin.bottom = Val::px(3);
      Entity le = quorvel_hierarchy::child_builder::spawn_child(world, pe, line);
      for (int k = 0; k < 10; ++k, ++n) {
        if (k < 2) {
          leaf(le, n);
          continue;
        }
        Node box;
        box.width = Val::px(float(8 + n % 5));
        box.height = Val::px(10);
        Entity b = quorvel_hierarchy::child_builder::spawn_child(world, le, box);
        if (p == 5 && row == 4 && k == 5) marked = b;
      }
    }
  }
  return marked;
}

}  // namespace ui_bench_support
