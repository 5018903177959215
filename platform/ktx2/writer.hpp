#pragma once
// KTX 2.0 container writer: the layout the reader expects (header, level index, data format
// descriptor, key/value data, supercompression global data, then the levels smallest first),
// with every level stored as given or Zstandard-supercompressed.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ktx2/dfd.hpp"
#include "ktx2/reader.hpp"
#include "quorvel_utils/result.hpp"

namespace ktx2 {

// One sample of a basic descriptor block, fields in their real sizes (not "minus one").
struct DescriptorSample {
  std::uint16_t bit_offset = 0;
  std::uint16_t bit_length = 8;
  std::uint8_t channel_type = 0;
  std::uint8_t channel_type_qualifiers = 0;  // ChannelTypeQualifier bits
  std::array<std::uint8_t, 4> sample_positions{};
  std::uint32_t lower = 0;
  std::uint32_t upper = 255;
};

inline constexpr std::uint8_t kColorModelRgbsda = 1;
inline constexpr std::uint8_t kColorPrimariesBt709 = 1;
inline constexpr std::uint8_t kTransferLinear = 1;
inline constexpr std::uint8_t kTransferSrgb = 2;

struct BasicDescriptorDesc {
  std::uint8_t color_model = kColorModelRgbsda;
  std::uint8_t color_primaries = kColorPrimariesBt709;
  std::uint8_t transfer_function = kTransferLinear;
  std::uint8_t flags = 0;                                           // 0: straight alpha
  std::array<std::uint16_t, 4> texel_block_dimensions{1, 1, 1, 1};  // real sizes
  std::array<std::uint8_t, 8> bytes_planes{};
  std::vector<DescriptorSample> samples;
};

// A whole data format descriptor holding one basic block: total size, block header, body.
std::vector<std::uint8_t> encode_basic_descriptor(const BasicDescriptorDesc& desc);

struct WriteError {
  std::string message;

  std::string display_format() const { return message; }
  // WriteError { message: "..." }
  std::string debug_format() const;
  friend bool operator==(const WriteError&, const WriteError&) = default;
};

template <class T>
using WriteResult = quorvel_utils::Result<T, WriteError>;

struct TextureDesc {
  std::uint32_t vk_format = 0;
  std::uint32_t type_size = 1;
  std::uint32_t pixel_width = 0;
  std::uint32_t pixel_height = 0;
  std::uint32_t pixel_depth = 0;
  std::uint32_t layer_count = 0;
  std::uint32_t face_count = 1;
  std::uint32_t supercompression_scheme = kSupercompressionNone;  // None or Zstandard
  int zstd_level = 15;
  std::vector<std::uint8_t> data_format_descriptor;
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> key_values;  // written in this order
  std::vector<std::vector<std::uint8_t>> levels;  // level 0 (the largest) first, uncompressed
};

// The file's bytes. The same description always gives the same bytes.
WriteResult<std::vector<std::uint8_t>> write(const TextureDesc& desc);

}  // namespace ktx2
