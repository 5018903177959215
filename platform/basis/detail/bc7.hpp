#pragma once
// BC7 blocks from texels, by single-subset modes only: mode 6 (one colour line, 4-bit indices) or
// mode 5 (colour and one swapped channel on separate 2-bit index sets), whichever is closer.
#include <cstdint>

namespace basis::detail {

// `pattern` names a two-subset BC7 partition that fits the texels (or is -1); opaque texels are
// then also tried in mode 1 with that partition.
void encode_bc7(const uint8_t* rgba, uint8_t* out, int pattern = -1);

// BC4 (8 bytes) of one channel of 16 RGBA texels.
void encode_bc4(const uint8_t* rgba, uint32_t channel, uint8_t* out);
// The 16 values of a BC4 block.
void decode_bc4(const uint8_t* block, uint8_t* values);
void encode_bc7_mode6(const uint8_t* rgba, uint8_t* out);

// False for blocks of modes other than 1, 5 and 6.
bool decode_bc7(const uint8_t* block, uint8_t* rgba);
bool decode_bc7_mode6(const uint8_t* block, uint8_t* rgba);

}  // namespace basis::detail
