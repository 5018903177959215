/*
 * Builds the frame's mesh bind groups and issues the commands that draw one mesh item with them.
 * The prepare system cuts the instance array into windows and fills one set of groups for each.
 * Drawing an item then sets its pipeline, the view's group, the mesh's group and finally the draw
 * itself. These steps read a MeshDrawResources of plain pointers, gathered from the world or from
 * system params, and a MeshDrawMemo that carries lookups from one item to the next. Each step
 * answers success, skip or failure.
 */
#include "quorvel_pbr/render/mesh_draw.hpp"

#include <limits>
#include <string>

#include "quorvel_core_pipeline/oit/oit.hpp"
#include "quorvel_core_pipeline/prepass.hpp"
#include "quorvel_pbr/light_probe/light_probe.hpp"
#include "quorvel_pbr/render/fog.hpp"
#include "quorvel_pbr/render/gpu_preprocess.hpp"
#include "quorvel_pbr/render/light/shadow_views.hpp"
#include "quorvel_pbr/ssr/ssr.hpp"
#include "quorvel_render/mesh/allocator.hpp"
#include "quorvel_render/mesh/draw_mesh.hpp"
#include "quorvel_render/render_resource/pipeline_cache.hpp"
#include "quorvel_render/view/uniforms.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_pbr::render::mesh_draw {

