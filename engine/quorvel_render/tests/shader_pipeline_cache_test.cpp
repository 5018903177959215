// The pipeline cache on lavapipe: processing states, composition through imports, shader
// changes re-queuing the pipelines that used them, specialisation by key and drawn output.
#include <gtest/gtest.h>

#include <cstring>
#include <future>

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vulkan/vulkan.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "quorvel_asset/io/file.hpp"
#include "quorvel_core/quorvel_core.hpp"
#include "quorvel_time/time.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_asset/plugin.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_resource/pipeline_specializer.hpp"
#include "quorvel_tasks/quorvel_tasks.hpp"
#include "quorvel_utils/testing.hpp"
#include "gpu/stats.hpp"
#include "render_app_util.hpp"

// Holds the next render pipeline creation inside the driver's entry point, once armed, until
// released; every other call goes straight through. The GPU layer's call resolves to this
// definition, which calls the loader's.
namespace pipeline_cache_test {
// The test thread and the thread inside the driver call hand over through these flags, all read
// and written under the mutex. The normal sequence is armed, inside, released, left: the test
// arms, the creation reports that it is inside and waits, another thread releases it, and left is
// set after the real call has returned.
struct DriverHold {
  std::mutex mutex;
  std::condition_variable changed;
  bool armed = false, inside = false, released = false, left = false;
};
DriverHold g_driver_hold;
}  // namespace pipeline_cache_test

extern "C" VKAPI_ATTR VkResult VKAPI_CALL vkCreateGraphicsPipelines(VkDevice device, VkPipelineCache cache,
                                                                    uint32_t count,
                                                                    const VkGraphicsPipelineCreateInfo* infos,
                                                                    const VkAllocationCallbacks* allocator,
                                                                    VkPipeline* pipelines) {
  // RTLD_NEXT looks for the symbol after the object that holds this definition, so the lookup
  // yields the loader's function and not this one again. The static keeps the lookup to one, even
  // when several pool threads arrive together.
  static const auto next =
      reinterpret_cast<PFN_vkCreateGraphicsPipelines>(dlsym(RTLD_NEXT, "vkCreateGraphicsPipelines"));
  auto& hold = pipeline_cache_test::g_driver_hold;
  bool held = false;
  {
    // The scope ends before the real call is made, so creations on other threads are not
    // serialised behind the mutex while the driver works.
    std::unique_lock lock(hold.mutex);
    if (hold.armed) {
      held = true;
      // Disarming under the same lock that read the flag means that of two concurrent creations
      // just one is held.
      hold.armed = false;
      hold.inside = true;
      hold.changed.notify_all();
      // The wait gives the mutex back while it sleeps, which lets the test see inside and the
      // releasing thread set released. The predicate also covers a release that came before the
      // wait and spurious wake-ups.
      hold.changed.wait(lock, [&] { return hold.released; });
    }
  }
  const VkResult r = next(device, cache, count, infos, allocator, pipelines);
  if (held) {
    std::lock_guard lock(hold.mutex);
    // Set after the driver's function has returned, so a reader that sees true knows the held
    // creation is out. No notify follows because the test reads this flag without waiting on it.
    hold.left = true;
  }
  return r;
}

namespace pipeline_cache_test {
namespace {

using namespace quorvel_render::render_resource;
using namespace quorvel_render::render_resource::pipeline;
using pipeline_cache::CachedPipelineState;
using pipeline_cache::PipelineCache;
using quorvel_render::render_resource::shader::ShaderText;
using Kind = CachedPipelineState::Kind;

// Side of the square render target in texels, and also the number of rows in the readback copy.
constexpr std::uint32_t kSize = 4;

// Turns the small numbers used in the tests into distinct shader ids: sid(3) is built from
// 0xabc003.
ShaderId sid(std::uint64_t n) { return quorvel_render::render_resource::shader::internal_shader_id(0xabc000 + n); }
Shader wgsl(std::string text, std::string path) {
  return Shader::from_wgsl(ShaderText::owned(std::move(text)), std::move(path));
}

// The import must stay the first line of the literal: the file-editing test skips exactly that
// line by its length and puts a quoted file import in its place. The vertices (-1,-1), (3,-1) and
// (-1,3) form one triangle that covers the whole clip square, so the texel read back is coloured
// whatever the target's size.
const char* kMain = R"(#import colors::tint
@vertex
fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
    var xs = array<f32, 3>(-1.0, 3.0, -1.0);
    var ys = array<f32, 3>(-1.0, -1.0, 3.0);
    return vec4<f32>(xs[i], ys[i], 0.0, 1.0);
}
@fragment
fn fs() -> @location(0) vec4<f32> { return tint(); }
)";
// A provider of the import path colors, which kMain imports. The argument is pasted between the
// parentheses of vec4, so it has to be four comma-separated WGSL numbers such as "0.0, 1.0, 0.0,
// 1.0".
std::string colors(const char* rgba) {
  return std::string("#define_import_path colors\nfn tint() -> vec4<f32> { return vec4<f32>(") + rgba + "); }\n";
}
// Has no imports and gives blue, or red when RED is defined, so the drawn colour tells which
// definitions reached the compiler.
const char* kPlain = R"(
@vertex
fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
    var xs = array<f32, 3>(-1.0, 3.0, -1.0);
    var ys = array<f32, 3>(-1.0, -1.0, 3.0);
    return vec4<f32>(xs[i], ys[i], 0.0, 1.0);
}
@fragment
fn fs() -> @location(0) vec4<f32> {
#ifdef RED
    return vec4<f32>(1.0, 0.0, 0.0, 1.0);
#else
    return vec4<f32>(0.0, 0.0, 1.0, 1.0);
#endif
}
)";

