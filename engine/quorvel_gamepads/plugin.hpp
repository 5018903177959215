#pragma once
// GamepadBackendPlugin: starts the gamepad library and adds the back-end and rumble systems.
#include <memory>
#include <string>

#include "quorvel_app/plugin.hpp"
#include "quorvel_gamepads/library.hpp"
#include "quorvel_utils/result.hpp"
#include "quorvel_utils/unique_function.hpp"

namespace quorvel_gamepads {

class GamepadBackendPlugin final : public quorvel_app::plugin::PluginBase<GamepadBackendPlugin> {
 public:
  using Factory =
      quorvel_utils::UniqueFunction<quorvel_utils::Result<std::unique_ptr<library::GamepadLibrary>, std::string>()>;
  // The SDL2 library unless a test gives its own.
  GamepadBackendPlugin();
  explicit GamepadBackendPlugin(Factory factory) : factory_(std::move(factory)) {}

  void build(quorvel_app::App& app) override;

 private:
  Factory factory_;
};

}  // namespace quorvel_gamepads

QUORVEL_TYPE(quorvel_gamepads::GamepadBackendPlugin);
