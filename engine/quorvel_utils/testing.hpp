#pragma once
// Test helpers: panics that throw, and a matcher for the exact panic text.
// Only test binaries include this header (it needs GoogleTest).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quorvel_utils/panic.hpp"

namespace quorvel_utils::testing {

// Runs `fn` with the throwing hook installed; the panic text, or nothing if it did not panic.
template <class F>
std::optional<std::string> panic_text(F&& fn) {
  ScopedPanicThrows throws;
  try {
    std::forward<F>(fn)();
  } catch (const PanicError& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

// Succeeds when `fn` panics with exactly `expected`.
template <class F>
::testing::AssertionResult expect_panic(F&& fn, std::string_view expected) {
  std::optional<std::string> text = panic_text(std::forward<F>(fn));
  if (!text) return ::testing::AssertionFailure() << "did not panic (expected \"" << expected << "\")";
  if (*text != expected) {
    return ::testing::AssertionFailure()
           << "panicked with \"" << *text << "\"\n      expected \"" << expected << "\"";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace quorvel_utils::testing

// EXPECT_PANIC(statement, "exact text")
#define EXPECT_PANIC(statement, text) \
  EXPECT_TRUE(::quorvel_utils::testing::expect_panic([&] { statement; }, text))
#define ASSERT_PANIC(statement, text) \
  ASSERT_TRUE(::quorvel_utils::testing::expect_panic([&] { statement; }, text))
