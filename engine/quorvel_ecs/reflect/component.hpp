#pragma once
// Type data for working on a component or a resource through reflection, given only its
// registration. `component_ops<T>()` and `resource_ops<T>()` build them: they need
// quorvel_ecs/reflect/component_ops.hpp, which is heavy; include it only where types are registered.
#include <optional>

#include "quorvel_ecs/component.hpp"
#include "quorvel_ecs/entity.hpp"
#include "quorvel_ecs/world/entity_views.hpp"
#include "quorvel_reflect/reflected_value.hpp"
#include "quorvel_reflect/type_registry.hpp"

namespace quorvel_ecs::world {
class World;
class EntityWorldMut;
}  // namespace quorvel_ecs::world

namespace quorvel_ecs::reflect::component {

// A reflected view of a stored component with its change ticks: writing through `get_mut`
// marks the component changed at `this_run`.
struct ReflectedMut {
  quorvel_reflect::Box value;
  Tick* added = nullptr;
  Tick* changed = nullptr;
  Tick last_run;
  Tick this_run;

  const quorvel_reflect::ReflectedValue& get() const { return *value; }
  quorvel_reflect::ReflectedValue& get_mut() {
    *changed = this_run;
    return *value;
  }
  bool is_added() const { return added->is_newer_than(last_run, this_run); }
  bool is_changed() const { return changed->is_newer_than(last_run, this_run); }
};

// The ten operations of one component type, in their declared order, and the type's
// construction from a reflected value in the form batch insertion needs.
struct ReflectedComponentOps {
  // Builds the value (`construct_from_reflected`) and inserts it, replacing; no flush.
  void (*insert)(world::EntityWorldMut& entity, const quorvel_reflect::ReflectedValue& value,
                 const quorvel_reflect::TypeRegistry& registry) = nullptr;
  // Marks the stored value changed, then applies the reflected value onto it; stops the
  // program when the entity lacks the component.
  void (*apply)(world::EntityMut entity, const quorvel_reflect::ReflectedValue& value) = nullptr;
  // `apply` when the entity has the component, else `insert`.
  void (*apply_or_insert)(world::EntityWorldMut& entity, const quorvel_reflect::ReflectedValue& value,
                          const quorvel_reflect::TypeRegistry& registry) = nullptr;
  // An absent component is no failure; no flush.
  void (*remove)(world::EntityWorldMut& entity) = nullptr;
  // Asks the archetype; the view's access plays no part.
  bool (*contains)(world::FilteredEntityRef entity) = nullptr;
  // None when the component is absent or the view may not read it.
  quorvel_reflect::Box (*get)(world::FilteredEntityRef entity) = nullptr;
  // None when the component is absent or the view may not write it.
  std::optional<ReflectedMut> (*get_mut)(world::FilteredEntityMut entity) = nullptr;
  // As `get_mut` with no access test: the caller guarantees it may write the component.
  std::optional<ReflectedMut> (*get_mut_raw)(world::UnsafeEntityCell entity) = nullptr;
  // Builds a value in the destination world from the source entity's component and inserts it
  // into the destination entity; stops the program when the source lacks the component or
  // either entity is not alive. The destination world is not flushed.
  void (*copy)(const world::World& source_world, world::World& destination_world, Entity source, Entity destination,
               const quorvel_reflect::TypeRegistry& registry) = nullptr;
  // The component's id in the world, registering it there first if needed.
  ComponentId (*register_component)(world::World& world) = nullptr;

  // `construct_from_reflected` into uninitialised storage of the component's layout, for
  // `EntityWorldMut::insert_by_ids`.
  void (*construct_into)(void* out, const quorvel_reflect::ReflectedValue& value, world::World& world,
                         const quorvel_reflect::TypeRegistry& registry) = nullptr;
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

// A reflected view of the entity's component, or null when it lacks it or the type was never
// registered: `get` through a view that reads everything.
quorvel_reflect::Box reflect_component(const ReflectedComponentOps& ops, const world::World& world, Entity entity);

namespace detail {
// What the type-erased operations need of one component type.
struct ErasedComponent {
  quorvel_ecs::component::TypeId type;
  const std::string& (*path)();
  quorvel_reflect::Box (*view)(void* address);
};

std::optional<ComponentId> id_in(const world::World& world, const ErasedComponent& c);
void apply(world::EntityMut entity, const quorvel_reflect::ReflectedValue& value, const ErasedComponent& c);
bool contains(const world::FilteredEntityRef& entity, const ErasedComponent& c);
quorvel_reflect::Box get(const world::FilteredEntityRef& entity, const ErasedComponent& c);
std::optional<ReflectedMut> get_mut(const world::FilteredEntityMut& entity, const ErasedComponent& c);
std::optional<ReflectedMut> get_mut_raw(const world::UnsafeEntityCell& entity, const ErasedComponent& c);
// The source entity's value; stops the program when it is not alive or lacks the component.
quorvel_reflect::Box copy_source(const world::World& world, Entity entity, const ErasedComponent& c);
// The destination entity; stops the program with the NoSuchEntity text when it is not alive.
world::EntityWorldMut copy_destination(world::World& world, Entity entity);
// Brings the handle's location up to date; stops the program when the entity is gone.
void refresh_location(world::EntityWorldMut& entity);

// Steps 2 to 4 of `construct_from_reflected`: the default or the world's value with the
// reflected value applied, else the stop. The result holds a value of the type.
quorvel_reflect::Box construct_without_from_reflect(const quorvel_reflect::ReflectedValue& value, world::World& world,
                                                    const quorvel_reflect::TypeRegistry& registry,
                                                    quorvel_reflect::TypeId type, const std::string& path);
[[noreturn]] void panic_different_type(std::string_view kind, const std::string& path);
}  // namespace detail

}  // namespace quorvel_ecs::reflect::component

namespace quorvel_ecs::reflect {
using component::ReflectedComponentOps;
using component::ReflectedMut;
using component::ReflectedResourceOps;
using component::ReflectFromWorld;
}  // namespace quorvel_ecs::reflect
