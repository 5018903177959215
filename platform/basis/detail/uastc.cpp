/*
 * Turns 16-byte UASTC blocks into separate fields, and those fields into RGBA texels or an ASTC
 * block. unpack_uastc fills a UastcBlock with raw values; decode_uastc blends them into texels,
 * while uastc_to_astc repacks them. fit_uastc_block fills the same struct from 16 texels, so its
 * result can go through either of those two. Raw endpoints and weights become real values through
 * lookup tables, which, like the partition patterns and the nearest-value table, are built on
 * first use and then only read.
 */
#include "basis/detail/uastc.hpp"

#include <algorithm>
#include <cstring>

#include "basis/detail/astc.hpp"
#include "basis/detail/bits.hpp"

namespace basis::detail {

namespace {

// The code table has one entry more than this: index 19 is a code that belongs to no mode, and
// unpack_uastc refuses it with its mode >= kModes test.
constexpr uint32_t kModes = 19;

// Prefix code of the mode index, read least significant bit first: {code, length}.
constexpr uint8_t kModeCodes[kModes + 1][2] = {
    {0x1, 4}, {0x35, 6}, {0x1D, 5}, {0x3, 5},  {0x13, 5}, {0xB, 5}, {0x1B, 5}, {0x7, 5},  {0x17, 5}, {0xF, 5},
    {0x2, 3}, {0x0, 2},  {0x6, 3},  {0x1F, 5}, {0xD, 5},  {0x5, 7}, {0x15, 6}, {0x25, 6}, {0x9, 4},  {0x45, 7}};

// Maps the low seven bits of a block, the longest code length, straight to a mode. A shorter code
// fills every index that ends in it: mode 11 has the two-bit code 0, so all 32 indices divisible
// by 4 name it. 0xFF marks an index no code claims and is refused like index 19.
struct ModeTable {
  uint8_t mode_of_code[128];
  constexpr ModeTable() : mode_of_code() {
    for (uint32_t c = 0; c < 128; ++c) {
      mode_of_code[c] = 0xFF;
      for (uint32_t m = 0; m <= kModes; ++m) {
        const uint32_t len = kModeCodes[m][1];
        if ((c & ((1u << len) - 1)) == kModeCodes[m][0]) mode_of_code[c] = uint8_t(m);
      }
    }
  }
};
constexpr ModeTable kModeTable;

// Field widths and shapes that the mode alone decides, so the block stores none of them. The row
// of solid mode 8 is a placeholder: unpack_uastc returns before it looks there.
struct ModeInfo {
  uint8_t weight_bits;
  uint8_t endpoint_range;
  uint8_t subsets;
  uint8_t planes;
  uint8_t comps;
  uint8_t hint_bits;     // transcoding hints ahead of the colour data
  uint8_t pattern_bits;  // partition pattern index
};
constexpr ModeInfo kModeInfo[kModes] = {
    {4, 19, 1, 1, 3, 15, 0}, {2, 20, 1, 1, 3, 15, 0}, {3, 8, 2, 1, 3, 15, 5},  {2, 7, 3, 1, 3, 15, 4},
    {2, 12, 2, 1, 3, 15, 5}, {3, 20, 1, 1, 3, 15, 0}, {2, 18, 1, 2, 3, 15, 0}, {2, 12, 2, 1, 3, 15, 5},
    {0, 0, 0, 0, 4, 0, 0},   {2, 8, 2, 1, 4, 23, 5},  {4, 13, 1, 1, 4, 17, 0}, {2, 13, 1, 2, 4, 17, 0},
    {3, 19, 1, 1, 4, 17, 0}, {1, 20, 1, 2, 4, 23, 0}, {2, 20, 1, 1, 2, 23, 0}, {4, 20, 1, 1, 2, 23, 0},
    {2, 20, 2, 1, 2, 23, 5}, {2, 20, 1, 2, 2, 23, 0}, {5, 11, 1, 1, 3, 15, 0}};

// ASTC seeds of the patterns each subset mode can name.
constexpr uint16_t kSeeds2[30] = {28, 20,  16,  29, 91,  9,   107, 72,  149, 204, 50,  114, 496, 17,  78,
                                  39, 252, 828, 43, 156, 116, 210, 476, 273, 684, 359, 246, 195, 694, 524};
// The BC7 pattern each two-subset seed above equals (subsets possibly swapped).
constexpr uint8_t kBc7Patterns2[30] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,
                                       15, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 29, 32, 33, 52};
// Mode 3 picks from these with a 4-bit index, so indices 11 to 15 have no seed and are refused.
constexpr uint16_t kSeeds3[11] = {260, 74, 32, 156, 183, 15, 745, 0, 335, 902, 254};
// Mode 7 seeds, expanded with two subsets although they sit after the three-subset ones in
// Patterns. They have no BC7 index here, so bc7_pattern stays -1.
constexpr uint16_t kSeeds3As2[19] = {36,  48,  61,  137, 161, 183, 226, 281, 302, 307,
                                     479, 495, 593, 594, 605, 799, 812, 988, 993};

// Partition and anchor texels of every pattern, worked out once.
struct Patterns {
  // Rows 0-29 come from kSeeds2, 30-40 from kSeeds3 and 41-59 from kSeeds3As2. unpack_uastc adds
  // the same 30 or 41 to its pattern index, so the two must change together.
  uint8_t partition[60][16];
  uint8_t anchor_mask[60][16];  // 1 where the texel is the first of its subset
  Patterns() {
    for (uint32_t p = 0; p < 60; ++p) {
      const uint32_t seed = p < 30 ? kSeeds2[p] : p < 41 ? kSeeds3[p - 30] : kSeeds3As2[p - 41];
      const uint32_t subsets = (p >= 30 && p < 41) ? 3 : 2;
      bool seen[3] = {false, false, false};
      for (uint32_t i = 0; i < 16; ++i) {
        // Texels count row by row: i = 6 is x 2, y 1.
        const uint32_t s = astc_partition(seed, i & 3, i >> 2, subsets);
        partition[p][i] = uint8_t(s);
        anchor_mask[p][i] = !seen[s];
        seen[s] = true;
      }
    }
  }
};

const Patterns& patterns() {
  // A function-local static is built once, on the first call, and C++ makes that safe when several
  // threads arrive together.
  static const Patterns kPatterns;
  return kPatterns;
}

// With one subset the first texel is the only anchor.
constexpr uint8_t kSingleAnchor[16] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr uint8_t kNoPartition[16] = {};

// Holds the block as one 128-bit number whose bit 0 is the lowest bit of byte 0. The memcpy takes
// the host's byte order, so this numbering relies on a little-endian host.
class Bits128 {
 public:
  explicit Bits128(const uint8_t* bytes) {
    uint64_t lo, hi;
    std::memcpy(&lo, bytes, 8);
    std::memcpy(&hi, bytes + 8, 8);
    v_ = (unsigned __int128)hi << 64 | lo;
  }
  unsigned __int128 rest(uint32_t ofs) const { return v_ >> ofs; }
  uint32_t get(uint32_t ofs, uint32_t count) const {
    // Shifting a 128-bit value by 128 or more is undefined, so such offsets read as zero. A read
    // that starts inside and runs past the top gets zeros for the part outside.
    if (ofs >= 128) return 0;
    return uint32_t(uint64_t(v_ >> ofs) & ((1ull << count) - 1));
  }

