#pragma once
// The scene spawner: queued requests to place scenes in the world become instances, copies of
// a `Scene` or `DynamicScene` whose root entities hang under a parent. `scene_spawner_system`
// works the queues off once per update; instances of dynamic scenes are copied again when
// their asset is modified.
#include <cstddef>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "quorvel_asset/handle.hpp"
#include "quorvel_asset/id.hpp"
#include "quorvel_ecs/entity.hpp"
#include "quorvel_ecs/reflect/entity_remap.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_scene/scene_write_error.hpp"
#include "quorvel_utils/result.hpp"

namespace quorvel_scene::scene_spawner {

using quorvel_asset::AssetId;
using quorvel_asset::Handle;
using quorvel_ecs::Entity;
using quorvel_ecs::World;
using quorvel_ecs::reflect::EntityMapping;
using quorvel_scene::dynamic_scene::DynamicScene;
using quorvel_scene::scene::Scene;

// A random version-4 UUID, made when the spawn is queued.
struct SceneInstanceId {
  quorvel_asset::Uuid uuid;

  // Stops the program when the operating system's random source fails.
  static SceneInstanceId new_random();
  bool operator==(const SceneInstanceId&) const = default;
  // "InstanceId(<uuid>)"
  std::string debug_format() const;
};

struct SceneInstanceIdHash {
  std::size_t operator()(const SceneInstanceId& id) const { return quorvel_asset::id::hash_uuid(id.uuid); }
};

struct SceneInstanceRecord {
  // Also holds the never-live ids made for references to entities outside the scene.
  EntityMapping entity_mapping;
};

// Triggered once per spawned instance: at its parent when it has one, else without target.
struct SceneInstanceReady {
  SceneInstanceId instance;
};

class SceneSpawner {
 public:
  template <class A>
  struct Request {
    Handle<A> handle;
    SceneInstanceId id;
    std::optional<Entity> parent;
  };
  using InstanceSet = std::unordered_set<SceneInstanceId, SceneInstanceIdHash>;

  // Each takes effect at the next run of `scene_spawner_system`.
  SceneInstanceId queue_spawn_as_child(const Handle<Scene>& handle, Entity parent);
  SceneInstanceId queue_dynamic_spawn_as_child(const Handle<DynamicScene>& handle, Entity parent);
  // An instance whose request still waits for its asset is withdrawn instead.
  void queue_instance_despawn(SceneInstanceId id) { instance_despawn_queue.push_back(id); }

  // Removes the instance's record and despawns its live entities with their descendants.
  void despawn_instance_now(World& world, SceneInstanceId id);
  // The record of a spawned and not yet despawned instance, or null.
  const SceneInstanceRecord* instance(SceneInstanceId id) const;

  std::vector<Request<DynamicScene>> dynamic_spawn_queue;
  std::vector<Request<Scene>> scene_spawn_queue;
  std::vector<SceneInstanceId> instance_despawn_queue;
  std::vector<std::pair<SceneInstanceId, Entity>> parent_queue;
  // Only grows here; may name instances that no longer exist.
  std::unordered_map<AssetId<DynamicScene>, InstanceSet> dynamic_scene_instances;
  std::unordered_map<SceneInstanceId, SceneInstanceRecord, SceneInstanceIdHash> instances;
  // Count of `AssetEvent<DynamicScene>` already read.
  std::size_t dynamic_scene_event_cursor = 0;
};

// The spawner `scene_spawner_system` has taken out of `world` for its run, else null. The root
// components' removal hooks queue their despawns there, so an instance spawned under an entity
// of an instance that the run despawns goes with it.
SceneSpawner* spawner_in_run(const World& world);

// Copies the asset into the world through `mapping`; `NonExistentScene` when it is not stored.
quorvel_utils::Result<void, SceneWriteError> spawn_dynamic_instance(World& world, AssetId<DynamicScene> id,
                                                                    EntityMapping& mapping);
// The same for `Scene`, with `NonExistentRealScene`.
quorvel_utils::Result<void, SceneWriteError> spawn_scene_instance(World& world, AssetId<Scene> id,
                                                                  EntityMapping& mapping);

// The exclusive system that works off the queues: despawns, spawns, rewrites of modified
// dynamic scenes, then attachment to the parents.
void scene_spawner_system(World& world);

}  // namespace quorvel_scene::scene_spawner

namespace quorvel_scene {
using scene_spawner::SceneInstanceId;
using scene_spawner::SceneInstanceReady;
using scene_spawner::SceneSpawner;
}  // namespace quorvel_scene

QUORVEL_TYPE(quorvel_scene::scene_spawner::SceneInstanceId);
QUORVEL_TYPE(quorvel_scene::scene_spawner::SceneInstanceReady);
QUORVEL_TYPE(quorvel_scene::scene_spawner::SceneSpawner);
