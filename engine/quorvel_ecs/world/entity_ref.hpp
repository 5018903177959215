/*
 * Implements the world's templates around cached edges: an edge leads from a source archetype and
 * a bundle to the target archetype, its table and its columns. An insert finds the edge, moves the
 * entity's row, writes the values into the new row and only then fires the add and insert moments;
 * a removal sends its events and then moves the row the other way. Rows are vacated by swapping in
 * the last one, so a move also repairs the record of whichever entity was swapped. Resource access
 * and the deferred view's templates follow the same habit of returning null or none for what is
 * absent.
 */
#pragma once
// Typed world operations: spawning, inserting, removing and taking bundles, component and
// resource access. Included by world.hpp.
#include <new>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "quorvel_ecs/world.hpp"
#include "quorvel_ecs/world/detail/world_internals.hpp"

namespace quorvel_ecs::world {

using InsertionMove = archetype::InsertMove;

// Writes a bundle's values into an entity's row, then runs the constructors of the
// required components it gains. `columns[k]` is the row's table column of the k-th explicit
// component (null for a sparse-set one). `presence` null means every component is new.
// `Plain`: every component is new and none is required (the edge says so).
template <class B, bool Plain = false>
[[gnu::always_inline]] inline void write_bundle_values(const archetype::InsertEdge& edge, storage::table::Table& table,
                                                       storage::sparse_set::SparseSets& sparse_sets,
                                                       const archetype::ComponentPresence* presence, Entity entity,
                                                       entity::TableRow row, Tick tick, B&& value,
                                                       InsertPolicy policy) {
  // Counts the explicit components as the bundle hands them over; `columns`, `ids` and `presence`
  // are all indexed by it, so the bundle must write them in the edge's order.
  size_t k = 0;
  storage::table::TableColumn* const* columns = edge.columns.data();
  const ComponentId* ids = edge.explicit_ids.data();
  auto writer = [&]<class T>(T&& component) {
    // Advanced before the early return below, so a kept component still uses up its index and the
    // next one finds its own column.
    size_t at = k++;
    bool existing = !Plain && presence && presence[at] == archetype::ComponentPresence::Existing;
    if (existing && policy == InsertPolicy::Keep) return;  // the new value is dropped with the bundle
    if constexpr (component::storage_kind_of<T>() == StorageKind::Table) {
      storage::table::TableColumn& column = *columns[at];
      // The value's size is known here: no multiply by the column's layout.
      void* slot;
      // An empty type takes no room in its column, so its rows share one address; stepping by
      // `row` would use sizeof(T), which is 1, and leave the column.
      if constexpr (std::is_empty_v<T>)
        slot = column.data();
      else
        slot = static_cast<T*>(column.data()) + row;
      // The old value is destroyed before the new one is built in its place. Only the changed tick
      // moves: a value added at tick 5 and replaced at tick 9 ends as added 5, changed 9, while a
      // new one gets 9 for both.
      if (existing) {
        std::destroy_at(static_cast<T*>(slot));
        ::new (slot) T(std::move(component));
        column.changed_tick(row) = tick;
      } else {
        ::new (slot) T(std::move(component));
        column.ticks(row) = ComponentTicks{tick, tick};
      }
    } else {
      // The sparse set takes over the value's bytes, so the object in the buffer is not destroyed
      // here; doing so would end the value twice.
      alignas(T) unsigned char buffer[sizeof(T)];
      ::new (buffer) T(std::move(component));
      sparse_sets.get_mut(ids[at])->insert(entity, buffer, tick);
    }
  };
  // Required components are constructed after the bundle's own values are in place. A plain edge
  // has none, so the loop is compiled out for it.
  bundle::BundleTraits<B>::write(std::move(value), writer);
  if constexpr (!Plain) {
    for (const component::ComponentConstructor& make : edge.required_to_add) make(table, sparse_sets, tick, row, entity);
  }
}

// Prepared once for one bundle type and one source archetype.
class BundleInserter {
 public:
  // Finds the edge by bundle id and makes it on the first use. `from` is taken before make_edge
  // and kept after it, so an archetype must stay at its address while others are created.
  BundleInserter(World& world, entity::ArchetypeId source, archetype::BundleId bundle, Tick tick)
      : world_(&world), tick_(tick) {
    archetype::Archetype& from = detail::WorldInternals::archetypes(world).get_unchecked(source);
    edge_ = from.edges().get_insert(bundle);
    if (!edge_) [[unlikely]]
      edge_ = &make_edge(world, source, bundle);
    source_ = &from;
  }
  // For callers that already hold the edge. It must be an edge of `source`, since the moves below
  // combine the source's rows with the edge's target without checking that they match.
  BundleInserter(World& world, archetype::Archetype& source, const archetype::InsertEdge& edge, Tick tick)
      : world_(&world), edge_(&edge), source_(&source), tick_(tick) {}

