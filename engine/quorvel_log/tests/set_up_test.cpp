// Installation is process-wide and permanent, so every scenario runs in its own child.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "quorvel_log/quorvel_log.hpp"
#include "test_support.hpp"

namespace set_up_test_local {
namespace {

namespace log = quorvel_utils::log;
using quorvel_log::LogEnvironment;
using quorvel_log::LogSettings;
using quorvel_log::SetUpOutcome;

// No filter text and a NO_COLOR value, so lines written under it carry no escape codes.
const LogEnvironment kPlain{std::nullopt, "1"};

// Packs both flags into an exit code: 1 for the logger, 2 for the subscriber, so 3 means both were
// installed and 0 neither.
int code(SetUpOutcome o) { return (o.logger_installed ? 1 : 0) | (o.subscriber_installed ? 2 : 0); }

std::vector<std::string> stripped(const ChildRun& run) {
  std::vector<std::string> out;
  for (const std::string& line : lines(run)) out.push_back(without_timestamp(line));
  return out;
}

class Foreign : public log::Sink {
 public:
  bool enabled(const log::Metadata&) const override { return true; }
  void log(const log::Record& r) override {
    // Written without a timestamp, so stripped() marks these lines with "<no timestamp> ", which
    // shows that the record bypassed the subscriber.
    quorvel_log::format::write_all(2, "foreign: " + std::string(r.message) + "\n");
  }
};

TEST(SetUp, DefaultsFilterFacadeEventsAndWritePlainLines) {
  ChildRun run = run_in_child([] {
    const SetUpOutcome outcome = quorvel_log::set_up_logging(LogSettings{}, nullptr, kPlain, 2);
    QUORVEL_INFO("velmora", "hola ", 3);
    QUORVEL_DEBUG("velmora", "hidden");
    // The defaults treat targets differently: gpu::instance passes errors but not warnings, while
    // shader::valid passes warnings too.
    QUORVEL_WARN("gpu::instance", "hidden");
    QUORVEL_ERROR("gpu::instance", "shown");
    QUORVEL_WARN("shader::valid", "shown too");
    return code(outcome);
  });
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_EQ(stripped(run), (std::vector<std::string>{" INFO velmora: hola 3", "ERROR gpu::instance: shown",
                                                     " WARN shader::valid: shown too"}));
}

TEST(SetUp, ProcessEnvironmentIsReadOnceWithReportsAndColour) {
  ChildRun run = run_in_child([] {
    // One bad level rejects the whole variable, including its valid "info". The settings then
    // apply: velmora=debug also covers velmora::flash, "=x" is reported and skipped alone, and the
    // INFO from quorvel_app::app falls below Warn.
    setenv("QUORVEL_LOG", "info,velmora=loud", 1);
    unsetenv("NO_COLOR");
    LogSettings settings{log::Level::Warn, "velmora=debug,=x"};
    const SetUpOutcome outcome = quorvel_log::set_up_logging(settings);
    setenv("QUORVEL_LOG", "trace", 1);  // later changes have no effect
    QUORVEL_DEBUG("velmora::flash", "destello");
    QUORVEL_INFO("quorvel_app::app", "hidden");
    return code(outcome);
  });
  EXPECT_EQ(run.exit_code, 3);
  // The third element is copied from the output because its timestamp varies; the comparison still
  // fixes the count at three lines, and the text is checked below. The two reports come without
  // timestamps, so the lines are compared unstripped.
  EXPECT_EQ(lines(run),
            (std::vector<std::string>{
                "LogPlugin failed to parse filter from env: error parsing level filter: expected one of \"off\", "
                "\"error\", \"warn\", \"info\", \"debug\", \"trace\", or a number 0-5",
                "ignoring `=x`: invalid filter directive", lines(run).at(2)}));
  // Colour stays on although the stream is not a terminal.
  EXPECT_EQ(without_timestamp(lines(run).at(2)), "\x1b[34mDEBUG\x1b[0m \x1b[2mvelmora::flash:\x1b[0m destello");
}

TEST(SetUp, InstallFailuresAreLoggedThroughTheInstalledSubscriber) {
  struct Case {
    const char* name;
    // A plain function pointer, so the preparing lambdas cannot capture. Each one runs in the
    // child, before the set-up under test.
    void (*prepare)();
    int outcome;
    std::vector<std::string> lines;
  };
  // The logger and the subscriber are claimed separately, so either can fail alone. With a foreign
  // sink only the subscriber installs (code 2): it writes the error itself, while the later INFO
  // goes to the foreign sink.
  const Case cases[] = {
      {"second set-up: through the first (plain) pipeline",
       [] { quorvel_log::set_up_logging(LogSettings{}, nullptr, kPlain, 2); },
       0,
       {"ERROR quorvel_log: Could not set global logger and tracing subscriber as they are already set. "
        "Consider disabling LogPlugin.",
        " INFO velmora: after"}},
      {"foreign global sink",
       [] { log::set_sink(std::make_shared<Foreign>()); },
       2,
       {"\x1b[31mERROR\x1b[0m \x1b[2mquorvel_log:\x1b[0m Could not set global logger as it is already set. "
        "Consider disabling LogPlugin.",
        "<no timestamp> foreign: after"}},
      {"facade sink removed after a first set-up",
       [] {
         quorvel_log::set_up_logging(LogSettings{}, nullptr, kPlain, 2);
         // Frees the logger slot but leaves the first subscriber in place, so the second set-up
         // gains only the logger (code 1).
         log::set_sink(nullptr);
       },
       1,
       {"ERROR quorvel_log: Could not set global tracing subscriber as it is already set. Consider "
        "disabling LogPlugin.",
        " INFO velmora: after"}},
  };
  for (const Case& c : cases) {
    ChildRun run = run_in_child([&] {
      c.prepare();
      // This environment gives coloured output, unlike kPlain, so colour tells which pipeline
      // wrote a line: plain text in the first and third cases comes from the earlier subscriber.
      const SetUpOutcome outcome = quorvel_log::set_up_logging(LogSettings{}, nullptr, LogEnvironment{}, 2);
      QUORVEL_INFO("velmora", "after");
      return code(outcome);
    });
    EXPECT_EQ(run.exit_code, c.outcome) << c.name;
    EXPECT_EQ(stripped(run), c.lines) << c.name;
  }
}

TEST(SetUp, FailureMessageTable) {
  // Full success yields no message; otherwise the text names just the parts whose flag is false.
  EXPECT_EQ(quorvel_log::install_failure_message({true, true}), std::nullopt);
  EXPECT_EQ(quorvel_log::install_failure_message({false, true}),
            "Could not set global logger as it is already set. Consider disabling LogPlugin.");
  EXPECT_EQ(quorvel_log::install_failure_message({true, false}),
            "Could not set global tracing subscriber as it is already set. Consider disabling LogPlugin.");
  EXPECT_EQ(quorvel_log::install_failure_message({false, false}),
            "Could not set global logger and tracing subscriber as they are already set. Consider disabling "
            "LogPlugin.");
}

}  // namespace
}  // namespace set_up_test_local
