#pragma once
// velmora::nova: the nova explosion (a central star that counts down, shrinks and bursts into
// stars flying out and slowing past the nova's radius) and its bang flash; the nova skybox
// that grows around the camera lives in velmora::scene3d::systems beside it.
#include <cstdint>
#include <optional>
#include <vector>

#include "quorvel_asset/assets.hpp"
#include "quorvel_asset/server.hpp"
#include "quorvel_audio/audio_source.hpp"
#include "quorvel_core_pipeline/motion_blur.hpp"
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_image/image.hpp"
#include "quorvel_mesh/mesh.hpp"
#include "quorvel_pbr/light.hpp"
#include "quorvel_pbr/light/directional_light.hpp"
#include "quorvel_pbr/light/point_light.hpp"
#include "quorvel_pbr/light/spot_light.hpp"
#include "quorvel_pbr/pbr_material.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_render/view/visibility.hpp"
#include "quorvel_time/time.hpp"
#include "quorvel_transform/components.hpp"
#include "velmora/src/nova.hpp"
#include "velmora/src/scene3d/components.hpp"
#include "velmora/src/scene3d/resources.hpp"
#include "velmora/src/scene3d/systems.hpp"
#include "velmora/src/ui.hpp"

namespace velmora::nova {

using quorvel_asset::Assets;
using quorvel_ecs::Entity;
using quorvel_ecs::Query;
using quorvel_ecs::Res;
using quorvel_ecs::ResMut;
using quorvel_ecs::With;
using quorvel_ecs::Without;
using quorvel_math::Vec3;
using quorvel_mesh::mesh::Mesh;
using quorvel_pbr::pbr_material::StandardMaterial;
using quorvel_transform::components::Transform;

enum class NovaState : std::uint8_t { Countdown = 0, Shrinking = 1, Exploding = 2, Finished = 3 };

struct NovaStar {
  Vec3 position{};
  Vec3 velocity{};  // only its direction is used after the start
  float size = 0.0f;
  float brightness = 0.0f;
};

// How near the star mesh's faces come to its centre and how far its vertices reach, at size 1.
struct StarBounds {
  float inner = 0.0f;
  float outer = 1.0f;
};
StarBounds star_bounds(const Mesh& mesh);

// The stars that lie wholly inside a larger one (their vertices within its faces, with a
// margin): nothing outside that star sees them, and they darken nothing it does not, so they
// can be left out of every pass without changing a pixel. The burst starts with every star at
// one point, all but the largest inside it; they part as they fly out.
std::vector<bool> enclosed_stars(const std::vector<NovaStar>& stars, StarBounds bounds);

struct NovaEffect {
  std::vector<NovaStar> stars;
  StarBounds star_bounds;
  bool any_enclosed = false;  // stars only part, so once none is inside another none will be
  std::optional<Entity> central_star;
  float countdown = 0.0f;
  NovaState state = NovaState::Countdown;
};

// Holds the central star's assets for the nova's lifetime.
struct NovaRenderer {
  quorvel_asset::Handle<Mesh> mesh;
  quorvel_asset::Handle<StandardMaterial> material;
};

struct CentralStar {
  float scale = 1.0f;
  float shrink_elapsed = 0.0f;
  float shrink_duration = 0.5f;
  bool exploded = false;
};

struct NovaStarEntity {
  std::size_t index = 0;
};

// The bang flash in front of the camera: grows, fades and goes.
struct BangFx {
  float age = 0.0f;
  float duration = 0.25f;
  float fade_start = 0.7f;
  float scale_max = 3.0f;
  float alpha = 1.0f;
};

// One frame of the stars' flight: full speed at the centre, easing to a fifth at the radius.
void move_stars(std::vector<NovaStar>& stars, const NovaConfig& config, float dt);
// The star speed at a distance from the centre.
float star_speed(float dist, const NovaConfig& config);
// The flash's scale and alpha after `age` seconds; done once its life is over or it is clear.
struct BangFrame {
  float scale;
  float alpha;
  bool done;
};
BangFrame bang_frame(const BangFx& fx, float age);

using SceneCameras = Query<Entity, With<scene3d::components::Scene3DCamera>>;

void spawn_bang_fx(quorvel_ecs::Commands& commands, Assets<Mesh>& meshes, Assets<StandardMaterial>& materials,
                   const quorvel_asset::AssetServer& server, const SceneCameras& cameras, const ui::UiConfigs& ui);

// The explosion's texture and sound, loaded at start-up and held for the show, so the burst
// reads no file and uploads no texture.
struct NovaPreload {
  quorvel_asset::Handle<quorvel_image::image::Image> bang_texture;
  quorvel_asset::Handle<quorvel_audio::audio_source::AudioSource> bang_sound;
};
// The next burst's stars drawn ahead from their own seed, with their mesh and one material
// per star, so the burst creates no asset and their bind groups are ready in the render world.
// A burst takes them once; a reset makes the next ones.
struct NovaStarsAhead {
  std::uint64_t seed = 0;
  quorvel_asset::Handle<Mesh> mesh;
  std::vector<float> brightness;
  std::vector<quorvel_asset::Handle<StandardMaterial>> materials;
  bool used = false;
};
void preload_nova_assets(quorvel_ecs::Commands commands, Res<quorvel_asset::AssetServer> server,
                         ResMut<Assets<Mesh>> meshes, ResMut<Assets<StandardMaterial>> materials,
                         Res<NovaConfig> config);
// One bang under the opening's black, so its pipelines are made before the explosion: it
// lives kBangRehearsalSeconds, well inside the fade-in's five seconds of black.
inline constexpr float kBangRehearsalSeconds = 3.0f;
struct BangRehearsed {
  bool value = false;
};
void rehearse_bang_fx(quorvel_ecs::Commands commands, ResMut<Assets<Mesh>> meshes,
                      ResMut<Assets<StandardMaterial>> materials, Res<quorvel_asset::AssetServer> server,
                      SceneCameras cameras, Res<ui::UiConfigs> ui, quorvel_ecs::Local<BangRehearsed> rehearsed);

void setup_nova(quorvel_ecs::Commands commands, ResMut<Assets<Mesh>> meshes, ResMut<Assets<StandardMaterial>> materials,
                Res<NovaConfig> config);
// The central star's mesh and material, made once at start-up and held for the show, so that
// switching the nova on again uploads and prepares nothing.
struct NovaCentralAssets {
  quorvel_asset::Handle<Mesh> mesh;
  quorvel_asset::Handle<StandardMaterial> material;
};
void spawn_nova_on_enable(quorvel_ecs::Commands commands, ResMut<Assets<Mesh>> meshes,
                          ResMut<Assets<StandardMaterial>> materials, Res<NovaConfig> config,
                          Query<Entity, With<NovaRenderer>> novas, std::optional<Res<NovaCentralAssets>> held);
struct WasEnabled {
  bool value = false;
};
void despawn_nova_on_disable(quorvel_ecs::Commands commands, Res<NovaConfig> config, quorvel_ecs::Local<WasEnabled> was,
                             Query<Entity, With<NovaRenderer>> novas, Query<Entity, With<CentralStar>> centrals,
                             Query<Entity, With<NovaStarEntity>> stars);
void sync_nova_config_from_ui(Res<ui::UiConfigs> ui, Res<scene3d::resources::AnimationTool> tool,
                              ResMut<NovaConfig> config);
void update_nova_system(Res<quorvel_time::Time<>> time, Res<NovaConfig> config,
                        Query<NovaEffect&, With<NovaRenderer>> effects,
                        Query<std::tuple<Transform&, CentralStar&>> centrals,
                        Query<std::tuple<Transform&, quorvel_render::view::visibility::Visibility&, const NovaStarEntity&>,
                              Without<CentralStar>>
                            star_entities,
                        quorvel_ecs::Commands commands, ResMut<Assets<Mesh>> meshes,
                        ResMut<Assets<StandardMaterial>> materials, Res<quorvel_asset::AssetServer> server,
                        SceneCameras cameras, Res<ui::UiConfigs> ui, std::optional<ResMut<NovaStarsAhead>> ahead);
void process_nova_reset_request(quorvel_ecs::Commands commands, Query<NovaEffect&, With<NovaRenderer>> effects,
                                Query<std::tuple<Transform&, CentralStar&>> centrals,
                                Query<Entity, With<NovaStarEntity>> stars, ResMut<ui::UiConfigs> ui,
                                ResMut<scene3d::systems::NovaSkyboxState> skybox,
                                Query<Entity, With<scene3d::components::NovaSkybox>> skyboxes, Res<NovaConfig> config,
                                ResMut<NovaResetRequest> request, ResMut<Assets<Mesh>> meshes,
                                ResMut<Assets<StandardMaterial>> materials,
                                std::optional<ResMut<NovaStarsAhead>> ahead);
// Takes the nova effect and the panel's values too (neither is read), which its access set
// shows to the systems beside it.
void motion_blur_during_nova_explosion(
    quorvel_ecs::Commands commands, Query<const NovaEffect&, With<NovaRenderer>> effects,
    Query<std::tuple<Entity, quorvel_ecs::Option<const quorvel_core_pipeline::motion_blur::MotionBlur&>>,
          With<scene3d::components::Scene3DCamera>>
        cameras,
    Res<ui::UiConfigs> ui);
void bang_fx_test_spawner(quorvel_ecs::Commands commands, ResMut<Assets<Mesh>> meshes,
                          ResMut<Assets<StandardMaterial>> materials, Res<quorvel_asset::AssetServer> server,
                          SceneCameras cameras, Res<ui::UiConfigs> ui, Query<Entity, With<BangFx>> flashes);
void update_bang_fx(Res<quorvel_time::Time<>> time,
                    Query<std::tuple<Entity, Transform&, const BangFx&,
                                     const quorvel_pbr::pbr_material::MeshMaterial3d<StandardMaterial>&>>
                        flashes,
                    ResMut<Assets<StandardMaterial>> materials, quorvel_ecs::Commands commands);

}  // namespace velmora::nova