  // The edge of inserting B into `source`, remembered by the archetype for the next insert.
  template <class B>
  [[gnu::noinline]] static const archetype::InsertEdge& typed_edge(World& world, archetype::Archetype& source) {
    // Registration comes first because the edge is looked up by bundle id. The pointer stored
    // below lets later inserts of B skip both the registration and the lookup.
    archetype::BundleId bundle = bundle::register_bundle<B>(
        detail::WorldInternals::bundles(world), world.components(), detail::WorldInternals::storages(world).sparse_sets);
    const archetype::InsertEdge* edge = source.edges().get_insert(bundle);
    if (!edge) edge = &make_edge(world, source.id(), bundle);
    source.remember_insert_edge(component::detail::type_slot_plus_one<B> - 1, edge);
    return *edge;
  }

  // The common insert (a plain edge, no replace moment) is inline, as the call showed in every
  // insert; the rest is not.
  template <class B>
  EntityLocation insert(Entity entity, EntityLocation location, B&& value, InsertPolicy policy) {
    // Replace flags are read from the source, because that moment concerns values the entity
    // already has; after_write reads the target's flags instead.
    constexpr uint32_t kReplace = archetype::trigger_flags::REPLACE_HOOK | archetype::trigger_flags::REPLACE_OBSERVER;
    if (!edge_->plain || (source_->flags() & kReplace)) [[unlikely]]
      return BundleInserter(*this).insert_general<B>(entity, location, std::move(value), policy);
    // On a plain edge no component is present beforehand, so Keep and Replace give the same result
    // and the presence array is not needed.
    EntityLocation next = move_to_new_table(entity, location);
    write_bundle_values<B, true>(*edge_, *edge_->target_table, detail::WorldInternals::storages(*world_).sparse_sets,
                                 nullptr, entity, next.table_row, tick_, std::move(value), policy);
    after_write(entity, policy);
    return next;
  }
  template <class B>
  [[gnu::noinline]] EntityLocation insert_general(Entity entity, EntityLocation location, B&& value,
                                                  InsertPolicy policy) {
    // The replace moment runs inside move_entity, before a value is overwritten. The presence
    // array then tells the writer which components to replace or keep and which to construct in
    // fresh slots.
    EntityLocation next = move_entity(entity, location, policy);
    write_bundle_values<B>(*edge_, *edge_->target_table, detail::WorldInternals::storages(*world_).sparse_sets,
                           edge_->presence.data(), entity, next.table_row, tick_, std::move(value), policy);
    after_write(entity, policy);
    return next;
  }
  // `values[k]` holds an initialised value of the bundle's k-th component; it is moved out.
  EntityLocation insert_by_ids(Entity entity, EntityLocation location, std::span<void* const> values);
  InsertionMove move_kind() const { return edge_->move; }

  // The replace moment and the move; the row to write is the new location's, in the edge's
  // target table (a 12-byte answer comes back in registers).
  EntityLocation move_entity(Entity entity, EntityLocation location, InsertPolicy policy);
  // As move_entity for a move to another table with no replace moment.
  [[gnu::always_inline]] EntityLocation move_to_new_table(Entity entity, EntityLocation location) {
    archetype::Archetype& source = *source_;
    entity::Entities& entities = world_->entities();
    // The archetype row goes first because it tells which table row to move. Removing row 1 of 5
    // brings the entity of row 4 into row 1, and that entity's record must follow; removing the
    // last row swaps nothing.
    auto removed = source.swap_remove(location.archetype_row);
    if (removed.swapped_entity) [[unlikely]]
      entities.location_mut(removed.swapped_entity->index()).archetype_row = location.archetype_row;
    storage::table::Table& from = source.table();
    storage::table::RowMoveResult moved = from.move_row_to(removed.table_row, *edge_->target_table);
    // The table row has to exist before the target archetype can record it, and the entity's own
    // record is set once both rows are known.
    EntityLocation next = edge_->target_archetype->allocate(entity, moved.new_row);
    entities.set(entity.index(), next);
    // The table fills its gap separately from the archetype, so a second entity may need repair.
    // After the move, the row that was vacated holds the swapped entity, which is how it is found.
    if (moved.swapped) {
      EntityPlace& w = entities.location_mut(from.entities()[removed.table_row].index());
      // Archetypes can share a table, and the swapped row may then belong to an archetype other
      // than the source. Only when the source owns the table can the lookup be skipped.
      archetype::Archetype& owner =
          source.owns_table() ? source : detail::WorldInternals::archetypes(*world_).get_unchecked(w.archetype_id);
      owner.table_row_moved(w, removed.table_row);
    }
    return next;
  }
  // The add and insert moments.
  void after_write(Entity entity, InsertPolicy policy) {
    // Runs after the values are written, so that hooks and observers find the new components in
    // place.
    constexpr uint32_t kMoments = archetype::trigger_flags::ADD_HOOK | archetype::trigger_flags::INSERT_HOOK |
                                  archetype::trigger_flags::ADD_OBSERVER | archetype::trigger_flags::INSERT_OBSERVER;
    // On a copy: this object then need not live in memory.
    if (edge_->target_archetype->flags() & kMoments) [[unlikely]]
      BundleInserter(*this).run_after_write(entity, policy);
  }

