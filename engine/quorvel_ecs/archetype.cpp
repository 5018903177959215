/*
 * Keeps the registry of archetypes, the sets of components that entities can have, along with
 * their member rows and cached bundle edges. An archetype is looked up by its table and sparse-set
 * component lists and created on first request, which also fills the side tables indexed by
 * archetype and component. The first archetype over an empty table owns it and can use the table's
 * own entity list as its rows. Once a second one is placed on that table, the owner copies the
 * rows into its own list, and both keep separate lists from then on.
 */
#include "quorvel_ecs/archetype.hpp"

#include "quorvel_ecs/observer/registry.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_ecs::archetype {

namespace {
// Column bases with no ids: the header word alone.
void* const kNoColumnBases[1] = {nullptr};
}  // namespace

// Bundle ids index the vector directly, so it grows to fit and leaves gaps empty. The edge has its
// own allocation, which keeps the returned reference good when the vector grows, until the same
// bundle is set again.
const InsertEdge& ArchetypeEdges::set_insert(BundleId bundle, InsertEdge edge) {
  if (bundle >= insert_.size()) insert_.resize(bundle + 1);
  insert_[bundle] = std::make_unique<InsertEdge>(std::move(edge));
  return *insert_[bundle];
}

const RemoveEdge& ArchetypeEdges::set_remove_info(BundleId bundle, RemoveEdge edge) {
  if (bundle >= remove_info_.size()) remove_info_.resize(bundle + 1);
  remove_info_[bundle] = std::make_unique<RemoveEdge>(std::move(edge));
  return *remove_info_[bundle];
}

Archetype::SwapRemoveResult Archetype::swap_remove_listed(ArchetypeRow row) {
  QUORVEL_ASSERT(row < members_.size());
  TableRow removed = members_[row].table_row;
  size_t last = members_.size() - 1;
  // The last member fills the gap, so rows stay dense. With A, B and C, removing row 0 moves C
  // there and returns C, whose stored location the caller must update; removing row 2 moves
  // nobody.
  members_[row] = members_[last];
  members_.pop_back();
  if (row == last) return {removed, std::nullopt};
  return {removed, members_[row].entity};
}

EntityLocation Archetype::allocate_listed(Entity entity, TableRow table_row) {
  ArchetypeRow row = ArchetypeRow(members_.size());
  members_.push_back({entity, table_row});
  return {id_, row, table_row};
}

// Copies the table's entities in order, so member i starts out at table row i and existing row
// numbers keep their meaning. Repeated calls return at once.
void Archetype::share_table() {
  if (!owns_table_) return;
  const std::vector<Entity>& rows = table_->entities();
  members_.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) members_.push_back({rows[i], TableRow(i)});
  owns_table_ = false;
}

void Archetype::add_component(ComponentId id, ArchetypeComponentSlot slot) { components_.insert(id, slot); }

size_t ArchetypeKeyHash::operator()(const ArchetypeKey& key) const {
  storage::table::IdListHash h;
  return h(key.table_components) * 31 + h(key.sparse_set_components);
}

ArchetypeRegistry::ArchetypeRegistry(const component::Components& components, const observer::Observers& observers,
                                     storage::table::TableRegistry& tables) {
  // Entry 0 precedes the archetypes, so the column bases of archetype id are found at id + 1. The
  // pointer is just past the header word and has no columns to read.
  column_bases_.push_back(kNoColumnBases + 1);
  get_or_create_archetype(components, observers, tables, 0, {}, {});
}

