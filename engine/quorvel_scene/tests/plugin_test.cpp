// What ScenePlugin's build leaves in an application, and how it fails.
#include "quorvel_utils/testing.hpp"
#include "scene_support.hpp"

namespace scene_support {
namespace {

using quorvel_ecs::reflect::AppTypeRegistry;
using quorvel_utils::testing::panic_text;

// Puts an asset server reading from `dir` into a bare app, so a test can change the world before
// ScenePlugin builds. The source builders are inserted before AssetPlugin is added, so they are
// already in the world by then.
void add_asset_plugin(quorvel_app::App& app, const TempDir& dir) {
  init_pool();
  quorvel_asset::io::source::AssetSourceBuilders builders;
  builders.default_source = quorvel_asset::io::file::file_source_builder(dir.path().string(), std::nullopt, false);
  app.insert_resource(std::move(builders));
  quorvel_asset::AssetPlugin assets;
  assets.watch_override = false;
  app.add_plugins(std::move(assets));
}

TEST(ScenePlugin, RegistersTheAssetTypesRootsAndSpawner) {
  SceneApp a;
  EXPECT_EQ(quorvel_scene::ScenePlugin{}.name(), "quorvel_scene::ScenePlugin");
  EXPECT_TRUE(a.world().contains_resource<SceneSpawner>());
  EXPECT_TRUE(a.world().contains_resource<Assets<Scene>>());
  EXPECT_TRUE(a.world().contains_resource<Assets<DynamicScene>>());
  EXPECT_TRUE(a.world().contains_resource<quorvel_ecs::event::Events<quorvel_asset::AssetEvent<DynamicScene>>>());
  EXPECT_TRUE(a.world().contains_resource<quorvel_ecs::event::Events<quorvel_asset::AssetEvent<Scene>>>());
  EXPECT_TRUE(
      a.world().contains_resource<quorvel_ecs::event::Events<quorvel_asset::AssetLoadFailedEvent<DynamicScene>>>());
  EXPECT_TRUE(a.world().contains_resource<quorvel_ecs::event::Events<quorvel_asset::AssetLoadFailedEvent<Scene>>>());

  auto registry = a.world().resource<AppTypeRegistry>().read();
  for (const char* path : {"quorvel_asset::handle::Handle<quorvel_scene::dynamic_scene::DynamicScene>",
                           "quorvel_asset::handle::Handle<quorvel_scene::scene::Scene>"}) {
    EXPECT_NE(registry->get_with_type_path(path), nullptr) << path;
  }
  for (const char* path : {"quorvel_scene::components::SceneRoot", "quorvel_scene::components::DynamicSceneRoot"}) {
    const quorvel_reflect::TypeRegistration* r = registry->get_with_type_path(path);
    ASSERT_NE(r, nullptr) << path;
    // Exactly two pieces of type data, and the next two lines name both. Attaching anything more
    // to a root's registration, such as component operations, breaks this count.
    EXPECT_EQ(r->data_len(), 2u) << path;
    EXPECT_NE(r->data<quorvel_reflect::ReflectFromPtr>(), nullptr) << path;
    EXPECT_NE(r->data<quorvel_reflect::ReflectFromReflect>(), nullptr) << path;
  }
}

TEST(ScenePlugin, ARootBuiltFromAReflectedValueBringsItsTransformAndVisibility) {
  SceneApp a;
  LinkedScene s;
  Handle<Scene> h = a.scenes().add(std::move(s.scene));
  // `to_dynamic` leaves a value that is no longer a SceneRoot, so `from_reflect` has to rebuild
  // one from its parts. An empty optional would mean the conversion failed.
  std::optional<SceneRoot> root = quorvel_reflect::from_reflect<SceneRoot>(
      *quorvel_reflect::to_dynamic(*quorvel_reflect::reflect_box(SceneRoot{h})));
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->handle, h);
  // The root alone is spawned; the transforms and visibilities checked below have to be added on
  // its behalf.
  const Entity e = a.world().spawn(std::move(*root)).id();
  EXPECT_NE(a.world().get<quorvel_transform::components::transform::Transform>(e), nullptr);
  EXPECT_NE(a.world().get<quorvel_transform::components::global_transform::GlobalTransform>(e), nullptr);
  using namespace quorvel_render::view::visibility;
  ASSERT_NE(a.world().get<Visibility>(e), nullptr);
  EXPECT_EQ(*a.world().get<Visibility>(e), Visibility::Inherited);
  EXPECT_EQ(a.world().get<InheritedVisibility>(e)->get(), false);
  EXPECT_EQ(a.world().get<ViewVisibility>(e)->get(), false);
  // A given visibility is kept.
  const Entity hidden =
      a.world().spawn(std::tuple{DynamicSceneRoot{a.dynamic_scenes().add(DynamicScene{})}, Visibility::Hidden}).id();
  // The bundle gave Hidden, so what a root brings must fill gaps without overwriting; the
  // transform, not given, is still added.
  EXPECT_EQ(*a.world().get<Visibility>(hidden), Visibility::Hidden);
  EXPECT_NE(a.world().get<quorvel_transform::components::transform::Transform>(hidden), nullptr);
  EXPECT_NE(a.world().get<InheritedVisibility>(hidden), nullptr);
}

TEST(ScenePlugin, TheRootSpawnerStopsWithoutTheSpawner) {
  SceneApp a;
  (void)a.world().remove_resource<SceneSpawner>();
  // The spawner is gone before the update, so the system fails while fetching its parameters, and
  // the text names both the system and the resource.
  EXPECT_PANIC(a.update(),
               "quorvel_scene::bundle::scene_spawner could not access system parameter ResMut<SceneSpawner>");
}

TEST(ScenePlugin, AnEarlierSpawnerSurvivesTheBuild) {
  TempDir dir;
  quorvel_app::App app;
  add_asset_plugin(app, dir);
  SceneSpawner early;
  // The queued id is a marker: a build that replaced the spawner would leave an empty queue.
  early.instance_despawn_queue.push_back(SceneInstanceId::new_random());
  // Copied out before `early` is moved into the app.
  const SceneInstanceId kept = early.instance_despawn_queue[0];
  app.insert_resource(std::move(early));
  // No update follows, since running the schedule could work through the queue and lose the
  // marker.
  app.add_plugins(quorvel_scene::ScenePlugin{});
  ASSERT_EQ(app.world().resource<SceneSpawner>().instance_despawn_queue.size(), 1u);
  EXPECT_EQ(app.world().resource<SceneSpawner>().instance_despawn_queue[0], kept);
}

TEST(ScenePlugin, BuildFailures) {
  struct Case {
    const char* name;
    std::function<void(quorvel_app::App&, const TempDir&)> before;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"no asset plugin", [](quorvel_app::App&, const TempDir&) {},
       "Requested resource quorvel_asset::server::AssetServer does not exist in the `World`."},
      {"a root used before",
       [](quorvel_app::App& app, const TempDir& dir) {
         add_asset_plugin(app, dir);
         // Spawning even a default root puts its component in an archetype, after which the build
         // can no longer set that component's hooks.
         app.world().spawn(SceneRoot{});
       },
       "Components hooks cannot be modified if the component already exists in an archetype, use register_component "
       "if quorvel_scene::components::SceneRoot may already be in use"},
      {"both roots used before: the dynamic one's hook is set first",
       [](quorvel_app::App& app, const TempDir& dir) {
         add_asset_plugin(app, dir);
         app.world().spawn(SceneRoot{});
         app.world().spawn(DynamicSceneRoot{});
       },
       "Components hooks cannot be modified if the component already exists in an archetype, use register_component "
       "if quorvel_scene::components::DynamicSceneRoot may already be in use"},
      {"added twice",
       [](quorvel_app::App& app, const TempDir& dir) {
         add_asset_plugin(app, dir);
         // This first add has to succeed; the loop's own add is the second and the one that
         // panics. A panic here would fall outside `panic_text`.
         app.add_plugins(quorvel_scene::ScenePlugin{});
       },
       "Error adding plugin quorvel_scene::ScenePlugin: : plugin was already added in application"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    quorvel_app::App app;
    c.before(app, dir);
    // Gives the panic's message, or nothing if the build went through, which the next line reports
    // under the case's name.
    std::optional<std::string> text = panic_text([&] { app.add_plugins(quorvel_scene::ScenePlugin{}); });
    ASSERT_TRUE(text.has_value()) << c.name;
    // Compares only as many characters as the case spells out, so whatever follows the expected
    // start may differ.
    EXPECT_EQ(text->substr(0, c.expected.size()), c.expected) << c.name;
    if (std::string(c.name) == "no asset plugin") {
      // The build must stop at the absent server before it has put the scene store in the world.
      EXPECT_FALSE(app.world().contains_resource<Assets<DynamicScene>>());
    }
  }
}

}  // namespace
}  // namespace scene_support
