#pragma once
// Prepares the diagnostics store and the host's `SystemInfo` (gathered and logged once per
// world) in the main world.
#include "quorvel_app/plugin.hpp"
#include "quorvel_diagnostic/diagnostic.hpp"
#include "quorvel_diagnostic/system_information_diagnostics_plugin.hpp"

namespace quorvel_diagnostic {

class DiagnosticsPlugin final : public quorvel_app::PluginBase<DiagnosticsPlugin> {
 public:
  void build(quorvel_app::App& app) override;
};

}  // namespace quorvel_diagnostic

QUORVEL_TYPE(quorvel_diagnostic::DiagnosticsPlugin);
