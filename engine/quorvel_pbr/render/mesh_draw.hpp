#pragma once
// The mesh bind groups of a frame and the render commands of a mesh draw.
//
// A mesh draw function is the chain SetItemPipeline, SetMeshViewBindGroup<0>,
// SetMeshBindGroup<1>, the material's group-2 command, DrawMesh. `DrawMeshWith<P, Group2>`
// composes it for phase item P; Group2 is a type with
//   static MeshCommandResult render(const World&, TrackedRenderPass&, const P& item)
// (`NoMaterialGroup` binds nothing). Each command succeeds (go on), skips (stop, draw nothing,
// no error) or fails with a message (stop; the draw reports it).
#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/system_state.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_pbr/lightmap/lightmap.hpp"
#include "quorvel_pbr/render/mesh_bind_groups.hpp"
#include "quorvel_pbr/render/mesh_extract.hpp"
#include "quorvel_pbr/render/mesh_pipeline.hpp"
#include "quorvel_pbr/render/mesh_skin_morph.hpp"
#include "quorvel_pbr/render/mesh_view_bind_group.hpp"
#include "quorvel_render/mesh.hpp"
#include "quorvel_render/mesh/allocator.hpp"
#include "quorvel_render/render_asset.hpp"
#include "quorvel_render/render_phase/draw.hpp"
#include "quorvel_render/render_phase/draw_state.hpp"
#include "quorvel_render/render_phase/phase.hpp"
#include "quorvel_render/render_resource/pipeline.hpp"
#include "quorvel_render/texture/gpu_image.hpp"
#include "quorvel_utils/result.hpp"

namespace quorvel_render::batching::gpu_preprocessing {
struct IndirectParametersBuffer;
}
namespace quorvel_render::render_resource::pipeline_cache {
class PipelineCache;
}
namespace quorvel_pbr::render::gpu_preprocess {
struct PreprocessPipelines;
}

