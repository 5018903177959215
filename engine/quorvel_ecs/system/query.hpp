#pragma once
// `Query<D, F>`: a system parameter over the entities whose components satisfy data terms D
// (query/fetch.hpp) and filter terms F (query/filter.hpp):
//
//   void spin(Query<std::tuple<Mut<Transform>, const Spin&>, With<Visible>> q) {
//     for (auto [transform, spin] : q) transform->rotate_y(spin.speed);
//   }
//
// Also usable outside systems: `QueryState` made by `make_query_state<D, F>(world)` and read
// through `query_view<D, F>(state, world)`.
#include <string>
#include <tuple>

#include "quorvel_ecs/query/error.hpp"
#include "quorvel_ecs/query/iter.hpp"
#include "quorvel_ecs/system/system_param.hpp"
#include "quorvel_utils/result.hpp"

namespace quorvel_ecs::system::query {

using quorvel_ecs::query::QueryState;
using quorvel_ecs::query::error::QuerySingleError;
using quorvel_ecs::query::error::QuerySingleErrorKind;
using quorvel_ecs::query::fetch::DataTerm;
using quorvel_ecs::query::fetch::Ticks;
using quorvel_ecs::query::filter::FilterTerm;
using world::QueryEntityError;
using world::QueryEntityErrorKind;

// A looked-up item as a value (a reference item is held by address); `get()` gives the item.
template <class I>
struct QueryItem {
  static constexpr bool kRef = std::is_reference_v<I>;
  std::conditional_t<kRef, std::remove_reference_t<I>*, I> held;
  decltype(auto) get() {
    if constexpr (kRef)
      return static_cast<I>(*held);
    else
      return (held);
  }
  std::string debug_format() const { return "QueryItem(..)"; }
};

template <class D, class F = std::tuple<>>
class Query {
 public:
  using Data = D;
  using Filter = F;
  using Item = typename DataTerm<D>::Item;
  using Iter = quorvel_ecs::query::iter::QueryIter<D, F>;

  Query(World& world, const QueryState& state, Tick last_run, Tick this_run)
      : world_(&world), state_(&state), ticks_{last_run, this_run} {}

  [[nodiscard]] Iter iter() const { return Iter(world_, *state_, ticks_); }
  auto begin() const { return iter().begin(); }
  auto end() const { return typename Iter::Sentinel{}; }

  template <class Fn>
  void for_each(Fn&& f) const {
    quorvel_ecs::query::iter::for_each<D, F>(world_, *state_, ticks_, std::forward<Fn>(f));
  }
  // Batches of rows run through the installed batch runner (see query/iter.hpp).
  template <class Fn>
  void par_for_each(size_t batch_size, const Fn& f) const {
    quorvel_ecs::query::iter::par_for_each<D, F>(world_, *state_, ticks_, batch_size, f);
  }

  // As par_for_each, with `f` called once per batch with the batch's rows
  // (quorvel_ecs::query::iter::BatchRows), so that it can read ahead of the row it works on.
  template <class Fn>
  void par_for_each_batch(size_t batch_size, const Fn& f) const {
    quorvel_ecs::query::iter::par_for_each_batch<D, F>(world_, *state_, ticks_, batch_size, f);
  }

  // The most entities that any one matched table (or archetype) holds.
  [[nodiscard]] size_t largest_match_len() const {
    return quorvel_ecs::query::iter::largest_match_len<D, F>(world_, *state_);
  }

  // The entity's item; filters other than archetype matching are not tested here.
  [[nodiscard]] quorvel_utils::Result<QueryItem<Item>, QueryEntityError> get(Entity entity) const {
    state_->validate_world(world_->id());
    auto location = world_->get_location(entity);
    if (!location) return quorvel_utils::Err(QueryEntityError{QueryEntityErrorKind::NoSuchEntity, entity});
    if (!state_->matches_archetype_id(location->archetype_id)) {
      return quorvel_utils::Err(QueryEntityError{QueryEntityErrorKind::QueryDoesNotMatch, entity, world_});
    }
    // Terms over table components need only the table.
    const archetype::Archetype* a = nullptr;
    if constexpr (!quorvel_ecs::query::iter::kIterateTables<D, F>)
      a = &world::detail::WorldInternals::archetypes(*world_)[location->archetype_id];
    storage::table::Table& table = world::detail::WorldInternals::archetypes(*world_).table_of(location->archetype_id);
    const ComponentId* ids = state_->data_ids().data();
    auto fetch = DataTerm<D>::init(world_, ids, ticks_);
    DataTerm<D>::set_table(fetch, table, a);
    return QueryItem<Item>{hold(DataTerm<D>::fetch(fetch, entity, location->table_row))};
  }
  [[nodiscard]] bool contains(Entity entity) const {
    auto location = world_->entities().get(entity);
    return location && state_->matches_archetype_id(location->archetype_id);
  }

