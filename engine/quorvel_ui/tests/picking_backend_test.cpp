// The interface back end: with the picking plugins, a mouse over stacked laid-out nodes; on its
// own, hand-placed nodes under pointers, case by case.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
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
#include "quorvel_sprite/sprite.hpp"
#include "quorvel_transform/plugins.hpp"
#include "quorvel_ecs/event/collections.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ui/quorvel_ui.hpp"

namespace ui_picking_test_local {
namespace {
// Keeps copies of the events, so the test can look at them after the frame that sent them. It is
// emptied before each cursor move.
struct Sent {
  std::vector<quorvel_picking::backend::PointerHits> events;
};
void collect_ui_hits(quorvel_ecs::event::EventReader<quorvel_picking::backend::PointerHits> hits,
                     quorvel_ecs::ResMut<Sent> sent) {
  for (const auto& h : hits.read()) sent->events.push_back(h);
}
}  // namespace
}  // namespace ui_picking_test_local

// The namespace is closed for these two lines and opened again below, so that the macros stand at
// global scope, after both definitions and before the test makes a system of the function.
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
  // No window plugin is added in this test, so the window events are registered by hand, and so
  // are the image and atlas layout assets below.
  app.add_event<quorvel_window::event::WindowEvent>();
  app.add_event<quorvel_window::event::WindowResized>();
  app.add_event<quorvel_window::event::WindowScaleFactorChanged>();
  app.init_resource<quorvel_asset::Assets<quorvel_image::image::Image>>();
  app.init_resource<quorvel_asset::Assets<quorvel_sprite::sprite::TextureAtlasLayout>>();
  app.add_plugins(quorvel_picking::DefaultPickingPlugins{});
  app.add_plugins(quorvel_ui::UiPlugin{});
  app.init_resource<Sent>();
  // The collector has to run after the back end within the same frame, since each expectation
  // below reads `Sent` after a single update.
  app.add_systems(quorvel_app::PreUpdate{},
                  quorvel_ecs::schedule::config::SystemConfigs(quorvel_ecs::system::make_system<&collect_ui_hits>())
                      .in_set(quorvel_picking::PickingSet::Focus()));
  quorvel_window::window::Window w;
  w.resolution.set_physical_size(400, 300);
  const Entity window = app.world().spawn(std::tuple{std::move(w), quorvel_window::window::PrimaryWindow{}}).id();
  quorvel_render::camera::camera::Camera c;
  // The target size is written by hand. At scale 1 the cursor's logical position and the node's
  // physical pixels are the same numbers.
  c.computed.target_info = quorvel_render::camera::camera::RenderTargetInfo{{400, 300}, 1.0f};
  const Entity camera = app.world().spawn(std::tuple{std::move(c)}).id();

  Node panel;
  // The panel covers the whole 400x300 target, so a cursor anywhere inside it has at least the
  // root beneath it.
  panel.width = Val::px(400);
  panel.height = Val::px(300);
  const Entity root = app.world().spawn(std::tuple{panel}).id();
  Node box;
  // Absolute placement takes the boxes out of the flow, so the second can overlap the first
  // instead of being laid out beside it.
  box.position_type = quorvel_ui::ui_node::PositionType::Absolute;
  box.width = Val::px(100);
  box.height = Val::px(100);
  const Entity lower = quorvel_hierarchy::child_builder::spawn_child(app.world(), root, box);
  // The same box is used again with only its left edge moved: the lower node spans x from 0 to
  // 100, the upper from 50 to 150, and they overlap between 50 and 100.
  box.left = Val::px(50);
  const Entity upper = quorvel_hierarchy::child_builder::spawn_child(app.world(), root, box);
  // The first flag says whether the node blocks what lies below it. The lower box and the root get
  // no such component and therefore block.
  app.world().entity_mut(upper).insert(quorvel_picking::PickingBehavior{false, true});
  // The pointer is used without a check, so all three entities must already have the component
  // from being spawned with a `Node`.
  for (Entity e : {root, lower, upper}) {
    app.world().get_mut<quorvel_render::view::visibility::InheritedVisibility>(e)->value = true;
  }
  app.update();  // laid out and stacked

  // Moves the cursor, runs one frame and returns the entities hit, in the order they were sent.
  // The clearing comes before the update, so hits from an earlier position or from the first frame
  // are not counted.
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
  // At x 120 the cursor is past the lower box, which ends at 100, but still in the upper one, so
  // the next node down is the root.
  EXPECT_EQ(at(120, 50), (std::vector<Entity>{upper, root}));
  // This point is outside both boxes, which end at x 150 and y 100, and leaves the panel alone.
  EXPECT_EQ(at(300, 250), (std::vector<Entity>{root}));
}

}  // namespace
}  // namespace ui_picking_test_local

