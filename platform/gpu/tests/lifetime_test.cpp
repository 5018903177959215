/*
 * Runs GPU work whose handles are dropped, destroyed or refused midway, and checks that pending
 * work still finishes, that what is no longer used is given back, and that errors surface where
 * they are expected. Results travel one way: commands are recorded in an encoder, submitted to the
 * queue, copied to a mappable buffer and compared on the CPU. Expected validation errors are
 * caught between push_error_scope and pop_error_scope. Tests that drop a device, or measure its
 * pools or staging memory, request one of their own, so the fixture's device does not blur the
 * result. Two tests count freed devices through one shared counter, fed by a release observer they
 * install for their own duration.
 */
#include <atomic>
#include <deque>
#include <filesystem>
#include <thread>

#include "gpu/stats.hpp"
#include "gpu_test_util.hpp"

#include "double_comp.h"
#include "fill_image_comp.h"
#include "fullscreen_vert.h"
#include "red_frag.h"
#include "sample2d_frag.h"
#include "triangle_vert.h"

using namespace gpu;
using gpu_test::GpuTest;

TEST_F(GpuTest, ObjectsKeepTheirDeviceAlive) {
  // A device of its own, whose handles are all dropped while work and a mapping are pending.
  auto r = adapter.request_device({.label = "short-lived"});
  ASSERT_TRUE(r.is_ok());
  // Declared outside the inner block because the map callback writes to it by reference, and may
  // do so after the block's handles are gone.
  std::promise<bool> mapped;
  auto fut = mapped.get_future();
  {
    // Moving the value out of the result leaves the handles in dev and q alone, so the closing
    // brace really drops them; a copy left in r would keep the device alive and the test would
    // show nothing.
    auto [dev, q] = std::move(r).value();
    auto buf = dev.create_buffer({.label = "b", .size = 64, .usage = BufferUsages::MAP_READ | BufferUsages::COPY_DST});
    // 16 words of 4 bytes fill the 64 bytes that the copy moves.
    std::vector<uint32_t> data(16, 42);
    auto src = dev.create_buffer_init("src", std::as_bytes(std::span(data)), BufferUsages::COPY_SRC);
    auto enc = dev.create_command_encoder();
    enc.copy_buffer_to_buffer(src, 0, buf, 0, 64);
    q.submit(enc.finish());
    // The callback owns the last handle of the buffer, and through it the device.
    buf.map_async(MapModes::READ, 0, std::nullopt, [buf, &mapped](std::optional<std::string> err) {
      // The mapped range is read only when the map succeeded. On an error the promise is still
      // set, to false, so the test fails at once instead of waiting out the timeout.
      uint32_t first = 0;
      if (!err) std::memcpy(&first, buf.get_mapped_range().data(), 4);
      mapped.set_value(!err && first == 42);
    });
  }
  // An ASSERT, because fut.get() on a callback that never ran would block for good; the bounded
  // wait turns a lost callback into a failure.
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(fut.get());
}

// The held queue stands in for a driver always behind the CPU: a submission runs once something
// waits for it or a later one, and lifting the hold runs the rest.
TEST_F(GpuTest, AHeldQueueRunsWhatIsWaitedForAndNoMore) {
  // Anything the fixture submitted has to finish before the hold, or the counts in flight below
  // would include it.
  device.poll_wait();
  stats::hold_queue(device, true);
  SubmissionIndex submitted[3];
  for (auto& s : submitted) s = queue.submit(device.create_command_encoder("held").finish());
  std::atomic<int> done{0};
  // Registered after the third submission, so it is due only when all three have run. Waiting for
  // submitted[1] runs the first two, leaving 3 - 2 = 1 in flight and done at 0; lifting the hold
  // runs the third and brings done to 1.
  queue.on_submitted_work_done([&] { ++done; });
  EXPECT_EQ(stats::submissions_in_flight(device), 3u);
  EXPECT_EQ(device.poll_wait(submitted[1]), PollStatus::Done);
  EXPECT_EQ(stats::submissions_in_flight(device), 1u);
  EXPECT_EQ(done.load(), 0);
  stats::hold_queue(device, false);
  device.poll_wait();
  EXPECT_EQ(stats::submissions_in_flight(device), 0u);
  EXPECT_EQ(done.load(), 1);
}

