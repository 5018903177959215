/*
 * Sets motion blur up in two steps: `build` adds the shader, the settings' plugins, the prepare
 * system and the graph node, and `finish` creates the pipeline resource from the render world's
 * device. Each frame the settings go from camera to uniform buffer, the prepare system picks the
 * view's pipeline, and the node draws with both.
 */
#include "quorvel_core_pipeline/motion_blur.hpp"

#include <cstring>

#include "quorvel_core_pipeline/core_3d/labels.hpp"
#include "quorvel_core_pipeline/motion_blur/node.hpp"
#include "quorvel_core_pipeline/motion_blur/pipeline.hpp"
#include "quorvel_core_pipeline/render_world.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_render/extract_component.hpp"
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

void MotionBlurPlugin::build(quorvel_app::App& app) {
  using quorvel_render::render_resource::shader::internal_shader_id;
  quorvel_render::render_resource::shader::load_internal_shader(
      app, internal_shader_id(MOTION_BLUR_SHADER_HANDLE), "engine/quorvel_core_pipeline/motion_blur.cpp",
      "motion_blur.wgsl", MOTION_BLUR_WGSL);
  app.add_plugins(quorvel_render::ExtractComponentPlugin<MotionBlur>{});
  app.add_plugins(quorvel_render::render_resource::UniformComponentPlugin<MotionBlur>{});
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::system::make_system;

  quorvel_app::SubApp* render = app.sub_app_by_label(quorvel_render::RenderApp{});
  if (!render) return;
  // The prepare system takes this resource mutably, so it has to exist before that system first
  // runs.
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
  // The blur needs the finished picture of the main passes, and bloom then works on the blurred
  // one.
  rg::add_render_graph_edges(*render, Core3d{}.intern(),
                             {node_3d(Node3d::EndMainPass), node_3d(Node3d::MotionBlur), node_3d(Node3d::Bloom)});
}

void MotionBlurPlugin::finish(quorvel_app::App& app) {
  quorvel_app::SubApp* render = app.sub_app_by_label(quorvel_render::RenderApp{});
  if (!render) return;
  quorvel_ecs::World& world = render->world();
  // An existing resource is kept, and with it the layouts that earlier pipelines were built from.
  if (!world.contains_resource<MotionBlurPipeline>()) world.insert_resource(MotionBlurPipeline::from_world(world));
}

}  // namespace quorvel_core_pipeline::motion_blur
