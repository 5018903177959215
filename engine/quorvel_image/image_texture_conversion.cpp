/*
 * Decodes PNG bytes through libpng and Radiance HDR bytes with a hand-written reader into a
 * `DynamicImage`, then turns such a picture into an `Image`, widening some layouts to four
 * channels. Both decoders compare the declared size with the input length before they allocate
 * pixels, and report failure as a `CodecError`. On the PNG side the libpng callbacks share one
 * `PngReadState`, and an error jumps back to the setjmp in `png_decode_into`. On the HDR side one
 * `HdrCursor` runs through the header lines and then the scanlines, so the header must be consumed
 * exactly before the first scanline is read.
 */
#include "quorvel_image/image_texture_conversion.hpp"

#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstring>
#include <string_view>

#include "quorvel_image/image.hpp"
#include "quorvel_utils/format.hpp"

namespace quorvel_image::image {
namespace {

using quorvel_utils::Err;
using CodecResult = quorvel_utils::Result<DynamicImage, CodecError>;

// Deflate expands at most 1032 to 1 and a Radiance run of 2 bytes gives at most 127 texels:
// a declared size beyond what the file could hold is refused before anything is allocated.
constexpr std::uint64_t kDeflateMaxRatio = 1032;
// 127 texels from 2 bytes is 63.5 per byte, rounded up to 64.
constexpr std::uint64_t kHdrMaxTexelsPerByte = 64;

// Reached from libpng through two pointers, as I/O state by `png_read_bytes` and as error state by
// `png_on_error`, so it has to stay at one address while the read struct lives. `at` never passes
// the end of `input`.
struct PngReadState {
  std::span<const std::uint8_t> input;
  std::size_t at = 0;
  std::string error;
};

void png_read_bytes(png_structp png, png_bytep out, png_size_t length) {
  auto* state = static_cast<PngReadState*>(png_get_io_ptr(png));
  // Subtracting from the size cannot wrap because `at` stays within the input, whereas `at +
  // length` could. `png_error` does not return, so the copy below runs just when enough bytes
  // remain.
  if (state->input.size() - state->at < length) png_error(png, "unexpected end of data");
  std::memcpy(out, state->input.data() + state->at, length);
  state->at += length;
}

// libpng requires an error handler that does not return. The message is copied into the state
// before the jump, because `png_decode_into` itself just reports false.
void png_on_error(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngReadState*>(png_get_error_ptr(png));
  state->error = message != nullptr ? message : "PNG error";
  png_longjmp(png, 1);
}

void png_on_warning(png_structp, png_const_charp) {}

struct PngHandles {
  png_structp png = nullptr;
  png_infop info = nullptr;
  // Covers each exit of `decode_png`, including the one where the info struct could not be created
  // and `info` is still null.
  ~PngHandles() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }
};

// Everything touched after setjmp lives outside the function that calls it.
bool png_decode_into(PngHandles& h, PngReadState& state, DynamicImage& out, std::vector<png_bytep>& rows,
                     std::string& refusal) {
  // Returns 0 on the direct call and nonzero when `png_on_error` jumps here, so a libpng error
  // anywhere below ends as a plain false with the text in `state.error`.
  if (setjmp(png_jmpbuf(h.png))) return false;
  png_set_user_limits(h.png, 0x7fffffff, 0x7fffffff);
  png_set_chunk_malloc_max(h.png, std::size_t{64} << 20);
  png_set_read_fn(h.png, &state, png_read_bytes);
  png_read_info(h.png, h.info);

  png_uint_32 width = 0, height = 0;
  int bit_depth = 0, color_type = 0, interlace = 0;
  png_get_IHDR(h.png, h.info, &width, &height, &bit_depth, &color_type, &interlace, nullptr, nullptr);
  // Size of the inflated data before any transform: each row carries one filter byte on top of its
  // pixels. A 1000x1000 RGB file needs 3001 * 1000 = 3001000 bytes, so a 1000-byte input, which
  // can inflate to 1032000 at most, is refused.
  const std::uint64_t raw_bytes = (std::uint64_t{png_get_rowbytes(h.png, h.info)} + 1) * height;
  if (raw_bytes > kDeflateMaxRatio * state.input.size()) {
    refusal = quorvel_utils::concat("image of ", width, "x", height, " cannot be held by ", state.input.size(),
                                    " bytes of data");
    return false;
  }

  const bool has_trns = png_get_valid(h.png, h.info, PNG_INFO_tRNS) != 0;
  // These requests bring palette, low-depth gray and tRNS transparency to plain 8 or 16 bit
  // channels. An 8-bit palette image with tRNS, for example, leaves as four channels and becomes
  // Rgba8.
  if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(h.png);
  if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(h.png);
  if (has_trns) png_set_tRNS_to_alpha(h.png);
  if (bit_depth == 16) png_set_swap(h.png);  // little-endian target
  if (interlace != PNG_INTERLACE_NONE) png_set_interlace_handling(h.png);
  // Must follow the transform requests and precede the queries below, which would otherwise still
  // describe the stored layout and give a wrong row size.
  png_read_update_info(h.png, h.info);

  const int channels = png_get_channels(h.png, h.info);
  const int depth = png_get_bit_depth(h.png, h.info);
  static constexpr ColorLayout k8[] = {ColorLayout::L8, ColorLayout::La8, ColorLayout::Rgb8, ColorLayout::Rgba8};
  static constexpr ColorLayout k16[] = {ColorLayout::L16, ColorLayout::La16, ColorLayout::Rgb16, ColorLayout::Rgba16};
  if (channels < 1 || channels > 4 || (depth != 8 && depth != 16)) {
    refusal = "unsupported PNG colour layout";
    return false;
  }
  out.layout = depth == 8 ? k8[channels - 1] : k16[channels - 1];
  out.width = width;
  out.height = height;
  const std::size_t row_bytes = png_get_rowbytes(h.png, h.info);
  const std::uint64_t total = std::uint64_t{row_bytes} * height;
  // `DynamicImage` promises tightly packed rows, so libpng's row size must equal width times texel
  // size. The byte limit is tested here too, before the resize.
  if (row_bytes != std::size_t{width} * bytes_per_texel(out.layout) || total > kMaxDecodedBytes) {
    refusal = quorvel_utils::concat("image of ", width, "x", height, " is too large");
    return false;
  }
  out.bytes.resize(static_cast<std::size_t>(total));
  rows.resize(height);
  // The row pointers aim into `out.bytes`, which must not be resized again until the image is
  // read.
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = out.bytes.data() + std::size_t{y} * row_bytes;
  png_read_image(h.png, rows.data());
  png_read_end(h.png, nullptr);
  return true;
}

// Computes c * 2^(e - 136), the shared exponent being biased by 128 and the mantissa scaled by
// 1/256. With c = 128 and e = 129 this gives 128 / 128 = 1.0; exponent 0 means black.
float rgbe_component(std::uint8_t c, std::uint8_t e) {
  return e == 0 ? 0.0f : std::ldexp(static_cast<float>(c), static_cast<int>(e) - (128 + 8));
}

struct HdrCursor {
  std::span<const std::uint8_t> in;
  std::size_t at = 0;
  // Yields the text up to the next newline and steps past it. Without a newline it returns false,
  // leaves `out` alone and has moved `at` to the end of the input.
  bool line(std::string_view& out) {
    const std::size_t start = at;
    while (at < in.size() && in[at] != '\n') ++at;
    if (at >= in.size()) return false;
    out = std::string_view(reinterpret_cast<const char*>(in.data()) + start, at - start);
    ++at;
    return true;
  }
};

CodecError codec_error(std::string text) { return CodecError{std::move(text)}; }

// One scanline of RGBE quadruples; new-style run-length, old-style run-length or flat.
bool hdr_scanline(HdrCursor& c, std::uint32_t width, std::uint8_t* rgbe, std::string& error) {
  const auto& in = c.in;
  // The run-length marker is 2, 2 and a 15-bit width, which is why widths outside 8 to 32767 skip
  // this branch. Width 1024 is stored as 2, 2, 4, 0.
  if (width >= 8 && width < 0x8000 && in.size() - c.at >= 4 && in[c.at] == 2 && in[c.at + 1] == 2 &&
      (in[c.at + 2] & 0x80) == 0) {
    const std::uint32_t declared = (std::uint32_t{in[c.at + 2]} << 8) | in[c.at + 3];
    if (declared != width) {
      error = "wrong scanline width";
      return false;
    }
    c.at += 4;
    // Each channel is stored as its own plane over the whole line, so values are written four
    // bytes apart: all reds, then greens, blues and exponents.
    for (int channel = 0; channel < 4; ++channel) {
      std::uint32_t x = 0;
      while (x < width) {
        if (c.at >= in.size()) return error = "unexpected end of data", false;
        std::uint32_t count = in[c.at++];
        // Above 128 is a run: 131 followed by 7 writes three sevens. Up to 128 is that many
        // literal bytes, and 0 is refused.
        if (count > 128) {
          count -= 128;
          if (count > width - x) return error = "bad scanline data", false;
          if (c.at >= in.size()) return error = "unexpected end of data", false;
          const std::uint8_t v = in[c.at++];
          for (std::uint32_t k = 0; k < count; ++k) rgbe[(x++) * 4 + channel] = v;
        } else {
          if (count == 0 || count > width - x) return error = "bad scanline data", false;
          if (in.size() - c.at < count) return error = "unexpected end of data", false;
          for (std::uint32_t k = 0; k < count; ++k) rgbe[(x++) * 4 + channel] = in[c.at++];
        }
      }
    }
    return true;
  }
  int shift = 0;
  std::uint32_t x = 0;
  while (x < width) {
    if (in.size() - c.at < 4) return error = "unexpected end of data", false;
    const std::uint8_t* p = in.data() + c.at;
    c.at += 4;
    // Mantissas 1, 1, 1 mark a repeat of the previous texel. Consecutive markers supply higher
    // bytes of the count: 2 and then 1 give 2 + 256 = 258 copies. A marker at the line start has
    // no texel to copy, and a fifth in a row is refused.
    if (p[0] == 1 && p[1] == 1 && p[2] == 1) {
      if (x == 0 || shift > 24) return error = "bad scanline data", false;
      const std::uint64_t count = std::uint64_t{p[3]} << shift;
      if (count > width - x) return error = "bad scanline data", false;
      for (std::uint64_t k = 0; k < count; ++k, ++x) std::memcpy(rgbe + x * 4, rgbe + (x - 1) * 4, 4);
      shift += 8;
    } else {
      std::memcpy(rgbe + (x++) * 4, p, 4);
      shift = 0;
    }
  }
  return true;
}

}  // namespace

