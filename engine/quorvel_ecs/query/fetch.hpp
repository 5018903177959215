/*
 * Translates each query data term into the component it needs and the item it yields per entity.
 * `describe` registers the components and appends descriptors, `init` takes the resolved ids in
 * that same order, `set_table` points the fetch state at the storage being visited, and `fetch`
 * then produces the item for one entity. These steps must run in that order, with `set_table`
 * repeated for each new table or archetype. `ColumnRef` does the storage look-ups shared by the
 * component terms, and a tuple forwards each step to its members.
 */
#pragma once
// Query data terms and what each yields per entity:
//   Entity            the entity's id
//   const T&          the entity's T, read only
//   T& or Mut<T>      Mut<T>: writable, marks the row changed on mutable access
//   Ref<T>            Ref<T>: read only, with its added and changed ticks
//   Option<const T&>  const T*, null when the entity has no T
//   Option<T&>        std::optional<Mut<T>>
//   Has<T>            bool
//   std::tuple<...>   a group: the members' items as a tuple
// Each term says whether it only reads (kReadOnly); a term without the flag counts as writing.
// Include only where queries are written: these templates are instantiated per query.
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/query/state.hpp"
#include "quorvel_ecs/world.hpp"

namespace quorvel_ecs::query::fetch {

using state::TermDesc;
using state::TermKind;
using storage::sparse_set::ComponentSparseSet;
using storage::table::Table;

// An empty tag that only selects a `DataTerm`; the item it yields is a plain bool.
template <class T>
struct Has {};
template <class Term>
struct Option {};

// Left undefined, so using an unsupported type as a term fails to compile, and `ReadOnlyData` is
// false for it.
template <class Term>
struct DataTerm;  // not a data term

// Data terms that only read, so that they may be fetched from a world held read-only.
template <class D>
concept ReadOnlyData = requires {
  requires DataTerm<D>::kReadOnly;
};

namespace detail {
alignas(64) inline unsigned char g_empty_value[64];

template <class T>
constexpr bool kSparse = component::storage_kind_of<T>() == StorageKind::SparseSet;

template <class T>
TermDesc describe_component(World& world, TermKind kind) {
  // The descriptor keeps the address of the type path instead of a copy, so that string must
  // outlive the descriptor.
  return TermDesc{kind, world.register_component<T>(), &quorvel_utils::type_path<T>(), {}};
}

// Where one component's values and ticks are, for the storage being visited.
template <class T>
struct ColumnRef {
  // Filled in by `column_ref`; `set_table` depends on it for both kinds of storage.
  ComponentId id = 0;
  World* world = nullptr;
  // Start of the column in the current table, indexed by row. Set only for table components, like
  // `ticks`.
  T* values = nullptr;
  ComponentTicks* ticks = nullptr;
  // Used only for sparse components, and null while the current archetype lacks the component.
  ComponentSparseSet* set = nullptr;
  // Optional terms must test this before asking for a value or tick.
  bool present = false;