// Both stages come from the same shader and get the same definitions. The handles are weak, so the
// descriptor alone does not keep a shader loaded, and the id may name one that has not arrived
// yet. The colour format has to match the target made in draw().
RenderPipelineDescriptor triangle(ShaderId id, std::vector<ShaderDefVal> defs = {}) {
  RenderPipelineDescriptor d;
  d.label = "triangle";
  d.vertex = {ShaderHandle::weak(id), defs, "vs", {}};
  d.fragment =
      FragmentState{ShaderHandle::weak(id), defs, "fs", {gpu::ColorTargetState{gpu::TextureFormat::Rgba8Unorm}}};
  return d;
}

// The tests share one GPU context but make their own cache, so pipeline ids start from 0 in each
// cache while reported messages would carry over without TearDown.
class PipelineCacheTest : public ::testing::Test {
 protected:
  const quorvel_render::renderer::RenderDevice& device() { return render_test::gpu_context().resources.device; }
  const gpu::Queue& queue() { return render_test::gpu_context().resources.queue.gpu(); }

  // The top-left texel after drawing the pipeline over a cleared target.
  std::array<std::uint8_t, 4> draw(const RenderPipeline& pipeline) {
    const gpu::Device& d = device().gpu();
    gpu::TextureDescriptor td;
    td.label = "target";
    td.size = {kSize, kSize, 1};
    td.format = gpu::TextureFormat::Rgba8Unorm;
    td.usage = gpu::TextureUsages::RENDER_ATTACHMENT | gpu::TextureUsages::COPY_SRC;
    gpu::Texture target = d.create_texture(td);
    // Rows are copied with a pitch of 256 bytes although four RGBA8 texels fill just 16, so four
    // rows need 256 * 4 = 1024 bytes.
    gpu::Buffer out =
        d.create_buffer({"readback", 256 * kSize, gpu::BufferUsages::MAP_READ | gpu::BufferUsages::COPY_DST, false});
    auto enc = d.create_command_encoder("draw");
    {
      auto pass = enc.begin_render_pass({"draw", {gpu::RenderPassColorAttachment{target.create_view()}}});
      pass.set_pipeline(pipeline.gpu());
      // No vertex buffer is bound: the shaders build the three corners from the vertex index.
      pass.draw(3);
      pass.end();
    }
    enc.copy_texture_to_buffer({target, 0, {0, 0, 0}}, {out, {0, 256, kSize}}, {kSize, kSize, 1});
    queue().submit(enc.finish());
    std::promise<std::optional<std::string>> done;
    auto fut = done.get_future();
    // The callback captures the promise by reference, so it has to run before this function
    // returns. Polling drives it, and the future then shows that it did.
    out.map_async(gpu::MapModes::READ, 0, std::nullopt, [&](std::optional<std::string> err) { done.set_value(err); });
    d.poll_wait();
    EXPECT_EQ(fut.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto range = out.get_mapped_range();
    // The first four bytes of the first row are the top-left texel in R, G, B, A order. They are
    // copied out before the unmap, after which the range may not be read.
    std::array<std::uint8_t, 4> px{std::uint8_t(range[0]), std::uint8_t(range[1]), std::uint8_t(range[2]),
                                   std::uint8_t(range[3])};
    out.unmap();
    return px;
  }
  void TearDown() override {
    auto& c = render_test::gpu_context();
    // The message list belongs to the shared context, so it is read under that context's mutex.
    // Clearing it keeps one test's messages from failing the next.
    std::lock_guard lock(c.mutex);
    for (const auto& m : c.messages) ADD_FAILURE() << m;
    c.messages.clear();
  }
};

TEST_F(PipelineCacheTest, StatesFollowTheShaderArrivingLate) {
  PipelineCache cache(device(), true);
  EXPECT_EQ(cache.queue_render_pipeline(triangle(sid(1))).id, 0u);
  // Equal descriptors are not merged by the cache: the same triangle queued twice gets ids 0 and
  // 1. Sharing by key is left to the specialiser.
  EXPECT_EQ(cache.queue_render_pipeline(triangle(sid(1))).id, 1u);
  cache.process_queue();
  EXPECT_EQ(cache.queue_render_pipeline(triangle(sid(1))).id, 2u);
  EXPECT_EQ(cache.get_state(0).kind, Kind::Err);
  EXPECT_EQ(cache.get_state(0).error->kind, PipelineCacheError::Kind::ShaderNotLoaded);
  // A pipeline whose shader is missing alternates between passes: one pass tries it and leaves
  // Err, the next just puts it back to Queued. Ids 0 and 1 failed in the first pass and are
  // re-queued here, while id 2 has its first try and fails.
  cache.process_queue();
  EXPECT_EQ(cache.get_state(0).kind, Kind::Queued);
  EXPECT_EQ(cache.get_state(2).kind, Kind::Err);
  cache.set_shader(sid(1), wgsl(kPlain, "plain.wgsl"));
  // Id 0 was Queued and is built now that the shader exists. Id 2 was in Err, so this pass merely
  // re-queues it and it takes one more to build.
  cache.process_queue();
  EXPECT_EQ(cache.get_state(0).kind, Kind::Ok);
  EXPECT_EQ(cache.get_state(2).kind, Kind::Queued);
  cache.process_queue();
  ASSERT_NE(cache.get_render_pipeline({2}), nullptr);
  EXPECT_EQ(draw(*cache.get_render_pipeline({2})), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
}

TEST_F(PipelineCacheTest, AnIdStillQueuedIsNotReadyAndOneNeverHandedOutStops) {
  PipelineCache cache(device(), true);
  cache.set_shader(sid(1), wgsl(kPlain, "plain.wgsl"));
  auto early = cache.queue_render_pipeline(triangle(sid(1)));
  cache.process_queue();
  ASSERT_NE(cache.get_render_pipeline(early), nullptr);
  // Queued after the pass: known to the cache, not ready, of neither kind.
  auto render = cache.queue_render_pipeline(triangle(sid(1)));
  ComputePipelineDescriptor compute_descriptor;
  compute_descriptor.shader = ShaderHandle::weak(sid(99));  // never loaded: no creation is tried
  compute_descriptor.entry_point = "main";
  auto compute = cache.queue_compute_pipeline(std::move(compute_descriptor));
  EXPECT_EQ(cache.get_render_pipeline(render), nullptr);
  EXPECT_EQ(cache.get_compute_pipeline(compute), nullptr);
  EXPECT_EQ(cache.get_state(render.id).kind, Kind::Queued);
  EXPECT_EQ(cache.get_state(compute.id).kind, Kind::Queued);
  // Render and compute pipelines share one numbering: early is 0, render is 1 and compute is 2. So
  // compute.id + 1 is 3, the first index past a length of 3, and waiting pipelines count towards
  // that length.
  EXPECT_PANIC((void)cache.get_render_pipeline({compute.id + 1}),
               "index out of bounds: the len is 3 but the index is 3");
  cache.process_queue();
  EXPECT_NE(cache.get_render_pipeline(render), nullptr);
}

TEST_F(PipelineCacheTest, SpecialisedPipelinesAreQueuedOncePerKey) {
  // The specialiser needs a Key type and a specialize() that turns a key into a descriptor. Here
  // the key true adds the RED definition and false adds none.
  struct Pipeline {
    using Key = bool;
    ShaderId shader;
    RenderPipelineDescriptor specialize(bool red) const {
      return triangle(shader, red ? std::vector<ShaderDefVal>{"RED"} : std::vector<ShaderDefVal>{});
    }
  };
  PipelineCache cache(device(), true);
  cache.set_shader(sid(2), wgsl(kPlain, "plain.wgsl"));
  pipeline_specializer::SpecializedRenderPipelines<Pipeline> specialized;
  Pipeline p{sid(2)};
  auto red = specialized.specialize(cache, p, true);
  auto blue = specialized.specialize(cache, p, false);
  // Asking again with a known key returns the stored id and queues nothing, which the count of 2
  // after three requests confirms.
  EXPECT_EQ(specialized.specialize(cache, p, true), red);
  cache.process_queue();
  EXPECT_EQ(cache.pipeline_count(), 2u);
  EXPECT_EQ(draw(*cache.get_render_pipeline(red)), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
  EXPECT_EQ(draw(*cache.get_render_pipeline(blue)), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
}

TEST_F(PipelineCacheTest, ImportChangesRebuildAndStaleImportsAreDropped) {
  PipelineCache cache(device(), true);
  // The importer is registered before the shader that provides colors, so this also covers an
  // import that is resolved when its provider arrives later.
  cache.set_shader(sid(3), wgsl(kMain, "main.wgsl"));
  cache.set_shader(sid(4), wgsl(colors("0.0, 1.0, 0.0, 1.0"), "colors.wgsl"));
  auto id = cache.queue_render_pipeline(triangle(sid(3)));
  cache.process_queue();
  // The streamed text is evaluated just when the assertion fails, so the error is not dereferenced
  // for a pipeline that was built.
  ASSERT_NE(cache.get_render_pipeline(id), nullptr) << cache.get_state(id.id).error->display_format();
  EXPECT_EQ(draw(*cache.get_render_pipeline(id)), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));

  // The import's text changes: the dependent pipeline is queued again and sees the new text.
  cache.set_shader(sid(4), wgsl(colors("1.0, 0.0, 0.0, 1.0"), "colors.wgsl"));
  // The state changes inside set_shader, before a pass has run. Checking it here separates the
  // re-queue from the rebuild that the next pass does.
  EXPECT_EQ(cache.get_state(id.id).kind, Kind::Queued);
  cache.process_queue();
  EXPECT_EQ(draw(*cache.get_render_pipeline(id)), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));

  // Another shader takes over the import path: the importer moves to it.
  cache.set_shader(sid(5), wgsl(colors("1.0, 1.0, 1.0, 1.0"), "white.wgsl"));
  EXPECT_EQ(cache.get_state(id.id).kind, Kind::Queued);
  cache.process_queue();
  EXPECT_EQ(draw(*cache.get_render_pipeline(id)), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
  // The replaced provider no longer reaches the importer.
  cache.set_shader(sid(4), wgsl("#define_import_path unused\nfn tint() {}\n", "colors.wgsl"));
  EXPECT_EQ(cache.get_state(id.id).kind, Kind::Ok);

  // The import disappears from the importer: later changes of the provider leave it alone.
  cache.set_shader(sid(3), wgsl(kPlain, "main.wgsl"));
  cache.process_queue();
  EXPECT_EQ(draw(*cache.get_render_pipeline(id)), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
  cache.set_shader(sid(5), wgsl(colors("0.0, 1.0, 1.0, 1.0"), "white.wgsl"));
  EXPECT_EQ(cache.get_state(id.id).kind, Kind::Ok);
}

TEST_F(PipelineCacheTest, CompositionErrorsCarryTheRenderedDiagnostic) {
  PipelineCache cache(device(), true);
  cache.set_shader(
      sid(6),
      wgsl("#import missing::thing\n@fragment fn fs() -> @location(0) vec4<f32> { return thing(); }\n", "broken.wgsl"));
  auto id = cache.queue_render_pipeline(triangle(sid(6)));
  cache.process_queue();
  const CachedPipelineState& s = cache.get_state(id.id);
  ASSERT_EQ(s.kind, Kind::Err);
  // The source also lacks the vs entry point that the descriptor names, yet the error expected is
  // the one for the unresolved import.
  ASSERT_EQ(s.error->kind, PipelineCacheError::Kind::ProcessShaderError);
  EXPECT_NE(s.error->display_format().find("missing"), std::string::npos) << s.error->display_format();
  // Unlike a missing shader, a failed composition is not put back by the next pass: the state
  // stays Err until something else re-queues it.
  cache.process_queue();  // logged once, not retried
  EXPECT_EQ(cache.get_state(id.id).kind, Kind::Err);
}

TEST_F(PipelineCacheTest, ImportCyclesAreAnErrorNamingTheShaders) {
  PipelineCache cache(device(), true);
  cache.set_shader(sid(7), wgsl("#define_import_path a\n#import b::g\nfn f() -> f32 { return g(); }\n", "a.wgsl"));
  cache.set_shader(sid(8), wgsl("#define_import_path b\n#import a::f\nfn g() -> f32 { return f(); }\n", "b.wgsl"));
  // The top shader is outside the cycle and reaches it through a: top needs a, a needs b, and b
  // needs a again. Appending kPlain gives it the vs and fs entry points that the descriptor asks
  // for.
  cache.set_shader(sid(9), wgsl(std::string("#import a::f\nfn use_f() -> f32 { return f(); }\n") + kPlain, "top.wgsl"));
  auto id = cache.queue_render_pipeline(triangle(sid(9)));
  cache.process_queue();
  const CachedPipelineState& s = cache.get_state(id.id);
  ASSERT_EQ(s.kind, Kind::Err);
  EXPECT_EQ(s.error->kind, PipelineCacheError::Kind::ImportCycle);
  EXPECT_NE(s.error->message.find("a.wgsl"), std::string::npos) << s.error->message;
  EXPECT_NE(s.error->message.find("b.wgsl"), std::string::npos) << s.error->message;
  // Clearing walks the cycle and ends.
  cache.set_shader(sid(7), wgsl("#define_import_path a\n#import b::g\nfn f() -> f32 { return g(); }\n", "a.wgsl"));
  // What matters is that this call and the one before it return: the links from a to b and from b
  // to a would keep an unguarded walk over dependents going forever.
  cache.remove_shader(sid(8));
}

// Off the frame a pass only starts creation: the id is not ready until a later pass (or a wait)
// picks the result up; a re-queue while creating drops the running result.
TEST_F(PipelineCacheTest, CreationOnThePoolIsPickedUpLaterAndReQueuesDropIt) {
  // The cache below is made with synchronous compilation off and hands its creations to the task
  // pool, so the pools must exist first.
  render_test::init_pools();
  PipelineCache cache(device(), false);
  cache.set_shader(sid(10), wgsl(kMain, "main.wgsl"));
  cache.set_shader(sid(11), wgsl(colors("0.0, 1.0, 0.0, 1.0"), "colors.wgsl"));
  auto id = cache.queue_render_pipeline(triangle(sid(10)));
  cache.process_queue();
  // This holds even if the task has already finished: a result becomes visible when a later pass
  // or a wait collects it, not when the pool is done.
  EXPECT_EQ(cache.get_state(id.id).kind, Kind::Creating);
  EXPECT_EQ(cache.get_render_pipeline(id), nullptr);
  cache.block_on_render_pipeline(id);
  ASSERT_NE(cache.get_render_pipeline(id), nullptr);
  EXPECT_EQ(draw(*cache.get_render_pipeline(id)), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));

  cache.set_shader(sid(11), wgsl(colors("1.0, 0.0, 0.0, 1.0"), "colors.wgsl"));
  cache.process_queue();
  ASSERT_EQ(cache.get_state(id.id).kind, Kind::Creating);
  // The red version is still Creating when the text turns blue. Had its result been kept, the
  // final draw would give 255, 0, 0 and not 0, 0, 255.
  cache.set_shader(sid(11), wgsl(colors("0.0, 0.0, 1.0, 1.0"), "colors.wgsl"));
  EXPECT_EQ(cache.get_state(id.id).kind, Kind::Queued);
  cache.block_on_render_pipeline(id);  // known id, nothing running: no pass, no wait
  EXPECT_EQ(cache.get_state(id.id).kind, Kind::Queued);
  cache.process_queue();
  cache.block_on_render_pipeline(id);
  ASSERT_NE(cache.get_render_pipeline(id), nullptr);
  EXPECT_EQ(draw(*cache.get_render_pipeline(id)), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));

  // Compute pipelines go the same way; passes alone pick the result up.
  cache.set_shader(sid(12), wgsl("@compute @workgroup_size(1) fn main() {}\n", "compute.wgsl"));
  ComputePipelineDescriptor compute_descriptor;
  compute_descriptor.shader = ShaderHandle::weak(sid(12));
  compute_descriptor.entry_point = "main";
  auto compute = cache.queue_compute_pipeline(std::move(compute_descriptor));
  cache.process_queue();
  EXPECT_EQ(cache.get_state(compute.id).kind, Kind::Creating);
  EXPECT_EQ(cache.get_compute_pipeline(compute), nullptr);
  // Each pass collects a finished creation without waiting for it, so the loop repeats passes and
  // yields between them to give the pool thread time.
  while (cache.get_state(compute.id).kind == Kind::Creating) {
    std::this_thread::yield();
    cache.process_queue();
  }
  EXPECT_NE(cache.get_compute_pipeline(compute), nullptr);
}

// Both ways of compiling end in the same states; synchronously the first pass already holds them.
TEST_F(PipelineCacheTest, BothCompilationModesReachTheSameStates) {
  render_test::init_pools();
  const std::string broken = "#import missing::thing\n@fragment fn fs() -> @location(0) vec4<f32> { return thing(); }\n";
  // One shader source with the state and error it should end in. An empty error means that the
  // state carries none.
  struct Case {
    const char* name;
    std::optional<std::string> shader;  // none: never loaded
    Kind kind;
    std::optional<PipelineCacheError::Kind> error;
  };
  const Case cases[] = {
      {"compiles", std::string(kPlain), Kind::Ok, std::nullopt},
      {"shader not loaded", std::nullopt, Kind::Err, PipelineCacheError::Kind::ShaderNotLoaded},
      {"composition fails", broken, Kind::Err, PipelineCacheError::Kind::ProcessShaderError},
  };
  for (bool synchronous : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (synchronous ? ", synchronous" : ", on the pool"));
      // A new cache for each of the six combinations lets them share one shader id without seeing
      // the text of the case before.
      PipelineCache cache(device(), synchronous);
      if (c.shader) cache.set_shader(sid(13), wgsl(*c.shader, "case.wgsl"));
      auto id = cache.queue_render_pipeline(triangle(sid(13)));
      cache.process_queue();
      // On the pool even a shader that was not set goes through Creating: the failure is reported
      // as the result of the task, so no case shows its final state after the first pass.
      EXPECT_EQ(cache.get_state(id.id).kind, synchronous ? c.kind : Kind::Creating);
      // Needed for the pool runs. In the synchronous runs the state is already final and stays as
      // it was.
      cache.block_on_render_pipeline(id);
      const CachedPipelineState& s = cache.get_state(id.id);
      EXPECT_EQ(s.kind, c.kind);
      EXPECT_EQ(s.error ? std::optional(s.error->kind) : std::nullopt, c.error);
      EXPECT_EQ(cache.get_render_pipeline(id) != nullptr, c.kind == Kind::Ok);
      // A missing shader is tried again in the next pass, others stay.
      cache.process_queue();
      EXPECT_EQ(cache.get_state(id.id).kind,
                c.error == PipelineCacheError::Kind::ShaderNotLoaded ? Kind::Queued : c.kind);
    }
  }
}

