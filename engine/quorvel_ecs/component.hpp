#pragma once
// Change ticks, type identities, component ids and descriptors, lifecycle hook slots,
// required components and the registry that hands out ids.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "quorvel_ecs/entity.hpp"
#include "quorvel_ecs/storage/blob_vec.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_ecs::storage::table {
class Table;
}
namespace quorvel_ecs::storage::sparse_set {
class SparseSets;
}
namespace quorvel_ecs::world::deferred_world {
class DeferredWorldView;
}

namespace quorvel_ecs::component {

inline constexpr uint32_t TICK_CHECK_INTERVAL = 518'400'000u;
inline constexpr uint32_t MAX_TICK_AGE = 0xFFFFFFFFu - (2u * TICK_CHECK_INTERVAL - 1u);
static_assert(MAX_TICK_AGE == 3'258'167'296u);

// A change tick; all arithmetic wraps.
class Tick {
 public:
  constexpr Tick() = default;
  constexpr explicit Tick(uint32_t tick) : tick_(tick) {}
  constexpr uint32_t get() const { return tick_; }
  constexpr void set(uint32_t tick) { tick_ = tick; }
  constexpr uint32_t relative_to(Tick other) const { return tick_ - other.tick_; }
  constexpr bool is_newer_than(Tick last_run, Tick this_run) const {
    // Ages beyond MAX_TICK_AGE count as MAX_TICK_AGE; clamping the last run's age alone gives
    // the same answer, since a clamped age never exceeds MAX_TICK_AGE.
    uint32_t age = this_run.relative_to(*this);
    uint32_t since_last_run = this_run.relative_to(last_run);
    if (since_last_run > MAX_TICK_AGE) since_last_run = MAX_TICK_AGE;
    return since_last_run > age;
  }
  // Keeps the tick at most MAX_TICK_AGE behind `now`; true when it was moved.
  constexpr bool clamp(Tick now) {
    if (now.relative_to(*this) > MAX_TICK_AGE) {
      tick_ = now.tick_ - MAX_TICK_AGE;
      return true;
    }
    return false;
  }
  constexpr bool operator==(const Tick&) const = default;

 private:
  uint32_t tick_ = 0;
};

// What one run counts as changed: ticks newer than its last run, as of this run. The last
// run's age is clamped here once, so that each test is one subtraction and one comparison
// (the same answer as Tick::is_newer_than).
class RunTicks {
 public:
  constexpr RunTicks() = default;
  constexpr RunTicks(Tick last_run, Tick this_run)
      : this_run_(this_run), since_last_run_(this_run.relative_to(last_run)) {
    if (since_last_run_ > MAX_TICK_AGE) since_last_run_ = MAX_TICK_AGE;
  }
  constexpr Tick this_run() const { return this_run_; }
  constexpr bool is_newer(Tick tick) const { return this_run_.relative_to(tick) < since_last_run_; }

 private:
  Tick this_run_;
  uint32_t since_last_run_ = 0;
};

struct ComponentTicks {
  Tick added;
  Tick changed;
  bool is_added(Tick last_run, Tick this_run) const { return added.is_newer_than(last_run, this_run); }
  bool is_changed(Tick last_run, Tick this_run) const { return changed.is_newer_than(last_run, this_run); }
};

// A type's identity for the run: the address of a per-type tag, and a bijective mix of it
// that serves unmixed as the hash.
struct TypeId {
  uint64_t word0 = 0;
  uint64_t word1 = 0;
  constexpr bool operator==(const TypeId&) const = default;
};
namespace detail {
template <class T>
inline const char type_tag = 0;
constexpr uint64_t mix64(uint64_t z) {
  z += 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}
}  // namespace detail
template <class T>
TypeId type_id_of() {
  uint64_t address = reinterpret_cast<uintptr_t>(&detail::type_tag<T>);
  return TypeId{address, detail::mix64(address)};
}
struct TypeIdHash {
  size_t operator()(const TypeId& id) const { return size_t(id.word1); }
};

// A small dense number per type identity for the run, so that per-world tables indexed by it
// answer typed look-ups without hashing.
uint32_t type_slot_of(TypeId type);
namespace detail {
uint32_t type_slot_of_tag(const void* type_tag);
// One more than the type's slot, set while the program's statics are initialised (0 before,
// which the callers' fallback answers). Written only then, it is read as a plain value: a
// loop of typed look-ups keeps it, and what it leads to, in registers.
template <class T>
inline const uint32_t type_slot_plus_one = type_slot_of_tag(&type_tag<T>) + 1;
}  // namespace detail
template <class T>
uint32_t type_slot() {
  uint32_t plus_one = detail::type_slot_plus_one<T>;
  if (plus_one == 0) [[unlikely]]
    return detail::type_slot_of_tag(&detail::type_tag<T>);
  return plus_one - 1;
}

// Ids (component, resource or bundle) indexed by type slot.
class SlotIds {
 public:
  static constexpr size_t kNone = SIZE_MAX;
  size_t get(uint32_t slot) const { return slot < count_ ? ids_.data()[slot] : kNone; }
  // As get(type_slot<T>()), a slot not yet set failing the one bound check.
  template <class T>
  size_t get_for() const {
    // Before the statics are set, past every count.
    uint32_t slot = detail::type_slot_plus_one<T> - 1;
    if (slot < count_) [[likely]]
      return ids_.data()[slot];
    return get_by_tag(&detail::type_tag<T>);
  }
  // The first registration of a type identity wins, as in the hashed maps beside it.
  void set_if_absent(uint32_t slot, size_t id) {
    if (slot >= ids_.size()) ids_.resize(size_t(slot) + 1, kNone);
    count_ = ids_.size();
    if (ids_[slot] == kNone) ids_[slot] = id;
  }

 private:
  // Pure, so that a loop of look-ups may keep the table's fields in registers.
  [[gnu::pure]] size_t get_by_tag(const void* type_tag) const;
  std::vector<size_t> ids_;
  // ids_.size(), kept apart: working it out costs a look-up two instructions.
  size_t count_ = 0;
};

using ComponentId = size_t;
std::string component_id_text(ComponentId id);  // ComponentId(5)

// Maps keyed by ids whose iteration order must not leak into results: seeded per process.
struct SeededIdHash {
  size_t operator()(size_t v) const;
};
using ComponentIdSet = std::unordered_set<ComponentId, SeededIdHash>;

enum class StorageKind : uint8_t { Table = 0, SparseSet = 1 };

using world::deferred_world::DeferredWorldView;
using ComponentHookFn = void (*)(DeferredWorldView world, Entity entity, ComponentId id);

class LifecycleHooks {
 public:
  LifecycleHooks& on_add(ComponentHookFn hook);
  LifecycleHooks& on_insert(ComponentHookFn hook);
  LifecycleHooks& on_replace(ComponentHookFn hook);
  LifecycleHooks& on_remove(ComponentHookFn hook);
  ComponentHookFn get_on_add() const { return on_add_; }
  ComponentHookFn get_on_insert() const { return on_insert_; }
  ComponentHookFn get_on_replace() const { return on_replace_; }
  ComponentHookFn get_on_remove() const { return on_remove_; }

 private:
  ComponentHookFn on_add_ = nullptr;
  ComponentHookFn on_insert_ = nullptr;
  ComponentHookFn on_replace_ = nullptr;
  ComponentHookFn on_remove_ = nullptr;
};

// Creates a required component's value on an entity's row (table storage) or in its
// sparse set. Copies share one callable; the count is atomic.
class ComponentConstructor {
 public:
  using Fn = void (*)(ComponentId id, storage::table::Table& table, storage::sparse_set::SparseSets& sparse_sets,
                      Tick tick, entity::TableRow row, Entity entity);
  ComponentConstructor(Fn fn, ComponentId id) : state_(std::make_shared<const State>(State{fn, id})) {}
  void operator()(storage::table::Table& table, storage::sparse_set::SparseSets& sparse_sets, Tick tick,
                  entity::TableRow row, Entity entity) const {
    state_->fn(state_->id, table, sparse_sets, tick, row, entity);
  }
  ComponentId component_id() const { return state_->id; }
  long use_count() const { return state_.use_count(); }
  bool same_callable(const ComponentConstructor& other) const { return state_ == other.state_; }

 private:
  struct State {
    Fn fn;
    ComponentId id;
  };
  std::shared_ptr<const State> state_;
};

struct RequirementEntry {
  ComponentConstructor constructor;
  uint16_t depth;
};

// The transitive requirements of one type, each once, the smallest depth winning.
class RequiredComponents {
 public:
  // Records or improves one entry (strictly smaller depth replaces; equal keeps the first).
  void register_by_id(ComponentId id, ComponentConstructor constructor, uint16_t depth);
  const RequirementEntry* get(ComponentId id) const;
  size_t len() const { return entries_.size(); }
  bool is_empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  std::unordered_map<ComponentId, RequirementEntry, SeededIdHash> entries_;
};

enum class RequirementErrorKind : uint8_t { DuplicateRegistration, ArchetypeExists };
struct RequirementError {
  RequirementErrorKind kind;
  ComponentId requiring;
  ComponentId required;  // DuplicateRegistration only
  std::string debug_format() const;
};

// What a typed registration knows about a type as constants.
struct ComponentDescriptor {
  const std::string* name;
  StorageKind storage_kind = StorageKind::Table;
  bool thread_safe = true;
  std::optional<TypeId> type_id;
  storage::ItemLayout layout;
  storage::DropFn drop_fn = nullptr;
  storage::RelocateFn relocate_fn = nullptr;
};

class ComponentInfo {
 public:
  ComponentInfo(ComponentId id, const ComponentDescriptor& d)
      : id_(id),
        name_(d.name),
        storage_kind_(d.storage_kind),
        thread_safe_(d.thread_safe),
        type_id_(d.type_id),
        layout_(d.layout),
        drop_fn_(d.drop_fn),
        relocate_fn_(d.relocate_fn) {}

  ComponentId id() const { return id_; }
  const std::string& name() const { return *name_; }
  StorageKind storage_kind() const { return storage_kind_; }
  bool thread_safe() const { return thread_safe_; }
  const std::optional<TypeId>& type_id() const { return type_id_; }
  const storage::ItemLayout& layout() const { return layout_; }
  storage::DropFn drop_fn() const { return drop_fn_; }
  storage::RelocateFn relocate_fn() const { return relocate_fn_; }
  const LifecycleHooks& hooks() const { return hooks_; }
  LifecycleHooks& hooks_mut() { return hooks_; }
  const RequiredComponents& required_components() const { return required_components_; }
  RequiredComponents& required_components_mut() { return required_components_; }
  const ComponentIdSet& required_by() const { return required_by_; }
  ComponentIdSet& required_by_mut() { return required_by_; }

 private:
  ComponentId id_;
  const std::string* name_;
  StorageKind storage_kind_;
  bool thread_safe_;
  std::optional<TypeId> type_id_;
  storage::ItemLayout layout_;
  storage::DropFn drop_fn_;
  storage::RelocateFn relocate_fn_;
  LifecycleHooks hooks_;
  RequiredComponents required_components_;
  ComponentIdSet required_by_;
};

// How a component type declares its particulars, beside its definition:
//   static constexpr quorvel_ecs::component::StorageKind STORAGE = StorageKind::SparseSet;
//   static void register_component_hooks(quorvel_ecs::component::LifecycleHooks& hooks);
//   using Requires = quorvel_ecs::component::Requires<B, WithValue<C, &make_c>>;
template <class... Rs>
struct Requires {};
template <class T, T (*F)()>
struct WithValue {
  using type = T;
  static T make() { return F(); }
};

class Components {
 public:
  Components() = default;
  Components(const Components&) = delete;
  Components& operator=(const Components&) = delete;

  // Typed registration; defined in component/register.hpp.
  template <class T>
  ComponentId register_component(storage::sparse_set::SparseSets& storages);
  template <class T>
  ComponentId register_resource();
  template <class T>
  ComponentId register_non_send();

  // Steps of a registration that do not depend on the type: append the descriptor, create
  // the sparse set of a sparse-set type and enter the type map.
  ComponentId register_component_with_descriptor(const ComponentDescriptor& descriptor,
                                                 storage::sparse_set::SparseSets& storages);
  ComponentId register_resource_with_descriptor(const ComponentDescriptor& descriptor);

  size_t len() const { return infos_.size(); }
  const ComponentInfo& get_info(ComponentId id) const { return infos_[id]; }
  ComponentInfo& get_info_mut(ComponentId id) { return infos_[id]; }
  const ComponentInfo* try_get_info(ComponentId id) const { return id < infos_.size() ? &infos_[id] : nullptr; }
  std::optional<ComponentId> get_id(TypeId type) const {
    auto it = component_ids_by_type_.find(type);
    if (it == component_ids_by_type_.end()) return std::nullopt;
    return it->second;
  }
  std::optional<ComponentId> get_resource_id(TypeId type) const {
    auto it = resource_ids_by_type_.find(type);
    if (it == resource_ids_by_type_.end()) return std::nullopt;
    return it->second;
  }
  template <class T>
  std::optional<ComponentId> component_id() const {
    size_t id = component_slots_.get_for<T>();
    if (id == SlotIds::kNone) return std::nullopt;
    return id;
  }
  // SlotIds::kNone when unregistered: an id past every table's columns, so that a typed
  // look-up needs no check of its own.
  template <class T>
  size_t component_id_or_none() const {
    return component_slots_.get_for<T>();
  }
  template <class T>
  std::optional<ComponentId> resource_id() const {
    size_t id = resource_slots_.get_for<T>();
    if (id == SlotIds::kNone) return std::nullopt;
    return id;
  }

  // Operation B: one declared requirement of `requiring` on `required` into `list`.
  void register_required_component(ComponentId requiring, ComponentId required, RequiredComponents& list,
                                   uint16_t depth, ComponentConstructor constructor);
  // Operation D: `required`'s requirements, one deeper, into `requiring`'s list.
  std::vector<std::pair<ComponentId, RequirementEntry>> register_inherited_required_components(ComponentId requiring,
                                                                                               ComponentId required);
  // Operation E: a requirement added to a registered type; none on success.
  std::optional<RequirementError> register_required_components(ComponentId requiring, ComponentId required,
                                                               ComponentConstructor constructor);

  // Guards a requirement routine against cycles; see component/register.hpp.
  void enter_requirement_routine(ComponentId id);
  void leave_requirement_routine() { routine_stack_.pop_back(); }

 private:
  std::vector<ComponentInfo> infos_;
  std::unordered_map<TypeId, ComponentId, TypeIdHash> component_ids_by_type_;
  std::unordered_map<TypeId, ComponentId, TypeIdHash> resource_ids_by_type_;
  SlotIds component_slots_;
  SlotIds resource_slots_;
  std::vector<ComponentId> routine_stack_;
};

}  // namespace quorvel_ecs::component

namespace quorvel_ecs {
using component::ComponentId;
using component::ComponentTicks;
using component::RunTicks;
using component::StorageKind;
using component::Tick;
}  // namespace quorvel_ecs

QUORVEL_TYPE(quorvel_ecs::component::Tick);
