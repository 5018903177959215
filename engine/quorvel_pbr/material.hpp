#pragma once
// The shape every 3D mesh material takes, so that each material is only its own answers: the
// `Material` concept, the mesh component that names a material, and the key its pipelines are
// specialised under. The generic road over this shape (plugin, pipeline, preparation,
// extraction, queueing, draw) lives in material_plugin.hpp, which only the files that add a
// material's plugin include.
//
// A material type M provides:
//   using Data = ...;                                 // its material key: ==, hashable through
//                                                     // pipeline_specializer::KeyHash (or hash())
//   static std::string_view bind_group_label();       // its type name, e.g. "StandardMaterial"
//   static std::vector<gpu::BindGroupLayoutEntry> bind_group_layout_entries();
//   static ShaderRef vertex_shader();                 // ShaderRef{} keeps the mesh pipeline's
//   static ShaderRef fragment_shader();
//   AlphaMode alpha_mode() const;                   // or material_alpha_mode(), or a field
//   Result<AsBindGroupOutput<Data>, AsBindGroupError> as_bind_group(
//       const BindGroupLayout&, const RenderDevice&, const MaterialBindGroupParams&) const;
// and may provide (defaults in brackets):
//   static ShaderRef prepass_vertex_shader(), prepass_fragment_shader(),
//                    deferred_vertex_shader(), deferred_fragment_shader();   [ShaderRef{}]
//   OpaqueRendererMethod opaque_render_method() const;                      [Forward]
//   float depth_bias() const;                                               [0]
// (each of these three may also be spelt material_<hook>(), or be a field of its type)
//   bool reads_view_transmission_texture() const;                           [false]
//   static Result<void, SpecializedMeshPipelineError> specialize(
//       const MaterialPipeline<M>&, RenderPipelineDescriptor&,
//       const MeshVertexBufferLayoutRef&, const MaterialPipelineKey<M>&);    [no change]
// The prepass pipeline calls the same specialize with its own descriptor. The material's bind
// group is group 2 of every pipeline (view 0, mesh 1).
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <vector>

#include "gpu/gpu.hpp"
#include "quorvel_asset/handle.hpp"
#include "quorvel_mesh/vertex.hpp"
#include "quorvel_pbr/render/mesh_pipeline_key.hpp"
#include "quorvel_render/alpha.hpp"
#include "quorvel_render/render_asset.hpp"
#include "quorvel_render/render_resource/as_bind_group.hpp"
#include "quorvel_render/render_resource/pipeline.hpp"
#include "quorvel_render/render_resource/pipeline_specializer.hpp"
#include "quorvel_render/render_resource/resource.hpp"
#include "quorvel_render/renderer/render_device.hpp"
#include "quorvel_render/storage.hpp"
#include "quorvel_render/texture/fallback_image.hpp"
#include "quorvel_render/texture/gpu_image.hpp"
#include "quorvel_utils/result.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_pbr::material {

using quorvel_asset::Handle;
using quorvel_mesh::vertex::MeshVertexBufferLayoutRef;
using quorvel_pbr::render::mesh_pipeline_key::MeshVariantKey;
using quorvel_render::alpha::AlphaMode;
using quorvel_render::render_resource::BindGroupLayout;
using quorvel_render::render_resource::as_bind_group::AsBindGroupError;
using quorvel_render::render_resource::as_bind_group::AsBindGroupOutput;
using quorvel_render::render_resource::as_bind_group::OwnedBindingResource;
using quorvel_render::render_resource::as_bind_group::ShaderRef;
using quorvel_render::render_resource::pipeline::RenderPipelineDescriptor;
using quorvel_render::renderer::RenderDevice;
using SpecializedMeshPipelineError = quorvel_mesh::vertex::MissingVertexAttributeError;

// Whether a material's opaque meshes are lit in the forward pass or through the G-buffer;
// Auto takes the application's default.
enum class OpaqueRendererMethod : std::uint8_t { Forward, Deferred, Auto };

// The method materials answering Auto get (a main-world resource, copied to the render world).
struct DefaultOpaqueRendererMethod {
  OpaqueRendererMethod method = OpaqueRendererMethod::Forward;
  bool operator==(const DefaultOpaqueRendererMethod&) const = default;
};

// What as_bind_group may read in the render world.
struct MaterialBindGroupParams {
  const quorvel_render::RenderAssets<quorvel_render::texture::gpu_image::GpuImage>& images;
  const quorvel_render::texture::fallback_image::FallbackImage& fallback;
  const quorvel_render::RenderAssets<quorvel_render::storage::GpuShaderStorageBuffer>& buffers;
};

// A hook that would clash with a field of the same name (StandardMaterial has `alpha_mode`,
// `depth_bias` and `opaque_render_method` fields) may be spelt `material_<hook>()` instead, and
// a field of the hook's type answers for itself.
template <class M>
AlphaMode alpha_mode_of(const M& m) requires(
    requires {
      { m.material_alpha_mode() } -> std::same_as<AlphaMode>;
    } ||
    requires {
      { m.alpha_mode() } -> std::same_as<AlphaMode>;
    } ||
    std::same_as<std::remove_cvref_t<decltype(m.alpha_mode)>, AlphaMode>) {
  if constexpr (requires { m.material_alpha_mode(); })
    return m.material_alpha_mode();
  else if constexpr (requires { m.alpha_mode(); })
    return m.alpha_mode();
  else
    return m.alpha_mode;
}

