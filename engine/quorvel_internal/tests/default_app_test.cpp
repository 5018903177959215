// An application with the whole default group, in a fresh process (exec of this binary): the
// group installs process-wide logging, pools and the Ctrl+C handler. It opens its primary window
// on the X display (skipped without one) and ends itself after a few frames.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "quorvel_app/app.hpp"
#include "quorvel_app/event_registry.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_core/quorvel_core.hpp"
#include "quorvel_ecs/event/writer.hpp"
#include "quorvel_internal/default_plugins.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_time/plugin.hpp"
#include "quorvel_utils/test_conditions.hpp"
#include "quorvel_utils/testing.hpp"

namespace default_app_test {

constexpr std::uint32_t kFrames = 5;

// The shell's loop runs until every window is closed; the test ends it instead.
void exit_after_frames(quorvel_ecs::Res<quorvel_core::FrameCount> frames,
                       quorvel_ecs::event::EventWriter<quorvel_app::AppExit> exits) {
  if (frames->count + 1 >= kFrames) exits.send(quorvel_app::AppExit::success());
}

}  // namespace default_app_test

QUORVEL_SYSTEM(default_app_test::exit_after_frames);

namespace {

using default_app_test::kFrames;
constexpr const char* kChildVariable = "QUORVEL_INTERNAL_DEFAULT_APP_CHILD";

TEST(DefaultAppChild, Body) {
  if (!std::getenv(kChildVariable)) QUORVEL_SKIP_NOT_APPLICABLE() << "runs only as the child of DefaultApp.RunsOnceAndSucceeds";
  setenv("NO_COLOR", "1", 1);
  unsetenv("QUORVEL_LOG");
  quorvel_app::App app;
  app.add_plugins(quorvel_internal::DefaultPlugins{});
  app.add_systems(quorvel_app::Update{}, quorvel_ecs::system::make_system<&default_app_test::exit_after_frames>());
  const auto& order = *app.world().get_resource<quorvel_app::MainScheduleOrder>();
  bool ok = order.labels.size() == 8 && order.startup_labels.size() == 4;
  // The time plugin made the event update wait for fixed steps.
  ok = ok && app.world().contains_resource<quorvel_time::Time<>>() &&
       app.world().resource<quorvel_app::event_registry::EventRegistry>().should_update ==
           quorvel_app::event_registry::ShouldUpdateEvents::Waiting;
  ok = ok && app.sub_app_by_label(quorvel_render::RenderApp{}) != nullptr;
  // Success comes only from the exit the test sends after its frames.
  quorvel_app::AppExit exit = app.run();
  std::_Exit(ok && exit.is_success() ? 0 : 1);
}

TEST(DefaultApp, RunsOnceAndSucceeds) {
  if (!quorvel_utils::testing::x_display_answers()) QUORVEL_SKIP_MISSING() << "no X display (start Xvfb and set DISPLAY)";
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 2);
    setenv(kChildVariable, "1", 1);
    execl("/proc/self/exe", "quorvel_internal_tests", "--gtest_filter=DefaultAppChild.Body",
          static_cast<char*>(nullptr));
    _exit(98);
  }
  close(fds[1]);
  std::string err;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) err.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << err;
  // The system information line, through the pipeline the group installed first.
  EXPECT_NE(err.find(" INFO quorvel_diagnostic::system_information_diagnostics_plugin::internal: SystemInfo { os: "),
            std::string::npos)
      << err;
}

}  // namespace
