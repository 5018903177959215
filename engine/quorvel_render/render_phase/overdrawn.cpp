/*
 * Compares two cached pipelines and decides whether a second draw of one mesh replaces what the
 * first wrote, so that the first can be left out. draws_over fetches both descriptors and states
 * from the cache, then tests vertex stage, rasterisation, depth, stencil, multisampling and colour
 * targets in turn. The first test that fails answers false, which merely keeps a draw. The helpers
 * above it are plain comparisons that hold no state.
 */
#include "quorvel_render/render_phase/overdrawn.hpp"

#include "quorvel_render/render_resource/pipeline_cache.hpp"

namespace quorvel_render::render_phase::overdrawn {

namespace {
using render_resource::pipeline_cache::CachedPipelineState;

bool same(const gpu::VertexAttribute& a, const gpu::VertexAttribute& b) {
  return a.format == b.format && a.offset == b.offset && a.shader_location == b.shader_location;
}
// Attributes are matched by position, so the same set listed in another order counts as different.
// The size check must come first, as the loop indexes both lists by one counter.
bool same(const gpu::VertexBufferLayout& a, const gpu::VertexBufferLayout& b) {
  if (a.array_stride != b.array_stride || a.step_mode != b.step_mode || a.attributes.size() != b.attributes.size())
    return false;
  for (std::size_t i = 0; i < a.attributes.size(); ++i)
    if (!same(a.attributes[i], b.attributes[i])) return false;
  return true;
}
bool same(const render_resource::pipeline::VertexState& a, const render_resource::pipeline::VertexState& b) {
  if (!(a.shader == b.shader) || a.shader_defs != b.shader_defs || a.entry_point != b.entry_point ||
      a.buffers.size() != b.buffers.size())
    return false;
  for (std::size_t i = 0; i < a.buffers.size(); ++i)
    if (!same(a.buffers[i], b.buffers[i])) return false;
  return true;
}
// Whether `later` rasterises every triangle `earlier` does, to the same samples: culling only
// drops triangles, so a later draw that culls none (a material's plain depth-only shadow) keeps
// every one a culling earlier draw keeps.
bool covers(const gpu::PrimitiveState& earlier, const gpu::PrimitiveState& later) {
  // Culling is the one field allowed to differ, and in one direction: back-face culling then none
  // passes, none then back-face culling fails.
  return earlier.topology == later.topology && earlier.strip_index_format == later.strip_index_format &&
         earlier.front_face == later.front_face &&
         (earlier.cull_mode == later.cull_mode || !later.cull_mode) &&
         earlier.unclipped_depth == later.unclipped_depth && earlier.polygon_mode == later.polygon_mode &&
         earlier.conservative == later.conservative;
}
// With Keep on all three outcomes, the stencil value survives whichever way the stencil and depth
// tests go.
bool keeps_stencil(const gpu::StencilFaceState& f) {
  using gpu::StencilOperation;
  return f.fail_op == StencilOperation::Keep && f.depth_fail_op == StencilOperation::Keep &&
         f.pass_op == StencilOperation::Keep;
}
// Bias has to match as well, since it shifts the depth that the later draw is tested with.
bool same(const gpu::DepthStencilState& a, const gpu::DepthStencilState& b) {
  return a.format == b.format && a.depth_write_enabled == b.depth_write_enabled &&
         a.depth_compare == b.depth_compare && a.bias.constant == b.bias.constant &&
         a.bias.slope_scale == b.bias.slope_scale && a.bias.clamp == b.bias.clamp;
}
}  // namespace

bool draws_over(const PipelineCache& cache, CachedRenderPipelineId earlier, CachedRenderPipelineId later) {
  const auto* a = cache.get_render_pipeline_descriptor(earlier);
  const auto* b = cache.get_render_pipeline_descriptor(later);
  // A later draw without a built pipeline could not replace anything, so leaving out the earlier
  // one would leave a hole.
  if (!a || !b || !cache.get_render_pipeline(earlier) || !cache.get_render_pipeline(later)) return false;
  const CachedPipelineState& sa = cache.get_state(earlier.id);
  const CachedPipelineState& sb = cache.get_state(later.id);
  // Positions must follow from the mesh and the view alone, the same in both draws.
  if (!same(a->vertex, b->vertex) || sa.vertex_traits.max_group > 1 || !a->push_constant_ranges.empty() ||
      !b->push_constant_ranges.empty())
    return false;
  if (!covers(a->primitive, b->primitive)) return false;
  if (!a->depth_stencil || !b->depth_stencil || !same(*a->depth_stencil, *b->depth_stencil)) return false;
  const gpu::DepthStencilState& ds = *a->depth_stencil;
  // With equal depths, say 0.5 against a stored 0.5, greater-or-equal lets the later draw through;
  // a strict greater would reject it.
  if (!ds.depth_write_enabled || ds.depth_compare != gpu::CompareFunction::GreaterEqual) return false;
  // A zero write mask passes whatever the operations are, as no stencil bit can change.
  for (const auto* d : {&a->depth_stencil->stencil, &b->depth_stencil->stencil})
    if (d->write_mask != 0 && (!keeps_stencil(d->front) || !keeps_stencil(d->back))) return false;
  // Alpha to coverage makes the covered samples depend on the fragment's alpha, so equal geometry
  // would no longer mean equal samples.
  if (a->multisample.count != b->multisample.count || a->multisample.mask != b->multisample.mask ||
      a->multisample.alpha_to_coverage_enabled || b->multisample.alpha_to_coverage_enabled)
    return false;
  // A depth-only draw has no fragment stage.
  if ((a->fragment && !sa.fragment_traits.writes_only_outputs) || (b->fragment && !sb.fragment_traits.writes_only_outputs))
    return false;
  // Gives a depth-only draw an empty target list. As the earlier draw it passes the loop at once;
  // as the later one it fails against any earlier draw with target slots.
  static const std::vector<std::optional<gpu::ColorTargetState>> none;
  const auto& ta = a->fragment ? a->fragment->targets : none;
  const auto& tb = b->fragment ? b->fragment->targets : none;
  if (tb.size() < ta.size()) return false;
  for (std::size_t i = 0; i < ta.size(); ++i) {
    if (!ta[i]) continue;
    // The earlier target's own blend and write mask don't matter, because a full unblended write
    // discards its result.
    if (!tb[i] || tb[i]->format != ta[i]->format || tb[i]->blend || tb[i]->write_mask != gpu::ColorWrites::ALL)
      return false;
  }
  return true;
}

}  // namespace quorvel_render::render_phase::overdrawn