namespace {
using mesh_pipeline::MeshLayoutKind;
using quorvel_render::render_resource::BindGroup;
using quorvel_render::render_resource::Buffer;

// Binds from the start of the buffer with the size of one window. The dynamic offset given at draw
// time slides that span to the entity's own data, which is why one group serves every entity.
gpu::BufferBinding window(const Buffer& b, std::uint64_t size) { return {b.gpu(), 0, size}; }

// The binding numbers in the entries must be exactly those of the layout for this kind, since the
// device checks a group against its layout when it is created.
BindGroup make(const quorvel_render::renderer::RenderDevice& device, const mesh_pipeline::MeshPipeline& pipeline,
               MeshLayoutKind kind, std::string_view label, std::vector<gpu::BindGroupEntry> entries) {
  gpu::BindGroupDescriptor desc;
  desc.label = std::string(label);
  desc.layout = pipeline.mesh_layouts.get(kind).gpu();
  desc.entries = std::move(entries);
  return device.create_bind_group(desc);
}

bool has_joint_attributes(const quorvel_mesh::vertex::MeshVertexBufferLayout& layout) {
  return mesh_pipeline::is_skinned(layout);
}

// Every group-1 bind group of one window of the instance array.
void fill_mesh_bind_groups(
    mesh_bind_groups::MeshBindGroups& g, const gpu::BufferBinding& model,
    const quorvel_render::render_asset::RenderAssets<quorvel_render::mesh::RenderMesh>& meshes,
    const mesh_pipeline::MeshPipeline& pipeline, const quorvel_render::renderer::RenderDevice& device,
    const mesh_skin_morph::SkinUniforms& skins, const mesh_skin_morph::MorphUniforms& morphs,
    const quorvel_pbr::lightmap::RenderLightmaps* lightmaps,
    const quorvel_render::render_asset::RenderAssets<quorvel_render::texture::gpu_image::GpuImage>* images) {
  const mesh_pipeline::MeshPipeline& p = pipeline;
  g.model_only = make(device, p, MeshLayoutKind::ModelOnly, "model_only_mesh_bind_group", {{0, model}});
  if (lightmaps && images) {
    // One per lightmap image on the GPU, with that image's own sampler.
    for (const auto& id : lightmaps->lightmap_images) {
      const auto* image = images->get(id);
      // An image that is absent from the GPU or mismatched gets no group, so a plain draw that
      // still names it finds null in MeshBindGroups::get.
      if (!image || quorvel_pbr::lightmap::lightmap_mismatch(*image, device.features())) continue;
      g.lightmapped.insert_or_assign(id, make(device, p, MeshLayoutKind::Lightmapped, "lightmapped_mesh_bind_group",
                                              {{0, model}, {4, image->texture_view.gpu()}, {5, image->sampler.gpu()}}));
    }
  }

  const auto& skin_current = skins.current_buffer.buffer();
  // Without a previous buffer the current one stands in, so the motion layouts have something to
  // bind at 6. The pointer is dereferenced only where skin_current is set, and there it cannot be
  // null.
  const Buffer* skin_previous = skins.previous_buffer.buffer() ? &*skins.previous_buffer.buffer()
                                : skin_current                 ? &*skin_current
                                                               : nullptr;
  using mesh_pipeline::JOINT_MATRICES_WINDOW;
  using mesh_pipeline::MORPH_WEIGHTS_WINDOW;
  // One pair serves all skinned meshes, because nothing in it belongs to a mesh: the joints of an
  // entity are reached by offset. Both members are built since views with and without a motion
  // vector prepass may draw in the same frame.
  if (skin_current) {
    mesh_bind_groups::MeshBindGroupPair pair;
    pair.with_motion_vectors = make(device, p, MeshLayoutKind::SkinnedMotion, "skinned_motion_mesh_bind_group",
                                    {{0, model},
                                     {1, window(*skin_current, JOINT_MATRICES_WINDOW)},
                                     {6, window(*skin_previous, JOINT_MATRICES_WINDOW)}});
    pair.without_motion_vectors = make(device, p, MeshLayoutKind::Skinned, "skinned_mesh_bind_group",
                                       {{0, model}, {1, window(*skin_current, JOINT_MATRICES_WINDOW)}});
    g.skinned = std::move(pair);
  }

  const auto& morph_current = morphs.current_buffer.buffer();
  if (morph_current) {
    const Buffer& morph_previous = morphs.previous_buffer.buffer() ? *morphs.previous_buffer.buffer() : *morph_current;
    for (const auto& [id, mesh] : meshes) {
      // Morph targets belong to the mesh, so these groups are made per mesh and not once for all
      // as the skinned pair is.
      if (!mesh.morph_targets) continue;
      const gpu::BindGroupEntry weights{2, window(*morph_current, MORPH_WEIGHTS_WINDOW)};
      const gpu::BindGroupEntry targets{3, mesh.morph_targets->gpu()};
      const gpu::BindGroupEntry previous_weights{7, window(morph_previous, MORPH_WEIGHTS_WINDOW)};
      // The combined pair needs both a joints buffer this frame and joint attributes in the vertex
      // layout. If either is missing, only the morphed pair below is made.
      if (skin_current && mesh.layout && has_joint_attributes(*mesh.layout)) {
        const gpu::BindGroupEntry joints{1, window(*skin_current, JOINT_MATRICES_WINDOW)};
        mesh_bind_groups::MeshBindGroupPair pair;
        pair.with_motion_vectors =
            make(device, p, MeshLayoutKind::MorphedSkinnedMotion, "morphed_skinned_motion_mesh_bind_group",
                 {{0, model}, joints, weights, targets, {6, window(*skin_previous, JOINT_MATRICES_WINDOW)}, previous_weights});
        pair.without_motion_vectors = make(device, p, MeshLayoutKind::MorphedSkinned, "morphed_skinned_mesh_bind_group",
                                           {{0, model}, joints, weights, targets});
        g.morphed_skinned.insert_or_assign(id, std::move(pair));
      }
      // Also for a skinned mesh: its entities without a skin this frame draw morphed alone.
      mesh_bind_groups::MeshBindGroupPair pair;
      pair.with_motion_vectors = make(device, p, MeshLayoutKind::MorphedMotion, "morphed_motion_mesh_bind_group",
                                      {{0, model}, weights, targets, previous_weights});
      pair.without_motion_vectors =
          make(device, p, MeshLayoutKind::Morphed, "morphed_mesh_bind_group", {{0, model}, weights, targets});
      g.morphed.insert_or_assign(id, std::move(pair));
    }
  }
}
}  // namespace

