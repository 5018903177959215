/*
 * Lays out a KTX2 file in one growing byte vector. The levels are first brought into their stored
 * form, so a compression error ends the call before any layout is done. The header and level index
 * are then reserved as zeros, the descriptor, key/value data and levels are appended behind them,
 * and each part's offset and length are patched into the reserved area once known. Offsets are
 * kept as numbers and b.data() is fetched anew for each patch, since appending can move the
 * buffer.
 */
#include "ktx2/writer.hpp"

#include <algorithm>
#include <numeric>

#include "ktx2/detail/bytes.hpp"
#include "ktx2/zstd.hpp"

namespace ktx2 {

using detail::put_u32;
using detail::put_u64;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Rounds the size up to a multiple of alignment and fills with zeros: 22 bytes padded to 4 become
// 24, and 24 stay 24. The alignment must not be 0.
void pad_to(Bytes& b, std::size_t alignment) { b.resize((b.size() + alignment - 1) / alignment * alignment); }

quorvel_utils::Err<WriteError> fail(std::string message) { return quorvel_utils::Err(WriteError{std::move(message)}); }

}  // namespace

std::string WriteError::debug_format() const {
  return quorvel_utils::DebugStruct("WriteError").field("message", quorvel_utils::debug_str(message)).finish();
}

std::vector<std::uint8_t> encode_basic_descriptor(const BasicDescriptorDesc& desc) {
  const std::size_t block_size = kBasicDescriptorSize + kSampleSize * desc.samples.size();
  // The leading 4 bytes hold the total size, which counts those 4 bytes too. With a 24-byte block
  // header and 16 bytes per sample, one sample gives a block of 40 and a total of 44.
  Bytes b(4 + block_size);
  put_u32(b.data(), static_cast<std::uint32_t>(b.size()));
  std::uint8_t* block = b.data() + 4;
  put_u32(block, kVendorKhronos | (kDescriptorTypeBasic << 17));
  // The version takes the low 16 bits and the block size the high 16, so the block has to stay
  // below 64 KiB.
  put_u32(block + 4, kBasicDescriptorVersion | (static_cast<std::uint32_t>(block_size) << 16));
  block[8] = desc.color_model;
  block[9] = desc.color_primaries;
  block[10] = desc.transfer_function;
  block[11] = desc.flags;
  // Stored as size minus one: a 6x6 block is written as 5, 5, 0, 0. The description must give
  // unused dimensions as 1, because 0 would wrap to 255.
  for (int i = 0; i < 4; ++i) block[12 + i] = static_cast<std::uint8_t>(desc.texel_block_dimensions[i] - 1);
  std::copy(desc.bytes_planes.begin(), desc.bytes_planes.end(), block + 16);
  for (std::size_t s = 0; s < desc.samples.size(); ++s) {
    const DescriptorSample& x = desc.samples[s];
    std::uint8_t* p = block + kBasicDescriptorSize + kSampleSize * s;
    // The 16-bit offset is stored low byte first: 300 becomes 0x2C, 0x01.
    p[0] = static_cast<std::uint8_t>(x.bit_offset);
    p[1] = static_cast<std::uint8_t>(x.bit_offset >> 8);
    // Also stored minus one, so a length of 8 bits is written as 7 and a length of 0 has no valid
    // form.
    p[2] = static_cast<std::uint8_t>(x.bit_length - 1);
    // The channel type sits in the low four bits and the qualifiers in the high four: type 15 with
    // qualifier bit 1 gives 0x1F.
    p[3] = static_cast<std::uint8_t>((x.channel_type & 0xF) | (x.channel_type_qualifiers << 4));
    std::copy(x.sample_positions.begin(), x.sample_positions.end(), p + 4);
    put_u32(p + 8, x.lower);
    put_u32(p + 12, x.upper);
  }
  return b;
}