std::uint32_t channel_count(ColorLayout layout) {
  // Indexed by the enumerator's value, so both tables here must keep the order of `ColorLayout`.
  // La16 is index 5: two channels, four bytes.
  static constexpr std::uint32_t kChannels[] = {1, 2, 3, 4, 1, 2, 3, 4, 3, 4};
  return kChannels[static_cast<int>(layout)];
}

std::uint32_t bytes_per_texel(ColorLayout layout) {
  static constexpr std::uint32_t kBytes[] = {1, 2, 3, 4, 2, 4, 6, 8, 12, 16};
  return kBytes[static_cast<int>(layout)];
}

std::string CodecError::debug_format() const { return "CodecError(" + quorvel_utils::debug_text(message) + ")"; }

CodecResult decode_png(std::span<const std::uint8_t> buffer) {
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (buffer.size() < 8) return Err(codec_error("unexpected end of data"));
  if (std::memcmp(buffer.data(), kSignature, 8) != 0) return Err(codec_error("invalid PNG signature"));
  PngReadState state{buffer, 0, {}};
  PngHandles h;
  h.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, png_on_error, png_on_warning);
  if (h.png == nullptr) return Err(codec_error("out of memory"));
  h.info = png_create_info_struct(h.png);
  if (h.info == nullptr) return Err(codec_error("out of memory"));
  DynamicImage out;
  std::vector<png_bytep> rows;
  std::string refusal;
  // A refusal by our own checks sets `refusal`; an empty one means libpng failed and left its
  // message in the state.
  if (!png_decode_into(h, state, out, rows, refusal)) return Err(codec_error(!refusal.empty() ? refusal : state.error));
  return out;
}

