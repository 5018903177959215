/*
 * Builds a small application over a temporary folder and gives scene tests short ways to drive and
 * inspect it. The SceneApp constructor adds the plugins, registers the reflected types and spawns
 * an observer that appends SceneInstanceReady triggers to a process-wide log. A test adds a scene,
 * spawns a root or queues a request, runs updates, then reads the spawner's records, the hierarchy
 * and the log. The constructor clears the log, so two SceneApps alive at once would mix or lose
 * entries.
 */
#pragma once
// Shared by the scene tests: an application with assets, hierarchy and scenes over a temporary
// asset folder, a few reflected component and resource types, and a log of readiness triggers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "quorvel_app/app.hpp"
#include "quorvel_asset/io/file.hpp"
#include "quorvel_asset/plugin.hpp"
#include "quorvel_ecs/observer/runner.hpp"
#include "quorvel_ecs/reflect/component_ops.hpp"
#include "quorvel_hierarchy/child_builder.hpp"
#include "quorvel_hierarchy/components/children.hpp"
#include "quorvel_hierarchy/components/parent.hpp"
#include "quorvel_hierarchy/plugins.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_scene/bundle.hpp"
#include "quorvel_scene/components.hpp"
#include "quorvel_scene/dynamic_scene.hpp"
#include "quorvel_scene/scene.hpp"
#include "quorvel_scene/scene_plugin.hpp"
#include "quorvel_scene/scene_spawner.hpp"
#include "quorvel_tasks/quorvel_tasks.hpp"

namespace scene_support {
using quorvel_ecs::Entity;
// Holds references into its own scene.
struct Link {
  Entity target = quorvel_ecs::PLACEHOLDER;
  std::vector<Entity> list;
  std::optional<Entity> maybe;
};
struct Tag {
  int value = 0;
};
struct Score {
  int points = 0;
  std::string label;
};
}  // namespace scene_support

QUORVEL_REFLECT(scene_support::Link, target, list, maybe);
QUORVEL_REFLECT(scene_support::Tag, value);
QUORVEL_REFLECT(scene_support::Score, points, label);

namespace scene_support {

using quorvel_asset::Assets;
using quorvel_asset::Handle;
using quorvel_ecs::World;
using quorvel_hierarchy::components::children::Children;
using quorvel_hierarchy::components::parent::Parent;
using quorvel_scene::DynamicScene;
using quorvel_scene::DynamicSceneRoot;
using quorvel_scene::Scene;
using quorvel_scene::SceneInstance;
using quorvel_scene::SceneInstanceId;
using quorvel_scene::SceneInstanceReady;
using quorvel_scene::SceneRoot;
using quorvel_scene::SceneSpawner;

inline void init_pool() {
  quorvel_tasks::IoTaskPool::get_or_init([] {
    quorvel_tasks::TaskPoolBuilder builder;
    builder.num_threads = 2;
    builder.thread_name = "IO Task Pool";
    return std::move(builder).build();
  });
}

// A new folder below the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    // mkdtemp needs the six X characters at the very end and replaces them in place, which is why
    // the pattern is a mutable string that path_ copies afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvel_scene_XXXXXX").string();
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    path_ = pattern;
  }
  ~TempDir() {
    // With an error_code, remove_all reports failure through ec instead of throwing, so a folder
    // that cannot be removed does not end the test run from a destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  // Replaces a file of the same name. The temporary stream closes at the end of the statement, so
  // the text is on its way to disk before the next update can read it.
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(path_ / name, std::ios::binary) << text;
  }

 private:
  std::filesystem::path path_;
};

// The readiness triggers seen, in order: (instance, target).
inline std::vector<std::pair<SceneInstanceId, Entity>>& ready_log() {
  // One log per process, created on first use, so entries outlive the application that caused them
  // until the next SceneApp clears them.
  static std::vector<std::pair<SceneInstanceId, Entity>> log;
  return log;
}
inline void record_ready(quorvel_ecs::Trigger<SceneInstanceReady> trigger) {
  ready_log().emplace_back(trigger.event().instance, trigger.target());
}

}  // namespace scene_support

