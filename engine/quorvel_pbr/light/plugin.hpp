#pragma once
// The main-world half of lights: their types, default shadow settings and render-world mirrors.
#include "quorvel_app/plugin.hpp"

namespace quorvel_pbr::light {

class LightPlugin final : public quorvel_app::PluginBase<LightPlugin> {
 public:
  void build(quorvel_app::App& app) override;
  // The shadow samplers, once the render world has its device.
  void finish(quorvel_app::App& app) override;
};

}  // namespace quorvel_pbr::light

QUORVEL_TYPE(quorvel_pbr::light::LightPlugin);
