// Writes RGBA8 pictures as PNG for the compressed image saver's encoder and the image tool.
#include <png.h>

#include <csetjmp>

#include "quorvel_image/image_texture_conversion.hpp"

namespace quorvel_image::image {
namespace {
// Called by libpng for every piece of output it produces. The io pointer is the vector handed to
// png_set_write_fn, so successive calls build up the file in order.
void append(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
// Bytes are already in memory, so there is nothing to do. Passing null instead would make a stdio
// build of libpng install its own flush, which treats the io pointer as a FILE.
void flush(png_structp) {}
}  // namespace

quorvel_utils::Result<std::vector<std::uint8_t>, CodecError> encode_png_rgba8(std::uint32_t width, std::uint32_t height,
                                                                              std::span<const std::uint8_t> rgba) {
  // Widening before the product matters: 65536 x 65536 would wrap to 0 in 32 bits and let an empty
  // span through.
  if (width == 0 || height == 0 || rgba.size() != std::uint64_t{width} * height * 4)
    return quorvel_utils::Err(CodecError{"pixel data does not match the picture's size"});
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return quorvel_utils::Err(CodecError{"out of memory"});
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows(height);
  // libpng reports errors by jumping back here, where setjmp then returns non-zero. Both vectors
  // are built before this point, so a jump skips neither constructor nor destructor.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return quorvel_utils::Err(CodecError{"PNG encoding failed"});
  }
  png_set_write_fn(png, &out, append, flush);
  // Level 1 favours speed over file size.
  png_set_compression_level(png, 1);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // libpng takes non-const row pointers even for writing, hence the cast. Rows are packed at width
  // * 4 bytes with no padding.
  for (std::uint32_t y = 0; y < height; ++y) rows[y] = const_cast<png_bytep>(rgba.data()) + std::size_t{y} * width * 4;
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace quorvel_image::image
