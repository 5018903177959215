#include "quorvel_diagnostic/diagnostics_plugin.hpp"

#include "quorvel_app/app.hpp"

namespace quorvel_diagnostic {

void DiagnosticsPlugin::build(quorvel_app::App& app) {
  app.init_resource<diagnostic::DiagnosticsStore>();
  // An inserted SystemInfo stays, and then nothing is gathered or logged.
  if (!app.world().contains_resource<system_information_diagnostics_plugin::SystemInfo>()) {
    app.insert_resource(system_information_diagnostics_plugin::gather_system_info());
  }
}

}  // namespace quorvel_diagnostic
