#pragma once
// The World: entity ids and locations, the component and resource registry, archetypes,
// tables, sparse sets, resources, bundles, observers, removal records, the change-tick
// clock and the world's own command queue.
#include <atomic>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <vector>

#include "quorvel_ecs/archetype.hpp"
#include "quorvel_ecs/bundle.hpp"
#include "quorvel_ecs/component.hpp"
#include "quorvel_ecs/component/register.hpp"
#include "quorvel_ecs/entity.hpp"
#include "quorvel_ecs/observer/registry.hpp"
#include "quorvel_ecs/removal_detection.hpp"
#include "quorvel_ecs/storage.hpp"
#include "quorvel_ecs/world/command_queue.hpp"
#include "quorvel_ecs/world/component_constants.hpp"
#include "quorvel_ecs/world/deferred_world.hpp"

namespace quorvel_ecs::world {

class EntityWorldMut;
namespace detail {
struct WorldInternals;
}

struct WorldId {
  size_t value;
  bool operator==(const WorldId&) const = default;
  std::string debug_format(bool alternate = false) const;
};

// The engine's page on a coded error ("b0003"): the host, then /learn/errors/ and the code in
// lower case. The host is the tree's docs folder, whose learn/errors/ holds a page per code, or
// the folder or site a project sets instead.
std::string error_page_url(std::string_view code);
void set_error_page_host(std::string host);

enum class EntityAccessErrorKind : uint8_t { NoSuchEntity, AliasedMutability };
struct EntityAccessError {
  EntityAccessErrorKind kind;
  Entity entity;
  std::string display_format() const;
  std::string debug_format(bool alternate = false) const;
};

enum class QueryEntityErrorKind : uint8_t { QueryDoesNotMatch, NoSuchEntity, AliasedMutability };
struct QueryEntityError {
  QueryEntityErrorKind kind;
  Entity entity;
  // Set for QueryDoesNotMatch: the debug form names the entity's components.
  const World* world = nullptr;
  std::string debug_format() const;
  std::string debug_format(const World& world) const;
};

// The five parts of a resource handle.
struct ResourceHandle {
  void* value;
  Tick* added;
  Tick* changed;
  Tick last_run;
  Tick this_run;
};

// Called by check_change_ticks so that the schedules (a higher package) clamp their ticks.
using ScheduleTickClamp = void (*)(World& world, Tick now);

class World {
 public:
  World();
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  WorldId id() const { return id_; }
  entity::Entities& entities() { return entities_; }
  const entity::Entities& entities() const { return entities_; }
  component::Components& components() { return components_; }
  const component::Components& components() const { return components_; }
  observer::Observers& observers() { return observers_; }
  const observer::Observers& observers() const { return observers_; }
  removal_detection::RemovedComponentQueues& removed_components() { return removed_components_; }
  command_queue::RawCommandQueue& command_queue() { return *command_queue_; }

  // Clock.
  Tick change_tick() const { return Tick(change_tick_.load(std::memory_order_acquire)); }
  Tick increment_change_tick() { return Tick(change_tick_.fetch_add(1, std::memory_order_relaxed)); }
  // Exclusive access only (schedule runners, tests of the tick upkeep).
  void set_change_tick(Tick tick) { change_tick_.store(tick.get(), std::memory_order_relaxed); }
  Tick last_change_tick() const { return last_change_tick_; }
  void set_last_change_tick(Tick tick) { last_change_tick_ = tick; }
  Tick last_check_tick() const { return last_check_tick_; }
  void check_change_ticks();
  void set_schedule_tick_clamp(ScheduleTickClamp clamp) { schedule_tick_clamp_ = clamp; }
  // 64 bits: a 32-bit counter wraps and can make an observer skip a run.
  uint64_t trigger_counter() const { return trigger_counter_; }
  uint64_t increment_trigger_counter() { return ++trigger_counter_; }