 private:
  unsigned __int128 v_;
};

}  // namespace

// Reads the fields in their stored order: mode code, hints, pattern, plane channel, packed trits
// or quints, plain endpoint bits, weights. Each offset depends on the widths before it, so no step
// can move. On false, out may already be partly filled and must not be used.
bool unpack_uastc(const uint8_t* bytes, UastcBlock& out) {
  const Bits128 bits(bytes);
  auto read_bits = [&bits](const uint8_t*, uint32_t ofs, uint32_t count) { return bits.get(ofs, count); };
  const uint32_t mode = kModeTable.mode_of_code[bytes[0] & 127];
  if (mode >= kModes) return false;
  out.mode = uint8_t(mode);
  uint32_t ofs = kModeCodes[mode][1];
  if (mode == kUastcSolidMode) {
    // The mode code takes five bits, so the four colour bytes start at bits 5, 13, 21 and 29. Only
    // mode and solid are set on this path.
    for (uint32_t c = 0; c < 4; ++c) out.solid[c] = uint8_t(read_bits(bytes, ofs + 8 * c, 8));
    return true;
  }
  const ModeInfo& info = kModeInfo[mode];
  out.subsets = info.subsets;
  out.planes = info.planes;
  out.comps = info.comps;
  out.endpoint_range = info.endpoint_range;
  out.weight_bits = info.weight_bits;
  // The hints are skipped unread; none of the fields in UastcBlock depend on them.
  ofs += info.hint_bits;
  out.seed = 0;
  out.bc7_pattern = -1;
  const uint8_t* anchors = kSingleAnchor;
  const uint8_t* partition = kNoPartition;
  if (info.pattern_bits) {
    uint32_t pattern = read_bits(bytes, ofs, info.pattern_bits);
    ofs += info.pattern_bits;
    if (mode == 3) {
      if (pattern >= 11) return false;
      out.seed = kSeeds3[pattern];
      // Moves the index to the rows of Patterns that hold the three-subset partitions.
      pattern += 30;
    } else if (mode == 7) {
      if (pattern >= 19) return false;
      out.seed = kSeeds3As2[pattern];
      pattern += 41;
    } else {
      if (pattern >= 30) return false;
      out.seed = kSeeds2[pattern];
      out.bc7_pattern = int8_t(kBc7Patterns2[pattern]);
    }
    anchors = patterns().anchor_mask[pattern];
    partition = patterns().partition[pattern];
  }
  std::memcpy(out.partition, partition, 16);
  out.ccs = 0;
  if (out.planes == 2) {
    // Luminance-alpha blocks store no channel number, since their second plane is always alpha;
    // the others spend two bits on it.
    if (out.comps == 2) {
      out.ccs = 3;
    } else {
      out.ccs = uint8_t(read_bits(bytes, ofs, 2));
      ofs += 2;
    }
  }
  // The largest case is mode 3 with 3 subsets * 3 channels * 2 ends = 18 values, which is the size
  // of ep_tq and ep_plain.
  const uint32_t values = uint32_t(out.subsets) * out.comps * 2;
  // Endpoints: the trits or quints come first, packed as base-3 (5 a group) or base-5 (3 a group)
  // numbers, then every value's plain bits.
  const AstcRange range = astc_range(out.endpoint_range);
  uint32_t packed[8] = {};
  const uint32_t group = range.trits ? 5 : 3;
  // Rounds up so that a partial last group counts: 6 values with trits make 2 groups, one of five
  // and one of a single value. A range of plain bits has no groups.
  const uint32_t groups = (range.trits || range.quints) ? (values + group - 1) / group : 0;
  for (uint32_t g = 0; g < groups; ++g) {
    const uint32_t in_group = std::min(group, values - g * group);
    // The bits needed for that many digits: five trits have 243 combinations and fit in 8 bits,
    // three quints have 125 and fit in 7. A short last group takes fewer, so 6 trits cost 8 + 2
    // bits.
    static constexpr uint8_t kTritBits[6] = {0, 2, 4, 5, 7, 8};
    static constexpr uint8_t kQuintBits[4] = {0, 3, 5, 7};
    const uint32_t bits = range.trits ? kTritBits[in_group] : kQuintBits[in_group];
    packed[g] = read_bits(bytes, ofs, bits);
    ofs += bits;
  }
  for (uint32_t g = 0; g < groups; ++g) {
    const uint32_t base = range.trits ? 3 : 5;
    uint32_t v = packed[g];
    for (uint32_t j = g * group; j < std::min(values, g * group + group); ++j) {
      // The first value is the lowest digit: a trit group of 47 gives 2, 0, 2, 1, 0, as 2 + 2 * 9
      // + 1 * 27 = 47.
      out.ep_tq[j] = uint8_t(v % base);
      v /= base;
    }
  }
  if (!groups) std::memset(out.ep_tq, 0, values);
  // The rest is read in order from one shifting register.
  if (ofs >= 128) return false;
  unsigned __int128 rest = bits.rest(ofs);
  // Returns the next n bits and drops them from the register. n may be 0 and then gives 0, which
  // happens for the anchor texel of a mode with 1-bit weights.
  auto take = [&rest](uint32_t n) {
    const uint32_t v = uint32_t(uint64_t(rest) & ((1ull << n) - 1));
    rest >>= n;
    return v;
  };
  for (uint32_t i = 0; i < values; ++i) out.ep_plain[i] = uint8_t(take(range.bits));
  ofs += values * range.bits;
  const uint32_t wb = out.weight_bits;
  if (out.planes == 2) {
    for (uint32_t i = 0; i < 16; ++i) {
      // An anchor weight is stored without its top bit, which is known to be 0. With two planes
      // both weights of the anchor texel are shortened.
      const uint32_t n = wb - anchors[i];
      out.weights[i * 2] = uint8_t(take(n));
      out.weights[i * 2 + 1] = uint8_t(take(n));
      ofs += 2 * n;
    }
  } else {
    for (uint32_t i = 0; i < 16; ++i) {
      const uint32_t n = wb - anchors[i];
      out.weights[i] = uint8_t(take(n));
      ofs += n;
    }
  }
  // Reads past the end gave zeros, so an overlong layout is caught here. Mode 0 fills the block
  // exactly: 4 code + 15 hint + 10 trit + 36 plain + 63 weight bits = 128.
  return ofs <= 128;
}

