/*
 * Passes the plugin's level, filter and optional layer to `set_up_logging` during the build.
 */
#include "quorvel_log/log_plugin.hpp"

namespace quorvel_log {

void LogPlugin::build(quorvel_app::App& app) {
  std::unique_ptr<Layer> layer = custom_layer ? custom_layer(app) : nullptr;
  set_up_logging(LogSettings{level, filter}, std::move(layer));
}

}  // namespace quorvel_log
