#pragma once
// The view geometry of light shadow views (cube faces, spot views, their projections) and the
// systems that keep each shadow-casting light's culling frusta current.
#include <array>

#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_math/mat.hpp"
#include "quorvel_math/quat.hpp"
#include "quorvel_ecs/system/system_param.hpp"
#include "quorvel_pbr/cluster.hpp"
#include "quorvel_pbr/light.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/primitives.hpp"
#include "quorvel_render/view/visibility.hpp"
#include "quorvel_transform/components/global_transform.hpp"

namespace quorvel_pbr::light {

using quorvel_math::Mat4;
using quorvel_math::Quat;
using quorvel_math::Vec3;
using quorvel_render::primitives::Frustum;
using GlobalTransform = quorvel_transform::components::global_transform::GlobalTransform;

struct CubeFaceView {
  Vec3 look;
  Vec3 up;
};
// Face i of every cube map (+x, -x, +y, -y, -z, +z looks).
inline constexpr std::array<CubeFaceView, 6> CUBE_FACE_VIEWS = {{
    {{1, 0, 0}, {0, 1, 0}},
    {{-1, 0, 0}, {0, 1, 0}},
    {{0, 1, 0}, {0, 0, 1}},
    {{0, -1, 0}, {0, 0, -1}},
    {{0, 0, -1}, {0, 1, 0}},
    {{0, 0, 1}, {0, 1, 0}},
}};

// The rotation turning local -Z towards `direction` with local +Y as near `up` as possible.
Quat looking_to_rotation(const Vec3& direction, const Vec3& up);
// The six face rotations, in face order.
std::array<Quat, 6> cube_face_rotations();
// Infinite reversed-depth perspective of aspect 1: a 90-degree face, or the spot cone.
Mat4 point_light_projection(float near);
Mat4 spot_light_projection(float outer_angle, float near);
// World-from-view of a spot light from its backward direction alone.
Mat4 spot_light_view_transform(const GlobalTransform& transform);

// Half-spaces 0-4 from the rows of `clip_from_world`, 5 from its depth row (the far plane
// of a reversed-depth projection); each normalised by its normal's length.
Frustum frustum_from_view_projection(const Mat4& clip_from_world);
// As above with half-space 5 keeping what lies no farther than `far` along -backward.
Frustum frustum_from_view_projection_with_far(const Mat4& clip_from_world, const Vec3& translation,
                                              const Vec3& backward, float far);

// A point light's six face frusta: faces aligned to the world axes at the light's position,
// near planes at `shadow_map_near_z`, one far plane `range` along the light's own forward.
quorvel_render::primitives::CubemapFrusta point_light_cube_frusta(const std::array<Quat, 6>& face_rotations,
                                                                  const GlobalTransform& transform,
                                                                  const PointLight& light);
// The spot light's frustum, square in cross-section around its cone.
Frustum spot_light_frustum(const GlobalTransform& transform, const SpotLight& light);

using DirectionalFrustaLights =
    quorvel_ecs::Query<std::tuple<const Cascades&, const DirectionalLight&,
                                  const quorvel_render::view::visibility::ViewVisibility&,
                                  quorvel_ecs::Mut<quorvel_render::primitives::CascadesFrusta>>,
                       quorvel_ecs::query::filter::Without<quorvel_render::camera::camera::Camera>>;
// One frustum per cascade and camera of every visible shadow-casting directional light.
void update_directional_light_frusta(DirectionalFrustaLights lights);

using PointFrustaLights = quorvel_ecs::Query<
    std::tuple<quorvel_ecs::Entity, const GlobalTransform&, const PointLight&,
               quorvel_ecs::Mut<quorvel_render::primitives::CubemapFrusta>>,
    quorvel_ecs::query::filter::Or<quorvel_ecs::query::filter::Changed<GlobalTransform>,
                                   quorvel_ecs::query::filter::Changed<PointLight>>>;
using SpotFrustaLights = quorvel_ecs::Query<
    std::tuple<quorvel_ecs::Entity, const GlobalTransform&, const SpotLight&, quorvel_ecs::Mut<Frustum>>,
    quorvel_ecs::query::filter::Or<quorvel_ecs::query::filter::Changed<GlobalTransform>,
                                   quorvel_ecs::query::filter::Changed<SpotLight>>>;
// Rebuilt only for changed shadow-casting lights that some clustered view sees.
void update_point_light_frusta(quorvel_ecs::Res<cluster::GlobalVisibleClusterableObjects> global,
                               PointFrustaLights lights);
void update_spot_light_frusta(quorvel_ecs::Res<cluster::GlobalVisibleClusterableObjects> global,
                              SpotFrustaLights lights);

}  // namespace quorvel_pbr::light

QUORVEL_SYSTEM(quorvel_pbr::light::update_directional_light_frusta);
QUORVEL_SYSTEM(quorvel_pbr::light::update_point_light_frusta);
QUORVEL_SYSTEM(quorvel_pbr::light::update_spot_light_frusta);
