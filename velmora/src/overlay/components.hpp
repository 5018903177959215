#pragma once
// velmora::overlay::components: overlay markers and one-shot flags.
#include "quorvel_utils/type_path.hpp"

namespace velmora::overlay::components {

struct OverlayControllerSetup {
  bool done = false;
};

}  // namespace velmora::overlay::components

QUORVEL_TYPE(velmora::overlay::components::OverlayControllerSetup);
