/*
 * Implements the parts of World that need no templates: creating and clearing it, placing and
 * despawning entities, untyped component access, and the moves between archetypes when components
 * are added or removed. A move first looks up a cached edge on the source archetype, creating it
 * on first use, then swap-removes the entity from its old rows and repairs the records of
 * whichever entities filled the holes. Three records must agree afterwards: the entity's place,
 * the archetype member and the table row. Replace and remove triggers run while the old values are
 * still stored, add and insert triggers once the new ones are written. Reserved entities and
 * queued commands wait for a flush, which places the reservations first.
 */
#include "quorvel_ecs/world.hpp"

#include <cctype>
#include <mutex>

#include "quorvel_ecs/storage/table/swap_remove.hpp"
#include "quorvel_ecs/world/missing_resource.hpp"

#include "quorvel_utils/log.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_ecs::world {

using detail::WorldInternals;

using archetype::Archetype;
using archetype::ArchetypeId;
using archetype::BundleId;
using component::ComponentHookFn;
using storage::table::Table;
namespace flags = archetype::trigger_flags;

namespace detail {
// The tree's docs folder, written by the build: the default host of the error pages.
extern const char kErrorPages[];
}  // namespace detail

namespace {
// The next world id. It is shared by all threads that create worlds.
std::atomic<size_t> g_world_count{0};
std::mutex g_host_mutex;
// Returns a reference into a static that is initialised on first use. Callers hold g_host_mutex
// for as long as they use it.
std::string& host_setting() {
  static std::string host = detail::kErrorPages;
  return host;
}
// What the lifecycle triggers pass as event data.
struct LifecycleEvent {};
// One shared instance is enough, as the type has no state: triggers pass its address as event
// data.
LifecycleEvent g_lifecycle_event;
}  // namespace

std::string error_page_url(std::string_view code) {
  std::string name(code);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values
  // other than EOF, and char may be signed.
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Held until the returned string has been built, so that a concurrent set_error_page_host cannot
  // change the host during the read.
  std::lock_guard lock(g_host_mutex);
  return host_setting() + "/learn/errors/" + name;
}

void set_error_page_host(std::string host) {
  std::lock_guard lock(g_host_mutex);
  host_setting() = std::move(host);
}

std::string WorldId::debug_format(bool alternate) const {
  if (alternate) return "WorldId(\n    " + std::to_string(value) + ",\n)";
  return "WorldId(" + std::to_string(value) + ")";
}

// There are two texts: any kind other than NoSuchEntity reads as a repeated mutable request.
std::string EntityAccessError::display_format() const {
  if (kind == EntityAccessErrorKind::NoSuchEntity) {
    return "The entity with ID " + entity.debug_format() + " does not exist.";
  }
  return "The entity with ID " + entity.debug_format() + " was requested mutably more than once.";
}

std::string EntityAccessError::debug_format(bool alternate) const {
  const char* name = kind == EntityAccessErrorKind::NoSuchEntity ? "NoSuchEntity" : "AliasedMutability";
  if (alternate) return std::string(name) + "(\n    " + entity.debug_format() + ",\n)";
  return std::string(name) + "(" + entity.debug_format() + ")";
}

std::string QueryEntityError::debug_format() const {
  switch (kind) {
    case QueryEntityErrorKind::NoSuchEntity: return "NoSuchEntity(" + entity.debug_format() + ")";
    case QueryEntityErrorKind::AliasedMutability: return "AliasedMutability(" + entity.debug_format() + ")";
    case QueryEntityErrorKind::QueryDoesNotMatch: break;
  }
  // With a world at hand the component names can be listed. Without one the text stops at the
  // entity id.
  if (world) return debug_format(*world);
  return "QueryDoesNotMatch(" + entity.to_string() + ")";
}

std::string QueryEntityError::debug_format(const World& world) const {
  switch (kind) {
    case QueryEntityErrorKind::NoSuchEntity: return "NoSuchEntity(" + entity.debug_format() + ")";
    case QueryEntityErrorKind::AliasedMutability: return "AliasedMutability(" + entity.debug_format() + ")";
    case QueryEntityErrorKind::QueryDoesNotMatch: break;
  }
  // The entity must still be placed in this world, because its archetype supplies the names.
  // Passing the error to a world without the entity panics.
  auto location = world.get_location(entity);
  if (!location) quorvel_utils::panic("entity does not belong to world");
  std::string names;
  for (ComponentId c : WorldInternals::archetypes(world)[location->archetype_id].component_ids()) {
    const component::ComponentInfo* info = world.components().try_get_info(c);
    if (!info) quorvel_utils::panic("entity does not belong to world");
    // The separator goes before each name except the first, giving "A, Sparse" without a trailing
    // comma.
    if (!names.empty()) names += ", ";
    names += quorvel_utils::short_type_name(info->name());
  }
  return "QueryDoesNotMatch(" + entity.to_string() + " with components " + names + ")";
}

World::World()
    : id_{[] {
        // A compare-and-swap loop instead of a plain increment, so that the counter stops at
        // SIZE_MAX and cannot wrap round to ids already given out. Relaxed order suffices, as the
        // ids only have to be distinct.
        size_t current = g_world_count.load(std::memory_order_relaxed);
        while (true) {
          if (current == SIZE_MAX) {
            quorvel_utils::panic("More `quorvel` `World`s have been created than is supported");
          }
          // A failed exchange reloads current, so the next round checks the limit against the
          // fresh value. On success the id is the value before the increment: with the counter at
          // 4, the world gets 4 and leaves 5.
          if (g_world_count.compare_exchange_weak(current, current + 1, std::memory_order_relaxed)) {
            return current;
          }
        }
      }()},
      archetypes_(components_, observers_, storages_.tables),
      command_queue_(std::make_unique<command_queue::RawCommandQueue>()) {
  // These must be the first registrations in a world. Ids are given in order of registration, and
  // the constants asserted below are compiled in wherever a trigger is fired.
  ComponentId on_add = register_component<component_constants::OnAdd>();
  ComponentId on_insert = register_component<component_constants::OnInsert>();
  ComponentId on_replace = register_component<component_constants::OnReplace>();
  ComponentId on_remove = register_component<component_constants::OnRemove>();
  QUORVEL_ASSERT(on_add == component_constants::ON_ADD);
  QUORVEL_ASSERT(on_insert == component_constants::ON_INSERT);
  QUORVEL_ASSERT(on_replace == component_constants::ON_REPLACE);
  QUORVEL_ASSERT(on_remove == component_constants::ON_REMOVE);
}