QUORVEL_SYSTEM(scene_support::record_ready);

namespace scene_support {

class SceneApp {
 public:
  SceneApp() {
    init_pool();
    ready_log().clear();
    quorvel_asset::io::source::AssetSourceBuilders builders;
    builders.default_source = quorvel_asset::io::file::file_source_builder(dir.path().string(), std::nullopt, false);
    app.insert_resource(std::move(builders));
    quorvel_asset::AssetPlugin assets;
    assets.watch_override = false;
    app.add_plugins(std::move(assets));
    app.add_plugins(quorvel_hierarchy::HierarchyPlugin{});
    app.add_plugins(quorvel_scene::ScenePlugin{});
    {
      // r holds the registry's write access until this block closes, so it is released before the
      // world is used to spawn the observer.
      auto r = world().resource<quorvel_ecs::reflect::AppTypeRegistry>().write();
      namespace c = quorvel_ecs::reflect::component;
      r->register_type_data<Link>(c::component_ops<Link>());
      // Link carries entity ids, so it needs the remap data besides its component operations; the
      // ids in a copy must name the copy's own entities.
      r->register_type_data<Link>(c::entity_ref_remap_ops());
      r->register_type_data<Tag>(c::component_ops<Tag>());
      r->register_type_data<Score>(c::resource_ops<Score>());
      // These two are the types of Link's fields list and maybe.
      r->register_type<std::vector<Entity>>();
      r->register_type<std::optional<Entity>>();
    }
    world().spawn(std::tuple{quorvel_ecs::Observer::make<&record_ready>()});
  }

  World& world() { return app.world(); }
  SceneSpawner& spawner() { return world().resource<SceneSpawner>(); }
  Assets<Scene>& scenes() { return world().resource<Assets<Scene>>(); }
  Assets<DynamicScene>& dynamic_scenes() { return world().resource<Assets<DynamicScene>>(); }
  void update() { app.update(); }
  // Updates until `done` holds; false when it never did.
  bool update_until(const std::function<bool()>& done, int max_updates = 5000) {
    // Each round updates first and tests afterwards, so done sees the state after at least one
    // update. The sleep gives the IO threads time; 5000 failed rounds take at least five seconds.
    for (int i = 0; i < max_updates; ++i) {
      update();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // The world entities of a spawned instance that are alive.
  std::vector<Entity> live_entities(SceneInstanceId id) {
    std::vector<Entity> out;
    const auto* record = spawner().instance(id);
    // An instance that has not spawned yet and one that was despawned both lack a record, and both
    // give an empty result.
    if (!record) return out;
    for (const auto& [from, to] : record->entity_mapping) {
      // The mapping goes from scene entity to world entity and may still name entities that were
      // despawned one by one. The result follows the map's iteration order, so callers should not
      // rely on positions.
      if (world().contains_entity(to)) out.push_back(to);
    }
    return out;
  }
  std::vector<Entity> children_of(Entity e) {
    const Children* c = world().get<Children>(e);
    // Returns a copy, so callers may change the hierarchy while looping over it. No Children
    // component and an empty list look the same here.
    return c ? std::vector<Entity>(c->begin(), c->end()) : std::vector<Entity>{};
  }

  // Declared before app, so the folder exists before the application is built and is removed after
  // the application is destroyed.
  TempDir dir;
  quorvel_app::App app;
};

// A root with one child; the child links to the root, to itself and to an entity outside the scene.
struct LinkedScene {
  Scene scene;
  Entity root, child;
  LinkedScene() {
    World& w = *scene.world;
    Entity outside = w.spawn_empty().id();
    root = w.spawn(Tag{1}).id();
    child = w.spawn(std::tuple{Tag{2}, Link{root, {root, outside}, outside}}).id();
    quorvel_hierarchy::child_builder::attach_child(w, root, child);
    // Despawned last: while it was alive, root and child could not take over its slot, so the id
    // in list[1] and maybe stays distinct from both and names nothing alive.
    w.despawn(outside);
  }
};

}  // namespace scene_support
