// What 1 MB of prose (lines of 80 bytes) in one interface Text, 1,280 px wide, raises a fresh
// process's high-water mark by (VmHWM) once it is laid out and drawn (four frames), per byte and
// per glyph, over a 1280 x 720 texture on lavapipe.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "text_resources.hpp"
#include "ui_render_app.hpp"

namespace {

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

void BM_UiTextMegabyteFresh(benchmark::State& state) {
  constexpr std::size_t kBytes = 1 << 20;
  for (auto _ : state) {
    ui_render_test::UiRenderApp s(1280, 720);
    ui_test_support::insert_text_resources(s.main());
    s.frame(2);  // the GPU and its pipelines in place before the mark is read
    const std::size_t before = high_water_kb();
    quorvel_ui::ui_node::Node node;
    node.width = quorvel_ui::Val::px(1280.0f);
    const quorvel_ecs::Entity text = s.spawn(node, quorvel_ui::Text{prose(kBytes)});
    s.frame(4);
    const std::size_t raised = (high_water_kb() - before) * 1024;
    const double glyphs = double(s.main().get<quorvel_text::TextLayoutInfo>(text)->glyphs.size());
    state.counters["hwm_bytes_per_byte"] = double(raised) / double(kBytes);
    state.counters["hwm_bytes_per_glyph"] = glyphs > 0 ? double(raised) / glyphs : 0.0;
    state.counters["glyphs"] = glyphs;
  }
}
BENCHMARK(BM_UiTextMegabyteFresh)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
