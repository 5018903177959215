/*
 * Checks the test helpers whose answer depends on the machine: whether an X display answers,
 * whether a skip becomes a failure under CI, and how a changing seed is drawn or replayed. Each
 * test sets its environment variable through a guard object that puts the old state back on
 * destruction, so later tests see the environment unchanged. Skips and failures are caught by a
 * fake reporter and examined as data, so they do not count against the test that provokes them.
 */
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "quorvel_utils/test_conditions.hpp"
#include "quorvel_utils/testing.hpp"

namespace {

// Restores DISPLAY when the test ends.
class DisplayVariable {
 public:
  // Copies the text, since a later setenv may invalidate the pointer from getenv. An empty
  // optional means the variable was unset, which is restored as unset and not as an empty string.
  DisplayVariable() {
    if (const char* d = std::getenv("DISPLAY")) saved_ = d;
  }
  ~DisplayVariable() {
    if (saved_)
      setenv("DISPLAY", saved_->c_str(), 1);
    else
      unsetenv("DISPLAY");
  }
  void set(const char* value) {
    if (value)
      setenv("DISPLAY", value, 1);
    else
      unsetenv("DISPLAY");
  }

 private:
  std::optional<std::string> saved_;
};

// Listens on the abstract socket of the first display number from 1000 that nothing serves.
class FakeServer {
 public:
  // Tries 1000 to 1099 and stops at the first number it can both bind and listen on. If none
  // works, number_ stays -1, so callers must check it.
  FakeServer() {
    for (int n = 1000; n < 1100 && number_ < 0; ++n) {
      // A socket file at this path suggests that the number is taken, even if its abstract name is
      // free.
      if (access(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), F_OK) == 0) continue;
      const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      // The copy starts at the second byte: the zero left in the first one marks the name as
      // abstract on Linux, so no file is created and none has to be removed.
      std::memcpy(addr.sun_path + 1, path.data(), path.size());
      fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      // Abstract names are not zero-terminated, and every byte within the length belongs to the
      // name. The length must therefore stop at the last digit: for display 1000 that is the
      // offset plus 1 plus 20.
      const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
      if (bind(fd_, reinterpret_cast<const sockaddr*>(&addr), length) == 0 && listen(fd_, 4) == 0) {
        number_ = n;
      } else {
        // Releases the descriptor before the next number is tried; the reset to -1 keeps the
        // destructor from closing it a second time.
        close(fd_);
        fd_ = -1;
      }
    }
  }
  ~FakeServer() {
    if (fd_ >= 0) close(fd_);
  }
  int number() const { return number_; }

 private:
  int fd_ = -1;
  int number_ = -1;
};

TEST(XDisplayAnswers, OnlyADisplayWithAListeningServerCounts) {
  FakeServer server;
  ASSERT_GE(server.number(), 0) << "no free display number to listen on";
  // A number nobody serves: the one after the fake server's, if free.
  int idle = server.number() + 1;
  while (access(("/tmp/.X11-unix/X" + std::to_string(idle)).c_str(), F_OK) == 0) ++idle;
  const std::string served = ":" + std::to_string(server.number());
  // Names the same server with a host prefix and a screen suffix, neither of which changes the
  // display number.
  const std::string served_screen = "unix:" + std::to_string(server.number()) + ".0";
  const std::string unserved = ":" + std::to_string(idle);
  struct Case {
    const char* display;
    bool answers;
  };
  DisplayVariable variable;
  // The last case expects a display on another host to count as answering, although the test
  // starts no server for it.
  for (const Case& c :
       {Case{nullptr, false}, Case{"", false}, Case{served.c_str(), true}, Case{served_screen.c_str(), true},
        Case{unserved.c_str(), false}, Case{":x", false}, Case{"otherhost:0", true}}) {
    variable.set(c.display);
    EXPECT_EQ(quorvel_utils::testing::x_display_answers(), c.answers) << (c.display ? c.display : "(unset)");
  }
}

// Sets an environment variable for the test's length, then restores it.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* v = std::getenv(name)) saved_ = v;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedVariable() {
    if (saved_)
      setenv(name_, saved_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object, as the string literals passed
  // here do.
  const char* name_;
  std::optional<std::string> saved_;
};

// Stands in a function of its own so that results_of() can run it and read the single result it
// reports.
void skip_for_missing_tool() { QUORVEL_SKIP_MISSING() << "no frobnicator"; }
void skip_for_what_the_machine_lacks() { QUORVEL_SKIP_NOT_APPLICABLE() << "no quad operations"; }

// The results a statement reports, caught before they reach this test.
template <class F>
std::vector<::testing::TestPartResult> results_of(F&& statement) {
  ::testing::TestPartResultArray results;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    // The reporter intercepts only within this scope; once it is destroyed, the caller's own
    // checks report normally again.
    statement();
  }
  // TestPartResultArray cannot be copied, so the results go back in a vector.
  std::vector<::testing::TestPartResult> out;
  for (int i = 0; i < results.size(); ++i) out.push_back(results.GetTestPartResult(i));
  return out;
}

// Only CI=true makes a missing tool fail; what the machine lacks by nature stays a skip there too.
TEST(Skips, AMissingToolFailsOnlyUnderCiAndWhatTheMachineLacksStaysASkip) {
  using Type = ::testing::TestPartResult::Type;
  struct Case {
    const char* ci;
    Type missing;
  };
  for (const Case& c : {Case{nullptr, Type::kSkip}, Case{"", Type::kSkip}, Case{"false", Type::kSkip},
                        Case{"1", Type::kSkip}, Case{"true", Type::kFatalFailure}}) {
    // Lives for one pass of the loop, so each case starts from the CI value the process had.
    ScopedVariable ci("CI", c.ci);
    const std::string name = c.ci ? std::string("CI=") + c.ci : "CI unset";
    EXPECT_EQ(quorvel_utils::testing::under_ci(), c.missing == Type::kFatalFailure) << name;
    const auto missing = results_of(skip_for_missing_tool);
    ASSERT_EQ(missing.size(), 1u) << name;
    EXPECT_EQ(missing[0].type(), c.missing) << name;
    EXPECT_NE(std::string(missing[0].message()).find("no frobnicator"), std::string::npos) << missing[0].message();
    const auto lacking = results_of(skip_for_what_the_machine_lacks);
    ASSERT_EQ(lacking.size(), 1u) << name;
    EXPECT_EQ(lacking[0].type(), Type::kSkip) << name;
    EXPECT_NE(std::string(lacking[0].message()).find("no quad operations"), std::string::npos) << lacking[0].message();
  }
}

TEST(ChangingSeed, DiffersBetweenRunsAndQuorvelSeedReplaysOne) {
  {
    // Null unsets the variable; a seed set for the whole run would otherwise make both draws
    // equal.
    ScopedVariable seed("QUORVEL_SEED", nullptr);
    // Two draws from the system's random source agree once in 2^32 runs.
    const quorvel_utils::testing::ChangingSeed a, b;
    EXPECT_NE(a.value(), b.value());
  }
  // 4294967295 is 2^32 - 1, so the upper end of the 32-bit range is replayed too.
  for (const auto& [text, value] : {std::pair{"1234", 1234u}, std::pair{"4294967295", 4294967295u}}) {
    ScopedVariable seed("QUORVEL_SEED", text);
    ::testing::internal::CaptureStdout();
    // The seed is printed during construction, so the capture has to start before this line.
    const quorvel_utils::testing::ChangingSeed replayed;
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(replayed.value(), value);
    EXPECT_NE(printed.find(std::string("QUORVEL_SEED=") + text), std::string::npos) << printed;
  }
}

}  // namespace
