/*
 * Builds each frame's record of the visible mesh instances and answers the batching hooks from it.
 * The alternative held by the variant in `RenderMeshInstances` picks one of two roads. On the CPU
 * road extraction writes finished records straight into the map, a later pass fills in their first
 * vertex, and the batch-data hooks turn them into `MeshUniform` values. On the GPU road extraction
 * only queues pending instances; collection then swaps the input buffers, rebuilds the map and
 * appends one input per instance, and the hooks hand out input indices. Extraction has to come
 * before collection, because it still reads last frame's indices from the map that collection
 * clears.
 */
#include "quorvel_pbr/render/mesh_extract.hpp"

#include <limits>

#include "quorvel_pbr/render/mesh_pipeline.hpp"
#include "quorvel_utils/log.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_pbr::render::mesh {

namespace {

using mesh_instances::RenderMeshInstanceBits;
using mesh_instances::RenderMeshInstanceCpu;
using mesh_instances::RenderMeshInstanceGpuEntry;
using mesh_instances::RenderMeshInstancesCpu;
using mesh_instances::RenderMeshInstancesGpu;
using Ranges = quorvel_render::view::visibility::range::RenderVisibilityRanges;

// Passed to `mesh_flags` in place of a buffer index when the entity has no visibility range, or
// has one that `RenderVisibilityRanges` does not know.
constexpr std::uint32_t NO_RANGE = 0xFFFFu;

// `common` ends up in the instance record on both roads, while `flags` travels with the data meant
// for the shader: the transforms on the CPU road, the input uniform on the GPU road.
struct Extracted {
  RenderMeshInstanceCommon common;
  std::uint32_t flags = 0;
};

// The steps both roads share, from the fields both queries fetch.
Extracted extract_common(Entity entity, const quorvel_math::Affine3A& transform, bool has_previous,
                         const quorvel_render::mesh::Mesh3d& mesh, bool not_receiver, bool transmitted,
                         bool not_caster, bool no_batching, bool has_range, const Ranges& ranges) {
  std::uint32_t range_index = NO_RANGE;
  // Having the range component is not enough: the lookup can still return null, and the index then
  // stays at `NO_RANGE`.
  if (has_range) {
    if (const auto* info = ranges.lookup(entity)) range_index = info->buffer_index;
  }
  Extracted e;
  e.common.mesh_id = mesh.handle.id();
  // The caster and batching arguments are opt-outs, so they are inverted into positive bits. An
  // entity with `not_caster` set, `no_batching` unset and a previous transform gets AUTO_BATCHABLE
  // and PREVIOUS_TRANSFORM_KNOWN, but not CASTS_SHADOWS.
  e.common.bits = std::uint8_t((not_caster ? 0 : RenderMeshInstanceBits::CASTS_SHADOWS) |
                               (no_batching ? 0 : RenderMeshInstanceBits::AUTO_BATCHABLE) |
                               (has_previous ? RenderMeshInstanceBits::PREVIOUS_TRANSFORM_KNOWN : 0));
  e.flags = mesh_instance_data::mesh_flags(transform, range_index, !not_receiver, transmitted);
  return e;
}

}  // namespace

// Leaves both lists empty and records which one this frame fills. The other mode's list needs
// emptying only when the mode changes, since it was emptied on entering the current one.
// Collection reads just the list that `state` names, so entries must be added to that list.
void MeshInstanceThreadQueue::reset(bool culling) {
  if (culling) {
    if (state != State::WithCulling) without_culling = {};
    with_culling.clear();
    state = State::WithCulling;
  } else {
    if (state != State::WithoutCulling) with_culling = {};
    without_culling.clear();
    state = State::WithoutCulling;
  }
}