// Modules made from IR are turned into SPIR-V by a callback, here a fake one that logs its calls.
// The log shows when translation happens and how often, and the last part removes the callback to
// see the pipeline refused.
TEST_F(GpuTest, IrModulesGoThroughTheInstalledTranslator) {
  // The translator gets the module as an untyped pointer and casts it back to this type, so the
  // modules below must all be made from a FakeIr. The number picks the outcome for fragment
  // modules: 1 translates, 2 fails.
  struct FakeIr {
    int which;
  };
  std::vector<std::string> calls;
  set_ir_translator([&](const void* m, ShaderStage stage, std::string_view entry) -> Result<std::vector<uint32_t>> {
    // Logs which, stage and entry point joined by colons: the good fragment module, in the stage
    // whose number is 1, gives "1:1:main".
    calls.push_back(std::to_string(static_cast<const FakeIr*>(m)->which) + ":" + std::to_string(int(stage)) + ":" +
                    std::string(entry));
    if (stage == ShaderStage::Vertex) return std::vector<uint32_t>(std::begin(triangle_vert), std::end(triangle_vert));
    if (static_cast<const FakeIr*>(m)->which == 2)
      return quorvel_utils::Err(Error{ErrorFilter::Validation, "unknown identifier `colour`"});
    return std::vector<uint32_t>(std::begin(red_frag), std::end(red_frag));
  });
  auto vs = device.create_shader_module_ir("vs", std::make_shared<FakeIr>(FakeIr{0}));
  auto good = device.create_shader_module_ir("fs", std::make_shared<FakeIr>(FakeIr{1}));
  // Creating a module that cannot be translated raises nothing yet. The log checked below has no
  // entry for it, which shows that translation waits until a pipeline uses the module.
  auto bad = device.create_shader_module_ir("bad", std::make_shared<FakeIr>(FakeIr{2}));
  RenderPipelineDescriptor d;
  d.layout = device.create_pipeline_layout({});
  d.vertex.module = vs;
  d.fragment = FragmentState{good, "main", {ColorTargetState{}}};
  EXPECT_TRUE(device.create_render_pipeline(d).valid());
  EXPECT_EQ(calls, (std::vector<std::string>{"0:0:main", "1:1:main"}));
  // A second pipeline reuses the translations.
  EXPECT_TRUE(device.create_render_pipeline(d).valid());
  EXPECT_EQ(calls.size(), 2u);
  // Only the fragment module changes, so the error must name the fragment stage and carry the
  // translator's own message.
  d.fragment->module = bad;
  device.push_error_scope(ErrorFilter::Validation);
  EXPECT_FALSE(device.create_render_pipeline(d).valid());
  auto err = device.pop_error_scope();
  ASSERT_TRUE(err);
  EXPECT_NE(err->message.find("fragment stage: shader translation failed: unknown identifier `colour`"),
            std::string::npos)
      << err->message;
  // Without a translator even modules that were translated before are refused: vs and good both
  // served the pipelines above, yet the same descriptor now fails.
  set_ir_translator(nullptr);
  device.push_error_scope(ErrorFilter::Validation);
  d.fragment->module = good;
  EXPECT_FALSE(device.create_render_pipeline(d).valid());
  err = device.pop_error_scope();
  ASSERT_TRUE(err);
  EXPECT_NE(err->message.find("no shader translator"), std::string::npos) << err->message;
}

