/*
 * Finds out whether a frame can sample the point or the directional shadow maps by looking at the
 * shaders of what it draws. `shadow_map_reads` sends one `Scan` through the binned and then the
 * sorted 3D phases, and each phase hands its views to `view` and its pipelines to `pipeline`. All
 * of them add to the shared `reads`, whose flags only go from false to true, so the order of
 * phases does not change the answer. Whatever cannot be inspected counts as reading both.
 */
#include "quorvel_pbr/render/light/shadow_reads.hpp"

#include <vector>

#include "quorvel_core_pipeline/core_3d.hpp"
#include "quorvel_core_pipeline/deferred.hpp"
#include "quorvel_core_pipeline/prepass.hpp"
#include "quorvel_pbr/ssr/ssr.hpp"
#include "quorvel_pbr/volumetric_fog/render.hpp"
#include "quorvel_render/render_phase/overdrawn.hpp"
#include "quorvel_render/render_phase/phase.hpp"
#include "quorvel_render/render_resource/pipeline_cache.hpp"

namespace quorvel_pbr::render::light {

namespace {
using quorvel_render::render_resource::pipeline::CachedRenderPipelineId;
using quorvel_render::render_resource::pipeline_cache::PipelineCache;

struct Scan {
  const quorvel_ecs::World& world;
  const PipelineCache& cache;
  ShadowMapReads reads;

  bool done() const { return reads.point && reads.directional; }

  // A pipeline the cache cannot return yet has no known shader traits, so it sets both flags;
  // leaving it out could report no reads for a frame that needs the maps.
  void pipeline(CachedRenderPipelineId id) {
    if (!cache.get_render_pipeline(id)) {
      reads = {true, true};
      return;
    }
    const auto& state = cache.get_state(id.id);
    const auto* descriptor = cache.get_render_pipeline_descriptor(id);
    auto stage = [&](const quorvel_render::render_resource::shader_traits::ShaderTraits& t) {
      reads.point = reads.point || t.reaches_binding(0, POINT_SHADOW_TEXTURE_BINDING);
      reads.directional = reads.directional || t.reaches_binding(0, DIRECTIONAL_SHADOW_TEXTURE_BINDING);
    };
    stage(state.vertex_traits);
    // A depth-only pipeline has no fragment stage to read anything.
    if (!descriptor || descriptor->fragment) stage(state.fragment_traits);
  }

  // Passes tied to the view read the maps whatever its phase items are, so this counts even when
  // the phase is empty. Fog counts only with at least one entry.
  void view(quorvel_ecs::Entity v) {
    const auto* fog = world.get<::quorvel_pbr::volumetric_fog::render::ViewVolumetricFog>(v);
    if (world.get<quorvel_core_pipeline::prepass::DeferredPrepass>(v) ||
        world.get<::quorvel_pbr::ssr::ScreenSpaceReflectionsUniform>(v) || (fog && !fog->entries.empty()))
      reads = {true, true};
  }

  template <class P>
  void binned(bool skip_overdrawn) {
    const auto* phases = world.get_resource<quorvel_render::render_phase::ViewBinnedRenderPhases<P>>();
    if (!phases) return;
    for (const auto& [v, phase] : phases->phases) {
      view(v);
      std::vector<bool> skip;
      if (skip_overdrawn) skip = quorvel_render::render_phase::overdrawn::overdrawn_bins(phase, cache);
      // `skip` stays empty when overdrawn bins are not asked for, and an index past its end counts
      // as drawn, so a short mask never hides a bin.
      for (std::size_t i = 0; i < phase.batchable_keys.size() && !done(); ++i)
        if (i >= skip.size() || !skip[i]) pipeline(phase.batchable_keys[i].pipeline);
      for (const auto& key : phase.unbatchable_keys) pipeline(key.pipeline);
      for (const auto& [key, entity] : phase.non_mesh_entries) pipeline(key.pipeline);
      if (done()) return;
    }
  }

  template <class P>
  void sorted() {
    const auto* phases = world.get_resource<quorvel_render::render_phase::ViewSortedRenderPhases<P>>();
    if (!phases) return;
    for (const auto& [v, phase] : phases->phases) {
      view(v);
      for (const auto& item : phase.items) {
        if (done()) return;
        pipeline(item.cached_pipeline());
      }
    }
  }
};
}  // namespace

ShadowMapReads shadow_map_reads(const quorvel_ecs::World& render_world) {
  const auto* cache = render_world.get_resource<PipelineCache>();
  // Without a cache no pipeline can be looked up, so both kinds are reported as read.
  if (!cache) return {true, true};
  namespace c3 = quorvel_core_pipeline::core_3d;
  namespace pre = quorvel_core_pipeline::prepass;
  namespace def = quorvel_core_pipeline::deferred;
  Scan scan{render_world, *cache, {}};
  // The main opaque pass leaves out the bins drawn over; the other phases draw every bin.
  scan.binned<c3::Opaque3d>(true);
  scan.binned<c3::AlphaMask3d>(false);
  scan.binned<pre::Opaque3dPrepass>(false);
  scan.binned<pre::AlphaMask3dPrepass>(false);
  scan.binned<def::Opaque3dDeferred>(false);
  scan.binned<def::AlphaMask3dDeferred>(false);
  scan.sorted<c3::Transmissive3d>();
  scan.sorted<c3::Transparent3d>();
  return scan.reads;
}

}  // namespace quorvel_pbr::render::light
