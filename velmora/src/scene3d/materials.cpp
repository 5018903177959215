/*
 * Gives the astronaut's meshes toon materials derived from their standard ones, and samples the
 * pose of an astronaut that has been through this. The first system waits until meshes exist,
 * checks that the root's tree holds one, converts what it finds in that tree and tags the root.
 * Once a run has converted something, a flag in the system's local state turns later runs into an
 * immediate return. The second system looks at tagged astronauts, so it depends on the first.
 */
#include "velmora/src/scene3d/materials.hpp"

#include "quorvel_utils/log.hpp"
#include "velmora/src/scene3d/tree_walk.hpp"

namespace velmora::scene3d::materials {

namespace {
constexpr const char* kToonTarget = "velmora::scene3d::materials";
using quorvel_hierarchy::components::Children;
using quorvel_color::color::LinearRgba;

bool hierarchy_has_mesh(Entity e, const Query<const Children&>& children,
                        const Query<Entity, With<quorvel_render::mesh::components::Mesh3d>>& meshes) {
  return tree_walk::walk_pre_order(e, children, [&](Entity x, std::size_t) { return meshes.contains(x); });
}

int apply_toon_to_hierarchy(Entity e, quorvel_ecs::Commands& commands, quorvel_asset::Assets<ToonMaterial>& toons,
                            const Query<const Children&>& children,
                            const Query<Entity, With<quorvel_render::mesh::components::Mesh3d>>& meshes,
                            const Query<const quorvel_pbr::pbr_material::MeshMaterial3d<StandardMaterial>&>& handles,
                            const quorvel_asset::Assets<StandardMaterial>& standards) {
  int count = 0;
  // The visitor returns false on every path, the same answer the mesh search gives for a node that
  // is no match, so no node counts as a hit and the whole tree is covered. Nodes without a mesh, a
  // standard handle or a loaded standard material are passed over and not counted.
  tree_walk::walk_pre_order(e, children, [&](Entity x, std::size_t) {
    if (!meshes.contains(x)) return false;
    auto handle = handles.get(x);
    if (handle.is_err()) return false;
    const StandardMaterial* standard = standards.get(handle.value().get().handle.id());
    if (!standard) return false;
    // Each entity gets a new toon asset of its own, even if several share one standard material.
    auto toon = toons.add(toon_from_standard(*standard));
    commands.entity(x).insert(quorvel_pbr::pbr_material::MeshMaterial3d<ToonMaterial>{std::move(toon)});
    QUORVEL_INFO(kToonTarget, "toon aplicado a entidad: ", x.debug_format());
    ++count;
    return false;
  });
  return count;
}
}  // namespace

// Takes just the base colour from the standard material, converted to linear. The other values are
// the same for each mesh, and no texture is carried over.
ToonMaterial toon_from_standard(const StandardMaterial& standard) {
  ToonMaterial m;
  m.base_color = standard.base_color.to_linear();
  m.light_color = LinearRgba{1.0f, 1.0f, 1.0f, 1.0f};
  m.ambient_color = LinearRgba{0.4f, 0.4f, 0.4f, 1.0f};
  m.rim_color = LinearRgba{1.0f, 1.0f, 1.0f, 1.0f};
  m.light_direction = quorvel_math::Vec3{0.0f, 0.0f, 0.0f};
  m.camera_position = quorvel_math::Vec3{0.0f, 0.0f, 0.0f};
  m.rim_amount = 0.716f;
  m.rim_threshold = 0.1f;
  m.band_count = 0;
  m.texture.reset();
  return m;
}

void apply_toon_material_system(
    quorvel_ecs::Commands commands, quorvel_ecs::ResMut<quorvel_asset::Assets<ToonMaterial>> toons,
    Query<Entity, std::tuple<With<components::AstronautMarker>, Without<components::ToonMaterialApplied>>> roots,
    Query<const Children&> children, Query<Entity, With<quorvel_render::mesh::components::Mesh3d>> meshes,
    Query<const quorvel_pbr::pbr_material::MeshMaterial3d<StandardMaterial>&> standard_handles,
    quorvel_ecs::Res<quorvel_asset::Assets<StandardMaterial>> standards, quorvel_ecs::Local<ToonSwapDone> done) {
  if (done->done || meshes.is_empty()) return;
  int total = 0;
  for (Entity root : roots) {
    QUORVEL_DEBUG(kToonTarget, "Morvekito el space monkey! ", root.debug_format());
    // Ends the run instead of going on to the next root. This root stays untagged and done stays
    // false, so the next run tries it again.
    if (!hierarchy_has_mesh(root, children, meshes)) {
      QUORVEL_INFO(kToonTarget, "Morvekito sin meshes: bancala un cacho");
      return;
    }
    total += apply_toon_to_hierarchy(root, commands, *toons, children, meshes, standard_handles, *standards);
    commands.entity(root).insert(components::ToonMaterialApplied{});
    QUORVEL_INFO(kToonTarget, "toon aplicado a morvekito");
  }
  // A total of 0 also covers a run that found no root, so the system keeps looking until an
  // astronaut appears.
  if (total == 0) return;
  QUORVEL_INFO(kToonTarget, "toon: ", total, " entidades");
  QUORVEL_DEBUG(kToonTarget, "toon: fin");
  done->done = true;
}

void debug_astronaut_position_system(
    Query<const quorvel_transform::components::Transform&,
          std::tuple<With<components::AstronautMarker>, With<components::ToonMaterialApplied>>>
        astronauts,
    Query<const quorvel_transform::components::Transform&,
          std::tuple<With<quorvel_core_pipeline::core_3d::Camera3d>, Without<components::AstronautMarker>>>
        cameras,
    quorvel_ecs::Local<std::optional<quorvel_math::Vec3>> translation,
    quorvel_ecs::Local<std::optional<quorvel_math::Quat>> rotation, quorvel_ecs::Local<std::optional<float>> distance) {
  // If single() gives an error, the distance keeps its previous value while translation and
  // rotation are still updated. With several astronauts, the last one visited is the one that
  // remains stored.
  auto camera = cameras.single();
  for (const auto& t : astronauts) {
    *translation = t.translation;
    *rotation = t.rotation;
    if (camera.is_ok()) *distance = (t.translation - camera.value().get().translation).length();
  }
}

}  // namespace velmora::scene3d::materials
