#pragma once
// Draws a 3D view's opaque and alpha-mask prepass phases into its prepass colour textures and
// depth texture, then copies the depth into the prepass depth texture unless the deferred
// prepass does that later.
#include <array>
#include <functional>
#include <optional>
#include <tuple>

#include "quorvel_core_pipeline/prepass.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/render_graph/view_node.hpp"
#include "quorvel_render/renderer/render_context.hpp"
#include "quorvel_render/view/uniforms.hpp"
#include "quorvel_render/view/view_depth_texture.hpp"

namespace quorvel_core_pipeline::prepass::node {

using quorvel_ecs::World;
using quorvel_ecs::query::fetch::Has;
using quorvel_render::render_graph::NodeResult;
using quorvel_render::render_graph::RenderGraphContext;
using quorvel_render::renderer::RenderContext;

// The four colour slots the prepass and the deferred prepass share: normals, motion vectors,
// G-buffer, lighting-pass id. All empty means a depth-only pass.
using PrepassColorSlots = std::array<std::optional<gpu::RenderPassColorAttachment>, 4>;

// Takes each present attachment (consuming its first-use flag) in slot order.
PrepassColorSlots prepass_color_slots(const ViewPrepassTextures& textures, bool with_deferred);
// The slot list as the render pass gets it: empty when every slot is.
std::vector<std::optional<gpu::RenderPassColorAttachment>> pass_color_list(const PrepassColorSlots& slots);

// Copies the view's depth into the prepass depth texture, when the view has one.
std::function<void(gpu::CommandEncoder&)> copy_depth(const quorvel_render::view::ViewDepthTexture& view_depth,
                                                     const ViewPrepassTextures& textures);

struct PrepassNode {
  using ViewQuery = std::tuple<quorvel_ecs::Entity, const quorvel_render::camera::ExtractedCamera&,
                               const quorvel_render::view::ViewDepthTexture&, const ViewPrepassTextures&,
                               const quorvel_render::view::uniforms::ViewUniformOffset&, Has<DeferredPrepass>>;

  NodeResult run(RenderGraphContext& graph, RenderContext& render_context,
                 quorvel_render::render_graph::ViewQueryItem<PrepassNode> view, const World& world) const;
};

}  // namespace quorvel_core_pipeline::prepass::node

QUORVEL_TYPE(quorvel_core_pipeline::prepass::node::PrepassNode);

namespace quorvel_core_pipeline::prepass {
using node::PrepassNode;
}  // namespace quorvel_core_pipeline::prepass
