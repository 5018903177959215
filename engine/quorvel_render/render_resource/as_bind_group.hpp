#pragma once
// What every material's bind group preparation speaks, 2D or 3D: where its shaders come from,
// the GPU objects a prepared bind group keeps alive, and its outcome (bindings, bind group and
// key, a retry next frame, or an error).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "gpu/gpu.hpp"
#include "quorvel_app/world_ops.hpp"
#include "quorvel_asset/handle.hpp"
#include "quorvel_asset/server.hpp"
#include "quorvel_render/render_asset.hpp"
#include "quorvel_render/render_resource/resource.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_render/renderer/render_device.hpp"
#include "quorvel_utils/format.hpp"
#include "quorvel_utils/panic.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_render::render_resource::as_bind_group {

// Where a material's shader comes from: kept from the pipeline it extends, a handle, or a path
// the asset server loads.
struct ShaderRef {
  enum class Kind : std::uint8_t { Default, Handle, Path };
  Kind kind = Kind::Default;
  quorvel_asset::Handle<shader::Shader> handle;
  std::string path;

  static ShaderRef fallback() { return {}; }
  static ShaderRef of(quorvel_asset::Handle<shader::Shader> h) { return {Kind::Handle, std::move(h), {}}; }
  static ShaderRef at(std::string p) { return {Kind::Path, {}, std::move(p)}; }
  bool operator==(const ShaderRef& o) const { return kind == o.kind && handle.id() == o.handle.id() && path == o.path; }
};

// A binding a prepared material holds for as long as its bind group lives.
using OwnedBindingResource = std::variant<Buffer, TextureView, Sampler>;

template <class Data>
struct AsBindGroupOutput {
  std::vector<std::pair<std::uint32_t, OwnedBindingResource>> bindings;
  BindGroup bind_group;
  Data data;
};

// A retry (an image it needs is not prepared yet) or a bind group that can never be made.
struct AsBindGroupError {
  bool retry = false;
  render_asset::BindGroupError error;
  static AsBindGroupError retry_next_frame() { return {true, {}}; }
  static AsBindGroupError failed(render_asset::BindGroupError e) { return {false, std::move(e)}; }
};

// A shader reference as a handle: a path loads through the asset server (absent: the
// missing-resource stop), a handle is used as it is.
inline quorvel_asset::Handle<shader::Shader> resolve_shader(const ShaderRef& ref,
                                                            const quorvel_asset::AssetServer* server) {
  if (ref.kind == ShaderRef::Kind::Path) {
    if (!server) quorvel_app::world_ops::panic_missing_resource(quorvel_utils::type_path<quorvel_asset::AssetServer>());
    return server->load<shader::Shader>(ref.path);
  }
  return ref.handle;
}

// A material's bind group layout, under its label.
inline BindGroupLayout create_material_layout(const renderer::RenderDevice& device, std::string_view label,
                                              std::vector<gpu::BindGroupLayoutEntry> entries) {
  gpu::BindGroupLayoutDescriptor desc;
  desc.label = std::string(label);
  desc.entries = std::move(entries);
  return device.create_bind_group_layout(desc);
}

// The sample type WebGPU gives a view of this format and aspect on a device with these features,
// as its debug text: "Float { filterable: true }", "Float { filterable: false }", "Depth",
// "Sint", "Uint", or "None" for both aspects of a combined depth-stencil format.
inline std::string sample_type_text(gpu::TextureFormat format, gpu::Features features,
                                    gpu::TextureAspect aspect = gpu::TextureAspect::All) {
  const gpu::FormatInfo& info = gpu::format_info(format);
  if (info.has_stencil && (aspect == gpu::TextureAspect::StencilOnly || !info.has_depth)) return "Uint";
  if (info.has_depth && info.has_stencil && aspect != gpu::TextureAspect::DepthOnly) return "None";
  switch (info.sample_type) {
    case gpu::TextureSampleType::Float: return "Float { filterable: true }";
    case gpu::TextureSampleType::UnfilterableFloat: {
      const bool float32_filterable =
          (static_cast<std::uint64_t>(features) & static_cast<std::uint64_t>(gpu::Features::FLOAT32_FILTERABLE)) != 0;
      return float32_filterable ? "Float { filterable: true }" : "Float { filterable: false }";
    }
    case gpu::TextureSampleType::Depth: return "Depth";
    case gpu::TextureSampleType::Sint: return "Sint";
    case gpu::TextureSampleType::Uint: return "Uint";
  }
  return "None";
}

