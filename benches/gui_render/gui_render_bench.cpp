// The render world's CPU time for one GUI frame of 300 widgets (the tool panel's size) on
// lavapipe: extraction (the copy out of the context), preparation (buffer writes, draw list)
// and recording (one render pass, finished). The frame is built once; building it is the GUI
// library's own cost. Submission and the GPU's work are left out of the timing.
#include <benchmark/benchmark.h>

#include <string>

#include "gui/ui.hpp"
#include "benches/pipeline/bench_gpu.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_gui/render.hpp"
#include "quorvel_render/render_resource/shader.hpp"

namespace bench {

namespace rr = quorvel_render::render_resource;
using quorvel_gui::render::ExtractedGuiFrame;
using quorvel_gui::render::PreparedGuiTarget;
using quorvel_gui::render::ResolvedTarget;

Gpu& gpu_device() { return gpu_device("gui bench"); }

// 300 widgets of the panel's kinds in one window: sliders, drags, checkboxes, buttons, combos,
// radio buttons, progress bars, labels, headings and separators, some in rows.
void panel(gui::Ui& ui, int& widgets) {
  static double values[60] = {};
  static bool flags[40] = {};
  static int choice = 0;
  static int counts[20] = {};
  gui::WindowOptions options;
  options.id = "panel";
  options.default_pos = {10, 10};
  options.has_default_pos = true;
  options.default_size = {720, 1400};
  ui.window("Panel", options, [&](gui::Ui& ui) {
    for (int group = 0; group < 20; ++group) {
      ui.heading("Group " + std::to_string(group));
      ++widgets;
      for (int i = 0; i < 3; ++i) {
        gui::SliderOptions s;
        s.step = 0.01;
        s.suffix = " m";
        ui.slider("slider" + std::to_string(group * 3 + i), values[group * 3 + i], 0.0, 10.0, s);
        ++widgets;
      }
      ui.horizontal([&](gui::Ui& ui) {
        ui.checkbox("on##" + std::to_string(group), flags[group]);
        ui.button("Reset##" + std::to_string(group));
        ui.radio_value(choice, group, "pick##" + std::to_string(group));
        widgets += 3;
      });
      gui::DragOptions d;
      d.speed = 0.1;
      ui.drag("drag" + std::to_string(group), values[group], d);
      ui.combo("mode##" + std::to_string(group), "", "Linear", 120, [](gui::Ui&) {});
      ui.progress_bar(float(group) / 20.0f, "progress");
      ui.label("A line of plain text that says what this group does.");
      ui.weak("weak text");
      ui.separator();
      ui.selectable("entry##" + std::to_string(group), group == choice);
      ui.slider_int("count##" + std::to_string(group), counts[group], 0, 100);
      widgets += 8;
    }
  });
}

void BM_ExtractPrepareRecord300Widgets(benchmark::State& state) {
  Gpu& g = gpu_device();
  quorvel_ecs::World world;
  world.insert_resource(g.device);
  const auto gui_pipeline = quorvel_gui::render::GuiPipeline::from_world(world);
  rr::pipeline_cache::PipelineCache cache(g.device, g.adapter, true);
  cache.set_shader(
      rr::shader::internal_shader_id(quorvel_gui::render::GUI_SHADER_HANDLE),
      rr::shader::Shader::from_wgsl(rr::shader::ShaderText::from_static(quorvel_gui::render::GUI_WGSL), "gui.wgsl"));
  quorvel_gui::render::SpecializedGuiPipelines pipelines;

  auto ctx = gui::Context::create({}).expect("a GUI context");
  ctx.set_display_size(1280, 1440);
  int widgets = 0;
  for (int i = 0; i < 3; ++i) {  // a few frames so the window settles its size
    widgets = 0;
    ctx.begin_frame(1.0 / 60);
    panel(ctx.ui(), widgets);
    (void)ctx.end_frame();
  }

  const gpu::TextureFormat format = gpu::TextureFormat::Rgba8UnormSrgb;
  auto texture = g.device.create_texture(
      {"target", {1280, 1440, 1}, 1, 1, gpu::TextureDimension::D2, format, gpu::TextureUsages::RENDER_ATTACHMENT, {}});
  auto view = texture.create_view();
  const ResolvedTarget resolved{&view, format, 1280, 1440};
  ExtractedGuiFrame frame;
  PreparedGuiTarget target;
  std::vector<std::byte> scratch;
  auto one = [&] {
    quorvel_gui::render::extract_frame(ctx, &target, frame);
    quorvel_gui::render::prepare_target(g.device, g.queue, cache, pipelines, gui_pipeline, frame, resolved, target,
                                        scratch);
    gpu::CommandEncoder encoder = g.device.create_command_encoder("gui");
    quorvel_gui::render::record_target(target, resolved, *cache.get_render_pipeline(*target.pipeline), encoder,
                                       g.device.limits());
    return encoder.finish();
  };
  g.queue.submit(std::span<const gpu::CommandBuffer>{std::vector{one()}});  // the pipeline is made here, untimed
  g.device.gpu().poll_wait();
  for (auto _ : state) {
    gpu::CommandBuffer buffer = one();
    state.PauseTiming();
    g.queue.gpu().submit(buffer);
    g.device.gpu().poll_wait();
    state.ResumeTiming();
  }
  state.counters["widgets"] = widgets;
  state.counters["vertices"] = double(frame.output.vertices.size());
  state.counters["draws"] = double(target.draws.size());
}
// Each timed run waits for lavapipe outside the timing, so a fixed count keeps the run short.
BENCHMARK(BM_ExtractPrepareRecord300Widgets)->Unit(benchmark::kMicrosecond)->Iterations(300);

}  // namespace bench
