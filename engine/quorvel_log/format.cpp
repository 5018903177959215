#include "quorvel_log/format.hpp"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorvel_log::format {
namespace {

using quorvel_utils::log::Level;

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kItalic = "\x1b[3m";

std::string_view level_colour(Level level) {
  switch (level) {
    case Level::Error: return "\x1b[31m";
    case Level::Warn: return "\x1b[33m";
    case Level::Info: return "\x1b[32m";
    case Level::Debug: return "\x1b[34m";
    case Level::Trace: return "\x1b[35m";
  }
  return "\x1b[35m";
}

// Collects digits from the last to the first and appends them reversed, after zeros up to `width`:
// 7 at width 2 gives "07". A wider value is not cut, and 24 slots hold the 20 digits a 64-bit
// value can have.
void append_digits(std::string& out, std::uint64_t value, int width) {
  char buf[24];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int i = n; i < width; ++i) out += '0';
  while (n > 0) out += buf[--n];
}

// Days since 1970-01-01 to a proleptic Gregorian date.
void civil_from_days(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
  // Moves day 0 to 0000-03-01, so a leap day ends its year and eras of 146097 days (400 years)
  // repeat exactly. Input 0 becomes 719468: era 4, day 135080 of it, year 369, day 306, month
  // index 10, hence 1 January, with the year raised to 1970.
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
}

}  // namespace

std::optional<Timestamp> now() {
  timespec ts{};
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return std::nullopt;
  return Timestamp{static_cast<std::int64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec)};
}

std::string format_timestamp(std::optional<Timestamp> time) {
  if (!time) return "<unknown time>";
  std::int64_t days = time->secs / 86400;
  std::int64_t rem = time->secs % 86400;
  // Division rounds towards zero, so times before 1970 need a borrowed day: -1 second gives day 0
  // and rest -1, which become day -1 and 86399, or 23:59:59.
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  std::int64_t year = 0;
  unsigned month = 0;
  unsigned day = 0;
  civil_from_days(days, year, month, day);
  std::string out;
  out.reserve(28);
  if (year > 9999) out += '+';
  if (year < 0) {
    out += '-';
    append_digits(out, static_cast<std::uint64_t>(-year), 4);
  } else {
    append_digits(out, static_cast<std::uint64_t>(year), 4);
  }
  out += '-';
  append_digits(out, month, 2);
  out += '-';
  append_digits(out, day, 2);
  out += 'T';
  append_digits(out, static_cast<std::uint64_t>(rem / 3600), 2);
  out += ':';
  append_digits(out, static_cast<std::uint64_t>(rem / 60 % 60), 2);
  out += ':';
  append_digits(out, static_cast<std::uint64_t>(rem % 60), 2);
  out += '.';
  append_digits(out, time->nanos / 1000 % 1000000, 6);
  out += 'Z';
  return out;
}

std::string_view padded_level(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return " WARN";
    case Level::Info: return " INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "TRACE";
}

std::string format_line(const quorvel_utils::log::Record& record, std::optional<Timestamp> time, bool colour) {
  std::string out;
  out.reserve(64 + record.target().size() + record.message.size());
  if (colour) out += kDim;
  out += format_timestamp(time);
  if (colour) out += kReset;
  out += ' ';
  if (colour) out += level_colour(record.level());
  out += padded_level(record.level());
  if (colour) out += kReset;
  out += ' ';
  if (colour) out += kDim;
  out += record.target();
  out += ':';
  if (colour) out += kReset;
  out += ' ';
  out += record.message;
  // After an empty message the line already ends in a space, so the first field adds none.
  bool first = record.message.empty();
  for (const quorvel_utils::log::Field& field : record.fields) {
    if (!first) out += ' ';
    first = false;
    if (colour) out += kItalic;
    out += field.name;
    if (colour) {
      out += kReset;
      out += kDim;
    }
    out += '=';
    if (colour) out += kReset;
    out += field.value;
  }
  out += '\n';
  return out;
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      // A zero return sets no errno, and retrying could loop for ever, so it becomes a failure
      // with a cause.
      errno = EIO;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void Formatter::write(const quorvel_utils::log::Record& record) {
  const std::string line = format_line(record, now(), colour_);
  std::lock_guard lock(mutex_);
  if (!write_all(fd_, line)) {
    // Saved at once, because building the report may change errno.
    const int error = errno;
    // The event is lost; say so where the line should have gone.
    std::string report = "Unable to write an event to the standard error stream: ";
    report += std::strerror(error);
    report += '\n';
    write_all(2, report);
  }
}

}  // namespace quorvel_log::format