World::~World() {
  // Unapplied commands are dropped without being applied and without a warning.
  command_queue_->apply_or_drop(nullptr);
  // Destroyed here in the body, hence before the other members, so values captured by commands go
  // while the storages still exist.
  command_queue_.reset();
}

// Gives the entity a table row first, because the archetype member records that row. It does not
// write the entity's own record: the caller passes the returned location to entities_.set.
EntityLocation World::place_in_empty_archetype(Entity entity) {
  Archetype& empty = archetypes_.get_unchecked(archetype::EMPTY_ARCHETYPE);
  entity::TableRow row = storages_.tables.get(empty.table_id()).allocate(entity);
  return empty.allocate(entity, row);
}

// Turns reservations into placed entities without components. The callback writes the place
// through its reference, so record, member and table row are filled in together.
void World::flush_reserved_entities() {
  if (!entities_.needs_flush()) return;
  Archetype& empty = archetypes_.get_unchecked(archetype::EMPTY_ARCHETYPE);
  Table& table = storages_.tables.get(empty.table_id());
  entities_.flush([&](Entity entity, EntityPlace& place) {
    entity::TableRow row = table.allocate(entity);
    place = empty.allocate(entity, row).place();
  });
}

// Reservations go first, because a queued command may name an entity that was only reserved when
// it was pushed. Applying the commands can reserve more entities, so callers that need none
// pending have to look again.
void World::flush() {
  flush_reserved_entities();
  if (command_queue_->is_empty()) return;
  command_queue_->apply_or_drop(this);
}

// Flushing before the allocation lets earlier reservations be placed ahead of the new entity. The
// flush also runs queued commands, so the world may have changed by the time the new id is taken.
EntityWorldMut World::spawn_empty() {
  flush();
  Entity entity = entities_.alloc();
  EntityLocation location = place_in_empty_archetype(entity);
  entities_.set(entity.index(), location);
  return EntityWorldMut(*this, entity, location);
}

// Uses the text of EntityAccessError, so that the panic and the error value read the same.
void World::panic_no_such_entity(Entity entity) {
  quorvel_utils::panic(EntityAccessError{EntityAccessErrorKind::NoSuchEntity, entity}.display_format());
}

// The quiet counterpart to a panicking look-up: a missing entity gives an empty optional.
std::optional<EntityWorldMut> World::get_entity_mut(Entity entity) {
  auto location = get_location(entity);
  if (!location) return std::nullopt;
  return EntityWorldMut(*this, entity, *location);
}

// Panics with its own wording, which differs from that of panic_no_such_entity.
EntityLocation World::entity(Entity entity) const {
  auto location = get_location(entity);
  if (!location) quorvel_utils::panic("Entity " + entity.debug_format() + " does not exist");
  return *location;
}

// Entities go first, so the hooks and observers of their despawns still find the resources in
// place.
void World::clear_all() {
  clear_entities();
  clear_resources();
}

void World::clear_entities() {
  // Places reserved entities in the empty archetype. Otherwise they would be missing from the
  // member lists walked below and would outlive the clearing.
  flush();
  std::vector<Entity> all;
  // The entities are collected before the first despawn, since every despawn swap-removes from the
  // very lists being walked.
  for (size_t i = 0; i < archetypes_.len(); ++i) {
    for (archetype::ArchetypeMember m : archetypes_.get_unchecked_const(ArchetypeId(i)).members())
      all.push_back(m.entity);
  }
  // Hooks and observers of one despawn may despawn others.
  for (Entity e : all)
    if (contains_entity(e)) despawn(e);
}

void World::clear_resources() {
  for (storage::resource::Resources* kind : {&storages_.resources, &storages_.non_send_resources}) {
    // Walks a copy of the ids, so the loop does not depend on the storage's own list while values
    // are being dropped. Ids without a slot are passed over.
    for (ComponentId id : std::vector<ComponentId>(kind->ids())) {
      if (storage::resource::ResourceSlot* slot = kind->get_mut(id)) (void)slot->remove_and_drop();
    }
  }
}

bool World::despawn(Entity entity, std::source_location caller) {
  // Pending work is settled before the look-up, so that an entity which is merely reserved, or
  // still to be changed by a queued command, is found in its final state.
  if (entities_.needs_flush() || !command_queue_->is_empty()) [[unlikely]] {
    flush();
    // The commands just applied may have reserved entities again.
    if (entities_.needs_flush()) flush_reserved_entities();
  }
  // Points into the entity records. It is handed to despawn_placed by value, because the record
  // itself is freed during the despawn.
  const EntityPlace* place = entities_.find(entity);
  // Despawning a missing entity is a warning and not a panic. The second of two despawns of the
  // same entity logs the caller's position and returns false.
  if (!place) {
    QUORVEL_WARN("quorvel_ecs::world", "error[B0003]: ", caller.file_name(), ":", caller.line(), ":", caller.column(),
                 ": Could not despawn entity ", entity.debug_format(),
                 " because it doesn't exist in this World. See: ", error_page_url("b0003"));
    return false;
  }
  // Nothing was pending before, so only the despawn's own hooks and observers leave work.
  if (despawn_placed(entity, *place, false) && (entities_.needs_flush() || !command_queue_->is_empty())) flush();
  return true;
}

// Refuses once an archetype holds the component. run_hooks first tests the archetype's trigger
// flags and skips the components when the bit is unset, so a hook added later could go unnoticed.
component::LifecycleHooks& World::component_hooks_mut_by_id(ComponentId id) {
  if (archetypes_.archetypes_with(id)) {
    quorvel_utils::panic(
        "Components hooks cannot be modified if the component already exists in an archetype, use "
        "register_component if " +
        components_.get_info(id).name() + " may already be in use");
  }
  return components_.get_info_mut(id).hooks_mut();
}

