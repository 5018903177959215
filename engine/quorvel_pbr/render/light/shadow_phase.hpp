#pragma once
// The shadow phase: one binned phase per shadow view, whose bins group casters by pipeline,
// draw function, mesh and material bind group.
#include <compare>
#include <cstddef>
#include <functional>
#include <optional>

#include "quorvel_asset/id.hpp"
#include "quorvel_render/render_phase/draw.hpp"
#include "quorvel_render/render_phase/phase.hpp"
#include "quorvel_render/render_resource/pipeline.hpp"
#include "quorvel_render/render_resource/resource.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_render::render_resource::pipeline_cache {
class PipelineCache;
}

namespace quorvel_pbr::render::light {

// Ordered field by field. The material's bind group is part of the key so that casters sharing
// a mesh but not a material (alpha-masked ones read the material's texture) never share a draw;
// it is left out for casters whose pipeline reads no material (see `reads_no_material`).
struct ShadowBinKey {
  quorvel_render::render_resource::pipeline::CachedRenderPipelineId pipeline;
  quorvel_render::render_phase::DrawFunctionId draw_function;
  quorvel_asset::id::UntypedAssetId asset_id;
  std::optional<quorvel_render::render_resource::BindGroupId> material_bind_group_id;

  bool operator==(const ShadowBinKey&) const = default;
  std::strong_ordering operator<=>(const ShadowBinKey& other) const;
};

struct Shadow : quorvel_render::render_phase::BinnedPhaseItem<Shadow, ShadowBinKey> {};

// Whether a made caster pipeline reads no bind group past the view's and the mesh's (a
// depth-only draw of an opaque material): casters of one mesh then give the same depths
// whatever their materials, so they may share one instanced draw. False until it is made.
bool reads_no_material(const quorvel_render::render_resource::pipeline_cache::PipelineCache& cache,
                       quorvel_render::render_resource::pipeline::CachedRenderPipelineId pipeline);

using ShadowPhases = quorvel_render::render_phase::ViewBinnedRenderPhases<Shadow>;

}  // namespace quorvel_pbr::render::light

QUORVEL_TYPE(quorvel_pbr::render::light::ShadowBinKey);
QUORVEL_TYPE(quorvel_pbr::render::light::Shadow);

template <>
struct std::hash<quorvel_pbr::render::light::ShadowBinKey> {
  std::size_t operator()(const quorvel_pbr::render::light::ShadowBinKey& k) const;
};
