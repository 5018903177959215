/*
 * Declares the pieces that carry a blit pipeline choice from a preparation system to a render
 * graph node. The system takes the pipeline cache, the blit specializer and each view's target,
 * camera and sample setting, and the id struct is the form in which a choice is kept. The node
 * receives the world as const, so specializing has to happen before the graph runs.
 */
#pragma once
// A camera with MSAA that draws after others on the same target starts from what they left:
// the current main texture is blitted into the multisampled texture and resolved at once.
#include "quorvel_app/app.hpp"
#include "quorvel_core_pipeline/blit/blit.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/render_graph/node.hpp"
#include "quorvel_render/render_resource/pipeline_cache.hpp"
#include "quorvel_render/view/msaa.hpp"
#include "quorvel_render/view/view_target.hpp"

namespace quorvel_core_pipeline::msaa_writeback::msaa_writeback {

// Keeps just the cache id, so whoever draws with it must look the pipeline up in the cache and
// cope with one that is not there yet.
struct MsaaWritebackBlitPipeline {
  quorvel_render::render_resource::pipeline::CachedRenderPipelineId id;
};

// Unlike a view node, run gets no ready view item; what it needs about the view has to come
// through the graph context and the world.
class MsaaWritebackNode final : public quorvel_render::render_graph::RenderGraphNodeBase<MsaaWritebackNode> {
 public:
  quorvel_render::render_graph::NodeResult run(quorvel_render::render_graph::node::RenderGraphContext& graph,
                                               quorvel_render::render_graph::node::RenderContext& render_context,
                                               const quorvel_ecs::World& world) override;
};

class MsaaWritebackPlugin final : public quorvel_app::PluginBase<MsaaWritebackPlugin> {
 public:
  void build(quorvel_app::App& app) override;
};

using MsaaWritebackViewQuery =
    quorvel_ecs::Query<std::tuple<quorvel_ecs::Entity, const quorvel_render::view::view_target::ViewTarget&,
                                  const quorvel_render::camera::ExtractedCamera&, const quorvel_render::view::Msaa&>>;
// The specializer is taken mutably and the cache shared. A view must have the target, the
// extracted camera and the Msaa component together to be visited.
void prepare_msaa_writeback_pipelines(
    quorvel_ecs::Commands commands,
    quorvel_ecs::Res<quorvel_render::render_resource::pipeline_cache::PipelineCache> cache,
    quorvel_ecs::ResMut<blit::SpecializedBlitPipelines> pipelines, quorvel_ecs::Res<blit::BlitPipeline> blit_pipeline,
    MsaaWritebackViewQuery views);

}  // namespace quorvel_core_pipeline::msaa_writeback::msaa_writeback

// The registered names contain msaa_writeback once although the namespace nests it twice; they
// match the shorter paths that the using declarations at the end provide.
QUORVEL_TYPE_AS(quorvel_core_pipeline::msaa_writeback::msaa_writeback::MsaaWritebackBlitPipeline,
                "quorvel_core_pipeline::msaa_writeback::MsaaWritebackBlitPipeline");
QUORVEL_TYPE_AS(quorvel_core_pipeline::msaa_writeback::msaa_writeback::MsaaWritebackNode,
                "quorvel_core_pipeline::msaa_writeback::MsaaWritebackNode");
QUORVEL_TYPE_AS(quorvel_core_pipeline::msaa_writeback::msaa_writeback::MsaaWritebackPlugin,
                "quorvel_core_pipeline::msaa_writeback::MsaaWritebackPlugin");
QUORVEL_SYSTEM_AS(quorvel_core_pipeline::msaa_writeback::msaa_writeback::prepare_msaa_writeback_pipelines,
                  "quorvel_core_pipeline::msaa_writeback::prepare_msaa_writeback_pipelines");

namespace quorvel_core_pipeline::msaa_writeback {
using msaa_writeback::MsaaWritebackBlitPipeline;
using msaa_writeback::MsaaWritebackNode;
using msaa_writeback::MsaaWritebackPlugin;
using msaa_writeback::prepare_msaa_writeback_pipelines;
}  // namespace quorvel_core_pipeline::msaa_writeback
