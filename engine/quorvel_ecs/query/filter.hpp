/*
 * Settles query filters in two stages: once per storage, then row by row where a term needs it.
 * Each term maps to a FilterTerm specialisation whose static functions work on a small Fetch
 * value. The descriptors from describe drive archetype matching and yield the component ids, which
 * init takes back in the same order. For a non-empty storage set_table must run before filter,
 * because it points the Fetch at that storage's columns. Tuples and Or nest other terms and
 * forward these calls to their members.
 */
#pragma once
// Query filter terms: With<T>, Without<T>, Changed<T>, Added<T>, Or<Fs...> (an Fs member may
// be a std::tuple group, all of whose terms must hold) and std::tuple groups. With and
// Without are settled by archetype matching; Changed and Added test each row's ticks.
#include <array>
#include <string>
#include <tuple>

#include "quorvel_ecs/query/fetch.hpp"

namespace quorvel_ecs::query::filter {

using fetch::Ticks;
using state::TermDesc;
using state::TermKind;
using storage::table::Table;

template <class T>
struct With {};
template <class T>
struct Without {};
template <class T>
struct Changed {};
template <class T>
struct Added {};
template <class... Fs>
struct Or {};

template <class>
inline constexpr bool kIsFilterTerm = false;

// Anything else in a query's filter place; most often a second data term.
template <class F>
struct FilterTerm {
  // The condition depends on F, so it is checked only when this primary template is instantiated,
  // that is, when no specialisation below fits the filter type.
  static_assert(kIsFilterTerm<F>,
                "the second argument of Query<D, F> is its filter (With, Without, Changed, Added, Or, or a tuple of "
                "them): several data terms go in one tuple, Query<std::tuple<const A&, B&>>");
};

// Interface: describe, name, init, set_table (true when the term's static requirement
// holds for the storage), filter (the row test with the query's ticks; only called when kRowTest).
template <class T, TermKind K>
struct PresenceFilter {
  // One sparse-set term is enough to make the query walk archetypes instead of tables, see
  // kIterateTables.
  static constexpr bool kSparse = fetch::detail::kSparse<T>;
  static constexpr bool kRowTest = false;
  struct Fetch {
    ComponentId id;
  };
  static void describe(World& w, std::vector<TermDesc>& out) {
    out.push_back(fetch::detail::describe_component<T>(w, K));
  }
  // Takes one id and moves the caller's pointer on, so the next term finds its own. This must stay
  // in step with describe, which pushes one descriptor per term.
  static Fetch init(World*, const ComponentId*& ids) { return Fetch{*ids++}; }
  static bool set_table(Fetch& f, Table& t, const archetype::Archetype* a) {
    // The archetype is null when the query iterates tables; the table's columns then answer for
    // all its rows.
    bool held = a ? a->contains(f.id) : t.has_column(f.id);
    return K == TermKind::With ? held : !held;
  }
  // The folds in tuple groups and Or name this function for each member, so it has to exist even
  // though their short-circuits pass over it.
  static bool filter(const Fetch&, Ticks, Entity, entity::TableRow) { return true; }
};

template <class T>
struct FilterTerm<With<T>> : PresenceFilter<T, TermKind::With> {
  static std::string name() { return quorvel_utils::type_path<With<T>>(); }
};
template <class T>
struct FilterTerm<Without<T>> : PresenceFilter<T, TermKind::Without> {
  static std::string name() { return quorvel_utils::type_path<Without<T>>(); }
};

template <class T, TermKind K>
struct TickFilter {
  static constexpr bool kSparse = fetch::detail::kSparse<T>;
  // Matching can only show that the component is there; whether it changed or was added differs
  // from row to row.
  static constexpr bool kRowTest = true;
  struct Fetch {
    fetch::detail::ColumnRef<T> column;
  };
  static void describe(World& w, std::vector<TermDesc>& out) {
    out.push_back(fetch::detail::describe_component<T>(w, K));
  }
  static Fetch init(World* w, const ComponentId*& ids) { return Fetch{fetch::detail::column_ref<T>(w, ids)}; }
  // The result matters inside Or, where a storage may have matched through another member and lack
  // this component. The column then has no tick to read, and filter must not be called for this
  // storage.
  static bool set_table(Fetch& f, Table& t, const archetype::Archetype* a) {
    f.column.set_table(t, a);
    return f.column.present;
  }
  static bool filter(const Fetch& f, Ticks ticks, Entity e, entity::TableRow row) {
    // The tick pointer is read without a null check, so this relies on set_table having returned
    // true for the current storage.
    Tick* tick = K == TermKind::Changed ? f.column.changed_tick(e, row) : f.column.added_tick(e, row);
    return ticks.is_newer(*tick);
  }
};
template <class T>
struct FilterTerm<Changed<T>> : TickFilter<T, TermKind::Changed> {
  static std::string name() { return quorvel_utils::type_path<Changed<T>>(); }
};
template <class T>
struct FilterTerm<Added<T>> : TickFilter<T, TermKind::Added> {
  static std::string name() { return quorvel_utils::type_path<Added<T>>(); }
};

// A group: every member holds.
template <class... Fs>
struct FilterTerm<std::tuple<Fs...>> {
  // Both folds give false for an empty tuple. Such a group describes nothing, holds for any
  // storage and tests no rows.
  static constexpr bool kSparse = (FilterTerm<Fs>::kSparse || ...);
  static constexpr bool kRowTest = (FilterTerm<Fs>::kRowTest || ...);
  using Fetch = std::tuple<typename FilterTerm<Fs>::Fetch...>;
  static void describe(World& w, std::vector<TermDesc>& out) { (FilterTerm<Fs>::describe(w, out), ...); }
  static std::string name() {
    if constexpr (sizeof...(Fs) == 0) {
      return "()";
    } else {
      return quorvel_utils::tuple_type_path({std::string_view(FilterTerm<Fs>::name())...});
    }
  }
  static Fetch init([[maybe_unused]] World* w, [[maybe_unused]] const ComponentId*& ids) {
    // The braces matter: they evaluate the init calls from left to right, and each call advances
    // ids. In a parenthesised argument list the order would be unspecified and members could take
    // each other's ids.
    return Fetch{FilterTerm<Fs>::init(w, ids)...};
  }
  static bool set_table(Fetch& f, Table& t, const archetype::Archetype* a) {
    return [&]<size_t... I>(std::index_sequence<I...>) {
      // The call stands to the left of &&, so an earlier false does not skip later members.
      bool all = true;
      ((all = FilterTerm<Fs>::set_table(std::get<I>(f), t, a) && all), ...);  // every member set up
      return all;
    }
    (std::index_sequence_for<Fs...>{});
  }
  static bool filter(const Fetch& f, [[maybe_unused]] Ticks ticks, Entity e, entity::TableRow row) {
    return [&]<size_t... I>(std::index_sequence<I...>) {
      // Members without a row test drop out through the constant on the left; set_table has
      // already answered for them.
      return ((!FilterTerm<Fs>::kRowTest || FilterTerm<Fs>::filter(std::get<I>(f), ticks, e, row)) && ...);
    }
    (std::index_sequence_for<Fs...>{});
  }
};

template <class... Fs>
struct FilterTerm<Or<Fs...>> {
  static constexpr bool kSparse = (FilterTerm<Fs>::kSparse || ...);
  // One member with a row test is enough, since a storage may have matched through that member
  // alone.
  static constexpr bool kRowTest = (FilterTerm<Fs>::kRowTest || ...);
  struct Fetch {
    std::tuple<typename FilterTerm<Fs>::Fetch...> members;
    std::array<bool, sizeof...(Fs)> held{};
    bool all_rows = false;  // a member without a row test holds for the whole storage
  };
  // Emits a single Or descriptor that carries one descriptor list per member. The ids are later
  // flattened from these lists in member order, which is the order init reads them in.
  static void describe(World& w, std::vector<TermDesc>& out) {
    TermDesc t{TermKind::Or, 0, nullptr, {}};
    (describe_member<Fs>(w, t), ...);
    out.push_back(std::move(t));
  }
  static std::string name() {
    return quorvel_utils::generic_type_path(
        "quorvel_ecs::query::filter::Or",
        {quorvel_utils::tuple_type_path({std::string_view(FilterTerm<Fs>::name())...})});
  }
  static Fetch init(World* w, const ComponentId*& ids) { return Fetch{{FilterTerm<Fs>::init(w, ids)...}}; }
  static bool set_table(Fetch& f, Table& t, const archetype::Archetype* a) {
    // The same Fetch serves one storage after another, so the flag from the previous one has to be
    // cleared; held is overwritten in full below.
    f.all_rows = false;
    // Take Or<With<A>, Changed<B>>. A storage with A and B gives held = {true, true} and all_rows
    // = true, so no tick is read. A storage with only B gives {false, true} and all_rows = false,
    // so each row is decided by B's changed tick.
    [&]<size_t... I>(std::index_sequence<I...>) {
      ((f.held[I] = FilterTerm<Fs>::set_table(std::get<I>(f.members), t, a),
        f.all_rows = f.all_rows || (f.held[I] && !FilterTerm<Fs>::kRowTest)),
       ...);
    }
    (std::index_sequence_for<Fs...>{});
    bool any = false;
    for (bool h : f.held) any = any || h;
    return any;
  }
  static bool filter(const Fetch& f, Ticks ticks, Entity e, entity::TableRow row) {
    if (f.all_rows) return true;
    return [&]<size_t... I>(std::index_sequence<I...>) {
      // Checking held first keeps a tick test away from a column that this storage does not have.
      return ((f.held[I] && FilterTerm<Fs>::filter(std::get<I>(f.members), ticks, e, row)) || ...);
    }
    (std::index_sequence_for<Fs...>{});
  }

