/*
 * Builds complete KTX2 files in memory from a plain description, so that tests can read them back
 * or damage chosen bytes. Sample and block descriptions are packed into block bytes, blocks are
 * joined into a descriptor, and the file writer appends the regions one after another, patching
 * their offsets and lengths into a header that starts out zero-filled. The description is not
 * validated: mismatched sizes and counts are written as given. The put helpers overwrite bytes in
 * place, least significant first, so the buffer must already be long enough.
 */
#pragma once
// A small KTX2 writer for tests, seeds and benchmarks: header, level index, data format
// descriptor, key/value data, supercompression global data and levels laid out as the standard
// orders them (levels smallest first at the end), optionally Zstandard-supercompressed.
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ktx2/reader.hpp"

namespace ktx2_test {

using Bytes = std::vector<std::uint8_t>;

inline void put_u16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put_u32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void put_u64(Bytes& b, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void append_u32(Bytes& b, std::uint32_t v) {
  b.resize(b.size() + 4);
  put_u32(b, b.size() - 4, v);
}

// Holds real values, which basic_block packs. bit_length runs from 1 to 256, and only the low four
// bits of channel_type and of qualifiers survive, as the two share a byte.
struct Sample {
  std::uint16_t bit_offset = 0;
  std::uint16_t bit_length = 8;  // real length
  std::uint8_t channel_type = 0;
  std::uint8_t qualifiers = 0;  // ktx2::ChannelTypeQualifier bits
  std::array<std::uint8_t, 4> positions{};
  std::uint32_t lower = 0;
  std::uint32_t upper = 255;
};

struct Basic {
  std::uint8_t color_model = 1;  // RGBSDA
  std::uint8_t color_primaries = 1;
  std::uint8_t transfer_function = 1;
  std::uint8_t flags = 0;
  std::array<std::uint16_t, 4> dimensions{1, 1, 1, 1};  // real sizes
  std::array<std::uint8_t, 8> bytes_planes{};
  std::vector<Sample> samples;
};

// One descriptor block of any vendor and type; `body` follows the 8-byte block header.
inline Bytes descriptor_block(std::uint32_t vendor, std::uint32_t type, std::uint16_t version, const Bytes& body) {
  Bytes b(8 + body.size());
  // The vendor takes the low 17 bits and the type the 15 above. The vendor is masked because a
  // higher bit would run into the type; surplus type bits are shifted out of the word.
  put_u32(b, 0, (vendor & 0x1FFFFu) | (type << 17));
  // The size in the upper half counts the header too and must stay below 65536: a 12-byte body
  // gives 20.
  put_u32(b, 4, version | (static_cast<std::uint32_t>(8 + body.size()) << 16));
  std::copy(body.begin(), body.end(), b.begin() + 8);
  return b;
}

inline Bytes basic_block(const Basic& d) {
  Bytes body(16 + 16 * d.samples.size());
  body[0] = d.color_model;
  body[1] = d.color_primaries;
  body[2] = d.transfer_function;
  body[3] = d.flags;
  // Stored minus one, so {6, 5, 1, 256} becomes 5, 4, 0, 255.
  for (int i = 0; i < 4; ++i) body[4 + i] = static_cast<std::uint8_t>(d.dimensions[i] - 1);
  for (int i = 0; i < 8; ++i) body[8 + i] = d.bytes_planes[i];
  for (std::size_t s = 0; s < d.samples.size(); ++s) {
    const Sample& x = d.samples[s];
    // Samples follow the 16 fixed bytes: sample 2 starts at body byte 48, which is byte 56 of the
    // finished block.
    const std::size_t at = 16 + 16 * s;
    put_u16(body, at, x.bit_offset);
    body[at + 2] = static_cast<std::uint8_t>(x.bit_length - 1);
    body[at + 3] = static_cast<std::uint8_t>((x.channel_type & 0xF) | (x.qualifiers << 4));
    for (int k = 0; k < 4; ++k) body[at + 4 + k] = x.positions[k];
    put_u32(body, at + 8, x.lower);
    put_u32(body, at + 12, x.upper);
  }
  return descriptor_block(ktx2::kVendorKhronos, ktx2::kDescriptorTypeBasic, ktx2::kBasicDescriptorVersion, body);
}

// The whole descriptor: total size, then the blocks.
inline Bytes descriptor(const std::vector<Bytes>& blocks) {
  // The total counts its own four bytes: one basic block with four samples gives 4 + 24 + 64 = 92.
  std::size_t total = 4;
  for (const Bytes& block : blocks) total += block.size();
  Bytes b(total);
  put_u32(b, 0, static_cast<std::uint32_t>(total));
  std::size_t at = 4;
  for (const Bytes& block : blocks) {
    std::copy(block.begin(), block.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    at += block.size();
  }
  return b;
}

// RGBA, 16-bit float samples (R16G16B16A16_SFLOAT).
inline Basic rgba16f_basic() {
  Basic d;
  d.bytes_planes[0] = 8;
  const std::uint8_t channels[4] = {0, 1, 2, 15};
  for (int i = 0; i < 4; ++i) {
    Sample s;
    s.bit_offset = static_cast<std::uint16_t>(16 * i);
    s.bit_length = 16;
    s.channel_type = channels[i];
    s.qualifiers = ktx2::kQualifierFloat | ktx2::kQualifierSigned;
    s.lower = 0xBF800000u;  // -1.0
    s.upper = 0x3F800000u;  // 1.0
    d.samples.push_back(s);
  }
  return d;
}

// The defaults agree with one another: 4 x 4 texels of 8 bytes are the 128 bytes of the single
// level. Size, format, descriptor and levels have to be changed together to keep a file
// consistent.
struct File {
  std::uint32_t vk_format = 97;  // R16G16B16A16_SFLOAT
  std::uint32_t type_size = 2;
  std::uint32_t width = 4, height = 4, depth = 0;
  std::uint32_t layers = 0, faces = 1;
  std::uint32_t level_count = 1;  // as declared; levels.size() entries are written either way
  std::uint32_t scheme = ktx2::kSupercompressionNone;
  int zstd_level = 3;
  Bytes dfd = descriptor({basic_block(rgba16f_basic())});
  std::vector<std::pair<std::string, Bytes>> key_values;
  Bytes sgd;
  std::vector<Bytes> levels = {Bytes(128, 0x5A)};  // uncompressed content, level 0 first
};

// Where the writer put each region, for tests that damage one of them.
struct Layout {
  // An offset stays 0 when its region is absent. level_offsets is indexed by level number, not by
  // place in the file.
  std::size_t dfd_offset = 0, kvd_offset = 0, kvd_length = 0, sgd_offset = 0;
  std::vector<std::size_t> level_offsets;
};

inline Bytes zstd_compress(const Bytes& in, int level) {
  // The bound covers the worst case, so the buffer is large enough; it is cut to the real size
  // afterwards. A zstd error gives an empty vector.
  Bytes out(ZSTD_compressBound(in.size()));
  const std::size_t n = ZSTD_compress(out.data(), out.size(), in.data(), in.size(), level);
  if (ZSTD_isError(n)) return {};
  out.resize(n);
  return out;
}

// Pads with zeros to the next multiple: 196 bytes aligned to 16 become 208, and a length already
// aligned stays as it is.
inline void align(Bytes& b, std::size_t to) { b.resize((b.size() + to - 1) / to * to); }

// Each offset is taken from b.size() at the moment its region is appended, so padding has to come
// first. For a default File, header and index take 80 + 24 = 104 bytes, the descriptor runs to
// 196, padding to 208, and the level ends the file at 336.
inline Bytes write(const File& f, Layout* layout = nullptr) {
  Layout lay;
  // One index entry is reserved even when there is no level content; it then stays zero.
  const std::size_t levels = std::max<std::size_t>(f.levels.size(), 1);
  Bytes b(ktx2::kHeaderSize + ktx2::kLevelIndexEntrySize * levels);
  std::copy(ktx2::kIdentifier.begin(), ktx2::kIdentifier.end(), b.begin());
  const std::uint32_t fields[9] = {f.vk_format, f.type_size, f.width,       f.height, f.depth,
                                   f.layers,    f.faces,     f.level_count, f.scheme};
  // Nine 4-byte fields fill bytes 12 to 47, between the identifier and the descriptor offset at
  // 48.
  for (int i = 0; i < 9; ++i) put_u32(b, 12 + 4 * i, fields[i]);

  lay.dfd_offset = b.size();
  b.insert(b.end(), f.dfd.begin(), f.dfd.end());
  put_u32(b, 48, static_cast<std::uint32_t>(lay.dfd_offset));
  put_u32(b, 52, static_cast<std::uint32_t>(f.dfd.size()));

  if (!f.key_values.empty()) {
    align(b, 4);
    lay.kvd_offset = b.size();
    for (const auto& [key, value] : f.key_values) {
      // Counts the key, its NUL and the value, but neither itself nor the padding: "KTXwriter"
      // with two value bytes gives 9 + 1 + 2 = 12.
      append_u32(b, static_cast<std::uint32_t>(key.size() + 1 + value.size()));
      b.insert(b.end(), key.begin(), key.end());
      b.push_back(0);
      b.insert(b.end(), value.begin(), value.end());
      align(b, 4);
    }
    lay.kvd_length = b.size() - lay.kvd_offset;
    put_u32(b, 56, static_cast<std::uint32_t>(lay.kvd_offset));
    put_u32(b, 60, static_cast<std::uint32_t>(lay.kvd_length));
  }
  if (!f.sgd.empty()) {
    align(b, 8);
    lay.sgd_offset = b.size();
    b.insert(b.end(), f.sgd.begin(), f.sgd.end());
    put_u64(b, 64, lay.sgd_offset);
    put_u64(b, 72, f.sgd.size());
  }

  lay.level_offsets.assign(f.levels.size(), 0);
  // The unsigned counter is tested before it is lowered, so the loop runs from the last level down
  // to 0 and not at all when there are none.
  for (std::size_t i = f.levels.size(); i-- > 0;) {
    const Bytes stored =
        f.scheme == ktx2::kSupercompressionZstandard ? zstd_compress(f.levels[i], f.zstd_level) : f.levels[i];
    if (f.scheme == ktx2::kSupercompressionNone) align(b, 16);
    lay.level_offsets[i] = b.size();
    b.insert(b.end(), stored.begin(), stored.end());
    const std::size_t entry = ktx2::kHeaderSize + ktx2::kLevelIndexEntrySize * i;
    put_u64(b, entry, lay.level_offsets[i]);
    put_u64(b, entry + 8, stored.size());
    put_u64(b, entry + 16, f.levels[i].size());
  }
  if (layout) *layout = lay;
  return b;
}

// Bytes of a level of the given texel count and texel size, each byte telling its position.
inline Bytes pattern(std::size_t bytes, std::uint32_t seed) {
  Bytes out(bytes);
  // i * 7 repeats after 256 bytes, so i >> 9 moves the pattern on by one every 512 bytes, and the
  // seed sets levels apart. With seed 1, byte 0 is 31 and byte 512 is 32.
  for (std::size_t i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>((i * 7 + seed * 31 + (i >> 9)) & 0xFF);
  return out;
}

}  // namespace ktx2_test
