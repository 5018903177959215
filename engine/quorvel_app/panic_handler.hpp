#pragma once
// Panics end the process through the panic hook, so the panic-handler plugin has nothing to
// install; it keeps its place at the head of the default plugin group.
#include "quorvel_app/plugin.hpp"

namespace quorvel_app::panic_handler {

class PanicHandlerPlugin final : public plugin::PluginBase<PanicHandlerPlugin> {
 public:
  void build(app::App& /*app*/) override {}
};

}  // namespace quorvel_app::panic_handler

QUORVEL_TYPE(quorvel_app::panic_handler::PanicHandlerPlugin);