// The query is walked on the calling thread, which owns the first queue (or list); records
// need no lock and their order does not matter.
void extract_meshes_for_cpu_building(quorvel_ecs::ResMut<RenderMeshInstances> instances,
                                     quorvel_ecs::Res<Ranges> ranges, ExtractMeshesCpu meshes) {
  // `get_if` gives null when the variant holds the GPU map, which means this system was scheduled
  // on the wrong road.
  auto* map = std::get_if<RenderMeshInstancesCpu>(&instances->instances);
  if (!map) {
    quorvel_utils::panic("`extract_meshes_for_cpu_building` should only be called if we're using CPU `MeshUniform` building");
  }
  // The whole map can go at once here: last frame's transform comes from a component of the
  // entity, not from the old record. An entity that is gone or hidden thereby loses its record.
  map->clear();
  for (auto [entity, visibility, transform, previous, mesh, not_receiver, transmitted, not_caster, no_batching,
             has_range] : *meshes) {
    // A hidden mesh gets no record at all, so the batching hooks later return none for it.
    if (!visibility.get()) continue;
    Extracted e = extract_common(entity, transform.affine(), previous != nullptr, mesh, not_receiver, transmitted,
                                 not_caster, no_batching, has_range, *ranges);
    RenderMeshInstanceCpu record;
    record.transforms.world_from_local = transform.affine();
    // Without last frame's transform the mesh shows no motion of its own.
    record.transforms.previous_world_from_local = previous ? previous->affine : transform.affine();
    record.transforms.flags = e.flags;
    record.common = e.common;
    // `first_vertex_index` is not set here; `resolve_cpu_first_vertex_indices` has to run before a
    // hook copies it into a uniform.
    map->emplace(entity, std::move(record));
  }
}

void extract_meshes_for_gpu_building(quorvel_ecs::ResMut<RenderMeshInstances> instances,
                                     quorvel_ecs::Res<Ranges> ranges,
                                     quorvel_ecs::ResMut<RenderMeshInstanceGpuQueues> queues, ExtractMeshes meshes,
                                     ExtractCullingCameras cameras) {
  // Only the presence of a culling camera matters, so the loop stops at the first. The choice
  // holds for the whole frame: a single such camera makes every queued instance carry a culling
  // box.
  bool culling = false;
  for (Entity camera : *cameras) {
    (void)camera;
    culling = true;
    break;
  }
  // Every queue is reset, not just the one filled below. This drops entries that were not
  // collected and puts all queues in the same mode.
  for (auto& queue : queues->queues) queue.reset(culling);
  // Guards the `std::get` below, which would throw if the variant held the CPU map.
  if (!instances->is_gpu()) {
    quorvel_utils::panic("`extract_meshes_for_gpu_building` should only be called if we're using GPU `MeshUniform` building");
  }
  // A queue created here missed the reset loop, so it needs its own reset for `state` to name the
  // list that is filled below.
  if (queues->queues.empty()) {
    queues->queues.emplace_back();
    queues->queues.back().reset(culling);
  }
  MeshInstanceThreadQueue& queue = queues->queues.front();
  const auto& previous = std::get<RenderMeshInstancesGpu>(instances->instances);
  for (auto [entity, visibility, transform, previous_transform, lightmap, aabb, mesh, not_receiver, transmitted,
             not_caster, no_batching, has_range] : *meshes) {
    if (!visibility.get()) continue;
    Extracted e = extract_common(entity, transform.affine(), previous_transform != nullptr, mesh, not_receiver,
                                 transmitted, not_caster, no_batching, has_range, *ranges);
    PendingMeshInstance pending;
    pending.common = e.common;
    pending.world_from_local = transform.affine();
    pending.flags = e.flags;
    if (lightmap) pending.lightmap_uv_rect = quorvel_pbr::lightmap::pack_uv_rect(lightmap->uv_rect);
    // The map still holds last frame's collection, whose indices name last frame's inputs.
    if (pending.common.has(RenderMeshInstanceBits::PREVIOUS_TRANSFORM_KNOWN)) {
      // Both the previous transform and an entry in the old map are needed. A mesh that was hidden
      // last frame has no entry, so its index stays empty and `input_of` writes
      // `NO_PREVIOUS_INPUT`. One whose last input was number 7 carries 7 on.
      if (auto it = previous.find(entity); it != previous.end()) pending.previous_input_index = it->second.current_input_index;
    }
    if (culling) {
      const float inf = std::numeric_limits<float>::infinity();
      // A mesh without bounds gets a box at the origin with infinite half extents, so it is
      // unbounded along each axis instead of having a size of zero.
      MeshCullingData box = aabb ? MeshCullingData::make({aabb->center.x, aabb->center.y, aabb->center.z},
                                                         {aabb->half_extents.x, aabb->half_extents.y, aabb->half_extents.z})
                                 : MeshCullingData::make({0, 0, 0}, {inf, inf, inf});
      queue.with_culling.emplace_back(entity, std::move(pending), box);
    } else {
      queue.without_culling.emplace_back(entity, std::move(pending));
    }
  }
}

