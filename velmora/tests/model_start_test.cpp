// The models' clips started on the players their scenes bring, the astronaut's tree logged
// once, and the black hole's load check that repeats its warnings: the log lines byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <string>
#include <vector>

#include "quorvel_app/main_schedule.hpp"
#include "quorvel_asset/plugin.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_hierarchy/child_builder.hpp"
#include "quorvel_hierarchy/plugins.hpp"
#include "quorvel_utils/testing.hpp"
#include "velmora/src/scene3d/loading.hpp"
#include "velmora/tests/scene3d_app.hpp"

namespace model_start_test {
// Every ".clip" file is an empty clip, every ".scn" file an empty scene.
struct ClipLoadError {
  // Neither loader below returns this error. The failed loads in these tests come from paths that
  // do not exist.
  std::string message;
  std::string display_format() const { return message; }
};
struct ClipLoader {
  using Asset = quorvel_animation::AnimationClip;
  using Settings = quorvel_asset::meta::EmptySettings;
  // The extension picks the loader, so "wave.clip" comes here and "hole.scn" goes to SceneLoader.
  std::vector<std::string> extensions() const { return {"clip"}; }
  quorvel_utils::Result<Asset, ClipLoadError> load(quorvel_asset::io::source::Reader&, const Settings&,
                                                   quorvel_asset::LoadContext&) const {
    // The reader is ignored, so the text in the file does not matter and a file that exists loads
    // as an empty clip.
    return Asset{};
  }
};
struct SceneLoader {
  using Asset = quorvel_scene::scene::Scene;
  using Settings = quorvel_asset::meta::EmptySettings;
  std::vector<std::string> extensions() const { return {"scn"}; }
  quorvel_utils::Result<Asset, ClipLoadError> load(quorvel_asset::io::source::Reader&, const Settings&,
                                                   quorvel_asset::LoadContext&) const {
    // An empty scene is enough: the tests look at load states and log lines, and spawn their
    // entity trees by hand instead of from a scene.
    return Asset{};
  }
};
}  // namespace model_start_test
QUORVEL_TYPE(model_start_test::ClipLoader);
QUORVEL_TYPE(model_start_test::SceneLoader);

