/*
 * Checks queries from end to end: which accesses conflict when a system is initialized, which
 * tables or archetypes a state matches, what items and errors lookups give, how changes are
 * detected, and how rows are iterated alone, through ranges and in batches. make_query_state
 * prepares a QueryState for one world, and query_view binds it to that world for reading or
 * writing, taking in archetypes made since. The systems that are run report through globals, which
 * they reset at the start of each run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <ranges>

#include "quorvel_ecs/query/entity_mut_except.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_utils/testing.hpp"
#include "test_components.hpp"

using namespace quorvel_ecs;
using ecs_test::A;
using ecs_test::B;
using ecs_test::C;
using ecs_test::Marker;
using ecs_test::Sparse;
using ecs_test::SparseMarker;
using query::QueryState;
using quorvel_utils::testing::expect_panic;
using quorvel_utils::testing::panic_text;
using system::FunctionSystem;
using system::query::make_query_state;
using system::query::query_view;
using world::detail::WorldInternals;

namespace q_test {
// The filters exclude each other, so no entity can be written through both queries.
void disjoint_writes(Query<A&, With<B>>, Query<A&, Without<B>>) {}
// A filter on one side is not enough: an entity with both A and B is in both queries.
void write_beside_read(Query<A&, With<B>>, Query<const A&>) {}
// Has only asks whether the component is there and does not read its value, so a writer may stand
// beside it.
void has_beside_write(Query<Has<A>>, Query<A&>) {}
// Changed looks at A's change ticks, which counts as reading A even though the query yields only
// the entity.
void changed_beside_write(Query<Entity, Changed<A>>, Query<A&>) {}
void read_read(Query<const A&>, Query<const A&, With<B>>) {}
// The second query lists B before A, but the message names the components in the order A, B.
void two_component_conflict(Query<std::tuple<A&, B&>>, Query<std::tuple<const B&, const A&>>) {}
// Here the clash lies within one query. The term that comes later is the one reported.
void read_then_write_in_query(Query<std::tuple<const A&, A&>>) {}
void write_then_read_in_query(Query<std::tuple<A&, const A&>>) {}
void write_then_ref_in_query(Query<std::tuple<A&, Ref<A>>>) {}
// An optional term still counts as a read of A, because it reads wherever A is present.
void optional_then_write(Query<std::tuple<Option<const A&>, A&>>) {}
// The read made by a query's filter does not clash with a write in the same query's data.
void filter_read_never_stops(Query<A&, Changed<A>>) {}

// Hold the values seen in the latest run only.
inline std::vector<int> changed_values, added_values;
void watch_changes(Query<const A&, Changed<A>> changed, Query<const A&, Added<A>> added) {
  changed_values.clear();
  added_values.clear();
  for (const A& a : changed) changed_values.push_back(a.value);
  for (const A& a : added) added_values.push_back(a.value);
}
void double_odd(Query<Mut<A>> q) {
  for (Mut<A> a : q) {
    // Reading through get() leaves the row unmarked, while the write through -> marks it as
    // changed. An even value is therefore left out of the next Changed query.
    if (a.get().value % 2 != 0) a->value *= 2;
  }
}
inline size_t seen_rows = 0;
void count_with_a(Query<Entity, With<A>> q) {
  // The counter is global, so it must start over in each run or the runs would add up.
  seen_rows = 0;
  for (Entity e : q) {
    (void)e;
    ++seen_rows;
  }
}
}  // namespace q_test

QUORVEL_SYSTEM(q_test::disjoint_writes);
QUORVEL_SYSTEM(q_test::write_beside_read);
QUORVEL_SYSTEM(q_test::has_beside_write);
QUORVEL_SYSTEM(q_test::changed_beside_write);
QUORVEL_SYSTEM(q_test::read_read);
QUORVEL_SYSTEM(q_test::two_component_conflict);
QUORVEL_SYSTEM(q_test::read_then_write_in_query);
QUORVEL_SYSTEM(q_test::write_then_read_in_query);
QUORVEL_SYSTEM(q_test::write_then_ref_in_query);
QUORVEL_SYSTEM(q_test::optional_then_write);
QUORVEL_SYSTEM(q_test::filter_read_never_stops);
QUORVEL_SYSTEM(q_test::watch_changes);
QUORVEL_SYSTEM(q_test::double_odd);
QUORVEL_SYSTEM(q_test::count_with_a);

namespace query_test_local {
namespace {
using namespace q_test;

template <auto F>
std::optional<std::string> init_text() {
  World world;
  // Gives the queries an archetype that has both components.
  world.spawn(std::tuple{A{}, B{}});
  FunctionSystem<F> s;
  // Only initialization is watched for a panic; the result is its message, or no value if there
  // was none.
  return panic_text([&] { s.initialize(world); });
}

std::string b0001(const std::string& data, const std::string& filter, const std::string& system,
                  const std::string& list) {
  // `list` has to bring its own leading space, as in " ecs_test::A", because it follows
  // "component(s)" directly.
  return "error[B0001]: Query<" + data + ", " + filter + "> in system " + system + " accesses component(s)" + list +
         " in a way that conflicts with a previous system parameter. Consider using `Without<T>` to create "
         "disjoint Queries or merging conflicting Queries into a `ParamSet`. See: " +
         world::error_page_url("b0001");
}

TEST(QueryAccess, ConflictsBetweenAndWithinQueries) {
  struct Case {
    std::optional<std::string> text;
    std::optional<std::string> expected;
  };
  // Conflicts between two parameters give the long B0001 text, those inside a single query a
  // shorter one. Whole messages are compared, and no value means that no panic is expected.
  std::vector<Case> cases = {
      {init_text<&disjoint_writes>(), std::nullopt},
      {init_text<&write_beside_read>(), b0001("&ecs_test::A", "()", "q_test::write_beside_read", " ecs_test::A")},
      {init_text<&has_beside_write>(), std::nullopt},
      {init_text<&changed_beside_write>(),
       b0001("&mut ecs_test::A", "()", "q_test::changed_beside_write", " ecs_test::A")},
      {init_text<&read_read>(), std::nullopt},
      {init_text<&two_component_conflict>(),
       b0001("(&ecs_test::B, &ecs_test::A)", "()", "q_test::two_component_conflict", " ecs_test::A, ecs_test::B")},
      {init_text<&read_then_write_in_query>(),
       "&mut ecs_test::A conflicts with a previous access in this query. Mutable component access must be unique."},
      {init_text<&write_then_read_in_query>(),
       "&ecs_test::A conflicts with a previous access in this query. Shared access cannot coincide with exclusive "
       "access."},
      {init_text<&write_then_ref_in_query>(),
       "&ecs_test::A conflicts with a previous access in this query. Shared access cannot coincide with exclusive "
       "access."},
      {init_text<&optional_then_write>(),
       "&mut ecs_test::A conflicts with a previous access in this query. Mutable component access must be unique."},
      {init_text<&filter_read_never_stops>(), std::nullopt},
  };
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].text, cases[i].expected) << "case " << i;
}

TEST(QueryAccess, FilterNamesAndQueryTypePath) {
  // The extra parentheses keep the commas in the template arguments from splitting the macro's
  // arguments. The path writes Mut<B> as "&mut", the same as it does for a plain mutable
  // reference.
  EXPECT_EQ((quorvel_utils::type_path<
                Query<std::tuple<Entity, const A&, Mut<B>>, Or<With<C>, std::tuple<Without<B>, Changed<A>>>>>()),
            "quorvel_ecs::system::query::Query<(quorvel_ecs::entity::Entity, &ecs_test::A, &mut ecs_test::B), "
            "quorvel_ecs::query::filter::Or<(quorvel_ecs::query::filter::With<ecs_test::C>, "
            "(quorvel_ecs::query::filter::Without<ecs_test::B>, quorvel_ecs::query::filter::Changed<ecs_test::A>))>>");
  // A query without a filter shows none in its path, whereas the conflict messages print it as
  // "()".
  EXPECT_EQ(quorvel_utils::type_path<Query<A&>>(), "quorvel_ecs::system::query::Query<&mut ecs_test::A>");
}

TEST(QueryStates, OrMatchingAndAccess) {
  World world;
  // Four entities with four different component sets, so each case can include or leave out every
  // one of them separately.
  Entity only_a = world.spawn(std::tuple{A{1}}).id();
  Entity only_b = world.spawn(std::tuple{B{2}}).id();
  Entity neither = world.spawn(std::tuple{C{3}}).id();
  Entity both = world.spawn(std::tuple{A{4}, B{5}}).id();
  struct Case {
    const char* name;
    QueryState state;
    std::vector<Entity> expected;
  };
  std::vector<Case> cases;
  cases.push_back(
      {"or(with A, with B)", make_query_state<Entity, Or<With<A>, With<B>>>(world), {only_a, only_b, both}});
  // Only the entity with just a B fails both alternatives: it lacks A and it has B.
  cases.push_back(
      {"or(with A, without B)", make_query_state<Entity, Or<With<A>, Without<B>>>(world), {only_a, neither, both}});
  cases.push_back({"with A, without B", make_query_state<Entity, std::tuple<With<A>, Without<B>>>(world), {only_a}});
  // The entity with just a C passes by the second alternative and the one with A and B by the
  // first; a single A or B completes neither.
  cases.push_back(
      {"or of groups", make_query_state<Entity, Or<std::tuple<With<A>, With<B>>, With<C>>>(world), {neither, both}});
  for (Case& c : cases) {
    std::vector<Entity> got;
    // The filter type is fixed per case above; iteration only needs the Entity term.
    for (uint32_t table : c.state.match_list()) {
      for (Entity e : WorldInternals::storages(world).tables.get(table).entities()) got.push_back(e);
    }
    // Both lists are sorted, so the order in which tables were matched does not matter.
    std::sort(got.begin(), got.end());
    std::sort(c.expected.begin(), c.expected.end());
    EXPECT_EQ(got, c.expected) << c.name;
  }
  // An or term contributes its members' reads, one alternative group per member, no required ids.
  QueryState changed_or = make_query_state<Entity, Or<Changed<A>, Added<B>>>(world);
  auto a = *world.component_id<A>(), b = *world.component_id<B>();
  EXPECT_TRUE(changed_or.access().access.has_component_read(a));
  EXPECT_TRUE(changed_or.access().access.has_component_read(b));
  EXPECT_EQ(changed_or.access().filter_sets.size(), 2u);
  EXPECT_TRUE(changed_or.access().required_set.is_clear());
}

TEST(QueryStates, TablesOrArchetypesInMatchList) {
  World world;
  world.spawn(std::tuple{A{1}});
  world.spawn(std::tuple{A{2}, SparseMarker{}});  // same table, another archetype
  world.spawn(std::tuple{A{3}, B{}});
  QueryState tables = make_query_state<const A&>(world);
  // The sparse marker can differ between entities of one table, so this state has to go by
  // archetypes.
  QueryState archetypes = make_query_state<std::tuple<const A&, Has<SparseMarker>>>(world);
  EXPECT_TRUE(tables.iterate_tables());
  EXPECT_FALSE(archetypes.iterate_tables());
  EXPECT_EQ(tables.match_list().size(), 2u);  // the shared table enters once
  // The archetypes are {A}, {A, SparseMarker} and {A, B}; the first two share a table, which is
  // why the other state lists only two.
  EXPECT_EQ(archetypes.match_list().size(), 3u);
  std::vector<std::pair<int, bool>> rows;
  for (auto [a, has] : query_view<std::tuple<const A&, Has<SparseMarker>>>(archetypes, world)) {
    rows.push_back({a.value, has});
  }
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::pair<int, bool>>{{1, false}, {2, true}, {3, false}}));
  // Matching an archetype twice changes nothing.
  auto before = tables.match_list();
  for (const auto& arch : WorldInternals::archetypes(world))
    EXPECT_EQ(tables.match_archetype(arch), arch.contains(*world.component_id<A>()));
  EXPECT_EQ(tables.match_list(), before);
}

TEST(QueryStates, RefreshOutsideSystems) {
  World world;
  world.spawn(std::tuple{A{1}});
  QueryState with_b = make_query_state<const B&>(world);
  uint32_t seen = with_b.archetypes_seen();
  with_b.refresh_archetypes(world);
  // A new state already covers the archetypes that exist, so this refresh has nothing to take in.
  EXPECT_EQ(with_b.archetypes_seen(), seen);
  world.spawn(std::tuple{C{1}});  // no B anywhere yet
  with_b.refresh_archetypes(world);
  // The count moves on for archetypes that do not match as well, so they are not looked at again.
  EXPECT_EQ(with_b.archetypes_seen(), WorldInternals::archetypes(world).generation());
  EXPECT_TRUE(with_b.match_list().empty());
  world.spawn(std::tuple{B{7}, C{}});
  std::vector<int> values;
  // No refresh is called for the new archetype; query_view takes care of it.
  for (const B& b : query_view<const B&>(with_b, world)) values.push_back(b.value);
  EXPECT_EQ(values, std::vector<int>{7});
  World other;
  // A state belongs to the world it was made from, and the message names both worlds.
  EXPECT_TRUE(expect_panic([&] { with_b.refresh_archetypes(other); },
                           "Encountered a mismatched World. This QueryState was created from " +
                               world.id().debug_format() + ", but a method was called using " +
                               other.id().debug_format() + "."));
}

TEST(QueryItems, OptionalHasRefAndLookup) {
  World world;
  Entity e1 = world.spawn(std::tuple{A{1}, B{10}}).id();
  Entity e2 = world.spawn(std::tuple{A{2}, Sparse{20}}).id();
  Entity no_a = world.spawn(std::tuple{B{3}}).id();
  QueryState state =
      make_query_state<std::tuple<Entity, Ref<A>, Option<const B&>, Option<Sparse&>, Has<Sparse>>>(world);
  auto q = query_view<std::tuple<Entity, Ref<A>, Option<const B&>, Option<Sparse&>, Has<Sparse>>>(state, world);
  auto r1 = q.get(e1);
  ASSERT_TRUE(r1.is_ok());
  // The entity has a B but no Sparse. An optional read comes as a pointer, null when absent, and
  // an optional write as an optional value.
  auto [id1, a1, b1, s1, has1] = r1->get();
  EXPECT_EQ(id1, e1);
  EXPECT_EQ(a1->value, 1);
  ASSERT_NE(b1, nullptr);
  EXPECT_EQ(b1->value, 10);
  EXPECT_FALSE(s1.has_value());
  EXPECT_FALSE(has1);
  auto r2 = q.get(e2);
  ASSERT_TRUE(r2.is_ok());
  EXPECT_EQ(std::get<2>(r2->get()), nullptr);
  ASSERT_TRUE(std::get<3>(r2->get()).has_value());
  (*std::get<3>(r2->get()))->value += 1;
  EXPECT_EQ(world.get<Sparse>(e2)->value, 21);
  EXPECT_TRUE(std::get<4>(r2->get()));

  auto miss = q.get(no_a);
  ASSERT_TRUE(miss.is_err());
  // The entity is alive but has no A, which is a different error from a dead entity.
  EXPECT_EQ(miss.error().kind, world::QueryEntityErrorKind::QueryDoesNotMatch);
  world.despawn(e1);
  Entity reused = world.spawn(std::tuple{A{5}}).id();
  // Makes sure the case is the intended one: the old id's index is in use again, so only the rest
  // of the id can tell the two entities apart.
  ASSERT_EQ(reused.index(), e1.index());
  auto gone = q.get(e1);
  ASSERT_TRUE(gone.is_err());
  EXPECT_EQ(gone.error().kind, world::QueryEntityErrorKind::NoSuchEntity);
}

// A lookup over two queries answers each entity as each query's `get` does, across more
// archetypes than it keeps (so slots are refilled), archetypes that share a table (a sparse
// component beside the same table components) and entities that are gone; looked up plainly,
// or through hints left at whatever archetype the entity before last met.
TEST(QueryItems, LookupAnswersAsGet) {
  World world;
  std::vector<Entity> entities;
  // Each turn spawns one entity in each of seven archetypes, so neighbours in the list differ and
  // a lookup has to switch archetypes at almost every step.
  for (int i = 0; i < 3; ++i) {
    entities.push_back(world.spawn(std::tuple{A{i}}).id());
    entities.push_back(world.spawn(std::tuple{A{10 + i}, B{20 + i}}).id());
    entities.push_back(world.spawn(std::tuple{A{30 + i}, C{}}).id());
    entities.push_back(world.spawn(std::tuple{A{40 + i}, B{50 + i}, C{}}).id());
    entities.push_back(world.spawn(std::tuple{A{60 + i}, Sparse{70 + i}}).id());
    entities.push_back(world.spawn(std::tuple{A{80 + i}, Marker{}}).id());
    entities.push_back(world.spawn(std::tuple{B{90 + i}}).id());
  }
  Entity gone = world.spawn(std::tuple{A{99}}).id();
  world.despawn(gone);
  // The despawned entity is looked up like the others, and both ways must give the same error.
  entities.push_back(gone);
  auto shared = world.get_location(entities[0]);
  ASSERT_TRUE(shared.has_value());
  // Guards the setup: unless this archetype shares its table with another, the test would miss
  // that case.
  ASSERT_FALSE(WorldInternals::archetypes(world)[shared->archetype_id].owns_table());

  using Tables = std::tuple<Entity, Ref<A>, Option<const B&>>;
  using WithSparse = std::tuple<Mut<A>, Option<const Sparse&>, Has<Marker>>;
  // The two queries match different entities: one with A and C fails the first but passes the
  // second, so the answers cannot be shared between them.
  QueryState tables_state = make_query_state<Tables, Without<C>>(world);
  QueryState sparse_state = make_query_state<WithSparse>(world);
  auto tables = query_view<Tables, Without<C>>(tables_state, world);
  auto sparse = query_view<WithSparse>(sparse_state, world);
  QueryLookup lookup(tables, sparse);
  // Two hints take turns, so each one last saw the entity two places earlier in the list, usually
  // of another archetype.
  decltype(lookup)::Hint hints[2] = {lookup.hint(), lookup.hint()};
  for (int round = 0; round < 4; ++round) {
    // Rounds 0 and 1 look up plainly, 2 and 3 with hints. The second round of each pair begins
    // with what the first left behind.
    const bool hinted = round >= 2;
    for (size_t i = 0; i < entities.size(); ++i) {
      const Entity e = entities[i];
      SCOPED_TRACE(e.debug_format() + (hinted ? " hinted" : ""));
      auto found = hinted ? lookup.find(e, hints[i % 2]) : lookup.find(e);
      auto got = found.get<0>();
      auto want = tables.get(e);
      ASSERT_EQ(got.is_ok(), want.is_ok());
      if (got.is_ok()) {
        auto [id, a, b] = got->get();
        auto [want_id, want_a, want_b] = want->get();
        EXPECT_EQ(id, want_id);
        // Compares addresses rather than values, so that an equal value in a wrong row would not
        // pass.
        EXPECT_EQ(&a.get(), &want_a.get());
        EXPECT_EQ(a.is_changed(), want_a.is_changed());
        // Both are pointers, so this covers an absent B as well: then both must be null.
        EXPECT_EQ(b, want_b);
      } else {
        EXPECT_EQ(got.error().kind, want.error().kind);
      }
      auto got_sparse = found.get<1>();
      auto want_sparse = sparse.get(e);
      ASSERT_EQ(got_sparse.is_ok(), want_sparse.is_ok());
      if (got_sparse.is_ok()) {
        auto [a, s, marked] = got_sparse->get();
        auto [want_a, want_s, want_marked] = want_sparse->get();
        EXPECT_EQ(&a.get(), &want_a.get());
        EXPECT_EQ(s, want_s);
        EXPECT_EQ(marked, want_marked);
      } else {
        EXPECT_EQ(got_sparse.error().kind, want_sparse.error().kind);
      }
    }
  }
}

// An unwrapped lookup error names the entity and what went wrong, not "..".
TEST(QueryItems, UnwrapCarriesTheError) {
  World world;
  Entity no_a = world.spawn(std::tuple{B{3}}).id();
  Entity gone = world.spawn(std::tuple{A{1}}).id();
  world.despawn(gone);
  QueryState state = make_query_state<const A&>(world);
  auto q = query_view<const A&>(state, world);
  EXPECT_TRUE(expect_panic([&] { (void)q.get(gone).unwrap(); },
                           "called `Result::unwrap()` on an `Err` value: NoSuchEntity(" + gone.debug_format() + ")"));
  EXPECT_TRUE(expect_panic(
      [&] { (void)q.get(no_a).unwrap(); },
      "called `Result::unwrap()` on an `Err` value: QueryDoesNotMatch(" + no_a.to_string() + " with components B)"));
  // Made by hand, because the lookups in this test do not produce this error; only its text is
  // checked.
  quorvel_utils::Result<int, world::EntityAccessError> access =
      quorvel_utils::Err(world::EntityAccessError{world::EntityAccessErrorKind::AliasedMutability, gone});
  EXPECT_TRUE(
      expect_panic([&] { (void)access.unwrap(); },
                   "called `Result::unwrap()` on an `Err` value: AliasedMutability(" + gone.debug_format() + ")"));
}

TEST(QueryItems, Single) {
  World world;
  QueryState state = make_query_state<const A&>(world);
  // Each view is made anew from the same state, so the entities spawned in between are seen.
  auto none = query_view<const A&>(state, world).single();
  ASSERT_TRUE(none.is_err());
  EXPECT_EQ(none.error().display_format(), "No entities fit the query quorvel_ecs::system::query::Query<&ecs_test::A>");
  world.spawn(std::tuple{A{9}});
  auto one = query_view<const A&>(state, world).single();
  ASSERT_TRUE(one.is_ok());
  EXPECT_EQ(one->get().value, 9);
  // The second match lies in another archetype, so the check for a single one has to look beyond
  // the first table.
  world.spawn(std::tuple{A{8}, B{}});
  auto many = query_view<const A&>(state, world).single();
  ASSERT_TRUE(many.is_err());
  EXPECT_EQ(many.error().kind, system::query::QuerySingleErrorKind::MultipleEntities);
}

// Only terms that read may be fetched through a world held read-only.
template <class D>
constexpr bool kOverConstWorld = std::is_constructible_v<Query<D>, const World&, const QueryState&, Tick, Tick>;
// Checked at compile time: a term wrongly accepted or refused stops the build.
static_assert(kOverConstWorld<std::tuple<Entity, const A&, Ref<B>, Option<const C&>, Has<Sparse>>>);
// A query that fetches nothing needs no write access either.
static_assert(kOverConstWorld<std::tuple<>>);
static_assert(!kOverConstWorld<A&>);
static_assert(!kOverConstWorld<Mut<A>>);
static_assert(!kOverConstWorld<Option<A&>>);
// The write is hidden in a nested tuple and must still be found.
static_assert(!kOverConstWorld<std::tuple<const A&, std::tuple<Entity, Mut<B>>>>);
static_assert(!kOverConstWorld<EntityMutExcept<A>>);

TEST(QueryItems, ReadThroughAConstWorld) {
  World world;
  const Entity e = world.spawn(std::tuple{A{1}, Sparse{2}}).id();
  world.spawn(std::tuple{A{3}, B{4}});
  world.spawn(std::tuple{B{5}});
  using D = std::tuple<Entity, const A&, Option<const Sparse&>>;
  QueryState state = make_query_state<D>(world);
  // The constructor used below takes the state as const, so anything new has to be taken in
  // beforehand.
  state.refresh_archetypes(world);
  const World& read_only = world;
  const Query<D> q(read_only, state, read_only.last_change_tick(), read_only.change_tick());
  auto [id, a, sparse] = q.get(e).unwrap().get();
  EXPECT_EQ(id, e);
  EXPECT_EQ(a.value, 1);
  ASSERT_NE(sparse, nullptr);
  EXPECT_EQ(sparse->value, 2);
  int sum = 0;
  for (auto [entity, value, maybe] : q) sum += value.value;
  // The rows with A hold 1 and 3; the entity with only a B does not match.
  EXPECT_EQ(sum, 4);
}

TEST(ChangeDetection, ChangedAndAddedAcrossRuns) {
  World world;
  world.spawn(std::tuple{A{1}});
  world.spawn(std::tuple{A{2}, B{}});
  FunctionSystem<&watch_changes> watch;
  FunctionSystem<&double_odd> writer;
  watch.initialize(world);
  writer.initialize(world);
  // Takes its argument by value, so the globals keep their order. Sorting makes the check
  // independent of the order of archetypes.
  auto sorted = [](std::vector<int> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  watch.run(world);  // everything is new to a fresh system
  EXPECT_EQ(sorted(changed_values), (std::vector<int>{1, 2}));
  EXPECT_EQ(sorted(added_values), (std::vector<int>{1, 2}));
  watch.run(world);
  EXPECT_TRUE(changed_values.empty());
  EXPECT_TRUE(added_values.empty());
  writer.run(world);  // writes only the odd value; reading the even one marks nothing
  world.spawn(std::tuple{A{7}});
  watch.run(world);
  // The 2 is the doubled 1. The row that held a 2 from the start was not marked, or there would be
  // two of them.
  EXPECT_EQ(sorted(changed_values), (std::vector<int>{2, 7}));
  // Writing to a component does not make it newly added, so only the spawned row appears.
  EXPECT_EQ(added_values, std::vector<int>{7});
  watch.run(world);
  EXPECT_TRUE(changed_values.empty());
}

TEST(ChangeDetection, LastRunOlderThanTheMaximumAge) {
  World world;
  world.set_change_tick(Tick(10));
  Entity e = world.spawn(std::tuple{A{1}}).id();
  QueryState state = make_query_state<Entity, Changed<A>>(world);
  // The row is now MAX_TICK_AGE + 100 ticks old and the last run MAX_TICK_AGE + 105. Both ages are
  // cut to the maximum and come out equal, so the row no longer counts as newer.
  world.set_change_tick(Tick(10 + component::MAX_TICK_AGE + 100));
  system::query::Query<Entity, Changed<A>> old_last_run(world, state, Tick(5), world.change_tick());
  EXPECT_TRUE(old_last_run.is_empty());  // the row is older than the cap: its age compares as the cap
  world.get_mut<A>(e);                   // marks at the current tick
  // Seen from one tick later, the fresh mark has an age of 1, well below the capped age of the
  // last run.
  system::query::Query<Entity, Changed<A>> q(world, state, Tick(5), Tick(world.change_tick().get() + 1));
  EXPECT_FALSE(q.is_empty());
}

TEST(QuerySystems, NewArchetypesAreOfferedBeforeRuns) {
  World world;
  world.spawn(std::tuple{A{}});
  FunctionSystem<&count_with_a> s;
  s.initialize(world);
  size_t keys_before = s.archetype_access().component_read_set.count_ones();
  world.spawn(std::tuple{A{}, B{}});
  world.spawn(std::tuple{C{}});
  EXPECT_TRUE(s.validate_params(world));
  // Checking the parameters already takes in the new archetypes; the run has not happened yet.
  EXPECT_EQ(s.archetype_generation(), WorldInternals::archetypes(world).generation());
  s.run(world);
  // The rows with A are the first entity and the one with A and B; the one with only C is left
  // out.
  EXPECT_EQ(seen_rows, 2u);
  // With-only terms add no archetype keys; a second refresh adds nothing.
  EXPECT_EQ(s.archetype_access().component_read_set.count_ones(), keys_before);
  s.refresh_archetype_access(world::SharedWorldView(world));
  EXPECT_EQ(s.archetype_access().component_read_set.count_ones(), keys_before);
}

TEST(QuerySystems, ArchetypeAccessKeysForReadsAndWrites) {
  World world;
  world.spawn(std::tuple{A{}, B{}});
  FunctionSystem<&double_odd> s;
  s.initialize(world);
  // One key for each matching archetype whose A is written: {A, B} now, and {A, C} once it has
  // been taken in.
  EXPECT_EQ(s.archetype_access().component_write_set.count_ones(), 1u);
  world.spawn(std::tuple{A{}, C{}});
  s.refresh_archetype_access(world::SharedWorldView(world));
  EXPECT_EQ(s.archetype_access().component_write_set.count_ones(), 2u);
}

using IterOfAB = Query<std::tuple<Entity, Mut<A>, const B&>>::Iter;
static_assert(std::input_iterator<IterOfAB::Iterator>);
// The end marker is a type of its own, which range algorithms accept but older iterator pairs do
// not.
static_assert(std::sentinel_for<IterOfAB::Sentinel, IterOfAB::Iterator>);
static_assert(std::ranges::input_range<Query<const A&>>);

TEST(QueryIteration, WorksWithRangeAlgorithmsAndViews) {
  World world;
  for (int i = 0; i < 6; ++i) world.spawn(std::tuple{A{i}});
  world.spawn(std::tuple{A{10}, B{}});
  QueryState state = make_query_state<const A&>(world);
  auto q = query_view<const A&>(state, world);
  // The even values are 0, 2, 4 and the 10 in the other archetype.
  EXPECT_EQ(std::ranges::count_if(q, [](const A& a) { return a.value % 2 == 0; }), 4);
  std::vector<int> odd;
  for (int v : q | std::views::transform([](const A& a) { return a.value; }) |
                   std::views::filter([](int v) { return v % 2 == 1; }))
    odd.push_back(v);
  EXPECT_EQ(odd, (std::vector{1, 3, 5}));
}

struct SerialRunner final : query::iter::BatchRunner {
  size_t batches = 0;
  void run(size_t count, const std::function<void(size_t)>& job) override {
    batches += count;
    // Tests before it decrements, so the unsigned index cannot wrap: a count of 3 runs 2, 1, 0 and
    // a count of 0 runs nothing.
    for (size_t i = count; i-- > 0;) job(i);  // any order must do
  }
};

TEST(QueryIteration, ParallelBatchesVisitEveryRowOnce) {
  World world;
  for (int i = 0; i < 10; ++i) world.spawn(std::tuple{A{i}});
  for (int i = 0; i < 5; ++i) world.spawn(std::tuple{A{100 + i}, B{}});
  QueryState state = make_query_state<Mut<A>>(world);
  SerialRunner runner;
  // Parallel queries use this runner until it is taken back; it is a local object, so the pointer
  // must not be used after this test.
  query::iter::set_batch_runner(&runner);
  query_view<Mut<A>>(state, world).par_for_each(4, [](Mut<A> a) { a->value += 1000; });
  query::iter::set_batch_runner(nullptr);
  // Batches do not reach across tables: ten rows by four make 4, 4 and 2, and five rows make 4 and
  // 1.
  EXPECT_EQ(runner.batches, 3u + 2u);
  int total = 0;
  query_view<Mut<A>>(state, world).for_each([&](Mut<A> a) { total += a.get().value; });
  // Each of the 15 rows must gain 1000 exactly once; the rest is 0 to 9, which is 45, and 100 to
  // 104, which is 510. A row missed or visited twice would shift the total by 1000.
  EXPECT_EQ(total, 15 * 1000 + 45 + 510);
}

}  // namespace
}  // namespace query_test_local
