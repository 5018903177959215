/*
 * Decodes ETC1S textures, whose blocks are pairs of indices into shared endpoint and selector
 * codebooks, and rewrites them as ETC1, ETC2, BC7, ASTC or plain RGBA. The codebooks have to be
 * decoded first; transcoding then parses the saved Huffman tables again, turns the colour slice
 * and an optional alpha slice into index lists, and converts block by block. Bitstream errors
 * collect in a flag on the reader, so the parsing code reads ahead and checks it at set points.
 * Index ranges are checked while a slice is decoded, and the block writers rely on that.
 */
#include "basis/detail/etc1s.hpp"

#include <algorithm>
#include <cstring>

#include "basis/detail/bc7.hpp"
#include "basis/detail/etc2.hpp"
#include "basis/detail/uastc.hpp"

namespace basis::detail {

using quorvel_utils::Err;

namespace {

// Least-significant-bit-first reader; reads past the end give zeros and mark the stream bad.
class BitReader {
 public:
  // Keeps a view, not a copy, so the bytes must outlive the reader.
  explicit BitReader(std::span<const uint8_t> data) : data_(data) {}
  uint32_t bits(uint32_t count) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < count; ++i) v |= bit() << i;
    return v;
  }
  uint32_t bit() {
    if (pos_ >= data_.size() * 8) {
      bad_ = true;
      return 0;
    }
    const uint32_t b = (data_[pos_ >> 3] >> (pos_ & 7)) & 1;
    ++pos_;
    return b;
  }
  // Groups of chunk_bits, each followed by a continuation bit.
  uint32_t vlc(uint32_t chunk_bits) {
    // With chunk_bits = 4, the groups 10011 and 00010 (top bit is the continuation) give 3 + (2 <<
    // 4) = 35. A number still going on at shift 32 is refused, which bounds the loop and keeps the
    // shift valid.
    uint32_t v = 0;
    for (uint32_t shift = 0;; shift += chunk_bits) {
      if (shift >= 32) {
        bad_ = true;
        return 0;
      }
      const uint32_t s = bits(chunk_bits + 1);
      v |= (s & ((1u << chunk_bits) - 1)) << shift;
      if (!(s >> chunk_bits)) return v;
      if (bad_) return 0;
    }
  }
  bool bad() const { return bad_; }
  void fail() { bad_ = true; }

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
  bool bad_ = false;
};

constexpr uint32_t kMaxCodeSize = 16;

// Canonical prefix code, codes sent most significant bit first.
class Huffman {
 public:
  // Builds the code from lengths alone. Codes of one length are consecutive and ordered by symbol,
  // so a first code, a count and an offset per length describe them all. Lengths {1, 2, 2} give
  // codes 0, 10 and 11. A length of 0 means the symbol is absent, and a table with no symbols at
  // all is refused.
  bool init(const std::vector<uint8_t>& sizes) {
    uint32_t counts[kMaxCodeSize + 1] = {};
    for (uint8_t s : sizes) {
      if (s > kMaxCodeSize) return false;
      if (s) ++counts[s];
    }
    uint32_t code = 0, index = 0, used = 0;
    for (uint32_t len = 1; len <= kMaxCodeSize; ++len) {
      first_[len] = code;
      offset_[len] = index;
      count_[len] = counts[len];
      code = (code + counts[len]) << 1;
      index += counts[len];
      used += counts[len];
      // Over-subscribed lengths cannot be a prefix code.
      if (uint64_t(first_[len]) + counts[len] > (1ull << len)) return false;
    }
    if (used == 0) return false;
    symbols_.assign(used, 0);
    // A running write position per length; going through the symbols in ascending order gives each
    // length group its canonical order.
    uint32_t next[kMaxCodeSize + 1];
    std::memcpy(next, offset_, sizeof next);
    for (uint32_t s = 0; s < sizes.size(); ++s)
      if (sizes[s]) symbols_[next[sizes[s]]++] = s;
    return true;
  }
  // Lengthens the code bit by bit until it falls among the codes of the current length. With
  // lengths {1, 2, 2}, a first bit of 1 is not below the count of 1; adding a 0 gives code 2, the
  // first of length 2, which is symbol 1. The 0 returned on failure is also a valid symbol, so
  // callers must look at bad().
  uint32_t decode(BitReader& in) const {
    uint32_t code = 0;
    for (uint32_t len = 1; len <= kMaxCodeSize; ++len) {
      code = (code << 1) | in.bit();
      if (code - first_[len] < count_[len]) return symbols_[offset_[len] + code - first_[len]];
      if (in.bad()) return 0;
    }
    // A code may leave some bit patterns unassigned; sixteen bits without a match mark the stream
    // bad.
    in.fail();
    return 0;
  }
  uint32_t symbol_limit = 0;

