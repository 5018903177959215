#pragma once
// Test helpers: panics that throw and a matcher for the exact panic text; a log sink that
// keeps what it receives; a temporary folder, a call under a deadline and a small disk to fill;
// whether an X server answers on the display.
// Only test binaries include this header (it needs GoogleTest).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvel_utils/log.hpp"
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
    return ::testing::AssertionFailure() << "panicked with \"" << *text << "\"\n      expected \"" << expected << "\"";
  }
  return ::testing::AssertionSuccess();
}

struct CapturedRecord {
  log::Level level = log::Level::Info;
  std::string target;
  std::string message;
  std::string file;
  std::uint32_t line = 0;
  std::string module_path;
  std::vector<std::pair<std::string, std::string>> fields;
};

// Keeps every record at or above `level` (all targets). Thread-safe.
class CapturingSink : public log::Sink {
 public:
  explicit CapturingSink(log::LevelFilter level = log::LevelFilter::Trace) : level_(level) {}

  bool enabled(const log::Metadata& metadata) const override { return log::passes(metadata.level, level_); }
  void log(const log::Record& record) override {
    CapturedRecord r;
    r.level = record.metadata.level;
    r.target = std::string(record.metadata.target);
    r.message = std::string(record.message);
    r.file = std::string(record.metadata.file);
    r.line = record.metadata.line;
    r.module_path = std::string(record.metadata.module_path);
    for (const log::Field& f : record.fields) r.fields.emplace_back(std::string(f.name), f.value);
    std::lock_guard lock(mutex_);
    records_.push_back(std::move(r));
  }
  log::LevelFilter max_level_hint() const override { return level_; }

  // Changes what is captured from now on.
  void set_level(log::LevelFilter level) {
    level_ = level;
    log::set_max_level(level);
    log::rebuild_interest();
  }
  std::vector<CapturedRecord> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const CapturedRecord& r : records_) out.push_back(r.message);
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
  }

 private:
  std::atomic<log::LevelFilter> level_;
  mutable std::mutex mutex_;
  std::vector<CapturedRecord> records_;
};

// Installs a CapturingSink for its lifetime, then puts the previous sink and maximum level
// back.
class ScopedLogCapture {
 public:
  explicit ScopedLogCapture(log::LevelFilter level = log::LevelFilter::Trace)
      : sink_(std::make_shared<CapturingSink>(level)),
        previous_level_(log::max_level()),
        previous_(log::set_sink(sink_)) {}
  ~ScopedLogCapture() {
    log::set_sink(std::move(previous_));
    log::set_max_level(previous_level_);
  }
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

  CapturingSink& sink() { return *sink_; }
  std::shared_ptr<CapturingSink> sink_ptr() const { return sink_; }
  CapturingSink* operator->() { return sink_.get(); }

 private:
  std::shared_ptr<CapturingSink> sink_;
  log::LevelFilter previous_level_;
  std::shared_ptr<log::Sink> previous_;
};

