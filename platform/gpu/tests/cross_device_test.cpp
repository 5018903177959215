/*
 * Checks that objects are refused when used with a device or an instance they do not belong to,
 * and that the refusal comes from the library's own validation and not from the Vulkan layer. Kit
 * builds a full set of labelled objects on one device, and two kits let a test hand an object of
 * one device to a call on the other. validation_error captures what a device reports during a
 * call, while layer_messages drains what the validation layer reported in the shared instance. The
 * expected texts are built from the kits' labels, so labels and messages have to change together.
 * The last test does the same across two instances, with an X11 window behind the surface.
 */
#include "gpu_test_util.hpp"
#include "quorvel_utils/test_conditions.hpp"

#include <functional>
#include <string>
#include <vector>

#include "double_comp.h"
#include "red_frag.h"
#include "triangle_vert.h"

// Xlib after the GPU headers: its macros (None, Always, ...) must not reach them.
#include <X11/Xlib.h>

using namespace gpu;
using gpu_test::GpuTest;

namespace {

// Broad usage flags leave ownership as the only thing wrong with a buffer in the cases below; with
// a flag missing, a usage error could come first. Mapping is not included, so reading back goes
// through a separate buffer.
constexpr auto ALL_BUFFER_USES = BufferUsages::STORAGE | BufferUsages::UNIFORM | BufferUsages::VERTEX |
                                 BufferUsages::INDEX | BufferUsages::INDIRECT | BufferUsages::COPY_SRC |
                                 BufferUsages::COPY_DST | BufferUsages::QUERY_RESOLVE;
// Covers attachment, sampling and copies in both directions, which is what the cases use; storage
// binding is not included.
constexpr auto ALL_TEXTURE_USES = TextureUsages::RENDER_ATTACHMENT | TextureUsages::TEXTURE_BINDING |
                                  TextureUsages::COPY_SRC | TextureUsages::COPY_DST;

// One of each object a call takes, made on one device; labels start with the device's name.
struct Kit {
  std::string name;
  // Declared ahead of the objects made from it. Members are destroyed in reverse order, so the kit
  // lets go of those objects before its device handle.
  Device device;
  Queue queue;
  Buffer buffer;
  Texture texture, msaa, depth;
  TextureView view, msaa_view, depth_view;
  Sampler sampler;
  BindGroupLayout storage_layout, sampled_layout, arrays_layout;
  BindGroup storage_group;
  PipelineLayout empty_layout, storage_pipeline_layout;
  ShaderModule vertex, fragment, compute_module;
  RenderPipeline render;
  ComputePipeline compute;
  QuerySet timestamps, occlusion, statistics;

  // label("buffer") on kit A gives "A buffer", the exact name that the expected errors quote.
  std::string label(const char* what) const { return name + " " + what; }

