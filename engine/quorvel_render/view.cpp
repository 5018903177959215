#include "quorvel_render/view.hpp"

#include "quorvel_render/render_app.hpp"

namespace quorvel_render::view {

void ViewPlugin::finish(quorvel_app::App& app) {
  quorvel_app::SubApp* render_app = app.sub_app_by_label(RenderApp{});
  if (!render_app) return;
  quorvel_ecs::World& world = render_app->world();
  if (!world.contains_resource<ViewUniforms>()) {
    const renderer::RenderDevice& device = world.resource<renderer::RenderDevice>();
    gpu::BufferUsages usage = gpu::BufferUsages::COPY_DST | gpu::BufferUsages::UNIFORM;
    if (device.limits().max_storage_buffers_per_shader_stage > 0) usage = usage | gpu::BufferUsages::STORAGE;
    world.insert_resource(ViewUniforms{uniforms::DynamicUniformBuffer{"view_uniforms_buffer", usage, true, {}}});
  }
  if (!world.contains_resource<ViewTargetAttachments>()) world.insert_resource(ViewTargetAttachments{});
}

}  // namespace quorvel_render::view