namespace {

// Repeats the bits of w to fill six bits, then adds 1 above 32 so that the scale runs from 0 to 64
// and full weight reaches the second endpoint. With 3 bits, 3 gives 27, 4 gives 36 + 1 = 37 and 7
// gives 63 + 1 = 64.
uint32_t unquantize_weight_slow(uint32_t bits, uint32_t w) {
  uint32_t v = 0;
  switch (bits) {
    case 1: v = w ? 63 : 0; break;
    case 2: v = (w << 4) | (w << 2) | w; break;
    case 3: v = (w << 3) | w; break;
    case 4: v = (w << 2) | (w >> 2); break;
    case 5: v = (w << 1) | (w >> 4); break;
    default: break;
  }
  return v > 32 ? v + 1 : v;
}

// weight is indexed by bit count and raw weight, color by range and raw value, where a raw value
// is the trit or quint placed above the plain bits. Every index is filled, so a masked index finds
// an initialized entry.
struct Unquant {
  uint8_t weight[6][32];
  uint8_t color[21][256];
  Unquant() {
    for (uint32_t b = 0; b < 6; ++b)
      for (uint32_t w = 0; w < 32; ++w) weight[b][w] = uint8_t(unquantize_weight_slow(b, w & ((1u << b) - 1)));
    for (uint32_t r = 0; r < 21; ++r) {
      const AstcRange range = astc_range(r);
      for (uint32_t v = 0; v < 256; ++v) {
        // With four plain bits, raw 37 splits into trit 2 and plain 5. Raw 48 would need a trit of
        // 3, which does not exist, so its entry becomes 0.
        const uint32_t tq = v >> range.bits, plain = v & ((1u << range.bits) - 1);
        color[r][v] = (range.trits || range.quints) && tq > (range.trits ? 2u : 4u)
                          ? 0
                          : astc_unquantize_color(r, std::min(tq, 4u), plain);
      }
    }
  }
};

const Unquant& unquant() {
  static const Unquant kUnquant;
  return kUnquant;
}

// Blends at 16 bits and keeps the top byte. Multiplying by 257 maps 255 to 65535, weight 0 returns
// lo and weight 64 returns hi; halfway between 0 and 255 gives 128.
inline uint8_t interpolate_widened(uint32_t lo, uint32_t hi, uint32_t w) {
  lo = (lo << 8) | lo;
  hi = (hi << 8) | hi;
  return uint8_t(((lo * (64 - w) + hi * w + 32) >> 6) >> 8);
}

}  // namespace

