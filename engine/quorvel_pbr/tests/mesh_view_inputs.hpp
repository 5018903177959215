#pragma once
// What the mesh view bind group reads from the core pipeline that the 3D test apps here do not
// add: the OIT buffers, and tonemapping tables that never load (the 3D fallback is bound).
#include "quorvel_asset/handle.hpp"
#include "quorvel_core_pipeline/oit/oit.hpp"
#include "quorvel_core_pipeline/tonemapping/tonemapping.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_image/image.hpp"
#include "quorvel_render/renderer/render_device.hpp"

namespace mesh_view_inputs {

// After the app has started, before its first update.
inline void insert(quorvel_ecs::World& render_world) {
  using Image = quorvel_image::image::Image;
  using quorvel_core_pipeline::tonemapping::tonemapping::TonemappingLuts;
  const auto missing = quorvel_asset::Handle<Image>::weak(
      quorvel_asset::id::AssetId<Image>(quorvel_asset::id::Uuid::from_u128(0x5eed, 0x1077)));
  if (!render_world.contains_resource<TonemappingLuts>()) {
    render_world.insert_resource(TonemappingLuts{missing, missing, missing});
  }
  if (!render_world.contains_resource<quorvel_core_pipeline::oit::OitBuffers>()) {
    render_world.insert_resource(quorvel_core_pipeline::oit::OitBuffers::create(
        render_world.resource<quorvel_render::renderer::RenderDevice>()));
  }
}

}  // namespace mesh_view_inputs
