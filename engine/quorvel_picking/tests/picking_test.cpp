// Picking end to end in an application: window events for the mouse and touches, a test back
// end that reports a scripted hit layout each frame, and the pointer events, hover maps and
// interaction states that come out; rays from cameras with viewports.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "quorvel_app/app.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_ecs/observer/runner.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_hierarchy/child_builder.hpp"
#include "quorvel_hierarchy/components/parent.hpp"
#include "quorvel_ecs/reflect/app_type_registry.hpp"
#include "quorvel_picking/quorvel_picking.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_reflect/type_registry.hpp"
#include "quorvel_utils/testing.hpp"

namespace picking_test_local {
namespace {

using namespace quorvel_picking;
using namespace quorvel_picking::events;
using pointer::PointerId;
using quorvel_app::App;
using quorvel_ecs::Entity;
using quorvel_ecs::event::Events;

// The hits the test back end reports this frame, sent as given.
struct TestHits {
  // Stays in place until it is replaced, so a frame without a new layout reports the previous hits
  // again.
  std::vector<backend::PointerHits> hits;
};
// Copies the layout into the event queue and leaves the resource untouched, which is what makes
// hovering last across frames.
void test_backend(quorvel_ecs::Res<TestHits> layout, quorvel_ecs::event::EventWriter<backend::PointerHits> out) {
  for (const auto& h : layout->hits) out.send(h);
}

struct Log {
  std::vector<std::string> lines;
  // Leaves the log empty, so each call returns just the lines written since the one before.
  std::vector<std::string> take() { return std::exchange(lines, {}); }
};

// Declared without a body, so logging an event kind that has no specialization below fails to
// compile instead of printing a wrong name.
template <class K>
struct KindName;
// The unqualified name becomes the text, so Over is logged as "Over". The closing semicolon comes
// from the place of use.
#define PICKING_TEST_KIND(K)                 \
  template <>                                \
  struct KindName<K> {                       \
    static constexpr const char* value = #K; \
  }
PICKING_TEST_KIND(Over);
PICKING_TEST_KIND(Out);
PICKING_TEST_KIND(Down);
PICKING_TEST_KIND(Up);
PICKING_TEST_KIND(Click);
PICKING_TEST_KIND(Move);
PICKING_TEST_KIND(DragStart);
PICKING_TEST_KIND(Drag);
PICKING_TEST_KIND(DragEnd);
PICKING_TEST_KIND(DragEnter);
PICKING_TEST_KIND(DragOver);
PICKING_TEST_KIND(DragLeave);
PICKING_TEST_KIND(DragDrop);
PICKING_TEST_KIND(Cancel);

struct Names {
  std::vector<std::pair<Entity, std::string>> names;
  // A linear search over the few named entities. An entity without a name falls back to its id
  // text, so an unexpected target still shows up in a failed comparison.
  std::string of(Entity e) const {
    for (const auto& [k, v] : names)
      if (k == e) return v;
    return e.to_string();
  }
};

// Builds one log line for each event: the kind, the target's name, and the dragged or dropped
// entity in brackets if the payload has one. A drag of A that enters B gives "DragEnter B(A)".
template <class K>
void log_event(quorvel_ecs::Trigger<Pointer<K>> trigger, quorvel_ecs::ResMut<Log> log, quorvel_ecs::Res<Names> names) {
  // Propagated visits are logged only at the target itself.
  if (trigger.target() != trigger.event().target) return;
  std::string line = std::string(KindName<K>::value) + " " + names->of(trigger.event().target);
  // Checked at compile time for each kind, so payloads without this field need no branch or
  // overload of their own.
  if constexpr (requires { trigger.event().payload.dragged; })
    line += "(" + names->of(trigger.event().payload.dragged) + ")";
  if constexpr (requires { trigger.event().payload.dropped; })
    line += "(" + names->of(trigger.event().payload.dropped) + ")";
  log->lines.push_back(line);
}

// The path of a bubbling event: where each visit took place, next to the target the event was sent
// to. The two lists grow together, one entry per visit.
struct Visits {
  std::vector<Entity> at;
  std::vector<Entity> targets;
  std::optional<Entity> stop_at;
};
void record_visit(quorvel_ecs::Trigger<Pointer<Over>> t, quorvel_ecs::ResMut<Visits> v) {
  v->at.push_back(t.target());
  v->targets.push_back(t.event().target);
  // An empty stop_at equals no entity, so by default the event travels on to the top. If it
  // matches, the current visit is already recorded and the ancestors above are not reached.
  if (v->stop_at == t.target()) t.propagate(false);
}

// A hover highlight: every entity the event reaches gets a marker, through a command.
struct Highlighted {};
void highlight(quorvel_ecs::Trigger<Pointer<Over>> t, quorvel_ecs::Commands commands) {
  commands.entity(t.target()).insert(Highlighted{});
}
// An outliner's drop handler: what was dropped becomes the last child of where it was dropped.
void reparent_on_drop(quorvel_ecs::Trigger<Pointer<DragDrop>> t, quorvel_ecs::Commands commands) {
  // The event also visits the ancestors of the drop target, with event().target unchanged. Without
  // this check each of those visits would queue the same reparenting again.
  if (t.target() != t.event().target) return;
  quorvel_hierarchy::child_builder::add_child(commands, t.event().target, t.event().payload.dropped);
}

// The pointer entities whose press or location was written this frame.
struct Written {
  std::vector<Entity> presses, locations;
};
// Appends to the lists and never clears them, so a test must reset Written before the frame it
// wants to measure.
void record_written(quorvel_ecs::Query<Entity, quorvel_ecs::query::filter::Changed<pointer::PointerPress>> presses,
                    quorvel_ecs::Query<Entity, quorvel_ecs::query::filter::Changed<pointer::PointerLocation>> locations,
                    quorvel_ecs::ResMut<Written> written) {
  for (Entity e : presses) written->presses.push_back(e);
  for (Entity e : locations) written->locations.push_back(e);
}

}  // namespace
}  // namespace picking_test_local

// These registrations stand outside the test's namespaces because they are written with full names
// from global scope.
QUORVEL_TYPE(picking_test_local::Highlighted);
QUORVEL_TYPE(picking_test_local::Written);
QUORVEL_SYSTEM(picking_test_local::record_written);
QUORVEL_SYSTEM(picking_test_local::highlight);
QUORVEL_SYSTEM(picking_test_local::reparent_on_drop);
QUORVEL_TYPE(picking_test_local::TestHits);
QUORVEL_TYPE(picking_test_local::Log);
QUORVEL_TYPE(picking_test_local::Names);
QUORVEL_TYPE(picking_test_local::Visits);
QUORVEL_SYSTEM(picking_test_local::test_backend);
QUORVEL_SYSTEM(picking_test_local::record_visit);
// A specialization has to be declared in a namespace that encloses its template, hence the use at
// global scope. Each event type is passed fully qualified, so the name for Over reads
// "picking_test_local::log_event<quorvel_picking::events::Over>".
#define PICKING_TEST_OBSERVER_NAME(K)                                                            \
  template <>                                                                                    \
  struct quorvel_ecs::system::function_system::SystemNameOf<&picking_test_local::log_event<K>> { \
    static constexpr std::string_view value = "picking_test_local::log_event<" #K ">";           \
  }
