// The last member of the default group: two animation systems and the interface layout left
// out of `PostUpdate`'s ambiguity report, and only when both plugins are there.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "quorvel_animation/plugin.hpp"
#include "quorvel_app/app.hpp"
#include "quorvel_asset/assets.hpp"
#include "quorvel_asset/plugin.hpp"
#include "quorvel_core/quorvel_core.hpp"
#include "quorvel_ecs/schedule/function_sets.hpp"
#include "quorvel_ecs/schedule/schedule.hpp"
#include "quorvel_animation/systems.hpp"
#include "quorvel_hierarchy/plugins.hpp"
#include "quorvel_image/image.hpp"
#include "quorvel_input/plugin.hpp"
#include "quorvel_internal/default_plugins.hpp"
#include "quorvel_tasks/quorvel_tasks.hpp"
#include "quorvel_time/time.hpp"
#include "quorvel_transform/plugins.hpp"
#include "quorvel_ui/quorvel_ui.hpp"
#include "quorvel_utils/testing.hpp"
#include "quorvel_window/plugin.hpp"

namespace ignore_ambiguities_test_local {
// Plugins that carry the two names but add no systems.
struct FakeAnimation final : quorvel_app::PluginBase<FakeAnimation> {
  void build(quorvel_app::App&) override {}
  // The test of a missing system relies on this exact string: it makes the ignoring member take
  // the animation plugin as present although its systems were never added.
  std::string name() const override { return "quorvel_animation::AnimationPlugin"; }
};
struct FakeUi final : quorvel_app::PluginBase<FakeUi> {
  void build(quorvel_app::App&) override {}
  std::string name() const override { return "quorvel_ui::UiPlugin"; }
};
}  // namespace ignore_ambiguities_test_local
QUORVEL_TYPE(ignore_ambiguities_test_local::FakeAnimation);
QUORVEL_TYPE(ignore_ambiguities_test_local::FakeUi);

