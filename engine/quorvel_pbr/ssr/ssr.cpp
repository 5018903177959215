/*
 * Carries a camera's reflection settings to the GPU and wires the reflection pass into the
 * renderer. Extraction converts the settings to a uniform component on the render entity, and
 * prepare_ssr_settings packs those uniforms into one buffer and gives each view its offset. The
 * plugin's build adds the shaders, systems and graph node; finish adds what depends on the device
 * and on other nodes, namely the pipeline and the edges. The edges wait because their shape
 * depends on whether a deferred lighting node is present.
 */
#include "quorvel_pbr/ssr/ssr.hpp"

#include <tuple>
#include <utility>
#include <vector>

#include "quorvel_app/world_ops.hpp"
#include "quorvel_asset/assets.hpp"
#include "quorvel_core_pipeline/core_3d/labels.hpp"
#include "quorvel_ecs/reflect/component_ops.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_pbr/render/node_labels.hpp"
#include "quorvel_pbr/render/per_view_uniforms.hpp"
#include "quorvel_pbr/ssr/pipeline.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_render/extract_param.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_graph/app.hpp"
#include "quorvel_render/render_graph/graph.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_render/sync_world.hpp"
#include "quorvel_utils/format.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_pbr::ssr {

namespace gpu_record = quorvel_render::render_resource::gpu_record;

// Values are given in the order of the uniform's fields. use_secant becomes 1 or 0 because WGSL
// does not allow bool in a uniform buffer.
ScreenSpaceReflectionsUniform ScreenSpaceReflectionsUniform::from(const ScreenSpaceReflections& s) {
  return {s.perceptual_roughness_threshold, s.thickness,       s.linear_steps,
          s.linear_march_exponent,          s.bisection_steps, s.use_secant ? 1u : 0u};
}

// The calls must follow the field order of record::SSR_SETTINGS, since the writer is fed values
// without names. The exponent therefore sits between the two step counts.
void ScreenSpaceReflectionsUniform::write(std::span<std::byte> out) const {
  gpu_record::Writer w(record::SSR_SETTINGS, gpu_record::Space::Uniform, out);
  w.f32(perceptual_roughness_threshold).f32(thickness).u32(linear_steps).f32(linear_march_exponent);
  w.u32(bisection_steps).u32(use_secant);
}

// Walks the views twice, first to size the buffer and then to fill it. With views A, B and C where
// B does not reflect, A takes the first slot, B gets offset 0 and C takes the second slot.
void prepare_ssr_settings(quorvel_ecs::Commands commands, SsrViews views,
                          quorvel_ecs::ResMut<ScreenSpaceReflectionsBuffer> buffer,
                          quorvel_ecs::Res<quorvel_render::renderer::RenderDevice> device,
                          quorvel_ecs::Res<quorvel_render::renderer::RenderQueue> queue) {
  std::size_t count = 0;
  for (auto item : views) {
    (void)item;
    ++count;
  }
  // Room for every view, though only views that reflect take a slot.
  auto writer = quorvel_pbr::render::per_view_uniforms::RecordWriter::make(buffer->buffer, *device,
                                                                           SSR_SETTINGS_UNIFORM_SIZE, count);
  // Leaves before any offset is inserted when there is no writer to place records with.
  if (!writer) return;
  for (auto [entity, settings] : views) {
    // A view without reflections still gets an offset, because group 0 is bound with one for each
    // dynamic binding it has. Zero points at the start of the buffer and uses up no slot.
    std::uint32_t offset = 0;
    if (settings) {
      // Read before advance, which moves the writer on to the next slot.
      offset = writer->offset();
      settings->write(writer->slot());
      writer->advance();
    }
    commands.entity(entity).insert(std::tuple{ViewScreenSpaceReflectionsUniformOffset{offset}});
  }
  // One upload after the loop sends the records together instead of once per view.
  writer->upload(*queue);
}

namespace {
// Kept between runs of the extraction system as a size hint. It starts at 0, and a wrong value
// costs no more than a reallocation or some spare room.
struct PreviousSsrCount {
  std::size_t value = 0;
};

// Stores the converted uniform on the render entity and not the settings component, so later
// systems find reflecting views by ScreenSpaceReflectionsUniform.
void extract_ssr_settings(
    quorvel_ecs::Commands commands, quorvel_ecs::Local<PreviousSsrCount> previous,
    quorvel_render::Extract<
        quorvel_ecs::Query<std::tuple<const quorvel_render::sync_world::RenderEntity&, const ScreenSpaceReflections&>>>
        cameras) {
  std::vector<std::pair<quorvel_ecs::Entity, std::tuple<ScreenSpaceReflectionsUniform>>> values;
  values.reserve(previous->value);
  for (auto [render_entity, settings] : *cameras) {
    values.emplace_back(render_entity.id(), std::tuple{ScreenSpaceReflectionsUniform::from(settings)});
  }
  // Must be read before the vector is moved from on the next line, after which its size can no
  // longer be relied on.
  previous->value = values.size();
  commands.insert_or_spawn_batch(std::move(values));
}

// Attaches the component operations to the registered type, so that reflection can handle it as a
// component.
void register_ssr_types(quorvel_reflect::TypeRegistry& registry) {
  registry.register_type_data<ScreenSpaceReflections>(
      quorvel_ecs::reflect::component::component_ops<ScreenSpaceReflections>());
}
}  // namespace