template <class M>
concept Material = requires(const M& m, const BindGroupLayout& layout, const RenderDevice& device,
                            const MaterialBindGroupParams& params) {
  typename M::Data;
  { M::bind_group_label() } -> std::convertible_to<std::string_view>;
  { M::bind_group_layout_entries() } -> std::same_as<std::vector<gpu::BindGroupLayoutEntry>>;
  { M::vertex_shader() } -> std::same_as<ShaderRef>;
  { M::fragment_shader() } -> std::same_as<ShaderRef>;
  { alpha_mode_of(m) } -> std::same_as<AlphaMode>;
  {
    m.as_bind_group(layout, device, params)
    } -> std::same_as<quorvel_utils::Result<AsBindGroupOutput<typename M::Data>, AsBindGroupError>>;
};

// On a 3D mesh entity: the material its mesh is drawn with.
template <class M>
struct MeshMaterial3d {
  Handle<M> handle;
  bool operator==(const MeshMaterial3d&) const = default;
};

template <class M>
struct MaterialPipeline;  // material_plugin.hpp

// The key a pipeline of M is specialised and cached under.
template <class M>
struct MaterialPipelineKey {
  MeshVariantKey mesh_key;
  typename M::Data bind_group_data{};
  bool operator==(const MaterialPipelineKey&) const = default;
  std::size_t hash() const {
    const std::size_t mesh = std::hash<std::uint64_t>{}(mesh_key.bits);
    if constexpr (std::is_empty_v<typename M::Data>) {
      return mesh;
    } else {
      return mesh * 1000003u ^
             quorvel_render::render_resource::pipeline_specializer::KeyHash<typename M::Data>{}(bind_group_data);
    }
  }
};

// The optional hooks, with their defaults.
template <class M>
ShaderRef prepass_vertex_shader_of() {
  if constexpr (requires { M::prepass_vertex_shader(); })
    return M::prepass_vertex_shader();
  else
    return {};
}
template <class M>
ShaderRef prepass_fragment_shader_of() {
  if constexpr (requires { M::prepass_fragment_shader(); })
    return M::prepass_fragment_shader();
  else
    return {};
}
template <class M>
ShaderRef deferred_vertex_shader_of() {
  if constexpr (requires { M::deferred_vertex_shader(); })
    return M::deferred_vertex_shader();
  else
    return {};
}
template <class M>
ShaderRef deferred_fragment_shader_of() {
  if constexpr (requires { M::deferred_fragment_shader(); })
    return M::deferred_fragment_shader();
  else
    return {};
}
template <class M>
OpaqueRendererMethod opaque_render_method_of(const M& m) {
  if constexpr (requires { m.material_opaque_render_method(); })
    return m.material_opaque_render_method();
  else if constexpr (requires { m.opaque_render_method(); })
    return m.opaque_render_method();
  else if constexpr (requires {
                       { m.opaque_render_method } -> std::convertible_to<OpaqueRendererMethod>;
                     })
    return m.opaque_render_method;
  else
    return OpaqueRendererMethod::Forward;
}
template <class M>
float depth_bias_of(const M& m) {
  if constexpr (requires { m.material_depth_bias(); })
    return float(m.material_depth_bias());
  else if constexpr (requires { m.depth_bias(); })
    return float(m.depth_bias());
  else if constexpr (requires {
                       { m.depth_bias } -> std::convertible_to<float>;
                     })
    return float(m.depth_bias);
  else
    return 0.0f;
}
template <class M>
bool reads_view_transmission_texture_of(const M& m) {
  if constexpr (requires { m.reads_view_transmission_texture(); })
    return m.reads_view_transmission_texture();
  else
    return false;
}

}  // namespace quorvel_pbr::material

QUORVEL_REFLECT_ENUM(quorvel_pbr::material::OpaqueRendererMethod, Forward, Deferred, Auto);
QUORVEL_REFLECT_TUPLE_STRUCT(quorvel_pbr::material::DefaultOpaqueRendererMethod, method);
QUORVEL_REFLECT_DEFAULT(quorvel_pbr::material::DefaultOpaqueRendererMethod);
// Reflected with its one field under the path of the module that names it.
template <class M>
struct quorvel_utils::TypePathOf<quorvel_pbr::material::MeshMaterial3d<M>> {
  static std::string make() {
    return quorvel_utils::generic_type_path("quorvel_pbr::mesh_material::MeshMaterial3d",
                                            {std::string_view(quorvel_utils::type_path<M>())});
  }
  static constexpr quorvel_utils::ReflectShape reflect_shape = quorvel_utils::ReflectShape::Struct;
  static constexpr std::string_view reflect_names[] = {"", "handle"};
  static constexpr auto reflect_members() { return std::tuple{&quorvel_pbr::material::MeshMaterial3d<M>::handle}; }
};
QUORVEL_TYPE_TEMPLATE(quorvel_pbr::material::MaterialPipelineKey);
