#pragma once
// Streaming Zstandard decoder over one in-memory input (a KTX2 level's bytes), over libzstd, and
// the one-shot compressor the writer uses.
// The output is bounded: a frame that declares, or turns out to produce, more than the decoder's
// limit is an error, so no input can make it allocate past that limit. A caller that knows the
// expected size (a level's uncompressedByteLength) may pass the smaller of it and the default.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quorvel_utils/result.hpp"

namespace ktx2 {

enum class ZstdErrorKind : unsigned char {
  InvalidFrame,  // the input does not start with a readable frame header
  TooLarge,      // the content is (or is declared to be) larger than the limit
  Corrupt,       // libzstd refused the data
  Truncated,     // the input ends inside a frame
};

struct ZstdError {
  ZstdErrorKind kind = ZstdErrorKind::Corrupt;
  std::string message;

  std::string display_format() const { return message; }
  // ZstdError { kind: Truncated, message: "..." }
  std::string debug_format() const;
  friend bool operator==(const ZstdError&, const ZstdError&) = default;
};

template <class T>
using ZstdResult = quorvel_utils::Result<T, ZstdError>;

class ZstdDecoder {
 public:
  static constexpr std::size_t kDefaultMaxOutputBytes = std::size_t{1} << 30;

  // Reads the first frame's header; `input` must outlive the decoder. Concatenated frames
  // (skippable ones included) are read as one stream.
  static ZstdResult<ZstdDecoder> open(std::span<const std::uint8_t> input,
                                      std::size_t max_output_bytes = kDefaultMaxOutputBytes);

  ZstdDecoder(ZstdDecoder&&) noexcept;
  ZstdDecoder& operator=(ZstdDecoder&&) noexcept;
  ~ZstdDecoder();

  // The first frame's declared content size, when its header holds one.
  std::optional<std::uint64_t> declared_size() const { return declared_size_; }

  // Fills `out` with the next bytes; returns how many, 0 only at the end of the input (or for
  // an empty `out`). After an error every further read returns that error.
  ZstdResult<std::size_t> read(std::span<std::uint8_t> out);
  // Everything still to come.
  ZstdResult<std::vector<std::uint8_t>> read_to_end();

 private:
  struct Stream;
  ZstdDecoder() = default;
  ZstdResult<std::size_t> step(std::span<std::uint8_t> out);

  std::unique_ptr<Stream> stream_;
  std::span<const std::uint8_t> input_;
  std::size_t consumed_ = 0;
  std::size_t produced_ = 0;
  std::size_t max_output_ = 0;
  std::optional<std::uint64_t> declared_size_;
  bool finished_ = false;
  std::optional<ZstdError> failed_;
};

// open() then read_to_end().
ZstdResult<std::vector<std::uint8_t>> zstd_decompress(
    std::span<const std::uint8_t> input, std::size_t max_output_bytes = ZstdDecoder::kDefaultMaxOutputBytes);

// One frame holding `input`, its content size declared; the same input and level always give the
// same bytes.
ZstdResult<std::vector<std::uint8_t>> zstd_compress(std::span<const std::uint8_t> input, int level);

}  // namespace ktx2
