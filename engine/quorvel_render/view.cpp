#include "quorvel_render/view.hpp"

#include "quorvel_render/render_app.hpp"

namespace quorvel_render::view {

ColorAttachment ColorAttachment::make(Texture main, std::optional<Texture> sampled, std::optional<gpu::Color> clear) {
  ColorAttachment a;
  a.view = main.create_view();
  a.texture = std::move(main);
  if (sampled) {
    a.resolve_view = sampled->create_view();
    a.resolve_texture = std::move(sampled);
  }
  a.clear_color = clear;
  return a;
}

gpu::RenderPassColorAttachment ColorAttachment::get_attachment() const {
  bool first = take_first_call();
  gpu::RenderPassColorAttachment out;
  if (resolve_view) {
    out.view = resolve_view->gpu();
    out.resolve_target = view.gpu();
  } else {
    out.view = view.gpu();
  }
  if (clear_color && first) {
    out.load = gpu::LoadOp::Clear;
    out.clear_value = *clear_color;
  } else {
    out.load = gpu::LoadOp::Load;
  }
  out.store = gpu::StoreOp::Store;
  return out;
}

gpu::RenderPassColorAttachment ColorAttachment::get_unsampled_attachment() const {
  bool first = take_first_call();
  gpu::RenderPassColorAttachment out;
  out.view = view.gpu();
  if (clear_color && first) {
    out.load = gpu::LoadOp::Clear;
    out.clear_value = *clear_color;
  } else {
    out.load = gpu::LoadOp::Load;
  }
  out.store = gpu::StoreOp::Store;
  return out;
}

void ViewPlugin::finish(quorvel_app::App& app) {
  quorvel_app::SubApp* render_app = app.sub_app_by_label(RenderApp{});
  if (!render_app) return;
  quorvel_ecs::World& world = render_app->world();
  if (!world.contains_resource<ViewUniforms>()) {
    const renderer::RenderDevice& device = world.resource<renderer::RenderDevice>();
    gpu::BufferUsages usage = gpu::BufferUsages::COPY_DST | gpu::BufferUsages::UNIFORM;
    if (device.limits().max_storage_buffers_per_shader_stage > 0) usage = usage | gpu::BufferUsages::STORAGE;
    world.insert_resource(ViewUniforms{DynamicUniformBuffer{"view_uniforms_buffer", usage, 256, {}, std::nullopt}});
  }
  if (!world.contains_resource<ViewTargetAttachments>()) world.insert_resource(ViewTargetAttachments{});
}

}  // namespace quorvel_render::view
