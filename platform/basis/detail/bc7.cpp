/*
 * Turns sixteen RGBA texels into one BC7 or BC4 block and back, over raw byte buffers with no
 * state kept between calls. The BC7 path starts from a mode 6 block and lets mode 5 and then mode
 * 1 replace it when their decoded error is lower, so the decoders here are part of the encoder.
 * Each mode follows the same path: fit a line through the texels, quantise its ends, pick the
 * nearest palette index per texel, then swap ends where an index's implied top bit would be set.
 * Encoder and decoder of a mode walk the same bit layout, so a change to one needs the matching
 * change in the other.
 */
#include "basis/detail/bc7.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "basis/detail/bits.hpp"

namespace basis::detail {

namespace {

// Blend weights out of 64 for 4-bit indices. Entries i and 15 - i add up to 64, which is what lets
// pack swap the endpoints and mirror the indices without changing a texel.
constexpr uint8_t kWeights[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

// One end of a mode 6 line. The low bit is common to all four channels, so they are either all
// even or all odd: c = 100 with p = 1 stands for 201.
struct Endpoint {
  uint8_t c[4];  // 7-bit channels
  uint8_t p;     // shared low bit
  uint8_t value(uint32_t ch) const { return uint8_t((c[ch] << 1) | p); }
};

// The nearest 7-bit-plus-shared-bit endpoint to an ideal colour.
Endpoint quantize(const float* ideal) {
  // Both shared bits are tried with each channel rounded on its own, and the lower total error
  // wins; a tie keeps p = 0. For an ideal of 255 in all channels, p = 0 reaches only 254 while p =
  // 1 gives 127 * 2 + 1 = 255 exactly.
  Endpoint best{};
  float best_err = 1e30f;
  for (uint8_t p = 0; p < 2; ++p) {
    Endpoint e{};
    e.p = p;
    float err = 0;
    for (uint32_t ch = 0; ch < 4; ++ch) {
      const int c = std::clamp(int(std::lround((ideal[ch] - p) / 2.0f)), 0, 127);
      e.c[ch] = uint8_t(c);
      const float d = float((c << 1) | p) - ideal[ch];
      err += d * d;
    }
    if (err < best_err) {
      best_err = err;
      best = e;
    }
  }
  return best;
}

// The 32 rounds to nearest before the division by 64. With w from 0 to 64 and 8-bit inputs the
// result stays within 0..255, so the narrowing loses nothing.
inline uint8_t interpolate(uint32_t a, uint32_t b, uint32_t w) { return uint8_t(((64 - w) * a + w * b + 32) >> 6); }

// Best index of every texel for two endpoints; returns the squared error.
uint32_t choose_indices(const uint8_t* rgba, const Endpoint& e0, const Endpoint& e1, uint8_t* idx) {
  // The palette is built with the decoder's own interpolation, so the error returned is the one
  // the decoded block will have. On equal error the lower index is kept.
  int palette[16][4];
  for (uint32_t i = 0; i < 16; ++i)
    for (uint32_t ch = 0; ch < 4; ++ch) palette[i][ch] = interpolate(e0.value(ch), e1.value(ch), kWeights[i]);
  uint32_t total = 0;
  for (uint32_t t = 0; t < 16; ++t) {
    uint32_t best = UINT32_MAX;
    for (uint32_t i = 0; i < 16; ++i) {
      uint32_t err = 0;
      for (uint32_t ch = 0; ch < 4; ++ch) {
        const int d = palette[i][ch] - rgba[t * 4 + ch];
        err += uint32_t(d * d);
      }
      if (err < best) {
        best = err;
        idx[t] = uint8_t(i);
      }
    }
    total += best;
  }
  return total;
}

// Bit budget: 7 mode bits, 56 endpoint bits, 2 shared bits, then 3 + 15 * 4 index bits, 128 in
// total.
void pack(const Endpoint& e0, const Endpoint& e1, const uint8_t* idx_in, uint8_t* out) {
  Endpoint a = e0, b = e1;
  uint8_t idx[16];
  std::memcpy(idx, idx_in, 16);
  // The first texel's index has an implied zero top bit.
  if (idx[0] & 8) {
    // Only three bits are stored for texel 0, so an index of 8 or more must be mirrored. An index
    // of 9 becomes 6 once the ends are swapped, and the other fifteen have to follow to keep their
    // colours.
    std::swap(a, b);
    for (uint8_t& i : idx) i = uint8_t(15 - i);
  }
  std::memset(out, 0, 16);
  // BC7 marks its mode by the position of the lowest set bit: six zeros and then a one is mode 6.
  write_bits(out, 0, 7, 1u << 6);
  uint32_t ofs = 7;
  for (uint32_t ch = 0; ch < 4; ++ch) {
    write_bits(out, ofs, 7, a.c[ch]);
    write_bits(out, ofs + 7, 7, b.c[ch]);
    ofs += 14;
  }
  write_bits(out, ofs++, 1, a.p);
  write_bits(out, ofs++, 1, b.p);
  write_bits(out, ofs, 3, idx[0]);
  ofs += 3;
  for (uint32_t t = 1; t < 16; ++t, ofs += 4) write_bits(out, ofs, 4, idx[t]);
}

// The weights of 2-bit indices, again symmetric: i and 3 - i add up to 64.
constexpr uint8_t kWeights2[4] = {0, 21, 43, 64};

// Endpoints and 2-bit indices for `channels` channels of the texels (channel c of texel t at
// px[t * 4 + first + c]); endpoints are 7-bit (widened by repeating the top bit) or 8-bit.
struct Fit {
  uint8_t lo[3], hi[3];  // stored values
  uint8_t idx[16];
  uint32_t err;
};

// Repeating the top bit makes the 7-bit range reach both ends of 0..255: 0 stays 0, 100 becomes
// 201 and 127 becomes 255.
inline uint8_t widen(uint32_t v, uint32_t bits) { return bits == 8 ? uint8_t(v) : uint8_t((v << 1) | (v >> 6)); }

// Needs lo and hi to be set already; fills idx and err from them. Errors are measured against the
// widened endpoints, so the loss from storing 7 bits is counted too.
uint32_t fit_indices(const uint8_t* px, uint32_t first, uint32_t channels, uint32_t bits, Fit& f) {
  int palette[4][3];
  for (uint32_t i = 0; i < 4; ++i)
    for (uint32_t c = 0; c < channels; ++c)
      palette[i][c] = interpolate(widen(f.lo[c], bits), widen(f.hi[c], bits), kWeights2[i]);
  f.err = 0;
  for (uint32_t t = 0; t < 16; ++t) {
    uint32_t best = UINT32_MAX;
    for (uint32_t i = 0; i < 4; ++i) {
      uint32_t e = 0;
      for (uint32_t c = 0; c < channels; ++c) {
        const int d = palette[i][c] - px[t * 4 + first + c];
        e += uint32_t(d * d);
      }
      if (e < best) {
        best = e;
        f.idx[t] = uint8_t(i);
      }
    }
    f.err += best;
  }
  return f.err;
}

// Takes the principal axis of the texels around their mean and places lo and hi at the two
// outermost projections. With one channel the axis is simply 1, so texels half at 40 and half at
// 200 have mean 120, projections -80 and 80, and ends 40 and 200.
void fit_line(const uint8_t* px, uint32_t first, uint32_t channels, uint32_t bits, Fit& f) {
  float mean[3] = {};
  for (uint32_t t = 0; t < 16; ++t)
    for (uint32_t c = 0; c < channels; ++c) mean[c] += px[t * 4 + first + c] / 16.0f;
  float axis[3] = {1, 1, 1};
  if (channels > 1) {
    float cov[3][3] = {};
    for (uint32_t t = 0; t < 16; ++t)
      for (uint32_t i = 0; i < channels; ++i)
        for (uint32_t j = 0; j < channels; ++j)
          cov[i][j] += (px[t * 4 + first + i] - mean[i]) * (px[t * 4 + first + j] - mean[j]);
    // Power iteration: multiplying by the covariance again and again turns the vector towards the
    // direction of largest spread. Flat texels give a zero product, and leaving the loop then
    // avoids dividing by a zero length.
    for (uint32_t it = 0; it < 8; ++it) {
      float next[3] = {};
      for (uint32_t i = 0; i < channels; ++i)
        for (uint32_t j = 0; j < channels; ++j) next[i] += cov[i][j] * axis[j];
      float len = 0;
      for (uint32_t i = 0; i < channels; ++i) len += next[i] * next[i];
      len = std::sqrt(len);
      if (len < 1e-6f) break;
      for (uint32_t i = 0; i < channels; ++i) axis[i] = next[i] / len;
    }
  }
  // Projections are relative to the mean, so zero lies inside their range and is a valid start for
  // both limits.
  float tmin = 0, tmax = 0;
  for (uint32_t t = 0; t < 16; ++t) {
    float d = 0;
    for (uint32_t c = 0; c < channels; ++c) d += (px[t * 4 + first + c] - mean[c]) * axis[c];
    tmin = std::min(tmin, d);
    tmax = std::max(tmax, d);
  }
  // Scales 0..255 to the stored range. In 7 bits, 200 is stored as 100, which widen turns back
  // into 201.
  const float scale = bits == 8 ? 1.0f : 127.0f / 255.0f;
  auto store = [&](float v) { return uint8_t(std::clamp(int(std::lround(v * scale)), 0, bits == 8 ? 255 : 127)); };
  for (uint32_t c = 0; c < channels; ++c) {
    f.lo[c] = store(std::clamp(mean[c] + tmin * axis[c], 0.0f, 255.0f));
    f.hi[c] = store(std::clamp(mean[c] + tmax * axis[c], 0.0f, 255.0f));
  }
  fit_indices(px, first, channels, bits, f);
}

// Mode 5: colour and alpha on separate index sets, one channel swapped with alpha by the rotation.
uint32_t encode_mode5(const uint8_t* rgba, uint32_t rotation, uint8_t* out) {
  uint8_t px[64];
  std::memcpy(px, rgba, 64);
  // Rotation 1, 2 or 3 exchanges red, green or blue with alpha, which gives that channel the 8-bit
  // endpoints and an index set of its own. Rotation 0 leaves the texels alone.
  if (rotation)
    for (uint32_t t = 0; t < 16; ++t) std::swap(px[t * 4 + rotation - 1], px[t * 4 + 3]);
  Fit color{}, alpha{};
  fit_line(px, 0, 3, 7, color);
  fit_line(px, 3, 1, 8, alpha);
  // Each index set stores only one bit for texel 0, so each set is mirrored on its own when that
  // index is 2 or 3. The error already measured still holds, because the mirrored palette has the
  // same entries in reverse order.
  for (Fit* f : {&color, &alpha}) {
    if (f->idx[0] & 2) {
      std::swap(f->lo, f->hi);
      for (uint8_t& i : f->idx) i = uint8_t(3 - i);
    }
  }
  std::memset(out, 0, 16);
  write_bits(out, 0, 6, 1u << 5);
  write_bits(out, 6, 2, rotation);
  uint32_t ofs = 8;
  for (uint32_t c = 0; c < 3; ++c, ofs += 14) {
    write_bits(out, ofs, 7, color.lo[c]);
    write_bits(out, ofs + 7, 7, color.hi[c]);
  }
  write_bits(out, ofs, 8, alpha.lo[0]);
  write_bits(out, ofs + 8, 8, alpha.hi[0]);
  ofs += 16;
  // All colour indices come before the alpha ones, 31 bits per set. With 8 header bits, 42 colour
  // bits and 16 alpha bits this fills the 128.
  for (const Fit* f : {&color, &alpha})
    for (uint32_t t = 0; t < 16; ++t) {
      const uint32_t n = t == 0 ? 1 : 2;
      write_bits(out, ofs, n, f->idx[t]);
      ofs += n;
    }
  // Swapping channels only moves the differences around, so this sum is also the error against the
  // unrotated texels.
  return color.err + alpha.err;
}

// Bit t of a pattern is the subset of texel t: 0xFF00 puts texels 8 to 15 in subset 1. Every entry
// has bit 0 clear and some other bit set, so texel 0 belongs to subset 0 and neither subset is
// empty.
constexpr uint16_t kPatterns2[64] = {
    0xCCCC, 0x8888, 0xEEEE, 0xECC8, 0xC880, 0xFEEC, 0xFEC8, 0xEC80, 0xC800, 0xFFEC, 0xFE80, 0xE800, 0xFFE8,
    0xFF00, 0xFFF0, 0xF000, 0xF710, 0x008E, 0x7100, 0x08CE, 0x008C, 0x7310, 0x3100, 0x8CCE, 0x088C, 0x3110,
    0x6666, 0x366C, 0x17E8, 0x0FF0, 0x718E, 0x399C, 0xAAAA, 0xF0F0, 0x5A5A, 0x33CC, 0x3C3C, 0x55AA, 0x9696,
    0xA55A, 0x73CE, 0x13C8, 0x324C, 0x3BDC, 0x6996, 0xC33C, 0x9966, 0x0660, 0x0272, 0x04E4, 0x4E40, 0x2720,
    0xC936, 0x936C, 0x39C6, 0x639C, 0x9336, 0x9CC6, 0x817E, 0xE718, 0xCCF0, 0x0FCC, 0x7744, 0xEE22};
// The second subset's anchor texel of each pattern (the first subset's is texel 0).
constexpr uint8_t kAnchors2[64] = {15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 2,  8, 2, 2, 8,
                                   8,  15, 2,  8,  2,  2,  8,  8,  2,  2,  15, 15, 6,  8,  2,  8,  15, 15, 2, 8, 2, 2,
                                   2,  15, 15, 6,  6,  2,  6,  8,  15, 15, 2,  2,  15, 15, 15, 15, 15, 2,  2, 15};
constexpr uint8_t kWeights3[8] = {0, 9, 18, 27, 37, 46, 55, 64};

inline uint8_t widen7(uint32_t v7) { return uint8_t((v7 << 1) | (v7 >> 6)); }

// Mode 1: two subsets of RGB, 6-bit endpoints with one shared low bit per subset, 3-bit indices.
void encode_mode1(const uint8_t* rgba, uint32_t pattern, uint8_t* out) {
  const uint32_t mask = kPatterns2[pattern];
  uint8_t ends[2][2][3] = {};  // [subset][endpoint][channel], 6-bit
  uint8_t pbit[2] = {};
  uint8_t idx[16] = {};
  for (uint32_t s = 0; s < 2; ++s) {
    // Gathers one subset's texels at the front of a full block, since fit_line reads sixteen. The
    // padding copies sub[0], which exists because no pattern leaves a subset empty.
    uint8_t sub[64];
    uint32_t n = 0;
    for (uint32_t t = 0; t < 16; ++t)
      if (((mask >> t) & 1) == s) std::memcpy(&sub[4 * n++], &rgba[t * 4], 4);
    for (uint32_t t = n; t < 16; ++t) std::memcpy(&sub[t * 4], &sub[0], 4);  // repeats change no fit
    Fit line{};
    fit_line(sub, 0, 3, 8, line);
    uint32_t best = UINT32_MAX;
    for (uint8_t p = 0; p < 2; ++p) {
      uint8_t e[2][3];
      uint32_t err = 0;
      for (uint32_t c = 0; c < 3; ++c) {
        for (uint32_t k = 0; k < 2; ++k) {
          const int v = k == 0 ? line.lo[c] : line.hi[c];
          // A 6-bit value e with shared bit p widens to about 4e + 2p, and this solves that for e.
          // For v = 200, p = 0 gives e = 50, which decodes to 201; p = 1 also gives 50 but decodes
          // to 203, so p = 0 has the lower error here.
          e[k][c] = uint8_t(std::clamp(int(std::lround((v - 2 * p) / 4.0f)), 0, 63));
          const int d = widen7((e[k][c] << 1) | p) - v;
          err += uint32_t(d * d);
        }
      }
      if (err < best) {
        best = err;
        pbit[s] = p;
        std::memcpy(ends[s], e, sizeof e);
      }
    }
  }
  // Indices are chosen only now, against the quantised ends of the texel's own subset; those found
  // by fit_line belonged to the unquantised ends and are dropped.
  for (uint32_t t = 0; t < 16; ++t) {
    const uint32_t s = (mask >> t) & 1;
    uint32_t best = UINT32_MAX;
    for (uint32_t i = 0; i < 8; ++i) {
      uint32_t err = 0;
      for (uint32_t c = 0; c < 3; ++c) {
        const int v =
            interpolate(widen7((ends[s][0][c] << 1) | pbit[s]), widen7((ends[s][1][c] << 1) | pbit[s]), kWeights3[i]);
        err += uint32_t((v - rgba[t * 4 + c]) * (v - rgba[t * 4 + c]));
      }
      if (err < best) {
        best = err;
        idx[t] = uint8_t(i);
      }
    }
  }
  // Each subset has one texel whose index is stored without its top bit. If that bit is set, the
  // subset's ends are swapped and only its own indices mirrored, 5 becoming 2. The shared bit
  // covers both ends of the subset and needs no swap.
  const uint32_t anchors[2] = {0, kAnchors2[pattern]};
  for (uint32_t s = 0; s < 2; ++s) {
    if (!(idx[anchors[s]] & 4)) continue;
    std::swap(ends[s][0], ends[s][1]);
    for (uint32_t t = 0; t < 16; ++t)
      if (((mask >> t) & 1) == s) idx[t] = uint8_t(7 - idx[t]);
  }
  std::memset(out, 0, 16);
  write_bits(out, 0, 2, 2);
  write_bits(out, 2, 6, pattern);
  uint32_t ofs = 8;
  // Endpoints are grouped by channel, then subset, then end; decode_mode1 reads them in the same
  // nesting. The sum is 8 header bits, 72 endpoint bits, 2 shared bits and 46 index bits.
  for (uint32_t c = 0; c < 3; ++c)
    for (uint32_t s = 0; s < 2; ++s)
      for (uint32_t k = 0; k < 2; ++k, ofs += 6) write_bits(out, ofs, 6, ends[s][k][c]);
  write_bits(out, ofs++, 1, pbit[0]);
  write_bits(out, ofs++, 1, pbit[1]);
  for (uint32_t t = 0; t < 16; ++t) {
    const uint32_t n = (t == 0 || t == anchors[1]) ? 2 : 3;
    write_bits(out, ofs, n, idx[t]);
    ofs += n;
  }
}

// Leaves rgba untouched when the block is of another mode. Mode 1 carries no alpha, so the output
// is opaque.
bool decode_mode1(const uint8_t* block, uint8_t* rgba) {
  if ((block[0] & 3) != 2) return false;
  const uint32_t pattern = read_bits(block, 2, 6), mask = kPatterns2[pattern], anchor = kAnchors2[pattern];
  uint32_t e[2][2][3];
  uint32_t ofs = 8;
  for (uint32_t c = 0; c < 3; ++c)
    for (uint32_t s = 0; s < 2; ++s)
      for (uint32_t k = 0; k < 2; ++k, ofs += 6) e[s][k][c] = read_bits(block, ofs, 6);
  const uint32_t p[2] = {read_bits(block, ofs, 1), read_bits(block, ofs + 1, 1)};
  ofs += 2;
  for (uint32_t t = 0; t < 16; ++t) {
    // The two anchor texels have short indices. Reading three bits for either would shift all
    // indices after it.
    const uint32_t n = (t == 0 || t == anchor) ? 2 : 3;
    const uint32_t i = read_bits(block, ofs, n), s = (mask >> t) & 1;
    ofs += n;
    for (uint32_t c = 0; c < 3; ++c)
      rgba[t * 4 + c] = interpolate(widen7((e[s][0][c] << 1) | p[s]), widen7((e[s][1][c] << 1) | p[s]), kWeights3[i]);
    rgba[t * 4 + 3] = 255;
  }
  return true;
}

// Squared error over all 64 values, alpha counted like a colour channel.
uint32_t block_error(const uint8_t* a, const uint8_t* b) {
  uint32_t e = 0;
  for (uint32_t i = 0; i < 64; ++i) e += uint32_t((int(a[i]) - b[i]) * (int(a[i]) - b[i]));
  return e;
}

}  // namespace

bool decode_bc7(const uint8_t* block, uint8_t* rgba) {
  // The mode tests exclude one another and a decoder that refuses writes nothing, so trying them
  // in turn cannot leave a mix of two results.
  if (decode_bc7_mode6(block, rgba) || decode_mode1(block, rgba)) return true;
  if ((block[0] & 0x3F) != 0x20) return false;
  const uint32_t rotation = read_bits(block, 6, 2);
  uint32_t ofs = 8, c[2][4];
  for (uint32_t ch = 0; ch < 3; ++ch, ofs += 14) {
    c[0][ch] = widen(read_bits(block, ofs, 7), 7);
    c[1][ch] = widen(read_bits(block, ofs + 7, 7), 7);
  }
  c[0][3] = read_bits(block, ofs, 8);
  c[1][3] = read_bits(block, ofs + 8, 8);
  ofs += 16;
  uint32_t idx[2][16];
  for (uint32_t set = 0; set < 2; ++set)
    for (uint32_t t = 0; t < 16; ++t) {
      const uint32_t n = t == 0 ? 1 : 2;
      idx[set][t] = read_bits(block, ofs, n);
      ofs += n;
    }
  for (uint32_t t = 0; t < 16; ++t) {
    // Alpha takes its index from the second set and colour from the first. The rotation is undone
    // after interpolation, because the endpoints and indices describe the swapped channels.
    for (uint32_t ch = 0; ch < 4; ++ch) rgba[t * 4 + ch] = interpolate(c[0][ch], c[1][ch], kWeights2[idx[ch == 3][t]]);
    if (rotation) std::swap(rgba[t * 4 + rotation - 1], rgba[t * 4 + 3]);
  }
  return true;
}

void encode_bc7(const uint8_t* rgba, uint8_t* out, int pattern) {
  // Mode 6 fills out unconditionally, so a valid block is there even if no later candidate wins.
  // Candidates are built in a separate buffer and copied over only when their decoded error is
  // strictly lower.
  encode_bc7_mode6(rgba, out);
  uint8_t texels[64];
  decode_bc7_mode6(out, texels);
  uint32_t best = block_error(texels, rgba);
  // Mode 6 within about one level per value is kept without trying the others.
  constexpr uint32_t kGoodEnough = 64;
  for (uint32_t rotation = 0; rotation < 4 && best > kGoodEnough; ++rotation) {
    uint8_t candidate[16];
    encode_mode5(rgba, rotation, candidate);
    decode_bc7(candidate, texels);
    const uint32_t e = block_error(texels, rgba);
    if (e < best) {
      best = e;
      std::memcpy(out, candidate, 16);
    }
  }
  // Mode 1 decodes alpha as 255, so one texel with any other alpha rules it out.
  bool opaque = true;
  for (uint32_t t = 0; t < 16; ++t) opaque = opaque && rgba[t * 4 + 3] == 255;
  if (pattern >= 0 && pattern < 64 && opaque && best > kGoodEnough) {
    uint8_t candidate[16];
    encode_mode1(rgba, uint32_t(pattern), candidate);
    decode_bc7(candidate, texels);
    if (block_error(texels, rgba) < best) std::memcpy(out, candidate, 16);
  }
}

namespace {

// The eight-value BC4 palette: both ends, then six blends running from r0 to r1. For 170 and 100,
// index 2 is (6 * 170 + 100 + 3) / 7 = 160 and index 7 is 110.
void bc4_palette(uint32_t r0, uint32_t r1, uint8_t* p) {
  p[0] = uint8_t(r0);
  p[1] = uint8_t(r1);
  for (uint32_t i = 2; i < 8; ++i) p[i] = uint8_t(((8 - i) * r0 + (i - 1) * r1 + 3) / 7);
}

}  // namespace

void encode_bc4(const uint8_t* rgba, uint32_t channel, uint8_t* out) {
  uint8_t lo = 255, hi = 0;
  for (uint32_t t = 0; t < 16; ++t) {
    lo = std::min(lo, rgba[t * 4 + channel]);
    hi = std::max(hi, rgba[t * 4 + channel]);
  }
  std::memset(out, 0, 8);
  // The larger value goes first because the order of these bytes selects the palette: decode_bc4
  // uses eight blended values only when the first is greater. Equal values select the other
  // palette, but index 0 is the first byte in both.
  out[0] = hi;
  out[1] = lo;
  if (hi == lo) return;  // every index 0
  uint8_t p[8];
  bc4_palette(hi, lo, p);
  for (uint32_t t = 0; t < 16; ++t) {
    const int v = rgba[t * 4 + channel];
    uint32_t best = 0;
    for (uint32_t i = 1; i < 8; ++i)
      if (std::abs(p[i] - v) < std::abs(p[best] - v)) best = i;
    write_bits(out + 2, t * 3, 3, best);
  }
}

void decode_bc4(const uint8_t* block, uint8_t* values) {
  uint8_t p[8];
  const uint32_t r0 = block[0], r1 = block[1];
  if (r0 > r1) {
    bc4_palette(r0, r1, p);
  } else {
    p[0] = uint8_t(r0);
    p[1] = uint8_t(r1);
    // With the first value not above the second there are only four blends, and the last two
    // indices give exactly 0 and 255.
    for (uint32_t i = 2; i < 6; ++i) p[i] = uint8_t(((6 - i) * r0 + (i - 1) * r1 + 2) / 5);
    p[6] = 0;
    p[7] = 255;
  }
  uint8_t padded[8] = {};
  std::memcpy(padded, block + 2, 6);
  for (uint32_t t = 0; t < 16; ++t) values[t] = p[read_bits(padded, t * 3, 3)];
}

void encode_bc7_mode6(const uint8_t* rgba, uint8_t* out) {
  // Principal axis of the texels by power iteration on their covariance.
  float mean[4] = {};
  for (uint32_t t = 0; t < 16; ++t)
    for (uint32_t ch = 0; ch < 4; ++ch) mean[ch] += rgba[t * 4 + ch];
  for (float& m : mean) m /= 16.0f;
  float cov[4][4] = {};
  for (uint32_t t = 0; t < 16; ++t)
    for (uint32_t i = 0; i < 4; ++i)
      for (uint32_t j = 0; j < 4; ++j) cov[i][j] += (rgba[t * 4 + i] - mean[i]) * (rgba[t * 4 + j] - mean[j]);
  float axis[4] = {1, 1, 1, 1};
  for (uint32_t it = 0; it < 8; ++it) {
    float next[4] = {};
    for (uint32_t i = 0; i < 4; ++i)
      for (uint32_t j = 0; j < 4; ++j) next[i] += cov[i][j] * axis[j];
    float len = std::sqrt(next[0] * next[0] + next[1] * next[1] + next[2] * next[2] + next[3] * next[3]);
    // Texels of one colour have no spread; the axis then keeps its last value and both ends fall
    // on the mean.
    if (len < 1e-6f) break;
    for (uint32_t i = 0; i < 4; ++i) axis[i] = next[i] / len;
  }
  float tmin = 0, tmax = 0;
  for (uint32_t t = 0; t < 16; ++t) {
    float d = 0;
    for (uint32_t ch = 0; ch < 4; ++ch) d += (rgba[t * 4 + ch] - mean[ch]) * axis[ch];
    tmin = std::min(tmin, d);
    tmax = std::max(tmax, d);
  }
  float lo[4], hi[4];
  for (uint32_t ch = 0; ch < 4; ++ch) {
    lo[ch] = std::clamp(mean[ch] + tmin * axis[ch], 0.0f, 255.0f);
    hi[ch] = std::clamp(mean[ch] + tmax * axis[ch], 0.0f, 255.0f);
  }
  Endpoint e0 = quantize(lo), e1 = quantize(hi);
  uint8_t idx[16];
  uint32_t err = choose_indices(rgba, e0, e1, idx);
  // Least-squares endpoints for the chosen indices, kept when they do better.
  for (uint32_t round = 0; round < 2 && err; ++round) {
    // Sums for the least-squares fit with the indices held fixed: each texel should equal a * lo +
    // w * hi. With eight texels of 40 at weight 0 and eight of 200 at weight 64, aa = bb = 8, ab =
    // 0, and the ends solve to 40 and 200.
    float aa = 0, ab = 0, bb = 0, ax[4] = {}, bx[4] = {};
    for (uint32_t t = 0; t < 16; ++t) {
      const float w = kWeights[idx[t]] / 64.0f, a = 1 - w;
      aa += a * a;
      ab += a * w;
      bb += w * w;
      for (uint32_t ch = 0; ch < 4; ++ch) {
        ax[ch] += a * rgba[t * 4 + ch];
        bx[ch] += w * rgba[t * 4 + ch];
      }
    }
    const float det = aa * bb - ab * ab;
    // The determinant vanishes when all texels share one weight, since one blend cannot fix two
    // ends; the endpoints found so far are kept.
    if (std::fabs(det) < 1e-6f) break;
    for (uint32_t ch = 0; ch < 4; ++ch) {
      lo[ch] = std::clamp((bb * ax[ch] - ab * bx[ch]) / det, 0.0f, 255.0f);
      hi[ch] = std::clamp((aa * bx[ch] - ab * ax[ch]) / det, 0.0f, 255.0f);
    }
    const Endpoint n0 = quantize(lo), n1 = quantize(hi);
    uint8_t nidx[16];
    const uint32_t nerr = choose_indices(rgba, n0, n1, nidx);
    // New ends change the best indices and rounding can undo the gain, so a round counts only if
    // the measured error falls. Otherwise the previous endpoints and indices stay together as a
    // matching set.
    if (nerr >= err) break;
    e0 = n0;
    e1 = n1;
    err = nerr;
    std::memcpy(idx, nidx, 16);
  }
  pack(e0, e1, idx, out);
}

// Here 7 stored bits and the shared bit make a full 8-bit endpoint, so no widening is needed.
// Returns false without writing rgba for any other mode.
bool decode_bc7_mode6(const uint8_t* block, uint8_t* rgba) {
  if ((block[0] & 0x7F) != 0x40) return false;
  uint32_t ofs = 7;
  uint32_t c[2][4];
  for (uint32_t ch = 0; ch < 4; ++ch) {
    c[0][ch] = read_bits(block, ofs, 7);
    c[1][ch] = read_bits(block, ofs + 7, 7);
    ofs += 14;
  }
  const uint32_t p0 = read_bits(block, ofs, 1), p1 = read_bits(block, ofs + 1, 1);
  ofs += 2;
  for (uint32_t t = 0; t < 16; ++t) {
    const uint32_t n = t == 0 ? 3 : 4;
    const uint32_t i = read_bits(block, ofs, n);
    ofs += n;
    for (uint32_t ch = 0; ch < 4; ++ch)
      rgba[t * 4 + ch] = interpolate((c[0][ch] << 1) | p0, (c[1][ch] << 1) | p1, kWeights[i]);
  }
  return true;
}

}  // namespace basis::detail
