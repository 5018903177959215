#pragma once
// The camera plugin: clear colour and manual texture views, the three projection plugins,
// the settings extraction, and in the render world camera extraction, sorting and the
// camera driver node.
#include "quorvel_app/app.hpp"

namespace quorvel_render::camera {

class CameraPlugin final : public quorvel_app::PluginBase<CameraPlugin> {
 public:
  void build(quorvel_app::App& app) override;
};

}  // namespace quorvel_render::camera

QUORVEL_TYPE(quorvel_render::camera::CameraPlugin);
