// The test binaries' main: GoogleTest's, and after each test a check that fails it on every
// message that came during it: those the message sources kept (the GPU instances' messengers,
// quorvel_utils::testing::add_message_source), and, when QUORVEL_LAYER_LOG_DIR names a folder
// (scripts/test --gpu-sync), everything the validation layer logged in this process, which also
// holds the messages of instances made without a messenger.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "quorvel_utils/testing.hpp"

namespace {

// The layer logs into a pipe of this process. A process the test starts inherits the pipe and
// the settings, so the layer of a child (the show's executable) logs into the same pipe and its
// messages fail the test that started it.
class LayerLog {
 public:
  static constexpr const char* kFdVariable = "QUORVEL_LAYER_LOG_FD";

  // The settings the run gives the layer, read as the layer reads VK_LAYER_SETTINGS_PATH: a file,
  // or a folder holding vk_layer_settings.txt. False when it names neither: the settings written
  // in their place would drop them unseen.
  static bool read_settings(std::string& settings) {
    const char* base = std::getenv("VK_LAYER_SETTINGS_PATH");
    if (!base || !*base) return true;
    std::string path = base;
    struct stat st {};
    if (stat(base, &st) == 0 && S_ISDIR(st.st_mode)) path += "/vk_layer_settings.txt";
    std::ifstream in;
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) in.open(path);
    if (!in.is_open()) {
      std::fprintf(stderr, "test main: VK_LAYER_SETTINGS_PATH names %s, which the layer cannot read settings from\n",
                   path.c_str());
      return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    settings = text.str();
    if (!settings.empty() && settings.back() != '\n') settings += '\n';
    return true;
  }

  // Nothing to do when no log is asked for, or when this process is a child logging into its
  // parent's. False when the run's settings cannot be read.
  bool open() {
    const char* dir = std::getenv("QUORVEL_LAYER_LOG_DIR");
    if (!dir || !*dir) return true;
    if (const char* fd = std::getenv(kFdVariable); fd && fcntl(std::atoi(fd), F_GETFD) != -1) return true;
    std::string settings;
    if (!read_settings(settings)) return false;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      std::perror("test main: the layer's log pipe");
      return false;
    }
    read_fd_ = fds[0];
    // Only the write end is inherited.
    write_fd_ = fcntl(fds[1], F_DUPFD, 3);
    ::close(fds[1]);
    fcntl(read_fd_, F_SETPIPE_SZ, 1 << 20);
    // The layer opens its log once per instance, with truncation: a pipe loses nothing to that.
    settings += "khronos_validation.debug_action = VK_DBG_LAYER_ACTION_LOG_MSG\n";
    // Performance warnings too, as the GPU layer's messenger takes them: each is a fault of ours.
    settings += "khronos_validation.report_flags = error,warn,perf\n";
    settings += "khronos_validation.log_filename = /proc/self/fd/" + std::to_string(write_fd_) + "\n";
    const std::string path = std::string(dir) + "/vk_layer_settings-" + std::to_string(getpid()) + ".txt";
    std::ofstream out(path);
    if (!(out << settings).flush()) {
      std::fprintf(stderr, "test main: the layer's settings could not be written to %s\n", path.c_str());
      return false;
    }
    setenv("VK_LAYER_SETTINGS_PATH", path.c_str(), 1);
    setenv(kFdVariable, std::to_string(write_fd_).c_str(), 1);
    std::thread([this] { read_all(); }).detach();
    return true;
  }

  // Everything logged before this call and not taken yet. A mark written into the pipe comes out
  // after everything written before it.
  std::string take() {
    if (write_fd_ < 0) return {};
    std::unique_lock lock(mutex_);
    const std::string mark = "\n\x01mark " + std::to_string(++marks_written_) + "\x01\n";
    if (write(write_fd_, mark.data(), mark.size()) != ssize_t(mark.size())) return "the layer's log pipe failed";
    const bool seen = cv_.wait_for(lock, std::chrono::seconds(30), [&] { return marks_seen_ == marks_written_; });
    std::string out;
    out.swap(taken_);
    if (!seen) out += "(the layer's log was not read to its end)";
    return out;
  }

 private:
  void read_all() {
    std::string pending;
    char buf[65536];
    for (;;) {
      const ssize_t n = read(read_fd_, buf, sizeof buf);
      if (n <= 0) return;
      pending.append(buf, size_t(n));
      std::lock_guard lock(mutex_);
      for (;;) {
        const size_t at = pending.find("\n\x01mark ");
        if (at == std::string::npos) break;
        const size_t end = pending.find("\x01\n", at + 7);
        if (end == std::string::npos) break;
        taken_.append(pending, 0, at);
        pending.erase(0, end + 2);
        ++marks_seen_;
      }
      cv_.notify_all();
    }
  }

  int read_fd_ = -1, write_fd_ = -1;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::string taken_;
  unsigned marks_written_ = 0, marks_seen_ = 0;
};

LayerLog& layer_log() {
  static LayerLog* log = new LayerLog;
  return *log;
}

bool blank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

// The layer logs every message, also those it hands to a messenger, as
// "<id>(<severity> / <type>): msgNum: <n> - <message>" and then lines of its objects, each
// indented. An entry whose message a failure of the test already holds is left out, so each
// message is reported once; an entry of any other shape stays.
std::string without_reported(const std::string& log, const std::vector<std::string>& reported) {
  std::string out;
  size_t at = 0;
  while (at < log.size()) {
    // An entry: its first line and the indented lines after it.
    size_t end = log.find('\n', at);
    end = end == std::string::npos ? log.size() : end + 1;
    while (end < log.size() && (log[end] == ' ' || log[end] == '\t')) {
      const size_t next = log.find('\n', end);
      end = next == std::string::npos ? log.size() : next + 1;
    }
    const std::string_view entry(log.data() + at, end - at);
    const std::string_view first = entry.substr(0, entry.find('\n'));
    bool known = false;
    if (const size_t num = first.find("): msgNum: "); num != std::string_view::npos) {
      if (const size_t dash = first.find(" - ", num); dash != std::string_view::npos) {
        const std::string_view message = first.substr(dash + 3);
        for (const std::string& r : reported)
          if (!message.empty() && r.find(message) != std::string::npos) {
            known = true;
            break;
          }
      }
    }
    if (!known) out.append(entry);
    at = end;
  }
  return out;
}

// Runs before the default printer's end of test (GoogleTest calls the ends in reverse order), so
// a failure added here is printed with the test.
class MessagesFailTheTest : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo& info) override {
    std::vector<std::string> reported = quorvel_utils::testing::take_messages();
    for (const std::string& m : reported) ADD_FAILURE() << m;
    // A fixture may have reported its messenger's messages itself.
    if (const ::testing::TestResult* result = info.result())
      for (int i = 0; i < result->total_part_count(); ++i)
        reported.emplace_back(result->GetTestPartResult(i).message());
    if (std::string log = without_reported(layer_log().take(), reported); !blank(log))
      ADD_FAILURE() << "the validation layer logged:\n" << log;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (!layer_log().open()) return 2;
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new MessagesFailTheTest);
  int status = RUN_ALL_TESTS();
  // What came after the last test (the environments' teardown drains the shared devices).
  std::string late;
  const std::vector<std::string> reported = quorvel_utils::testing::take_messages();
  for (const std::string& m : reported) late += m + "\n";
  late += without_reported(layer_log().take(), reported);
  if (!blank(late)) {
    std::fprintf(stderr, "messages after the last test:\n%s\n", late.c_str());
    status = 1;
  }
  return status;
}