 private:
  static const archetype::InsertEdge& make_edge(World& world, entity::ArchetypeId source, archetype::BundleId bundle);
  void run_after_write(Entity entity, InsertPolicy policy);
  // The replace moment of the components the entity has.
  void run_before_move(Entity entity);

  // The pointers are borrowed from the world. An inserter fits entities that are in `source_` at
  // the time of the call; once an entity has moved on, its next insert needs another inserter.
  World* world_;
  const archetype::InsertEdge* edge_;
  archetype::Archetype* source_;
  // Fixed at construction, so a batch that reuses the inserter stamps its entities with the same
  // tick.
  Tick tick_;
};

// Takes a bundle's values out of an entity, in bundle order.
struct BundleTaker {
  // Made for one entity and used once: `k` walks `ids` as values are taken, so the bundle must ask
  // for its components in the order of `ids`.
  World* world;
  std::span<const ComponentId> ids;
  storage::table::Table* table;
  entity::TableRow row;
  Entity entity;
  size_t k = 0;

  template <class T>
  T take() {
    // Taking a table value leaves a destroyed object in the row until the row is moved. The move
    // that follows must therefore forget this column rather than drop it.
    ComponentId id = ids[k++];
    if constexpr (component::storage_kind_of<T>() == StorageKind::Table) {
      T* stored = static_cast<T*>(table->column_unchecked(id).get(row));
      T value(std::move(*stored));
      std::destroy_at(stored);
      return value;
    } else {
      alignas(T) unsigned char buffer[sizeof(T)];
      // The set gives up its entry without destroying the value; the buffer becomes the owner, so
      // the moved-from object is destroyed here after its contents go to `value`.
      detail::WorldInternals::storages(*world).sparse_sets.get_mut(id)->remove_and_forget_into(entity, buffer);
      T* stored = std::launder(reinterpret_cast<T*>(buffer));
      T value(std::move(*stored));
      std::destroy_at(stored);
      return value;
    }
  }
};

// A handle on one entity with its location cached. Structural calls made through the handle
// refresh the cache, except despawn, after which the handle must not be used. A move made by other
// means leaves it behind until update_location. Typed reads go through the world by entity and do
// not depend on the cache.
class EntityWorldMut {
 public:
  EntityWorldMut(World& world, Entity entity, EntityLocation location)
      : world_(&world), entity_(entity), location_(location) {}

  Entity id() const { return entity_; }
  EntityLocation location() const { return location_; }
  World& world() { return *world_; }
  const archetype::Archetype& archetype() const {
    return detail::WorldInternals::archetypes(*world_)[location_.archetype_id];
  }

