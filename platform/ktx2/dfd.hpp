#pragma once
// The data format descriptor of a KTX2 file: a 32-bit total size, then descriptor blocks, each
// with an 8-byte header. The basic block (vendor 0, type 0, version 2) describes the colour
// model, the texel block and one 16-byte record per sample. Stored "minus one" fields (texel
// block dimensions, bit lengths) are handed out as their real sizes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "ktx2/error.hpp"

namespace ktx2 {

inline constexpr std::uint32_t kVendorKhronos = 0;
inline constexpr std::uint32_t kDescriptorTypeBasic = 0;
inline constexpr std::uint16_t kBasicDescriptorVersion = 2;
inline constexpr std::size_t kDescriptorBlockHeaderSize = 8;
inline constexpr std::size_t kBasicDescriptorSize = 24;  // block header included
inline constexpr std::size_t kSampleSize = 16;

struct DescriptorBlockHeader {
  std::uint32_t vendor_id = 0;        // low 17 bits of the first word
  std::uint32_t descriptor_type = 0;  // high 15 bits
  std::uint16_t version_number = 0;
  std::uint16_t descriptor_block_size = 0;  // header included
  friend bool operator==(const DescriptorBlockHeader&, const DescriptorBlockHeader&) = default;
};

struct DescriptorBlock {
  DescriptorBlockHeader header;
  std::span<const std::uint8_t> bytes;  // the whole block, header included

  // DescriptorBlock { vendor_id: 0, descriptor_type: 0, version_number: 2, descriptor_block_size: 88 }
  std::string debug_format() const;
  bool is_basic() const {
    return header.vendor_id == kVendorKhronos && header.descriptor_type == kDescriptorTypeBasic &&
           header.version_number == kBasicDescriptorVersion;
  }
};

// Walks the blocks of a descriptor in file order; a malformed block ends the walk with an error,
// so blocks before it stay usable.
class DescriptorBlocks {
 public:
  // `descriptor` is the whole data format descriptor (dfdByteLength bytes). An empty one has no
  // blocks; otherwise its total size must be at least 4 and fit in it.
  static Result<DescriptorBlocks> open(std::span<const std::uint8_t> descriptor);

  // The next block, or nullopt after the last.
  Result<std::optional<DescriptorBlock>> next();

 private:
  std::span<const std::uint8_t> bytes_;  // up to the descriptor's own total size
  std::size_t offset_ = 0;
  std::uint32_t index_ = 0;
};

// The high four bits of a sample's channel byte, shifted down.
enum ChannelTypeQualifier : std::uint8_t {
  kQualifierFloat = 0x1,
  kQualifierSigned = 0x2,
  kQualifierExponent = 0x4,
  kQualifierLinear = 0x8,
};

struct SampleInformation {
  std::uint16_t bit_offset = 0;
  std::uint16_t bit_length = 0;              // real length, 1..256
  std::uint8_t channel_type = 0;             // low four bits of the channel byte
  std::uint8_t channel_type_qualifiers = 0;  // ChannelTypeQualifier bits
  std::array<std::uint8_t, 4> sample_positions{};
  std::uint32_t lower = 0;
  std::uint32_t upper = 0;

  bool is_linear() const { return channel_type_qualifiers & kQualifierLinear; }
  bool is_exponent() const { return channel_type_qualifiers & kQualifierExponent; }
  bool is_signed() const { return channel_type_qualifiers & kQualifierSigned; }
  bool is_float() const { return channel_type_qualifiers & kQualifierFloat; }
  friend bool operator==(const SampleInformation&, const SampleInformation&) = default;
};

class BasicDescriptor {
 public:
  // Refuses (UnexpectedEnd) a block shorter than 24 bytes or whose size leaves a partial sample.
  static Result<BasicDescriptor> parse(const DescriptorBlock& block);

  std::uint8_t color_model = 0;
  std::uint8_t color_primaries = 0;
  std::uint8_t transfer_function = 0;
  std::uint8_t flags = 0;
  std::array<std::uint16_t, 4> texel_block_dimensions{};  // real sizes, 1..256
  std::array<std::uint8_t, 8> bytes_planes{};

  // BasicDescriptor { color_model: 1, ..., sample_count: 4 }
  std::string debug_format() const;

  std::size_t sample_count() const { return samples_.size() / kSampleSize; }
  SampleInformation sample(std::size_t i) const;

  class SampleIterator {
   public:
    using value_type = SampleInformation;
    using difference_type = std::ptrdiff_t;
    SampleIterator() = default;
    SampleIterator(const BasicDescriptor* d, std::size_t i) : d_(d), i_(i) {}
    SampleInformation operator*() const { return d_->sample(i_); }
    SampleIterator& operator++() {
      ++i_;
      return *this;
    }
    SampleIterator operator++(int) {
      SampleIterator old = *this;
      ++i_;
      return old;
    }
    friend bool operator==(const SampleIterator& a, const SampleIterator& b) { return a.i_ == b.i_; }

   private:
    const BasicDescriptor* d_ = nullptr;
    std::size_t i_ = 0;
  };
  SampleIterator begin() const { return {this, 0}; }
  SampleIterator end() const { return {this, sample_count()}; }

 private:
  std::span<const std::uint8_t> samples_;
};

}  // namespace ktx2