namespace velmora_test {
namespace {

using namespace velmora::scene3d;
using quorvel_animation::AnimationPlayer;
using quorvel_ecs::Entity;
using quorvel_ecs::schedule::config::SystemConfigs;
using quorvel_ecs::system::make_system;
using quorvel_utils::log::Level;
using quorvel_utils::testing::CapturedRecord;
using quorvel_utils::testing::ScopedLogCapture;

// lines_of() keeps just the records with this target, so lines logged by the engine cannot upset
// the exact counts and lists compared below.
constexpr const char* kTarget = "velmora::scene3d::setup";

class ModelStartTest : public Scene3DApp {
 protected:
  ModelStartTest() {
    quorvel_asset::init_asset<quorvel_scene::scene::Scene>(app);
    quorvel_asset::init_asset<quorvel_animation::AnimationClip>(app);
    quorvel_asset::init_asset<quorvel_animation::AnimationGraph>(app);
    quorvel_asset::register_asset_loader(app, quorvel_asset::server::erase_loader(model_start_test::ClipLoader{}));
    quorvel_asset::register_asset_loader(app, quorvel_asset::server::erase_loader(model_start_test::SceneLoader{}));
    app.add_plugins(quorvel_hierarchy::HierarchyPlugin{});
    // Each system is registered once, so a line it logs on every run appears as often as the
    // number passed to frames(). The counts in the tests rest on that.
    app.add_systems(quorvel_app::main_schedule::Update{},
                    SystemConfigs::group(make_system<&setup::check_blackhole_loading>(),
                                         make_system<&setup::inspect_astronaut_scene>(),
                                         make_system<&setup::start_astronaut_animation>(),
                                         make_system<&setup::start_blackhole_animation>()));
    // Each stream is a temporary, so the file is written and closed by the end of its statement,
    // before a test asks for it. The path is relative and ofstream creates no directories, so
    // `assets` must already exist in the working directory.
    std::ofstream("assets/wave.clip") << "clip";
    std::ofstream("assets/hole.scn") << "scene";
  }
  const quorvel_asset::AssetServer& server() { return *world().get_resource<quorvel_asset::AssetServer>(); }
  // The handle comes back before the load has finished. Tests that need the final state pass it to
  // settle() first.
  quorvel_asset::Handle<quorvel_animation::AnimationClip> clip(const char* path) {
    return server().load<quorvel_animation::AnimationClip>(path);
  }
  // Frames until the asset server has settled `handle`'s load.
  template <class A>
  void settle(const quorvel_asset::Handle<A>& handle) {
    using quorvel_asset::server::info::LoadStateKind;
    // A failed load counts as settled too, which lets the tests wait for missing files. The state
    // is checked before a frame runs, so a load that has already settled costs no frame.
    for (int i = 0; i < 200; ++i) {
      const LoadStateKind k = server().load_state(handle.id().untyped()).kind;
      if (k == LoadStateKind::Loaded || k == LoadStateKind::Failed) return;
      frames(1);
    }
    // This marks the test as failed but does not stop it, so the caller's remaining steps still
    // run.
    ADD_FAILURE() << "the load did not settle";
  }
  // A root whose first and second child each hold a player one level down: (root, first's
  // player, second's player).
  template <class Marker>
  std::array<Entity, 3> two_player_model() {
    // Two players are placed on purpose: which of them gets the clip tells the search order of one
    // system from that of the other.
    const Entity root = world().spawn(std::tuple{Marker{}}).id();
    Entity players[2];
    Entity kids[2];
    for (int i = 0; i < 2; ++i) {
      kids[i] = world().spawn(std::tuple{quorvel_transform::components::Transform{}}).id();
      players[i] = world().spawn(std::tuple{AnimationPlayer{}}).id();
      quorvel_hierarchy::child_builder::attach_child(world(), kids[i], players[i]);
    }
    // The array order becomes the child order, so kids[0] is the first child. The returned array
    // and the test of the search order depend on it.
    quorvel_hierarchy::child_builder::attach_children(world(), root, kids);
    return {root, players[0], players[1]};
  }
  // The clip started on `player`: the graph holds the clip under its root at weight 1 and the
  // player repeats that node forever.
  void expect_playing(Entity player, const quorvel_asset::Handle<quorvel_animation::AnimationClip>& clip) {
    const auto* handle = world().get<quorvel_animation::AnimationGraphHandle>(player);
    // A failed ASSERT leaves this helper only, not the test that called it. It is here to keep the
    // dereferences below from running on null.
    ASSERT_NE(handle, nullptr);
    const auto* graph = world().resource<quorvel_asset::Assets<quorvel_animation::AnimationGraph>>().get(handle->handle.id());
    ASSERT_NE(graph, nullptr);
    // The two nodes are the graph's root and the clip, which puts the clip at index 1. A clip
    // added a second time would make the count 3.
    ASSERT_EQ(graph->node_count(), 2u);
    const auto& node = *graph->get(1);
    EXPECT_EQ(node.node_type.kind, quorvel_animation::AnimationNodeType::Kind::Clip);
    EXPECT_EQ(node.node_type.clip, clip);
    EXPECT_FLOAT_EQ(node.weight, 1.0f);
    EXPECT_EQ(graph->children(graph->root), std::vector<quorvel_animation::AnimationNodeIndex>{1});
    // The player keeps its active animations under the graph's node index, so the same 1 finds the
    // entry that plays the clip.
    const auto* active = world().get<AnimationPlayer>(player)->animation(1);
    ASSERT_NE(active, nullptr);
    EXPECT_EQ(active->repeat, quorvel_animation::RepeatAnimation::forever());
    EXPECT_FLOAT_EQ(active->speed, 1.0f);
    EXPECT_FLOAT_EQ(active->weight, 1.0f);
  }
};

// The result keeps the order of the records, so comparing it with a whole vector checks order and
// number as well as text. The cast is there to call operator-> through a const reference; the
// captures passed in are non-const locals, so that is well defined.
std::vector<std::string> lines_of(const ScopedLogCapture& logs_in, Level level) {
  auto& logs = const_cast<ScopedLogCapture&>(logs_in);
  std::vector<std::string> out;
  for (const CapturedRecord& r : logs->records())
    if (r.target == kTarget && r.level == level) out.push_back(r.message);
  return out;
}
// Whole lines are compared, not parts of them: a longer line that merely contains the text is not
// counted.
int count_of(const std::vector<std::string>& lines, const std::string& text) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), text));
}

