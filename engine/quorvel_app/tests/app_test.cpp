/*
 * Checks the application layer through its public calls: schedule order, event queue updates, the
 * plugin life cycle and sub-applications. Small systems append names to one shared trace, and
 * `StepPlugin` writes its steps to a log owned by the test, so whole sequences of strings can be
 * compared. The trace outlives a single test, which is why tests that read it clear it first.
 * Panics are matched by their message text, and log lines are counted through a capture that must
 * exist before the code under test runs.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "quorvel_app/app.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_app/world_ops.hpp"
#include <functional>
#include "quorvel_ecs/event/writer.hpp"
#include "quorvel_ecs/world/missing_resource.hpp"
#include "quorvel_utils/testing.hpp"

namespace apptest {

using namespace quorvel_app;
using quorvel_ecs::World;
using quorvel_ecs::event::Events;
using quorvel_ecs::event::EventWriter;
using quorvel_ecs::system::make_system;

std::vector<std::string>& trace() {
  static std::vector<std::string> t;
  return t;
}

// `RECORDER(First)` defines `record_First`, which appends the text "First"; both come from one
// token, so function and trace entry cannot drift apart.
#define RECORDER(label) \
  inline void record_##label(World&) { trace().push_back(#label); }
RECORDER(PreStartup)
RECORDER(Startup)
RECORDER(PostStartup)
RECORDER(First)
RECORDER(PreUpdate)
RECORDER(RunFixedMainLoop)
RECORDER(Update)
RECORDER(SpawnScene)
RECORDER(PostUpdate)
RECORDER(Last)
RECORDER(FixedUpdate)

// A plugin that logs each step; `children` are added from its build.
template <int N>
class StepPlugin final : public PluginBase<StepPlugin<N>> {
 public:
  // The log is borrowed: the plugin is moved into an `App`, so the vector must outlive that
  // application's last plugin step.
  explicit StepPlugin(std::vector<std::string>* log) : log_(log) {}
  void build(App& app) override {
    log_->push_back("build " + std::to_string(N));
    if (on_build) on_build(app);
  }
  bool ready(App&) override { return is_ready; }
  void finish(App& app) override {
    log_->push_back("finish " + std::to_string(N));
    if (on_finish) on_finish(app);
  }
  void cleanup(App&) override { log_->push_back("cleanup " + std::to_string(N)); }
  std::function<void(App&)> on_build;
  std::function<void(App&)> on_finish;
  bool is_ready = true;

 private:
  std::vector<std::string>* log_;
};

// A success ahead of an error in the same update shows that order does not decide: the error must
// win.
void send_exit_3(EventWriter<AppExit> w) {
  w.send(AppExit::success());
  w.send(AppExit::error(3));
}
void send_success(EventWriter<AppExit> w) { w.send(AppExit::success()); }
struct RenderLabel final : AppLabelBase<RenderLabel> {};
// Stores a fresh `Update` schedule while `Update` runs.
void replace_update(World& world) {
  world.resource<quorvel_ecs::schedule::schedule::Schedules>().insert(
      quorvel_ecs::schedule::schedule::Schedule(Update{}));
}

// What a game keeps between frames and reads once its run ends.
struct Score {
  int value = 0;
};

}  // namespace apptest
QUORVEL_TYPE(apptest::Score);

// A plugin's uniqueness goes by its type path, so the number is part of it: `StepPlugin<1>` and
// `StepPlugin<2>` can share an application, while a second `StepPlugin<1>` is refused.
template <int N>
struct quorvel_utils::TypePathOf<apptest::StepPlugin<N>> {
  static std::string make() { return "apptest::StepPlugin<" + std::to_string(N) + ">"; }
};
QUORVEL_SYSTEM(apptest::record_PreStartup);
QUORVEL_SYSTEM(apptest::record_Startup);
QUORVEL_SYSTEM(apptest::record_PostStartup);
QUORVEL_SYSTEM(apptest::record_First);
QUORVEL_SYSTEM(apptest::record_PreUpdate);
QUORVEL_SYSTEM(apptest::record_RunFixedMainLoop);
QUORVEL_SYSTEM(apptest::record_Update);
QUORVEL_SYSTEM(apptest::record_SpawnScene);
QUORVEL_SYSTEM(apptest::record_PostUpdate);
QUORVEL_SYSTEM(apptest::record_Last);
QUORVEL_SYSTEM(apptest::record_FixedUpdate);
QUORVEL_SYSTEM(apptest::send_exit_3);
QUORVEL_SYSTEM(apptest::send_success);
QUORVEL_TYPE(apptest::RenderLabel);
QUORVEL_SYSTEM(apptest::replace_update);

namespace app_test_local {
namespace {
using namespace apptest;

// The first update yields nine entries, three startup labels and then six frame labels; the second
// yields the six alone. Clearing the trace between them keeps the two comparisons separate.
TEST(MainScheduleOrder, StartupOnceThenFrameLabelsInOrder) {
  trace().clear();
  App app;
  app.add_systems(PreStartup{}, make_system<&record_PreStartup>());
  app.add_systems(Startup{}, make_system<&record_Startup>());
  app.add_systems(PostStartup{}, make_system<&record_PostStartup>());
  app.add_systems(First{}, make_system<&record_First>());
  app.add_systems(PreUpdate{}, make_system<&record_PreUpdate>());
  app.add_systems(RunFixedMainLoop{}, make_system<&record_RunFixedMainLoop>());
  app.add_systems(Update{}, make_system<&record_Update>());
  // SpawnScene has no schedule: skipped silently, the labels after it still run.
  app.add_systems(PostUpdate{}, make_system<&record_PostUpdate>());
  app.add_systems(Last{}, make_system<&record_Last>());
  app.finish();
  app.cleanup();
  app.update();
  const std::vector<std::string> frame = {"First", "PreUpdate", "RunFixedMainLoop", "Update", "PostUpdate", "Last"};
  std::vector<std::string> first = {"PreStartup", "Startup", "PostStartup"};
  first.insert(first.end(), frame.begin(), frame.end());
  EXPECT_EQ(trace(), first);
  trace().clear();
  app.update();
  EXPECT_EQ(trace(), frame);
}

// The default frame order has seven labels. Inserting `SpawnScene` after `PreUpdate`, which is at
// index 1, puts it at index 2, pushes `RunFixedMainLoop` to 3 and makes eight. Startup and frame
// labels are separate lists, so looking for `PreStartup` among the frame labels, or for `Update`
// among the startup labels, panics.
TEST(MainScheduleOrder, InsertOperationsAndMissingLabel) {
  MainScheduleOrder order;
  order.insert_after(PreUpdate{}, SpawnScene{});
  order.insert_startup_before(PreStartup{}, Last{});
  ASSERT_EQ(order.labels.size(), 8u);
  EXPECT_EQ(order.labels[2], SpawnScene().intern());
  EXPECT_EQ(order.labels[3], RunFixedMainLoop().intern());
  EXPECT_EQ(order.startup_labels.front(), Last().intern());
  EXPECT_PANIC(order.insert_after(PreStartup{}, Update{}), "Expected PreStartup to exist");
  EXPECT_PANIC(order.insert_startup_before(Update{}, Last{}), "Expected Update to exist");
}

// `record_Update` sits in `FixedMain` itself and writes to the same trace, so the loop counts just
// the "FixedUpdate" entries, one for each of the two runs. `SpawnScene` has no schedule here, and
// `try_run_schedule` reports that with false instead of panicking.
TEST(MainScheduleOrder, FixedMainRunsTheFixedLabels) {
  trace().clear();
  App app;
  app.add_systems(FixedUpdate{}, make_system<&record_FixedUpdate>());
  app.add_systems(FixedMain{}, make_system<&record_Update>());
  // Reading the resource is itself a check, because a missing one panics.
  app.world().resource<FixedMainScheduleOrder>();
  EXPECT_TRUE(world_ops::try_run_schedule(app.world(), FixedMain().intern()));
  EXPECT_TRUE(world_ops::try_run_schedule(app.world(), FixedMain().intern()));
  int fixed = 0;
  for (auto& t : trace()) fixed += t == "FixedUpdate";
  EXPECT_EQ(fixed, 2);
  EXPECT_FALSE(world_ops::try_run_schedule(app.world(), SpawnScene().intern()));
}

// The ids left out of the conflict reports gather in the world's `Schedules`, a new one when
// the world has none, and the schedules it holds stay.
TEST(WorldOps, IgnoredConflictsGatherInTheWorldsSchedules) {
  using quorvel_ecs::component::ComponentId;
  using quorvel_ecs::schedule::schedule::Schedules;
  World world;
  (void)world.remove_resource<Schedules>();
  const ComponentId first = world.register_resource<FixedMainScheduleOrder>();
  world_ops::ignore_component_conflicts(world, first);
  ASSERT_TRUE(world.contains_resource<Schedules>());
  EXPECT_EQ(world.resource<Schedules>().ignored_scheduling_ambiguities(), (std::set<ComponentId>{first}));

  // With a schedule stored and one id already ignored, the second call must add to what is there:
  // replacing the resource would lose both.
  world.resource<Schedules>().entry(Update{});
  const ComponentId second = world.register_resource<MainScheduleOrder>();
  world_ops::ignore_component_conflicts(world, second);
  EXPECT_TRUE(world.resource<Schedules>().contains(Update{}));
  EXPECT_EQ(world.resource<Schedules>().ignored_scheduling_ambiguities(), (std::set<ComponentId>{first, second}));
}

// With no systems to run, the single tick comes from the update itself.
TEST(App, EmptyAppUpdateOnlyAdvancesTheTick) {
  App app = App::empty();
  auto before = app.world().change_tick().get();
  app.update();
  EXPECT_EQ(app.world().change_tick().get(), before + 1);
}

TEST(App, RunOnceWithNoPluginSucceeds) {
  App app;
  EXPECT_EQ(app.run(), AppExit::success());
}

// The same missing resource gives two messages. An application that never ran gets the plain text;
// after `run` the longer text follows, even though `Score` was added, because the resource went
// with the application into its runner and an empty one stayed behind.
TEST(App, AResourceReadAfterRunSaysTheAppHasBeenRun) {
  const std::string missing = quorvel_ecs::world::missing_resource_text("apptest::Score");
  App never_run;
  EXPECT_PANIC((void)never_run.world().resource<Score>(), missing);
  App app;
  app.init_resource<Score>();
  EXPECT_EQ(app.run(), AppExit::success());
  const std::string after_run =
      missing +
      "\n                This App has been run: `App::run` moved the whole app into its runner and left an empty "
      "one; read what the run made from inside it (a system, or the runner).";
  EXPECT_PANIC((void)app.world().resource<Score>(), after_run);
}

// Three cases: a success followed by an error gives error 3, two successes give success, and with
// the event queue removed the run still ends in success. `should_exit` is empty before anything is
// sent.
TEST(App, ShouldExitFirstErrorWins) {
  {
    App app;
    EXPECT_FALSE(app.should_exit().has_value());
    app.add_systems(Update{}, make_system<&send_exit_3>());
    EXPECT_EQ(app.run(), AppExit::error(3));
  }
  {
    App app;
    app.add_systems(Update{}, make_system<&send_success>());
    app.add_systems(Update{}, make_system<&send_success>());
    EXPECT_EQ(app.run(), AppExit::success());
  }
  {
    App app;
    app.world().remove_resource<Events<AppExit>>();
    EXPECT_EQ(app.run(), AppExit::success());
  }
}

// Follows one event through the two buffers. The first update after the send moves it to the older
// buffer and the next one drops it, so the length goes 1, 1, 0. `previously_updated` goes true,
// then false, after which an update with nothing new leaves the queue alone.
TEST(EventUpdates, AnEventLivesTwoUpdatesThenTheQueueIsLeftAlone) {
  App app;
  app.finish();
  app.cleanup();
  auto& registry = app.world().resource<event_registry::EventRegistry>();
  ASSERT_EQ(registry.event_registry.size(), 1u);
  app.update();                                                     // frame N-1: nothing sent
  app.world().resource<Events<AppExit>>().send(AppExit::error(7));  // sent after First of frame N
  // Read without marking anything changed.
  auto entry = [&] { return app.world().get_resource<event_registry::EventRegistry>()->event_registry[0]; };
  auto len = [&] { return app.world().get_resource<Events<AppExit>>()->len(); };
  app.update();  // frame N+1: updated, the event moves to the older buffer
  EXPECT_TRUE(entry().previously_updated);
  EXPECT_EQ(len(), 1u);
  app.update();  // frame N+2: updated once more, the event is dropped
  EXPECT_FALSE(entry().previously_updated);
  EXPECT_EQ(len(), 0u);
  // The length is 0 either way, so it could not show a further update; the first id of the older
  // buffer is compared instead.
  auto first_id = app.world().get_resource<Events<AppExit>>()->older_events.first_id;
  app.update();  // frame N+3: not touched
  EXPECT_EQ(app.world().get_resource<Events<AppExit>>()->older_events.first_id, first_id);
  EXPECT_FALSE(entry().previously_updated);
}

// While the registry waits, four updates leave the event in place; in the default mode two would
// have dropped it. A signal lets the next update through, after which the mode is back to
// `Waiting`, so a further round needs a further signal.
TEST(EventUpdates, WaitingModeKeepsEventsUntilASignal) {
  App app;
  app.finish();
  app.cleanup();
  app.world().resource<event_registry::EventRegistry>().should_update = event_registry::ShouldUpdateEvents::Waiting;
  app.world().resource<Events<AppExit>>().send(AppExit::error(7));
  for (int i = 0; i < 4; ++i) app.update();
  EXPECT_EQ(app.world().resource<Events<AppExit>>().len(), 1u);
  auto signal = make_system<&event_registry::signal_event_update_system>();
  signal->initialize(app.world());
  signal->run(app.world());
  app.update();
  EXPECT_EQ(app.world().resource<event_registry::EventRegistry>().should_update,
            event_registry::ShouldUpdateEvents::Waiting);
  EXPECT_TRUE(app.world().resource<event_registry::EventRegistry>().event_registry[0].previously_updated);
}

// The fixed steps' signal shares its schedule: it writes the registry only, and marks it
// changed when it is there.
TEST(EventUpdates, TheSignalIsAnOrdinarySystemWithAnOptionalRegistry) {
  auto signal = make_system<&event_registry::signal_event_update_system>();
  EXPECT_EQ(signal->name(), "quorvel_ecs::event::update::signal_event_update_system");
  EXPECT_FALSE(signal->is_exclusive());
  EXPECT_TRUE(signal->may_run_off_main_thread());
  EXPECT_EQ(make_system<&event_registry::event_update_system>()->name(),
            "quorvel_ecs::event::update::event_update_system");
  EXPECT_EQ(make_system<&event_registry::event_update_condition>()->name(),
            "quorvel_ecs::event::update::event_update_condition");

  World bare;
  // Initialising registers the resource type and the write access even when the world has no such
  // value, so conflicts with other systems are known in advance.
  signal->initialize(bare);
  const auto id = bare.components().resource_id<event_registry::EventRegistry>();
  ASSERT_TRUE(id.has_value());
  EXPECT_TRUE(signal->declared_access().has_resource_write(*id));
  ASSERT_TRUE(signal->validate_params(bare));  // no registry: nothing to do
  signal->run(bare);
  EXPECT_FALSE(bare.contains_resource<event_registry::EventRegistry>());

  App app;
  auto& registry = app.world().resource<event_registry::EventRegistry>();
  registry.should_update = event_registry::ShouldUpdateEvents::Waiting;
  auto fresh = make_system<&event_registry::signal_event_update_system>();
  fresh->initialize(app.world());
  fresh->run(app.world());
  EXPECT_EQ(registry.should_update, event_registry::ShouldUpdateEvents::Ready);
  const auto rid = *app.world().components().resource_id<event_registry::EventRegistry>();
  // Equality ties the change mark to this run of the signal, and not to the assignment made
  // through `registry` above.
  EXPECT_EQ(*app.world().get_resource_mut_by_id(rid)->changed, fresh->last_run());
}

// The path names the event module, not the `event_registry` namespace through which this code
// reaches the type, and the missing-resource panic must show the same path.
TEST(EventUpdates, TheRegistryIsNamedAfterTheEventModule) {
  EXPECT_EQ(quorvel_utils::type_path<event_registry::EventRegistry>(), "quorvel_ecs::event::registry::EventRegistry");
  World world;
  EXPECT_PANIC((void)world.resource<event_registry::EventRegistry>(),
               quorvel_ecs::world::missing_resource_text("quorvel_ecs::event::registry::EventRegistry"));
}

// A new `App` already has the `AppExit` queue, so adding it again leaves one entry. Removing the
// queue does not remove its registry entry, so the next `add_event` brings the count to two.
TEST(EventUpdates, AddEventTwiceAddsNothingUntilTheQueueIsRemoved) {
  App app;
  app.add_event<AppExit>();
  EXPECT_EQ(app.world().resource<event_registry::EventRegistry>().event_registry.size(), 1u);
  app.world().remove_resource<Events<AppExit>>();
  app.add_event<AppExit>();
  EXPECT_EQ(app.world().resource<event_registry::EventRegistry>().event_registry.size(), 2u);
}

// The outer plugin's slot is reserved before its build, with the placeholder in it, so its place
// precedes the plugins it adds: main schedule plugin, 1, 2, 3. Finish and cleanup follow that
// order, and all finish steps come before the first cleanup.
TEST(Plugins, LifecycleOrderNestingAndPlaceholder) {
  std::vector<std::string> log;
  App app;
  StepPlugin<1> outer(&log);
  std::string slot_name;
  outer.on_build = [&](App& a) {
    slot_name = a.main().plugin_registry().back()->name();
    a.add_plugins(StepPlugin<2>(&log));
    a.add_plugins(StepPlugin<3>(&log));
  };
  app.add_plugins(std::move(outer));
  EXPECT_EQ(slot_name, "quorvel_app::plugin::PlaceholderPlugin");
  const auto& reg = app.main().plugin_registry();
  ASSERT_EQ(reg.size(), 4u);  // MainSchedulePlugin first
  EXPECT_EQ(reg[1]->name(), quorvel_utils::type_path<StepPlugin<1>>());
  EXPECT_EQ(reg[2]->name(), quorvel_utils::type_path<StepPlugin<2>>());
  EXPECT_EQ(reg[3]->name(), quorvel_utils::type_path<StepPlugin<3>>());
  EXPECT_EQ(app.main().plugin_build_depth(), 0u);
  EXPECT_EQ(app.plugins_state(), PluginsState::Ready);
  app.finish();
  EXPECT_EQ(app.plugins_state(), PluginsState::Finished);
  app.cleanup();
  EXPECT_EQ(app.plugins_state(), PluginsState::Cleaned);
  EXPECT_EQ(log, (std::vector<std::string>{"build 1", "build 2", "build 3", "finish 1", "finish 2", "finish 3",
                                           "cleanup 1", "cleanup 2", "cleanup 3"}));
  EXPECT_PANIC(app.add_plugins(StepPlugin<4>(&log)),
               "Plugins cannot be added after App::cleanup() or App::finish() has been called.");
}

TEST(Plugins, DuplicateIsLoggedRefusedAndNeverBuilt) {
  quorvel_utils::testing::ScopedLogCapture capture;
  std::vector<std::string> log;
  App app;
  app.add_plugins(StepPlugin<1>(&log));
  std::string name = quorvel_utils::type_path<StepPlugin<1>>();
  EXPECT_PANIC(app.add_plugins(StepPlugin<1>(&log)),
               "Error adding plugin " + name + ": : plugin was already added in application");
  EXPECT_EQ(log, std::vector<std::string>{"build 1"});
  // The "added plugin" line is written before the duplicate is refused, so two attempts give two
  // lines although the log shows a single build.
  int lines = 0;
  for (auto& r : capture->records()) lines += r.message == "added plugin: " + name && r.target == "quorvel_app::app";
  EXPECT_EQ(lines, 2);
}

TEST(Plugins, NotReadyKeepsAddingAndPluginsAddedDuringFinishKeepTheirSteps) {
  std::vector<std::string> log;
  App app;
  StepPlugin<1> slow(&log);
  // One plugin that is not ready holds the whole application at `Adding`.
  slow.is_ready = false;
  app.add_plugins(std::move(slow));
  EXPECT_EQ(app.plugins_state(), PluginsState::Adding);

  App other;
  StepPlugin<2> adder(&log);
  // Plugin 3 is added while the finish walk is under way. It is built at once, joins the end of
  // the walked list, and so gets its finish step in the same walk and its cleanup in the next.
  // Counting the main schedule plugin, the registry ends with three.
  adder.on_finish = [&](App& a) { a.add_plugins(StepPlugin<3>(&log)); };
  other.add_plugins(std::move(adder));
  log.clear();
  other.finish();
  other.cleanup();
  EXPECT_EQ(log, (std::vector<std::string>{"finish 2", "build 3", "finish 3", "cleanup 2", "cleanup 3"}));
  EXPECT_EQ(other.main().plugin_registry().size(), 3u);
}

TEST(Plugins, UpdateOrRunDuringABuildPanics) {
  std::vector<std::string> log;
  App app;
  StepPlugin<1> p(&log);
  p.on_build = [](App& a) { a.update(); };
  EXPECT_PANIC(app.add_plugins(std::move(p)), "App::update() was called while a plugin was building.");
  App app2;
  StepPlugin<2> q(&log);
  q.on_build = [](App& a) { a.run(); };
  EXPECT_PANIC(app2.add_plugins(std::move(q)), "App::run() was called while a plugin was building.");
}

// The sub-application is `Finished` (2) and the main one `Ready` (1), so the smaller value,
// `Ready`, is reported. A sub-application without plugins can be finished on its own before it is
// inserted.
TEST(SubApps, StateIsTheSmallestAndMissingLabelPanics) {
  App app;
  SubApp sub;
  sub.finish();
  app.insert_sub_app(RenderLabel{}, std::move(sub));
  EXPECT_EQ(app.plugins_state(), PluginsState::Ready);
  EXPECT_NE(app.sub_app_by_label(RenderLabel{}), nullptr);
  int extracted = 0;
  app.require_sub_app(RenderLabel{}).set_extract([&](World&, World&) { ++extracted; });
  app.update();
  EXPECT_EQ(extracted, 1);
  EXPECT_TRUE(app.remove_sub_app(RenderLabel{}).has_value());
  EXPECT_PANIC(app.require_sub_app(RenderLabel{}), "No sub-app with label 'RenderLabel' exists.");
}

// A schedule that has just run is put back over whatever was stored under its label meanwhile. Had
// the empty replacement stayed, the second update would record nothing and the trace would hold
// one entry; two entries and two warnings show that both updates ran the old schedule.
TEST(MainScheduleOrder, AScheduleStoredDuringItsRunIsDroppedWithAWarning) {
  quorvel_utils::testing::ScopedLogCapture capture;
  trace().clear();
  App app;
  app.add_systems(Update{}, make_system<&replace_update>());
  app.add_systems(Update{}, make_system<&record_Update>());
  app.finish();
  app.cleanup();
  app.update();
  app.update();
  EXPECT_EQ(trace(), (std::vector<std::string>{"Update", "Update"}));  // the old schedule stays
  int warnings = 0;
  for (auto& r : capture->records()) {
    warnings += r.target == "quorvel_ecs::world" &&
                r.message ==
                    "Schedule `Update` was inserted during a call to `World::schedule_scope`: its value "
                    "has been overwritten";
  }
  EXPECT_EQ(warnings, 2);
}

// The order resource is looked up during the update, so its removal surfaces there and not in
// `finish` or `cleanup`.
TEST(MainScheduleOrder, MissingOrderResourcePanicsAndFixedLoopSetsAreNamed) {
  App app;
  app.world().remove_resource<MainScheduleOrder>();
  app.finish();
  app.cleanup();
  EXPECT_PANIC(app.update(), "resource does not exist: quorvel_app::main_schedule::MainScheduleOrder");
  using V = FixedMainLoopSet::Value;
  EXPECT_EQ(FixedMainLoopSet(V::BeforeFixedMainLoop).describe(), "BeforeFixedMainLoop");
  EXPECT_EQ(FixedMainLoopSet(V::FixedMainLoop).describe(), "FixedMainLoop");
  EXPECT_EQ(FixedMainLoopSet(V::AfterFixedMainLoop).describe(), "AfterFixedMainLoop");
  EXPECT_EQ(MainSchedulePlugin().name(), "quorvel_app::main_schedule::MainSchedulePlugin");
}

// A plugin of a labelled sub-application sees that sub-application as the main one of the `App` it
// is given. Comparing world addresses works because the world is held by pointer and keeps its
// address when `sub` is moved.
TEST(SubApps, LabelledPluginsAreWalkedThroughTheirOwnApp) {
  std::vector<std::string> log;
  App app;
  SubApp sub;
  StepPlugin<5> inner(&log);
  World* seen = nullptr;
  inner.on_finish = [&](App& a) { seen = &a.world(); };
  sub.add_plugin(std::unique_ptr<Plugin>(std::make_unique<StepPlugin<5>>(std::move(inner))));
  World* sub_world = &sub.world();
  app.insert_sub_app(RenderLabel{}, std::move(sub));
  app.finish();
  app.cleanup();
  EXPECT_EQ(seen, sub_world);
  EXPECT_EQ(log, (std::vector<std::string>{"build 5", "finish 5", "cleanup 5"}));
  // The reported state is the smallest of the two, so `Cleaned` shows that the cleanup reached the
  // labelled sub-application as well as the main one.
  EXPECT_EQ(app.plugins_state(), PluginsState::Cleaned);
  EXPECT_EQ(app.require_sub_app(RenderLabel{}).plugin_names().count(quorvel_utils::type_path<StepPlugin<5>>()), 1u);
}

}  // namespace
}  // namespace app_test_local