// Objects the GPU layer released on a thread other than the test's once the cache was gone.
std::atomic<bool> g_cache_gone{false};
// Written before the observer is installed and not changed while it is active, so the observer
// reads it without a lock.
std::thread::id g_test_thread;
// Guards the list below, since several pool workers may release objects at the same moment.
std::mutex g_late_mutex;
std::vector<gpu::stats::ObjectKind> g_late_releases;
// The observer is a plain function that captures nothing, so what it needs lives in globals.
// Releases made while the app exists, or on the test thread at any time, are ignored.
void note_late_release(gpu::stats::ObjectKind kind) {
  if (!g_cache_gone.load() || std::this_thread::get_id() == g_test_thread) return;
  std::lock_guard lock(g_late_mutex);
  g_late_releases.push_back(kind);
}

// Returns once every task queued on the pool before the call has ended: one task per worker,
// each held until all are running, so every worker has finished what it took before.
void drain(const quorvel_tasks::TaskPool& pool) {
  // With four workers, four tasks are spawned and each spins until the count is 4, so no worker
  // can take two of them. The workers must be free to get here: called while they are blocked on
  // something the caller releases later, this would not return.
  const std::size_t workers = pool.thread_num();
  std::atomic<std::size_t> arrived{0};
  std::vector<quorvel_tasks::Task<void>> tasks;
  for (std::size_t i = 0; i < workers; ++i) {
    tasks.push_back(pool.spawn([&arrived, workers] {
      arrived.fetch_add(1);
      while (arrived.load() < workers) std::this_thread::yield();
    }));
  }
  // The tasks refer to the local counter, so the function has to outlast them.
  for (auto& t : tasks) t.wait();
}

