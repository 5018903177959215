/*
 * Wraps libzstd's streaming decoder behind a pull interface with a hard limit on the output. open
 * checks the first frame header and sets up the state, read passes each request to step and keeps
 * the first error, and read_to_end repeats read into a growing buffer. Input position, bytes
 * produced and the finished flag live in the decoder, so partial reads and read_to_end can be
 * mixed. The input is only viewed and must outlive the decoder.
 */
#include "ktx2/zstd.hpp"

#include <zstd.h>

#include <algorithm>

namespace ktx2 {

namespace {

const char* kind_name(ZstdErrorKind kind) {
  switch (kind) {
    case ZstdErrorKind::InvalidFrame: return "InvalidFrame";
    case ZstdErrorKind::TooLarge: return "TooLarge";
    case ZstdErrorKind::Corrupt: return "Corrupt";
    case ZstdErrorKind::Truncated: return "Truncated";
  }
  // Reached only for a value outside the enumerators; the switch has no default, so compilers can
  // warn when a new kind is not handled.
  return "Corrupt";
}

quorvel_utils::Err<ZstdError> fail(ZstdErrorKind kind, std::string message) {
  return quorvel_utils::Err(ZstdError{kind, std::move(message)});
}

quorvel_utils::Err<ZstdError> too_large(std::size_t limit) {
  return fail(ZstdErrorKind::TooLarge,
              "Zstandard content is larger than the limit of " + std::to_string(limit) + " bytes");
}

}  // namespace

std::string ZstdError::debug_format() const {
  return quorvel_utils::DebugStruct("ZstdError")
      .field("kind", kind_name(kind))
      .field("message", quorvel_utils::debug_str(message))
      .finish();
}

// Keeps the libzstd context out of the header. Freeing a null context is allowed, so a decoder
// whose context could not be created is still destroyed correctly.
struct ZstdDecoder::Stream {
  ZSTD_DCtx* ctx = nullptr;
  ~Stream() { ZSTD_freeDCtx(ctx); }
};

// Defaulted here and not in the header, because the owning pointer needs the complete Stream type
// to destroy it.
ZstdDecoder::ZstdDecoder(ZstdDecoder&&) noexcept = default;
ZstdDecoder& ZstdDecoder::operator=(ZstdDecoder&&) noexcept = default;
ZstdDecoder::~ZstdDecoder() = default;

ZstdResult<ZstdDecoder> ZstdDecoder::open(std::span<const std::uint8_t> input, std::size_t max_output_bytes) {
  // Describes the first frame only; later frames are not looked at here. A skippable frame at the
  // start is reported with size 0, so a declared size is not the total output.
  const unsigned long long size = ZSTD_getFrameContentSize(input.data(), input.size());
  if (size == ZSTD_CONTENTSIZE_ERROR) {
    return fail(ZstdErrorKind::InvalidFrame, "input does not start with a Zstandard frame header");
  }
  ZstdDecoder d;
  if (size != ZSTD_CONTENTSIZE_UNKNOWN) {
    // Compared before the context is created, so an excessive claim costs no allocation.
    if (size > max_output_bytes) {
      return fail(ZstdErrorKind::TooLarge, "Zstandard frame declares " + std::to_string(size) +
                                               " bytes, more than the limit of " + std::to_string(max_output_bytes));
    }
    d.declared_size_ = size;
  }
  d.stream_ = std::make_unique<Stream>();
  d.stream_->ctx = ZSTD_createDCtx();
  if (d.stream_->ctx == nullptr) return fail(ZstdErrorKind::Corrupt, "cannot create a Zstandard decoder");
  d.input_ = input;
  d.max_output_ = max_output_bytes;
  return d;
}

ZstdResult<std::size_t> ZstdDecoder::read(std::span<std::uint8_t> out) {
  // libzstd's state after an error is not to be read on from: the error stays.
  if (failed_) return quorvel_utils::Err(*failed_);
  auto result = step(out);
  if (result.is_err()) failed_ = result.error();
  return result;
}

ZstdResult<std::size_t> ZstdDecoder::step(std::span<std::uint8_t> out) {
  // For a non-empty buffer on an open decoder, 0 means the end of all frames; an empty buffer
  // gives 0 without advancing.
  if (out.empty() || finished_ || !stream_) return std::size_t{0};
  // Goes round again when a call took input but gave no output, as with a skippable frame, since
  // returning 0 would look like the end.
  for (;;) {
    ZSTD_outBuffer ob{out.data(), out.size(), 0};
    ZSTD_inBuffer ib{input_.data(), input_.size(), consumed_};
    const std::size_t ret = ZSTD_decompressStream(stream_->ctx, &ob, &ib);
    consumed_ = ib.pos;
    if (ZSTD_isError(ret)) return fail(ZstdErrorKind::Corrupt, ZSTD_getErrorName(ret));
    // Written as a subtraction so that it can't overflow: produced_ never exceeds max_output_,
    // because it is raised only after this check. With a limit of 5000, a first call that yields
    // 8000 bytes fails, though out has been written to by then.
    if (ob.pos > max_output_ - produced_) return too_large(max_output_);
    produced_ += ob.pos;
    // 0: a frame is complete and flushed; the input may hold further frames.
    if (ret == 0 && consumed_ == input_.size()) finished_ = true;
    // Output room left with all input taken means the decoder waits for input that never comes.
    if (!finished_ && consumed_ == input_.size() && ob.pos < ob.size) {
      return fail(ZstdErrorKind::Truncated, "Zstandard input ends inside a frame");
    }
    // The last bytes may be returned with finished_ already set; the next call then gives 0.
    if (ob.pos > 0 || finished_) return ob.pos;
  }
}

ZstdResult<std::vector<std::uint8_t>> ZstdDecoder::read_to_end() {
  // A declared size is trusted only up to a bound: the first buffer stays modest and grows as
  // bytes really arrive.
  constexpr std::size_t kFirstBuffer = std::size_t{4} << 20;
  std::size_t room = max_output_ - produced_;
  // Only a starting size. It may be too large after a partial read or too small when more frames
  // follow; the loop and the final resize correct both.
  std::size_t capacity = declared_size_ ? static_cast<std::size_t>(*declared_size_) : std::size_t{64} << 10;
  // The upper bound is kept at 1 or more because clamp requires it not to be below the lower one,
  // which would happen with no room left.
  capacity = std::clamp<std::size_t>(capacity, 1, std::max<std::size_t>(1, std::min(room, kFirstBuffer)));
  std::vector<std::uint8_t> out(capacity);
  std::size_t filled = 0;
  while (!finished_) {
    if (filled == out.size()) {
      room = max_output_ - produced_;
      if (room == 0) {
        // At the limit: read() refuses any further byte, and reports the end otherwise.
        std::uint8_t probe = 0;
        auto more = read(std::span<std::uint8_t>(&probe, 1));
        if (more.is_err()) return quorvel_utils::Err(more.error());
        break;
      }
      // Doubles the buffer but stops at the limit: without a declared size and with a limit of
      // 100000, it goes from 65536 to 100000 bytes, not 131072.
      out.resize(filled + std::min(room, std::max<std::size_t>(filled, 1)));
    }
    auto got = read(std::span<std::uint8_t>(out).subspan(filled));
    if (got.is_err()) return quorvel_utils::Err(got.error());
    filled += *got;
  }
  out.resize(filled);
  return out;
}

// The decoder lives only inside this call, so the input need not outlive it. Content of all frames
// in the input is joined.
ZstdResult<std::vector<std::uint8_t>> zstd_decompress(std::span<const std::uint8_t> input,
                                                      std::size_t max_output_bytes) {
  auto decoder = ZstdDecoder::open(input, max_output_bytes);
  if (decoder.is_err()) return quorvel_utils::Err(decoder.error());
  return decoder->read_to_end();
}

ZstdResult<std::vector<std::uint8_t>> zstd_compress(std::span<const std::uint8_t> input, int level) {
  // The bound is the worst case for this input size, so incompressible data fits too; the vector
  // is then cut to the real size.
  std::vector<std::uint8_t> out(ZSTD_compressBound(input.size()));
  const std::size_t n = ZSTD_compress(out.data(), out.size(), input.data(), input.size(), level);
  if (ZSTD_isError(n)) return fail(ZstdErrorKind::Corrupt, ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

}  // namespace ktx2
