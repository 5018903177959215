#pragma once
// One line per event on the standard error stream:
//   2026-12-15T03:51:02.123456Z  INFO quorvel_app::app: added plugin: x count=3
// With colour, the level has its own foreground colour (ERROR 31, WARN 33, INFO 32,
// DEBUG 34, TRACE 35), the timestamp and the target are dimmed and field names italic.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "quorvel_utils/log.hpp"

namespace quorvel_log::format {

// Wall-clock time since the Unix epoch.
struct Timestamp {
  std::int64_t secs = 0;
  std::uint32_t nanos = 0;
};

// The real-time clock; absent when it cannot be read.
std::optional<Timestamp> now();

// RFC 3339 in UTC with microseconds ("1970-01-01T00:00:00.000000Z"), a year above 9999
// with a leading "+"; "<unknown time>" without a time.
std::string format_timestamp(std::optional<Timestamp> time);

// "TRACE", "DEBUG", " INFO", " WARN", "ERROR"
std::string_view padded_level(quorvel_utils::log::Level level);

// The whole line, line break included.
std::string format_line(const quorvel_utils::log::Record& record, std::optional<Timestamp> time, bool colour);

// Writes each event whole to a file descriptor (the standard error stream by default).
class Formatter {
 public:
  explicit Formatter(bool colour, int fd = 2) : colour_(colour), fd_(fd) {}

  void write(const quorvel_utils::log::Record& record);
  bool colour() const { return colour_; }

 private:
  bool colour_;
  int fd_;
  std::mutex mutex_;  // one line at a time
};

// Writes `text` whole to `fd`, retrying after interruptions and short writes; false when
// the descriptor refuses it (errno tells why).
bool write_all(int fd, std::string_view text);

}  // namespace quorvel_log::format
