#pragma once
// velmora::flash: a short white flash over the whole screen, painted as a GUI layer. One
// settings type serves as the live resource and as a snapshot's record; the running state is a
// component on the 3D scene camera.
#include <cstdint>

#include "quorvel_utils/type_path.hpp"

namespace velmora::flash {

struct FlashConfig {
  bool enabled = false;
  float duration = 1.0f;
  bool accelerating = false;
  float intensity = 1.0f;
  bool advance_on_peak = false;

  friend bool operator==(const FlashConfig&, const FlashConfig&) = default;
};

}  // namespace velmora::flash

QUORVEL_TYPE(velmora::flash::FlashConfig);
