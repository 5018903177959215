/*
 * Builds a bind group from a uniform block, a texture view and a sampler, picking and checking the
 * image before the buffer is made. An error therefore returns with `bindings` untouched and no GPU
 * object created. After that the same three resources go into both the owned list and the
 * descriptor.
 */
#include "quorvel_render/texture/uniform_texture_group.hpp"

namespace quorvel_render::texture::uniform_texture_group {

quorvel_utils::Result<render_resource::BindGroup, render_resource::as_bind_group::AsBindGroupError> create(
    std::string_view label, const render_resource::BindGroupLayout& layout, const renderer::RenderDevice& device,
    std::span<const std::byte> uniform, const std::optional<quorvel_asset::Handle<quorvel_image::image::Image>>& texture,
    const RenderAssets<gpu_image::GpuImage>& images, const fallback_image::FallbackImage& fallback,
    std::string_view required, std::vector<std::pair<std::uint32_t, render_resource::as_bind_group::OwnedBindingResource>>& bindings) {
  using render_resource::as_bind_group::AsBindGroupError;
  // Used when no texture is asked for, and not put through the check below.
  const gpu_image::GpuImage* image = &fallback.d2;
  if (texture) {
    image = images.get(texture->id());
    // A handle that is set but has no prepared image asks for a retry instead of showing the
    // fallback.
    if (!image) return quorvel_utils::Err(AsBindGroupError::retry_next_frame());
    // The entries every layout of this shape has (visibility aside).
    static const gpu::BindGroupLayoutEntry kTexture =
        gpu::BindGroupLayoutEntry::texture_entry(1, {}, gpu::TextureSampleType::Float, gpu::TextureViewDimension::D2);
    static const gpu::BindGroupLayoutEntry kSampler =
        gpu::BindGroupLayoutEntry::sampler_entry(2, {}, gpu::SamplerBindingType::Filtering);
    if (auto mismatch = render_resource::as_bind_group::check_sampled_texture(kTexture, kSampler, image->sampled(),
                                                                              device.features(), required)) {
      return quorvel_utils::Err(AsBindGroupError::failed(std::move(*mismatch)));
    }
  }
  // Counts from the current size because the caller's list may already hold entries.
  bindings.reserve(bindings.size() + 3);
  bindings.emplace_back(2, image->sampler);
  bindings.emplace_back(1, image->texture_view);
  render_resource::Buffer buffer = device.create_buffer_with_data("", uniform, gpu::BufferUsages::UNIFORM | gpu::BufferUsages::COPY_DST);
  // Copied rather than moved, since the descriptor below still needs the buffer; the copy in the
  // list remains when the local goes out of scope.
  bindings.emplace_back(0, buffer);
  gpu::BindGroupDescriptor desc;
  desc.label = std::string(label);
  desc.layout = layout.gpu();
  // Each entry names its binding, so the order 2, 1, 0 is fine, but the numbers must match those
  // appended above. The buffer has offset 0 and no size, which binds it to its end.
  desc.entries = {{2, image->sampler.gpu()},
                  {1, image->texture_view.gpu()},
                  {0, gpu::BufferBinding{buffer.gpu(), 0, std::nullopt}}};
  return device.create_bind_group(desc);
}

}  // namespace quorvel_render::texture::uniform_texture_group
