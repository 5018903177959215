#pragma once
// The 3D camera pipeline: its sub-graph labels, the camera component, the main phase items
// drawn by the opaque, transmissive and transparent passes, and the per-view transmission
// texture.
#include <cstdint>

#include "quorvel_core_pipeline/core_3d/camera_3d.hpp"
#include "quorvel_core_pipeline/core_3d/labels.hpp"
#include "quorvel_core_pipeline/prepass.hpp"
#include "quorvel_render/render_phase/draw.hpp"
#include "quorvel_render/render_phase/phase.hpp"
#include "quorvel_render/render_resource/pipeline.hpp"
#include "quorvel_render/render_resource/resource.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_core_pipeline::core_3d {

using quorvel_render::render_phase::DrawExtraIndex;
using quorvel_render::render_phase::DrawFunctionId;
using quorvel_render::render_phase::EntityPair;
using quorvel_render::render_phase::InstanceRange;
using quorvel_render::render_resource::pipeline::CachedRenderPipelineId;

using prepass::MaterialMeshBinKey;

// The opaque phase's bin key: the material and mesh key, then the lightmap image; an absent
// lightmap orders first.
struct Opaque3dBinKey {
  CachedRenderPipelineId pipeline;
  DrawFunctionId draw_function;
  quorvel_asset::id::UntypedAssetId asset_id;
  std::optional<quorvel_render::render_resource::BindGroupId> material_bind_group_id;
  std::optional<quorvel_asset::id::UntypedAssetId> lightmap_image;

  bool operator==(const Opaque3dBinKey&) const = default;
  std::strong_ordering operator<=>(const Opaque3dBinKey& other) const;
};

struct Opaque3d : quorvel_render::render_phase::BinnedPhaseItem<Opaque3d, Opaque3dBinKey> {};
struct AlphaMask3d : quorvel_render::render_phase::BinnedPhaseItem<AlphaMask3d, MaterialMeshBinKey> {};

// An item of a sorted 3D phase; `distance` orders the phase (ascending, stable).
template <class Self>
struct SortedItem3d {
  EntityPair entity;
  CachedRenderPipelineId pipeline;
  DrawFunctionId draw_function;
  float distance = 0.0f;
  InstanceRange instance_range{0, 1};
  DrawExtraIndex extra_index = DrawExtraIndex::none();

  float sort_key() const { return distance; }
  quorvel_render::sync_world::MainEntity main_entity() const { return entity.main_entity; }
  CachedRenderPipelineId cached_pipeline() const { return pipeline; }
};

// Sampling the view behind them; drawn in steps, each after a copy of the colour so far.
struct Transmissive3d : SortedItem3d<Transmissive3d> {
  static constexpr bool ALLOWS_AUTO_BATCHING = false;
};
struct Transparent3d : SortedItem3d<Transparent3d> {
  static constexpr bool ALLOWS_AUTO_BATCHING = true;
};

// In the render world: the opaque pass hands its draws to a CPU device's rasteriser in chunks
// of `draws` (gpu::RenderPassDescriptor::cpu_raster_chunk), so a pass of many draws is
// rasterised while it is still being set up; 0 hands them over whole at the pass's end.
struct OpaqueRasterChunk {
  std::uint32_t draws = 64;
};

// The copy of a view's colour that transmissive items sample; shared by the views of a target.
struct ViewTransmissionTexture {
  quorvel_render::render_resource::Texture texture;
  quorvel_render::render_resource::TextureView view;
  quorvel_render::render_resource::Sampler sampler;
};

// The ranges of the transmissive steps over `items` items: min(steps, items) ranges that cover
// them in order, the leading ones one item longer when they do not divide evenly.
std::vector<std::pair<std::size_t, std::size_t>> transmissive_step_ranges(std::size_t items, std::size_t steps);
// The same ranges with every boundary that falls inside a batch moved to the batch's end, so a
// merged draw stays in one step; ranges left empty are dropped.
std::vector<std::pair<std::size_t, std::size_t>> transmissive_batch_steps(const std::vector<Transmissive3d>& items,
                                                                          std::size_t steps);

}  // namespace quorvel_core_pipeline::core_3d

QUORVEL_TYPE(quorvel_core_pipeline::core_3d::Opaque3dBinKey);
QUORVEL_TYPE(quorvel_core_pipeline::core_3d::Opaque3d);
QUORVEL_TYPE(quorvel_core_pipeline::core_3d::AlphaMask3d);
QUORVEL_TYPE(quorvel_core_pipeline::core_3d::Transmissive3d);
QUORVEL_TYPE(quorvel_core_pipeline::core_3d::Transparent3d);
QUORVEL_TYPE(quorvel_core_pipeline::core_3d::ViewTransmissionTexture);
QUORVEL_TYPE(quorvel_core_pipeline::core_3d::OpaqueRasterChunk);

template <>
struct std::hash<quorvel_core_pipeline::core_3d::Opaque3dBinKey> {
  std::size_t operator()(const quorvel_core_pipeline::core_3d::Opaque3dBinKey& key) const;
};
