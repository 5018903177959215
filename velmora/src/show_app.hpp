#pragma once
// velmora: the whole show assembled into an application, in the show's order: the default
// group with the show's log settings, the show's plugins, its resources, its systems. The
// executable runs it; the end-to-end test and the benchmark assemble the same application.
#include "quorvel_app/app.hpp"
#include "quorvel_log/log_plugin.hpp"

namespace velmora {

// Debug for the show, warnings only from the GPU layer, info for everything else.
inline constexpr std::string_view kShowLogFilter = "info,gpu=warn,velmora=debug";

quorvel_log::LogPlugin show_log_plugin();
void assemble_show(quorvel_app::App& app);

}  // namespace velmora
