#include "quorvel_pbr/render/light/shadow_phase.hpp"

#include "quorvel_core_pipeline/prepass.hpp"
#include "quorvel_render/render_resource/pipeline_cache.hpp"

namespace quorvel_pbr::render::light {

std::strong_ordering ShadowBinKey::operator<=>(const ShadowBinKey& other) const {
  if (auto c = pipeline.id <=> other.pipeline.id; c != 0) return c;
  if (auto c = draw_function.index <=> other.draw_function.index; c != 0) return c;
  if (auto c = quorvel_core_pipeline::prepass::compare_asset_ids(asset_id, other.asset_id); c != 0) return c;
  const bool a = material_bind_group_id.has_value(), b = other.material_bind_group_id.has_value();
  if (a != b) return a ? std::strong_ordering::greater : std::strong_ordering::less;
  if (!a) return std::strong_ordering::equal;
  return material_bind_group_id->value <=> other.material_bind_group_id->value;
}

bool reads_no_material(const quorvel_render::render_resource::pipeline_cache::PipelineCache& cache,
                       quorvel_render::render_resource::pipeline::CachedRenderPipelineId pipeline) {
  using quorvel_render::render_resource::pipeline_cache::CachedPipelineState;
  const auto* descriptor = cache.get_render_pipeline_descriptor(pipeline);
  if (!descriptor || !cache.get_render_pipeline(pipeline)) return false;
  const CachedPipelineState& state = cache.get_state(pipeline.id);
  if (state.kind != CachedPipelineState::Kind::Ok || !descriptor->push_constant_ranges.empty()) return false;
  // Group 0 is the view's and group 1 the mesh's.
  return state.vertex_traits.max_group <= 1 && (!descriptor->fragment || state.fragment_traits.max_group <= 1);
}

}  // namespace quorvel_pbr::render::light

std::size_t std::hash<quorvel_pbr::render::light::ShadowBinKey>::operator()(
    const quorvel_pbr::render::light::ShadowBinKey& k) const {
  std::size_t h = std::hash<std::size_t>{}(k.pipeline.id);
  auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
  mix(k.draw_function.index);
  mix(k.asset_id.hash());
  mix(k.material_bind_group_id ? std::size_t(k.material_bind_group_id->value) + 1 : 0);
  return h;
}