// The app goes while its cache has creations queued on the pool: the cache lets go of what
// they would build with (the modules it compiled, the pipeline layouts, the descriptors'
// bind group layouts) on its own thread, and the pool thread that later meets the withdrawn
// tasks releases no GPU object.
TEST_F(PipelineCacheTest, AnAppDroppedWithCreationsInFlightReleasesNothingOnAPoolThread) {
  render_test::init_pools();
  render_test::init_io_pool();
  const quorvel_tasks::TaskPool& pool = quorvel_tasks::AsyncComputeTaskPool::get();
  const char* uniform_shader = R"(
@group(0) @binding(0) var<uniform> tint: vec4<f32>;
@vertex
fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
    var xs = array<f32, 3>(-1.0, 3.0, -1.0);
    var ys = array<f32, 3>(-1.0, -1.0, 3.0);
    return vec4<f32>(xs[i], ys[i], 0.0, 1.0);
}
@fragment
fn fs() -> @location(0) vec4<f32> { return tint; }
)";
  // Declared outside the app's block, because the gate is opened after the app is gone.
  std::promise<void> release_pool;
  std::shared_future<void> gate = release_pool.get_future().share();
  {
    quorvel_app::App app;
    app.add_plugins(quorvel_asset::AssetPlugin{});
    quorvel_render::RenderPlugin plugin = render_test::provided_render_plugin();
    plugin.compile_pipelines_synchronously = false;
    app.add_plugins(std::move(plugin));
    render_test::start(app);
    quorvel_ecs::World& rw = app.require_sub_app(quorvel_render::RenderApp{}).world();
    auto& cache = rw.resource<PipelineCache>();
    cache.set_shader(sid(20), wgsl(kPlain, "plain.wgsl"));
    cache.set_shader(sid(21), wgsl(uniform_shader, "uniform.wgsl"));
    // Creates a new bind group layout on each call and moves it into the descriptor, so the queued
    // creations hold GPU objects of their own. The entry matches the shader's uniform: binding 0,
    // fragment stage, and 16 bytes for four floats.
    auto with_layout = [&](std::vector<ShaderDefVal> defs) {
      RenderPipelineDescriptor d = triangle(sid(21), std::move(defs));
      d.layout = {device().create_bind_group_layout(
          {"tint", {gpu::BindGroupLayoutEntry::uniform(0, gpu::ShaderStages::FRAGMENT, false, 16)}})};
      return d;
    };
    // One finished first, so the cache holds compiled modules and a pipeline layout.
    auto built = cache.queue_render_pipeline(with_layout({}));
    cache.process_queue();
    cache.block_on_render_pipeline(built);
    ASSERT_NE(cache.get_render_pipeline(built), nullptr);

    // The pool's workers are held while the next creations are queued behind them.
    std::atomic<std::size_t> held{0};
    std::vector<quorvel_tasks::Task<void>> holders;
    for (std::size_t i = 0; i < pool.thread_num(); ++i) {
      // The gate is captured by value and so outlives this block, while held is a local captured
      // by reference. That works because the loop below waits until each holder has done its
      // increment, and a holder does not touch the counter afterwards.
      holders.push_back(pool.spawn([gate, &held] {
        held.fetch_add(1);
        gate.wait();
      }));
    }
    while (held.load() < pool.thread_num()) std::this_thread::yield();
    std::vector<CachedRenderPipelineId> queued;
    // The four values of N give four different sets of definitions, so these creations do not
    // repeat one another or the finished one. The fifth, queued next, uses another shader and no
    // explicit layout.
    for (int i = 0; i < 4; ++i) queued.push_back(cache.queue_render_pipeline(with_layout({ShaderDefVal::Int("N", i)})));
    queued.push_back(cache.queue_render_pipeline(triangle(sid(20), {"RED"})));
    cache.process_queue();
    // The state is certain here: with each worker blocked on the gate, no creation can have run.
    for (auto id : queued) ASSERT_EQ(cache.get_state(id.id).kind, Kind::Creating);

    // The thread id and the empty list must be in place before the observer is installed, as it
    // may be called from then on.
    g_test_thread = std::this_thread::get_id();
    g_late_releases.clear();
    gpu::stats::set_release_observer(&note_late_release);
    // Detached tasks run on without their handles, so the workers stay blocked while the app is
    // destroyed at the end of this block.
    for (auto& h : holders) h.detach();
  }
  // The order matters. The flag is set once the app is gone, then the gate opens and the workers
  // reach the withdrawn creations, then drain() waits for them to get through. Removing the
  // observer earlier could miss a late release.
  g_cache_gone = true;
  release_pool.set_value();
  drain(pool);
  gpu::stats::set_release_observer(nullptr);
  g_cache_gone = false;
  std::lock_guard lock(g_late_mutex);
  // The streamed operands are evaluated just on failure, when the list has a first element, so
  // front() is not called on an empty one.
  EXPECT_TRUE(g_late_releases.empty()) << g_late_releases.size() << " objects released on a pool thread, the first of kind "
                                       << int(g_late_releases.front());
}

