#pragma once
// velmora::scene3d::tunel: the tunnel's settings as the panel holds them.
#include <cstdint>
#include <optional>

#include "quorvel_math/vec.hpp"
#include "quorvel_utils/type_path.hpp"

namespace velmora::scene3d::tunel {

struct TunnelConfig {
  std::optional<std::uint64_t> applied_texture_index;  // what the texture system last loaded
  float accumulated_scroll = 0.0f;
  std::uint64_t selected_texture_index = 0;
  quorvel_math::Vec3 position{0.0f, 0.0f, -15.0f};
  quorvel_math::Vec3 rotation{0.0f, -3.0f, 0.0f};  // pitch, yaw, roll
  quorvel_math::Vec3 scale{2.0f, 2.0f, 1.5f};
  float animation_speed = 1.0f;
  quorvel_math::Vec2 uv_direction{0.0f, 1.0f};
  float uv_rotation_z = 0.0f;  // radians
  float scroll_speed = 2.0f;
  bool visible = false;
  bool manual_control_enabled = false;
  bool wireframe_enabled = true;

  friend bool operator==(const TunnelConfig&, const TunnelConfig&) = default;
};

}  // namespace velmora::scene3d::tunel

QUORVEL_TYPE(velmora::scene3d::tunel::TunnelConfig);
