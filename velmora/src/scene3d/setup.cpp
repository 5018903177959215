/*
 * Populates the 3D world once, then copies settings onto what was spawned. setup_scene3d gives the
 * camera, the models and the directional light marker components, and the later systems find their
 * targets through such markers, so a marker removed here silently leaves its system with nothing
 * to write. The viewport, lighting and pixelation systems are plain copies from the window or a
 * resource. Bloom has two sources: the global settings while they are enabled, otherwise the
 * snapshot whose segment holds the tool's time.
 */
#include "velmora/src/scene3d/setup.hpp"

#include <cmath>

#include "quorvel_color/color.hpp"
#include "quorvel_core_pipeline/core_3d/camera_3d.hpp"
#include "quorvel_core_pipeline/tonemapping/tonemapping.hpp"
#include "quorvel_render/camera/projection.hpp"
#include "quorvel_scene/components.hpp"
#include "quorvel_transform/components.hpp"
#include "quorvel_utils/log.hpp"
#include "velmora/src/overlay/camera.hpp"
#include "velmora/src/scene3d/models.hpp"
#include "velmora/src/scene3d/tunel_systems.hpp"

namespace velmora::scene3d::setup {

using quorvel_math::Vec3;
using quorvel_pbr::light::directional_light::DirectionalLight;
using quorvel_pbr::light::point_light::PointLight;
using quorvel_transform::components::Transform;

namespace {
constexpr const char* kSetupTarget = "velmora::scene3d::setup";
const Vec3 kUp{0.0f, 1.0f, 0.0f};
// Shared by the camera and the directional light, and equal to the astronaut's spawn position, so
// both face that model. Moving the model means moving this point too.
const Vec3 kLookTarget{2.0f, 0.0f, 0.0f};

// The asset type is given by the caller, because one glTF file is loaded under several labels:
// "#Scene0" as a Scene and "#Animation0" as an AnimationClip. The path is logged before the
// request, so the log names the asset even if loading it fails.
template <class A>
quorvel_asset::Handle<A> load_logged(const quorvel_asset::AssetServer& server, const char* path, const char* what) {
  QUORVEL_INFO(kSetupTarget, what, path);
  return server.load<A>(path);
}
}  // namespace

void setup_scene3d(quorvel_ecs::Commands commands, Res<quorvel_asset::AssetServer> server,
                   ResMut<Assets<quorvel_mesh::mesh::Mesh>> meshes,
                   ResMut<Assets<quorvel_pbr::pbr_material::StandardMaterial>>,
                   ResMut<Assets<tunel::TunnelMaterial>> tunnel_materials,
                   ResMut<Assets<tunel::CheckerboardMaterial>>) {
  // Of the set-up's own lights this is the one with shadows enabled. It carries no ToonLight, so
  // update_lighting_system replaces its intensity as well once the lighting settings are enabled.
  PointLight key;
  key.intensity = 1'000'000.0f;
  key.range = 20.0f;
  key.shadows_enabled = true;
  commands.spawn(std::tuple{key, Transform::from_xyz(4.0f, 8.0f, 4.0f)});

  quorvel_render::camera::camera::Camera camera;
  // HDR keeps colours brighter than 1 until tonemapping, which is what gives a bloom threshold
  // around 1 something to pick out.
  camera.hdr = true;
  quorvel_render::camera::projection::PerspectiveProjection perspective;
  // The angle is in radians: 1.5707964 is 90 degrees. Together with near, far and the position (5,
  // 2, 5) it matches CameraConfig::record_default(), so a change here should be made there too.
  perspective.fov = 1.5707964f;
  perspective.aspect_ratio = 1.0f;
  perspective.near = 0.01f;
  perspective.far = 5000.0f;
  commands.spawn(std::tuple{quorvel_core_pipeline::core_3d::Camera3d{}, camera,
                            Transform::from_xyz(5.0f, 2.0f, 5.0f).looking_at(kLookTarget, kUp),
                            quorvel_render::camera::projection::Projection::perspective(perspective),
                            quorvel_core_pipeline::tonemapping::Tonemapping::AcesFitted,
                            quorvel_core_pipeline::bloom::settings::Bloom{}, components::Scene3DCamera{},
                            components::ToonCamera{}});

  const auto& s = *server;
  auto astronaut = load_logged<quorvel_scene::scene::Scene>(s, "morvek.gltf#Scene0", "cargando: ");
  auto astronaut_clip = load_logged<quorvel_animation::AnimationClip>(s, "morvek.gltf#Animation0", "animación: ");
  // The handle is copied into the resource first and moved into SceneRoot afterwards. Swapping the
  // two steps would store a moved-from handle in the resource.
  commands.insert_resource(resources::AstronautAssetHandle{astronaut});
  commands.insert_resource(resources::AstronautAnimationHandle{std::move(astronaut_clip)});
  commands.spawn(std::tuple{quorvel_scene::components::SceneRoot{std::move(astronaut)},
                            Transform::from_xyz(2.0f, 0.0f, 0.0f), components::AstronautMarker{},
                            components::ScalableModel{}});

  auto blackhole = load_logged<quorvel_scene::scene::Scene>(s, "blackhole.gltf#Scene0", "cargando: ");
  auto blackhole_clip = load_logged<quorvel_animation::AnimationClip>(s, "blackhole.gltf#Animation0", "animación: ");
  commands.insert_resource(resources::BlackHoleAssetHandle{blackhole});
  commands.insert_resource(resources::BlackHoleAnimationHandle{std::move(blackhole_clip)});
  commands.spawn(std::tuple{quorvel_scene::components::SceneRoot{std::move(blackhole)}, Transform::from_xyz(0, 0, 0),
                            components::BlackHoleMarker{}, components::ScalableModel{}});

  // The ambient 0.4, the directional 5000 and the warm light's 8000 are the same numbers as the
  // LightingConfig defaults, so default snapshots describe the scene as it is built here.
  quorvel_pbr::light::ambient_light::AmbientLight ambient;
  ambient.color = quorvel_color::color::LinearRgba{1.0f, 1.0f, 1.0f, 1.0f};
  ambient.brightness = 0.4f;
  commands.insert_resource(ambient);

  // Only the direction of this light matters, so its position serves just to aim it at the look
  // target. ToonLight belongs on one light alone, since the toon material's update reads a single
  // one.
  DirectionalLight sun;
  sun.illuminance = 5000.0f;
  sun.shadows_enabled = false;
  commands.spawn(
      std::tuple{sun, Transform::from_xyz(4.0f, 8.0f, 4.0f).looking_at(kLookTarget, kUp), components::ToonLight{}});

  // Placed at the origin, where the black hole model is spawned as well, so its light spreads out
  // from that model.
  PointLight warm;
  warm.color = quorvel_color::color::Srgba{1.0f, 0.8f, 0.4f, 1.0f};
  warm.intensity = 8000.0f;
  warm.range = 100.0f;
  warm.shadows_enabled = false;
  commands.spawn(std::tuple{warm, Transform::from_xyz(0.0f, 0.0f, 0.0f)});

  tunel::spawn_tunnel(commands, *meshes, *tunnel_materials, s);
}

void update_scene3d_camera_viewport(
    Query<const quorvel_window::window::Window&> windows,
    Query<quorvel_render::camera::camera::Camera&, With<components::Scene3DCamera>> cameras) {
  auto window = windows.single();
  auto camera = cameras.single();
  // single() gives an error for no match and for several, so a closed window or a second marked
  // camera leaves the viewport as it was.
  if (window.is_err() || camera.is_err()) return;
  const auto& w = window.value().get();
  // A window can report a zero size, for instance while minimised. The last viewport is kept then,
  // as an empty one cannot be rendered to.
  if (w.resolution.physical_width == 0 || w.resolution.physical_height == 0) return;
  camera.value().get()->viewport = overlay::camera::whole_window_viewport(w);
}

void update_lighting_system(
    Res<resources::LightingSettings> settings, ResMut<quorvel_pbr::light::ambient_light::AmbientLight> ambient,
    Query<DirectionalLight&, With<components::ToonLight>> directional,
    Query<PointLight&, Without<components::ToonLight>> points) {
  // While disabled nothing is written and nothing is restored: the lights keep the last values
  // they were given, not the ones from set-up.
  if (!settings->enabled) return;
  ambient->brightness = settings->ambient_brightness;
  for (auto light : directional) light->illuminance = settings->directional_illuminance;
  // The filter matches every point light without ToonLight, in the set-up both the one of
  // 1,000,000 and the warm one of 8000, and gives them one common intensity.
  for (auto light : points) light->intensity = settings->point_light_intensity;
}

}  // namespace velmora::scene3d::setup

