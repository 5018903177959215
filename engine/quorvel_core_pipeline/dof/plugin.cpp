/*
 * Wires the effect into the app in two steps. `build` registers the shader, the reflected types
 * and the helper plugins, then adds resources, systems and the graph node to the render sub-app.
 * `finish` makes the one resource that needs a `RenderDevice`. Within a frame the systems run from
 * extraction through view management and preparation to the bind groups, each leaving components
 * or resources that the later ones and the node look up. Without a render sub-app, only the
 * registrations outside it take effect.
 */
#include "quorvel_core_pipeline/core_3d/labels.hpp"
#include "quorvel_core_pipeline/dof.hpp"
#include "quorvel_core_pipeline/render_world.hpp"
#include "quorvel_ecs/reflect/component_ops.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_ecs/schedule/function_sets.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_graph/app.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_render/view.hpp"

namespace quorvel_core_pipeline::dof {

// `extern` matters here: a const at namespace scope otherwise has internal linkage, and the text
// could not be shared between source files.
extern const std::string_view DOF_WGSL;

namespace {

// Adds what plain registration leaves out: component operations for the settings, and a default
// for the mode. That default is Gaussian, although a default `DepthOfField` carries `Bokeh`.
void depth_of_field_type_data(quorvel_reflect::TypeRegistry& registry) {
  quorvel_reflect::register_type_into<DepthOfField>(registry);
  registry.register_type_data<DepthOfField>(quorvel_ecs::reflect::component::component_ops<DepthOfField>());
  // The enum's default is not its first variant.
  using Default = decltype(quorvel_reflect::reflect::default_data<DepthOfField>());
  quorvel_reflect::register_type_into<DepthOfFieldMode>(registry);
  registry.register_type_data<DepthOfFieldMode>(
      Default{[] { return quorvel_reflect::reflect_box(DEFAULT_DEPTH_OF_FIELD_MODE); }});
}

}  // namespace

void DepthOfFieldPlugin::build(quorvel_app::App& app) {
  using quorvel_render::render_resource::shader::internal_shader_id;
  quorvel_render::render_resource::shader::load_internal_shader(
      app, internal_shader_id(DOF_SHADER_HANDLE), "engine/quorvel_core_pipeline/dof.cpp", "dof.wgsl", DOF_WGSL);
  app.register_type_with(&depth_of_field_type_data).register_type<DepthOfFieldMode>();
  app.add_plugins(quorvel_render::render_resource::UniformComponentPlugin<DepthOfFieldUniform>{});
  // Extraction asks for a `RenderEntity` next to the settings and stops the program if that entity
  // is not in the render world, so the settings take part in the world sync.
  app.add_plugins(quorvel_render::sync_world::SyncComponentPlugin<DepthOfField>{});

  quorvel_app::SubApp* render = app.sub_app_by_label(quorvel_render::RenderApp{});
  if (!render) return;
  // Both start empty: pipelines are added as views ask for them, and the bind group is filled once
  // the settings buffer has a binding.
  render_world::init_empty<SpecializedDepthOfFieldPipelines>(*render);
  render_world::init_empty<DepthOfFieldGlobalBindGroup>(*render);

  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::system::make_system;
  using Set = quorvel_render::RenderSystemSet;
  render->add_systems(quorvel_render::ExtractSchedule{}, SystemConfigs(make_system<&extract_depth_of_field_settings>()));
  using quorvel_ecs::schedule::function_sets::system_set;
  const Set manage_views(Set::Value::ManageViews);
  // The auxiliary texture copies its size, sample count and format from the `ViewTarget`, so its
  // system has to wait for `prepare_view_targets`.
  render->add_systems(quorvel_render::Render{},
                      SystemConfigs::group(SystemConfigs(make_system<&configure_depth_of_field_view_targets>())
                                               .in_set(manage_views)
                                               .after(system_set<&quorvel_render::view::prepare_view_targets>()),
                                           SystemConfigs(make_system<&prepare_auxiliary_depth_of_field_textures>())
                                               .in_set(manage_views)
                                               .after(system_set<&quorvel_render::view::prepare_view_targets>())));
  // Chained because the pipeline system's query asks for the layouts component that the first
  // system inserts through commands; in the other order a new view would have no match.
  render->add_systems(quorvel_render::Render{},
                      SystemConfigs::group(SystemConfigs(make_system<&prepare_depth_of_field_view_bind_group_layouts>()),
                                           SystemConfigs(make_system<&prepare_depth_of_field_pipelines>()))
                          .chain()
                          .in_set(Set(Set::Value::Prepare)));
  // Kept out of the chain, as it depends on the settings buffer and the global layout and not on
  // any view's layouts.
  render->add_systems(quorvel_render::Render{},
                      SystemConfigs(make_system<&prepare_depth_of_field_global_bind_group>())
                          .in_set(Set(Set::Value::PrepareBindGroups)));

  namespace rg = quorvel_render::render_graph;
  using core_3d::labels::Core3d;
  using core_3d::labels::node_3d;
  using Node3d = core_3d::labels::Core3dNodeLabel::Value;
  rg::add_render_graph_node<rg::ViewNodeRunner<DepthOfFieldNode>>(*render, Core3d{}.intern(),
                                                                  node_3d(Node3d::DepthOfField));
  // Three labels in a row stand for two edges, so the blur works on the picture after bloom and
  // before tonemapping.
  rg::add_render_graph_edges(*render, Core3d{}.intern(),
                             {node_3d(Node3d::Bloom), node_3d(Node3d::DepthOfField), node_3d(Node3d::Tonemapping)});
}

// Kept apart from `build` because `from_world` stops the program when there is no `RenderDevice`.
void DepthOfFieldPlugin::finish(quorvel_app::App& app) {
  quorvel_app::SubApp* render = app.sub_app_by_label(quorvel_render::RenderApp{});
  if (!render) return;
  quorvel_ecs::World& world = render->world();
  // A layout that is already there is kept, so a repeated call does not replace the sampler and
  // layout in use.
  if (!world.contains_resource<DepthOfFieldGlobalBindGroupLayout>()) {
    world.insert_resource(DepthOfFieldGlobalBindGroupLayout::from_world(world));
  }
}

}  // namespace quorvel_core_pipeline::dof
