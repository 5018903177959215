#pragma once
// Our own ETC2 RGBA8 encoder for texels decoded from UASTC: an ETC1-compatible colour block
// (individual or differential mode, never the T, H or planar forms) and an EAC alpha block.
#include <cstdint>

namespace basis::detail {

// 16 RGBA texels, row by row, into 16 bytes: EAC alpha, then colour.
void encode_etc2_rgba(const uint8_t* texels, uint8_t* block);
// The alpha of 16 RGBA texels, row by row, into an 8-byte EAC block.
void encode_eac_alpha(const uint8_t* texels, uint8_t* block);
// One channel (0-3) of 16 RGBA texels, row by row, into an 8-byte EAC R11 block.
void encode_eac_r11(const uint8_t* texels, int channel, uint8_t* block);
// The 11-bit values (0-2047) of an EAC R11 block, row by row.
void decode_eac_r11(const uint8_t* block, uint16_t* values);
// The texels an ETC2 RGBA8 block of that kind decodes to, row by row.
void decode_etc2_rgba(const uint8_t* block, uint8_t* texels);

}  // namespace basis::detail
