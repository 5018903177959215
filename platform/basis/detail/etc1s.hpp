#pragma once
// ETC1S payloads compressed with BasisLZ: codebooks shared by a file, and slices that index them.
#include <cstdint>
#include <span>
#include <vector>

#include "basis/transcoder.hpp"

namespace basis::detail {

struct Etc1sEndpoint {
  uint8_t color[3];  // 5-bit base colour
  uint8_t inten;     // intensity table, 0..7
};

struct Etc1sCodebooks {
  std::vector<Etc1sEndpoint> endpoints;
  std::vector<uint32_t> selectors;  // 2-bit selectors of 16 texels, texel (x, y) at bits 2 * (y * 4 + x)
  std::vector<uint8_t> tables;      // the slice Huffman tables, kept as read
};

void init_etc1s_tables();
bool etc1s_target_supported(TranscoderTextureFormat target);

bool decode_etc1s_codebooks(std::span<const uint8_t> endpoints, uint32_t endpoint_count,
                            std::span<const uint8_t> selectors, uint32_t selector_count,
                            std::span<const uint8_t> tables, Etc1sCodebooks& out);

quorvel_utils::Result<std::vector<uint8_t>, TranscodeError> transcode_etc1s(
    const Etc1sCodebooks& codebooks, std::span<const uint8_t> color, std::span<const uint8_t> alpha, uint32_t blocks_x,
    uint32_t blocks_y, uint32_t width, uint32_t height, TranscoderTextureFormat target);

}  // namespace basis::detail
