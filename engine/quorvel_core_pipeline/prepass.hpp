#pragma once
// What a 3D camera asks of the prepasses: the marker components, the bin key and items of the
// two prepass phases, and the textures the prepass and deferred passes draw into.
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>

#include "gpu/gpu.hpp"
#include "quorvel_asset/id.hpp"
#include "quorvel_ecs/query/fetch.hpp"
#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/render_phase/draw.hpp"
#include "quorvel_render/render_phase/phase.hpp"
#include "quorvel_render/render_resource/pipeline.hpp"
#include "quorvel_render/texture/texture_attachment.hpp"
#include "quorvel_render/view/msaa.hpp"
#include "quorvel_render/view/uniforms.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_core_pipeline::prepass {

using quorvel_render::render_phase::DrawExtraIndex;
using quorvel_render::render_phase::DrawFunctionId;
using quorvel_render::render_phase::EntityPair;
using quorvel_render::render_phase::InstanceRange;
using quorvel_render::render_resource::BindGroupId;
using quorvel_render::render_resource::pipeline::CachedRenderPipelineId;
using quorvel_render::texture::texture_attachment::ColorAttachment;

// Markers without data; their presence on a 3D camera asks for the matching pass.
struct DepthPrepass {
  bool operator==(const DepthPrepass&) const = default;
};
struct NormalPrepass {
  bool operator==(const NormalPrepass&) const = default;
};
struct MotionVectorPrepass {
  bool operator==(const MotionVectorPrepass&) const = default;
};
struct DeferredPrepass {
  bool operator==(const DeferredPrepass&) const = default;
};

// The previous frame's view (128 bytes on the GPU), the buffer of every such record and a view's
// offset in it; motion vectors compare the current frame against it.
struct PreviousViewData {
  quorvel_math::Mat4 view_from_world = quorvel_math::Mat4::IDENTITY;
  quorvel_math::Mat4 clip_from_world = quorvel_math::Mat4::IDENTITY;
};
inline constexpr std::uint64_t PREVIOUS_VIEW_UNIFORM_SIZE = 128;
struct PreviousViewUniforms {
  quorvel_render::view::uniforms::DynamicUniformBuffer uniforms;
};
struct PreviousViewUniformOffset {
  std::uint32_t offset = 0;
};

// Order of untyped asset ids inside bin keys: type, then index ids before UUID ids, then the
// index parts in field order or the UUID bytes big-endian.
std::strong_ordering compare_asset_ids(const quorvel_asset::id::UntypedAssetId& a,
                                       const quorvel_asset::id::UntypedAssetId& b);

// Bin key of the prepass and deferred phases (and of the alpha-mask main phase): compared
// field by field in declaration order; an absent bind group orders first.
struct MaterialMeshBinKey {
  CachedRenderPipelineId pipeline;
  DrawFunctionId draw_function;
  quorvel_asset::id::UntypedAssetId asset_id;
  std::optional<BindGroupId> material_bind_group_id;

  bool operator==(const MaterialMeshBinKey&) const = default;
  std::strong_ordering operator<=>(const MaterialMeshBinKey& other) const;
};

struct Opaque3dPrepass : quorvel_render::render_phase::BinnedPhaseItem<Opaque3dPrepass, MaterialMeshBinKey> {};
struct AlphaMask3dPrepass : quorvel_render::render_phase::BinnedPhaseItem<AlphaMask3dPrepass, MaterialMeshBinKey> {};

// The textures of a view's prepass and deferred passes; `size` is the camera's physical
// target size with one layer.
struct ViewPrepassTextures {
  std::optional<ColorAttachment> depth;
  std::optional<ColorAttachment> normal;
  std::optional<ColorAttachment> motion_vectors;
  std::optional<ColorAttachment> deferred;
  std::optional<ColorAttachment> deferred_lighting_pass_id;
  gpu::Extent3d size;

  const quorvel_render::texture::texture_cache::CachedTexture* depth_texture() const {
    return depth ? &depth->texture : nullptr;
  }
  const quorvel_render::texture::texture_cache::CachedTexture* normal_texture() const {
    return normal ? &normal->texture : nullptr;
  }
  const quorvel_render::texture::texture_cache::CachedTexture* motion_vectors_texture() const {
    return motion_vectors ? &motion_vectors->texture : nullptr;
  }
  const quorvel_render::texture::texture_cache::CachedTexture* deferred_texture() const {
    return deferred ? &deferred->texture : nullptr;
  }
};

// Deferred cameras render without multisampling: switches `Msaa` off, with a warning, on every
// camera that has `DeferredPrepass` and multisampling on.
void check_msaa(quorvel_ecs::Query<quorvel_ecs::Mut<quorvel_render::view::Msaa>,
                                   std::tuple<quorvel_ecs::query::filter::With<quorvel_render::camera::Camera>,
                                              quorvel_ecs::query::filter::With<DeferredPrepass>>>
                    cameras);

}  // namespace quorvel_core_pipeline::prepass

QUORVEL_SYSTEM(quorvel_core_pipeline::prepass::check_msaa);
QUORVEL_REFLECT(quorvel_core_pipeline::prepass::DepthPrepass);
QUORVEL_REFLECT_DEFAULT(quorvel_core_pipeline::prepass::DepthPrepass);
QUORVEL_REFLECT(quorvel_core_pipeline::prepass::NormalPrepass);
QUORVEL_REFLECT_DEFAULT(quorvel_core_pipeline::prepass::NormalPrepass);
QUORVEL_REFLECT(quorvel_core_pipeline::prepass::MotionVectorPrepass);
QUORVEL_REFLECT_DEFAULT(quorvel_core_pipeline::prepass::MotionVectorPrepass);
QUORVEL_REFLECT(quorvel_core_pipeline::prepass::DeferredPrepass);
QUORVEL_REFLECT_DEFAULT(quorvel_core_pipeline::prepass::DeferredPrepass);
QUORVEL_TYPE(quorvel_core_pipeline::prepass::MaterialMeshBinKey);
QUORVEL_TYPE(quorvel_core_pipeline::prepass::Opaque3dPrepass);
QUORVEL_TYPE(quorvel_core_pipeline::prepass::AlphaMask3dPrepass);
QUORVEL_TYPE(quorvel_core_pipeline::prepass::ViewPrepassTextures);
QUORVEL_TYPE(quorvel_core_pipeline::prepass::PreviousViewData);
QUORVEL_TYPE(quorvel_core_pipeline::prepass::PreviousViewUniforms);
QUORVEL_TYPE(quorvel_core_pipeline::prepass::PreviousViewUniformOffset);

template <>
struct std::hash<quorvel_core_pipeline::prepass::MaterialMeshBinKey> {
  std::size_t operator()(const quorvel_core_pipeline::prepass::MaterialMeshBinKey& k) const;
};
