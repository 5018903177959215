#include "quorvel_render/texture/gpu_image.hpp"

#include "quorvel_utils/log.hpp"

namespace quorvel_render::texture::gpu_image {

std::size_t required_data_length(const gpu::TextureDescriptor& descriptor) {
  std::size_t total = 0;
  for (const renderer::MipUpload& m : renderer::texture_upload_plan(descriptor)) total = m.offset + m.size;
  return total;
}

std::optional<GpuImage> GpuImage::create(Image&& image, const renderer::RenderDevice& device,
                                         const renderer::RenderQueue& queue,
                                         const DefaultImageSampler& default_sampler) {
  const gpu::TextureDescriptor& desc = image.texture_descriptor;
  const std::size_t needed = required_data_length(desc);
  if (image.data.size() < needed) {
    QUORVEL_ERROR("quorvel_render::texture::gpu_image", "Image data of ", image.data.size(),
                  " bytes is shorter than the ", needed, " bytes its levels and layers need; it is not uploaded");
    return std::nullopt;
  }
  GpuImage out;
  out.texture = device.create_texture_with_data(queue, desc, std::as_bytes(std::span(image.data)));
  out.texture_view = out.texture.create_view(image.texture_view_descriptor.value_or(gpu::TextureViewDescriptor{}));
  out.sampler = image.sampler.is_default() ? default_sampler.get()
                                           : device.create_sampler(image.sampler.descriptor->to_sampler_descriptor());
  out.texture_format = desc.format;
  out.size = {desc.size.width, desc.size.height};
  out.mip_level_count = desc.mip_level_count;
  Image released = std::move(image);
  return out;
}

quorvel_utils::Result<GpuImage, render_asset::PrepareError<Image>> GpuImage::prepare(Image&& image,
                                                                                     PrepareParams& params) {
  auto& [device, queue, sampler] = params;
  std::optional<GpuImage> out = create(std::move(image), *device, *queue, *sampler);
  // `create` has logged why; the image is dropped without retrying.
  if (!out) return quorvel_utils::Err(render_asset::PrepareError<Image>::Refused());
  return std::move(*out);
}

}  // namespace quorvel_render::texture::gpu_image