  // Reports failure by throwing, since a constructor cannot use the ASSERT macros, which return
  // from the function. GoogleTest turns the exception into a failure of the running test.
  explicit Kit(const Adapter& adapter, std::string device_name) : name(std::move(device_name)) {
    // Asks for everything the adapter offers, because the timestamp and pipeline statistics query
    // sets created below depend on optional features.
    auto made = adapter.request_device(
        {.label = name, .required_features = adapter.features(), .required_limits = adapter.limits()});
    if (made.is_err()) throw std::runtime_error(made.error().message);
    device = made.value().first;
    queue = made.value().second;
    // An error that no scope catches fails the test. The handler captures a copy of the name and
    // not the kit, so it does not depend on the kit's lifetime.
    device.on_uncaptured_error([n = name](const Error& e) { ADD_FAILURE() << "device " << n << ": " << e.message; });
    // One scope spans all the creations below and is popped at the end of the constructor, so a
    // single check covers them all.
    device.push_error_scope(ErrorFilter::Validation);
    buffer = device.create_buffer({.label = label("buffer"), .size = 512, .usage = ALL_BUFFER_USES});
    texture = device.create_texture(gpu_test::tex2d(label("texture"), 4, 4, TextureFormat::Rgba8Unorm, ALL_TEXTURE_USES));
    // Four samples and the same size and format as the plain texture, so that one can serve as its
    // resolve target.
    msaa = device.create_texture(
        gpu_test::tex2d(label("msaa"), 4, 4, TextureFormat::Rgba8Unorm, TextureUsages::RENDER_ATTACHMENT, 1, 4));
    depth = device.create_texture(
        gpu_test::tex2d(label("depth"), 4, 4, TextureFormat::Depth32Float, TextureUsages::RENDER_ATTACHMENT));
    view = texture.create_view();
    msaa_view = msaa.create_view();
    depth_view = depth.create_view();
    sampler = device.create_sampler({.label = label("sampler")});
    storage_layout = device.create_bind_group_layout(
        {label("storage"),
         {BindGroupLayoutEntry::storage(0, ShaderStages::COMPUTE, true),
          BindGroupLayoutEntry::storage(1, ShaderStages::COMPUTE, false)}});
    sampled_layout = device.create_bind_group_layout(
        {label("sampled"),
         {BindGroupLayoutEntry::texture_entry(0, ShaderStages::FRAGMENT, TextureSampleType::Float),
          BindGroupLayoutEntry::sampler_entry(1, ShaderStages::FRAGMENT, SamplerBindingType::Filtering)}});
    BindGroupLayoutEntry views = BindGroupLayoutEntry::texture_entry(0, ShaderStages::FRAGMENT, TextureSampleType::Float);
    views.count = 2;
    BindGroupLayoutEntry samplers =
        BindGroupLayoutEntry::sampler_entry(1, ShaderStages::FRAGMENT, SamplerBindingType::Filtering);
    samplers.count = 2;
    // No device takes binding arrays yet, so the layout is invalid; a bind group's objects are
    // checked before its layout is.
    device.push_error_scope(ErrorFilter::Validation);
    // Scopes nest, so this inner one swallows the expected error and keeps it from the outer
    // scope, which would otherwise make the constructor throw.
    arrays_layout = device.create_bind_group_layout({label("arrays"), {views, samplers}});
    (void)device.pop_error_scope();
    // One 512-byte buffer serves both bindings: bytes 0 to 255 as the read-only input and 256 to
    // 511 as the writable output, with no overlap.
    storage_group = device.create_bind_group(
        {label("storage group"),
         storage_layout,
         {{0, BufferBinding{buffer, 0, 256}}, {1, BufferBinding{buffer, 256, 256}}}});
    empty_layout = device.create_pipeline_layout({.label = label("empty")});
    storage_pipeline_layout = device.create_pipeline_layout({label("storage"), {storage_layout}});
    auto module = [&](const char* what, std::span<const uint32_t> words) {
      return device.create_shader_module({.label = label(what), .spirv = {words.begin(), words.end()}});
    };
    vertex = module("vertex", triangle_vert);
    fragment = module("fragment", red_frag);
    compute_module = module("compute", double_comp);
    RenderPipelineDescriptor rd;
    rd.label = label("render");
    // The pipeline uses no bindings, so a render pass needs no bind group before it draws.
    rd.layout = empty_layout;
    rd.vertex.module = vertex;
    // The colour format has to match the kit's texture, which target() attaches to the passes that
    // use this pipeline.
    rd.fragment = FragmentState{fragment, "main", {ColorTargetState{TextureFormat::Rgba8Unorm}}};
    render = device.create_render_pipeline(rd);
    compute = device.create_compute_pipeline({label("compute"), storage_pipeline_layout, {compute_module, "main"}});
    // The cases use queries 0 and 1 at most, so with four in each set an index is never out of
    // range.
    timestamps = device.create_query_set({.label = label("timestamps"), .type = QueryType::Timestamp, .count = 4});
    occlusion = device.create_query_set({.label = label("occlusion"), .type = QueryType::Occlusion, .count = 4});
    statistics = device.create_query_set({.label = label("statistics"),
                                          .type = QueryType::PipelineStatistics,
                                          .count = 4,
                                          .pipeline_statistics = {PipelineStatisticName::VertexShaderInvocations}});
    // Closes the outer scope. Left open, it would go on catching errors that are meant to reach
    // the uncaptured error handler.
    if (auto e = device.pop_error_scope()) throw std::runtime_error("device " + name + ": " + e->message);
  }

