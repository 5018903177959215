/*
 * Builds apps around AnimationPlugin and checks what the plugin adds to them: loading of graph
 * files, the threaded form of graphs, reflection entries and the order of its systems in
 * PostUpdate. Tests that need files use PluginApp, which serves assets from a temporary directory
 * and updates until background loads settle. The others look at resources, the type registry or
 * the initialized schedule without running a frame. In each setup the IO task pool is requested
 * first, then AssetPlugin is added, then AnimationPlugin.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "quorvel_animation/graph_file.hpp"
#include "quorvel_animation/plugin.hpp"
#include "quorvel_app/app.hpp"
#include "quorvel_asset/io/file.hpp"
#include "quorvel_asset/plugin.hpp"
#include "quorvel_utils/testing.hpp"
#include "support.hpp"

namespace anim_plugin_test {
// Clip files for the graph loader's dependencies: the text is the clip's duration.
struct ClipLoader {
  using Asset = quorvel_animation::AnimationClip;
  using Settings = quorvel_asset::meta::EmptySettings;
  // The graph test names its clip "walk.clip", so this extension is what leads the path inside the
  // graph file to this loader.
  std::vector<std::string> extensions() const { return {"clip"}; }
  struct Error {
    std::string display_format() const { return "bad clip"; }
  };
  // The text must start with a number that std::stof can parse: "2.0" gives a clip with a duration
  // of 2.
  quorvel_utils::Result<Asset, Error> load(quorvel_asset::io::source::Reader& reader, const Settings&,
                                           quorvel_asset::loader::LoadContext&) const {
    std::vector<std::uint8_t> bytes;
    (void)reader.read_to_end(bytes);
    Asset clip;
    clip.set_duration(std::stof(std::string(bytes.begin(), bytes.end())));
    // The curve does not depend on the file's text. It holds target 1 at (3, 0, 0) at every time,
    // which is the translation the graph test expects in the end.
    clip.add_curve_to_target(anim_test::target_id(1), anim_test::constant_translation({3, 0, 0}));
    return clip;
  }
};
}  // namespace anim_plugin_test
QUORVEL_TYPE(anim_plugin_test::ClipLoader);

namespace {

using namespace anim_test;
namespace fs = std::filesystem;

// An app whose default asset source is a temporary directory of its own, created and deleted with
// the object. Files go in through write(), and loads make progress only while update_until() runs
// the app.
struct PluginApp {
  fs::path root;
  quorvel_app::App app;

  // The source builders are inserted before AssetPlugin is added, so the plugin can find the
  // directory as its default source. The clip loader is registered last, once the asset server
  // exists.
  PluginApp() {
    // The process id keeps test processes running side by side apart, and the counter keeps
    // several PluginApps within one process apart.
    root = fs::temp_directory_path() /
           ("quorvel_animation_plugin_" + std::to_string(::getpid()) + "_" + std::to_string(counter()++));
    fs::create_directories(root);
    quorvel_tasks::IoTaskPool::get_or_init([] {
      quorvel_tasks::TaskPoolBuilder builder;
      builder.num_threads = 2;
      return std::move(builder).build();
    });
    quorvel_asset::io::source::AssetSourceBuilders builders;
    builders.default_source = quorvel_asset::io::file::file_source_builder(root.string(), std::nullopt, false);
    app.insert_resource(std::move(builders));
    app.add_plugins(quorvel_asset::AssetPlugin{});
    app.insert_resource(quorvel_time::Time<>{});
    app.add_plugins(AnimationPlugin{});
    quorvel_asset::register_asset_loader(app, quorvel_asset::server::erase_loader(anim_plugin_test::ClipLoader{}));
  }
  // The destructor body runs before the members are destroyed, so the directory goes first and the
  // app after it.
  ~PluginApp() { fs::remove_all(root); }
  // Returned by reference so the constructor can increment it; the first app gets 0, the next 1.
  static int& counter() {
    static int n = 0;
    return n;
  }
  // The temporary stream is flushed and closed at the end of the statement, so the text is on disk
  // before a test asks for the load.
  void write(const std::string& name, const std::string& text) { std::ofstream(root / name) << text; }
  quorvel_asset::AssetServer& server() { return app.world().resource<quorvel_asset::AssetServer>(); }
  // Loads finish on other threads, so the app is updated repeatedly and `done` is asked after each
  // update. It gives up with false after 5000 rounds, which is at least five seconds of sleeping;
  // callers assert on the result, so a load that never settles fails the test instead of hanging
  // it.
  bool update_until(const std::function<bool()>& done) {
    for (int i = 0; i < 5000; ++i) {
      app.update();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
};

// Follows one graph from its file to a moved Transform, with a malformed graph loaded next to it
// to show that its failure stays its own.
TEST(AnimationPlugin, GraphFilesLoadWithTheirClipsAndDriveTargets) {
  PluginApp p;
  p.write("walk.clip", "2.0");
  // Root 0 blends two clips. Node 1 names its clip by path, which makes walk.clip a dependency to
  // load; node 2 names one by id, and no clip is stored under that id.
  const std::string file = R"((
    graph: (
        nodes: [
            (node_type: Blend, mask: 0, weight: 1.0),
            (node_type: Clip(AssetPath("walk.clip")), mask: 0, weight: 1.0),
            (node_type: Clip(AssetId(Uuid(uuid: "00000000-0000-0000-0000-00000000abcd"))), mask: 0, weight: 1.0),
        ],
        edge_property: directed,
        edges: [Some((0, 1, ())), Some((0, 2, ()))],
    ),
    root: 0,
    mask_groups: {},
))";
  p.write("walk.animgraph.ron", file);
  // An undirected edge property is refused, so this load must end as failed. The two names also
  // cover both file endings, .animgraph.ron and .animgraph.
  p.write("broken.animgraph", "(graph: (nodes: [], edge_property: undirected, edges: []), root: 0, mask_groups: {})");
  auto graph = p.server().load<AnimationGraph>("walk.animgraph.ron");
  auto broken = p.server().load<AnimationGraph>("broken.animgraph");
  // Waiting for the graph alone would not be enough: the final check needs the curve of walk.clip,
  // which arrives as a dependency.
  ASSERT_TRUE(p.update_until([&] {
    return p.server().is_loaded_with_dependencies(graph.untyped_id()) &&
           p.server().load_state(broken.untyped_id()).is_failed();
  }));
  // This pointer and the `walk` reference below look into the asset storage, so both are used only
  // before the app updates again.
  const AnimationGraph* g = p.app.world().resource<quorvel_asset::Assets<AnimationGraph>>().get(graph.id());
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->node_count(), 3u);
  const Handle<AnimationClip>& walk = g->nodes()[1].node_type.clip;
  // The clip loaded by path is owned through a strong handle that remembers its path, while the
  // clip given by id is only referred to, hence the weak handle on node 2.
  EXPECT_TRUE(walk.is_strong());
  ASSERT_NE(walk.path(), nullptr);
  EXPECT_EQ(walk.path()->display_format(), "walk.clip");
  EXPECT_TRUE(g->nodes()[2].node_type.clip.is_weak());

  // The threaded form follows the asset events; a player then animates its target.
  AnimationPlayer player;
  // Node 1 is the walk.clip node, and 0.5 lies inside the clip's duration of 2.
  player.active_animation_entry(1).seek_time = 0.5f;
  // The player is spawned first because the target has to name the player's entity.
  const Entity pe = p.app.world().spawn(std::tuple{player, AnimationGraphHandle{graph}}).id();
  const Entity te = p.app.world().spawn(std::tuple{AnimationTarget{target_id(1), pe}, Transform{}}).id();
  // One update is enough, because threading and evaluation both run within PostUpdate, in that
  // order. The result can be compared exactly: the curve is constant and only one animation is
  // active.
  p.app.update();
  EXPECT_NE(p.app.world().resource<ThreadedAnimationGraphs>().get(graph.id()), nullptr);
  EXPECT_EQ(p.app.world().get<Transform>(te)->translation, (Vec3{3, 0, 0}));
}

// A graph file whose threading passes the cap fails its load as other bad graph files do: one
// error, naming the file, and the refusal's reason in the error value.
TEST(AnimationPlugin, AGraphFileTooLargeToThreadFailsItsLoadByName) {
  PluginApp p;
  // Node 1 would be visited 65,536 times with 16,384 children each. The listed children alone
  // reach 1,048,576 after 64 visits, so threading is refused long before the end.
  p.write("loops.animgraph", self_loop_graph_file());
  // Capturing starts after the app is set up and before the load is requested, so the load's own
  // messages fall inside it.
  quorvel_utils::testing::ScopedLogCapture log(quorvel_utils::log::LevelFilter::Warn);
  auto graph = p.server().load<AnimationGraph>("loops.animgraph");
  ASSERT_TRUE(p.update_until([&] { return p.server().load_state(graph.untyped_id()).is_failed(); }));
  // Further updates give a repeated report of the same failure a chance to appear before the
  // messages are counted.
  for (int i = 0; i < 3; ++i) p.app.update();
  const auto error = p.server().load_state(graph.untyped_id()).error;
  ASSERT_TRUE(error);
  // The display form names the file; the reason for the refusal is looked for in the debug form.
  EXPECT_NE(error->display_format().find("'loops.animgraph'"), std::string::npos) << error->display_format();
  EXPECT_NE(error->debug_format().find("passes 1048576 node visits or listed children"), std::string::npos)
      << error->debug_format();
  // Only messages that name the file are counted, so unrelated warnings do not matter. The
  // comparison adds 0 or 1, so a message naming the file twice still counts once.
  std::size_t named = 0;
  for (const std::string& m : log.sink().messages()) named += m.find("loops.animgraph") != std::string::npos;
  EXPECT_EQ(named, 1u);
  // A refused graph leaves nothing behind, neither a stored asset nor a partly threaded form.
  EXPECT_EQ(p.app.world().resource<quorvel_asset::Assets<AnimationGraph>>().get(graph.id()), nullptr);
  EXPECT_TRUE(p.app.world().resource<ThreadedAnimationGraphs>().graphs.empty());
}

TEST(AnimationPlugin, KeepsAnExistingThreadedGraphsAndRefusesASecondCopy) {
  quorvel_tasks::IoTaskPool::get_or_init([] { return quorvel_tasks::TaskPool(quorvel_tasks::TaskPoolBuilder{}); });
  quorvel_app::App app;
  app.add_plugins(quorvel_asset::AssetPlugin{});
  ThreadedAnimationGraphs existing;
  // An entry under an arbitrary id marks the resource. Had the plugin put a fresh one in its
  // place, the size below would be 0 instead of 1.
  existing.graphs[quorvel_asset::id::AssetId<AnimationGraph>(Uuid::from_u128(1, 2))] = ThreadedAnimationGraph{};
  app.insert_resource(std::move(existing));
  app.add_plugins(AnimationPlugin{});
  EXPECT_EQ(app.world().resource<ThreadedAnimationGraphs>().graphs.size(), 1u);
  // Adding the plugin a second time panics instead of being silently skipped.
  EXPECT_PANIC(app.add_plugins(AnimationPlugin{}),
               "Error adding plugin quorvel_animation::AnimationPlugin: : plugin was already added in application");
}

}  // namespace

#include "quorvel_ecs/reflect/app_type_registry.hpp"
#include "quorvel_ecs/reflect/component.hpp"
#include "quorvel_ecs/reflect/entity_remap.hpp"
#include "quorvel_reflect/reflect.hpp"

namespace {

// Changes exactly one entity into another and passes the rest through, so a result of `to` can
// only come from a field that held `from`.
struct ShiftMapper final : quorvel_ecs::reflect::EntityMapper {
  Entity from, to;
  Entity map_entity(Entity e) override { return e == from ? to : e; }
};

TEST(AnimationPlugin, RegistersTheComponentsForReflection) {
  quorvel_tasks::IoTaskPool::get_or_init([] { return quorvel_tasks::TaskPool(quorvel_tasks::TaskPoolBuilder{}); });
  quorvel_app::App app;
  app.add_plugins(quorvel_asset::AssetPlugin{});
  app.add_plugins(AnimationPlugin{});
  auto registry = app.world().resource<quorvel_ecs::reflect::AppTypeRegistry>().read();
  using quorvel_reflect::type_info::type_id;
  // Being registered is not enough here: each component type must also carry the operations that
  // let it be handled by type id alone.
  for (auto id : {type_id<AnimationPlayer>(), type_id<AnimationTarget>(), type_id<AnimationTransitions>(),
                  type_id<AnimationGraphHandle>()}) {
    EXPECT_NE(registry->get_type_data<quorvel_ecs::reflect::ReflectedComponentOps>(id), nullptr);
  }
  // AnimationTarget refers to its player by entity, so it needs remapping when entities are given
  // new ids.
  const auto* remap = registry->get_type_data<quorvel_ecs::reflect::EntityRefRemapOps>(type_id<AnimationTarget>());
  ASSERT_NE(remap, nullptr);

  // Remapping a target moves its player and keeps its id.
  const Entity a = app.world().spawn(std::tuple{}).id();
  const Entity b = app.world().spawn(std::tuple{}).id();
  // The remap works on the boxed reflected value and not on an AnimationTarget directly, so the
  // value is converted back afterwards to compare its fields.
  quorvel_reflect::Box value = quorvel_reflect::reflect_box(AnimationTarget{target_id(5), a});
  ShiftMapper mapper;
  mapper.from = a;
  mapper.to = b;
  remap->remap_entities(*value, mapper);
  const std::optional<AnimationTarget> back = quorvel_reflect::from_reflect<AnimationTarget>(*value);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->player, b);
  EXPECT_EQ(back->id, target_id(5));

  // A player survives the trip through its reflected form.
  AnimationPlayer player;
  // The reference points at the entry inside `player`, so the lines below edit the player itself.
  // Each field gets a different value, so one that is lost or swapped on the way breaks the
  // equality.
  ActiveAnimation& entry = player.active_animation_entry(3);
  entry.seek_time = 1.5f;
  entry.last_seek_time = 1.25f;
  entry.repeat = RepeatAnimation::times(4);
  player.blend_weights[3] = 0.5f;
  // from_reflect returns an optional, and an empty optional never equals a player, so a failed
  // conversion fails this check too.
  EXPECT_EQ(quorvel_reflect::from_reflect<AnimationPlayer>(*quorvel_reflect::reflect_box(player)), player);
}

}  // namespace

#include "quorvel_ecs/schedule/schedule.hpp"
#include "quorvel_hierarchy/plugins.hpp"
#include "quorvel_transform/plugins.hpp"

namespace {

// The transform plugin is added before the animation plugin, yet its propagation must run after
// the animation systems, so insertion order cannot explain a pass.
TEST(AnimationPlugin, ChainsItsSystemsInPostUpdateBeforePropagation) {
  quorvel_tasks::IoTaskPool::get_or_init([] { return quorvel_tasks::TaskPool(quorvel_tasks::TaskPoolBuilder{}); });
  quorvel_app::App app;
  app.add_plugins(quorvel_asset::AssetPlugin{});
  app.insert_resource(quorvel_time::Time<>{});
  app.add_plugins(quorvel_hierarchy::HierarchyPlugin{});
  app.add_plugins(quorvel_transform::plugins::TransformPlugin{});
  app.add_plugins(AnimationPlugin{});
  std::vector<std::string> order;
  quorvel_ecs::schedule::schedule::schedule_scope(
      app.world(), quorvel_app::PostUpdate{},
      [&](quorvel_ecs::World& world, quorvel_ecs::schedule::schedule::Schedule& schedule) {
        // Initializing builds the executable plan whose systems are listed below. A failed ASSERT
        // returns from this lambda only; `order` then stays empty and the final check fails as
        // well.
        ASSERT_TRUE(schedule.initialize(world).is_ok());
        for (const auto& system : schedule.executable().systems) order.push_back(system->name());
      });
  const std::vector<std::string> chain = {
      "quorvel_animation::graph::thread_animation_graphs",
      "quorvel_animation::transition::advance_transitions",
      "quorvel_animation::advance_animations",
      "quorvel_animation::animate_targets",
      "quorvel_animation::trigger_untargeted_animation_events",
      "quorvel_animation::transition::expire_completed_transitions",
      "quorvel_transform::systems::propagate_transforms",
  };
  // `at` moves on only when the next expected name turns up, so other systems may stand in
  // between. If animate_targets came before advance_animations, `at` would stop at 3 and never
  // reach 7.
  std::size_t at = 0;
  for (const std::string& name : order)
    if (at < chain.size() && name == chain[at]) ++at;
  // The six in chain order; propagation after the last of them.
  EXPECT_EQ(at, chain.size()) << ::testing::PrintToString(order);
}

}  // namespace

#include "quorvel_mesh/morph.hpp"

namespace anim_plugin_test {
// Stand-ins for the weight-inheriting system, which lives above this package.
inline void inherits_weights(quorvel_ecs::Query<std::tuple<const quorvel_mesh::morph::MorphWeights&>>) {}
// Reads the same component as inherits_weights but joins no set, so a difference between the two
// can only come from set membership.
inline void reads_weights(quorvel_ecs::Query<std::tuple<const quorvel_mesh::morph::MorphWeights&>>) {}
}  // namespace anim_plugin_test
QUORVEL_SYSTEM(anim_plugin_test::inherits_weights);
QUORVEL_SYSTEM(anim_plugin_test::reads_weights);

namespace {

// Checks the dependency edges of the plan and not positions in the system list, since two
// unrelated systems can end up in the right order by chance.
TEST(AnimationPlugin, EvaluatesTargetsBeforeWeightInheritance) {
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::system::make_system;
  quorvel_tasks::IoTaskPool::get_or_init([] { return quorvel_tasks::TaskPool(quorvel_tasks::TaskPoolBuilder{}); });
  quorvel_app::App app;
  app.add_plugins(quorvel_asset::AssetPlugin{});
  app.insert_resource(quorvel_time::Time<>{});
  // Added before the plugin, so the order cannot come from insertion.
  app.add_systems(quorvel_app::PostUpdate{}, SystemConfigs(make_system<&anim_plugin_test::inherits_weights>())
                                                 .in_set(quorvel_mesh::morph::WeightInheritance{}));
  // The control case, added without any ordering.
  app.add_systems(quorvel_app::PostUpdate{}, make_system<&anim_plugin_test::reads_weights>());
  app.add_plugins(AnimationPlugin{});
  // A system's name, and whether a path of dependents must lead to it from animate_targets.
  struct Case {
    const char* system;
    bool after_evaluation;
  };
  quorvel_ecs::schedule::schedule::schedule_scope(
      app.world(), quorvel_app::PostUpdate{},
      [&](quorvel_ecs::World& world, quorvel_ecs::schedule::schedule::Schedule& schedule) {
        ASSERT_TRUE(schedule.initialize(world).is_ok());
        const auto& plan = schedule.executable();
        auto index_of = [&](std::string_view name) {
          for (std::size_t i = 0; i < plan.systems.size(); ++i)
            if (plan.systems[i]->name() == name) return i;
          // A missing name is recorded as a failure and the search goes on with index 0. The
          // explicit std::size_t gives both returns the same type, which the lambda's deduced
          // return type requires.
          ADD_FAILURE() << "no system " << name;
          return std::size_t{0};
        };
        // Everything that must wait for the evaluation, through any chain of dependents.
        std::vector<bool> waits(plan.systems.size(), false);
        // The walk starts at the evaluation itself, which is not marked as waiting.
        std::vector<std::size_t> open = {index_of("quorvel_animation::animate_targets")};
        while (!open.empty()) {
          const std::size_t at = open.back();
          open.pop_back();
          // Marking a system when it is pushed means it is pushed at most once, so the walk ends
          // even where several paths meet.
          for (std::size_t next : plan.dependents[at])
            if (!waits[next]) waits[next] = true, open.push_back(next);
        }
        // Weight inheritance must wait because of its set, and the untargeted events because they
        // come later in the chain. The plain reader must not wait, and advance_animations runs
        // ahead of the evaluation.
        for (const Case& c :
             {Case{"anim_plugin_test::inherits_weights", true}, Case{"anim_plugin_test::reads_weights", false},
              Case{"quorvel_animation::trigger_untargeted_animation_events", true},
              Case{"quorvel_animation::advance_animations", false}}) {
          EXPECT_EQ(waits[index_of(c.system)], c.after_evaluation) << c.system;
        }
      });
}

}  // namespace

#include "quorvel_asset/reflect.hpp"
#include "quorvel_reflect/serde/de.hpp"

namespace {

// An app with assets and animation but no files, used for work that goes through the type
// registry.
struct ReflectionApp {
  quorvel_app::App app;
  ReflectionApp() {
    quorvel_tasks::IoTaskPool::get_or_init([] { return quorvel_tasks::TaskPool(quorvel_tasks::TaskPoolBuilder{}); });
    app.add_plugins(quorvel_asset::AssetPlugin{});
    app.add_plugins(AnimationPlugin{});
  }
  // The graph read from `text` through its reflection entry, or the reader's message.
  quorvel_utils::Result<AnimationGraph, std::string> read_graph(const std::string& text) {
    // Each step that can fail returns its own message, so a caller can tell a missing
    // registration, unreadable notation and a refused value apart.
    auto registry = app.world().resource<quorvel_ecs::reflect::AppTypeRegistry>().read();
    const auto* registration = registry->get(quorvel_reflect::type_info::type_id<AnimationGraph>());
    if (!registration) return quorvel_utils::Err(std::string("no registration"));
    auto reader = notation::Reader::open(text);
    if (reader.is_err()) return quorvel_utils::Err(reader.error().debug_format());
    auto value = quorvel_reflect::TypedValueDeserializer(*registration, *registry).deserialize(reader.value());
    if (value.is_err()) return quorvel_utils::Err(value.error().debug_format());
    // This is null when the deserialized value is not an AnimationGraph object itself.
    const AnimationGraph* graph = value.value()->try_as_concrete<AnimationGraph>();
    if (!graph) return quorvel_utils::Err(std::string("not concrete"));
    // Copied out, because `value` owns the graph and is destroyed on return.
    return *graph;
  }
};

TEST(AnimationPlugin, ReflectsClipsWithTheirEventsAsAssets) {
  ReflectionApp r;
  using quorvel_reflect::type_info::type_id;
  // Declared outside the block so that it outlives `registry`: the registry access ends with the
  // block, before the world is changed through add() below.
  const quorvel_asset::reflect::ReflectAsset* asset = nullptr;
  {
    auto registry = r.app.world().resource<quorvel_ecs::reflect::AppTypeRegistry>().read();
    for (auto id : {type_id<AnimationEventTarget>(), type_id<TimedAnimationEvent>(), type_id<AnimationEvent>(),
                    type_id<EventList>(), type_id<AnimationNodeIndex>(), type_id<ThreadedAnimationGraphs>()}) {
      EXPECT_NE(registry->get(id), nullptr);
    }
    for (auto id : {type_id<Handle<AnimationClip>>(), type_id<Handle<AnimationGraph>>()}) {
      EXPECT_NE(registry->get_type_data<quorvel_asset::reflect::ReflectHandle>(id), nullptr);
    }
    EXPECT_NE(registry->get_type_data<quorvel_asset::reflect::ReflectAsset>(type_id<AnimationGraph>()), nullptr);
    asset = registry->get_type_data<quorvel_asset::reflect::ReflectAsset>(type_id<AnimationClip>());
    ASSERT_NE(asset, nullptr);
  }

  // A clip stored through its reflected form keeps its length and its events, in order and
  // still firing.
  std::vector<float> fired;
  AnimationClip clip;
  clip.set_duration(2.5f);
  clip.add_curve_to_target(target_id(1), constant_translation({1, 0, 0}));
  // The later event is added first, and the two callbacks record opposite signs, so the recorded
  // numbers show both the firing order and which callback ran.
  clip.add_event(0.5f, [&](quorvel_ecs::Commands&, Entity, float time, float) { fired.push_back(time); });
  clip.add_event(0.25f, [&](quorvel_ecs::Commands&, Entity, float time, float) { fired.push_back(-time); });
  clip.add_event_to_node(target_id(1), 1.0f, [](quorvel_ecs::Commands&, Entity, float, float) {});
  // Only the reflected form of the clip is handed over. The returned handle is untyped, but
  // `asset` was looked up for AnimationClip, which is why the unchecked cast below holds.
  const quorvel_asset::UntypedHandle handle = asset->add(r.app.world(), *quorvel_reflect::reflect_box(clip));
  const AnimationClip* stored =
      r.app.world().resource<quorvel_asset::Assets<AnimationClip>>().get(handle.typed_unchecked<AnimationClip>().id());
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->duration(), 2.5f);
  // The reflected fields are the events and the length; the curves are not among them.
  quorvel_reflect::Box view = quorvel_reflect::reflect_view(const_cast<AnimationClip*>(stored));
  const auto* fields = std::get<const quorvel_reflect::Struct*>(view->kind_ref());
  ASSERT_EQ(fields->field_len(), 2u);
  EXPECT_EQ(fields->field("curves"), nullptr);
  ASSERT_NE(fields->field("duration"), nullptr);
  EXPECT_EQ(*fields->field("duration")->try_as_concrete<float>(), 2.5f);
  // Two targets have events: the clip's root with two, and node target 1 with one.
  ASSERT_EQ(stored->events().size(), 2u);
  const EventList* root = stored->events_for(AnimationEventTarget::root());
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->size(), 2u);
  // Firing an event requires Commands, and these need a queue to record into. The callbacks ignore
  // them, so the queue is never applied.
  quorvel_ecs::world::CommandQueue queue;
  quorvel_ecs::Commands commands(queue, r.app.world().entities());
  for (const TimedAnimationEvent& e : *root) e.event.fire(commands, Entity{}, e.time, 1.0f);
  // The event at 0.25 fires first although it was added second: the list is ordered by time.
  EXPECT_EQ(fired, (std::vector<float>{-0.25f, 0.5f}));
  const EventList* node = stored->events_for(AnimationEventTarget::node(target_id(1)));
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->front().time, 1.0f);
}

TEST(AnimationPlugin, ReadsGraphsThroughReflectionInTheirFileForm) {
  ReflectionApp r;
  AnimationGraph graph;
  // Both clip nodes refer to a clip by id through weak handles, so nothing has to be loaded to
  // read the graph back.
  const auto clip_id = quorvel_asset::id::AssetId<AnimationClip>(Uuid::from_u128(7, 9));
  // The graph has a nested blend with a clip of weight 2 below it, a second clip directly under
  // the root and a mask group, so the round trip covers more than a flat list.
  const AnimationNodeIndex add = graph.add_additive_blend(0.5f, graph.root);
  graph.add_clip(Handle<AnimationClip>::weak(clip_id), 2.0f, add);
  graph.add_clip(Handle<AnimationClip>::weak(clip_id), graph.root);
  graph.add_target_to_mask_group(target_id(3), 2);
  const std::string text = graph::write_serialized_animation_graph(graph::serialize_animation_graph(graph));
  auto back = r.read_graph(text);
  ASSERT_TRUE(back.is_ok()) << back.error();
  EXPECT_EQ(back.value(), graph);

  // A text that must be refused and a part of the message expected for it.
  struct Refusal {
    const char* title;
    std::string text;
    const char* message;
  };
  // The same notation is accepted when the asset loader reads it, as the first test shows. Here
  // nothing can turn the path into a handle, so the read must fail.
  const std::string path_clip = R"((graph: (nodes: [(node_type: Blend, mask: 0, weight: 1.0),
      (node_type: Clip(AssetPath("walk.clip")), mask: 0, weight: 1.0)], edge_property: directed,
      edges: [Some((0, 1, ()))]), root: 0, mask_groups: {}))";
  for (const Refusal& c :
       {Refusal{"clip by path", path_clip, "a clip named by path can only be read by the animation graph loader"},
        Refusal{"undirected", "(graph: (nodes: [], edge_property: undirected, edges: []), root: 0, mask_groups: {})",
                "graph edge property mismatch"}}) {
    // Adds the case's title to any failure below, since both cases share the same checks.
    SCOPED_TRACE(c.title);
    auto refused = r.read_graph(c.text);
    ASSERT_TRUE(refused.is_err());
    EXPECT_NE(refused.error().find(c.message), std::string::npos) << refused.error();
  }
}

}  // namespace
