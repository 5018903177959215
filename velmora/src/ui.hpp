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

// A model's placement: the authoring tool's model target for the astronaut.
struct ModelPlacement {
  Vec3 position{2.0f, 0.0f, 0.0f};
  Vec3 rotation{};  // degrees, X then Y then Z
  float animation_speed = 1.0f;
  float model_animation_speed = 1.0f;
  bool manual_control = false;

  friend bool operator==(const ModelPlacement&, const ModelPlacement&) = default;
};

struct BlackHoleSettings {
  float glow = 1.0f;
  float model_animation_speed = 1.0f;
  bool spin = false;
  bool visible = false;

  friend bool operator==(const BlackHoleSettings&, const BlackHoleSettings&) = default;
};

struct NovaSkySwap {
  float countdown = 10.0f;
  float size = 200.0f;
  float yaw_deg = 0.0f;
  bool trigger = false;

  friend bool operator==(const NovaSkySwap&, const NovaSkySwap&) = default;
};

struct UiConfigs {
  scene3d::tunel::TunnelConfig tunnel;
  BlackHoleSettings blackhole_settings;
  flash::FlashConfig flash;
  ModelPlacement astronaut;
  ModelPlacement blackhole;
  nova::NovaConfig nova;
  float astronaut_scale = 1.0f;
  float blackhole_scale = 1.0f;
  NovaSkySwap sky;
  bool bang_test = false;
  // Further panel values; their roles belong to the panel.
  float panel_width = 720.0f;
  std::uint32_t panel_min = 512;
  std::uint32_t panel_max = 8192;
  float panel_a = 3.0f;
  float panel_b = 0.25f;
  float panel_c = 0.7f;
  float panel_d = 1.0f;

  friend bool operator==(const UiConfigs&, const UiConfigs&) = default;
};

}  // namespace velmora::ui

QUORVEL_TYPE(velmora::ui::UiConfigs);
