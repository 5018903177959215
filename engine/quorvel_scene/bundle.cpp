/*
 * Passes each matched root's handle to the shared spawner and keeps the returned instance id on
 * the root entity, so that a later change of the root can find and replace that instance.
 */
#include "quorvel_scene/bundle.hpp"

namespace quorvel_scene::bundle {

namespace {
template <class Roots, class Request>
void request_instances(quorvel_ecs::Commands& commands, scene_spawner::SceneSpawner& spawner, Roots& roots,
                       Request&& request) {
  for (auto [entity, root, instance] : roots) {
    const scene_spawner::SceneInstanceId id = request(root.handle, entity);
    if (instance) {
      // Must come before the assignment below, which overwrites the only copy of the old id held
      // on the root.
      spawner.queue_instance_despawn((*instance)->id);
      // Overwritten in place, so the component is marked changed rather than added.
      (*instance)->id = id;
    } else {
      commands.entity(entity).insert(SceneInstance{id});
    }
  }
}
}  // namespace

void scene_spawner(quorvel_ecs::Commands commands, SceneRoots scene_roots, DynamicSceneRoots dynamic_roots,
                   quorvel_ecs::change_detection::ResMut<scene_spawner::SceneSpawner> spawner) {
  scene_spawner::SceneSpawner& s = *spawner;
  // An entity carrying both root types matches neither query, so neither pass requests anything
  // for it.
  request_instances(commands, s, scene_roots,
                    [&](const auto& handle, Entity parent) { return s.queue_spawn_as_child(handle, parent); });
  request_instances(commands, s, dynamic_roots,
                    [&](const auto& handle, Entity parent) { return s.queue_dynamic_spawn_as_child(handle, parent); });
}

}  // namespace quorvel_scene::bundle
