/*
 * Checks the default plugin group and the GPU settings behind it without running an application
 * loop. The group tests build the real group and inspect the builder's order and the stored plugin
 * objects, then use small hand-made groups to pin down replacing, re-adding and duplicate
 * handling. The settings tests feed a fake environment through a lookup function, so the process's
 * own variables do not matter there. Log output is captured where a warning or an order of
 * messages is part of the expected behaviour.
 */
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "quorvel_app/app.hpp"
#include "quorvel_asset/plugin.hpp"
#include "quorvel_audio/plugin.hpp"
#include "quorvel_render/render_plugin.hpp"
#include "quorvel_render/texture.hpp"
#include "quorvel_window/plugin.hpp"
#include "quorvel_app/panic_handler.hpp"
#include "quorvel_core/quorvel_core.hpp"
#include "quorvel_internal/default_plugins.hpp"
#include "quorvel_internal/gpu_settings.hpp"
#include "quorvel_log/log_plugin.hpp"
#include "quorvel_utils/testing.hpp"

namespace default_plugins_test_local {
namespace {

using namespace quorvel_internal;
using quorvel_app::PluginGroupBuilder;

// Lists the plugins' names in the builder's order, whether or not an entry is enabled, which is
// why the enabled flags are checked separately.
std::vector<std::string> member_names(const PluginGroupBuilder& b) {
  std::vector<std::string> out;
  for (auto id : b.order()) out.push_back(b.entry(id)->plugin->name());
  return out;
}

// The full list is compared, so adding, removing or moving a member of the group means editing it
// here at the same position.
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
                                 "quorvel_input::InputPlugin",
                                 "quorvel_window::WindowPlugin",
                                 "quorvel_a11y::AccessibilityPlugin",
                                 "quorvel_app::terminal_ctrl_c_handler::TerminalCtrlCHandlerPlugin",
                                 "quorvel_asset::AssetPlugin",
                                 "quorvel_scene::ScenePlugin",
                                 "quorvel_shell::ShellPlugin",
                                 "quorvel_render::RenderPlugin",
                                 "quorvel_render::texture::ImagePlugin",
                                 "quorvel_render::pipelined_rendering::PipelinedRenderingPlugin",
                                 "quorvel_core_pipeline::CorePipelinePlugin",
                                 "quorvel_sprite::SpritePlugin",
                                 "quorvel_text::TextPlugin",
                                 "quorvel_ui::UiPlugin",
                                 "quorvel_pbr::PbrPlugin",
                                 "quorvel_gltf::GltfPlugin",
                                 "quorvel_audio::AudioPlugin",
                                 "quorvel_gamepads::GamepadBackendPlugin",
                                 "quorvel_animation::AnimationPlugin",
                                 "quorvel_gizmos::GizmoPlugin",
                                 "quorvel_state::app::StatesPlugin",
                                 "quorvel_picking::input::PointerInputPlugin",
                                 "quorvel_picking::PickingPlugin",
                                 "quorvel_picking::InteractionPlugin",
                                 "quorvel_internal::default_plugins::IgnoreAmbiguitiesPlugin",
                             }));
  for (auto id : b.order()) EXPECT_TRUE(b.entry(id)->enabled);
  // Index 1 is the log plugin's place in the list above. The cast gives null if another type sits
  // there, and the assertion then stops the test before the pointer is used.
  auto* log = dynamic_cast<quorvel_log::LogPlugin*>(b.entry(b.order()[1])->plugin.get());
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log->level, quorvel_utils::log::Level::Info);
  EXPECT_EQ(log->filter, quorvel_log::kDefaultFilter);
}

// Finds the first member of type P by dynamic cast, so callers need not know its position. The
// reference points into the builder, which must outlive it. A missing member throws, which fails
// the calling test and avoids a null check at each use.
template <class P>
const P& member(const PluginGroupBuilder& b) {
  for (auto id : b.order()) {
    if (const auto* p = dynamic_cast<const P*>(b.entry(id)->plugin.get())) return *p;
  }
  throw std::runtime_error("no such member");
}

