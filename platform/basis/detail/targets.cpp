/*
 * Turns a whole slice of 16-byte UASTC blocks into the requested target. ASTC is repacked straight
 * from the unpacked block, the BC and ETC2/EAC targets go through 16 decoded texels and a block
 * encoder, and RGBA32 is written as a picture clipped to its real size. A block that fails to
 * unpack is replaced and the loop carries on, but the whole transcode then returns an error
 * instead of data.
 */
#include "basis/detail/targets.hpp"

#include <algorithm>
#include <cstring>

#include "basis/detail/bc7.hpp"
#include "basis/detail/etc2.hpp"
#include "basis/detail/uastc.hpp"

namespace basis::detail {

using quorvel_utils::Err;

// The switch has no default, so compilers that warn about unhandled enumerators can point out a
// new BlockFormat. The final return serves values outside the enumeration.
TranscoderTextureFormat target_of(BlockFormat format) {
  switch (format) {
    case BlockFormat::ETC1: return TranscoderTextureFormat::ETC1_RGB;
    case BlockFormat::ETC2_RGBA: return TranscoderTextureFormat::ETC2_RGBA;
    case BlockFormat::BC1: return TranscoderTextureFormat::BC1_RGB;
    case BlockFormat::BC3: return TranscoderTextureFormat::BC3_RGBA;
    case BlockFormat::BC4: return TranscoderTextureFormat::BC4_R;
    case BlockFormat::BC5: return TranscoderTextureFormat::BC5_RG;
    case BlockFormat::BC7: return TranscoderTextureFormat::BC7_RGBA;
    case BlockFormat::ASTC_4x4: return TranscoderTextureFormat::ASTC_4x4_RGBA;
    case BlockFormat::ETC2_EAC_R11: return TranscoderTextureFormat::ETC2_EAC_R11;
    case BlockFormat::ETC2_EAC_RG11: return TranscoderTextureFormat::ETC2_EAC_RG11;
    case BlockFormat::RGBA32: return TranscoderTextureFormat::RGBA32;
  }
  return TranscoderTextureFormat::RGBA32;
}

// This list has to match the branches of transcode_uastc, which answers any other target with
// TranscodeFormatNotSupported. target_of can yield such targets, for example ETC1_RGB or BC1_RGB.
bool uastc_target_supported(TranscoderTextureFormat target) {
  return target == TranscoderTextureFormat::RGBA32 || target == TranscoderTextureFormat::ASTC_4x4_RGBA ||
         target == TranscoderTextureFormat::BC7_RGBA || target == TranscoderTextureFormat::BC4_R ||
         target == TranscoderTextureFormat::BC5_RG || target == TranscoderTextureFormat::ETC2_RGBA ||
         target == TranscoderTextureFormat::ETC2_EAC_R11 || target == TranscoderTextureFormat::ETC2_EAC_RG11;
}

// Both blocks and rgba point at the start of the whole slice and picture, not at first_row. Ranges
// that don't overlap therefore write separate rows of the same buffer.
bool uastc_rows_to_rgba(const uint8_t* blocks, uint32_t blocks_x, uint32_t width, uint32_t height, uint32_t first_row,
                        uint32_t end_row, uint8_t* rgba) {
  bool ok = true;
  uint8_t texels[64];
  for (uint32_t by = first_row; by < end_row; ++by) {
    for (uint32_t bx = 0; bx < blocks_x; ++bx) {
      // Widening by to size_t keeps the byte offset from wrapping in 32 bits on large slices.
      if (!decode_uastc_block(blocks + (size_t(by) * blocks_x + bx) * 16, texels)) {
        // A block no encoder writes decodes as magenta, as a visible marker; the call still fails.
        for (uint32_t i = 0; i < 16; ++i) std::memcpy(texels + i * 4, "\xff\x00\xff\xff", 4);
        ok = false;
      }
      const uint32_t x0 = bx * 4, y0 = by * 4;
      if (x0 >= width || y0 >= height) continue;
      // Blocks at the right and bottom edges are cut to the picture: with width 10, the third
      // block starts at x 8 and copies only 2 texels per row.
      const uint32_t w = std::min(4u, width - x0), h = std::min(4u, height - y0);
      for (uint32_t y = 0; y < h; ++y)
        std::memcpy(rgba + ((size_t(y0) + y) * width + x0) * 4, texels + y * 16, size_t(w) * 4);
    }
  }
  return ok;
}

quorvel_utils::Result<std::vector<uint8_t>, TranscodeError> transcode_uastc(
    std::span<const uint8_t> blocks, uint32_t blocks_x, uint32_t blocks_y, uint32_t width, uint32_t height,
    bool has_alpha, TranscoderTextureFormat target, uint32_t /*decode_flags*/) {
  // blocks must hold at least block_count * 16 bytes, since the loops below take their bounds from
  // this count and not from blocks.size().
  const size_t block_count = size_t(blocks_x) * blocks_y;
  if (target == TranscoderTextureFormat::ASTC_4x4_RGBA) {
    std::vector<uint8_t> out(block_count * 16);
    bool ok = true;
    for (size_t i = 0; i < block_count; ++i) {
      UastcBlock b;
      if (!unpack_uastc(blocks.data() + i * 16, b)) {
        ok = false;
        // Starting from a fresh block keeps whatever the failed unpack left behind out of
        // uastc_to_astc.
        b = UastcBlock{};
        b.mode = kUastcSolidMode;
        b.solid[0] = b.solid[2] = b.solid[3] = 255;
      }
      uastc_to_astc(b, out.data() + i * 16);
    }
    if (!ok) return Err(TranscodeError::TranscodeFailed);
    return out;
  }
  const bool bc4 = target == TranscoderTextureFormat::BC4_R, bc5 = target == TranscoderTextureFormat::BC5_RG;
  const bool etc2 = target == TranscoderTextureFormat::ETC2_RGBA;
  const bool r11 = target == TranscoderTextureFormat::ETC2_EAC_R11,
             rg11 = target == TranscoderTextureFormat::ETC2_EAC_RG11;
  if (target == TranscoderTextureFormat::BC7_RGBA || bc4 || bc5 || etc2 || r11 || rg11) {
    // Single-channel blocks take 8 bytes and the rest 16, so 64 x 64 blocks need 32768 bytes as
    // BC4 and 65536 as BC7.
    const size_t size = bc4 || r11 ? 8 : 16;
    std::vector<uint8_t> out(block_count * size);
    bool ok = true;
    uint8_t texels[64];
    for (size_t i = 0; i < block_count; ++i) {
      UastcBlock unpacked;
      // Unpacking and decoding are separate steps here because encode_bc7 also needs bc7_pattern
      // from the unpacked block.
      if (unpack_uastc(blocks.data() + i * 16, unpacked)) {
        decode_uastc(unpacked, texels);
      } else {
        ok = false;
        // Replaces any pattern the failed unpack may have set, because encode_bc7 receives this
        // field together with the magenta texels.
        unpacked.bc7_pattern = -1;
        for (uint32_t t = 0; t < 16; ++t) std::memcpy(texels + t * 4, "\xff\x00\xff\xff", 4);
      }
      uint8_t* block = out.data() + i * size;
      if (etc2) {
        encode_etc2_rgba(texels, block);
      } else if (r11) {
        encode_eac_r11(texels, 0, block);
      } else if (rg11) {
        // The second channel as for BC5.
        encode_eac_r11(texels, 0, block);
        encode_eac_r11(texels, has_alpha ? 3 : 1, block + 8);
      } else if (bc4) {
        encode_bc4(texels, 0, block);
      } else if (bc5) {
        // Red, then green, or alpha when the slice has alpha (two-channel data kept as RRRG).
        encode_bc4(texels, 0, block);
        encode_bc4(texels, has_alpha ? 3 : 1, block + 8);
      } else {
        encode_bc7(texels, block, unpacked.bc7_pattern);
      }
    }
    if (!ok) return Err(TranscodeError::TranscodeFailed);
    return out;
  }
  if (target != TranscoderTextureFormat::RGBA32) return Err(TranscodeError::TranscodeFormatNotSupported);
  // Rows are packed to the picture's width, not to whole blocks: a 10 x 10 picture takes 400 bytes
  // although its blocks cover 12 x 12 texels.
  std::vector<uint8_t> out(size_t(width) * height * 4);
  if (!uastc_rows_to_rgba(blocks.data(), blocks_x, width, height, 0, blocks_y, out.data()))
    return Err(TranscodeError::TranscodeFailed);
  return out;
}

}  // namespace basis::detail
