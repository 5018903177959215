/*
 * Assembles the engine's plugins into one ordered group and silences two scheduling reports that
 * concern animation and interface layout. Building the group first turns the GPU environment
 * variables into renderer settings, then chains the members through a builder whose order is the
 * order in which they reach the application. The last member acts later, when the application
 * builds it: it looks into the plugin registry and edits the PostUpdate graph, so it relies on
 * members placed before it.
 */
#include "quorvel_internal/default_plugins.hpp"

#include "quorvel_a11y/a11y.hpp"
#include "quorvel_animation/plugin.hpp"
#include "quorvel_animation/systems.hpp"
#include "quorvel_app/app.hpp"
#include "quorvel_app/panic_handler.hpp"
#include "quorvel_app/terminal_ctrl_c_handler.hpp"
#include "quorvel_app/world_ops.hpp"
#include "quorvel_asset/plugin.hpp"
#include "quorvel_audio/plugin.hpp"
#include "quorvel_core/quorvel_core.hpp"
#include "quorvel_core_pipeline/quorvel_core_pipeline.hpp"
#include "quorvel_diagnostic/diagnostics_plugin.hpp"
#include "quorvel_ecs/schedule/function_sets.hpp"
#include "quorvel_ecs/schedule/schedule.hpp"
#include "quorvel_gamepads/plugin.hpp"
#include "quorvel_gizmos/quorvel_gizmos.hpp"
#include "quorvel_gltf/plugin.hpp"
#include "quorvel_hierarchy/plugins.hpp"
#include "quorvel_input/plugin.hpp"
#include "quorvel_internal/gpu_settings.hpp"
#include "quorvel_log/log_plugin.hpp"
#include "quorvel_pbr/quorvel_pbr.hpp"
#include "quorvel_picking/quorvel_picking.hpp"
#include "quorvel_render/pipelined_rendering.hpp"
#include "quorvel_render/render_plugin.hpp"
#include "quorvel_render/texture.hpp"
#include "quorvel_scene/scene_plugin.hpp"
#include "quorvel_shell/plugin.hpp"
#include "quorvel_sprite/quorvel_sprite.hpp"
#include "quorvel_state/app.hpp"
#include "quorvel_text/quorvel_text.hpp"
#include "quorvel_time/plugin.hpp"
#include "quorvel_transform/plugins.hpp"
#include "quorvel_ui/layout.hpp"
#include "quorvel_ui/quorvel_ui.hpp"
#include "quorvel_window/plugin.hpp"

namespace quorvel_internal::default_plugins {

quorvel_app::PluginGroupBuilder DefaultPlugins::build() const {
  // Read now, before any member is built and before the renderer exists.
  quorvel_render::RenderPlugin render;
  render.add_image_plugin = false;  // the next member
  // The environment is read into the plain settings first and then converted to the render
  // plugin's own type; changing a GPU_* variable after this call does not alter the settings
  // stored here.
  render.renderer_source = quorvel_render::RendererSource::from_settings(
      gpu_settings::render_settings(gpu_settings::gpu_settings_from_env()));
  // The position in this chain matters. Adding a type that is already in the group moves it to the
  // end with a warning, so a member should be listed once.
  quorvel_app::PluginGroupBuilder group = quorvel_app::PluginGroupBuilder::start<DefaultPlugins>()
                                              .add(quorvel_app::panic_handler::PanicHandlerPlugin{})
                                              .add(quorvel_log::LogPlugin{})
                                              .add(quorvel_core::TaskPoolPlugin{})
                                              .add(quorvel_core::TypeRegistrationPlugin{})
                                              .add(quorvel_core::FrameCountPlugin{})
                                              .add(quorvel_time::TimePlugin{})
                                              .add(quorvel_transform::plugins::TransformPlugin{})
                                              .add(quorvel_hierarchy::HierarchyPlugin{})
                                              .add(quorvel_diagnostic::DiagnosticsPlugin{})
                                              .add(quorvel_input::InputPlugin{})
                                              .add(quorvel_window::WindowPlugin{})
                                              .add(quorvel_a11y::AccessibilityPlugin{})
                                              .add(quorvel_app::terminal_ctrl_c_handler::TerminalCtrlCHandlerPlugin{})
                                              .add(quorvel_asset::AssetPlugin{})
                                              .add(quorvel_scene::ScenePlugin{})
                                              .add(quorvel_shell::ShellPlugin{})
                                              .add(std::move(render))
                                              .add(quorvel_render::texture::ImagePlugin{})
                                              .add(quorvel_render::pipelined_rendering::PipelinedRenderingPlugin{});
  // Each add consumes the builder and hands it back, hence the move and the reassignment at every
  // step.
  group = std::move(group).add(quorvel_core_pipeline::CorePipelinePlugin{});
  group = std::move(group).add(quorvel_sprite::SpritePlugin{});
  group = std::move(group).add(quorvel_text::TextPlugin{});
  group = std::move(group).add(quorvel_ui::UiPlugin{});
  group = std::move(group).add(quorvel_pbr::PbrPlugin{});
  group = std::move(group).add(quorvel_gltf::GltfPlugin{});
  group = std::move(group).add(quorvel_audio::AudioPlugin{});
  group = std::move(group).add(quorvel_gamepads::GamepadBackendPlugin{});
  group = std::move(group).add(quorvel_animation::AnimationPlugin{});
  group = std::move(group).add(quorvel_gizmos::GizmoPlugin{});
  group = std::move(group).add(quorvel_state::app::StatesPlugin{});
  // The nested group is spliced in at this place, so its plugins come after StatesPlugin and
  // before the closing member.
  group = std::move(group).add_group(quorvel_picking::DefaultPickingPlugins{});
  // Stays last, because its build step looks for AnimationPlugin and UiPlugin in the registry and
  // returns silently when either is not there yet.
  return std::move(group).add(IgnoreAmbiguitiesPlugin{});
}

void IgnoreAmbiguitiesPlugin::build(quorvel_app::App& app) {
  // Compares full type paths as text, so renaming or moving either plugin's type means changing
  // the strings below too; otherwise the lookup fails and nothing is silenced.
  auto registered = [&](std::string_view wanted) {
    for (const auto& plugin : app.main().plugin_registry())
      if (plugin->name() == wanted) return true;
    return false;
  };
  // An application lacking either plugin leaves here, so it needs no Schedules resource for this
  // step.
  if (!registered("quorvel_animation::AnimationPlugin") || !registered("quorvel_ui::UiPlugin")) return;
  using quorvel_ecs::schedule::schedule::Schedules;
  auto* schedules = app.world().get_resource_mut<Schedules>();
  if (!schedules) quorvel_app::world_ops::panic_missing_resource(quorvel_utils::type_path<Schedules>());
  // Only the report is silenced; the order of the systems stays as it is.
  auto& graph = schedules->entry(quorvel_app::PostUpdate{}).graph();
  using quorvel_ecs::schedule::function_sets::system_set;
  // Both pairs share the layout system. Each function is named through its system set, and an
  // exemption covers just the pair given.
  graph.ignore_ambiguity(system_set<&quorvel_animation::advance_animations>(),
                         system_set<&quorvel_ui::layout::ui_layout_system>());
  graph.ignore_ambiguity(system_set<&quorvel_animation::animate_targets>(),
                         system_set<&quorvel_ui::layout::ui_layout_system>());
}

}  // namespace quorvel_internal::default_plugins
