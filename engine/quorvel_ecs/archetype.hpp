#pragma once
// Archetypes: entities grouped by their exact component set, with the cached edges that
// structural changes follow.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>
#include <cstddef>
#include <vector>

#include "quorvel_ecs/component.hpp"
#include "quorvel_ecs/storage/sparse_set.hpp"
#include "quorvel_ecs/storage/table.hpp"

namespace quorvel_ecs::observer {
class Observers;
}
namespace quorvel_ecs::event::collections {
template <class E>
class Events;
}
namespace quorvel_ecs::removal_detection {
struct RemovedComponentEntity;
}

namespace quorvel_ecs::archetype {

using entity::ArchetypeId;
using entity::ArchetypeRow;
using entity::TableId;
using entity::TableRow;
using ArchetypeComponentId = size_t;
using BundleId = size_t;

inline constexpr ArchetypeId EMPTY_ARCHETYPE = 0;

// The flag word that gates hook and observer work per lifecycle moment.
namespace trigger_flags {
inline constexpr uint32_t ADD_HOOK = 0x01;
inline constexpr uint32_t INSERT_HOOK = 0x02;
inline constexpr uint32_t REPLACE_HOOK = 0x04;
inline constexpr uint32_t REMOVE_HOOK = 0x08;
inline constexpr uint32_t ADD_OBSERVER = 0x10;
inline constexpr uint32_t INSERT_OBSERVER = 0x20;
inline constexpr uint32_t REPLACE_OBSERVER = 0x40;
inline constexpr uint32_t REMOVE_OBSERVER = 0x80;
inline constexpr uint32_t OBSERVER_BIT[4] = {0x10, 0x20, 0x40, 0x80};
}  // namespace trigger_flags
using ArchetypeTriggerFlags = uint32_t;

struct ArchetypeMember {
  Entity entity;
  TableRow table_row;
};

// An archetype's entities with their table rows, read from the table itself where the
// archetype is the table's only one.
class ArchetypeMembers {
 public:
  ArchetypeMembers(const Entity* rows, const ArchetypeMember* listed, size_t len)
      : rows_(rows), listed_(listed), len_(len) {}
  class iterator {
   public:
    using value_type = ArchetypeMember;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(const ArchetypeMembers* of, size_t i) : of_(of), i_(i) {}
    ArchetypeMember operator*() const { return (*of_)[i_]; }
    iterator& operator++() {
      ++i_;
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++i_;
      return old;
    }
    bool operator==(const iterator& other) const { return i_ == other.i_; }

   private:
    const ArchetypeMembers* of_ = nullptr;
    size_t i_ = 0;
  };
  ArchetypeMember operator[](size_t i) const { return listed_ ? listed_[i] : ArchetypeMember{rows_[i], TableRow(i)}; }
  size_t size() const { return len_; }
  bool empty() const { return len_ == 0; }
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, len_}; }
  // Null where the rows are the table's.
  const ArchetypeMember* listed() const { return listed_; }
  const Entity* table_entities() const { return rows_; }

 private:
  const Entity* rows_;
  const ArchetypeMember* listed_;
  size_t len_;
};

struct ArchetypeComponentSlot {
  ArchetypeComponentId archetype_component_id;
  StorageKind storage_kind;
};

enum class ComponentPresence : uint8_t { New = 0, Existing = 1 };

class Archetype;

// How an insert moves the entity: not at all, to another archetype of the same table, or to
// another table.
enum class InsertMove : uint8_t { InPlace = 0, SameTable = 1, NewTable = 2 };

struct InsertEdge {
  ArchetypeId target;
  // The transition, resolved once so that an insert does no look-ups.
  Archetype* target_archetype = nullptr;
  storage::table::Table* target_table = nullptr;
  InsertMove move = InsertMove::InPlace;
  // A move to another table where every component is new and none is required: the common
  // insert, with nothing to look at per component.
  bool plain = false;
  // The bundle's own components in bundle order, and for each its column in the target table
  // (null for a sparse-set component): the values are written with no look-up.
  std::vector<ComponentId> explicit_ids;
  std::vector<storage::table::TableColumn*> columns;
  std::vector<ComponentPresence> presence;
  std::vector<component::ComponentConstructor> required_to_add;
  std::vector<ComponentId> added;
  std::vector<ComponentId> existing;
};

