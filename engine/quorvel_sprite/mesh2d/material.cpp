#include "quorvel_sprite/mesh2d/material.hpp"

#include "quorvel_utils/log.hpp"

namespace quorvel_sprite::mesh2d::material::detail {

quorvel_asset::Handle<Shader> resolve_shader(const ShaderRef& ref, const quorvel_asset::AssetServer* server) {
  if (ref.kind == ShaderRef::Kind::Path) {
    if (!server) quorvel_app::world_ops::panic_missing_resource(quorvel_utils::type_path<quorvel_asset::AssetServer>());
    return server->load<Shader>(ref.path);
  }
  return ref.handle;
}

void log_specialize_error(const std::string& text) { QUORVEL_ERROR("quorvel_sprite::mesh2d::material", text); }

BindGroupLayout create_material_layout(const quorvel_render::renderer::RenderDevice& device, std::string_view label,
                                       std::vector<gpu::BindGroupLayoutEntry> entries) {
  gpu::BindGroupLayoutDescriptor desc;
  desc.label = std::string(label);
  desc.entries = std::move(entries);
  return device.create_bind_group_layout(desc);
}

}  // namespace quorvel_sprite::mesh2d::material::detail
