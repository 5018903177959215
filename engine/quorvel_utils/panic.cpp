/*
 * Turns a failed check into one message and passes it to the hook held in a mutex-guarded slot, or
 * to the default report and abort when the slot is empty. The assertion helpers only build text
 * and end in `panic`, which records the location per thread before the hook runs. Control leaves
 * `panic` only by abort or by an exception the hook throws.
 */
#include "quorvel_utils/panic.hpp"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace quorvel_utils {
namespace {

std::mutex& hook_mutex() {
  static std::mutex m;
  return m;
}

PanicHook& hook_slot() {
  static PanicHook hook;  // empty = default hook
  return hook;
}

// Hooks receive only the message, so the location reaches `default_panic_hook` through this
// variable.
thread_local std::source_location t_where;
thread_local int t_depth = 0;

// Leaves the panic depth as it was when a throwing hook unwinds out of `panic`.
struct DepthGuard {
  DepthGuard() { ++t_depth; }
  ~DepthGuard() { --t_depth; }
};

void write_stderr(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

std::string current_thread_name() {
  // On Linux the main thread's id equals the process id.
  if (static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid()) return "main";
  char name[64] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || name[0] == '\0') {
    return "<unnamed>";
  }
  return name;
}

void default_panic_hook(const std::string& message) {
  std::string report = "thread '" + current_thread_name() + "' panicked at ";
  report += t_where.file_name();
  report += ':' + std::to_string(t_where.line()) + ':' + std::to_string(t_where.column()) + ":\n" + message + '\n';
  write_stderr(report);
  std::abort();
}

void panic(std::string_view message, std::source_location where) {
  if (t_depth > 0) {
    // A panic while the hook runs: the hook itself is broken, do not call it again.
    write_stderr("thread panicked while processing panic. aborting.\n" + std::string(message) + '\n');
    std::abort();
  }
  DepthGuard guard;
  t_where = where;
  PanicHook hook;
  {
    // The hook is copied under the lock and called after its release, so it may itself call
    // `set_panic_hook` without deadlocking.
    std::lock_guard lock(hook_mutex());
    hook = hook_slot();
  }
  const std::string text(message);
  if (hook) {
    hook(text);
  } else {
    default_panic_hook(text);
  }
  // A hook that returns must not let the program go on past a programming error.
  std::abort();
}

PanicHook set_panic_hook(PanicHook hook) {
  std::lock_guard lock(hook_mutex());
  PanicHook previous = std::move(hook_slot());
  hook_slot() = std::move(hook);
  // An empty slot is returned as the default hook, so the result can be called or installed again.
  if (!previous) previous = default_panic_hook;
  return previous;
}

ScopedPanicThrows::ScopedPanicThrows()
    : previous_(set_panic_hook([](const std::string& message) { throw PanicError(message); })) {}

// Puts back the hook found at construction, so nested instances must end in reverse order.
ScopedPanicThrows::~ScopedPanicThrows() { set_panic_hook(std::move(previous_)); }

std::string unwrap_err_text(std::string_view err_debug) {
  std::string text = "called `Result::unwrap()` on an `Err` value: ";
  text += err_debug;
  return text;
}

namespace detail {
void assert_failed(std::string_view condition_text, std::source_location where) {
  std::string text = "assertion failed: ";
  text += condition_text;
  panic(text, where);
}
void assert_compare_failed(std::string_view op, const std::string& left, const std::string& right,
                           std::source_location where) {
  // With `op` "==" the first line reads "assertion `left == right` failed".
  std::string text = "assertion `left ";
  text += op;
  text += " right` failed\n  left: " + left + "\n right: " + right;
  panic(text, where);
}
}  // namespace detail

}  // namespace quorvel_utils
