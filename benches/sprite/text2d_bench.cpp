// One unchanged Text2d of 1,000 to 128,000 bytes of prose (lines of 80 bytes), drawn by one 2D
// camera into a 1280 x 720 texture on lavapipe, and the memory a megabyte of it takes.
//   BM_UnchangedText2dFrame/N: whole frames once the text is laid out and drawn (main world,
//     extraction, render schedule, GPU finished); counters: the block's glyphs and the process
//     CPU time per frame.
//   BM_Text2dMegabyteFresh: in a fresh process, what laying out and drawing 1 MB in one Text2d
//     (three frames) raises the high-water mark by (VmHWM), per byte and per glyph.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "process_cpu.hpp"
#include "quorvel_text/quorvel_text.hpp"
#include "sprite_app.hpp"

namespace {

using sprite_test::SpriteApp;

std::string prose(std::size_t bytes) {
  static const char* words[] = {"lorem", "ipsum", "dolor", "sit", "amet,", "consectetur", "adipiscing", "elit."};
  std::string out;
  for (std::size_t i = 0, line = 0; out.size() < bytes; ++i) {
    out += words[i % 8];
    if (out.size() - line > 80) {
      out += '\n';
      line = out.size();
    } else {
      out += ' ';
    }
  }
  out.resize(bytes);
  return out;
}

std::size_t high_water_kb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::size_t(std::stoull(line.substr(6)));
  }
  return 0;
}

struct TextScene {
  std::unique_ptr<SpriteApp> s;
  quorvel_ecs::Entity text;
  explicit TextScene(std::size_t bytes) {
    s = std::make_unique<SpriteApp>(1280, 720, quorvel_color::color::LinearRgba{0, 0, 0, 1}, true,
                                    [](quorvel_app::App& app) { app.add_plugins(quorvel_text::TextPlugin{}); });
    quorvel_text::TextFont font;
    font.font_size = 12.0f;
    text = s->main().spawn(std::tuple{quorvel_text::Text2d{prose(bytes)}, font}).id();
    for (int i = 0; i < 3; ++i) s->frame(1);
  }
  std::size_t glyphs() { return s->main().get<quorvel_text::TextLayoutInfo>(text)->glyphs.size(); }
};

void BM_UnchangedText2dFrame(benchmark::State& state) {
  TextScene scene(std::size_t(state.range(0)));
  const gpu::Device& device = render_test::gpu_context().resources.device.gpu();
  const double cpu0 = bench_support::process_cpu_ms();
  for (auto _ : state) {
    scene.s->app.update();
    device.poll_wait();
  }
  state.counters["glyphs"] = double(scene.glyphs());
  state.counters["process_cpu_ms"] = (bench_support::process_cpu_ms() - cpu0) / double(state.iterations());
}
BENCHMARK(BM_UnchangedText2dFrame)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Arg(8000)
    ->Arg(16000)
    ->Arg(32000)
    ->Arg(64000)
    ->Arg(128000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Text2dMegabyteFresh(benchmark::State& state) {
  constexpr std::size_t kBytes = 1 << 20;
  for (auto _ : state) {
    SpriteApp warm(64, 64, quorvel_color::color::LinearRgba{0, 0, 0, 1}, true,
                   [](quorvel_app::App& app) { app.add_plugins(quorvel_text::TextPlugin{}); });
    warm.frame(2);  // the GPU, its pipelines and the font in place before the mark is read
    const std::size_t before = high_water_kb();
    TextScene scene(kBytes);
    const std::size_t raised = (high_water_kb() - before) * 1024;
    state.counters["hwm_bytes_per_byte"] = double(raised) / double(kBytes);
    state.counters["hwm_bytes_per_glyph"] = double(raised) / double(scene.glyphs());
    state.counters["glyphs"] = double(scene.glyphs());
  }
}
BENCHMARK(BM_Text2dMegabyteFresh)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
