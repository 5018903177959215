#pragma once
// `Query<D, F>`: a system parameter over the entities whose components satisfy data terms D
// (query/fetch.hpp) and filter terms F (query/filter.hpp):
//
//   void spin(Query<std::tuple<Mut<Transform>, const Spin&>, With<Visible>> q) {
//     for (auto [transform, spin] : q) transform->rotate_y(spin.speed);
//   }
//
// Also usable outside systems: `QueryState` made by `make_query_state<D, F>(world)` and read
// through `query_view<D, F>(state, world)`. A query of read-only data terms may be built over
// a `const World&` (one with a term that writes does not compile there).
#include <array>
#include <memory>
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
  // Over a world held read-only, for data terms that only read: the fetches take the world
  // mutably only to find storages, and nothing reached through such an item writes.
  Query(const World& world, const QueryState& state, Tick last_run,
        Tick this_run) requires quorvel_ecs::query::fetch::ReadOnlyData<D>
      : world_(const_cast<World*>(&world)), state_(&state), ticks_{last_run, this_run} {}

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
    auto fetch = DataTerm<D>::init(world_, ids);
    DataTerm<D>::set_table(fetch, table, a);
    return QueryItem<Item>{hold(DataTerm<D>::fetch(fetch, ticks_, entity, location->table_row))};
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
  template <class... Qs>
  friend class QueryLookup;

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

// Look-ups by entity in one or more queries of one world, each answered as that query's `get`
// would, for a caller that looks up many entities of a few archetypes in turn (a walk over
// trees): `find` reads the entity's record once for all the queries, and the fetch states of
// the archetypes last met are kept.
//
//   QueryLookup lookup(links, nodes);
//   auto found = lookup.find(child);
//   auto link = found.get<0>();  // as links.get(child)
//   auto node = found.get<1>();  // as nodes.get(child)
//
// `find(entity, hint)` tries the hint's archetype first and leaves the hint at the archetype
// met: a walk keeps one hint per tree depth, since the nodes at one depth tend to share an
// archetype while a walk down and back up alternates between several.
//
// One per thread; it must not outlive its queries, nor be used across a structural change.
template <class... Qs>
class QueryLookup {
  static_assert(sizeof...(Qs) > 0);
  template <size_t I>
  using QueryAt = std::tuple_element_t<I, std::tuple<Qs...>>;
  template <size_t I>
  using ResultAt = quorvel_utils::Result<QueryItem<typename QueryAt<I>::Item>, QueryEntityError>;
  struct Slot;

 public:
  explicit QueryLookup(const Qs&... queries) : queries_(&queries...), world_(std::get<0>(queries_)->world_) {
    (queries.state_->validate_world(world_->id()), ...);
  }
  QueryLookup(const QueryLookup&) = delete;
  QueryLookup& operator=(const QueryLookup&) = delete;

  // An entity as `find` found it; valid until the lookup's next `find`.
  class Found {
   public:
    // The item of query I for the entity.
    template <size_t I>
    [[nodiscard]] ResultAt<I> get() const {
      if (!slot_) return quorvel_utils::Err(QueryEntityError{QueryEntityErrorKind::NoSuchEntity, entity_});
      if (!slot_->matches[I]) {
        return quorvel_utils::Err(QueryEntityError{QueryEntityErrorKind::QueryDoesNotMatch, entity_, world_});
      }
      using Q = QueryAt<I>;
      return QueryItem<typename Q::Item>{
          Q::hold(DataTerm<typename Q::Data>::fetch(std::get<I>(slot_->fetches), slot_->ticks[I], entity_, row_))};
    }

   private:
    friend class QueryLookup;
    Found(const Slot* slot, const World* world, Entity entity, entity::TableRow row)
        : slot_(slot), world_(world), entity_(entity), row_(row) {}
    const Slot* slot_;  // null for an entity that does not exist
    const World* world_;
    Entity entity_;
    entity::TableRow row_;
  };

