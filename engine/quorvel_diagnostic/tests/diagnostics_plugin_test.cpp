/*
 * Checks what adding DiagnosticsPlugin leaves in the main world and how many lines it logs, once
 * on a fresh app and once on an app that already holds a SystemInfo. Both tests open the log
 * capture before building the app, so that lines from plugin setup are counted.
 */
#include <gtest/gtest.h>

#include "quorvel_app/app.hpp"
#include "quorvel_diagnostic/diagnostics_plugin.hpp"
#include "quorvel_utils/testing.hpp"

namespace {

using quorvel_diagnostic::DiagnosticsPlugin;
using quorvel_diagnostic::diagnostic::DiagnosticsStore;
using quorvel_diagnostic::system_information_diagnostics_plugin::kLogTarget;
using quorvel_diagnostic::system_information_diagnostics_plugin::SystemInfo;

int info_lines(const quorvel_utils::testing::ScopedLogCapture& capture) {
  int n = 0;
  for (const auto& r : const_cast<quorvel_utils::testing::ScopedLogCapture&>(capture).sink().records()) {
    // The comparison adds 1 for a match. Filtering by target keeps log lines of other parts of the
    // app out of the count.
    n += r.target == kLogTarget;
  }
  return n;
}

TEST(DiagnosticsPlugin, GathersAndLogsOnceIntoTheWorld) {
  quorvel_utils::testing::ScopedLogCapture capture;
  quorvel_app::App app;
  app.add_plugins(DiagnosticsPlugin{});
  ASSERT_TRUE(app.world().contains_resource<DiagnosticsStore>());
  EXPECT_TRUE(app.world().get_resource<DiagnosticsStore>()->diagnostics.empty());
  const SystemInfo* info = app.world().get_resource<SystemInfo>();
  ASSERT_NE(info, nullptr);
  EXPECT_NE(info->memory.find(" GiB"), std::string::npos);
  EXPECT_EQ(info_lines(capture), 1);
}

TEST(DiagnosticsPlugin, AnInsertedSystemInfoStaysAndNothingIsLogged) {
  quorvel_utils::testing::ScopedLogCapture capture;
  quorvel_app::App app;
  SystemInfo mine{"os", "k", "cpu", "2", "1.0 GiB"};
  // The resource must go in before the plugin, whose build gathers facts just when none is
  // present.
  app.insert_resource(mine);
  app.add_plugins(DiagnosticsPlugin{});
  EXPECT_EQ(*app.world().get_resource<SystemInfo>(), mine);
  EXPECT_EQ(info_lines(capture), 0);
}

}  // namespace
