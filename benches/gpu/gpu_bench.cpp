// GPU layer costs on lavapipe: per-draw recording with bind group changes, fresh bind groups
// every frame, pipeline creation from a cached module, and a clear-and-present loop at 1280x720.

#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench_gpu.hpp"
#include "gpu/gpu.hpp"
#include "solid_frag.h"
#include "triangle_vert.h"

#include <X11/Xlib.h>

namespace {

// Times command recording, bind group and pipeline creation, and presentation through the gpu
// layer, all on the one context this function returns. The first three benchmarks build a small
// pipeline from module() and solid_pipeline_desc() before their timed loop, while the last only
// clears a window's surface. The two draw benchmarks pause the timer while they wait for the GPU,
// so what they report is mostly recording and submitting. Waits also come before the resources or
// the window used by submitted work go away.
bench_support::Gpu& gpu_ctx() { return bench_support::bench_gpu(false); }

// N is deduced from the array, so the word count cannot disagree with the shader. A pointer would
// not match this parameter.
template <size_t N>
gpu::ShaderModule module(const uint32_t (&words)[N]) {
  return gpu_ctx().device.create_shader_module({.label = "bench", .spirv = std::vector<uint32_t>(words, words + N)});
}

gpu::RenderPipelineDescriptor solid_pipeline_desc(const gpu::BindGroupLayout& bgl, const gpu::ShaderModule& vs,
                                                  const gpu::ShaderModule& fs, gpu::TextureFormat format) {
  gpu::RenderPipelineDescriptor d;
  d.label = "solid";
  // bgl is the only entry, so it becomes group 0, the index the draw loops pass to set_bind_group.
  d.layout = gpu_ctx().device.create_pipeline_layout({.label = "solid", .bind_group_layouts = {bgl}});
  d.vertex.module = vs;
  // The format has to agree with that of the colour attachment the pipeline draws into.
  d.fragment = gpu::FragmentState{fs, "main", {gpu::ColorTargetState{format}}};
  return d;
}

void BM_DrawsWithBindGroupChange(benchmark::State& state) {
  auto& g = gpu_ctx();
  const int draws = 10000;
  auto bgl = g.device.create_bind_group_layout(
      {.label = "u", .entries = {gpu::BindGroupLayoutEntry::uniform(0, gpu::ShaderStages::FRAGMENT)}});
  auto pipe = g.device.create_render_pipeline(
      solid_pipeline_desc(bgl, module(triangle_vert), module(solid_frag), gpu::TextureFormat::Rgba8Unorm));
  // A few hundred distinct bind groups over one buffer, cycled through.
  auto ub = g.device.create_buffer({.label = "uniforms", .size = 256 * 256, .usage = gpu::BufferUsages::UNIFORM});
  std::vector<gpu::BindGroup> groups;
  for (uint64_t i = 0; i < 256; ++i)
    groups.push_back(g.device.create_bind_group(
        {.label = "g", .layout = bgl, .entries = {{0, gpu::BufferBinding{ub, i * 256, 16}}}}));
  gpu::TextureDescriptor td;
  td.label = "target";
  td.size = {64, 64, 1};
  td.usage = gpu::TextureUsages::RENDER_ATTACHMENT;
  auto target = g.device.create_texture(td);
  auto view = target.create_view();
  for (auto _ : state) {
    auto enc = g.device.create_command_encoder("draws");
    {
      gpu::RenderPassColorAttachment a;
      a.view = view;
      auto pass = enc.begin_render_pass({.label = "draws", .color_attachments = {a}});
      pass.set_pipeline(pipe);
      for (int i = 0; i < draws; ++i) {
        // The mask wraps the index, so draw 256 uses group 0 again. It works only while the number
        // of groups is a power of two. Neighbouring draws always differ in group, so no bind
        // repeats the one before.
        pass.set_bind_group(0, groups[i & 255]);
        pass.draw(3);
      }
      pass.end();
    }
    g.queue.submit(enc.finish());
    state.PauseTiming();
    // Waiting in every iteration also means the next recording starts with no earlier work
    // pending.
    g.device.poll_wait();  // the CPU driver's rasterising is not the layer's cost
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * draws);
  // A rate that is inverted gives seconds per draw: 100 iterations of 10,000 draws in one second
  // give 1e-6, one microsecond. kIs1000 selects decimal prefixes for printing.
  state.counters["us_per_draw"] =
      benchmark::Counter(double(state.iterations()) * draws, benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                         benchmark::Counter::kIs1000);
}
BENCHMARK(BM_DrawsWithBindGroupChange)->Unit(benchmark::kMillisecond)->UseRealTime();

// Per-frame bind groups made, bound and dropped with two frames in flight: their sets come
// back from the frames the GPU has finished.
void BM_FreshBindGroupsPerFrame(benchmark::State& state) {
  auto& g = gpu_ctx();
  const int groups = 500;
  auto bgl = g.device.create_bind_group_layout(
      {.label = "u", .entries = {gpu::BindGroupLayoutEntry::uniform(0, gpu::ShaderStages::FRAGMENT)}});
  auto pipe = g.device.create_render_pipeline(
      solid_pipeline_desc(bgl, module(triangle_vert), module(solid_frag), gpu::TextureFormat::Rgba8Unorm));
  auto ub = g.device.create_buffer({.label = "uniforms", .size = 256 * 256, .usage = gpu::BufferUsages::UNIFORM});
  gpu::TextureDescriptor td;
  td.label = "target";
  td.size = {16, 16, 1};
  td.usage = gpu::TextureUsages::RENDER_ATTACHMENT;
  auto view = g.device.create_texture(td).create_view();
  std::vector<gpu::SubmissionIndex> in_flight;
  for (auto _ : state) {
    auto enc = g.device.create_command_encoder("frame");
    {
      gpu::RenderPassColorAttachment a;
      a.view = view;
      auto pass = enc.begin_render_pass({.label = "frame", .color_attachments = {a}});
      pass.set_pipeline(pipe);
      // i % 256 * 256 groups as (i % 256) * 256, so i = 300 binds offset 44 * 256 = 11,264.
      // Offsets repeat after 256 draws, but each draw still makes a new bind group.
      for (uint64_t i = 0; i < groups; ++i) {
        pass.set_bind_group(
            0, g.device.create_bind_group(
                   {.label = "g", .layout = bgl, .entries = {{0, gpu::BufferBinding{ub, i % 256 * 256, 16}}}}));
        pass.draw(3);
      }
      pass.end();
    }
    in_flight.push_back(g.queue.submit(enc.finish()));
    // Frames 1 and 2 go through without a wait. Frame 3 makes the list three long, so frame 1 is
    // waited for and removed, leaving two in flight from then on.
    if (in_flight.size() > 2) {
      state.PauseTiming();  // the CPU driver's rasterising is not the layer's cost
      g.device.poll_wait(in_flight.front());
      state.ResumeTiming();
      in_flight.erase(in_flight.begin());
    }
  }
  // Up to two frames are still pending when the loop ends. They finish here, before the buffer and
  // pipeline they use go out of scope.
  g.device.poll_wait();
  state.SetItemsProcessed(state.iterations() * groups);
}
BENCHMARK(BM_FreshBindGroupsPerFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RenderPipelineFromCachedModule(benchmark::State& state) {
  auto& g = gpu_ctx();
  auto bgl = g.device.create_bind_group_layout(
      {.label = "u", .entries = {gpu::BindGroupLayoutEntry::uniform(0, gpu::ShaderStages::FRAGMENT)}});
  // Modules, layout and descriptor are made once, so the loop times pipeline creation alone.
  auto vs = module(triangle_vert);
  auto fs = module(solid_frag);
  auto desc = solid_pipeline_desc(bgl, vs, fs, gpu::TextureFormat::Rgba8Unorm);
  g.device.create_render_pipeline(desc);  // warms the driver's pipeline cache
  for (auto _ : state) benchmark::DoNotOptimize(g.device.create_render_pipeline(desc));
}
BENCHMARK(BM_RenderPipelineFromCachedModule)->Unit(benchmark::kMillisecond);

void BM_ClearAndPresent1280x720(benchmark::State& state) {
  // Static, so the connection is opened once and reused when the benchmark function is called
  // again with another iteration count.
  static Display* display = XOpenDisplay(nullptr);
  if (!display) {
    state.SkipWithError("no X display");
    return;
  }
  auto& g = gpu_ctx();
  ::Window window = XCreateSimpleWindow(display, RootWindow(display, DefaultScreen(display)), 0, 0, 1280, 720, 0, 0, 0);
  XMapWindow(display, window);
  // Waits until the X server has handled the create and map requests, so the window exists before
  // a surface is made on it.
  XSync(display, False);
  {
    // The surface lives in this inner scope so that it is destroyed before XDestroyWindow takes
    // its window away.
    auto surface = g.instance.create_surface(display, window);
    auto caps = surface->get_capabilities(g.adapter);
    gpu::SurfaceConfiguration config;
    config.format = caps.formats[0];
    config.width = 1280;
    config.height = 720;
    // Without vsync the loop is not meant to be held to the display's refresh rate.
    config.present_mode = gpu::PresentMode::AutoNoVsync;
    surface->configure(g.device, config);
    int frame = 0;
    for (auto _ : state) {
      auto got = surface->get_current_texture();
      if (got.is_err()) {
        state.SkipWithError("acquire failed");
        break;
      }
      auto tex = std::move(got).value();
      auto enc = g.device.create_command_encoder("frame");
      {
        gpu::RenderPassColorAttachment a;
        a.view = tex.texture.create_view();
        // Red alternates between 0 and 1, so successive frames differ on screen.
        a.clear_value = {double(frame++ & 1), 0.2, 0.4, 1.0};
        auto pass = enc.begin_render_pass({.label = "clear", .color_attachments = {a}});
        pass.end();
      }
      // The clear is submitted before present, which hands the image over for display.
      g.queue.submit(enc.finish());
      tex.present();
    }
    // The GPU has to be done with the last frames before the surface and window are destroyed.
    g.device.poll_wait();
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  }
  XDestroyWindow(display, window);
  XSync(display, False);
}
BENCHMARK(BM_ClearAndPresent1280x720)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
