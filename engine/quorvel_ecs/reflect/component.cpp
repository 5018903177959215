/*
 * Carries out reflected component operations without knowing the component type: an
 * ErasedComponent supplies the type id, the path and a function that wraps an address in a
 * reflected view. The operations turn the type id into the world's component id, then find the
 * value and its ticks through reflected_stored_value. Lookups report absence with null or nullopt,
 * while apply and the copy functions stop the program. The remaining functions support
 * construction from a reflected value, which may run code against the world and so leave an entity
 * handle's location out of date.
 */
#include "quorvel_ecs/reflect/component.hpp"

#include <string>

#include "quorvel_ecs/world.hpp"
#include "quorvel_ecs/world/detail/world_internals.hpp"
#include "quorvel_utils/format.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_ecs::reflect::component {

namespace {
using world::detail::WorldInternals;

// A stored value with the addresses of its ticks.
struct StoredComponent {
  // Points at the stored value itself, not at a copy, so it must not be held across a change that
  // moves the entity or its storage.
  void* value;
  Tick* added;
  Tick* changed;
};

// The entity's value of component `id` at `location`, or none when its archetype lacks it.
std::optional<StoredComponent> reflected_stored_value(const world::World& world, Entity entity, EntityLocation location,
                                                      ComponentId id) {
  // The location must be current: its archetype id and table row are used without checking that
  // they still belong to the entity.
  const archetype::Archetype& archetype = WorldInternals::archetypes(world).get_unchecked_const(location.archetype_id);
  const archetype::ArchetypeComponentSlot* slot = archetype.get_slot(id);
  if (!slot) return std::nullopt;
  // The archetype's slot decides where to look: a table column is addressed by the entity's row, a
  // sparse set by the entity itself.
  if (slot->storage_kind == StorageKind::Table) {
    storage::table::TableColumn* column = archetype.table().get_column(id);
    if (!column) return std::nullopt;
    return StoredComponent{column->get(location.table_row), &column->added_tick(location.table_row),
                           &column->changed_tick(location.table_row)};
  }
  // Readers and writers share this lookup, so it yields mutable pointers even from a const world;
  // whether the value may be read or written is settled by the callers beforehand.
  auto& sets = const_cast<storage::sparse_set::SparseSets&>(WorldInternals::storages(world).sparse_sets);
  storage::sparse_set::ComponentSparseSet* set = sets.get_mut(id);
  if (!set) return std::nullopt;
  void* value = set->get(entity);
  if (!value) return std::nullopt;
  return StoredComponent{value, set->get_added_tick(entity), set->get_changed_tick(entity)};
}

// Pairs the stored value with the world's ticks: last_change_tick is the point that is_added and
// is_changed compare against, and change_tick is what a write stamps. Making the view marks
// nothing as changed; only its get_mut does.
std::optional<ReflectedMut> reflected_mut_of(const world::World& world, Entity entity, EntityLocation location,
                                             ComponentId id, const detail::ErasedComponent& c) {
  std::optional<StoredComponent> stored = reflected_stored_value(world, entity, location, id);
  if (!stored) return std::nullopt;
  return ReflectedMut{c.view(stored->value), stored->added, stored->changed, world.last_change_tick(),
                      world.change_tick()};
}

// Also reached when the world has never registered the type and, from copy_source, when the entity
// is not alive, so the message stands for those cases too.
[[noreturn]] void panic_component_missing(Entity entity, const detail::ErasedComponent& c) {
  quorvel_utils::panic("Entity " + entity.debug_format() + " does not have the component `" + c.path() + "`");
}
}  // namespace

quorvel_reflect::Box reflect_component(const ReflectedComponentOps& ops, const world::World& world, Entity entity) {
  std::optional<EntityLocation> location = world.get_location(entity);
  // An entity without a location gives null, the same answer as a missing component.
  if (!location) return nullptr;
  return ops.get(quorvel_ecs::world::FilteredEntityRef::read_all(world, entity, *location));
}