// Pins the settings the members carry inside the group, so a changed default in one of these
// plugins shows up here even when the group's own code is untouched.
TEST(DefaultPlugins, MembersCarryTheGroupsSettings) {
  PluginGroupBuilder b = DefaultPlugins().build();
  const auto& window = member<quorvel_window::WindowPlugin>(b);
  // Must stop the test on failure, since the next lines read through the optional.
  ASSERT_TRUE(window.primary_window.has_value());
  EXPECT_EQ(window.primary_window->title, "App");
  EXPECT_EQ(window.primary_window->resolution.physical_width, 1280u);
  EXPECT_EQ(window.primary_window->resolution.physical_height, 720u);
  EXPECT_EQ(window.primary_window->present_mode, quorvel_window::window::PresentMode::Fifo);
  EXPECT_EQ(window.exit_policy, quorvel_window::ExitPolicy::OnAllWindowsClosed);
  EXPECT_TRUE(window.close_on_request);

  const auto& assets = member<quorvel_asset::AssetPlugin>(b);
  EXPECT_EQ(assets.unprocessed_path, "assets");
  EXPECT_EQ(assets.processed_path, "imported_assets/Default");
  EXPECT_EQ(assets.read_mode, quorvel_asset::AssetReadMode::Unprocessed);
  EXPECT_EQ(assets.watch_override, std::nullopt);
  EXPECT_EQ(assets.meta_file_check.kind, quorvel_asset::server::MetaFileCheck::Kind::Always);

  const auto& render = member<quorvel_render::RenderPlugin>(b);
  EXPECT_FALSE(render.compile_pipelines_synchronously);
  EXPECT_FALSE(render.add_image_plugin) << "the image plugin is a member of its own";
  // The renderer source is a variant; a null result means it holds some alternative other than
  // settings.
  const auto* gpu = std::get_if<quorvel_render::GpuSettings>(&render.renderer_source.value);
  ASSERT_NE(gpu, nullptr) << "the renderer is made from settings";
  // The expected value is computed from the same process environment the group has read, not
  // written as a constant. The test therefore holds even when GPU_BACKEND is set in the shell that
  // runs it.
  EXPECT_EQ(gpu->backends, gpu_settings::render_settings(gpu_settings::gpu_settings_from_env()).backends);

  const auto& image = member<quorvel_render::texture::ImagePlugin>(b);
  EXPECT_EQ(image.default_sampler_descriptor.mag_filter, quorvel_image::image::ImageFilterMode::Linear);
  EXPECT_EQ(image.default_sampler_descriptor.min_filter, quorvel_image::image::ImageFilterMode::Linear);
  EXPECT_EQ(image.default_sampler_descriptor.mipmap_filter, quorvel_image::image::ImageFilterMode::Linear);
  EXPECT_EQ(image.default_sampler_descriptor.address_mode_u, quorvel_image::image::ImageAddressMode::ClampToEdge);

  const auto& audio = member<quorvel_audio::AudioPlugin>(b);
  EXPECT_EQ(audio.initial_global_volume, quorvel_audio::GlobalVolume{});
  EXPECT_EQ(audio.initial_spatial_scale.value, quorvel_math::Vec3::ONE);
}

