#pragma once
// Baked diffuse light for static meshes: a mesh entity's `Lightmap` names an image and the
// rectangle of it that holds the mesh's light, which the mesh's second uv set maps into.
// Each frame the meshes that can be drawn with their lightmap right now are listed for the
// mesh road (key bit, bind group with the image, packed rectangle in the mesh record).
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "quorvel_app/app.hpp"
#include "quorvel_asset/handle.hpp"
#include "quorvel_ecs/entity.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_image/image.hpp"
#include "quorvel_pbr/render/mesh_instances.hpp"
#include "quorvel_render/camera/projection.hpp"
#include "quorvel_render/extract_param.hpp"
#include "quorvel_render/mesh.hpp"
#include "quorvel_render/render_asset.hpp"
#include "quorvel_render/renderer/render_device.hpp"
#include "quorvel_render/texture/gpu_image.hpp"
#include "quorvel_render/texture/image_binding.hpp"
#include "quorvel_render/view/visibility.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_pbr::lightmap {

using ImageId = quorvel_asset::id::AssetId<quorvel_image::image::Image>;
using quorvel_render::camera::projection::Rect;

// The shader module's fixed id.
inline constexpr quorvel_asset::id::Uuid LIGHTMAP_SHADER_UUID =
    quorvel_asset::id::Uuid::from_u128(0xd6c65dcc303f4d11ull, 0xa594f9c6c203fe70ull);

struct Lightmap {
  quorvel_asset::handle::Handle<quorvel_image::image::Image> image;
  // In normalised texture coordinates; both corners within [0, 1] (16 bits each on the GPU).
  Rect uv_rect{{0.0f, 0.0f}, {1.0f, 1.0f}};
};

struct RenderLightmapEntry {
  ImageId image;
  Rect uv_rect;
};

// This frame's drawable lightmaps: an entity is listed exactly when it may be drawn with its
// lightmap, and every listed image is on the GPU and taken by the lightmapped mesh layout.
struct RenderLightmaps {
  std::unordered_map<quorvel_ecs::Entity, RenderLightmapEntry, quorvel_ecs::entity::EntityHash> lightmaps_by_entity;
  std::unordered_set<ImageId> lightmap_images;

  const RenderLightmapEntry* get(quorvel_ecs::Entity main_entity) const {
    auto it = lightmaps_by_entity.find(main_entity);
    return it == lightmaps_by_entity.end() ? nullptr : &it->second;
  }
};

// The rectangle in the mesh record's form: corners clamped to [0, 1] and scaled to 16 bits.
std::array<std::uint32_t, 2> pack_uv_rect(const Rect& rect);

// Why the lightmapped mesh layout cannot take `image` with its sampler, or nothing. A mesh
// whose lightmap it cannot take is drawn without it, named in one error.
std::optional<std::string> lightmap_mismatch(const quorvel_render::texture::gpu_image::GpuImage& image,
                                             gpu::Features features);

using LightmapQuery =
    quorvel_ecs::Query<std::tuple<quorvel_ecs::Entity, const quorvel_render::view::visibility::ViewVisibility&,
                                  const Lightmap&>>;
void extract_lightmaps(
    quorvel_ecs::ResMut<RenderLightmaps> lightmaps, quorvel_render::Extract<LightmapQuery> meshes,
    quorvel_ecs::Res<quorvel_pbr::render::mesh_instances::RenderMeshInstances> instances,
    quorvel_ecs::Res<quorvel_render::render_asset::RenderAssets<quorvel_render::texture::gpu_image::GpuImage>> images,
    quorvel_ecs::Res<quorvel_render::render_asset::RenderAssets<quorvel_render::mesh::RenderMesh>> render_meshes,
    std::optional<quorvel_ecs::Res<quorvel_render::renderer::RenderDevice>> device,
    quorvel_ecs::Local<quorvel_render::texture::image_binding::ReportedOnce> reported);

class LightmapPlugin final : public quorvel_app::PluginBase<LightmapPlugin> {
 public:
  void build(quorvel_app::App& app) override;
  void finish(quorvel_app::App& app) override;
};

}  // namespace quorvel_pbr::lightmap

QUORVEL_TYPE(quorvel_pbr::lightmap::Lightmap);
QUORVEL_TYPE(quorvel_pbr::lightmap::RenderLightmapEntry);
QUORVEL_TYPE(quorvel_pbr::lightmap::RenderLightmaps);
QUORVEL_TYPE(quorvel_pbr::lightmap::LightmapPlugin);
QUORVEL_SYSTEM(quorvel_pbr::lightmap::extract_lightmaps);
