#pragma once
// The prepass pipeline's descriptor for one mesh key and mesh layout: depth, normal,
// motion-vector and deferred prepasses of cameras, and the depth-only shadow pipelines. What the
// mesh pipeline and the material type add comes in through `PrepassSpecializeInputs`.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "quorvel_mesh/vertex.hpp"
#include "quorvel_render/render_resource/pipeline.hpp"
#include "quorvel_utils/result.hpp"

namespace quorvel_pbr::prepass::specialize {

using quorvel_render::render_resource::BindGroupLayout;
using quorvel_render::render_resource::pipeline::RenderPipelineDescriptor;
using quorvel_render::render_resource::pipeline::ShaderDefVal;
using quorvel_render::render_resource::pipeline::ShaderHandle;

// Mesh-key bits and fields the prepass reads.
namespace mesh_key {
inline constexpr std::uint64_t DEPTH_PREPASS = 0x8;
inline constexpr std::uint64_t NORMAL_PREPASS = 0x10;
inline constexpr std::uint64_t DEFERRED_PREPASS = 0x20;
inline constexpr std::uint64_t MOTION_VECTOR_PREPASS = 0x40;
inline constexpr std::uint64_t MAY_DISCARD = 0x80;
inline constexpr std::uint64_t DEPTH_CLAMP_ORTHO = 0x400;
inline constexpr std::uint64_t LIGHTMAPPED = 0x2000;
inline constexpr std::uint64_t HAS_PREVIOUS_SKIN = 0x20000;
inline constexpr std::uint64_t HAS_PREVIOUS_MORPH = 0x40000;
inline constexpr std::uint64_t MORPH_TARGETS = 1ull << 63;
inline constexpr unsigned MSAA_SHIFT = 20;
inline constexpr unsigned BLEND_SHIFT = 23;
inline constexpr unsigned TOPOLOGY_SHIFT = 60;
inline constexpr std::uint64_t FIELD_MASK = 0x7;
inline constexpr std::uint64_t BLEND_PREMULTIPLIED_ALPHA = 1;
inline constexpr std::uint64_t BLEND_ALPHA = 3;
}  // namespace mesh_key

// Point, line and triangle lists and strips; the three unused values fall back to triangle lists.
gpu::PrimitiveTopology topology_of(std::uint64_t key);

struct SkinAndMorph {
  std::vector<quorvel_mesh::vertex::VertexAttributeDescriptor> joint_attributes;  // at locations 5 and 6
  std::vector<ShaderDefVal> defs;
  BindGroupLayout mesh_layout;  // index 1
};

struct PrepassSpecializeInputs {
  BindGroupLayout view_layout_motion_vectors;
  BindGroupLayout view_layout_no_motion_vectors;
  BindGroupLayout material_layout;
  // The material's own shaders; the built-in prepass shader stands in for each absent one.
  std::optional<ShaderHandle> prepass_vertex_shader;
  std::optional<ShaderHandle> prepass_fragment_shader;
  std::optional<ShaderHandle> deferred_vertex_shader;
  std::optional<ShaderHandle> deferred_fragment_shader;
  ShaderHandle builtin_prepass_shader;
  // The mesh pipeline's choice for skinned, morphed, lightmapped and motion-vector meshes.
  std::function<SkinAndMorph(std::uint64_t key, const quorvel_mesh::vertex::MeshVertexBufferLayout& layout)>
      skin_and_morph;
};

using SpecializeResult = quorvel_utils::Result<RenderPipelineDescriptor, quorvel_mesh::vertex::MissingVertexAttributeError>;

// Everything but the material's hook, which runs on the result.
SpecializeResult specialize_prepass(const PrepassSpecializeInputs& inputs, std::uint64_t key,
                                    const quorvel_mesh::vertex::MeshVertexBufferLayout& layout);

// The standard material's part: its feature defs (fragment stage only), cull mode from key bits 0
// (front, wins) and 1 (back), the "pbr_" label prefix and the depth bias in the key's upper half.
void apply_standard_material_prepass_key(RenderPipelineDescriptor& descriptor, std::uint64_t material_key,
                                         const std::vector<ShaderDefVal>& feature_defs);

}  // namespace quorvel_pbr::prepass::specialize
