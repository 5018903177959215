/*
 * Checks how create_monitors keeps Monitor entities in step with the displays the OS reports. Each
 * call gets the full current list and an optional primary display; the function matches it against
 * the pairs of handle and entity in ShellMonitors, spawns what is new, updates what is known and
 * despawns what has gone. The tests call it repeatedly on one world and compare the entities
 * before and after.
 */
#include <gtest/gtest.h>

#include "quorvel_ecs/world.hpp"
#include "quorvel_shell/shell_monitors.hpp"
#include "quorvel_shell/state.hpp"
#include "quorvel_utils/testing.hpp"
#include "quorvel_window/monitor.hpp"

using namespace quorvel_shell;
using quorvel_window::monitor::Monitor;
using quorvel_window::monitor::PrimaryMonitor;

namespace {

// The identity is what makes two handles the same display, so calling this twice with one id
// describes one display.
shell::MonitorHandle display(std::string id, std::uint32_t width) {
  shell::MonitorInfo info;
  info.identity = id;
  info.name = "Display " + id;
  info.size = {width, 1080};
  info.position = {-1920, 0};
  info.scale_factor = 1.25;
  info.video_modes = {{{width, 1080}, 24, 60000, id}};
  return shell::MonitorHandle(std::move(info));
}

TEST(CreateMonitors, FollowsTheDisplaysTheOsReports) {
  quorvel_ecs::World world;
  auto a = display("a", 1920), b = display("b", 2560);
  state::create_monitors(world, {a, b}, b);
  // A copy, so the entities of the first call can still be compared after the second call has
  // changed the resource.
  auto known = world.resource<ShellMonitors>().monitors;
  ASSERT_EQ(known.size(), 2u);
  const Monitor* ma = world.get<Monitor>(known[0].second);
  ASSERT_TRUE(ma);
  EXPECT_EQ(ma->name, "Display a");
  EXPECT_EQ(ma->physical_width, 1920u);
  EXPECT_EQ(ma->physical_position, (std::pair<std::int32_t, std::int32_t>{-1920, 0}));
  EXPECT_EQ(ma->scale_factor, 1.25);
  ASSERT_EQ(ma->video_modes.size(), 1u);
  EXPECT_EQ(ma->video_modes[0].refresh_rate_millihertz, 60000u);
  // Being primary is a marker component on the entity; only b, passed as the last argument, has
  // it.
  EXPECT_FALSE(world.get<PrimaryMonitor>(known[0].second));
  EXPECT_TRUE(world.get<PrimaryMonitor>(known[1].second));

  // Known displays are not spawned again; a vanished one is despawned.
  quorvel_utils::testing::ScopedLogCapture logs(quorvel_utils::log::LevelFilter::Info);
  state::create_monitors(world, {b}, b);
  auto now = world.resource<ShellMonitors>().monitors;
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now[0].second, known[1].second);
  EXPECT_FALSE(world.contains_entity(known[0].second));
  // The capture starts after the first call, so this single message also shows that nothing was
  // logged for b, which stayed.
  EXPECT_EQ(logs->messages(), std::vector<std::string>{"Monitor removed " + known[0].second.debug_format()});
}

TEST(CreateMonitors, ADisplayListedTwiceAndAnEntityDespawnedElsewhere) {
  quorvel_ecs::World world;
  auto a = display("a", 1920), b = display("b", 2560);
  // The second a finds the entry made by the first, so three handles give two entities. With no
  // primary display given, neither is marked.
  state::create_monitors(world, {a, b, a}, std::nullopt);
  auto known = world.resource<ShellMonitors>().monitors;
  ASSERT_EQ(known.size(), 2u);
  EXPECT_FALSE(world.get<PrimaryMonitor>(known[0].second));
  EXPECT_FALSE(world.get<PrimaryMonitor>(known[1].second));
  EXPECT_EQ(world.resource<ShellMonitors>().monitor_at(1), b);
  // With two entries, index 2 is one past the end and gives nullopt.
  EXPECT_EQ(world.resource<ShellMonitors>().monitor_at(2), std::nullopt);
  EXPECT_EQ(world.resource<ShellMonitors>().monitor_of(known[0].second), a);

  // ShellMonitors still holds an entry for this entity. The next call has to drop it without
  // stumbling over an entity that is already gone.
  world.despawn(known[0].second);
  state::create_monitors(world, {b}, std::nullopt);
  ASSERT_EQ(world.resource<ShellMonitors>().monitors.size(), 1u);
  EXPECT_EQ(world.resource<ShellMonitors>().monitors[0].second, known[1].second);
  // An empty list means that no display is left, so the last entity goes too.
  state::create_monitors(world, {}, std::nullopt);
  EXPECT_TRUE(world.resource<ShellMonitors>().monitors.empty());
  EXPECT_FALSE(world.contains_entity(known[1].second));
}

// A display that moved or changed its mode keeps its entity, which then describes it as it is.
TEST(CreateMonitors, AKnownDisplayThatMovedIsDescribedAsItIsNow) {
  quorvel_ecs::World world;
  state::create_monitors(world, {display("a", 1920)}, std::nullopt);
  const auto entity = world.resource<ShellMonitors>().monitors[0].second;
  shell::MonitorInfo moved;
  moved.identity = "a";
  moved.size = {1280, 720};
  moved.position = {1600, 0};
  moved.video_modes = {{{1280, 720}, 24, 60000, "a"}};
  // A new handle with other data but the identity "a", which is enough for it to count as the
  // known display.
  state::create_monitors(world, {shell::MonitorHandle(moved)}, std::nullopt);
  const auto& known = world.resource<ShellMonitors>().monitors;
  ASSERT_EQ(known.size(), 1u);
  EXPECT_EQ(known[0].second, entity);
  // The stored handle is replaced along with the component; otherwise lookups through
  // ShellMonitors would go on giving the old position.
  EXPECT_EQ(known[0].first.position().x, 1600);
  const Monitor* m = world.get<Monitor>(entity);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->physical_width, 1280u);
  EXPECT_EQ(m->physical_position, (std::pair<std::int32_t, std::int32_t>{1600, 0}));
  // The old 1920 by 1080 mode is gone: the list is replaced, not added to.
  ASSERT_EQ(m->video_modes.size(), 1u);
  EXPECT_EQ(m->video_modes[0].physical_size, (std::pair<std::uint32_t, std::uint32_t>{1280, 720}));
}

}  // namespace
