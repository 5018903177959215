#pragma once
// velmora::warp_stars: the warp starfield. Stars live in a depth range of their own (1 near,
// 100 far) with a screen-plane offset; each frame they move in depth, come back at the far
// (or near) end or when they enter the empty centre, and are drawn into one flat mesh of dots
// or streaks in pixel units, placed in front of the 3D camera.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "quorvel_asset/assets.hpp"
#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/system/system_param.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_mesh/mesh.hpp"
#include "quorvel_pbr/pbr_material.hpp"
#include "quorvel_time/time.hpp"
#include "quorvel_transform/components.hpp"
#include "quorvel_window/window.hpp"
#include "velmora/src/scene3d/components.hpp"
#include "velmora/src/scene3d/resources.hpp"
#include "velmora/src/warp_stars.hpp"

namespace velmora::warp_stars {

using quorvel_asset::Assets;
using quorvel_ecs::Query;
using quorvel_ecs::Res;
using quorvel_ecs::ResMut;
using quorvel_ecs::With;
using quorvel_ecs::Without;
using quorvel_mesh::mesh::Mesh;
using quorvel_pbr::pbr_material::StandardMaterial;
using quorvel_transform::components::Transform;

struct WarpStar {
  quorvel_math::Vec3 position{};  // x, y in world units at depth z; z from 1 (near) to 100 (far)
  float brightness = 0.0f;        // [0.3, 1)
  float spawn_delay = 0.0f;       // seconds of the run before the star takes part
  float gap_jitter = 1.0f;        // [0.9, 1.1): the star's factor on the centre gap
  bool active = false;
};

struct StarField {
  std::vector<WarpStar> stars;  // index = generation index
  float intensity = 0.0f;
  float time = 0.0f;  // clock of the current run; 0 while off
  bool warp = false;
  bool active = false;
};

struct WarpStarsRenderer {
  quorvel_asset::Handle<Mesh> mesh;
  quorvel_asset::Handle<StandardMaterial> material;
};

// More stars than this are not made, whatever a file asks for.
inline constexpr std::size_t kStarLimit = 100'000;
// The longest step the stars take in one frame.
inline constexpr float kMaxStep = 1.0f / 30.0f;
inline constexpr float kNearDepth = 1.0f;
inline constexpr float kFarDepth = 100.0f;

// The i-th star of a fresh list.
WarpStar generate_star(const WarpStarsConfig& config, std::size_t i);
// Star i back at the far (depth 100) or near (depth 1) end with a new offset and brightness;
// the same star always comes back at the same place.
void respawn_far(WarpStar& star, const WarpStarsConfig& config, std::size_t i);
void respawn_near(WarpStar& star, const WarpStarsConfig& config, std::size_t i);
// The starfield mesh with its three attributes and no vertices.
Mesh empty_star_mesh();
// The frame's mesh of the field: streak quads with the warp on, eight-triangle dots without.
Mesh build_star_mesh(const StarField& field, const WarpStarsConfig& config);
// The star count `max_stars` asks for, within kStarLimit.
std::size_t wanted_star_count(const WarpStarsConfig& config);
// One frame of motion of a running field (its clock and the stars' depths), dt already limited.
void move_field(StarField& field, const WarpStarsConfig& config, float dt);
// The placement of the star plane from the camera's transform, or alone without one.
Transform starfield_transform(const WarpStarsConfig& config, const Transform* camera);
// The viewport after one reported window size; false when the size is ignored.
bool follow_window_size(WarpStarsConfig& config, std::uint32_t width, std::uint32_t height);

using Fields = Query<StarField&, With<WarpStarsRenderer>>;

void setup_warp_stars(quorvel_ecs::Commands commands, ResMut<Assets<Mesh>> meshes,
                      ResMut<Assets<StandardMaterial>> materials, Res<WarpStarsConfig> config);
struct WarnedStarCount {
  std::size_t value = 0;  // the star count last warned about
};
void update_star_count(Res<WarpStarsConfig> config, Fields fields, quorvel_ecs::Local<WarnedStarCount> warned);
void update_warp_stars(Res<quorvel_time::Time<>> time, Res<scene3d::resources::AnimationTool> tool,
                       ResMut<WarpStarsConfig> config, Fields fields);
void update_independent_starfield_timeline(Res<quorvel_time::Time<>> time,
                                           Res<scene3d::resources::AnimationTool> tool,
                                           ResMut<WarpStarsConfig> config, Fields fields);
void render_warp_stars(ResMut<Assets<Mesh>> meshes,
                       Query<std::tuple<const StarField&, const WarpStarsRenderer&>, With<WarpStarsRenderer>> fields,
                       Res<WarpStarsConfig> config);
void sync_config_with_window_state(
    Query<const quorvel_window::window::Window&, quorvel_ecs::Changed<quorvel_window::window::Window>> windows,
    ResMut<WarpStarsConfig> config);
void update_starfield_transform(
    Res<WarpStarsConfig> config,
    Query<const Transform&, std::tuple<With<scene3d::components::Scene3DCamera>, Without<WarpStarsRenderer>>> cameras,
    Query<Transform&, With<WarpStarsRenderer>> fields);

}  // namespace velmora::warp_stars

namespace velmora::scene3d::systems {

// With no snapshots, the tool idle and the own timeline not in control, the snapshot run is off.
void starfield_animation_system(quorvel_ecs::Res<resources::AnimationTool> tool,
                                quorvel_ecs::ResMut<warp_stars::WarpStarsConfig> config);

}  // namespace velmora::scene3d::systems

QUORVEL_TYPE(velmora::warp_stars::WarpStar);
QUORVEL_TYPE(velmora::warp_stars::StarField);
QUORVEL_TYPE(velmora::warp_stars::WarpStarsRenderer);
QUORVEL_TYPE(velmora::warp_stars::WarnedStarCount);
QUORVEL_SYSTEM(velmora::warp_stars::setup_warp_stars);
QUORVEL_SYSTEM(velmora::warp_stars::update_star_count);
QUORVEL_SYSTEM(velmora::warp_stars::update_warp_stars);
QUORVEL_SYSTEM(velmora::warp_stars::update_independent_starfield_timeline);
QUORVEL_SYSTEM(velmora::warp_stars::render_warp_stars);
QUORVEL_SYSTEM(velmora::warp_stars::sync_config_with_window_state);
QUORVEL_SYSTEM(velmora::warp_stars::update_starfield_transform);
QUORVEL_SYSTEM(velmora::scene3d::systems::starfield_animation_system);
