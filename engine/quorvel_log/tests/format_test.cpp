/*
 * Pins the exact text of a formatted line, then checks the path from a `Pipeline` to a real
 * descriptor. The layout tests pass a fixed time or none and so compare whole strings, while
 * checks that read the clock strip the timestamp first. Delivery is checked through a temporary
 * file, and failure through a child process whose standard error stream is captured.
 */
#include "quorvel_log/format.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "quorvel_log/quorvel_log.hpp"

namespace format_test_local {
namespace {

namespace log = quorvel_utils::log;
using quorvel_log::format::format_line;
using quorvel_log::format::format_timestamp;
using quorvel_log::format::Timestamp;

// Nanoseconds count forwards from `secs`, even before 1970: -1 second and 500000 ns is half a
// millisecond after 23:59:59. The step from 253402300799 to 253402300800 crosses into year 10000,
// where the plus sign appears.
TEST(Timestamp, Rfc3339InUtcWithMicroseconds) {
  struct Case {
    std::int64_t secs;
    std::uint32_t nanos;
    const char* text;
  };
  const Case cases[] = {
      {0, 0, "1970-01-01T00:00:00.000000Z"},
      {951827696, 789012345, "2000-02-29T12:34:56.789012Z"},
      {1709251199, 999999999, "2024-02-29T23:59:59.999999Z"},  // truncated, never rounded up
      {-1, 500000, "1969-12-31T23:59:59.000500Z"},
      {253402300799, 0, "9999-12-31T23:59:59.000000Z"},
      {253402300800, 0, "+10000-01-01T00:00:00.000000Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_timestamp(Timestamp{c.secs, c.nanos}), c.text) << c.secs;
  EXPECT_EQ(format_timestamp(std::nullopt), "<unknown time>");
  EXPECT_EQ(without_timestamp(format_timestamp(quorvel_log::format::now()) + " x"), "x");
}

// The padding space of " WARN" and " INFO" lies inside the level's colour and the colon inside the
// target's dimming, while the spaces between the parts are plain.
TEST(Line, LayoutWithoutAndWithColour) {
  struct Case {
    log::Level level;
    const char* plain;
    const char* coloured;
  };
  const Case cases[] = {
      {log::Level::Error, "ERROR", "\x1b[31mERROR\x1b[0m"}, {log::Level::Warn, " WARN", "\x1b[33m WARN\x1b[0m"},
      {log::Level::Info, " INFO", "\x1b[32m INFO\x1b[0m"},  {log::Level::Debug, "DEBUG", "\x1b[34mDEBUG\x1b[0m"},
      {log::Level::Trace, "TRACE", "\x1b[35mTRACE\x1b[0m"},
  };
  const Timestamp t{951827696, 789012345};
  for (const Case& c : cases) {
    const log::Metadata m{c.level, "quorvel_app::app", "app.cpp", 12, "quorvel_app::app"};
    const log::Record r{m, "added plugin: x", {}};
    EXPECT_EQ(format_line(r, t, false),
              std::string("2000-02-29T12:34:56.789012Z ") + c.plain + " quorvel_app::app: added plugin: x\n");
    EXPECT_EQ(format_line(r, t, true), std::string("\x1b[2m2000-02-29T12:34:56.789012Z\x1b[0m ") + c.coloured +
                                           " \x1b[2mquorvel_app::app:\x1b[0m added plugin: x\n");
  }
}

TEST(Line, FieldsFollowTheMessage) {
  const log::Metadata m{log::Level::Info, "t", {}, 0, "t"};
  const log::Field fields[] = {{"count", "3"}, {"name", "tunel"}};
  EXPECT_EQ(format_line(log::Record{m, "loaded", fields}, std::nullopt, false),
            "<unknown time>  INFO t: loaded count=3 name=tunel\n");
  // With an empty message the first field follows the space after the target directly, so no
  // double space appears.
  EXPECT_EQ(format_line(log::Record{m, "", fields}, std::nullopt, false),
            "<unknown time>  INFO t: count=3 name=tunel\n");
  // The span passes just the first field: its name is italic, the equals sign dimmed and the value
  // plain.
  EXPECT_EQ(format_line(log::Record{m, "", std::span<const log::Field>(fields, 1)}, std::nullopt, true),
            "\x1b[2m<unknown time>\x1b[0m \x1b[32m INFO\x1b[0m \x1b[2mt:\x1b[0m \x1b[3mcount\x1b[0m\x1b[2m=\x1b[0m3\n");
}

// What a file descriptor received.
std::string read_back(std::FILE* file) {
  std::fflush(file);
  // The pipeline writes through the descriptor, which shares its file position with `file`, so
  // reading must start again at the beginning.
  std::rewind(file);
  std::string out;
  char buf[512];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) out.append(buf, n);
  return out;
}

// Keeps a reference, so the vector must outlive the pipeline that owns the recorder.
class Recorder : public quorvel_log::Layer {
 public:
  explicit Recorder(std::vector<std::string>& seen) : seen_(seen) {}
  void on_event(const log::Record& r) override {
    seen_.push_back(std::string(r.target()) + " " + std::string(r.message));
  }

 private:
  std::vector<std::string>& seen_;
};

// Of four events two pass `info,gpu=error`: the DEBUG one is below the global level, and the WARN
// from `gpu::instance` is below its target's ERROR. The layer and the file must agree on the other
// two, in order.
TEST(Pipeline, CustomLayerSeesOnlyFilteredEventsAndEveryLineIsWritten) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), &std::fclose);
  ASSERT_TRUE(file);
  std::vector<std::string> seen;
  quorvel_log::Pipeline pipeline(*quorvel_log::EnvFilter::parse_strict("info,gpu=error"),
                                 std::make_unique<Recorder>(seen), false, fileno(file.get()));
  const log::Metadata info{log::Level::Info, "velmora", {}, 0, "velmora"};
  const log::Metadata debug{log::Level::Debug, "velmora", {}, 0, "velmora"};
  const log::Metadata gpu_warn{log::Level::Warn, "gpu::instance", {}, 0, "gpu::instance"};
  pipeline.dispatch(log::Record{info, "uno", {}});
  pipeline.dispatch(log::Record{debug, "dos", {}});
  pipeline.dispatch(log::Record{gpu_warn, "tres", {}});
  pipeline.dispatch(log::Record{info, "cuatro", {}});
  EXPECT_EQ(seen, (std::vector<std::string>{"velmora uno", "velmora cuatro"}));

  const std::string written = read_back(file.get());
  std::vector<std::string> rest;
  for (const std::string& line : split_lines(written)) rest.push_back(without_timestamp(line));
  EXPECT_EQ(rest, (std::vector<std::string>{" INFO velmora: uno", " INFO velmora: cuatro"}));
}

// Descriptor -1 makes the write fail with EBADF, whose text ends the report. The report goes to
// descriptor 2 whatever descriptor the formatter was given, so the child's captured stream shows
// it, and the child still exits with 0.
TEST(Formatter, AFailedWriteIsReportedOnTheStandardErrorStream) {
  ChildRun run = run_in_child([] {
    quorvel_log::format::Formatter formatter(false, -1);
    const log::Metadata m{log::Level::Info, "t", {}, 0, "t"};
    formatter.write(log::Record{m, "lost", {}});
    return 0;
  });
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "Unable to write an event to the standard error stream: Bad file descriptor\n");
}

}  // namespace
}  // namespace format_test_local