// The back end on its own over hand-placed nodes: 400x300 camera on the primary window.
namespace ui_picking_cases {
namespace {

using quorvel_ecs::Entity;
using quorvel_math::Vec2;
using quorvel_picking::backend::PointerHits;
using quorvel_render::camera::camera::Camera;

// Describes one node in the camera's physical pixels. The defaults cover x from 150 to 250 and y
// from 100 to 200, the middle of the 400x300 target, and the case tables are worked out from these
// numbers.
struct PlacedNode {
  Vec2 centre{200, 150};
  Vec2 size{100, 100};
  // Given as the minimum and the maximum corner, in the same pixels as the centre. Without a value
  // the node gets no `CalculatedClip`.
  std::optional<quorvel_ui::ui_node::Rect> clip;
  std::optional<quorvel_picking::PickingBehavior> behavior;
  std::optional<bool> visible = true;  // none: no ViewVisibility at all
  float top_left_radius = 0;

  // One field changed from the defaults above.
  static PlacedNode at(Vec2 centre, Vec2 size) {
    PlacedNode n;
    n.centre = centre;
    n.size = size;
    return n;
  }
  static PlacedNode sized(Vec2 size) { return at({200, 150}, size); }
  static PlacedNode clipped(quorvel_ui::ui_node::Rect clip) {
    PlacedNode n;
    n.clip = clip;
    return n;
  }
  static PlacedNode behaving(quorvel_picking::PickingBehavior behavior) {
    PlacedNode n;
    n.behavior = behavior;
    return n;
  }
  // Takes an optional so that a case can tell a node that is hidden (false) from one that lacks
  // the component (nullopt).
  static PlacedNode visibility(std::optional<bool> visible) {
    PlacedNode n;
    n.visible = visible;
    return n;
  }
  static PlacedNode rounded(float top_left) {
    PlacedNode n;
    n.top_left_radius = top_left;
    return n;
  }
};

// A bare world with one window, one camera and the picking system, run directly without an
// application or schedule. No layout pass runs, so sizes, positions and stack order are exactly
// what the test puts in.
struct PickWorld {
  quorvel_ecs::World world;
  Entity window, camera;
  quorvel_ecs::system::FunctionSystem<&quorvel_ui::picking_backend::ui_picking> system;

