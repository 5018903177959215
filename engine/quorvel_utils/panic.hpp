#pragma once
// Programming errors end the program with a fixed message, through a replaceable hook.
// The default hook prints the panic report to stderr and aborts; tests install one that
// throws `PanicError` so the exact text can be checked.
#include <functional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

#include "quorvel_utils/format.hpp"  // debug_text, for QUORVEL_ASSERT_EQ

namespace quorvel_utils {

using PanicHook = std::function<void(const std::string&)>;

// Calls the installed hook with `message`; aborts if the hook returns. `where` only feeds
// the default hook's report.
[[noreturn]] void panic(std::string_view message, std::source_location where = std::source_location::current());

// Installs `hook` (an empty one restores the default) and returns the previous hook.
PanicHook set_panic_hook(PanicHook hook);

// The hook installed when the program starts: report to stderr, then abort.
void default_panic_hook(const std::string& message);

// The name the panic report uses for the calling thread: "main" for the main thread, the
// thread's own name otherwise, "<unnamed>" when it has none.
std::string current_thread_name();

struct PanicError : std::runtime_error {
  explicit PanicError(const std::string& message) : std::runtime_error(message) {}
};

// For tests: while alive, a panic throws `PanicError` instead of aborting.
class ScopedPanicThrows {
 public:
  ScopedPanicThrows();
  ~ScopedPanicThrows();
  ScopedPanicThrows(const ScopedPanicThrows&) = delete;
  ScopedPanicThrows& operator=(const ScopedPanicThrows&) = delete;

 private:
  PanicHook previous_;
};

constexpr std::string_view unwrap_none_text() { return "called `Option::unwrap()` on a `None` value"; }
std::string unwrap_err_text(std::string_view err_debug);

namespace detail {
[[noreturn]] void assert_failed(std::string_view condition_text,
                                std::source_location where = std::source_location::current());
[[noreturn]] void assert_compare_failed(std::string_view op, const std::string& left, const std::string& right,
                                        std::source_location where = std::source_location::current());
}  // namespace detail

}  // namespace quorvel_utils

// Panics with "assertion failed: <cond as written>".
#define QUORVEL_ASSERT(cond)                                    \
  do {                                                          \
    if (!(cond)) ::quorvel_utils::detail::assert_failed(#cond); \
  } while (0)

// Panics with "assertion `left == right` failed\n  left: <a>\n right: <b>", both sides in
// their debug form (debug_text). Each side is evaluated once.
#define QUORVEL_ASSERT_EQ(a, b) QUORVEL_DETAIL_ASSERT_CMP(a, b, ==)
#define QUORVEL_ASSERT_NE(a, b) QUORVEL_DETAIL_ASSERT_CMP(a, b, !=)
#define QUORVEL_DETAIL_ASSERT_CMP(a, b, op)                                                           \
  do {                                                                                                \
    const auto& quorvel_left_ = (a);                                                                  \
    const auto& quorvel_right_ = (b);                                                                 \
    if (!(quorvel_left_ op quorvel_right_)) {                                                         \
      ::quorvel_utils::detail::assert_compare_failed(#op, ::quorvel_utils::debug_text(quorvel_left_), \
                                                     ::quorvel_utils::debug_text(quorvel_right_));    \
    }                                                                                                 \
  } while (0)

// Panics with "assertion failed: <text>"; for checks whose message is fixed elsewhere.
#define QUORVEL_ASSERT_TEXT(cond, text)                        \
  do {                                                         \
    if (!(cond)) ::quorvel_utils::detail::assert_failed(text); \
  } while (0)
