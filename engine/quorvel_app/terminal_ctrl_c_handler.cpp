/*
 * Turns SIGINT into a flag that the update loop can read. The signal handler posts a semaphore, a
 * detached thread wakes and sets the flag, and the `exit_on_flag` system sends the exit event
 * while the flag is set. Installation runs under a mutex in a fixed order: semaphore, signal
 * action, thread, then the installed mark. A failure to start the thread undoes the signal action
 * but keeps the semaphore.
 */
#include "quorvel_app/terminal_ctrl_c_handler.hpp"

#include <semaphore.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "quorvel_app/main_schedule.hpp"
#include "quorvel_tasks/task_pool.hpp"
#include "quorvel_utils/log.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_app::terminal_ctrl_c_handler {
namespace {

std::atomic<bool> g_installed{false};
std::mutex g_install_mutex;
sem_t g_wake;
// Stays true after a failed install, so a retry does not initialise a semaphore that the handler
// may already have posted.
bool g_wake_created = false;  // under g_install_mutex
std::atomic<bool> g_exit_flag{false};

// Only an async-signal-safe post: the waiting thread does the rest.
extern "C" void on_sigint(int) {
  // `sem_post` may change errno, and the interrupted code could be about to read it.
  const int saved = errno;
  sem_post(&g_wake);
  errno = saved;
}

void* wait_for_ctrl_c(void*) {
  pthread_setname_np(pthread_self(), "ctrl-c");
  for (;;) {
    if (sem_wait(&g_wake) != 0) continue;  // interrupted: wait again
    TerminalCtrlCHandlerPlugin::gracefully_exit();
  }
  return nullptr;
}

// `pthread_attr_setstacksize` rejects sizes below the minimum and, on some systems, sizes that are
// not a multiple of the page. With 4096-byte pages 100000 has remainder 1696, so 2400 is added to
// give 102400; the bound against `SIZE_MAX` keeps the sum from overflowing.
std::size_t usable_stack_size(std::size_t size) {
  const auto minimum = static_cast<std::size_t>(PTHREAD_STACK_MIN);
  if (size < minimum) size = minimum;
  const long page = sysconf(_SC_PAGESIZE);
  if (page > 0) {
    const auto p = static_cast<std::size_t>(page);
    if (size % p != 0 && size <= SIZE_MAX - p) size += p - size % p;
  }
  return size;
}

bool is_default_action(const struct sigaction& action) {
  // `sa_handler` may share storage with `sa_sigaction`, so the flag is tested first to know which
  // one is in use.
  return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_DFL;
}

std::string errno_debug(int error) {
  const char* name = strerrorname_np(error);
  return name ? std::string(name) : "UnknownErrno(" + std::to_string(error) + ")";
}

CtrlCInstall system_error(int error) { return {CtrlCInstall::Kind::SystemError, error}; }
CtrlCInstall already_installed() { return {CtrlCInstall::Kind::AlreadyInstalled, 0}; }

}  // namespace

void TerminalCtrlCHandlerPlugin::gracefully_exit() { g_exit_flag.store(true, std::memory_order_relaxed); }

bool TerminalCtrlCHandlerPlugin::exit_requested() { return g_exit_flag.load(std::memory_order_relaxed); }

CtrlCInstall install_ctrl_c_handler() { return detail::install_with(&pthread_create); }

namespace detail {

CtrlCInstall install_with(ThreadStart start) {
  if (g_installed.load(std::memory_order_acquire)) return already_installed();
  std::lock_guard lock(g_install_mutex);
  // Another thread may have finished installing while this one waited for the lock.
  if (g_installed.load(std::memory_order_acquire)) return already_installed();

  if (!g_wake_created) {
    // Must exist before `sigaction`, since the handler can run as soon as it is in place.
    if (sem_init(&g_wake, 0, 0) != 0) return system_error(errno);
    g_wake_created = true;
  }

  struct sigaction action {};
  action.sa_handler = &on_sigint;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  struct sigaction previous {};
  // One call sets our action and returns the old one, so no other change can slip in between a
  // look and a set.
  if (sigaction(SIGINT, &action, &previous) != 0) {
    const int error = errno;
    return error == EEXIST ? already_installed() : system_error(error);
  }
  if (!is_default_action(previous)) {
    // Someone else handles or ignores SIGINT: leave it to them.
    if (sigaction(SIGINT, &previous, nullptr) != 0) {
      quorvel_utils::panic(quorvel_utils::unwrap_err_text(errno_debug(errno)));
    }
    return already_installed();
  }

  pthread_attr_t attr;
  int error = pthread_attr_init(&attr);
  if (error == 0) {
    // The pthread calls return their error code instead of setting errno; the first non-zero one
    // skips the steps after it.
    error = pthread_attr_setstacksize(&attr, usable_stack_size(quorvel_tasks::task_pool::default_thread_stack_size()));
    if (error == 0) error = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread{};
    if (error == 0) error = start(&thread, &attr, &wait_for_ctrl_c, nullptr);
    pthread_attr_destroy(&attr);
  }
  if (error != 0) {
    // Without the waiting thread our handler would swallow every Ctrl+C: put the default
    // action back.
    if (sigaction(SIGINT, &previous, nullptr) != 0) {
      quorvel_utils::panic(quorvel_utils::unwrap_err_text(errno_debug(errno)));
    }
    return system_error(error);
  }

  g_installed.store(true, std::memory_order_release);
  return {CtrlCInstall::Kind::Installed, 0};
}

}  // namespace detail

void report_install_outcome(const CtrlCInstall& outcome) {
  switch (outcome.kind) {
    case CtrlCInstall::Kind::Installed: break;
    case CtrlCInstall::Kind::AlreadyInstalled:
      QUORVEL_INFO(kLogTarget,
                   "Skipping installing `Ctrl+C` handler as one was already installed. Please call "
                   "`TerminalCtrlCHandlerPlugin::gracefully_exit` in your own `Ctrl+C` handler if you want "
                   "Quorvel to gracefully exit on `Ctrl+C`.");
      break;
    case CtrlCInstall::Kind::SystemError:
      QUORVEL_WARN(kLogTarget, "Failed to set `Ctrl+C` handler: Ctrl-C error: Unexpected system error");
      break;
  }
}

void TerminalCtrlCHandlerPlugin::build(app::App& app) {
  report_install_outcome(install_ctrl_c_handler());
  // Added whatever the outcome, so an application with its own SIGINT handler can still exit
  // through `gracefully_exit`.
  app.add_systems(main_schedule::Update{},
                  quorvel_ecs::system::make_system<&TerminalCtrlCHandlerPlugin::exit_on_flag>());
}

void TerminalCtrlCHandlerPlugin::exit_on_flag(quorvel_ecs::event::EventWriter<app::AppExit> events) {
  if (exit_requested()) events.send(app::AppExit::error(kCtrlCExitCode));
}

}  // namespace quorvel_app::terminal_ctrl_c_handler