namespace quorvel_pbr::render::mesh_draw {

using quorvel_ecs::World;
using quorvel_render::render_phase::DrawExtraIndex;
using quorvel_render::render_phase::InstanceRange;
using quorvel_render::render_phase::TrackedRenderPass;
using quorvel_render::sync_world::MainEntity;

// Rebuilds every group-1 bind group of the frame (nothing survives from the last one).
void prepare_mesh_bind_group(
    quorvel_ecs::Res<quorvel_render::render_asset::RenderAssets<quorvel_render::mesh::RenderMesh>> meshes,
    quorvel_ecs::ResMut<mesh_bind_groups::MeshBindGroups> groups, quorvel_ecs::Res<mesh_pipeline::MeshPipeline> pipeline,
    quorvel_ecs::Res<quorvel_render::renderer::RenderDevice> device,
    std::optional<quorvel_ecs::Res<mesh::MeshCpuInstanceBuffer>> cpu_batched,
    std::optional<quorvel_ecs::Res<mesh::MeshBatchedInstanceBuffers>> gpu_batched,
    quorvel_ecs::Res<mesh_skin_morph::SkinUniforms> skins, quorvel_ecs::Res<mesh_skin_morph::MorphUniforms> morphs,
    std::optional<quorvel_ecs::Res<quorvel_pbr::lightmap::RenderLightmaps>> lightmaps,
    std::optional<quorvel_ecs::Res<quorvel_render::render_asset::RenderAssets<quorvel_render::texture::gpu_image::GpuImage>>>
        images);

// What the mesh queues read of this frame's skins and weights (absent without the mesh plugin's
// resources: nothing is then skinned or morphed).
using MeshDeformationParams = std::tuple<std::optional<quorvel_ecs::Res<mesh_skin_morph::SkinIndices>>,
                                         std::optional<quorvel_ecs::Res<mesh_skin_morph::MorphIndices>>>;
// The prepared mesh's key bits as the entity draws them this frame, or none when it is left out
// (`mesh_pipeline::entity_mesh_key`); SetMeshBindGroup chooses from the same facts.
std::optional<mesh_pipeline::MeshVariantKey> entity_mesh_key(const MeshDeformationParams& params,
                                                             const quorvel_render::mesh::RenderMesh& mesh,
                                                             quorvel_ecs::Entity entity);

enum class MeshCommand : std::uint8_t { Success, Skip, Failure };
struct MeshCommandResult {
  MeshCommand kind = MeshCommand::Success;
  std::string_view message;
  static MeshCommandResult success() { return {}; }
  static MeshCommandResult skip() { return {MeshCommand::Skip, {}}; }
  static MeshCommandResult failure(std::string_view m) { return {MeshCommand::Failure, m}; }
};

// What the chain reads of the view: the group-0 offsets its layout takes and the bind group,
// whether the view has a motion-vector prepass, and whether it has a preprocessing bind group.
struct MeshViewData {
  mesh_view_bind_group::MeshViewOffsets offsets;
  const mesh_view_bind_group::MeshViewBindGroup* group = nullptr;
  bool motion_vector_prepass = false;
  bool preprocess_bind_group = false;
};
// The error of a view that is gone or lacks a component the chain needs.
quorvel_utils::Result<MeshViewData, quorvel_render::render_graph::error::DrawError> mesh_view_data(const World& world,
                                                                                                    quorvel_ecs::Entity view);

// The view data of the latest view asked for on this thread, kept while the world is in the
// same state (its id, archetypes and change tick), which no draw can change: consecutive draws
// of one view look its components up once.
quorvel_utils::Result<MeshViewData, quorvel_render::render_graph::error::DrawError> cached_mesh_view_data(
    const World& world, quorvel_ecs::Entity view);

// The render-world resources the mesh commands read, each null when absent. A draw function
// fetches them through its parameter state once per draw call (a missing one stops the program
// there); the commands end the program, as their look-ups would, when one they need is null.
struct MeshDrawResources {
  const World* world = nullptr;
  const quorvel_render::render_resource::pipeline_cache::PipelineCache* pipeline_cache = nullptr;
  const mesh_bind_groups::MeshBindGroups* bind_groups = nullptr;
  const mesh_instances::RenderMeshInstances* instances = nullptr;
  const mesh_skin_morph::SkinIndices* skins = nullptr;
  const mesh_skin_morph::MorphIndices* morphs = nullptr;
  const quorvel_pbr::lightmap::RenderLightmaps* lightmaps = nullptr;
  const gpu_preprocess::PreprocessPipelines* preprocess = nullptr;
  const quorvel_render::render_asset::RenderAssets<quorvel_render::mesh::RenderMesh>* meshes = nullptr;
  const quorvel_render::mesh::allocator::MeshAllocator* allocator = nullptr;
  const quorvel_render::batching::gpu_preprocessing::IndirectParametersBuffer* indirect = nullptr;
};
MeshDrawResources mesh_draw_resources(const World& world);

// What SetMeshBindGroup and DrawMesh read, in the order their draw function fetches them.
using SetMeshBindGroupParams =
    std::tuple<quorvel_ecs::Res<mesh_bind_groups::MeshBindGroups>,
               quorvel_ecs::Res<mesh_instances::RenderMeshInstances>, quorvel_ecs::Res<mesh_skin_morph::SkinIndices>,
               quorvel_ecs::Res<mesh_skin_morph::MorphIndices>,
               quorvel_ecs::Res<quorvel_pbr::lightmap::RenderLightmaps>>;
using DrawMeshParams =
    std::tuple<quorvel_ecs::Res<quorvel_render::render_asset::RenderAssets<quorvel_render::mesh::RenderMesh>>,
               quorvel_ecs::Res<mesh_instances::RenderMeshInstances>,
               quorvel_ecs::Res<quorvel_render::batching::gpu_preprocessing::IndirectParametersBuffer>,
               quorvel_ecs::Res<quorvel_render::render_resource::pipeline_cache::PipelineCache>,
               quorvel_ecs::Res<quorvel_render::mesh::allocator::MeshAllocator>,
               std::optional<quorvel_ecs::Res<gpu_preprocess::PreprocessPipelines>>>;
// A mesh draw function's parameters: SetItemPipeline's cache, the group-0 command's, then
// those of SetMeshBindGroup, of the group-2 command and of DrawMesh. Every one is a shared read.
template <class ViewParams, class MaterialParams>
using MeshDrawParams = std::tuple<quorvel_ecs::Res<quorvel_render::render_resource::pipeline_cache::PipelineCache>,
                                  ViewParams, SetMeshBindGroupParams, MaterialParams, DrawMeshParams>;
// The resources of one fetch, as the commands take them.
MeshDrawResources mesh_draw_resources(
    const quorvel_ecs::Res<quorvel_render::render_resource::pipeline_cache::PipelineCache>& pipeline_cache,
    const SetMeshBindGroupParams& mesh_group, const DrawMeshParams& draw);

// What a draw found that the next draw of its run may reuse: the item's pipeline, the
// preprocessing's readiness and the mesh with its slices, each kept with the key it was found
// for. Nothing a draw reads changes during a run, so a repeated key finds the same thing.
struct MeshDrawMemo {
  bool has_pipeline = false;
  quorvel_render::render_resource::pipeline::CachedRenderPipelineId pipeline_id{};
  const quorvel_render::render_resource::RenderPipeline* pipeline = nullptr;
  std::optional<bool> preprocess_ready;
  bool has_mesh = false;
  quorvel_asset::id::AssetId<quorvel_mesh::mesh::Mesh> mesh_id;
  const quorvel_render::mesh::RenderMesh* mesh = nullptr;
  std::optional<quorvel_render::mesh::allocator::MeshSlice> vertices;
  std::optional<quorvel_render::mesh::allocator::MeshSlice> indices;
};

MeshCommandResult set_item_pipeline(const World& world, TrackedRenderPass& pass,
                                    quorvel_render::render_resource::pipeline::CachedRenderPipelineId id);
MeshCommandResult set_mesh_view_bind_group(TrackedRenderPass& pass, std::uint32_t index, const MeshViewData& view);
MeshCommandResult set_mesh_bind_group(const World& world, TrackedRenderPass& pass, std::uint32_t index,
                                      const MeshViewData& view, MainEntity entity, InstanceRange instances,
                                      DrawExtraIndex extra_index);
MeshCommandResult draw_mesh(const World& world, TrackedRenderPass& pass, const MeshViewData& view, MainEntity entity,
                            InstanceRange instances, DrawExtraIndex extra_index);
// The same commands over found resources; `common` is the item's mesh instance record (null
// when it has none), looked up once for both mesh commands.
MeshCommandResult set_item_pipeline(const MeshDrawResources& r, TrackedRenderPass& pass,
                                    quorvel_render::render_resource::pipeline::CachedRenderPipelineId id);
MeshCommandResult set_item_pipeline(const MeshDrawResources& r, TrackedRenderPass& pass,
                                    quorvel_render::render_resource::pipeline::CachedRenderPipelineId id,
                                    MeshDrawMemo& memo);
MeshCommandResult set_mesh_bind_group(const MeshDrawResources& r, TrackedRenderPass& pass, std::uint32_t index,
                                      const MeshViewData& view, MainEntity entity,
                                      const mesh_instances::RenderMeshInstanceCommon* common,
                                      InstanceRange instances, DrawExtraIndex extra_index);
MeshCommandResult draw_mesh(const MeshDrawResources& r, TrackedRenderPass& pass, const MeshViewData& view,
                            const mesh_instances::RenderMeshInstanceCommon* common, InstanceRange instances,
                            DrawExtraIndex extra_index);
MeshCommandResult draw_mesh(const MeshDrawResources& r, TrackedRenderPass& pass, const MeshViewData& view,
                            const mesh_instances::RenderMeshInstanceCommon* common, InstanceRange instances,
                            DrawExtraIndex extra_index, MeshDrawMemo& memo);
const mesh_instances::RenderMeshInstanceCommon* mesh_instance_of(const MeshDrawResources& r, MainEntity entity);

template <std::uint32_t I>
struct SetMeshViewBindGroup {
  static MeshCommandResult render(TrackedRenderPass& pass, const MeshViewData& view) {
    return set_mesh_view_bind_group(pass, I, view);
  }
};
template <std::uint32_t I>
struct SetMeshBindGroup {
  static MeshCommandResult render(const World& world, TrackedRenderPass& pass, const MeshViewData& view,
                                  MainEntity entity, InstanceRange instances, DrawExtraIndex extra_index) {
    return set_mesh_bind_group(world, pass, I, view, entity, instances, extra_index);
  }
};
struct DrawMesh {
  static MeshCommandResult render(const World& world, TrackedRenderPass& pass, const MeshViewData& view,
                                  MainEntity entity, InstanceRange instances, DrawExtraIndex extra_index) {
    return draw_mesh(world, pass, view, entity, instances, extra_index);
  }
};

struct NoMaterialGroup {
  template <class P>
  static MeshCommandResult render(const World&, TrackedRenderPass&, const P&) {
    return MeshCommandResult::success();
  }
};

quorvel_render::render_phase::DrawResult mesh_command_error(std::string_view message);

// Group2 may also read resources, `Params` (a tuple of `Res`), fetched with the draw's and
// made into its `State` for each draw call:
//   static State state_of(const Params&);
//   static MeshCommandResult render(const State&, TrackedRenderPass&, const P& item).
template <class Group2>
concept PreparedGroup = requires(const typename Group2::Params& params) {
  typename Group2::State;
  { Group2::state_of(params) } -> std::same_as<typename Group2::State>;
};
template <class Group2>
struct GroupParamsOf {
  using type = std::tuple<>;
};
template <PreparedGroup Group2>
struct GroupParamsOf<Group2> {
  using type = typename Group2::Params;
};
template <class Group2>
struct GroupState {};
template <PreparedGroup Group2>
struct GroupState<Group2> {
  typename Group2::State state{};
};
// A prepared Group2 may also keep what one draw found for the next of its run, a `Memo`:
//   static MeshCommandResult render(const State&, Memo&, TrackedRenderPass&, const P& item).
template <class Group2>
concept MemoGroup = PreparedGroup<Group2> && requires { typename Group2::Memo; };
template <class Group2>
struct GroupMemo {};
template <MemoGroup Group2>
struct GroupMemo<Group2> {
  typename Group2::Memo memo{};
};

template <class P, class Group2 = NoMaterialGroup>
class DrawMeshWith final : public quorvel_render::render_phase::Draw<P> {
 public:
  using Params = MeshDrawParams<std::tuple<>, typename GroupParamsOf<Group2>::type>;

