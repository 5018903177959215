/*
 * Builds a PNG in memory: the caller describes the image in a layout record, hands over rows that
 * are already packed, and libpng passes the encoded bytes to a callback that appends them to one
 * vector. Header, palette, transparency and gamma are set before the info write, because libpng
 * puts those chunks ahead of the image data. An error raised by libpng comes back as an empty
 * vector.
 */
#pragma once
// Writes PNG files with libpng for the tests, the fuzz seeds and the benchmarks.
#include <png.h>

#include <cstdint>
#include <vector>

namespace image_test {

struct PngLayout {
  std::uint32_t width = 2, height = 2;
  int color_type = PNG_COLOR_TYPE_RGB;
  int bit_depth = 8;
  bool interlaced = false;
  std::vector<png_color> palette;
  std::vector<std::uint8_t> trns;  // palette alphas; or for grey/RGB the 16-bit key as big-endian pairs
  bool gamma = false;
  int compression = 6;
};

inline PngLayout png_layout(std::uint32_t width, std::uint32_t height, int color_type, int bit_depth) {
  PngLayout s;
  s.width = width, s.height = height, s.color_type = color_type, s.bit_depth = bit_depth;
  return s;
}

inline void png_append(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}

// `rows` holds the packed rows as PNG stores them (big-endian samples, packed low depths).
inline std::vector<std::uint8_t> write_png(const PngLayout& s, const std::vector<std::uint8_t>& rows) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng's default error handler jumps back here, so a rejected header or palette ends in an
  // empty result.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, png_append, nullptr);
  png_set_compression_level(png, s.compression);
  png_set_IHDR(png, info, s.width, s.height, s.bit_depth, s.color_type,
               s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!s.palette.empty()) png_set_PLTE(png, info, s.palette.data(), static_cast<int>(s.palette.size()));
  if (!s.trns.empty()) {
    if (s.color_type == PNG_COLOR_TYPE_PALETTE) {
      png_set_tRNS(png, info, s.trns.data(), static_cast<int>(s.trns.size()), nullptr);
    } else {
      png_color_16 key{};
      // Needs at least two bytes: {0x01, 0x02} gives 258. Filling both fields lets one branch
      // serve grey and RGB.
      key.gray = key.red = static_cast<png_uint_16>((s.trns[0] << 8) | s.trns[1]);
      if (s.trns.size() >= 6) {
        key.green = static_cast<png_uint_16>((s.trns[2] << 8) | s.trns[3]);
        key.blue = static_cast<png_uint_16>((s.trns[4] << 8) | s.trns[5]);
      }
      png_set_tRNS(png, info, nullptr, 0, &key);
    }
  }
  if (s.gamma) png_set_gAMA(png, info, 1.0 / 2.2);
  png_write_info(png, info);
  // Derived from the header set above; `rows` must hold height times this many bytes. An RGB row
  // of two 8-bit pixels takes 6.
  const std::size_t row_bytes = png_get_rowbytes(png, info);
  std::vector<png_bytep> pointers(s.height);
  for (std::uint32_t y = 0; y < s.height; ++y)
    pointers[y] = const_cast<png_bytep>(rows.data()) + std::size_t{y} * row_bytes;
  // Takes the whole image at once, since Adam7 passes revisit the rows.
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace image_test