  // The one item, or an error naming the query when there are none or several.
  [[nodiscard]] quorvel_utils::Result<QueryItem<Item>, QuerySingleError> single() const {
    Iter it = iter();
    if (!it.advance()) return quorvel_utils::Err(QuerySingleError{QuerySingleErrorKind::NoEntities, type_name()});
    QueryItem<Item> item{hold(it.current())};
    it.step();
    if (it.advance()) {
      return quorvel_utils::Err(QuerySingleError{QuerySingleErrorKind::MultipleEntities, type_name()});
    }
    return item;
  }
  [[nodiscard]] bool is_empty() const { return !iter().advance(); }

  static std::string type_name();
  const QueryState& state() const { return *state_; }

 private:
  static auto hold(Item item) {
    if constexpr (std::is_reference_v<Item>)
      return &item;
    else
      return item;
  }

  World* world_;
  const QueryState* state_;
  Ticks ticks_;
};

// The description of a query's terms; registers their components, data terms first.
template <class D, class F>
quorvel_ecs::query::state::QueryDescription describe_query(World& world) {
  quorvel_ecs::query::state::QueryDescription d;
  DataTerm<D>::describe(world, d.data);
  FilterTerm<F>::describe(world, d.filter);
  d.iterate_tables = quorvel_ecs::query::iter::kIterateTables<D, F>;
  return d;
}

template <class D, class F = std::tuple<>>
QueryState make_query_state(World& world) {
  return QueryState::build(world, describe_query<D, F>(world), nullptr);
}

// Brings a state held outside systems up to date and reads it with the world's ticks.
template <class D, class F = std::tuple<>>
Query<D, F> query_view(QueryState& state, World& world) {
  state.refresh_archetypes(world);
  return Query<D, F>(world, state, world.last_change_tick(), world.change_tick());
}

}  // namespace quorvel_ecs::system::query

template <class D, class F>
struct quorvel_utils::TypePathOf<quorvel_ecs::system::query::Query<D, F>> {
  static std::string make() {
    std::string out = "quorvel_ecs::system::query::Query<" + quorvel_ecs::query::fetch::DataTerm<D>::name();
    if constexpr (!std::is_same_v<F, std::tuple<>>) out += ", " + quorvel_ecs::query::filter::FilterTerm<F>::name();
    return out + ">";
  }
};

template <class D, class F>
std::string quorvel_ecs::system::query::Query<D, F>::type_name() {
  return quorvel_utils::type_path<Query<D, F>>();
}

namespace quorvel_ecs::system::system_param {
template <class D, class F>
struct SystemParamTraits<query::Query<D, F>> : ParamDefaults {
  using State = quorvel_ecs::query::QueryState;
  static constexpr bool kSeesArchetypes = true;
  static State init(World& world, SystemMetadata& meta) {
    State state = State::build(world, query::describe_query<D, F>(world), &meta.archetype_access);
    quorvel_ecs::query::access::check_query_access_conflicts(
        meta.name, query::DataTerm<D>::name(), query::FilterTerm<F>::name(), meta.access_set, state.access(),
        quorvel_ecs::query::access::component_names(world.components()));
    meta.access_set.add(state.access());
    return state;
  }
  static void new_archetype(State& s, const Archetype& a, SystemMetadata& meta) {
    s.note_new_archetype(a, meta.archetype_access);
  }
  static query::Query<D, F> fetch(State& s, const SystemMetadata& meta, SharedWorldView world, Tick this_run) {
    return query::Query<D, F>(world.world_unchecked(), s, meta.last_run, this_run);
  }
};
}  // namespace quorvel_ecs::system::system_param

namespace quorvel_ecs {
using query::QueryState;
using system::query::Query;
}  // namespace quorvel_ecs
