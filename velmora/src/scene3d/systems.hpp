#pragma once
// velmora::scene3d::systems: the authoring tool's two per-frame systems, and the state of
// the nova's sky swap.
//
// The systems are thin: `snapshot_keys_step` and `playback_step` hold the behaviour, over
// plain references, so the tool can be driven without a world.
#include "quorvel_asset/server.hpp"
#include "quorvel_audio/sinks.hpp"
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_input/button_input.hpp"
#include "quorvel_input/keyboard.hpp"
#include "quorvel_mesh/mesh.hpp"
#include "quorvel_pbr/pbr_material.hpp"
#include "quorvel_time/time.hpp"
#include "quorvel_transform/components.hpp"
#include "velmora/src/nova.hpp"
#include "velmora/src/scene3d/animation_tool.hpp"
#include "velmora/src/scene3d/components.hpp"
#include "velmora/src/scene3d/resources.hpp"
#include "velmora/src/ui.hpp"
#include "velmora/src/warp_stars.hpp"

namespace velmora::scene3d::systems {

using quorvel_ecs::Res;
using quorvel_ecs::ResMut;
using quorvel_transform::components::Transform;

// The nova skybox's reveal: `remaining` counts down before it shows, `elapsed` is its growth
// (0 to 1), `counting` says a reveal is armed; the two last fields are edge detection of the
// nova's switch and of the panel's test switch.
struct NovaSkyboxState {
  float remaining = 0.0f;
  float elapsed = 0.0f;
  bool counting = false;
  bool last_nova_enabled = false;
  bool last_trigger = false;
  // The sphere's mesh and material, made on the first frame and kept: a later reveal (the
  // opening shows it once) uploads and prepares nothing mid-show.
  quorvel_asset::Handle<quorvel_mesh::mesh::Mesh> mesh;
  quorvel_asset::Handle<quorvel_pbr::pbr_material::StandardMaterial> material;
  // Whether the shown sphere still casts shadows: it stops once it can shadow nothing.
  bool casting = true;
};

// The live settings the tool captures from and writes into.
struct ShowSettings {
  ui::UiConfigs& ui;
  resources::GlobalBloomSettings& bloom;
  resources::LightingSettings& lighting;
  resources::PixelateSettings& pixelate;
  warp_stars::WarpStarsConfig& stars;
  nova::NovaConfig& nova;
};

// What a capture reads.
struct CaptureSources {
  const ui::UiConfigs& ui;
  const resources::GlobalBloomSettings& bloom;
  const resources::LightingSettings& lighting;
  const resources::PixelateSettings& pixelate;
  const warp_stars::WarpStarsConfig& stars;
  const nova::NovaConfig& nova;
};

// The values the Space key records, with the camera's transform when exactly one camera matched.
animation_tool::SnapshotValues captured_values(const CaptureSources& live, const Transform* camera);
// Space captures; then Left Ctrl held with Z pressed removes the last snapshot.
void snapshot_keys_step(resources::AnimationTool& tool, const CaptureSources& live, const Transform* camera,
                        const quorvel_input::button_input::ButtonInput<quorvel_input::keyboard::KeyCode>& keys);
// The clock, the end of the animation and the values written at the tool's time; the sound
// is the system's.
void playback_step(resources::AnimationTool& tool, ShowSettings& live, Transform* camera, float delta_secs);

// "audio/" + `file` as an asset path, refused with an error value when the name is not a
// plain path inside the audio folder.
quorvel_utils::Result<quorvel_asset::AssetPath, animation_tool::AnimationToolError> audio_asset_path(
    std::string_view file);

using CameraFilter =
    std::tuple<quorvel_ecs::With<components::Scene3DCamera>, quorvel_ecs::Without<components::AstronautMarker>,
               quorvel_ecs::Without<components::BlackHoleMarker>>;

void animation_tool_snapshot_system(
    ResMut<resources::AnimationTool> tool, Res<ui::UiConfigs> ui, Res<resources::GlobalBloomSettings> bloom,
    Res<resources::LightingSettings> lighting, Res<resources::PixelateSettings> pixelate,
    Res<warp_stars::WarpStarsConfig> stars, Res<nova::NovaConfig> nova,
    quorvel_ecs::Query<const Transform&, CameraFilter> cameras,
    Res<quorvel_input::button_input::ButtonInput<quorvel_input::keyboard::KeyCode>> keys);

void animation_tool_playback_system(ResMut<resources::AnimationTool> tool, ResMut<ui::UiConfigs> ui,
                                    ResMut<resources::GlobalBloomSettings> bloom,
                                    ResMut<resources::LightingSettings> lighting,
                                    ResMut<resources::PixelateSettings> pixelate,
                                    ResMut<warp_stars::WarpStarsConfig> stars, ResMut<nova::NovaConfig> nova,
                                    quorvel_ecs::Query<quorvel_ecs::Mut<Transform>, CameraFilter> cameras,
                                    Res<quorvel_time::time::Time<>> time, Res<quorvel_asset::AssetServer> server,
                                    quorvel_ecs::Query<const quorvel_audio::sinks::AudioSink&> sinks,
                                    quorvel_ecs::Commands commands);

}  // namespace velmora::scene3d::systems

QUORVEL_TYPE(velmora::scene3d::systems::NovaSkyboxState);
QUORVEL_SYSTEM(velmora::scene3d::systems::animation_tool_snapshot_system);
QUORVEL_SYSTEM(velmora::scene3d::systems::animation_tool_playback_system);