CodecResult decode_hdr(std::span<const std::uint8_t> buffer) {
  HdrCursor c{buffer, 0};
  std::string_view line;
  if (!c.line(line)) return Err(codec_error("unexpected end of data"));
  if (line != "#?RADIANCE" && line != "#?RGBE") return Err(codec_error("invalid Radiance HDR signature"));
  for (;;) {
    if (!c.line(line)) return Err(codec_error("unexpected end of data"));
    if (line.empty()) break;
    if (line.starts_with("FORMAT=") && line != "FORMAT=32-bit_rle_rgbe")
      return Err(codec_error("unsupported Radiance HDR pixel format"));
  }
  if (!c.line(line)) return Err(codec_error("unexpected end of data"));
  unsigned long long h = 0, w = 0;
  char tail = 0;
  const std::string dims(line);
  // Exactly two conversions means nothing follows the width, since `%c` would catch a trailing
  // character as a third.
  if (std::sscanf(dims.c_str(), "-Y %llu +X %llu%c", &h, &w, &tail) != 2 || w == 0 || h == 0 || w > 0x7fffffff ||
      h > 0x7fffffff)
    return Err(codec_error("unsupported Radiance HDR dimensions line"));
  const std::uint64_t texels = std::uint64_t{w} * h;
  // The first test bounds `texels` by the input length, which keeps the multiplication by 12 in
  // the second from wrapping.
  if (texels > kHdrMaxTexelsPerByte * buffer.size() || texels * 12 > kMaxDecodedBytes)
    return Err(codec_error(
        quorvel_utils::concat("image of ", w, "x", h, " cannot be held by ", buffer.size(), " bytes of data")));
  DynamicImage out;
  out.layout = ColorLayout::Rgb32F;
  out.width = static_cast<std::uint32_t>(w);
  out.height = static_cast<std::uint32_t>(h);
  out.bytes.resize(static_cast<std::size_t>(texels) * 12);
  std::vector<std::uint8_t> rgbe(static_cast<std::size_t>(w) * 4);
  std::string error;
  for (std::uint32_t y = 0; y < out.height; ++y) {
    if (!hdr_scanline(c, out.width, rgbe.data(), error)) return Err(codec_error(error));
    float* row = reinterpret_cast<float*>(out.bytes.data()) + std::size_t{y} * out.width * 3;
    for (std::uint32_t x = 0; x < out.width; ++x) {
      const std::uint8_t* p = rgbe.data() + x * 4;
      for (int k = 0; k < 3; ++k) row[x * 3 + k] = rgbe_component(p[k], p[3]);
    }
  }
  return out;
}

