#pragma once
// A complete world of its own, copied into other worlds any number of times.
#include <memory>
#include <vector>

#include "quorvel_ecs/reflect/app_type_registry.hpp"
#include "quorvel_ecs/reflect/entity_remap.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_scene/scene_write_error.hpp"
#include "quorvel_utils/result.hpp"

namespace quorvel_scene::scene {

using quorvel_ecs::reflect::EntityMapping;

struct RootLinks {
  quorvel_ecs::Entity parent;
  std::vector<quorvel_ecs::Entity> roots;
};

class Scene {
 public:
  explicit Scene(std::unique_ptr<quorvel_ecs::World> world) : world(std::move(world)) {}
  Scene() : world(std::make_unique<quorvel_ecs::World>()) {}

  // Makes a world entity for every scene entity not yet in `mapping`, then writes every component
  // and resource through the registry's type data. Nothing is undone on failure.
  // With `links`, each entity that gets no `Parent` from the scene gets one naming `links->parent`
  // in the same insertion and is listed in `links->roots`, in the order written; the caller then
  // completes the links (the parent's `Children`, the events).
  quorvel_utils::Result<void, SceneWriteError> copy_into_world(quorvel_ecs::World& target, EntityMapping& mapping,
                                                               const quorvel_ecs::reflect::AppTypeRegistry& registry,
                                                               RootLinks* links = nullptr) const;

  std::unique_ptr<quorvel_ecs::World> world;
};

}  // namespace quorvel_scene::scene

namespace quorvel_scene {
using scene::Scene;
}

QUORVEL_TYPE(quorvel_scene::scene::Scene);