  // Entities.
  void flush_reserved_entities();
  void flush();
  EntityWorldMut spawn_empty();
  template <class B>
  EntityWorldMut spawn(B bundle);
  template <class Range>
  std::vector<Entity> spawn_batch(Range&& bundles);
  // (entity, bundle) pairs in order: a live entity gets the bundle (replacing), a free id is
  // spawned at exactly that id, an id alive under another generation is returned as invalid.
  // Consecutive pairs in one archetype share one prepared insertion; commands queued by hooks
  // and observers are applied after the whole batch.
  template <class Range>
  std::vector<Entity> insert_or_spawn_batch(Range&& pairs);
  [[nodiscard]] std::optional<EntityLocation> get_location(Entity entity) const {
    if (const EntityPlace* place = entities_.find(entity)) return locate(*place);
    return std::nullopt;
  }
  [[nodiscard]] bool contains_entity(Entity entity) const { return entities_.find(entity) != nullptr; }
  // A record's full location: its table row read from its archetype.
  [[nodiscard]] EntityLocation locate(EntityPlace place) const {
    const archetype::Archetype& a = archetypes_.get_unchecked_const(place.archetype_id);
    return {place.archetype_id, place.archetype_row, a.member_table_row(place.archetype_row)};
  }
  EntityWorldMut entity_mut(Entity entity);  // in entity_ref.hpp
  std::optional<EntityWorldMut> get_entity_mut(Entity entity);
  // The by-id accessor: stops the program when the entity does not exist.
  EntityLocation entity(Entity entity) const;
  // Warns (B0003) and returns false when the entity does not exist.
  bool despawn(Entity entity, std::source_location caller = std::source_location::current());
  // Drops every entity with its components, then every resource and every non-send resource;
  // the world stays usable, and empty. Non-send values are dropped on this thread, so it must
  // be theirs.
  void clear_all();
  void clear_entities();
  void clear_resources();

  // Components.
  template <class T>
  ComponentId register_component() {
    return components_.register_component<T>(storages_.sparse_sets);
  }
  template <class T>
  [[nodiscard]] std::optional<ComponentId> component_id() const {
    return components_.component_id<T>();
  }
  template <class T>
  component::LifecycleHooks& component_hooks_mut();
  component::LifecycleHooks& component_hooks_mut_by_id(ComponentId id);
  template <class T, class R>
  std::optional<component::RequirementError> add_required_component();
  template <class T>
  [[nodiscard]] const T* get(Entity entity) const;
  template <class T>
  T* get_mut(Entity entity);
  [[nodiscard]] const void* get_by_id(Entity entity, ComponentId id) const;
  void* get_mut_by_id(Entity entity, ComponentId id);
  [[nodiscard]] std::optional<ComponentTicks> get_ticks_by_id(Entity entity, ComponentId id) const;

  // Resources.
  template <class R>
  ComponentId register_resource() {
    return components_.register_resource<R>();
  }
  template <class R>
  void insert_resource(R value);
  template <class R>
  ComponentId init_resource();
  template <class R>
  ResourceHandle resource_mut_or_init();
  template <class R>
  void insert_non_send_resource(R value);
  template <class R>
  [[nodiscard]] bool contains_resource() const;
  template <class R>
  [[nodiscard]] const R* get_resource() const;
  // Marks the resource changed at the current change tick.
  template <class R>
  R* get_resource_mut();
  template <class R>
  R& resource();
  template <class R>
  std::optional<R> remove_resource();
  template <class R>
  R* get_non_send_resource();
  template <class R>
  [[nodiscard]] std::optional<ComponentTicks> resource_ticks() const;
  std::optional<ResourceHandle> get_resource_mut_by_id(ComponentId id);
  // Whether the resource's storage slot exists (it may be empty).
  [[nodiscard]] bool has_resource_slot(ComponentId id) const;

 private:
  friend struct detail::WorldInternals;

