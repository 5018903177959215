/*
 * Declares the two systems together with the state that ties them: a tag on the astronaut's root
 * and a flag local to the first system. The first system adds the tag, and the second one asks for
 * it in its query, so the second finds nothing until a root has been tagged. The registrations at
 * the end stand outside the namespaces and therefore use full names.
 */
#pragma once
// velmora::scene3d::materials: the astronaut's meshes get toon materials made from their
// standard ones, once its scene is in; and a sample of the toon-shaded astronaut's pose.
#include <optional>

#include "quorvel_asset/assets.hpp"
#include "quorvel_core_pipeline/core_3d/camera_3d.hpp"
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_hierarchy/components.hpp"
#include "quorvel_pbr/pbr_material.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_toon_material/toon_material.hpp"
#include "quorvel_transform/components.hpp"
#include "velmora/src/scene3d/components.hpp"

namespace velmora::scene3d::components {
// Carries no data; its presence on a root is the information. It takes the root out of the first
// system's query and into the second's.
struct ToonMaterialApplied {};
}  // namespace velmora::scene3d::components

namespace velmora::scene3d::materials {

using quorvel_ecs::Entity;
using quorvel_ecs::Query;
using quorvel_ecs::With;
using quorvel_ecs::Without;
using quorvel_pbr::pbr_material::StandardMaterial;
using quorvel_toon_material::ToonMaterial;

// Starts false and is set after a run that converted at least one mesh. The system does not set it
// back.
struct ToonSwapDone {
  bool done = false;
};

// The toon material a mesh with this standard material gets.
ToonMaterial toon_from_standard(const StandardMaterial& standard);

// The toon assets are mutable because new ones are added during the run, while the standard assets
// are only read.
void apply_toon_material_system(
    quorvel_ecs::Commands commands, quorvel_ecs::ResMut<quorvel_asset::Assets<ToonMaterial>> toons,
    Query<Entity, std::tuple<With<components::AstronautMarker>, Without<components::ToonMaterialApplied>>> roots,
    Query<const quorvel_hierarchy::components::Children&> children,
    Query<Entity, With<quorvel_render::mesh::components::Mesh3d>> meshes,
    Query<const quorvel_pbr::pbr_material::MeshMaterial3d<StandardMaterial>&> standard_handles,
    quorvel_ecs::Res<quorvel_asset::Assets<StandardMaterial>> standards, quorvel_ecs::Local<ToonSwapDone> done);
// The locals are optional so that a pose not sampled yet differs from one at the origin. The
// distance is separate because it also needs a camera.
void debug_astronaut_position_system(
    Query<const quorvel_transform::components::Transform&,
          std::tuple<With<components::AstronautMarker>, With<components::ToonMaterialApplied>>>
        astronauts,
    Query<const quorvel_transform::components::Transform&,
          std::tuple<With<quorvel_core_pipeline::core_3d::Camera3d>, Without<components::AstronautMarker>>>
        cameras,
    quorvel_ecs::Local<std::optional<quorvel_math::Vec3>> translation,
    quorvel_ecs::Local<std::optional<quorvel_math::Quat>> rotation, quorvel_ecs::Local<std::optional<float>> distance);

}  // namespace velmora::scene3d::materials

QUORVEL_TYPE(velmora::scene3d::components::ToonMaterialApplied);
QUORVEL_TYPE(velmora::scene3d::materials::ToonSwapDone);
QUORVEL_SYSTEM(velmora::scene3d::materials::apply_toon_material_system);
QUORVEL_SYSTEM(velmora::scene3d::materials::debug_astronaut_position_system);
