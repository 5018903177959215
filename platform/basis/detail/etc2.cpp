/*
 * Compresses 4x4 blocks of RGBA texels into ETC2 colour and EAC blocks by trial: candidate
 * settings are scored with the arithmetic the decoding side uses, and the one with the least
 * squared error is written. In an RGBA block the EAC alpha takes bytes 0-7 and the colour bytes
 * 8-15. The single-channel R11 path shares the EAC search but works in 11-bit units. Texels arrive
 * row by row while both formats number them column by column, so the index x * 4 + y recurs in
 * encoding and decoding. Nothing is kept between calls.
 */
#include "basis/detail/etc2.hpp"

#include <algorithm>
#include <climits>
#include <cstring>

namespace basis::detail {
namespace {

// The small and large step of each table. In a selector, bit 0 picks the size and bit 1 the sign,
// so table 2 with selector 3 gives -29.
constexpr int kColourTables[8][2] = {{2, 8}, {5, 17}, {9, 29}, {13, 42}, {18, 60}, {24, 80}, {33, 106}, {47, 183}};
// Indexed by the 3-bit selector. Each row keeps its lowest modifier at index 3 and its highest at
// index 7, and encode_eac reads a table's reach from those two places.
constexpr int kAlphaTables[16][8] = {
    {-3, -6, -9, -15, 2, 5, 8, 14}, {-3, -7, -10, -13, 2, 6, 9, 12}, {-2, -5, -8, -13, 1, 4, 7, 12},
    {-2, -4, -6, -13, 1, 3, 5, 12}, {-3, -6, -8, -12, 2, 5, 7, 11},  {-3, -7, -9, -11, 2, 6, 8, 10},
    {-4, -7, -8, -11, 3, 6, 7, 10}, {-3, -5, -8, -11, 2, 4, 7, 10},  {-2, -6, -8, -10, 1, 5, 7, 9},
    {-2, -5, -8, -10, 1, 4, 7, 9},  {-2, -4, -8, -10, 1, 3, 7, 9},   {-2, -5, -7, -10, 1, 4, 6, 9},
    {-3, -4, -7, -10, 2, 3, 6, 9},  {-1, -2, -3, -10, 0, 1, 2, 9},   {-4, -6, -8, -9, 3, 5, 7, 8},
    {-3, -5, -7, -9, 2, 4, 6, 8}};

int clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
int modifier(int table, int selector) {
  const int m = kColourTables[table][selector & 1];
  return (selector & 2) ? -m : m;
}

// Texel (x, y) of a subblock: flip 0 splits columns 0-1 / 2-3, flip 1 rows 0-1 / 2-3.
bool in_second(int x, int y, bool flip) { return flip ? y >= 2 : x >= 2; }

struct SubChoice {
  int table = 0;
  uint32_t selectors = 0;  // 2 bits per texel, by texel index x * 4 + y
  long error = LONG_MAX;
};

// The best table and selectors for one subblock around an expanded base colour. A modifier
// moves all three channels alike, so each texel takes the one nearest its mean offset from the
// base; the error is then counted exactly, clamping included.
SubChoice fit_subblock(const uint8_t* texels, bool flip, bool second, const int base[3]) {
  int offset[8], index[8], n = 0;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      if (in_second(x, y, flip) != second) continue;
      const uint8_t* p = texels + (y * 4 + x) * 4;
      offset[n] = (p[0] - base[0]) + (p[1] - base[1]) + (p[2] - base[2]);  // three times the mean
      index[n++] = y * 4 + x;
    }
  }
  SubChoice best;
  for (int t = 0; t < 8; ++t) {
    SubChoice c;
    c.table = t;
    c.error = 0;
    const int a = kColourTables[t][0], b = kColourTables[t][1];
    for (int k = 0; k < n; ++k) {
      // The large step wins when d / 3 >= (a + b) / 2, tested here without dividing. For table 0
      // (2 and 8) that is d * 2 >= 30: offsets summing to 15 take +8, and 14 takes +2.
      const int d = offset[k];
      // Nearest of -b, -a, +a, +b to d / 3.
      const int near = d >= 0 ? (d * 2 >= 3 * (a + b) ? 1 : 0) : (-d * 2 >= 3 * (a + b) ? 3 : 2);
      const uint8_t* p = texels + index[k] * 4;
      // Clamping at 0 or 255 can make the modifier of the other sign as good or better.
      long texel_error[2] = {0, 0};
      // XOR with 2 flips the sign and keeps the size. With a black base and a black texel, table 0
      // first offers +2, an error of 12, while -2 clamps to 0 and is exact.
      const int candidates[2] = {near, near ^ 2};
      for (int i = 0; i < 2; ++i)
        for (int ch = 0; ch < 3; ++ch) {
          const int e = clamp255(base[ch] + modifier(t, candidates[i])) - p[ch];
          texel_error[i] += long(e) * e;
        }
      const int pick = texel_error[1] < texel_error[0];
      const int s = candidates[pick];
      c.error += texel_error[pick];
      const int x = index[k] % 4, y = index[k] / 4;
      c.selectors |= uint32_t(s) << ((x * 4 + y) * 2);
    }
    // Strictly less, so the lowest table number wins a tie.
    if (c.error < best.error) best = c;
  }
  return best;
}