void decode_uastc(const UastcBlock& b, uint8_t* rgba) {
  if (b.mode == kUastcSolidMode) {
    for (uint32_t i = 0; i < 16; ++i)
      for (uint32_t c = 0; c < 4; ++c) rgba[i * 4 + c] = b.solid[c];
    return;
  }
  const Unquant& uq = unquant();
  uint8_t ends[3][2][4] = {};
  // These limits keep every table index in range even when the struct was filled by hand and not
  // by unpack_uastc.
  const uint32_t subsets = std::min<uint32_t>(b.subsets, 3), comps = std::clamp<uint32_t>(b.comps, 2, 4);
  const uint32_t range = std::min<uint32_t>(b.endpoint_range, 20), plain_bits = astc_range(range).bits;
  for (uint32_t s = 0; s < subsets; ++s) {
    uint8_t v[8] = {};
    const uint32_t n = comps * 2;
    for (uint32_t k = 0; k < n; ++k)
      v[k] = uq.color[range][((b.ep_tq[s * n + k] << plain_bits) | b.ep_plain[s * n + k]) & 0xFF];
    if (comps == 2) {
      // The four values are two luminances and then two alphas; each luminance is copied to red,
      // green and blue.
      for (uint32_t e = 0; e < 2; ++e) {
        ends[s][e][0] = ends[s][e][1] = ends[s][e][2] = v[e];
        ends[s][e][3] = v[2 + e];
      }
      continue;
    }
    // UASTC endpoints are plain low/high pairs: unlike ASTC, no blue contraction.
    for (uint32_t e = 0; e < 2; ++e) {
      for (uint32_t c = 0; c < 3; ++c) ends[s][e][c] = v[c * 2 + e];
      ends[s][e][3] = comps == 4 ? v[6 + e] : 255;
    }
  }
  const uint8_t* wq = uq.weight[std::min<uint32_t>(b.weight_bits, 5)];
  for (uint32_t i = 0; i < 16; ++i) {
    const uint32_t s = std::min<uint32_t>(b.partition[i], 2);
    // Weights of one texel are neighbours: with two planes, texel 5 uses entries 10 and 11.
    const uint32_t w0 = wq[b.weights[i * b.planes] & 31];
    const uint32_t w1 = b.planes == 2 ? wq[b.weights[i * 2 + 1] & 31] : w0;
    for (uint32_t c = 0; c < 4; ++c) {
      const uint32_t w = (b.planes == 2 && c == b.ccs) ? w1 : w0;
      rgba[i * 4 + c] = interpolate_widened(ends[s][0][c], ends[s][1][c], w);
    }
  }
}

