/*
 * Describes to the GPU what each material binds and builds the matching bind group. For both
 * materials, bind_group_layout_entries states the slots, uniform_bytes packs the fields, and
 * as_bind_group copies those bytes into new buffers and joins them to the layout. Slot numbers and
 * byte sizes appear in both the layout and the packing, so a change to one must be made in the
 * other and in the shader.
 */
#include "velmora/src/scene3d/tunel_material.hpp"

#include <cstring>
#include <initializer_list>

namespace velmora::scene3d::tunel {

namespace {
constexpr gpu::ShaderStages kTextureStages = gpu::ShaderStages::VERTEX | gpu::ShaderStages::FRAGMENT;
constexpr gpu::ShaderStages kUniformStages = kTextureStages | gpu::ShaderStages::COMPUTE;

// Packs the floats without gaps, four bytes each, so two values give 8 bytes and four give 16.
std::vector<std::byte> f32_bytes(std::initializer_list<float> values) {
  std::vector<std::byte> out(values.size() * sizeof(float));
  std::size_t at = 0;
  for (float v : values) {
    std::memcpy(out.data() + at, &v, sizeof v);  // little-endian, as the shader reads it
    at += sizeof v;
  }
  return out;
}
}  // namespace

// The last number of each uniform entry is a byte size that must agree with uniform_bytes: 8 for
// the two floats of uv_offset, 16 for base_color, 4 for each single float.
std::vector<gpu::BindGroupLayoutEntry> TunnelMaterial::bind_group_layout_entries() {
  return {
      gpu::BindGroupLayoutEntry::texture_entry(0, kTextureStages, gpu::TextureSampleType::Float,
                                               gpu::TextureViewDimension::D2),
      gpu::BindGroupLayoutEntry::sampler_entry(1, kTextureStages, gpu::SamplerBindingType::Filtering),
      gpu::BindGroupLayoutEntry::uniform(2, kUniformStages, false, 8),
      gpu::BindGroupLayoutEntry::uniform(3, kUniformStages, false, 16),
      gpu::BindGroupLayoutEntry::uniform(4, kUniformStages, false, 4),
      gpu::BindGroupLayoutEntry::uniform(5, kUniformStages, false, 4),
      gpu::BindGroupLayoutEntry::uniform(6, kUniformStages, false, 4),
      gpu::BindGroupLayoutEntry::uniform(7, kUniformStages, false, 4),
  };
}

std::vector<std::byte> TunnelMaterial::uniform_bytes(std::uint32_t binding) const {
  switch (binding) {
    case 2: return f32_bytes({uv_offset.x, uv_offset.y});
    case 3: return f32_bytes({base_color.x, base_color.y, base_color.z, base_color.w});
    case 4: return f32_bytes({uv_rotation});
    case 5: return f32_bytes({fade_start});
    case 6: return f32_bytes({fade_length});
    case 7: return f32_bytes({emissive_strength});
    default: return {};
  }
}

quorvel_utils::Result<AsBindGroupOutput<TunnelMaterial::Data>, AsBindGroupError> TunnelMaterial::as_bind_group(
    const BindGroupLayout& layout, const RenderDevice& device, const MaterialBindGroupParams& params) const {
  using quorvel_render::texture::gpu_image::GpuImage;
  const GpuImage* image = &params.fallback.d2;
  if (texture) {
    image = params.images.get(texture->id());
    // The handle is set but its GPU image is not there yet. No buffer has been created at this
    // point, so a retry leaves nothing behind.
    if (!image) return quorvel_utils::Err(AsBindGroupError::retry_next_frame());
    namespace abg = quorvel_render::render_resource::as_bind_group;
    static const std::vector<gpu::BindGroupLayoutEntry> kEntries = bind_group_layout_entries();
    // Checks the image against slots 0 and 1 before any buffer is made, so a mismatch comes back
    // as an error result. The fallback image skips this check.
    if (auto mismatch = abg::check_sampled_texture(abg::layout_entry(kEntries, 0), abg::layout_entry(kEntries, 1),
                                                   image->sampled(), device.features(), "[Float { filterable: true }]")) {
      return quorvel_utils::Err(AsBindGroupError::failed(std::move(*mismatch)));
    }
  }
  AsBindGroupOutput<Data> out;
  out.bindings.reserve(8);
  out.bindings.emplace_back(1, image->sampler);
  out.bindings.emplace_back(0, image->texture_view);
  gpu::BindGroupDescriptor desc;
  desc.label = std::string(bind_group_label());
  desc.layout = layout.gpu();
  desc.entries = {{1, image->sampler.gpu()}, {0, image->texture_view.gpu()}};
  for (std::uint32_t binding = 2; binding <= 7; ++binding) {
    const std::vector<std::byte> bytes = uniform_bytes(binding);
    quorvel_render::render_resource::Buffer buffer =
        device.create_buffer_with_data("", bytes, gpu::BufferUsages::UNIFORM | gpu::BufferUsages::COPY_DST);
    // The entry takes the GPU buffer before the next line moves the wrapper into out.bindings;
    // swapping the two would read a moved-from object. No size is given, so the binding covers the
    // whole buffer.
    desc.entries.push_back({binding, gpu::BufferBinding{buffer.gpu(), 0, std::nullopt}});
    out.bindings.emplace_back(binding, std::move(buffer));
  }
  out.bind_group = device.create_bind_group(desc);
  return out;
}

std::vector<gpu::BindGroupLayoutEntry> CheckerboardMaterial::bind_group_layout_entries() {
  return {gpu::BindGroupLayoutEntry::uniform(0, kUniformStages, false, 4)};
}

std::array<std::byte, 4> CheckerboardMaterial::uniform_bytes() const {
  std::array<std::byte, 4> out{};
  std::memcpy(out.data(), &scale, sizeof scale);
  return out;
}

}  // namespace velmora::scene3d::tunel

namespace velmora::scene3d::tunel {

// With no texture to wait for or check, this has no retry or failure path of its own. Each call
// makes a new buffer, so a changed scale reaches the shader through a new bind group.
quorvel_utils::Result<AsBindGroupOutput<CheckerboardMaterial::Data>, AsBindGroupError> CheckerboardMaterial::as_bind_group(
    const BindGroupLayout& layout, const RenderDevice& device, const MaterialBindGroupParams&) const {
  AsBindGroupOutput<Data> out;
  const auto bytes = uniform_bytes();
  quorvel_render::render_resource::Buffer buffer =
      device.create_buffer_with_data("", bytes, gpu::BufferUsages::UNIFORM | gpu::BufferUsages::COPY_DST);
  gpu::BindGroupDescriptor desc;
  desc.label = std::string(bind_group_label());
  desc.layout = layout.gpu();
  desc.entries = {{0, gpu::BufferBinding{buffer.gpu(), 0, std::nullopt}}};
  out.bindings.emplace_back(0, std::move(buffer));
  out.bind_group = device.create_bind_group(desc);
  return out;
}

}  // namespace velmora::scene3d::tunel