// Splits the 2-bit selectors into two 16-bit planes, each stored high byte first. Texel (1, 2) has
// index 6, so its selector 3 sets bit 6 of both out[5] and out[7].
void write_selectors(uint8_t* out, uint32_t first, uint32_t second, bool flip) {
  uint32_t msb = 0, lsb = 0;
  for (int x = 0; x < 4; ++x) {
    for (int y = 0; y < 4; ++y) {
      const int i = x * 4 + y;
      const uint32_t s = ((in_second(x, y, flip) ? second : first) >> (i * 2)) & 3;
      // Selector values: 0 +small, 1 +large, 2 -small, 3 -large; stored as (msb, lsb).
      msb |= (s >> 1) << i;
      lsb |= (s & 1) << i;
    }
  }
  out[4] = uint8_t(msb >> 8), out[5] = uint8_t(msb), out[6] = uint8_t(lsb >> 8), out[7] = uint8_t(lsb);
}

// Tries both flips, each in individual and then differential mode, and rewrites all eight bytes
// whenever a try beats the best so far. Individual mode is never skipped, so out is always filled.
void encode_colour(const uint8_t* texels, uint8_t* out) {
  long best_error = LONG_MAX;
  for (int flip = 0; flip < 2; ++flip) {
    int avg[2][3] = {};
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x)
        for (int ch = 0; ch < 3; ++ch) avg[in_second(x, y, flip)][ch] += texels[(y * 4 + x) * 4 + ch];
    int q5[2][3], q4[2][3];
    for (int s = 0; s < 2; ++s)
      for (int ch = 0; ch < 3; ++ch) {
        // avg holds sums of eight texels, so one rounded division both averages and rescales. A
        // sum of 800 (mean 100) gives 12 of 31, which expands to 99, and 6 of 15, which expands to
        // 102.
        q5[s][ch] = (avg[s][ch] * 31 + 4 * 255) / (8 * 255);
        q4[s][ch] = (avg[s][ch] * 15 + 4 * 255) / (8 * 255);
      }
    bool diff_fits = true;
    for (int ch = 0; ch < 3; ++ch) {
      const int d = q5[1][ch] - q5[0][ch];
      // The second base is stored as a signed 3-bit difference from the first. Both values lie in
      // 0..31, so decoding the sum cannot leave that range, which in ETC2 would select the T, H or
      // planar forms.
      if (d < -4 || d > 3) diff_fits = false;
    }
    for (int diff = 0; diff < 2; ++diff) {
      if (diff && !diff_fits) continue;
      int base[2][3];
      for (int s = 0; s < 2; ++s)
        for (int ch = 0; ch < 3; ++ch)
          base[s][ch] = diff ? (q5[s][ch] << 3) | (q5[s][ch] >> 2) : (q4[s][ch] << 4) | q4[s][ch];
      const SubChoice a = fit_subblock(texels, flip, false, base[0]);
      const SubChoice b = fit_subblock(texels, flip, true, base[1]);
      if (a.error + b.error >= best_error) continue;
      best_error = a.error + b.error;
      for (int ch = 0; ch < 3; ++ch) {
        out[ch] =
            diff ? uint8_t((q5[0][ch] << 3) | ((q5[1][ch] - q5[0][ch]) & 7)) : uint8_t((q4[0][ch] << 4) | q4[1][ch]);
      }
      out[3] = uint8_t((a.table << 5) | (b.table << 2) | (diff << 1) | flip);
      write_selectors(out, a.selectors, b.selectors, flip != 0);
    }
  }
}