TEST_F(GpuTest, DroppedBindGroupsReturnTheirSetsForLaterFrames) {
  // Frames of fresh bind groups with a few frames in flight: the sets of retired frames are
  // reused, so the pools stay few while thousands of groups come and go.
  auto r = adapter.request_device({.label = "frames"});
  ASSERT_TRUE(r.is_ok());
  auto [dev, q] = std::move(r).value();
  auto bgl = dev.create_bind_group_layout({"io",
                                           {BindGroupLayoutEntry::storage(0, ShaderStages::COMPUTE, true),
                                            BindGroupLayoutEntry::storage(1, ShaderStages::COMPUTE, false)}});
  auto pipe = dev.create_compute_pipeline(
      {"double",
       dev.create_pipeline_layout({"io", {bgl}}),
       {dev.create_shader_module({.label = "double", .spirv = {std::begin(double_comp), std::end(double_comp)}})}});
  ASSERT_TRUE(pipe.valid());
  // 40 frames of 50 groups make 2000 groups. The wait starts once a third frame is queued, so
  // about 150 groups of this loop are in use at a time at most.
  constexpr int FRAMES = 40, GROUPS_PER_FRAME = 50, IN_FLIGHT = 2;
  // Meanwhile another thread makes groups it never submits.
  std::atomic<bool> stop{false};
  // Bound to both entries of the other thread's groups, which are dropped as soon as they are
  // made. They compete with the frame loop for descriptor sets without ever reaching a submission.
  auto scratch = dev.create_buffer({.label = "scratch", .size = 16, .usage = BufferUsages::STORAGE});
  std::thread other([&] {
    while (!stop) dev.create_bind_group({"unused", bgl, {{0, BufferBinding{scratch}}, {1, BufferBinding{scratch}}}});
  });
  std::deque<SubmissionIndex> frames;
  size_t peak = 0;
  // Kept outside the loop so that the last frame's output is still there for the readback; each
  // pass through the loop replaces the handle while earlier frames may still be running.
  Buffer out;
  for (uint32_t f = 0; f < FRAMES; ++f) {
    // Every word holds the frame number, so a group that still pointed at an older frame's buffers
    // would give that frame's result.
    const std::vector<uint32_t> values(64, f);
    auto in = dev.create_buffer_init("in", std::as_bytes(std::span(values)), BufferUsages::STORAGE);
    out = dev.create_buffer({.label = "out", .size = 256, .usage = BufferUsages::STORAGE | BufferUsages::COPY_SRC});
    auto enc = dev.create_command_encoder("frame");
    {
      auto pass = enc.begin_compute_pass();
      pass.set_pipeline(pipe);
      for (int i = 0; i < GROUPS_PER_FRAME; ++i) {
        // The group is a temporary whose handle is gone after this call, so the recording itself
        // has to keep its set from being reused until the frame has run.
        pass.set_bind_group(0,
                            dev.create_bind_group({"frame", bgl, {{0, BufferBinding{in}}, {1, BufferBinding{out}}}}));
        pass.dispatch_workgroups(1);
      }
      pass.end();
    }
    frames.push_back(q.submit(enc.finish()));
    if (frames.size() > IN_FLIGHT) {
      // Waits for the oldest frame only. After the third submission this retires the first, whose
      // sets become available while two frames stay in flight.
      dev.poll_wait(frames.front());
      frames.pop_front();
    }
    peak = std::max(peak, stats::descriptor_pool_count(dev));
  }
  // The thread loops until it sees the flag, and it uses dev, bgl and scratch by reference, so it
  // is stopped and joined while they still exist.
  stop = true;
  other.join();
  auto read =
      dev.create_buffer({.label = "read", .size = 256, .usage = BufferUsages::MAP_READ | BufferUsages::COPY_DST});
  auto enc = dev.create_command_encoder("read");
  enc.copy_buffer_to_buffer(out, 0, read, 0, 256);
  q.submit(enc.finish());
  // The last frame's groups, written into reused sets, bound the last frame's buffers.
  EXPECT_EQ(read_as<uint32_t>(read), std::vector<uint32_t>(64, (FRAMES - 1) * 2 + 1));
  // One group per pool would hold well over a hundred pools at the peak.
  EXPECT_LE(peak, 3u);
}

TEST_F(GpuTest, RecordingOnSeveralThreads) {
  // Encoders record in parallel; one submission keeps their order.
  RenderPipelineDescriptor d;
  d.layout = device.create_pipeline_layout({});
  d.vertex.module = shader(triangle_vert);
  d.fragment = FragmentState{shader(red_frag), "main", {ColorTargetState{}}};
  auto pipe = device.create_render_pipeline(d);
  // Sized up front so that each thread stores into an element of its own. Growing the vector from
  // the threads would move the elements under the others.
  std::vector<CommandBuffer> cbs(8);
  std::vector<Texture> targets;
  for (int i = 0; i < 8; ++i)
    targets.push_back(device.create_texture(gpu_test::tex2d(
        "t", 8, 8, TextureFormat::Rgba8Unorm, TextureUsages::RENDER_ATTACHMENT | TextureUsages::COPY_SRC)));
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      auto enc = device.create_command_encoder("thread");
      RenderPassColorAttachment a;
      a.view = targets[i].create_view();
      auto pass = enc.begin_render_pass({.color_attachments = {a}});
      pass.set_pipeline(pipe);
      // A hundred draws make each recording long enough for the threads to overlap; they all paint
      // the same triangle, so the picture does not depend on the number.
      for (int k = 0; k < 100; ++k) pass.draw(3);
      pass.end();
      cbs[i] = enc.finish();
    });
  // The command buffers are read only after every thread has stored its own; the joins give that
  // order.
  for (auto& t : threads) t.join();
  queue.submit(cbs);
  // Index 4 * 8 + 4 = 36 is column 4 of row 4 in the 8 by 8 target, a texel near the middle that
  // the red triangle covers.
  for (auto& t : targets) EXPECT_EQ(read_texture(t)[4 * 8 + 4], gpu_test::rgba(255, 0, 0, 255));
}

