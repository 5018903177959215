#pragma once
// A scene of reflected values only, as read from a scene file.
#include <vector>

#include "quorvel_ecs/reflect/app_type_registry.hpp"
#include "quorvel_ecs/reflect/entity_remap.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_reflect/reflected_value.hpp"
#include "quorvel_scene/scene_write_error.hpp"
#include "quorvel_utils/result.hpp"

namespace quorvel_scene::dynamic_scene {

using quorvel_ecs::Entity;
using quorvel_ecs::reflect::EntityMapping;

struct DynamicSceneEntity {
  // Unique within one scene.
  Entity entity_id;
  std::vector<quorvel_reflect::Box> components;
};

class DynamicScene {
 public:
  // Like `Scene::copy_into_world`, except that resources come last and have their entity
  // references rewritten too.
  // With `keep_links` (a rewrite over an instance's entities), the entities alive before the copy
  // keep their `Parent` and `Children` as they are, since the game may have linked them since;
  // each entity the copy makes is attached to the parent the scene names for it.
  quorvel_utils::Result<void, SceneWriteError> copy_into_world(quorvel_ecs::World& target, EntityMapping& mapping,
                                                               const quorvel_ecs::reflect::AppTypeRegistry& registry,
                                                               bool keep_links = false) const;

  std::vector<quorvel_reflect::Box> resources;
  std::vector<DynamicSceneEntity> entities;
};

}  // namespace quorvel_scene::dynamic_scene

namespace quorvel_scene {
using dynamic_scene::DynamicScene;
using dynamic_scene::DynamicSceneEntity;
}  // namespace quorvel_scene

QUORVEL_TYPE(quorvel_scene::dynamic_scene::DynamicScene);