// The first object sets each checked field to something other than its default, so a field the
// conversion forgot would show up as a mismatch. The second object is left at its defaults and
// covers the other branch of the limits choice.
TEST(GpuSettings, TheRenderPluginsFormKeepsEveryValue) {
  gpu_settings::GpuSettings s;
  s.backends = gpu_settings::backends::kMetal | gpu_settings::backends::kGl;
  s.power_preference = gpu_settings::PowerPreference::LowPower;
  s.priority = gpu_settings::SettingsPriority::WebGl2;
  s.limits = gpu_settings::GpuLimits::downlevel_webgl2();
  s.dx12_shader_compiler = gpu_settings::Dx12Compiler::Fxc;
  s.gles3_minor_version = gpu_settings::GlesMinorVersion::Version1;
  s.instance_flags = gpu_settings::instance_flags::kDebug | gpu_settings::instance_flags::kGpuBasedValidation;
  const quorvel_render::GpuSettings r = gpu_settings::render_settings(s);
  // The bits 4 and 16 go in as a plain 20 and must come out as the renderer's METAL and GL, which
  // ties the two sets of backend constants together.
  EXPECT_EQ(r.backends, std::optional<gpu::Backends>(gpu::Backends::METAL | gpu::Backends::GL));
  EXPECT_EQ(r.power_preference, gpu::PowerPreference::LowPower);
  EXPECT_EQ(r.priority, quorvel_render::settings::SettingsPriority::WebGl2);
  // These numbers come from the renderer's own downlevel limits, not from the fields of the input:
  // the conversion picks a whole limit set and does not copy the sizes.
  EXPECT_EQ(r.limits.max_texture_dimension_2d, 2048u);
  EXPECT_EQ(r.limits.max_texture_dimension_3d, 256u);
  EXPECT_EQ(r.dx12_shader_compiler, quorvel_render::settings::Dx12Compiler::Fxc);
  EXPECT_EQ(r.gles3_minor_version, quorvel_render::settings::GlesMinorVersion::Version1);
  EXPECT_EQ(r.instance_flags, gpu::InstanceFlags::DEBUG | gpu::InstanceFlags::GPU_BASED_VALIDATION);
  const quorvel_render::GpuSettings plain = gpu_settings::render_settings(gpu_settings::GpuSettings{});
  // The default mask of 62 has to equal the renderer's ALL, so a backend added on one side only
  // would break this line.
  EXPECT_EQ(plain.backends, std::optional<gpu::Backends>(gpu::Backends::ALL));
  EXPECT_EQ(plain.limits.max_texture_dimension_2d, 8192u);
}

// Contrasts the two ways of supplying a plugin the group already has: set swaps the object and
// keeps its place, while add drops the old entry, warns and appends the new one.
TEST(PluginGroupBuilder, SetKeepsThePlaceAndAddTwiceWarnsAndMoves) {
  quorvel_log::LogPlugin mine;
  mine.level = quorvel_utils::log::Level::Debug;
  mine.filter = "velmora=trace";
  PluginGroupBuilder b = DefaultPlugins().build().set(mine);
  // Still index 1 after the replacement, which is the proof that the place was kept.
  auto* log = dynamic_cast<quorvel_log::LogPlugin*>(b.entry(b.order()[1])->plugin.get());
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log->filter, "velmora=trace");

  // Starts after the full group has been built, so the records hold only what the small group
  // below logs.
  quorvel_utils::testing::ScopedLogCapture capture;
  // The order goes from FrameCount, to FrameCount and PanicHandler, and after the third add to
  // PanicHandler and FrameCount.
  PluginGroupBuilder twice = PluginGroupBuilder::start<DefaultPlugins>()
                                 .add(quorvel_core::FrameCountPlugin{})
                                 .add(quorvel_app::panic_handler::PanicHandlerPlugin{})
                                 .add(quorvel_core::FrameCountPlugin{});
  EXPECT_EQ(member_names(twice), (std::vector<std::string>{"quorvel_app::panic_handler::PanicHandlerPlugin",
                                                           "quorvel_core::FrameCountPlugin"}));
  int warnings = 0;
  for (auto& r : capture->records()) {
    // The comparison counts as 0 or 1, so the sum is the number of exact matches; the assertion
    // below wants one, not merely some.
    warnings += r.target == "quorvel_app::plugin_group" &&
                r.message == "You are replacing plugin 'quorvel_core::FrameCountPlugin' that was not disabled.";
  }
  EXPECT_EQ(warnings, 1);
  // Setting a plugin the group does not hold is a panic, not a silent add. The builder is moved
  // from here and must not be used afterwards.
  EXPECT_PANIC(std::move(twice).set(quorvel_core::TaskPoolPlugin{}),
               "quorvel_core::TaskPoolPlugin does not exist in this PluginGroup");
}