TEST_F(GpuTest, PassesOutliveTheirEncoderHandleAndUnendedPasses) {
  auto t =
      device.create_texture(gpu_test::tex2d("t", 4, 4, TextureFormat::Rgba8Unorm, TextureUsages::RENDER_ATTACHMENT));
  RenderPassColorAttachment a;
  a.view = t.create_view();
  {
    // The encoder handle is a temporary; the pass keeps the encoder alive.
    auto pass = device.create_command_encoder("temporary").begin_render_pass({.color_attachments = {a}});
    // The pass goes out of scope right after this without end(), which must neither crash nor hold
    // anything up. Its encoder is never finished or submitted.
    pass.set_viewport(0, 0, 4, 4, 0, 1);
  }
  // Finishing with a pass still open is an error, not a broken command buffer.
  auto enc = device.create_command_encoder("open pass");
  auto pass = enc.begin_render_pass({.color_attachments = {a}});
  device.push_error_scope(ErrorFilter::Validation);
  auto cb = enc.finish();
  auto err = device.pop_error_scope();
  ASSERT_TRUE(err);
  EXPECT_NE(err->message.find("a pass is still open"), std::string::npos) << err->message;
  pass.end();
  // Waiting from inside a completion callback returns instead of hanging.
  std::promise<void> done;
  // The callback itself waits for the device. If that wait counted the callback as work to be
  // waited for, it would never return, and the timeout below would report it.
  queue.on_submitted_work_done([&] {
    device.poll_wait();
    done.set_value();
  });
  EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

// A destroyed buffer or texture still makes views and bind groups, without an error: only a
// submission that uses them is refused, and it runs nothing. Their views and groups name no
// Vulkan object that is gone (the validation layer of the test device would report it).
TEST_F(GpuTest, DestroyedResourcesMakeViewsAndGroupsThatSubmissionsRefuse) {
  // How the shader or pass reaches the victim. The two attachment uses need a view but no bind
  // group.
  enum class Use { StorageBuffer, StorageTexture, SampledTexture, ColorAttachment, DepthAttachment };
  // The moments follow the order of the steps in the loop. Never matches none of the destroy_at
  // calls, so such a case is the control that must run.
  enum class When { Never, BeforeView, BeforeGroup, BeforeSubmit };
  struct Case {
    const char* what;
    Use use;
    When destroyed;
  };
  // Buffers have no views and attachments have no groups, so those pairs have no row.
  const Case cases[] = {
      {"storage buffer, alive", Use::StorageBuffer, When::Never},
      {"storage buffer, destroyed before the group", Use::StorageBuffer, When::BeforeGroup},
      {"storage buffer, destroyed before the submit", Use::StorageBuffer, When::BeforeSubmit},
      {"storage texture, alive", Use::StorageTexture, When::Never},
      {"storage texture, destroyed before the view", Use::StorageTexture, When::BeforeView},
      {"storage texture, destroyed before the group", Use::StorageTexture, When::BeforeGroup},
      {"storage texture, destroyed before the submit", Use::StorageTexture, When::BeforeSubmit},
      {"sampled texture, alive", Use::SampledTexture, When::Never},
      {"sampled texture, destroyed before the view", Use::SampledTexture, When::BeforeView},
      {"sampled texture, destroyed before the group", Use::SampledTexture, When::BeforeGroup},
      {"colour attachment, alive", Use::ColorAttachment, When::Never},
      {"colour attachment, destroyed before the view", Use::ColorAttachment, When::BeforeView},
      {"colour attachment, destroyed before the submit", Use::ColorAttachment, When::BeforeSubmit},
      {"depth attachment, alive", Use::DepthAttachment, When::Never},
      {"depth attachment, destroyed before the view", Use::DepthAttachment, When::BeforeView},
  };
  using enum ShaderStages;
  using E = BindGroupLayoutEntry;
  // The layouts, pipelines and inputs are shared by all cases; only the victim, its view and its
  // group are made anew, so a failure in one case comes from the victim.
  auto io = device.create_bind_group_layout({"io", {E::storage(0, COMPUTE, true), E::storage(1, COMPUTE, false)}});
  auto doubler = device.create_compute_pipeline(
      {"double", device.create_pipeline_layout({"io", {io}}), {shader(double_comp), "main"}});
  auto image =
      device.create_bind_group_layout({"image", {E::storage_texture_entry(0, COMPUTE, StorageTextureAccess::WriteOnly,
                                                                          TextureFormat::Rgba8Unorm)}});
  auto filler = device.create_compute_pipeline(
      {"fill", device.create_pipeline_layout({"image", {image}}), {shader(fill_image_comp), "main"}});
  auto sampling = device.create_bind_group_layout(
      {"sampling",
       {E::texture_entry(0, FRAGMENT, TextureSampleType::Float), E::sampler_entry(1, FRAGMENT, SamplerBindingType::Filtering),
        E::uniform(2, FRAGMENT)}});
  RenderPipelineDescriptor rd;
  rd.layout = device.create_pipeline_layout({"sampling", {sampling}});
  rd.vertex.module = shader(fullscreen_vert);
  rd.fragment = FragmentState{shader(sample2d_frag), "main", {ColorTargetState{}}};
  auto sampler_pipe = device.create_render_pipeline(rd);
  ASSERT_TRUE(doubler.valid() && filler.valid() && sampler_pipe.valid());
  const float params[8] = {1, 1, 0, 0, 0, 0, 0, 0};
  auto uniforms = buffer_with(std::as_bytes(std::span(params)), BufferUsages::UNIFORM, "params");
  auto input = buffer_of(std::vector<uint32_t>(64, 7), BufferUsages::STORAGE, "input");
  // Any value but zero would do: the probe is cleared to zero by the commands, so untouched words
  // have to look different.
  const std::vector<uint32_t> words(64, 0x55555555u);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool is_buffer = c.use == Use::StorageBuffer;
    const bool is_depth = c.use == Use::DepthAttachment;
    Buffer buffer;
    Texture texture;
    if (is_buffer)
      buffer = device.create_buffer({.label = "victim", .size = 256, .usage = BufferUsages::STORAGE});
    else
      texture = device.create_texture(gpu_test::tex2d(
          "victim", 4, 4, is_depth ? TextureFormat::Depth32Float : TextureFormat::Rgba8Unorm,
          is_depth ? TextureUsages::RENDER_ATTACHMENT
                   : TextureUsages::STORAGE_BINDING | TextureUsages::TEXTURE_BINDING | TextureUsages::RENDER_ATTACHMENT));
    // Called at three points in each case and acts only at the one the case names, so all cases go
    // through the same code.
    auto destroy_at = [&](When when) {
      if (c.destroyed != when) return;
      if (is_buffer)
        buffer.destroy();
      else
        texture.destroy();
    };

    // Creation takes no notice of destruction.
    device.push_error_scope(ErrorFilter::Validation);
    destroy_at(When::BeforeView);
    TextureView view;
    // The texture may already be destroyed here; the view must still come out valid and raise
    // nothing.
    if (!is_buffer) view = texture.create_view();
    destroy_at(When::BeforeGroup);
    // Stays empty for the attachment cases, which the check on group.valid() below allows for.
    BindGroup group;
    if (c.use == Use::StorageBuffer)
      group = device.create_bind_group({"group", io, {{0, BufferBinding{input}}, {1, BufferBinding{buffer}}}});
    else if (c.use == Use::StorageTexture)
      group = device.create_bind_group({"group", image, {{0, view}}});
    else if (c.use == Use::SampledTexture)
      group = device.create_bind_group(
          {"group", sampling, {{0, view}, {1, device.create_sampler()}, {2, BufferBinding{uniforms}}}});
    auto created = device.pop_error_scope();
    // The message is evaluated only if the check fails, that is, when created holds an error, so
    // dereferencing it here is fine.
    EXPECT_FALSE(created) << created->message;
    EXPECT_TRUE(is_buffer || view.valid());
    EXPECT_TRUE(group.valid() || c.use == Use::ColorAttachment || is_depth);

    // The probe is cleared first in the same command buffer: it keeps its words if nothing ran.
    auto probe = buffer_of(words, BufferUsages::COPY_SRC | BufferUsages::COPY_DST, "probe");
    device.push_error_scope(ErrorFilter::Validation);
    auto encoder = device.create_command_encoder("uses the victim");
    encoder.clear_buffer(probe);
    if (c.use == Use::StorageBuffer || c.use == Use::StorageTexture) {
      auto pass = encoder.begin_compute_pass();
      pass.set_pipeline(c.use == Use::StorageBuffer ? doubler : filler);
      pass.set_bind_group(0, group);
      pass.dispatch_workgroups(1);
      pass.end();
    } else {
      // The sampled case draws into this texture, which is never destroyed, so the victim is the
      // only thing the submission can be refused for.
      auto target = device.create_texture(gpu_test::tex2d("target", 4, 4, TextureFormat::Rgba8Unorm,
                                                          TextureUsages::RENDER_ATTACHMENT));
      RenderPassDescriptor rp;
      if (c.use == Use::ColorAttachment) {
        rp.color_attachments = {RenderPassColorAttachment{.view = view}};
      } else if (is_depth) {
        rp.depth_stencil_attachment = RenderPassDepthStencilAttachment{.view = view, .depth_load = LoadOp::Clear};
      } else {
        rp.color_attachments = {RenderPassColorAttachment{.view = target.create_view()}};
      }
      auto pass = encoder.begin_render_pass(rp);
      // The attachment cases draw nothing: naming the victim's view as an attachment is already a
      // use.
      if (c.use == Use::SampledTexture) {
        pass.set_pipeline(sampler_pipe);
        pass.set_bind_group(0, group);
        pass.draw(3);
      }
      pass.end();
    }
    auto commands = encoder.finish();
    // Comes after finish(), so the command buffer was recorded with a live resource and only the
    // submission can notice the loss.
    destroy_at(When::BeforeSubmit);
    queue.submit(commands);
    // The scope was opened before recording, so for Never an empty result means that recording,
    // finishing and submitting all passed.
    auto err = device.pop_error_scope();
    if (c.destroyed == When::Never) {
      EXPECT_FALSE(err) << err->message;
    } else if (!err) {
      ADD_FAILURE() << "no validation error";
    } else {
      // The message has to name the resource by its quoted label and say that it was destroyed;
      // any other validation error fails the case.
      EXPECT_NE(err->message.find("\"victim\""), std::string::npos) << err->message;
      EXPECT_NE(err->message.find("destroyed"), std::string::npos) << err->message;
    }
    auto readback = device.create_buffer(
        {.label = "readback", .size = 256, .usage = BufferUsages::MAP_READ | BufferUsages::COPY_DST});
    auto enc = device.create_command_encoder("readback");
    enc.copy_buffer_to_buffer(probe, 0, readback, 0, 256);
    queue.submit(enc.finish());
    // The clear does not touch the victim, so it tells whether the command buffer ran at all: 64
    // zeros if it did, 64 times 0x55555555 if the whole submission was refused. The readback goes
    // in a submission of its own, so it runs either way.
    EXPECT_EQ(read_as<uint32_t>(readback), c.destroyed == When::Never ? std::vector<uint32_t>(64, 0) : words)
        << "the probe";
  }
}