// Gives null both for an entity without a place and for a component its archetype lacks. The
// archetype slot decides which storage is asked: a table column by row, or a sparse set by entity.
const void* World::get_by_id(Entity entity, ComponentId id) const {
  const EntityPlace* place = entities_.find(entity);
  if (!place) return nullptr;
  const Archetype& archetype = archetypes_.get_unchecked_const(place->archetype_id);
  const archetype::ArchetypeComponentSlot* slot = archetype.get_slot(id);
  if (!slot) return nullptr;
  if (slot->storage_kind == StorageKind::Table) {
    // An EntityPlace holds the archetype and the row within it. The table row is kept in the
    // archetype member, hence the second step.
    return archetype.table().get_column(id)->get(archetype.member_table_row(place->archetype_row));
  }
  return storages_.sparse_sets.get(id)->get(entity);
}

// Marks the component as changed when the pointer is handed out, whether or not the caller writes
// through it. Code that just reads should use get_by_id to leave change detection alone.
void* World::get_mut_by_id(Entity entity, ComponentId id) {
  const EntityPlace* place = entities_.find(entity);
  if (!place) return nullptr;
  const Archetype& archetype = archetypes_.get_unchecked_const(place->archetype_id);
  const archetype::ArchetypeComponentSlot* slot = archetype.get_slot(id);
  if (!slot) return nullptr;
  Tick tick = change_tick();
  // The tick is stamped in the same storage that holds the value: beside the row in the column, or
  // under the entity in the sparse set.
  if (slot->storage_kind == StorageKind::Table) {
    entity::TableRow row = archetype.member_table_row(place->archetype_row);
    storage::table::TableColumn* column = archetype.table().get_column(id);
    column->changed_tick(row) = tick;
    return column->get(row);
  }
  storage::sparse_set::ComponentSparseSet* set = storages_.sparse_sets.get_mut(id);
  *set->get_changed_tick(entity) = tick;
  return set->get(entity);
}

// Works from a place the caller already has and serves table columns alone: a component without a
// column gives null. The size must be that of the component, since the address is plain
// arithmetic. Row 3 with size 8 lies 24 bytes into the column.
const void* World::table_value_general(EntityPlace place, size_t id, size_t size) const {
  if (!place.is_valid()) return nullptr;
  const Archetype& archetype = archetypes_.get_unchecked_const(place.archetype_id);
  const void* data = archetype.table().column_data(id);
  if (!data) return nullptr;
  return static_cast<const uint8_t*>(data) + size * archetype.member_table_row(place.archetype_row);
}

// Like table_value_general, but it also stamps the row's changed tick before returning the
// address.
void* World::table_value_mut_general(EntityPlace place, size_t id, size_t size) {
  if (!place.is_valid()) return nullptr;
  const Archetype& archetype = archetypes_.get_unchecked_const(place.archetype_id);
  storage::table::TableColumn* column = archetype.table().get_column(id);
  if (!column) return nullptr;
  entity::TableRow row = archetype.member_table_row(place.archetype_row);
  column->changed_tick(row) = change_tick();
  return static_cast<uint8_t*>(column->data()) + size * row;
}

// Reads the added and changed ticks without stamping anything. An entity without a place or
// without the component gives an empty optional.
std::optional<ComponentTicks> World::get_ticks_by_id(Entity entity, ComponentId id) const {
  const EntityPlace* place = entities_.find(entity);
  if (!place) return std::nullopt;
  const Archetype& archetype = archetypes_.get_unchecked_const(place->archetype_id);
  const archetype::ArchetypeComponentSlot* slot = archetype.get_slot(id);
  if (!slot) return std::nullopt;
  if (slot->storage_kind == StorageKind::Table) {
    entity::TableRow row = archetype.member_table_row(place->archetype_row);
    const storage::table::TableColumn* column = archetype.table().get_column(id);
    return ComponentTicks{column->added_tick(row), column->changed_tick(row)};
  }
  return const_cast<storage::sparse_set::ComponentSparseSet*>(storages_.sparse_sets.get(id))->get_ticks(entity);
}

std::optional<ResourceHandle> World::get_resource_mut_by_id(ComponentId id) {
  storage::resource::ResourceSlot* slot = storages_.resources.get_mut(id);
  // Two different absences are handled: there may be no slot for the id, or a slot whose value is
  // gone.
  if (!slot) return std::nullopt;
  auto ref = slot->get_with_ticks();
  if (!ref) return std::nullopt;
  // Unlike get_mut_by_id, no changed tick is written at this point. The handle is given the stored
  // ticks together with the last and the current change tick.
  return ResourceHandle{ref->value, ref->added, ref->changed, last_change_tick_, change_tick()};
}

// A slot can exist without a value in it, so true here does not mean that the resource is present.
bool World::has_resource_slot(ComponentId id) const { return storages_.resources.get(id) != nullptr; }

std::string missing_resource_text(std::string_view type_path) {
  std::string text = "Requested resource ";
  text += type_path;
  text +=
      " does not exist in the `World`.\n"
      "                Did you forget to add it using `app.insert_resource` / `app.init_resource`?\n"
      "                Resources are also implicitly added via `app.add_event`,\n"
      "                and can be added by plugins.";
  return text;
}

void World::panic_missing_resource(const std::string& name) const {
  std::string text = missing_resource_text(name);
  // The note is an optional resource. A world without one panics with the standard text alone,
  // otherwise the note follows on a line of its own.
  if (const MissingResourceNote* note = get_resource<MissingResourceNote>()) text += "\n                " + note->text;
  quorvel_utils::panic(text);
}

