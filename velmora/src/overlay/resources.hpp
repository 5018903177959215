/*
 * Holds plain data for the overlay sprites: their proportions, a switch that starts off, and the
 * loaded frame images.
 */
#pragma once
// velmora::overlay::resources: the frame-sequence overlay's settings and frame images.
#include <vector>

#include "quorvel_asset/handle.hpp"
#include "quorvel_image/image.hpp"
#include "quorvel_utils/type_path.hpp"

namespace velmora::overlay::resources {

// overlay_placement uses just the quotient of the two, so 400 by 662 and 800 by 1324 give the same
// result.
struct AspectRatioConfig {
  float width = 400.0f;
  float height = 662.0f;
};
struct GlobalOverlayToggle {
  bool enabled = false;
};
// Index = frame number.
struct OverlayAnimation {
  // Filled by setup_overlay_sprite with frames 0 to 9.
  std::vector<quorvel_asset::Handle<quorvel_image::image::Image>> frames;
};

}  // namespace velmora::overlay::resources

QUORVEL_TYPE(velmora::overlay::resources::AspectRatioConfig);
QUORVEL_TYPE(velmora::overlay::resources::GlobalOverlayToggle);
QUORVEL_TYPE(velmora::overlay::resources::OverlayAnimation);
