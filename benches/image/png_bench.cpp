// Decoding a 4096x2048 RGBA PNG through Image::from_buffer against libpng's own decode of the
// same file into one RGBA buffer, in the same run. The picture is smooth colour with a little
// noise, written with libpng's default compression and filters, as exported textures are.
#include <benchmark/benchmark.h>
#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "quorvel_image/image.hpp"
#include "quorvel_image/tests/png_writer.hpp"

namespace {

// A synthetic RGBA picture is encoded to PNG in memory once, and two benchmarks then decode those
// same bytes, one through the engine's image loader and one through libpng directly. The static
// inside file() holds the encoded bytes, and both benchmarks fetch it before their timed loops, so
// generation and encoding are never measured. The libpng side pulls its input through a callback
// that walks a small cursor over the bytes. A decoded picture takes 4096 * 2048 * 4 = 33,554,432
// bytes.
constexpr std::uint32_t kWidth = 4096, kHeight = 2048;

const std::vector<std::uint8_t>& file() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> rows(std::size_t{kWidth} * kHeight * 4);
    std::uint32_t noise = 12345;
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      for (std::uint32_t x = 0; x < kWidth; ++x) {
        // A linear congruential step that wraps modulo 2^32. The fixed seed gives the same file on
        // each run, and the noise is taken from bits 8 and up because the lowest bits repeat after
        // short periods.
        noise = noise * 1664525u + 1013904223u;
        std::uint8_t* p = &rows[(std::size_t{y} * kWidth + x) * 4];
        p[0] = std::uint8_t(x * 255 / kWidth + ((noise >> 24) & 3));
        p[1] = std::uint8_t(y * 255 / kHeight + ((noise >> 16) & 3));
        // Dividing by 24 fits the diagonal ramp in a byte: the largest sum, 4095 + 2047 = 6142,
        // gives 255.
        p[2] = std::uint8_t((x + y) / 24 + ((noise >> 8) & 1));
        p[3] = std::uint8_t(255 - (x / 64));
      }
    }
    return image_test::write_png(image_test::png_layout(kWidth, kHeight, PNG_COLOR_TYPE_RGB_ALPHA, 8), rows);
  }();
  return bytes;
}

// at never passes size, so size - at in read_fn cannot wrap below zero.
struct Source {
  const std::uint8_t* data;
  std::size_t size, at;
};

void read_fn(png_structp png, png_bytep out, png_size_t n) {
  auto* s = static_cast<Source*>(png_get_io_ptr(png));
  // png_error does not return: it jumps to the setjmp point in libpng_decode, so the copy below
  // runs only when n bytes are left.
  if (s->size - s->at < n) png_error(png, "unexpected end of data");
  std::memcpy(out, s->data + s->at, n);
  s->at += n;
}

// libpng's classic reading API, as a program that only wants the RGBA rows would use it.
std::unique_ptr<std::uint8_t[]> libpng_decode(const std::vector<std::uint8_t>& bytes) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::unique_ptr<std::uint8_t[]> pixels;
  std::vector<png_bytep> rows;
  Source source{bytes.data(), bytes.size(), 0};
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return nullptr;
  }
  png_set_read_fn(png, &source, read_fn);
  png_read_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  // No transformation is requested, so rows keep the file's 8-bit RGBA layout and the stride is
  // 4096 * 4 = 16384 bytes.
  png_read_update_info(png, info);
  const std::size_t stride = png_get_rowbytes(png, info);
  // Plain new[] leaves the bytes uninitialised, so the timing holds no clearing of 32 MiB that the
  // decode overwrites anyway.
  pixels.reset(new std::uint8_t[stride * h]);
  rows.resize(h);
  for (png_uint_32 y = 0; y < h; ++y) rows[y] = pixels.get() + std::size_t{y} * stride;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  (void)w;
  return pixels;
}

void BM_PngDecode_quorvel(benchmark::State& state) {
  const auto& bytes = file();
  for (auto _ : state) {
    auto image = quorvel_image::image::Image::from_buffer(
        bytes, quorvel_image::image::ImageType::of_format(quorvel_image::image::ImageFormat::Png), {}, true,
        quorvel_image::image::ImageSampler::default_sampler(), quorvel_image::image::RenderAssetUsages::all());
    if (!image.is_ok() || image.value().data.size() != std::size_t{kWidth} * kHeight * 4)
      state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(image);
  }
  state.counters["file_MB"] = double(bytes.size()) / 1e6;
}

void BM_PngDecode_libpng(benchmark::State& state) {
  const auto& bytes = file();
  for (auto _ : state) {
    auto pixels = libpng_decode(bytes);
    if (!pixels) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(pixels);
  }
}

// Run with --benchmark_enable_random_interleaving=true so both meet the same machine state.
BENCHMARK(BM_PngDecode_libpng)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_PngDecode_quorvel)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