// Keeps stored ticks from growing so old that their distance to the clock can no longer be judged
// once the counter wraps. It may be called often, as it returns at once until a full interval has
// passed since the last pass.
void World::check_change_ticks() {
  Tick now = change_tick();
  if (now.relative_to(last_check_tick_) < component::TICK_CHECK_INTERVAL) return;
  // All storages and the schedule callback are given the same now, so every tick is limited
  // against one moment. A component added at tick 1 and checked at 3300000001 ends up at
  // 3300000001 - MAX_TICK_AGE.
  storages_.tables.check_change_ticks(now);
  storages_.sparse_sets.check_change_ticks(now);
  storages_.resources.check_change_ticks(now);
  storages_.non_send_resources.check_change_ticks(now);
  if (schedule_tick_clamp_) schedule_tick_clamp_(*this, now);
  // Written last, so the callback still sees the previous check tick.
  last_check_tick_ = now;
}

// ---- hooks -------------------------------------------------------------------------------

namespace {
// The getter is a template argument, which lets one loop serve the four kinds of hook.
template <ComponentHookFn (component::LifecycleHooks::*Get)() const>
void run_hooks(DeferredWorldView world, const Archetype& archetype, uint32_t bit, Entity entity,
               std::span<const ComponentId> components) {
  // The archetype's bit answers for all its components at once. If it is unset, the loop and the
  // registry look-ups are skipped.
  if (!archetype.has(bit)) return;
  const component::Components& registry = world.world().components();
  for (ComponentId id : components) {
    // The bit says that some component of the archetype has this hook, not which one, so a missing
    // hook is normal here.
    if (ComponentHookFn hook = (registry.get_info(id).hooks().*Get)()) hook(world, entity, id);
  }
}
void fire(DeferredWorldView world, ComponentId trigger, Entity entity, std::span<const ComponentId> components) {
  // The call needs a place to write the propagation flag. Its value is dropped, as a lifecycle
  // event goes no further than its entity here.
  bool propagate = false;
  observer::Observers::invoke(world, trigger, entity, components, &g_lifecycle_event, &propagate);
}
}  // namespace

// This wrapper and the three after it pair a hook getter with its flag. The two must name the same
// moment, or hooks would be skipped or run without need.
void run_add_hooks(DeferredWorldView world, const Archetype& archetype, Entity entity,
                   std::span<const ComponentId> components) {
  run_hooks<&component::LifecycleHooks::get_on_add>(world, archetype, flags::ADD_HOOK, entity, components);
}
// Called after the values are in storage, so the hook reads the new value.
void run_insert_hooks(DeferredWorldView world, const Archetype& archetype, Entity entity,
                      std::span<const ComponentId> components) {
  run_hooks<&component::LifecycleHooks::get_on_insert>(world, archetype, flags::INSERT_HOOK, entity, components);
}
// Called before a value is overwritten or removed, so the hook can still read the old one.
void run_replace_hooks(DeferredWorldView world, const Archetype& archetype, Entity entity,
                       std::span<const ComponentId> components) {
  run_hooks<&component::LifecycleHooks::get_on_replace>(world, archetype, flags::REPLACE_HOOK, entity, components);
}
// Runs while the component is still on the entity, after the replace moment for the same list.
void run_remove_hooks(DeferredWorldView world, const Archetype& archetype, Entity entity,
                      std::span<const ComponentId> components) {
  run_hooks<&component::LifecycleHooks::get_on_remove>(world, archetype, flags::REMOVE_HOOK, entity, components);
}

// Expects the values to be written already. The add moment finishes before the insert moment
// starts, and within a moment hooks run before observers.
void World::fire_spawn_triggers(const Archetype& archetype, Entity entity, std::span<const ComponentId> components) {
  DeferredWorldView view(*this);
  run_add_hooks(view, archetype, entity, components);
  if (archetype.has(flags::ADD_OBSERVER)) fire(view, component_constants::ON_ADD, entity, components);
  run_insert_hooks(view, archetype, entity, components);
  if (archetype.has(flags::INSERT_OBSERVER)) fire(view, component_constants::ON_INSERT, entity, components);
}

void World::run_replace_and_remove_triggers(const Archetype& archetype, Entity entity,
                                            std::span<const ComponentId> components) {
  // Both moments run before the caller touches a row, so each hook and observer finds the entity
  // with all its components. As on insertion, hooks come before observers.
  DeferredWorldView view(*this);
  run_replace_hooks(view, archetype, entity, components);
  if (archetype.has(flags::REPLACE_OBSERVER)) fire(view, component_constants::ON_REPLACE, entity, components);
  run_remove_hooks(view, archetype, entity, components);
  if (archetype.has(flags::REMOVE_OBSERVER)) fire(view, component_constants::ON_REMOVE, entity, components);
}

// ---- insertion ---------------------------------------------------------------------------

