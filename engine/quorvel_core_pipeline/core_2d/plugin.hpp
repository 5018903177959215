#pragma once
// Makes 2D cameras drawable: `Camera2d`'s reflection and extraction, the three 2D phases with
// their draw functions, the phase and depth-texture systems, and the `Core2d` sub-graph.
#include "quorvel_app/app.hpp"

namespace quorvel_core_pipeline::core_2d::plugin {

class Core2dPlugin final : public quorvel_app::PluginBase<Core2dPlugin> {
 public:
  void build(quorvel_app::App& app) override;
};

}  // namespace quorvel_core_pipeline::core_2d::plugin

QUORVEL_TYPE_AS(quorvel_core_pipeline::core_2d::plugin::Core2dPlugin, "quorvel_core_pipeline::core_2d::Core2dPlugin");

namespace quorvel_core_pipeline::core_2d {
using plugin::Core2dPlugin;
}