int clamp2047(int v) { return v < 0 ? 0 : v > 2047 ? 2047 : v; }

// What one selector of an EAC block gives: 8-bit alpha, or the 11-bit value of an R11 channel,
// whose multiplier 0 steps by one instead of eight so flat blocks keep their full precision.
int eac_value(bool r11, int base, int mult, int table, int s) {
  if (!r11) return clamp255(base + kAlphaTables[table][s] * mult);
  // Base 128 stands for 1028. Selector 5 of table 13 then adds 1 with multiplier 0, but 8 with
  // multiplier 1.
  const int step = mult == 0 ? 1 : mult * 8;
  return clamp2047(base * 8 + 4 + kAlphaTables[table][s] * step);
}

// One channel of 16 texels into an EAC block, fitted in the decoder's own value range.
void encode_eac(const uint8_t* texels, int channel, bool r11, uint8_t* out) {
  int target[16];
  for (int i = 0; i < 16; ++i) {
    const int v = texels[i * 4 + channel];
    target[i] = r11 ? (v * 2047 + 127) / 255 : v;
  }
  // In R11 units the base and the multiplier count in eights.
  const int unit = r11 ? 8 : 1;
  int lo = INT_MAX, hi = INT_MIN;
  for (int v : target) lo = std::min(lo, v), hi = std::max(hi, v);
  int best_base = 0, best_mult = 1, best_table = 13;
  uint64_t best_sel = 0;
  long best_error = LONG_MAX;
  // Scores one table, multiplier and base, giving each texel its nearest selector; the best_*
  // values change only on a strictly smaller error. Texels are visited column by column, so the
  // first ends in the top three of 48 bits. Sixteen errors of 2047 squared still fit a 32-bit
  // long.
  auto attempt = [&](int t, int m, int base) {
    long error = 0;
    uint64_t sel = 0;
    for (int x = 0; x < 4; ++x) {
      for (int y = 0; y < 4; ++y) {
        const int a = target[y * 4 + x];
        long e_best = LONG_MAX;
        int pick = 0;
        for (int s = 0; s < 8; ++s) {
          const int d = eac_value(r11, base, m, t, s) - a;
          if (long(d) * d < e_best) e_best = long(d) * d, pick = s;
        }
        error += e_best;
        sel = (sel << 3) | uint64_t(pick);
      }
    }
    if (error < best_error) best_error = error, best_base = base, best_mult = m, best_table = t, best_sel = sel;
    return error;
  };
  // Inverts the base part of eac_value: an R11 centre of 1028 gives back 128. The result can fall
  // outside 0..255, so callers clamp it.
  auto base_for = [&](int centre) { return (centre - (r11 ? 4 : 0)) / unit; };
  // Flat alpha is exact in one attempt. In R11, neighbouring 8-bit inputs land 8 or 9 units apart,
  // so a range of up to 12 holds at most two adjacent input values.
  if (lo == hi && !r11) {
    attempt(13, 1, lo);  // table 13 has a zero modifier
  } else if (r11 && hi - lo <= 12) {
    // Nearly flat: multiplier 0 reaches single 11-bit steps around the base.
    for (int t = 0; t < 16; ++t)
      for (int db = -1; db <= 1; ++db) attempt(t, 0, clamp255(base_for((lo + hi) / 2) + db));
  } else {
    // Every table at the multiplier and base that span the range, then the best two refined.
    long table_error[16];
    for (int t = 0; t < 16; ++t) {
      const int tmin = kAlphaTables[t][3], tmax = kAlphaTables[t][7];
      const int span = (tmax - tmin) * unit;
      // For alpha from 40 to 200, table 13 spans 19, so m is (160 + 9) / 19 = 8. Its reach of -10
      // to 9 is lopsided, so the base moves from 120 to 124 and the block covers 44 to 196.
      const int m = std::clamp((hi - lo + span / 2) / span, 1, 15);
      table_error[t] = attempt(t, m, clamp255(base_for((lo + hi) / 2 - m * unit * (tmax + tmin) / 2)));
    }
    int order[16];
    for (int t = 0; t < 16; ++t) order[t] = t;
    std::partial_sort(order, order + 2, order + 16, [&](int a, int b) { return table_error[a] < table_error[b]; });
    // Refining tries the multipliers next to m0 with five bases each, and skips a table once the
    // fit is exact. The coarse result stays in best_* unless something beats it.
    for (int k = 0; k < 2 && best_error != 0; ++k) {
      const int t = order[k], tmin = kAlphaTables[t][3], tmax = kAlphaTables[t][7];
      const int span = (tmax - tmin) * unit;
      const int m0 = std::clamp((hi - lo + span / 2) / span, 1, 15);
      for (int m = std::max(1, m0 - 1); m <= std::min(15, m0 + 1); ++m) {
        const int centre = base_for((lo + hi) / 2 - m * unit * (tmax + tmin) / 2);
        for (int db = -2; db <= 2; ++db) attempt(t, m, clamp255(centre + db));
      }
    }
  }
  out[0] = uint8_t(best_base);
  out[1] = uint8_t((best_mult << 4) | best_table);
  for (int i = 0; i < 6; ++i) out[2 + i] = uint8_t(best_sel >> (40 - 8 * i));
}

