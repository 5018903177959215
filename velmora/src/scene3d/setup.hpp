#pragma once
// velmora::scene3d::setup: the show's 3D world built once at start-up (lights, the camera,
// the two models and the tunnel), and the per-frame systems that keep the camera's viewport,
// the lights, the pixelation copy and the camera's bloom in step with the settings.
#include "quorvel_animation/clip.hpp"
#include "quorvel_asset/assets.hpp"
#include "quorvel_asset/server.hpp"
#include "quorvel_core_pipeline/bloom/settings.hpp"
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_mesh/mesh.hpp"
#include "quorvel_pbr/light/ambient_light.hpp"
#include "quorvel_pbr/light/directional_light.hpp"
#include "quorvel_pbr/light/point_light.hpp"
#include "quorvel_pbr/pbr_material.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_scene/scene.hpp"
#include "quorvel_toon_material/toon_material.hpp"
#include "quorvel_window/window.hpp"
#include "velmora/src/scene3d/components.hpp"
#include "velmora/src/scene3d/resources.hpp"
#include "velmora/src/scene3d/tunel_material.hpp"

namespace velmora::scene3d::components {

// The toon material's light and camera markers: its update reads the one of each.
using quorvel_toon_material::ToonCamera;
using quorvel_toon_material::ToonLight;

// A pixelation block size on the 3D camera; the set-up gives no camera one.
struct Pixelate {
  float block_size = 1.0f;
};

}  // namespace velmora::scene3d::components

namespace velmora::scene3d::resources {

struct AstronautAssetHandle {
  quorvel_asset::Handle<quorvel_scene::scene::Scene> handle;
};
struct AstronautAnimationHandle {
  quorvel_asset::Handle<quorvel_animation::AnimationClip> handle;
};
struct BlackHoleAssetHandle {
  quorvel_asset::Handle<quorvel_scene::scene::Scene> handle;
};
struct BlackHoleAnimationHandle {
  quorvel_asset::Handle<quorvel_animation::AnimationClip> handle;
};

}  // namespace velmora::scene3d::resources

namespace velmora::scene3d::setup {

using quorvel_asset::Assets;
using quorvel_ecs::Query;
using quorvel_ecs::Res;
using quorvel_ecs::ResMut;
using quorvel_ecs::With;
using quorvel_ecs::Without;

void setup_scene3d(quorvel_ecs::Commands commands, Res<quorvel_asset::AssetServer> server,
                   ResMut<Assets<quorvel_mesh::mesh::Mesh>> meshes,
                   ResMut<Assets<quorvel_pbr::pbr_material::StandardMaterial>> standard,
                   ResMut<Assets<tunel::TunnelMaterial>> tunnel_materials,
                   ResMut<Assets<tunel::CheckerboardMaterial>> checkerboards);

void update_scene3d_camera_viewport(
    Query<const quorvel_window::window::Window&> windows,
    Query<quorvel_render::camera::camera::Camera&, With<components::Scene3DCamera>> cameras);

void update_lighting_system(
    Res<resources::LightingSettings> settings, ResMut<quorvel_pbr::light::ambient_light::AmbientLight> ambient,
    Query<quorvel_pbr::light::directional_light::DirectionalLight&, With<components::ToonLight>> directional,
    Query<quorvel_pbr::light::point_light::PointLight&, Without<components::ToonLight>> points);

}  // namespace velmora::scene3d::setup

namespace velmora::scene3d::rendering {
void update_pixelate_settings(
    quorvel_ecs::Res<resources::PixelateSettings> settings,
    quorvel_ecs::Query<components::Pixelate&, quorvel_ecs::With<components::Scene3DCamera>> cameras);
}  // namespace velmora::scene3d::rendering

namespace velmora::scene3d::systems {
// The index of the snapshot whose segment [timestamp, next timestamp or the total duration)
// holds t; none before the first, at or past the end, or for a t that is not a number.
std::optional<std::size_t> covering_snapshot(const resources::AnimationTool& tool, float t);
void bloom_animation_system(
    quorvel_ecs::Res<resources::AnimationTool> tool, quorvel_ecs::Res<resources::GlobalBloomSettings> global,
    quorvel_ecs::Query<quorvel_core_pipeline::bloom::settings::Bloom&, quorvel_ecs::With<components::Scene3DCamera>>
        blooms);
}  // namespace velmora::scene3d::systems

QUORVEL_TYPE(velmora::scene3d::components::Pixelate);
QUORVEL_TYPE(velmora::scene3d::resources::AstronautAssetHandle);
QUORVEL_TYPE(velmora::scene3d::resources::AstronautAnimationHandle);
QUORVEL_TYPE(velmora::scene3d::resources::BlackHoleAssetHandle);
QUORVEL_TYPE(velmora::scene3d::resources::BlackHoleAnimationHandle);
QUORVEL_SYSTEM(velmora::scene3d::setup::setup_scene3d);
QUORVEL_SYSTEM(velmora::scene3d::setup::update_scene3d_camera_viewport);
QUORVEL_SYSTEM(velmora::scene3d::setup::update_lighting_system);
QUORVEL_SYSTEM(velmora::scene3d::rendering::update_pixelate_settings);
QUORVEL_SYSTEM(velmora::scene3d::systems::bloom_animation_system);