// The shaders and the component type are registered even without a render app; the systems, buffer
// and node need one.
void ScreenSpaceReflectionsPlugin::build(quorvel_app::App& app) {
  namespace shader = quorvel_render::render_resource::shader;
  shader::load_internal_shader(app, shader::internal_shader_id(SSR_SHADER), "engine/quorvel_pbr/ssr/ssr.cpp",
                               "ssr.wgsl", ssr_wgsl());
  shader::load_internal_shader(app, shader::internal_shader_id(RAYMARCH_SHADER), "engine/quorvel_pbr/ssr/ssr.cpp",
                               "raymarch.wgsl", raymarch_wgsl());
  app.register_type<ScreenSpaceReflections>().register_type_with(&register_ssr_types);
  app.add_plugins(quorvel_render::sync_world::SyncComponentPlugin<ScreenSpaceReflections>{});
  quorvel_app::SubApp* render_app = app.sub_app_by_label(quorvel_render::RenderApp{});
  if (!render_app) return;
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::system::make_system;
  using Set = quorvel_render::RenderSystemSet;
  render_app->add_systems(quorvel_render::ExtractSchedule{}, SystemConfigs(make_system<&extract_ssr_settings>()));
  // A buffer that is already there is kept.
  if (!render_app->world().contains_resource<ScreenSpaceReflectionsBuffer>())
    render_app->world().insert_resource(ScreenSpaceReflectionsBuffer{});
  // Pipelines are chosen in Prepare and the settings written in PrepareResources; the two share no
  // data, as the key uses the exponent from the component and not from the buffer.
  render_app->add_systems(quorvel_render::Render{},
                          SystemConfigs(make_system<&prepare_ssr_pipelines>()).in_set(Set(Set::Value::Prepare)));
  render_app->add_systems(quorvel_render::Render{},
                          SystemConfigs(make_system<&prepare_ssr_settings>()).in_set(Set(Set::Value::PrepareResources)));

  namespace rg = quorvel_render::render_graph;
  // Adds the node without edges. Until finish connects it, nothing fixes its place relative to
  // lighting or the opaque pass.
  rg::add_render_graph_node<rg::ViewNodeRunner<ScreenSpaceReflectionsNode>>(
      *render_app, quorvel_core_pipeline::core_3d::labels::Core3d{}.intern(),
      PbrNodeLabel(PbrNodeLabel::Value::ScreenSpaceReflections).intern());
}

// Expects the render graph and its Core3d subgraph to exist by now and stops the program if either
// is missing, with or without a renderer.
void ScreenSpaceReflectionsPlugin::finish(quorvel_app::App& app) {
  quorvel_app::SubApp* render_app = app.sub_app_by_label(quorvel_render::RenderApp{});
  if (!render_app) return;
  quorvel_ecs::World& world = render_app->world();
  // A render app without a renderer (headless tests) has nothing to build the pass on.
  if (world.contains_resource<quorvel_render::renderer::RenderDevice>() &&
      !world.contains_resource<ScreenSpaceReflectionsPipeline>()) {
    world.insert_resource(ScreenSpaceReflectionsPipeline::from_world(world));
  }
  // Starts empty and needs no device, so it is inserted even when the pipeline above is not.
  if (!world.contains_resource<SpecializedScreenSpaceReflectionsPipelines>())
    world.insert_resource(SpecializedScreenSpaceReflectionsPipelines{});

  namespace rg = quorvel_render::render_graph;
  using quorvel_core_pipeline::core_3d::labels::Core3d;
  using quorvel_core_pipeline::core_3d::labels::Core3dNodeLabel;
  using quorvel_core_pipeline::core_3d::labels::node_3d;
  // The graph is read through these pointers before the edges are added, and they are not used
  // after that change.
  const auto* graph = world.get_resource<rg::RenderGraph>();
  if (!graph) quorvel_app::world_ops::panic_missing_resource(quorvel_utils::type_path<rg::RenderGraph>());
  const rg::SubGraphLabel core_3d = Core3d{}.intern();
  const rg::RenderGraph* sub_graph = graph->get_sub_graph(core_3d);
  if (!sub_graph) quorvel_utils::panic(quorvel_utils::concat("Subgraph ", rg::label::label_text(core_3d), " not found"));
  const rg::NodeLabel ssr = PbrNodeLabel(PbrNodeLabel::Value::ScreenSpaceReflections).intern();
  const rg::NodeLabel lighting = PbrNodeLabel(PbrNodeLabel::Value::DeferredLightingPass).intern();
  const rg::NodeLabel opaque = node_3d(Core3dNodeLabel::Value::MainOpaquePass);
  // Reflections read the lit main texture, so the pass follows deferred lighting where that node
  // exists. Otherwise the edge from it is left out, as it would name a node the graph does not
  // have; in both cases the pass precedes the opaque one.
  if (sub_graph->get_node_state(lighting).is_ok()) {
    rg::add_render_graph_edges(*render_app, core_3d, {lighting, ssr, opaque});
  } else {
    rg::add_render_graph_edges(*render_app, core_3d, {ssr, opaque});
  }
}

}  // namespace quorvel_pbr::ssr

// Both names belong to the unnamed namespace above, so these two lines have to stay in the same
// source file as the definitions.
QUORVEL_TYPE(quorvel_pbr::ssr::PreviousSsrCount);
QUORVEL_SYSTEM(quorvel_pbr::ssr::extract_ssr_settings);