void encode_alpha(const uint8_t* texels, uint8_t* out) { encode_eac(texels, 3, false, out); }

}  // namespace

void encode_eac_alpha(const uint8_t* texels, uint8_t* block) { encode_alpha(texels, block); }

void encode_eac_r11(const uint8_t* texels, int channel, uint8_t* block) { encode_eac(texels, channel, true, block); }

void decode_eac_r11(const uint8_t* block, uint16_t* values) {
  uint64_t bits = 0;
  for (int i = 0; i < 6; ++i) bits = (bits << 8) | block[2 + i];
  for (int x = 0; x < 4; ++x)
    for (int y = 0; y < 4; ++y) {
      // The shift runs from 45 for texel (0, 0) down to 0 for texel (3, 3), mirroring the order in
      // which encode_eac packs.
      const int s = int((bits >> (45 - 3 * (x * 4 + y))) & 7);
      values[y * 4 + x] = uint16_t(eac_value(true, block[0], block[1] >> 4, block[1] & 15, s));
    }
}

void encode_etc2_rgba(const uint8_t* texels, uint8_t* block) {
  encode_alpha(texels, block);
  encode_colour(texels, block + 8);
}

void decode_etc2_rgba(const uint8_t* block, uint8_t* texels) {
  const uint8_t* c = block + 8;
  const bool diff = (c[3] & 2) != 0, flip = (c[3] & 1) != 0;
  int base[2][3];
  for (int ch = 0; ch < 3; ++ch) {
    if (diff) {
      // The low three bits are two's complement: 5 means -3, so a first base of 20 gives a second
      // of 17. The block must be one whose sum stays in 0..31, as encode_colour writes it.
      const int b1 = c[ch] >> 3, d = (c[ch] & 7) >= 4 ? (c[ch] & 7) - 8 : (c[ch] & 7), b2 = b1 + d;
      base[0][ch] = (b1 << 3) | (b1 >> 2);
      base[1][ch] = (b2 << 3) | (b2 >> 2);
    } else {
      // Multiplying by 17 repeats the four bits, the same expansion the encoder scores with: 6
      // becomes 102.
      base[0][ch] = (c[ch] >> 4) * 17;
      base[1][ch] = (c[ch] & 15) * 17;
    }
  }
  const int tables[2] = {c[3] >> 5, (c[3] >> 2) & 7};
  const uint32_t msb = (uint32_t(c[4]) << 8) | c[5], lsb = (uint32_t(c[6]) << 8) | c[7];
  uint64_t alpha_bits = 0;
  for (int i = 0; i < 6; ++i) alpha_bits = (alpha_bits << 8) | block[2 + i];
  const int alpha_base = block[0], mult = block[1] >> 4, alpha_table = block[1] & 15;
  for (int x = 0; x < 4; ++x) {
    for (int y = 0; y < 4; ++y) {
      // Colour and alpha share this column-wise index, so one loop serves both; the flip only
      // decides which base and table the texel uses.
      const int i = x * 4 + y, sub = in_second(x, y, flip);
      const int s = int(((msb >> i) & 1) << 1 | ((lsb >> i) & 1));
      uint8_t* p = texels + (y * 4 + x) * 4;
      for (int ch = 0; ch < 3; ++ch) p[ch] = uint8_t(clamp255(base[sub][ch] + modifier(tables[sub], s)));
      const int a = int((alpha_bits >> (45 - 3 * i)) & 7);
      p[3] = uint8_t(clamp255(alpha_base + kAlphaTables[alpha_table][a] * mult));
    }
  }
}

}  // namespace basis::detail
