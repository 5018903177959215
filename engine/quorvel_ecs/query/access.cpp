/*
 * Keeps the records of what queries and systems read and write, merges them, and decides whether
 * two of them clash. A query builds one `FilteredAccess` term by term, and a system collects these
 * in a `FilteredAccessSet` together with a running union. `check_query_access_conflicts` tests a
 * new query against that union first, then against each earlier entry, and panics with the names
 * of the clashing ids. The tests compare the writes of one side with the reads of the other, so
 * they depend on each write also being recorded as a read.
 */
#include "quorvel_ecs/query/access.hpp"

#include <algorithm>
#include <utility>

#include "quorvel_ecs/component.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_ecs::query::access {

namespace {

// Records an access of `id` in a component set that may list exclusions instead.
void add_to(BitSet& set, bool inverted, std::size_t id) {
  // An inverted set lists what is not accessed, so recording an access shrinks it: exclusions {2,
  // 5} become {5} once 2 is accessed.
  if (inverted) {
    set.remove(id);
  } else {
    set.insert(id);
  }
}

// The union of two component sets, each possibly inverted; the result flag is the or of
// both and is set by the caller.
void extend_component_set(BitSet& set, bool inverted, const BitSet& other, bool other_inverted) {
  // Both flags must still hold their values from before the merge, since they decide how the bits
  // of each side are read.
  if (!inverted && !other_inverted) {
    set.union_with(other);
  } else if (inverted && !other_inverted) {
    set.difference_with(other);  // fewer ids are left unaccessed
  } else if (inverted && other_inverted) {
    // Only an id that both sides exclude stays unaccessed: exclusions {1, 3} and {3, 4} leave {3}.
    set.intersect_with(other);
  } else {
    // Unaccessed afterwards: what the other excludes and this did not access.
    set.grow(std::max(set.len(), other.len()));
    // Flips only the bits within the current length, hence the growth first; otherwise high
    // exclusions of the other side would be lost. With {1} accessed here and {1, 3} excluded
    // there, four bits flip to {0, 2, 3}, and the intersection leaves {3}.
    set.toggle_all();
    set.intersect_with(other);
  }
}

// Can `writes` (of one side) coexist with `reads` (reads-and-writes of the other side)?
bool component_sets_compatible(const BitSet& writes, bool writes_inverted, const BitSet& reads, bool reads_inverted) {
  // Two sets that each cover all but a few ids must overlap somewhere, so no exclusions can
  // reconcile them.
  if (writes_inverted && reads_inverted) return false;
  if (reads_inverted) return writes.is_subset(reads);  // all writes are among the exclusions
  // The writer touches everything outside its exclusions, so each id read must be one of those
  // exclusions.
  if (writes_inverted) return reads.is_subset(writes);
  return writes.is_disjoint(reads);
}

// The ids written by one side and read by the other, or nothing for "everything".
std::optional<BitSet> component_conflicts(const BitSet& writes, bool writes_inverted, const BitSet& reads,
                                          bool reads_inverted) {
  // The overlap of two inverted sets has no finite list of ids, so the caller has to treat it as
  // everything.
  if (writes_inverted && reads_inverted) return std::nullopt;
  BitSet out;
  if (reads_inverted) {
    out = writes;
    // Writes {2, 5} against reads of all but {5} leave {2} as the conflict.
    out.difference_with(reads);
  } else if (writes_inverted) {
    out = reads;
    out.difference_with(writes);
  } else {
    out = writes;
    out.intersect_with(reads);
  }
  return out;
}

bool any_resource_read(const Access& a) { return a.reads_all_resources() || !a.resource_read_set.is_clear(); }
bool any_resource_write(const Access& a) { return a.all_resources_written || !a.resource_write_set.is_clear(); }

bool resources_compatible(const Access& a, const Access& b) {
  // Testing only the reads of the other side is enough, because a resource write also enters the
  // read set and the write-all flag counts as reading all.
  if (a.all_resources_written) return !any_resource_read(b);
  if (b.all_resources_written) return !any_resource_read(a);
  if (a.all_resources_read) return !any_resource_write(b);
  if (b.all_resources_read) return !any_resource_write(a);
  return a.resource_write_set.is_disjoint(b.resource_read_set) && b.resource_write_set.is_disjoint(a.resource_read_set);
}

// Every pair of filter sets excludes each other, so no archetype matches both queries.
bool filters_disjoint(const FilteredAccess& a, const FilteredAccess& b) {
  for (const FilterSet& fa : a.filter_sets) {
    for (const FilterSet& fb : b.filter_sets) {
      // One id required by one side and forbidden by the other separates the pair. With {1}
      // against without {1} is disjoint; with {1} against with {2} is not, since an archetype may
      // hold both.
      const bool disjoint = !fa.with_set.is_disjoint(fb.without_set) || !fa.without_set.is_disjoint(fb.with_set);
      // One overlapping pair is enough to fail, because each record matches when any one of its
      // filter sets does.
      if (!disjoint) return false;
    }
  }
  return true;
}

}  // namespace