namespace {
// Turns a queued instance into its input record. The first vertex comes from the caller because it
// is looked up in the allocator at collection, not at extraction.
MeshInputUniform input_of(const PendingMeshInstance& p, std::uint32_t first_vertex) {
  MeshInputUniform in;
  in.world_from_local = mesh_instance_data::transpose_affine(p.world_from_local);
  in.lightmap_uv_rect = p.lightmap_uv_rect;
  in.flags = p.flags;
  in.previous_input_index = p.previous_input_index.value_or(mesh_instance_data::NO_PREVIOUS_INPUT);
  in.first_vertex_index = first_vertex;
  return in;
}
}  // namespace

// Drains the queues into the input buffer and a fresh map. It needs the mesh allocations of this
// frame, since vertex and index offsets are read from the allocator here and copied.
void collect_meshes_for_gpu_building(quorvel_ecs::ResMut<RenderMeshInstances> instances,
                                     quorvel_ecs::ResMut<MeshBatchedInstanceBuffers> buffers,
                                     quorvel_ecs::ResMut<MeshCullingDataBuffer> culling,
                                     quorvel_ecs::ResMut<RenderMeshInstanceGpuQueues> queues,
                                     quorvel_ecs::Res<quorvel_render::mesh::allocator::MeshAllocator> allocator,
                                     quorvel_ecs::Res<quorvel_render::render_asset::RenderAssets<quorvel_render::mesh::RenderMesh>> meshes) {
  auto* map = std::get_if<RenderMeshInstancesGpu>(&instances->instances);
  // Unlike extraction, this returns quietly on the CPU road, leaving buffers and queues untouched.
  if (!map) return;
  // The swap must precede the first push: the new inputs go into the current list, while the
  // indices saved at extraction refer to the inputs of the frame before.
  buffers->swap_inputs();
  map->clear();
  instances->indirect_ranges.clear();
  // Culled views draw indirectly; their records need each mesh's range once per frame.
  auto note_range = [&](const quorvel_asset::id::AssetId<quorvel_mesh::mesh::Mesh>& id) {
    // `try_emplace` doubles as the once-per-mesh test: with 100 instances of one mesh, the first
    // fills the range and the other 99 return at once. A mesh that cannot be resolved is erased
    // again, so no half-filled range stays behind, and its next instance tries afresh.
    auto [at, added] = instances->indirect_ranges.try_emplace(id);
    if (!added) return;
    const auto* mesh = meshes->get(id);
    const auto vertices = allocator->mesh_vertex_slice(id);
    if (!mesh || !vertices) {
      instances->indirect_ranges.erase(at);
      return;
    }
    mesh_instances::MeshIndirectRange& r = at->second;
    if (mesh->indexing.indexed) {
      const auto indices = allocator->mesh_index_slice(id);
      if (!indices) {
        instances->indirect_ranges.erase(at);
        return;
      }
      // With 36 indices, an index slice starting at 1200 and a vertex slice starting at 500, this
      // stores count 36, first 1200, base vertex 500. A mesh without indices in vertex slice 500
      // to 524 stores count 24, first 500, base vertex 0.
      r = {true, mesh->indexing.count, indices->start, std::int32_t(vertices->start)};
    } else {
      r = {false, vertices->end - vertices->start, vertices->start, 0};
    }
  };
  auto& inputs = buffers->current_inputs;
  auto add = [&](Entity entity, const PendingMeshInstance& p) {
    const auto slice = allocator->mesh_vertex_slice(p.common.mesh_id);
    // Taken before the push, so it is the position of the input added next. A mesh with no vertex
    // slice still gets an input, with first vertex 0.
    const std::uint32_t index = std::uint32_t(inputs.size());
    inputs.push_back(input_of(p, slice ? slice->start : 0));
    RenderMeshInstanceGpuEntry& entry = (*map)[entity];
    entry.common = p.common;
    entry.current_input_index = index == std::numeric_limits<std::uint32_t>::max() ? 0 : index;
    const auto& t = p.world_from_local.translation;
    entry.translation = {t.x, t.y, t.z};
  };
  for (auto& queue : queues->queues) {
    switch (queue.state) {
      case MeshInstanceThreadQueue::State::Unset:
        break;
      case MeshInstanceThreadQueue::State::WithoutCulling:
        // No box and no indirect range is recorded in this mode, so `indirect_ranges` stays empty
        // and `get_batch_indirect_parameters_index` returns none.
        for (const auto& [entity, pending] : queue.without_culling) add(entity, pending);
        queue.without_culling.clear();
        break;
      case MeshInstanceThreadQueue::State::WithCulling:
        for (const auto& [entity, pending, box] : queue.with_culling) {
          // Each instance adds one input and then one box, so boxes are appended in the same order
          // as inputs. Keep the two together, with no skip between them.
          add(entity, pending);
          note_range(pending.common.mesh_id);
          culling->buffer.push(box);
        }
        // Emptied once drained, so that collecting again without a new extraction adds nothing
        // twice.
        queue.with_culling.clear();
        break;
    }
  }
}

