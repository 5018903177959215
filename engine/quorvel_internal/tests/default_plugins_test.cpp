#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "quorvel_app/app.hpp"
#include "quorvel_app/panic_handler.hpp"
#include "quorvel_core/quorvel_core.hpp"
#include "quorvel_internal/default_plugins.hpp"
#include "quorvel_internal/gpu_settings.hpp"
#include "quorvel_log/log_plugin.hpp"
#include "quorvel_utils/testing.hpp"

namespace {

using namespace quorvel_internal;
using quorvel_app::PluginGroupBuilder;

std::vector<std::string> member_names(const PluginGroupBuilder& b) {
  std::vector<std::string> out;
  for (auto id : b.order()) out.push_back(b.entry(id)->plugin->name());
  return out;
}

TEST(DefaultPlugins, MembersInOrderAllEnabled) {
  PluginGroupBuilder b = DefaultPlugins().build();
  EXPECT_EQ(b.group_name(), "quorvel_internal::default_plugins::DefaultPlugins");
  EXPECT_EQ(member_names(b), (std::vector<std::string>{
                                 "quorvel_app::panic_handler::PanicHandlerPlugin",
                                 "quorvel_log::LogPlugin",
                                 "quorvel_core::TaskPoolPlugin",
                                 "quorvel_core::TypeRegistrationPlugin",
                                 "quorvel_core::FrameCountPlugin",
                                 "quorvel_time::TimePlugin",
                                 "quorvel_transform::plugins::TransformPlugin",
                                 "quorvel_hierarchy::HierarchyPlugin",
                                 "quorvel_diagnostic::DiagnosticsPlugin",
                                 "quorvel_app::terminal_ctrl_c_handler::TerminalCtrlCHandlerPlugin",
                                 "quorvel_state::app::StatesPlugin",
                                 "quorvel_internal::default_plugins::IgnoreAmbiguitiesPlugin",
                             }));
  for (auto id : b.order()) EXPECT_TRUE(b.entry(id)->enabled);
  auto* log = dynamic_cast<quorvel_log::LogPlugin*>(b.entry(b.order()[1])->plugin.get());
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log->level, quorvel_utils::log::Level::Info);
  EXPECT_EQ(log->filter, quorvel_log::kDefaultFilter);
}

TEST(PluginGroupBuilder, SetKeepsThePlaceAndAddTwiceWarnsAndMoves) {
  quorvel_log::LogPlugin mine;
  mine.level = quorvel_utils::log::Level::Debug;
  mine.filter = "velmora=trace";
  PluginGroupBuilder b = DefaultPlugins().build().set(mine);
  auto* log = dynamic_cast<quorvel_log::LogPlugin*>(b.entry(b.order()[1])->plugin.get());
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log->filter, "velmora=trace");

  quorvel_utils::testing::ScopedLogCapture capture;
  PluginGroupBuilder twice = PluginGroupBuilder::start<DefaultPlugins>()
                                 .add(quorvel_core::FrameCountPlugin{})
                                 .add(quorvel_app::panic_handler::PanicHandlerPlugin{})
                                 .add(quorvel_core::FrameCountPlugin{});
  EXPECT_EQ(member_names(twice), (std::vector<std::string>{"quorvel_app::panic_handler::PanicHandlerPlugin",
                                                           "quorvel_core::FrameCountPlugin"}));
  int warnings = 0;
  for (auto& r : capture->records()) {
    warnings += r.target == "quorvel_app::plugin_group" &&
                r.message == "You are replacing plugin 'quorvel_core::FrameCountPlugin' that was not disabled.";
  }
  EXPECT_EQ(warnings, 1);
  EXPECT_PANIC(std::move(twice).set(quorvel_core::TaskPoolPlugin{}),
               "quorvel_core::TaskPoolPlugin does not exist in this PluginGroup");
}

TEST(PluginGroupBuilder, FinishAddsInOrderAndAMemberAlreadyThereEndsIt) {
  quorvel_utils::testing::ScopedLogCapture capture;
  quorvel_app::App app;
  app.add_plugins(PluginGroupBuilder::start<DefaultPlugins>()
                      .add(quorvel_app::panic_handler::PanicHandlerPlugin{})
                      .add(quorvel_core::FrameCountPlugin{}));
  std::vector<std::string> added;
  for (auto& r : capture->records()) {
    if (r.target == "quorvel_app::plugin_group") added.push_back(r.message);
  }
  EXPECT_EQ(added, (std::vector<std::string>{"added plugin: quorvel_app::panic_handler::PanicHandlerPlugin",
                                             "added plugin: quorvel_core::FrameCountPlugin"}));
  EXPECT_TRUE(app.world().contains_resource<quorvel_core::FrameCount>());

  quorvel_app::App other;
  other.add_plugins(quorvel_app::panic_handler::PanicHandlerPlugin{});
  EXPECT_PANIC(other.add_plugins(DefaultPlugins{}),
               "Error adding plugin quorvel_app::panic_handler::PanicHandlerPlugin in group "
               "quorvel_internal::default_plugins::DefaultPlugins: plugin was already added in application");
}

