/*
 * Runs the interface systems directly on a world, without an app or a schedule, so a test decides
 * when a frame happens. Nodes are made with root() and child(), and frame() then carries them from
 * camera choice and measuring through layout to global positions, stacking, clipping and text.
 * Focus is kept apart in focus_run(), which works on what the last frame() left. Whatever other
 * plugins would normally fill in, such as camera target sizes and visibility, is written by hand.
 */
#pragma once
// A main world with a primary window, a camera on it and the interface update systems run in
// their frame order, with global transforms worked out from the interface hierarchy.
#include <tuple>

#include "quorvel_ecs/event/collections.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_hierarchy/child_builder.hpp"
#include "quorvel_ui/quorvel_ui.hpp"
#include "text_resources.hpp"

namespace ui_world_support {

using quorvel_ecs::Entity;
using quorvel_ecs::World;
using quorvel_ecs::system::FunctionSystem;
using quorvel_transform::components::global_transform::GlobalTransform;
using quorvel_transform::components::transform::Transform;

struct UiWorld {
  World world;
  Entity window, camera;
  // The systems are members because each keeps its state from one run to the next; the constructor
  // initialises them once.
  FunctionSystem<&quorvel_ui::update::update_target_camera_system> cameras;
  FunctionSystem<&quorvel_ui::widget::image::update_image_content_size_system> images;
  FunctionSystem<&quorvel_text::text::detect_text_needs_rerender<quorvel_ui::Text>> text_changes;
  FunctionSystem<&quorvel_ui::widget::text::measure_text_system> measure_text;
  FunctionSystem<&quorvel_ui::layout::ui_layout_system> layout;
  FunctionSystem<&quorvel_ui::stack::ui_stack_system> stack;
  FunctionSystem<&quorvel_ui::update::update_clipping_system> clipping;
  FunctionSystem<&quorvel_ui::focus::ui_focus_system> focus;
  FunctionSystem<&quorvel_ui::widget::text::text_system> lay_out_text;

  explicit UiWorld(quorvel_math::UVec2 size = {800, 600}, float scale = 1.0f) {
    world.insert_resource(quorvel_ui::UiSurface{});
    world.insert_resource(quorvel_ui::UiScale{});
    world.insert_resource(quorvel_ui::UiStack{});
    // The events stay empty unless a test sends some; the resources are there for the systems that
    // read them.
    world.init_resource<quorvel_ecs::event::Events<quorvel_window::event::WindowResized>>();
    world.init_resource<quorvel_ecs::event::Events<quorvel_window::event::WindowScaleFactorChanged>>();
    world.init_resource<quorvel_input::button_input::ButtonInput<quorvel_input::mouse::MouseButton>>();
    world.init_resource<quorvel_input::touch::Touches>();
    world.init_resource<quorvel_asset::Assets<quorvel_image::image::Image>>();
    world.init_resource<quorvel_asset::Assets<quorvel_sprite::sprite::TextureAtlasLayout>>();
    quorvel_window::window::Window w;
    // The size is in physical pixels: 800 x 600 at scale 2 leaves 400 x 300 logical pixels.
    w.resolution.set_physical_size(size.x, size.y);
    w.resolution.set_base_scale_factor(scale);
    window = world.spawn(std::tuple{std::move(w), quorvel_window::window::PrimaryWindow{}}).id();
    // Gets the same size and scale as the window. The two are set separately, so a test that
    // changes the window must also change the camera.
    camera = spawn_camera(size, scale, 0);
    cameras.initialize(world);
    images.initialize(world);
    text_changes.initialize(world);
    measure_text.initialize(world);
    lay_out_text.initialize(world);
    layout.initialize(world);
    stack.initialize(world);
    clipping.initialize(world);
    focus.initialize(world);
  }
  // The text resources, with the built-in font under the default font id; text systems do
  // nothing without them.
  void enable_text() { ui_test_support::insert_text_resources(world); }
  Entity spawn_camera(quorvel_math::UVec2 size, float scale, std::int64_t order) {
    quorvel_render::camera::camera::Camera c;
    c.order = order;
    c.computed.target_info = quorvel_render::camera::camera::RenderTargetInfo{size, scale};
    return world.spawn(std::tuple{std::move(c)}).id();
  }
  Entity node(quorvel_ui::Node n) {
    Entity e = world.spawn(std::tuple{std::move(n)}).id();
    // No visibility system runs here, so a node is marked visible by hand.
    world.get_mut<quorvel_render::view::visibility::ViewVisibility>(e)->value = true;
    return e;
  }
  // The child is not added to roots; its global position comes through its parent in propagate().
  Entity child(Entity parent, quorvel_ui::Node n) {
    Entity e = node(std::move(n));
    quorvel_hierarchy::child_builder::attach_child(world, parent, e);
    return e;
  }
  // Interface nodes' translations are relative to their interface parent's centre.
  void propagate(Entity e, quorvel_math::Vec3 base, int depth = 0) {
    // A root has depth 0, so nodes down to depth 64 are placed and deeper ones keep their old
    // global transform.
    if (depth > 64) return;
    const Transform* t = world.get<Transform>(e);
    if (!t) return;
    // Only translations are added up; rotation and scale are left out and z is 0. A root at (400,
    // 300) with a child at (-350, -270) puts the child at (50, 30).
    const quorvel_math::Vec3 g{base.x + t->translation.x, base.y + t->translation.y, 0};
    *world.get_mut<GlobalTransform>(e) = GlobalTransform::from_translation(g);
    if (const auto* c = world.get<quorvel_hierarchy::components::children::Children>(e)) {
      for (Entity k : c->span()) propagate(k, g, depth + 1);
    }
  }
  // The order carries data forward: text is measured before layout needs its size, and laid out
  // once its node's size is known. Global positions are worked out right after layout, so the
  // later systems find this frame's and not the last one's.
  void frame() {
    cameras.run(world);
    images.run(world);
    text_changes.run(world);
    measure_text.run(world);
    layout.run(world);
    for (Entity root : roots) propagate(root, {0, 0, 0});
    stack.run(world);
    clipping.run(world);
    lay_out_text.run(world);
  }
  void focus_run() {
    // The input is cleared after the focus system has read it, since no input system does so here;
    // clearing first would hide the change.
    focus.run(world);
    (*world.get_resource_mut<quorvel_input::button_input::ButtonInput<quorvel_input::mouse::MouseButton>>()).clear();
  }
  // Only nodes made with root() are listed. One made with node() alone is laid out but gets no
  // global position from frame().
  std::vector<Entity> roots;
  Entity root(quorvel_ui::Node n) {
    Entity e = node(std::move(n));
    roots.push_back(e);
    return e;
  }
  const quorvel_ui::ComputedNode& computed(Entity e) { return *world.get<quorvel_ui::ComputedNode>(e); }
  // The local value, relative to the parent's centre, not the global position. The entity must
  // have a Transform, as the pointer is not checked.
  quorvel_math::Vec3 translation(Entity e) { return world.get<Transform>(e)->translation; }
};

}  // namespace ui_world_support
