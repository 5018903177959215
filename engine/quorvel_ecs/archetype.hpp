#pragma once
// Archetypes: entities grouped by their exact component set, with the cached edges that
// structural changes follow.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "quorvel_ecs/component.hpp"
#include "quorvel_ecs/storage/sparse_set.hpp"
#include "quorvel_ecs/storage/table.hpp"

namespace quorvel_ecs::observer {
class Observers;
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

struct ArchetypeComponentSlot {
  ArchetypeComponentId archetype_component_id;
  StorageKind storage_kind;
};

enum class ComponentPresence : uint8_t { New = 0, Existing = 1 };

struct InsertEdge {
  ArchetypeId target;
  std::vector<ComponentPresence> presence;
  std::vector<component::ComponentConstructor> required_to_add;
  std::vector<ComponentId> added;
  std::vector<ComponentId> existing;
};

// What removing a bundle from an archetype touches: the bundle's components the archetype
// has, in bundle order.
struct RemoveEdge {
  std::vector<ComponentId> present;
  bool any_sparse = false;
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
  Archetype(ArchetypeId id, TableId table_id) : id_(id), table_id_(table_id) {}

  ArchetypeId id() const { return id_; }
  TableId table_id() const { return table_id_; }
  const std::vector<ArchetypeMember>& members() const { return members_; }
  size_t len() const { return members_.size(); }
  bool is_empty() const { return members_.empty(); }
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

  EntityLocation allocate(Entity entity, TableRow table_row) {
    ArchetypeRow row = ArchetypeRow(members_.size());
    members_.push_back({entity, table_row});
    return {id_, row, table_id_, table_row};
  }
  void reserve(size_t additional) { members_.reserve(members_.size() + additional); }
  struct SwapRemoveResult {
    TableRow table_row;
    std::optional<Entity> swapped_entity;
  };
  SwapRemoveResult swap_remove(ArchetypeRow row);
  void set_member_table_row(ArchetypeRow row, TableRow table_row);
  TableRow member_table_row(ArchetypeRow row) const { return members_[row].table_row; }

  // Built by the registry only.
  void add_component(ComponentId id, ArchetypeComponentSlot slot);
  std::vector<ComponentId>& table_components_mut() { return table_components_; }
  std::vector<ComponentId>& sparse_set_components_mut() { return sparse_set_components_; }

 private:
  ArchetypeId id_;
  TableId table_id_;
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
  ArchetypeRegistry(const component::Components& components, const observer::Observers& observers);

  ArchetypeId get_or_create_archetype(const component::Components& components, const observer::Observers& observers,
                                      TableId table_id, std::vector<ComponentId> table_components,
                                      std::vector<ComponentId> sparse_set_components);

  Archetype& operator[](ArchetypeId id);
  const Archetype& operator[](ArchetypeId id) const;
  Archetype& get_unchecked(ArchetypeId id) { return archetypes_[id]; }
  const Archetype& get_unchecked_const(ArchetypeId id) const { return archetypes_[id]; }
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
  std::unordered_map<ArchetypeKey, ArchetypeId, ArchetypeKeyHash> by_key_;
  ComponentArchetypeIndex by_component_;
  size_t archetype_component_count_ = 0;
};

}  // namespace quorvel_ecs::archetype