// Rebuilds all groups each frame, since a group keeps the buffers it was created with and would go
// on naming an old one after a buffer is replaced. It therefore has to run after the instance,
// skin and morph buffers of the frame are in place and before the items are drawn.
void prepare_mesh_bind_group(
    quorvel_ecs::Res<quorvel_render::render_asset::RenderAssets<quorvel_render::mesh::RenderMesh>> meshes,
    quorvel_ecs::ResMut<mesh_bind_groups::MeshBindGroups> groups, quorvel_ecs::Res<mesh_pipeline::MeshPipeline> pipeline,
    quorvel_ecs::Res<quorvel_render::renderer::RenderDevice> device,
    std::optional<quorvel_ecs::Res<mesh::MeshCpuInstanceBuffer>> cpu_batched,
    std::optional<quorvel_ecs::Res<mesh::MeshBatchedInstanceBuffers>> gpu_batched,
    quorvel_ecs::Res<mesh_skin_morph::SkinUniforms> skins, quorvel_ecs::Res<mesh_skin_morph::MorphUniforms> morphs,
    std::optional<quorvel_ecs::Res<quorvel_pbr::lightmap::RenderLightmaps>> lightmaps,
    std::optional<quorvel_ecs::Res<quorvel_render::render_asset::RenderAssets<quorvel_render::texture::gpu_image::GpuImage>>>
        images) {
  // Comes before any early return, so a frame without an instance buffer leaves no groups of the
  // last frame behind.
  groups->reset();
  // One model binding a window of the instance array: the whole array while one binding holds it.
  std::vector<gpu::BufferBinding> models;
  // The CPU-built buffer takes precedence: the GPU-built one is looked at only when the CPU
  // resource does not exist, not when its buffer is merely empty.
  if (cpu_batched) {
    const mesh::MeshCpuInstanceBuffer& b = **cpu_batched;
    if (b.buffer()) {
      if (b.form() == mesh::MeshCpuInstanceBuffer::Form::Storage) {
        groups->windows = b.windows();
        // The number of records is the byte size over the size of one record, and the windows turn
        // that into how many bindings are needed to cover them.
        const std::uint32_t count = b.windows().count(b.bytes().size() / mesh_pipeline::MESH_UNIFORM_SIZE);
        for (std::uint32_t w = 0; w < count; ++w)
          models.push_back(b.windows().binding(*b.buffer(), w, mesh_pipeline::MESH_UNIFORM_SIZE));
      } else {
        // In uniform form a single binding spans one batch, and the draw's dynamic offset selects
        // the batch. A capacity of 0 is raised to 1, so the binding is never empty: it then covers
        // one MESH_UNIFORM_SIZE.
        const std::uint64_t batch = std::max<std::uint64_t>(b.capacity(), 1);
        // Tested by division beforehand, because the unsigned product would wrap silently and bind
        // too short a span.
        if (batch > std::numeric_limits<std::uint64_t>::max() / mesh_pipeline::MESH_UNIFORM_SIZE) {
          quorvel_utils::panic("Overflow occurred while multiplying size values!");
        }
        models.push_back(window(*b.buffer(), batch * mesh_pipeline::MESH_UNIFORM_SIZE));
      }
    }
  } else if (gpu_batched) {
    const mesh::MeshBatchedInstanceBuffers& b = **gpu_batched;
    if (b.data_buffer.buffer) {
      groups->windows = b.windows;
      // Only GPU building fills this. Its indirect draws are placed by their record index, which
      // window_of looks up here.
      groups->indirect_windows = b.indirect_windows;
      const std::uint32_t count = b.windows.count(b.data_buffer_len);
      for (std::uint32_t w = 0; w < count; ++w)
        models.push_back(b.windows.binding(*b.data_buffer.buffer, w, mesh_pipeline::MESH_UNIFORM_SIZE));
    }
  }
  // With no instance buffer there is nothing for binding 0, which every group has, so the groups
  // stay empty.
  if (models.empty()) return;
  // Window 0 lives in the resource itself and window w in later_windows[w - 1], as for_window
  // expects. Three models give two later windows, and the third model fills index 1. Sizing the
  // vector first keeps its elements in place while they are filled.
  groups->later_windows.resize(models.size() - 1);
  for (std::size_t w = 0; w < models.size(); ++w) {
    fill_mesh_bind_groups(w == 0 ? *groups : groups->later_windows[w - 1], models[w], *meshes, *pipeline, *device,
                          *skins, *morphs, lightmaps ? &**lightmaps : nullptr, images ? &**images : nullptr);
  }
}

