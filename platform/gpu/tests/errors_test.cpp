/*
 * Provokes misuse of the GPU layer on a device and checks the errors it reports, then checks what
 * queries, queue writes and empty handles give back. Many tests are tables: each case holds a
 * lambda that creates or records something and the text expected of it, and a loop runs the cases
 * one by one, usually through expect_error, which pushes a scope, runs the lambda and pops. Scopes
 * form a stack per thread, so a case has to leave that stack as it found it, or the next one reads
 * the wrong error. Tests that produce data submit the work, copy the result into a MAP_READ buffer
 * and compare what they read back.
 */
#include <gmock/gmock.h>

#include <future>
#include <thread>

#include "gpu/stats.hpp"
#include "gpu_test_util.hpp"
#include "quorvel_utils/test_conditions.hpp"

#include "double_comp.h"
#include "red_frag.h"
#include "solid_frag.h"
#include "triangle_vert.h"

using namespace gpu;
using gpu_test::GpuTest;

namespace {

// Runs `body` inside a scope of its own on the calling thread and gives the first message caught,
// or the literal "(no error)", which tests compare with when a call must stay silent. An error of
// another type passes this scope by, so it gives "(no error)" too. `body` must pop each scope it
// pushes: one left behind would be popped here in place of this function's own.
std::string expect_error(Device& device, ErrorFilter filter, const std::function<void()>& body) {
  device.push_error_scope(filter);
  body();
  auto err = device.pop_error_scope();
  if (!err) return "(no error)";
  // EXPECT and not ASSERT: gtest's fatal assertions return from the function with no value, which
  // does not compile in one that returns a string.
  EXPECT_EQ(err->type, filter);
  return err->message;
}

// Looks for a part of the message, so a case spells out just the rule it breaks and not the label
// or prefix around it. With the empty description gmock words the failure from the matcher's name
// and its parameter.
MATCHER_P(HasText, text, "") { return arg.find(text) != std::string::npos; }

}  // namespace

// The stack is Validation outside and OutOfMemory inside. The first pop takes the inner scope and
// finds nothing, the second takes the outer one with the error about "bad", and the third finds no
// scope at all.
TEST_F(GpuTest, ErrorScopesNestAndFilter) {
  device.push_error_scope(ErrorFilter::Validation);
  device.push_error_scope(ErrorFilter::OutOfMemory);
  // A buffer with no usage is a validation error, the cheapest one to raise; the tests here use it
  // wherever they need an error and do not care which.
  device.create_buffer({.label = "bad", .size = 4, .usage = {}});
  // The out-of-memory scope does not catch a validation error.
  EXPECT_FALSE(device.pop_error_scope());
  // The Validation scope is the innermost now and already holds the error about "bad", so this one
  // is caught as well but must not replace it.
  device.create_buffer({.label = "second", .size = 4, .usage = {}});
  auto err = device.pop_error_scope();
  ASSERT_TRUE(err);
  // The first error of a scope is kept.
  EXPECT_THAT(err->message, HasText("\"bad\""));
  // Popping with no scope left is an error of its own, not a crash.
  auto none = device.pop_error_scope();
  ASSERT_TRUE(none);
  EXPECT_THAT(none->message, HasText("no error scope"));
}

// The two promises fix the order: both threads have pushed a scope before "main-bad" is raised,
// and "render-bad" is raised while the main thread's scope is still open. Without them the threads
// could run one after the other, and a stack shared between threads might pass unnoticed.
TEST_F(GpuTest, ErrorScopesBelongToTheirThread) {
  // A render thread and the main thread each hold a scope at the same time; each catches only
  // its own thread's error, and a thread without a scope goes to the uncaptured handler.
  std::mutex m;
  // Errors of both threads end up here, so the handler takes the lock before it appends.
  std::vector<std::string> uncaptured;
  device.on_uncaptured_error([&](const Error& e) {
    std::lock_guard lk(m);
    uncaptured.push_back(e.message);
  });
  auto bad_buffer = [&](const char* label) { device.create_buffer({.label = label, .size = 4, .usage = {}}); };
  std::promise<void> render_scoped, main_reported;
  std::optional<Error> render_caught;
  device.push_error_scope(ErrorFilter::Validation);
  std::thread render([&] {
    device.push_error_scope(ErrorFilter::Validation);
    render_scoped.set_value();
    main_reported.get_future().wait();
    bad_buffer("render-bad");
    render_caught = device.pop_error_scope();
    // This thread's scope was popped on the line before, while the main thread's is still open.
    // The error has to go to the uncaptured handler and not into the other thread's scope.
    bad_buffer("render-unscoped");
  });
  render_scoped.get_future().wait();
  bad_buffer("main-bad");
  main_reported.set_value();
  // Joining before the next error fixes the order of `uncaptured`: "render-unscoped" is entry 0
  // and "main-unscoped" entry 1. It also makes render_caught readable from this thread without a
  // lock.
  render.join();
  auto main_caught = device.pop_error_scope();
  bad_buffer("main-unscoped");
  // The main thread pushed one scope and has popped it, so this pop must fail even though the
  // render thread pushed a scope too.
  auto none = device.pop_error_scope();

  auto& c = gpu_test::ctx();
  // The handler set above refers to this test's locals, which are gone when the test returns. It
  // is replaced before the first ASSERT, since a failing ASSERT returns at once and would leave it
  // installed. From here on uncaptured errors go to the shared context's messages.
  device.on_uncaptured_error([&c](const Error& e) {
    std::lock_guard lk(c.mutex);
    c.messages.push_back("uncaptured GPU error: " + e.message);
  });
  ASSERT_TRUE(main_caught);
  EXPECT_THAT(main_caught->message, HasText("\"main-bad\""));
  ASSERT_TRUE(render_caught);
  EXPECT_THAT(render_caught->message, HasText("\"render-bad\""));
  ASSERT_EQ(uncaptured.size(), 2u);
  EXPECT_THAT(uncaptured[0], HasText("\"render-unscoped\""));
  EXPECT_THAT(uncaptured[1], HasText("\"main-unscoped\""));
  ASSERT_TRUE(none);
  EXPECT_THAT(none->message, HasText("no error scope"));
}

