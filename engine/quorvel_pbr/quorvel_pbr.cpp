#include "quorvel_pbr/quorvel_pbr.hpp"

#include "quorvel_pbr/cluster/plugin.hpp"
#include "quorvel_pbr/light/plugin.hpp"

namespace quorvel_pbr {

void PbrPlugin::build(quorvel_app::App& app) {
  app.add_plugins(light::LightPlugin{});
  app.add_plugins(cluster::ClusterPlugin{});
}

}  // namespace quorvel_pbr
