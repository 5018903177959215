/*
 * Installs the chromatic aberration effect in the app and supplies its default lookup image. The
 * build step registers the shaders, the image and the settings type in the main app, then adds the
 * prepare systems and a graph node to the render app, if there is one. The finish step creates the
 * pipeline resource, which needs the render device. One node type serves both the 2D and the 3D
 * graph.
 */
#include "quorvel_core_pipeline/post_process.hpp"

#include <utility>

#include "quorvel_asset/assets.hpp"
#include "quorvel_core_pipeline/core_2d.hpp"
#include "quorvel_core_pipeline/core_3d/labels.hpp"
#include "quorvel_core_pipeline/render_world.hpp"
#include "quorvel_ecs/reflect/component_ops.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_render/extract_component.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_graph/app.hpp"
#include "quorvel_render/render_resource/shader.hpp"

namespace quorvel_core_pipeline::post_process {

extern const std::string_view POST_PROCESS_WGSL;
extern const std::string_view CHROMATIC_ABERRATION_WGSL;

// A fixed id lets the default settings refer to the image through a weak handle before the image
// has been stored.
quorvel_asset::id::AssetId<Image> default_aberration_lut_id() {
  return quorvel_asset::id::AssetId<Image>(quorvel_asset::id::Uuid::from_u128(0, DEFAULT_ABERRATION_LUT_UUID));
}

Image default_aberration_lut() {
  // Three texels of four bytes each, 12 in all, which has to agree with the 3x1x1 size and the
  // RGBA8 format below.
  std::vector<std::uint8_t> texels{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255};
  Image image = Image::new_image({3, 1, 1}, gpu::TextureDimension::D2, std::move(texels),
                                 gpu::TextureFormat::Rgba8UnormSrgb,
                                 quorvel_asset::render_asset::RenderAssetUsages::RENDER_WORLD);
  // TEXTURE_BINDING lets a shader sample the image, and COPY_DST lets its texels be uploaded.
  image.texture_descriptor.usage = gpu::TextureUsages::COPY_DST | gpu::TextureUsages::TEXTURE_BINDING;
  return image;
}

namespace {

// The attached component operations let code that knows the type only through the registry handle
// it as a component.
void chromatic_aberration_type_data(quorvel_reflect::TypeRegistry& registry) {
  quorvel_reflect::register_type_into<ChromaticAberration>(registry);
  registry.register_type_data<ChromaticAberration>(
      quorvel_ecs::reflect::component::component_ops<ChromaticAberration>());
}

}  // namespace

void PostProcessingPlugin::build(quorvel_app::App& app) {
  using quorvel_render::render_resource::shader::internal_shader_id;
  using quorvel_render::render_resource::shader::load_internal_shader;
  const char* source = "engine/quorvel_core_pipeline/post_process.cpp";
  load_internal_shader(app, internal_shader_id(POST_PROCESS_SHADER_UUID), source, "post_process.wgsl",
                       POST_PROCESS_WGSL);
  load_internal_shader(app, internal_shader_id(ABERRATION_SHADER_UUID), source, "chromatic_aberration.wgsl",
                       CHROMATIC_ABERRATION_WGSL);
  // The image asset store must have been added before this plugin is built; otherwise the program
  // stops here.
  auto* images = app.world().get_resource_mut<quorvel_asset::assets::Assets<Image>>();
  if (!images) {
    quorvel_app::world_ops::panic_missing_resource(quorvel_utils::type_path<quorvel_asset::assets::Assets<Image>>());
  }
  // Stored under the id that default settings point to. Without it, a camera with an untouched
  // color_lut would refer to an image that does not exist.
  images->insert(default_aberration_lut_id(), default_aberration_lut());
  app.register_type_with(&chromatic_aberration_type_data);
  app.add_plugins(quorvel_render::ExtractComponentPlugin<ChromaticAberration>{});

  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::system::make_system;
  quorvel_app::SubApp* render = app.sub_app_by_label(quorvel_render::RenderApp{});
  // Without a render app the shaders, image and type registration above still stand, so the
  // settings remain usable as data.
  if (!render) return;
  // Both resources are taken mutably by the systems added below, so they have to exist before
  // those first run.
  render_world::init_empty<SpecializedPostProcessingPipelines>(*render);
  render_world::init_empty<PostProcessingUniformBuffers>(*render);
  using Set = quorvel_render::RenderSystemSet;
  // No order is set between the two systems. By their signatures, one changes the specialized
  // pipelines and the other the uniform buffers, so neither waits for the other's resource.
  render->add_systems(quorvel_render::Render{},
                      SystemConfigs::group(SystemConfigs(make_system<&prepare_post_processing_pipelines>())
                                               .in_set(Set(Set::Value::Prepare)),
                                           SystemConfigs(make_system<&prepare_post_processing_uniforms>())
                                               .in_set(Set(Set::Value::Prepare))));

  namespace rg = quorvel_render::render_graph;
  using core_3d::labels::Core3d;
  using core_3d::labels::node_3d;
  using Node3d = core_3d::labels::Core3dNodeLabel::Value;
  rg::add_render_graph_node<rg::ViewNodeRunner<PostProcessingNode>>(*render, Core3d{}.intern(),
                                                                    node_3d(Node3d::PostProcessing));
  // The list is a chain: depth of field runs before this node, and this node before tonemapping,
  // so the effect works on colour that is not yet tonemapped.
  rg::add_render_graph_edges(*render, Core3d{}.intern(),
                             {node_3d(Node3d::DepthOfField), node_3d(Node3d::PostProcessing),
                              node_3d(Node3d::Tonemapping)});
  using core_2d::Core2d;
  using core_2d::node_2d;
  using core_2d::Node2d;
  // The 2D graph gets its own instance of the node, with bloom as the step before it.
  rg::add_render_graph_node<rg::ViewNodeRunner<PostProcessingNode>>(*render, Core2d{}.intern(),
                                                                    node_2d(Node2d::PostProcessing));
  rg::add_render_graph_edges(*render, Core2d{}.intern(),
                             {node_2d(Node2d::Bloom), node_2d(Node2d::PostProcessing), node_2d(Node2d::Tonemapping)});
}

void PostProcessingPlugin::finish(quorvel_app::App& app) {
  quorvel_app::SubApp* render = app.sub_app_by_label(quorvel_render::RenderApp{});
  if (!render) return;
  quorvel_ecs::World& world = render->world();
  // A pipeline resource inserted earlier is kept rather than replaced.
  if (!world.contains_resource<PostProcessingPipeline>()) {
    world.insert_resource(PostProcessingPipeline::from_world(world));
  }
}

}  // namespace quorvel_core_pipeline::post_process
