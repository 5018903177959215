/*
 * Walks the blocks of a data format descriptor and decodes the basic one. open() trims the input
 * to the descriptor's stated size, next() cuts off one block per call, and
 * BasicDescriptor::parse() reads the fixed fields and leaves the samples as raw bytes, which
 * sample() decodes on demand. Blocks and samples are views into the caller's buffer, so that
 * buffer must outlive them.
 */
#include "ktx2/dfd.hpp"

#include "ktx2/detail/bytes.hpp"

namespace ktx2 {

using detail::read_u16;
using detail::read_u32;

Result<DescriptorBlocks> DescriptorBlocks::open(std::span<const std::uint8_t> descriptor) {
  DescriptorBlocks blocks;
  // The default state has no bytes and offset 0, so the first next() reports the end.
  if (descriptor.empty()) return blocks;
  if (descriptor.size() < 4) return Err(Error{ErrorKind::UnexpectedEnd, Region::DataFormatDescriptor});
  const std::uint32_t total = read_u32(descriptor.data());
  // The total counts its own four bytes, hence the minimum of 4. Bytes past it are dropped: with
  // 100 bytes and a total of 92, the blocks lie in bytes 4 to 91.
  if (total < 4 || total > descriptor.size()) {
    return Err(Error{ErrorKind::UnexpectedEnd, Region::DataFormatDescriptor});
  }
  blocks.bytes_ = descriptor.first(total);
  blocks.offset_ = 4;
  return blocks;
}

// On an error neither offset_ nor index_ moves, so another call returns the same error instead of
// skipping the bad block.
Result<std::optional<DescriptorBlock>> DescriptorBlocks::next() {
  if (offset_ >= bytes_.size()) return std::optional<DescriptorBlock>();
  const Error cut{ErrorKind::UnexpectedEnd, Region::DescriptorBlock, index_};
  const std::size_t left = bytes_.size() - offset_;
  if (left < kDescriptorBlockHeaderSize) return Err(cut);
  const std::uint8_t* p = bytes_.data() + offset_;
  const std::uint32_t w0 = read_u32(p);
  const std::uint32_t w1 = read_u32(p + 4);
  DescriptorBlock block;
  // The first word packs 17 bits of vendor below 15 bits of type: 0x00020003 gives vendor 3 and
  // type 1.
  block.header.vendor_id = w0 & 0x1FFFFu;
  block.header.descriptor_type = w0 >> 17;
  block.header.version_number = static_cast<std::uint16_t>(w1 & 0xFFFFu);
  block.header.descriptor_block_size = static_cast<std::uint16_t>(w1 >> 16);
  // A size below the header would never move the walk forward.
  if (block.header.descriptor_block_size < kDescriptorBlockHeaderSize || block.header.descriptor_block_size > left) {
    return Err(cut);
  }
  block.bytes = bytes_.subspan(offset_, block.header.descriptor_block_size);
  offset_ += block.header.descriptor_block_size;
  ++index_;
  return std::optional<DescriptorBlock>(block);
}

std::string DescriptorBlock::debug_format() const {
  return quorvel_utils::DebugStruct("DescriptorBlock")
      .field("vendor_id", quorvel_utils::debug_text(header.vendor_id))
      .field("descriptor_type", quorvel_utils::debug_text(header.descriptor_type))
      .field("version_number", quorvel_utils::debug_text(header.version_number))
      .field("descriptor_block_size", quorvel_utils::debug_text(header.descriptor_block_size))
      .finish();
}

std::string BasicDescriptor::debug_format() const {
  std::string dims;
  for (std::uint16_t d : texel_block_dimensions) dims += (dims.empty() ? "" : "x") + std::to_string(d);
  return quorvel_utils::DebugStruct("BasicDescriptor")
      .field("color_model", quorvel_utils::debug_text(color_model))
      .field("color_primaries", quorvel_utils::debug_text(color_primaries))
      .field("transfer_function", quorvel_utils::debug_text(transfer_function))
      .field("flags", quorvel_utils::debug_text(flags))
      .field("texel_block_dimensions", dims)
      .field("sample_count", quorvel_utils::debug_text(sample_count()))
      .finish();
}

// Does not test is_basic(), so the caller has to. The size must be 24 + 16n: a block of 88 bytes
// holds (88 - 24) / 16 = 4 samples.
Result<BasicDescriptor> BasicDescriptor::parse(const DescriptorBlock& block) {
  const auto bytes = block.bytes;
  if (bytes.size() < kBasicDescriptorSize || (bytes.size() - kBasicDescriptorSize) % kSampleSize != 0) {
    return Err(Error{ErrorKind::UnexpectedEnd, Region::BasicDescriptor});
  }
  BasicDescriptor d;
  const std::uint8_t* p = bytes.data();
  d.color_model = p[8];
  d.color_primaries = p[9];
  d.transfer_function = p[10];
  d.flags = p[11];
  // The sum is made in int and kept in 16 bits, so a stored 255 becomes 256 instead of wrapping to
  // 0.
  for (int i = 0; i < 4; ++i) d.texel_block_dimensions[i] = static_cast<std::uint16_t>(p[12 + i] + 1);
  for (int i = 0; i < 8; ++i) d.bytes_planes[i] = p[16 + i];
  d.samples_ = bytes.subspan(kBasicDescriptorSize);
  return d;
}

// Does no range check: i must be below sample_count(), or the read runs past the block.
SampleInformation BasicDescriptor::sample(std::size_t i) const {
  const std::uint8_t* p = samples_.data() + i * kSampleSize;
  SampleInformation s;
  s.bit_offset = read_u16(p);
  s.bit_length = static_cast<std::uint16_t>(p[2] + 1);
  // A channel byte of 0x2F splits into channel type 15 and qualifiers 2, which is
  // kQualifierSigned.
  s.channel_type = p[3] & 0xFu;
  s.channel_type_qualifiers = p[3] >> 4;
  for (int k = 0; k < 4; ++k) s.sample_positions[k] = p[4 + k];
  s.lower = read_u32(p + 8);
  s.upper = read_u32(p + 12);
  return s;
}

}  // namespace ktx2