  // Where `find` looks first: made by `hint()` (a default one only holds a place) and valid
  // only with the lookup that made it.
  class Hint {
   public:
    Hint() = default;

   private:
    friend class QueryLookup;
    explicit Hint(const Slot* slot) : slot_(slot) {}
    const Slot* slot_ = nullptr;
  };
  // A hint at the archetype last met.
  [[nodiscard]] Hint hint() const { return Hint(last_.slot_); }

  [[nodiscard]] Found find(Entity entity) { return find(entity, last_); }
  [[nodiscard]] Found find(Entity entity, Hint& hint) {
    const entity::EntityPlace* place = world_->entities().find(entity);
    if (!place) return Found(nullptr, world_, entity, 0);
    const Slot* slot = hint.slot_;
    if (slot->archetype_id != place->archetype_id) [[unlikely]] {
      slot = switch_to(place->archetype_id);
      hint.slot_ = slot;
    }
    const entity::TableRow row =
        slot->owns_table ? place->archetype_row : slot->archetype->member_table_row(place->archetype_row);
    return Found(slot, world_, entity, row);
  }

 private:
  using Fetches = std::tuple<typename DataTerm<typename Qs::Data>::Fetch...>;
  // Archetype ids a few apart, the usual case within a walk, land in different slots; a run
  // of entities of one archetype meets the last slot again.
  static constexpr uint32_t kSlots = 4;
  // Only the id is set before the slot is first filled, so that a lookup is cheap to make.
  struct Slot {
    Slot() {}
    entity::ArchetypeId archetype_id = entity::kInvalidU32;
    bool owns_table;
    std::array<bool, sizeof...(Qs)> matches;
    std::array<Ticks, sizeof...(Qs)> ticks;  // each query's, shared by its terms
    const archetype::Archetype* archetype;
    union {
      Fetches fetches;
    };
  };
  static_assert(std::is_trivially_destructible_v<Fetches>);

  template <size_t I>
  auto initial_fetch() const {
    const QueryAt<I>* query = std::get<I>(queries_);
    const ComponentId* ids = query->state_->data_ids().data();
    return DataTerm<typename QueryAt<I>::Data>::init(world_, ids);
  }

  const Slot* switch_to(entity::ArchetypeId id) {
    Slot& slot = slots_[id % kSlots];
    if (slot.archetype_id != id) fill(slot, id);
    last_.slot_ = &slot;
    return &slot;
  }
  void fill(Slot& slot, entity::ArchetypeId id) {
    const archetype::ArchetypeRegistry& archetypes = world::detail::WorldInternals::archetypes(*world_);
    slot.archetype_id = id;
    slot.archetype = &archetypes[id];
    slot.owns_table = slot.archetype->owns_table();
    storage::table::Table& table = archetypes.table_of(id);
    [&]<size_t... I>(std::index_sequence<I...>) {
      std::construct_at(&slot.fetches, initial_fetch<I>()...);
      (fill_one<I>(slot, table), ...);
    }
    (std::index_sequence_for<Qs...>{});
  }
  template <size_t I>
  void fill_one(Slot& slot, storage::table::Table& table) {
    using Q = QueryAt<I>;
    slot.matches[I] = std::get<I>(queries_)->state_->matches_archetype_id(slot.archetype_id);
    slot.ticks[I] = std::get<I>(queries_)->ticks_;
    if (!slot.matches[I]) return;
    // As in `get`: terms over table components need only the table.
    const archetype::Archetype* a =
        quorvel_ecs::query::iter::kIterateTables<typename Q::Data, typename Q::Filter> ? nullptr : slot.archetype;
    DataTerm<typename Q::Data>::set_table(std::get<I>(slot.fetches), table, a);
  }

  std::tuple<const Qs*...> queries_;
  World* world_;
  Slot slots_[kSlots];
  Hint last_{&slots_[0]};  // the slot of the last archetype met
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
using system::query::QueryLookup;
}  // namespace quorvel_ecs