// What removing a bundle from an archetype touches: the bundle's components the archetype
// has, in bundle order.
struct RemoveEdge {
  std::vector<ComponentId> present;
  // The removal queues of `present`, looked up when the world had `queue_count` of them.
  mutable std::vector<event::collections::Events<removal_detection::RemovedComponentEntity>*> queues;
  mutable size_t queue_count = SIZE_MAX;
  bool any_sparse = false;
  // No sparse-set component and another table (so something is removed): the common removal.
  bool plain = false;
  ArchetypeId target = 0;
  Archetype* target_archetype = nullptr;
  // The bundle removed, for the general path.
  BundleId bundle = 0;
};

class ArchetypeEdges {
 public:
  static constexpr ArchetypeId kAbsent = 0xFFFFFFFFu;
  static constexpr ArchetypeId kNotPossible = 0xFFFFFFFEu;

  const InsertEdge* get_insert(BundleId bundle) const {
    return bundle < insert_.size() ? insert_[bundle].get() : nullptr;
  }
  const InsertEdge& set_insert(BundleId bundle, InsertEdge edge);
  // kAbsent when not computed yet.
  ArchetypeId get_remove(BundleId bundle) const { return bundle < remove_.size() ? remove_[bundle] : kAbsent; }
  void set_remove(BundleId bundle, ArchetypeId target) { set(remove_, bundle, target); }
  // kAbsent when not computed, kNotPossible when a component is missing.
  ArchetypeId get_take(BundleId bundle) const { return bundle < take_.size() ? take_[bundle] : kAbsent; }
  void set_take(BundleId bundle, ArchetypeId target) { set(take_, bundle, target); }
  const RemoveEdge* get_remove_info(BundleId bundle) const {
    return bundle < remove_info_.size() ? remove_info_[bundle].get() : nullptr;
  }
  const RemoveEdge& set_remove_info(BundleId bundle, RemoveEdge edge);

 private:
  static void set(std::vector<ArchetypeId>& v, BundleId bundle, ArchetypeId target) {
    if (bundle >= v.size()) v.resize(bundle + 1, kAbsent);
    v[bundle] = target;
  }
  std::vector<std::unique_ptr<InsertEdge>> insert_;
  std::vector<ArchetypeId> remove_;
  std::vector<ArchetypeId> take_;
  std::vector<std::unique_ptr<RemoveEdge>> remove_info_;
};

class Archetype {
 public:
  Archetype(ArchetypeId id, TableId table_id, storage::table::Table* table)
      : id_(id), table_id_(table_id), table_(table) {}

  ArchetypeId id() const { return id_; }
  TableId table_id() const { return table_id_; }
  storage::table::Table& table() const { return *table_; }
  ArchetypeMembers members() const {
    if (owns_table_) return {table_->entities().data(), nullptr, table_->entity_count()};
    return {nullptr, members_.data(), members_.size()};
  }
  // True while no other archetype shares the table: the archetype's rows are then the table's.
  bool owns_table() const { return owns_table_; }
  size_t len() const { return owns_table_ ? table_->entity_count() : members_.size(); }
  bool is_empty() const { return len() == 0; }
  // The bytes of the archetype's own member list (none while it owns its table).
  size_t member_list_bytes() const { return members_.capacity() * sizeof(ArchetypeMember); }
  bool contains(ComponentId id) const { return components_.contains(id); }
  const ArchetypeComponentSlot* get_slot(ComponentId id) const { return components_.get(id); }
  std::optional<StorageKind> get_storage_kind(ComponentId id) const {
    const ArchetypeComponentSlot* s = components_.get(id);
    if (!s) return std::nullopt;
    return s->storage_kind;
  }
  std::optional<ArchetypeComponentId> get_archetype_component_id(ComponentId id) const {
    const ArchetypeComponentSlot* s = components_.get(id);
    if (!s) return std::nullopt;
    return s->archetype_component_id;
  }
  const std::vector<ComponentId>& table_components() const { return table_components_; }
  const std::vector<ComponentId>& sparse_set_components() const { return sparse_set_components_; }
  // Table components ascending, then sparse-set components ascending.
  const std::vector<ComponentId>& component_ids() const { return components_.indices(); }
  size_t component_count() const { return components_.len(); }