// Works when the skin or morph resource does not exist: a shared empty map stands in, so the
// entity simply has no entry there. The result may be nullopt, which callers must handle before
// building a pipeline key.
std::optional<mesh_pipeline::MeshVariantKey> entity_mesh_key(const MeshDeformationParams& params,
                                                             const quorvel_render::mesh::RenderMesh& mesh,
                                                             quorvel_ecs::Entity entity) {
  static const mesh_skin_morph::SkinIndices kNoSkins;
  static const mesh_skin_morph::MorphIndices kNoMorphs;
  const auto& [skins, morphs] = params;
  return mesh_pipeline::entity_mesh_key(mesh, skins ? **skins : kNoSkins, morphs ? **morphs : kNoMorphs, entity);
}

// Gathers what the draws of one view need from its entity. A missing entity gives
// ViewEntityNotFound, and one without its bind group or offsets gives InvalidViewQuery. On success
// the group pointer is therefore not null, which set_mesh_view_bind_group relies on. The pointer
// refers to the component in the world, so the result must not be kept past changes to it.
quorvel_utils::Result<MeshViewData, quorvel_render::render_graph::error::DrawError> mesh_view_data(const World& world,
                                                                                                    quorvel_ecs::Entity view) {
  using quorvel_render::render_graph::error::DrawError;
  if (!world.contains_entity(view)) return quorvel_utils::Err(DrawError{DrawError::ViewEntityNotFound{}});
  MeshViewData d;
  d.group = world.get<mesh_view_bind_group::MeshViewBindGroup>(view);
  const auto offsets = d.group ? mesh_view_bind_group::mesh_view_offsets(world, view, *d.group) : std::nullopt;
  if (!offsets) return quorvel_utils::Err(DrawError{DrawError::InvalidViewQuery{}});
  d.offsets = *offsets;
  // Presence alone is the answer for both flags; the components' contents are not read.
  d.motion_vector_prepass = world.get<quorvel_core_pipeline::prepass::MotionVectorPrepass>(view) != nullptr;
  d.preprocess_bind_group = world.get<gpu_preprocess::PreprocessBindGroup>(view) != nullptr;
  return d;
}

// Remembers the last view asked for on this thread, so consecutive items of one view share a
// single lookup. The entry counts only while the world, its archetype generation, its change tick
// and the view are all the same. The data holds a pointer to a component, so dropping one of these
// checks could return a pointer that no longer fits the world. Alternating between two views
// misses every time, as there is just one entry.
quorvel_utils::Result<MeshViewData, quorvel_render::render_graph::error::DrawError> cached_mesh_view_data(
    const World& world, quorvel_ecs::Entity view) {
  struct Cached {
    const World* world = nullptr;
    // Compared besides the address, since a later world may be created where an earlier one stood.
    quorvel_ecs::world::WorldId id{};
    std::uint32_t archetypes = 0;
    std::uint32_t change_tick = 0;
    quorvel_ecs::Entity view;
    MeshViewData data;
  };
  thread_local Cached cached;
  const std::uint32_t archetypes = quorvel_ecs::world::detail::WorldInternals::archetypes(world).generation();
  const std::uint32_t tick = world.change_tick().get();
  if (cached.world == &world && cached.id == world.id() && cached.archetypes == archetypes &&
      cached.change_tick == tick && cached.view == view) {
    return cached.data;
  }
  auto data = mesh_view_data(world, view);
  if (data.is_err()) {
    // A null world matches no caller, so errors are never cached and the next call looks the view
    // up again.
    cached.world = nullptr;
    return data;
  }
  cached = {&world, world.id(), archetypes, tick, view, data.value()};
  return data;
}