// Completes the records of CPU extraction, so it runs after that and once the allocator has placed
// this frame's meshes. A mesh without a slice gets 0.
void resolve_cpu_first_vertex_indices(quorvel_ecs::ResMut<RenderMeshInstances> instances,
                                      quorvel_ecs::Res<quorvel_render::mesh::allocator::MeshAllocator> allocator) {
  auto* map = std::get_if<RenderMeshInstancesCpu>(&instances->instances);
  if (!map) return;
  for (auto& [entity, instance] : *map) {
    const auto slice = allocator->mesh_vertex_slice(instance.common.mesh_id);
    instance.first_vertex_index = slice ? slice->start : 0;
  }
}

void write_batched_instance_buffers(quorvel_ecs::Res<quorvel_render::renderer::RenderDevice> device,
                                    quorvel_ecs::Res<quorvel_render::renderer::RenderQueue> queue,
                                    quorvel_ecs::ResMut<MeshBatchedInstanceBuffers> buffers) {
  buffers->write_buffers(*device, *queue);
}

void delete_old_work_item_buffers(quorvel_ecs::ResMut<MeshBatchedInstanceBuffers> buffers, LiveViews views) {
  // The predicate is true for a view that `LiveViews` still matches; a despawned view, or one that
  // no longer fits the query, gives an error and so counts as not live.
  buffers->delete_old_work_item_buffers([&](Entity view) { return views.get(view).is_ok(); });
}

void write_batched_instance_buffer(quorvel_ecs::Res<quorvel_render::renderer::RenderDevice> device,
                                   quorvel_ecs::Res<quorvel_render::renderer::RenderQueue> queue,
                                   quorvel_ecs::ResMut<MeshCpuInstanceBuffer> buffer) {
  buffer->write_buffer(*device, *queue);
}