  // The parameter state is made against the render world the function is registered in.
  explicit DrawMeshWith(World& world) : state_(world) {}

  quorvel_render::render_phase::DrawResult draw(const World& world, TrackedRenderPass& pass, quorvel_ecs::Entity view,
                                                const P& item) const override {
    return draw_run(world, pass, view, std::span<const P>(&item, 1));
  }
  quorvel_render::render_phase::DrawResult draw_run(const World& world, TrackedRenderPass& pass,
                                                    quorvel_ecs::Entity view, std::span<const P> items) const override {
    if (items.empty()) return {};
    const Params params = state_.fetch_readonly(world);
    const MeshDrawResources resources =
        mesh_draw_resources(std::get<0>(params), std::get<2>(params), std::get<4>(params));
    GroupState<Group2> group;
    if constexpr (PreparedGroup<Group2>) group.state = Group2::state_of(std::get<3>(params));
    auto data = cached_mesh_view_data(world, view);
    if (data.is_err()) return quorvel_utils::Err(data.error());
    const MeshViewData& v = data.value();
    Memo memo;
    for (const P& item : items) {
      MeshCommandResult r = draw_item(world, resources, group, pass, v, item, memo);
      if (r.kind == MeshCommand::Failure) return mesh_command_error(r.message);
    }
    return {};
  }

