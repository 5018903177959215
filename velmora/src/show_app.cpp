/*
 * Turns an empty application into the show: the log settings go in with the default plugins, and
 * the systems registered last work on the resources inserted just before them.
 */
#include "velmora/src/show_app.hpp"

#include "quorvel_internal/default_plugins.hpp"
#include "velmora/src/show_plugins.hpp"
#include "velmora/src/show_resources.hpp"
#include "velmora/src/show_systems.hpp"

namespace velmora {

quorvel_log::LogPlugin show_log_plugin() {
  quorvel_log::LogPlugin log;
  log.level = quorvel_utils::log::Level::Debug;
  log.filter = std::string(kShowLogFilter);
  return log;
}

void assemble_show(quorvel_app::App& app) {
  app.add_plugins(quorvel_internal::DefaultPlugins{}.build().set(show_log_plugin()));
  add_show_plugins(app);
  insert_show_resources(app.world());
  add_show_systems(app);
}

}  // namespace velmora
