#include "quorvel_render/texture/fallback_image.hpp"

#include <vector>

#include "quorvel_utils/panic.hpp"

namespace quorvel_render::texture::fallback_image {
namespace {

using gpu::TextureViewDimension;

bool is_depth_or_stencil(gpu::TextureFormat f) {
  using F = gpu::TextureFormat;
  return f == F::Stencil8 || f == F::Depth16Unorm || f == F::Depth24Plus || f == F::Depth24PlusStencil8 ||
         f == F::Depth32Float || f == F::Depth32FloatStencil8;
}

// Array and cube views are views onto layers of a 2D texture, so D2, D2Array, Cube and CubeArray
// all fall through to D2.
gpu::TextureDimension texture_dimension(TextureViewDimension v) {
  if (v == TextureViewDimension::D1) return gpu::TextureDimension::D1;
  if (v == TextureViewDimension::D3) return gpu::TextureDimension::D3;
  return gpu::TextureDimension::D2;
}

}  // namespace

const GpuImage& FallbackImage::get(gpu::TextureViewDimension dimension) const {
  switch (dimension) {
    case TextureViewDimension::D1: return d1;
    case TextureViewDimension::D2: return d2;
    case TextureViewDimension::D2Array: return d2_array;
    case TextureViewDimension::Cube: return cube;
    case TextureViewDimension::CubeArray: return cube_array;
    case TextureViewDimension::D3: return d3;
  }
  // Reached only by a value outside the cases above.
  return d2;
}

GpuImage new_fallback_image(const renderer::RenderDevice& device, const renderer::RenderQueue& queue,
                            const render_resource::Sampler& default_sampler, gpu::TextureFormat format,
                            gpu::TextureViewDimension view_dimension, std::uint8_t fill) {
  const bool cube = view_dimension == TextureViewDimension::Cube || view_dimension == TextureViewDimension::CubeArray;
  // A cube view needs one layer per face. A cube array gets 6 layers too, which makes it an array
  // of one cube.
  const std::uint32_t layers = cube ? 6 : 1;
  const gpu::Extent3d extents{1, 1, layers};
  const gpu::TextureDimension dimension = texture_dimension(view_dimension);
  GpuImage out;
  if (!is_depth_or_stencil(format)) {
    // One texel's bytes, all equal to fill. Rgba8UnormSrgb has 4 bytes, so 255 gives opaque white
    // and 0 gives transparent black.
    std::vector<std::uint8_t> pixel(quorvel_image::image::pixel_size(format), fill);
    auto image = quorvel_image::image::Image::new_fill(
        extents, dimension, pixel, format, quorvel_image::image::RenderAssetUsages::RENDER_WORLD);
    // Cube and array views pass this test as well, since their texture is 2D; D1 and D3 textures
    // go without the usage.
    if (dimension == gpu::TextureDimension::D2)
      image.texture_descriptor.usage = image.texture_descriptor.usage | gpu::TextureUsages::RENDER_ATTACHMENT;
    out.texture =
        device.create_texture_with_data(queue, image.texture_descriptor, std::as_bytes(std::span(image.data)));
  } else {
    // No texel data is uploaded on this path, so fill has no effect here.
    gpu::TextureDescriptor desc;
    desc.size = extents;
    desc.format = format;
    desc.dimension = gpu::TextureDimension::D2;
    desc.usage = gpu::TextureUsages::TEXTURE_BINDING | gpu::TextureUsages::COPY_DST;
    if (dimension == gpu::TextureDimension::D2) desc.usage = desc.usage | gpu::TextureUsages::RENDER_ATTACHMENT;
    out.texture = device.create_texture(desc);
  }
  gpu::TextureViewDescriptor view;
  view.dimension = view_dimension;
  // Covers all layers of the texture: 6 for cube and cube array views, 1 for the others.
  view.array_layer_count = layers;
  out.texture_view = out.texture.create_view(view);
  out.sampler = default_sampler;
  out.texture_format = format;
  out.size = {1, 1};
  out.mip_level_count = 1;
  out.view_facts.dimension = view_dimension;
  return out;
}

// Looks the key up and builds the entry only on a miss, with every byte 255. The reference points
// into the cache; unordered_map keeps it valid when later insertions rehash, until that entry is
// erased.
const GpuImage& FallbackImageMsaa::image_for(std::uint32_t sample_count, gpu::TextureFormat format) {
  FallbackImageFormatMsaaCache::Key key{sample_count, format};
  auto it = cache_->images.find(key);
  if (it == cache_->images.end()) {
    it = cache_->images
             .emplace(key, new_fallback_image(*device_, *queue_, default_sampler_->get(), format,
                                              TextureViewDimension::D2, 255))
             .first;
  }
  return it->second;
}

// Each resource is checked on its own, so a second call keeps what exists. Each block fetches its
// own references, so none is held across an insert_resource call.
void insert_fallback_images(quorvel_ecs::World& world) {
  using render_asset::detail::require;
  constexpr auto kFormat = gpu::TextureFormat::Rgba8UnormSrgb;
  if (!world.contains_resource<FallbackImage>()) {
    const auto& device = require<renderer::RenderDevice>(world);
    const auto& queue = require<renderer::RenderQueue>(world);
    const auto& sampler = require<DefaultImageSampler>(world).get();
    auto make = [&](TextureViewDimension d) { return new_fallback_image(device, queue, sampler, kFormat, d, 255); };
    // The order must match the members of FallbackImage: d1, d2, d2_array, cube, cube_array, d3.
    // All share one type, so a swap would still compile and get would return the wrong view.
    FallbackImage images{make(TextureViewDimension::D1),        make(TextureViewDimension::D2),
                         make(TextureViewDimension::D2Array),   make(TextureViewDimension::Cube),
                         make(TextureViewDimension::CubeArray), make(TextureViewDimension::D3)};
    world.insert_resource(std::move(images));
  }
  if (!world.contains_resource<FallbackImageZero>()) {
    const auto& device = require<renderer::RenderDevice>(world);
    const auto& queue = require<renderer::RenderQueue>(world);
    const auto& sampler = require<DefaultImageSampler>(world).get();
    world.insert_resource(
        FallbackImageZero{new_fallback_image(device, queue, sampler, kFormat, TextureViewDimension::D2, 0)});
  }
  if (!world.contains_resource<FallbackImageCubemap>()) {
    const auto& device = require<renderer::RenderDevice>(world);
    const auto& queue = require<renderer::RenderQueue>(world);
    const auto& sampler = require<DefaultImageSampler>(world).get();
    world.insert_resource(
        FallbackImageCubemap{new_fallback_image(device, queue, sampler, kFormat, TextureViewDimension::Cube, 255)});
  }
  // Starts empty; keeping an existing cache preserves the entries image_for has already made.
  if (!world.contains_resource<FallbackImageFormatMsaaCache>()) world.insert_resource(FallbackImageFormatMsaaCache{});
}

}  // namespace quorvel_render::texture::fallback_image
