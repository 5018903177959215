#pragma once
// The image plugin: `Image` as an asset with its two built-in images, the HDR loader, the
// image loader (preregistered in build, registered with the device's compressed families in
// finish), the GPU-image render asset, the default sampler, the fallback images and the
// render world's texture cache.
#include "quorvel_app/app.hpp"
#include "quorvel_asset/id.hpp"
#include "quorvel_image/image.hpp"
#include "quorvel_render/texture/fallback_image.hpp"
#include "quorvel_render/texture/gpu_image.hpp"
#include "quorvel_render/texture/texture_attachment.hpp"
#include "quorvel_render/texture/texture_cache.hpp"

namespace quorvel_render::texture {

using fallback_image::FallbackImage;
using fallback_image::FallbackImageCubemap;
using fallback_image::FallbackImageZero;
using gpu_image::DefaultImageSampler;
using gpu_image::GpuImage;
using texture_cache::TextureCache;

// 7467b61f-c116-4fa5-7a3d-0584a707da20: one white texel with alpha 0.
inline constexpr quorvel_asset::id::Uuid TRANSPARENT_IMAGE =
    quorvel_asset::id::Uuid::from_u128(0x7467b61fc1164fa5ull, 0x7a3d0584a707da20ull);

// The device's compressed texture families.
quorvel_image::image::CompressedImageFormats compressed_formats_of(gpu::Features features);

class ImagePlugin final : public quorvel_app::PluginBase<ImagePlugin> {
 public:
  quorvel_image::image::ImageSamplerDescriptor default_sampler_descriptor = default_linear_sampler();
  static quorvel_image::image::ImageSamplerDescriptor default_linear_sampler();

  void build(quorvel_app::App& app) override;
  void finish(quorvel_app::App& app) override;
};

}  // namespace quorvel_render::texture

QUORVEL_TYPE(quorvel_render::texture::ImagePlugin);
