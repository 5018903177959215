#pragma once
// KTX 2.0 container reader over bytes the caller keeps alive. open() checks the header and the
// regions every decode needs (identifier, width, face count, data format descriptor, level
// index, every level's byte range); the key/value data and the supercompression global data
// are checked when asked for. Every offset and length is checked against the buffer before use.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ktx2/dfd.hpp"
#include "ktx2/error.hpp"

namespace ktx2 {

inline constexpr std::size_t kHeaderSize = 80;
inline constexpr std::size_t kLevelIndexEntrySize = 24;
// 0xAB, "KTX 20", 0xBB, "\r\n\x1A\n"
inline constexpr std::array<std::uint8_t, 12> kIdentifier = {0xAB, 0x4B, 0x54, 0x58, 0x20, 0x32,
                                                             0x30, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};

inline constexpr std::uint32_t kSupercompressionNone = 0;
inline constexpr std::uint32_t kSupercompressionBasisLz = 1;
inline constexpr std::uint32_t kSupercompressionZstandard = 2;
inline constexpr std::uint32_t kSupercompressionZlib = 3;

// "None", "BasisLZ", "Zstandard", "ZLIB", or "SupercompressionScheme(7)" for other numbers.
std::string supercompression_scheme_name(std::uint32_t scheme);

struct Index {
  std::uint32_t dfd_byte_offset = 0;
  std::uint32_t dfd_byte_length = 0;
  std::uint32_t kvd_byte_offset = 0;
  std::uint32_t kvd_byte_length = 0;
  std::uint64_t sgd_byte_offset = 0;
  std::uint64_t sgd_byte_length = 0;
  friend bool operator==(const Index&, const Index&) = default;
};

// The header's fields as stored (the identifier is checked, not kept).
struct Header {
  std::uint32_t vk_format = 0;
  std::uint32_t type_size = 0;
  std::uint32_t pixel_width = 0;
  std::uint32_t pixel_height = 0;
  std::uint32_t pixel_depth = 0;
  std::uint32_t layer_count = 0;
  std::uint32_t face_count = 0;
  std::uint32_t level_count = 0;
  std::uint32_t supercompression_scheme = 0;
  Index index;
  friend bool operator==(const Header&, const Header&) = default;
};

struct Level {
  std::uint64_t byte_offset = 0;
  std::uint64_t byte_length = 0;
  std::uint64_t uncompressed_byte_length = 0;
  friend bool operator==(const Level&, const Level&) = default;
};

struct KeyValue {
  std::string_view key;  // without its terminating NUL
  std::span<const std::uint8_t> value;

  // KeyValue { key: "KTXwriter", value_length: 5 }
  std::string debug_format() const;
};

class Reader {
 public:
  static Result<Reader> open(std::span<const std::uint8_t> data);

  const Header& header() const { return header_; }
  std::span<const std::uint8_t> data() const { return data_; }

  // max(levelCount, 1) entries, level 0 (the largest) first.
  std::span<const Level> levels() const { return levels_; }
  // The stored (possibly supercompressed) bytes of one level; `level` < levels().size().
  std::span<const std::uint8_t> level_data(std::size_t level) const;

  // dfdByteLength bytes at dfdByteOffset.
  std::span<const std::uint8_t> data_format_descriptor() const;
  Result<DescriptorBlocks> descriptor_blocks() const;
  // The first basic block in file order, parsed; nullopt when the descriptor has none. Blocks
  // after it are not examined.
  Result<std::optional<BasicDescriptor>> basic_descriptor() const;

  // Entries in file order. An entry is a 32-bit length, that many bytes (key, NUL, value) and
  // padding to a multiple of 4; padding cut short by the end of the data is allowed.
  Result<std::vector<KeyValue>> key_values() const;
  Result<std::span<const std::uint8_t>> supercompression_global_data() const;

 private:
  std::span<const std::uint8_t> data_;
  Header header_;
  std::vector<Level> levels_;
};

}  // namespace ktx2