  // A table without the column (or an archetype without the component) leaves it absent.
  void set_table(Table& table, const archetype::Archetype* archetype) {
    if constexpr (kSparse<T>) {
      // The table cannot tell whether a sparse component is there, so without an archetype it
      // counts as absent.
      present = archetype && archetype->contains(id);
      set = present ? world::detail::WorldInternals::storages(*world).sparse_sets.get_mut(id) : nullptr;
    } else {
      storage::table::TableColumn* column = table.get_column(id);
      present = column != nullptr;
      // When the column is missing, `values` and `ticks` keep their pointers into the previous
      // table, so only `present` tells that they no longer apply.
      if (present) {
        values = static_cast<T*>(column->get(0));
        ticks = column->ticks();
      }
    }
  }
  T* value(Entity e, entity::TableRow row) const {
    // Tested before the storage kind, so an empty sparse component needs no look-up in its set
    // either.
    if constexpr (std::is_empty_v<T>) {
      (void)e, (void)row;
      return reinterpret_cast<T*>(g_empty_value);
    } else if constexpr (kSparse<T>) {
      (void)row;
      // Sparse values are keyed by entity; the table row says nothing about their position.
      return static_cast<T*>(set->get(e));
    } else {
      (void)e;
      return values + row;
    }
  }
  Tick* added_tick(Entity e, entity::TableRow row) const {
    // Ticks have no shortcut for empty types: each entity has its own, so changes to a marker
    // component can still be tracked.
    if constexpr (kSparse<T>)
      return set->get_added_tick(e);
    else
      return &ticks[row].added;
  }
  Tick* changed_tick(Entity e, entity::TableRow row) const {
    if constexpr (kSparse<T>)
      return set->get_changed_tick(e);
    else
      return &ticks[row].changed;
  }
};

template <class T>
ColumnRef<T> column_ref(World* world, const ComponentId*& ids) {
  ColumnRef<T> c;
  // The cursor is shared by reference, so each component term takes one id and leaves the next for
  // its successor. With ids {4, 7}, `const A&` followed by `Mut<B>` gives 4 to A and 7 to B.
  c.id = *ids++;
  c.world = world;
  return c;
}
}  // namespace detail

// A query's ticks, shared by its terms.
using Ticks = RunTicks;

template <>
struct DataTerm<Entity> {
  static constexpr bool kSparse = false;
  static constexpr bool kReadOnly = true;
  using Item = Entity;
  struct Fetch {};
  static void describe(World&, std::vector<TermDesc>& out) {
    out.push_back(TermDesc{TermKind::Entity, 0, nullptr, {}});
  }
  static std::string name() { return quorvel_utils::type_path<Entity>(); }
  // Takes no id although `describe` appends a descriptor, so the id array must hold no slot for
  // this term.
  static Fetch init(World*, const ComponentId*&) { return {}; }
  static void set_table(Fetch&, Table&, const archetype::Archetype*) {}
  static Item fetch(const Fetch&, Ticks, Entity e, entity::TableRow) { return e; }
};

template <class T>
struct DataTerm<const T&> {
  static constexpr bool kSparse = detail::kSparse<T>;
  static constexpr bool kReadOnly = true;
  using Item = const T&;
  using Fetch = detail::ColumnRef<T>;
  static void describe(World& w, std::vector<TermDesc>& out) {
    out.push_back(detail::describe_component<T>(w, TermKind::Read));
  }
  static std::string name() { return "&" + quorvel_utils::type_path<T>(); }
  static Fetch init(World* w, const ComponentId*& ids) { return detail::column_ref<T>(w, ids); }
  static void set_table(Fetch& f, Table& t, const archetype::Archetype* a) { f.set_table(t, a); }
  // Does not check `present`, so only storage that contains the component may be visited with this
  // term.
  static Item fetch(const Fetch& f, Ticks, Entity e, entity::TableRow row) { return *f.value(e, row); }
};

template <class T>
struct DataTerm<Mut<T>> {
  static constexpr bool kSparse = detail::kSparse<T>;
  static constexpr bool kReadOnly = false;
  using Item = Mut<T>;
  struct Fetch {
    detail::ColumnRef<T> column;
  };
  static void describe(World& w, std::vector<TermDesc>& out) {
    out.push_back(detail::describe_component<T>(w, TermKind::Write));
  }
  static std::string name() { return "&mut " + quorvel_utils::type_path<T>(); }
  static Fetch init(World* w, const ComponentId*& ids) { return Fetch{detail::column_ref<T>(w, ids)}; }
  static void set_table(Fetch& f, Table& t, const archetype::Archetype* a) { f.column.set_table(t, a); }
  static Item fetch(const Fetch& f, Ticks ticks, Entity e, entity::TableRow row) {
    // Passes on the addresses of the ticks, not their values, so the handle can mark this entity's
    // component as changed later.
    return Mut<T>(f.column.value(e, row), f.column.added_tick(e, row), f.column.changed_tick(e, row), ticks);
  }
};
// Only the spelling differs: a `T&` term also yields a `Mut<T>`, not a bare reference that could
// change the value unnoticed.
template <class T>
struct DataTerm<T&> : DataTerm<Mut<T>> {};

template <class T>
struct DataTerm<Ref<T>> {
  static constexpr bool kSparse = detail::kSparse<T>;
  static constexpr bool kReadOnly = true;
  using Item = Ref<T>;
  struct Fetch {
    detail::ColumnRef<T> column;
  };
  static void describe(World& w, std::vector<TermDesc>& out) {
    // Has its own descriptor kind, although it only reads, like `const T&`.
    out.push_back(detail::describe_component<T>(w, TermKind::RefRead));
  }
  static std::string name() { return quorvel_utils::type_path<Ref<T>>(); }
  static Fetch init(World* w, const ComponentId*& ids) { return Fetch{detail::column_ref<T>(w, ids)}; }
  static void set_table(Fetch& f, Table& t, const archetype::Archetype* a) { f.column.set_table(t, a); }
  static Item fetch(const Fetch& f, Ticks ticks, Entity e, entity::TableRow row) {
    return Ref<T>(f.column.value(e, row),
                  {f.column.added_tick(e, row), f.column.changed_tick(e, row), ticks});
  }
};

template <class T>
struct DataTerm<Option<const T&>> {
  static constexpr bool kSparse = detail::kSparse<T>;
  static constexpr bool kReadOnly = true;
  using Item = const T*;
  using Fetch = detail::ColumnRef<T>;
  static void describe(World& w, std::vector<TermDesc>& out) {
    out.push_back(detail::describe_component<T>(w, TermKind::OptionalRead));
  }
  static std::string name() { return "core::option::Option<&" + quorvel_utils::type_path<T>() + ">"; }
  static Fetch init(World* w, const ComponentId*& ids) { return detail::column_ref<T>(w, ids); }
  static void set_table(Fetch& f, Table& t, const archetype::Archetype* a) { f.set_table(t, a); }
  static Item fetch(const Fetch& f, Ticks, Entity e, entity::TableRow row) {
    // The check must come first: for an absent component the sparse set is null and the table
    // pointer may be null or belong to an earlier table.
    return f.present ? f.value(e, row) : nullptr;
  }
};

template <class T>
struct DataTerm<Option<Mut<T>>> {
  static constexpr bool kSparse = detail::kSparse<T>;
  static constexpr bool kReadOnly = false;
  using Item = std::optional<Mut<T>>;
  using Inner = DataTerm<Mut<T>>;
  using Fetch = typename Inner::Fetch;
  static void describe(World& w, std::vector<TermDesc>& out) {
    out.push_back(detail::describe_component<T>(w, TermKind::OptionalWrite));
  }
  static std::string name() { return "core::option::Option<&mut " + quorvel_utils::type_path<T>() + ">"; }
  // Uses the plain term's state, so this still takes exactly one id even if no visited entity has
  // the component.
  static Fetch init(World* w, const ComponentId*& ids) { return Inner::init(w, ids); }
  static void set_table(Fetch& f, Table& t, const archetype::Archetype* a) { f.column.set_table(t, a); }
  static Item fetch(const Fetch& f, Ticks ticks, Entity e, entity::TableRow row) {
    // The inner fetch does not test for absence, so it must be ruled out here.
    if (!f.column.present) return std::nullopt;
    return Inner::fetch(f, ticks, e, row);
  }
};
template <class T>
struct DataTerm<Option<T&>> : DataTerm<Option<Mut<T>>> {};

template <class T>
struct DataTerm<Has<T>> {
  static constexpr bool kSparse = detail::kSparse<T>;
  static constexpr bool kReadOnly = true;
  using Item = bool;
  struct Fetch {
    ComponentId id;
    bool present = false;
  };
  static void describe(World& w, std::vector<TermDesc>& out) {
    out.push_back(detail::describe_component<T>(w, TermKind::Has));
  }
  static std::string name() { return quorvel_utils::type_path<Has<T>>(); }
  static Fetch init(World*, const ComponentId*& ids) { return Fetch{*ids++}; }
  static void set_table(Fetch& f, Table& t, const archetype::Archetype* a) {
    // An archetype answers for both kinds of storage. With none given, only the table's columns
    // are consulted.
    f.present = a ? a->contains(f.id) : t.has_column(f.id);
  }
  static Item fetch(const Fetch& f, Ticks, Entity, entity::TableRow) { return f.present; }
};

template <class... Ts>
struct DataTerm<std::tuple<Ts...>> {
  // One sparse member makes the whole group sparse. An empty tuple is neither sparse nor writing,
  // as the folds over no members give false here and true below.
  static constexpr bool kSparse = (DataTerm<Ts>::kSparse || ...);
  static constexpr bool kReadOnly = (ReadOnlyData<Ts> && ...);
  using Item = std::tuple<typename DataTerm<Ts>::Item...>;
  using Fetch = std::tuple<typename DataTerm<Ts>::Fetch...>;
  // The comma fold runs from left to right, so descriptors are appended in the order in which
  // `init` later takes the ids.
  static void describe(World& w, std::vector<TermDesc>& out) { (DataTerm<Ts>::describe(w, out), ...); }
  static std::string name() {
    if constexpr (sizeof...(Ts) == 0) {
      return "()";
    } else {
      // The views point at temporary strings that live until the end of this full expression, long
      // enough for the joined name to be built.
      return quorvel_utils::tuple_type_path({std::string_view(DataTerm<Ts>::name())...});
    }
  }
  static Fetch init([[maybe_unused]] World* w, [[maybe_unused]] const ComponentId*& ids) {
    return Fetch{DataTerm<Ts>::init(w, ids)...};  // braces keep the id order
  }
  static void set_table(Fetch& f, Table& t, const archetype::Archetype* a) {
    // The index pack pairs each member's fetch state with its own term, as the states are held in
    // a tuple of the same order.
    [&]<size_t... I>(std::index_sequence<I...>) { (DataTerm<Ts>::set_table(std::get<I>(f), t, a), ...); }
    (std::index_sequence_for<Ts...>{});
  }
  static Item fetch(const Fetch& f, [[maybe_unused]] Ticks ticks, Entity e, entity::TableRow row) {
    // Items such as `const T&` stay references inside the tuple, so the result points into
    // component storage and copies no component.
    return [&]<size_t... I>(std::index_sequence<I...>) { return Item{DataTerm<Ts>::fetch(std::get<I>(f), ticks, e, row)...}; }
    (std::index_sequence_for<Ts...>{});
  }
};

}  // namespace quorvel_ecs::query::fetch

namespace quorvel_ecs::query {
using fetch::Has;
using fetch::Option;
}  // namespace quorvel_ecs::query
namespace quorvel_ecs {
using query::fetch::Has;
using query::fetch::Option;
using query::fetch::ReadOnlyData;
}  // namespace quorvel_ecs

QUORVEL_TYPE_TEMPLATE(quorvel_ecs::query::fetch::Has);