 private:
  uint32_t first_[kMaxCodeSize + 1] = {};
  uint32_t offset_[kMaxCodeSize + 1] = {};
  uint32_t count_[kMaxCodeSize + 1] = {};
  std::vector<uint16_t> symbols_;
};

// The table is itself compressed: a small code for the code lengths comes first, then the lengths
// of all symbols written with it.
bool read_huffman(BitReader& in, Huffman& out) {
  const uint32_t total = in.bits(14);
  if (total == 0) return false;
  // Code lengths of the code-length code, most common first: the four run codes, then 0, 8, 7, 9, ...
  static constexpr uint8_t kOrder[21] = {17, 18, 19, 20, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15, 16};
  const uint32_t n = in.bits(5);
  if (n < 1 || n > 21) return false;
  std::vector<uint8_t> cl_sizes(21, 0);
  // Lengths that are not sent stay 0, so the stream can stop after the last one it needs.
  for (uint32_t i = 0; i < n; ++i) cl_sizes[kOrder[i]] = uint8_t(in.bits(3));
  Huffman cl;
  if (in.bad() || !cl.init(cl_sizes)) return false;
  std::vector<uint8_t> sizes(total, 0);
  uint32_t cur = 0;
  while (cur < total) {
    const uint32_t c = cl.decode(in);
    if (in.bad()) return false;
    if (c <= 16) {
      sizes[cur++] = uint8_t(c);
      continue;
    }
    uint32_t run;
    uint8_t value = 0;
    // Codes 17 and 18 are runs of 3 to 10 and 11 to 138 absent symbols. Codes 19 and 20 repeat the
    // previous length 3 to 6 or 7 to 134 times, so they need a previous length, and it must not be
    // 0.
    if (c == 17) {
      run = in.bits(3) + 3;
    } else if (c == 18) {
      run = in.bits(7) + 11;
    } else {
      if (cur == 0 || sizes[cur - 1] == 0) return false;
      value = sizes[cur - 1];
      run = c == 19 ? in.bits(2) + 3 : in.bits(7) + 7;
    }
    // Checked before the fill, which would otherwise write beyond the vector.
    if (run > total - cur) return false;
    std::fill_n(sizes.begin() + cur, run, value);
    cur += run;
  }
  out.symbol_limit = total;
  return !in.bad() && out.init(sizes);
}

// One set of tables serves both the colour and the alpha slice. The history size is part of it
// because it decides how selector symbols are divided up.
struct SliceTables {
  Huffman endpoint_pred, delta_endpoint, selector, selector_rle;
  uint32_t history_size = 0;
};

// Brightness offsets by intensity and selector, from darkest to brightest. This is not the order
// of ETC1 pixel indices, which is why encode_etc1 remaps them.
constexpr int16_t kIntensity[8][4] = {{-8, -2, 2, 8},       {-17, -5, 5, 17},    {-29, -9, 9, 29},
                                      {-42, -13, 13, 42},   {-60, -18, 18, 60},  {-80, -24, 24, 80},
                                      {-106, -33, 33, 106}, {-183, -47, 47, 183}};

