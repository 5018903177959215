#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "quorvel_utils/testing.hpp"

namespace {

// Restores DISPLAY when the test ends.
class DisplayVariable {
 public:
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
  FakeServer() {
    for (int n = 1000; n < 1100 && number_ < 0; ++n) {
      if (access(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), F_OK) == 0) continue;
      const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::memcpy(addr.sun_path + 1, path.data(), path.size());
      fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
      if (bind(fd_, reinterpret_cast<const sockaddr*>(&addr), length) == 0 && listen(fd_, 4) == 0) {
        number_ = n;
      } else {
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
  const std::string served_screen = "unix:" + std::to_string(server.number()) + ".0";
  const std::string unserved = ":" + std::to_string(idle);
  struct Case {
    const char* display;
    bool answers;
  };
  DisplayVariable variable;
  for (const Case& c :
       {Case{nullptr, false}, Case{"", false}, Case{served.c_str(), true}, Case{served_screen.c_str(), true},
        Case{unserved.c_str(), false}, Case{":x", false}, Case{"otherhost:0", true}}) {
    variable.set(c.display);
    EXPECT_EQ(quorvel_utils::testing::x_display_answers(), c.answers) << (c.display ? c.display : "(unset)");
  }
}

}  // namespace
