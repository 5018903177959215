/*
 * Tests how component types are registered, how their required components are worked out, and
 * which constructor supplies the values. Small types in namespace req form chains, ties and
 * cycles, and C can be reached along several paths whose constructors return different numbers, so
 * the value found on an entity tells which path won. Registration records depths and constructors,
 * spawning and inserting use them, and the checks look at both sides. A requirement added at run
 * time has to come before an archetype holds the requiring type. The last tests cover bundles:
 * their duplicate check, their descriptors and the order of their members.
 */
#include <gtest/gtest.h>

#include "quorvel_ecs/world.hpp"
#include "quorvel_utils/testing.hpp"
#include "test_components.hpp"

using namespace quorvel_ecs;
using world::detail::WorldInternals;

namespace req {
struct C {
  // Differs from 20, 31, 32 and 99, so a C built by its default constructor instead of a recorded
  // one would show.
  int value = 1;
};
inline C c_from_b() { return C{20}; }
inline C c_from_b1() { return C{31}; }
inline C c_from_b2() { return C{32}; }
inline C c_own() { return C{99}; }
struct B {
  using Requires = component::Requires<component::WithValue<C, &c_from_b>>;
};
// Names only B, so it gains C at second hand: B at depth 0, C at depth 1 with the value 20.
struct A {
  using Requires = component::Requires<B>;
};
// A's own requirement of C, named after and before B.
struct OwnAfter {
  using Requires = component::Requires<B, component::WithValue<C, &c_own>>;
};
// Same requirements as OwnAfter in the opposite order. Both must give 99, since C at depth 0 beats
// C at depth 1 whichever is named first.
struct OwnBefore {
  using Requires = component::Requires<component::WithValue<C, &c_own>, B>;
};
struct B1 {
  using Requires = component::Requires<component::WithValue<C, &c_from_b1>>;
};
struct B2 {
  using Requires = component::Requires<component::WithValue<C, &c_from_b2>>;
};
// Reaches C at depth 1 through B1 (31) and again through B2 (32), a tie that depth alone can't
// settle.
struct TwoParents {
  using Requires = component::Requires<B1, B2>;
};
struct R {
  // R is required without a constructor function, so finding 7 on an entity means it was default
  // constructed.
  int value = 7;
};
struct S {
  int value = 8;
};
struct T {};
struct Mid {
  using Requires = component::Requires<T>;
};
struct Top {
  using Requires = component::Requires<Mid>;
};
// Declared ahead because CycA names it before its definition; the two then require each other.
struct CycB;
struct CycA {
  using Requires = component::Requires<CycB>;
};
struct CycB {
  using Requires = component::Requires<CycA>;
};
struct SelfReq {
  using Requires = component::Requires<SelfReq>;
};
struct SparseReq {
  static constexpr StorageKind STORAGE = StorageKind::SparseSet;
  int value = 5;
};
struct NeedsSparse {
  using Requires = component::Requires<SparseReq>;
};
}  // namespace req

QUORVEL_TYPE(req::A);
QUORVEL_TYPE(req::B);
QUORVEL_TYPE(req::C);
QUORVEL_TYPE(req::OwnAfter);
QUORVEL_TYPE(req::OwnBefore);
QUORVEL_TYPE(req::B1);
QUORVEL_TYPE(req::B2);
QUORVEL_TYPE(req::TwoParents);
QUORVEL_TYPE(req::R);
QUORVEL_TYPE(req::S);
QUORVEL_TYPE(req::T);
QUORVEL_TYPE(req::Mid);
QUORVEL_TYPE(req::Top);
QUORVEL_TYPE(req::CycA);
QUORVEL_TYPE(req::CycB);
QUORVEL_TYPE(req::SelfReq);
QUORVEL_TYPE(req::SparseReq);
QUORVEL_TYPE(req::NeedsSparse);

