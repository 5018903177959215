#pragma once
// The compute pass that expands each frame's compact mesh inputs into the per-view instance
// records the mesh shaders read; views that cull on the GPU also drop instances outside their
// frustum and count the survivors into indirect draws.
#include <cstdint>
#include <optional>
#include <vector>

#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_pbr/render/mesh.hpp"
#include "quorvel_render/batching/gpu_preprocessing.hpp"
#include "quorvel_render/render_graph/node.hpp"
#include "quorvel_render/render_graph/label.hpp"
#include "quorvel_render/render_resource/pipeline.hpp"
#include "quorvel_render/render_resource/pipeline_cache.hpp"
#include "quorvel_render/render_resource/pipeline_specializer.hpp"
#include "quorvel_render/render_resource/resource.hpp"
#include "quorvel_render/renderer/render_device.hpp"
#include "quorvel_render/view/extracted_view.hpp"
#include "quorvel_render/view/uniforms.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_pbr::render::gpu_preprocess {

using quorvel_render::render_resource::BindGroupLayout;
using quorvel_render::render_resource::pipeline::CachedComputePipelineId;

struct PreprocessVariantKey {
  std::uint8_t bits = 0;
  static constexpr std::uint8_t CULL_ON_GPU = 1;
  bool operator==(const PreprocessVariantKey&) const = default;
  std::size_t hash() const { return bits; }
};

struct PreprocessPipeline {
  using Key = PreprocessVariantKey;
  BindGroupLayout bind_group_layout;
  std::optional<CachedComputePipelineId> pipeline_id;
  quorvel_render::render_resource::pipeline::ComputePipelineDescriptor specialize(PreprocessVariantKey key) const;
};

struct PreprocessPipelines {
  PreprocessPipeline direct;
  PreprocessPipeline gpu_culling;
  static PreprocessPipelines build(const quorvel_render::renderer::RenderDevice& device);
  // Both pipelines have ids and are compiled; mesh draws wait for this.
  bool ready(const quorvel_render::render_resource::pipeline_cache::PipelineCache& cache) const;
};

using SpecializedPreprocessPipelines =
    quorvel_render::render_resource::pipeline_specializer::SpecializedComputePipelines<PreprocessPipeline>;

// The pass's bind group for one view: `value` for its first span of work items, `later` for
// each further one (the outputs of a frame past one binding of the output array).
struct PreprocessBindGroup {
  quorvel_render::render_resource::BindGroup value;
  std::vector<quorvel_render::render_resource::BindGroup> later;
};
// A view with this is left out of the pass.
struct SkipGpuPreprocess {};

void prepare_preprocess_pipelines(quorvel_ecs::Res<quorvel_render::render_resource::pipeline_cache::PipelineCache> cache,
                                  quorvel_ecs::ResMut<SpecializedPreprocessPipelines> specialized,
                                  quorvel_ecs::ResMut<PreprocessPipelines> pipelines);
void prepare_preprocess_bind_groups(
    quorvel_ecs::Commands commands, quorvel_ecs::Res<quorvel_render::renderer::RenderDevice> device,
    quorvel_ecs::Res<mesh::MeshBatchedInstanceBuffers> buffers,
    quorvel_ecs::Res<quorvel_render::batching::gpu_preprocessing::IndirectParametersBuffer> indirect,
    quorvel_ecs::Res<mesh::MeshCullingDataBuffer> culling,
    quorvel_ecs::Res<quorvel_render::view::uniforms::ViewUniforms> view_uniforms,
    quorvel_ecs::Res<PreprocessPipelines> pipelines);

struct GpuPreprocessLabel final : quorvel_render::render_graph::RenderLabelBase<GpuPreprocessLabel> {};

// Runs before the camera driver: one compute pass, one dispatch per view with its bind group.
class GpuPreprocessNode final : public quorvel_render::render_graph::node::RenderGraphNodeBase<GpuPreprocessNode> {
 public:
  using ViewData = std::tuple<quorvel_ecs::Entity, const PreprocessBindGroup&,
                              const quorvel_render::view::uniforms::ViewUniformOffset&,
                              quorvel_ecs::query::fetch::Has<quorvel_render::view::extracted_view::GpuCulling>>;
  using ViewFilter = quorvel_ecs::Without<SkipGpuPreprocess>;

  explicit GpuPreprocessNode(quorvel_ecs::World& world);
  void update(quorvel_ecs::World& world) override;
  quorvel_render::render_graph::node::NodeResult run(quorvel_render::render_graph::node::RenderGraphContext& graph,
                                                     quorvel_render::renderer::render_context::RenderContext& context,
                                                     const quorvel_ecs::World& world) override;

 private:
  quorvel_ecs::QueryState view_query_;
};

// Adds the node, the pipelines and their systems when instances are built on the GPU.
void finish_gpu_preprocessing(quorvel_app::App& app, bool build_instances_on_gpu);

}  // namespace quorvel_pbr::render::gpu_preprocess

QUORVEL_TYPE_AS(quorvel_pbr::render::gpu_preprocess::PreprocessPipelines,
                "quorvel_pbr::render::gpu_preprocessing::PreprocessPipelines");
QUORVEL_TYPE_AS(quorvel_pbr::render::gpu_preprocess::PreprocessPipeline,
                "quorvel_pbr::render::gpu_preprocessing::PreprocessPipeline");
QUORVEL_TYPE_AS(quorvel_pbr::render::gpu_preprocess::PreprocessBindGroup,
                "quorvel_pbr::render::gpu_preprocessing::PreprocessBindGroup");
QUORVEL_TYPE_AS(quorvel_pbr::render::gpu_preprocess::SkipGpuPreprocess,
                "quorvel_pbr::render::gpu_preprocessing::SkipGpuPreprocess");
QUORVEL_TYPE_AS(quorvel_pbr::render::gpu_preprocess::GpuPreprocessNode,
                "quorvel_pbr::render::gpu_preprocessing::GpuPreprocessNode");
QUORVEL_TYPE_AS(quorvel_pbr::render::gpu_preprocess::GpuPreprocessLabel,
                "quorvel_pbr::render::gpu_preprocessing::GpuPreprocess");
QUORVEL_TYPE_AS(quorvel_pbr::render::gpu_preprocess::SpecializedPreprocessPipelines,
                "quorvel_render::render_resource::pipeline_specializer::SpecializedComputePipelines<"
                "quorvel_pbr::render::gpu_preprocessing::PreprocessPipeline>");
QUORVEL_SYSTEM_AS(quorvel_pbr::render::gpu_preprocess::prepare_preprocess_pipelines,
                  "quorvel_pbr::render::gpu_preprocessing::prepare_preprocess_pipelines");
QUORVEL_SYSTEM_AS(quorvel_pbr::render::gpu_preprocess::prepare_preprocess_bind_groups,
                  "quorvel_pbr::render::gpu_preprocessing::prepare_preprocess_bind_groups");