  const quorvel_ecs::system::SystemState<Params>& state() const { return state_; }

 private:
  struct Memo {
    MeshDrawMemo mesh;
    GroupMemo<Group2> group;
  };
  static MeshCommandResult draw_item(const World& world, const MeshDrawResources& resources,
                                     const GroupState<Group2>& group, TrackedRenderPass& pass, const MeshViewData& v,
                                     const P& item, Memo& memo) {
    MeshCommandResult r = set_item_pipeline(resources, pass, item.cached_pipeline(), memo.mesh);
    if (r.kind == MeshCommand::Success) r = SetMeshViewBindGroup<0>::render(pass, v);
    const MainEntity entity = item.main_entity();
    const mesh_instances::RenderMeshInstanceCommon* common =
        r.kind == MeshCommand::Success ? mesh_instance_of(resources, entity) : nullptr;
    if (r.kind == MeshCommand::Success)
      r = set_mesh_bind_group(resources, pass, 1, v, entity, common, item.instance_range, item.extra_index);
    if (r.kind == MeshCommand::Success) {
      if constexpr (MemoGroup<Group2>)
        r = Group2::render(group.state, memo.group.memo, pass, item);
      else if constexpr (PreparedGroup<Group2>)
        r = Group2::render(group.state, pass, item);
      else
        r = Group2::render(world, pass, item);
    }
    if (r.kind == MeshCommand::Success)
      r = draw_mesh(resources, pass, v, common, item.instance_range, item.extra_index, memo.mesh);
    return r;
  }

  // Fetching records the last run; passes drawing at once share it (see SystemState).
  mutable quorvel_ecs::system::SystemState<Params> state_;
};

}  // namespace quorvel_pbr::render::mesh_draw

QUORVEL_SYSTEM_AS(quorvel_pbr::render::mesh_draw::prepare_mesh_bind_group,
                  "quorvel_pbr::render::mesh::prepare_mesh_bind_group");
