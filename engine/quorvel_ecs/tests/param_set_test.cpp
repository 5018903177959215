/*
 * Checks ParamSet, which lets a system hold parameters that would conflict side by side by handing
 * them out through get<I>(). Small systems combine sets with other parameters; initializing one
 * either succeeds or panics with a conflict message. Some are also run to see the members' effect
 * on the world. What the members need, be it component access, deferred work or the main thread,
 * has to count for the system as a whole.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/param_set.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_utils/testing.hpp"
#include "test_components.hpp"

using namespace quorvel_ecs;
using ecs_test::A;
using ecs_test::B;
using quorvel_utils::testing::panic_text;
using system::FunctionSystem;

namespace param_set_test {
struct Score {
  int value = 0;
};
// A parameter that binds its system to the main thread.
struct MainThreadOnly {};
}  // namespace param_set_test

template <>
struct quorvel_ecs::system::SystemParamTraits<param_set_test::MainThreadOnly>
    : quorvel_ecs::system::system_param::ParamDefaults {
  using State = bool;
  static State init(World&, SystemMetadata& meta) {
    // Marked during initialization, so the binding is known before the system first runs.
    meta.mark_main_thread_only();
    return true;
  }
  static param_set_test::MainThreadOnly fetch(State&, const SystemMetadata&, world::SharedWorldView, Tick) {
    return {};
  }
};

namespace param_set_test {

// Both members write A: one doubles every A, then the other adds one to those with a B.
void double_then_bump(ParamSet<Query<Mut<A>>, Query<Mut<A>, With<B>>> set) {
  // This loop ends before the next member is taken. The order shows in the result: an A of 5
  // beside a B becomes 10 and then 11, where the reverse would give 12.
  for (auto a : set.get<0>()) a->value *= 2;
  for (auto a : set.get<1>()) a->value += 1;
}
// The body is empty, here and in the systems below that only test initialization, because the
// parameter types alone decide about conflicts.
void reader_then_set(Query<const A&>, ParamSet<Query<Mut<A>>, Query<const B&>>) {}
void set_then_reader(ParamSet<Query<Mut<A>>, Query<const B&>>, Query<const A&>) {}
void set_then_other(ParamSet<Query<Mut<A>>, Query<Mut<A>>>, Query<Mut<B>>) {}
// One side requires a B and the other forbids it, so no entity can be in both queries.
void kept_apart(Query<const A&, Without<B>>, ParamSet<Query<Mut<A>, With<B>>, Query<Mut<A>, With<B>>>) {}
void resource_then_set(ResMut<Score>, ParamSet<Res<Score>>) {}
void set_of_resources(ParamSet<ResMut<Score>, Res<Score>>) {}
void commands_in_a_set(ParamSet<Commands, Query<Mut<A>>> set) { set.get<0>().spawn(B{7}); }
void main_thread_member(ParamSet<MainThreadOnly>) {}
}  // namespace param_set_test

QUORVEL_TYPE(param_set_test::Score);
QUORVEL_TYPE(param_set_test::MainThreadOnly);
QUORVEL_SYSTEM(param_set_test::double_then_bump);
QUORVEL_SYSTEM(param_set_test::reader_then_set);
QUORVEL_SYSTEM(param_set_test::set_then_reader);
QUORVEL_SYSTEM(param_set_test::set_then_other);
QUORVEL_SYSTEM(param_set_test::kept_apart);
QUORVEL_SYSTEM(param_set_test::resource_then_set);
QUORVEL_SYSTEM(param_set_test::set_of_resources);
QUORVEL_SYSTEM(param_set_test::commands_in_a_set);
QUORVEL_SYSTEM(param_set_test::main_thread_member);

namespace {
using namespace param_set_test;

TEST(ParamSet, HandsOutConflictingQueriesOneAtATime) {
  World world;
  Entity plain = world.spawn(A{3}).id();
  Entity with_b = world.spawn(std::tuple{A{5}, B{}}).id();
  FunctionSystem<&double_then_bump> s;
  s.initialize(world);
  s.run(world);
  EXPECT_EQ(world.get<A>(plain)->value, 6);
  EXPECT_EQ(world.get<A>(with_b)->value, 11);
  // The system writes A as far as the rest of the schedule is concerned.
  ComponentId a = *world.component_id<A>();
  EXPECT_TRUE(s.declared_access().has_component_write(a));
  // One key for each archetype whose A is written, {A} and {A, B}. The second member also writes
  // in {A, B} but adds no further key.
  EXPECT_EQ(s.archetype_access().component_write_set.count_ones(), 2u);
  // An archetype made after set-up reaches the members too.
  Entity late = world.spawn(std::tuple{A{1}, B{}, ecs_test::C{}}).id();
  s.run(world);
  // The new entity passes both members: 1 doubled is 2, plus one is 3.
  EXPECT_EQ(world.get<A>(late)->value, 3);
  // The entity without a B was only doubled again, from 6 to 12.
  EXPECT_EQ(world.get<A>(plain)->value, 12);
  EXPECT_EQ(s.archetype_access().component_write_set.count_ones(), 3u);
}

template <auto F>
std::optional<std::string> set_up_text() {
  // Yields the panic message, or no value if initialization succeeds. Each call has a world of its
  // own, so one case cannot affect the next.
  return panic_text([] {
    World world;
    FunctionSystem<F> s;
    s.initialize(world);
  });
}

// The members are tested against the system's other parameters, before and after the set, and
// never against one another.
TEST(ParamSet, ConflictsAreReportedAgainstTheSystemsOtherParameters) {
  struct Case {
    const char* what;
    std::optional<std::string> text;
    // Each part must occur somewhere in the message, which leaves the rest of its wording free.
    std::vector<std::string> parts;  // none: no panic
  };
  // A conflicting member is reported as the query it is, not as the set around it, and the
  // parameter that comes later is the one named.
  const Case cases[] = {
      {"a member after a reader of what it writes", set_up_text<&reader_then_set>(),
       {"error[B0001]: Query<&mut ecs_test::A, ()> in system param_set_test::reader_then_set accesses component(s) "
        "ecs_test::A in a way that conflicts with a previous system parameter."}},
      {"a reader after a member that writes", set_up_text<&set_then_reader>(),
       {"error[B0001]: Query<&ecs_test::A, ()> in system param_set_test::set_then_reader accesses component(s) "
        "ecs_test::A in a way that conflicts with a previous system parameter."}},
      {"a resource member after a writer of it", set_up_text<&resource_then_set>(),
       {"error[B0002]: ", "param_set_test::resource_then_set"}},
      {"members that conflict, then an unrelated query", set_up_text<&set_then_other>(), {}},
      {"members kept apart from the other query by filters", set_up_text<&kept_apart>(), {}},
      {"a resource written and read inside one set", set_up_text<&set_of_resources>(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.parts.empty()) {
      EXPECT_EQ(c.text, std::nullopt);
      continue;
    }
    if (!c.text) {
      // Reported without ending the test, so the remaining cases are still checked; the continue
      // avoids reading an absent text.
      ADD_FAILURE() << "no panic";
      continue;
    }
    for (const std::string& part : c.parts) EXPECT_NE(c.text->find(part), std::string::npos) << *c.text;
  }
}

TEST(ParamSet, MembersDeferredWorkAndThreadBindingReachTheSystem) {
  World world;
  FunctionSystem<&commands_in_a_set> commands;
  commands.initialize(world);
  EXPECT_TRUE(commands.has_deferred_work());
  // Deferred work alone does not tie a system to the main thread.
  EXPECT_TRUE(commands.may_run_off_main_thread());
  commands.run(world);
  // The world began empty, so the one entity is the B spawned by the member, and the run itself
  // has applied the command.
  ASSERT_EQ(world.entities().len(), 1u);

  FunctionSystem<&main_thread_member> bound;
  bound.initialize(world);
  EXPECT_FALSE(bound.may_run_off_main_thread());
  EXPECT_FALSE(bound.has_deferred_work());
}

}  // namespace