ArchetypeId World::add_bundle_to_archetype(BundleId bundle, ArchetypeId source_id) {
  Archetype& source = archetypes_.get_unchecked(source_id);
  // The result depends on the source archetype and the bundle alone, so it is worked out once and
  // then read from the edge.
  if (const archetype::InsertEdge* edge = source.edges().get_insert(bundle)) return edge->target;
  const bundle::BundleInfo& info = bundles_.get(bundle);
  archetype::InsertEdge edge;
  std::vector<ComponentId> new_table;
  std::vector<ComponentId> new_sparse;
  // Files a component under added, for the triggers, and under its storage kind, which decides
  // later whether the table has to change.
  auto add_new = [&](ComponentId c) {
    edge.added.push_back(c);
    if (components_.get_info(c).storage_kind() == StorageKind::Table)
      new_table.push_back(c);
    else
      new_sparse.push_back(c);
  };
  // presence gets one entry per explicit component in bundle order, so that the writer can use the
  // same index for ids, values, columns and presence.
  for (ComponentId c : info.explicit_components()) {
    if (source.contains(c)) {
      edge.presence.push_back(archetype::ComponentPresence::Existing);
      edge.existing.push_back(c);
    } else {
      edge.presence.push_back(archetype::ComponentPresence::New);
      add_new(c);
    }
  }
  // Required components are built only where the source lacks them, so values already on the
  // entity are left alone. With source {A} and a bundle of A and NeedsB, which requires B:
  // existing is {A}, added is {NeedsB, B}, and one constructor is kept, that of B.
  std::span<const ComponentId> required = info.required_components();
  for (size_t k = 0; k < required.size(); ++k) {
    if (source.contains(required[k])) continue;
    edge.required_to_add.push_back(info.required_constructors()[k]);
    add_new(required[k]);
  }
  edge.explicit_ids.assign(info.explicit_components().begin(), info.explicit_components().end());
  // Fills columns in step with explicit_ids. A component that is not in the table leaves a null
  // entry, which insert_by_ids takes as the sign to use the sparse set.
  auto resolve_columns = [&](Table& target_table) {
    for (ComponentId c : edge.explicit_ids) edge.columns.push_back(target_table.get_column(c));
  };
  // Nothing is new, so the entity stays where it is and values are overwritten in place. The edge
  // is cached all the same, to spare the next insertion this work.
  if (new_table.empty() && new_sparse.empty()) {
    edge.target = source_id;
    edge.target_archetype = &source;
    edge.target_table = &source.table();
    edge.move = archetype::InsertMove::InPlace;
    resolve_columns(source.table());
    source.edges_mut().set_insert(bundle, std::move(edge));
    return source_id;
  }
  // Starts from the source's table and leaves it only if a table component is new. Adding
  // sparse-set components alone changes the archetype but not the table.
  entity::TableId table_id = source.table_id();
  std::vector<ComponentId> table_list = source.table_components();
  if (!new_table.empty()) {
    table_list.insert(table_list.end(), new_table.begin(), new_table.end());
    // Sorted, because the list identifies the table: adding B to {A} and A to {B} must arrive at
    // the same one.
    std::sort(table_list.begin(), table_list.end());
    table_id = storages_.tables.get_id_or_insert(table_list, components_);
  }
  std::vector<ComponentId> sparse_list = source.sparse_set_components();
  if (!new_sparse.empty()) {
    sparse_list.insert(sparse_list.end(), new_sparse.begin(), new_sparse.end());
    std::sort(sparse_list.begin(), sparse_list.end());
  }
  ArchetypeId target = archetypes_.get_or_create_archetype(components_, observers_, storages_.tables, table_id,
                                                           std::move(table_list), std::move(sparse_list));
  edge.target = target;
  Archetype& target_archetype = archetypes_.get_unchecked(target);
  // Looked up again, since the call above may have added an archetype.
  Archetype& src = archetypes_.get_unchecked(source_id);
  // The edge keeps raw pointers to the target archetype, its table and its columns. They stay
  // cached as long as the source archetype does, so those objects must not change their address.
  edge.target_archetype = &target_archetype;
  edge.target_table = &target_archetype.table();
  edge.move = src.table_id() == target_archetype.table_id() ? archetype::InsertMove::SameTable
                                                            : archetype::InsertMove::NewTable;
  // True when the table changes, no explicit component is overwritten and no required one has to
  // be built. Unlike the flag of the same name on a RemoveEdge, it says nothing about sparse-set
  // components.
  edge.plain = edge.move == archetype::InsertMove::NewTable && edge.existing.empty() && edge.required_to_add.empty();
  resolve_columns(target_archetype.table());
  src.edges_mut().set_insert(bundle, std::move(edge));
  return target;
}

// Spawning is treated as an insertion into the empty archetype, so it shares that archetype's
// cached edges.
const archetype::InsertEdge& World::spawn_edge(BundleId bundle) {
  Archetype& empty = archetypes_.get_unchecked(archetype::EMPTY_ARCHETYPE);
  if (const archetype::InsertEdge* edge = empty.edges().get_insert(bundle)) [[likely]]
    return *edge;
  // The call returns just the target id, so the new edge is read back from the empty archetype.
  add_bundle_to_archetype(bundle, archetype::EMPTY_ARCHETYPE);
  return *archetypes_.get_unchecked(archetype::EMPTY_ARCHETYPE).edges().get_insert(bundle);
}

// Builds the edge and returns the copy stored on the source archetype. The reference points into
// that archetype's edges, not to a temporary.
const archetype::InsertEdge& BundleInserter::make_edge(World& world, ArchetypeId source, BundleId bundle) {
  WorldInternals::add_bundle_to_archetype(world, bundle, source);
  return *WorldInternals::archetypes(world).get_unchecked(source).edges().get_insert(bundle);
}

// Moves the entity to where the edge leads and returns its new location, without writing any of
// the bundle's values. After a NewTable move the rows of the new components are unset until the
// caller fills them.
EntityLocation BundleInserter::move_entity(Entity entity, EntityLocation location, InsertPolicy policy) {
  const archetype::InsertEdge& edge = *edge_;
  Archetype& source = *source_;
  // Only the Replace policy overwrites existing values, so only then does anyone have to be told.
  // This must come before the move, while the old values are at the old row.
  if (policy == InsertPolicy::Replace && source.has(flags::REPLACE_HOOK | flags::REPLACE_OBSERVER)) [[unlikely]]
    run_before_move(entity);
  entity::Entities& entities = world_->entities();
  switch (edge.move) {
    case InsertionMove::InPlace: return location;
    // Just the archetype's member lists change here. The entity takes its table row along, so no
    // component bytes move.
    case InsertionMove::SameTable: {
      auto removed = source.swap_remove(location.archetype_row);
      if (removed.swapped_entity) {
        // swap_remove put the last member into the hole, and that entity's record has to follow.
        // With members x, y, z, taking out x moves z from row 2 to row 0.
        entities.location_mut(removed.swapped_entity->index()).archetype_row = location.archetype_row;
      }
      EntityLocation next = edge.target_archetype->allocate(entity, removed.table_row);
      entities.set(entity.index(), next);
      return next;
    }
    case InsertionMove::NewTable: {
      // Two separate holes open up here, one in the member list and one in the table. On a shared
      // table they can be filled by two different entities, so each is repaired by itself.
      auto removed = source.swap_remove(location.archetype_row);
      if (removed.swapped_entity) {
        entities.location_mut(removed.swapped_entity->index()).archetype_row = location.archetype_row;
      }
      storage::table::RowMoveResult moved = source.table().move_row_to(removed.table_row, *edge.target_table);
      EntityLocation next = edge.target_archetype->allocate(entity, moved.new_row);
      // Written before the table repair below, which deals with another entity.
      entities.set(entity.index(), next);
      if (moved.swapped) {
        // After the move, the old table row holds the entity that filled it. Its place is read
        // after the member repair above, since the same entity may have moved in both lists and
        // its archetype row must be the current one.
        EntityPlace& w = entities.location_mut(source.table().entities()[removed.table_row].index());
        // The row that filled the hole can belong to any archetype on the table. If the source is
        // the only one, the look-up is saved.
        archetype::Archetype& owner =
            source.owns_table() ? source : WorldInternals::archetypes(*world_).get_unchecked(w.archetype_id);
        owner.table_row_moved(w, removed.table_row);
      }
      return next;
    }
  }
  __builtin_unreachable();
}