namespace detail {

// Only looks the type up and never registers it, so a const world is enough. An empty result means
// that no entity of this world can hold the component.
std::optional<ComponentId> id_in(const world::World& world, const ErasedComponent& c) {
  return world.components().get_id(c.type);
}

// Works in place on the stored value, so the entity keeps its archetype and no insertion takes
// place. The changed tick is set before the value is applied, so the component counts as changed
// even if the new value equals the old.
void apply(world::EntityMut entity, const quorvel_reflect::ReflectedValue& value, const ErasedComponent& c) {
  world::World& world = *entity.cell.world;
  std::optional<ComponentId> id = id_in(world, c);
  // An unregistered type is treated as an absent component, and both end in the same stop.
  std::optional<StoredComponent> stored =
      id ? reflected_stored_value(world, entity.cell.entity, entity.cell.location, *id) : std::nullopt;
  if (!stored) panic_component_missing(entity.cell.entity, c);
  *stored->changed = world.change_tick();
  c.view(stored->value)->apply(value);
}

bool contains(const world::FilteredEntityRef& entity, const ErasedComponent& c) {
  std::optional<ComponentId> id = id_in(*entity.world, c);
  return id &&
         WorldInternals::archetypes(*entity.world).get_unchecked_const(entity.location.archetype_id).contains(*id);
}

quorvel_reflect::Box get(const world::FilteredEntityRef& entity, const ErasedComponent& c) {
  std::optional<ComponentId> id = id_in(*entity.world, c);
  // A view without read access gets the same null as an absent component, so a caller cannot tell
  // the two apart from the result.
  if (!id || !entity.can_read(*id)) return nullptr;
  std::optional<StoredComponent> stored = reflected_stored_value(*entity.world, entity.entity, entity.location, *id);
  return stored ? c.view(stored->value) : nullptr;
}

std::optional<ReflectedMut> get_mut(const world::FilteredEntityMut& entity, const ErasedComponent& c) {
  std::optional<ComponentId> id = id_in(*entity.world, c);
  // The access test comes before the lookup because reflected_mut_of hands out writable pointers
  // without asking for permission.
  if (!id || !entity.can_write(*id)) return std::nullopt;
  return reflected_mut_of(*entity.world, entity.entity, entity.location, *id, c);
}

std::optional<ReflectedMut> get_mut_raw(const world::UnsafeEntityCell& entity, const ErasedComponent& c) {
  std::optional<ComponentId> id = id_in(*entity.world, c);
  if (!id) return std::nullopt;
  return reflected_mut_of(*entity.world, entity.entity, entity.location, *id, c);
}

// Returns a view onto the source's stored value rather than a copy, so the source must stay in
// place until the caller has built its own value from it.
quorvel_reflect::Box copy_source(const world::World& world, Entity entity, const ErasedComponent& c) {
  std::optional<EntityLocation> location = world.get_location(entity);
  std::optional<ComponentId> id = id_in(world, c);
  std::optional<StoredComponent> stored =
      location && id ? reflected_stored_value(world, entity, *location, *id) : std::nullopt;
  if (!stored) panic_component_missing(entity, c);
  return c.view(stored->value);
}

world::EntityWorldMut copy_destination(world::World& world, Entity entity) {
  namespace w = quorvel_ecs::world;
  std::optional<w::EntityWorldMut> target = world.get_entity_mut(entity);
  if (!target)
    quorvel_utils::panic(w::EntityAccessError{w::EntityAccessErrorKind::NoSuchEntity, entity}.display_format());
  return *target;
}

// Needed between building a value and inserting it: a FromWorld constructor receives the whole
// world and may move or despawn the entity, and a handle with the old location would then address
// the wrong row.
void refresh_location(world::EntityWorldMut& entity) {
  std::optional<EntityLocation> location = entity.world().get_location(entity.id());
  if (!location) quorvel_utils::panic("Entity " + entity.id().debug_format() + " does not exist");
  entity = world::EntityWorldMut(entity.world(), entity.id(), *location);
}

quorvel_reflect::Box construct_without_from_reflect(const quorvel_reflect::ReflectedValue& value, world::World& world,
                                                    const quorvel_reflect::TypeRegistry& registry,
                                                    quorvel_reflect::TypeId type, const std::string& path) {
  quorvel_reflect::Box built;
  std::string_view kind;
  // Default wins when both constructors are registered. FromWorld is tried only if no
  // ReflectDefault exists, not when the default turns out null or of another type; that case stops
  // the program below.
  if (const auto* make = registry.get_type_data<quorvel_reflect::ReflectDefault>(type)) {
    built = make->make_default();
    kind = "Default";
  } else if (const auto* make_in = registry.get_type_data<ReflectFromWorld>(type)) {
    built = make_in->from_world(world);
    kind = "FromWorld";
  } else {
    quorvel_utils::panic("Couldn't create an instance of `" + path +
                         "` using the reflected `FromReflect`, `Default` or `FromWorld` traits. Are you perhaps "
                         "missing a `#[reflect(Default)]` or `#[reflect(FromWorld)]`?");
  }
  // This check is what lets construct_from_reflected unwrap the box as a T without testing the
  // pointer again.
  if (!built || !built->concrete_address(type)) panic_different_type(kind, path);
  // The constructed value is the base: whatever apply leaves untouched keeps what the constructor
  // gave it.
  built->apply(value);
  return built;
}

void panic_different_type(std::string_view kind, const std::string& path) {
  quorvel_utils::panic(quorvel_utils::concat("The registration for the reflected `", kind, "` trait for the type `",
                                             path, "` produced a value of a different type"));
}

}  // namespace detail
}  // namespace quorvel_ecs::reflect::component