using gpu_settings::GpuSettings;
namespace be = gpu_settings::backends;
namespace fl = gpu_settings::instance_flags;

GpuSettings with(std::map<std::string, std::string> vars) {
  return gpu_settings::gpu_settings_from_env([&](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  });
}

TEST(GpuSettings, DefaultsWithoutVariables) {
  GpuSettings s = with({});
  EXPECT_EQ(s.backends, std::optional<std::uint32_t>(62u));
  EXPECT_EQ(s.power_preference, gpu_settings::PowerPreference::HighPerformance);
  EXPECT_EQ(s.priority, gpu_settings::SettingsPriority::Functionality);
  EXPECT_EQ(s.limits, gpu_settings::GpuLimits::defaults());
  EXPECT_EQ(s.dx12_shader_compiler, gpu_settings::Dx12Compiler::Dxc);
  EXPECT_EQ(s.gles3_minor_version, gpu_settings::GlesMinorVersion::Automatic);
  EXPECT_EQ(s.instance_flags, 0u);
}

TEST(GpuSettings, BackendListAndItsWarnings) {
  struct Case {
    std::string value;
    std::uint32_t backends;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {" Metal , gl ", be::kMetal | be::kGl, {}},
      {"metal,,foo", be::kMetal, {"unknown backend string ''", "unknown backend string 'foo'"}},
      {"foo", 0, {"unknown backend string 'foo'", "no valid backend strings found!"}},
      {"VK,d3d12,webgpu", be::kVulkan | be::kDx12 | be::kBrowserWebGpu, {}},
  };
  for (const Case& c : cases) {
    quorvel_utils::testing::ScopedLogCapture capture;
    GpuSettings s = with({{"GPU_BACKEND", c.value}});
    EXPECT_EQ(s.backends, std::optional<std::uint32_t>(c.backends)) << c.value;
    std::vector<std::string> warnings;
    for (auto& r : capture->records()) {
      if (r.level == quorvel_utils::log::Level::Warn) warnings.push_back(r.message);
    }
    EXPECT_EQ(warnings, c.warnings) << c.value;
  }
  EXPECT_EQ(with({{"GPU_BACKEND", "vulkan\xff"}}).backends, std::optional<std::uint32_t>(62u));
}

TEST(GpuSettings, EnumeratedVariablesAndFlags) {
  using namespace gpu_settings;
  EXPECT_EQ(with({{"GPU_POWER_PREF", "LOW"}}).power_preference, PowerPreference::LowPower);
  EXPECT_EQ(with({{"GPU_POWER_PREF", "fast"}}).power_preference, PowerPreference::HighPerformance);
  EXPECT_EQ(with({{"GPU_POWER_PREF", "none"}}).power_preference, PowerPreference::None);
  GpuSettings webgl = with({{"GPU_SETTINGS_PRIO", "WebGL2"}});
  EXPECT_EQ(webgl.priority, SettingsPriority::WebGl2);
  EXPECT_EQ(webgl.limits, GpuLimits::downlevel_webgl2());
  EXPECT_EQ(with({{"GPU_DX12_COMPILER", "FXC"}}).dx12_shader_compiler, Dx12Compiler::Fxc);
  EXPECT_EQ(with({{"GPU_GLES_MINOR_VERSION", "2"}}).gles3_minor_version, GlesMinorVersion::Version2);
  EXPECT_EQ(with({{"GPU_GLES_MINOR_VERSION", "3"}}).gles3_minor_version, GlesMinorVersion::Automatic);
  EXPECT_EQ(with({{"GPU_GLES_MINOR_VERSION", "10"}}).gles3_minor_version, GlesMinorVersion::Automatic);
  EXPECT_EQ(with({{"GPU_VALIDATION", "0"}}).instance_flags, 0u);
  EXPECT_EQ(with({{"GPU_VALIDATION", ""}}).instance_flags, fl::kValidation);
  EXPECT_EQ(with({{"GPU_VALIDATION", "false"}}).instance_flags, fl::kValidation);
  EXPECT_EQ(
      with({{"GPU_DEBUG", "1"}, {"GPU_ALLOW_UNDERLYING_NONCOMPLIANT_ADAPTER", "yes"}, {"GPU_BASED_VALIDATION", "1"}})
          .instance_flags,
      fl::kDebug | fl::kAllowNonCompliantAdapter | fl::kGpuBasedValidation);
}

}  // namespace
