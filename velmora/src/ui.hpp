#pragma once
// velmora::ui: the values the tool panel edits and the effects read.
#include <cstdint>

#include "quorvel_math/vec.hpp"
#include "quorvel_utils/type_path.hpp"
#include "velmora/src/flash.hpp"
#include "velmora/src/nova.hpp"
#include "velmora/src/scene3d/tunel.hpp"

namespace velmora::ui {

using quorvel_math::Vec3;

// A model's placement and speeds as the panel edits them.
struct ModelPlacement {
  Vec3 position{2.0f, 0.0f, 0.0f};
  Vec3 rotation{};  // degrees, X then Y then Z
  float animation_speed = 1.0f;
  float model_animation_speed = 1.0f;
  // While false the show copies the model's transform into position and rotation.
  bool manual_control_enabled = false;

  friend bool operator==(const ModelPlacement&, const ModelPlacement&) = default;
};

// The tunnel's texture index is `tunnel.selected_texture_index`, the field the tunnel reads.
struct UiConfigs {
  scene3d::tunel::TunnelConfig tunnel;
  flash::FlashConfig flash;  // copied whole into the flash resource every frame
  ModelPlacement astronaut;
  ModelPlacement blackhole;
  nova::NovaConfig nova;
  bool blackhole_visible = false;
  float astronaut_scale = 1.0f;
  float blackhole_scale = 1.0f;
  float skybox_countdown = 10.0f;  // seconds
  float skybox_size = 200.0f;
  float skybox_yaw_deg = 0.0f;
  float motion_blur_shutter_angle = 720.0f;  // degrees
  std::int32_t motion_blur_samples = 512;
  std::int32_t motion_blur_max_samples = 8192;
  float bang_scale_max = 3.0f;
  float bang_duration = 0.25f;  // seconds
  float bang_fade_start = 0.7f;
  float bang_opacity = 1.0f;
  bool skybox_test = false;
  bool bang_test = false;

  friend bool operator==(const UiConfigs&, const UiConfigs&) = default;
};

}  // namespace velmora::ui

QUORVEL_TYPE(velmora::ui::UiConfigs);