// Out of line, so that the move keeps its registers and stack frame small.
[[gnu::noinline]] void BundleInserter::run_before_move(Entity entity) {
  DeferredWorldView view(*world_);
  // Only explicit components that were already present are announced. Required ones that exist are
  // not overwritten, and the edge does not list them as existing.
  run_replace_hooks(view, *source_, entity, edge_->existing);
  if (source_->has(flags::REPLACE_OBSERVER)) fire(view, component_constants::ON_REPLACE, entity, edge_->existing);
}

// Expects one value per explicit id, in the order of the bundle the edge was built for. The values
// are relocated out of the caller's memory, which must not destroy them afterwards.
EntityLocation BundleInserter::insert_by_ids(Entity entity, EntityLocation location, std::span<void* const> values) {
  EntityLocation next = move_entity(entity, location, InsertPolicy::Replace);
  storage::WorldStorage& storages = WorldInternals::storages(*world_);
  const component::Components& components = world_->components();
  std::span<const ComponentId> ids = edge_->explicit_ids;
  for (size_t k = 0; k < ids.size(); ++k) {
    const component::ComponentInfo& info = components.get_info(ids[k]);
    // A null column marks a sparse-set component, which takes the other branch.
    if (storage::table::TableColumn* column = edge_->columns[k]) {
      void* slot = column->get(next.table_row);
      // An existing slot holds a live value that must be dropped before its bytes are overwritten,
      // and it keeps its added tick. A new slot holds no value yet, so dropping there would
      // destroy garbage, and it gets its added tick now.
      if (edge_->presence[k] == archetype::ComponentPresence::Existing) {
        if (info.drop_fn()) info.drop_fn()(slot);
      } else {
        column->added_tick(next.table_row) = tick_;
      }
      storage::relocate_bytes(info.relocate_fn(), info.layout().size, slot, values[k]);
      // Written for new and for replaced values alike, so both count as changed at this tick.
      column->changed_tick(next.table_row) = tick_;
    } else {
      // The set is keyed by entity and does not depend on the table row, so value and tick are
      // simply passed on.
      storages.sparse_sets.get_mut(ids[k])->insert(entity, values[k], tick_);
    }
  }
  // The required components are built after the explicit ones but before any trigger runs, so that
  // hooks and observers find the entity complete.
  for (const component::ComponentConstructor& make : edge_->required_to_add) {
    make(*edge_->target_table, storages.sparse_sets, tick_, next.table_row, entity);
  }
  after_write(entity, InsertPolicy::Replace);
  return next;
}

EntityWorldMut& EntityWorldMut::insert_by_ids(std::span<const ComponentId> ids, std::span<void* const> values) {
  QUORVEL_ASSERT(ids.size() == values.size());
  // A list that names a component twice panics here, before the entity is moved or a value is
  // read.
  BundleId bundle = WorldInternals::bundles(*world_).init_dynamic(world_->components(), ids);
  BundleInserter inserter(*world_, location_.archetype_id, bundle, world_->change_tick());
  // The handle takes over the new location. With the old one, its next operation would act on a
  // row that now belongs to another entity.
  location_ = inserter.insert_by_ids(entity_, location_, values);
  return *this;
}

// Runs the triggers that follow a write, judged by the flags of the target archetype, since the
// entity already lives there. Add covers the new components, including required ones built along
// the way. Inserting A and B on an entity that has A gives add for B and insert for B and then A.
void BundleInserter::run_after_write(Entity entity, InsertPolicy policy) {
  const Archetype* target = edge_->target_archetype;
  DeferredWorldView view(*world_);
  run_add_hooks(view, *target, entity, edge_->added);
  if (target->has(flags::ADD_OBSERVER)) fire(view, component_constants::ON_ADD, entity, edge_->added);
  if (policy == InsertPolicy::Replace) {
    // New and replaced components are kept in separate lists, hence two calls for the hooks. The
    // observers get both lists in one call.
    if (target->has(flags::INSERT_HOOK)) {
      run_insert_hooks(view, *target, entity, edge_->added);
      run_insert_hooks(view, *target, entity, edge_->existing);
    }
    if (target->has(flags::INSERT_OBSERVER)) {
      bool propagate = false;
      observer::Observers::invoke_insert(view, entity, edge_->added, edge_->existing, &g_lifecycle_event, &propagate);
    }
  } else {
    // Existing values were left alone under this policy, so just the new components count as
    // inserted.
    run_insert_hooks(view, *target, entity, edge_->added);
    if (target->has(flags::INSERT_OBSERVER)) fire(view, component_constants::ON_INSERT, entity, edge_->added);
  }
}

// ---- removal -----------------------------------------------------------------------------

