/*
 * Builds a query's state from its term descriptors and keeps its list of matching tables or
 * archetypes up to date. The terms are first folded into one FilteredAccess, with a panic when
 * data terms conflict. Archetypes are then tested against both the terms and the resulting filter
 * sets. build covers the archetypes that exist at that point, and refresh_archetypes later
 * continues from archetypes_seen_.
 */
#include "quorvel_ecs/query/state.hpp"

#include <algorithm>

#include "quorvel_utils/panic.hpp"

namespace quorvel_ecs::query::state {

using world::detail::WorldInternals;

namespace {

[[noreturn]] void panic_shared(const TermDesc& t) {
  quorvel_utils::panic("&" + *t.name +
                       " conflicts with a previous access in this query. Shared access cannot coincide with "
                       "exclusive access.");
}
[[noreturn]] void panic_unique(const TermDesc& t) {
  quorvel_utils::panic("&mut " + *t.name +
                       " conflicts with a previous access in this query. Mutable component access must be unique.");
}

void add_read_checked(FilteredAccess& access, const TermDesc& t) {
  if (access.access.has_component_write(t.id)) panic_shared(t);
  access.add_component_read(t.id);
}
void add_write_checked(FilteredAccess& access, const TermDesc& t) {
  // Testing only reads relies on an earlier write counting as a read too; that is how a second
  // &mut to the same component is caught.
  if (access.access.has_component_read(t.id)) panic_unique(t);
  access.add_component_write(t.id);
}

// Everything but the excluded ids is written, so any earlier access outside them conflicts.
void apply_write_all_except(FilteredAccess& filtered, const TermDesc& t) {
  Access& access = filtered.access;
  auto excluded = [&](size_t id) { return std::find(t.excluded.begin(), t.excluded.end(), id) != t.excluded.end(); };
  // An inverted set already stands for everything but a few ids, so a second such term conflicts
  // whatever the two exclude.
  bool conflict = access.component_read_set_inverted || access.component_write_set_inverted;
  for (size_t id : access.component_read_set.ones()) conflict = conflict || !excluded(id);
  if (conflict) quorvel_utils::panic(*t.name + " conflicts with a previous access in this query.");
  // Once inverted, the sets list what is not accessed. With excluded = {3, 5} and an earlier read
  // of 3, not_read is {5} and not_written is {3, 5}: the read of 3 is kept, and neither id is
  // written. Both must be worked out before the old sets are replaced.
  BitSet not_read, not_written;
  for (ComponentId id : t.excluded) {
    if (!access.component_read_set.contains(id)) not_read.insert(id);
    if (!access.component_write_set.contains(id)) not_written.insert(id);
  }
  access.component_read_set = std::move(not_read);
  access.component_write_set = std::move(not_written);
  access.component_read_set_inverted = true;
  access.component_write_set_inverted = true;
}

void apply_data(FilteredAccess& access, const TermDesc& t) {
  switch (t.kind) {
    case TermKind::WriteAllExcept: apply_write_all_except(access, t); break;
    case TermKind::Read:
    case TermKind::RefRead: add_read_checked(access, t); break;
    case TermKind::Write: add_write_checked(access, t); break;
    case TermKind::OptionalRead:
    case TermKind::OptionalWrite: {
      // The conflict check runs on a copy and only its access is merged back. Whatever the add did
      // to the copy's filter sets or required set is dropped, so an optional component does not
      // narrow the match.
      FilteredAccess copy = access;
      if (t.kind == TermKind::OptionalRead)
        add_read_checked(copy, t);
      else
        add_write_checked(copy, t);
      access.access.extend(copy.access);
      break;
    }
    case TermKind::Has: access.access.add_presence(t.id); break;
    default: break;
  }
}

void apply_filter(FilteredAccess& access, const TermDesc& t) {
  switch (t.kind) {
    case TermKind::With: access.add_with(t.id); break;
    case TermKind::Without: access.add_without(t.id); break;
    case TermKind::Changed:
    case TermKind::Added: access.add_component_read(t.id); break;
    case TermKind::Or: {
      // Each member is applied to its own copy of the access gathered so far, and the copies'
      // filter sets are joined as alternatives. With<A> followed by Or<With<B>, Without<C>>
      // becomes two sets: with A and B, or with A and without C.
      FilteredAccess result = FilteredAccess::matches_nothing();
      for (const std::vector<TermDesc>& member : t.members) {
        FilteredAccess copy = access;
        for (const TermDesc& m : member) apply_filter(copy, m);
        result.filter_sets.insert(result.filter_sets.end(), copy.filter_sets.begin(), copy.filter_sets.end());
        result.access.extend(copy.access);
      }
      // A component needed by one member is not needed by all matches. Keeping it in required_set
      // would make refresh_archetypes pass over archetypes that match through another member.
      result.required_set = access.required_set;
      access = std::move(result);
      break;
    }
    default: break;
  }
}

// Answers only what holds for a whole archetype. Changed and Added ask just for the component
// here, their ticks being tested per row, and kinds that reach the default do not restrict the
// match.
bool static_requirement_holds(const archetype::Archetype& a, const TermDesc& t) {
  switch (t.kind) {
    case TermKind::Read:
    case TermKind::Write:
    case TermKind::RefRead:
    case TermKind::With:
    case TermKind::Changed:
    case TermKind::Added: return a.contains(t.id);
    case TermKind::Without: return !a.contains(t.id);
    // One member whose terms all hold is enough. A member with no terms holds, while an Or with no
    // members does not.
    case TermKind::Or:
      for (const std::vector<TermDesc>& member : t.members) {
        bool all = true;
        for (const TermDesc& m : member) {
          if (!static_requirement_holds(a, m)) {
            all = false;
            break;
          }
        }
        if (all) return true;
      }
      return false;
    default: return true;
  }
}

// The output order is a contract with the init functions of the terms, which read the ids one by
// one. Or has no id of its own and contributes those of its members in place: With<A>,
// Or<Changed<B>, Without<C>> gives A, B, C.
void collect_ids(const std::vector<TermDesc>& terms, std::vector<ComponentId>& out) {
  for (const TermDesc& t : terms) {
    if (t.kind == TermKind::Entity || t.kind == TermKind::WriteAllExcept) continue;
    if (t.kind == TermKind::Or) {
      for (const std::vector<TermDesc>& member : t.members) collect_ids(member, out);
      continue;
    }
    out.push_back(t.id);
  }
}

}  // namespace

QueryState QueryState::build(const World& world, QueryDescription description, Access* archetype_access) {
  FilteredAccess data;
  for (const TermDesc& t : description.data) apply_data(data, t);
  FilteredAccess filter;
  for (const TermDesc& t : description.filter) apply_filter(filter, t);
  // The filter is gathered apart from the data and joined afterwards, so the checks in apply_data
  // do not see its reads. That lets Changed<A> stand beside &mut A.
  data.extend(filter);

  QueryState state(world.id());
  state.access_ = std::move(data);
  state.iterate_tables_ = description.iterate_tables;
  // The ids have to be collected before the descriptors are moved away, and the moved terms must
  // be in place before match_archetype reads them below.
  collect_ids(description.data, state.data_ids_);
  collect_ids(description.filter, state.filter_ids_);
  state.data_terms_ = std::move(description.data);
  state.filter_terms_ = std::move(description.filter);
  const archetype::ArchetypeRegistry& archetypes = WorldInternals::archetypes(world);
  for (size_t i = 0; i < archetypes.len(); ++i) {
    const archetype::Archetype& a = archetypes[entity::ArchetypeId(i)];
    if (state.match_archetype(a) && archetype_access) state.add_archetype_access(a, *archetype_access);
  }
  state.archetypes_seen_ = archetypes.generation();
  return state;
}

bool QueryState::match_archetype(const archetype::Archetype& a) {
  for (const TermDesc& t : data_terms_) {
    if (!static_requirement_holds(a, t)) return false;
  }
  for (const TermDesc& t : filter_terms_) {
    if (!static_requirement_holds(a, t)) return false;
  }
  bool any = false;
  // The filter sets are alternatives: one set with all its with ids present and all its without
  // ids absent is enough.
  for (const access::FilterSet& alt : access_.filter_sets) {
    bool ok = true;
    for (size_t id : alt.with_set.ones()) {
      if (!a.contains(id)) {
        ok = false;
        break;
      }
    }
    if (ok) {
      for (size_t id : alt.without_set.ones()) {
        if (a.contains(id)) {
          ok = false;
          break;
        }
      }
    }
    if (ok) {
      any = true;
      break;
    }
  }
  if (!any) return false;
  if (!archetype_bits_.contains(a.id())) {
    archetype_bits_.insert(a.id());
    if (!iterate_tables_) match_list_.push_back(a.id());
  }
  // Several archetypes can share a table. If archetypes 4 and 7 both use table 2, the list gets 2
  // once; a second entry would visit its rows twice.
  if (!table_bits_.contains(a.table_id())) {
    table_bits_.insert(a.table_id());
    if (iterate_tables_) match_list_.push_back(a.table_id());
  }
  return true;
}

void QueryState::add_archetype_access(const archetype::Archetype& a, Access& target) const {
  const Access& access = access_.access;
  // Plain sets can be walked directly, skipping ids that this archetype does not hold. The target
  // is keyed by the archetype's own component ids, not by the ids in the query.
  if (!access.component_read_set_inverted && !access.component_write_set_inverted) {
    for (size_t id : access.component_read_set.ones()) {
      if (auto key = a.get_archetype_component_id(id)) target.add_component_read(*key);
    }
    for (size_t id : access.component_write_set.ones()) {
      if (auto key = a.get_archetype_component_id(id)) target.add_component_write(*key);
    }
    return;
  }
  // An inverted set cannot be listed, as it names only the exceptions, so the archetype's
  // components are walked and each is asked about instead.
  for (ComponentId id : a.component_ids()) {
    size_t key = *a.get_archetype_component_id(id);
    if (access.has_component_read(id)) target.add_component_read(key);
    if (access.has_component_write(id)) target.add_component_write(key);
  }
}

void QueryState::refresh_archetypes(const World& world) {
  validate_world(world.id());
  const archetype::ArchetypeRegistry& archetypes = WorldInternals::archetypes(world);
  uint32_t count = archetypes.generation();
  // With no required component there is nothing to narrow the search by, so each new archetype is
  // tested.
  if (access_.required_set.is_clear()) {
    for (uint32_t i = archetypes_seen_; i < count; ++i) match_archetype(archetypes[i]);
    archetypes_seen_ = count;
    return;
  }
  if (archetypes_seen_ == count) return;
  // A match must hold all required components, so it appears among the holders of each one, and
  // the smallest group suffices. If A is in 200 archetypes and B in 3, only those 3 are looked at.
  const std::unordered_map<entity::ArchetypeId, archetype::ArchetypeColumn>* rarest = nullptr;
  for (size_t id : access_.required_set.ones()) {
    const auto* holders = archetypes.archetypes_with(id);
    if (holders && (!rarest || holders->size() < rarest->size())) rarest = holders;
  }
  if (rarest) {
    for (const auto& [archetype_id, column] : *rarest) {
      // Archetypes below this mark were tested by build or an earlier refresh.
      if (archetype_id < archetypes_seen_) continue;
      match_archetype(archetypes[archetype_id]);
    }
  }
  archetypes_seen_ = count;
}

void QueryState::panic_mismatched_world(world::WorldId given) const {
  quorvel_utils::panic("Encountered a mismatched World. This QueryState was created from " + world_id_.debug_format() +
                       ", but a method was called using " + given.debug_format() + ".");
}

}  // namespace quorvel_ecs::query::state