  template <class B>
  EntityWorldMut& insert(B bundle) {
    return insert_with_policy(std::move(bundle), InsertPolicy::Replace);
  }
  // Components the entity already has keep their values and ticks; their counterparts in `bundle`
  // are dropped, and the rest are inserted as usual.
  template <class B>
  EntityWorldMut& insert_if_new(B bundle) {
    return insert_with_policy(std::move(bundle), InsertPolicy::Keep);
  }
  template <class B>
  EntityWorldMut& insert_with_policy(B bundle, InsertPolicy policy) {
    archetype::Archetype& source = detail::WorldInternals::archetypes(*world_).get_unchecked(location_.archetype_id);
    const archetype::InsertEdge* edge;
    // remembered_insert() takes no type, so the slot test must come first: without it the
    // archetype could answer with the edge of another bundle.
    if (source.remembers_insert(component::detail::type_slot_plus_one<B> - 1)) [[likely]]
      edge = &source.remembered_insert();
    else
      edge = &BundleInserter::typed_edge<B>(*world_, source);
    // Read after the archetype (nothing here changes it): its acquire would make the archetype
    // be read again.
    Tick tick = world_->change_tick();
    BundleInserter inserter(*world_, source, *edge, tick);
    // The returned location must be stored, as the next call finds its source archetype and rows
    // through it.
    location_ = inserter.insert(entity_, location_, std::move(bundle), policy);
    return *this;
  }
  // Removes the bundle's components that the entity has, dropping their values.
  template <class B>
  EntityWorldMut& remove() {
    archetype::Archetype& source = detail::WorldInternals::archetypes(*world_).get_unchecked(location_.archetype_id);
    // As with inserts, the type's slot is compared before the remembered edge is used. On a miss
    // remove_untyped finds the edge by bundle id and remembers it for the next call.
    if (source.remembers_remove(component::detail::type_slot_plus_one<B> - 1)) [[likely]]
      location_ =
          detail::WorldInternals::remove_bundle_inline(*world_, entity_, location_, source, source.remembered_remove());
    else
      location_ = remove_untyped<B>(*world_, entity_, location_);
    return *this;
  }
  // Inserts components by id with one archetype move, replacing those the entity has. Each
  // `values[k]` points at an initialised value of component `ids[k]`, which is moved out of
  // it (it is dead afterwards, and not to be dropped). Stops the program on a repeated id.
  EntityWorldMut& insert_by_ids(std::span<const ComponentId> ids, std::span<void* const> values);
  // Room for `additional` more rows in this entity's archetype and table, for a loop about to
  // move that many entities the same way.
  void reserve_alike(size_t additional) {
    // Goes by the current location, so to make room in the archetype that a loop will fill, call
    // it on an entity that has already moved there.
    detail::WorldInternals::archetypes(*world_).get_unchecked(location_.archetype_id).reserve(additional);
    detail::WorldInternals::archetypes(*world_).table_of(location_.archetype_id).reserve(additional);
  }
  EntityWorldMut& remove_bundle(archetype::BundleId bundle) {
    location_ = detail::WorldInternals::remove_bundle_by_id(*world_, entity_, location_, bundle);
    return *this;
  }
  // The bundle's values, or none (nothing changes) when a component is missing.
  template <class B>
  std::optional<B> take();
  template <class T>
  std::optional<T> take_component() {
    return take<T>();
  }
  // Passes the cached location, which must be up to date; the cache is left as it was.
  void despawn() { detail::WorldInternals::despawn_entity(*world_, entity_, location_.place()); }

  template <class T>
  const T* get() const {
    return world_->get<T>(entity_);
  }
  template <class T>
  T* get_mut() {
    return world_->get_mut<T>(entity_);
  }
  template <class T>
  bool contains() const {
    // A type that was never registered has no id and so counts as not contained.
    auto id = world_->component_id<T>();
    return id && archetype().contains(*id);
  }
  bool contains_id(ComponentId id) const { return archetype().contains(id); }
  // The result is dereferenced without a test, so the entity must still exist.
  void update_location() { location_ = *world_->get_location(entity_); }

 private:
  // The removal where the archetype does not remember B's edge: the edge is looked up (and
  // remembered) by the bundle's id, or made by the general path. Static, so that the caller's
  // object stays in registers.
  template <class B>
  [[gnu::noinline]] static EntityLocation remove_untyped(World& world, Entity entity, EntityLocation location) {
    archetype::BundleId id = bundle::register_bundle<B>(detail::WorldInternals::bundles(world), world.components(),
                                                        detail::WorldInternals::storages(world).sparse_sets);
    archetype::Archetype& source = detail::WorldInternals::archetypes(world).get_unchecked(location.archetype_id);
    const archetype::RemoveEdge* edge = source.edges().get_remove_info(id);
    // No edge is known yet, so the removal goes by id. Nothing is remembered on this call; a later
    // one can store the edge if the lookup then finds it.
    if (!edge) return detail::WorldInternals::remove_bundle_by_id(world, entity, location, id);
    source.remember_remove_edge(component::detail::type_slot_plus_one<B> - 1, edge);
    return detail::WorldInternals::remove_bundle_inline(world, entity, location, source, *edge);
  }