  ArchetypeTriggerFlags flags() const { return flags_; }
  bool has(ArchetypeTriggerFlags bit) const { return (flags_ & bit) != 0; }
  void set_flags(ArchetypeTriggerFlags bits) { flags_ |= bits; }
  void clear_flags(ArchetypeTriggerFlags bits) { flags_ &= ~bits; }

  const ArchetypeEdges& edges() const { return edges_; }
  ArchetypeEdges& edges_mut() { return edges_; }
  // The edges of the bundle type last inserted and last removed here, by that type's slot, so a
  // run of one change finds its edge with one compare (a kept edge is never null).
  bool remembers_insert(uint32_t slot) const { return last_insert_slot_ == slot; }
  bool remembers_remove(uint32_t slot) const { return last_remove_slot_ == slot; }
  const InsertEdge& remembered_insert() const { return *last_insert_; }
  const RemoveEdge& remembered_remove() const { return *last_remove_; }
  // A slot read before it was set (all ones) is not kept: it stands for every such type.
  void remember_insert_edge(uint32_t slot, const InsertEdge* edge) {
    if (slot == kUnsetSlot || !edge) return;
    last_insert_slot_ = slot;
    last_insert_ = edge;
  }
  void remember_remove_edge(uint32_t slot, const RemoveEdge* edge) {
    if (slot == kUnsetSlot || !edge) return;
    last_remove_slot_ = slot;
    last_remove_ = edge;
  }

  // The row was just allocated in the archetype's table.
  EntityLocation allocate(Entity entity, TableRow table_row) {
    if (owns_table_) [[likely]]
      return {id_, table_row, table_row};
    return allocate_listed(entity, table_row);
  }
  void reserve(size_t additional) {
    if (!owns_table_) members_.reserve(members_.size() + additional);
  }
  struct SwapRemoveResult {
    TableRow table_row;
    std::optional<Entity> swapped_entity;
  };
  // Where the archetype owns its table nothing moves here: the table's own removal moves the
  // last row, and `table_row_moved` then fixes both rows.
  SwapRemoveResult swap_remove(ArchetypeRow row) {
    if (owns_table_) return {TableRow(row), std::nullopt};
    return swap_remove_listed(row);
  }
  // A member's table row moved to `table_row`; `place` is its record.
  void table_row_moved(EntityPlace& place, TableRow table_row) {
    if (owns_table_)
      place.archetype_row = table_row;
    else
      members_[place.archetype_row].table_row = table_row;
  }
  TableRow member_table_row(ArchetypeRow row) const { return owns_table_ ? TableRow(row) : members_[row].table_row; }

  // Built by the registry only.
  void add_component(ComponentId id, ArchetypeComponentSlot slot);
  std::vector<ComponentId>& table_components_mut() { return table_components_; }
  std::vector<ComponentId>& sparse_set_components_mut() { return sparse_set_components_; }
  // Another archetype now places rows in the table: the rows so far become this one's list.
  void share_table();
  void set_owns_table(bool owns) { owns_table_ = owns; }

 private:
  SwapRemoveResult swap_remove_listed(ArchetypeRow row);
  EntityLocation allocate_listed(Entity entity, TableRow table_row);

  static constexpr uint32_t kUnsetSlot = 0xFFFFFFFFu;
  // Neither a slot nor what an unset one reads as.
  static constexpr uint32_t kNoSlot = 0xFFFFFFFEu;

