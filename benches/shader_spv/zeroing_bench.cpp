// Compute pipeline creation on lavapipe, with its first dispatch (where the driver compiles
// what it put off), for an entry point whose workgroup array is zeroed before use, by the
// array's size in bytes (zeroing on, then off). Each pipeline's module holds a value of its own,
// in every run, so no driver cache answers for an earlier one.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "bench_gpu.hpp"
#include "shader/wgsl/parse.hpp"
#include "shader_gpu/shader_gpu.hpp"

namespace {

std::string source(int64_t bytes, uint64_t salt) {
  return "var<workgroup> w: array<u32, " + std::to_string(bytes / 4) +
         ">;\n"
         "@group(0) @binding(0) var<storage, read_write> out: array<u32>;\n"
         "@compute @workgroup_size(64)\n"
         "fn main(@builtin(local_invocation_index) li: u32) {\n"
         "  w[li] += li;\n"
         "  workgroupBarrier();\n"
         "  out[li] = w[63u - li] + " +
         std::to_string(salt) + "u;\n}\n";
}

void BM_ZeroedWorkgroupArrayPipeline(benchmark::State& state) {
  static bool installed = (shader_gpu::install_ir_translator(), true);
  (void)installed;
  auto& g = bench_support::bench_gpu(false);
  const int64_t bytes = state.range(0);
  gpu::IrTranslationOptions options;
  options.zero_initialize_workgroup_memory = state.range(1) != 0;
  auto bgl = g.device.create_bind_group_layout(
      {.label = "out", .entries = {gpu::BindGroupLayoutEntry::storage(0, gpu::ShaderStages::COMPUTE, false)}});
  auto layout = g.device.create_pipeline_layout({.label = "out", .bind_group_layouts = {bgl}});
  static uint64_t salt = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) % 1000000000u;
  auto out = g.device.create_buffer({.label = "out", .size = 256, .usage = gpu::BufferUsages::STORAGE});
  auto group = g.device.create_bind_group({"out", bgl, {{0, gpu::BufferBinding{out}}}});
  for (auto _ : state) {
    state.PauseTiming();
    auto m = shader::wgsl::parse(source(bytes, ++salt));
    if (!m.is_ok()) {
      state.SkipWithError(m.error().message.c_str());
      return;
    }
    auto module = shader_gpu::create_shader_module(g.device, "zeroing", std::move(m.value()));
    state.ResumeTiming();
    g.device.push_error_scope(gpu::ErrorFilter::Validation);
    auto pipe = g.device.create_compute_pipeline({"zeroing", layout, {module, "main", options}});
    if (auto err = g.device.pop_error_scope()) {
      state.SkipWithError(err->message.c_str());
      return;
    }
    auto enc = g.device.create_command_encoder("zeroing");
    {
      auto pass = enc.begin_compute_pass();
      pass.set_pipeline(pipe);
      pass.set_bind_group(0, group);
      pass.dispatch_workgroups(1);
      pass.end();
    }
    g.queue.submit(enc.finish());
    g.device.poll_wait();
  }
}
BENCHMARK(BM_ZeroedWorkgroupArrayPipeline)
    ->ArgNames({"bytes", "zeroed"})
    ->ArgsProduct({{1024, 4096, 16384, 32768}, {1, 0}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
