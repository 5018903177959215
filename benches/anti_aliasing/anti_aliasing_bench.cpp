// A 3D camera in a 1280x720 X window (run under Xvfb) drawing its clear colour under the 2D
// camera's square, with one effect at a time: none, FXAA, contrast-adaptive sharpening, SMAA
// (three passes) or a cube-map sky. A flat colour has no edges, so the anti-aliasing passes
// are also run over a sky of small hard-edged checks seen at a slant, whose edges make them
// search; their cost there is the frame less the frame with that sky alone. Reported per
// frame: the wall time; an effect's cost is its frame time less the frame without any. Also
// reported: the process's CPU time per frame, all threads together.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "process_cpu.hpp"
#include "frame_app.hpp"
#include "quorvel_asset/assets.hpp"
#include "quorvel_core_pipeline/contrast_adaptive_sharpening/contrast_adaptive_sharpening.hpp"
#include "quorvel_core_pipeline/fxaa/fxaa.hpp"
#include "quorvel_core_pipeline/skybox/skybox.hpp"
#include "quorvel_core_pipeline/smaa/smaa.hpp"
#include "quorvel_tasks/usages.hpp"

namespace {

using bench_support::process_cpu_ms;

void init_pools() {
  using namespace quorvel_tasks::usages;
  using quorvel_tasks::task_pool::TaskPoolBuilder;
  (void)ComputeTaskPool::get_or_init([] { return TaskPoolBuilder{}.build(); });
  (void)AsyncComputeTaskPool::get_or_init([] { return TaskPoolBuilder{}.build(); });
  (void)IoTaskPool::get_or_init([] { return TaskPoolBuilder{}.build(); });
}

// Six 64x64 RGBA8 faces viewed as a cube.
quorvel_image::image::Image cube_of(std::vector<std::uint8_t> texels) {
  auto image = quorvel_image::image::Image::new_image({64, 64, 6}, gpu::TextureDimension::D2, std::move(texels),
                                                      gpu::TextureFormat::Rgba8Unorm,
                                                      quorvel_asset::render_asset::RenderAssetUsages::all());
  gpu::TextureViewDescriptor view;
  view.dimension = gpu::TextureViewDimension::Cube;
  image.texture_view_descriptor = view;
  return image;
}

// A 64x64 cube map whose faces are six shades.
quorvel_image::image::Image cube_image() {
  std::vector<std::uint8_t> texels;
  for (int face = 0; face < 6; ++face)
    for (int i = 0; i < 64 * 64; ++i)
      for (std::uint8_t v : {std::uint8_t(40 * face), std::uint8_t(255 - 40 * face), std::uint8_t(128), std::uint8_t(255)})
        texels.push_back(v);
  return cube_of(std::move(texels));
}

// Faces of 4x4-texel checks in two shades far apart, read without filtering so their sides
// stay hard edges.
quorvel_image::image::Image checker_cube_image() {
  std::vector<std::uint8_t> texels;
  for (int face = 0; face < 6; ++face)
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        const bool light = ((x / 4) + (y / 4)) % 2 == 0;
        const std::uint8_t v = light ? std::uint8_t(230 - 10 * face) : std::uint8_t(20 + 10 * face);
        for (std::uint8_t c : {v, std::uint8_t(255 - v), std::uint8_t(v / 2 + 60), std::uint8_t(255)}) texels.push_back(c);
      }
  auto image = cube_of(std::move(texels));
  image.sampler = quorvel_image::image::ImageSampler::from_descriptor({});
  return image;
}

enum Effect : int { kNoEffect, kFxaa, kCas, kSmaa, kSky, kEdgeSky, kEdgeFxaa, kEdgeSmaa };

void BM_EffectFrame1280x720(benchmark::State& state) {
  Display* display = XOpenDisplay(nullptr);
  for (int attempt = 0; !display && attempt < 50; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    display = XOpenDisplay(nullptr);
  }
  if (!display) {
    state.SkipWithError("no X display (start Xvfb and set DISPLAY)");
    return;
  }
  init_pools();
  {
    quorvel_render::RenderPlugin render;
    render.compile_pipelines_synchronously = true;
    frame_app::FrameApp frame(std::move(render), display);
    while (frame.app->plugins_state() == quorvel_app::PluginsState::Adding) {
      quorvel_tasks::usages::tick_main_thread_task_executors();
    }
    frame.app->finish();
    frame.app->cleanup();
    const frame_app::Scene scene = frame.spawn(1280, 720, quorvel_color::color::LinearRgba{0.2f, 0.3f, 0.4f, 1}, true,
                                               quorvel_render::view::Msaa::Off, false);
    auto camera = frame.main().entity_mut(scene.camera_3d);
    switch (Effect(state.range(0))) {
      case kNoEffect: break;
      case kFxaa: camera.insert(std::tuple{quorvel_core_pipeline::fxaa::Fxaa{}}); break;
      case kCas: camera.insert(std::tuple{quorvel_core_pipeline::contrast_adaptive_sharpening::ContrastAdaptiveSharpening{}}); break;
      case kSmaa: camera.insert(std::tuple{quorvel_core_pipeline::smaa::Smaa{}}); break;
      case kSky: {
        auto& images = frame.main().resource<quorvel_asset::assets::Assets<quorvel_image::image::Image>>();
        quorvel_core_pipeline::skybox::Skybox sky;
        sky.image = images.add(cube_image());
        sky.brightness = 1000.0f;
        frame.main().entity_mut(scene.camera_3d).insert(std::tuple{sky});
        break;
      }
      case kEdgeSky:
      case kEdgeFxaa:
      case kEdgeSmaa: {
        auto& images = frame.main().resource<quorvel_asset::assets::Assets<quorvel_image::image::Image>>();
        quorvel_core_pipeline::skybox::Skybox sky;
        sky.image = images.add(checker_cube_image());
        sky.brightness = 1000.0f;
        sky.rotation = quorvel_math::Quat::from_rotation_y(0.4f) * quorvel_math::Quat::from_rotation_x(0.3f);
        auto edged = frame.main().entity_mut(scene.camera_3d);
        edged.insert(std::tuple{sky});
        if (Effect(state.range(0)) == kEdgeFxaa) edged.insert(std::tuple{quorvel_core_pipeline::fxaa::Fxaa{}});
        if (Effect(state.range(0)) == kEdgeSmaa) edged.insert(std::tuple{quorvel_core_pipeline::smaa::Smaa{}});
        break;
      }
    }
    for (int i = 0; i < 20; ++i) frame.app->update();
    const double cpu_before = process_cpu_ms();
    for (auto _ : state) frame.app->update();
    state.counters["cpu_ms"] = (process_cpu_ms() - cpu_before) / double(state.iterations());
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  }
  XCloseDisplay(display);
}
// The argument: none, FXAA, sharpening, SMAA, sky; then the checked sky alone, with FXAA and
// with SMAA.
BENCHMARK(BM_EffectFrame1280x720)->DenseRange(0, 7)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