  World* world_;
  Entity entity_;
  EntityLocation location_;
};

template <class B>
std::optional<B> EntityWorldMut::take() {
  // The order below matters: settle that the bundle is complete, fire the moments while the values
  // are still readable, send the removal events, move the values out, and move the row last.
  archetype::BundleId id = bundle::register_bundle<B>(detail::WorldInternals::bundles(*world_), world_->components(),
                                                      detail::WorldInternals::storages(*world_).sparse_sets);
  auto target = detail::WorldInternals::remove_edge_target(*world_, id, location_.archetype_id, false);
  // Leaves before a moment fires or an event is sent, so a failed take has no effect on the
  // entity.
  if (!target) return std::nullopt;
  const bundle::BundleInfo& info = detail::WorldInternals::bundles(*world_).get(id);
  const archetype::Archetype& source = detail::WorldInternals::archetypes(*world_)[location_.archetype_id];
  detail::WorldInternals::run_replace_and_remove_triggers(*world_, source, entity_, info.explicit_components());
  for (ComponentId c : info.explicit_components()) world_->removed_components().send(c, entity_);
  // Reads from the old table and row, so the taker must finish before the entity is moved.
  BundleTaker taker{world_, info.explicit_components(),
                    &detail::WorldInternals::archetypes(*world_).table_of(location_.archetype_id), location_.table_row,
                    entity_};
  std::optional<B> result(bundle::BundleTraits<B>::take(taker));
  // The `true` tells the move to forget the columns that the target lacks: their values have been
  // moved out and destroyed by the taker, and dropping them again would destroy them twice.
  location_ = detail::WorldInternals::move_after_removal(*world_, entity_, location_, *target, true);
  return result;
}

[[gnu::always_inline]] inline EntityLocation World::remove_bundle_inline(Entity entity, EntityLocation location,
                                                                      archetype::Archetype& source,
                                                                      const archetype::RemoveEdge& edge_of) {
  constexpr uint32_t kRemovalMoments = archetype::trigger_flags::REPLACE_HOOK | archetype::trigger_flags::REMOVE_HOOK |
                                       archetype::trigger_flags::REPLACE_OBSERVER |
                                       archetype::trigger_flags::REMOVE_OBSERVER;
  const archetype::RemoveEdge* edge = &edge_of;
  // The edge caches pointers to the removal event queues together with how many queues there were.
  // A different count means the cache is out of date, so the general path is taken, as it is for
  // an edge that is not plain or a source with replace or remove triggers.
  if ((source.flags() & kRemovalMoments) || !edge->plain || edge->queue_count != removed_components_.queue_count())
      [[unlikely]]
    return remove_bundle_by_id(entity, location, edge->bundle);
  archetype::Archetype& target = *edge->target_archetype;
  storage::table::Table& from = source.table();
  storage::table::Table& to = target.table();
  for (event::Events<removal_detection::RemovedComponentEntity>* queue : edge->queues)
    queue->send(removal_detection::RemovedComponentEntity{entity});
  // Same repair as in an insert: the entity swapped into the vacated archetype row gets that row
  // number, before the table is touched.
  auto removed = source.swap_remove(location.archetype_row);
  if (removed.swapped_entity) [[unlikely]]
    entities_.location_mut(removed.swapped_entity->index()).archetype_row = location.archetype_row;
  // Columns the target lacks have their values dropped during the move, which is how the removed
  // components end.
  storage::table::RowMoveResult moved = from.move_row_dropping_missing(removed.table_row, to);
  EntityLocation next = target.allocate(entity, moved.new_row);
  entities_.set(entity.index(), next);
  if (moved.swapped) {
    Entity swapped = from.entities()[removed.table_row];
#ifndef NDEBUG
    // Checked in debug builds only: the entity comes from the table's own rows.
    if (!entities_.find(swapped)) panic_no_such_entity(swapped);
#endif
    // Goes by index alone, without comparing generations; that holds because the entity was just
    // read from a live row of the table.
    EntityPlace& w = entities_.location_mut(swapped.index());
    // The swapped entity may be in another archetype that shares this table; its own archetype has
    // to record the new table row.
    archetype::Archetype& owner = source.owns_table() ? source : archetypes_.get_unchecked(w.archetype_id);
    owner.table_row_moved(w, removed.table_row);
  }
  return next;
}

inline EntityWorldMut World::entity_mut(Entity entity) {
  // An entity that is not found stops the program here, so the handle returned starts with a
  // location taken from a record that exists.
  const EntityPlace* place = entities_.find(entity);
  if (!place) [[unlikely]]
    panic_no_such_entity(entity);
  return EntityWorldMut(*this, entity, locate(*place));
}

template <class B>
EntityWorldMut World::spawn(B bundle) {
  // Reserved entities are placed and queued commands applied before a new entity is allocated. The
  // tick, ids and edge are read afterwards, so they reflect what those commands did.
  flush();
  Tick tick = change_tick();
  Entity e = entities_.alloc();
  archetype::BundleId id = bundle::register_bundle<B>(bundles_, components_, storages_.sparse_sets);
  const archetype::InsertEdge& edge = spawn_edge(id);
  archetype::Archetype& arch = *edge.target_archetype;
  storage::table::Table& table = *edge.target_table;
  // The table row comes first because the archetype row stores its number.
  entity::TableRow row = table.allocate(e);
  EntityLocation location = arch.allocate(e, row);
  const bundle::BundleInfo& info = bundles_.get(id);
  // Null presence marks the components as new: the row was just allocated, so there is no old
  // value to destroy or keep. Required components are built in the same call.
  write_bundle_values<B>(edge, table, storages_.sparse_sets, nullptr, e, row, tick, std::move(bundle),
                         InsertPolicy::Replace);
  // Set once the row holds its values and before triggers fire, so that a hook looking the entity
  // up finds a complete row.
  entities_.set(e.index(), location);
  if (arch.flags() & 0x33u) fire_spawn_triggers(arch, e, info.contributed_components());
  return EntityWorldMut(*this, e, location);
}

template <class Range>
std::vector<Entity> World::spawn_batch(Range&& bundles) {
  using B = std::decay_t<decltype(*std::begin(bundles))>;
  // Done once for the whole batch, along with the tick, the registration and the edge: 1000
  // bundles cost one edge lookup and share one tick.
  flush();
  Tick tick = change_tick();
  archetype::BundleId id = bundle::register_bundle<B>(bundles_, components_, storages_.sparse_sets);
  const archetype::InsertEdge& edge = spawn_edge(id);
  archetype::Archetype& arch = *edge.target_archetype;
  storage::table::Table& table = *edge.target_table;
  const bundle::BundleInfo& info = bundles_.get(id);
  std::vector<Entity> spawned;
  // A range without a known size still works; its rows are then allocated as the loop goes,
  // without the space reserved here.
  if constexpr (requires { std::size(bundles); }) {
    size_t n = std::size(bundles);
    spawned.reserve(n);
    table.reserve(n);
    arch.reserve(n);
    entities_.reserve_records(n);
  }
  // Read once before the loop, so a trigger added while the batch runs does not change whether the
  // remaining entities fire theirs.
  bool triggers = (arch.flags() & 0x33u) != 0;
  std::span<const ComponentId> all(info.contributed_components());
  for (auto&& bundle : bundles) {
    Entity e = entities_.alloc();
    entity::TableRow row = table.allocate(e);
    EntityLocation location = arch.allocate(e, row);
    // The element is moved from, even when the caller passed the range as an lvalue, so the
    // range's bundles should not be relied on afterwards.
    write_bundle_values<B>(edge, table, storages_.sparse_sets, nullptr, e, row, tick, B(std::move(bundle)),
                           InsertPolicy::Replace);
    entities_.set(e.index(), location);
    spawned.push_back(e);
    if (triggers) fire_spawn_triggers(arch, e, all);
  }
  return spawned;
}

template <class Range>
std::vector<Entity> World::insert_or_spawn_batch(Range&& pairs) {
  using Pair = std::decay_t<decltype(*std::begin(pairs))>;
  using B = std::decay_t<std::tuple_element_t<1, Pair>>;
  // Takes pairs of entity and bundle, and returns the entities that were skipped because their
  // generation did not match.
  flush();
  Tick tick = change_tick();
  archetype::BundleId id = bundle::register_bundle<B>(bundles_, components_, storages_.sparse_sets);
  std::vector<Entity> invalid;
  std::optional<BundleInserter> inserter;
  entity::ArchetypeId source = 0;
  for (auto&& pair : pairs) {
    Entity entity = std::get<0>(pair);
    // Looked up afresh on every turn, so an entity listed twice is found where its first insert
    // left it, and the second bundle replaces the values of the first.
    std::optional<EntityLocation> location = get_location(entity);
    if (!location) {
      entity::AllocAtOutcome outcome = entities_.alloc_at(entity);
      if (outcome.kind == entity::AllocAtKind::WrongGeneration) {
        invalid.push_back(entity);
        continue;
      }
      // An entity without a location is either one that already has a record, whose place is used,
      // or a new one, which starts in the empty archetype so that the insert has a source to move
      // from.
      location = outcome.kind == entity::AllocAtKind::Exists ? locate(outcome.place) : place_in_empty_archetype(entity);
      entities_.set(entity.index(), *location);
    }
    // The inserter is kept while neighbours share an archetype: sources 5, 5, 7 build two, and 5,
    // 7, 5 build three. Grouping the pairs by archetype therefore saves lookups. The starting
    // value of `source` is not compared, as the empty optional is tested first.
    if (!inserter || location->archetype_id != source) {
      source = location->archetype_id;
      inserter.emplace(*this, source, id, tick);
    }
    // The returned location can be ignored because the entity's record is what the next turn
    // reads.
    inserter->insert(entity, *location, B(std::move(std::get<1>(pair))), InsertPolicy::Replace);
  }
  return invalid;
}

template <class T>
component::LifecycleHooks& World::component_hooks_mut() {
  // Registers T when needed, so hooks can be set before an entity has the component.
  return component_hooks_mut_by_id(register_component<T>());
}

template <class T, class R>
std::optional<component::RequirementError> World::add_required_component() {
  ComponentId requiring = register_component<T>();
  // Refused once an archetype contains the requiring component, since entities there could already
  // lack the required one. An empty result means success. On refusal T stays registered, but R has
  // not been registered by this call.
  if (archetypes_.archetypes_with(requiring)) {
    return component::RequirementError{component::RequirementErrorKind::ArchetypeExists, requiring, 0};
  }
  ComponentId required = register_component<R>();
  return components_.register_required_components(requiring, required, component::default_constructor<R>(required));
}

// A table component is in the entity's archetype exactly when its table has the column, so
// the typed forms skip the archetype: the record's archetype id leads to its table's column
// bases, whose entry for the id is the column, so two loads lie between the record and the
// value. Anything else (no bases for the archetype, an id past them) takes the general path.
template <class T>
const T* World::get(Entity entity) const {
  // Sparse-set values are not in table columns, so these types are looked up by id; an
  // unregistered type gives null.
  if constexpr (component::storage_kind_of<T>() != StorageKind::Table) {
    auto id = components_.component_id<T>();
    if (!id) return nullptr;
    return static_cast<const T*>(get_by_id(entity, *id));
  } else {
    // There is no separate test for an unregistered type: whatever stands for no id goes through
    // the same bound check as a real one.
    size_t id = components_.component_id_or_none<T>();
    const EntityPlace* place = entities_.find_maybe_unplaced(entity);
    if (!place) return nullptr;
    void* const* bases = archetypes_.column_bases(place->archetype_id);
    if (id >= storage::table::Table::column_base_count(bases)) [[unlikely]]
      return static_cast<const T*>(table_value_general(*place, id, std::is_empty_v<T> ? 0 : sizeof(T)));
    // A null base means that the table has no such column, hence that the entity lacks the
    // component.
    const void* data = bases[id];
    if (!data) return nullptr;
    // The archetype row serves as the index into the table column, so this path fits only
    // archetypes whose two row numbers agree. An empty type returns the base itself.
    if constexpr (std::is_empty_v<T>)
      return static_cast<const T*>(data);
    else
      return static_cast<const T*>(data) + place->archetype_row;
  }
}

template <class T>
T* World::get_mut(Entity entity) {
  // Works as `get` does, but also stamps the changed tick, whether or not the caller goes on to
  // write through the pointer; code that only reads should use `get`.
  if constexpr (component::storage_kind_of<T>() != StorageKind::Table) {
    auto id = components_.component_id<T>();
    if (!id) return nullptr;
    return static_cast<T*>(get_mut_by_id(entity, *id));
  } else {
    size_t id = components_.component_id_or_none<T>();
    const EntityPlace* place = entities_.find_maybe_unplaced(entity);
    if (!place) return nullptr;
    void* const* bases = archetypes_.column_bases(place->archetype_id);
    size_t count = storage::table::Table::column_base_count(bases);
    if (id >= count) [[unlikely]]
      return static_cast<T*>(table_value_mut_general(*place, id, std::is_empty_v<T> ? 0 : sizeof(T)));
    void* data = bases[id];
    if (!data) return nullptr;
    entity::TableRow row = place->archetype_row;
    // The tick arrays follow the data bases in the same array: with a count of 4, id 2 has its
    // data at entry 2 and its ticks at entry 6. The null test above must come first, as a missing
    // column has no row to stamp.
    static_cast<ComponentTicks*>(bases[count + id])[row].changed = change_tick();
    if constexpr (std::is_empty_v<T>)
      return static_cast<T*>(data);
    else
      return static_cast<T*>(data) + row;
  }
}

template <class R>
void World::insert_resource(R value) {
  ComponentId id = register_resource<R>();
  Tick tick = change_tick();
  // init_storage supplies the slot for this id, and the slot takes over the value from the buffer.
  // That is why the R built in the buffer is not destroyed here.
  storage::resource::ResourceSlot& slot = storages_.resources.init_storage(id, components_, archetypes_);
  alignas(R) unsigned char buffer[sizeof(R)];
  ::new (buffer) R(std::move(value));
  slot.insert(buffer, tick);
}

template <class R>
void World::insert_non_send_resource(R value) {
  // Registered and stored apart from ordinary resources, so contains_resource and get_resource,
  // which look in the other storage, do not find it there.
  ComponentId id = components_.register_non_send<R>();
  Tick tick = change_tick();
  storage::resource::ResourceSlot& slot = storages_.non_send_resources.init_storage(id, components_, archetypes_);
  alignas(R) unsigned char buffer[sizeof(R)];
  ::new (buffer) R(std::move(value));
  slot.insert(buffer, tick);
}

template <class R>
ComponentId World::init_resource() {
  ComponentId id = register_resource<R>();
  // An existing resource is left as it is. Otherwise R::from_world is preferred and R{} is the
  // fallback. from_world finishes before insert_resource begins, so it may use the world,
  // including to set up other resources.
  if (!storages_.resources.contains(id)) {
    if constexpr (requires(World & w) {
                    { R::from_world(w) } -> std::convertible_to<R>;
                  }) {
      insert_resource<R>(R::from_world(*this));
    } else {
      insert_resource<R>(R{});
    }
  }
  return id;
}

template <class R>
ResourceHandle World::resource_mut_or_init() {
  ComponentId id = init_resource<R>();
  // Dereferenced without a test because init_resource has just made sure of the value. No changed
  // tick is written here; the handle carries a pointer to it.
  return *get_resource_mut_by_id(id);
}

template <class R>
bool World::contains_resource() const {
  auto id = components_.resource_id<R>();
  return id && storages_.resources.contains(*id);
}

template <class R>
const R* World::get_resource() const {
  auto id = components_.resource_id<R>();
  if (!id) return nullptr;
  const storage::resource::ResourceSlot* slot = storages_.resources.get(*id);
  // A slot outlives its value: after remove_resource the slot can still be there but empty, so
  // both tests are needed.
  if (!slot || !slot->is_present()) return nullptr;
  // A slot holds a single value, at row 0.
  return static_cast<const R*>(slot->value().get(0));
}

template <class R>
R* World::get_resource_mut() {
  // Unlike get_resource, obtaining the pointer stamps the changed tick, even if nothing is then
  // written.
  auto id = components_.resource_id<R>();
  if (!id) return nullptr;
  auto handle = get_resource_mut_by_id(*id);
  if (!handle) return nullptr;
  *handle->changed = change_tick();
  return static_cast<R*>(handle->value);
}

template <class R>
R& World::resource() {
  // Goes through the mutable access, so even a call that only reads marks the resource changed. A
  // missing resource stops the program with its type's name; use get_resource where absence is
  // expected.
  if (R* r = get_resource_mut<R>()) return *r;
  panic_missing_resource(quorvel_utils::type_path<R>());
}

template <class R>
std::optional<R> World::remove_resource() {
  auto id = components_.resource_id<R>();
  if (!id) return std::nullopt;
  storage::resource::ResourceSlot* slot = storages_.resources.get_mut(*id);
  if (!slot) return std::nullopt;
  alignas(R) unsigned char buffer[sizeof(R)];
  // The slot hands its value's bytes to the buffer and no longer owns it. The value is then moved
  // into the result, and the object left in the buffer is destroyed here.
  if (!slot->remove_into(buffer)) return std::nullopt;
  R* stored = std::launder(reinterpret_cast<R*>(buffer));
  std::optional<R> value(std::move(*stored));
  std::destroy_at(stored);
  return value;
}

template <class R>
R* World::get_non_send_resource() {
  auto id = components_.resource_id<R>();
  if (!id) return nullptr;
  storage::resource::ResourceSlot* slot = storages_.non_send_resources.get_mut(*id);
  if (!slot) return nullptr;
  // The value is handed out as mutable, yet no changed tick is written here, in contrast to
  // get_resource_mut.
  auto ref = slot->get_with_ticks();
  return ref ? static_cast<R*>(ref->value) : nullptr;
}

template <class R>
std::optional<ComponentTicks> World::resource_ticks() const {
  auto id = components_.resource_id<R>();
  if (!id) return std::nullopt;
  const storage::resource::ResourceSlot* slot = storages_.resources.get(*id);
  if (!slot || !slot->is_present()) return std::nullopt;
  // A copy of the two ticks; it does not follow later changes to the resource.
  return ComponentTicks{slot->added_tick(), slot->changed_tick()};
}

}  // namespace quorvel_ecs::world

namespace quorvel_ecs::world::deferred_world {

// The view's templates are defined here because their bodies need the complete World, which its
// own header only declares.
template <class T>
const T* DeferredWorldView::get(Entity entity) const {
  return world_->get<T>(entity);
}
template <class T>
T* DeferredWorldView::get_mut(Entity entity) {
  return world_->get_mut<T>(entity);
}
template <class T>
std::optional<ComponentId> DeferredWorldView::component_id() const {
  return world_->component_id<T>();
}
template <command_queue::Command C>
void DeferredWorldView::push_command(C&& command) {
  // The command is moved or copied into the queue, so it must not refer to locals of the hook that
  // pushes it: it runs later, when the queue is applied, or is dropped unapplied.
  world_->command_queue().push(std::forward<C>(command));
}

}  // namespace quorvel_ecs::world::deferred_world
