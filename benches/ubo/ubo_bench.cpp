// What a uniform read costs in a full-screen fragment pass on lavapipe: 16 floats read per
// pixel from a uniform buffer in several forms (binding with and without a dynamic offset,
// scalar fields or vec4s, constant or loop index, push constants, bounds checks on or off,
// flat varyings from the vertex stage), against the same arithmetic on literals.
// UBO_FRAMES=n fixes the iteration count, for instruction counts under callgrind
// (--instr-atstart=no: only the frame loop is counted). UBO_DUMP=dir writes each fragment
// SPIR-V; UBO_DUMP_JIT=dir writes the driver's anonymous executable pages for objdump.
// image_hash shows which variants draw the same image.

#include <benchmark/benchmark.h>
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "jit_dump.hpp"
#include "bench_gpu.hpp"
#include "gpu/gpu.hpp"
#include "shader/wgsl/parse.hpp"
#include "shader_gpu/shader_gpu.hpp"

namespace {

// The shared device is set up on the first call and reused by each variant. The IR translator goes
// in at the same time, so run must call this before it translates or creates a shader module.
bench_support::Gpu& gpu_ctx() {
  // The lambda spells out its reference return type because a deduced one would drop the reference
  // and return a copy.
  static bench_support::Gpu& g = [] () -> bench_support::Gpu& {
    auto& g = bench_support::bench_gpu(true);
    shader_gpu::install_ir_translator();
    return g;
  }();
  return g;
}

// One oversized triangle made from the vertex index alone, so no vertex buffer is bound: index 0
// gives (-1, -1), 1 gives (3, -1) and 2 gives (-1, 3), which covers the whole clip square.
const char* kVertex = R"(
@vertex fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
  let uv = vec2<f32>(f32((i << 1u) & 2u), f32(i & 2u));
  return vec4<f32>(uv * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Decides both the pipeline layout and what run binds before the draw; None leaves the layout
// empty.
enum class Bind { None, Static, Dynamic, Push };

struct Variant {
  const char* name;
  Bind bind;
  std::string decl;  // declarations
  std::string body;  // statements adding to `acc` with `s` in scope
  // Turns off the SPIR-V writer's buffer bounds checks for this variant; run leaves the other
  // policies at their defaults.
  bool unchecked = false;
  std::string shaders = {};  // whole module instead of decl + body
};

// Field i sits at byte 4 * i, so f15 is at 60 and the struct fills exactly the 64 bytes that run
// binds or pushes.
std::string fields16() {
  std::string s = "struct U {\n";
  for (int i = 0; i < 16; ++i) s += "  f" + std::to_string(i) + ": f32,\n";
  return s + "}\n";
}
// Each step multiplies the previous result by `s` and adds one field, so all sixteen reads reach
// the output and none can be dropped as dead.
std::string scalar_body(const char* var) {
  std::string s;
  for (int i = 0; i < 16; ++i) s += "  acc = acc * s + " + std::string(var) + ".f" + std::to_string(i) + ";\n";
  return s;
}
const std::string kVec4Struct = "struct U { a: vec4<f32>, b: vec4<f32>, c: vec4<f32>, d: vec4<f32>, }\n";
// This is not the polynomial of scalar_body: u.a.x ends up scaled by s^6, while f0 there is scaled
// by s^15. Hashes are therefore comparable between variants that share a body, not between these
// two forms.
const char* kVec4Body =
    "  let t = u.a * s + u.b;\n  let w = t * s + u.c;\n  let v = w * s + u.d;\n"
    "  acc = acc * s + v.x;\n  acc = acc * s + v.y;\n  acc = acc * s + v.z;\n  acc = acc * s + v.w;\n";
const std::string kArrStruct = "struct U { a: array<vec4<f32>, 4>, }\n";

std::vector<Variant> variants() {
  const std::string ub = "@group(0) @binding(0) var<uniform> u: U;\n";
  std::vector<Variant> v;
  v.push_back({"none", Bind::None, "", "  acc = acc * s + 0.5;\n"});
  std::string literals;
  // The same numbers as `values` in run, 0.03125 to 0.5. Multiples of 1/32 need at most five
  // decimals, so the six that to_string prints lose nothing. Change both places together, or this
  // stops being the literal twin of the scalar16 variants.
  for (int i = 0; i < 16; ++i) literals += "  acc = acc * s + " + std::to_string(0.03125 * (i + 1)) + ";\n";
  v.push_back({"const16", Bind::None, "", literals});
  v.push_back({"scalar16_static", Bind::Static, fields16() + ub, scalar_body("u")});
  v.push_back({"scalar16_dynamic", Bind::Dynamic, fields16() + ub, scalar_body("u")});
  v.push_back({"scalar16_static_unchecked", Bind::Static, fields16() + ub, scalar_body("u"), true});
  v.push_back({"scalar16_dynamic_unchecked", Bind::Dynamic, fields16() + ub, scalar_body("u"), true});
  v.push_back({"vec4x4_static", Bind::Static, kVec4Struct + ub, kVec4Body});
  v.push_back({"vec4x4_dynamic", Bind::Dynamic, kVec4Struct + ub, kVec4Body});
  v.push_back({"array_const_static", Bind::Static, kArrStruct + ub,
               "  let t = u.a[0] * s + u.a[1];\n  let w = t * s + u.a[2];\n  let v = w * s + u.a[3];\n"
               "  acc = acc * s + v.x + v.y + v.z + v.w;\n"});
  // Starting from zero, the first trip yields u.a[0] and the second u.a[0] * s + u.a[1], so this
  // computes what array_const_static does and differs only in its index being a loop variable.
  v.push_back({"array_loop_static", Bind::Static, kArrStruct + ub,
               "  var v = vec4<f32>(0.0);\n  for (var i = 0u; i < 4u; i++) { v = v * s + u.a[i]; }\n"
               "  acc = acc * s + v.x + v.y + v.z + v.w;\n"});
  // The four one_at variants keep the struct and the binding size and change only the byte offset
  // of their single read, 0 or 60, and the kind of binding.
  v.push_back({"one_at_0_static", Bind::Static, fields16() + ub, "  acc = acc * s + u.f0;\n"});
  v.push_back({"one_at_60_static", Bind::Static, fields16() + ub, "  acc = acc * s + u.f15;\n"});
  v.push_back({"one_at_0_dynamic", Bind::Dynamic, fields16() + ub, "  acc = acc * s + u.f0;\n"});
  v.push_back({"one_at_60_dynamic", Bind::Dynamic, fields16() + ub, "  acc = acc * s + u.f15;\n"});
  const std::string pc = "var<push_constant> u: U;\n";
  // WGSL wants enable directives ahead of all declarations, so this one leads `decl`, and
  // fragment_source must keep `decl` first in the module.
  v.push_back({"scalar16_push", Bind::Push, "enable push_constant;\n" + fields16() + pc, scalar_body("u")});
  v.push_back({"vec4x4_push", Bind::Push, "enable push_constant;\n" + kVec4Struct + pc, kVec4Body});
  // The vertex stage reads the uniforms once per vertex and hands them on as flat varyings.
  const std::string flat_io =
      "struct Io { @builtin(position) pos: vec4<f32>, @location(0) @interpolate(flat) a: vec4<f32>,\n"
      "  @location(1) @interpolate(flat) b: vec4<f32>, @location(2) @interpolate(flat) c: vec4<f32>,\n"
      "  @location(3) @interpolate(flat) d: vec4<f32>, }\n"
      "@vertex fn vs(@builtin(vertex_index) i: u32) -> Io {\n"
      "  let uv = vec2<f32>(f32((i << 1u) & 2u), f32(i & 2u));\n"
      "  return Io(vec4<f32>(uv * 2.0 - 1.0, 0.0, 1.0), u.a, u.b, u.c, u.d);\n}\n"
      "@fragment fn fs(io: Io) -> @location(0) vec4<f32> {\n"
      "  let p = io.pos;\n  let s = p.x * (1.0 / 1280.0) + p.y * (1.0 / 720.0);\n  var acc = 0.0;\n"
      "  let t = io.a * s + io.b;\n  let w = t * s + io.c;\n  let v = w * s + io.d;\n"
      "  acc = acc * s + v.x;\n  acc = acc * s + v.y;\n  acc = acc * s + v.z;\n  acc = acc * s + v.w;\n"
      "  return vec4<f32>(fract(acc), 0.0, 0.0, 1.0);\n}\n";
  // A loop whose trip count the compiler cannot know, reading the same uniforms each time
  // round or once before it.
  const std::string loop_struct = "struct U { a: vec4<f32>, b: vec4<f32>, n: u32, }\n" + ub;
  // Closes the loop body that both loop variants open, so their arithmetic is identical and only
  // the place of the uniform reads differs.
  const char* loop_tail = "    acc = acc * s + v.x;\n    acc = acc * s + v.y;\n    acc = acc * s + v.z;\n"
                          "    acc = acc * s + v.w;\n  }\n";
  v.push_back({"loop8_reads_inside", Bind::Dynamic, loop_struct,
               std::string("  for (var i = 0u; i < u.n; i++) {\n    let v = u.a * s + u.b;\n") + loop_tail});
  v.push_back({"loop8_reads_before", Bind::Dynamic, loop_struct,
               std::string("  let a = u.a;\n  let b = u.b;\n  for (var i = 0u; i < u.n; i++) {\n"
                           "    let v = a * s + b;\n") + loop_tail});
  // With `shaders` set, `decl` and `body` are ignored, and run makes the uniform visible to the
  // vertex stage as well.
  v.push_back({"vec4x4_flat_varyings_dynamic", Bind::Dynamic, "", "", false, kVec4Struct + ub + flat_io});
  return v;
}

// `s` runs from just above 0 at the top left to about 1.999 at the bottom right, so the sum
// depends on the pixel and cannot be folded to a constant. fract keeps the red channel within what
// the Unorm target can hold.
std::string fragment_source(const Variant& v) {
  return v.decl + kVertex +
         "@fragment fn fs(@builtin(position) p: vec4<f32>) -> @location(0) vec4<f32> {\n"
         "  let s = p.x * (1.0 / 1280.0) + p.y * (1.0 / 720.0);\n  var acc = 0.0;\n" +
         v.body + "  return vec4<f32>(fract(acc), 0.0, 0.0, 1.0);\n}\n";
}

// FNV-1a of the 1280x720 RGBA8 target, so variants can be checked to draw the same image.
uint32_t image_hash(bench_support::Gpu& g, const gpu::Texture& target) {
  // A row is 5,120 bytes, already a multiple of the 256 that WebGPU asks of buffer copies, so rows
  // carry no padding and the hash covers pixels only.
  const uint64_t size = 1280 * 4 * 720;
  auto read = g.device.create_buffer(
      {.label = "read", .size = size, .usage = gpu::BufferUsages::MAP_READ | gpu::BufferUsages::COPY_DST});
  auto enc = g.device.create_command_encoder("read");
  enc.copy_texture_to_buffer({.texture = target}, {.buffer = read, .layout = {.bytes_per_row = 1280 * 4}},
                             {1280, 720, 1});
  g.queue.submit(enc.finish());
  std::promise<void> done;
  // The callback holds `done` by reference; waiting on its future below keeps it alive until the
  // callback has run and delays the read until the mapping has completed.
  read.map_async(gpu::MapModes::READ, 0, std::nullopt, [&](std::optional<std::string>) { done.set_value(); });
  g.device.poll_wait();
  done.get_future().wait();
  uint32_t h = 2166136261u;
  for (std::byte b : read.get_mapped_range()) h = (h ^ uint32_t(b)) * 16777619u;
  read.unmap();
  return h & 0xffffff;  // exact in a double counter
}

// Builds the variant's pipeline and resources once, draws an untimed frame for the hash and the
// dumps, then times the frame loop. A parse or pipeline validation error skips the benchmark with
// its message.
void run(benchmark::State& state, const Variant& v) {
  auto& g = gpu_ctx();
  auto parsed = shader::wgsl::parse(v.shaders.empty() ? fragment_source(v) : v.shaders);
  if (!parsed.is_ok()) {
    state.SkipWithError(parsed.error().message.c_str());
    return;
  }
  shader::back::spv::Options o;
  if (v.unchecked) o.bounds_checks.buffer = shader::back::spv::BoundsCheckPolicy::Unchecked;
  if (const char* dir = std::getenv("UBO_DUMP")) {
    // Has to come before create_shader_module, which moves the parsed module away.
    auto spv = shader_gpu::translate({parsed.value(), o}, gpu::ShaderStage::Fragment, "fs");
    if (spv.is_ok()) {
      std::string path = std::string(dir) + "/" + v.name + ".spv";
      if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(spv.value().data(), 4, spv.value().size(), f);
        std::fclose(f);
      }
    }
  }
  auto sm = shader_gpu::create_shader_module(g.device, v.name, std::move(parsed.value()), o);
  gpu::PipelineLayoutDescriptor pl{.label = v.name};
  gpu::BindGroupLayout bgl;
  if (v.bind == Bind::Static || v.bind == Bind::Dynamic) {
    bgl = g.device.create_bind_group_layout(
        {.label = "u",
         .entries = {gpu::BindGroupLayoutEntry::uniform(
             0, v.shaders.empty() ? gpu::ShaderStages::FRAGMENT : gpu::ShaderStages::VERTEX | gpu::ShaderStages::FRAGMENT,
             v.bind == Bind::Dynamic)}});
    pl.bind_group_layouts = {bgl};
  }
  if (v.bind == Bind::Push) pl.push_constant_ranges = {{gpu::ShaderStages::FRAGMENT, 0, 64}};
  gpu::RenderPipelineDescriptor d;
  d.label = v.name;
  d.layout = g.device.create_pipeline_layout(pl);
  d.vertex.module = sm;
  d.vertex.entry_point = "vs";
  d.fragment = gpu::FragmentState{sm, "fs", {gpu::ColorTargetState{gpu::TextureFormat::Rgba8Unorm}}};
  // Catches a validation error from the pipeline so that it is reported against this variant
  // alone.
  g.device.push_error_scope(gpu::ErrorFilter::Validation);
  auto pipe = g.device.create_render_pipeline(d);
  if (auto err = g.device.pop_error_scope()) {
    state.SkipWithError(err->message.c_str());
    return;
  }
  float values[16];
  for (int i = 0; i < 16; ++i) values[i] = 0.03125f * float(i + 1);
  // The loop variants are recognised by this text in their declarations, so renaming `n` in
  // loop_struct means changing it here too.
  if (v.decl.find("n: u32") != std::string::npos) {
    const uint32_t trips = 8;  // the loop variants' trip count, after two vec4s
    // `n` lies at byte 32, which is values[8]. The integer's bits are copied in, since storing
    // 8.0f would be read back as 1,090,519,040 trips.
    std::memcpy(&values[8], &trips, 4);
  }
  auto ub = g.device.create_buffer(
      {.label = "u", .size = 512, .usage = gpu::BufferUsages::UNIFORM | gpu::BufferUsages::COPY_DST});
  // The data starts at 256, WebGPU's default alignment for uniform offsets. Static groups bind
  // that offset directly, while dynamic ones bind 0 and add 256 at draw time, so both read the
  // same 64 bytes.
  g.queue.write_buffer(ub, 256, std::as_bytes(std::span(values)));
  gpu::BindGroup group;
  if (v.bind == Bind::Static)
    group = g.device.create_bind_group({.label = "u", .layout = bgl, .entries = {{0, gpu::BufferBinding{ub, 256, 64}}}});
  if (v.bind == Bind::Dynamic)
    group = g.device.create_bind_group({.label = "u", .layout = bgl, .entries = {{0, gpu::BufferBinding{ub, 0, 64}}}});
  gpu::TextureDescriptor td;
  td.label = "target";
  td.size = {1280, 720, 1};
  td.usage = gpu::TextureUsages::RENDER_ATTACHMENT | gpu::TextureUsages::COPY_SRC;
  auto target = g.device.create_texture(td);
  auto view = target.create_view();
  auto frame = [&] {
    auto enc = g.device.create_command_encoder("frame");
    {
      gpu::RenderPassColorAttachment a;
      a.view = view;
      auto pass = enc.begin_render_pass({.label = "frame", .color_attachments = {a}});
      pass.set_pipeline(pipe);
      const uint32_t offset = 256;
      if (v.bind == Bind::Static) pass.set_bind_group(0, group);
      if (v.bind == Bind::Dynamic) pass.set_bind_group(0, group, std::span(&offset, 1));
      if (v.bind == Bind::Push)
        pass.set_push_constants(gpu::ShaderStages::FRAGMENT, 0, std::as_bytes(std::span(values)));
      pass.draw(3);
      pass.end();
    }
    g.queue.submit(enc.finish());
    // Waiting here puts the rendering itself inside each iteration, not just recording and
    // submission.
    g.device.poll_wait();
  };
  frame();  // the driver compiles its fragment variant on first use
  state.counters["image_hash"] = double(image_hash(g, target));
  // Comes after the first frame, as the driver's code for this variant does not exist until then.
  if (const char* dir = std::getenv("UBO_DUMP_JIT")) bench_support::dump_jit(dir, v.name);
  // Outside Valgrind these macros have no effect, so ordinary timing runs can keep them.
  CALLGRIND_START_INSTRUMENTATION;
  for (auto _ : state) frame();
  CALLGRIND_STOP_INSTRUMENTATION;
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// Registers the variants during static initialisation. It must stay below kVec4Struct and
// kArrStruct, which variants() reads and which are initialised in order of declaration.
const bool registered = [] {
  const char* frames = std::getenv("UBO_FRAMES");
  for (const Variant& v : variants()) {
    auto* b = benchmark::RegisterBenchmark((std::string("BM_Uniform/") + v.name).c_str(),
                                           [v](benchmark::State& s) { run(s, v); });
    // Real time is used because lavapipe rasterises on its own threads, whose work the main
    // thread's CPU time would miss.
    b->Unit(benchmark::kMillisecond)->UseRealTime();
    if (frames) b->Iterations(std::atoi(frames));
  }
  return true;
}();

}  // namespace