TEST(PluginGroupBuilder, FinishAddsInOrderAndAMemberAlreadyThereEndsIt) {
  quorvel_utils::testing::ScopedLogCapture capture;
  quorvel_app::App app;
  // Starting from the DefaultPlugins type gives the builder only that group's name. It begins
  // empty, so just these two plugins are added and the heavy ones stay out.
  app.add_plugins(PluginGroupBuilder::start<DefaultPlugins>()
                      .add(quorvel_app::panic_handler::PanicHandlerPlugin{})
                      .add(quorvel_core::FrameCountPlugin{}));
  std::vector<std::string> added;
  for (auto& r : capture->records()) {
    // Other code may log while the plugins are built, so only the group's own records are kept
    // before the exact comparison.
    if (r.target == "quorvel_app::plugin_group") added.push_back(r.message);
  }
  EXPECT_EQ(added, (std::vector<std::string>{"added plugin: quorvel_app::panic_handler::PanicHandlerPlugin",
                                             "added plugin: quorvel_core::FrameCountPlugin"}));
  // The messages alone would not prove that the plugin was built; the resource shows that it took
  // effect.
  EXPECT_TRUE(app.world().contains_resource<quorvel_core::FrameCount>());

  // A fresh application is needed, as the first one already holds both plugins. The panic handler
  // is the group's first member, so the clash comes up before any later member is added.
  quorvel_app::App other;
  other.add_plugins(quorvel_app::panic_handler::PanicHandlerPlugin{});
  EXPECT_PANIC(other.add_plugins(DefaultPlugins{}),
               "Error adding plugin quorvel_app::panic_handler::PanicHandlerPlugin in group "
               "quorvel_internal::default_plugins::DefaultPlugins: plugin was already added in application");
}

using gpu_settings::GpuSettings;
namespace be = gpu_settings::backends;
namespace fl = gpu_settings::instance_flags;

// Builds settings from a fake environment: a name absent from the map counts as unset, while one
// mapped to an empty string counts as set. Capturing the map by reference is fine because the
// lookups finish before this function returns.
GpuSettings with(std::map<std::string, std::string> vars) {
  return gpu_settings::gpu_settings_from_env([&](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  });
}

TEST(GpuSettings, DefaultsWithoutVariables) {
  GpuSettings s = with({});
  // All five backend bits together: 2 + 4 + 8 + 16 + 32 = 62.
  EXPECT_EQ(s.backends, std::optional<std::uint32_t>(62u));
  EXPECT_EQ(s.power_preference, gpu_settings::PowerPreference::HighPerformance);
  EXPECT_EQ(s.priority, gpu_settings::SettingsPriority::Functionality);
  EXPECT_EQ(s.limits, gpu_settings::GpuLimits::defaults());
  EXPECT_EQ(s.dx12_shader_compiler, gpu_settings::Dx12Compiler::Dxc);
  EXPECT_EQ(s.gles3_minor_version, gpu_settings::GlesMinorVersion::Automatic);
  EXPECT_EQ(s.instance_flags, 0u);
}