// ---- ConflictSet ----------------------------------------------------------------------

ConflictSet ConflictSet::Everything() {
  ConflictSet c;
  c.everything_ = true;
  return c;
}

ConflictSet ConflictSet::Ids(BitSet ids) {
  ConflictSet c;
  c.ids_ = std::move(ids);
  return c;
}

void ConflictSet::add(const ConflictSet& other) {
  if (everything_) return;
  if (other.everything_) {
    everything_ = true;
    // Dropping the ids gives every unbounded set the same contents, so it compares equal to
    // `Everything()` under the defaulted comparison.
    ids_ = BitSet();
    return;
  }
  ids_.union_with(other.ids_);
}

ComponentNameLookup component_names(const component::Components& components) {
  // The lambda holds a reference to the registry and looks the id up at each call, so components
  // registered later are found too.
  return [&components](std::size_t id) -> std::optional<std::string_view> {
    const component::ComponentInfo* info = components.try_get_info(id);
    if (info == nullptr) return std::nullopt;
    return std::string_view(info->name());
  };
}

std::string describe(const ConflictSet& conflicts, const ComponentNameLookup& names) {
  std::string out;
  if (conflicts.is_everything()) return out;
  bool first = true;
  for (std::size_t id : conflicts.ids().ones()) {
    std::optional<std::string_view> name = names(id);
    if (!name) quorvel_utils::panic(quorvel_utils::unwrap_none_text());
    // The leading space lets the text follow "component(s)" directly: ids named A and B give " A,
    // B".
    out += first ? " " : ", ";
    out += *name;
    first = false;
  }
  return out;
}

// ---- Access -----------------------------------------------------------------------------

void Access::add_component_read(std::size_t id) { add_to(component_read_set, component_read_set_inverted, id); }

void Access::add_component_write(std::size_t id) {
  // The read is recorded as well so that two writers of the same id clash, although writes are
  // only ever compared with reads.
  add_component_read(id);
  add_to(component_write_set, component_write_set_inverted, id);
}

void Access::add_resource_read(std::size_t id) { resource_read_set.insert(id); }

void Access::add_resource_write(std::size_t id) {
  resource_read_set.insert(id);
  resource_write_set.insert(id);
}

void Access::extend(const Access& other) {
  // The sets are merged before the flags further down are updated. With the flags changed first, a
  // plain list such as {1} would be taken for a list of exclusions.
  extend_component_set(component_read_set, component_read_set_inverted, other.component_read_set,
                       other.component_read_set_inverted);
  extend_component_set(component_write_set, component_write_set_inverted, other.component_write_set,
                       other.component_write_set_inverted);
  all_resources_read = all_resources_read || other.all_resources_read;
  all_resources_written = all_resources_written || other.all_resources_written;
  component_read_set_inverted = component_read_set_inverted || other.component_read_set_inverted;
  component_write_set_inverted = component_write_set_inverted || other.component_write_set_inverted;
  resource_read_set.union_with(other.resource_read_set);
  resource_write_set.union_with(other.resource_write_set);
}

bool Access::is_compatible(const Access& other) const {
  // Checked in both directions, because a read here against a write there is as much a conflict as
  // the reverse.
  if (!component_sets_compatible(component_write_set, component_write_set_inverted, other.component_read_set,
                                 other.component_read_set_inverted) ||
      !component_sets_compatible(other.component_write_set, other.component_write_set_inverted, component_read_set,
                                 component_read_set_inverted)) {
    return false;
  }
  return resources_compatible(*this, other);
}

ConflictSet Access::conflicts_with(const Access& other) const {
  std::optional<BitSet> forward = component_conflicts(component_write_set, component_write_set_inverted,
                                                      other.component_read_set, other.component_read_set_inverted);
  std::optional<BitSet> backward = component_conflicts(other.component_write_set, other.component_write_set_inverted,
                                                       component_read_set, component_read_set_inverted);
  // Either direction being unbounded makes the whole answer unbounded, whatever the other one
  // lists.
  if (!forward || !backward) return ConflictSet::Everything();
  // Component and resource ids share one id space, so the resource conflicts below can be added to
  // the same set.
  BitSet ids = std::move(*forward);
  ids.union_with(*backward);

  if ((reads_all_resources() && other.all_resources_written) ||
      (other.reads_all_resources() && all_resources_written)) {
    return ConflictSet::Everything();
  }
  // A side that reads all resources conflicts with each one the other side lists as written.
  if (reads_all_resources()) ids.union_with(other.resource_write_set);
  if (other.reads_all_resources()) ids.union_with(resource_write_set);
  if (all_resources_written) ids.union_with(other.resource_read_set);
  if (other.all_resources_written) ids.union_with(resource_read_set);
  // A copy is needed because the intersection changes the set in place. Ids already added by the
  // steps above are harmless in a union.
  BitSet meet = resource_write_set;
  meet.intersect_with(other.resource_read_set);
  ids.union_with(meet);
  meet = other.resource_write_set;
  meet.intersect_with(resource_read_set);
  ids.union_with(meet);
  return ConflictSet::Ids(std::move(ids));
}

