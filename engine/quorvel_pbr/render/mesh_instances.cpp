/*
 * Looks up per-entity mesh records in whichever of the CPU or GPU maps the variant holds, and
 * marks those with skin or morph data from before. Lookups never insert, so an entity without a
 * record yields null or nullopt.
 */
#include "quorvel_pbr/render/mesh_instances.hpp"

namespace quorvel_pbr::render::mesh_instances {

// One generic lambda serves both maps because their records each have a `common` member; the
// pointer refers into the map itself.
RenderMeshInstanceCommon* RenderMeshInstances::common_mut(quorvel_ecs::Entity main_entity) {
  return std::visit(
      [&](auto& map) -> RenderMeshInstanceCommon* {
        auto it = map.find(main_entity);
        return it == map.end() ? nullptr : &it->second.common;
      },
      instances);
}

const RenderMeshInstanceCommon* RenderMeshInstances::common(quorvel_ecs::Entity main_entity) const {
  // The cast is sound because common_mut only searches, and the result is const again.
  return const_cast<RenderMeshInstances*>(this)->common_mut(main_entity);
}

std::optional<RenderMeshInstances::QueueData> RenderMeshInstances::queue_data(quorvel_ecs::Entity main_entity) const {
  if (const auto* cpu = std::get_if<RenderMeshInstancesCpu>(&instances)) {
    auto it = cpu->find(main_entity);
    if (it == cpu->end()) return std::nullopt;
    const auto& t = it->second.transforms.world_from_local.translation;
    return QueueData{&it->second.common, {t.x, t.y, t.z}};
  }
  // The GPU record carries its translation directly, while the CPU one takes it from the full
  // transform.
  const auto& gpu = std::get<RenderMeshInstancesGpu>(instances);
  auto it = gpu.find(main_entity);
  if (it == gpu.end()) return std::nullopt;
  return QueueData{&it->second.common, it->second.translation};
}

// Bits are only added here, so the records must exist beforehand; entities without one are
// skipped.
void set_mesh_motion_vector_flags(quorvel_ecs::ResMut<RenderMeshInstances> instances,
                                  quorvel_ecs::Res<mesh_skin_morph::SkinIndices> skin_indices,
                                  quorvel_ecs::Res<mesh_skin_morph::MorphIndices> morph_indices) {
  for (const auto& [entity, offset] : skin_indices->previous) {
    if (auto* c = instances->common_mut(entity)) c->bits |= RenderMeshInstanceBits::HAS_PREVIOUS_SKIN;
  }
  for (const auto& [entity, offset] : morph_indices->previous) {
    if (auto* c = instances->common_mut(entity)) c->bits |= RenderMeshInstanceBits::HAS_PREVIOUS_MORPH;
  }
}

}  // namespace quorvel_pbr::render::mesh_instances
