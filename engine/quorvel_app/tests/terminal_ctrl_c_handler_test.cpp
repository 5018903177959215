// The handler and its thread are process-wide and never removed, so each scenario runs in a
// forked child and reports back through its exit code and standard error stream.
#include "quorvel_app/terminal_ctrl_c_handler.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "quorvel_utils/log.hpp"
#include "quorvel_utils/test_conditions.hpp"
#include "quorvel_utils/testing.hpp"

namespace terminal_ctrl_c_handler_test_local {
namespace {

namespace ctrl_c = quorvel_app::terminal_ctrl_c_handler;
namespace log = quorvel_utils::log;
using ctrl_c::CtrlCInstall;
using ctrl_c::TerminalCtrlCHandlerPlugin;
using Kind = CtrlCInstall::Kind;

using quorvel_utils::testing::ChildRun;
using quorvel_utils::testing::run_in_child;

// Writes "LEVEL target: message" lines on the standard error stream.
class StderrSink : public log::Sink {
 public:
  bool enabled(const log::Metadata&) const override { return true; }
  void log(const log::Record& r) override {
    const std::string line =
        std::string(log::level_name(r.level())) + " " + std::string(r.target()) + ": " + std::string(r.message) + "\n";
    (void)!write(2, line.data(), line.size());
  }
};

#if defined(QUORVEL_TSAN)
// ThreadSanitizer refuses to start a thread in a child forked from a process that has threads,
// and these children start the handler's thread.
#define SKIP_WHERE_A_FORKED_CHILD_STARTS_THREADS() QUORVEL_SKIP_NOT_APPLICABLE() << "ThreadSanitizer: a thread started after a fork"
#else
#define SKIP_WHERE_A_FORKED_CHILD_STARTS_THREADS() (void)0
#endif

// The flag is set by another thread: wait for it, with a generous bound.
bool flag_set_eventually() {
  for (int i = 0; i < 10000; ++i) {
    if (TerminalCtrlCHandlerPlugin::exit_requested()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

void (*sigint_handler())(int) {
  struct sigaction current {};
  sigaction(SIGINT, nullptr, &current);
  return current.sa_handler;
}

const char* kSkipped =
    "INFO quorvel_app::terminal_ctrl_c_handler: Skipping installing `Ctrl+C` handler as one was already installed. "
    "Please call `TerminalCtrlCHandlerPlugin::gracefully_exit` in your own `Ctrl+C` handler if you want Quorvel to "
    "gracefully exit on `Ctrl+C`.\n";

TEST(CtrlC, RaisingSigintSetsTheFlagAndTheProcessLives) {
  SKIP_WHERE_A_FORKED_CHILD_STARTS_THREADS();
  ChildRun run = run_in_child([] {
    log::set_sink(std::make_shared<StderrSink>());
    const CtrlCInstall outcome = ctrl_c::install_ctrl_c_handler();
    ctrl_c::report_install_outcome(outcome);  // installed: nothing logged
    if (outcome.kind != Kind::Installed) return 10;
    if (TerminalCtrlCHandlerPlugin::exit_requested()) return 11;
    for (int i = 0; i < 3; ++i) raise(SIGINT);  // presses after the first change nothing more
    if (!flag_set_eventually()) return 12;
    // A second application in the process shares the flag and gets the INFO message.
    const CtrlCInstall again = ctrl_c::install_ctrl_c_handler();
    ctrl_c::report_install_outcome(again);
    return again.kind == Kind::AlreadyInstalled ? 0 : 13;
  });
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, kSkipped);
}

TEST(CtrlC, WaitingThreadIsNamed) {
  SKIP_WHERE_A_FORKED_CHILD_STARTS_THREADS();
  ChildRun run = run_in_child([] {
    if (ctrl_c::install_ctrl_c_handler().kind != Kind::Installed) return 10;
    // The thread names itself as it starts.
    for (int i = 0; i < 10000; ++i) {
      DIR* tasks = opendir("/proc/self/task");
      if (!tasks) return 11;
      bool found = false;
      while (dirent* entry = readdir(tasks)) {
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        if (comm && std::getline(comm, name) && name == "ctrl-c") found = true;
      }
      closedir(tasks);
      if (found) return 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 12;
  });
  EXPECT_EQ(run.exit_code, 0);
}

TEST(CtrlC, GracefullyExitSetsTheFlagLikeCtrlC) {
  ChildRun run = run_in_child([] {
    if (TerminalCtrlCHandlerPlugin::exit_requested()) return 10;
    TerminalCtrlCHandlerPlugin::gracefully_exit();
    return TerminalCtrlCHandlerPlugin::exit_requested() ? 0 : 11;
  });
  EXPECT_EQ(run.exit_code, 0);
}

std::atomic<int> g_own_handler_calls{0};
extern "C" void own_handler(int) { g_own_handler_calls.fetch_add(1); }

TEST(CtrlC, AnExistingSigintActionIsKept) {
  struct Case {
    const char* name;
    void (*action)(int);
  };
  const Case cases[] = {{"ignored", SIG_IGN}, {"own handler", &own_handler}};
  for (const Case& c : cases) {
    ChildRun run = run_in_child([&] {
      log::set_sink(std::make_shared<StderrSink>());
      signal(SIGINT, c.action);
      const CtrlCInstall outcome = ctrl_c::install_ctrl_c_handler();
      ctrl_c::report_install_outcome(outcome);
      if (outcome.kind != Kind::AlreadyInstalled) return 10;
      if (sigint_handler() != c.action) return 11;
      raise(SIGINT);
      if (c.action == &own_handler && g_own_handler_calls.load() != 1) return 12;
      return TerminalCtrlCHandlerPlugin::exit_requested() ? 13 : 0;
    });
    EXPECT_EQ(run.signal, 0) << c.name;
    EXPECT_EQ(run.exit_code, 0) << c.name;
    EXPECT_EQ(run.err, kSkipped) << c.name;
  }
}

int refuse_thread(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; }

TEST(CtrlC, WhenTheThreadCannotStartTheDefaultActionIsBack) {
  SKIP_WHERE_A_FORKED_CHILD_STARTS_THREADS();
  ChildRun run = run_in_child([] {
    log::set_sink(std::make_shared<StderrSink>());
    const CtrlCInstall outcome = ctrl_c::detail::install_with(&refuse_thread);
    ctrl_c::report_install_outcome(outcome);
    if (!(outcome == CtrlCInstall{Kind::SystemError, EAGAIN})) return 10;
    if (sigint_handler() != SIG_DFL) return 11;
    // Not marked installed: a later attempt can still succeed.
    if (ctrl_c::install_ctrl_c_handler().kind != Kind::Installed) return 12;
    return 0;
  });
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err,
            "WARN quorvel_app::terminal_ctrl_c_handler: Failed to set `Ctrl+C` handler: Ctrl-C error: Unexpected "
            "system error\n");

  // And the process then really ends on Ctrl+C, as it did before.
  ChildRun killed = run_in_child([] {
    (void)ctrl_c::detail::install_with(&refuse_thread);
    raise(SIGINT);
    return 0;
  });
  EXPECT_EQ(killed.signal, SIGINT);
}

}  // namespace
}  // namespace terminal_ctrl_c_handler_test_local