// A new folder below the system's temporary folder, removed with everything in it at the end
// (its own permissions put back first, so a test may take them away).
class TempFolder {
 public:
  explicit TempFolder(std::string_view prefix = "quorvel") {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "_XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
      ADD_FAILURE() << "no temporary folder " << pattern << ": " << std::strerror(errno);
    else
      path_ = pattern;
  }
  ~TempFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The call's result within `seconds`: a call that blocks (a read of a FIFO, say) fails the test
// and ends the process, as its thread cannot be joined, instead of hanging the run.
template <class F>
auto within_seconds(int seconds, F f) {
  auto future = std::async(std::launch::async, std::move(f));
  if (future.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
    ADD_FAILURE() << "the call did not return within " << seconds << " s";
    std::_Exit(1);
  }
  return future.get();
}

// A file system of 64 KiB of its own at `at`, to fill: only root may mount one, so a test
// skips when it is not `mounted`.
struct SmallDisk {
  std::filesystem::path path;
  bool mounted = false;
  explicit SmallDisk(std::filesystem::path at) : path(std::move(at)) {
    std::filesystem::create_directories(path);
    mounted = ::geteuid() == 0 && ::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=64k") == 0;
  }
  ~SmallDisk() {
    if (mounted) ::umount2(path.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
};

// What a forked child did: its exit code (-1 when it did not exit normally), the signal that
// ended it (0 if none) and what it wrote on its standard error stream.
struct ChildRun {
  int exit_code = -1;
  int signal = 0;
  std::string err;
};

// Runs `body` in a forked child whose standard error is captured; `body` returns the exit
// code. For process-wide state (signal actions, the logging pipeline) a test must not leave
// behind.
inline ChildRun run_in_child(const std::function<int()>& body) {
  std::fflush(nullptr);
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return {};
  }
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 2);
    close(fds[1]);
    const int code = body();
    std::fflush(nullptr);
    _exit(code);
  }
  close(fds[1]);
  ChildRun run;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) != 0) {
    if (n > 0)
      run.err.append(buf, static_cast<std::size_t>(n));
    else if (errno != EINTR)
      break;
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

// Whether a test suite's name marks it as one that needs the display to itself. scripts/test
// runs those suites after all the others, one test at a time: any window of another process can
// take the keyboard focus or cover a window, not only those of tests that hold the lock below.
inline bool is_display_alone_suite(std::string_view suite) {
  return suite.ends_with("Alone") || suite.ends_with("AloneDeathTest");
}

// The per-display lock of tests that move the X pointer, need the keyboard focus or read back
// what reaches the screen, so two test processes on one display do not take these from each
// other (or cover each other's windows). Only suites named for it may take it.
class DisplayInputLock {
 public:
  DisplayInputLock() {
    if (const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        test && !is_display_alone_suite(test->test_suite_name()))
      ADD_FAILURE() << "suite " << test->test_suite_name()
                    << " takes the display to itself, so its name must end in \"Alone\" (scripts/test runs those "
                       "suites after the others, one at a time)";
    const char* display = std::getenv("DISPLAY");
    std::string path = "/tmp/quorvel-display-input" + std::string(display ? display : "") + ".lock";
    fd_ = open(path.c_str(), O_CREAT | O_RDWR, 0666);
    if (fd_ >= 0) flock(fd_, LOCK_EX);
  }
  ~DisplayInputLock() {
    if (fd_ >= 0) close(fd_);
  }
  DisplayInputLock(const DisplayInputLock&) = delete;
  DisplayInputLock& operator=(const DisplayInputLock&) = delete;

 private:
  int fd_ = -1;
};

// Takes the display's lock until the process ends.
inline void lock_display_for_process() { static DisplayInputLock lock; }

// Whether a server answers on $DISPLAY. A display that is set but that nothing serves counts as
// none, as the test script treats it. A local display (":N", "unix:N") is tried on its socket,
// abstract or in /tmp/.X11-unix; any other form is taken to answer.
inline bool x_display_answers() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return false;
  std::string_view display(name);
  if (display.starts_with("unix:")) display.remove_prefix(4);
  if (!display.starts_with(":")) return true;
  display.remove_prefix(1);
  const std::string number(display.substr(0, display.find('.')));
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return false;
  const std::string path = "/tmp/.X11-unix/X" + number;
  for (bool abstract : {true, false}) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + (abstract ? 1 : 0), path.data(), path.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (abstract ? 1 : 0));
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&addr), length) == 0;
    close(fd);
    if (connected) return true;
  }
  return false;
}

// Messages that fail the test during which they came: each source hands over what it kept
// since it was last asked (a GPU instance's messenger, for one). The test binaries' main asks
// every source after each test and once more after the last.
using MessageSource = std::function<std::vector<std::string>()>;
struct MessageSources {
  std::mutex mutex;
  std::vector<MessageSource> sources;
};
inline MessageSources& message_sources() {
  static MessageSources* sources = new MessageSources;  // asked after static destruction began
  return *sources;
}
inline void add_message_source(MessageSource source) {
  std::lock_guard lock(message_sources().mutex);
  message_sources().sources.push_back(std::move(source));
}
inline std::vector<std::string> take_messages() {
  std::vector<MessageSource> sources;
  {
    std::lock_guard lock(message_sources().mutex);
    sources = message_sources().sources;
  }
  std::vector<std::string> out;
  for (const MessageSource& source : sources)
    for (std::string& m : source()) out.push_back(std::move(m));
  return out;
}

}  // namespace quorvel_utils::testing

// EXPECT_PANIC(statement, "exact text")
#define EXPECT_PANIC(statement, text) EXPECT_TRUE(::quorvel_utils::testing::expect_panic([&] { statement; }, text))
#define ASSERT_PANIC(statement, text) ASSERT_TRUE(::quorvel_utils::testing::expect_panic([&] { statement; }, text))