// A resource the world lacks leaves a null pointer here. Each command then decides for itself
// whether that means a panic, a skip or just a feature not in use, so this gathering never fails.
MeshDrawResources mesh_draw_resources(const World& world) {
  MeshDrawResources r;
  r.world = &world;
  r.pipeline_cache = world.get_resource<quorvel_render::render_resource::pipeline_cache::PipelineCache>();
  r.bind_groups = world.get_resource<mesh_bind_groups::MeshBindGroups>();
  r.instances = world.get_resource<mesh_instances::RenderMeshInstances>();
  r.skins = world.get_resource<mesh_skin_morph::SkinIndices>();
  r.morphs = world.get_resource<mesh_skin_morph::MorphIndices>();
  r.lightmaps = world.get_resource<quorvel_pbr::lightmap::RenderLightmaps>();
  r.preprocess = world.get_resource<gpu_preprocess::PreprocessPipelines>();
  r.meshes = world.get_resource<quorvel_render::render_asset::RenderAssets<quorvel_render::mesh::RenderMesh>>();
  r.allocator = world.get_resource<quorvel_render::mesh::allocator::MeshAllocator>();
  r.indirect = world.get_resource<quorvel_render::batching::gpu_preprocessing::IndirectParametersBuffer>();
  return r;
}

// Same pointers taken from a system's params, without going through the world. The preprocess
// pipelines alone may be absent; they then stay null, and draw_mesh makes no preprocessing checks.
// The pointers are good only as long as the params they were taken from.
MeshDrawResources mesh_draw_resources(
    const quorvel_ecs::Res<quorvel_render::render_resource::pipeline_cache::PipelineCache>& pipeline_cache,
    const SetMeshBindGroupParams& mesh_group, const DrawMeshParams& draw) {
  MeshDrawResources r;
  r.pipeline_cache = &*pipeline_cache;
  r.bind_groups = &*std::get<0>(mesh_group);
  r.instances = &*std::get<1>(mesh_group);
  r.skins = &*std::get<2>(mesh_group);
  r.morphs = &*std::get<3>(mesh_group);
  r.lightmaps = &*std::get<4>(mesh_group);
  r.meshes = &*std::get<0>(draw);
  r.indirect = &*std::get<2>(draw);
  r.allocator = &*std::get<4>(draw);
  if (const auto& preprocess = std::get<5>(draw)) r.preprocess = &**preprocess;
  return r;
}

// Fetches just the pipeline cache, the one resource this step reads.
MeshCommandResult set_item_pipeline(const World& world, TrackedRenderPass& pass,
                                    quorvel_render::render_resource::pipeline::CachedRenderPipelineId id) {
  MeshDrawResources r;
  r.pipeline_cache = world.get_resource<quorvel_render::render_resource::pipeline_cache::PipelineCache>();
  return set_item_pipeline(r, pass, id);
}

MeshCommandResult set_item_pipeline(const MeshDrawResources& r, TrackedRenderPass& pass,
                                    quorvel_render::render_resource::pipeline::CachedRenderPipelineId id) {
  // A fresh memo makes this a one-off call. Loops over many items should pass their own memo to
  // the overload below.
  MeshDrawMemo memo;
  return set_item_pipeline(r, pass, id, memo);
}

// Looks the pipeline up only when the id differs from the last item's. The memo keeps a pointer
// obtained from the cache, so it must be used with the same resources throughout and dropped
// before the cache can change.
MeshCommandResult set_item_pipeline(const MeshDrawResources& r, TrackedRenderPass& pass,
                                    quorvel_render::render_resource::pipeline::CachedRenderPipelineId id,
                                    MeshDrawMemo& memo) {
  if (!r.pipeline_cache) return MeshCommandResult::skip();
  if (!memo.has_pipeline || !(memo.pipeline_id == id)) {
    memo.has_pipeline = true;
    memo.pipeline_id = id;
    // A null result is remembered too: if a pipeline is not available, every following item with
    // the same id is skipped without asking again.
    memo.pipeline = r.pipeline_cache->get_render_pipeline(id);
  }
  if (!memo.pipeline) return MeshCommandResult::skip();
  pass.set_render_pipeline(*memo.pipeline);
  return MeshCommandResult::success();
}

