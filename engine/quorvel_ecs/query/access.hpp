#pragma once
// Access records: which components and resources a query or system parameter reads and
// writes, how such records combine, and the conflict tests built on them. One record type
// serves two id spaces: component ids (resource ids share it) and archetype-component ids.
// Ids are plain indices here so either space fits.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel_ecs/bit_set.hpp"

namespace quorvel_ecs::component {
class Components;
}  // namespace quorvel_ecs::component

namespace quorvel_ecs::query::access {

using bit_set::BitSet;

// The conflicting ids of two access records: an unbounded set (`Everything`) or listed ids.
class ConflictSet {
 public:
  // `Ids` with no id in it.
  ConflictSet() = default;
  static ConflictSet Everything();
  static ConflictSet Ids(BitSet ids);

  bool is_everything() const { return everything_; }
  // The listed ids; empty for `Everything`.
  const BitSet& ids() const { return ids_; }
  // `Ids` with no id in it.
  bool is_empty() const { return !everything_ && ids_.is_clear(); }

  // Union; `Everything` absorbs everything.
  void add(const ConflictSet& other);

  bool operator==(const ConflictSet&) const = default;

 private:
  bool everything_ = false;
  BitSet ids_;
};

// Registered name of a component or resource id, or nothing when the registry lacks it.
using ComponentNameLookup = std::function<std::optional<std::string_view>(std::size_t)>;
// Names from a world's component registry; the registry must outlive the lookup.
ComponentNameLookup component_names(const component::Components& components);

// "" for `Everything`; otherwise " " + the names of the ids in ascending order, joined by
// ", ". An id the registry does not know is an internal error and panics.
std::string describe(const ConflictSet& conflicts, const ComponentNameLookup& names);

// One access record. A write always implies a read: every operation that records a write
// also records the read. With an `_inverted` flag set, the matching component set lists the
// ids NOT accessed and every other id counts as accessed.
struct Access {
  BitSet component_read_set;
  BitSet component_write_set;
  BitSet resource_read_set;
  BitSet resource_write_set;
  // Components whose presence alone is tested (a `Has` term); neither read nor written, so
  // never part of compatibility or of `extend`.
  BitSet presence_set;
  bool component_read_set_inverted = false;
  bool component_write_set_inverted = false;
  bool all_resources_read = false;
  bool all_resources_written = false;

  // Where a set is inverted, recording an access removes the id from its exclusions.
  void add_component_read(std::size_t id);
  void add_component_write(std::size_t id);
  void add_resource_read(std::size_t id);
  void add_resource_write(std::size_t id);
  void add_presence(std::size_t id) { presence_set.insert(id); }

  bool has_component_read(std::size_t id) const {
    return component_read_set.contains(id) != component_read_set_inverted;
  }
  bool has_component_write(std::size_t id) const {
    return component_write_set.contains(id) != component_write_set_inverted;
  }
  bool has_resource_read(std::size_t id) const { return reads_all_resources() || resource_read_set.contains(id); }
  bool has_resource_write(std::size_t id) const { return all_resources_written || resource_write_set.contains(id); }
  // Writing every resource reads every resource too.
  bool reads_all_resources() const { return all_resources_read || all_resources_written; }

  // This record becomes the union of both.
  void extend(const Access& other);
  // True when neither side writes what the other reads; symmetric; presence plays no part.
  bool is_compatible(const Access& other) const;
  // The ids one side writes and the other reads, in both directions.
  ConflictSet conflicts_with(const Access& other) const;
  // Empties the component and resource sets and clears the flags; presence is kept.
  void clear();

  bool operator==(const Access&) const = default;
};

// One conjunction of archetype filters.
struct FilterSet {
  BitSet with_set;     // must be present
  BitSet without_set;  // must be absent

  bool operator==(const FilterSet&) const = default;
};

// The access of one query. `filter_sets` is a disjunction: an archetype matches when at
// least one filter set is satisfied. A fresh record has one empty filter set (matches every
// archetype); one with no filter set matches nothing.
struct FilteredAccess {
  std::vector<FilterSet> filter_sets = std::vector<FilterSet>(1);
  Access access;
  // Components every matched archetype must contain (the plain data terms).
  BitSet required_set;

  // No filter set at all: matches nothing. The start of an `Or` of alternatives.
  static FilteredAccess matches_nothing();

  // The read (and for a write, the write) plus the required bit and the `with_set` bit of
  // every filter set.
  void add_component_read(std::size_t id);
  void add_component_write(std::size_t id);
  // Adds the id to the `with_set` / `without_set` of every filter set.
  void add_with(std::size_t id);
  void add_without(std::size_t id);

  // This record becomes the conjunction of both queries.
  void extend(const FilteredAccess& other);

  bool operator==(const FilteredAccess&) const = default;
};

// The accumulated component and resource access of one system.
struct FilteredAccessSet {
  // One entry per parameter, in the order the parameters were initialised.
  std::vector<FilteredAccess> parameter_accesses;
  // The union of the `access` of every entry.
  Access union_access;

  // Unions the entry's access into `union_access` and appends the entry.
  void add(FilteredAccess entry);
  // Appends an entry reading (or reading and writing) only this resource. No conflict test.
  void add_resource_read(std::size_t id);
  void add_resource_write(std::size_t id);

  bool operator==(const FilteredAccessSet&) const = default;
};

// Error B0001: panics when `query` conflicts with a parameter recorded earlier in `system`
// and their filters do not keep them apart; returns normally otherwise.
void check_query_access_conflicts(std::string_view system_name, std::string_view data_type_name,
                                  std::string_view filter_type_name, const FilteredAccessSet& system,
                                  const FilteredAccess& query, const ComponentNameLookup& names);

}  // namespace quorvel_ecs::query::access
