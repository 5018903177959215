#pragma once
// The logging plugin: installs the process-wide logging pipeline when it is built, so every
// later plugin build already logs through it.
#include <memory>
#include <string>

#include "quorvel_app/plugin.hpp"
#include "quorvel_log/quorvel_log.hpp"

namespace quorvel_log {

class LogPlugin final : public quorvel_app::PluginBase<LogPlugin> {
 public:
  using CustomLayer = std::unique_ptr<Layer> (*)(quorvel_app::App& app);

  Level level = Level::Info;
  std::string filter = std::string(kDefaultFilter);
  // Called once, from `build`, before the filter is made; may change the application.
  CustomLayer custom_layer = [](quorvel_app::App&) -> std::unique_ptr<Layer> { return nullptr; };

  void build(quorvel_app::App& app) override;
};

}  // namespace quorvel_log

QUORVEL_TYPE(quorvel_log::LogPlugin);
