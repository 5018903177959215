#pragma once
// The bind group of a material made of one uniform block (binding 0) and one optional
// filterable 2D texture (view at 1, sampler at 2; the 2D fallback image without a texture).
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvel_asset/handle.hpp"
#include "quorvel_image/image.hpp"
#include "quorvel_render/render_asset.hpp"
#include "quorvel_render/render_resource/as_bind_group.hpp"
#include "quorvel_render/renderer/render_device.hpp"
#include "quorvel_render/texture/fallback_image.hpp"
#include "quorvel_render/texture/gpu_image.hpp"
#include "quorvel_utils/result.hpp"

namespace quorvel_render::texture::uniform_texture_group {

// The texture is looked at first: one still being prepared is a retry before any GPU object is
// made, and one the layout cannot take (not a single-sampled 2D view, a comparison sampler) is
// refused; one that does not sample as filterable float is refused at the sampler's binding
// with `required` as the accepted types' text. The owned bindings are appended to `bindings`
// in the order sampler, view, buffer.
quorvel_utils::Result<render_resource::BindGroup, render_resource::as_bind_group::AsBindGroupError> create(
    std::string_view label, const render_resource::BindGroupLayout& layout, const renderer::RenderDevice& device,
    std::span<const std::byte> uniform, const std::optional<quorvel_asset::Handle<quorvel_image::image::Image>>& texture,
    const RenderAssets<gpu_image::GpuImage>& images, const fallback_image::FallbackImage& fallback,
    std::string_view required, std::vector<std::pair<std::uint32_t, render_resource::as_bind_group::OwnedBindingResource>>& bindings);

// The same into a material's bind group outcome.
template <class Data>
quorvel_utils::Result<render_resource::as_bind_group::AsBindGroupOutput<Data>, render_resource::as_bind_group::AsBindGroupError> create_output(
    std::string_view label, const render_resource::BindGroupLayout& layout, const renderer::RenderDevice& device,
    std::span<const std::byte> uniform, const std::optional<quorvel_asset::Handle<quorvel_image::image::Image>>& texture,
    const RenderAssets<gpu_image::GpuImage>& images, const fallback_image::FallbackImage& fallback,
    std::string_view required) {
  render_resource::as_bind_group::AsBindGroupOutput<Data> out;
  auto group = create(label, layout, device, uniform, texture, images, fallback, required, out.bindings);
  if (group.is_err()) return quorvel_utils::Err(std::move(group.error()));
  out.bind_group = std::move(group.value());
  return out;
}

}  // namespace quorvel_render::texture::uniform_texture_group
