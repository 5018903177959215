/*
 * Runs the parent check by hand against small worlds and compares the captured log with the
 * expected warnings. The fixture supplies a world with the report resource in place and a log
 * capture at warning level. The first test covers the enabled switch and the once-per-entity rule,
 * the second which links a run examines.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvel_ecs/world.hpp"
#include "quorvel_hierarchy/quorvel_hierarchy.hpp"
#include "quorvel_utils/testing.hpp"

namespace quorvel_hierarchy::check_test {
struct Propagated {};
struct Label {
  std::string text;
};
}  // namespace quorvel_hierarchy::check_test
QUORVEL_TYPE(quorvel_hierarchy::check_test::Propagated);
QUORVEL_TYPE(quorvel_hierarchy::check_test::Label);

namespace valid_parent_check_test_local {
namespace {

using namespace quorvel_hierarchy;
using namespace quorvel_hierarchy::valid_parent_check_plugin;
using quorvel_ecs::Entity;
using quorvel_ecs::World;
using quorvel_hierarchy::check_test::Label;
using quorvel_hierarchy::check_test::Propagated;
using quorvel_utils::testing::ScopedLogCapture;

// Matches the NameReader signature so that it can be passed to the check. The returned pointer
// refers to text inside the stored Label, and null makes the warning fall back to the entity id.
const std::string* label_of(const World& world, Entity e) {
  const Label* l = world.get<Label>(e);
  return l ? &l->text : nullptr;
}

struct Check : ::testing::Test {
  World world;
  ScopedLogCapture logs{quorvel_utils::log::LevelFilter::Warn};
  void SetUp() override { init_report_resource<Propagated>(world); }
  // Builds the whole expected message; only the subject varies, either "Entity " plus the id or
  // "The Nova entity".
  std::string warning(const std::string& who) {
    return "warning[B0004]: " + who +
           " with the Propagated component has a parent without Propagated.\nThis will cause "
           "inconsistent behaviors! See: " +
           quorvel_ecs::world::error_page_url("b0004");
  }
};

TEST_F(Check, OffByDefaultThenReportsEachBadLinkOnce) {
  Entity bare = world.spawn_empty().id();
  Entity good = world.spawn(Propagated{}).id();
  Entity bad = world.spawn(std::tuple{Propagated{}, Parent{bare}}).id();
  Entity fine = world.spawn(std::tuple{Propagated{}, Parent{good}}).id();
  Entity no_t = world.spawn(Parent{bare}).id();
  Entity named = world.spawn(std::tuple{Propagated{}, Parent{bare}, Label{"Nova"}}).id();
  (void)fine, (void)no_t;
  CheckHierarchyComponentHasValidParent<Propagated> check(world, &label_of);
  // A disabled run returns before it moves the last-run tick, so the links spawned above still
  // count as new once the switch is turned on below.
  EXPECT_FALSE(check.run_if_enabled(world));
  EXPECT_TRUE(logs->records().empty());

  world.resource<ReportHierarchyIssue<Propagated>>().enabled = true;
  EXPECT_TRUE(check.run_if_enabled(world));
  // Of the five entities only two qualify: one has a parent holding the component, one lacks the
  // component itself, and the bare one has neither component nor parent.
  EXPECT_EQ(logs->messages(), (std::vector{warning("Entity " + bad.to_string()), warning("The Nova entity")}));
  EXPECT_EQ(logs->records()[0].target, "quorvel_hierarchy::valid_parent_check_plugin");

  // Re-attached to another parent without the component: not reported again.
  Entity other = world.spawn_empty().id();
  // Writing through get_mut marks the link as changed, so the next run examines it again and only
  // the reported set keeps it silent.
  world.get_mut<Parent>(bad)->parent = other;
  world.get_mut<Parent>(named)->parent = other;
  check.run_if_enabled(world);
  EXPECT_EQ(logs->records().size(), 2u);
}

TEST_F(Check, DeadParentCountsAsMissingAndOnlyChangedLinksAreExamined) {
  CheckHierarchyComponentHasValidParent<Propagated> check(world);
  Entity good = world.spawn(Propagated{}).id();
  Entity child = world.spawn(std::tuple{Propagated{}, Parent{good}}).id();
  check.run(world);
  EXPECT_TRUE(logs->records().empty());
  // The parent is now invalid, but neither the child's link nor its own component is newer than
  // the last run, so the check passes it over.
  world.entity_mut(good).remove<Propagated>();  // the child's link did not change
  check.run(world);
  EXPECT_TRUE(logs->records().empty());
  Entity gone = world.spawn_empty().id();
  world.despawn(gone);
  // A despawned id is not among the holders of the component, so it is treated like a living
  // parent without it.
  world.get_mut<Parent>(child)->parent = gone;
  check.run(world);
  EXPECT_EQ(logs->messages(), std::vector{warning("Entity " + child.to_string())});
}

}  // namespace
}  // namespace valid_parent_check_test_local