  ArchetypeId id_;
  TableId table_id_;
  storage::table::Table* table_;
  bool owns_table_ = false;
  uint32_t last_insert_slot_ = kNoSlot;
  uint32_t last_remove_slot_ = kNoSlot;
  const InsertEdge* last_insert_ = nullptr;
  const RemoveEdge* last_remove_ = nullptr;
  std::vector<ArchetypeMember> members_;
  storage::sparse_set::SparseSet<ComponentId, ArchetypeComponentSlot> components_;
  std::vector<ComponentId> table_components_;
  std::vector<ComponentId> sparse_set_components_;
  ArchetypeEdges edges_;
  ArchetypeTriggerFlags flags_ = 0;
};

struct ArchetypeKey {
  std::vector<ComponentId> table_components;
  std::vector<ComponentId> sparse_set_components;
  bool operator==(const ArchetypeKey&) const = default;
};
struct ArchetypeKeyHash {
  size_t operator()(const ArchetypeKey& key) const;
};

// For a table component, its column position in the archetype's table; none for sparse sets.
using ArchetypeColumn = std::optional<size_t>;
using ComponentArchetypeIndex = std::unordered_map<ComponentId, std::unordered_map<ArchetypeId, ArchetypeColumn>>;

class ArchetypeRegistry {
 public:
  ArchetypeRegistry(const component::Components& components, const observer::Observers& observers,
                    storage::table::TableRegistry& tables);

  ArchetypeId get_or_create_archetype(const component::Components& components, const observer::Observers& observers,
                                      storage::table::TableRegistry& tables, TableId table_id,
                                      std::vector<ComponentId> table_components,
                                      std::vector<ComponentId> sparse_set_components);

  Archetype& operator[](ArchetypeId id);
  const Archetype& operator[](ArchetypeId id) const;
  Archetype& get_unchecked(ArchetypeId id) { return *by_id_[id]; }
  const Archetype& get_unchecked_const(ArchetypeId id) const { return *by_id_[id]; }
  // The archetype's table, without reaching the archetype.
  storage::table::Table& table_of(ArchetypeId id) const { return *tables_[id]; }
  // The column bases of the archetype's table (Table::column_bases) while the table's rows
  // are the archetype's; for an archetype that lists its rows, and for the invalid id, bases
  // with no ids, which send a typed look-up to its general path. Ids are below 2^31, so the
  // invalid id read as signed lands on the entry kept before the first archetype's.
  void* const* column_bases(ArchetypeId id) const { return column_bases_.data()[ptrdiff_t(int32_t(id)) + 1]; }
  std::pair<Archetype*, Archetype*> get_two(ArchetypeId a, ArchetypeId b);
  size_t len() const { return archetypes_.size(); }
  // The archetype generation: archetypes created since a remembered value have ids from it.
  uint32_t generation() const { return uint32_t(archetypes_.size()); }
  const ComponentArchetypeIndex& component_index() const { return by_component_; }
  const std::unordered_map<ArchetypeId, ArchetypeColumn>* archetypes_with(ComponentId id) const {
    auto it = by_component_.find(id);
    return it == by_component_.end() ? nullptr : &it->second;
  }
  size_t archetype_component_count() const { return archetype_component_count_; }
  // One id for a resource slot.
  ArchetypeComponentId allocate_archetype_component_id();
  void set_archetype_component_count(size_t value) { archetype_component_count_ = value; }
  auto begin() { return archetypes_.begin(); }
  auto end() { return archetypes_.end(); }
  auto begin() const { return archetypes_.begin(); }
  auto end() const { return archetypes_.end(); }

 private:
  std::deque<Archetype> archetypes_;
  // The deque's elements never move; indexing through this is cheaper than the deque's.
  std::vector<Archetype*> by_id_;
  // Per archetype its table.
  std::vector<storage::table::Table*> tables_;
  // Before the first archetype's, the entry for the invalid id.
  std::vector<void* const*> column_bases_;
  // Per table: its one archetype; kNotPossible when several place rows there, kAbsent for none.
  std::vector<ArchetypeId> table_owner_;
  std::unordered_map<ArchetypeKey, ArchetypeId, ArchetypeKeyHash> by_key_;
  ComponentArchetypeIndex by_component_;
  size_t archetype_component_count_ = 0;
};

}  // namespace quorvel_ecs::archetype