// Needs a view that came from a successful mesh_view_data, because the group is dereferenced
// unchecked.
MeshCommandResult set_mesh_view_bind_group(TrackedRenderPass& pass, std::uint32_t index, const MeshViewData& view) {
  pass.set_bind_group(index, view.group->value, view.offsets.span());
  return MeshCommandResult::success();
}

namespace {
// For resources a draw cannot do without: a null pointer panics with the type's name, so the
// reference returned is valid.
template <class R>
const R& require(const R* r) {
  if (!r) quorvel_render::render_asset::detail::panic_missing_resource(quorvel_utils::type_path<R>());
  return *r;
}
std::optional<std::uint32_t> find(const mesh_skin_morph::OffsetMap& map, quorvel_ecs::Entity e) {
  // An empty map answers without hashing the entity, which keeps scenes with no skins or morphs
  // cheap.
  if (map.empty()) return std::nullopt;
  auto it = map.find(e);
  if (it == map.end()) return std::nullopt;
  return it->second;
}
}  // namespace

// Null covers a missing instances resource as well. The commands check that resource separately,
// so by the time they test this pointer, null means only that the entity has no instance.
const mesh_instances::RenderMeshInstanceCommon* mesh_instance_of(const MeshDrawResources& r, MainEntity entity) {
  return r.instances ? r.instances->common(entity.entity) : nullptr;
}

// The pipeline cache, allocator and indirect buffer stay null here, as binding the group does not
// read them.
MeshCommandResult set_mesh_bind_group(const World& world, TrackedRenderPass& pass, std::uint32_t index,
                                      const MeshViewData& view, MainEntity entity, InstanceRange instances,
                                      DrawExtraIndex extra_index) {
  MeshDrawResources r;
  r.bind_groups = world.get_resource<mesh_bind_groups::MeshBindGroups>();
  r.instances = world.get_resource<mesh_instances::RenderMeshInstances>();
  r.skins = world.get_resource<mesh_skin_morph::SkinIndices>();
  r.morphs = world.get_resource<mesh_skin_morph::MorphIndices>();
  r.lightmaps = world.get_resource<quorvel_pbr::lightmap::RenderLightmaps>();
  r.meshes = world.get_resource<quorvel_render::render_asset::RenderAssets<quorvel_render::mesh::RenderMesh>>();
  return set_mesh_bind_group(r, pass, index, view, entity, mesh_instance_of(r, entity), instances, extra_index);
}