TEST_F(ModelStartTest, EachModelStartsItsClipOnceOnThePlayerItsSearchFindsFirst) {
  const auto astronaut = two_player_model<components::AstronautMarker>();
  const auto blackhole = two_player_model<components::BlackHoleMarker>();
  {
    // The inner scope ends this capture before the one below starts, so these two frames do not
    // add to the later counts.
    ScopedLogCapture logs;
    frames(2);
    const auto debug = lines_of(logs, Level::Debug);
    // Without handles each system enters its body in both frames. The line about the missing
    // handle comes to two in all, not four, although two systems run.
    EXPECT_EQ(count_of(debug, "start_astronaut_animation"), 2);
    EXPECT_EQ(count_of(debug, "sin animation handle"), 2);
    EXPECT_EQ(count_of(debug, "start_blackhole_animation"), 2);
  }
  // Handed over once loaded, so the clips start in the frames logged below.
  const auto wave = clip("wave.clip");
  settle(wave);
  // Both models get the same clip, so the only difference left to observe is which of the two
  // players each search picks.
  world().insert_resource(resources::AstronautAnimationHandle{wave});
  world().insert_resource(resources::BlackHoleAnimationHandle{wave});
  ScopedLogCapture logs;
  // More frames than the start needs: a system that started its clip again each frame would push
  // the counts below from 1 to 3.
  frames(3);
  // The astronaut's stack looks at the last child first, the black hole's search goes in child
  // order: each finds a different one of the two players.
  expect_playing(astronaut[2], wave);
  // A missing graph handle shows that the other player was left alone, so the search stopped at
  // its first find.
  EXPECT_EQ(world().get<quorvel_animation::AnimationGraphHandle>(astronaut[1]), nullptr);
  expect_playing(blackhole[1], wave);
  EXPECT_EQ(world().get<quorvel_animation::AnimationGraphHandle>(blackhole[2]), nullptr);
  const auto debug = lines_of(logs, Level::Debug);
  // Entity ids are not fixed numbers in the test, so the expected lines are built from the ids
  // that were actually spawned.
  const std::string at = astronaut[2].debug_format();
  for (const std::string& line :
       {std::string("animation handle ok, chequeando load state"), std::string("animación cargada"),
        "procesando scene root: " + astronaut[0].debug_format(), "chequeando entidad: " + astronaut[0].debug_format(),
        "entidad " + astronaut[0].debug_format() + " con 2 hijos", "encontrado AnimationPlayer en " + at,
        "player en " + at + ", inicio animación", std::string("animación reproducida: morvek.gltf#Animation0")})
    EXPECT_EQ(count_of(debug, line), 1) << line;
  // Once started, neither system runs its body again.
  EXPECT_EQ(count_of(debug, "start_astronaut_animation"), 1);
  EXPECT_EQ(count_of(debug, "start_blackhole_animation"), 1);
  // The black hole logs its start at Info while the astronaut's matching line was found among the
  // Debug ones. Comparing the whole list also rules out a second Info line from this target.
  EXPECT_EQ(lines_of(logs, Level::Info),
            std::vector<std::string>{"player en " + blackhole[1].debug_format() + ", inicio animación"});
}

// Two reasons for not starting are covered in turn: first a loaded clip with no player in the
// tree, then a clip that is not loaded.
TEST_F(ModelStartTest, AClipThatIsNotLoadedYetOrAHierarchyWithoutPlayerStartsNothing) {
  const Entity root = world().spawn(std::tuple{components::AstronautMarker{}}).id();
  const Entity child = world().spawn(std::tuple{quorvel_transform::components::Transform{}}).id();
  quorvel_hierarchy::child_builder::attach_child(world(), root, child);
  const auto wave = clip("wave.clip");
  settle(wave);
  world().insert_resource(resources::AstronautAnimationHandle{wave});
  ScopedLogCapture logs;
  // Nothing starts, so the search is made again in the second frame and each of its lines is
  // expected twice. The line for the child shows that the search went below the root before giving
  // up.
  frames(2);
  const auto debug = lines_of(logs, Level::Debug);
  EXPECT_EQ(count_of(debug, "sin AnimationPlayer en jerarquía morvek.gltf"), 2);
  EXPECT_EQ(count_of(debug, "chequeando entidad: " + child.debug_format()), 2);
  EXPECT_EQ(count_of(debug, "animación reproducida: morvek.gltf#Animation0"), 0);
  // Drops the lines of the first half, so the last count covers a single frame.
  logs->clear();
  // This handle is not settled first. Whether its load is still running or has already failed by
  // the next frame, it is not loaded, and the same line is expected.
  world().insert_resource(resources::AstronautAnimationHandle{clip("missing.clip")});
  frames(1);
  EXPECT_EQ(count_of(lines_of(logs, Level::Debug), "animación no cargada aún"), 1);
}

