/*
 * Makes the bind group layouts and bind groups that give prepass shaders their view data, in one
 * form with last frame's view and one without. The layouts are created first,
 * prepare_prepass_view_bind_group then builds the groups over the current uniform buffers, and
 * set_prepass_view_bind_group binds the fitting one while drawing. One group serves many views,
 * because each view's record is picked by a dynamic offset stored on its entity.
 */
#include "quorvel_pbr/prepass/view_bind_group.hpp"

#include "quorvel_core_pipeline/prepass.hpp"
#include "quorvel_render/globals.hpp"
#include "quorvel_render/view/uniforms.hpp"

namespace quorvel_pbr::prepass {

using quorvel_core_pipeline::prepass::MotionVectorPrepass;
using quorvel_core_pipeline::prepass::PREVIOUS_VIEW_UNIFORM_SIZE;
using quorvel_core_pipeline::prepass::PreviousViewUniformOffset;
using quorvel_render::view::uniforms::VIEW_UNIFORM_SIZE;
using quorvel_render::view::uniforms::ViewUniformOffset;

namespace {
// Used only in the layout entry; the bind group gives no size for this buffer.
constexpr std::uint64_t GLOBALS_UNIFORM_SIZE = 12;
}

std::vector<gpu::BindGroupLayoutEntry> prepass_view_layout_entries(bool motion_vectors) {
  using E = gpu::BindGroupLayoutEntry;
  const auto stages = gpu::ShaderStages::VERTEX | gpu::ShaderStages::FRAGMENT;
  // Bindings 0 and 2 take a dynamic offset and binding 1 does not, so the offset lists passed at
  // draw time must hold one value for each of the former, in binding order.
  std::vector<E> entries = {E::uniform(0, stages, true, VIEW_UNIFORM_SIZE),
                            E::uniform(1, stages, false, GLOBALS_UNIFORM_SIZE)};
  if (motion_vectors) entries.push_back(E::uniform(2, stages, true, PREVIOUS_VIEW_UNIFORM_SIZE));
  return entries;
}

PrepassViewLayouts PrepassViewLayouts::create(const quorvel_render::renderer::RenderDevice& device) {
  gpu::BindGroupLayoutDescriptor with{"prepass_view_layout_motion_vectors", prepass_view_layout_entries(true)};
  gpu::BindGroupLayoutDescriptor without{"prepass_view_layout_no_motion_vectors", prepass_view_layout_entries(false)};
  // The motion-vector layout first, as every material makes them.
  BindGroupLayout motion = device.create_bind_group_layout(with);
  return PrepassViewLayouts{std::move(motion), device.create_bind_group_layout(without)};
}

void prepare_prepass_view_bind_group(const quorvel_render::renderer::RenderDevice& device,
                                     const PrepassViewLayouts& layouts,
                                     const quorvel_render::view::uniforms::ViewUniforms& view_uniforms,
                                     const quorvel_render::globals::GlobalsBuffer& globals,
                                     const quorvel_core_pipeline::prepass::PreviousViewUniforms& previous,
                                     PrepassViewBindGroup& out) {
  const auto& view_buffer = view_uniforms.uniforms.buffer;
  // Leaves the groups in `out` as they were when either buffer is not there yet.
  if (!view_buffer || !globals.buffer) return;
  // The range covers a single view record, not the whole buffer, because the dynamic offset moves
  // it along; a range over the whole buffer would run past the end at any offset above zero.
  const gpu::BindGroupEntry view_entry{0, gpu::BufferBinding{view_buffer->gpu(), 0, VIEW_UNIFORM_SIZE}};
  const gpu::BindGroupEntry globals_entry{1, gpu::BufferBinding{globals.buffer->gpu(), 0, std::nullopt}};
  out.no_motion_vectors = device.create_bind_group(
      {"prepass_view_no_motion_vectors_bind_group", layouts.no_motion_vectors.gpu(), {view_entry, globals_entry}});
  // Without a previous-view buffer only the smaller group is renewed, and `out.motion_vectors`
  // keeps its earlier value.
  if (const auto& previous_buffer = previous.uniforms.buffer) {
    const gpu::BindGroupEntry previous_entry{2,
                                             gpu::BufferBinding{previous_buffer->gpu(), 0, PREVIOUS_VIEW_UNIFORM_SIZE}};
    out.motion_vectors = device.create_bind_group({"prepass_view_motion_vectors_bind_group",
                                                    layouts.motion_vectors.gpu(),
                                                    {view_entry, globals_entry, previous_entry}});
  }
}

bool set_prepass_view_bind_group(const quorvel_ecs::World& world, quorvel_render::render_phase::TrackedRenderPass& pass,
                                 quorvel_ecs::Entity view, std::uint32_t index) {
  // Looks the groups up for callers that do not hold them; a world without the resource gives
  // false and binds nothing.
  const auto* groups = world.get_resource<PrepassViewBindGroup>();
  return groups && set_prepass_view_bind_group(world, pass, view, index, *groups);
}

bool set_prepass_view_bind_group(const quorvel_ecs::World& world, quorvel_render::render_phase::TrackedRenderPass& pass,
                                 quorvel_ecs::Entity view, std::uint32_t index, const PrepassViewBindGroup& groups_of) {
  const PrepassViewBindGroup* groups = &groups_of;
  // A view with no offset has no record to point at, so nothing is bound.
  const auto* view_offset = world.get<ViewUniformOffset>(view);
  if (!view_offset) return false;
  const auto* previous_offset = world.get<PreviousViewUniformOffset>(view);
  // Both the offset and the marker are needed; a view with just one of them gets the group without
  // motion vectors.
  if (previous_offset && world.get<MotionVectorPrepass>(view)) {
    // There is no falling back to the smaller group, since it lacks binding 2, which the
    // motion-vector layout requires.
    if (!groups->motion_vectors) return false;
    // The view's offset goes first for binding 0, then the previous view's for binding 2; swapped,
    // each binding would read at the other's offset.
    const std::uint32_t offsets[] = {view_offset->offset, previous_offset->offset};
    pass.set_bind_group(index, *groups->motion_vectors, offsets);
    return true;
  }
  if (!groups->no_motion_vectors) return false;
  const std::uint32_t offsets[] = {view_offset->offset};
  pass.set_bind_group(index, *groups->no_motion_vectors, offsets);
  return true;
}

}  // namespace quorvel_pbr::prepass
