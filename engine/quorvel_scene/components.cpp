/*
 * Both removal hooks take the instance id kept on the root entity and pass it to the spawner,
 * which one shared helper finds even while the spawner's own system is running. They only queue
 * the despawn.
 */
#include "quorvel_scene/components.hpp"

#include "quorvel_ecs/world.hpp"
#include "quorvel_ecs/world/deferred_world.hpp"
#include "quorvel_scene/bundle.hpp"

namespace quorvel_scene::components {

using bundle::SceneInstance;
using quorvel_ecs::World;
using scene_spawner::SceneSpawner;

namespace {
// The spawner, marked changed when in the world; while its system runs, the one it holds.
SceneSpawner* spawner_of(quorvel_ecs::component::DeferredWorldView view) {
  World& world = view.world_mut_unchecked();
  if (SceneSpawner* spawner = world.get_resource_mut<SceneSpawner>()) return spawner;
  return scene_spawner::spawner_in_run(world);
}
}  // namespace

void scene_root_on_remove(quorvel_ecs::component::DeferredWorldView world, quorvel_ecs::Entity entity,
                          quorvel_ecs::ComponentId) {
  if (!world.contains_entity(entity)) return;
  const SceneInstance* instance = world.get<SceneInstance>(entity);
  if (!instance) return;
  SceneSpawner* spawner = spawner_of(world);
  if (!spawner) return;
  spawner->queue_instance_despawn(instance->id);
}

void dynamic_scene_root_on_remove(quorvel_ecs::component::DeferredWorldView world, quorvel_ecs::Entity entity,
                                  quorvel_ecs::ComponentId) {
  if (!world.contains_entity(entity)) return;
  // The asset id is read from the root component itself, so the hook has to run while that
  // component is still on the entity.
  const DynamicSceneRoot* root = world.get<DynamicSceneRoot>(entity);
  const SceneInstance* instance = world.get<SceneInstance>(entity);
  if (!root || !instance) return;
  SceneSpawner* spawner = spawner_of(world);
  if (!spawner) return;
  auto set = spawner->dynamic_scene_instances.find(root->handle.id());
  // Only the instance id goes: the asset's entry stays in the map, even if its set is now empty.
  if (set != spawner->dynamic_scene_instances.end()) set->second.erase(instance->id);
  spawner->queue_instance_despawn(instance->id);
}

}  // namespace quorvel_scene::components