void uastc_to_astc(const UastcBlock& b, uint8_t* out) {
  std::memset(out, 0, 16);
  if (b.mode == kUastcSolidMode) {
    // Void-extent block: no extent coordinates, the colour as four 16-bit values.
    const uint64_t lo = 0xFFFFFFFFFFFFFDFCull;
    std::memcpy(out, &lo, 8);
    for (uint32_t c = 0; c < 4; ++c) {
      // Multiplying by 257 repeats the byte in both halves: 0x12 becomes 0x1212.
      const uint32_t v = b.solid[c] * 257u;
      out[8 + c * 2] = uint8_t(v);
      out[9 + c * 2] = uint8_t(v >> 8);
    }
    return;
  }
  const uint32_t subsets = std::clamp<uint32_t>(b.subsets, 1, 3), comps = std::clamp<uint32_t>(b.comps, 2, 4);
  const uint32_t planes = std::clamp<uint32_t>(b.planes, 1, 2), wbits = std::clamp<uint32_t>(b.weight_bits, 1, 5);
  const uint32_t range = std::min<uint32_t>(b.endpoint_range, 20), plain_bits = astc_range(range).bits;
  const uint32_t n = comps * 2, values = subsets * n;
  // Working copies, as the endpoint swap below must not change the caller's block.
  uint8_t tq[18], plain[18], weights[32];
  std::memcpy(tq, b.ep_tq, values);
  std::memcpy(plain, b.ep_plain, values);
  std::memcpy(weights, b.weights, 16 * planes);
  if (comps >= 3) {
    // ASTC reads RGB endpoints whose second colour sums lower as blue-contracted and swapped;
    // such a subset is stored with its endpoints swapped and its weights mirrored instead.
    const Unquant& uq = unquant();
    for (uint32_t s = 0; s < subsets; ++s) {
      uint32_t sum[2] = {0, 0};
      for (uint32_t c = 0; c < 3; ++c)
        for (uint32_t e = 0; e < 2; ++e) {
          const uint32_t k = s * n + c * 2 + e;
          sum[e] += uq.color[range][((tq[k] << plain_bits) | plain[k]) & 0xFF];
        }
      // Equal sums already read as the plain order, so only a strictly smaller second sum needs
      // the swap.
      if (sum[1] >= sum[0]) continue;
      // Alpha pairs are swapped too, because the mirrored weights apply to every channel of the
      // subset.
      for (uint32_t k = s * n; k < s * n + n; k += 2) {
        std::swap(tq[k], tq[k + 1]);
        std::swap(plain[k], plain[k + 1]);
      }
      // Mirroring undoes the swap exactly, since unquantized weights are symmetric: with 3 bits, 2
      // becomes 5, and their values 18 and 46 add up to 64.
      for (uint32_t i = 0; i < 16; ++i)
        if (b.partition[i] == s)
          for (uint32_t p = 0; p < planes; ++p)
            weights[i * planes + p] = uint8_t(((1u << wbits) - 1) - weights[i * planes + p]);
    }
  }
  // Block mode of a 4x4 weight grid: range bits R0 (bit 4), R2 R1 (bits 1, 0), high precision H, dual plane D.
  static constexpr uint8_t kRange[6][2] = {{0, 0}, {2, 0}, {4, 0}, {7, 0}, {4, 1}, {7, 1}};  // {R, H} by weight bits
  const uint32_t r = kRange[wbits][0], h = kRange[wbits][1];
  // One plane of 3-bit weights has R = 7 and H = 0, giving 64 + 16 + 3 = 0x53. Two planes of 2-bit
  // weights have R = 4, giving 1024 + 64 + 2 = 0x442.
  const uint32_t mode = ((planes == 2) << 10) | (h << 9) | (2u << 5) | ((r & 1) << 4) | (r >> 1);
  write_bits(out, 0, 11, mode);
  write_bits(out, 11, 2, subsets - 1);
  // ASTC endpoint modes by channel count: 4 is direct luminance-alpha, 8 direct RGB and 12 direct
  // RGBA.
  static constexpr uint8_t kCem[5] = {0, 0, 4, 8, 12};
  uint32_t ofs;
  if (subsets == 1) {
    write_bits(out, 13, 4, kCem[comps]);
    ofs = 17;
  } else {
    write_bits(out, 13, 10, b.seed);
    write_bits(out, 23, 2, 0);  // every partition has the same endpoint mode
    write_bits(out, 25, 4, kCem[comps]);
    ofs = 29;
  }
  astc_encode_sequence(out, ofs, range, values, tq, plain);
  // Weights run down from the top bit.
  const uint32_t count = 16 * planes;
  // Bit k of weight i goes to 127 - (i * wbits + k), so with 3-bit weights the lowest bit of
  // weight 1 lands on bit 124.
  for (uint32_t i = 0; i < count; ++i)
    for (uint32_t k = 0; k < wbits; ++k) write_bits(out, 127 - (i * wbits + k), 1, (weights[i] >> k) & 1);
  // The channel number sits directly below the weights: two planes of 2-bit weights take the top
  // 64 bits, which puts it at bit 62.
  if (planes == 2) write_bits(out, 128 - count * wbits - 2, 2, b.ccs);
}

