// UASTC 4x4 to RGBA32 for a 2048x2048 picture: through the slice transcoder, and into a kept
// buffer on one thread and split by rows of blocks over 8 threads. The blocks are the committed test files' blocks,
// repeated, so every common mode is in the mix.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "basis/transcoder.hpp"

namespace {

constexpr uint32_t kSize = 2048, kBlocks = kSize / 4;

std::vector<uint8_t> make_slice() {
  std::vector<uint8_t> pool;
  for (const char* name : {"uastc_noisy_l3", "uastc_la_l4", "uastc_la", "uastc_rgba", "uastc_rgb_l0", "uastc_rgb_l4"}) {
    std::ifstream in(std::string(QUORVEL_BASIS_DATA) + "/" + name + ".basis", std::ios::binary);
    std::vector<uint8_t> f{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    basis::Transcoder t;
    if (!t.validate_header(f)) continue;
    // Level 0 of image 0 is the first slice's data; its offset is in the first slice description.
    const size_t desc = f[65] | f[66] << 8 | f[67] << 16 | size_t(f[68]) << 24;
    const size_t ofs = f[desc + 13] | f[desc + 14] << 8 | f[desc + 15] << 16 | size_t(f[desc + 16]) << 24;
    const auto info = *t.level_info(0, 0);
    pool.insert(pool.end(), f.begin() + ofs, f.begin() + ofs + size_t(info.blocks_x) * info.blocks_y * 16);
  }
  std::vector<uint8_t> slice(size_t(kBlocks) * kBlocks * 16);
  const size_t pool_blocks = pool.size() / 16;
  for (size_t b = 0; b < size_t(kBlocks) * kBlocks; ++b)
    std::memcpy(&slice[b * 16], &pool[((b * 7919) % pool_blocks) * 16], 16);
  return slice;
}

void run(benchmark::State& state, uint32_t threads) {
  const auto slice = make_slice();
  std::vector<uint8_t> out(size_t(kSize) * kSize * 4);
  for (auto _ : state) {
    if (!basis::transcode_uastc_to_rgba(slice, kBlocks, kBlocks, kSize, kSize, out, threads))
      state.SkipWithError("transcode failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["Mpx/s"] =
      benchmark::Counter(double(kSize) * kSize * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

// The engine's road: the whole level through the slice transcoder, a fresh vector each time.
void BM_UastcSliceToRgba_1Thread(benchmark::State& state) {
  const auto slice = make_slice();
  for (auto _ : state) {
    auto r = basis::transcode_uastc_slice(slice, kBlocks, kBlocks, true, kSize, kSize, basis::BlockFormat::RGBA32);
    if (r.is_err()) state.SkipWithError("transcode failed");
    benchmark::DoNotOptimize(r);
  }
  state.counters["Mpx/s"] =
      benchmark::Counter(double(kSize) * kSize * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

// BC7, the target a GPU with only BC formats gets: a fit per block, so far slower than RGBA32.
void BM_UastcSliceToBc7_1Thread(benchmark::State& state) {
  const auto slice = make_slice();
  for (auto _ : state) {
    auto r = basis::transcode_uastc_slice(slice, kBlocks, kBlocks, true, kSize, kSize, basis::BlockFormat::BC7);
    if (r.is_err()) state.SkipWithError("transcode failed");
    benchmark::DoNotOptimize(r);
  }
  state.counters["Mpx/s"] =
      benchmark::Counter(double(kSize) * kSize * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

// ETC2 RGBA, the target a GPU with only ETC2 gets: our own colour and alpha fit per block.
void BM_UastcSliceToEtc2_1Thread(benchmark::State& state) {
  const auto slice = make_slice();
  for (auto _ : state) {
    auto r = basis::transcode_uastc_slice(slice, kBlocks, kBlocks, true, kSize, kSize, basis::BlockFormat::ETC2_RGBA);
    if (r.is_err()) state.SkipWithError("transcode failed");
    benchmark::DoNotOptimize(r);
  }
  state.counters["Mpx/s"] =
      benchmark::Counter(double(kSize) * kSize * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void BM_UastcToRgba_1Thread(benchmark::State& state) { run(state, 1); }
void BM_UastcToRgba_8Threads(benchmark::State& state) { run(state, 8); }

}  // namespace

BENCHMARK(BM_UastcSliceToRgba_1Thread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UastcSliceToBc7_1Thread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UastcSliceToEtc2_1Thread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UastcToRgba_1Thread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UastcToRgba_8Threads)->Unit(benchmark::kMillisecond)->UseRealTime();