std::optional<ArchetypeId> World::remove_edge_target(BundleId bundle, ArchetypeId source_id, bool intersection) {
  Archetype& source = archetypes_.get_unchecked(source_id);
  // With intersection set, whatever the source has of the bundle is removed. Without it, the whole
  // bundle must be present. The two can lead to different archetypes, so they are cached apart.
  ArchetypeId cached = intersection ? source.edges().get_remove(bundle) : source.edges().get_take(bundle);
  // The cache has three answers: not possible, not worked out yet, or the target's id. Absent must
  // be kept apart from not possible, or a failed take would be computed again each time.
  if (cached == archetype::ArchetypeEdges::kNotPossible) return std::nullopt;
  if (cached != archetype::ArchetypeEdges::kAbsent) return cached;
  const bundle::BundleInfo& info = bundles_.get(bundle);
  std::vector<ComponentId> removed_table;
  std::vector<ComponentId> removed_sparse;
  for (ComponentId c : info.explicit_components()) {
    if (source.contains(c)) {
      if (components_.get_info(c).storage_kind() == StorageKind::Table)
        removed_table.push_back(c);
      else
        removed_sparse.push_back(c);
    } else if (!intersection) {
      // One missing component settles the matter for this source and bundle, so the refusal is
      // cached too.
      source.edges_mut().set_take(bundle, archetype::ArchetypeEdges::kNotPossible);
      return std::nullopt;
    }
  }
  // The lists are in bundle order, and the binary search below needs them ascending.
  std::sort(removed_table.begin(), removed_table.end());
  std::sort(removed_sparse.begin(), removed_sparse.end());
  // Keeps the order of the input, so a sorted component list stays sorted without another pass.
  // Taking 5 out of 2, 5, 9 leaves 2, 9.
  auto without = [](const std::vector<ComponentId>& from, const std::vector<ComponentId>& removed) {
    std::vector<ComponentId> out;
    for (ComponentId c : from) {
      if (!std::binary_search(removed.begin(), removed.end(), c)) out.push_back(c);
    }
    return out;
  };
  // If nothing was present, both lists equal the source's, and the search below comes back with
  // the source itself.
  std::vector<ComponentId> next_table = without(source.table_components(), removed_table);
  std::vector<ComponentId> next_sparse = without(source.sparse_set_components(), removed_sparse);
  // Removing sparse-set components alone leaves the table as it is, so rows need not move.
  entity::TableId table_id =
      removed_table.empty() ? source.table_id() : storages_.tables.get_id_or_insert(next_table, components_);
  ArchetypeId target = archetypes_.get_or_create_archetype(components_, observers_, storages_.tables, table_id,
                                                           std::move(next_table), std::move(next_sparse));
  // Fetched again after an archetype may have been created, before the edge is written to it.
  Archetype& src = archetypes_.get_unchecked(source_id);
  if (intersection)
    src.edges_mut().set_remove(bundle, target);
  else
    src.edges_mut().set_take(bundle, target);
  return target;
}

// Looks up the target by id. The two shorter overloads fill in the archetypes and end in the one
// that does the work.
EntityLocation World::move_after_removal(Entity entity, EntityLocation location, ArchetypeId target_id,
                                         bool forget_missing) {
  return move_after_removal(entity, location, archetypes_.get_unchecked(target_id), forget_missing);
}

EntityLocation World::move_after_removal(Entity entity, EntityLocation location, Archetype& target,
                                         bool forget_missing) {
  return move_after_removal(entity, location, archetypes_.get_unchecked(location.archetype_id), target, forget_missing);
}

// Takes the entity's rows to the target. It leaves the sparse sets alone, so the caller removes
// those values itself. forget_missing says what happens to table values the target has no column
// for: they are forgotten if they have already been moved out, and dropped otherwise.
[[gnu::always_inline]] inline EntityLocation World::move_after_removal(Entity entity, EntityLocation location,
                                                                       Archetype& source, Archetype& target,
                                                                       bool forget_missing) {
  auto removed = source.swap_remove(location.archetype_row);
  if (removed.swapped_entity) {
    QUORVEL_ASSERT(entities_.find(*removed.swapped_entity) != nullptr);
    entities_.location_mut(removed.swapped_entity->index()).archetype_row = location.archetype_row;
  }
  EntityLocation next;
  // The same table means that no table component was removed, so the row and its values stay, and
  // only the archetype membership changes.
  if (source.table_id() == target.table_id()) {
    next = target.allocate(entity, removed.table_row);
  } else {
    Table& from = source.table();
    Table& to = target.table();
    storage::table::RowMoveResult moved = forget_missing ? from.move_row_forgetting_missing(removed.table_row, to)
                                                         : from.move_row_dropping_missing(removed.table_row, to);
    next = target.allocate(entity, moved.new_row);
    if (moved.swapped) {
      // The entity that filled the hole in the old table. It may belong to another archetype,
      // whose member record then needs the new row.
      Entity swapped = from.entities()[removed.table_row];
      QUORVEL_ASSERT(entities_.find(swapped) != nullptr);
      EntityPlace& w = entities_.location_mut(swapped.index());
      // A table's only archetype is the one the swapped row belongs to.
      Archetype& owner = source.owns_table() ? source : archetypes_.get_unchecked(w.archetype_id);
      owner.table_row_moved(w, removed.table_row);
    }
  }
  // The moved entity's record comes last. The repairs above write to the records of other
  // entities.
  entities_.set(entity.index(), next);
  return next;
}

// Extends the plain remove target with what a removal needs at run time: the components really
// present, whether any is in a sparse set, and direct pointers. The result is stored on the source
// archetype.
const archetype::RemoveEdge& World::make_remove_edge(BundleId bundle, ArchetypeId source_id) {
  auto target = remove_edge_target(bundle, source_id, true);
  if (!target) quorvel_utils::panic("intersections should always return a result");
  Archetype& from = archetypes_.get_unchecked(source_id);
  archetype::RemoveEdge made;
  made.bundle = bundle;
  made.target = *target;
  made.target_archetype = &archetypes_.get_unchecked(*target);
  for (ComponentId c : bundles_.get(bundle).explicit_components()) {
    // Components the entity lacks are left out, so they cause neither triggers nor removal events.
    if (!from.contains(c)) continue;
    made.present.push_back(c);
    if (*from.get_storage_kind(c) == StorageKind::SparseSet) made.any_sparse = true;
  }
  // Needs a change of table and no sparse-set component. A removal that finds nothing leads back
  // to the source, stays on the same table and is not plain.
  made.plain = !made.any_sparse && &made.target_archetype->table() != &from.table();
  return from.edges_mut().set_remove_info(bundle, std::move(made));
}