// Selector history: a move-toward-front list; new entries go into its second half.
class History {
 public:
  explicit History(uint32_t size) : values_(size, 0), rover_(size / 2) {}
  uint32_t size() const { return uint32_t(values_.size()); }
  uint32_t operator[](uint32_t i) const { return values_[i]; }
  void add(uint32_t v) {
    if (values_.empty()) return;
    // New entries overwrite the second half in a circle, so the entries that use() has moved into
    // the first half are not displaced by them.
    values_[rover_++] = v;
    if (rover_ == values_.size()) rover_ = uint32_t(values_.size() / 2);
  }
  void use(uint32_t i) {
    // A used entry trades places with the one at half its index, so repeated use takes it from 12
    // to 6, 3, 1 and 0.
    if (i) std::swap(values_[i / 2], values_[i]);
  }

 private:
  std::vector<uint32_t> values_;
  uint32_t rover_;
};

// Endpoint and selector index of every block of one slice.
bool decode_slice(const Etc1sCodebooks& cb, const SliceTables& t, std::span<const uint8_t> data, uint32_t blocks_x,
                  uint32_t blocks_y, std::vector<uint32_t>& endpoint_of, std::vector<uint32_t>& selector_of) {
  BitReader in(data);
  const uint32_t endpoints = uint32_t(cb.endpoints.size()), selectors = uint32_t(cb.selectors.size());
  const uint32_t total = blocks_x * blocks_y;
  endpoint_of.assign(total, 0);
  selector_of.assign(total, 0);
  History history(t.history_size);
  // Selector symbols cover three ranges: literal indices, history positions, then one symbol for a
  // run. With 100 selectors and a history of 64 these are 0 to 99, 100 to 163, and 164.
  const uint32_t history_first = selectors, rle_symbol = selectors + t.history_size;
  // Holds the half of each 2x2 group that belongs to the row below; rounded up because an odd
  // width ends in a half-used group.
  std::vector<uint8_t> odd_row_preds((blocks_x + 1) / 2, 0);
  uint32_t pred_bits = 0, prev_pred = 0, pred_repeat = 0, prev_endpoint = 0, rle = 0;
  for (uint32_t by = 0; by < blocks_y; ++by) {
    for (uint32_t bx = 0; bx < blocks_x; ++bx) {
      const uint32_t at = by * blocks_x + bx;
      if ((bx & 1) == 0) {
        if ((by & 1) == 0) {
          // One symbol gives the predictions of a 2x2 group of blocks, two bits each.
          if (pred_repeat) {
            --pred_repeat;
            pred_bits = prev_pred;
          } else {
            pred_bits = t.endpoint_pred.decode(in);
            if (pred_bits == 256) {
              // Symbol 256 repeats the previous group for at least three groups. The current one
              // is used up here, hence the - 1: a coded 5 means eight groups, seven of them still
              // to come.
              pred_repeat = in.vlc(4) + 3 - 1;
              pred_bits = prev_pred;
            } else {
              prev_pred = pred_bits;
            }
          }
          odd_row_preds[bx / 2] = uint8_t(pred_bits >> 4);
        } else {
          pred_bits = odd_row_preds[bx / 2];
        }
      }
      // The low bits belong to the left block and the next two to the right one. A symbol of 0xE4
      // gives left and above for the upper pair, then above-left and a coded delta for the lower
      // pair.
      const uint32_t pred = pred_bits & 3;
      pred_bits >>= 2;
      uint32_t endpoint;
      if (pred == 0) {
        if (bx == 0) return false;
        endpoint = endpoint_of[at - 1];
      } else if (pred == 1) {
        if (by == 0) return false;
        endpoint = endpoint_of[at - blocks_x];
      } else if (pred == 2) {
        if (bx == 0 || by == 0) return false;
        endpoint = endpoint_of[at - blocks_x - 1];
      } else {
        // The delta is relative to the block decoded just before, in row order, and wraps around
        // the codebook: with 10 endpoints, 7 plus 5 is entry 2. One subtraction is enough for a
        // delta below the codebook size, and the check below refuses what is still too large.
        endpoint = prev_endpoint + t.delta_endpoint.decode(in);
        if (endpoint >= endpoints) endpoint -= endpoints;
      }
      if (endpoint >= endpoints) return false;
      prev_endpoint = endpoint;
      endpoint_of[at] = endpoint;

      uint32_t selector;
      if (rle) {
        --rle;
        selector = history[0];
      } else {
        const uint32_t sym = t.selector.decode(in);
        // Has to come before the history test, because the run symbol also lies above
        // history_first. Without a history there is no front entry to repeat, so the symbol then
        // falls through and is refused.
        if (sym == rle_symbol && t.history_size) {
          const uint32_t run = t.selector_rle.decode(in);
          // Runs have a minimum of three blocks, and 63 announces a longer count. A symbol of 5
          // means eight blocks: this one and seven more, all taking the front of the history
          // without changing it.
          rle = run == 63 ? in.vlc(7) + 3 : run + 3;
          if (rle > total) return false;
          selector = history[0];
          --rle;
        } else if (sym >= history_first) {
          const uint32_t i = sym - history_first;
          if (i >= t.history_size) return false;
          selector = history[i];
          // The value is read before this swap, which moves another entry into position i.
          history.use(i);
        } else {
          selector = sym;
          history.add(sym);
        }
      }
      if (selector >= selectors) return false;
      selector_of[at] = selector;
      // Past the end the reader supplies zeros, which can decode as valid symbols, so the flag is
      // checked for each block.
      if (in.bad()) return false;
    }
  }
  return true;
}

}  // namespace

