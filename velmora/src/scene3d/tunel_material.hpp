#pragma once
// velmora::scene3d::tunel: the tunnel's material and the checkerboard material beside it.
// Bind group 2 is their whole contract with "shaders/tunnel.wgsl" and
// "shaders/checkerboard.wgsl": the tunnel binds its texture (0) and sampler (1), then one small
// uniform buffer per field (2..7); the checkerboard binds its scale (0).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gpu/types.hpp"
#include "quorvel_asset/handle.hpp"
#include "quorvel_image/image.hpp"
#include "quorvel_math/vec.hpp"
#include "quorvel_pbr/material.hpp"
#include "quorvel_utils/type_path.hpp"

namespace velmora::scene3d::tunel {

using quorvel_pbr::material::AsBindGroupError;
using quorvel_pbr::material::AsBindGroupOutput;
using quorvel_pbr::material::MaterialBindGroupParams;
using quorvel_pbr::material::OpaqueRendererMethod;
using quorvel_pbr::material::ShaderRef;
using quorvel_render::alpha::AlphaMode;
using quorvel_render::render_resource::BindGroupLayout;
using quorvel_render::renderer::RenderDevice;

inline constexpr std::string_view kTunnelShaderPath = "shaders/tunnel.wgsl";
inline constexpr std::string_view kCheckerboardShaderPath = "shaders/checkerboard.wgsl";

// What the two show materials answer alike: no key beyond the mesh's, the mesh pipeline's vertex
// shader, opaque, drawn in the forward pass, no depth bias.
struct OpaqueForwardAnswers {
  struct Data {
    bool operator==(const Data&) const = default;
    std::size_t hash() const { return 0; }
  };
  static ShaderRef vertex_shader() { return {}; }
  AlphaMode alpha_mode() const { return AlphaMode::Opaque(); }
  OpaqueRendererMethod opaque_render_method() const { return OpaqueRendererMethod::Forward; }
  float depth_bias() const { return 0.0f; }
  bool operator==(const OpaqueForwardAnswers&) const = default;
};

struct TunnelMaterial : OpaqueForwardAnswers {
  std::optional<quorvel_asset::Handle<quorvel_image::image::Image>> texture;  // none: the fallback image
  quorvel_math::Vec2 uv_offset{};
  quorvel_math::Vec4 base_color{1.0f, 1.0f, 1.0f, 1.0f};
  float uv_rotation = 0.0f;  // radians, about the texture's centre
  float fade_start = 3.5f;   // in texture repeats along the tube
  float fade_length = 0.5f;
  float emissive_strength = 1.5f;

  static constexpr std::string_view FRAGMENT_SHADER = kTunnelShaderPath;
  static std::string_view bind_group_label() { return "TunnelMaterial"; }
  static std::vector<gpu::BindGroupLayoutEntry> bind_group_layout_entries();
  static ShaderRef fragment_shader() { return ShaderRef::at(std::string(FRAGMENT_SHADER)); }
  // Texture and sampler first (the fallback image's without a texture), then one new buffer
  // per field. A texture not on the GPU yet asks for a retry; one that cannot be filtered fails.
  quorvel_utils::Result<AsBindGroupOutput<Data>, AsBindGroupError> as_bind_group(
      const BindGroupLayout& layout, const RenderDevice& device, const MaterialBindGroupParams& params) const;
  // The bytes of uniform binding 2..7 as the shader reads them; empty for any other binding.
  std::vector<std::byte> uniform_bytes(std::uint32_t binding) const;

  bool operator==(const TunnelMaterial&) const = default;
};

struct CheckerboardMaterial : OpaqueForwardAnswers {
  float scale = 1.0f;  // squares per texture unit

  static constexpr std::string_view FRAGMENT_SHADER = kCheckerboardShaderPath;
  static std::string_view bind_group_label() { return "CheckerboardMaterial"; }
  static std::vector<gpu::BindGroupLayoutEntry> bind_group_layout_entries();
  static ShaderRef fragment_shader() { return ShaderRef::at(std::string(FRAGMENT_SHADER)); }
  quorvel_utils::Result<AsBindGroupOutput<Data>, AsBindGroupError> as_bind_group(
      const BindGroupLayout& layout, const RenderDevice& device, const MaterialBindGroupParams& params) const;
  std::array<std::byte, 4> uniform_bytes() const;

  bool operator==(const CheckerboardMaterial&) const = default;
};

static_assert(quorvel_pbr::material::Material<TunnelMaterial>);
static_assert(quorvel_pbr::material::Material<CheckerboardMaterial>);

}  // namespace velmora::scene3d::tunel

QUORVEL_TYPE(velmora::scene3d::tunel::TunnelMaterial);
QUORVEL_TYPE(velmora::scene3d::tunel::CheckerboardMaterial);
