#pragma once
// The KTX2 road: container check, Zstandard levels, format identification, conversions of data
// the GPU cannot use as stored, and the reorder into layer-major texel order.
#include <cstdint>
#include <span>

#include "ktx2/reader.hpp"
#include "quorvel_image/image.hpp"

namespace quorvel_image::ktx2 {

using image::CompressedImageFormats;
using image::Image;
using image::TextureResult;

TextureResult<Image> ktx2_buffer_to_image(std::span<const std::uint8_t> buffer, CompressedImageFormats supported,
                                          bool is_srgb);
TextureResult<gpu::TextureFormat> ktx2_get_texture_format(const ::ktx2::Reader& reader, bool is_srgb);
TextureResult<gpu::TextureFormat> ktx2_format_to_texture_format(std::uint32_t vk_format, bool is_srgb);

}  // namespace quorvel_image::ktx2