namespace {

// Nearest raw value of a range to each 8-bit value.
struct Nearest {
  uint8_t raw[21][256];
  Nearest() {
    const Unquant& uq = unquant();
    for (uint32_t r = 0; r < 21; ++r) {
      const AstcRange range = astc_range(r);
      // Number of raw values in the range, so that indices past the last trit or quint are never
      // chosen: a trit with four bits gives 48.
      const uint32_t limit = (range.trits ? 3u : range.quints ? 5u : 1u) << range.bits;
      for (uint32_t v = 0; v < 256; ++v) {
        uint32_t best = 0, best_d = 1000;
        for (uint32_t q = 0; q < limit; ++q) {
          const uint32_t d = uint32_t(std::abs(int(uq.color[r][q]) - int(v)));
          // On a tie the lower raw value stays.
          if (d < best_d) {
            best_d = d;
            best = q;
          }
        }
        raw[r][v] = uint8_t(best);
      }
    }
  }
};

const Nearest& nearest() {
  static const Nearest kNearest;
  return kNearest;
}

}  // namespace

void fit_uastc_block(const uint8_t* rgba, bool alpha, UastcBlock& out) {
  out = UastcBlock{};
  // The lambda takes its byte by reference because it finds the channel from the address,
  // comparing each byte with the same channel of texel 0.
  if (std::all_of(rgba, rgba + 64, [&](const uint8_t& v) { return v == rgba[(&v - rgba) % 4]; })) {
    out.mode = kUastcSolidMode;
    std::memcpy(out.solid, rgba, 4);
    return;
  }
  // These settings repeat rows 11 and 5 of kModeInfo and must stay equal to them. Seed and
  // partition keep the zeros of the reset, as there is one subset.
  out.mode = alpha ? 11 : 5;
  out.subsets = 1;
  out.comps = alpha ? 4 : 3;
  out.planes = alpha ? 2 : 1;
  out.ccs = 3;
  out.endpoint_range = alpha ? 13 : 20;
  out.weight_bits = alpha ? 2 : 3;
  const AstcRange range = astc_range(out.endpoint_range);
  const Unquant& uq = unquant();
  // Colour endpoints: the darkest and the brightest texel; alpha: its least and greatest value.
  uint32_t dark = 0, bright = 0;
  auto luma = [&](uint32_t t) { return rgba[t * 4] + rgba[t * 4 + 1] + rgba[t * 4 + 2]; };
  for (uint32_t t = 1; t < 16; ++t) {
    // Strict comparisons keep the earlier texel on a tie; if all sums are equal, both ends stay at
    // texel 0.
    if (luma(t) < luma(dark)) dark = t;
    if (luma(t) > luma(bright)) bright = t;
  }
  uint8_t lo[4], hi[4];
  for (uint32_t c = 0; c < 3; ++c) {
    lo[c] = rgba[dark * 4 + c];
    hi[c] = rgba[bright * 4 + c];
  }
  // Starting values for the search below: the least alpha begins at 255 and the greatest at 0.
  lo[3] = 255;
  hi[3] = alpha ? 0 : 255;
  if (alpha) {
    for (uint32_t t = 0; t < 16; ++t) {
      lo[3] = std::min(lo[3], rgba[t * 4 + 3]);
      hi[3] = std::max(hi[3], rgba[t * 4 + 3]);
    }
  }
  uint8_t elo[4], ehi[4];
  for (uint32_t c = 0; c < out.comps; ++c) {
    const uint32_t a = nearest().raw[out.endpoint_range][lo[c]], b = nearest().raw[out.endpoint_range][hi[c]];
    out.ep_tq[c * 2] = uint8_t(a >> range.bits);
    out.ep_plain[c * 2] = uint8_t(a & ((1u << range.bits) - 1));
    out.ep_tq[c * 2 + 1] = uint8_t(b >> range.bits);
    out.ep_plain[c * 2 + 1] = uint8_t(b & ((1u << range.bits) - 1));
    // Keeps the endpoints as a decoder rebuilds them, so the weight search measures the real error
    // and not that of the unrounded colours.
    elo[c] = uq.color[out.endpoint_range][a];
    ehi[c] = uq.color[out.endpoint_range][b];
  }
  const uint32_t levels = 1u << out.weight_bits;
  const uint8_t* wq = uq.weight[out.weight_bits];
  for (uint32_t t = 0; t < 16; ++t) {
    for (uint32_t p = 0; p < out.planes; ++p) {
      // Plane 0 covers red, green and blue and plane 1 covers alpha, in line with ccs = 3.
      const uint32_t first = p == 0 ? 0 : 3, end = p == 0 ? 3 : 4;
      uint32_t best = 0, best_e = UINT32_MAX;
      for (uint32_t w = 0; w < levels; ++w) {
        uint32_t e = 0;
        for (uint32_t c = first; c < end; ++c) {
          const int d = int(interpolate_widened(elo[c], ehi[c], wq[w])) - rgba[t * 4 + c];
          e += uint32_t(d * d);
        }
        if (e < best_e) {
          best_e = e;
          best = w;
        }
      }
      // Anchor weights may have their top bit set here, unlike in an unpacked block. uastc_to_astc
      // stores all weight bits, so nothing is lost there.
      out.weights[t * out.planes + p] = uint8_t(best);
    }
  }
}

bool decode_uastc_block(const uint8_t* bytes, uint8_t* rgba) {
  UastcBlock b;
  // A refused block leaves rgba untouched.
  if (!unpack_uastc(bytes, b)) return false;
  decode_uastc(b, rgba);
  return true;
}

}  // namespace basis::detail
