#pragma once
// velmora::overlay::resources: the frame-sequence overlay's settings.
#include "quorvel_utils/type_path.hpp"

namespace velmora::overlay::resources {

struct AspectRatioConfig {
  float width = 400.0f;
  float height = 662.0f;
};
struct GlobalOverlayToggle {
  bool enabled = false;
};

}  // namespace velmora::overlay::resources

QUORVEL_TYPE(velmora::overlay::resources::AspectRatioConfig);
QUORVEL_TYPE(velmora::overlay::resources::GlobalOverlayToggle);