void clear_batched_cpu_instance_buffers(std::optional<quorvel_ecs::ResMut<MeshCpuInstanceBuffer>> buffer) {
  // Absence of the buffer is accepted, so this system can run where the CPU road is not set up.
  if (buffer) (*buffer)->clear();
}

}  // namespace quorvel_pbr::render::mesh

namespace quorvel_pbr::render::mesh_pipeline {

namespace {
using mesh_instances::RenderMeshInstanceBits;
using mesh_instances::RenderMeshInstancesCpu;
using mesh_instances::RenderMeshInstancesGpu;

// Null stands both for a missing lightmap resource and for an entity without a lightmap; callers
// treat the two alike.
const quorvel_pbr::lightmap::RenderLightmapEntry* batch_lightmap_of(const MeshBatchParam& param, quorvel_ecs::Entity main) {
  return param.lightmaps ? param.lightmaps->get(main) : nullptr;
}

// A zero bind group means the material has none yet: such an item must draw alone.
std::optional<MeshBatchCompare> compare_of(const mesh_instances::RenderMeshInstanceCommon& c,
                                           const quorvel_pbr::lightmap::RenderLightmapEntry* lightmap) {
  if (!c.has(RenderMeshInstanceBits::AUTO_BATCHABLE)) return std::nullopt;
  // A relaxed load yields a whole value but orders no other memory, so do not rely on it to make
  // data written alongside the bind group visible.
  const std::uint32_t bind_group = c.material_bind_group.load(std::memory_order_relaxed);
  if (bind_group == 0) return std::nullopt;
  // Two instances with equal mesh and bind group but different lightmap images compare unequal.
  // Different rectangles within one image do not separate them, because the rectangle is carried
  // per instance.
  return MeshBatchCompare{bind_group, c.mesh_id,
                          lightmap ? std::optional(lightmap->image) : std::nullopt};
}

// Here the lightmap rectangle is packed when the uniform is made, whereas the GPU road packs it at
// extraction. Without a lightmap both words are zero.
mesh_instance_data::MeshUniform uniform_of(const mesh_instances::RenderMeshInstanceCpu& i,
                                           const quorvel_pbr::lightmap::RenderLightmapEntry* lightmap) {
  return mesh_instance_data::MeshUniform::make(
      i.transforms.world_from_local, i.transforms.previous_world_from_local, i.transforms.flags,
      lightmap ? quorvel_pbr::lightmap::pack_uv_rect(lightmap->uv_rect) : std::array<std::uint32_t, 2>{0, 0},
      i.first_vertex_index);
}

constexpr std::string_view kBatchHookTarget = "quorvel_pbr::render::mesh";
}  // namespace

// An empty result has two causes: the wrong road, which is logged, and an entity without a record
// this frame, which is silent because hidden meshes are left out on purpose.
std::optional<std::uint32_t> MeshPipeline::get_binned_index(const Param& param, MainEntity entity) {
  const auto* map = std::get_if<RenderMeshInstancesGpu>(&param.instances->instances);
  if (!map) {
    QUORVEL_ERROR(kBatchHookTarget, "`get_binned_index` should never be called in CPU mesh uniform building mode");
    return std::nullopt;
  }
  auto it = map->find(entity.entity);
  if (it == map->end()) return std::nullopt;
  return it->second.current_input_index;
}

// The two optionals differ in meaning. An empty outer one says the entity has no record; an empty
// inner one says it has an input index but must not be merged with its neighbours.
std::optional<std::pair<std::uint32_t, std::optional<MeshBatchCompare>>> MeshPipeline::get_index_and_compare_data(
    const Param& param, MainEntity entity) {
  const auto* map = std::get_if<RenderMeshInstancesGpu>(&param.instances->instances);
  if (!map) {
    QUORVEL_ERROR(kBatchHookTarget, "`get_index_and_compare_data` should never be called in CPU mesh uniform building mode");
    return std::nullopt;
  }
  auto it = map->find(entity.entity);
  if (it == map->end()) return std::nullopt;
  return std::pair{it->second.current_input_index,
                   compare_of(it->second.common, batch_lightmap_of(param, entity.entity))};
}

std::optional<std::uint32_t> MeshPipeline::get_batch_indirect_parameters_index(
    const Param& param, quorvel_render::batching::gpu_preprocessing::IndirectParametersBuffer& indirect,
    MainEntity entity, std::uint32_t output_index) {
  const mesh_instances::RenderMeshInstances& instances = *param.instances;
  if (!std::holds_alternative<RenderMeshInstancesGpu>(instances.instances)) {
    QUORVEL_WARN(kBatchHookTarget,
                 "`get_batch_indirect_parameters_index` should never be called in CPU mesh uniform building mode");
    return std::nullopt;
  }
  // Goes from entity to mesh id to the range noted at collection. Any missing link gives none, and
  // nothing is pushed to the indirect buffer.
  const auto* common = instances.common(entity.entity);
  if (!common) return std::nullopt;
  auto it = instances.indirect_ranges.find(common->mesh_id);
  if (it == instances.indirect_ranges.end()) return std::nullopt;
  const mesh_instances::MeshIndirectRange& r = it->second;
  // Indexed: count, instances, first index, base vertex, first instance. Not indexed: count,
  // instances, first vertex, first instance. The pass reads the last word as the draw's first
  // output record and counts the survivors into the second.
  quorvel_render::batching::gpu_preprocessing::IndirectParameters p;
  p.data0 = r.count;
  p.instance_count = 0;
  p.first_vertex = r.first;
  // For an indexed range of 36 from 1200 with base vertex 500 and output index 64 the words are
  // 36, 0, 1200, 500, 64. For 24 vertices from 500 they are 24, 0, 500, 64, 64: the draw takes its
  // first instance from the fourth word, and the fifth still serves the pass. The cast keeps the
  // bits of a negative base vertex.
  p.data1 = r.indexed ? std::uint32_t(r.base_vertex) : output_index;
  p.instance_index = output_index;
  return indirect.push(p);
}

// The CPU road's counterpart of `get_binned_index`: it returns the uniform itself, built from the
// record, instead of an index into an input buffer.
std::optional<mesh_instance_data::MeshUniform> MeshPipeline::get_binned_batch_data(const Param& param,
                                                                                   MainEntity entity) {
  const auto* map = std::get_if<RenderMeshInstancesCpu>(&param.instances->instances);
  if (!map) {
    QUORVEL_ERROR(kBatchHookTarget, "`get_binned_batch_data` should never be called in GPU mesh uniform building mode");
    return std::nullopt;
  }
  auto it = map->find(entity.entity);
  if (it == map->end()) return std::nullopt;
  return uniform_of(it->second, batch_lightmap_of(param, entity.entity));
}

std::optional<std::pair<mesh_instance_data::MeshUniform, std::optional<MeshBatchCompare>>> MeshPipeline::get_batch_data(
    const Param& param, MainEntity entity) {
  const auto* map = std::get_if<RenderMeshInstancesCpu>(&param.instances->instances);
  if (!map) {
    QUORVEL_ERROR(kBatchHookTarget, "`get_batch_data` should never be called in GPU mesh uniform building mode");
    return std::nullopt;
  }
  auto it = map->find(entity.entity);
  if (it == map->end()) return std::nullopt;
  // Looked up once and used twice, so the uniform's rectangle and the image in the compare data
  // come from the same lightmap entry.
  const auto* lightmap = batch_lightmap_of(param, entity.entity);
  return std::pair{uniform_of(it->second, lightmap), compare_of(it->second.common, lightmap)};
}

}  // namespace quorvel_pbr::render::mesh_pipeline