// Whether the thread is asleep (blocked in the kernel), from its line in /proc.
bool asleep(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(in, line);
  // The line has the form "42 (name) S ...", and the name may itself contain spaces or
  // parentheses. The last closing parenthesis is therefore the one that ends it, and the state
  // letter follows two characters later. If the file cannot be read the line is empty and the
  // result is false.
  const std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

// The app goes while one of its cache's creations is inside the driver: the teardown cannot
// withdraw it, so it waits until the creation has come out, and only then returns.
TEST_F(PipelineCacheTest, AnAppDroppedWhileACreationIsInsideTheDriverWaitsForIt) {
  render_test::init_pools();
  render_test::init_io_pool();
  auto& hold = g_driver_hold;
  {
    std::lock_guard lock(hold.mutex);
    // The hold is global and outlives the test, so flags from an earlier run, for example under
    // gtest's repeat option, are reset. A leftover released would let the creation pass without
    // waiting.
    hold.armed = hold.inside = hold.released = hold.left = false;
  }
  // The flag and the thread are declared outside the app's block because both are used after the
  // app has been destroyed.
  std::atomic<bool> dropped{false};
  std::thread releaser;
  bool left_before_the_drop_returned = false;
  {
    quorvel_app::App app;
    app.add_plugins(quorvel_asset::AssetPlugin{});
    quorvel_render::RenderPlugin plugin = render_test::provided_render_plugin();
    plugin.compile_pipelines_synchronously = false;
    app.add_plugins(std::move(plugin));
    render_test::start(app);
    auto& cache = app.require_sub_app(quorvel_render::RenderApp{}).world().resource<PipelineCache>();
    cache.set_shader(sid(30), wgsl(kPlain, "plain.wgsl"));
    {
      std::lock_guard lock(hold.mutex);
      // Armed after start-up and right before the pipeline is queued, because the first creation
      // to arrive is the one that is held.
      hold.armed = true;
    }
    auto id = cache.queue_render_pipeline(triangle(sid(30), {"RED"}));
    cache.process_queue();
    {
      std::unique_lock lock(hold.mutex);
      EXPECT_TRUE(hold.changed.wait_for(lock, std::chrono::seconds(60), [&] { return hold.inside; }))
          << "no creation reached the driver";
    }
    EXPECT_EQ(cache.get_state(id.id).kind, Kind::Creating);
    // Let go once the dropping thread sleeps on the creation (a sleep for another reason lets go
    // early, which the check below then cannot tell from a wait, but never fails it), or when the
    // drop has returned without waiting.
    const pid_t dropping = pid_t(syscall(SYS_gettid));
    // Has to be running before the block ends: the app's destructor waits for the held creation,
    // and this thread is the one that lets it go.
    releaser = std::thread([&hold, &dropped, dropping] {
      // A single awake reading sets the count back to 0, so 1000 sleeping readings in a row are
      // needed and a brief sleep during teardown is unlikely to pass for the wait.
      for (int asleep_in_a_row = 0; asleep_in_a_row < 1000 && !dropped.load();) {
        asleep_in_a_row = asleep(dropping) ? asleep_in_a_row + 1 : 0;
        std::this_thread::yield();
      }
      std::lock_guard lock(hold.mutex);
      hold.released = true;
      hold.changed.notify_all();
    });
  }
  {
    std::lock_guard lock(hold.mutex);
    // Read as soon as the drop has returned. A drop that did not wait leaves the creation held in
    // the driver, and the flag is still false.
    left_before_the_drop_returned = hold.left;
  }
  // Set after left has been read. The other way round, the releasing thread could let the creation
  // out first and make a drop that did not wait look like one that did.
  dropped = true;
  releaser.join();
  EXPECT_TRUE(left_before_the_drop_returned) << "the app's drop returned while its creation was inside the driver";
}

TEST_F(PipelineCacheTest, EditingAnImportedFileRebuildsTheDependentPipeline) {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvel_pipeline_XXXXXX").string();
  // mkdtemp replaces the trailing X characters in the string itself, so the path is taken from
  // pattern after the call.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path root = pattern;
  // The stream is a temporary that closes at the end of its statement, so the file is complete on
  // disk when the call returns.
  auto write = [&](const std::string& name, const std::string& text) {
    std::filesystem::create_directories((root / name).parent_path());
    std::ofstream(root / name, std::ios::binary) << text;
  };
  // Takes kMain without its first line and imports tint from a quoted file path in its place, so
  // the dependency is a file the asset server loads.
  write("shaders/main.wgsl",
        std::string("#import \"shaders/lib.wgsl\"::tint\n") + (kMain + std::strlen("#import colors::tint\n")));
  write("shaders/lib.wgsl", "fn tint() -> vec4<f32> { return vec4<f32>(0.0, 1.0, 0.0, 1.0); }\n");
  render_test::init_pools();
  render_test::init_io_pool();
  {
    quorvel_app::App app;
    quorvel_asset::io::source::AssetSourceBuilders builders;
    builders.default_source = quorvel_asset::io::file::file_source_builder(root.string(), std::nullopt, true);
    app.insert_resource(std::move(builders));
    quorvel_asset::AssetPlugin assets;
    // The second wait depends on this: the edit to lib.wgsl has to be noticed while the app runs.
    assets.watch_override = true;
    app.add_plugins(std::move(assets));
    app.add_plugins(render_test::provided_render_plugin());
    app.add_plugins(quorvel_core::FrameCountPlugin{});
    app.init_resource<quorvel_time::Time<>>();
    app.add_systems(quorvel_app::main_schedule::First{},
                    quorvel_ecs::system::make_system<&render_test::drain_render_instants>());
    render_test::start(app);
    auto server = app.world().resource<quorvel_asset::AssetServer>();
    // Kept for the whole block, since the pipeline's descriptor refers to the shader with weak
    // handles.
    ShaderHandle main = server.load<Shader>("shaders/main.wgsl");
    quorvel_ecs::World& rw = app.require_sub_app(quorvel_render::RenderApp{}).world();
    // Queued before the file has been loaded. The pipeline is retried in later passes until the
    // shader has arrived.
    auto id = rw.resource<PipelineCache>().queue_render_pipeline(triangle(main.id()));
    auto wait_for = [&](std::array<std::uint8_t, 4> colour) {
      for (int i = 0; i < 4000; ++i) {
        app.update();
        const auto& cache = rw.resource<PipelineCache>();
        // The count is compared first because looking up an id past the end panics. After that a
        // null means not ready yet, and a ready pipeline is drawn to see which text it was built
        // from.
        if (cache.pipeline_count() > id.id && cache.get_render_pipeline(id) &&
            draw(*cache.get_render_pipeline(id)) == colour) {
          return true;
        }
        // With 4000 rounds of at least 2 ms, a colour that does not appear is given up after 8
        // seconds or more.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      return false;
    };
    EXPECT_TRUE(wait_for({0, 255, 0, 255}));
    write("shaders/lib.wgsl", "fn tint() -> vec4<f32> { return vec4<f32>(1.0, 0.0, 1.0, 1.0); }\n");
    // Readiness alone would prove nothing here, because the green pipeline stays usable until the
    // edit arrives. Just the new colour shows the rebuild.
    EXPECT_TRUE(wait_for({255, 0, 255, 255}));
  }
  // Runs after the app's block has ended, so the directory goes when the app no longer reads or
  // watches it.
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace pipeline_cache_test
