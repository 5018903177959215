/*
 * Builds an app with the shell plugin over the fake back end and inspects the world right after
 * add_plugins, without ever running the app. One test covers what the build itself puts into the
 * world; the other covers a settings resource that was there first and must survive it.
 */
#include <gtest/gtest.h>

#include "quorvel_app/app.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_shell/state.hpp"
#include "quorvel_shell/event_loop.hpp"
#include "quorvel_shell/shell_monitors.hpp"
#include "quorvel_shell/plugin.hpp"
#include "quorvel_shell/settings.hpp"
#include "quorvel_shell/shell_windows.hpp"
#include "shell/fake_backend.hpp"

namespace {

quorvel_shell::ShellPlugin fake_plugin() {
  quorvel_shell::ShellPlugin p;
  // Keeps just the backend half of what create() returns. The controller is dropped, which is
  // enough because no event is scripted here.
  p.make_backend = [] { return shell::fake::create().backend; };
  return p;
}

TEST(ShellPluginBuild, CreatesItsResourcesAndTheEventLoop) {
  quorvel_app::App app;
  app.add_plugins(fake_plugin());
  auto& w = app.world();
  // ASSERT, because the next line dereferences the pointer.
  ASSERT_NE(w.get_non_send_resource<quorvel_shell::ShellWindows>(), nullptr);
  EXPECT_TRUE(w.get_non_send_resource<quorvel_shell::ShellWindows>()->empty());
  ASSERT_NE(w.get_non_send_resource<quorvel_shell::ShellEventLoop>(), nullptr);
  EXPECT_TRUE(w.get_non_send_resource<quorvel_shell::ShellEventLoop>()->loop.has_value());
  EXPECT_TRUE(w.resource<quorvel_shell::ShellMonitors>().monitors.empty());
  EXPECT_TRUE(w.contains_resource<quorvel_shell::state::CustomCursorCache>());
  EXPECT_EQ(w.resource<quorvel_shell::ShellSettings>().focused_mode, quorvel_shell::UpdateMode::continuous());
  // The proxy exists only once the runner has taken the loop.
  EXPECT_FALSE(w.contains_resource<quorvel_shell::EventLoopProxyWrapper>());
}

TEST(ShellPluginBuild, KeepsSettingsInsertedBefore) {
  quorvel_app::App app;
  quorvel_shell::ShellSettings mine;
  mine.focused_mode = quorvel_shell::UpdateMode::reactive_low_power(quorvel_utils::Duration::from_secs(2));
  // Has to come before add_plugins, since that order is what the test is about.
  app.insert_resource(mine);
  app.add_plugins(fake_plugin());
  EXPECT_EQ(app.world().resource<quorvel_shell::ShellSettings>().focused_mode, mine.focused_mode);
}

}  // namespace