QUORVEL_TYPE(velmora::nova::NovaState);
QUORVEL_TYPE(velmora::nova::NovaEffect);
QUORVEL_TYPE(velmora::nova::NovaRenderer);
QUORVEL_TYPE(velmora::nova::CentralStar);
QUORVEL_TYPE(velmora::nova::NovaStarEntity);
QUORVEL_TYPE(velmora::nova::BangFx);
QUORVEL_TYPE(velmora::nova::WasEnabled);
QUORVEL_TYPE(velmora::nova::NovaPreload);
QUORVEL_TYPE(velmora::nova::NovaStarsAhead);
QUORVEL_TYPE(velmora::nova::NovaCentralAssets);
QUORVEL_TYPE(velmora::nova::BangRehearsed);
QUORVEL_SYSTEM(velmora::nova::preload_nova_assets);
QUORVEL_SYSTEM(velmora::nova::rehearse_bang_fx);
QUORVEL_SYSTEM(velmora::nova::setup_nova);
QUORVEL_SYSTEM(velmora::nova::spawn_nova_on_enable);
QUORVEL_SYSTEM(velmora::nova::despawn_nova_on_disable);
QUORVEL_SYSTEM(velmora::nova::sync_nova_config_from_ui);
QUORVEL_SYSTEM(velmora::nova::update_nova_system);
QUORVEL_SYSTEM(velmora::nova::process_nova_reset_request);
QUORVEL_SYSTEM(velmora::nova::motion_blur_during_nova_explosion);
QUORVEL_SYSTEM(velmora::nova::bang_fx_test_spawner);
QUORVEL_SYSTEM(velmora::nova::update_bang_fx);