// Each row gives the raw variable, the expected mask and the exact warnings in the order they are
// logged.
TEST(GpuSettings, BackendListAndItsWarnings) {
  struct Case {
    std::string value;
    std::uint32_t backends;
    std::vector<std::string> warnings;
  };
  // The rows cover trimming with mixed case, an empty and an unknown piece beside a good one, a
  // list with nothing usable, and the alternative spellings. In the third row the mask is 0, with
  // the summary warning after the one for the piece.
  const Case cases[] = {
      {" Metal , gl ", be::kMetal | be::kGl, {}},
      {"metal,,foo", be::kMetal, {"unknown backend string ''", "unknown backend string 'foo'"}},
      {"foo", 0, {"unknown backend string 'foo'", "no valid backend strings found!"}},
      {"VK,d3d12,webgpu", be::kVulkan | be::kDx12 | be::kBrowserWebGpu, {}},
  };
  for (const Case& c : cases) {
    // Created anew for each row, so warnings from an earlier row do not leak into the comparison.
    quorvel_utils::testing::ScopedLogCapture capture;
    GpuSettings s = with({{"GPU_BACKEND", c.value}});
    EXPECT_EQ(s.backends, std::optional<std::uint32_t>(c.backends)) << c.value;
    std::vector<std::string> warnings;
    for (auto& r : capture->records()) {
      if (r.level == quorvel_utils::log::Level::Warn) warnings.push_back(r.message);
    }
    EXPECT_EQ(warnings, c.warnings) << c.value;
  }
  // The 0xFF byte makes the whole value count as unset, so the default of 62 stays. Parsing it as
  // an unknown name would have given 0.
  EXPECT_EQ(with({{"GPU_BACKEND", "vulkan\xff"}}).backends, std::optional<std::uint32_t>(62u));
}

TEST(GpuSettings, EnumeratedVariablesAndFlags) {
  using namespace gpu_settings;
  EXPECT_EQ(with({{"GPU_POWER_PREF", "LOW"}}).power_preference, PowerPreference::LowPower);
  // An unknown word ends at the high-performance choice, which is also the default.
  EXPECT_EQ(with({{"GPU_POWER_PREF", "fast"}}).power_preference, PowerPreference::HighPerformance);
  EXPECT_EQ(with({{"GPU_POWER_PREF", "none"}}).power_preference, PowerPreference::None);
  // One variable changes two fields, because the limits follow from the priority.
  GpuSettings webgl = with({{"GPU_SETTINGS_PRIO", "WebGL2"}});
  EXPECT_EQ(webgl.priority, SettingsPriority::WebGl2);
  EXPECT_EQ(webgl.limits, GpuLimits::downlevel_webgl2());
  EXPECT_EQ(with({{"GPU_DX12_COMPILER", "FXC"}}).dx12_shader_compiler, Dx12Compiler::Fxc);
  EXPECT_EQ(with({{"GPU_GLES_MINOR_VERSION", "2"}}).gles3_minor_version, GlesMinorVersion::Version2);
  // Only the single characters 0 to 2 are matched. Both "3" and "10" fall back to automatic, which
  // shows that the whole text is compared and not just its first digit.
  EXPECT_EQ(with({{"GPU_GLES_MINOR_VERSION", "3"}}).gles3_minor_version, GlesMinorVersion::Automatic);
  EXPECT_EQ(with({{"GPU_GLES_MINOR_VERSION", "10"}}).gles3_minor_version, GlesMinorVersion::Automatic);
  EXPECT_EQ(with({{"GPU_VALIDATION", "0"}}).instance_flags, 0u);
  // Being set is what counts for the flags: an empty value and the word "false" both turn
  // validation on, unlike the "0" above.
  EXPECT_EQ(with({{"GPU_VALIDATION", ""}}).instance_flags, fl::kValidation);
  EXPECT_EQ(with({{"GPU_VALIDATION", "false"}}).instance_flags, fl::kValidation);
  // The three flags are combined by OR, 1 | 8 | 16 = 25, and validation stays off because its own
  // variable is unset.
  EXPECT_EQ(
      with({{"GPU_DEBUG", "1"}, {"GPU_ALLOW_UNDERLYING_NONCOMPLIANT_ADAPTER", "yes"}, {"GPU_BASED_VALIDATION", "1"}})
          .instance_flags,
      fl::kDebug | fl::kAllowNonCompliantAdapter | fl::kGpuBasedValidation);
}

}  // namespace
}  // namespace default_plugins_test_local