WriteResult<std::vector<std::uint8_t>> write(const TextureDesc& desc) {
  // Only width and face count must be nonzero. Height, depth and layer count may be 0 and go into
  // the header as given.
  if (desc.pixel_width == 0) return fail("a KTX2 texture needs a width");
  if (desc.face_count == 0) return fail("a KTX2 texture needs a face count");
  if (desc.levels.empty()) return fail("a KTX2 texture needs at least one level");
  if (desc.supercompression_scheme != kSupercompressionNone &&
      desc.supercompression_scheme != kSupercompressionZstandard) {
    return fail("cannot write supercompression scheme " + supercompression_scheme_name(desc.supercompression_scheme));
  }
  const bool zstd = desc.supercompression_scheme == kSupercompressionZstandard;

  std::vector<Bytes> stored;
  stored.reserve(desc.levels.size());
  for (std::size_t i = 0; i < desc.levels.size(); ++i) {
    if (!zstd) {
      stored.push_back(desc.levels[i]);
      continue;
    }
    auto packed = zstd_compress(desc.levels[i], desc.zstd_level);
    if (packed.is_err()) return fail("level " + std::to_string(i) + ": " + packed.error().message);
    stored.push_back(std::move(packed).value());
  }

  const std::size_t level_count = desc.levels.size();
  // The new bytes are zero, and that is relied on: the key/value fields stay 0 when there are no
  // entries, and the supercompression global data fields are never written, which marks both as
  // absent.
  Bytes b(kHeaderSize + kLevelIndexEntrySize * level_count);
  std::copy(kIdentifier.begin(), kIdentifier.end(), b.begin());
  const std::uint32_t fields[9] = {desc.vk_format,
                                   desc.type_size,
                                   desc.pixel_width,
                                   desc.pixel_height,
                                   desc.pixel_depth,
                                   desc.layer_count,
                                   desc.face_count,
                                   static_cast<std::uint32_t>(level_count),
                                   desc.supercompression_scheme};
  // The nine fields follow the 12-byte identifier and end at byte 48, where the descriptor's
  // offset and length begin.
  for (int i = 0; i < 9; ++i) put_u32(b.data() + 12 + 4 * i, fields[i]);

  pad_to(b, 4);
  put_u32(b.data() + 48, static_cast<std::uint32_t>(b.size()));
  put_u32(b.data() + 52, static_cast<std::uint32_t>(desc.data_format_descriptor.size()));
  b.insert(b.end(), desc.data_format_descriptor.begin(), desc.data_format_descriptor.end());

  if (!desc.key_values.empty()) {
    pad_to(b, 4);
    const std::size_t kvd_offset = b.size();
    for (const auto& [key, value] : desc.key_values) {
      const std::size_t at = b.size();
      b.resize(at + 4);
      // The length covers the key, its terminating zero and the value, but neither itself nor the
      // padding. A 9-byte key with an 8-byte value stores 18; with the length field that makes 22
      // bytes, padded to 24.
      put_u32(b.data() + at, static_cast<std::uint32_t>(key.size() + 1 + value.size()));
      b.insert(b.end(), key.begin(), key.end());
      b.push_back(0);
      b.insert(b.end(), value.begin(), value.end());
      pad_to(b, 4);
    }
    put_u32(b.data() + 56, static_cast<std::uint32_t>(kvd_offset));
    // Taken after the last entry was padded, so the section length includes that padding.
    put_u32(b.data() + 60, static_cast<std::uint32_t>(b.size() - kvd_offset));
  }

  // Unsupercompressed levels start at multiples of lcm(texel block size, 4), the block size being
  // the descriptor's first bytesPlane; supercompressed ones need no alignment.
  const auto& dfd = desc.data_format_descriptor;
  // Byte 20 is the 4-byte total size plus offset 16 in the block, where encode_basic_descriptor
  // puts bytes_planes. A descriptor too short to have it, or a 0 there, counts as 1 and leads to
  // an alignment of 4; a 6-byte block gives 12.
  const std::size_t block_bytes = dfd.size() > 20 && dfd[20] != 0 ? dfd[20] : 1;
  const std::size_t alignment = zstd ? 1 : std::lcm<std::size_t>(block_bytes, 4);
  // Appends the smallest level first, while the index entry is found from i, so the index itself
  // stays in order from level 0. The i-- > 0 form ends correctly with an unsigned counter.
  for (std::size_t i = level_count; i-- > 0;) {
    pad_to(b, alignment);
    const std::size_t entry = kHeaderSize + kLevelIndexEntrySize * i;
    // The offset must be taken after the padding and before the level's bytes are appended.
    put_u64(b.data() + entry, b.size());
    put_u64(b.data() + entry + 8, stored[i].size());
    put_u64(b.data() + entry + 16, desc.levels[i].size());
    b.insert(b.end(), stored[i].begin(), stored[i].end());
  }
  return b;
}

}  // namespace ktx2