// `is_srgb` affects just the 8-bit layouts; the others set a fixed format. Layouts already in
// their final shape move their bytes instead of copying them.
Image Image::from_dynamic(DynamicImage decoded, bool is_srgb, RenderAssetUsages asset_usage) {
  using F = gpu::TextureFormat;
  const std::size_t texels = std::size_t{decoded.width} * decoded.height;
  std::vector<std::uint8_t> data;
  F format = is_srgb ? F::Rgba8UnormSrgb : F::Rgba8Unorm;
  const auto expand = [&](std::size_t in_size, std::size_t out_size, auto&& per_texel) {
    data.resize(texels * out_size);
    for (std::size_t i = 0; i < texels; ++i) per_texel(decoded.bytes.data() + i * in_size, data.data() + i * out_size);
  };
  switch (decoded.layout) {
    case ColorLayout::L8:
      expand(1, 4, [](const std::uint8_t* s, std::uint8_t* d) { d[0] = d[1] = d[2] = s[0], d[3] = 255; });
      break;
    case ColorLayout::La8:
      expand(2, 4, [](const std::uint8_t* s, std::uint8_t* d) { d[0] = d[1] = d[2] = s[0], d[3] = s[1]; });
      break;
    case ColorLayout::Rgb8:
      expand(3, 4, [](const std::uint8_t* s, std::uint8_t* d) { std::memcpy(d, s, 3), d[3] = 255; });
      break;
    case ColorLayout::Rgba8: data = std::move(decoded.bytes); break;
    case ColorLayout::L16:
      data = std::move(decoded.bytes);
      format = F::R16Uint;
      break;
    case ColorLayout::La16:
      data = std::move(decoded.bytes);
      format = F::Rg16Uint;
      break;
    case ColorLayout::Rgb16:
      // Three channels gain an opaque alpha, here 0xFFFF in the last two bytes.
      expand(6, 8, [](const std::uint8_t* s, std::uint8_t* d) { std::memcpy(d, s, 6), d[6] = d[7] = 0xFF; });
      format = F::Rgba16Unorm;
      break;
    case ColorLayout::Rgba16:
      data = std::move(decoded.bytes);
      format = F::Rgba16Unorm;
      break;
    case ColorLayout::Rgb32F:
      expand(12, 16, [](const std::uint8_t* s, std::uint8_t* d) {
        const float one = 1.0f;
        std::memcpy(d, s, 12), std::memcpy(d + 12, &one, 4);
      });
      format = F::Rgba32Float;
      break;
    case ColorLayout::Rgba32F:
      data = std::move(decoded.bytes);
      format = F::Rgba32Float;
      break;
  }
  return Image::new_image({decoded.width, decoded.height, 1}, gpu::TextureDimension::D2, std::move(data), format,
                          asset_usage);
}

}  // namespace quorvel_image::image
