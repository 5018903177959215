/*
 * Connects the glTF loader and its types to an app in two phases. The build step registers the
 * scene components for reflection, the standard material and the asset types, and reserves the
 * gltf and glb extensions for the loader. The finish step then makes the real loader, once the
 * render device can be asked for its compressed texture formats. Component registration skips
 * types the registry already has, so it can share them with other plugins.
 */
#include "quorvel_gltf/plugin.hpp"

#include "quorvel_asset/plugin.hpp"
#include "quorvel_asset/reflect.hpp"
#include "quorvel_ecs/reflect/component_ops.hpp"
#include "quorvel_gltf/loader.hpp"
#include "quorvel_render/renderer/render_device.hpp"
#include "quorvel_render/texture.hpp"
#include "quorvel_mesh/morph.hpp"

namespace quorvel_gltf {

namespace {

// Adds a component type together with its component operations, or does nothing when the type is
// present, leaving an earlier registration and its type data as they were.
template <class T>
void register_gltf_component(quorvel_reflect::TypeRegistry& registry) {
  if (registry.contains(quorvel_reflect::type_id<T>())) return;
  registry.register_type<T>();
  registry.register_type_data<T>(quorvel_ecs::reflect::component::component_ops<T>());
}

void register_gltf_types(quorvel_reflect::TypeRegistry& registry) {
  register_gltf_component<GltfExtras>(registry);
  register_gltf_component<GltfSceneExtras>(registry);
  register_gltf_component<GltfMeshExtras>(registry);
  register_gltf_component<GltfMaterialExtras>(registry);
  register_gltf_component<GltfMaterialName>(registry);
  // The components glTF scene worlds carry that no other plugin registers yet.
  if (!registry.contains(quorvel_reflect::type_id<quorvel_mesh::skinning::SkinnedMesh>())) {
    // This check repeats the one inside register_gltf_component so that the entity remapping data
    // is added only along with a registration made here, not on top of another plugin's.
    register_gltf_component<quorvel_mesh::skinning::SkinnedMesh>(registry);
    registry.register_type_data<quorvel_mesh::skinning::SkinnedMesh>(
        quorvel_ecs::reflect::component::entity_ref_remap_ops());
  }
  register_gltf_component<quorvel_pbr::pbr_material::MeshMaterial3d<quorvel_pbr::StandardMaterial>>(registry);
  register_gltf_component<quorvel_mesh::morph::MorphWeights>(registry);
  register_gltf_component<quorvel_mesh::morph::MeshMorphWeights>(registry);
}

}  // namespace

void GltfPlugin::build(quorvel_app::App& app) {
  app.register_type_with(&register_gltf_types);
  quorvel_pbr::pbr_material::register_standard_material(app);
  quorvel_asset::init_asset<Gltf>(app);
  quorvel_asset::init_asset<GltfNode>(app);
  quorvel_asset::init_asset<GltfPrimitive>(app);
  quorvel_asset::init_asset<GltfMesh>(app);
  quorvel_asset::init_asset<GltfSkin>(app);
  quorvel_asset::preregister_asset_loader(app, quorvel_utils::type_path<loader::GltfLoader>(),
                                          quorvel_ecs::component::type_id_of<Gltf>(), quorvel_utils::type_path<Gltf>(),
                                          {"gltf", "glb"});
}

void GltfPlugin::finish(quorvel_app::App& app) {
  // Without a RenderDevice resource, as in an app with no renderer, the loader keeps its default
  // set of compressed formats and is still registered.
  loader::GltfLoader loader;
  if (const auto* device = app.world().get_resource<quorvel_render::renderer::RenderDevice>())
    loader.supported_compressed_formats = quorvel_render::texture::compressed_formats_of(device->features());
  loader.extra_vertex_attributes = named_vertex_attributes;
  quorvel_asset::register_asset_loader(app, quorvel_asset::server::erase_loader(std::move(loader)));
}

}  // namespace quorvel_gltf
