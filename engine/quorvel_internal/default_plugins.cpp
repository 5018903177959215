#include "quorvel_internal/default_plugins.hpp"

#include "quorvel_app/app.hpp"
#include "quorvel_app/panic_handler.hpp"
#include "quorvel_app/terminal_ctrl_c_handler.hpp"
#include "quorvel_core/quorvel_core.hpp"
#include "quorvel_diagnostic/diagnostics_plugin.hpp"
#include "quorvel_hierarchy/plugins.hpp"
#include "quorvel_log/log_plugin.hpp"
#include "quorvel_state/app.hpp"
#include "quorvel_time/plugin.hpp"
#include "quorvel_transform/plugins.hpp"

namespace quorvel_internal::default_plugins {

quorvel_app::PluginGroupBuilder DefaultPlugins::build() const {
  return quorvel_app::PluginGroupBuilder::start<DefaultPlugins>()
      .add(quorvel_app::panic_handler::PanicHandlerPlugin{})
      .add(quorvel_log::LogPlugin{})
      .add(quorvel_core::TaskPoolPlugin{})
      .add(quorvel_core::TypeRegistrationPlugin{})
      .add(quorvel_core::FrameCountPlugin{})
      .add(quorvel_time::TimePlugin{})
      .add(quorvel_transform::plugins::TransformPlugin{})
      .add(quorvel_hierarchy::HierarchyPlugin{})
      .add(quorvel_diagnostic::DiagnosticsPlugin{})
      .add(quorvel_app::terminal_ctrl_c_handler::TerminalCtrlCHandlerPlugin{})
      .add(quorvel_state::app::StatesPlugin{})
      .add(IgnoreAmbiguitiesPlugin{});
}

void IgnoreAmbiguitiesPlugin::build(quorvel_app::App& app) {
  bool animation = false;
  bool ui = false;
  for (const auto& plugin : app.main().plugin_registry()) {
    std::string name = plugin->name();
    animation = animation || name == "quorvel_animation::AnimationPlugin";
    ui = ui || name == "quorvel_ui::UiPlugin";
  }
  if (!animation || !ui) return;
  // The two plugins and their systems do not exist yet; the exemptions are added with them.
}

}  // namespace quorvel_internal::default_plugins