// Nothing to build, as the lookup tables in this file are compile-time constants.
void init_etc1s_tables() {}

// transcode_etc1s relies on this list: a format added here without a branch there would be written
// as plain RGBA pixels.
bool etc1s_target_supported(TranscoderTextureFormat target) {
  return target == TranscoderTextureFormat::RGBA32 || target == TranscoderTextureFormat::ETC1_RGB ||
         target == TranscoderTextureFormat::BC7_RGBA || target == TranscoderTextureFormat::ASTC_4x4_RGBA ||
         target == TranscoderTextureFormat::ETC2_RGBA;
}

// Reads endpoints, selectors and tables from three separate streams. On failure out may be partly
// filled and is not to be used.
bool decode_etc1s_codebooks(std::span<const uint8_t> endpoint_data, uint32_t endpoint_count,
                            std::span<const uint8_t> selector_data, uint32_t selector_count,
                            std::span<const uint8_t> tables, Etc1sCodebooks& out) {
  {
    BitReader in(endpoint_data);
    Huffman color[3], inten;
    if (!read_huffman(in, color[0]) || !read_huffman(in, color[1]) || !read_huffman(in, color[2]) ||
        !read_huffman(in, inten))
      return false;
    const bool grey = in.bit() != 0;
    out.endpoints.assign(endpoint_count, {});
    // Each entry is coded as a difference from the one before, starting from the middle of the
    // 5-bit range and intensity 0.
    uint32_t prev[3] = {16, 16, 16}, prev_inten = 0;
    for (Etc1sEndpoint& e : out.endpoints) {
      prev_inten = (prev_inten + inten.decode(in)) & 7;
      e.inten = uint8_t(prev_inten);
      for (uint32_t c = 0; c < (grey ? 1u : 3u); ++c) {
        // The delta code depends on where the previous value lies.
        const Huffman& model = prev[c] <= 9 ? color[0] : prev[c] <= 21 ? color[1] : color[2];
        // Wraps within 5 bits. From 16, a delta of 10 gives 26, so the next value of this channel
        // uses the third model; a delta of 8 then gives 34, which wraps to 2.
        prev[c] = (prev[c] + model.decode(in)) & 31;
        e.color[c] = uint8_t(prev[c]);
      }
      if (grey) e.color[1] = e.color[2] = e.color[0];
    }
    if (in.bad()) return false;
  }
  {
    BitReader in(selector_data);
    const bool global = in.bit() != 0;
    const bool hybrid = in.bit() != 0;
    // Files that name the retired global selector codebook are not supported.
    if (global || hybrid) return false;
    const bool raw = in.bit() != 0;
    out.selectors.assign(selector_count, 0);
    Huffman delta;
    if (!raw && !read_huffman(in, delta)) return false;
    // One byte holds a row of four 2-bit selectors. After the first entry, each row is coded as
    // the XOR with the same row of the previous entry: 0xE4 with a delta of 0x01 becomes 0xE5.
    uint32_t prev[4] = {};
    for (uint32_t i = 0; i < selector_count; ++i) {
      uint32_t s = 0;
      for (uint32_t row = 0; row < 4; ++row) {
        uint32_t byte = (raw || i == 0) ? in.bits(8) : (delta.decode(in) ^ prev[row]);
        byte &= 0xFF;
        prev[row] = byte;
        // Row 0 goes into the lowest byte, which puts texel (x, y) at bit (y * 4 + x) * 2, where
        // both block writers look for it.
        s |= byte << (row * 8);
      }
      out.selectors[i] = s;
    }
    if (in.bad()) return false;
  }
  // The bytes are kept because transcode_etc1s parses them again. The parse below only serves to
  // refuse bad tables early; its result is dropped.
  out.tables.assign(tables.begin(), tables.end());
  {
    BitReader in(tables);
    SliceTables t;
    if (!read_huffman(in, t.endpoint_pred) || !read_huffman(in, t.delta_endpoint) || !read_huffman(in, t.selector) ||
        !read_huffman(in, t.selector_rle))
      return false;
    t.history_size = in.bits(13);
    if (in.bad()) return false;
  }
  return true;
}

