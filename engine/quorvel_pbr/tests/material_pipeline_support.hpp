#pragma once
// A material pipeline over a mesh pipeline whose layouts are stand-ins, and a position-only
// mesh layout, for checking what a material's specialisation makes of the mesh descriptor.
#include <array>
#include <memory>

#include "quorvel_mesh/mesh.hpp"
#include "quorvel_pbr/material_plugin.hpp"

namespace material_pipeline_support {

template <class M>
quorvel_pbr::material::MaterialPipeline<M> stand_in_pipeline() {
  using quorvel_render::render_resource::BindGroupLayout;
  quorvel_pbr::material::MaterialPipeline<M> p;
  auto views = std::make_shared<std::array<BindGroupLayout, 64>>();
  for (auto& v : *views) v = BindGroupLayout(gpu::BindGroupLayout{});
  p.mesh_pipeline.view_layouts.layouts = views;
  for (auto& m : p.mesh_pipeline.mesh_layouts.layouts) m = BindGroupLayout(gpu::BindGroupLayout{});
  p.material_layout = BindGroupLayout(gpu::BindGroupLayout{});
  p.fragment_shader = M::fragment_shader().handle;
  return p;
}

inline quorvel_mesh::vertex::MeshVertexBufferLayoutRef positions_only() {
  quorvel_mesh::vertex::MeshVertexBufferLayout layout;
  layout.attribute_ids.push_back(quorvel_mesh::mesh::Mesh::ATTRIBUTE_POSITION.id);
  layout.layout.attributes.push_back({quorvel_mesh::mesh::Mesh::ATTRIBUTE_POSITION.format, 0, 0});
  layout.layout.array_stride = 12;
  return std::make_shared<const quorvel_mesh::vertex::MeshVertexBufferLayout>(layout);
}

}  // namespace material_pipeline_support