namespace {
// Only ever goes up, so tests compare it with a value they read beforehand instead of resetting
// it. Atomic because a device may be released on another thread while the test polls.
std::atomic<int> g_devices_released{0};
void count_device_release(stats::ObjectKind kind) {
  if (kind == stats::ObjectKind::Device) g_devices_released.fetch_add(1);
}

// Linux lists one entry in this folder for each thread of the process, the calling one included.
size_t thread_count() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}
}  // namespace

// Queue writes left in the pending writes hold their buffers and textures, which hold the device:
// a device whose handles all go with such writes never submitted is freed all the same, with its
// threads, however many are made and dropped in turn.
TEST_F(GpuTest, DevicesDroppedWithUnsubmittedWritesAreFreedWithTheirThreads) {
  struct Case {
    const char* name;
    std::function<void(Device&, Queue&)> work;
  };
  const std::vector<uint32_t> words(64, 7);
  const auto bytes = std::as_bytes(std::span(words));
  const std::vector<Case> cases = {
      {"an empty submit", [](Device&, Queue& q) { q.submit(std::span<const CommandBuffer>{}); }},
      {"write_buffer",
       [&](Device& d, Queue& q) {
         // The handle goes when the function returns and nothing is submitted, so from then on the
         // pending write alone holds the buffer.
         auto b = d.create_buffer({.label = "b", .size = bytes.size(), .usage = BufferUsages::COPY_DST});
         q.write_buffer(b, 0, bytes);
       }},
      {"write_buffer_with",
       [&](Device& d, Queue& q) {
         auto b = d.create_buffer({.label = "b", .size = 256, .usage = BufferUsages::STORAGE | BufferUsages::COPY_DST});
         (void)q.write_buffer_with(b, 0, 256,
                                   [](std::span<std::byte> out) { std::fill(out.begin(), out.end(), std::byte{1}); });
       }},
      {"write_texture",
       [&](Device& d, Queue& q) {
         auto t = d.create_texture(gpu_test::tex2d("t", 8, 8, TextureFormat::Rgba8Unorm,
                                                   TextureUsages::COPY_DST | TextureUsages::TEXTURE_BINDING));
         // A row is 8 texels of 4 bytes, 32 bytes; two rows take 64 of the 256 bytes given.
         q.write_texture({t, 0, {0, 0, 0}}, bytes, {0, 32, 8}, {8, 2, 1});
       }},
      {"a texture's zeroing",
       [](Device& d, Queue&) {
         d.create_texture(gpu_test::tex2d("t", 64, 64, TextureFormat::Rgba8Unorm, TextureUsages::TEXTURE_BINDING));
       }},
  };
  // Tied to a scope so that the observer is also removed when an ASSERT returns early from the
  // test.
  struct Observing {
    Observing() { stats::set_release_observer(count_device_release); }
    ~Observing() { stats::set_release_observer(nullptr); }
  } observing;
  // Polls, because the release can come a little after the last handle is dropped. The count is
  // read once more after the loop, so a release right at the deadline still counts.
  auto wait_released = [](int count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (g_devices_released.load() < count && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return g_devices_released.load() >= count;
  };
  // An ASSERT inside a lambda leaves only the lambda. If the device could not be made, the
  // caller's wait then finds no release and ends the test. On a normal return dev and q are
  // dropped with the work still pending.
  auto cycle = [&](const Case& c) {
    auto made = adapter.request_device({.label = c.name});
    ASSERT_TRUE(made.is_ok()) << c.name << ": " << made.error().message;
    auto [dev, q] = std::move(made).value();
    dev.on_uncaptured_error([name = c.name](const Error& e) { ADD_FAILURE() << name << ": " << e.message; });
    c.work(dev, q);
  };
  // The first device may start the driver's threads of the process.
  const int base = g_devices_released.load();
  cycle(cases[0]);
  ASSERT_TRUE(wait_released(base + 1));
  // Taken once the first device is gone, so threads that outlive it in the process belong to the
  // baseline and are not taken for a leak.
  const size_t threads = thread_count();
  constexpr int kRounds = 8;
  int made = 1;
  for (int round = 0; round < kRounds; ++round)
    for (const Case& c : cases) {
      // Read before the cycle, since the device may already be freed when cycle returns. Waiting
      // for each one in turn also ties a leak to the case that caused it.
      const int released = g_devices_released.load();
      cycle(c);
      ++made;
      ASSERT_TRUE(wait_released(released + 1)) << c.name << ": the device was not freed";
    }
  EXPECT_EQ(g_devices_released.load() - base, made);
  // A freed device's threads end just after it, so a loaded machine may show the last ones a
  // moment longer; a leak would leave two a device, for each of the 41.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Fewer threads than the baseline is fine too, as some counted there may still have been ending.
  while (thread_count() > threads && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_LE(thread_count(), threads);
}

// A refused write_texture records nothing: the writes pending around it run as they would without
// it, whether the next submission takes them (the texture reads back as written before) or the
// teardown of a device dropped right after (it submits them; nothing invalid reaches the driver,
// and the device is freed).
TEST_F(GpuTest, ARefusedTextureWriteLeavesThePendingWritesAsTheyWere) {
  struct Case {
    const char* name;
    uint32_t mip;
    Origin3d origin;
    TexelCopyBufferLayout layout;
    Extent3d size;
    size_t bytes;
    const char* error;
  };
  // Each row breaks one rule. The first needs 4 images of 2^31 * 2^31 bytes plus a last row of 4,
  // or 2^64 + 4, which 64-bit arithmetic would wrap to 4 and accept. The third needs 4 * 64 + 3 *
  // 16 + 16 = 320 bytes, but 323 less the offset 4 leaves 319. The last two bring enough data and
  // fail on place alone: layers 3 to 5 of a texture with layers 0 to 4, and a second mip level
  // where there is one.
  const Case cases[] = {
      {"2^64 + 4 bytes", 0, {0, 0, 0}, {0, 1u << 31, 1u << 31}, {1, 1, 5}, 256, "needs 18446744073709551620 bytes"},
      {"2^32 - 1 rows an image", 0, {0, 0, 0}, {0, 1u << 31, UINT32_MAX}, {4, 4, 2}, 256, "needs 9223372041149743120"},
      {"a byte short", 0, {0, 0, 0}, {4, 16, 4}, {4, 4, 5}, 323, "needs 320 bytes from offset 4 but"},
      {"past the last layer", 0, {0, 0, 3}, {0, 16, 4}, {4, 4, 3}, 192, "is outside mip level 0"},
      {"a missing mip level", 1, {0, 0, 0}, {0, 8, 2}, {2, 2, 1}, 16, "mip level 1 does not exist"},
  };

  constexpr uint32_t kLayers = 5;
  // The multiplier is odd, so different indices give different values in 32 bits, and a texel that
  // landed in the wrong place shows.
  auto texel = [](uint32_t i) { return i * 0x9E3779B1u; };
  std::vector<uint32_t> pattern(16 * kLayers);
  for (uint32_t i = 0; i < pattern.size(); ++i) pattern[i] = texel(i);
  struct Observing {
    Observing() { stats::set_release_observer(count_device_release); }
    ~Observing() { stats::set_release_observer(nullptr); }
  } observing;
  for (const Case& c : cases)
    for (const bool drop : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (drop ? ", then the device dropped" : ", then a submission"));
      const int released = g_devices_released.load();
      {
        auto made = adapter.request_device({.label = c.name});
        ASSERT_TRUE(made.is_ok()) << made.error().message;
        auto [dev, q] = std::move(made).value();
        // Errors outside the scope below end up here, so the valid write and the submission must
        // raise none.
        dev.on_uncaptured_error([](const Error& e) { ADD_FAILURE() << e.message; });
        auto tex = dev.create_texture(gpu_test::tex2d("layers", 4, 4, TextureFormat::Rgba8Unorm,
                                                      TextureUsages::COPY_SRC | TextureUsages::COPY_DST, 1, 1, kLayers));
        // Pending with the texture's zeroing, unsubmitted.
        q.write_texture({tex}, std::as_bytes(std::span(pattern)), {0, 16, 4}, {4, 4, kLayers});
        // Read after the valid write and before the refused one, so an equal value afterwards
        // shows that the refusal came before any staging memory was taken.
        const uint64_t staged = stats::staging_bytes(dev);
        const std::vector<std::byte> data(c.bytes, std::byte{0xEE});
        dev.push_error_scope(ErrorFilter::Validation);
        q.write_texture({tex, c.mip, c.origin}, data, c.layout, c.size);
        const auto err = dev.pop_error_scope();
        ASSERT_TRUE(err) << "the write was not refused";
        EXPECT_NE(err->message.find(std::string("write_texture: ")), std::string::npos) << err->message;
        EXPECT_NE(err->message.find(c.error), std::string::npos) << err->message;
        EXPECT_EQ(stats::staging_bytes(dev), staged) << "the refused write staged bytes";
        if (drop) continue;
        auto readback = dev.create_buffer({.label = "readback",
                                           .size = 256 * 4 * kLayers,
                                           .usage = BufferUsages::MAP_READ | BufferUsages::COPY_DST});
        auto enc = dev.create_command_encoder("readback");
        // Buffer rows of a texture copy are spaced by multiples of 256 bytes, though a row of 4
        // texels fills only 16. Five layers of 4 rows take 256 * 4 * 5 = 5120 bytes.
        enc.copy_texture_to_buffer({tex}, {readback, {0, 256, 4}}, {4, 4, kLayers});
        q.submit(enc.finish());
        std::promise<std::vector<uint32_t>> read;
        readback.map_async(MapModes::READ, 0, std::nullopt, [&](std::optional<std::string> e) {
          std::vector<uint32_t> texels;
          // On a map error the list stays empty and the comparison with the pattern fails, rather
          // than the wait below.
          if (!e) {
            const std::span<std::byte> bytes = readback.get_mapped_range();
            // The layers follow each other without a gap, so 20 rows in a plain count cover them;
            // the bytes past the first 16 of each row are padding and are skipped.
            for (uint32_t row = 0; row < 4 * kLayers; ++row)
              for (uint32_t x = 0; x < 4; ++x) {
                uint32_t v = 0;
                std::memcpy(&v, bytes.data() + row * 256 + x * 4, 4);
                texels.push_back(v);
              }
            readback.unmap();
          }
          read.set_value(std::move(texels));
        });
        auto fut = read.get_future();
        ASSERT_EQ(fut.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_EQ(fut.get(), pattern);
      }
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (g_devices_released.load() == released && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      EXPECT_GT(g_devices_released.load(), released) << "the device was not freed";
    }
}

// A burst of uploads grows the staging memory to its size; once later submissions stage little,
// it is given back down to a small working size, and writes go on landing.
TEST_F(GpuTest, StagingMemoryGrownByABurstIsGivenBackOnceIdle) {
  auto made = adapter.request_device({.label = "burst"});
  ASSERT_TRUE(made.is_ok());
  auto [dev, q] = std::move(made).value();
  constexpr uint64_t kMiB = 1u << 20;
  constexpr uint32_t kSide = 2048;  // 16 MiB of RGBA8 each
  {
    std::vector<Texture> textures;
    const std::vector<std::byte> texels(uint64_t(kSide) * kSide * 4, std::byte{3});
    for (int i = 0; i < 8; ++i) {
      textures.push_back(dev.create_texture(gpu_test::tex2d("upload", kSide, kSide, TextureFormat::Rgba8Unorm,
                                                            TextureUsages::COPY_DST | TextureUsages::TEXTURE_BINDING)));
      // Nothing is submitted inside the loop, so all eight uploads are staged at once: 8 * 16 MiB
      // = 128 MiB, the bound checked below.
      q.write_texture({textures.back(), 0, {0, 0, 0}}, texels, {0, kSide * 4, kSide}, {kSide, kSide, 1});
    }
    // An empty submission still takes the pending writes along.
    q.submit(std::span<const CommandBuffer>{});
    dev.poll_wait();
    // The memory is still held although its work is done: giving it back is left to later
    // submissions, which the frames below provide.
    EXPECT_GE(stats::staging_bytes(dev), 128 * kMiB);
  }
  // Frames that stage a little each.
  const std::vector<uint32_t> words(256, 9);
  auto small = dev.create_buffer(
      {.label = "small", .size = words.size() * 4, .usage = BufferUsages::COPY_DST | BufferUsages::MAP_READ});
  for (int frame = 0; frame < 20; ++frame) {
    q.write_buffer(small, 0, std::as_bytes(std::span(words)));
    q.submit(std::span<const CommandBuffer>{});
    // Waiting in each frame retires its staging before the next one writes, so the need stays near
    // 1 KiB.
    dev.poll_wait();
  }
  EXPECT_LE(stats::staging_bytes(dev), 8 * kMiB);
  // The memory kept serves the next writes.
  const std::vector<uint32_t> next(256, 11);
  // No submit follows, so the mapping has to see this write through by itself; reading 9 would
  // mean that it showed what the frames left.
  q.write_buffer(small, 0, std::as_bytes(std::span(next)));
  std::promise<uint32_t> read;
  small.map_async(MapModes::READ, 0, std::nullopt, [&](std::optional<std::string> err) {
    uint32_t v = 0;
    // Offset 1020 is the last of the 256 words, 255 * 4, so the end of the write is checked and
    // not only its start.
    if (!err) std::memcpy(&v, small.get_mapped_range().data() + 1020, 4);
    read.set_value(v);
  });
  auto fut = read.get_future();
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(fut.get(), 11u);
}