ArchetypeId ArchetypeRegistry::get_or_create_archetype(const component::Components& components,
                                                       const observer::Observers& observers,
                                                       storage::table::TableRegistry& tables, TableId table_id,
                                                       std::vector<ComponentId> table_components,
                                                       std::vector<ComponentId> sparse_set_components) {
  ArchetypeKey key{std::move(table_components), std::move(sparse_set_components)};
  // A known key returns before anything is changed, and the given table id is then not looked at.
  if (auto it = by_key_.find(key); it != by_key_.end()) return it->second;

  ArchetypeId id = ArchetypeId(archetypes_.size());
  storage::table::Table& table = tables.get(table_id);
  // by_id_ keeps the address of this element, so archetypes_ must not move its elements as it
  // grows.
  Archetype& archetype = archetypes_.emplace_back(id, table_id, &table);
  tables_.push_back(&table);
  column_bases_.push_back(kNoColumnBases + 1);
  by_id_.push_back(&archetype);
  if (table_id >= table_owner_.size()) table_owner_.resize(table_id + 1, ArchetypeEdges::kAbsent);
  ArchetypeId& owner = table_owner_[table_id];
  if (owner == ArchetypeEdges::kAbsent) {
    // Only a table no archetype has placed rows in yet can be owned.
    if (table.is_empty()) {
      owner = id;
      archetype.set_owns_table(true);
      column_bases_[size_t(id) + 1] = table.column_bases();
    } else {
      // The table already holds rows that this archetype did not place, so its entity list cannot
      // serve as the member list.
      owner = ArchetypeEdges::kNotPossible;
    }
  } else if (owner != ArchetypeEdges::kNotPossible) {
    // Say archetype 1 owns table 3 and archetype 2 is now created over it: 1 copies its rows and
    // gives up its column bases, and the table is marked so that later archetypes cannot own it
    // either.
    archetypes_[owner].share_table();
    column_bases_[size_t(owner) + 1] = kNoColumnBases + 1;
    owner = ArchetypeEdges::kNotPossible;
  }
  size_t next = archetype_component_count_;
  uint32_t flags = 0;
  auto add = [&](ComponentId c, StorageKind kind, ArchetypeColumn column) {
    const component::LifecycleHooks& hooks = components.get_info(c).hooks();
    if (hooks.get_on_add()) flags |= trigger_flags::ADD_HOOK;
    if (hooks.get_on_insert()) flags |= trigger_flags::INSERT_HOOK;
    if (hooks.get_on_replace()) flags |= trigger_flags::REPLACE_HOOK;
    if (hooks.get_on_remove()) flags |= trigger_flags::REMOVE_HOOK;
    for (ComponentId t = 0; t < 4; ++t) {
      // The loop index serves both as the trigger's component id and as the position of its flag
      // bit, so the two orders must agree.
      if (observers.has_component_observers(t, c)) flags |= trigger_flags::OBSERVER_BIT[t];
    }
    // Slots are numbered across the whole registry: with a count of 5, two table components and
    // one sparse one take 5, 6 and 7, and the count becomes 8.
    archetype.add_component(c, ArchetypeComponentSlot{next++, kind});
    by_component_[c][id] = column;
  };
  // The position in the list is recorded as the table column, so the list must follow the table's
  // column order. Sparse components have no column.
  for (size_t i = 0; i < key.table_components.size(); ++i) add(key.table_components[i], StorageKind::Table, i);
  for (ComponentId c : key.sparse_set_components) add(c, StorageKind::SparseSet, std::nullopt);
  archetype_component_count_ = next;
  archetype.set_flags(flags);
  archetype.table_components_mut() = key.table_components;
  archetype.sparse_set_components_mut() = key.sparse_set_components;
  // The key is moved from last, after its lists have been copied into the archetype.
  by_key_.emplace(std::move(key), id);
  return id;
}

Archetype& ArchetypeRegistry::operator[](ArchetypeId id) {
  QUORVEL_ASSERT(id < by_id_.size());
  return *by_id_[id];
}
const Archetype& ArchetypeRegistry::operator[](ArchetypeId id) const {
  QUORVEL_ASSERT(id < by_id_.size());
  return *by_id_[id];
}

std::pair<Archetype*, Archetype*> ArchetypeRegistry::get_two(ArchetypeId a, ArchetypeId b) {
  // Two equal ids would hand out the same archetype twice as if they were separate objects.
  QUORVEL_ASSERT(a != b);
  QUORVEL_ASSERT(a < archetypes_.size() && b < archetypes_.size());
  return {&archetypes_[a], &archetypes_[b]};
}

ArchetypeComponentId ArchetypeRegistry::allocate_archetype_component_id() {
  // Checked before the increment, as wrapping to 0 would hand out ids already in use.
  if (archetype_component_count_ == SIZE_MAX) quorvel_utils::panic("archetype_component_count overflow");
  return archetype_component_count_++;
}

}  // namespace quorvel_ecs::archetype
