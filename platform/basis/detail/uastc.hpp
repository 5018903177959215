#pragma once
// UASTC 4x4 blocks: unpacking to their ASTC-like fields and decoding to texels.
#include <cstdint>

namespace basis::detail {

inline constexpr uint32_t kUastcSolidMode = 8;

struct UastcBlock {
  uint8_t mode = 0;
  uint8_t solid[4] = {};  // the colour of the solid mode
  uint8_t subsets = 1;
  uint8_t planes = 1;
  uint8_t comps = 3;        // 2 luminance-alpha, 3 RGB, 4 RGBA
  uint8_t ccs = 0;          // channel of the second weight plane
  uint16_t seed = 0;        // ASTC partition seed
  int8_t bc7_pattern = -1;  // the same two-subset partition as a BC7 pattern, when there is one
  uint8_t endpoint_range = 0;
  uint8_t weight_bits = 0;
  uint8_t partition[16] = {};
  uint8_t ep_tq[18] = {};  // raw endpoint values: subset-major, then r0 r1 g0 g1 b0 b1 a0 a1
  uint8_t ep_plain[18] = {};
  uint8_t weights[32] = {};  // raw, texel-major, plane inside texel
};

// False for a block no encoder writes (unused mode code).
bool unpack_uastc(const uint8_t* bytes, UastcBlock& out);

// Texels of one unpacked block, 16 rows-first RGBA quadruples.
void decode_uastc(const UastcBlock& block, uint8_t* rgba);

bool decode_uastc_block(const uint8_t* bytes, uint8_t* rgba);

// A single-subset block close to the given texels, for re-encoding other formats as ASTC: an
// opaque one has 8-bit RGB endpoints and 3-bit weights; one with alpha puts alpha on a second
// weight plane.
void fit_uastc_block(const uint8_t* rgba, bool alpha, UastcBlock& out);

// The same texels as an ASTC 4x4 block (LDR, decoded without sRGB conversion).
void uastc_to_astc(const UastcBlock& block, uint8_t* astc);

}  // namespace basis::detail