namespace {

// GoogleTest builds a new fixture for each test, so ids start over and an archetype made by one
// test can't block a requirement added in another.
struct RegistryTest : ::testing::Test {
  World world;
  template <class X>
  ComponentId id() {
    return world.register_component<X>();
  }
  // Returns how many types stand between Of and Req: 0 when Of names Req itself, 1 when one other
  // type lies between, nullopt when Req is not required. Registers both types as a side effect.
  template <class Of, class Req>
  std::optional<uint16_t> depth() {
    // Both ids first: registering a type may grow the registry and move the info of the other.
    const ComponentId of = id<Of>();
    const ComponentId req = id<Req>();
    const component::RequirementEntry* e = world.components().get_info(of).required_components().get(req);
    if (!e) return std::nullopt;
    return e->depth;
  }
  // Looks in the reverse direction: is x listed among the types that require Of? The argument x
  // has been registered before the body runs, so the info is fetched after both registrations.
  template <class Of>
  bool required_by(ComponentId x) {
    return world.components().get_info(id<Of>()).required_by().count(x) != 0;
  }
};

TEST_F(RegistryTest, IdsAreDenseSharedWithResourcesAndStable) {
  // A new world already holds four ids, so the first type registered below gets 4.
  EXPECT_EQ(world.components().len(), 4u);
  ComponentId r = world.register_resource<ecs_test::B>();
  ComponentId a = id<ecs_test::A>();
  EXPECT_EQ(r, 4u);
  EXPECT_EQ(a, 5u);
  EXPECT_EQ(id<ecs_test::A>(), a);
  EXPECT_EQ(world.components().len(), 6u);
  EXPECT_NE(id<ecs_test::B>(), r);  // component and resource of one type: two ids
  // This reference is finished with before Marker is registered below, because a registration may
  // move the infos.
  const auto& info = world.components().get_info(a);
  EXPECT_EQ(info.name(), "ecs_test::A");
  EXPECT_EQ(info.layout(), (storage::ItemLayout{sizeof(int), alignof(int)}));
  const auto& marker = world.components().get_info(id<ecs_test::Marker>());
  // Marker takes no room in storage: its size is recorded as 0, though sizeof is never 0 for a C++
  // type, and there is no drop function to call.
  EXPECT_EQ(marker.layout(), (storage::ItemLayout{0, 1}));
  EXPECT_EQ(marker.drop_fn(), nullptr);
  EXPECT_NE(world.components().get_info(id<ecs_test::Tracked>()).drop_fn(), nullptr);
}

TEST_F(RegistryTest, SparseSetTypesGetTheirSetAtRegistration) {
  size_t before = WorldInternals::storages(world).sparse_sets.len();
  ComponentId s = id<ecs_test::Sparse>();
  EXPECT_EQ(WorldInternals::storages(world).sparse_sets.len(), before + 1);
  EXPECT_NE(WorldInternals::storages(world).sparse_sets.get(s), nullptr);
  size_t tables = WorldInternals::storages(world).tables.len();
  // Registering C adds no table, in contrast to the sparse set that appeared as soon as Sparse was
  // registered.
  id<ecs_test::C>();
  EXPECT_EQ(WorldInternals::storages(world).tables.len(), tables);
}

TEST_F(RegistryTest, RequiringTypeGetsTheLowestIdThenItsRequirementsInRoutineOrder) {
  ComponentId a = id<req::A>();
  EXPECT_EQ(a, 4u);
  // B and C are only looked up here, so their having ids shows that registering A registered them
  // too.
  EXPECT_EQ(world.component_id<req::B>(), 5u);
  EXPECT_EQ(world.component_id<req::C>(), 6u);
}

TEST_F(RegistryTest, TransitiveDepthsAndRequiredBy) {
  EXPECT_EQ((depth<req::A, req::B>()), 0);
  EXPECT_EQ((depth<req::A, req::C>()), 1);
  EXPECT_TRUE(required_by<req::B>(id<req::A>()));
  EXPECT_TRUE(required_by<req::C>(id<req::B>()));
  // C lists A as well as B, although A reaches it only through B.
  EXPECT_TRUE(required_by<req::C>(id<req::A>()));
}

// The constructor recorded for C decides the value an entity gains.
template <class X>
int spawned_c(World& world) {
  // X must require C, because the result of get is dereferenced without a check.
  Entity e = world.spawn(X{}).id();
  return world.get<req::C>(e)->value;
}

TEST_F(RegistryTest, DepthRuleChoosesTheMostSpecificConstructor) {
  // B would supply 20 at depth 1, but the type's own entry at depth 0 supplies 99.
  EXPECT_EQ(spawned_c<req::OwnAfter>(world), 99);
  EXPECT_EQ((depth<req::OwnAfter, req::C>()), 0);
  EXPECT_EQ(spawned_c<req::OwnBefore>(world), 99);
  EXPECT_EQ((depth<req::OwnBefore, req::C>()), 0);
  // Equal depth: the first recorded (through B1) stays.
  EXPECT_EQ(spawned_c<req::TwoParents>(world), 31);
  EXPECT_EQ((depth<req::TwoParents, req::C>()), 1);
}

// An insert into an entity gains the required components it lacks, with their recorded
// values and the insert's ticks, and keeps the ones it has; the second insert of each kind
// takes the edge the first one made.
TEST_F(RegistryTest, InsertGainsOnlyTheRequiredComponentsTheEntityLacks) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Entity bare = world.spawn(ecs_test::A{1}).id();
    Entity with_c = world.spawn(std::tuple{ecs_test::A{2}, req::C{5}}).id();
    // Tick 40 in round 0 and 41 in round 1, so the added tick read below ties the gained C to this
    // round's insert.
    world.set_change_tick(Tick(uint32_t(40 + round)));
    world.entity_mut(bare).insert(req::OwnAfter{});
    world.entity_mut(with_c).insert(req::OwnAfter{});
    ASSERT_NE(world.get<req::B>(bare), nullptr);
    ASSERT_NE(world.get<req::C>(bare), nullptr);
    EXPECT_EQ(world.get<req::C>(bare)->value, 99);
    EXPECT_EQ(world.get_ticks_by_id(bare, id<req::C>())->added.get(), uint32_t(40 + round));
    EXPECT_NE(world.get<req::B>(with_c), nullptr);
    // The C given at spawn stays 5; a run of the requirement's constructor over it would leave 99.
    EXPECT_EQ(world.get<req::C>(with_c)->value, 5);
    EXPECT_EQ(world.get<ecs_test::A>(with_c)->value, 2);
  }
}

