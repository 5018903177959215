#include "quorvel_core_pipeline/motion_blur.hpp"

#include <cstring>
#include <utility>
#include <vector>

#include "quorvel_core_pipeline/core_3d/labels.hpp"
#include "quorvel_core_pipeline/motion_blur/node.hpp"
#include "quorvel_core_pipeline/motion_blur/pipeline.hpp"
#include "quorvel_core_pipeline/render_world.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_graph/app.hpp"
#include "quorvel_render/render_resource/component_uniforms.hpp"
#include "quorvel_render/render_resource/shader.hpp"

namespace quorvel_core_pipeline::motion_blur {

extern const std::string_view MOTION_BLUR_WGSL;

void MotionBlur::write(std::span<std::byte> out) const {
  std::memcpy(out.data(), &shutter_angle, 4);
  std::memcpy(out.data() + 4, &samples, 4);
}

void extract_motion_blur(
    quorvel_ecs::Commands commands, quorvel_ecs::Local<MotionBlurExtractLen> previous_len,
    quorvel_render::Extract<quorvel_ecs::Query<
        std::tuple<const quorvel_render::sync_world::RenderEntity&, const MotionBlur&>,
        quorvel_ecs::query::filter::With<quorvel_render::camera::Camera>>>
        cameras) {
  std::vector<std::pair<quorvel_ecs::Entity, std::tuple<MotionBlur>>> values;
  values.reserve(previous_len->value);
  for (auto [render_entity, settings] : *cameras) values.emplace_back(render_entity.id(), std::tuple{settings});
  previous_len->value = values.size();
  commands.insert_or_spawn_batch(std::move(values));
}

void MotionBlurPlugin::build(quorvel_app::App& app) {
  using quorvel_render::render_resource::shader::internal_shader_id;
  quorvel_render::render_resource::shader::load_internal_shader(
      app, internal_shader_id(MOTION_BLUR_SHADER_HANDLE), "engine/quorvel_core_pipeline/motion_blur.cpp",
      "motion_blur.wgsl", MOTION_BLUR_WGSL);
  app.add_plugins(quorvel_render::sync_world::SyncComponentPlugin<MotionBlur>{});
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::system::make_system;
  if (quorvel_app::SubApp* render = app.sub_app_by_label(quorvel_render::RenderApp{})) {
    render->add_systems(quorvel_render::ExtractSchedule{}, SystemConfigs(make_system<&extract_motion_blur>()));
  }
  app.add_plugins(quorvel_render::render_resource::UniformComponentPlugin<MotionBlur>{});

  quorvel_app::SubApp* render = app.sub_app_by_label(quorvel_render::RenderApp{});
  if (!render) return;
  render_world::init_empty<SpecializedMotionBlurPipelines>(*render);
  using Set = quorvel_render::RenderSystemSet;
  render->add_systems(quorvel_render::Render{},
                      SystemConfigs(make_system<&prepare_motion_blur_pipelines>()).in_set(Set(Set::Value::Prepare)));

  namespace rg = quorvel_render::render_graph;
  using core_3d::labels::Core3d;
  using core_3d::labels::node_3d;
  using Node3d = core_3d::labels::Core3dNodeLabel::Value;
  rg::add_render_graph_node<rg::ViewNodeRunner<MotionBlurNode>>(*render, Core3d{}.intern(),
                                                                node_3d(Node3d::MotionBlur));
  rg::add_render_graph_edges(*render, Core3d{}.intern(),
                             {node_3d(Node3d::EndMainPass), node_3d(Node3d::MotionBlur), node_3d(Node3d::Bloom)});
}

void MotionBlurPlugin::finish(quorvel_app::App& app) {
  quorvel_app::SubApp* render = app.sub_app_by_label(quorvel_render::RenderApp{});
  if (!render) return;
  quorvel_ecs::World& world = render->world();
  if (!world.contains_resource<MotionBlurPipeline>()) world.insert_resource(MotionBlurPipeline::from_world(world));
}

}  // namespace quorvel_core_pipeline::motion_blur