  // Structural operations on type-erased bundles (the typed forms are in entity_ref.hpp).
  EntityLocation remove_bundle_by_id(Entity entity, EntityLocation location, archetype::BundleId bundle);
  // As remove_bundle_by_id over the entity's archetype and its edge for the bundle, with the
  // common removal (no moments, the queues resolved, no sparse-set component, another table)
  // inline (in entity_ref.hpp).
  EntityLocation remove_bundle_inline(Entity entity, EntityLocation location, archetype::Archetype& source,
                                      const archetype::RemoveEdge& edge);
  void despawn_entity(Entity entity, EntityPlace place);
  // The despawn without the closing flush; true when hooks or observers ran (and may have
  // queued work). `place` was read just before unless `reread`.
  bool despawn_placed(Entity entity, EntityPlace place, bool reread);
  // Target archetype of removing (intersection) or taking a bundle; none when not possible.
  std::optional<entity::ArchetypeId> remove_edge_target(archetype::BundleId bundle, entity::ArchetypeId source,
                                                        bool intersection);
  entity::ArchetypeId add_bundle_to_archetype(archetype::BundleId bundle, entity::ArchetypeId source);
  // The bundle's edge from the empty archetype, made on first use.
  const archetype::InsertEdge& spawn_edge(archetype::BundleId bundle);
  void run_replace_and_remove_triggers(const archetype::Archetype& archetype, Entity entity,
                                       std::span<const ComponentId> components);
  // Moves the entity's row after the bundle's taken or removed values were dealt with.
  EntityLocation move_after_removal(Entity entity, EntityLocation location, entity::ArchetypeId target,
                                    bool forget_missing);
  EntityLocation move_after_removal(Entity entity, EntityLocation location, archetype::Archetype& target,
                                    bool forget_missing);
  EntityLocation move_after_removal(Entity entity, EntityLocation location, archetype::Archetype& source,
                                    archetype::Archetype& target, bool forget_missing);
  const archetype::RemoveEdge& make_remove_edge(archetype::BundleId bundle, entity::ArchetypeId source);
  EntityLocation place_in_empty_archetype(Entity entity);
  // The add and insert moments of a spawn, over every contributed component.
  void fire_spawn_triggers(const archetype::Archetype& archetype, Entity entity,
                           std::span<const ComponentId> components);

  // A typed table look-up's general path (an unplaced entity, an archetype that lists its
  // rows, an id past the table's): the value of `size` bytes, or null. The mutable form marks
  // it changed.
  [[gnu::pure]] const void* table_value_general(EntityPlace place, size_t id, size_t size) const;
  void* table_value_mut_general(EntityPlace place, size_t id, size_t size);

  [[noreturn]] void panic_missing_resource(const std::string& name) const;
  [[noreturn]] static void panic_no_such_entity(Entity entity);

  WorldId id_;
  entity::Entities entities_;
  component::Components components_;
  observer::Observers observers_;
  // Before the archetypes, which point at its tables.
  storage::WorldStorage storages_;
  archetype::ArchetypeRegistry archetypes_;
  bundle::BundleRegistry bundles_;
  removal_detection::RemovedComponentQueues removed_components_;
  std::atomic<uint32_t> change_tick_{1};
  Tick last_change_tick_{0};
  Tick last_check_tick_{0};
  uint64_t trigger_counter_ = 0;
  ScheduleTickClamp schedule_tick_clamp_ = nullptr;
  std::unique_ptr<command_queue::RawCommandQueue> command_queue_;
};

// Hook-running operations; each does nothing unless the archetype's hook bit is set.
void run_add_hooks(DeferredWorldView world, const archetype::Archetype& archetype, Entity entity,
                   std::span<const ComponentId> components);
void run_insert_hooks(DeferredWorldView world, const archetype::Archetype& archetype, Entity entity,
                      std::span<const ComponentId> components);
void run_replace_hooks(DeferredWorldView world, const archetype::Archetype& archetype, Entity entity,
                       std::span<const ComponentId> components);
void run_remove_hooks(DeferredWorldView world, const archetype::Archetype& archetype, Entity entity,
                      std::span<const ComponentId> components);

}  // namespace quorvel_ecs::world

namespace quorvel_ecs {
using world::World;
}

QUORVEL_TYPE(quorvel_ecs::world::World);

#include "quorvel_ecs/world/entity_ref.hpp"