namespace velmora::scene3d::rendering {

// Looping, rather than asking for a single match, makes a camera without a Pixelate component a
// normal case in which nothing is done.
void update_pixelate_settings(
    quorvel_ecs::Res<resources::PixelateSettings> settings,
    quorvel_ecs::Query<components::Pixelate&, quorvel_ecs::With<components::Scene3DCamera>> cameras) {
  for (auto p : cameras) p->block_size = settings->block_size;
}

}  // namespace velmora::scene3d::rendering

namespace velmora::scene3d::systems {

std::optional<std::size_t> covering_snapshot(const resources::AnimationTool& tool, float t) {
  const auto& snaps = tool.animation.snapshots;
  for (std::size_t i = 0; i < snaps.size(); ++i) {
    // A segment ends where the next snapshot starts, whatever the snapshot's own duration says.
    // With timestamps 0 and 2 and a total of 5, t = 1.9 gives 0, t = 2 gives 1 and t = 5 gives
    // none. Of two snapshots with equal timestamps the earlier has an empty segment, so the later
    // one is found.
    const float end = i + 1 < snaps.size() ? snaps[i + 1].timestamp : tool.animation.total_duration;
    if (snaps[i].timestamp <= t && t < end) return i;
  }
  return std::nullopt;
}

void bloom_animation_system(
    quorvel_ecs::Res<resources::AnimationTool> tool, quorvel_ecs::Res<resources::GlobalBloomSettings> global,
    quorvel_ecs::Query<quorvel_core_pipeline::bloom::settings::Bloom&, quorvel_ecs::With<components::Scene3DCamera>>
        blooms) {
  const resources::GlobalBloomSettings& g = *global;
  // The global settings win outright: the snapshots are not consulted while they are enabled. Only
  // this branch applies intensity_scale and writes the two frequency values, which keep their last
  // setting when the snapshot branch takes over.
  if (g.enabled) {
    for (auto bloom : blooms) {
      bloom->intensity = g.intensity * g.intensity_scale;
      bloom->prefilter.threshold = g.threshold;
      bloom->prefilter.threshold_softness = g.knee;
      bloom->low_frequency_boost = g.low_frequency_boost;
      bloom->high_pass_frequency = g.high_pass_frequency;
    }
    return;
  }
  // While paused the scrub time is read directly, so the result does not depend on whether the
  // playback system has already copied it into current_time this frame.
  const float t = tool->is_playing ? tool->current_time : tool->scrub_time;
  const auto i = covering_snapshot(*tool, t);
  // At the very end of an animation no segment holds the time, so the bloom of the previous frame
  // stays in place.
  if (!i) return;
  const BloomConfig& c = tool->animation.snapshots[*i].bloom_config;
  for (auto bloom : blooms) {
    if (c.enabled) {
      bloom->intensity = c.intensity;
      bloom->prefilter.threshold = c.threshold;
      bloom->prefilter.threshold_softness = c.knee;
    } else {
      // Zero intensity is enough to switch the effect off; the threshold and softness are left
      // alone.
      bloom->intensity = 0.0f;
    }
  }
}

}  // namespace velmora::scene3d::systems
