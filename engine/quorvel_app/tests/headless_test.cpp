// A headless application in a fresh process (exec of this binary, so no pool threads are
// inherited): it builds its plugins, runs its start-up schedules once, updates until an
// exit event, and ends with that event's code.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "quorvel_app/app.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_app/terminal_ctrl_c_handler.hpp"
#include "quorvel_utils/test_conditions.hpp"

namespace headless {
// Systems take just the World, so the child body hands them the pipe's write end through this
// global, set before the app is built.
int g_ready_fd = -1;
int g_updates = 0;
void announce_ready(quorvel_ecs::World&) {
  char byte = 'r';
  (void)!write(g_ready_fd, &byte, 1);
}
void count_updates(quorvel_ecs::World&) { ++g_updates; }
}  // namespace headless
QUORVEL_SYSTEM(headless::announce_ready);
QUORVEL_SYSTEM(headless::count_updates);

namespace headless_test_local {
namespace {

using namespace quorvel_app;

constexpr const char* kChildVariable = "QUORVEL_APP_HEADLESS_CHILD_FD";

// Doubles as the child's entry point: in an ordinary run the variable is unset and the case skips,
// while the re-executed binary finds it set and runs the app.
TEST(HeadlessChild, Body) {
  const char* fd = std::getenv(kChildVariable);
  if (!fd) QUORVEL_SKIP_NOT_APPLICABLE() << "runs only as the child of Headless.CtrlCEndsTheAppWithCode130";
  headless::g_ready_fd = std::atoi(fd);
  App app;
  app.add_plugins(terminal_ctrl_c_handler::TerminalCtrlCHandlerPlugin{});
  app.add_systems(Startup{}, quorvel_ecs::system::make_system<&headless::announce_ready>());
  app.add_systems(Update{}, quorvel_ecs::system::make_system<&headless::count_updates>());
  app.set_runner(&app::run_until_exit);
  AppExit exit = app.run();
  // Leaves at once with the app's own code, so gtest can't replace it with its pass or fail
  // result. With no update counted the code is 99, which the parent's check for 130 rejects.
  std::_Exit(headless::g_updates > 0 ? exit.code : 99);
}

TEST(Headless, CtrlCEndsTheAppWithCode130) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // Descriptors from pipe() stay open across exec, so passing the number is enough: 4 travels as
    // "4" and atoi turns it back.
    setenv(kChildVariable, std::to_string(fds[1]).c_str(), 1);
    execl("/proc/self/exe", "quorvel_app_tests", "--gtest_filter=HeadlessChild.Body", static_cast<char*>(nullptr));
    _exit(98);
  }
  // While the parent kept its own write end open, read() would block forever if the child died
  // early; with it closed, read() returns 0 and the assertion fails.
  close(fds[1]);
  char byte = 0;
  ASSERT_EQ(read(fds[0], &byte, 1), 1) << "the child never ran its start-up schedule";
  close(fds[0]);
  ASSERT_EQ(kill(pid, SIGINT), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 130);
}

}  // namespace
}  // namespace headless_test_local
