#pragma once
// What a test does when the machine lacks what it needs, and seeds that change from run to run.
// Only test binaries include this header (it needs GoogleTest).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

namespace quorvel_utils::testing {

// Whether the tests run under CI: CI services set CI=true, and so does .ci/run.
inline bool under_ci() {
  const char* ci = std::getenv("CI");
  return ci && std::string_view(ci) == "true";
}

// What a skip for a missing tool, display or device feature becomes: a skip on a developer's
// machine, a failure under CI, where the set-up should have provided it.
inline ::testing::TestPartResult::Type missing_result() {
  return under_ci() ? ::testing::TestPartResult::kFatalFailure : ::testing::TestPartResult::kSkip;
}
inline const char* missing_prefix() {
  return under_ci() ? "missing under CI (CI=true), so this fails instead of skipping:" : "missing:";
}

// A seed for a property test that changes from run to run, or QUORVEL_SEED's value to replay
// one. It is printed, kept in the test's XML report and named in every failure of the test
// while the object lives.
class ChangingSeed {
 public:
  ChangingSeed() : value_(draw()), trace_(__FILE__, __LINE__, text()) {
    std::printf("%s\n", text().c_str());
    std::fflush(stdout);
    ::testing::Test::RecordProperty("seed", std::to_string(value_));
  }
  std::uint32_t value() const { return value_; }
  operator std::uint32_t() const { return value_; }

 private:
  std::string text() const { return "seed " + std::to_string(value_) + " (replay: QUORVEL_SEED=" + std::to_string(value_) + ")"; }
  static std::uint32_t draw() {
    if (const char* s = std::getenv("QUORVEL_SEED"); s && *s) return static_cast<std::uint32_t>(std::strtoul(s, nullptr, 10));
    return std::random_device{}();
  }
  std::uint32_t value_;
  ::testing::ScopedTrace trace_;
};

}  // namespace quorvel_utils::testing

// Skips the test for a tool, a display, a device feature or a worker count the machine should
// have; under CI it fails the test instead. Streams its reason like GTEST_SKIP():
//   if (!x_display_answers()) QUORVEL_SKIP_MISSING() << "no X display";
#define QUORVEL_SKIP_MISSING() \
  return GTEST_MESSAGE_AT_(__FILE__, __LINE__, ::quorvel_utils::testing::missing_prefix(), \
                           ::quorvel_utils::testing::missing_result())

// Skips the test for what this kind of machine or build lacks by nature (lavapipe has no BC
// formats), or where the case does not apply (a test that runs only as another's child): a skip
// under CI too. Each reason is listed in the README.
#define QUORVEL_SKIP_NOT_APPLICABLE() GTEST_SKIP() << "not applicable: "