 private:
  template <class M>
  static void describe_member(World& w, TermDesc& t) {
    // Each member gets its own list, so a tuple stays one alternative: Or<std::tuple<With<A>,
    // With<B>>, With<C>> yields two lists, {A, B} and {C}.
    std::vector<TermDesc> group;
    FilterTerm<M>::describe(w, group);
    t.members.push_back(std::move(group));
  }
};

}  // namespace quorvel_ecs::query::filter

namespace quorvel_ecs {
using query::filter::Added;
using query::filter::Changed;
using query::filter::Or;
using query::filter::With;
using query::filter::Without;
}  // namespace quorvel_ecs

QUORVEL_TYPE_TEMPLATE(quorvel_ecs::query::filter::With);
QUORVEL_TYPE_TEMPLATE(quorvel_ecs::query::filter::Without);
QUORVEL_TYPE_TEMPLATE(quorvel_ecs::query::filter::Changed);
QUORVEL_TYPE_TEMPLATE(quorvel_ecs::query::filter::Added);
// Its members are named as one tuple: Or<(A, B)>.
template <class... Fs>
struct quorvel_utils::TypePathOf<quorvel_ecs::query::filter::Or<Fs...>> {
  static std::string make() {
    std::string out = "quorvel_ecs::query::filter::Or<(";
    std::size_t i = 0;
    ((out += (i++ == 0 ? "" : ", ") + quorvel_utils::type_path<Fs>()), ...);
    return out + ")>";
  }
};