  // Only the view is filled in; the load and store settings keep their defaults.
  RenderPassColorAttachment target() const {
    RenderPassColorAttachment a;
    a.view = view;
    return a;
  }
  // A command of this device's render pass, recorded and finished (a pass's error is reported there).
  void in_render_pass(const std::function<void(RenderPass&)>& record) const {
    // Each call gets its own encoder, so an error in one case cannot spill into the next.
    auto enc = device.create_command_encoder(label("encoder"));
    auto pass = enc.begin_render_pass({.label = label("pass"), .color_attachments = {target()}});
    // Pipeline and index buffer are set before the callback runs, so a draw in it does not fail
    // for missing state and hide the error under test.
    pass.set_pipeline(render);
    pass.set_index_buffer(buffer, IndexFormat::Uint32);
    record(pass);
    pass.end();
    (void)enc.finish();
  }
  void in_compute_pass(const std::function<void(ComputePass&)>& record) const {
    auto enc = device.create_command_encoder(label("encoder"));
    auto pass = enc.begin_compute_pass({.label = label("pass")});
    // As in the render helper, state comes first: an indirect dispatch in the callback finds a
    // pipeline and its bind group already set.
    pass.set_pipeline(compute);
    pass.set_bind_group(0, storage_group);
    record(pass);
    pass.end();
    (void)enc.finish();
  }
  // Finishes the encoder so that deferred errors surface, then drops the command buffer. Nothing
  // recorded through these three helpers is ever submitted.
  void in_encoder(const std::function<void(CommandEncoder&)>& record) const {
    auto enc = device.create_command_encoder(label("encoder"));
    record(enc);
    (void)enc.finish();
  }
};

// The first validation error `body` raises on the device, or nothing.
std::optional<std::string> validation_error(const Device& device, const std::function<void()>& body) {
  // Scopes belong to a device, so calls for two devices can be nested and each sees only its own
  // device's errors. The body has to leave the scope stack as it found it, or the pop below takes
  // the wrong scope.
  device.push_error_scope(ErrorFilter::Validation);
  body();
  auto e = device.pop_error_scope();
  return e ? std::optional(e->message) : std::nullopt;
}

// What the shared test instance's validation layer said since the last call.
std::vector<std::string> layer_messages(const Kit& a, const Kit& b) {
  // Both devices are waited for first, so messages caused by work still running are included. The
  // waits come before the lock, which leaves the mutex free for messages that arrive meanwhile.
  a.device.poll_wait();
  b.device.poll_wait();
  auto& c = gpu_test::ctx();
  std::lock_guard lk(c.mutex);
  // Takes the list and leaves an empty one behind, which is what makes each call cover only the
  // time since the previous one.
  return std::exchange(c.messages, {});
}

// Every call that takes an object, given one of device A while it runs on device B (its own call,
// its queue's, its encoder's or its pass's): a validation error of B naming the object, none of
// A, and no message of the validation layer, which a Vulkan call of B with A's object would give
// (or crash inside the layer or the driver).
TEST_F(GpuTest, AnObjectOfAnotherDeviceIsAValidationErrorOfTheDeviceUsed) {
  // Both devices come from the same adapter, so features and limits are equal and only ownership
  // differs.
  const Kit a(adapter, "A"), b(adapter, "B");
  // The callbacks capture the kits by reference, so the table must not outlive them.
  struct Case {
    const char* name;
    std::function<void()> call;  // on B with one object of A
    std::string object;          // how the error names A's object
  };
  const std::string a_view = "the view of texture \"A texture\"";
  // Each case passes exactly one object of A and takes the rest from B. With two foreign objects
  // the error could name either, and the check would depend on the order of validation.
  const std::vector<Case> cases = {
      // Device calls.
      {"create_bind_group: layout",
       [&] {
         b.device.create_bind_group({"g", a.storage_layout,
                                     {{0, BufferBinding{b.buffer, 0, 256}}, {1, BufferBinding{b.buffer, 256, 256}}}});
       },
       "bind group layout \"A storage\""},
      {"create_bind_group: buffer",
       [&] {
         // The foreign buffer sits in the second entry, so a check that stops after the first
         // entry would miss it.
         b.device.create_bind_group({"g", b.storage_layout,
                                     {{0, BufferBinding{b.buffer, 0, 256}}, {1, BufferBinding{a.buffer, 256, 256}}}});
       },
       "buffer \"A buffer\""},
      {"create_bind_group: texture view",
       [&] { b.device.create_bind_group({"g", b.sampled_layout, {{0, a.view}, {1, b.sampler}}}); }, a_view},
      {"create_bind_group: sampler",
       [&] { b.device.create_bind_group({"g", b.sampled_layout, {{0, b.view}, {1, a.sampler}}}); },
       "sampler \"A sampler\""},
      {"create_bind_group: array of views",
       [&] {
         // The foreign view is the second element, which proves that the whole array is checked
         // and not just its head.
         b.device.create_bind_group({"g", b.arrays_layout,
                                     {{0, std::vector<TextureView>{b.view, a.view}},
                                      {1, std::vector<Sampler>{b.sampler, b.sampler}}}});
       },
       a_view},
      {"create_bind_group: array of samplers",
       [&] {
         b.device.create_bind_group({"g", b.arrays_layout,
                                     {{0, std::vector<TextureView>{b.view, b.view}},
                                      {1, std::vector<Sampler>{b.sampler, a.sampler}}}});
       },
       "sampler \"A sampler\""},
      {"create_pipeline_layout: bind group layout",
       [&] { b.device.create_pipeline_layout({"l", {b.sampled_layout, a.storage_layout}}); },
       "bind group layout \"A storage\""},
      {"create_render_pipeline: layout",
       [&] {
         // No fragment state is set here: the foreign layout should be reported without one.
         RenderPipelineDescriptor d;
         d.layout = a.empty_layout;
         d.vertex.module = b.vertex;
         b.device.create_render_pipeline(d);
       },
       "pipeline layout \"A empty\""},
      {"create_render_pipeline: vertex module",
       [&] {
         RenderPipelineDescriptor d;
         d.layout = b.empty_layout;
         d.vertex.module = a.vertex;
         b.device.create_render_pipeline(d);
       },
       "shader module \"A vertex\""},
      {"create_render_pipeline: fragment module",
       [&] {
         RenderPipelineDescriptor d;
         d.layout = b.empty_layout;
         d.vertex.module = b.vertex;
         d.fragment = FragmentState{a.fragment, "main", {ColorTargetState{TextureFormat::Rgba8Unorm}}};
         b.device.create_render_pipeline(d);
       },
       "shader module \"A fragment\""},
      {"create_compute_pipeline: layout",
       [&] { b.device.create_compute_pipeline({"c", a.storage_pipeline_layout, {b.compute_module}}); },
       "pipeline layout \"A storage\""},
      {"create_compute_pipeline: module",
       [&] { b.device.create_compute_pipeline({"c", b.storage_pipeline_layout, {a.compute_module}}); },
       "shader module \"A compute\""},
      // Encoder commands.
      {"copy_buffer_to_buffer: source",
       [&] { b.in_encoder([&](CommandEncoder& e) { e.copy_buffer_to_buffer(a.buffer, 0, b.buffer, 0, 16); }); },
       "buffer \"A buffer\""},
      {"copy_buffer_to_buffer: destination",
       [&] { b.in_encoder([&](CommandEncoder& e) { e.copy_buffer_to_buffer(b.buffer, 0, a.buffer, 0, 16); }); },
       "buffer \"A buffer\""},
      {"copy_buffer_to_texture: buffer",
       [&] { b.in_encoder([&](CommandEncoder& e) { e.copy_buffer_to_texture({a.buffer}, {b.texture}, {1, 1, 1}); }); },
       "buffer \"A buffer\""},
      {"copy_buffer_to_texture: texture",
       [&] { b.in_encoder([&](CommandEncoder& e) { e.copy_buffer_to_texture({b.buffer}, {a.texture}, {1, 1, 1}); }); },
       "texture \"A texture\""},
      {"copy_texture_to_buffer: texture",
       [&] { b.in_encoder([&](CommandEncoder& e) { e.copy_texture_to_buffer({a.texture}, {b.buffer}, {1, 1, 1}); }); },
       "texture \"A texture\""},
      {"copy_texture_to_buffer: buffer",
       [&] { b.in_encoder([&](CommandEncoder& e) { e.copy_texture_to_buffer({b.texture}, {a.buffer}, {1, 1, 1}); }); },
       "buffer \"A buffer\""},
      {"copy_texture_to_texture",
       [&] { b.in_encoder([&](CommandEncoder& e) { e.copy_texture_to_texture({b.texture}, {a.texture}, {4, 4, 1}); }); },
       "texture \"A texture\""},
      {"clear_buffer", [&] { b.in_encoder([&](CommandEncoder& e) { e.clear_buffer(a.buffer); }); },
       "buffer \"A buffer\""},
      {"resolve_query_set: query set",
       [&] { b.in_encoder([&](CommandEncoder& e) { e.resolve_query_set(a.timestamps, 0, 1, b.buffer, 0); }); },
       "query set \"A timestamps\""},
      {"resolve_query_set: destination",
       [&] { b.in_encoder([&](CommandEncoder& e) { e.resolve_query_set(b.timestamps, 0, 1, a.buffer, 0); }); },
       "buffer \"A buffer\""},
      {"write_timestamp", [&] { b.in_encoder([&](CommandEncoder& e) { e.write_timestamp(a.timestamps, 0); }); },
       "query set \"A timestamps\""},
      {"begin_render_pass: colour attachment",
       [&] {
         b.in_encoder([&](CommandEncoder& e) { e.begin_render_pass({.color_attachments = {a.target()}}).end(); });
       },
       a_view},
      {"begin_render_pass: resolve target",
       [&] {
         // The source is B's four-sample texture and the target has one sample with equal size and
         // format, so the resolve is valid in all but the target's owner.
         RenderPassColorAttachment c;
         c.view = b.msaa_view;
         c.resolve_target = a.view;
         b.in_encoder([&](CommandEncoder& e) { e.begin_render_pass({.color_attachments = {c}}).end(); });
       },
       a_view},
      {"begin_render_pass: depth-stencil attachment",
       [&] {
         RenderPassDepthStencilAttachment ds;
         ds.view = a.depth_view;
         ds.depth_load = LoadOp::Clear;
         b.in_encoder([&](CommandEncoder& e) {
           e.begin_render_pass({.color_attachments = {b.target()}, .depth_stencil_attachment = ds}).end();
         });
       },
       "the view of texture \"A depth\""},
      {"begin_render_pass: occlusion query set",
       [&] {
         b.in_encoder([&](CommandEncoder& e) {
           e.begin_render_pass({.color_attachments = {b.target()}, .occlusion_query_set = a.occlusion}).end();
         });
       },
       "query set \"A occlusion\""},
      {"begin_render_pass: timestamp writes",
       [&] {
         // The pass would write its begin and end timestamps to queries 0 and 1, both inside the
         // set of four.
         b.in_encoder([&](CommandEncoder& e) {
           e.begin_render_pass({.color_attachments = {b.target()}, .timestamp_writes = PassTimestampWrites{a.timestamps, 0, 1}})
               .end();
         });
       },
       "query set \"A timestamps\""},
      {"begin_compute_pass: timestamp writes",
       [&] {
         b.in_encoder([&](CommandEncoder& e) {
           e.begin_compute_pass({.timestamp_writes = PassTimestampWrites{a.timestamps, 0, 1}}).end();
         });
       },
       "query set \"A timestamps\""},
      // Render pass commands.
      {"render set_pipeline", [&] { b.in_render_pass([&](RenderPass& p) { p.set_pipeline(a.render); }); },
       "render pipeline \"A render\""},
      {"render set_bind_group", [&] { b.in_render_pass([&](RenderPass& p) { p.set_bind_group(0, a.storage_group); }); },
       "bind group \"A storage group\""},
      {"set_vertex_buffer", [&] { b.in_render_pass([&](RenderPass& p) { p.set_vertex_buffer(0, a.buffer); }); },
       "buffer \"A buffer\""},
      {"set_index_buffer",
       [&] { b.in_render_pass([&](RenderPass& p) { p.set_index_buffer(a.buffer, IndexFormat::Uint16); }); },
       "buffer \"A buffer\""},
      {"draw_indirect", [&] { b.in_render_pass([&](RenderPass& p) { p.draw_indirect(a.buffer, 0); }); },
       "buffer \"A buffer\""},
      {"draw_indexed_indirect", [&] { b.in_render_pass([&](RenderPass& p) { p.draw_indexed_indirect(a.buffer, 0); }); },
       "buffer \"A buffer\""},
      {"multi_draw_indirect", [&] { b.in_render_pass([&](RenderPass& p) { p.multi_draw_indirect(a.buffer, 0, 2); }); },
       "buffer \"A buffer\""},
      {"multi_draw_indexed_indirect",
       [&] { b.in_render_pass([&](RenderPass& p) { p.multi_draw_indexed_indirect(a.buffer, 0, 2); }); },
       "buffer \"A buffer\""},
      {"render begin_pipeline_statistics_query",
       [&] {
         // The query is ended even though its beginning is refused, so that an unclosed query is
         // not a second mistake. Only the first error is compared, and that has to be the
         // ownership error.
         b.in_render_pass([&](RenderPass& p) {
           p.begin_pipeline_statistics_query(a.statistics, 0);
           p.end_pipeline_statistics_query();
         });
       },
       "query set \"A statistics\""},
      {"render write_timestamp", [&] { b.in_render_pass([&](RenderPass& p) { p.write_timestamp(a.timestamps, 0); }); },
       "query set \"A timestamps\""},
      // Compute pass commands.
      {"compute set_pipeline", [&] { b.in_compute_pass([&](ComputePass& p) { p.set_pipeline(a.compute); }); },
       "compute pipeline \"A compute\""},
      {"compute set_bind_group",
       [&] { b.in_compute_pass([&](ComputePass& p) { p.set_bind_group(0, a.storage_group); }); },
       "bind group \"A storage group\""},
      {"dispatch_workgroups_indirect",
       [&] { b.in_compute_pass([&](ComputePass& p) { p.dispatch_workgroups_indirect(a.buffer, 0); }); },
       "buffer \"A buffer\""},
      {"compute begin_pipeline_statistics_query",
       [&] {
         b.in_compute_pass([&](ComputePass& p) {
           p.begin_pipeline_statistics_query(a.statistics, 0);
           p.end_pipeline_statistics_query();
         });
       },
       "query set \"A statistics\""},
      {"compute write_timestamp",
       [&] { b.in_compute_pass([&](ComputePass& p) { p.write_timestamp(a.timestamps, 0); }); },
       "query set \"A timestamps\""},
      // Queue calls.
      {"write_buffer", [&] { b.queue.write_buffer(a.buffer, 0, std::as_bytes(std::span("four", 4))); },
       "buffer \"A buffer\""},
      {"write_buffer_with",
       [&] {
         // The callback is there to fail the test if it runs: the refusal must come before any
         // memory is handed out, and must also show in the returned result.
         auto r = b.queue.write_buffer_with(a.buffer, 0, 4, [](std::span<std::byte>) {
           ADD_FAILURE() << "write_buffer_with filled another device's buffer";
         });
         EXPECT_TRUE(r.is_err());
       },
       "buffer \"A buffer\""},
      {"write_texture",
       [&] {
         // A single texel of 4 bytes, in a layout of 4 bytes per row and one row, is a complete
         // and valid upload for the 1x1x1 extent.
         const uint32_t texel = 0;
         b.queue.write_texture({a.texture}, std::as_bytes(std::span(&texel, 1)), {0, 4, 1}, {1, 1, 1});
       },
       "texture \"A texture\""},
      {"submit",
       [&] {
         // The commands are recorded and finished correctly on A, so the only mistake is
         // submitting them to B's queue.
         auto enc = a.device.create_command_encoder("A commands");
         enc.clear_buffer(a.buffer);
         b.queue.submit(enc.finish());
       },
       "command buffer \"A commands\""},
  };
  // Building the kits must not have upset the layer. The call also empties the list, so the first
  // case starts from nothing.
  ASSERT_TRUE(layer_messages(a, b).empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> on_b;
    // A's scope encloses B's, so one run of the call yields both devices' errors separately. The
    // inner lambda stores B's result in on_b, which has to be declared outside it.
    const auto on_a = validation_error(a.device, [&] { on_b = validation_error(b.device, c.call); });
    // For clear_buffer the text sought is: buffer "A buffer" belongs to device "A", not to device
    // "B". A substring search is used because the message may carry more around it, such as the
    // name of the call.
    if (!on_b)
      ADD_FAILURE() << "no validation error on device B";
    else
      EXPECT_NE(on_b->find(c.object + " belongs to device \"A\", not to device \"B\""), std::string::npos) << *on_b;
    EXPECT_EQ(on_a, std::nullopt);
    // Drained once per case, so a layer message is reported under the case that caused it.
    for (const auto& m : layer_messages(a, b)) ADD_FAILURE() << "validation layer: " << m;
  }
}

// A submission holding another device's command buffer runs none of its command buffers: neither
// the other device's (its command pool stays its device's) nor the queue's own. The other
// device's is invalidated, as every command buffer of a refused submission is.
TEST_F(GpuTest, ASubmissionWithAnotherDevicesCommandBufferRunsNothing) {
  // Both kits get the same data and the same kind of command, so one read-back check serves for
  // both devices.
  const Kit a(adapter, "A"), b(adapter, "B");
  // 64 words are 256 bytes. The value is not zero, so a clear that did run would show up as zeros
  // in the read-back.
  const std::vector<uint32_t> words(64, 7);
  const auto bytes = std::as_bytes(std::span(words));
  a.queue.write_buffer(a.buffer, 0, bytes);
  b.queue.write_buffer(b.buffer, 0, bytes);
  // Records a clear of the kit's whole buffer and returns it unsubmitted.
  auto clear = [](const Kit& k) {
    auto enc = k.device.create_command_encoder(k.label("commands"));
    enc.clear_buffer(k.buffer);
    return enc.finish();
  };
  // B's own command buffer comes first. If buffers were checked one at a time while being run, its
  // clear would already have happened by the time A's was refused.
  const std::vector<CommandBuffer> both = {clear(b), clear(a)};
  const auto on_b = validation_error(b.device, [&] { b.queue.submit(both); });
  ASSERT_TRUE(on_b);
  EXPECT_EQ(*on_b,
            "submit: command buffer \"A commands\" belongs to device \"A\", not to device \"B\"");
  // Here A's command buffer goes to its rightful queue, so the only reason left to refuse it is
  // the earlier failed submission. An empty optional never equals the text, so a missing error
  // fails the comparison too.
  const auto on_a = validation_error(a.device, [&] { a.queue.submit(both[1]); });
  EXPECT_EQ(on_a, "submit: a command buffer is invalid: it was in a refused submission");
  // Copies the first 256 bytes into a mappable buffer and waits for the device, so the data has
  // arrived before it is read.
  auto read = [&](const Kit& k) {
    const Buffer out = k.device.create_buffer(
        {.label = "out", .size = 256, .usage = BufferUsages::MAP_READ | BufferUsages::COPY_DST});
    auto enc = k.device.create_command_encoder("read back");
    enc.copy_buffer_to_buffer(k.buffer, 0, out, 0, 256);
    k.queue.submit(enc.finish());
    k.device.poll_wait();
    return read_as<uint32_t>(out);
  };
  // Still all sevens on both devices, so neither clear ran.
  EXPECT_EQ(read(a), words);
  EXPECT_EQ(read(b), words);
  for (const auto& m : layer_messages(a, b)) ADD_FAILURE() << "validation layer: " << m;
}

// A surface goes with the adapters and devices of its own instance. Another instance's adapter
// has no device to report to: it tells its instance's debug handler once per call and answers as
// for an empty surface; its instance's adapter search fails, and its device's configuration is a
// validation error of that device.
TEST_F(GpuTest, ASurfaceOfAnotherInstanceIsRefused) {
  // Kept open: the driver's X11 presentation caches per connection, keyed by its address.
  static Display* display = XOpenDisplay(nullptr);
  if (!display) QUORVEL_SKIP_MISSING() << "no X display (scripts/test starts Xvfb)";
  const ::Window window =
      XCreateSimpleWindow(display, RootWindow(display, DefaultScreen(display)), 0, 0, 32, 32, 0, 0, 0);
  XMapWindow(display, window);
  // XSync waits until the server has handled the requests, so the window exists before a surface
  // is created on it. False keeps pending events in the queue.
  XSync(display, False);
  {
    // This surface belongs to the shared test instance. The enclosing block ends the life of the
    // surface, the second instance and its device before the window is destroyed.
    auto surface = gpu_test::ctx().instance.create_surface(display, window);
    ASSERT_TRUE(surface) << surface.error().message;
    // The handler below writes here by reference. Being declared before the second instance, the
    // vector is destroyed after it and can still take messages during its teardown.
    std::vector<std::string> told;  // what the other instance's handler got, layer messages included
    InstanceDescriptor desc;
    desc.flags = InstanceFlags::VALIDATION | InstanceFlags::DEBUG;
    desc.debug_handler = [&](int severity, std::string_view m) {
      // Messages below severity 2 are dropped, so the exact comparisons further down are not
      // disturbed by minor ones.
      if (severity >= 2) told.emplace_back(m);
    };
    auto other = Instance::create(desc);
    ASSERT_TRUE(other) << other.error().message;
    auto other_adapter = other->request_adapter({});
    ASSERT_TRUE(other_adapter) << other_adapter.error().message;
    // Created before the first comparison, so that comparison also proves that setting up the
    // instance, adapter and device told the handler nothing at this severity.
    const Kit k(*other_adapter, "other");

    EXPECT_FALSE(other_adapter->is_surface_supported(*surface));
    // Comparing the whole vector checks three things at once: the text, that it was reported once,
    // and that the validation layer added nothing.
    EXPECT_EQ(told, std::vector<std::string>{"is_surface_supported: the surface belongs to another instance than the adapter"});
    told.clear();
    // The question is asked from the adapter's side and then from the surface's. Both must return
    // no formats and report once, hence two equal messages.
    EXPECT_TRUE(other_adapter->get_surface_capabilities(*surface).formats.empty());
    EXPECT_TRUE(surface->get_capabilities(*other_adapter).formats.empty());
    EXPECT_EQ(told, std::vector<std::string>(2, "surface capabilities: the surface belongs to another instance than the adapter"));
    told.clear();

    RequestAdapterOptions options;
    // The options hold only a pointer, so the surface has to stay alive during the request.
    options.compatible_surface = &*surface;
    auto found = other->request_adapter(options);
    // This refusal comes back in the result and must not reach the handler as well, which the
    // final check on the collected messages confirms.
    ASSERT_TRUE(found.is_err());
    EXPECT_EQ(found.error().type, ErrorFilter::Validation);
    EXPECT_EQ(found.error().message, "request_adapter: the compatible surface belongs to another instance");

    // A device is involved here, so the error goes to its validation scope and not to the
    // instance's handler.
    const auto error = validation_error(k.device, [&] {
      surface->configure(k.device, {.format = TextureFormat::Bgra8Unorm, .width = 32, .height = 32});
    });
    EXPECT_EQ(error, "Surface configuration: the surface belongs to another instance than the device");
    // A refused configure must leave the surface without any configuration, not with a
    // half-applied one.
    EXPECT_FALSE(surface->configuration());
    k.device.poll_wait();
    // Covers everything since the last clear: neither the adapter request nor the configure may
    // have told the handler anything. The wait before it lets late messages arrive.
    EXPECT_TRUE(told.empty()) << told.front();
  }
  // The connection stays open, so closing it will not remove the window; it is destroyed
  // explicitly and the sync makes the server act on that now.
  XDestroyWindow(display, window);
  XSync(display, False);
}

}  // namespace
