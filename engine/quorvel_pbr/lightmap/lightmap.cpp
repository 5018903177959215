/*
 * Rebuilds, on each extraction, the render world's list of meshes that can be drawn with their
 * lightmap, and checks each image against the lightmapped mesh layout. The plugin registers the
 * shader module in build, then adds the resource and the extraction system in finish. Extraction
 * reads the mesh instances, so it has to run after the meshes are extracted; the material queue
 * later looks entities up in the result to set the lightmap key bit.
 */
#include "quorvel_pbr/lightmap/lightmap.hpp"

#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_pbr/light_probe/shaders.hpp"
#include "quorvel_pbr/render/mesh.hpp"
#include "quorvel_pbr/render/mesh_instance_data.hpp"
#include "quorvel_pbr/render/mesh_pipeline.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_resource/as_bind_group.hpp"
#include "quorvel_render/texture/image_binding.hpp"
#include "quorvel_utils/format.hpp"

namespace quorvel_pbr::lightmap {

// The corners go in as min x, min y, max x, max y, so the default rectangle is passed as 0, 0, 1,
// 1.
std::array<std::uint32_t, 2> pack_uv_rect(const Rect& rect) {
  return quorvel_pbr::render::mesh_instance_data::pack_lightmap_uv_rect(
      std::array<float, 4>{rect.min.x, rect.min.y, rect.max.x, rect.max.y});
}

std::optional<std::string> lightmap_mismatch(const quorvel_render::texture::gpu_image::GpuImage& image,
                                             gpu::Features features) {
  using quorvel_pbr::render::mesh_pipeline::MeshLayoutKind;
  // Built on the first call and kept, since the check runs for each visible lightmapped mesh whose
  // image is loaded, every frame.
  static const std::vector<gpu::BindGroupLayoutEntry> kEntries =
      quorvel_pbr::render::mesh_pipeline::mesh_layout_entries(MeshLayoutKind::Lightmapped, false);
  namespace abg = quorvel_render::render_resource::as_bind_group;
  // Entry 4 describes the lightmap's texture and entry 5 its sampler.
  return quorvel_render::texture::image_binding::mismatch(image, abg::layout_entry(kEntries, 4),
                                                          &abg::layout_entry(kEntries, 5), features);
}

void extract_lightmaps(
    quorvel_ecs::ResMut<RenderLightmaps> lightmaps, quorvel_render::Extract<LightmapQuery> meshes,
    quorvel_ecs::Res<quorvel_pbr::render::mesh_instances::RenderMeshInstances> instances,
    quorvel_ecs::Res<quorvel_render::render_asset::RenderAssets<quorvel_render::texture::gpu_image::GpuImage>> images,
    quorvel_ecs::Res<quorvel_render::render_asset::RenderAssets<quorvel_render::mesh::RenderMesh>> render_meshes,
    std::optional<quorvel_ecs::Res<quorvel_render::renderer::RenderDevice>> device,
    quorvel_ecs::Local<quorvel_render::texture::image_binding::ReportedOnce> reported) {
  // Both collections start empty each run, so a mesh that was hidden, despawned or lost its
  // lightmap drops out without any removal tracking.
  lightmaps->lightmaps_by_entity.clear();
  lightmaps->lightmap_images.clear();
  // Without a render device the check runs against an empty feature set.
  const gpu::Features features = device ? (*device)->features() : gpu::Features{};
  for (auto [entity, visibility, lightmap] : *meshes) {
    if (!visibility.get()) continue;
    const auto* image = images->get(lightmap.image.id());
    if (!image) continue;
    // A lightmap its layout cannot take leaves the mesh drawn without it, as while it loads.
    if (auto mismatch = lightmap_mismatch(*image, features)) {
      reported->report(quorvel_utils::concat("The lightmap of mesh ", entity.debug_format(), " (image ",
                                             lightmap.image.id().debug_format(), ")"),
                       *mismatch);
      continue;
    }
    // Only a mesh on the GPU with a second uv set can be drawn lightmapped; the others are
    // drawn without it until they can.
    const auto* common = instances->common(entity);
    // No instance means the mesh was not extracted for drawing; the mesh id needed below comes
    // from it.
    if (!common) continue;
    const quorvel_render::mesh::RenderMesh* mesh = render_meshes->get(common->mesh_id);
    if (!mesh || !mesh->layout || !mesh->layout->contains(quorvel_mesh::mesh::Mesh::ATTRIBUTE_UV_1.id)) continue;
    // Meshes may share one image: two meshes in the same atlas give two entity entries, each with
    // its own rectangle, but one entry in the image set.
    lightmaps->lightmaps_by_entity.insert_or_assign(entity, RenderLightmapEntry{lightmap.image.id(), lightmap.uv_rect});
    lightmaps->lightmap_images.insert(lightmap.image.id());
  }
  // Runs once the loop has reported all of this frame's mismatches; the early continues above skip
  // only a mesh, never this call.
  reported->sweep();
}

void LightmapPlugin::build(quorvel_app::App& app) { light_probe::shaders::register_lightmap_module(app); }

void LightmapPlugin::finish(quorvel_app::App& app) {
  quorvel_app::SubApp* render = app.sub_app_by_label(quorvel_render::RenderApp{});
  if (!render) return;
  if (!render->world().contains_resource<RenderLightmaps>()) render->world().insert_resource(RenderLightmaps{});
  using quorvel_ecs::schedule::config::SystemConfigs;
  // Running before the mesh extraction would look meshes up in instances not yet updated for this
  // frame, so a newly visible one could be missed.
  render->add_systems(quorvel_render::ExtractSchedule{},
                      SystemConfigs(quorvel_ecs::system::make_system<&extract_lightmaps>())
                          .after(quorvel_pbr::render::mesh::ExtractMeshesSet{}));
}

}  // namespace quorvel_pbr::lightmap