  PickWorld() {
    world.init_resource<quorvel_ecs::event::Events<PointerHits>>();
    world.insert_resource(quorvel_ui::UiStack{});
    window = world.spawn(std::tuple{quorvel_window::window::PrimaryWindow{}}).id();
    // This camera has order 0 and covers the whole target. Nodes placed without a target camera
    // are picked through it.
    camera = add_camera(0, 1.0f);
    // The system is initialised once, after its resources exist, and must be before the first
    // `run`.
    system.initialize(world);
  }
  Entity add_camera(std::int64_t order, float scale,
                    std::optional<quorvel_render::camera::viewport::Viewport> vp = {}) {
    Camera c;
    c.order = order;
    c.viewport = vp;
    c.computed.target_info = quorvel_render::camera::camera::RenderTargetInfo{{400, 300}, scale};
    return world.spawn(std::tuple{std::move(c)}).id();
  }
  Entity node(const PlacedNode& s, std::optional<Entity> target = {}) {
    quorvel_ui::ComputedNode computed;
    // The size goes straight into the computed component, and the translation below is the node's
    // centre, not its corner.
    computed.size = s.size;
    computed.border_radius.top_left = s.top_left_radius;
    auto e = world.spawn(
        std::tuple{computed, quorvel_transform::components::global_transform::GlobalTransform::from_translation(
                                 {s.centre.x, s.centre.y, 0})});
    if (s.clip) e.insert(quorvel_ui::CalculatedClip{*s.clip});
    if (s.behavior) e.insert(*s.behavior);
    if (s.visible) e.insert(quorvel_render::view::visibility::ViewVisibility{*s.visible});
    if (target) e.insert(quorvel_ui::TargetCamera{*target});
    world.resource<quorvel_ui::UiStack>().nodes.push_back(e.id());  // each new node on top
    return e.id();
  }
  void pointer(std::optional<Vec2> at, quorvel_picking::pointer::PointerId id = {}) {
    quorvel_picking::pointer::PointerLocation location;
    // Without a position the pointer entity is still spawned, but its location stays empty, as for
    // a pointer over no target.
    if (at)
      location.location =
          quorvel_picking::pointer::Location{quorvel_render::camera::NormalizedRenderTarget::window(window), *at};
    world.spawn(std::tuple{id, location});
  }
  // Runs the system once and returns copies of what it sent. The events are read from the newer
  // buffer, where they lie until the next buffer swap.
  std::vector<PointerHits> run() {
    system.run(world);
    auto& events = world.resource<quorvel_ecs::event::Events<PointerHits>>();
    std::vector<PointerHits> out;
    for (const auto& e : events.newer_events.events) out.push_back(e.event);
    // Events are held in two buffers and one update only retires the newer one. The second update
    // drops them, so another `run` would start from nothing.
    events.update();
    events.update();
    return out;
  }
};

TEST(UiPickingCases, OneNodeUnderOnePointer) {
  struct Case {
    const char* name;
    PlacedNode node;
    Vec2 at;
    bool hit;
  };
  // The two kinds of edge differ: x 150 on the node's own outline misses, while x 175 on the
  // clip's edge hits. The rounded corner is a circle of radius 10 about (160, 110): (151, 101)
  // lies about 12.7 from its centre and misses, (155, 105) lies about 7.1 away and hits.
  const Case cases[] = {
      {"inside", {}, {200, 150}, true},
      {"exactly on the outline", {}, {150, 150}, false},
      {"on the clip's edge", PlacedNode::clipped({{175, 0}, {400, 300}}), {175, 150}, true},
      {"just outside the clip", PlacedNode::clipped({{175, 0}, {400, 300}}), {174.9f, 150}, false},
      {"clip wholly outside", PlacedNode::clipped({{300, 0}, {400, 300}}), {200, 150}, false},
      {"cut-off rounded corner", PlacedNode::rounded(10), {151, 101}, false},
      {"inside the rounded corner", PlacedNode::rounded(10), {155, 105}, true},
      {"zero width and height", PlacedNode::sized({0, 0}), {200, 150}, false},
      {"zero width", PlacedNode::sized({0, 100}), {200, 150}, false},
      {"zero height", PlacedNode::sized({100, 0}), {200, 150}, false},
      {"not visible", PlacedNode::visibility(false), {200, 150}, false},
      {"without a visibility", PlacedNode::visibility(std::nullopt), {200, 150}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PickWorld p;
    const Entity n = p.node(c.node);
    p.pointer(c.at);
    const auto hits = p.run();
    if (!c.hit) {
      // A miss sends no event at all, rather than an event with an empty list.
      EXPECT_TRUE(hits.empty());
      continue;
    }
    ASSERT_EQ(hits.size(), 1u);
    ASSERT_EQ(hits[0].hits.size(), 1u);
    EXPECT_EQ(hits[0].hits[0].first, n);
    EXPECT_EQ(hits[0].hits[0].second.camera, p.camera);
    // The topmost node has depth 0, and interface hits carry no position.
    EXPECT_EQ(hits[0].hits[0].second.depth, 0.0f);
    EXPECT_FALSE(hits[0].hits[0].second.position.has_value());
    // The event's order is the camera's order plus a half, here 0 + 0.5, which places the
    // interface above what the same camera shows and below a camera of order 1.
    EXPECT_EQ(hits[0].order, 0.5f);
  }
}

TEST(UiPickingCases, StackedNodesTopMostFirstCutAtTheFirstBlocker) {
  struct Case {
    const char* name;
    PlacedNode upper;
    std::vector<int> picks;  // 0 the lower node, 1 the upper
  };
  // The picks are listed topmost first, so {1, 0} means the upper node and then the lower. An
  // upper node that is not hit itself must not block either.
  const Case cases[] = {
      {"upper without picking behaviour blocks", {}, {1}},
      {"upper letting lower ones through", PlacedNode::behaving({false, true}), {1, 0}},
      {"upper blocking explicitly", PlacedNode::behaving({true, false}), {1}},
      {"invisible upper neither hit nor blocking", PlacedNode::visibility(false), {0}},
      {"upper clipped away", PlacedNode::clipped({{0, 0}, {10, 10}}), {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PickWorld p;
    // The lower node has to be made first, because `node` puts each new one on top of the stack.
    const Entity lower = p.node({});
    const Entity upper = p.node(c.upper);
    p.pointer(Vec2{200, 150});
    const auto hits = p.run();
    ASSERT_EQ(hits.size(), 1u);
    ASSERT_EQ(hits[0].hits.size(), c.picks.size());
    // The expected depth is a running float sum in steps of 0.00001, since `EXPECT_EQ` compares
    // floats exactly.
    float depth = 0.0f;
    for (std::size_t i = 0; i < c.picks.size(); ++i) {
      EXPECT_EQ(hits[0].hits[i].first, c.picks[i] ? upper : lower);
      EXPECT_EQ(hits[0].hits[i].second.depth, depth);
      depth += 0.00001f;
    }
  }
}

TEST(UiPickingCases, PointersMeetEachCameraInItsViewportsPhysicalPixels) {
  PickWorld p;
  // Viewport at (100, 50) on a target of scale 2: the pointer at (60, 40) sits at (20, 30).
  const Entity zoomed = p.add_camera(3, 2.0f, quorvel_render::camera::viewport::Viewport{{100, 50}, {200, 100}, {}});
  const Entity back = p.add_camera(-1, 1.0f);
  p.world.get_mut<Camera>(back)->is_active = false;  // inactive cameras are picked on too
  // The position is scaled first and then shifted by the viewport's corner: 60 * 2 - 100 = 20 and
  // 40 * 2 - 50 = 30. The node is only 2 pixels wide, so a wrong conversion misses it.
  const Entity small = p.node(PlacedNode::at({20, 30}, {2, 2}), zoomed);
  p.node(PlacedNode::at({120, 80}, {2, 2}), zoomed);  // where an unshifted position would land
  // This camera has scale 1 and no viewport, so the same pointer stays at (60, 40).
  const Entity on_back = p.node(PlacedNode::at({60, 40}, {10, 10}), back);
  p.node(PlacedNode::at({300, 300}, {10, 10}));  // the default camera's node, not under the pointer
  p.pointer(Vec2{60, 40});
  auto hits = p.run();
  // There is one event for each camera with a hit. The default camera has a node but no hit, and
  // adds none.
  ASSERT_EQ(hits.size(), 2u);
  // Sorting by order keeps the test from depending on which camera is handled first. The orders
  // become -1 + 0.5 = -0.5 and 3 + 0.5 = 3.5.
  std::sort(hits.begin(), hits.end(), [](const PointerHits& a, const PointerHits& b) { return a.order < b.order; });
  EXPECT_EQ(hits[0].order, -0.5f);
  ASSERT_EQ(hits[0].hits.size(), 1u);
  EXPECT_EQ(hits[0].hits[0].first, on_back);
  EXPECT_EQ(hits[0].hits[0].second.camera, back);
  EXPECT_EQ(hits[1].order, 3.5f);
  ASSERT_EQ(hits[1].hits.size(), 1u);
  EXPECT_EQ(hits[1].hits[0].first, small);
  EXPECT_EQ(hits[1].hits[0].second.camera, zoomed);
}

TEST(UiPickingCases, NothingIsSentWithoutALocationAHitOrAPrimaryWindow) {
  {
    PickWorld p;
    p.node({});
    p.pointer(std::nullopt);
    EXPECT_TRUE(p.run().empty()) << "a pointer over no target";
  }
  {
    PickWorld p;
    p.pointer(Vec2{200, 150});
    EXPECT_TRUE(p.run().empty()) << "an empty stack";
  }
  // One primary window is the normal state of `PickWorld`, so only none and two are tried. For
  // none, the marker is removed while the window entity stays.
  for (int windows : {0, 2}) {
    SCOPED_TRACE(windows);
    PickWorld p;
    p.node({});
    p.pointer(Vec2{200, 150});
    if (windows == 0) p.world.entity_mut(p.window).remove<quorvel_window::window::PrimaryWindow>();
    if (windows == 2) p.world.spawn(std::tuple{quorvel_window::window::PrimaryWindow{}});
    EXPECT_TRUE(p.run().empty()) << "a camera on the primary window while there is no single one";
  }
}

// Twenty pointers over a row of twenty nodes, one id borne by a second, later entity: one event
// per id in the order the ids were first met, each with its own node, the twice-borne id's at the
// later entity's position.
TEST(UiPickingCases, ManyPointersEachHitTheirOwnNode) {
  using quorvel_picking::pointer::PointerId;
  PickWorld p;
  std::vector<Entity> row;
  // The centres run from 10 to 390 in steps of 20 and each node is 20 wide, so the row fills the
  // target without gaps and each pointer is well inside exactly one node.
  for (int i = 0; i < 20; ++i) row.push_back(p.node(PlacedNode::at({10.0f + 20.0f * float(i), 150}, {20, 20})));
  for (int i = 0; i < 20; ++i) p.pointer(Vec2{10.0f + 20.0f * float(i), 150}, PointerId::touch(std::uint64_t(i)));
  // This is the 21st pointer entity but a repeated id. Its x of 390 is the centre of node 19,
  // while the first bearer of id 3 sits over node 3 at x 70.
  p.pointer(Vec2{390, 150}, PointerId::touch(3));
  const auto hits = p.run();
  ASSERT_EQ(hits.size(), 20u);
  for (std::size_t i = 0; i < hits.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(hits[i].pointer, PointerId::touch(i));
    ASSERT_EQ(hits[i].hits.size(), 1u);
    // For id 3 the later entity has replaced the earlier position, but the event keeps the place
    // of the first, so index 3 expects node 19. Node 19 is thus hit by two ids.
    EXPECT_EQ(hits[i].hits[0].first, row[i == 3 ? 19 : i]);
  }
}

TEST(UiPickingCasesDeath, ANegativeNodeSizeIsAProgrammingError) {
  PickWorld p;
  p.node(PlacedNode::sized({-1, 10}));
  p.pointer(Vec2{200, 150});
  // The statement runs in a child process, so the abort does not end the test run. A size of zero
  // is merely a miss, as the table above shows; only a negative one stops.
  EXPECT_DEATH(p.run(), "Rect size must be positive");
}

}  // namespace
}  // namespace ui_picking_cases
