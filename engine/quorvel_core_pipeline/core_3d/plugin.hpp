#pragma once
// Makes 3D cameras drawable: their reflection and extraction, the eight 3D phases with their
// draw functions, the sort and texture systems, and the `Core3d` sub-graph.
#include "quorvel_app/app.hpp"

namespace quorvel_core_pipeline::core_3d::plugin {

class Core3dPlugin final : public quorvel_app::PluginBase<Core3dPlugin> {
 public:
  void build(quorvel_app::App& app) override;
};

}  // namespace quorvel_core_pipeline::core_3d::plugin

QUORVEL_TYPE_AS(quorvel_core_pipeline::core_3d::plugin::Core3dPlugin, "quorvel_core_pipeline::core_3d::Core3dPlugin");

namespace quorvel_core_pipeline::core_3d {
using plugin::Core3dPlugin;
}