namespace ignore_ambiguities_test_local {
namespace {

using quorvel_ecs::schedule::schedule::Schedule;
using quorvel_ecs::World;

// Holds names as plain strings, not graph nodes, because the app and its schedule are gone once
// `build_post_update` returns, and because names can be compared between two separately built
// apps.
struct Built {
  std::vector<std::pair<std::string, std::string>> conflicts;   // the report's pairs, by name
  std::vector<std::pair<std::string, std::string>> exemptions;  // the graph's ambiguous_with record
  std::string report;
};

// Builds a fresh app for each combination of flags and initializes only its `PostUpdate` schedule;
// the app itself is never run. Two calls that differ only in `ignore` add the same plugins in the
// same order, so a difference in their results comes from the ignoring member.
Built build_post_update(bool animation, bool ui, bool ignore) {
  quorvel_app::App app;
  app.add_plugins(quorvel_core::TaskPoolPlugin{});
  app.add_plugins(quorvel_asset::AssetPlugin{});
  app.insert_resource(quorvel_time::Time<>{});
  app.add_plugins(quorvel_transform::plugins::TransformPlugin{});
  app.add_plugins(quorvel_hierarchy::HierarchyPlugin{});
  app.add_plugins(quorvel_input::InputPlugin{});
  quorvel_window::WindowPlugin windows;
  windows.primary_window.reset();
  windows.exit_policy = quorvel_window::ExitPolicy::Never;
  app.add_plugins(std::move(windows));
  app.init_resource<quorvel_asset::Assets<quorvel_image::image::Image>>();
  if (ui) app.add_plugins(quorvel_ui::UiPlugin{});
  if (animation) app.add_plugins(quorvel_animation::AnimationPlugin{});
  // Added last because it looks the systems up in the schedule while it is being added, as the
  // panic test below shows; the interface and animation plugins must have put theirs there before.
  if (ignore) app.add_plugins(quorvel_internal::default_plugins::IgnoreAmbiguitiesPlugin{});
  Built out;
  // The capture has to be in place before `initialize`, since the ambiguity report is logged
  // during that call. Its level matches the `Warn` report level set below.
  quorvel_utils::testing::ScopedLogCapture logs(quorvel_utils::log::LevelFilter::Warn);
  quorvel_ecs::schedule::schedule::schedule_scope(app.world(), quorvel_app::PostUpdate{},
                                                  [&](World& world, Schedule& schedule) {
                                                    auto settings = schedule.graph().settings();
                                                    settings.ambiguity_report = quorvel_ecs::schedule::schedule::ReportLevel::Warn;
                                                    // The settings are read, changed in one field and
                                                    // written back, so the schedule's other build
                                                    // settings stay as the plugins left them. This must
                                                    // come before `initialize`, which builds with them.
                                                    schedule.set_build_settings(settings);
                                                    EXPECT_TRUE(schedule.initialize(world).is_ok());
                                                    const auto& graph = schedule.graph();
                                                    // Both lists are read after `initialize`, so the
                                                    // conflicts are those of the finished build. The
                                                    // exemptions also include pairs recorded by other
                                                    // plugins, which is why the tests compare two builds
                                                    // and not absolute counts.
                                                    for (const auto& [a, b] : graph.ambiguous_with().edges())
                                                      out.exemptions.emplace_back(graph.node_name(a),
                                                                                  graph.node_name(b));
                                                    for (const auto& c : graph.conflicting_systems())
                                                      out.conflicts.emplace_back(graph.node_name(c.a),
                                                                                 graph.node_name(c.b));
                                                  });
  // Messages are joined without a separator, so the text suits substring searches only.
  for (const auto& r : logs->records()) out.report += r.message;
  return out;
}

// Matches by substring because node names may carry more than the bare function name, and in both
// orders because a pair has no fixed first member. A pair holding "ui_layout_system" first and
// "advance_animations" second is found whichever way round the caller names them.
bool listed(const std::vector<std::pair<std::string, std::string>>& pairs, const std::string& one,
            const std::string& other) {
  for (const auto& [a, c] : pairs) {
    if ((a.find(one) != std::string::npos && c.find(other) != std::string::npos) ||
        (a.find(other) != std::string::npos && c.find(one) != std::string::npos)) {
      return true;
    }
  }
  return false;
}

TEST(IgnoreAmbiguitiesPlugin, BothPairsAreRecordedOnlyWithAnimationAndInterface) {
  const Built plain = build_post_update(true, true, false);
  const Built ignored = build_post_update(true, true, true);
  // The two pairs, and nothing else, join the graph's record.
  ASSERT_EQ(ignored.exemptions.size(), plain.exemptions.size() + 2);
  // Checks the starting point: were the pair already exempt without the member, finding it in the
  // other build would prove nothing.
  EXPECT_FALSE(listed(plain.exemptions, "advance_animations", "ui_layout_system"));
  EXPECT_TRUE(listed(ignored.exemptions, "advance_animations", "ui_layout_system"));
  EXPECT_TRUE(listed(ignored.exemptions, "animate_targets", "ui_layout_system"));
  // The report names neither pair and keeps every other one.
  for (const char* animation : {"advance_animations", "animate_targets"}) {
    EXPECT_FALSE(listed(ignored.conflicts, animation, "ui_layout_system")) << ignored.report;
  }
  // Wider than the loop above: the layout system may not appear in the report with any partner.
  EXPECT_EQ(ignored.report.find("ui_layout_system"), std::string::npos) << ignored.report;
  // Equal lists, together with the loop above, mean the plain build does not list the two pairs as
  // conflicts either, so the difference between the builds lies in the exemptions alone. Vector
  // equality also requires the same order.
  EXPECT_EQ(ignored.conflicts, plain.conflicts);

  // Without one of the two plugins the member changes nothing.
  const std::pair<bool, bool> partial[] = {{true, false}, {false, true}, {false, false}};
  for (auto [animation, ui] : partial) {
    const Built without = build_post_update(animation, ui, false);
    const Built with = build_post_update(animation, ui, true);
    // The whole vectors are compared, so even a single exemption added with only one plugin
    // present would fail here. The two flags are printed to tell which combination it was.
    EXPECT_EQ(with.exemptions, without.exemptions) << animation << ui;
    EXPECT_EQ(with.conflicts, without.conflicts) << animation << ui;
  }
}

// The two fakes satisfy the check for both plugins by name, so the member goes on to look for
// systems that `PostUpdate` does not contain and must panic while it is being added.
TEST(IgnoreAmbiguitiesPlugin, AMissingSystemStopsWithTheSchedulesText) {
  quorvel_app::App app;
  app.add_plugins(FakeAnimation{});
  app.add_plugins(FakeUi{});
  // The set's debug form names the system's type.
  const std::string set = quorvel_ecs::schedule::function_sets::system_set<&quorvel_animation::advance_animations>()->describe();
  // `rfind` with position 0 can match only at the start, so this is a prefix test.
  ASSERT_EQ(set.rfind("SystemTypeSet(fn ", 0), 0u);
  EXPECT_NE(set.find("quorvel_animation::advance_animations>()"), std::string::npos) << set;
  // The message is assembled from `set`, so the check does not depend on how the type's name is
  // spelled in full. The line break and the run of spaces after it are part of the expected text.
  EXPECT_PANIC(app.add_plugins(quorvel_internal::default_plugins::IgnoreAmbiguitiesPlugin{}),
               "Could not mark system as ambiguous, `" + set +
                   "` was not found in the schedule.\n                Did you try to call `ambiguous_with` before "
                   "adding the system to the world?");
}

}  // namespace
}  // namespace ignore_ambiguities_test_local
