/*
 * Checks how filter texts are parsed, which events they let through, and how the environment and
 * the settings combine into one filter and a colour choice. The table-driven tests add the input
 * or a case name to a failure, and a failed `ASSERT_` ends its test, so later cases do not run.
 * Expected reports are compared word for word, so a reworded parser message must be changed here
 * too.
 */
#include "quorvel_log/filter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvel_log/quorvel_log.hpp"

namespace {

using quorvel_log::EnvFilter;
using quorvel_log::LogEnvironment;
using quorvel_log::LogSettings;
using quorvel_log::filter::Directive;
using quorvel_log::filter::ParseError;
using quorvel_utils::log::Level;
using quorvel_utils::log::LevelFilter;

constexpr const char* kLevelError =
    "error parsing level filter: expected one of \"off\", \"error\", \"warn\", \"info\", \"debug\", "
    "\"trace\", or a number 0-5";
constexpr const char* kDirectiveError = "invalid filter directive";

// A directive with no target is the global level; `on` ties a level to one target.
Directive global(LevelFilter level) { return Directive{std::nullopt, level}; }
Directive on(std::string target, LevelFilter level) { return Directive{std::move(target), level}; }

// Level names are accepted in lower, upper and mixed case, and the digits run from 0 for off to 5
// for trace, so `my-crate=3` means INFO. A bare word that is not a level is a target at TRACE, and
// blanks around a piece are dropped.
TEST(Directive, ValidPieces) {
  struct Case {
    const char* text;
    Directive expected;
  };
  const Case cases[] = {
      {"info", global(LevelFilter::Info)},
      {"WARN", global(LevelFilter::Warn)},
      {"Trace", global(LevelFilter::Trace)},
      {"off", global(LevelFilter::Off)},
      {"0", global(LevelFilter::Off)},
      {"1", global(LevelFilter::Error)},
      {"5", global(LevelFilter::Trace)},
      {"velmora", on("velmora", LevelFilter::Trace)},
      {"velmora=debug", on("velmora", LevelFilter::Debug)},
      {"quorvel_ecs::schedule::schedule=WARN", on("quorvel_ecs::schedule::schedule", LevelFilter::Warn)},
      {"my-crate=3", on("my-crate", LevelFilter::Info)},
      {"velmora=off", on("velmora", LevelFilter::Off)},
      {"  velmora=warn\t", on("velmora", LevelFilter::Warn)},
      {"info=debug", on("info", LevelFilter::Debug)},  // a target may look like a level
  };
  for (const Case& c : cases) {
    auto parsed = quorvel_log::filter::parse_directive(c.text);
    ASSERT_TRUE(parsed.is_ok()) << c.text;
    EXPECT_EQ(*parsed, c.expected) << c.text;
  }
}

// An empty, unknown or out-of-range level gives the level error, and so does `velmora=debug=x`. A
// lone `6` gets it too, instead of becoming a target. A missing target, brackets, an inner space
// or a slash give the directive error.
TEST(Directive, InvalidPiecesAndTheirReports) {
  struct Case {
    const char* text;
    const char* description;
  };
  const Case cases[] = {
      {"velmora=loud", kLevelError},
      {"velmora=", kLevelError},
      {"velmora=6", kLevelError},
      {"velmora=debug=x", kLevelError},
      {"6", kLevelError},
      {"=info", kDirectiveError},
      {"velmora[span]=debug", kDirectiveError},
      {"a b=info", kDirectiveError},
      {"vel/mora", kDirectiveError},
  };
  for (const Case& c : cases) {
    auto parsed = quorvel_log::filter::parse_directive(c.text);
    ASSERT_TRUE(parsed.is_err()) << c.text;
    EXPECT_EQ(parsed.error().description(), c.description) << c.text;
  }
}

// Each check asks whether one event passes. A target covers itself and the modules below it, but
// not names that merely start alike: under `gpu=error` a WARN from `gpu::instance` is stopped,
// while one from `gpu_core` falls to the global INFO and passes. Where several targets match, the
// longest decides, and a repeated target takes its later level. An event matched by no directive
// is stopped.
TEST(EnvFilter, Decisions) {
  struct Check {
    Level level;
    const char* target;
    bool enabled;
  };
  struct Case {
    const char* filter;
    std::vector<Check> checks;
  };
  const std::vector<Case> cases = {
      // The engine's default: everything from INFO, the GPU layer from error, the shader
      // translator from warn.
      {"INFO,gpu=error,shader=warn",
       {{Level::Info, "velmora", true},
        {Level::Debug, "velmora", false},
        {Level::Warn, "gpu::instance", false},
        {Level::Error, "gpu", true},
        {Level::Warn, "shader::valid", true},
        {Level::Info, "shader", false},
        {Level::Warn, "gpu_core", true}}},  // another module, only the global level applies
      // The show's: level DEBUG then its own filter; the later global level wins.
      {"DEBUG,info,gpu=warn,velmora=debug",
       {{Level::Debug, "velmora::scene3d::systems", true},
        {Level::Trace, "velmora", false},
        {Level::Debug, "quorvel_app::app", false},
        {Level::Info, "quorvel_app::app", true},
        {Level::Info, "gpu::resources", false},
        {Level::Warn, "gpu", true}}},
      {"debug", {{Level::Debug, "anything", true}, {Level::Trace, "anything", false}}},
      // The longest target decides, whatever the order.
      {"warn,velmora::scene3d=trace,velmora=off",
       {{Level::Trace, "velmora::scene3d::tunel", true},
        {Level::Error, "velmora::flash", false},
        {Level::Error, "velmora", false},
        {Level::Warn, "quorvel_ecs", true},
        {Level::Info, "quorvel_ecs", false}}},
      {"a=info,a=debug", {{Level::Debug, "a", true}, {Level::Error, "b", false}}},
      {"velmora", {{Level::Trace, "velmora", true}, {Level::Error, "quorvel_app", false}}},
      {"", {{Level::Error, "velmora", false}}},  // no directive lets anything through
  };
  for (const Case& c : cases) {
    auto parsed = EnvFilter::parse_strict(c.filter);
    ASSERT_TRUE(parsed.is_ok()) << c.filter;
    for (const Check& check : c.checks) {
      EXPECT_EQ(parsed->enabled(check.level, check.target), check.enabled)
          << c.filter << " / " << quorvel_utils::log::level_name(check.level) << " " << check.target;
    }
  }
}

// The maximum is taken over all directives, not just the global one: `velmora=trace` lifts a
// global WARN to TRACE, though other targets still stop at WARN.
TEST(EnvFilter, MaxLevelIsTheMostVerboseDirective) {
  EXPECT_EQ(EnvFilter::parse_strict("INFO,gpu=error")->max_level(), LevelFilter::Info);
  EXPECT_EQ(EnvFilter::parse_strict("warn,velmora=trace")->max_level(), LevelFilter::Trace);
  EXPECT_EQ(EnvFilter::parse_strict("")->max_level(), LevelFilter::Off);
}

// Strict parsing returns an error instead of a filter for one bad piece, but skips empty pieces
// between commas. The lenient call gets five pieces, keeps three in their order and reports the
// two bad ones in the order met.
TEST(EnvFilter, StrictRejectsTheWholeTextLenientSkipsBadPieces) {
  auto strict = EnvFilter::parse_strict("info,velmora=loud");
  ASSERT_TRUE(strict.is_err());
  EXPECT_EQ(strict.error().kind, ParseError::Kind::Level);

  auto empty_pieces = EnvFilter::parse_strict(",,info,");
  ASSERT_TRUE(empty_pieces.is_ok());
  EXPECT_EQ(empty_pieces->directives(), std::vector<Directive>{global(LevelFilter::Info)});

  std::vector<std::string> ignored;
  EnvFilter lenient = EnvFilter::parse_lenient("INFO,gpu=error,bad piece,velmora=loud,shader=warn", ignored);
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(lenient.directives(), (std::vector<Directive>{global(LevelFilter::Info), on("gpu", LevelFilter::Error),
                                                          on("shader", LevelFilter::Warn)}));
  EXPECT_EQ(ignored, (std::vector<std::string>{"ignoring `bad piece`: invalid filter directive",
                                               std::string("ignoring `velmora=loud`: ") + kLevelError}));
}

// g++ 12 at -O2 takes the strings in this test's case table for uninitialised (a false alarm).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// A usable variable replaces the whole settings filter, level included: with WARN in the settings,
// `velmora=debug` leaves only that one directive. An unusable one falls back to the settings,
// whose text is parsed leniently, so a bad variable and a bad piece give two reports, the
// variable's first.
TEST(ChooseFilter, EnvironmentAgainstSettings) {
  const std::vector<Directive> defaults = {global(LevelFilter::Info), on("gpu", LevelFilter::Error),
                                           on("shader", LevelFilter::Warn)};
  struct Case {
    const char* name;
    LogSettings settings;
    std::optional<std::string> env;
    std::vector<Directive> directives;
    std::vector<std::string> reports;
  };
  LogSettings warn_no_filter{Level::Warn, ""};
  // `=x` has no target before the equals sign, so it is dropped with a report and the rest equals
  // the defaults.
  LogSettings bad_piece{Level::Info, "gpu=error,=x,shader=warn"};
  const std::vector<Case> cases = {
      {"unset", {}, std::nullopt, defaults, {}},
      {"debug", {}, "debug", {global(LevelFilter::Debug)}, {}},
      {"env replaces level and filter", warn_no_filter, "velmora=debug", {on("velmora", LevelFilter::Debug)}, {}},
      {"second env directive bad",
       {},
       "info,velmora=loud",
       defaults,
       {std::string("LogPlugin failed to parse filter from env: ") + kLevelError}},
      {"malformed env", {}, "a b", defaults, {"LogPlugin failed to parse filter from env: invalid filter directive"}},
      {"empty env", {}, "", {}, {}},
      {"env not UTF-8", {}, "velmora=debug\xff", defaults, {}},
      {"empty filter", warn_no_filter, std::nullopt, {global(LevelFilter::Warn)}, {}},
      {"bad piece in filter", bad_piece, std::nullopt, defaults, {"ignoring `=x`: invalid filter directive"}},
      {"bad env then bad filter",
       bad_piece,
       "velmora=6",
       defaults,
       {std::string("LogPlugin failed to parse filter from env: ") + kLevelError,
        "ignoring `=x`: invalid filter directive"}},
  };
  for (const Case& c : cases) {
    quorvel_log::FilterChoice choice = quorvel_log::choose_filter(c.settings, LogEnvironment{c.env, std::nullopt});
    EXPECT_EQ(choice.filter.directives(), c.directives) << c.name;
    EXPECT_EQ(choice.reports, c.reports) << c.name;
  }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// The level comes first so that a global level inside the filter can override it: `DEBUG,info`
// ends up letting INFO through but not DEBUG.
TEST(ChooseFilter, DefaultFilterText) {
  EXPECT_EQ(LogSettings{}.default_filter_text(), "INFO,gpu=error,shader=warn");
  EXPECT_EQ((LogSettings{Level::Debug, "info,velmora=debug"}.default_filter_text()), "DEBUG,info,velmora=debug");
  EXPECT_EQ((LogSettings{Level::Trace, ""}.default_filter_text()), "TRACE,");
}

// The value is not interpreted, so `false` turns colour off just as `1` does. A byte that is not
// UTF-8 counts as no value.
TEST(Colour, OnUnlessNoColorHoldsText) {
  struct Case {
    std::optional<std::string> no_color;
    bool colour;
  };
  const Case cases[] = {{std::nullopt, true}, {"", true}, {"1", false}, {"false", false}, {"\xff", true}};
  for (const Case& c : cases) {
    EXPECT_EQ(quorvel_log::colour_enabled(LogEnvironment{std::nullopt, c.no_color}), c.colour)
        << (c.no_color ? *c.no_color : "unset");
  }
}

}  // namespace