// Finds the entity's offsets, settles which deformations really apply, picks the group in the
// window holding the instances, and binds it. Missing bind groups, instances, skins or morphs
// resources panic, while lightmaps are optional. The meshes resource is required only once an
// entity may be deformed, so plain meshes avoid that lookup.
MeshCommandResult set_mesh_bind_group(const MeshDrawResources& r, TrackedRenderPass& pass, std::uint32_t index,
                                      const MeshViewData& view, MainEntity entity,
                                      const mesh_instances::RenderMeshInstanceCommon* common,
                                      InstanceRange instances, DrawExtraIndex extra_index) {
  const auto& all_groups = require(r.bind_groups);
  require(r.instances);
  const auto& skins = require(r.skins);
  const auto& morphs = require(r.morphs);
  // Nothing is bound, yet this is a success: draw_mesh skips an item without an instance, so no
  // draw uses a group left over from the item before.
  if (!common) return MeshCommandResult::success();
  auto skin = find(skins.current, entity.entity);
  auto morph = find(morphs.current, entity.entity);
  // Only a skin or weights, or a skin left out, can make the draw differ from a plain mesh's;
  // then the mesh decides, from the facts its pipeline key was built from.
  if (skin || morph || (!skins.left_out.empty() && skins.left_out.contains(entity.entity))) {
    const auto* mesh = require(r.meshes).get(common->mesh_id);
    if (!mesh) return MeshCommandResult::skip();
    const auto deformation = mesh_pipeline::mesh_deformation(*mesh, skins, morphs, entity.entity);
    // No deformation can be given for this mesh and entity, so the item is left out for this
    // frame.
    if (!deformation) return MeshCommandResult::skip();
    // Dropping the offset here keeps the three uses below in step: the flags for the group, the
    // current offsets and the previous ones. An entity with a skin entry on a mesh judged
    // unskinned thus gets a plain group and no joint offset.
    if (!deformation->skinned) skin.reset();
    if (!deformation->morphed) morph.reset();
  }
  std::optional<quorvel_asset::id::AssetId<quorvel_image::image::Image>> lightmap;
  if (r.lightmaps && !r.lightmaps->lightmaps_by_entity.empty()) {
    if (const auto* entry = r.lightmaps->get(entity.entity)) lightmap = entry->image;
  }
  // The groups over the window that holds the draw's instances.
  const auto* groups = all_groups.for_window(all_groups.window_of(instances, extra_index));
  // Null has two sources: a window past the last one, or a group of this kind that was not built
  // this frame. Both are reported as a failure with a message and not as a quiet skip.
  const BindGroup* group =
      groups ? groups->get(common->mesh_id, lightmap, skin.has_value(), morph.has_value(), view.motion_vector_prepass)
             : nullptr;
  if (!group) return MeshCommandResult::failure(mesh_bind_groups::MESH_BIND_GROUP_MISSING);
  std::optional<std::uint32_t> uniform_offset;
  // Only a dynamic offset belongs to binding 0. Any other kind of extra index adds no value, and
  // the list then starts with the joints or weights.
  if (extra_index.is_dynamic_offset()) uniform_offset = extra_index.low_bits();
  // Previous offsets are looked up only while the current one stands, so an entity that has just
  // lost its skin adds none. With uniform 512, skin 256, weights 768, motion vectors and no
  // history, the values are 512, 256, 768, 0, 0.
  const auto offsets = mesh_bind_groups::mesh_bind_group_offsets(
      uniform_offset, skin, skin ? find(skins.previous, entity.entity) : std::nullopt, morph,
      morph ? find(morphs.previous, entity.entity) : std::nullopt, view.motion_vector_prepass);
  // Only the filled part of the array is passed, because the number of dynamic offsets has to
  // equal the number of dynamic bindings in the layout.
  pass.set_bind_group(index, *group, std::span(offsets.values.data(), offsets.count));
  return MeshCommandResult::success();
}

// The bind groups are fetched as well, although nothing is bound here: their windows are needed to
// shift the instance range.
MeshCommandResult draw_mesh(const World& world, TrackedRenderPass& pass, const MeshViewData& view, MainEntity entity,
                            InstanceRange instances, DrawExtraIndex extra_index) {
  MeshDrawResources r;
  r.pipeline_cache = world.get_resource<quorvel_render::render_resource::pipeline_cache::PipelineCache>();
  r.preprocess = world.get_resource<gpu_preprocess::PreprocessPipelines>();
  r.meshes = world.get_resource<quorvel_render::render_asset::RenderAssets<quorvel_render::mesh::RenderMesh>>();
  r.instances = world.get_resource<mesh_instances::RenderMeshInstances>();
  r.allocator = world.get_resource<quorvel_render::mesh::allocator::MeshAllocator>();
  r.indirect = world.get_resource<quorvel_render::batching::gpu_preprocessing::IndirectParametersBuffer>();
  r.bind_groups = world.get_resource<mesh_bind_groups::MeshBindGroups>();
  return draw_mesh(r, pass, view, mesh_instance_of(r, entity), instances, extra_index);
}

