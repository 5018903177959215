#pragma once
// Tiny textures that stand in where a bind group needs a texture and has none: opaque white
// per view dimension, transparent black, a white cube map, and per-format fallbacks made on demand.
#include <cstdint>
#include <unordered_map>

#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/system/system_param.hpp"
#include "quorvel_render/texture/gpu_image.hpp"

namespace quorvel_render::texture::fallback_image {

using gpu_image::DefaultImageSampler;
using gpu_image::GpuImage;

struct FallbackImage {
  GpuImage d1, d2, d2_array, cube, cube_array, d3;
  const GpuImage& get(gpu::TextureViewDimension dimension) const;
};
struct FallbackImageZero {
  GpuImage image;
  const GpuImage& get() const { return image; }
};
struct FallbackImageCubemap {
  GpuImage image;
  const GpuImage& get() const { return image; }
};

struct FallbackImageFormatMsaaCache {
  struct Key {
    std::uint32_t sample_count = 1;
    gpu::TextureFormat format = gpu::TextureFormat::Rgba8UnormSrgb;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const { return (std::size_t(k.sample_count) << 16) ^ std::size_t(k.format); }
  };
  std::unordered_map<Key, GpuImage, KeyHash> images;
};

// A 1x1 texture (6 layers for cube views) of `format` whose every byte is `fill`. Depth and
// stencil formats get an empty texture; block-compressed formats end the program.
GpuImage new_fallback_image(const renderer::RenderDevice& device, const renderer::RenderQueue& queue,
                            const render_resource::Sampler& default_sampler, gpu::TextureFormat format,
                            gpu::TextureViewDimension view_dimension, std::uint8_t fill);

// The per-format fallbacks, made the first time a key is asked for; built over the cache and
// the device, queue and default sampler of the render world.
class FallbackImageMsaa {
 public:
  FallbackImageMsaa(FallbackImageFormatMsaaCache& cache, const renderer::RenderDevice& device,
                    const renderer::RenderQueue& queue, const DefaultImageSampler& default_sampler)
      : cache_(&cache), device_(&device), queue_(&queue), default_sampler_(&default_sampler) {}
  const GpuImage& image_for(std::uint32_t sample_count, gpu::TextureFormat format);

 private:
  FallbackImageFormatMsaaCache* cache_;
  const renderer::RenderDevice* device_;
  const renderer::RenderQueue* queue_;
  const DefaultImageSampler* default_sampler_;
};

// The finish step's resources, each only when absent from the render world.
void insert_fallback_images(quorvel_ecs::World& render_world);

}  // namespace quorvel_render::texture::fallback_image

QUORVEL_TYPE(quorvel_render::texture::fallback_image::FallbackImage);
QUORVEL_TYPE(quorvel_render::texture::fallback_image::FallbackImageZero);
QUORVEL_TYPE(quorvel_render::texture::fallback_image::FallbackImageCubemap);
QUORVEL_TYPE(quorvel_render::texture::fallback_image::FallbackImageFormatMsaaCache);
QUORVEL_TYPE(quorvel_render::texture::fallback_image::FallbackImageMsaa);

// As a system parameter: write access to the cache and read access to the device, the queue and
// the default sampler.
template <>
struct quorvel_ecs::system::system_param::SystemParamTraits<quorvel_render::texture::fallback_image::FallbackImageMsaa>
    : SystemParamTraits<
          std::tuple<ResMut<quorvel_render::texture::fallback_image::FallbackImageFormatMsaaCache>,
                     Res<quorvel_render::renderer::RenderDevice>, Res<quorvel_render::renderer::RenderQueue>,
                     Res<quorvel_render::texture::gpu_image::DefaultImageSampler>>> {
  using Base = SystemParamTraits<
      std::tuple<ResMut<quorvel_render::texture::fallback_image::FallbackImageFormatMsaaCache>,
                 Res<quorvel_render::renderer::RenderDevice>, Res<quorvel_render::renderer::RenderQueue>,
                 Res<quorvel_render::texture::gpu_image::DefaultImageSampler>>>;
  static quorvel_render::texture::fallback_image::FallbackImageMsaa fetch(State& s, const SystemMetadata& meta,
                                                                          SharedWorldView world, Tick tick) {
    auto [cache, device, queue, sampler] = Base::fetch(s, meta, world, tick);
    return quorvel_render::texture::fallback_image::FallbackImageMsaa(*cache, *device, *queue, *sampler);
  }
};