// What a bind group takes of a prepared image: its view and its sampler.
struct SampledTexture {
  gpu::TextureFormat format = gpu::TextureFormat::Rgba8UnormSrgb;  // the view's
  gpu::TextureViewDimension dimension = gpu::TextureViewDimension::D2;
  gpu::TextureAspect aspect = gpu::TextureAspect::All;
  std::uint32_t sample_count = 1;
  bool comparison_sampler = false;
};

inline std::string_view view_dimension_text(gpu::TextureViewDimension dimension) {
  switch (dimension) {
    case gpu::TextureViewDimension::D1: return "D1";
    case gpu::TextureViewDimension::D2: return "D2";
    case gpu::TextureViewDimension::D2Array: return "D2Array";
    case gpu::TextureViewDimension::Cube: return "Cube";
    case gpu::TextureViewDimension::CubeArray: return "CubeArray";
    case gpu::TextureViewDimension::D3: return "D3";
  }
  return "D2";
}

// The layout entry of `binding`; one a material's code names is always in its layout.
inline const gpu::BindGroupLayoutEntry& layout_entry(std::span<const gpu::BindGroupLayoutEntry> entries,
                                                     std::uint32_t binding) {
  for (const gpu::BindGroupLayoutEntry& e : entries)
    if (e.binding == binding) return e;
  quorvel_utils::panic(quorvel_utils::concat("no bind group layout entry at binding ", binding));
}

// The first rule of the GPU layer's bind groups that `texture` breaks as the texture of
// `texture_entry` sampled through `sampler_entry`, as the error to report, or nothing. Checked
// before the bind group is made, so a texture the layout cannot take costs its material alone
// and never reaches the GPU layer. A sample type that does not fit is reported at the sampler's
// binding with `required` as the accepted types' text.
inline std::optional<render_asset::BindGroupError> check_sampled_texture(
    const gpu::BindGroupLayoutEntry& texture_entry, const gpu::BindGroupLayoutEntry& sampler_entry,
    const SampledTexture& texture, gpu::Features features, std::string_view required) {
  using Kind = render_asset::BindGroupError::Kind;
  auto error = [](Kind kind, std::uint32_t binding, std::string_view found, std::string_view expected) {
    render_asset::BindGroupError e;
    e.kind = kind;
    e.binding = binding;
    e.found = std::string(found);
    e.expected = std::string(expected);
    return e;
  };
  const gpu::TextureBindingLayout& want = texture_entry.texture;
  if (texture.dimension != want.view_dimension)
    return error(Kind::ViewDimensionMismatch, texture_entry.binding, view_dimension_text(texture.dimension),
                 view_dimension_text(want.view_dimension));
  if ((texture.sample_count > 1) != want.multisampled) {
    auto text = [](bool multisampled) { return multisampled ? "multisampled" : "single-sampled"; };
    return error(Kind::MultisampleMismatch, texture_entry.binding, text(texture.sample_count > 1),
                 text(want.multisampled));
  }
  const std::string found = sample_type_text(texture.format, features, texture.aspect);
  bool fits = false;
  switch (want.sample_type) {
    case gpu::TextureSampleType::Float: fits = found == "Float { filterable: true }"; break;
    case gpu::TextureSampleType::UnfilterableFloat: fits = found.starts_with("Float") || found == "Depth"; break;
    case gpu::TextureSampleType::Depth: fits = found == "Depth"; break;
    case gpu::TextureSampleType::Sint: fits = found == "Sint"; break;
    case gpu::TextureSampleType::Uint: fits = found == "Uint"; break;
  }
  if (!fits) {
    render_asset::BindGroupError e;
    e.kind = Kind::SamplerTypeMismatch;
    e.binding = sampler_entry.binding;
    e.sampler = found;
    e.expected = std::string(required);
    return e;
  }
  const bool wants_comparison = sampler_entry.sampler.type == gpu::SamplerBindingType::Comparison;
  if (texture.comparison_sampler != wants_comparison) {
    auto text = [](bool comparison) { return comparison ? "comparison" : "non-comparison"; };
    return error(Kind::SamplerBindingMismatch, sampler_entry.binding, text(texture.comparison_sampler),
                 text(wants_comparison));
  }
  return std::nullopt;
}

}  // namespace quorvel_render::render_resource::as_bind_group
