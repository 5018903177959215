// The conversions transform propagation performs per entity: a local affine from scale,
// rotation and translation, and its composition with the parent's affine.
#include <benchmark/benchmark.h>

#include <vector>

#include "quorvel_math/quorvel_math.hpp"

using namespace quorvel_math;

namespace {

// Input length, output length and reported item count all come from this one value, so index i
// stays in range in both vectors.
constexpr int kCount = 100'000;

struct Local {
  Vec3 scale;
  Quat rotation;
  Vec3 translation;
};

// Every entity gets a different transform, with scale.x running from 1.0 to just under 2.0: the
// last index, 99,999, gives 1.99999.
std::vector<Local> make_locals() {
  std::vector<Local> locals;
  locals.reserve(kCount);
  for (int i = 0; i < kCount; ++i) {
    const float f = static_cast<float>(i);
    locals.push_back({Vec3{1.0f + f * 1e-5f, 1.0f, 2.0f},
                      Quat::from_euler(EulerRot::XYZ, f * 1e-3f, f * 2e-3f, f * 3e-3f), Vec3{f, -f, 0.5f * f}});
  }
  return locals;
}

// Inputs and output are allocated before the timed loop. Each result depends only on its own
// index, unlike in BM_ComposeChain.
void BM_LocalAffine(benchmark::State& state) {
  const std::vector<Local> locals = make_locals();
  std::vector<Affine3A> out(kCount);
  for (auto _ : state) {
    for (int i = 0; i < kCount; ++i) {
      out[i] = Affine3A::from_scale_rotation_translation(locals[i].scale, locals[i].rotation, locals[i].translation);
    }
    // Exposing the pointer and then clobbering memory makes the compiler treat the writes to out
    // as observed, otherwise it could drop them.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_LocalAffine);

void BM_ComposeChain(benchmark::State& state) {
  const std::vector<Local> locals = make_locals();
  std::vector<Affine3A> out(kCount);
  for (auto _ : state) {
    // Starts again at identity so each pass repeats the same chain, in which every product needs
    // the previous one.
    Affine3A parent = Affine3A::IDENTITY;
    for (int i = 0; i < kCount; ++i) {
      parent = parent *
               Affine3A::from_scale_rotation_translation(locals[i].scale, locals[i].rotation, locals[i].translation);
      out[i] = parent;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_ComposeChain);

void BM_Mat4Inverse(benchmark::State& state) {
  // The projection factor means the last row is not 0, 0, 0, 1, so this needs a full 4x4 inverse.
  const Mat4 m = Mat4::perspective_infinite_reverse_rh(1.0f, 1.5f, 0.1f) *
                 Mat4::from_scale_rotation_translation({1, 2, 3}, Quat::from_rotation_y(0.3f), {4, 5, 6});
  for (auto _ : state) {
    Mat4 inv = m.inverse();
    benchmark::DoNotOptimize(inv);
  }
}
BENCHMARK(BM_Mat4Inverse);

}  // namespace
