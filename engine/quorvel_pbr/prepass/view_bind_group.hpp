#pragma once
// Bind group 0 of every prepass and shadow draw: the view, the globals and, for views with a
// motion-vector prepass, last frame's view. One resource serves all materials: their view
// layouts are made from equal entries, and layouts equal by value are one.
#include <cstdint>
#include <optional>
#include <vector>

#include "gpu/gpu.hpp"
#include "quorvel_ecs/system/system_param.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_render/render_phase/draw_state.hpp"
#include "quorvel_render/render_resource/resource.hpp"
#include "quorvel_render/renderer/render_device.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_render::globals {
struct GlobalsBuffer;
}
namespace quorvel_render::view::uniforms {
struct ViewUniforms;
}
namespace quorvel_core_pipeline::prepass {
struct PreviousViewUniforms;
}

namespace quorvel_pbr::prepass {

using quorvel_render::render_resource::BindGroup;
using quorvel_render::render_resource::BindGroupLayout;

// The entries of the two view layouts: view (dynamic, 752 bytes), globals (12 bytes) and, with
// motion vectors, the previous view (dynamic, 128 bytes); vertex and fragment stages.
std::vector<gpu::BindGroupLayoutEntry> prepass_view_layout_entries(bool motion_vectors);

struct PrepassViewLayouts {
  BindGroupLayout motion_vectors;     // "prepass_view_layout_motion_vectors"
  BindGroupLayout no_motion_vectors;  // "prepass_view_layout_no_motion_vectors"
  static PrepassViewLayouts create(const quorvel_render::renderer::RenderDevice& device);
};

struct PrepassViewBindGroup {
  std::optional<BindGroup> motion_vectors;     // "prepass_view_motion_vectors_bind_group"
  std::optional<BindGroup> no_motion_vectors;  // "prepass_view_no_motion_vectors_bind_group"
};

// Remakes both groups against this frame's buffers: nothing before the view and globals
// buffers exist; the motion-vector group keeps last frame's while no previous-view buffer does.
void prepare_prepass_view_bind_group(const quorvel_render::renderer::RenderDevice& device,
                                     const PrepassViewLayouts& layouts,
                                     const quorvel_render::view::uniforms::ViewUniforms& view_uniforms,
                                     const quorvel_render::globals::GlobalsBuffer& globals,
                                     const quorvel_core_pipeline::prepass::PreviousViewUniforms& previous,
                                     PrepassViewBindGroup& out);

// Binds the view's group at `index`: with last frame's view when the view has a motion-vector
// prepass and a previous-view offset, with the view offset first; else the view offset alone.
// False (the item is skipped) when the view has no view offset or the group is not made.
bool set_prepass_view_bind_group(const quorvel_ecs::World& world, quorvel_render::render_phase::TrackedRenderPass& pass,
                                 quorvel_ecs::Entity view, std::uint32_t index);
// The same with the groups given (as a draw function fetched them).
bool set_prepass_view_bind_group(const quorvel_ecs::World& world, quorvel_render::render_phase::TrackedRenderPass& pass,
                                 quorvel_ecs::Entity view, std::uint32_t index, const PrepassViewBindGroup& groups);

template <std::uint32_t I>
struct SetPrepassViewBindGroup {
  static bool render(const quorvel_ecs::World& world, quorvel_render::render_phase::TrackedRenderPass& pass,
                     quorvel_ecs::Entity view) {
    return set_prepass_view_bind_group(world, pass, view, I);
  }
};

}  // namespace quorvel_pbr::prepass

QUORVEL_TYPE(quorvel_pbr::prepass::PrepassViewBindGroup);

template <std::uint32_t I>
struct quorvel_utils::TypePathOf<quorvel_pbr::prepass::SetPrepassViewBindGroup<I>> {
  static std::string make() { return "quorvel_pbr::prepass::SetPrepassViewBindGroup<" + std::to_string(I) + ">"; }
};
