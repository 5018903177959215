// Reading a Zstandard-supercompressed 64x64x64 RGBA16F volume with its full mip chain (7 levels,
// about 2.3 MB decompressed): the container checks, the descriptor and every level decompressed.
// The texels are a smooth field with a little noise, so the data compresses as real volumes do.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "ktx2/reader.hpp"
#include "ktx2/tests/ktx2_writer.hpp"
#include "ktx2/zstd.hpp"

namespace {

// A KTX2 volume is generated and compressed in memory once, then each timed iteration opens it,
// reads its descriptor and decompresses its levels one after another. The texels start as floats,
// are narrowed to 16-bit halves and stored as bytes, level by level, with one noise state running
// through all levels. The static in volume_file() keeps that work out of the timed loop.
std::uint16_t to_half(float f) {
  std::uint32_t x;
  std::memcpy(&x, &f, 4);
  const std::uint32_t sign = (x >> 16) & 0x8000u;
  // Rebias the exponent from float's 127 to half's 15: 1.0f has 127, which becomes 15 and yields
  // 0x3C00.
  const int exponent = static_cast<int>((x >> 23) & 0xFF) - 127 + 15;
  // Values below the smallest normal half become a signed zero; subnormal halves are not produced.
  if (exponent <= 0) return static_cast<std::uint16_t>(sign);
  if (exponent >= 31) return static_cast<std::uint16_t>(sign | 0x7C00u);
  // Keeps the top 10 of the 23 mantissa bits, cutting off the rest without rounding.
  return static_cast<std::uint16_t>(sign | (exponent << 10) | ((x >> 13) & 0x3FFu));
}

ktx2_test::Bytes volume_level(std::uint32_t n, std::uint32_t& noise) {
  ktx2_test::Bytes out(std::size_t{n} * n * n * 8);
  std::size_t at = 0;
  for (std::uint32_t z = 0; z < n; ++z)
    for (std::uint32_t y = 0; y < n; ++y)
      for (std::uint32_t x = 0; x < n; ++x) {
        noise = noise * 1664525u + 1013904223u;
        const float jitter = static_cast<float>(noise >> 24) / 4096.0f;
        const float fx = static_cast<float>(x) / n, fy = static_cast<float>(y) / n, fz = static_cast<float>(z) / n;
        const float c[4] = {std::sin(fx * 6.0f) * 0.5f + 0.5f + jitter, fy * fz + jitter, 1.0f - fz, 1.0f};
        for (float v : c) {
          const std::uint16_t h = to_half(v);
          // Low byte first, so the data is little-endian whatever the host's byte order.
          out[at++] = static_cast<std::uint8_t>(h);
          out[at++] = static_cast<std::uint8_t>(h >> 8);
        }
      }
  return out;
}

const ktx2_test::Bytes& volume_file() {
  static const ktx2_test::Bytes bytes = [] {
    ktx2_test::File f;
    f.width = f.height = f.depth = 64;
    f.level_count = 7;
    f.scheme = ktx2::kSupercompressionZstandard;
    f.zstd_level = 3;
    f.levels.clear();
    std::uint32_t noise = 12345;
    // Integer halving takes n through 64, 32, 16, 8, 4, 2, 1 and then to 0, which ends the loop
    // after seven levels. That count must agree with level_count.
    for (std::uint32_t n = 64; n >= 1; n /= 2) f.levels.push_back(volume_level(n, noise));
    return ktx2_test::write(f);
  }();
  return bytes;
}

void BM_ReadZstdVolume64Rgba16f(benchmark::State& state) {
  const ktx2_test::Bytes& file = volume_file();
  std::size_t decompressed = 0;
  for (auto _ : state) {
    const ktx2::Reader r = ktx2::Reader::open(file).unwrap();
    benchmark::DoNotOptimize(r.basic_descriptor().unwrap());
    // Reset so that it holds one iteration's total, 2,396,744 bytes, which is multiplied by the
    // iteration count below.
    decompressed = 0;
    for (std::size_t l = 0; l < r.levels().size(); ++l) {
      const std::vector<std::uint8_t> level = ktx2::zstd_decompress(r.level_data(l)).unwrap();
      decompressed += level.size();
      benchmark::DoNotOptimize(level.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * decompressed));
  state.counters["file_bytes"] = static_cast<double>(file.size());
  state.counters["decompressed_bytes"] = static_cast<double>(decompressed);
}
BENCHMARK(BM_ReadZstdVolume64Rgba16f)->Unit(benchmark::kMillisecond);

}  // namespace
