#pragma once
// What every material's bind group preparation speaks, 2D or 3D: where its shaders come from,
// the GPU objects a prepared bind group keeps alive, and its outcome (bindings, bind group and
// key, a retry next frame, or an error).
#include <cstdint>
#include <optional>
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

// The sample type WebGPU gives a whole texture of this format on a device with these features,
// as its debug text: "Float { filterable: true }", "Float { filterable: false }", "Depth",
// "Sint", "Uint", or "None" for combined depth-stencil formats.
inline std::string sample_type_text(gpu::TextureFormat format, gpu::Features features) {
  const gpu::FormatInfo& info = gpu::format_info(format);
  if (info.has_depth && info.has_stencil) return "None";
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

// The sampler-type mismatch a texture bound as filterable float reports at its sampler's
// binding, with `required` as the text of what was asked for, or nothing when the format
// samples that way.
inline std::optional<render_asset::BindGroupError> require_filterable_float(std::uint32_t sampler_binding,
                                                                            gpu::TextureFormat format,
                                                                            gpu::Features features,
                                                                            std::string_view required) {
  std::string found = sample_type_text(format, features);
  if (found == "Float { filterable: true }") return std::nullopt;
  render_asset::BindGroupError error;
  error.kind = render_asset::BindGroupError::Kind::SamplerTypeMismatch;
  error.binding = sampler_binding;
  error.sampler = std::move(found);
  error.expected = std::string(required);
  return error;
}

}  // namespace quorvel_render::render_resource::as_bind_group