namespace {

bool read_tables(std::span<const uint8_t> tables, SliceTables& t) {
  BitReader in(tables);
  if (!read_huffman(in, t.endpoint_pred) || !read_huffman(in, t.delta_endpoint) || !read_huffman(in, t.selector) ||
      !read_huffman(in, t.selector_rle))
    return false;
  t.history_size = in.bits(13);
  return !in.bad();
}

void decode_block(const Etc1sCodebooks& cb, uint32_t endpoint, uint32_t selector, uint8_t out[16][4]) {
  const Etc1sEndpoint& e = cb.endpoints[endpoint];
  int base[3];
  // Widens 5 bits to 8 by repeating the top three bits: 20 becomes 160 + 5 = 165, and 31 becomes
  // 255.
  for (uint32_t c = 0; c < 3; ++c) base[c] = (e.color[c] << 3) | (e.color[c] >> 2);
  const uint32_t bits = cb.selectors[selector];
  for (uint32_t i = 0; i < 16; ++i) {
    // One offset is added to all three channels, so a block varies along a grey line except where
    // clamping cuts a channel off.
    const int d = kIntensity[e.inten][(bits >> (i * 2)) & 3];
    for (uint32_t c = 0; c < 3; ++c) out[i][c] = uint8_t(std::clamp(base[c] + d, 0, 255));
    out[i][3] = 255;
  }
}

// An ETC1S block is an ETC1 block in differential mode with a zero delta and one table for both halves.
void encode_etc1(const Etc1sCodebooks& cb, uint32_t endpoint, uint32_t selector, uint8_t* out) {
  const Etc1sEndpoint& e = cb.endpoints[endpoint];
  // The low three bits of each colour byte are the difference to the second half's colour; left at
  // zero, both halves share one base.
  out[0] = uint8_t(e.color[0] << 3);
  out[1] = uint8_t(e.color[1] << 3);
  out[2] = uint8_t(e.color[2] << 3);
  out[3] = uint8_t((e.inten << 5) | (e.inten << 2) | 3);  // differential, flipped (either split gives the same texels)
  // Selectors from most negative up are ETC1 pixel indices 3, 2, 0, 1; ETC1 orders texels by column.
  static constexpr uint8_t kIndex[4] = {3, 2, 0, 1};
  const uint32_t bits = cb.selectors[selector];
  // ETC1 stores the high and low index bits in two separate 16-bit planes, high byte first. Texel
  // (1, 2) is bit 1 * 4 + 2 = 6 in both.
  uint32_t msb = 0, lsb = 0;
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x) {
      const uint32_t idx = kIndex[(bits >> ((y * 4 + x) * 2)) & 3];
      msb |= (idx >> 1) << (x * 4 + y);
      lsb |= (idx & 1) << (x * 4 + y);
    }
  out[4] = uint8_t(msb >> 8);
  out[5] = uint8_t(msb);
  out[6] = uint8_t(lsb >> 8);
  out[7] = uint8_t(lsb);
}

}  // namespace