namespace velmora::scene3d::systems {

// The nova picture's sphere: armed when the nova (or the panel's test) switches on, revealed
// after the countdown, grown over 1.5 s around the camera; removed when the nova goes off.
void manage_nova_skybox(quorvel_ecs::Commands commands, quorvel_ecs::Res<quorvel_asset::AssetServer> server,
                        quorvel_ecs::ResMut<quorvel_asset::Assets<quorvel_mesh::mesh::Mesh>> meshes,
                        quorvel_ecs::ResMut<quorvel_asset::Assets<quorvel_pbr::pbr_material::StandardMaterial>> materials,
                        quorvel_ecs::ResMut<NovaSkyboxState> state, quorvel_ecs::ResMut<ui::UiConfigs> ui,
                        quorvel_ecs::Res<nova::NovaConfig> config,
                        quorvel_ecs::Query<const nova::NovaEffect&, quorvel_ecs::With<nova::NovaRenderer>> effects,
                        quorvel_ecs::Query<std::tuple<quorvel_ecs::Entity, quorvel_transform::components::Transform&>,
                                           std::tuple<quorvel_ecs::With<components::NovaSkybox>,
                                                      quorvel_ecs::Without<components::Scene3DCamera>>>
                            skyboxes,
                        quorvel_ecs::Query<const quorvel_transform::components::Transform&,
                                           std::tuple<quorvel_ecs::With<components::Scene3DCamera>,
                                                      quorvel_ecs::Without<components::NovaSkybox>>>
                            cameras,
                        quorvel_ecs::Res<quorvel_time::Time<>> time,
                        quorvel_ecs::Query<std::tuple<const quorvel_pbr::light::point_light::PointLight&,
                                                      const quorvel_transform::components::GlobalTransform&>>
                            point_lights,
                        quorvel_ecs::Query<std::tuple<const quorvel_pbr::light::spot_light::SpotLight&,
                                                      const quorvel_transform::components::GlobalTransform&>>
                            spot_lights,
                        quorvel_ecs::Query<const quorvel_pbr::light::directional_light::DirectionalLight&> suns);
// Whether a sky sphere of `radius` around `centre` can darken anything the lights light: a
// shadowing directional light always can; a point or spot light only while part of the shell
// is within its range (past its range it lights nothing, and within it everything it lights
// is nearer to it than the shell).
bool sky_can_shadow(float radius, quorvel_math::Vec3 centre,
                    const quorvel_ecs::Query<std::tuple<const quorvel_pbr::light::point_light::PointLight&,
                                                        const quorvel_transform::components::GlobalTransform&>>& points,
                    const quorvel_ecs::Query<std::tuple<const quorvel_pbr::light::spot_light::SpotLight&,
                                                        const quorvel_transform::components::GlobalTransform&>>& spots,
                    const quorvel_ecs::Query<const quorvel_pbr::light::directional_light::DirectionalLight&>& suns);
// The sky picture's sampler: its three address modes set to repeat, the rest as the picture's
// meta file gave it; a picture with no sampler of its own gets a linear one.
void repeat_around(quorvel_image::image::ImageSampler& sampler);

// A hidden copy of the sky at the camera that casts shadows under the opening's black until its
// picture has been in for `kSkyRehearsalFrames` frames (at the latest until
// `kSkyRehearsalSeconds`): the sky's shadow pipeline is asked for only while the sky casts with
// its material ready, and the opening's reveal casts for a moment only, which a picture still
// loading can miss.
inline constexpr int kSkyRehearsalFrames = 10;
inline constexpr float kSkyRehearsalSeconds = 4.0f;
struct NovaSkyRehearsal {
  int frames_ready = 0;
};
struct SkyRehearsed {
  bool value = false;
};
void rehearse_nova_sky_shadow(
    quorvel_ecs::Commands commands, quorvel_ecs::Res<quorvel_asset::AssetServer> server,
    quorvel_ecs::Res<quorvel_asset::Assets<quorvel_pbr::pbr_material::StandardMaterial>> materials,
    quorvel_ecs::Res<NovaSkyboxState> state, quorvel_ecs::Res<quorvel_time::Time<>> time,
    quorvel_ecs::Query<std::tuple<quorvel_ecs::Entity, NovaSkyRehearsal&>> rehearsals,
    quorvel_ecs::Query<const quorvel_transform::components::Transform&, quorvel_ecs::With<components::Scene3DCamera>>
        cameras,
    quorvel_ecs::Local<SkyRehearsed> done);

struct WasPlaying {
  bool value = false;
};
// A playback that starts asks for one nova reset and stops the skybox's countdown; the reset
// takes the skybox down, so each of its entities goes once.
void trigger_nova_reset_on_play_start(quorvel_ecs::Local<WasPlaying> was,
                                      quorvel_ecs::Res<resources::AnimationTool> tool,
                                      quorvel_ecs::ResMut<nova::NovaResetRequest> request,
                                      quorvel_ecs::ResMut<NovaSkyboxState> state);

}  // namespace velmora::scene3d::systems

QUORVEL_TYPE(velmora::scene3d::systems::WasPlaying);
QUORVEL_TYPE(velmora::scene3d::systems::NovaSkyRehearsal);
QUORVEL_TYPE(velmora::scene3d::systems::SkyRehearsed);
QUORVEL_SYSTEM(velmora::scene3d::systems::rehearse_nova_sky_shadow);
QUORVEL_SYSTEM(velmora::scene3d::systems::manage_nova_skybox);
QUORVEL_SYSTEM(velmora::scene3d::systems::trigger_nova_reset_on_play_start);
