#pragma once
// The core render graphs and their post-processing passes in one plugin: the full-screen
// vertex shader, the prepass markers' reflection, then the sub-plugins in a fixed order.
#include "quorvel_app/app.hpp"

namespace quorvel_core_pipeline {

// The sub-graphs come first, so the plugins after them can add their nodes and edges.
class CorePipelinePlugin final : public quorvel_app::PluginBase<CorePipelinePlugin> {
 public:
  void build(quorvel_app::App& app) override;
};

}  // namespace quorvel_core_pipeline

QUORVEL_TYPE(quorvel_core_pipeline::CorePipelinePlugin);
