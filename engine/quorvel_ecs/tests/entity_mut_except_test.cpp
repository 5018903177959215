/*
 * Tests a query term that gives mutable access to a whole entity except for a list of excluded
 * types. The example systems combine that term with others that overlap it or stay clear of it,
 * and init_text initializes one in a new world and returns the panic text, if there is one. The
 * remaining tests build a query state by hand, look at the access it declares, then read and write
 * components through its items, both by type and by id.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quorvel_ecs/query/entity_mut_except.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_utils/testing.hpp"
#include "test_components.hpp"

using namespace quorvel_ecs;
using namespace ecs_test;
using quorvel_utils::testing::panic_text;
using system::FunctionSystem;

namespace except_test {

// No world here registers this type, so a lookup by type has to cope with a component that has no
// id.
struct NeverRegistered {
  int value = 0;
};

using Others = EntityMutExcept<A, B>;

// Allowed: the shared reads of A and B overlap only with types that Others leaves out, both inside
// one query and between the two.
void reads_excluded_and_writes_the_rest(Query<std::tuple<const A&, const B&>>,
                                        Query<std::tuple<Entity, const A&, Others>>) {}
// Each query is valid alone; the conflict lies between the two parameters, since Others may write
// the C that the first one reads.
void writes_a_covered_component(Query<const C&>, Query<Others>) {}
// This system and the next hold the same conflict in both orders, because the panic names
// whichever term comes second.
void covered_term_before(Query<std::tuple<const C&, Others>>) {}
void covered_term_after(Query<std::tuple<Others, const C&>>) {}
// Allowed: Mut<A> writes exactly what Others gives up.
void excluded_term_after(Query<std::tuple<Others, Mut<A>>>) {}

}  // namespace except_test

QUORVEL_TYPE(except_test::NeverRegistered);
QUORVEL_SYSTEM(except_test::reads_excluded_and_writes_the_rest);
QUORVEL_SYSTEM(except_test::writes_a_covered_component);
QUORVEL_SYSTEM(except_test::covered_term_before);
QUORVEL_SYSTEM(except_test::covered_term_after);
QUORVEL_SYSTEM(except_test::excluded_term_after);

namespace entity_mut_except_test_local {
namespace {

using namespace except_test;

// Returns the text of the panic raised while F is initialized, or nullopt when F is accepted.
template <auto F>
std::optional<std::string> init_text() {
  World world;
  world.spawn(std::tuple{A{}, B{}, C{}});
  FunctionSystem<F> s;
  return panic_text([&] { s.initialize(world); });
}

TEST(EntityMutExcept, AccessCoversEverythingButTheExcludedTypes) {
  World world;
  const ComponentId a = world.register_component<A>();
  const ComponentId b = world.register_component<B>();
  const ComponentId c = world.register_component<C>();
  // The read of A comes from the first term alone. B, which only Others mentions, ends up with no
  // access at all.
  QueryState state = system::query::make_query_state<std::tuple<const A&, Others>>(world);
  const auto& access = state.access().access;
  EXPECT_TRUE(access.has_component_read(a));
  EXPECT_FALSE(access.has_component_write(a));
  EXPECT_FALSE(access.has_component_read(b));
  EXPECT_FALSE(access.has_component_write(b));
  // Any other id, registered now or later.
  for (size_t id : {c, c + 1, c + 100}) {
    // Here c + 1 and c + 100 have not been registered, so the access must be held as everything
    // except a few ids and not as a list of known ones.
    EXPECT_TRUE(access.has_component_read(id)) << id;
    EXPECT_TRUE(access.has_component_write(id)) << id;
  }
}

TEST(EntityMutExcept, ConflictsAreRefusedWhenTheSystemIsBuilt) {
  const std::string term = "`EntityMutExcept<(ecs_test::A, ecs_test::B)>`";
  struct Case {
    std::optional<std::string> text;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {init_text<&reads_excluded_and_writes_the_rest>(), std::nullopt},
      {init_text<&covered_term_before>(), term + " conflicts with a previous access in this query."},
      {init_text<&covered_term_after>(),
       "&ecs_test::C conflicts with a previous access in this query. Shared access cannot coincide with exclusive "
       "access."},
      {init_text<&excluded_term_after>(), std::nullopt},
  };
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].text, cases[i].expected) << "case " << i;
  // A conflict between parameters has a longer message, so only its code and the component's name
  // are checked.
  const std::optional<std::string> between = init_text<&writes_a_covered_component>();
  ASSERT_TRUE(between.has_value());
  EXPECT_NE(between->find("error[B0001]"), std::string::npos) << *between;
  EXPECT_NE(between->find(" ecs_test::C"), std::string::npos) << *between;
}

TEST(EntityMutExcept, ReachesTableAndSparseComponentsByTypeAndById) {
  World world;
  const Entity full = world.spawn(std::tuple{A{1}, B{2}, C{3}, Sparse{4}}).id();
  const Entity bare = world.spawn(std::tuple{A{5}}).id();
  const ComponentId a = *world.component_id<A>();
  const ComponentId c = *world.component_id<C>();
  const ComponentId sparse = *world.component_id<Sparse>();
  const ComponentId d = world.register_component<D>();  // registered, held by no entity
  QueryState state = system::query::make_query_state<std::tuple<Entity, Others>>(world);

  // Moves past the tick of the spawns; otherwise a changed tick equal to before would prove
  // nothing.
  world.increment_change_tick();
  const Tick before = world.change_tick();
  auto q = system::query::query_view<std::tuple<Entity, Others>>(state, world);
  int seen = 0;
  for (auto [entity, others] : q) {
    ++seen;
    EXPECT_EQ(others.id(), entity);
    // Excluded types are out of reach in every form.
    EXPECT_EQ(others.get<A>(), nullptr);
    EXPECT_FALSE(others.get_mut<B>().has_value());
    // Going by id must not get round the exclusion, even though the entity does hold A.
    EXPECT_EQ(others.get_by_id(a), nullptr);
    EXPECT_FALSE(others.contains_id(a));
    // Never registered, or registered but absent.
    EXPECT_EQ(others.get<NeverRegistered>(), nullptr);
    EXPECT_EQ(others.get_by_id(d), nullptr);
    // An id far beyond the registered ones gives null like an absent component.
    EXPECT_EQ(others.get_by_id(d + 1000), nullptr);
    if (entity == bare) {
      EXPECT_EQ(others.get<C>(), nullptr);
      EXPECT_FALSE(others.get_mut<Sparse>().has_value());
      // The entity with only A has nothing more to reach; the rest needs C and Sparse.
      continue;
    }
    ASSERT_NE(others.get<C>(), nullptr);
    EXPECT_EQ(others.get<C>()->value, 3);
    EXPECT_EQ(static_cast<const Sparse*>(others.get_by_id(sparse))->value, 4);
    // Access by id yields an untyped pointer, so the caller must cast to the type that the id
    // stands for.
    static_cast<C*>(others.get_mut_by_id(c))->value = 30;
    auto s = others.get_mut<Sparse>();
    ASSERT_TRUE(s.has_value());
    s->get_mut().value = 40;
  }
  EXPECT_EQ(seen, 2);
  EXPECT_EQ(world.get<C>(full)->value, 30);
  EXPECT_EQ(world.get<Sparse>(full)->value, 40);
  // Mutable access marks the component changed at the reading tick; reading does not.
  EXPECT_EQ(world.get_ticks_by_id(full, c)->changed, before);
  EXPECT_EQ(world.get_ticks_by_id(full, sparse)->changed, before);
  // A was never reached for writing, so it keeps the tick of its spawn.
  EXPECT_NE(world.get_ticks_by_id(full, a)->changed, before);
}

// Items kept after the look-up or the loop that made them still know what they exclude.
TEST(EntityMutExcept, ItemsOutliveTheLookUpAndTheLoopThatMadeThem) {
  World world;
  const Entity e = world.spawn(std::tuple{A{1}, C{3}}).id();
  const ComponentId a = *world.component_id<A>();
  const ComponentId c = *world.component_id<C>();
  QueryState state = system::query::make_query_state<Others>(world);
  auto q = system::query::query_view<Others>(state, world);
  std::vector<Others> kept;
  // The same entity is fetched by get, by single and by the loop. single fits here because exactly
  // one entity exists.
  kept.push_back(q.get(e).unwrap().get());
  kept.push_back(q.single().unwrap().get());
  for (Others item : q) kept.push_back(item);
  ASSERT_EQ(kept.size(), 3u);
  for (Others& item : kept) {
    // The exclusion still holds in the kept copy: A is refused while C can be reached.
    EXPECT_EQ(item.get_by_id(a), nullptr);
    EXPECT_EQ(static_cast<C*>(item.get_mut_by_id(c))->value, 3);
  }
}

}  // namespace
}  // namespace entity_mut_except_test_local