MeshCommandResult draw_mesh(const MeshDrawResources& r, TrackedRenderPass& pass, const MeshViewData& view,
                            const mesh_instances::RenderMeshInstanceCommon* common, InstanceRange instances,
                            DrawExtraIndex extra_index) {
  // One-off form with an empty memo, so the readiness and the mesh are looked up anew on each
  // call.
  MeshDrawMemo memo;
  return draw_mesh(r, pass, view, common, instances, extra_index, memo);
}

// Expects the pipeline and both groups to be set already. Missing resources panic, while anything
// that may still arrive in a later frame, such as a pipeline or a mesh's buffers, makes the item
// skip. As with the pipeline, the memo holds pointers and slices taken from the resources and must
// not outlive them.
MeshCommandResult draw_mesh(const MeshDrawResources& r, TrackedRenderPass& pass, const MeshViewData& view,
                            const mesh_instances::RenderMeshInstanceCommon* common, InstanceRange instances,
                            DrawExtraIndex extra_index, MeshDrawMemo& memo) {
  const auto& cache = require(r.pipeline_cache);
  if (r.preprocess) {
    // With preprocessing in use, a view without its preprocess bind group has no pass to build its
    // instance records, so drawing would read records that were not written for it.
    if (!view.preprocess_bind_group) return MeshCommandResult::skip();
    // Asked once per memo, and a negative answer sticks as well, so all items sharing the memo are
    // treated alike.
    if (!memo.preprocess_ready) memo.preprocess_ready = r.preprocess->ready(cache);
    if (!*memo.preprocess_ready) return MeshCommandResult::skip();
  }
  const auto& meshes = require(r.meshes);
  require(r.instances);
  const auto& allocator = require(r.allocator);
  if (!common) return MeshCommandResult::skip();
  // Neighbouring items often share a mesh, so the lookups are redone only when the id changes.
  // Absent results are kept too, and the check below skips each such item.
  if (!memo.has_mesh || !(memo.mesh_id == common->mesh_id)) {
    memo.has_mesh = true;
    memo.mesh_id = common->mesh_id;
    memo.mesh = meshes.get(common->mesh_id);
    memo.vertices = allocator.mesh_vertex_slice(common->mesh_id);
    // Indices are sought only for an indexed mesh that was found with its vertices. Otherwise this
    // is nullopt and the source gets a null index slice.
    memo.indices = memo.mesh && memo.vertices && memo.mesh->indexing.indexed
                       ? allocator.mesh_index_slice(common->mesh_id)
                       : std::nullopt;
  }
  if (!memo.mesh || !memo.vertices) return MeshCommandResult::skip();
  // The source points into the memo, so the memo must not be refilled before the render call below
  // has returned.
  quorvel_render::mesh::MeshDrawSource source{memo.mesh, &*memo.vertices, memo.indices ? &*memo.indices : nullptr};
  // The shader reads instances relative to the window the mesh bind group binds; an indirect
  // record already names them so.
  if (r.bind_groups && !extra_index.is_indirect_parameters_index()) {
    // If window 1 starts at instance 1000, the range 1010 to 1015 becomes 10 to 15. The window is
    // found from the same instances and extra index as in set_mesh_bind_group, so the shift always
    // agrees with the group bound there, provided both get the unshifted range.
    const std::uint32_t first = r.bind_groups->windows.first_of(r.bind_groups->window_of(instances, extra_index));
    instances = {instances.start - first, instances.end - first};
  }
  quorvel_render::mesh::DrawMesh::render(pass, source, instances, extra_index, r.indirect);
  return MeshCommandResult::success();
}

// Turns the message of a failed command into the error that a phase's draw returns, copying the
// text so that it outlives the view passed in.
quorvel_render::render_phase::DrawResult mesh_command_error(std::string_view message) {
  using quorvel_render::render_graph::error::DrawError;
  return quorvel_utils::Err(DrawError{DrawError::RenderCommandFailure{std::string(message)}});
}

}  // namespace quorvel_pbr::render::mesh_draw