quorvel_utils::Result<std::vector<uint8_t>, TranscodeError> transcode_etc1s(
    const Etc1sCodebooks& cb, std::span<const uint8_t> color, std::span<const uint8_t> alpha, uint32_t blocks_x,
    uint32_t blocks_y, uint32_t width, uint32_t height, TranscoderTextureFormat target) {
  if (!etc1s_target_supported(target)) return Err(TranscodeError::TranscodeFormatNotSupported);
  SliceTables t;
  if (!read_tables(cb.tables, t)) return Err(TranscodeError::TranscodeFailed);
  std::vector<uint32_t> ce, cs, ae, as;
  if (!decode_slice(cb, t, color, blocks_x, blocks_y, ce, cs)) return Err(TranscodeError::TranscodeFailed);
  const bool has_alpha = !alpha.empty();
  // Alpha is a second slice over the same codebooks, with a fresh history and predictions. It is
  // decoded whatever the target, so a bad alpha slice fails even ETC1_RGB, whose output has no
  // alpha.
  if (has_alpha && !decode_slice(cb, t, alpha, blocks_x, blocks_y, ae, as)) return Err(TranscodeError::TranscodeFailed);
  const size_t block_count = size_t(blocks_x) * blocks_y;
  if (target == TranscoderTextureFormat::ETC1_RGB) {
    std::vector<uint8_t> out(block_count * 8);
    for (size_t i = 0; i < block_count; ++i) encode_etc1(cb, ce[i], cs[i], &out[i * 8]);
    return out;
  }
  const bool bc7 = target == TranscoderTextureFormat::BC7_RGBA, astc = target == TranscoderTextureFormat::ASTC_4x4_RGBA;
  const bool etc2 = target == TranscoderTextureFormat::ETC2_RGBA;
  // The block formats here take 16 bytes per block; plain RGBA is sized by the image in pixels,
  // not by whole blocks.
  std::vector<uint8_t> out(bc7 || astc || etc2 ? block_count * 16 : size_t(width) * height * 4);
  uint8_t texels[16][4], alpha_texels[16][4];
  for (uint32_t by = 0; by < blocks_y; ++by) {
    for (uint32_t bx = 0; bx < blocks_x; ++bx) {
      const uint32_t at = by * blocks_x + bx;
      decode_block(cb, ce[at], cs[at], texels);
      if (has_alpha) {
        decode_block(cb, ae[at], as[at], alpha_texels);
        // The alpha slice decodes as colour, and its green channel supplies the alpha. Without
        // such a slice, decode_block has already set 255.
        for (uint32_t i = 0; i < 16; ++i) texels[i][3] = alpha_texels[i][1];
      }
      if (bc7) {
        encode_bc7(texels[0], &out[size_t(at) * 16]);
        continue;
      }
      if (etc2) {
        // The colour is the ETC1S block itself, which ETC2 reads as ETC1.
        encode_eac_alpha(texels[0], &out[size_t(at) * 16]);
        // The alpha half fills the first 8 bytes of the block and the colour half the last 8.
        encode_etc1(cb, ce[at], cs[at], &out[size_t(at) * 16 + 8]);
        continue;
      }
      if (astc) {
        UastcBlock fitted;
        // ASTC is reached through a UASTC block: the texels are fitted to that format first, and
        // the result is then converted.
        fit_uastc_block(texels[0], has_alpha, fitted);
        uastc_to_astc(fitted, &out[size_t(at) * 16]);
        continue;
      }
      const uint32_t x0 = bx * 4, y0 = by * 4;
      // Blocks can reach over the right and bottom edges. At width 10 the third block starts at x
      // = 8 and copies only two texels per row; a block wholly outside is skipped, which also
      // keeps the subtractions below from wrapping.
      if (x0 >= width || y0 >= height) continue;
      const uint32_t w = std::min(4u, width - x0), h = std::min(4u, height - y0);
      for (uint32_t y = 0; y < h; ++y)
        std::memcpy(&out[((size_t(y0) + y) * width + x0) * 4], texels[y * 4], size_t(w) * 4);
    }
  }
  return out;
}

}  // namespace basis::detail
