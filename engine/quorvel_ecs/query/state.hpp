#pragma once
// The prepared state of one query: the component ids its terms name, its access, and the
// archetypes and tables it has matched so far. Built once from a runtime description of the
// terms (the typed term headers produce it), so matching and access code is compiled once.
#include <cstdint>
#include <string>
#include <vector>

#include "quorvel_ecs/query/access.hpp"
#include "quorvel_ecs/world.hpp"

namespace quorvel_ecs::query::state {

using access::Access;
using access::FilteredAccess;
using bit_set::BitSet;

enum class TermKind : uint8_t {
  Entity,
  Read,
  Write,
  RefRead,
  OptionalRead,
  OptionalWrite,
  Has,
  With,
  Without,
  Changed,
  Added,
  Or,
  // Writes every component but those in `excluded`.
  WriteAllExcept,
};

// One term: its kind, its component (registered while describing), the component's type
// name for the in-query messages, and for an Or its members, each a group of terms.
struct TermDesc {
  TermKind kind = TermKind::Entity;
  ComponentId id = 0;
  const std::string* name = nullptr;
  std::vector<std::vector<TermDesc>> members;
  std::vector<ComponentId> excluded = {};
};

struct QueryDescription {
  std::vector<TermDesc> data;
  std::vector<TermDesc> filter;
  bool iterate_tables = true;
};

class QueryState {
 public:
  // Builds the access (ending the program on an in-query conflict), matches every archetype
  // in ascending id order and adds the matches' keys to `archetype_access` when given.
  static QueryState build(const World& world, QueryDescription description, Access* archetype_access);

  bool match_archetype(const archetype::Archetype& archetype);
  void add_archetype_access(const archetype::Archetype& archetype, Access& target) const;
  // A system's reaction to an archetype created after set-up.
  void note_new_archetype(const archetype::Archetype& archetype, Access& target) {
    if (match_archetype(archetype)) add_archetype_access(archetype, target);
  }
  // For holders outside systems: matches archetypes created since the last refresh.
  void refresh_archetypes(const World& world);
  // Ends the program when `world` is not the one the state was built from.
  void validate_world(world::WorldId world) const {
    if (!(world == world_id_)) panic_mismatched_world(world);
  }

  world::WorldId world_id() const { return world_id_; }
  uint32_t archetypes_seen() const { return archetypes_seen_; }
  const BitSet& table_bits() const { return table_bits_; }
  const BitSet& archetype_bits() const { return archetype_bits_; }
  const FilteredAccess& access() const { return access_; }
  const std::vector<uint32_t>& match_list() const { return match_list_; }
  bool iterate_tables() const { return iterate_tables_; }
  const std::vector<ComponentId>& data_ids() const { return data_ids_; }
  const std::vector<ComponentId>& filter_ids() const { return filter_ids_; }
  bool matches_archetype_id(entity::ArchetypeId id) const { return archetype_bits_.contains(id); }

 private:
  QueryState(world::WorldId id) : world_id_(id) {}
  [[noreturn]] void panic_mismatched_world(world::WorldId given) const;

  world::WorldId world_id_;
  uint32_t archetypes_seen_ = 0;
  BitSet table_bits_;
  BitSet archetype_bits_;
  FilteredAccess access_;
  std::vector<uint32_t> match_list_;
  bool iterate_tables_ = true;
  std::vector<ComponentId> data_ids_;
  std::vector<ComponentId> filter_ids_;
  std::vector<TermDesc> data_terms_;
  std::vector<TermDesc> filter_terms_;
};

}  // namespace quorvel_ecs::query::state

namespace quorvel_ecs::query {
using state::QueryState;
}