void Access::clear() {
  component_read_set.clear();
  component_write_set.clear();
  resource_read_set.clear();
  resource_write_set.clear();
  // The flags must be reset along with the sets: an empty set still marked inverted would mean
  // access to every component.
  component_read_set_inverted = false;
  component_write_set_inverted = false;
  all_resources_read = false;
  all_resources_written = false;
}

// ---- FilteredAccess ---------------------------------------------------------------------

FilteredAccess FilteredAccess::matches_nothing() {
  FilteredAccess f;
  // A new record starts with one empty filter set, which matches every archetype, so that set has
  // to be removed.
  f.filter_sets.clear();
  return f;
}

void FilteredAccess::add_component_read(std::size_t id) {
  access.add_component_read(id);
  required_set.insert(id);
  // Requiring the component in the filters lets `filters_disjoint` separate this query from one
  // that excludes the same component.
  add_with(id);
}

void FilteredAccess::add_component_write(std::size_t id) {
  access.add_component_write(id);
  required_set.insert(id);
  add_with(id);
}

void FilteredAccess::add_with(std::size_t id) {
  // With no filter sets this does nothing, so a record that matches nothing stays that way.
  for (FilterSet& f : filter_sets) f.with_set.insert(id);
}

void FilteredAccess::add_without(std::size_t id) {
  for (FilterSet& f : filter_sets) f.without_set.insert(id);
}

void FilteredAccess::extend(const FilteredAccess& other) {
  access.extend(other.access);
  required_set.union_with(other.required_set);
  // A single filter set on the other side can be merged in place, which gives the same result as
  // the product below without building a new vector.
  if (other.filter_sets.size() == 1) {
    const FilterSet& o = other.filter_sets.front();
    for (FilterSet& f : filter_sets) {
      f.with_set.union_with(o.with_set);
      f.without_set.union_with(o.without_set);
    }
    return;
  }
  // Joining two disjunctions pairs every alternative with every other: (A or B) and (C or D)
  // becomes AC, AD, BC, BD. If either side has no filter sets the product is empty and matches
  // nothing.
  std::vector<FilterSet> product;
  product.reserve(filter_sets.size() * other.filter_sets.size());
  for (const FilterSet& t : filter_sets) {
    for (const FilterSet& o : other.filter_sets) {
      FilterSet f = t;
      f.with_set.union_with(o.with_set);
      f.without_set.union_with(o.without_set);
      product.push_back(std::move(f));
    }
  }
  filter_sets = std::move(product);
}

// ---- FilteredAccessSet ------------------------------------------------------------------

void FilteredAccessSet::add(FilteredAccess entry) {
  // The union must read the entry before the next line moves it away.
  union_access.extend(entry.access);
  parameter_accesses.push_back(std::move(entry));
}

void FilteredAccessSet::add_resource_read(std::size_t id) {
  // The entry keeps its one empty filter set, which excludes nothing, so a resource conflict is
  // not excused by the `With` or `Without` sets of a later query.
  FilteredAccess entry;
  entry.access.add_resource_read(id);
  add(std::move(entry));
}

void FilteredAccessSet::add_resource_write(std::size_t id) {
  FilteredAccess entry;
  entry.access.add_resource_write(id);
  add(std::move(entry));
}

// ---- B0001 ------------------------------------------------------------------------------

void check_query_access_conflicts(std::string_view system_name, std::string_view data_type_name,
                                  std::string_view filter_type_name, const FilteredAccessSet& system,
                                  const FilteredAccess& query, const ComponentNameLookup& names) {
  // The union answers the common case with one test. It carries no filters, so a clash with it
  // must still be checked entry by entry.
  if (system.union_access.is_compatible(query.access)) return;

  ConflictSet conflicts;
  for (const FilteredAccess& earlier : system.parameter_accesses) {
    if (earlier.access.is_compatible(query.access)) continue;
    // No filter set on either side, or every pair exclusive: no archetype is shared.
    if (filters_disjoint(earlier, query)) continue;
    conflicts.add(earlier.access.conflicts_with(query.access));
  }
  // Nothing has been collected when filters kept every incompatible earlier parameter apart from
  // the query.
  if (conflicts.is_empty()) return;

  std::string message = "error[B0001]: Query<";
  message += data_type_name;
  message += ", ";
  message += filter_type_name;
  message += "> in system ";
  message += system_name;
  message += " accesses component(s)";
  message += describe(conflicts, names);
  message +=
      " in a way that conflicts with a previous system parameter. Consider using `Without<T>` "
      "to create disjoint Queries or merging conflicting Queries into a `ParamSet`. See: ";
  message += world::error_page_url("b0001");
  quorvel_utils::panic(message);
}

}  // namespace quorvel_ecs::query::access