TEST_F(RegistryTest, RuntimeRequirement) {
  // Top requires Mid (0) which requires T: Top has T at depth 1.
  ASSERT_EQ((depth<req::Top, req::T>()), 1);
  // T now requires R; Top reaches R through Mid, at Mid's depth of T plus one plus one.
  EXPECT_EQ((world.add_required_component<req::T, req::R>()), std::nullopt);
  EXPECT_EQ((depth<req::T, req::R>()), 0);
  EXPECT_EQ((depth<req::Mid, req::R>()), 1);
  EXPECT_EQ((depth<req::Top, req::R>()), 2);
  // Then R requires S: every type that reaches R must reach S too.
  EXPECT_EQ((world.add_required_component<req::R, req::S>()), std::nullopt);
  // S lies one step past R, so R's depths of 0, 1 and 2 become 1, 2 and 3 for S.
  EXPECT_EQ((depth<req::T, req::S>()), 1);
  EXPECT_EQ((depth<req::Mid, req::S>()), 2);
  EXPECT_EQ((depth<req::Top, req::S>()), 3);
  Entity e = world.spawn(req::Top{}).id();
  EXPECT_NE(world.get<req::S>(e), nullptr);
  EXPECT_EQ(world.get<req::R>(e)->value, 7);
}

TEST_F(RegistryTest, RuntimeRequirementDuplicateAndInheritedAndArchetypeExists) {
  // Mid declares T itself.
  auto dup = ((world.add_required_component<req::Mid, req::T>()));
  ASSERT_TRUE(dup.has_value());
  EXPECT_EQ(dup->debug_format(), "DuplicateRegistration(" + component::component_id_text(id<req::Mid>()) + ", " +
                                     component::component_id_text(id<req::T>()) + ")");
  // Top only inherits T: the entry becomes its own, depth 0.
  EXPECT_EQ((world.add_required_component<req::Top, req::T>()), std::nullopt);
  EXPECT_EQ((depth<req::Top, req::T>()), 0);
  // Spawning creates an archetype that holds A, after which A can gain no new requirement: the
  // entities already there would lack it.
  world.spawn(ecs_test::A{});
  auto exists = ((world.add_required_component<ecs_test::A, req::S>()));
  ASSERT_TRUE(exists.has_value());
  EXPECT_EQ(exists->debug_format(), "ArchetypeExists(" + component::component_id_text(id<ecs_test::A>()) + ")");
  // The refused call leaves no entry behind.
  EXPECT_EQ((depth<ecs_test::A, req::S>()), std::nullopt);
}

TEST_F(RegistryTest, RequirementCyclesStopWithTheirPath) {
  EXPECT_PANIC(id<req::CycA>(), "Required components form a cycle: req::CycA -> req::CycB -> req::CycA");
}

TEST(Registry, SelfRequirementStops) {
  World world;
  EXPECT_PANIC(world.register_component<req::SelfReq>(),
               "Required components form a cycle: req::SelfReq -> req::SelfReq");
}

TEST_F(RegistryTest, RuntimeRequirementCycleStops) {
  // This link is legal alone. Making S require R then closes the loop, and the reported path
  // starts at S, the type being given the requirement.
  ASSERT_EQ((world.add_required_component<req::R, req::S>()), std::nullopt);
  EXPECT_PANIC((world.add_required_component<req::S, req::R>()),
               "Required components form a cycle: req::S -> req::R -> req::S");
}

TEST_F(RegistryTest, RemovingARequirerKeepsWhatItBrought) {
  Entity e = world.spawn(req::A{}).id();
  // Requirements act when a component is added. Removing A takes A alone, so B stays and C keeps
  // the 20 it was built with.
  world.entity_mut(e).remove<req::A>();
  EXPECT_EQ(world.get<req::A>(e), nullptr);
  EXPECT_NE(world.get<req::B>(e), nullptr);
  EXPECT_EQ(world.get<req::C>(e)->value, 20);
}

