#include "quorvel_gizmos/quorvel_gizmos.hpp"

#include "quorvel_app/world_ops.hpp"
#include "quorvel_ecs/reflect/component_ops.hpp"
#include "quorvel_render/view/visibility/render_layers_reflect.hpp"
#include "quorvel_gizmos/aabb.hpp"
#include "quorvel_gizmos/light.hpp"
#include "quorvel_gizmos/pipeline_2d.hpp"
#include "quorvel_gizmos/pipeline_3d.hpp"
#include "quorvel_gizmos/render.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_utils/log.hpp"

namespace quorvel_gizmos {

namespace detail {

void update_line_asset(quorvel_asset::Assets<LineGizmo>& assets, LineGizmoHandles::Map& handles, TypeId group,
                       std::vector<Vec3>& positions, std::vector<GizmoColor>& colors, bool is_strip,
                       GizmoLineJoint joints) {
  if (positions.empty()) {
    handles.insert_or_assign(group, std::nullopt);
    return;
  }
  auto it = handles.find(group);
  if (it == handles.end()) return;  // not registered: the lines stay in the storage
  if (!it->second) {
    LineGizmo line;
    line.positions = std::move(positions);
    line.colors = std::move(colors);
    line.joints = is_strip ? joints : GizmoLineJoint::none();
    line.config_type_id = group;
    line.is_strip = is_strip;
    positions = {};
    colors = {};
    it->second = assets.add(std::move(line));
    return;
  }
  LineGizmo* line = assets.get_mut(it->second->id());
  if (!line) quorvel_utils::panic(quorvel_utils::unwrap_none_text());
  // The last frame's arrays go back to the storage, emptied: it refills them next frame
  // without growing again.
  line->positions.swap(positions);
  line->colors.swap(colors);
  positions.clear();
  colors.clear();
  if (is_strip) line->joints = joints;
}

GizmoLineJoint drawn_line_joints(quorvel_utils::log::WarnWhileBad& warned, TypeId group, GizmoLineJoint joints) {
  const GizmoLineJoint drawn = joints.drawn();
  if (warned.check(group.words[0] ^ group.words[1], "line_joints", !(drawn == joints))) {
    QUORVEL_WARN("quorvel_gizmos", "GizmoConfig line_joints Round resolution ", joints.resolution, " is above the ",
                 GizmoLineJoint::MAX_ROUND_RESOLUTION, " triangles a joint is drawn with; ",
                 GizmoLineJoint::MAX_ROUND_RESOLUTION, " are drawn.");
  }
  return drawn;
}

void ignore_conflicts_on_handles(quorvel_app::App& app) {
  quorvel_ecs::World& world = app.world();
  quorvel_app::world_ops::ignore_component_conflicts(world, world.register_resource<LineGizmoHandles>());
}

}  // namespace detail

namespace {
void register_gizmo_type_data(quorvel_reflect::TypeRegistry& registry) {
  registry.register_type_data<GizmoConfigStore>(quorvel_ecs::reflect::component::resource_ops<GizmoConfigStore>());
}
}  // namespace

void GizmoPlugin::build(quorvel_app::App& app) {
  using quorvel_render::render_resource::shader::internal_shader_id;
  using quorvel_render::render_resource::shader::load_internal_shader;
  constexpr std::string_view source = "engine/quorvel_gizmos/quorvel_gizmos.cpp";
  load_internal_shader(app, internal_shader_id(LINE_SHADER_LOW), source, "lines.wgsl", LINES_WGSL);
  load_internal_shader(app, internal_shader_id(LINE_JOINT_SHADER_LOW), source, "line_joints.wgsl", LINE_JOINTS_WGSL);
  load_internal_shader(app, internal_shader_id(LINE_WINDOWS_SHADER_LOW), source, "line_windows.wgsl",
                       LINE_WINDOWS_WGSL);
  app.register_type<GizmoConfig>().register_type<GizmoConfigStore>();
  app.register_type_with(&register_gizmo_type_data);
  quorvel_asset::init_asset<LineGizmo>(app);
  if (!app.world().contains_resource<LineGizmoHandles>()) app.insert_resource(LineGizmoHandles{});
  init_gizmo_group<DefaultGizmoConfigGroup>(app);
  app.add_plugins(aabb::AabbGizmoPlugin{});
  app.add_plugins(quorvel_render::render_resource::component_uniforms::UniformComponentPlugin<render::LineGizmoUniform>{});
  app.add_plugins(quorvel_render::render_asset::RenderAssetPlugin<render::GpuLineGizmo>{});
  app.add_plugins(light::LightGizmoPlugin{});

  quorvel_app::SubApp* render_app = app.sub_app_by_label(quorvel_render::RenderApp{});
  if (!render_app) {
    QUORVEL_WARN("quorvel_gizmos",
                 "quorvel_render feature is enabled but RenderApp was not detected. Are you sure you loaded "
                 "GizmoPlugin after RenderPlugin?");
    return;
  }
  {
    using quorvel_ecs::schedule::config::SystemConfigs;
    using quorvel_ecs::system::make_system;
    using quorvel_render::RenderSystemSet;
    render_app->add_systems(quorvel_render::Render{},
                            SystemConfigs(make_system<&render::prepare_line_gizmo_bind_group>())
                                .in_set(RenderSystemSet(RenderSystemSet::Value::PrepareBindGroups)));
    render_app->add_systems(quorvel_render::ExtractSchedule{},
                            SystemConfigs(make_system<&render::extract_gizmo_data>()));
  }
  if (app.main().plugin_names().contains("quorvel_sprite::SpritePlugin")) {
    app.add_plugins(pipeline_2d::LineGizmo2dPlugin{});
  } else {
    QUORVEL_WARN("quorvel_gizmos",
                 "quorvel_sprite feature is enabled but quorvel_sprite::SpritePlugin was not detected. Are you sure "
                 "you loaded GizmoPlugin after SpritePlugin?");
  }
  if (app.main().plugin_names().contains("quorvel_pbr::PbrPlugin")) {
    app.add_plugins(pipeline_3d::LineGizmo3dPlugin{});
  } else {
    QUORVEL_WARN("quorvel_gizmos",
                 "quorvel_pbr feature is enabled but quorvel_pbr::PbrPlugin was not detected. Are you sure you loaded "
                 "GizmoPlugin after PbrPlugin?");
  }
}

void GizmoPlugin::finish(quorvel_app::App& app) {
  quorvel_app::SubApp* render_app = app.sub_app_by_label(quorvel_render::RenderApp{});
  if (!render_app) return;
  quorvel_ecs::World& rw = render_app->world();
  const auto& device = rw.resource<quorvel_render::renderer::RenderDevice>();
  rw.insert_resource(render::create_line_gizmo_layout(device));
  if (!rw.contains_resource<render::LineGizmoDrawForm>()) {
    const auto* adapter = rw.get_resource<quorvel_render::renderer::RenderAdapterInfo>();
    rw.insert_resource(adapter ? render::LineGizmoDrawForm::for_adapter(adapter->info.device_type)
                               : render::LineGizmoDrawForm{});
  }
  if (rw.resource<render::LineGizmoDrawForm>().kind == render::LineGizmoDrawForm::Kind::Pulled) {
    rw.insert_resource(render::create_pulled_line_gizmo_resources(device));
  }
}

}  // namespace quorvel_gizmos
