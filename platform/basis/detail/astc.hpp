#pragma once
// Pieces of the ASTC block format that UASTC reuses: integer-sequence decoding, colour and
// weight unquantisation and the partition function.
#include <cstdint>

namespace basis::detail {

// Levels of each ASTC quantisation range, by range index.
inline constexpr uint16_t kAstcRangeLevels[21] = {2,  3,  4,  5,  6,  8,  10,  12,  16,  20, 24,
                                                  32, 40, 48, 64, 80, 96, 128, 160, 192, 256};

struct AstcRange {
  uint8_t bits;    // plain bits per value
  uint8_t trits;   // 1 when each value also has a trit
  uint8_t quints;  // 1 when each value also has a quint
};
AstcRange astc_range(uint32_t range_index);

// Bits taken by `count` values of one range.
uint32_t astc_sequence_bits(uint32_t range_index, uint32_t count);

// Decodes `count` values (at most 32) of the range from `bytes` (16 bytes) starting at bit `offset`;
// each value is returned as (trit or quint << bits) | bits, the raw integer-sequence form.
// The caller has checked that the bits fit in the block.
void astc_decode_sequence(const uint8_t* bytes, uint32_t offset, uint32_t range_index, uint32_t count, uint8_t* tq,
                          uint8_t* plain);

// Writes `count` raw values ((trit or quint << bits) | bits) as an integer sequence at bit `offset`.
void astc_encode_sequence(uint8_t* bytes, uint32_t offset, uint32_t range_index, uint32_t count, const uint8_t* tq,
                          const uint8_t* plain);

// Colour endpoint value (0..255) of one raw value.
uint8_t astc_unquantize_color(uint32_t range_index, uint32_t tq, uint32_t plain);

// Rank (0..levels-1) of one raw value, so encoders can be fed ordered levels.
uint32_t astc_rank(uint32_t range_index, uint32_t tq, uint32_t plain);

// Partition of texel (x, y) of a 4x4 block.
uint32_t astc_partition(uint32_t seed, uint32_t x, uint32_t y, uint32_t partitions);

}  // namespace basis::detail
