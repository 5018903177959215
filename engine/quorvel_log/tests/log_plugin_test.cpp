// The plugin installs process-wide state, so each scenario runs in its own child.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "quorvel_app/app.hpp"
#include "quorvel_log/log_plugin.hpp"
#include "test_support.hpp"

namespace {

// The counters change only in the forked child, so they are checked inside it and reported through
// its exit code.
int g_hook_calls = 0;
struct HookMark {};

class CountingLayer : public quorvel_log::Layer {
 public:
  void on_event(const quorvel_utils::log::Record&) override { ++events; }
  // Static because the layer is created inside the hook and handed over, which leaves the test no
  // object to ask.
  static inline int events = 0;
};

}  // namespace

QUORVEL_TYPE_AS(HookMark, "log_plugin_test::HookMark");

namespace {

TEST(LogPlugin, BuildInstallsThePipelineWithTheHookAndLevel) {
  ChildRun run = run_in_child([] {
    // NO_COLOR makes the escape-character check below hold, and clearing QUORVEL_LOG keeps a
    // filter set by the caller's shell out of the result.
    setenv("NO_COLOR", "1", 1);
    unsetenv("QUORVEL_LOG");
    quorvel_app::App app;
    quorvel_log::LogPlugin plugin;
    plugin.level = quorvel_utils::log::Level::Debug;
    plugin.filter = "";
    plugin.custom_layer = [](quorvel_app::App& a) -> std::unique_ptr<quorvel_log::Layer> {
      ++g_hook_calls;
      a.insert_resource(HookMark{});
      return std::make_unique<CountingLayer>();
    };
    app.add_plugins(plugin);
    QUORVEL_DEBUG("velmora", "seen");
    QUORVEL_TRACE("velmora", "hidden");
    // One event, not two: the layer sees the DEBUG record, while TRACE lies below the plugin's
    // level and never reaches it.
    bool ok = g_hook_calls == 1 && app.world().contains_resource<HookMark>() && CountingLayer::events == 1;
    return ok ? 0 : 1;
  });
  EXPECT_EQ(run.exit_code, 0) << run.err;
  bool seen = false;
  for (const std::string& line : lines(run)) {
    EXPECT_EQ(line.find("hidden"), std::string::npos);
    // A substring search, since each log line starts with a varying timestamp.
    if (line.find("DEBUG velmora: seen") != std::string::npos) seen = true;
    EXPECT_EQ(line.find('\x1b'), std::string::npos);
  }
  EXPECT_TRUE(seen) << run.err;
}

TEST(LogPlugin, NameAndDefaults) {
  quorvel_log::LogPlugin plugin;
  EXPECT_EQ(plugin.name(), "quorvel_log::LogPlugin");
  // The filter text is the level in capitals, a comma, then the directives.
  EXPECT_EQ((quorvel_log::LogSettings{plugin.level, plugin.filter}.default_filter_text()),
            "INFO," + std::string(quorvel_log::kDefaultFilter));
}

}  // namespace
