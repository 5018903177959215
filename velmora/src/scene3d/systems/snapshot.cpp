/*
 * Records the live scene settings as one snapshot when a shortcut is pressed, and drops the last
 * snapshot on undo. The system gathers the resources and the camera, snapshot_keys_step decides
 * from the keys what to do, and captured_values builds the record without changing any live
 * setting. The steps write to the tool alone, through capture_snapshot and remove_last_snapshot.
 */
#include <cmath>

#include "velmora/src/scene3d/systems.hpp"

namespace velmora::scene3d::systems {

using namespace animation_tool;
using quorvel_input::keyboard::KeyCode;

SnapshotValues captured_values(const CaptureSources& live, const Transform* camera) {
  const ui::UiConfigs& ui = live.ui;
  SnapshotValues v;
  v.position = ui.astronaut.position;
  v.rotation = ui.astronaut.rotation;
  v.model_animation_speed = ui.astronaut.model_animation_speed;
  v.astronaut_config.scale = ui.astronaut_scale;
  v.astronaut_config.animation_speed = ui.astronaut.animation_speed;
  v.astronaut_config.manual_control_enabled = ui.astronaut.manual_control_enabled;
  v.blackhole_position = ui.blackhole.position;
  v.blackhole_rotation = ui.blackhole.rotation;
  v.blackhole_config = BlackHoleConfig{ui.blackhole_scale, ui.blackhole.manual_control_enabled, ui.blackhole.animation_speed,
                                       ui.blackhole_visible};
  // The defaults come first, so a null camera leaves a complete default pose in the record.
  v.camera_config = CameraConfig::record_default();
  if (camera) {
    v.camera_config.position = camera->translation;
    v.camera_config.rotation = euler_degrees_from_quat(camera->rotation);
  }
  // The last value is a constant true, not read from the live settings; pixelate_enabled and the
  // final 1.0 of the bloom record below are constants too.
  v.lighting_config = LightingConfig{live.lighting.ambient_brightness, live.lighting.directional_illuminance,
                                     live.lighting.point_light_intensity, true};
  v.pixelate_block_size = live.pixelate.block_size;
  v.pixelate_enabled = true;
  v.starfield_config = warp_stars::starfield_snapshot(live.stars);
  v.bloom_config = BloomConfig{live.bloom.enabled, live.bloom.intensity, live.bloom.threshold, live.bloom.knee, 1.0f};
  TunnelSnapshotConfig tunnel = TunnelSnapshotConfig::record_default();
  tunnel.position = ui.tunnel.position;
  tunnel.rotation = ui.tunnel.rotation;
  tunnel.scale = ui.tunnel.scale;
  tunnel.animation_speed = ui.tunnel.animation_speed;
  tunnel.selected_texture_index = ui.tunnel.selected_texture_index;
  tunnel.uv_rotation_z = ui.tunnel.uv_rotation_z;
  tunnel.scroll_speed = ui.tunnel.scroll_speed;
  tunnel.visible = ui.tunnel.visible;
  tunnel.manual_control_enabled = ui.tunnel.manual_control_enabled;
  tunnel.wireframe_enabled = ui.tunnel.wireframe_enabled;
  // Truncated toward zero; a non-finite or huge value gives 0 rather than undefined behaviour.
  const float dir = ui.tunnel.uv_direction.y;
  // Of the direction, y alone is recorded, as a whole number: 1.7 gives 1 and -0.5 gives 0. The
  // limit is 2^31, the first float above the int32 range.
  tunnel.uv_direction = std::isfinite(dir) && std::fabs(dir) < 2147483648.0f ? static_cast<std::int32_t>(dir) : 0;
  v.tunnel_config = tunnel;
  v.flash_config = ui.flash;
  const nova::NovaConfig& n = live.nova;
  // Filled by position, so the order here must follow the fields of NovaSnapshotConfig. The three
  // skybox values come from the panel, the rest from the nova settings.
  v.nova_config = NovaSnapshotConfig{
      n.position,      n.explosion_countdown, n.star_count,     n.nova_size, n.speed,        n.ease_out,
      n.star_size_min, n.star_size_max,       ui.skybox_countdown, ui.skybox_size, ui.skybox_yaw_deg, n.enabled};
  return v;
}

void snapshot_keys_step(resources::AnimationTool& tool, const CaptureSources& live, const Transform* camera,
                        const quorvel_input::button_input::ButtonInput<KeyCode>& keys) {
  if (keys.just_pressed(KeyCode::Space)) capture_snapshot(tool, captured_values(live, camera));
  // Control may already be held, but Z must go down in this frame, so holding both removes one
  // snapshot and not one per frame. If Space goes down in the same frame, the capture above runs
  // first.
  if (keys.pressed(KeyCode::ControlLeft) && keys.just_pressed(KeyCode::KeyZ)) remove_last_snapshot(tool);
}

void animation_tool_snapshot_system(ResMut<resources::AnimationTool> tool, Res<ui::UiConfigs> ui,
                                    Res<resources::GlobalBloomSettings> bloom,
                                    Res<resources::LightingSettings> lighting,
                                    Res<resources::PixelateSettings> pixelate, Res<warp_stars::WarpStarsConfig> stars,
                                    Res<nova::NovaConfig> nova,
                                    quorvel_ecs::Query<const Transform&, CameraFilter> cameras,
                                    Res<quorvel_input::button_input::ButtonInput<KeyCode>> keys) {
  // Nothing is read or written on frames without a shortcut, so change detection stays quiet.
  if (!keys->just_pressed(KeyCode::Space) && !keys->just_pressed(KeyCode::KeyZ)) return;
  const CaptureSources live{*ui, *bloom, *lighting, *pixelate, *stars, *nova};
  auto camera = cameras.single();
  // When single() gives no camera the pointer is null, and the capture still goes ahead with the
  // default camera pose.
  const Transform* cam = camera.is_ok() ? &camera.value().get() : nullptr;
  snapshot_keys_step(*tool, live, cam, *keys);
}

}  // namespace velmora::scene3d::systems
