/*
 * Builds and records the full-screen draw that writes the sky's motion into a view's prepass. One
 * system gives each view with a sky and a motion-vector prepass a specialized pipeline and strips
 * views that lost either; another gives those views a bind group over the current and previous
 * view uniforms. The draw function then looks up both components and returns a closure for the
 * pass, or an empty function when something is missing. The bind group layout, the buffer bindings
 * and the dynamic offsets must keep the same order across these steps.
 */
#include "quorvel_core_pipeline/skybox/prepass.hpp"

#include "quorvel_app/world_ops.hpp"
#include "quorvel_core_pipeline/fullscreen_vertex_shader/fullscreen_vertex_shader.hpp"
#include "quorvel_core_pipeline/render_world.hpp"
#include "quorvel_render/render_resource/shader.hpp"

namespace quorvel_core_pipeline::skybox::prepass {

using quorvel_core_pipeline::prepass::PREVIOUS_VIEW_UNIFORM_SIZE;
using quorvel_core_pipeline::prepass::PreviousViewUniformOffset;
using quorvel_render::render_resource::pipeline::RenderPipelineDescriptor;
using quorvel_render::render_resource::pipeline::ShaderHandle;
using quorvel_render::render_resource::shader::internal_shader_id;

// Creates just the layout, which specialize and the bind group system share. A render world
// without a RenderDevice stops the program here.
SkyboxPrepassPipeline SkyboxPrepassPipeline::from_world(quorvel_ecs::World& render_world) {
  using quorvel_render::renderer::RenderDevice;
  const RenderDevice* device = render_world.get_resource<RenderDevice>();
  if (!device) quorvel_app::world_ops::panic_missing_resource(quorvel_utils::type_path<RenderDevice>());
  using E = gpu::BindGroupLayoutEntry;
  const auto fragment = gpu::ShaderStages::FRAGMENT;
  gpu::BindGroupLayoutDescriptor desc;
  desc.label = "skybox_prepass_bind_group_layout";
  // Binding 0 is the current view, binding 1 the previous one. Both take a dynamic offset, which
  // the draw supplies, and are visible to the fragment stage alone because the vertex stage is the
  // shared full-screen one.
  desc.entries = {E::uniform(0, fragment, true, quorvel_render::view::uniforms::VIEW_UNIFORM_SIZE),
                  E::uniform(1, fragment, true, PREVIOUS_VIEW_UNIFORM_SIZE)};
  return SkyboxPrepassPipeline{device->create_bind_group_layout(desc)};
}

RenderPipelineDescriptor SkyboxPrepassPipeline::specialize(const SkyboxPrepassPipelineKey& key) const {
  RenderPipelineDescriptor d;
  d.label = "skybox_prepass_pipeline";
  d.layout = {bind_group_layout};
  d.vertex = fullscreen_vertex_shader::fullscreen_vertex_stage();
  gpu::DepthStencilState depth;
  depth.format = gpu::TextureFormat::Depth32Float;
  // Depth is tested but not written, so the sky leaves the prepass depth as geometry made it. With
  // GreaterEqual, a sky fragment at depth 0.0 passes over a stored 0.0 and fails against a stored
  // 0.3; a strict Greater would reject the first case too.
  depth.depth_write_enabled = false;
  depth.depth_compare = gpu::CompareFunction::GreaterEqual;
  depth.stencil.read_mask = 0;
  depth.stencil.write_mask = 0;
  d.depth_stencil = depth;
  d.multisample.count = key.samples;
  // Target positions are fixed: 0 for normals, 1 for motion, 2 and 3 empty. Without a normal
  // prepass slot 0 stays empty instead of being dropped, which keeps motion at index 1.
  std::vector<std::optional<gpu::ColorTargetState>> targets(4);
  // The shader writes motion only; with an empty mask the sky's normals keep what the prepass
  // left there instead of undefined values.
  if (key.normal_prepass)
    targets[0] = gpu::ColorTargetState{gpu::TextureFormat::Rgb10a2Unorm, std::nullopt, gpu::ColorWrites{}};
  targets[1] = gpu::ColorTargetState{gpu::TextureFormat::Rg16Float, std::nullopt, gpu::ColorWrites::ALL};
  d.fragment = quorvel_render::render_resource::pipeline::FragmentState{
      ShaderHandle::weak(internal_shader_id(SKYBOX_PREPASS_SHADER_HANDLE)), {}, "fragment", std::move(targets)};
  d.zero_initialize_workgroup_memory = false;
  return d;
}

void prepare_skybox_prepass_pipelines(
    quorvel_ecs::Commands commands,
    quorvel_ecs::Res<quorvel_render::render_resource::pipeline_cache::PipelineCache> cache,
    quorvel_ecs::ResMut<SpecializedSkyboxPrepassPipelines> pipelines, quorvel_ecs::Res<SkyboxPrepassPipeline> pipeline,
    SkyboxPrepassViewQuery views, SkyboxPrepassFormerViewQuery former_views) {
  // This query matches views that already hold a pipeline, and removal needs the sky or the marker
  // gone. The second loop requires both, so no view is stripped and refilled in the same run.
  for (auto [entity, skybox, motion_vector_prepass] : former_views) {
    if (!skybox || !motion_vector_prepass)
      commands.entity(entity).remove<std::tuple<RenderSkyboxPrepassPipeline, SkyboxPrepassBindGroup>>();
  }
  for (auto [entity, normal_prepass, msaa] : views) {
    // With 4 samples the key hashes to 4 << 1 | 1 = 9 with a normal prepass and to 8 without one.
    const SkyboxPrepassPipelineKey key{msaa.samples(), bool(normal_prepass)};
    commands.entity(entity).insert(
        std::tuple{RenderSkyboxPrepassPipeline{pipelines->specialize(*cache, *pipeline, key)}});
  }
}

void prepare_skybox_prepass_bind_groups(
    quorvel_ecs::Commands commands, quorvel_ecs::Res<SkyboxPrepassPipeline> pipeline,
    quorvel_ecs::Res<quorvel_render::view::uniforms::ViewUniforms> view_uniforms,
    quorvel_ecs::Res<quorvel_core_pipeline::prepass::PreviousViewUniforms> previous_view_uniforms,
    quorvel_ecs::Res<quorvel_render::renderer::RenderDevice> device, SkyboxPrepassBindGroupQuery views) {
  const auto& current = view_uniforms->uniforms.buffer;
  const auto& previous = previous_view_uniforms->uniforms.buffer;
  // Either buffer may not exist yet. No group is made in that case, and the next run tries again.
  if (!current || !previous) return;
  for (quorvel_ecs::Entity entity : views) {
    gpu::BindGroupDescriptor desc;
    desc.label = "skybox_prepass_bind_group";
    desc.layout = pipeline->bind_group_layout.gpu();
    // Each binding covers one element from the start of its buffer, so the groups of different
    // views bind the same ranges. The dynamic offsets given at draw time move them to the view's
    // own element.
    desc.entries = {
        {0, gpu::BufferBinding{current->gpu(), 0, quorvel_render::view::uniforms::VIEW_UNIFORM_SIZE}},
        {1, gpu::BufferBinding{previous->gpu(), 0, PREVIOUS_VIEW_UNIFORM_SIZE}},
    };
    commands.entity(entity).insert(std::tuple{SkyboxPrepassBindGroup{device->create_bind_group(desc)}});
  }
}

std::function<void(quorvel_render::render_phase::TrackedRenderPass&)> skybox_prepass_draw(
    const quorvel_ecs::World& world, quorvel_ecs::Entity view, std::uint32_t view_uniform_offset) {
  const auto* id = world.get<RenderSkyboxPrepassPipeline>(view);
  const auto* bind_group = world.get<SkyboxPrepassBindGroup>(view);
  const auto* previous = world.get<PreviousViewUniformOffset>(view);
  if (!id || !bind_group || !previous) return {};
  // Fetched after the checks above, so a view without these components never needs the cache to
  // exist.
  const auto& cache = render_world::require<quorvel_render::render_resource::pipeline_cache::PipelineCache>(world);
  const auto* pipeline = cache.get_render_pipeline(id->id);
  if (!pipeline) return {};
  // The closure holds bare pointers into the cache and the view's component, so it must run before
  // either changes or goes away. The two offsets are copied.
  return [pipeline, bind_group, view_uniform_offset,
          previous_offset = previous->offset](quorvel_render::render_phase::TrackedRenderPass& pass) {
    pass.set_render_pipeline(*pipeline);
    // Dynamic offsets are matched to bindings in ascending order, so the current view's comes
    // first. Swapping them would make each binding read at the other buffer's offset.
    const std::uint32_t offsets[] = {view_uniform_offset, previous_offset};
    pass.set_bind_group(0, bind_group->bind_group, offsets);
    // Three vertices make one triangle, and no vertex buffer is bound.
    pass.draw(3);
  };
}

}  // namespace quorvel_core_pipeline::skybox::prepass
