#pragma once
// Physically based rendering over the core pipeline: lights, clusters, shadows, the per-view
// records every mesh draw binds, and the material road. The plugin adds what exists in order.
#include "quorvel_app/app.hpp"

namespace quorvel_pbr {

class PbrPlugin final : public quorvel_app::PluginBase<PbrPlugin> {
 public:
  // The standard material's prepass switch.
  bool enable_prepass = true;
  // Adds the deferred lighting pass.
  bool add_deferred_lighting = true;
  // Per-instance mesh data built on the GPU when the device allows it.
  bool gpu_instance_building = true;

  void build(quorvel_app::App& app) override;
  // The shadow samplers and the clusterable-object buffers, once the render world has its device.
  void finish(quorvel_app::App& app) override;
};

}  // namespace quorvel_pbr

QUORVEL_TYPE(quorvel_pbr::PbrPlugin);
