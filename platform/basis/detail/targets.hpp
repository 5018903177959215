#pragma once
// Whole-slice transcoding of UASTC data into each target it supports.
#include <cstdint>
#include <span>
#include <vector>

#include "basis/transcoder.hpp"

namespace basis::detail {

TranscoderTextureFormat target_of(BlockFormat format);
bool uastc_target_supported(TranscoderTextureFormat target);

quorvel_utils::Result<std::vector<uint8_t>, TranscodeError> transcode_uastc(
    std::span<const uint8_t> blocks, uint32_t blocks_x, uint32_t blocks_y, uint32_t width, uint32_t height,
    bool has_alpha, TranscoderTextureFormat target, uint32_t decode_flags);

// Rows of blocks [first_row, end_row) of a slice into RGBA texels of a width x height picture.
bool uastc_rows_to_rgba(const uint8_t* blocks, uint32_t blocks_x, uint32_t width, uint32_t height, uint32_t first_row,
                        uint32_t end_row, uint8_t* rgba);

}  // namespace basis::detail
