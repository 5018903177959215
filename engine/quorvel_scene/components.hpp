#pragma once
// The root components: an entity carrying one gets the scene it names spawned below it.
// Their removal hooks queue the despawn of the entity's instance; the scene plugin installs them.
#include "quorvel_asset/handle.hpp"
#include "quorvel_ecs/component.hpp"
#include "quorvel_render/view/visibility.hpp"
#include "quorvel_scene/dynamic_scene.hpp"
#include "quorvel_scene/scene.hpp"
#include "quorvel_transform/components/transform.hpp"

namespace quorvel_scene::components {

using quorvel_asset::Handle;

// The show's models are such roots, with the first scene of their glTF file.
struct SceneRoot {
  Handle<scene::Scene> handle;
  using Requires = quorvel_ecs::component::Requires<quorvel_transform::components::transform::Transform,
                                                    quorvel_render::view::visibility::Visibility>;
};

struct DynamicSceneRoot {
  Handle<dynamic_scene::DynamicScene> handle;
  using Requires = quorvel_ecs::component::Requires<quorvel_transform::components::transform::Transform,
                                                    quorvel_render::view::visibility::Visibility>;
};

// Queues the despawn of the entity's `SceneInstance`; nothing without one or without a spawner.
void scene_root_on_remove(quorvel_ecs::component::DeferredWorldView world, quorvel_ecs::Entity entity,
                          quorvel_ecs::ComponentId id);
// The same, after dropping the instance from the spawner's set for the root's asset.
void dynamic_scene_root_on_remove(quorvel_ecs::component::DeferredWorldView world, quorvel_ecs::Entity entity,
                                  quorvel_ecs::ComponentId id);

}  // namespace quorvel_scene::components

namespace quorvel_scene {
using components::DynamicSceneRoot;
using components::SceneRoot;
}  // namespace quorvel_scene

QUORVEL_REFLECT_TUPLE_STRUCT(quorvel_scene::components::SceneRoot, handle);
QUORVEL_REFLECT_TUPLE_STRUCT(quorvel_scene::components::DynamicSceneRoot, handle);