EntityLocation World::remove_bundle_by_id(Entity entity, EntityLocation location, BundleId bundle) {
  Archetype& source = archetypes_.get_unchecked(location.archetype_id);
  const archetype::RemoveEdge* edge = source.edges().get_remove_info(bundle);
  if (!edge) [[unlikely]]
    edge = &make_remove_edge(bundle, location.archetype_id);
  // Nothing of the bundle is present, so the entity stays, and no trigger or event is sent.
  if (edge->target == location.archetype_id) return location;
  constexpr uint32_t kRemovalMoments =
      flags::REPLACE_HOOK | flags::REMOVE_HOOK | flags::REPLACE_OBSERVER | flags::REMOVE_OBSERVER;
  // The triggers come first, while the components are still stored. The edge lists just the
  // present ones.
  if (source.flags() & kRemovalMoments) run_replace_and_remove_triggers(source, entity, edge->present);
  // The edge keeps the event queues it resolved earlier. A different queue count shows that queues
  // were added since, so they are looked up again. The count is read anew afterwards, because
  // resolving may itself have created some.
  if (edge->queue_count != removed_components_.queue_count()) [[unlikely]] {
    removed_components_.resolve_queues(edge->present, edge->queues);
    edge->queue_count = removed_components_.queue_count();
  }
  for (event::Events<removal_detection::RemovedComponentEntity>* queue : edge->queues)
    queue->send(removal_detection::RemovedComponentEntity{entity});
  if (edge->any_sparse) {
    // The table move below does not reach values in sparse sets, so they are removed here, while
    // the source archetype still tells the storage kinds.
    for (ComponentId c : edge->present) {
      if (*source.get_storage_kind(c) != StorageKind::SparseSet) continue;
      storage::sparse_set::ComponentSparseSet* set = storages_.sparse_sets.get_mut(c);
      QUORVEL_ASSERT(set != nullptr);
      set->remove(entity);
    }
  }
  // Nobody has taken the removed values, so the table move drops them.
  return move_after_removal(entity, location, source, *edge->target_archetype, false);
}

void World::despawn_entity(Entity entity, EntityPlace place) {
  // Asks for a second look-up, because the place was read by the caller and may have been
  // overtaken by a flush of reservations. Unlike despawn, the pending check after it does not
  // depend on whether triggers ran.
  despawn_placed(entity, place, true);
  if (entities_.needs_flush() || !command_queue_->is_empty()) flush();
}

// Inlined into both callers: the call showed in every despawn.
[[gnu::always_inline]] inline bool World::despawn_placed(Entity entity, EntityPlace place, bool reread) {
  constexpr uint32_t kRemovalMoments =
      flags::REPLACE_HOOK | flags::REMOVE_HOOK | flags::REPLACE_OBSERVER | flags::REMOVE_OBSERVER;
  // Any one of the four bits is enough to take the slower path with triggers.
  Archetype& source = archetypes_.get_unchecked(place.archetype_id);
  bool triggered = (source.flags() & kRemovalMoments) != 0;
  if (triggered) [[unlikely]]
    run_replace_and_remove_triggers(source, entity, source.component_ids());
  // Sent after the triggers and before the rows are freed, for every component of the archetype.
  removed_components_.send_archetype(place.archetype_id, source.component_ids(), entity);
  if (triggered || reread) [[unlikely]] {
    // Only triggers (or the caller, when it asks for a re-read) leave reservations here.
    if (entities_.needs_flush()) flush_reserved_entities();
    // Read again: the triggers ran between the look-up and here.
    const EntityPlace* placed = entities_.find(entity);
    // The entity must survive its own removal triggers. If one of them freed it, the rows below
    // would belong to someone else, so this stops at once.
    if (!placed) quorvel_utils::panic("entity should exist at this point.");
    place = *placed;
  }
  // Frees the record first. place is a copy, so the rows to clean up are still known.
  entities_.free_placed(entity);
  auto removed = source.swap_remove(place.archetype_row);
  if (removed.swapped_entity) {
    QUORVEL_ASSERT(entities_.find(*removed.swapped_entity) != nullptr);
    // Same repair as in the moves between archetypes: the last member fills the hole, and its
    // record must name the new row.
    entities_.location_mut(removed.swapped_entity->index()).archetype_row = place.archetype_row;
  }
  for (ComponentId c : source.sparse_set_components()) {
    storage::sparse_set::ComponentSparseSet* set = storages_.sparse_sets.get_mut(c);
    QUORVEL_ASSERT(set != nullptr);
    // Sparse sets are keyed by entity and have to be cleared one by one. The table row is handled
    // below in one step.
    set->remove(entity);
  }
  Table& table = source.table();
  // True if another row was moved into the hole. If the entity held the last row, nothing filled
  // it and no record needs repair.
  if (table.swap_remove_row(removed.table_row)) {
    Entity moved = table.entities()[removed.table_row];
    QUORVEL_ASSERT(entities_.find(moved) != nullptr);
    EntityPlace& w = entities_.location_mut(moved.index());
    // The moved row can belong to another archetype on the same table, and the table row is
    // recorded there.
    Archetype& owner = source.owns_table() ? source : archetypes_.get_unchecked(w.archetype_id);
    owner.table_row_moved(w, removed.table_row);
  }
  // Tells despawn whether hooks or observers ran, which is the case in which new work may be
  // pending.
  return triggered;
}

}  // namespace quorvel_ecs::world

namespace quorvel_ecs::world::deferred_world {

// The view forwards value access, reservations and clock reads to the world. Mutable access stamps
// the changed tick, just as it does on the world itself.
void* DeferredWorldView::get_mut_by_id(Entity entity, ComponentId id) { return world_->get_mut_by_id(entity, id); }
const void* DeferredWorldView::get_by_id(Entity entity, ComponentId id) const { return world_->get_by_id(entity, id); }
bool DeferredWorldView::contains_entity(Entity entity) const { return world_->contains_entity(entity); }
// The entity gets its id now and its row at the next flush, so lists being walked by the current
// operation are not disturbed.
Entity DeferredWorldView::reserve_entity() { return world_->entities().reserve_entity(); }
Tick DeferredWorldView::change_tick() const { return world_->change_tick(); }
uint64_t DeferredWorldView::trigger_counter() const { return world_->trigger_counter(); }

}  // namespace quorvel_ecs::world::deferred_world
