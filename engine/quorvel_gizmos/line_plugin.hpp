#pragma once
// What the 2D and 3D line plugins do alike, over their phase item type: registering the two
// draw functions with the pipeline caches, queueing one view's gizmos, and the draw step after
// the view's bind group. Included only by the two pipeline sources.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quorvel_ecs/world.hpp"
#include "quorvel_gizmos/render.hpp"
#include "quorvel_render/render_asset.hpp"
#include "quorvel_render/render_graph/error.hpp"
#include "quorvel_render/render_phase/draw.hpp"
#include "quorvel_render/render_phase/phase.hpp"
#include "quorvel_render/render_resource/pipeline_cache.hpp"
#include "quorvel_render/render_resource/pipeline_specializer.hpp"
#include "quorvel_render/sync_world.hpp"
#include "quorvel_render/view/visibility/render_layers.hpp"
#include "quorvel_utils/panic.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_gizmos::line_plugin {

using quorvel_render::render_phase::DrawFunctionId;

struct DrawFunctionIds {
  DrawFunctionId segments;
  DrawFunctionId joints;
};

// Adds the segment draw, then the joint draw, to the phase's draw functions and creates both
// pipeline caches; the phase's draw functions must exist.
template <class Item, class SegmentDraw, class JointDraw, class Pipeline, class JointPipeline>
DrawFunctionIds add_draw_functions(quorvel_ecs::World& rw) {
  using Functions = quorvel_render::render_phase::DrawFunctions<Item>;
  auto* functions = rw.get_resource<Functions>();
  if (!functions) {
    quorvel_utils::panic("DrawFunctions<" + quorvel_utils::type_path<Item>() +
                         "> must be added to the world as a resource before adding render commands to it");
  }
  DrawFunctionIds ids;
  {
    auto lock = functions->write();
    ids.segments = functions->internal().add(std::make_unique<SegmentDraw>());
    ids.joints = functions->internal().add(std::make_unique<JointDraw>());
  }
  using quorvel_render::render_resource::pipeline_specializer::SpecializedRenderPipelines;
  if (!rw.contains_resource<SpecializedRenderPipelines<Pipeline>>()) rw.insert_resource(SpecializedRenderPipelines<Pipeline>{});
  if (!rw.contains_resource<SpecializedRenderPipelines<JointPipeline>>())
    rw.insert_resource(SpecializedRenderPipelines<JointPipeline>{});
  return ids;
}

// One item, a copy of `proto` naming the gizmo and its pipeline, per gizmo that the view's
// layers see and whose line is prepared; `make_key` returns none for a gizmo this kind of
// item does not draw.
template <class Item, class Pipeline, class Gizmos, class ViewKey, class MakeKey>
void queue_view(const Item& proto, ViewKey view_key,
                const quorvel_render::view::visibility::render_layers::RenderLayers& view_layers, const Pipeline& pipeline,
                quorvel_render::render_resource::pipeline_specializer::SpecializedRenderPipelines<Pipeline>& pipelines,
                const quorvel_render::render_resource::pipeline_cache::PipelineCache& cache, Gizmos& gizmos,
                const quorvel_render::render_asset::RenderAssets<render::GpuLineGizmo>& line_gizmos,
                quorvel_render::render_phase::SortedRenderPhase<Item>& phase, MakeKey make_key) {
  for (auto [entity, main, config] : gizmos) {
    if (!config.render_layers.intersects(view_layers)) continue;
    const render::GpuLineGizmo* line = line_gizmos.get(config.handle.id());
    if (!line) continue;
    std::optional<typename Pipeline::Key> key = make_key(view_key, config, *line);
    if (!key) continue;
    Item item = proto;
    item.entity = {entity, main};
    item.pipeline = pipelines.specialize(cache, pipeline, *key);
    item.instance_range = {0, 1};
    phase.items.push_back(item);
  }
}

// The last step of a draw function, given what its first three steps left to draw.
inline quorvel_render::render_phase::DrawResult finish_draw(
    quorvel_utils::Result<const render::GpuLineGizmo*, quorvel_render::render_graph::error::DrawError> line,
    quorvel_render::render_phase::TrackedRenderPass& pass, bool joints) {
  if (line.is_err()) return quorvel_utils::Err(line.error());
  if (const render::GpuLineGizmo* l = line.value()) {
    if (joints) {
      render::draw_gizmo_joints(pass, *l);
    } else {
      render::draw_gizmo_segments(pass, *l);
    }
  }
  return {};
}

}  // namespace quorvel_gizmos::line_plugin
