#pragma once
// Depth of field's two full-screen passes over a 3D view's main colour: a horizontal and a
// vertical Gaussian blur, or two bokeh passes whose first also writes an auxiliary texture.
// The settings, pipelines, layouts and bind groups the passes use are made by the effect's
// own systems; the node only runs the passes.
#include <array>
#include <optional>
#include <tuple>

#include "quorvel_ecs/query/fetch.hpp"
#include "quorvel_render/render_graph/view_node.hpp"
#include "quorvel_render/render_resource/dynamic_uniform_index.hpp"
#include "quorvel_render/render_resource/pipeline.hpp"
#include "quorvel_render/renderer/render_context.hpp"
#include "quorvel_render/texture/texture_cache.hpp"
#include "quorvel_render/view/uniforms.hpp"
#include "quorvel_render/view/view_depth_texture.hpp"
#include "quorvel_render/view/view_target.hpp"

namespace quorvel_core_pipeline::dof {

using quorvel_ecs::World;
using quorvel_render::render_graph::NodeResult;
using quorvel_render::render_graph::RenderGraphContext;
using quorvel_render::render_resource::BindGroup;
using quorvel_render::render_resource::BindGroupLayout;
using quorvel_render::render_resource::pipeline::CachedRenderPipelineId;
using quorvel_render::renderer::RenderContext;

enum class DepthOfFieldMode : std::uint8_t { Gaussian, Bokeh };

// Gaussian: horizontal then vertical; bokeh: pass 0 then pass 1.
struct DepthOfFieldPipelines {
  DepthOfFieldMode mode = DepthOfFieldMode::Gaussian;
  CachedRenderPipelineId first;
  CachedRenderPipelineId second;

  static DepthOfFieldPipelines gaussian(CachedRenderPipelineId horizontal, CachedRenderPipelineId vertical) {
    return {DepthOfFieldMode::Gaussian, horizontal, vertical};
  }
  static DepthOfFieldPipelines bokeh(CachedRenderPipelineId pass_0, CachedRenderPipelineId pass_1) {
    return {DepthOfFieldMode::Bokeh, pass_0, pass_1};
  }
};

// Single input: view uniforms, depth, colour source; dual input adds the auxiliary texture.
struct ViewDepthOfFieldBindGroupLayouts {
  BindGroupLayout single_input;
  std::optional<BindGroupLayout> dual_input;
};

struct AuxiliaryDepthOfFieldTexture {
  quorvel_render::texture::texture_cache::CachedTexture texture;
};

// The uniform buffer and sampler bound at group 1.
struct DepthOfFieldGlobalBindGroup {
  std::optional<BindGroup> bind_group;
};

// A view's record in the effect's uniform buffer; its layout belongs to the effect.
struct DepthOfFieldUniform {};

// One of the two passes, fixed by the mode.
struct DepthOfFieldPass {
  const char* pass_label;
  const char* view_bind_group_label;
  CachedRenderPipelineId pipeline;
  bool dual_input;
  bool dual_output;
};
std::array<DepthOfFieldPass, 2> depth_of_field_passes(const DepthOfFieldPipelines& pipelines);

struct DepthOfFieldNode {
  using ViewQuery =
      std::tuple<const quorvel_render::view::uniforms::ViewUniformOffset&,
                 const quorvel_render::view::view_target::ViewTarget&, const quorvel_render::view::ViewDepthTexture&,
                 const DepthOfFieldPipelines&, const ViewDepthOfFieldBindGroupLayouts&,
                 const quorvel_render::render_resource::DynamicUniformIndex<DepthOfFieldUniform>&,
                 quorvel_ecs::query::fetch::Option<const AuxiliaryDepthOfFieldTexture&>>;

  NodeResult run(RenderGraphContext& graph, RenderContext& render_context,
                 quorvel_render::render_graph::ViewQueryItem<DepthOfFieldNode> view, const World& world) const;
};

}  // namespace quorvel_core_pipeline::dof

QUORVEL_TYPE(quorvel_core_pipeline::dof::DepthOfFieldPipelines);
QUORVEL_TYPE(quorvel_core_pipeline::dof::ViewDepthOfFieldBindGroupLayouts);
QUORVEL_TYPE(quorvel_core_pipeline::dof::AuxiliaryDepthOfFieldTexture);
QUORVEL_TYPE(quorvel_core_pipeline::dof::DepthOfFieldGlobalBindGroup);
QUORVEL_TYPE(quorvel_core_pipeline::dof::DepthOfFieldUniform);
QUORVEL_TYPE(quorvel_core_pipeline::dof::DepthOfFieldNode);