TEST_F(ModelStartTest, TheAstronautTreeIsLoggedOnceInPreOrder) {
  const Entity root = world().spawn(std::tuple{components::AstronautMarker{}, quorvel_transform::components::Transform{}}).id();
  const Entity body = world()
                          .spawn(std::tuple{quorvel_core::name::Name("Cuerpo"), quorvel_transform::components::Transform{},
                                            quorvel_render::mesh::components::Mesh3d{}})
                          .id();
  // It has a name and nothing else, which makes it the one entity in this tree without a Transform
  // and so the one that logs "transform: false".
  const Entity visor = world().spawn(std::tuple{quorvel_core::name::Name("Visor")}).id();
  const Entity tail = world().spawn(std::tuple{quorvel_render::mesh::components::Mesh3d{}}).id();  // brings a Transform
  // The body is attached before the tail, so the visor, the body's child, must be logged between
  // them: that tells a pre-order walk from one that goes level by level.
  quorvel_hierarchy::child_builder::attach_child(world(), root, body);
  quorvel_hierarchy::child_builder::attach_child(world(), body, visor);
  quorvel_hierarchy::child_builder::attach_child(world(), root, tail);
  ScopedLogCapture logs;
  frames(3);
  std::vector<std::string> tree;
  // The second pattern would also match the "chequeando entidad: " lines of the player search.
  // None turn up because this test inserts no clip handle, so that search does not begin.
  for (const std::string& line : lines_of(logs, Level::Debug))
    if (line == "inspeccionando astronauta" || line.find("entidad: ") != std::string::npos) tree.push_back(line);
  // The indent is one space plus two per level: 1 for the root, 3 for its children, 5 for the
  // visor. Three frames ran, so logging the tree again in each would make this list three times as
  // long.
  EXPECT_EQ(tree,
            (std::vector<std::string>{"inspeccionando astronauta", " entidad: Sin nombre (transform: true, mesh: false)",
                                      "   entidad: Cuerpo (transform: true, mesh: true)",
                                      "     entidad: Visor (transform: false, mesh: false)",
                                      "   entidad: Sin nombre (transform: true, mesh: true)"}));
  EXPECT_TRUE(world().get_resource<resources::LoadingStatus>()->astronaut_inspected);
}

// Trees far deeper than a worker's stack holds frames of a recursive walk: the astronaut's is
// walked to its end for the log, the black hole's player at the bottom of its chain is found.
TEST_F(ModelStartTest, DeepTreesAreLoggedAndSearchedToTheirEnd) {
  constexpr int kDepth = 100'000;
  // Spawns a single line of descendants and returns the lowest. The loop starts at 1, so the root
  // counts as one of the 100,000 entities and 99,999 are added.
  auto chain_below = [&](Entity root) {
    Entity last = root;
    for (int i = 1; i < kDepth; ++i) last = quorvel_hierarchy::child_builder::spawn_child(world(), last, std::tuple{});
    return last;
  };
  // The returned entity is not needed: this chain has no player, and the check is that the
  // inspection finishes and sets its flag.
  chain_below(world().spawn(std::tuple{components::AstronautMarker{}}).id());
  const Entity player = chain_below(world().spawn(std::tuple{components::BlackHoleMarker{}}).id());
  // The player sits on the last entity alone, so finding it means passing through the whole chain.
  world().entity_mut(player).insert(AnimationPlayer{});
  const auto wave = clip("wave.clip");
  settle(wave);
  world().insert_resource(resources::BlackHoleAnimationHandle{wave});
  frames(2);
  EXPECT_TRUE(world().get_resource<resources::LoadingStatus>()->astronaut_inspected);
  expect_playing(player, wave);
}

TEST_F(ModelStartTest, TheBlackHoleCheckRepeatsItsWarningsAndReportsSuccessOnce) {
  struct Case {
    const char* scene;
    const char* clip;
    const char* warning;  // every frame; none: the success line once
  };
  // The cases share one app and run in this order, with the only success last, after the failing
  // ones have each logged their warnings.
  const Case cases[] = {
      {"missing.scn", "wave.clip", "error cargando modelo agujero negro"},
      {"missing.scn", "missing.clip", "error cargando modelo agujero negro"},  // the clip is not looked at
      {"hole.scn", "missing.clip", "error cargando animación agujero negro"},
      {"hole.scn", "wave.clip", nullptr},
  };
  for (const Case& c : cases) {
    auto scene = server().load<quorvel_scene::scene::Scene>(c.scene);
    auto clip_handle = clip(c.clip);
    // Both loads are settled before the handles are handed over and the capture begins, so all
    // three frames see the final states and the warning count is exactly 3.
    settle(scene);
    settle(clip_handle);
    // Inserting the resource again replaces the handle of the previous case.
    world().insert_resource(resources::BlackHoleAssetHandle{scene});
    world().insert_resource(resources::BlackHoleAnimationHandle{clip_handle});
    ScopedLogCapture logs;
    frames(3);
    if (c.warning) {
      // The whole list is compared, so in the second case a further warning about the missing clip
      // would fail the test.
      EXPECT_EQ(lines_of(logs, Level::Warn), std::vector<std::string>(3, c.warning)) << c.scene << " " << c.clip;
    } else {
      EXPECT_TRUE(lines_of(logs, Level::Warn).empty());
      // Three frames ran, so a success line repeated each frame would count 3.
      EXPECT_EQ(count_of(lines_of(logs, Level::Debug), "agujero negro y animación cargadas"), 1);
    }
  }
  // Neither flag of the shared status moves.
  EXPECT_FALSE(world().get_resource<resources::LoadingStatus>()->astronaut_loaded);
}

}  // namespace
}  // namespace velmora_test
