#pragma once
#include <cstdint>

namespace basis::detail {

// Up to 25 bits of a 16-byte block, least significant bit first; the caller keeps offset + count <= 128.
inline uint32_t read_bits(const uint8_t* bytes, uint32_t offset, uint32_t count) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t o = offset + i;
    v |= uint32_t((bytes[o >> 3] >> (o & 7)) & 1) << i;
  }
  return v;
}

inline void write_bits(uint8_t* bytes, uint32_t offset, uint32_t count, uint32_t value) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t o = offset + i;
    const uint8_t m = uint8_t(1u << (o & 7));
    if ((value >> i) & 1) {
      bytes[o >> 3] |= m;
    } else {
      bytes[o >> 3] &= uint8_t(~m);
    }
  }
}

}  // namespace basis::detail
