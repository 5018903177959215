#pragma once
// Renders a 3D camera's shadow maps before its main passes: one depth-only pass per shadow view
// that has a phase, each recorded in a task of its own so that they may record in parallel.
#include <string>

#include "quorvel_ecs/world.hpp"
#include "quorvel_pbr/render/light/shadow_phase.hpp"
#include "quorvel_pbr/render/light/shadow_views.hpp"
#include "quorvel_render/render_graph/context.hpp"
#include "quorvel_render/render_graph/node.hpp"
#include "quorvel_render/renderer/render_context.hpp"

namespace quorvel_pbr::render::light {

class ShadowPassNode final : public quorvel_render::render_graph::RenderGraphNodeBase<ShadowPassNode> {
 public:
  quorvel_render::render_graph::NodeResult run(quorvel_render::render_graph::RenderGraphContext& graph,
                                               quorvel_render::renderer::RenderContext& render_context,
                                               const quorvel_ecs::World& world) override;
};

inline constexpr const char* kShadowPhaseErrorMessage = "Error encountered while rendering the shadow phase ";

}  // namespace quorvel_pbr::render::light

QUORVEL_TYPE(quorvel_pbr::render::light::ShadowPassNode);
