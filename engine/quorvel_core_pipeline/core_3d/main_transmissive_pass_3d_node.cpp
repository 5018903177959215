#include "quorvel_core_pipeline/core_3d/main_transmissive_pass_3d_node.hpp"

#include "quorvel_core_pipeline/phase_pass.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_core_pipeline::core_3d::main_transmissive_pass_3d_node {

namespace {
constexpr const char* kTarget = "quorvel_core_pipeline::core_3d::main_transmissive_pass_3d_node";
}

quorvel_render::render_graph::NodeResult MainTransmissivePass3dNode::run(
    quorvel_render::render_graph::RenderGraphContext& graph, quorvel_render::renderer::RenderContext& render_context,
    quorvel_render::render_graph::ViewQueryItem<MainTransmissivePass3dNode> view,
    const quorvel_ecs::World& world) const {
  const quorvel_ecs::Entity view_entity = graph.view_entity();
  const auto& [camera, camera_3d, target, transmission, depth] = view;
  const auto* phase_ptr = phase_pass::view_sorted_phase<Transmissive3d>(world, view_entity);
  if (!phase_ptr) return {};
  const auto& phase = *phase_ptr;
  const quorvel_math::UVec2 size = camera.physical_target_size.value_or(quorvel_math::UVec2{0, 0});

  // Taken before the emptiness test, so an empty phase still marks the textures as used; every
  // step reuses the same load and store ops. Taking a resolving attachment drops a deferred
  // write, which an empty phase must record instead, having no pass to resolve in.
  if (phase.items.empty()) target.settle();
  gpu::RenderPassDescriptor desc;
  desc.label = "main_transmissive_pass_3d";
  desc.color_attachments = {target.get_color_attachment()};
  desc.depth_stencil_attachment = depth.get_attachment(gpu::StoreOp::Store);
  if (phase.items.empty()) return {};

  auto draw_range = [&](std::size_t begin, std::size_t end) {
    auto pass = phase_pass::begin_pass(render_context, desc, camera.viewport, false);
    phase_pass::draw_sorted_range(phase, begin, end, pass, world, view_entity, kTarget,
                                  "Error encountered while rendering the transmissive phase ");
    phase_pass::end_pass(render_context, pass, false);
  };

  const std::size_t steps = camera_3d.screen_space_specular_transmission_steps;
  if (steps == 0) {
    draw_range(0, phase.items.size());
    return {};
  }
  if (!transmission) quorvel_utils::panic("`ViewTransmissionTexture` should exist at this point");
  for (auto [begin, end] : transmissive_batch_steps(phase.items, steps)) {
    // The copy always spans the whole physical target, whatever the viewport.
    const auto& source = target.current().texture.texture;
    render_context.command_encoder().copy_texture_to_texture(
        gpu::TexelCopyTextureInfo{source.gpu(), 0, {0, 0, 0}, gpu::TextureAspect::All},
        gpu::TexelCopyTextureInfo{transmission->texture.gpu(), 0, {0, 0, 0}, gpu::TextureAspect::All},
        gpu::Extent3d{size.x, size.y, 1});
    draw_range(begin, end);
    // A clear on a later step would wipe what the earlier steps drew.
    if (desc.color_attachments[0]) desc.color_attachments[0]->load = gpu::LoadOp::Load;
    if (desc.depth_stencil_attachment) desc.depth_stencil_attachment->depth_load = gpu::LoadOp::Load;
  }
  return {};
}

}  // namespace quorvel_core_pipeline::core_3d::main_transmissive_pass_3d_node
