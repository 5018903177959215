// As the show's overlay: a multisampled HDR 3D camera with bloom and tonemapping, then three
// multisampled HDR 2D cameras that clear nothing, each drawing the same semi-transparent sprite
// over what the cameras before it left, into one 1280 x 720 texture on lavapipe.
//   BM_OverlayFrame/1: as the engine draws it (each later overlay camera writes back and
//     resolves only around the sprite); /0: with a check that says every 2D view draws without
//     bounds, so every write-back and resolve covers the whole picture.
// Counters: frames per second and the process CPU time per frame (lavapipe's threads).
// OVERLAY_CALLGRIND=1 counts only the timed frames under callgrind (--instr-atstart=no), three
// to an iteration.
#include <benchmark/benchmark.h>
#include <valgrind/callgrind.h>

#include <cstdlib>

#include "process_cpu.hpp"
#include "quorvel_core_pipeline/bloom/bloom.hpp"
#include "quorvel_core_pipeline/core_3d.hpp"
#include "quorvel_core_pipeline/core_2d.hpp"
#include "quorvel_core_pipeline/idle_view.hpp"
#include "quorvel_core_pipeline/tonemapping/tonemapping.hpp"
#include "quorvel_render/view/msaa.hpp"
#include "sprite_app.hpp"

namespace {

using sprite_test::SpriteApp;

std::unique_ptr<SpriteApp> make_app(bool bounded) {
  auto s = std::make_unique<SpriteApp>(1280, 720);
  using quorvel_render::camera::Camera;
  // The app's own camera becomes the first overlay camera; the 3D camera goes before it.
  Camera* first = s->main().get_mut<Camera>(s->camera);
  first->order = 2;
  first->hdr = true;
  first->clear_color = quorvel_render::camera::clear_color::ClearColorConfig::none();
  s->main().entity_mut(s->camera).insert(std::tuple{quorvel_render::view::Msaa::Sample4});
  Camera scene;
  scene.order = 0;
  scene.hdr = true;
  scene.target = quorvel_render::camera::RenderTarget::texture_view({1});
  scene.clear_color = quorvel_render::camera::clear_color::ClearColorConfig::custom(
      quorvel_color::color::Color(quorvel_color::color::LinearRgba{0.4f, 0.2f, 0.9f, 1.0f}));
  s->main().spawn(std::tuple{quorvel_core_pipeline::core_3d::Camera3d{}, scene, quorvel_render::view::Msaa::Sample4,
                             quorvel_core_pipeline::tonemapping::Tonemapping::TonyMcMapface,
                             quorvel_core_pipeline::bloom::Bloom{}});
  for (std::int64_t order : {3, 4}) {
    Camera c;
    c.order = order;
    c.hdr = true;
    c.target = quorvel_render::camera::RenderTarget::texture_view({1});
    c.clear_color = quorvel_render::camera::clear_color::ClearColorConfig::none();
    s->main().spawn(std::tuple{quorvel_core_pipeline::core_2d::Camera2d{}, c, quorvel_render::view::Msaa::Sample4});
  }
  std::vector<sprite_test::Rgba8> texels(64 * 64, {230, 200, 160, 255});
  quorvel_sprite::Sprite sprite = quorvel_sprite::Sprite::from_image(s->image(64, 64, texels));
  sprite.custom_size = quorvel_sprite::Vec2{400, 400};
  sprite.color = quorvel_color::color::LinearRgba{1.0f, 1.0f, 1.0f, 0.6f};
  s->spawn(sprite, {380, 0, 0});
  if (!bounded)
    quorvel_core_pipeline::idle_view::add_draw_check(s->rw(), quorvel_core_pipeline::core_2d::Core2d{}.intern(),
                                                     [](const quorvel_ecs::World&, quorvel_ecs::Entity) { return true; });
  for (int i = 0; i < 6; ++i) s->frame(1);
  return s;
}

void BM_OverlayFrame(benchmark::State& state) {
  auto s = make_app(state.range(0) != 0);
  const gpu::Device& device = render_test::gpu_context().resources.device.gpu();
  const bool callgrind = std::getenv("OVERLAY_CALLGRIND") != nullptr;
  const double cpu0 = bench_support::process_cpu_ms();
  if (callgrind) CALLGRIND_START_INSTRUMENTATION;
  // Under callgrind an iteration takes tens of seconds: a few frames each, as one.
  const int frames_per_iteration = callgrind ? 3 : 1;
  for (auto _ : state) {
    for (int i = 0; i < frames_per_iteration; ++i) {
      s->app.update();
      device.poll_wait();
    }
  }
  if (callgrind) CALLGRIND_STOP_INSTRUMENTATION;
  const double frames = double(state.iterations()) * frames_per_iteration;
  state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  state.counters["frames"] = frames;
  state.counters["process_cpu_ms"] = (bench_support::process_cpu_ms() - cpu0) / frames;
}
BENCHMARK(BM_OverlayFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
