// The built-in maths and colour libraries: registered by the finish step under their fixed
// ids, and composed into a compute shader whose results are read back and checked.
#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <vector>

#include "quorvel_asset/plugin.hpp"
#include "quorvel_render/render_resource/pipeline_cache.hpp"
#include "quorvel_render/shader_libraries.hpp"
#include "quorvel_tasks/quorvel_tasks.hpp"
#include "render_app_util.hpp"

namespace shader_libraries_test_local {
namespace {

namespace rr = quorvel_render::render_resource;
using namespace quorvel_render::shader_libraries;
using rr::shader::Shader;
using rr::shader::ShaderImport;

// Runs the plugin with no graphics backend, to show that registering the libraries does not depend
// on a renderer. The shaders are looked up by id in the app's asset store once start has returned.
TEST(ShaderLibraries, TheFinishStepRegistersBothUnderTheirFixedIds) {
  render_test::init_io_pool();
  quorvel_app::App app;
  app.add_plugins(quorvel_asset::AssetPlugin{});
  quorvel_render::RenderPlugin plugin;
  quorvel_render::settings::GpuSettings no_gpu;
  no_gpu.backends = std::nullopt;
  plugin.renderer_source = quorvel_render::RendererSource::from_settings(no_gpu);
  app.add_plugins(std::move(plugin));
  render_test::start(app);
  const auto& shaders = app.world().resource<quorvel_asset::assets::Assets<Shader>>();
  struct Case {
    std::uint64_t id;
    const char* uuid;
    const char* import_path;
    const char* path;
  };
  const Case cases[] = {
      {MATHS_SHADER_HANDLE, "00000000-0000-0000-9402-f50cd985cde0", "quorvel_render::maths",
       "engine/quorvel_render/maths.wgsl"},
      {COLOR_OPERATIONS_SHADER_HANDLE, "00000000-0000-0000-1999-999999999999", "quorvel_render::color_operations",
       "engine/quorvel_render/color_operations.wgsl"},
  };
  for (const Case& c : cases) {
    auto id = rr::shader::internal_shader_id(c.id);
    // The uuid is searched for as a substring, so other text around it in the debug format does
    // not matter.
    EXPECT_NE(id.debug_format().find(c.uuid), std::string::npos) << id.debug_format();
    const Shader* s = shaders.get(id);
    // Fatal because the next lines dereference s. It also leaves the test before the unchecked
    // lookup after the loop, which relies on the colour library having been found here.
    ASSERT_NE(s, nullptr) << c.import_path;
    EXPECT_EQ(s->import_path, ShaderImport::custom(c.import_path));
    EXPECT_EQ(s->path, c.path);
  }
  // Comparing whole vectors demands exactly one import. The colour library builds on the maths
  // one, so a cache that composes it needs both, as the GPU test below provides.
  EXPECT_EQ(shaders.get(rr::shader::internal_shader_id(COLOR_OPERATIONS_SHADER_HANDLE))->imports,
            std::vector<ShaderImport>{ShaderImport::custom("quorvel_render::maths")});
  // With backends set to nullopt there is no render sub-app, yet the assets above were present.
  EXPECT_FALSE(app.sub_app_by_label(quorvel_render::RenderApp{}));
}

// Each row of the output is one vec4 computed by the libraries.
const char* kProbe = R"(
#import quorvel_render::maths::{PI, PI_2, HALF_PI, FRAC_PI_3, E, affine2_to_square, affine3_to_square, mat2x4_f32_to_mat3x3_unpack, affine3_to_mat3x3, inverse_mat3x3, inverse_affine3, mat4x4_to_mat3x3, orthonormalize, sphere_intersects_plane_half_space, powsafe}
#import quorvel_render::color_operations::{hsv_to_rgb, rgb_to_hsv}

@group(0) @binding(0) var<storage, read_write> out: array<vec4<f32>, 14>;

@compute @workgroup_size(1)
fn main() {
    out[0] = vec4<f32>(PI, PI_2, HALF_PI, FRAC_PI_3);
    out[1] = vec4<f32>(E, 0.0, 0.0, 0.0);
    out[2] = vec4<f32>(affine2_to_square(mat3x2<f32>(vec2<f32>(1.0, 2.0), vec2<f32>(3.0, 4.0), vec2<f32>(5.0, 6.0))) * vec3<f32>(1.0, 10.0, 100.0), 0.0);
    let rows = mat3x4<f32>(vec4<f32>(1.0, 2.0, 3.0, 4.0), vec4<f32>(5.0, 6.0, 7.0, 8.0), vec4<f32>(9.0, 10.0, 11.0, 12.0));
    out[3] = affine3_to_square(rows) * vec4<f32>(1.0, 10.0, 100.0, 1000.0);
    out[4] = vec4<f32>(mat2x4_f32_to_mat3x3_unpack(mat2x4<f32>(vec4<f32>(1.0, 2.0, 3.0, 4.0), vec4<f32>(5.0, 6.0, 7.0, 8.0)), 9.0) * vec3<f32>(1.0, 10.0, 100.0), 0.0);
    let affine = mat4x3<f32>(vec3<f32>(2.0, 0.0, 0.0), vec3<f32>(1.0, 4.0, 0.0), vec3<f32>(0.0, 0.0, 8.0), vec3<f32>(1.0, 2.0, 3.0));
    out[5] = vec4<f32>(affine3_to_mat3x3(affine) * vec3<f32>(1.0, 10.0, 100.0), 0.0);
    out[6] = vec4<f32>(inverse_mat3x3(affine3_to_mat3x3(affine)) * vec3<f32>(1.0, 1.0, 1.0), 0.0);
    let inv = inverse_affine3(affine);
    let p = affine * vec4<f32>(3.0, 5.0, 7.0, 1.0);
    out[7] = vec4<f32>(inv * vec4<f32>(p, 1.0), 0.0);
    let m4 = mat4x4<f32>(vec4<f32>(1.0, 2.0, 3.0, 4.0), vec4<f32>(5.0, 6.0, 7.0, 8.0), vec4<f32>(9.0, 10.0, 11.0, 12.0), vec4<f32>(13.0, 14.0, 15.0, 16.0));
    out[8] = vec4<f32>(mat4x4_to_mat3x3(m4) * vec3<f32>(1.0, 10.0, 100.0), 0.0);
    out[9] = vec4<f32>(orthonormalize(vec3<f32>(0.0, 0.0, 2.0), vec3<f32>(0.0, 1.0, 0.0)) * vec3<f32>(1.0, 2.0, 3.0), 0.0);
    let plane = vec4<f32>(0.0, 0.0, 1.0, -5.0);
    let centre = vec4<f32>(0.0, 0.0, 3.0, 1.0);
    out[10] = vec4<f32>(select(0.0, 1.0, sphere_intersects_plane_half_space(plane, centre, 1.0)), select(0.0, 1.0, sphere_intersects_plane_half_space(plane, centre, 3.0)), 0.0, 0.0);
    out[11] = vec4<f32>(powsafe(vec3<f32>(-2.0, 3.0, 0.5), 2.0), 0.0);
    out[12] = vec4<f32>(hsv_to_rgb(vec3<f32>(2.0 * PI / 3.0, 1.0, 1.0)), hsv_to_rgb(vec3<f32>(0.0, 0.5, 0.8)).g);
    out[13] = vec4<f32>(rgb_to_hsv(vec3<f32>(0.2, 0.4, 0.8)), rgb_to_hsv(vec3<f32>(0.9, 0.3, 0.6)).x);
}
)";

// Turns messages collected in the shared GPU context into test failures, so a run with correct
// numbers still fails if the device complained.
class ShaderLibrariesGpu : public ::testing::Test {
 protected:
  // GoogleTest calls this even after a fatal assertion in the body. The lock covers both the
  // reading and the clearing of the shared list, and clearing keeps one test's messages from being
  // blamed on the next.
  void TearDown() override {
    auto& c = render_test::gpu_context();
    std::lock_guard lock(c.mutex);
    for (const auto& m : c.messages) ADD_FAILURE() << m;
    c.messages.clear();
  }
};

// Composes the probe with both libraries, dispatches it once, copies its output to a mappable
// buffer and compares it row by row with values worked out by hand.
TEST_F(ShaderLibrariesGpu, ComposeValidateAndComputeTheirResults) {
  const auto& device = render_test::gpu_context().resources.device;
  const auto& queue = render_test::gpu_context().resources.queue;
  rr::pipeline_cache::PipelineCache cache(device, true);
  using rr::shader::ShaderText;
  // The cache here is standalone, with no app behind it, so the libraries have to be handed over
  // directly before the probe that imports them is compiled.
  cache.set_shader(rr::shader::internal_shader_id(MATHS_SHADER_HANDLE),
                   Shader::from_wgsl(ShaderText::from_static(MATHS_WGSL), "maths.wgsl"));
  cache.set_shader(rr::shader::internal_shader_id(COLOR_OPERATIONS_SHADER_HANDLE),
                   Shader::from_wgsl(ShaderText::from_static(COLOR_OPERATIONS_WGSL), "color_operations.wgsl"));
  auto probe = rr::shader::internal_shader_id(0x11b5a7e0);
  cache.set_shader(probe, Shader::from_wgsl(ShaderText::from_static(kProbe), "probe.wgsl"));

  // Fourteen vec4 rows of 16 bytes, 224 in all. The count must agree with the array length in
  // kProbe and with the number of expected rows.
  constexpr std::uint64_t kBytes = 14 * 16;
  auto layout = device.create_bind_group_layout(
      {"probe", {gpu::BindGroupLayoutEntry::storage(0, gpu::ShaderStages::COMPUTE, false)}});
  rr::pipeline::ComputePipelineDescriptor d;
  d.label = "probe";
  d.layout = {layout};
  d.shader = rr::pipeline::ShaderHandle::weak(probe);
  d.entry_point = "main";
  auto id = cache.queue_compute_pipeline(d);
  // Queuing only records the request; the pipeline's state is examined after the queue has been
  // processed. The assertion must pass before get_compute_pipeline is dereferenced below.
  cache.process_queue();
  ASSERT_EQ(cache.get_state(id.id).kind, rr::pipeline_cache::CachedPipelineState::Kind::Ok)
      << (cache.get_state(id.id).error ? cache.get_state(id.id).error->display_format() : "");

  // Two buffers are needed because WebGPU lets MAP_READ be combined with COPY_DST only, so the
  // shader's storage buffer cannot be mapped itself.
  auto storage = device.create_buffer({"out", kBytes, gpu::BufferUsages::STORAGE | gpu::BufferUsages::COPY_SRC, false});
  gpu::Buffer readback = device.gpu().create_buffer(
      {"readback", kBytes, gpu::BufferUsages::MAP_READ | gpu::BufferUsages::COPY_DST, false});
  auto group = device.create_bind_group({"probe", layout.gpu(), {{0, gpu::BufferBinding{storage.gpu(), 0, kBytes}}}});
  auto enc = device.create_command_encoder("probe");
  {
    // The enclosing braces destroy the pass before the copy is recorded on the same encoder, which
    // cannot take other commands while a pass is open.
    auto pass = enc.begin_compute_pass();
    pass.set_pipeline(cache.get_compute_pipeline(id)->gpu());
    pass.set_bind_group(0, group.gpu());
    pass.dispatch_workgroups(1);
  }
  enc.copy_buffer_to_buffer(storage.gpu(), 0, readback, 0, kBytes);
  queue.gpu().submit(enc.finish());
  std::promise<std::optional<std::string>> done;
  auto fut = done.get_future();
  // The callback captures the promise by reference, so the promise has to outlive the mapping
  // request. Polling the device drives the callback, and the future then shows that it ran.
  readback.map_async(gpu::MapModes::READ, 0, std::nullopt, [&](std::optional<std::string> e) { done.set_value(e); });
  device.gpu().poll_wait();
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto range = readback.get_mapped_range();
  std::vector<float> got(kBytes / 4);
  // The floats are copied out first because the mapped range is no longer valid after unmap.
  std::memcpy(got.data(), range.data(), kBytes);
  readback.unmap();

  // Some rows traced: the affine round trip sends (3, 5, 7) to (12, 22, 59) and back. The
  // half-space test has a signed distance of 3 − 5 = −2, so radius 1 misses and radius 3 reaches
  // it. In the orthonormalize row, lane 2 is 3 rather than 6 because the input of length 2 is
  // normalised. powsafe keeps the sign of its base, hence −4 for −2 squared.
  const float pi = 3.14159265f, frac = 1.0471975512f;
  // rgb_to_hsv(0.9, 0.3, 0.6): red is largest, so h = π/3 · ((0.3 − 0.6)/0.6 % 6), keeping the sign.
  const std::vector<std::array<float, 4>> expected = {
      {pi, 2 * pi, pi / 2, pi / 3},
      {2.7182818f, 0, 0, 0},
      {1 + 30 + 500, 2 + 40 + 600, 100, 0},
      // The rows of [1 2 3 4; 5 6 7 8; 9 10 11 12; 0 0 0 1] times (1, 10, 100, 1000).
      {4321, 8765, 13209, 1000},
      {1 + 40 + 700, 2 + 50 + 800, 3 + 60 + 900, 0},
      {2 + 10, 40, 800, 0},
      // The inverse of [2 1 0; 0 4 0; 0 0 8] times (1, 1, 1).
      {0.5f - 0.125f, 0.25f, 0.125f, 0},
      {3, 5, 7, 0},
      {1 + 50 + 900, 2 + 60 + 1000, 3 + 70 + 1100, 0},
      {-1, -2, 3, 0},
      {0, 1, 0, 0},
      {-4, 9, 0.25f, 0},
      // Hue 0 at saturation 0.5: green is value · (1 − saturation).
      {0, 1, 0, 0.4f},
      {frac * (-0.2f / 0.6f + 4), 0.75f, 0.8f, frac * std::fmod(-0.3f / 0.6f, 6.0f)},
  };
  // The bound comes from expected while got holds 56 floats, so a fifteenth row here without a
  // larger kBytes would read past the end.
  for (std::size_t row = 0; row < expected.size(); ++row) {
    for (std::size_t c = 0; c < 4; ++c) {
      float want = expected[row][c];
      // The tolerance scales with the expected value but never drops below 1e-4: about 1.3 for
      // 13209, and 1e-4 for 0.25 or 0. A purely relative one would demand exact zeros.
      EXPECT_NEAR(got[row * 4 + c], want, 1e-4f * std::max(1.0f, std::fabs(want))) << "row " << row << ", lane " << c;
    }
  }
}

}  // namespace
}  // namespace shader_libraries_test_local
