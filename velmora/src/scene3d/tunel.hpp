#pragma once
// velmora::scene3d::tunel: the tunnel's settings as the panel holds them.
#include <cstdint>
#include <optional>

#include "quorvel_asset/handle.hpp"
#include "quorvel_image/image.hpp"
#include "quorvel_math/vec.hpp"
#include "quorvel_utils/type_path.hpp"

namespace velmora::scene3d::tunel {

struct TunnelConfig {
  // The image the texture system loaded last; holding it keeps the image alive.
  std::optional<quorvel_asset::Handle<quorvel_image::image::Image>> texture;
  std::uint64_t selected_texture_index = 0;  // 0..3 pick tunnel1..tunnel4; larger picks the fourth
  quorvel_math::Vec3 position{0.0f, 0.0f, -15.0f};  // in the camera's own axes
  quorvel_math::Vec3 rotation{0.0f, -3.0f, 0.0f};   // radians, X then Y then Z, after the camera's
  quorvel_math::Vec3 scale{2.0f, 2.0f, 1.5f};
  float animation_speed = 1.0f;
  quorvel_math::Vec2 uv_direction{0.0f, 1.0f};  // only its direction counts
  float uv_rotation_z = 0.0f;                    // radians
  float scroll_speed = 2.0f;                     // texture units per second
  bool visible = false;
  bool manual_control_enabled = false;
  bool wireframe_enabled = true;

  friend bool operator==(const TunnelConfig&, const TunnelConfig&) = default;
};

}  // namespace velmora::scene3d::tunel

QUORVEL_TYPE(velmora::scene3d::tunel::TunnelConfig);