TEST_F(GpuTest, BindGroupMisuseHasClearTexts) {
  auto uniform = device.create_buffer({.label = "uniforms", .size = 512, .usage = BufferUsages::UNIFORM});
  auto storage = device.create_buffer({.label = "storage", .size = 512, .usage = BufferUsages::STORAGE});
  // One uniform buffer at binding 0, without a dynamic offset and with at least 64 bytes bound.
  // Each case below breaks one of these rules or one of the buffer's own.
  auto bgl = device.create_bind_group_layout(
      {"layout", {BindGroupLayoutEntry::uniform(0, ShaderStages::FRAGMENT, false, 64)}});
  auto sampler = device.create_sampler();
  struct Case {
    const char* name;
    std::vector<BindGroupEntry> entries;
    const char* expect;
  };
  // The numbers are chosen so that one rule fails at a time. "past the end" binds 512 bytes from
  // offset 256 and would need 768 of the buffer's 512, while its offset is a proper multiple of
  // 256. "misaligned" binds bytes 128 to 192, which fit the buffer and meet the minimum of 64, so
  // just the offset is wrong.
  const Case cases[] = {
      {"missing entry", {}, "has 0 entries but its layout has 1"},
      {"wrong binding", {{3, BufferBinding{uniform}}}, "no entry for this layout binding"},
      {"wrong resource", {{0, sampler}}, "the layout expects a buffer"},
      {"wrong usage", {{0, BufferBinding{storage}}}, "\"storage\" lacks the UNIFORM usage"},
      {"too small", {{0, BufferBinding{uniform, 0, 32}}}, "binding size 32 is smaller than the minimum 64"},
      {"past the end", {{0, BufferBinding{uniform, 256, 512}}}, "does not fit buffer \"uniforms\" of size 512"},
      {"misaligned", {{0, BufferBinding{uniform, 128, 64}}}, "offset 128 is not a multiple of 256"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared outside the lambda so that the handle can be looked at after the scope is popped: a
    // refused creation still returns a handle, one that is not valid.
    BindGroup g;
    auto msg = expect_error(device, ErrorFilter::Validation, [&] {
      g = device.create_bind_group({c.name, bgl, c.entries});
    });
    EXPECT_THAT(msg, HasText(c.expect));
    // The case's name is also the label of the bind group, so this checks that the message says
    // which object was refused.
    EXPECT_THAT(msg, HasText(c.name));
    EXPECT_FALSE(g.valid());
  }
}

// Each case uses two scopes. The first spans the recording and finish, and its message must carry
// the encoder's label; the second spans the submit of what finish returned, which is refused with
// a message of its own.
TEST_F(GpuTest, EncoderMisuseIsReportedAtFinishAndRejectedAtSubmit) {
  auto bgl = device.create_bind_group_layout({"u", {BindGroupLayoutEntry::uniform(0, ShaderStages::FRAGMENT)}});
  RenderPipelineDescriptor d;
  d.layout = device.create_pipeline_layout({"u", {bgl}});
  d.vertex.module = shader(triangle_vert);
  d.fragment = FragmentState{shader(solid_frag), "main", {ColorTargetState{}}};
  auto pipe = device.create_render_pipeline(d);
  ASSERT_TRUE(pipe.valid());
  auto t =
      device.create_texture(gpu_test::tex2d("t", 4, 4, TextureFormat::Rgba8Unorm, TextureUsages::RENDER_ATTACHMENT));
  // The pipeline's one target keeps the default format, Rgba8Unorm. A pass on this Rgba16Float
  // texture therefore makes set_pipeline itself the error, with no draw needed.
  auto other = device.create_texture(
      gpu_test::tex2d("other", 4, 4, TextureFormat::Rgba16Float, TextureUsages::RENDER_ATTACHMENT));
  // Sixteen bytes are four Uint32 indices, so draw_indexed(5) runs one past the end. An indirect
  // draw reads four 32-bit words, 16 bytes, so from offset 4 it would reach byte 20. The buffer
  // has both usages, so the range is what fails and not the usage.
  auto small =
      device.create_buffer({.label = "small", .size = 16, .usage = BufferUsages::INDEX | BufferUsages::INDIRECT});
  auto ub = device.create_buffer({.label = "ub", .size = 512, .usage = BufferUsages::UNIFORM});
  // The third argument makes the binding dynamic, so set_bind_group needs one offset for it. The
  // group binds 256 of the buffer's 512 bytes: offset 256 would be the last to fit, and the case's
  // 512 would reach byte 768.
  auto dyn_bgl =
      device.create_bind_group_layout({"dyn", {BindGroupLayoutEntry::uniform(0, ShaderStages::FRAGMENT, true)}});
  auto dyn = device.create_bind_group({"dyn", dyn_bgl, {{0, BufferBinding{ub, 0, 256}}}});

  struct Case {
    const char* name;
    std::function<void(RenderPass&)> record;
    const char* expect;
    Texture target;
  };
  const std::vector<Case> cases = {
      {"no pipeline", [](RenderPass& p) { p.draw(3); }, "draw: no pipeline is set", t},
      {"missing bind group",
       [&](RenderPass& p) {
         p.set_pipeline(pipe);
         p.draw(3);
       },
       "bind group 0 is not set", t},
      {"format mismatch", [&](RenderPass& p) { p.set_pipeline(pipe); },
       "colour target 0 of the pipeline (Rgba8Unorm) does not match the pass attachment (Rgba16Float)", other},
      {"index range",
       [&](RenderPass& p) {
         p.set_pipeline(pipe);
         // A proper bind group is set first because a draw without one fails earlier, as the
         // "missing bind group" case shows, and the range check would never be the first error.
         p.set_bind_group(0, device.create_bind_group({"g", bgl, {{0, BufferBinding{ub}}}}));
         p.set_index_buffer(small, IndexFormat::Uint32);
         p.draw_indexed(5);
       },
       "indices 0..5 are past the end of the index buffer (4 indices)", t},
      {"indirect range",
       [&](RenderPass& p) {
         p.set_pipeline(pipe);
         p.set_bind_group(0, device.create_bind_group({"g", bgl, {{0, BufferBinding{ub}}}}));
         p.draw_indirect(small, 4);
       },
       "indirect range 4..20 is past the end of buffer \"small\"", t},
      {"dynamic offset count", [&](RenderPass& p) { p.set_bind_group(0, dyn); },
       "1 dynamic bindings but 0 dynamic offsets", t},
      {"dynamic offset range", [&](RenderPass& p) { p.set_bind_group(0, dyn, std::vector<uint32_t>{512}); },
       "past the end of its buffer of size 512", t},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto enc = device.create_command_encoder(c.name);
    CommandBuffer cb;
    auto msg = expect_error(device, ErrorFilter::Validation, [&] {
      RenderPassColorAttachment a;
      a.view = c.target.create_view();
      auto pass = enc.begin_render_pass({.color_attachments = {a}});
      c.record(pass);
      pass.end();
      cb = enc.finish();
    });
    EXPECT_THAT(msg, HasText(c.expect));
    EXPECT_THAT(msg, HasText(std::string("Command encoder \"") + c.name + "\""));
    // The command buffer of a failed finish can still be passed to submit. It must be refused
    // there as well, so that a caller who missed the first error does not run half a recording.
    auto sub = expect_error(device, ErrorFilter::Validation, [&] { queue.submit(cb); });
    EXPECT_THAT(sub, HasText("submit: a command buffer is invalid"));
  }
}

TEST_F(GpuTest, CopyMisuseHasClearTexts) {
  auto tex = device.create_texture(gpu_test::tex2d("tex", 8, 8, TextureFormat::Rgba8Unorm, TextureUsages::COPY_SRC));
  auto buf =
      device.create_buffer({.label = "buf", .size = 1024, .usage = BufferUsages::COPY_DST | BufferUsages::MAP_READ});
  struct Case {
    const char* name;
    TexelCopyTextureInfo src;
    TexelCopyBufferLayout layout;
    Extent3d size;
    const char* expect;
  };
  // The last row of a copy needs just its texels and no padding. In "too small" that is 7 rows of
  // 256 bytes plus 8 texels of 4 bytes, 1792 + 32 = 1824, more than the buffer's 1024. "outside"
  // copies 8 texels from x = 4 and so reaches 12 in a texture 8 wide, while its two rows need just
  // 288 bytes and fit the buffer.
  const Case cases[] = {
      {"unaligned rows", {tex}, {0, 100, 8}, {8, 8, 1}, "bytes per row 100 is not a multiple of 256"},
      {"too small", {tex}, {0, 256, 8}, {8, 8, 1}, "needs 1824 bytes from offset 0 but the buffer has 1024"},
      {"outside", {tex, 0, {4, 0, 0}}, {0, 256, 4}, {8, 2, 1}, "outside mip level 0 of texture \"tex\""},
      {"no mip", {tex, 3}, {0, 256, 1}, {1, 1, 1}, "mip level 3 does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto enc = device.create_command_encoder(c.name);
    auto msg = expect_error(device, ErrorFilter::Validation, [&] {
      enc.copy_texture_to_buffer(c.src, {buf, c.layout}, c.size);
      // Finish belongs inside the scope: an error made while recording is kept by the encoder and
      // reported here, not at the copy.
      enc.finish();
    });
    EXPECT_THAT(msg, HasText(c.expect));
  }
}

TEST_F(GpuTest, PipelineMisuseHasClearTexts) {
  auto layout = device.create_pipeline_layout({});
  auto vs = shader(triangle_vert);
  auto fs = shader(red_frag);
  struct Case {
    const char* name;
    // Changes a descriptor that makes a valid pipeline as it stands, so the error can come from
    // the edit alone. A case added here should break one rule, since the scope keeps just the
    // first error.
    std::function<void(RenderPipelineDescriptor&)> edit;
    const char* expect;
  };
  const std::vector<Case> cases = {
      // Without a layout one is derived, which SPIR-V modules cannot give.
      {"no layout", [](auto& d) { d.layout = {}; }, "a pipeline without a layout needs IR shader modules"},
      {"depth colour", [](auto& d) { d.fragment->targets[0]->format = TextureFormat::Depth32Float; },
       "not a renderable colour format"},
      {"samples", [](auto& d) { d.multisample.count = 3; }, "sample count 3 is invalid"},
      {"stride",
       [](auto& d) {
         // The Float32 attribute takes bytes 0 to 4 and fits in the stride of 6, which leaves the
         // stride's own alignment as the one broken rule.
         d.vertex.buffers = {{6, VertexStepMode::Vertex, {{VertexFormat::Float32, 0, 0}}}};
       },
       "stride 6 is not a multiple of 4"},
      {"attribute past stride",
       [](auto& d) {
         // Stride 8 is a multiple of 4 and passes that check, but a Float32x4 is 16 bytes and ends
         // 8 bytes past it.
         d.vertex.buffers = {{8, VertexStepMode::Vertex, {{VertexFormat::Float32x4, 0, 0}}}};
       },
       "extends past the stride"},
      {"bad spirv",
       [&](auto& d) {
         // The loop pushes its scope after the edit has run, so the module's own error needs this
         // one or it would go to the uncaptured handler. The invalid module is then left in the
         // descriptor, and the pipeline has to report it a second time in its own words.
         device.push_error_scope(ErrorFilter::Validation);
         d.vertex.module = device.create_shader_module({.label = "junk", .spirv = {1, 2, 3}});
         auto e = device.pop_error_scope();
         ASSERT_TRUE(e);
         EXPECT_THAT(e->message, HasText("Shader module \"junk\": the code is not SPIR-V"));
       },
       "vertex stage: the shader module is invalid"},
      {"not blendable",
       [](auto& d) {
         // An integer format can be a colour target but cannot be blended. The format passes the
         // check that the "depth colour" case fails, and the blend state is what gets refused.
         d.fragment->targets[0]->format = TextureFormat::R32Uint;
         d.fragment->targets[0]->blend = BlendState::alpha_blending();
       },
       "R32Uint is not blendable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RenderPipelineDescriptor d;
    d.label = c.name;
    d.layout = layout;
    d.vertex.module = vs;
    d.fragment = FragmentState{fs, "main", {ColorTargetState{}}};
    c.edit(d);
    // Pushed after the edit so that the scope holds errors of the pipeline's creation and nothing
    // from building the descriptor.
    device.push_error_scope(ErrorFilter::Validation);
    auto p = device.create_render_pipeline(d);
    auto errs = device.pop_error_scope();
    EXPECT_FALSE(p.valid());
    ASSERT_TRUE(errs);
    EXPECT_THAT(errs->message, HasText(c.expect));
  }
}

// The four queries are written in index order along the encoder: 0 before the pass, 1 and 2 at its
// beginning and end, 3 after it. So the resolved values must not decrease with the index.
TEST_F(GpuTest, TimestampQueriesResolveIncreasingValues) {
  if (!contains(device.features(), Features::TIMESTAMP_QUERY)) QUORVEL_SKIP_MISSING() << "the device has no timestamp queries";
  EXPECT_GT(queue.get_timestamp_period(), 0.0f);
  // Four timestamps of 8 bytes each make the 32 bytes of the two buffers below. Two buffers are
  // needed because the one queries resolve into has no MAP_READ usage; the copy moves the values
  // to one that can be read.
  auto qs = device.create_query_set({"times", QueryType::Timestamp, 4});
  auto resolve = device.create_buffer(
      {.label = "resolve", .size = 32, .usage = BufferUsages::QUERY_RESOLVE | BufferUsages::COPY_SRC});
  auto out =
      device.create_buffer({.label = "out", .size = 32, .usage = BufferUsages::MAP_READ | BufferUsages::COPY_DST});
  auto t =
      device.create_texture(gpu_test::tex2d("t", 64, 64, TextureFormat::Rgba8Unorm, TextureUsages::RENDER_ATTACHMENT));
  for (int frame = 0; frame < 2; ++frame) {  // queries are reusable after a resolve
    auto enc = device.create_command_encoder();
    enc.write_timestamp(qs, 0);
    {
      RenderPassColorAttachment a;
      a.view = t.create_view();
      auto pass = enc.begin_render_pass({.color_attachments = {a}, .timestamp_writes = PassTimestampWrites{qs, 1, 2}});
      pass.end();
    }
    enc.write_timestamp(qs, 3);
    enc.resolve_query_set(qs, 0, 4, resolve, 0);
    enc.copy_buffer_to_buffer(resolve, 0, out, 0, 32);
    queue.submit(enc.finish());
    auto v = read_as<uint64_t>(out);
    ASSERT_EQ(v.size(), 4u);
    EXPECT_GT(v[0], 0u);
    // Equal neighbours are allowed: an empty pass can begin and end within one tick of the
    // device's clock.
    for (int i = 1; i < 4; ++i) EXPECT_GE(v[i], v[i - 1]) << i;
  }
}

// Empty handles have no device to report to: each method is a no-op that raises nothing, and
// what a getter gives is empty.
TEST_F(GpuTest, EmptyHandlesAreSafeReceivers) {
  const Buffer buffer;
  const Texture texture;
  struct Case {
    const char* name;
    std::function<bool()> call;  // true when what it gave is the empty result
  };
  const std::vector<Case> cases = {
      {"buffer destroy", [&] { return buffer.destroy(), true; }},
      {"buffer unmap", [&] { return buffer.unmap(), true; }},
      {"buffer get_mapped_range", [&] { return buffer.get_mapped_range(0, 4).empty(); }},
      {"buffer getters", [&] { return buffer.size() == 0 && buffer.label().empty(); }},
      {"texture destroy", [&] { return texture.destroy(), true; }},
      {"texture create_view", [&] { return !texture.create_view().valid(); }},
      {"texture getters", [&] { return texture.size().width == 0 && texture.mip_level_count() == 0; }},
      {"view texture", [&] { return !TextureView{}.texture().valid(); }},
      {"query set count", [&] { return QuerySet{}.count() == 0; }},
      {"encoder records and finishes nothing",
       [&] {
         CommandEncoder enc;
         enc.begin_compute_pass().dispatch_workgroups(1);
         enc.begin_render_pass({}).draw(3);
         enc.clear_buffer(buffer);
         return !enc.finish().valid();
       }},
      {"device creates nothing", [&] { return !Device{}.create_buffer({.size = 4, .usage = BufferUsages::COPY_DST}).valid(); }},
      {"queue writes nothing", [&] { return Queue{}.write_buffer(buffer, 0, {}), true; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts as false, so a call that was never made fails the check below like one that gave a
    // result.
    bool empty = false;
    EXPECT_EQ(expect_error(device, ErrorFilter::Validation, [&] { empty = c.call(); }), "(no error)");
    EXPECT_TRUE(empty);
  }
  // The callback is called for an empty buffer too and is given the reason as text. A caller
  // waiting on it is told of the failure and not left waiting.
  std::promise<std::optional<std::string>> mapped;
  buffer.map_async(MapModes::READ, 0, 4, [&](std::optional<std::string> e) { mapped.set_value(std::move(e)); });
  EXPECT_EQ(mapped.get_future().get(), std::optional<std::string>("map_async: the buffer is empty"));
}

// The instance, adapter and surface objects too, and the real ones given empty ones: each call
// gives its empty or refused result. Only configuring an empty surface has a device to tell.
TEST_F(GpuTest, EmptyInstancesAdaptersAndSurfacesAreSafeReceivers) {
  const Instance instance;
  const Adapter empty_adapter;
  const Surface surface;
  const Device empty_device;
  struct Case {
    const char* name;
    std::function<bool()> call;  // true when what it gave is the empty or refused result
    // The default is what expect_error gives when nothing was raised, so a case names a text just
    // where an error must be reported. That is the configure call on a real device; with an empty
    // device there is nobody to tell.
    const char* error = "(no error)";
  };
  const std::vector<Case> cases = {
      {"instance create_surface", [&] { return !instance.create_surface(nullptr, 0).is_ok(); }},
      {"instance request_adapter", [&] { return !instance.request_adapter({}).is_ok(); }},
      {"instance enumerate_adapters", [&] { return instance.enumerate_adapters().empty(); }},
      {"instance getters", [&] { return !instance.validation_enabled() && !instance; }},
      {"adapter get_info", [&] { return empty_adapter.get_info().name.empty(); }},
      {"adapter features", [&] { return !any(empty_adapter.features()); }},
      {"adapter limits", [&] { return empty_adapter.limits() == Limits{}; }},
      {"adapter downlevel", [&] { return !any(empty_adapter.get_downlevel_capabilities().flags); }},
      {"adapter format features",
       [&] { return !any(empty_adapter.get_texture_format_features(TextureFormat::Rgba8Unorm).allowed_usages); }},
      {"adapter surface capabilities", [&] { return empty_adapter.get_surface_capabilities(surface).formats.empty(); }},
      {"adapter surface support", [&] { return !empty_adapter.is_surface_supported(surface); }},
      {"adapter request_device",
       [&] {
         // The failure comes back in the result, with the Internal type, and raises nothing in the
         // scope, as the case's default error text checks.
         auto r = empty_adapter.request_device({});
         return r.is_err() && r.error().type == ErrorFilter::Internal;
       }},
      {"real adapter, empty surface",
       [&] {
         return adapter.get_surface_capabilities(surface).formats.empty() && !adapter.is_surface_supported(surface);
       }},
      {"surface get_capabilities", [&] { return surface.get_capabilities(adapter).formats.empty(); }},
      {"surface get_capabilities of an empty adapter",
       [&] { return surface.get_capabilities(empty_adapter).formats.empty(); }},
      {"surface configure", [&] { return surface.configure(device, {.width = 4, .height = 4}), true; },
       "Surface configuration: the surface is empty"},
      {"surface configure for an empty device", [&] { return surface.configure(empty_device, {}), true; }},
      {"surface getters", [&] { return !surface.configuration() && !surface.presents_through_shared_memory(); }},
      {"surface get_current_texture",
       [&] {
         auto r = surface.get_current_texture();
         return r.is_err() && r.error().surface_status == SurfaceStatus::Lost;
       }},
      {"surface texture present", [&] { return SurfaceTexture{}.present(), true; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool empty = false;
    EXPECT_EQ(expect_error(device, ErrorFilter::Validation, [&] { empty = c.call(); }), c.error);
    EXPECT_TRUE(empty);
  }
}

// A queue write whose staging memory the driver refuses is an out-of-memory error and writes
// nothing; once memory is there again the same writes land. A device of its own, which has staged
// nothing yet: every write needs a new staging chunk, and the capped allocations refuse them all.
TEST_F(GpuTest, QueueWritesWithoutStagingMemoryAreOutOfMemoryAndWriteNothing) {
  auto made = adapter.request_device({.label = "no staging memory"});
  ASSERT_TRUE(made.is_ok()) << made.error().message;
  Device dev = made.value().first;
  const Queue q = made.value().second;
  // Sixteen words are 64 bytes, which fills both targets exactly: the 64-byte buffer, and a 4 by 4
  // texture of 4-byte texels. The same words can thus be compared with either.
  const std::vector<uint32_t> words(16, 0x01020304);
  const Buffer buffer =
      dev.create_buffer({.label = "words", .size = 64, .usage = BufferUsages::COPY_DST | BufferUsages::COPY_SRC});
  const Texture texture = dev.create_texture(
      gpu_test::tex2d("texels", 4, 4, TextureFormat::Rgba8Unorm, TextureUsages::COPY_DST | TextureUsages::COPY_SRC));
  const auto bytes = std::as_bytes(std::span(words));
  bool filled = false;
  // Set anew by each run of the case, so it tells the two rounds apart: OutOfMemory under the cap,
  // empty once the cap is gone.
  std::optional<ErrorFilter> refused;  // what write_buffer_with returned
  struct Case {
    const char* name;
    std::function<void()> write;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"write_buffer", [&] { q.write_buffer(buffer, 0, bytes); }, "write_buffer: no staging memory for 64 bytes"},
      {"write_buffer_with",
       [&] {
         // This call reports a refusal twice, in its result and in the error scope, and both are
         // checked. The fill function gets the staging memory to write into, so it must not run
         // when there is none.
         auto r = q.write_buffer_with(buffer, 0, 64, [&](std::span<std::byte> out) {
           filled = true;
           std::memcpy(out.data(), bytes.data(), out.size());
         });
         refused = r.is_err() ? std::optional(r.error().type) : std::nullopt;
       },
       "write_buffer_with: no staging memory for 64 bytes"},
      {"write_texture",
       [&] {
         q.write_texture({texture}, bytes, {0, 16, 4}, {4, 4, 1});
       },
       "write_texture: no staging memory for the texture \"texels\""},
  };
  // What the buffer and the texture hold, as one buffer's bytes.
  auto contents = [&] {
    // The buffer's copy has the first 256 bytes to itself, although it uses just 64, so that the
    // texture's copy starts at an aligned offset. Four rows of 256 bytes follow, which makes 1280
    // in all.
    const Buffer out = dev.create_buffer(
        {.label = "out", .size = 256 + 4 * 256, .usage = BufferUsages::MAP_READ | BufferUsages::COPY_DST});
    auto enc = dev.create_command_encoder("read back");
    enc.copy_buffer_to_buffer(buffer, 0, out, 0, 64);
    enc.copy_texture_to_buffer({texture}, {out, {256, 256, 4}}, {4, 4, 1});
    q.submit(enc.finish());
    auto read = read_buffer(out);
    std::vector<uint32_t> got(read.size() / 4), texels;
    std::memcpy(got.data(), read.data(), got.size() * 4);
    // Picks the 4 texels out of each padded row. A row is 64 words and the texture starts at word
    // 64, so row 2 starts at word 64 + 2 * 64 = 192, byte 768. The emptiness check keeps a failed
    // read from being indexed.
    for (size_t y = 0; y < 4 && !got.empty(); ++y)
      texels.insert(texels.end(), &got[64 + y * 64], &got[64 + y * 64 + 4]);
    // Cuts the buffer's part down to its 16 words. The minimum matters when the read failed: a
    // plain resize to 16 would fill an empty vector with zeros, which is just what the refused
    // round expects to see.
    got.resize(std::min<size_t>(got.size(), 16));
    return std::pair{got, texels};
  };

  // Set once the buffer and the texture exist, so that their own memory is not what gets refused.
  // The writes are just 64 bytes each, but they need a new chunk of staging memory, and the cap
  // stops that.
  stats::set_allocation_cap(dev, 1 << 20);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(expect_error(dev, ErrorFilter::OutOfMemory, c.write), c.error);
  }
  EXPECT_FALSE(filled) << "a refused staged write calls no fill";
  EXPECT_EQ(refused, ErrorFilter::OutOfMemory);
  // Lifted before the contents are read, since reading them back creates a buffer that needs
  // memory as well.
  stats::set_allocation_cap(dev, std::nullopt);
  const std::vector<uint32_t> zeros(16, 0);
  // New resources read as zeros, so zeros in both show that no refused write reached its target.
  EXPECT_EQ(contents(), std::pair(zeros, zeros));

  // The same cases on the same device: a refusal must leave nothing behind that makes a later
  // write fail.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(expect_error(dev, ErrorFilter::OutOfMemory, c.write), "(no error)");
  }
  EXPECT_TRUE(filled);
  EXPECT_EQ(refused, std::nullopt);
  EXPECT_EQ(contents(), std::pair(words, words));
}

// Recordings near the edges of the query, attachment and binding rules: each gives its error (or
// none) and makes no Vulkan call the validation layer reports; what is resolved reads as zeros
// where nothing was written.
TEST_F(GpuTest, QueriesAttachmentsAndEmptyBindingsAtTheirEdges) {
  if (!contains(device.features(), Features::TIMESTAMP_QUERY_INSIDE_PASSES))
    QUORVEL_SKIP_MISSING() << "the device has no timestamps inside passes";
  // Shared by several cases. That works because the rule about writing a query twice counts per
  // command encoder, and each case records into one of its own.
  auto ts = device.create_query_set({"ts", QueryType::Timestamp, 4});
  // Kept apart from `ts` because one case needs queries that no case has ever written: queries 0
  // to 2 of this set must stay untouched.
  auto fresh = device.create_query_set({"fresh", QueryType::Timestamp, 4});
  auto occ = device.create_query_set({"occ", QueryType::Occlusion, 2});
  auto resolve = device.create_buffer(
      {.label = "resolve", .size = 256, .usage = BufferUsages::QUERY_RESOLVE | BufferUsages::COPY_SRC});
  auto vb = device.create_buffer({.label = "vb", .size = 64, .usage = BufferUsages::VERTEX | BufferUsages::INDEX});
  auto t =
      device.create_texture(gpu_test::tex2d("t", 4, 4, TextureFormat::Rgba8Unorm, TextureUsages::RENDER_ATTACHMENT));
  RenderPipelineDescriptor d;
  d.layout = device.create_pipeline_layout({});
  d.vertex.module = shader(triangle_vert);
  d.fragment = FragmentState{shader(red_frag), "main", {ColorTargetState{}}};
  auto pipe = device.create_render_pipeline(d);
  ASSERT_TRUE(pipe.valid());
  auto color = [&] {
    RenderPassColorAttachment a;
    a.view = t.create_view();
    return a;
  };
  struct Case {
    const char* name;
    std::function<void(CommandEncoder&)> record;
    const char* expect;  // at finish, or "(no error)"
    // Left empty, the buffer is not read back at all for that case.
    std::vector<uint64_t> resolved = {};  // the first values in "resolve" at the end, when given
  };
  const std::vector<Case> cases = {
      {"finish inside a pass with an occlusion query active",
       [&](CommandEncoder& enc) {
         auto pass = enc.begin_render_pass({.color_attachments = {color()}, .occlusion_query_set = occ});
         // The query is left active on purpose and finish is called with the pass open. The loop
         // then finishes the encoder again, which is an error too, but the scope keeps the first.
         pass.begin_occlusion_query(0);
         (void)enc.finish();
       },
       "finish: a pass is still open"},
      {"compute pass writing one timestamp twice",
       [&](CommandEncoder& enc) {
         // Allowed in a compute pass, in the same pass and across two, but refused in the render
         // pass of the next case. Vulkan does not let a query pool be reset inside a render pass,
         // and a query has to be reset before it is written again.
         auto pass = enc.begin_compute_pass();
         pass.write_timestamp(ts, 0);
         pass.write_timestamp(ts, 0);
         pass.end();
         auto again = enc.begin_compute_pass();
         again.write_timestamp(ts, 0);
         again.end();
       },
       "(no error)"},
      {"render pass writing one timestamp twice",
       [&](CommandEncoder& enc) {
         auto pass = enc.begin_render_pass({.color_attachments = {color()}});
         pass.write_timestamp(ts, 0);
         pass.write_timestamp(ts, 0);
         pass.end();
       },
       "write_timestamp: query 0 of query set \"ts\" was already written in this command encoder and not resolved "
       "since"},
      {"render passes writing one timestamp with a resolve between",
       [&](CommandEncoder& enc) {
         // The resolve after each pass makes query 1 writable again, so the second round is no
         // repeated write although the encoder is the same.
         for (int i = 0; i < 2; ++i) {
           auto pass = enc.begin_render_pass({.color_attachments = {color()}});
           pass.write_timestamp(ts, 1);
           pass.end();
           enc.resolve_query_set(ts, 1, 1, resolve, 0);
         }
       },
       "(no error)"},
      {"one occlusion query twice in a pass",
       [&](CommandEncoder& enc) {
         auto pass = enc.begin_render_pass({.color_attachments = {color()}, .occlusion_query_set = occ});
         pass.begin_occlusion_query(1);
         pass.end_occlusion_query();
         pass.begin_occlusion_query(1);
         pass.end_occlusion_query();
         pass.end();
       },
       "begin_occlusion_query: query 1 of query set \"occ\" was already written in this command encoder and not "
       "resolved since"},
      {"compute pass timestamps at one query",
       [&](CommandEncoder& enc) { enc.begin_compute_pass({.timestamp_writes = PassTimestampWrites{ts, 2, 2}}).end(); },
       "begin_compute_pass: timestamp writes name query 2 for both the beginning and the end of the pass"},
      {"render pass timestamps at one query",
       [&](CommandEncoder& enc) {
         enc.begin_render_pass({.color_attachments = {color()}, .timestamp_writes = PassTimestampWrites{ts, 3, 3}})
             .end();
       },
       "timestamp writes name query 3 for both the beginning and the end of the pass"},
      {"resolving queries never written",
       [&](CommandEncoder& enc) {
         // Writes query 3 and resolves queries 0, 1 and 2, so none of the three resolved has a
         // value. They have to read as zeros, and the resolve must not wait for results that never
         // come.
         enc.write_timestamp(fresh, 3);
         enc.resolve_query_set(fresh, 0, 3, resolve, 0);
       },
       "(no error)",
       {0, 0, 0}},
      {"a pass with a trailing empty attachment",
       [&](CommandEncoder& enc) {
         // The pass has two colour slots, the second of them empty, while the pipeline has one
         // target. The two must still count as matching.
         auto pass = enc.begin_render_pass({.color_attachments = {color(), std::nullopt}});
         pass.set_pipeline(pipe);
         pass.draw(3);
         pass.end();
       },
       "(no error)"},
      {"empty vertex and index bindings at the buffer's end",
       [&](CommandEncoder& enc) {
         auto pass = enc.begin_render_pass({.color_attachments = {color()}});
         pass.set_pipeline(pipe);
         // Offset 64 in a 64-byte buffer leaves bindings of zero bytes, which are allowed as long
         // as nothing reads from them. The pipeline declares no vertex buffers, so draw(3) does
         // not, and draw_indexed(0) asks for no index.
         pass.set_vertex_buffer(0, vb, 64);
         pass.set_index_buffer(vb, IndexFormat::Uint32, 64);
         pass.draw(3);
         pass.draw_indexed(0);
         pass.end();
       },
       "(no error)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto enc = device.create_command_encoder(c.name);
    std::string msg = expect_error(device, ErrorFilter::Validation, [&] {
      c.record(enc);
      queue.submit(enc.finish());
    });
    if (std::string(c.expect) == "(no error)") {
      EXPECT_EQ(msg, c.expect);
    } else {
      EXPECT_THAT(msg, HasText(c.expect));
    }
    // Copies 32 bytes, four values, and compares as many of them as the case lists.
    if (!c.resolved.empty()) {
      auto out =
          device.create_buffer({.label = "out", .size = 32, .usage = BufferUsages::MAP_READ | BufferUsages::COPY_DST});
      auto copy = device.create_command_encoder("copy");
      copy.copy_buffer_to_buffer(resolve, 0, out, 0, 32);
      queue.submit(copy.finish());
      auto v = read_as<uint64_t>(out);
      ASSERT_GE(v.size(), c.resolved.size());
      for (size_t i = 0; i < c.resolved.size(); ++i) EXPECT_EQ(v[i], c.resolved[i]) << i;
    }
  }
  // Just one case reads something back, so the work of the others may still be running. Waiting
  // here makes it end within this test.
  device.poll_wait();
}

// Query 0 spans a draw and query 1 spans nothing, so the second shows that an empty query gives
// zero and does not pick up the first one's count.
TEST_F(GpuTest, OcclusionQueriesCountSamples) {
  auto qs = device.create_query_set({"occlusion", QueryType::Occlusion, 2});
  auto resolve = device.create_buffer(
      {.label = "resolve", .size = 16, .usage = BufferUsages::QUERY_RESOLVE | BufferUsages::COPY_SRC});
  auto out =
      device.create_buffer({.label = "out", .size = 16, .usage = BufferUsages::MAP_READ | BufferUsages::COPY_DST});
  RenderPipelineDescriptor d;
  d.layout = device.create_pipeline_layout({});
  d.vertex.module = shader(triangle_vert);
  d.fragment = FragmentState{shader(red_frag), "main", {ColorTargetState{}}};
  auto pipe = device.create_render_pipeline(d);
  auto t =
      device.create_texture(gpu_test::tex2d("t", 16, 16, TextureFormat::Rgba8Unorm, TextureUsages::RENDER_ATTACHMENT));
  auto enc = device.create_command_encoder();
  {
    RenderPassColorAttachment a;
    a.view = t.create_view();
    auto pass = enc.begin_render_pass({.color_attachments = {a}, .occlusion_query_set = qs});
    pass.set_pipeline(pipe);
    pass.begin_occlusion_query(0);
    pass.draw(3);
    pass.end_occlusion_query();
    pass.begin_occlusion_query(1);
    pass.end_occlusion_query();
    pass.end();
  }
  enc.resolve_query_set(qs, 0, 2, resolve, 0);
  enc.copy_buffer_to_buffer(resolve, 0, out, 0, 16);
  queue.submit(enc.finish());
  auto v = read_as<uint64_t>(out);
  ASSERT_EQ(v.size(), 2u);
  // Checked against zero and not a number of pixels: unless a precise count is asked for, Vulkan
  // lets an occlusion query give any non-zero value once a sample has passed.
  EXPECT_GT(v[0], 0u);
  EXPECT_EQ(v[1], 0u);
}

TEST_F(GpuTest, PipelineStatisticsCountShaderInvocations) {
  if (!contains(device.features(), Features::PIPELINE_STATISTICS_QUERY)) QUORVEL_SKIP_MISSING() << "the device has no pipeline statistics queries";
  // Asked for out of order: results still come vertex, then compute.
  auto qs = device.create_query_set(
      {"stats",
       QueryType::PipelineStatistics,
       2,
       {PipelineStatisticName::ComputeShaderInvocations, PipelineStatisticName::VertexShaderInvocations}});
  // Two queries of two statistics, 8 bytes each, make 32 bytes. They lie query by query: values 0
  // and 1 are the vertex and compute counts of query 0, values 2 and 3 those of query 1.
  auto resolve = device.create_buffer(
      {.label = "resolve", .size = 32, .usage = BufferUsages::QUERY_RESOLVE | BufferUsages::COPY_SRC});
  auto out =
      device.create_buffer({.label = "out", .size = 32, .usage = BufferUsages::MAP_READ | BufferUsages::COPY_DST});
  RenderPipelineDescriptor d;
  d.layout = device.create_pipeline_layout({});
  d.vertex.module = shader(triangle_vert);
  d.fragment = FragmentState{shader(red_frag), "main", {ColorTargetState{}}};
  auto pipe = device.create_render_pipeline(d);
  auto bgl = device.create_bind_group_layout({"io",
                                              {BindGroupLayoutEntry::storage(0, ShaderStages::COMPUTE, true),
                                               BindGroupLayoutEntry::storage(1, ShaderStages::COMPUTE, false)}});
  auto doubler = device.create_compute_pipeline(
      {"double", device.create_pipeline_layout({"io", {bgl}}), {shader(double_comp), "main"}});
  auto in = device.create_buffer({.label = "in", .size = 1024, .usage = BufferUsages::STORAGE});
  auto res = device.create_buffer({.label = "res", .size = 1024, .usage = BufferUsages::STORAGE});
  auto group = device.create_bind_group({"io", bgl, {{0, BufferBinding{in}}, {1, BufferBinding{res}}}});
  auto t =
      device.create_texture(gpu_test::tex2d("t", 16, 16, TextureFormat::Rgba8Unorm, TextureUsages::RENDER_ATTACHMENT));
  // Both rounds expect the same counts, so a query that went on counting from the first round
  // would show up as 18 in place of 9.
  for (int frame = 0; frame < 2; ++frame) {  // queries are reusable after a resolve
    auto enc = device.create_command_encoder();
    {
      RenderPassColorAttachment a;
      a.view = t.create_view();
      auto pass = enc.begin_render_pass({.color_attachments = {a}});
      pass.set_pipeline(pipe);
      pass.draw(3);  // not counted
      pass.begin_pipeline_statistics_query(qs, 0);
      pass.draw(3);
      pass.draw(3, 2);
      pass.end_pipeline_statistics_query();
      pass.end();
    }
    {
      auto pass = enc.begin_compute_pass({});
      pass.set_pipeline(doubler);
      pass.set_bind_group(0, group);
      pass.begin_pipeline_statistics_query(qs, 1);
      pass.dispatch_workgroups(3);  // 64 invocations each
      pass.end_pipeline_statistics_query();
      pass.end();
    }
    enc.resolve_query_set(qs, 0, 2, resolve, 0);
    enc.copy_buffer_to_buffer(resolve, 0, out, 0, 32);
    queue.submit(enc.finish());
    auto v = read_as<uint64_t>(out);
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(v[0], 9u);  // three vertices, then three for each of two instances
    // Query 0 was active in the render pass alone and query 1 in the compute pass alone, so the
    // statistic of the other kind stays zero in each.
    EXPECT_EQ(v[1], 0u);
    EXPECT_EQ(v[2], 0u);
    // Three workgroups of 64 invocations: 3 * 64 = 192.
    EXPECT_EQ(v[3], 192u);
  }
}

TEST_F(GpuTest, PipelineStatisticsQueryMisuseHasClearTexts) {
  if (!contains(device.features(), Features::PIPELINE_STATISTICS_QUERY)) QUORVEL_SKIP_MISSING() << "the device has no pipeline statistics queries";
  auto qs = device.create_query_set(
      {"stats", QueryType::PipelineStatistics, 2, {PipelineStatisticName::VertexShaderInvocations}});
  auto occlusion = device.create_query_set({"occ", QueryType::Occlusion, 2});
  auto t =
      device.create_texture(gpu_test::tex2d("t", 4, 4, TextureFormat::Rgba8Unorm, TextureUsages::RENDER_ATTACHMENT));
  struct Case {
    const char* name;
    // Chooses which of the two functions below is called. The other is left empty, and calling an
    // empty std::function throws, so the flag has to agree with the one that is filled.
    bool compute;
    std::function<void(RenderPass&)> render;
    std::function<void(ComputePass&)> dispatch;
    const char* expect;
  };
  const std::vector<Case> cases = {
      {"wrong type",
       false,
       [&](RenderPass& p) { p.begin_pipeline_statistics_query(occlusion, 0); },
       {},
       "begin_pipeline_statistics_query: query set \"occ\" has the wrong type"},
      {"index range",
       false,
       [&](RenderPass& p) { p.begin_pipeline_statistics_query(qs, 2); },
       {},
       "begin_pipeline_statistics_query: query index 2 is out of range for query set \"stats\" of 2"},
      {"nested",
       false,
       [&](RenderPass& p) {
         // The second begin names another query of the set, so what is refused is the nesting and
         // not a query used twice. The one end closes the first query, and the pass then ends with
         // none active.
         p.begin_pipeline_statistics_query(qs, 0);
         p.begin_pipeline_statistics_query(qs, 1);
         p.end_pipeline_statistics_query();
       },
       {},
       "begin_pipeline_statistics_query: a pipeline statistics query is already active"},
      {"end without begin",
       false,
       [&](RenderPass& p) { p.end_pipeline_statistics_query(); },
       {},
       "end_pipeline_statistics_query: no pipeline statistics query is active"},
      {"left open",
       false,
       [&](RenderPass& p) { p.begin_pipeline_statistics_query(qs, 0); },
       {},
       "end of render pass: a pipeline statistics query is still active"},
      {"nested in compute",
       true,
       {},
       [&](ComputePass& p) {
         p.begin_pipeline_statistics_query(qs, 0);
         p.begin_pipeline_statistics_query(qs, 1);
         p.end_pipeline_statistics_query();
       },
       "begin_pipeline_statistics_query: a pipeline statistics query is already active"},
      {"left open in compute",
       true,
       {},
       [&](ComputePass& p) { p.begin_pipeline_statistics_query(qs, 1); },
       "end of compute pass: a pipeline statistics query is still active"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto enc = device.create_command_encoder(c.name);
    auto msg = expect_error(device, ErrorFilter::Validation, [&] {
      if (c.compute) {
        auto pass = enc.begin_compute_pass({});
        c.dispatch(pass);
        // The "left open" error is raised by this end, which makes it part of what the scope has
        // to cover.
        pass.end();
      } else {
        RenderPassColorAttachment a;
        a.view = t.create_view();
        auto pass = enc.begin_render_pass({.color_attachments = {a}});
        c.render(pass);
        pass.end();
      }
      (void)enc.finish();
    });
    EXPECT_THAT(msg, HasText(c.expect));
  }
}

// What a pop returns tells a caught error from a pop with no scope to take: that one is of the
// Operation type, which no scope catches and no filter asks for.
TEST_F(GpuTest, PoppingWithoutAScopeIsAnOperationError) {
  auto bad_buffer = [&] { device.create_buffer({.label = "bad", .size = 4, .usage = {}}); };
  struct Case {
    const char* name;
    std::function<void()> before;  // starts with no scope pushed
    // Empty when the pop is to give nothing, which is how a scope that caught no error differs
    // from there being no scope.
    std::optional<ErrorFilter> type;
    const char* text;
    const char* display;
  };
  const Case cases[] = {
      {"a caught validation error",
       [&] {
         device.push_error_scope(ErrorFilter::Validation);
         bad_buffer();
       },
       ErrorFilter::Validation, "Buffer \"bad\"", "validation error: "},
      {"a scope that caught nothing", [&] { device.push_error_scope(ErrorFilter::Validation); }, std::nullopt, "", ""},
      {"no scope", [] {}, ErrorFilter::Operation, "There is no error scope to pop",
       "operation error: There is no error scope to pop"},
      {"a scope of the Operation filter, which catches nothing",
       [&] {
         // Pushing the Operation filter is itself a validation error, and the scope outside
         // catches it. The scope is pushed all the same, so it needs a pop of its own, which gives
         // nothing. The bad buffer's error also lands outside but comes second, so the loop's pop
         // sees the one about the filter.
         device.push_error_scope(ErrorFilter::Validation);
         device.push_error_scope(ErrorFilter::Operation);
         bad_buffer();
         auto inner = device.pop_error_scope();
         EXPECT_FALSE(inner) << inner->message;
       },
       ErrorFilter::Validation, "push_error_scope: Operation is not an error filter", "validation error: "},
  };
  // Each case leaves one scope for the pop below, or none in the "no scope" case. A scope left
  // over from an earlier case would be popped there and hide the error.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    auto popped = device.pop_error_scope();
    ASSERT_EQ(popped.has_value(), c.type.has_value()) << (popped ? popped->message : "(nothing)");
    if (!popped) continue;
    EXPECT_EQ(popped->type, *c.type);
    EXPECT_THAT(popped->message, HasText(c.text));
    EXPECT_THAT(popped->display_format(), HasText(c.display));
  }
}

// Using something already ended is reported by the call itself and not kept until finish. If the
// encoder was not finished yet, it stays valid and its commands can still be submitted.
TEST_F(GpuTest, CommandsOnAnEndedEncoderOrPassAreReportedAtTheCall) {
  auto src = device.create_buffer({.label = "src", .size = 16, .usage = BufferUsages::COPY_SRC});
  auto dst = device.create_buffer({.label = "dst", .size = 16, .usage = BufferUsages::COPY_DST});
  auto t =
      device.create_texture(gpu_test::tex2d("t", 4, 4, TextureFormat::Rgba8Unorm, TextureUsages::RENDER_ATTACHMENT));
  RenderPipelineDescriptor d;
  d.layout = device.create_pipeline_layout({});
  d.vertex.module = shader(triangle_vert);
  d.fragment = FragmentState{shader(red_frag), "main", {ColorTargetState{}}};
  auto pipe = device.create_render_pipeline(d);
  ASSERT_TRUE(pipe.valid());
  // Gives the pass through a shared pointer so that the function a case returns can hold it: the
  // call is made after setup has returned, when a local pass would be gone.
  auto render = [&](CommandEncoder& enc) {
    RenderPassColorAttachment a;
    a.view = t.create_view();
    return std::make_shared<RenderPass>(enc.begin_render_pass({.color_attachments = {a}}));
  };
  auto compute = [](CommandEncoder& enc) { return std::make_shared<ComputePass>(enc.begin_compute_pass()); };
  struct Case {
    const char* name;
    // Records without error and gives the call made on something ended.
    std::function<std::function<void()>(CommandEncoder&)> setup;
    const char* expect;
    bool finished = false;  // else the encoder stays valid: the call is not its error
  };
  const std::vector<Case> cases = {
      {"copy after finish",
       [&](CommandEncoder& enc) {
         enc.finish();
         // Here `enc` is the loop's encoder, which outlives the returned function, so capturing it
         // by reference is enough. A pass made in the setup must be captured by value.
         return std::function<void()>([&] { enc.copy_buffer_to_buffer(src, 0, dst, 0, 16); });
       },
       "copy_buffer_to_buffer: the encoder is finished", true},
      {"pass after finish",
       [&](CommandEncoder& enc) {
         enc.finish();
         // The draw goes to the pass that a refused begin gave back. The begin comes first, so its
         // message is the one the scope keeps.
         return std::function<void()>([&] { render(enc)->draw(3); });
       },
       "begin_render_pass: the encoder is finished", true},
      {"debug group after finish",
       [&](CommandEncoder& enc) {
         enc.finish();
         return std::function<void()>([&] { enc.push_debug_group("late"); });
       },
       "push_debug_group: the encoder is finished", true},
      {"finish twice",
       [&](CommandEncoder& enc) {
         enc.finish();
         return std::function<void()>([&] { enc.finish(); });
       },
       "finish: the encoder is already finished", true},
      {"render pass ended twice",
       [&](CommandEncoder& enc) {
         auto p = render(enc);
         p->end();
         return std::function<void()>([p] { p->end(); });
       },
       "end: the render pass has ended"},
      {"draw on an ended render pass",
       [&](CommandEncoder& enc) {
         auto p = render(enc);
         p->set_pipeline(pipe);
         p->end();
         return std::function<void()>([p] { p->draw(3); });
       },
       "draw: the render pass has ended"},
      {"ended render pass while another records",
       [&](CommandEncoder& enc) {
         // The first pass has ended and the second is recording on the same encoder. The misuse of
         // the first must not disturb the second, which is then ended inside the call so that the
         // encoder can be finished afterwards.
         auto ended = render(enc);
         ended->end();
         auto open = render(enc);
         return std::function<void()>([&, ended, open] {
           ended->set_pipeline(pipe);
           open->end();
         });
       },
       "set_pipeline: the render pass has ended"},
      {"draw on a render pass ended after the encoder finished",
       [&](CommandEncoder& enc) {
         // Both the pass and the encoder are over by the time of the draw. The message has to name
         // the pass, the thing the call was made on.
         auto p = render(enc);
         p->set_pipeline(pipe);
         p->end();
         enc.finish();
         return std::function<void()>([p] { p->draw(3); });
       },
       "draw: the render pass has ended", true},
      {"dispatch on an ended compute pass",
       [&](CommandEncoder& enc) {
         auto p = compute(enc);
         p->end();
         return std::function<void()>([p] { p->dispatch_workgroups(1); });
       },
       "dispatch_workgroups: the compute pass has ended"},
      {"compute pass ended twice",
       [&](CommandEncoder& enc) {
         auto p = compute(enc);
         p->end();
         return std::function<void()>([p] { p->end(); });
       },
       "end: the compute pass has ended"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto enc = device.create_command_encoder(c.name);
    // Runs outside any scope, so an error from the setup itself goes to the uncaptured handler and
    // cannot be taken for the one expected from the call.
    auto call = c.setup(enc);
    EXPECT_THAT(expect_error(device, ErrorFilter::Validation, call),
                HasText(std::string("Command encoder \"") + c.name + "\": " + c.expect));
    // A finished encoder has nothing more to check, and finishing it again would be an error. The
    // other cases go on to show that the encoder still finishes and submits without one.
    if (c.finished) continue;
    CommandBuffer cb;
    EXPECT_EQ(expect_error(device, ErrorFilter::Validation, [&] { cb = enc.finish(); }), "(no error)");
    EXPECT_EQ(expect_error(device, ErrorFilter::Validation, [&] { queue.submit(cb); }), "(no error)");
  }

  // A command while a pass has the encoder locked makes the encoder invalid, reported at finish.
  auto enc = device.create_command_encoder("locked");
  // The pass is held open across the copy. The copy stays silent, unlike the calls above, because
  // the encoder is still recording and can keep the error until finish; the pass is ended first,
  // so the open pass is not what finish reports.
  auto pass = render(enc);
  EXPECT_EQ(expect_error(device, ErrorFilter::Validation, [&] { enc.copy_buffer_to_buffer(src, 0, dst, 0, 16); }),
            "(no error)");
  pass->end();
  EXPECT_THAT(expect_error(device, ErrorFilter::Validation, [&] { enc.finish(); }),
              HasText("Command encoder \"locked\": copy_buffer_to_buffer: the encoder is locked by an open pass"));
}
