#pragma once
// Type data for working on a component or a resource through reflection, given only its
// registration. `component_ops<T>()` and `resource_ops<T>()` build them: they need
// quorvel_ecs/reflect/component_ops.hpp, which is heavy; include it only where types are registered.
#include "quorvel_ecs/component.hpp"
#include "quorvel_ecs/entity.hpp"
#include "quorvel_reflect/reflected_value.hpp"
#include "quorvel_reflect/type_registry.hpp"

namespace quorvel_ecs::world {
class World;
class EntityWorldMut;
}  // namespace quorvel_ecs::world

namespace quorvel_ecs::reflect::component {

struct ReflectedComponentOps {
  // A view of the entity's component, or null when the entity lacks it.
  quorvel_reflect::Box (*reflect_from_entity)(const world::World& world, Entity entity) = nullptr;
  // Applies the value to the existing component, else inserts one built from it.
  void (*write_reflected)(world::EntityWorldMut& entity, const quorvel_reflect::ReflectedValue& value,
                          const quorvel_reflect::TypeRegistry& registry) = nullptr;
  void (*remove)(world::EntityWorldMut& entity) = nullptr;
  bool (*contains)(const world::World& world, Entity entity) = nullptr;
  // Reads the source entity's component and writes it onto the target entity of another world.
  void (*copy_between_worlds)(const world::World& source, Entity from, world::EntityWorldMut& target,
                              const quorvel_reflect::TypeRegistry& registry) = nullptr;
  // The component's id in the world, registering it there first if needed.
  ComponentId (*register_component)(world::World& world) = nullptr;
  // Builds a component from the value into uninitialised storage of the component's layout,
  // for `EntityWorldMut::insert_by_ids`.
  void (*build_into)(void* out, const quorvel_reflect::ReflectedValue& value) = nullptr;
};

struct ReflectedResourceOps {
  // Replaces any value in the target with a copy of the source's resource.
  void (*copy_between_worlds)(const world::World& source, world::World& target,
                              const quorvel_reflect::TypeRegistry& registry) = nullptr;
  // Applies the value to the existing resource, else inserts one built from it.
  void (*write_reflected)(world::World& target, const quorvel_reflect::ReflectedValue& value,
                          const quorvel_reflect::TypeRegistry& registry) = nullptr;
  quorvel_reflect::Box (*reflect)(const world::World& world) = nullptr;
  void (*remove)(world::World& world) = nullptr;
};

// Builds a value of the type from the world alone, for types that have no default of their own.
struct ReflectFromWorld {
  quorvel_reflect::Box (*from_world)(world::World& world) = nullptr;
};

}  // namespace quorvel_ecs::reflect::component

namespace quorvel_ecs::reflect {
using component::ReflectedComponentOps;
using component::ReflectedResourceOps;
using component::ReflectFromWorld;
}  // namespace quorvel_ecs::reflect
