#include "quorvel_pbr/render/light/shadow_pass.hpp"

#include <memory>
#include <utility>

#include "quorvel_core_pipeline/render_world.hpp"
#include "quorvel_pbr/light.hpp"
#include "quorvel_pbr/render/light/shadow_reads.hpp"
#include "quorvel_render/diagnostic.hpp"
#include "quorvel_render/render_phase/draw.hpp"
#include "quorvel_render/render_phase/overdrawn.hpp"
#include "quorvel_render/render_resource/pipeline_cache.hpp"
#include "quorvel_utils/log.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_pbr::render::light {

quorvel_render::render_graph::NodeResult ShadowPassNode::run(quorvel_render::render_graph::RenderGraphContext& graph,
                                                             quorvel_render::renderer::RenderContext& render_context,
                                                             const quorvel_ecs::World& world) {
  using quorvel_render::diagnostic::SpanKind;
  std::shared_ptr<quorvel_render::diagnostic::DiagnosticsRecorder> recorder = render_context.diagnostic_recorder();
  const quorvel_ecs::Entity view = graph.view_entity();
  const auto* phases = world.get_resource<ShadowPhases>();
  if (!phases) return {};
  if (recorder) recorder->begin_span(SpanKind::CommandEncoder, "shadows");
  // Maps nothing reads this frame are left undrawn where the application allows it.
  ShadowMapReads reads{true, true};
  if (const auto* when_read = world.get_resource<quorvel_pbr::light::ShadowMapsWhenRead>();
      when_read && when_read->enabled)
    reads = shadow_map_reads(world);
  if (const auto* lights = world.get<ViewLightEntities>(view)) {
    for (quorvel_ecs::Entity light_view : lights->light_views) {
      auto found = phases->phases.find(light_view);
      if (found == phases->phases.end()) continue;
      if (const auto* light = world.get<LightEntity>(light_view)) {
        const bool point = std::holds_alternative<LightEntity::Point>(light->value);
        if (!(point ? reads.point : reads.directional)) continue;
      }
      const ShadowView* shadow_view = world.get<ShadowView>(light_view);
      if (!shadow_view) quorvel_utils::panic("shadow view with a phase but no ShadowView");
      // Taken now, in graph order, so the pass queued first clears the layer.
      gpu::RenderPassDepthStencilAttachment depth =
          shadow_view->depth_attachment.depth_attachment_for_pass(gpu::StoreOp::Store);
      render_context.flush_encoder();
      render_context.add_command_buffer_generation_task(
          [depth = std::move(depth), label = shadow_view->pass_label, phase = &found->second, world = &world,
           light_view, recorder](quorvel_render::renderer::RenderDevice device) mutable {
            gpu::CommandEncoder encoder = device.create_command_encoder("shadow_pass_command_encoder");
            {
              gpu::RenderPassDescriptor desc;
              desc.label = label;
              desc.depth_stencil_attachment = depth;
              quorvel_render::render_phase::TrackedRenderPass pass(device.limits(), encoder.begin_render_pass(desc));
              quorvel_render::diagnostic::begin_pass_span(recorder, pass.pass(), label);
              const auto& functions =
                  quorvel_core_pipeline::render_world::require<quorvel_render::render_phase::DrawFunctions<Shadow>>(*world);
              // A caster drawn again with the same depths (one mesh under two materials) keeps one draw.
              std::vector<bool> skip;
              if (const auto* cache =
                      world->get_resource<quorvel_render::render_resource::pipeline_cache::PipelineCache>())
                skip = quorvel_render::render_phase::overdrawn::overdrawn_bins(*phase, *cache);
              auto r = quorvel_render::render_phase::render_binned_phase<Shadow>(*phase, functions, pass, *world,
                                                                                 light_view, &skip);
              if (r.is_err()) {
                QUORVEL_ERROR("quorvel_pbr::render::light", kShadowPhaseErrorMessage, r.error().debug_format());
              }
              quorvel_render::diagnostic::end_pass_span(recorder, pass.pass());
              pass.end();
            }
            return encoder.finish();
          });
    }
  }
  if (recorder) {
    render_context.command_encoder();
    recorder->end_span();
  }
  return {};
}

}  // namespace quorvel_pbr::render::light