TEST_F(RegistryTest, SparseSetRequirementIsConstructedInItsSet) {
  Entity e = world.spawn(req::NeedsSparse{}).id();
  EXPECT_EQ(world.get<req::SparseReq>(e)->value, 5);
  // No tick passes between the spawn and this check, so a required component carries the same
  // added tick as the spawn.
  EXPECT_EQ(world.get_ticks_by_id(e, id<req::SparseReq>())->added, world.change_tick());
}

TEST(Bundles, DuplicateComponentsStopAtRegistration) {
  struct Case {
    std::function<void(World&)> spawn;
    const char* message;
  };
  // Each repeat after the first is listed, so three As name A twice. Nested tuples are checked as
  // one flat list, while the printed bundle name keeps the nesting.
  std::vector<Case> cases = {
      {[](World& w) {
         w.spawn(std::tuple{ecs_test::A{}, ecs_test::B{}, ecs_test::A{}});
       },
       "Bundle (ecs_test::A, ecs_test::B, ecs_test::A) has duplicate components: ecs_test::A"},
      {[](World& w) {
         w.spawn(std::tuple{ecs_test::A{}, ecs_test::A{}, ecs_test::A{}});
       },
       "Bundle (ecs_test::A, ecs_test::A, ecs_test::A) has duplicate components: ecs_test::A, ecs_test::A"},
      {[](World& w) {
         w.spawn(std::tuple{std::tuple{ecs_test::A{}, ecs_test::B{}}, ecs_test::B{}});
       },
       "Bundle ((ecs_test::A, ecs_test::B), ecs_test::B) has duplicate components: ecs_test::B"},
  };
  for (const Case& c : cases) {
    World world;
    EXPECT_PANIC(c.spawn(world), c.message);
    // Zero shows that the duplicates are caught before the bundle is recorded.
    EXPECT_EQ(WorldInternals::bundles(world).len(), 0u);
  }
}

TEST(Bundles, DescriptorListsExplicitThenRequired) {
  World world;
  auto& bundles = WorldInternals::bundles(world);
  auto& components = world.components();
  auto& sparse = WorldInternals::storages(world).sparse_sets;
  auto id = bundle::register_bundle<std::tuple<req::A, ecs_test::D>>(bundles, components, sparse);
  // Registering the same bundle type again finds the first descriptor, so the id is equal and the
  // count stays 1.
  EXPECT_EQ((bundle::register_bundle<std::tuple<req::A, ecs_test::D>>(bundles, components, sparse)), id);
  EXPECT_EQ(bundles.len(), 1u);
  const auto& info = bundles.get(id);
  EXPECT_EQ(info.explicit_count(), 2u);
  std::vector<ComponentId> required(info.required_components().begin(), info.required_components().end());
  // Sorting keeps the test independent of the descriptor's order. B got its id before C, so B
  // leads the expected list.
  std::sort(required.begin(), required.end());
  EXPECT_EQ(required, (std::vector<ComponentId>{*world.component_id<req::B>(), *world.component_id<req::C>()}));
  // Ids and constructors are parallel lists: entry k of one must belong to entry k of the other.
  // The comparison therefore uses the descriptor's own order, not the sorted copy.
  for (size_t k = 0; k < required.size(); ++k) {
    EXPECT_EQ(info.required_constructors()[k].component_id(), info.required_components()[k]);
  }
  // An explicit component is never also a requirement.
  auto with_c = bundle::register_bundle<std::tuple<req::A, req::C>>(bundles, components, sparse);
  // Only B is left, since C is now in the bundle itself.
  EXPECT_EQ(bundles.get(with_c).required_components().size(), 1u);
  auto empty = bundle::register_bundle<std::tuple<>>(bundles, components, sparse);
  EXPECT_TRUE(bundles.get(empty).contributed_components().empty());
}

TEST(Bundles, FirstExplicitComponentDecidesARequirementsConstructor) {
  World world;
  // B1 brings C from its own list, A brings it at depth 1 through B: bundle order wins.
  Entity e = world.spawn(std::tuple{req::A{}, req::B1{}}).id();
  // A comes first, so its C (20, depth 1) beats the one from B1 (31, depth 0). Depth is weighed
  // within one component's requirements, not between members of a bundle.
  EXPECT_EQ(world.get<req::C>(e)->value, 20);
  Entity f = world.spawn(std::tuple{req::B1{}, req::A{}}).id();
  EXPECT_EQ(world.get<req::C>(f)->value, 31);
}

}  // namespace