PICKING_TEST_OBSERVER_NAME(quorvel_picking::events::Over);
PICKING_TEST_OBSERVER_NAME(quorvel_picking::events::Out);
PICKING_TEST_OBSERVER_NAME(quorvel_picking::events::Down);
PICKING_TEST_OBSERVER_NAME(quorvel_picking::events::Up);
PICKING_TEST_OBSERVER_NAME(quorvel_picking::events::Click);
PICKING_TEST_OBSERVER_NAME(quorvel_picking::events::Move);
PICKING_TEST_OBSERVER_NAME(quorvel_picking::events::DragStart);
PICKING_TEST_OBSERVER_NAME(quorvel_picking::events::Drag);
PICKING_TEST_OBSERVER_NAME(quorvel_picking::events::DragEnd);
PICKING_TEST_OBSERVER_NAME(quorvel_picking::events::DragEnter);
PICKING_TEST_OBSERVER_NAME(quorvel_picking::events::DragOver);
PICKING_TEST_OBSERVER_NAME(quorvel_picking::events::DragLeave);
PICKING_TEST_OBSERVER_NAME(quorvel_picking::events::DragDrop);
PICKING_TEST_OBSERVER_NAME(quorvel_picking::events::Cancel);

namespace picking_test_local {
namespace {

// The fold over the comma operator spawns one observer entity per kind, from left to right.
template <class... K>
void observe_all(App& app) {
  (app.world().spawn(std::tuple{quorvel_ecs::Observer::make<&log_event<K>>()}), ...);
}

// An application with the picking plugins, the scripted back end, a logging observer for each
// event kind, a primary window and three empty entities named A, B and C. A test sets a layout
// with hover, queues window events, and calls frame to run one update and collect the lines.
struct PickingApp {
  App app;
  Entity window, a, b, c;
  PickingApp() {
    // The fixture adds no window or input plugins, so it registers these two queues itself before
    // picking is added.
    app.add_event<quorvel_window::event::WindowEvent>();
    app.add_event<quorvel_input::touch::TouchInput>();
    app.add_plugins(DefaultPickingPlugins{});
    app.init_resource<TestHits>();
    app.init_resource<Log>();
    // In the Backend stage the hits are sent after pointer input has been applied and before the
    // focus stage, so a layout set before an update counts in that same update.
    app.add_systems(quorvel_app::PreUpdate{},
                    quorvel_ecs::schedule::config::SystemConfigs(quorvel_ecs::system::make_system<&test_backend>())
                        .in_set(PickingSet::Backend()));
    observe_all<Over, Out, Down, Up, Click, Move, DragStart, Drag, DragEnd, DragEnter, DragOver, DragLeave, DragDrop,
                Cancel>(app);
    window = app.world().spawn(std::tuple{quorvel_window::window::PrimaryWindow{}}).id();
    a = app.world().spawn_empty().id();
    b = app.world().spawn_empty().id();
    c = app.world().spawn_empty().id();
    // Inserted last because it needs the ids of the spawned entities. The observers take Names as
    // a parameter, so it has to exist before the first frame.
    app.world().insert_resource(Names{{{a, "A"}, {b, "B"}, {c, "C"}}});
  }
  // Replaces the whole layout with one record for one pointer. An empty list makes a record
  // without hits, which moves the pointer off everything. Order is the layer, and depth ranks the
  // hits within it.
  void hover(std::vector<std::pair<Entity, float>> layout, PointerId pointer = PointerId::mouse(), float order = 0) {
    backend::PointerHits h{pointer, {}, order};
    // The hit's camera field is filled with the window entity; these tests use neither camera
    // rendering nor hit positions.
    for (auto [e, depth] : layout) h.hits.push_back({e, backend::HitData{window, depth, std::nullopt, std::nullopt}});
    app.world().resource<TestHits>().hits = {h};
  }
  void send(quorvel_window::event::WindowEvent e) {
    app.world().resource<Events<quorvel_window::event::WindowEvent>>().send(std::move(e));
  }
  void cursor(float x, float y) { send({quorvel_window::event::CursorMoved{window, {x, y}, std::nullopt}}); }
  // Sends just the left button, which arrives as the primary pointer button.
  void button(bool down) {
    send({quorvel_input::mouse::MouseButtonInput{
        quorvel_input::mouse::MouseButton::Left,
        down ? quorvel_input::ButtonState::Pressed : quorvel_input::ButtonState::Released, window}});
  }
  // Runs one update and empties the log. A test that calls app.update() directly leaves its lines
  // there for the next take.
  std::vector<std::string> frame() {
    app.update();
    return app.world().resource<Log>().take();
  }
  // Goes through the pointer map, so at least one frame with input processing must have run;
  // before that, value() throws on the empty optional.
  Entity mouse() { return app.world().resource<pointer::PointerMap>().get_entity(PointerId::mouse()).value(); }
};

using Lines = std::vector<std::string>;

TEST(PickingEvents, AScriptedDragFromOneEntityOntoAnother) {
  PickingApp p;
  // One step is one frame: the layout under the mouse, the events sent before the update, and the
  // exact lines expected in order. State such as the held button and the running drag carries over
  // from step to step.
  struct Step {
    const char* what;
    std::vector<Entity> layout;
    std::function<void(PickingApp&)> input;
    Lines want;
  };
  // The cursor goes from x 10 to 12 to 20, and both moves with the button held yield Drag. The
  // repeated move to (20, 10) has a zero delta and yields Move without Drag or DragOver. The
  // release over B brings no Click, because the press was on A.
  const Step steps[] = {
      {"move onto A", {p.a}, [](PickingApp& q) { q.cursor(10, 10); }, {"Over A", "Move A"}},
      {"press", {p.a}, [](PickingApp& q) { q.button(true); }, {"Down A"}},
      {"first move starts the drag",
       {p.a},
       [](PickingApp& q) { q.cursor(12, 10); },
       {"DragStart A", "Drag A", "Move A"}},
      {"onto B",
       {p.b},
       [](PickingApp& q) { q.cursor(20, 10); },
       {"Out A", "DragLeave A(A)", "DragEnter B(A)", "Over B", "Drag A", "DragOver B(A)", "Move B"}},
      {"a move to the same place", {p.b}, [](PickingApp& q) { q.cursor(20, 10); }, {"Move B"}},
      {"release over B",
       {p.b},
       [](PickingApp& q) { q.button(false); },
       {"Up B", "DragDrop B(A)", "DragEnd A", "DragLeave B(A)"}},
      {"leave", {}, [](PickingApp&) {}, {"Out B"}},
      // Press and release on one entity without moving.
      {"back onto A", {p.a}, [](PickingApp& q) { q.cursor(11, 11); }, {"Over A", "Move A"}},
      {"press and release",
       {p.a},
       [](PickingApp& q) {
         // Both edges fall in one frame with no move between them, so the result is a click and no
         // drag event.
         q.button(true);
         q.button(false);
       },
       {"Down A", "Click A", "Up A"}},
  };
  for (const Step& s : steps) {
    std::vector<std::pair<Entity, float>> layout;
    for (Entity e : s.layout) layout.push_back({e, 1.0f});
    p.hover(layout);
    s.input(p);
    // Compares whole lists, so a missing line, an extra line and a changed order all fail, and the
    // step's text tells which frame it was.
    EXPECT_EQ(p.frame(), s.want) << s.what;
  }
  // The buffered copies are in their queues too.
  EXPECT_GT(p.app.world().resource<Events<Pointer<Click>>>().len(), 0u);
}

TEST(PickingEvents, TriggersBubbleToAncestorsUntilStopped) {
  PickingApp p;
  using quorvel_hierarchy::components::parent::Parent;
  // Builds the chain A under B under C by inserting the Parent component directly.
  p.app.world().entity_mut(p.a).insert(std::tuple{Parent{p.b}});
  p.app.world().entity_mut(p.b).insert(std::tuple{Parent{p.c}});
  p.app.init_resource<Visits>();
  p.app.world().spawn(std::tuple{quorvel_ecs::Observer::make<&record_visit>()});
  p.hover({{p.a, 1.0f}});
  p.cursor(1, 1);
  p.frame();
  const Visits& v = p.app.world().resource<Visits>();
  // The target comes first, then each ancestor from the nearest upwards.
  EXPECT_EQ(v.at, (std::vector<Entity>{p.a, p.b, p.c}));
  // The event keeps naming A at every stop; the entity being visited is given by the trigger
  // alone.
  EXPECT_EQ(v.targets, (std::vector<Entity>{p.a, p.a, p.a}));
  // Stopped at B: C is not reached, the buffered copy is still there.
  p.app.world().resource<Visits>() = Visits{{}, {}, p.b};
  // Over is sent when an entity becomes hovered, so the pointer must leave A for one frame before
  // it can enter again.
  p.hover({});
  p.frame();
  // No cursor event is sent here: the change in the hits is enough for a new Over.
  p.hover({{p.a, 1.0f}});
  p.frame();
  // B itself is still visited, since propagation is stopped from within its own visit.
  EXPECT_EQ(p.app.world().resource<Visits>().at, (std::vector<Entity>{p.a, p.b}));
  EXPECT_GT(p.app.world().resource<Events<Pointer<Over>>>().len(), 0u);
}

// Counts just warnings whose text contains "cycle", so other log output does not disturb the
// tests. The messages are copied out of the capture.
std::vector<std::string> cycle_warnings(quorvel_utils::testing::ScopedLogCapture& logs) {
  std::vector<std::string> out;
  for (const auto& r : logs->records()) {
    if (r.level == quorvel_utils::log::Level::Warn && r.message.find("cycle") != std::string::npos) {
      out.push_back(r.message);
    }
  }
  return out;
}

// A parent re-parented under its child: hovering the child bubbles into the cycle, each
// entity highlighted once; the frame ends with one warning naming both and the next runs.
TEST(PickingEvents, HoverBubblingIntoAParentCycleEndsWithOneWarning) {
  // Declared before the application, so it is capturing during the whole setup and is destroyed
  // after the application.
  quorvel_utils::testing::ScopedLogCapture logs;
  PickingApp p;
  // The first call makes B a child of A, the second makes A a child of B, so each is now the
  // other's parent.
  quorvel_hierarchy::child_builder::attach_child(p.app.world(), p.a, p.b);
  quorvel_hierarchy::child_builder::attach_child(p.app.world(), p.b, p.a);
  p.app.world().spawn(std::tuple{quorvel_ecs::Observer::make<&highlight>()});
  p.hover({{p.b, 1.0f}});
  p.cursor(1, 1);
  // The frame returns just if the walk through the cycle ends. A single "Over B" also shows that B
  // is not visited twice, because log_event writes a line for each visit at the target itself.
  EXPECT_EQ(quorvel_utils::testing::within_seconds(20, [&] { return p.frame(); }), (Lines{"Over B", "Move B"}));
  for (Entity e : {p.a, p.b}) EXPECT_NE(p.app.world().get<Highlighted>(e), nullptr);
  // C is outside the cycle, so the highlight must not reach it.
  EXPECT_EQ(p.app.world().get<Highlighted>(p.c), nullptr);
  p.hover({});
  p.cursor(2, 2);
  // The cursor moves in this frame too, but over nothing, so leaving B is the one line.
  EXPECT_EQ(quorvel_utils::testing::within_seconds(20, [&] { return p.frame(); }), (Lines{"Out B"}));
  p.hover({{p.a, 1.0f}});
  p.cursor(3, 3);
  // Enters the same cycle from its other member.
  EXPECT_EQ(quorvel_utils::testing::within_seconds(20, [&] { return p.frame(); }), (Lines{"Over A", "Move A"}));
  const std::vector<std::string> warnings = cycle_warnings(logs);
  // Five logged events, over three frames, start inside the cycle, yet one warning is expected for
  // all of them.
  ASSERT_EQ(warnings.size(), 1u);
  // The single message has to name both members by their debug text.
  for (Entity e : {p.a, p.b}) EXPECT_NE(warnings[0].find(e.debug_format()), std::string::npos) << warnings[0];
}

// Dragging a parent onto its own child in an outliner: the drop handler queues the cycle and
// the release frame's DragEnd, bubbling from the parent, ends with one warning.
TEST(PickingEvents, ADropThatMakesAParentCycleEndsTheFrame) {
  quorvel_utils::testing::ScopedLogCapture logs;
  PickingApp p;
  // A is the parent and B its child; the drag below carries A onto B.
  quorvel_hierarchy::child_builder::attach_child(p.app.world(), p.a, p.b);
  p.app.world().spawn(std::tuple{quorvel_ecs::Observer::make<&reparent_on_drop>()});
  auto frame = [&] { return quorvel_utils::testing::within_seconds(20, [&] { return p.frame(); }); };
  p.hover({{p.a, 1.0f}});
  p.cursor(10, 10);
  frame();
  p.button(true);
  frame();
  // A move with the button held is what starts the drag of A; without it the release over B would
  // have nothing to drop.
  p.cursor(12, 10);
  frame();
  p.hover({{p.b, 1.0f}});
  p.cursor(20, 10);
  frame();
  p.button(false);
  // The same four lines as in the plain drag from A to B: the cycle made by the drop neither adds
  // nor removes events.
  EXPECT_EQ(frame(), (Lines{"Up B", "DragDrop B(A)", "DragEnd A", "DragLeave B(A)"}));
  // By the end of the frame the queued command has been applied, and A sits under its former
  // child.
  EXPECT_EQ(p.app.world().get<quorvel_hierarchy::components::parent::Parent>(p.a)->get(), p.b);
  // One more event on the cycle in a later frame. It must end as well, and the count below must
  // stay at one warning.
  p.cursor(21, 10);
  EXPECT_EQ(frame(), (Lines{"Move B"}));
  const std::vector<std::string> warnings = cycle_warnings(logs);
  ASSERT_EQ(warnings.size(), 1u);
  for (Entity e : {p.a, p.b}) EXPECT_NE(warnings[0].find(e.debug_format()), std::string::npos) << warnings[0];
}

TEST(PickingFocus, LayersDepthsAndBehaviorsDecideTheHoverSet) {
  struct Hit {
    // An index into the entities A, B and C, since the table is written before any application
    // exists.
    int entity;
    float depth;
  };
  struct Case {
    const char* name;
    std::vector<std::pair<float, std::vector<Hit>>> events;  // (order, hits)
    // Entity index and the behavior to insert. The first flag makes an entity block what lies
    // below it, the second makes it hoverable. Entities not listed get no behavior component and
    // act as if both were true.
    std::vector<std::pair<int, PickingBehavior>> behaviors;
    // The indices expected in the mouse's hover set, in ascending order.
    std::vector<int> want;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // In the first case entity 0 lies at depth 2 and entity 1 at depth 1 on the same layer, so 1 is
  // met first, blocks, and is alone in the set. In the fourth case entity 0 lets the search go on,
  // entity 1 then blocks, and entity 2 at depth 3 is left out. The NaN cases pin where unordered
  // numbers sort: lowest as a layer, nearest as a depth.
  const Case cases[] = {
      {"nearest of one layer", {{0, {{0, 2}, {1, 1}}}}, {}, {1}},
      {"a higher layer wins whatever the depth", {{0, {{0, 0.1f}}}, {1, {{1, 9}}}}, {}, {1}},
      {"a non-hoverable blocker hides everything", {{0, {{0, 1}, {1, 2}}}}, {{0, {true, false}}}, {}},
      {"a hoverable non-blocker shows the next", {{0, {{0, 1}, {1, 2}, {2, 3}}}}, {{0, {false, true}}}, {0, 1}},
      {"-0 and +0 are one layer", {{-0.0f, {{0, 2}}}, {0.0f, {{1, 1}}}}, {}, {1}},
      {"a NaN order is the lowest layer", {{nan, {{0, 1}}}, {-5, {{1, 1}}}}, {}, {1}},
      {"a NaN depth is the nearest", {{0, {{0, 1}, {1, nan}}}}, {}, {1}},
      {"equal depths keep the order read", {{0, {{2, 1}}}, {0, {{0, 1}}}}, {}, {2}},
      {"transparent entities", {{0, {{0, 1}, {1, 2}}}}, {{0, PickingBehavior::ignore()}}, {1}},
  };
  for (const Case& c : cases) {
    // A new application per case, so that no behavior or hover state leaks into the next one.
    PickingApp p;
    const Entity ents[] = {p.a, p.b, p.c};
    // Inserted before the frame, so the behavior is in place when the hover set is worked out.
    for (auto [i, behavior] : c.behaviors) p.app.world().entity_mut(ents[i]).insert(std::tuple{behavior});
    std::vector<backend::PointerHits> events;
    for (const auto& [order, hits] : c.events) {
      backend::PointerHits h{PointerId::mouse(), {}, order};
      for (Hit hit : hits)
        h.hits.push_back({ents[hit.entity], backend::HitData{p.window, hit.depth, std::nullopt, std::nullopt}});
      // A case may hold several records on different layers, so they are collected here and
      // written to the back end directly; the hover helper makes a single one.
      events.push_back(h);
    }
    p.app.world().resource<TestHits>().hits = events;
    p.frame();
    // The lookup throws if the mouse has no entry. The case that expects nothing hovered therefore
    // also requires an entry with an empty set.
    const auto& set = p.app.world().resource<focus::HoverMap>().map.at(PointerId::mouse());
    std::vector<int> got;
    // Going through the indices in ascending order makes the result comparable whatever order the
    // set iterates in.
    for (int i = 0; i < 3; ++i)
      if (set.contains(ents[i])) got.push_back(i);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(PickingFocus, CanceledTouchHoversNothingAndIsDespawnedAtTheEndOfTheFrame) {
  PickingApp p;
  using quorvel_input::touch::TouchInput;
  using quorvel_input::touch::TouchPhase;
  // Sends the same touch to both queues that the fixture registers: wrapped as a window event and
  // as a plain touch event.
  auto touch = [&](TouchPhase phase, float x) {
    TouchInput t{phase, {x, 5}, p.window, std::nullopt, 7};
    p.send({t});
    p.app.world().resource<Events<TouchInput>>().send(t);
  };
  // The layout is for touch 7, the id that the helper above gives to its events.
  p.hover({{p.a, 1.0f}}, PointerId::touch(7));
  touch(TouchPhase::Started, 5);
  // One start event both places the pointer over A and presses it.
  EXPECT_EQ(p.frame(), (Lines{"Over A", "Down A"}));
  touch(TouchPhase::Moved, 5);
  // The touch has not changed place, so the drag starts and a Move is sent, but a zero delta
  // yields no Drag.
  EXPECT_EQ(p.frame(), (Lines{"DragStart A", "Move A"}));
  // The entity must be looked up now; after the cancel frame it no longer exists.
  const Entity pointer_entity = p.app.world().resource<pointer::PointerMap>().get_entity(PointerId::touch(7)).value();
  // The canceled pointer hovers nothing, so the cancel reaches no entity.
  touch(TouchPhase::Canceled, 5);
  // The drag began on A, so A is both the entity left and the one dragged, which gives "DragLeave
  // A(A)".
  EXPECT_EQ(p.frame(), (Lines{"Out A", "DragLeave A(A)"}));
  EXPECT_FALSE(p.app.world().contains_entity(pointer_entity));
  // The entity is gone, yet the hover map of this frame still has the id as a key with an empty
  // set; at would throw if the key were missing.
  EXPECT_TRUE(p.app.world().resource<focus::HoverMap>().map.at(PointerId::touch(7)).empty());
}

TEST(PickingInteractionState, HoveredPressedAndBackToNone) {
  PickingApp p;
  // An empty optional means that the entity has no interaction component, which is kept apart from
  // the state None.
  auto state = [&](Entity e) -> std::optional<focus::PickingInteraction> {
    if (const auto* s = p.app.world().get<focus::PickingInteraction>(e)) return *s;
    return std::nullopt;
  };
  // B is nearer, at depth 1, and is made non-blocking on the next line, so A at depth 2 is hovered
  // as well.
  p.hover({{p.a, 2.0f}, {p.b, 1.0f}});
  p.app.world().entity_mut(p.b).insert(std::tuple{PickingBehavior{false, true}});
  p.cursor(3, 3);
  p.frame();
  EXPECT_EQ(state(p.a), focus::PickingInteraction::Hovered);
  EXPECT_EQ(state(p.b), focus::PickingInteraction::Hovered);
  const auto& sorted = p.app.world().get<pointer::PointerInteraction>(p.mouse())->sorted_entities;
  // Asserted before the first element is read, so that an empty list ends the test instead of
  // being indexed.
  ASSERT_EQ(sorted.size(), 2u);
  // Nearest first: B at depth 1 comes before A at depth 2.
  EXPECT_EQ(sorted[0].first, p.b);
  p.button(true);
  p.frame();
  EXPECT_EQ(state(p.a), focus::PickingInteraction::Pressed);
  EXPECT_TRUE(p.app.world().get<pointer::PointerPress>(p.mouse())->primary);
  // Takes the pointer off A while the button is still held. No release is sent, so the state goes
  // back to None through the loss of hover alone.
  p.hover({});
  p.frame();
  EXPECT_EQ(state(p.a), focus::PickingInteraction::None);
  EXPECT_TRUE(p.app.world().get<pointer::PointerInteraction>(p.mouse())->sorted_entities.empty());
}

TEST(PickingSettings, SwitchesGateTheStages) {
  PickingApp p;
  // Fills the pointer map while picking is on. The call to mouse() further down needs it, because
  // the map is not refreshed while picking is off.
  p.frame();
  p.hover({{p.a, 1.0f}});
  // The main switch stops input processing and focus together, so neither a location nor an event
  // may come out of this frame.
  p.app.world().resource<PickingPlugin>().is_enabled = false;
  p.cursor(4, 4);
  EXPECT_TRUE(p.frame().empty());
  EXPECT_FALSE(p.app.world().get<pointer::PointerLocation>(p.mouse())->location);
  p.app.world().resource<PickingPlugin>().is_enabled = true;
  // A different switch: processing is on again, but the input plugin stops turning mouse events
  // into pointer input.
  p.app.world().resource<input::PointerInputPlugin>().is_mouse_enabled = false;
  p.cursor(6, 6);
  // The move sent while processing was off is still in its queue and applies now; the new
  // cursor move is never turned into pointer input.
  EXPECT_EQ(p.frame(), (Lines{"Over A", "Move A"}));
  // The x of the earlier move to (4, 4) and not of the one to (6, 6).
  EXPECT_EQ(p.app.world().get<pointer::PointerLocation>(p.mouse())->location->position.x, 4.0f);
  EXPECT_EQ(PickingSet::Focus().debug_text(false), "Focus");
}

TEST(PickingRays, OnePerActiveCameraInsideItsViewport) {
  PickingApp p;
  using quorvel_render::camera::Camera;
  // Spawns a camera whose computed target size is set by hand to 400 by 300 at scale 1, since
  // nothing renders here. The identity transform keeps the rays in the camera's own frame.
  auto camera = [&](std::optional<quorvel_render::camera::Viewport> viewport, bool active) {
    Camera c;
    c.is_active = active;
    c.viewport = viewport;
    c.computed.target_info = quorvel_render::camera::camera::RenderTargetInfo{{400, 300}, 1.0f};
    return p.app.world()
        .spawn(std::tuple{std::move(c), quorvel_transform::components::global_transform::GlobalTransform::IDENTITY})
        .id();
  };
  const Entity full = camera(std::nullopt, true);
  // This viewport covers x from 100 to 300 and y from 50 to 150.
  const Entity part = camera(quorvel_render::camera::Viewport{{100, 50}, {200, 100}, {}}, true);
  const Entity off = camera(std::nullopt, false);
  struct Case {
    float x, y;
    bool in_part;
    float ndc_x, ndc_y;  // through the part camera
  };
  // Expected values run from -1 to 1 across the viewport, with y pointing up. For (200, 100), x is
  // (200 - 100) / 200 * 2 - 1 = 0 and y is 1 - (100 - 50) / 100 * 2 = 0. The corners (100, 50) and
  // (300, 150) count as inside, while x = 300.01 is just outside.
  const Case cases[] = {
      {200, 100, true, 0, 0},      {100, 50, true, -1, 1}, {300, 150, true, 1, -1},
      {300.01f, 150, false, 0, 0}, {99, 60, false, 0, 0},
  };
  for (const Case& c : cases) {
    p.cursor(c.x, c.y);
    p.frame();
    const auto& rays = p.app.world().resource<backend::ray::RayMap>().map;
    // Every point in the table lies within the 400 by 300 target, so the camera without a viewport
    // has a ray each time, and the inactive one has none.
    EXPECT_TRUE(rays.contains({full, PointerId::mouse()}));
    EXPECT_FALSE(rays.contains({off, PointerId::mouse()}));
    auto it = rays.find({part, PointerId::mouse()});
    // An assertion, because the iterator is read below and must not be the end when the point is
    // inside.
    ASSERT_EQ(it != rays.end(), c.in_part) << c.x << "," << c.y;
    // Outside the viewport the iterator is the end and there is no ray to look at.
    if (!c.in_part) continue;
    EXPECT_NEAR(it->second.origin.x, c.ndc_x, 1e-5) << c.x;
    EXPECT_NEAR(it->second.origin.y, c.ndc_y, 1e-5) << c.y;
    EXPECT_NEAR(it->second.direction.z, -1.0f, 1e-5);
  }
  // A location on another target gets no ray.
  p.app.world().get_mut<pointer::PointerLocation>(p.mouse())->location->target =
      quorvel_render::camera::NormalizedRenderTarget::texture_view({3});
  // With mouse input off, no new mouse input can put the location back on the window before the
  // rays are rebuilt.
  p.app.world().resource<input::PointerInputPlugin>().is_mouse_enabled = false;
  p.frame();
  // Even the camera without a viewport loses its ray, so the map is rebuilt for the frame and
  // keeps nothing from the last one.
  EXPECT_TRUE(p.app.world().resource<backend::ray::RayMap>().map.empty());
}

TEST(PickingPointers, InputReachesEveryEntityWithTheIdAndTheMapKeepsTheLast) {
  PickingApp p;
  // Gives the plugin's own mouse pointer a frame to appear before another entity with the same id
  // is added.
  p.frame();
  // Spawned with nothing but the id; the location and press components read below come from the
  // requirements of PointerId.
  const Entity second = p.app.world().spawn(std::tuple{PointerId::mouse()}).id();
  // No input carries this id, so its button must stay up and its location empty.
  const Entity touch = p.app.world().spawn(std::tuple{PointerId::touch(8)}).id();
  p.cursor(7, 8);
  p.button(true);
  p.frame();
  for (Entity e : {p.mouse(), second}) {
    EXPECT_EQ(p.app.world().get<pointer::PointerLocation>(e)->location->position.x, 7.0f);
    EXPECT_TRUE(p.app.world().get<pointer::PointerPress>(e)->primary);
  }
  EXPECT_FALSE(p.app.world().get<pointer::PointerPress>(touch)->primary);
  EXPECT_FALSE(p.app.world().get<pointer::PointerLocation>(touch)->location);
  EXPECT_EQ(PointerId::touch(8).debug_format(), "Touch(8)");
  EXPECT_NE(PointerId::touch(7), PointerId::touch(8));
}

}  // namespace
}  // namespace picking_test_local

namespace picking_test_local {
namespace {

// Checks that building the plugins is enough to find these types by path. The first five are
// registered by PickingPlugin; the input plugin's settings are not in that list and have to come
// from elsewhere.
TEST(PickingReflection, SettingsAndSwitchesAreRegistered) {
  PickingApp p;
  const auto types = p.app.world().resource<quorvel_ecs::reflect::AppTypeRegistry>().read();
  for (const char* path : {"quorvel_picking::PickingPlugin", "quorvel_picking::PickingBehavior",
                           "quorvel_picking::pointer::PointerId", "quorvel_picking::pointer::PointerPress",
                           "quorvel_picking::backend::ray::RayId", "quorvel_picking::input::PointerInputPlugin"})
    EXPECT_TRUE(types->get_with_type_path(path)) << path;
}

TEST(PickingReflection, PointerIdsComeBackFromTheirReflectedForm) {
  namespace qr = quorvel_reflect;
  // The two halves of the uuid, high then low. They print as 67e55044-10b1-426f-9247-bb680e5fe0c8.
  const auto uuid = quorvel_asset::id::Uuid::from_u128(0x67e5504410b1426full, 0x9247bb680e5fe0c8ull);
  struct Case {
    pointer::PointerId id;
    const char* variant;
  };
  // One case for each alternative of the id, so both the variant without a payload and the two
  // with one make the round trip.
  for (const Case& c : {Case{pointer::PointerId::mouse(), "Mouse"}, Case{pointer::PointerId::touch(7), "Touch"},
                        Case{pointer::PointerId::custom(uuid), "Custom"}}) {
    SCOPED_TRACE(c.id.debug_format());
    // Clones through the reflection interface, so the value checked below no longer is the
    // PointerId it came from.
    const qr::Box dynamic = qr::reflect_box(c.id)->clone_value();
    const auto* e = dynamic_cast<const qr::Enum*>(dynamic.get());
    ASSERT_TRUE(e);
    // The variant's name must survive the cloning, since rebuilding the id depends on it.
    EXPECT_EQ(e->variant_name(), c.variant);
    EXPECT_EQ(qr::from_reflect<pointer::PointerId>(*dynamic), c.id);
  }
}

}  // namespace
}  // namespace picking_test_local

namespace picking_test_local {
namespace {

// The pointer input one frame of window events becomes, in a readable form.
std::vector<std::string> pointer_inputs(PickingApp& p) {
  // Reads the queue directly, so these inputs are seen whether or not they were applied to a
  // pointer entity.
  auto& events = p.app.world().resource<Events<pointer::PointerInput>>();
  std::vector<std::string> out;
  // This update's, sent after the queue's swap.
  for (const auto& instance : events.newer_events.events) {
    const pointer::PointerInput& in = instance.event;
    std::string s = in.pointer.debug_format() + " ";
    if (const auto* press = std::get_if<pointer::PointerInputAction::Press>(&in.action.value)) {
      s += press->direction == pointer::PressEdge::Down ? "down" : "up";
      // The button appears as its enumerator value, so "down1" is a press of the secondary button
      // and "up2" a release of the middle one.
      s += std::to_string(int(press->button));
    } else if (const auto* move = std::get_if<pointer::PointerInputAction::Move>(&in.action.value)) {
      // Deltas and positions are cut to whole numbers, which loses nothing for the integral values
      // used here. A move by (3, 4) to (3, 4) reads "move3,4@3,4".
      s += "move" + std::to_string(int(move->delta.x)) + "," + std::to_string(int(move->delta.y));
    } else {
      // The one alternative left is Cancel.
      s += "cancel";
    }
    s += "@" + std::to_string(int(in.location.position.x)) + "," + std::to_string(int(in.location.position.y));
    out.push_back(s);
  }
  return out;
}

TEST(PickingInput, WindowEventsBecomePointerInputMouseFirst) {
  using quorvel_input::mouse::MouseButton;
  using quorvel_input::touch::TouchInput;
  using quorvel_input::touch::TouchPhase;
  PickingApp p;
  // Sends a window event for the given button; the cursor position is not part of it.
  auto mouse_button = [&](MouseButton b, bool down) {
    p.send({quorvel_input::mouse::MouseButtonInput{
        b, down ? quorvel_input::ButtonState::Pressed : quorvel_input::ButtonState::Released, p.window}});
  };
  // The defaults give touch 7 with zero force, so an event names the id or the force just where it
  // matters.
  auto touch = [&](TouchPhase phase, float x, std::uint64_t id = 7, double force = 0) {
    p.send({TouchInput{phase, {x, 1}, p.window, quorvel_input::touch::ForceTouch::normalized(force), id}});
  };
  // A press before any cursor move sits at the origin; Back and Forward are not pointer buttons.
  touch(TouchPhase::Started, 5);
  // Right is expected as the secondary button, at (0, 0) because the cursor has not been seen yet.
  mouse_button(MouseButton::Right, true);
  mouse_button(MouseButton::Back, true);
  // The first cursor position is measured from the origin, which gives the delta (3, 4).
  p.cursor(3, 4);
  touch(TouchPhase::Moved, 5);
  touch(TouchPhase::Moved, 5);
  touch(TouchPhase::Moved, 5, 7, 0.5);
  // Touch 8 has no start event. This move is where it is first seen, so the next one, from x 9 to
  // 12, is the first to report, with a delta of 3.
  touch(TouchPhase::Moved, 9, 8);
  touch(TouchPhase::Moved, 12, 8);
  // Sent after the cursor move, so this release is placed at (3, 4), unlike the press before it.
  mouse_button(MouseButton::Middle, false);
  touch(TouchPhase::Ended, 6);
  // Touch 9 was not seen before either, yet its cancel is passed on.
  touch(TouchPhase::Canceled, 2, 9);
  p.app.update();
  // The first event sent was a touch, but the mouse inputs come first. Within the mouse and within
  // the touches, the order of sending is kept.
  EXPECT_EQ(pointer_inputs(p),
            (std::vector<std::string>{"Mouse down1@0,0", "Mouse move3,4@3,4", "Mouse up2@3,4",
                                      // The first move after the start reports even at the same place;
                                      // an identical one does not, one that differs in force does.
                                      "Touch(7) down0@5,1", "Touch(7) move0,0@5,1", "Touch(7) move0,0@5,1",
                                      // A touch first seen moving only seeds its cache.
                                      "Touch(8) move3,0@12,1", "Touch(7) up0@6,1", "Touch(9) cancel@2,1"}));
}

}  // namespace
}  // namespace picking_test_local

namespace picking_test_local {
namespace {

TEST(PickingSettings, MissingSettingsStopTheProgramWithTheConditionsName) {
  PickingApp p;
  // A first frame with the settings present shows that the panic below comes from their removal.
  p.frame();
  (void)p.app.world().remove_resource<PickingPlugin>();
  // The run condition takes the settings as a parameter, so the message must name the condition
  // and the missing resource.
  EXPECT_PANIC(p.app.update(),
               "quorvel_picking::PickingPlugin::input_should_run could not access system parameter Res<PickingPlugin>");
  // A new application, since the first one has just panicked in the middle of an update.
  PickingApp q;
  // The fixture already holds this plugin through DefaultPickingPlugins, so adding it a second
  // time has to be refused.
  EXPECT_PANIC(q.app.add_plugins(InteractionPlugin{}),
               "Error adding plugin quorvel_picking::InteractionPlugin: : plugin was already added in application");
}

}  // namespace
}  // namespace picking_test_local

namespace picking_test_local {
namespace {

using quorvel_ecs::schedule::config::SystemConfigs;
using quorvel_ecs::system::make_system;

// A location on the window at the given x, with y at 0. The test below gives its presses and
// cancels x = -1, a place that must not show up in any pointer's location.
pointer::Location on_window(Entity window, float x) {
  return {quorvel_render::camera::NormalizedRenderTarget::window(window), {x, 0}};
}

// Forty touch pointers (one id borne by two entities) whose inputs lie apart in one queue: each
// entity ends as its own inputs, read in order, leave it, and no other pointer is written.
TEST(PickingPointers, ManyPointersEachTakeTheirOwnInputsInOrder) {
  using pointer::PointerButton;
  using pointer::PointerInput;
  using pointer::PressEdge;
  PickingApp p;
  p.app.init_resource<Written>();
  // In the Backend stage the recording runs after input processing, so it sees the writes of the
  // same frame.
  p.app.add_systems(quorvel_app::PreUpdate{},
                    SystemConfigs(make_system<&record_written>()).in_set(PickingSet::Backend()));
  constexpr std::uint64_t kPointers = 40;
  std::vector<Entity> entities;
  for (std::uint64_t i = 0; i < kPointers; ++i) {
    entities.push_back(p.app.world().spawn(std::tuple{PointerId::touch(i)}).id());
  }
  // Bears id 7, like one of the forty, and must end in the same state as that one.
  const Entity twin = p.app.world().spawn(std::tuple{PointerId::touch(7)}).id();
  // Gets no input, so it shows whether pointers without events are left unwritten.
  const Entity idle = p.app.world().spawn(std::tuple{PointerId::touch(500)}).id();
  p.frame();
  // Forgets what was recorded while the freshly spawned components counted as changed, so the
  // lists hold just the writes of the next frame.
  p.app.world().resource<Written>() = {};
  // Inputs go straight into the pointer queue, skipping the conversion from window events.
  auto& inputs = p.app.world().resource<Events<PointerInput>>();
  const auto edge = [](bool down) { return down ? PressEdge::Down : PressEdge::Up; };
  // One round over all ids per kind of input, so the inputs of one pointer lie forty or more
  // places apart and must be brought together by id.
  for (std::uint64_t i = 0; i < kPointers; ++i) {
    inputs.send(PointerInput::move(PointerId::touch(i), on_window(p.window, float(i)), {}));
  }
  // The first press edge: down for even ids, up for odd ones.
  for (std::uint64_t i = 0; i < kPointers; ++i) {
    inputs.send(
        PointerInput::press(PointerId::touch(i), on_window(p.window, -1), edge(i % 2 == 0), PointerButton::Primary));
  }
  // The opposite edge for each id. The last one counts, so odd ids end pressed and even ids
  // released; applying the two in the wrong order would swap the results.
  for (std::uint64_t i = 0; i < kPointers; ++i) {
    inputs.send(
        PointerInput::press(PointerId::touch(i), on_window(p.window, -1), edge(i % 2 == 1), PointerButton::Primary));
    // Every third id moves once more, after its presses: pointer 9 goes from x 9 to x 109.
    if (i % 3 == 0) inputs.send(PointerInput::move(PointerId::touch(i), on_window(p.window, float(i) + 100), {}));
    // Cancels are mixed in to show that they change neither the button nor the location.
    if (i % 4 == 0) inputs.send(PointerInput::cancel(PointerId::touch(i), on_window(p.window, -1)));
  }
  // No entity bears id 999, so this input must be passed over without effect.
  inputs.send(
      PointerInput::press(PointerId::touch(999), on_window(p.window, -1), PressEdge::Down, PointerButton::Primary));
  p.frame();

  // Pointer 9 is odd and divisible by 3, so it ends pressed at x 109; pointer 8 ends released at x
  // 8, despite its cancel.
  auto check = [&](Entity e, std::uint64_t i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(p.app.world().get<pointer::PointerPress>(e)->primary, i % 2 == 1);
    const auto& location = p.app.world().get<pointer::PointerLocation>(e)->location;
    // An assertion, because the location is read on the next line and may be empty.
    ASSERT_TRUE(location);
    EXPECT_EQ(location->position.x, i % 3 == 0 ? float(i) + 100 : float(i));
  };
  for (std::uint64_t i = 0; i < kPointers; ++i) check(entities[i], i);
  check(twin, 7);
  EXPECT_FALSE(p.app.world().get<pointer::PointerLocation>(idle)->location);
  // The forty entities and the twin make 41; the idle pointer is left out on purpose.
  std::vector<Entity> want = entities;
  want.push_back(twin);
  // Both sides are sorted because the order in which the queries visit entities is not part of the
  // check.
  std::sort(want.begin(), want.end());
  Written written = p.app.world().resource<Written>();
  std::sort(written.presses.begin(), written.presses.end());
  std::sort(written.locations.begin(), written.locations.end());
  // Each entity is expected exactly once, although it received several inputs. A write to the idle
  // pointer would show up as an extra entry.
  EXPECT_EQ(written.presses, want);
  EXPECT_EQ(written.locations, want);
}

// This frame's events of one kind, as (touch id, target) pairs in order.
template <class K>
std::vector<std::pair<std::uint64_t, Entity>> sent(PickingApp& p) {
  std::vector<std::pair<std::uint64_t, Entity>> out;
  for (const auto& e : p.app.world().resource<Events<Pointer<K>>>().newer_events.events) {
    // Throws for an event from the mouse or a custom pointer, so this helper fits tests in which
    // touches alone hover entities.
    out.push_back({std::get<PointerId::Touch>(e.event.pointer_id.value).id, e.event.target});
  }
  // Sorted by id and then by target, so the order in which pointers were handled does not matter.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::uint64_t> touch_keys(const focus::HoverMapInner& map) {
  std::vector<std::uint64_t> out;
  for (const auto& [id, set] : map) {
    // Leaves out other pointers, such as the plugin's own mouse. An id counts even if its hover
    // set is empty.
    if (const auto* touch = std::get_if<PointerId::Touch>(&id.value)) out.push_back(touch->id);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Thirty touch pointers, each over its own entity, all moving on by one entity in one frame; then
// a third of them gone and as many new ones come in one frame.
TEST(PickingFocus, ManyPointersHoverTheirOwnEntitiesAndComeAndGoInOneFrame) {
  PickingApp p;
  constexpr std::uint64_t kPointers = 30;
  std::vector<Entity> targets;
  // One target for each pointer, so any mix-up between pointers gives a wrong pair.
  for (std::uint64_t i = 0; i < kPointers; ++i) targets.push_back(p.app.world().spawn_empty().id());
  std::vector<std::pair<std::uint64_t, Entity>> pointers;
  for (std::uint64_t i = 0; i < kPointers; ++i) {
    pointers.push_back({i, p.app.world().spawn(std::tuple{PointerId::touch(i)}).id()});
  }
  // Pointer `id` over target (id + shift) for the ids given; each one moves.
  auto frame = [&](const std::vector<std::uint64_t>& ids, std::uint64_t shift) {
    auto& hits = p.app.world().resource<TestHits>().hits;
    // The layout is rebuilt for every frame; otherwise old hits would be reported along with the
    // new ones.
    hits.clear();
    auto& inputs = p.app.world().resource<Events<pointer::PointerInput>>();
    for (std::uint64_t id : ids) {
      // The modulo wraps around the targets: with a shift of 1, pointer 29 is over target 0 and
      // pointer 105 over target 106 % 30 = 16.
      const Entity target = targets[(id + shift) % kPointers];
      hits.push_back(
          {PointerId::touch(id), {{target, backend::HitData{p.window, 1.0f, std::nullopt, std::nullopt}}}, 0});
      inputs.send(pointer::PointerInput::move(PointerId::touch(id), on_window(p.window, float(id)), {}));
    }
    p.frame();
  };
  // Works out the expected pairs with the same formula as the layout, sorted like the result of
  // sent.
  auto pairs = [&](const std::vector<std::uint64_t>& ids, std::uint64_t shift) {
    std::vector<std::pair<std::uint64_t, Entity>> out;
    for (std::uint64_t id : ids) out.push_back({id, targets[(id + shift) % kPointers]});
    std::sort(out.begin(), out.end());
    return out;
  };
  std::vector<std::uint64_t> all;
  for (std::uint64_t i = 0; i < kPointers; ++i) all.push_back(i);

  // Everything is entered for the first time, so each pointer yields Over and Move, and there is
  // nothing to leave.
  frame(all, 0);
  EXPECT_EQ(sent<Over>(p), pairs(all, 0));
  EXPECT_EQ(sent<Move>(p), pairs(all, 0));
  EXPECT_TRUE(sent<Out>(p).empty());

  // Each pointer moves on by one target, so one frame holds thirty departures and thirty arrivals.
  frame(all, 1);
  EXPECT_EQ(sent<Out>(p), pairs(all, 0));
  EXPECT_EQ(sent<Over>(p), pairs(all, 1));
  EXPECT_EQ(sent<Move>(p), pairs(all, 1));

  // Pointers 0-9 go and 100-109 come, in the same frame; the back end still reports the gone.
  std::vector<std::uint64_t> kept(all.begin() + 10, all.end()), fresh;
  for (std::uint64_t i = 0; i < 10; ++i) {
    // Done between frames, so the next update sees the removals and the arrivals at once.
    p.app.world().despawn(pointers[i].second);
    p.app.world().spawn(std::tuple{PointerId::touch(100 + i)});
    fresh.push_back(100 + i);
  }
  // The ids 10 to 29 followed by 100 to 109 are already in ascending order and can be compared
  // with the sorted keys.
  std::vector<std::uint64_t> alive = kept;
  alive.insert(alive.end(), fresh.begin(), fresh.end());
  // Adds the ten removed ids again, so the back end sends hits for pointers that have no entity
  // any more.
  std::vector<std::uint64_t> reported = alive;
  reported.insert(reported.end(), all.begin(), all.begin() + 10);
  // With this shift pointers 100 to 109 land on targets 11 to 20, which pointers 10 to 19 hover as
  // well, so two pointers share a target without disturbing each other.
  frame(reported, 1);
  // Hits for the removed ids must not bring them back into the hover map.
  EXPECT_EQ(touch_keys(p.app.world().resource<focus::HoverMap>().map), alive);
  // The previous map still describes the frame before the change, with all of 0 to 29.
  EXPECT_EQ(touch_keys(p.app.world().resource<focus::PreviousHoverMap>().map), all);
  // The gone have no location left to leave from; the kept stay where they were.
  EXPECT_TRUE(sent<Out>(p).empty());
  // The kept pointers hover the same targets as before, so just the new ones send Over.
  EXPECT_EQ(sent<Over>(p), pairs(fresh, 1));
  EXPECT_EQ(sent<Move>(p), pairs(alive, 1));

  // One more frame without changes: the previous map now drops the removed ids too, and nobody
  // enters anything.
  frame(alive, 1);
  EXPECT_EQ(touch_keys(p.app.world().resource<focus::HoverMap>().map), alive);
  EXPECT_EQ(touch_keys(p.app.world().resource<focus::PreviousHoverMap>().map), alive);
  EXPECT_TRUE(sent<Over>(p).empty());
}

// Three of six touches end in one frame (two ended, one canceled), with an end of a touch that
// never began: exactly their three pointers go.
TEST(PickingInput, TouchesEndingInOneFrameRemoveExactlyTheirPointers) {
  using quorvel_input::touch::TouchInput;
  using quorvel_input::touch::TouchPhase;
  PickingApp p;
  // The id also sets the x position, and each touch goes to both the window queue and the touch
  // queue.
  auto touch = [&](TouchPhase phase, std::uint64_t id) {
    TouchInput t{phase, {float(id), 5}, p.window, std::nullopt, id};
    p.send({t});
    p.app.world().resource<Events<TouchInput>>().send(t);
  };
  for (std::uint64_t id = 1; id <= 6; ++id) touch(TouchPhase::Started, id);
  p.frame();
  // A custom pointer whose number is 2, like the touch that ends below; it must survive, because
  // the kind of id counts as well as the number.
  const Entity custom =
      p.app.world().spawn(std::tuple{PointerId::custom(quorvel_asset::id::Uuid::from_u128(0, 2))}).id();
  // Collected before the touches end, while the map still leads to all six entities.
  std::vector<Entity> entities;
  for (std::uint64_t id = 1; id <= 6; ++id) {
    entities.push_back(p.app.world().resource<pointer::PointerMap>().get_entity(PointerId::touch(id)).value());
  }
  touch(TouchPhase::Ended, 2);
  touch(TouchPhase::Canceled, 3);
  // A move between the endings: touch 5 is active in the same frame and has to stay.
  touch(TouchPhase::Moved, 5);
  touch(TouchPhase::Ended, 4);
  // Touch 9 never started, so its end must not remove anything.
  touch(TouchPhase::Ended, 9);
  p.frame();
  for (std::uint64_t id = 1; id <= 6; ++id) {
    // Touches 2, 3 and 4 are over, so the entities of 1, 5 and 6 remain.
    EXPECT_EQ(p.app.world().contains_entity(entities[id - 1]), id < 2 || id > 4) << id;
  }
  EXPECT_TRUE(p.app.world().contains_entity(custom));
  // The mouse pointer is not tied to any touch and stays through all of this.
  EXPECT_TRUE(p.app.world().contains_entity(p.mouse()));
}

}  // namespace
}  // namespace picking_test_local
