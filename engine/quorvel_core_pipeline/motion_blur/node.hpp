#pragma once
// The motion-blur pass of a 3D view: reads the current main texture with the view's depth and
// motion-vector prepass textures and writes the blurred picture into the other main texture.
#include <tuple>

#include "quorvel_core_pipeline/motion_blur/pipeline.hpp"
#include "quorvel_core_pipeline/prepass.hpp"
#include "quorvel_render/render_graph/view_node.hpp"
#include "quorvel_render/render_resource/dynamic_uniform_index.hpp"
#include "quorvel_render/renderer/render_context.hpp"
#include "quorvel_render/view/msaa.hpp"
#include "quorvel_render/view/view_target.hpp"

namespace quorvel_core_pipeline::motion_blur::node {

struct MotionBlurNode {
  using ViewQuery = std::tuple<const quorvel_render::view::view_target::ViewTarget&, const MotionBlurPipelineId&,
                               const prepass::ViewPrepassTextures&, const MotionBlur&,
                               const quorvel_render::render_resource::DynamicUniformIndex<MotionBlur>&,
                               const quorvel_render::view::Msaa&>;
  quorvel_render::render_graph::NodeResult run(quorvel_render::render_graph::RenderGraphContext& graph,
                                               quorvel_render::renderer::RenderContext& render_context,
                                               quorvel_render::render_graph::ViewQueryItem<MotionBlurNode> view,
                                               const quorvel_ecs::World& world) const;
};

}  // namespace quorvel_core_pipeline::motion_blur::node

QUORVEL_TYPE(quorvel_core_pipeline::motion_blur::node::MotionBlurNode);

namespace quorvel_core_pipeline::motion_blur {
using node::MotionBlurNode;
}  // namespace quorvel_core_pipeline::motion_blur
