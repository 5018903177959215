#pragma once
// The render asset of `Image`: its GPU texture with one view, the texture format, a sampler,
// the size and the mip level count. The shared default sampler is the render world's
// `DefaultImageSampler`.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_image/image.hpp"
#include "quorvel_render/render_asset.hpp"
#include "quorvel_render/render_resource/as_bind_group.hpp"
#include "quorvel_render/renderer/render_device.hpp"

namespace quorvel_render::texture::gpu_image {

using quorvel_image::image::Image;
using render_resource::Sampler;
using render_resource::Texture;
using render_resource::TextureView;

// The sampler of every image whose sampler choice is the default.
struct DefaultImageSampler {
  Sampler sampler;
  const Sampler& get() const { return sampler; }
};

struct GpuImage {
  using Source = Image;

  Texture texture;
  TextureView texture_view;
  gpu::TextureFormat texture_format = gpu::TextureFormat::Rgba8UnormSrgb;
  Sampler sampler;
  std::array<std::uint32_t, 2> size{};  // width, height
  std::uint32_t mip_level_count = 1;
  // How the view and sampler bind, which bind groups check before taking them: the view's
  // format where its descriptor names one other than the texture's, its dimension and aspect,
  // the texture's sample count and whether the sampler compares.
  struct ViewFacts {
    std::optional<gpu::TextureFormat> format;
    gpu::TextureViewDimension dimension = gpu::TextureViewDimension::D2;
    gpu::TextureAspect aspect = gpu::TextureAspect::All;
    std::uint32_t sample_count = 1;
    bool comparison_sampler = false;
  } view_facts;
  render_resource::as_bind_group::SampledTexture sampled() const {
    return {view_facts.format.value_or(texture_format), view_facts.dimension, view_facts.aspect,
            view_facts.sample_count, view_facts.comparison_sampler};
  }

  static render_asset::RenderAssetUsages asset_usage(const Image& image) { return image.asset_usage; }
  static std::optional<std::size_t> byte_length(const Image& image) { return image.data.size(); }
  // The adapter gives the formats' capabilities; without one only the device's limits and
  // features are checked.
  using PrepareParams = std::tuple<quorvel_ecs::Res<renderer::RenderDevice>, quorvel_ecs::Res<renderer::RenderQueue>,
                                   quorvel_ecs::Res<DefaultImageSampler>,
                                   std::optional<quorvel_ecs::Res<renderer::RenderAdapter>>>;
  static quorvel_utils::Result<GpuImage, render_asset::PrepareError<Image>> prepare(Image&& image,
                                                                                    PrepareParams& params);
  // The texture, view and sampler of an image, or why the GPU layer would refuse them: its
  // texture, view or sampler descriptor breaks the device's limits or the layer's rules, or its
  // data is shorter than its levels and layers need, or holds texels its format cannot be
  // written with (depth formats but Depth16Unorm, multisampled textures). Such a texture
  // is made without an upload when its data is empty or zero, which is what it starts as.
  // A texture the device then refuses to make (out of memory) is the device's error, caught
  // and given as the reason; nothing of it is written to or viewed.
  static quorvel_utils::Result<GpuImage, std::string> create(Image&& image, const renderer::RenderDevice& device,
                                                             const renderer::RenderQueue& queue,
                                                             const DefaultImageSampler& default_sampler,
                                                             const gpu::Adapter* adapter = nullptr);
};

// The bytes an image's levels and layers take, in the upload order.
std::size_t required_data_length(const gpu::TextureDescriptor& descriptor);

}  // namespace quorvel_render::texture::gpu_image

QUORVEL_TYPE(quorvel_render::texture::gpu_image::GpuImage);
QUORVEL_TYPE(quorvel_render::texture::gpu_image::DefaultImageSampler);
