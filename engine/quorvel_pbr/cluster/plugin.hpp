#pragma once
// Clustering in both worlds: cameras equipped and lights assigned in `PostUpdate`, the grids
// extracted, and each view's cluster buffers prepared.
#include "quorvel_app/app.hpp"

namespace quorvel_pbr::cluster {

class ClusterPlugin final : public quorvel_app::PluginBase<ClusterPlugin> {
 public:
  void build(quorvel_app::App& app) override;
  // Creates `GlobalClusterableObjectMeta` in the layout the render device allows.
  void finish(quorvel_app::App& app) override;
};

}  // namespace quorvel_pbr::cluster

QUORVEL_TYPE(quorvel_pbr::cluster::ClusterPlugin);
