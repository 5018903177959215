/*
 * Reads a KTX2 container in place, handing out views into the caller's bytes instead of copies.
 * open() decodes the fixed header and the level index and proves that the descriptor and each
 * level lie inside the buffer, so the accessors for those slice without checking again. The
 * key/value and supercompression data get their range check in their own accessors, so a file with
 * a bad range there still opens. basic_descriptor() drives the block walk from the descriptor code
 * until it finds a basic block.
 */
#include "ktx2/reader.hpp"

#include <algorithm>
#include <cstring>

#include "ktx2/detail/bytes.hpp"
#include "quorvel_utils/panic.hpp"

namespace ktx2 {

using detail::range_fits;
using detail::read_u32;
using detail::read_u64;

// open() accepts any scheme number, so unknown ones need a readable name too.
std::string supercompression_scheme_name(std::uint32_t scheme) {
  switch (scheme) {
    case kSupercompressionNone: return "None";
    case kSupercompressionBasisLz: return "BasisLZ";
    case kSupercompressionZstandard: return "Zstandard";
    case kSupercompressionZlib: return "ZLIB";
    default: return "SupercompressionScheme(" + std::to_string(scheme) + ")";
  }
}

std::string KeyValue::debug_format() const {
  return quorvel_utils::DebugStruct("KeyValue")
      .field("key", quorvel_utils::debug_str(key))
      .field("value_length", quorvel_utils::debug_text(value.size()))
      .finish();
}

Result<Reader> Reader::open(std::span<const std::uint8_t> data) {
  // The last header field ends at byte 72 + 8 = 80, so this one check covers all the fixed reads
  // below.
  if (data.size() < kHeaderSize) return Err(Error{ErrorKind::UnexpectedEnd, Region::Header});
  const std::uint8_t* p = data.data();
  if (!std::equal(kIdentifier.begin(), kIdentifier.end(), p)) return Err(Error{ErrorKind::BadMagic, Region::Header});

  Reader r;
  r.data_ = data;
  Header& h = r.header_;
  h.vk_format = read_u32(p + 12);
  h.type_size = read_u32(p + 16);
  h.pixel_width = read_u32(p + 20);
  h.pixel_height = read_u32(p + 24);
  h.pixel_depth = read_u32(p + 28);
  h.layer_count = read_u32(p + 32);
  h.face_count = read_u32(p + 36);
  h.level_count = read_u32(p + 40);
  h.supercompression_scheme = read_u32(p + 44);
  h.index.dfd_byte_offset = read_u32(p + 48);
  h.index.dfd_byte_length = read_u32(p + 52);
  h.index.kvd_byte_offset = read_u32(p + 56);
  h.index.kvd_byte_length = read_u32(p + 60);
  h.index.sgd_byte_offset = read_u64(p + 64);
  h.index.sgd_byte_length = read_u64(p + 72);

  if (h.pixel_width == 0) return Err(Error{ErrorKind::ZeroWidth, Region::Header});
  if (h.face_count == 0) return Err(Error{ErrorKind::ZeroFaceCount, Region::Header});
  // The descriptor must end before the buffer does (levels always follow it).
  const std::uint64_t size = data.size();
  // Widening to 64 bits keeps the sum of two 32-bit values from wrapping. A descriptor at 104 with
  // 92 bytes needs a buffer of at least 197 bytes, since 196 would end exactly with it.
  if (std::uint64_t{h.index.dfd_byte_offset} + h.index.dfd_byte_length >= size) {
    return Err(Error{ErrorKind::UnexpectedEnd, Region::DataFormatDescriptor});
  }
  // A stored count of 0 still means one index entry. header() keeps the stored 0, so code that
  // loops over levels should use levels().
  const std::uint64_t level_count = std::max<std::uint32_t>(h.level_count, 1);
  if (!range_fits(kHeaderSize, level_count * kLevelIndexEntrySize, size)) {
    return Err(Error{ErrorKind::UnexpectedEnd, Region::LevelIndex});
  }
  // Comes after the range check on purpose: the count is now bounded by the buffer's size, so a
  // huge stored value cannot cause a huge allocation.
  r.levels_.resize(level_count);
  for (std::uint64_t i = 0; i < level_count; ++i) {
    const std::uint8_t* e = p + kHeaderSize + i * kLevelIndexEntrySize;
    Level& level = r.levels_[i];
    level.byte_offset = read_u64(e);
    level.byte_length = read_u64(e + 8);
    level.uncompressed_byte_length = read_u64(e + 16);
    // Offset and length are full 64-bit values from the file, so adding them could wrap;
    // range_fits() compares by subtraction. level_data() relies on this check.
    if (!range_fits(level.byte_offset, level.byte_length, size)) {
      return Err(Error{ErrorKind::UnexpectedEnd, Region::Level, static_cast<std::uint32_t>(i)});
    }
  }
  return r;
}

std::span<const std::uint8_t> Reader::level_data(std::size_t level) const {
  // A bad index is the caller's mistake, not a damaged file, so it goes to panic() instead of
  // coming back as an Error.
  if (level >= levels_.size()) {
    quorvel_utils::panic("ktx2: level " + std::to_string(level) + " asked of a file with " +
                         std::to_string(levels_.size()) + " levels");
  }
  const Level& l = levels_[level];
  return data_.subspan(l.byte_offset, l.byte_length);
}

std::span<const std::uint8_t> Reader::data_format_descriptor() const {
  return data_.subspan(header_.index.dfd_byte_offset, header_.index.dfd_byte_length);
}

Result<DescriptorBlocks> Reader::descriptor_blocks() const { return DescriptorBlocks::open(data_format_descriptor()); }

// A malformed block ahead of the first basic one fails the whole call. The loop ends because
// next() moves at least 8 bytes for each block it returns.
Result<std::optional<BasicDescriptor>> Reader::basic_descriptor() const {
  auto blocks = descriptor_blocks();
  if (blocks.is_err()) return Err(blocks.error());
  for (;;) {
    auto block = blocks->next();
    if (block.is_err()) return Err(block.error());
    if (!*block) return std::optional<BasicDescriptor>();
    // is_basic() also compares the version, so a basic block of a version other than 2 is skipped
    // like a foreign one.
    if (!(*block)->is_basic()) continue;
    auto basic = BasicDescriptor::parse(**block);
    if (basic.is_err()) return Err(basic.error());
    return std::optional<BasicDescriptor>(*basic);
  }
}

Result<std::vector<KeyValue>> Reader::key_values() const {
  const Index& index = header_.index;
  // A file without key/value data, with offset and length 0, passes this check and yields an empty
  // list.
  if (!range_fits(index.kvd_byte_offset, index.kvd_byte_length, data_.size())) {
    return Err(Error{ErrorKind::UnexpectedEnd, Region::KeyValueData});
  }
  const auto kvd = data_.subspan(index.kvd_byte_offset, index.kvd_byte_length);
  std::vector<KeyValue> out;
  std::size_t offset = 0;
  while (offset < kvd.size()) {
    // The item is the number of entries finished so far, which is the zero-based number of the one
    // being read.
    const Error cut{ErrorKind::UnexpectedEnd, Region::KeyValueData, static_cast<std::uint32_t>(out.size())};
    if (kvd.size() - offset < 4) return Err(cut);
    const std::uint32_t length = read_u32(kvd.data() + offset);
    offset += 4;
    // Compares with what remains instead of adding to offset, so a length near the 32-bit limit
    // cannot wrap on any platform.
    if (length > kvd.size() - offset) return Err(cut);
    const auto entry = kvd.subspan(offset, length);
    const void* nul = std::memchr(entry.data(), 0, entry.size());
    // The NUL must lie within the entry, so an entry of length 0 is refused. A NUL in first place
    // gives an empty key, and one in last place an empty value.
    if (nul == nullptr) return Err(cut);
    const std::size_t key_length = static_cast<const std::uint8_t*>(nul) - entry.data();
    out.push_back(
        {std::string_view(reinterpret_cast<const char*>(entry.data()), key_length), entry.subspan(key_length + 1)});
    offset += length;
    // Rounds up to a multiple of 4 from the start of the key/value data. An entry of length 15 at
    // offset 0 ends at 4 + 15 = 19, and the next starts at 20. If the data ends at 19, min() stops
    // there, keeping the subtractions above from underflowing.
    offset = std::min(kvd.size(), (offset + 3) & ~std::size_t{3});
  }
  return out;
}

Result<std::span<const std::uint8_t>> Reader::supercompression_global_data() const {
  const Index& index = header_.index;
  // Offset 0 with length 0 passes and gives an empty span, so absent data is not an error.
  if (!range_fits(index.sgd_byte_offset, index.sgd_byte_length, data_.size())) {
    return Err(Error{ErrorKind::UnexpectedEnd, Region::SupercompressionGlobalData});
  }
  return data_.subspan(index.sgd_byte_offset, index.sgd_byte_length);
}

}  // namespace ktx2
