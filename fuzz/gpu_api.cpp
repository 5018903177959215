// The GPU layer's public calls on any numbers: an input is a list of calls on the objects the
// calls before it made. Each call runs inside error scopes, so a validation error is expected;
// a crash, a message of the Vulkan validation layer (on when it is installed) or an uncaptured
// error is a finding.
//
// Input: calls one after another until the bytes end (missing bytes read as 0).
//   call      one byte, the kind (byte % the number of kinds, `enum Call` below), then its operands
//   object    one byte: 255 is an empty handle, otherwise the index modulo the number made so far
//   choice    one byte, taken modulo the number of choices (enums, flags, small counts)
//   number    a selector byte s, by s % 16: 0 -> 0, 1 -> 1, 2 -> 2^31, 3 -> 2^32-1, 4 -> 2^32,
//             5 -> 2^32+1, 6 -> 2^63, 7 -> 2^64-1-(next byte % 16), 8 -> R-4, 9 -> R, 10 -> R+4
//             (R: the size the call names it against, e.g. its buffer's size), 11 -> next byte,
//             12 -> next byte * 4, 13/14/15 -> next 2/4/8 bytes little endian
//   optional  a byte, even -> absent, odd -> a number follows
// 32-bit arguments take the low half of a number. Only sizes of created objects are bounded
// (buffers up to 4 KiB, textures up to 64 x 64 x 6); every argument of a later call is passed
// as read.
//
// Work that runs long on a CPU device is never submitted: an encoder that recorded a large
// direct draw or dispatch, or an indirect one whose buffer may hold large counts (bytes copied
// from a texture or resolved from queries; everything this target writes itself holds words
// below 4).
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "gpu/gpu.hpp"

namespace {

using namespace gpu;

// The shaders, compiled from the GLSL beside each by glslangValidator -V --target-env vulkan1.3
// and stripped of debug names.

// layout(location = 0) in vec2 pos; layout(location = 1) in float shift;
// void main() { gl_Position = vec4(pos.x + shift, pos.y, 0.0, 1.0); }
constexpr uint32_t k_v0_vert[] = {
    0x07230203, 0x00010600, 0x0008000b, 0x00000021, 0x00000000, 0x00020011, 0x00000001, 0x0006000b, 0x00000001,
    0x4c534c47, 0x6474732e, 0x3035342e, 0x00000000, 0x0003000e, 0x00000000, 0x00000001, 0x0008000f, 0x00000000,
    0x00000004, 0x6e69616d, 0x00000000, 0x0000000d, 0x00000012, 0x00000017, 0x00050048, 0x0000000b, 0x00000000,
    0x0000000b, 0x00000000, 0x00050048, 0x0000000b, 0x00000001, 0x0000000b, 0x00000001, 0x00050048, 0x0000000b,
    0x00000002, 0x0000000b, 0x00000003, 0x00050048, 0x0000000b, 0x00000003, 0x0000000b, 0x00000004, 0x00030047,
    0x0000000b, 0x00000002, 0x00040047, 0x00000012, 0x0000001e, 0x00000000, 0x00040047, 0x00000017, 0x0000001e,
    0x00000001, 0x00020013, 0x00000002, 0x00030021, 0x00000003, 0x00000002, 0x00030016, 0x00000006, 0x00000020,
    0x00040017, 0x00000007, 0x00000006, 0x00000004, 0x00040015, 0x00000008, 0x00000020, 0x00000000, 0x0004002b,
    0x00000008, 0x00000009, 0x00000001, 0x0004001c, 0x0000000a, 0x00000006, 0x00000009, 0x0006001e, 0x0000000b,
    0x00000007, 0x00000006, 0x0000000a, 0x0000000a, 0x00040020, 0x0000000c, 0x00000003, 0x0000000b, 0x0004003b,
    0x0000000c, 0x0000000d, 0x00000003, 0x00040015, 0x0000000e, 0x00000020, 0x00000001, 0x0004002b, 0x0000000e,
    0x0000000f, 0x00000000, 0x00040017, 0x00000010, 0x00000006, 0x00000002, 0x00040020, 0x00000011, 0x00000001,
    0x00000010, 0x0004003b, 0x00000011, 0x00000012, 0x00000001, 0x0004002b, 0x00000008, 0x00000013, 0x00000000,
    0x00040020, 0x00000014, 0x00000001, 0x00000006, 0x0004003b, 0x00000014, 0x00000017, 0x00000001, 0x0004002b,
    0x00000006, 0x0000001c, 0x00000000, 0x0004002b, 0x00000006, 0x0000001d, 0x3f800000, 0x00040020, 0x0000001f,
    0x00000003, 0x00000007, 0x00050036, 0x00000002, 0x00000004, 0x00000000, 0x00000003, 0x000200f8, 0x00000005,
    0x00050041, 0x00000014, 0x00000015, 0x00000012, 0x00000013, 0x0004003d, 0x00000006, 0x00000016, 0x00000015,
    0x0004003d, 0x00000006, 0x00000018, 0x00000017, 0x00050081, 0x00000006, 0x00000019, 0x00000016, 0x00000018,
    0x00050041, 0x00000014, 0x0000001a, 0x00000012, 0x00000009, 0x0004003d, 0x00000006, 0x0000001b, 0x0000001a,
    0x00070050, 0x00000007, 0x0000001e, 0x00000019, 0x0000001b, 0x0000001c, 0x0000001d, 0x00050041, 0x0000001f,
    0x00000020, 0x0000000d, 0x0000000f, 0x0003003e, 0x00000020, 0x0000001e, 0x000100fd, 0x00010038,
};
// void main() { vec2 p = vec2((gl_VertexIndex << 1) & 2, gl_VertexIndex & 2);
//               gl_Position = vec4(p * 2.0 - 1.0, 0.5, 1.0); }
constexpr uint32_t k_v1_vert[] = {
    0x07230203, 0x00010600, 0x0008000b, 0x0000002b, 0x00000000, 0x00020011, 0x00000001, 0x0006000b, 0x00000001,
    0x4c534c47, 0x6474732e, 0x3035342e, 0x00000000, 0x0003000e, 0x00000000, 0x00000001, 0x0007000f, 0x00000000,
    0x00000004, 0x6e69616d, 0x00000000, 0x0000000c, 0x0000001d, 0x00040047, 0x0000000c, 0x0000000b, 0x0000002a,
    0x00050048, 0x0000001b, 0x00000000, 0x0000000b, 0x00000000, 0x00050048, 0x0000001b, 0x00000001, 0x0000000b,
    0x00000001, 0x00050048, 0x0000001b, 0x00000002, 0x0000000b, 0x00000003, 0x00050048, 0x0000001b, 0x00000003,
    0x0000000b, 0x00000004, 0x00030047, 0x0000001b, 0x00000002, 0x00020013, 0x00000002, 0x00030021, 0x00000003,
    0x00000002, 0x00030016, 0x00000006, 0x00000020, 0x00040017, 0x00000007, 0x00000006, 0x00000002, 0x00040020,
    0x00000008, 0x00000007, 0x00000007, 0x00040015, 0x0000000a, 0x00000020, 0x00000001, 0x00040020, 0x0000000b,
    0x00000001, 0x0000000a, 0x0004003b, 0x0000000b, 0x0000000c, 0x00000001, 0x0004002b, 0x0000000a, 0x0000000e,
    0x00000001, 0x0004002b, 0x0000000a, 0x00000010, 0x00000002, 0x00040017, 0x00000017, 0x00000006, 0x00000004,
    0x00040015, 0x00000018, 0x00000020, 0x00000000, 0x0004002b, 0x00000018, 0x00000019, 0x00000001, 0x0004001c,
    0x0000001a, 0x00000006, 0x00000019, 0x0006001e, 0x0000001b, 0x00000017, 0x00000006, 0x0000001a, 0x0000001a,
    0x00040020, 0x0000001c, 0x00000003, 0x0000001b, 0x0004003b, 0x0000001c, 0x0000001d, 0x00000003, 0x0004002b,
    0x0000000a, 0x0000001e, 0x00000000, 0x0004002b, 0x00000006, 0x00000020, 0x40000000, 0x0004002b, 0x00000006,
    0x00000022, 0x3f800000, 0x0004002b, 0x00000006, 0x00000025, 0x3f000000, 0x00040020, 0x00000029, 0x00000003,
    0x00000017, 0x00050036, 0x00000002, 0x00000004, 0x00000000, 0x00000003, 0x000200f8, 0x00000005, 0x0004003b,
    0x00000008, 0x00000009, 0x00000007, 0x0004003d, 0x0000000a, 0x0000000d, 0x0000000c, 0x000500c4, 0x0000000a,
    0x0000000f, 0x0000000d, 0x0000000e, 0x000500c7, 0x0000000a, 0x00000011, 0x0000000f, 0x00000010, 0x0004006f,
    0x00000006, 0x00000012, 0x00000011, 0x0004003d, 0x0000000a, 0x00000013, 0x0000000c, 0x000500c7, 0x0000000a,
    0x00000014, 0x00000013, 0x00000010, 0x0004006f, 0x00000006, 0x00000015, 0x00000014, 0x00050050, 0x00000007,
    0x00000016, 0x00000012, 0x00000015, 0x0003003e, 0x00000009, 0x00000016, 0x0004003d, 0x00000007, 0x0000001f,
    0x00000009, 0x0005008e, 0x00000007, 0x00000021, 0x0000001f, 0x00000020, 0x00050050, 0x00000007, 0x00000023,
    0x00000022, 0x00000022, 0x00050083, 0x00000007, 0x00000024, 0x00000021, 0x00000023, 0x00050051, 0x00000006,
    0x00000026, 0x00000024, 0x00000000, 0x00050051, 0x00000006, 0x00000027, 0x00000024, 0x00000001, 0x00070050,
    0x00000017, 0x00000028, 0x00000026, 0x00000027, 0x00000025, 0x00000022, 0x00050041, 0x00000029, 0x0000002a,
    0x0000001d, 0x0000001e, 0x0003003e, 0x0000002a, 0x00000028, 0x000100fd, 0x00010038,
};
// layout(location = 0) out vec4 color; void main() { color = vec4(1.0, 0.5, 0.25, 1.0); }
constexpr uint32_t k_f_frag[] = {
    0x07230203, 0x00010600, 0x0008000b, 0x0000000e, 0x00000000, 0x00020011, 0x00000001, 0x0006000b, 0x00000001,
    0x4c534c47, 0x6474732e, 0x3035342e, 0x00000000, 0x0003000e, 0x00000000, 0x00000001, 0x0006000f, 0x00000004,
    0x00000004, 0x6e69616d, 0x00000000, 0x00000009, 0x00030010, 0x00000004, 0x00000007, 0x00040047, 0x00000009,
    0x0000001e, 0x00000000, 0x00020013, 0x00000002, 0x00030021, 0x00000003, 0x00000002, 0x00030016, 0x00000006,
    0x00000020, 0x00040017, 0x00000007, 0x00000006, 0x00000004, 0x00040020, 0x00000008, 0x00000003, 0x00000007,
    0x0004003b, 0x00000008, 0x00000009, 0x00000003, 0x0004002b, 0x00000006, 0x0000000a, 0x3f800000, 0x0004002b,
    0x00000006, 0x0000000b, 0x3f000000, 0x0004002b, 0x00000006, 0x0000000c, 0x3e800000, 0x0007002c, 0x00000007,
    0x0000000d, 0x0000000a, 0x0000000b, 0x0000000c, 0x0000000a, 0x00050036, 0x00000002, 0x00000004, 0x00000000,
    0x00000003, 0x000200f8, 0x00000005, 0x0003003e, 0x00000009, 0x0000000d, 0x000100fd, 0x00010038,
};
// layout(local_size_x = 1) in; layout(set = 0, binding = 0) buffer Data { uint words[]; };
// void main() { uint i = gl_GlobalInvocationID.x; if (i < words.length()) words[i] = 1u; }
constexpr uint32_t k_c_comp[] = {
    0x07230203, 0x00010600, 0x0008000b, 0x00000023, 0x00000000, 0x00020011, 0x00000001, 0x0006000b, 0x00000001,
    0x4c534c47, 0x6474732e, 0x3035342e, 0x00000000, 0x0003000e, 0x00000000, 0x00000001, 0x0007000f, 0x00000005,
    0x00000004, 0x6e69616d, 0x00000000, 0x0000000c, 0x00000015, 0x0006014b, 0x00000004, 0x00000026, 0x00000007,
    0x00000007, 0x00000007, 0x00040047, 0x0000000c, 0x0000000b, 0x0000001c, 0x00040047, 0x00000012, 0x00000006,
    0x00000004, 0x00050048, 0x00000013, 0x00000000, 0x00000023, 0x00000000, 0x00030047, 0x00000013, 0x00000002,
    0x00040047, 0x00000015, 0x00000022, 0x00000000, 0x00040047, 0x00000015, 0x00000021, 0x00000000, 0x00020013,
    0x00000002, 0x00030021, 0x00000003, 0x00000002, 0x00040015, 0x00000006, 0x00000020, 0x00000000, 0x0004002b,
    0x00000006, 0x00000007, 0x00000001, 0x00040020, 0x00000008, 0x00000007, 0x00000006, 0x00040017, 0x0000000a,
    0x00000006, 0x00000003, 0x00040020, 0x0000000b, 0x00000001, 0x0000000a, 0x0004003b, 0x0000000b, 0x0000000c,
    0x00000001, 0x0004002b, 0x00000006, 0x0000000d, 0x00000000, 0x00040020, 0x0000000e, 0x00000001, 0x00000006,
    0x0003001d, 0x00000012, 0x00000006, 0x0003001e, 0x00000013, 0x00000012, 0x00040020, 0x00000014, 0x0000000c,
    0x00000013, 0x0004003b, 0x00000014, 0x00000015, 0x0000000c, 0x00040015, 0x00000017, 0x00000020, 0x00000001,
    0x00020014, 0x0000001a, 0x0004002b, 0x00000017, 0x0000001e, 0x00000000, 0x00040020, 0x00000020, 0x0000000c,
    0x00000006, 0x0006002c, 0x0000000a, 0x00000022, 0x00000007, 0x00000007, 0x00000007, 0x00050036, 0x00000002,
    0x00000004, 0x00000000, 0x00000003, 0x000200f8, 0x00000005, 0x0004003b, 0x00000008, 0x00000009, 0x00000007,
    0x00050041, 0x0000000e, 0x0000000f, 0x0000000c, 0x0000000d, 0x0004003d, 0x00000006, 0x00000010, 0x0000000f,
    0x0003003e, 0x00000009, 0x00000010, 0x0004003d, 0x00000006, 0x00000011, 0x00000009, 0x00050044, 0x00000006,
    0x00000016, 0x00000015, 0x00000000, 0x0004007c, 0x00000017, 0x00000018, 0x00000016, 0x0004007c, 0x00000006,
    0x00000019, 0x00000018, 0x000500b0, 0x0000001a, 0x0000001b, 0x00000011, 0x00000019, 0x000300f7, 0x0000001d,
    0x00000000, 0x000400fa, 0x0000001b, 0x0000001c, 0x0000001d, 0x000200f8, 0x0000001c, 0x0004003d, 0x00000006,
    0x0000001f, 0x00000009, 0x00060041, 0x00000020, 0x00000021, 0x00000015, 0x0000001e, 0x0000001f, 0x0003003e,
    0x00000021, 0x00000007, 0x000200f9, 0x0000001d, 0x000200f8, 0x0000001d, 0x000100fd, 0x00010038,
};

// GPU_API_TRACE=1 prints each call's kind and the errors it raised, to read an input by.
bool trace() {
  // The environment is read once, on the first call; setting the variable later in the process
  // changes nothing.
  static const bool on = std::getenv("GPU_API_TRACE") != nullptr;
  return on;
}

// Ends the process through abort, which the fuzzer records as a crash with the current input. The
// text is printed with an explicit length because a string_view need not end in a NUL.
[[noreturn]] void finding(const char* what, std::string_view text) {
  std::fprintf(stderr, "gpu_api: %s: %.*s\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

// Map callbacks still to come; they run on the layer's waiter thread.
std::atomic<int> g_maps_pending{0};

// The objects that outlive a single input: one device with its queue, and three pipelines known to
// be valid. Every Run borrows them by reference, so an input spends its bytes on calls instead of
// on building pipelines.
struct Context {
  Instance instance;
  Adapter adapter;
  Device device;
  Queue queue;
  RenderPipeline with_buffers;  // vertex buffer 0 per vertex (float32x2), 1 per instance (float32)
  RenderPipeline with_depth;    // no vertex buffers, a Depth32Float attachment
  ComputePipeline compute;      // a storage buffer at group 0, binding 0
  BindGroupLayout storage_layout;
};

// Built on the first call and kept in a pointer that is never deleted, so no static destructor
// tears the device down at exit. Any failure here is a finding, since none of this setup depends
// on the input.
Context& context() {
  static Context* c = [] {
    auto* c = new Context;
    InstanceDescriptor desc;
    desc.flags = InstanceFlags::VALIDATION | InstanceFlags::DEBUG;
    // Severity 2 and above ends the process at once; lower ones are dropped without a print. The
    // error scopes do not matter here: a validation layer message is a finding even while a scope
    // is open.
    desc.debug_handler = [](int severity, std::string_view message) {
      if (severity >= 2) finding("the validation layer reported", message);
    };
    auto instance = Instance::create(desc);
    if (!instance) finding("no instance", instance.error().message);
    c->instance = *instance;
    if (!c->instance.validation_enabled())
      std::fprintf(stderr, "gpu_api: the Vulkan validation layer is not installed; running without it\n");
    auto found = c->instance.request_adapter({});
    if (!found) finding("no adapter", found.error().message);
    c->adapter = *found;
    const Adapter& adapter = c->adapter;
    DeviceDescriptor dd;
    dd.label = "fuzz device";
    // The device asks for every feature and limit the adapter reports, so a fuzzed call is not
    // refused merely because something available was left out of the request.
    dd.required_features = adapter.features();
    dd.required_limits = adapter.limits();
    auto r = adapter.request_device(dd);
    if (r.is_err()) finding("no device", r.error().message);
    c->device = r.value().first;
    c->queue = r.value().second;
    // An error that no scope catches lands here and aborts. That is why the calls made for an
    // input go through Run::scoped: a plain validation error outside a scope would count as a
    // finding.
    c->device.on_uncaptured_error([](const Error& e) { finding("uncaptured error", e.message); });

    auto module = [&](std::span<const uint32_t> words) {
      return c->device.create_shader_module({.label = "fuzz shader", .spirv = {words.begin(), words.end()}});
    };
    // Collects validation errors from all the fixed objects made below, so that one check at the
    // matching pop covers them. The two must stay paired, or later pops would take the wrong
    // scope.
    c->device.push_error_scope(ErrorFilter::Validation);
    const PipelineLayout empty = c->device.create_pipeline_layout({.label = "empty"});
    RenderPipelineDescriptor d;
    d.label = "with buffers";
    d.layout = empty;
    d.vertex.module = module(k_v0_vert);
    // The strides are those of tightly packed data: 8 bytes for two 32-bit floats, 4 bytes for
    // one. The last number of each attribute is the location in the vertex shader, 0 for pos and 1
    // for shift.
    d.vertex.buffers = {
        VertexBufferLayout{8, VertexStepMode::Vertex, {VertexAttribute{VertexFormat::Float32x2, 0, 0}}},
        VertexBufferLayout{4, VertexStepMode::Instance, {VertexAttribute{VertexFormat::Float32, 0, 1}}}};
    d.fragment = FragmentState{module(k_f_frag), "main", {ColorTargetState{}}};
    c->with_buffers = c->device.create_render_pipeline(d);
    d.label = "with depth";
    // The descriptor is reused, so the label and the vertex state are replaced while the empty
    // layout and the fragment state carry over. Assigning a whole new VertexState also drops the
    // two vertex buffers, which this shader does not read.
    d.vertex = VertexState{module(k_v1_vert)};
    d.depth_stencil = DepthStencilState{.format = TextureFormat::Depth32Float, .depth_write_enabled = true};
    c->with_depth = c->device.create_render_pipeline(d);
    // Kept in the context as well as used below: each Run puts it first in its own list of
    // layouts, so an input can build a bind group that fits the compute pipeline.
    c->storage_layout = c->device.create_bind_group_layout(
        {"storage", {BindGroupLayoutEntry::storage(0, ShaderStages::COMPUTE, false)}});
    c->compute = c->device.create_compute_pipeline(
        {.label = "fill",
         .layout = c->device.create_pipeline_layout({.label = "storage", .bind_group_layouts = {c->storage_layout}}),
         .compute = {module(k_c_comp)}});
    if (auto e = c->device.pop_error_scope()) finding("the fixed pipelines failed", e->message);
    return c;
  }();
  return *c;
}

// Turns the fuzzer's bytes into operands. It never fails: once the bytes run out every read gives
// 0, so a call cut short at the end still gets all its operands.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : p_(data), n_(size) {}
  bool more() const { return n_ > 0; }
  // The count is checked before the pointer is touched, so an empty input with a null data pointer
  // is never dereferenced.
  uint8_t byte() {
    if (n_ == 0) return 0;
    --n_;
    return *p_++;
  }
  // Little endian, with count at most 8. The bytes 34 12 (hex) read with count 2 give 0x1234; if
  // only the first is left, the result is 0x34.
  uint64_t bytes(int count) {
    uint64_t v = 0;
    for (int i = 0; i < count; ++i) v |= uint64_t(byte()) << (8 * i);
    return v;
  }
  bool flag() { return byte() & 1; }
  // The count must not be 0. As one byte is drawn, a count above 256 would leave its upper choices
  // out of reach.
  uint32_t choice(uint32_t count) { return byte() % count; }
  template <class T, size_t N>
  T pick(const T (&table)[N]) {
    return table[byte() % N];
  }

  // Half of the selectors give fixed edge values, and three sit around r. With r = 256 the
  // selectors 8, 9 and 10 give 252, 256 and 260. With r = 0, as for an empty handle, r - 4 wraps
  // to 2^64 - 4, which is wanted as an out-of-range argument. Arithmetic on unsigned values makes
  // the wrap well defined.
  uint64_t number(uint64_t r) {
    switch (byte() % 16) {
      case 0: return 0;
      case 1: return 1;
      case 2: return 1ull << 31;
      case 3: return 0xffffffffull;
      case 4: return 1ull << 32;
      case 5: return (1ull << 32) + 1;
      case 6: return 1ull << 63;
      case 7: return ~0ull - byte() % 16;
      case 8: return r - 4;
      case 9: return r;
      case 10: return r + 4;
      case 11: return byte();
      case 12: return uint64_t(byte()) * 4;
      case 13: return bytes(2);
      case 14: return bytes(4);
      default: return bytes(8);
    }
  }
  // Cuts to the low 32 bits, so 2^32 arrives as 0, 2^32 + 1 as 1, and r - 4 with r = 0 as
  // 0xfffffffc.
  uint32_t number32(uint64_t r) { return static_cast<uint32_t>(number(r)); }
  // An absent value uses up one byte; a present one uses that byte plus whatever number reads.
  std::optional<uint64_t> maybe(uint64_t r) {
    if (!flag()) return std::nullopt;
    return number(r);
  }
  std::optional<uint32_t> maybe32(uint64_t r) {
    if (!flag()) return std::nullopt;
    return number32(r);
  }
  // A size for a new object: as read when it is at most `max`, else reduced below it.
  uint64_t bounded(uint64_t r, uint64_t max) {
    const uint64_t v = number(r);
    // Taking the remainder by max + 1 keeps max itself reachable. For max = 4096 a read of 2^31
    // becomes 2^31 % 4097 = 128. The largest 64-bit max would make the divisor 0, so callers must
    // pass a smaller one.
    return v <= max ? v : v % (max + 1);
  }
  // An index into `objects`, or nothing for an empty handle.
  template <class T>
  T* object(std::vector<T>& objects) {
    // The byte is used up even when the list is empty, so the operands after it stay at the same
    // place. With 16 objects a byte of 20 picks index 4. Callers must be ready for null, which
    // stands for an empty handle.
    const uint8_t b = byte();
    if (b == 255 || objects.empty()) return nullptr;
    return &objects[b % objects.size()];
  }

 private:
  const uint8_t* p_;
  size_t n_;
};

// Words below 4 wherever the bytes are laid at a multiple of 4, as every valid write is.
std::vector<std::byte> small_words(size_t size) {
  // The vector starts zeroed and only the first byte of each group of four is set, so a little
  // endian reader sees the words 0, 1, 2, 3, 0 and so on. A size that is no multiple of 4 is fine:
  // for 10 bytes the indices 0, 4 and 8 are set, the last one in a partial word.
  std::vector<std::byte> out(size);
  for (size_t i = 0; i < size; i += 4) out[i] = std::byte(i / 4 % 4);
  return out;
}

// A mix of colour, integer, depth, stencil and block-compressed formats, so that the rules on
// aspects, block sizes and copies are all reached. Adding, removing or moving an entry changes
// what saved inputs mean.
constexpr TextureFormat kFormats[] = {
    TextureFormat::Rgba8Unorm,   TextureFormat::R8Unorm,       TextureFormat::Rgba32Float,
    TextureFormat::R32Uint,      TextureFormat::Depth32Float,  TextureFormat::Depth24PlusStencil8,
    TextureFormat::Stencil8,     TextureFormat::Depth16Unorm,  TextureFormat::Rg11b10Ufloat,
    TextureFormat::Bc1RgbaUnorm, TextureFormat::Rgba16Float,   TextureFormat::Bgra8Unorm,
    TextureFormat::Rg8Uint,      TextureFormat::Etc2Rgb8Unorm, TextureFormat::Astc4x4Unorm,
    TextureFormat::Rgb9e5Ufloat,
};
// Combinations that make a usable buffer for each kind of call, so inputs get past creation often.
// create_buffer indexes this with a remainder by 8, so the table must keep at least eight entries.
constexpr BufferUsages kBufferUsages[] = {
    BufferUsages::COPY_SRC | BufferUsages::COPY_DST,
    BufferUsages::MAP_READ | BufferUsages::COPY_DST,
    BufferUsages::MAP_WRITE | BufferUsages::COPY_SRC,
    BufferUsages::INDIRECT | BufferUsages::STORAGE | BufferUsages::COPY_DST,
    BufferUsages::VERTEX | BufferUsages::INDEX | BufferUsages::COPY_DST,
    BufferUsages::UNIFORM | BufferUsages::COPY_DST,
    BufferUsages::QUERY_RESOLVE | BufferUsages::COPY_SRC,
    BufferUsages::STORAGE | BufferUsages::INDIRECT | BufferUsages::VERTEX | BufferUsages::INDEX |
        BufferUsages::COPY_SRC | BufferUsages::COPY_DST | BufferUsages::QUERY_RESOLVE,
};
// create_texture indexes this with a remainder by 4, so it must keep at least four entries.
constexpr TextureUsages kTextureUsages[] = {
    TextureUsages::COPY_SRC | TextureUsages::COPY_DST | TextureUsages::TEXTURE_BINDING,
    TextureUsages::RENDER_ATTACHMENT | TextureUsages::COPY_SRC | TextureUsages::COPY_DST,
    TextureUsages::STORAGE_BINDING | TextureUsages::COPY_DST,
    TextureUsages::COPY_SRC | TextureUsages::COPY_DST | TextureUsages::TEXTURE_BINDING |
        TextureUsages::STORAGE_BINDING | TextureUsages::RENDER_ATTACHMENT,
};
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Besides ordinary values this holds a negative one, huge ones, NaN and infinity, which a clear
// has to cope with when it converts them to the attachment's format.
constexpr double kClearValues[] = {0.0, 1.0, 0.5, -1.0, 1e300, -1e300, kNan, kInf};
constexpr float kFloats[] = {0.0f, 1.0f, 0.5f, -1.0f, 32.0f, 1e30f, float(kNan), -float(kInf)};

// The order is part of the input format: a call is chosen by byte % CallCount, which is 48. Bytes
// 0 and 48 both mean CreateBuffer, and 9 means CreateEncoder. Inserting or moving an entry gives
// every saved input another meaning. CallCount must stay last, and at most 256 for every call to
// be reachable.
enum Call : uint8_t {
  CreateBuffer,
  CreateTexture,
  CreateView,
  CreateSampler,
  CreateBindGroupLayout,
  CreateBindGroup,
  CreateQuerySet,
  WriteBuffer,
  WriteTexture,
  CreateEncoder,
  CopyBufferToBuffer,
  CopyBufferToTexture,
  CopyTextureToBuffer,
  CopyTextureToTexture,
  ClearBuffer,
  ResolveQuerySet,
  BeginRenderPass,
  RenderSetPipeline,
  RenderSetVertexBuffer,
  RenderSetIndexBuffer,
  RenderDraw,
  RenderDrawIndexed,
  RenderDrawIndirect,
  RenderDrawIndexedIndirect,
  RenderEnd,
  BeginComputePass,
  ComputeSetPipeline,
  ComputeSetBindGroup,
  ComputeDispatch,
  ComputeDispatchIndirect,
  ComputeEnd,
  Finish,
  Submit,
  MapAsync,
  GetMappedRange,
  Unmap,
  Destroy,
  Wait,
  RenderSetBindGroup,
  RenderSetScissor,
  RenderOcclusionQuery,
  RenderSetViewport,
  RenderSetBlendAndStencil,
  RenderMultiDrawIndirect,
  WriteTimestamp,
  StatisticsQuery,
  DebugGroup,
  InstanceAdapterSurface,
  CallCount
};

// A buffer plus what submit needs to know about its contents. The slots are pointed to from
// encoders and command buffers, and named by index in sources, so they must neither move nor be
// removed while the input runs.
struct BufferSlot {
  Buffer buffer;
  // The size that was asked for, kept even when creation raised an error. It serves as R for
  // offsets and sizes of later calls.
  uint64_t size = 0;
  // May hold words of any size (from a texture or from queries): no indirect call may read it.
  bool wild = false;
  // What copies into it came from (indices into the input's buffers), wild or not by submission.
  std::vector<size_t> sources = {};
};
// The size is the one in the descriptor, before any mip reduction. Copies and views take their
// origins, extents and layer counts around it.
struct TextureSlot {
  Texture texture;
  Extent3d size;
};
// Collects, while calls are recorded, what decides later whether the result may be submitted:
// heavy for a large direct draw or dispatch, and indirect for the buffers that indirect calls read
// their counts from.
struct EncoderSlot {
  CommandEncoder encoder;
  bool heavy = false;
  std::vector<const BufferSlot*> indirect = {};  // slots live until the input ends
};
// Holds the encoder's marks as they stood at Finish. The copy is needed because the encoder's slot
// can be given to a new encoder while this command buffer still waits to be submitted.
struct CommandSlot {
  CommandBuffer buffer;
  bool heavy = false;
  std::vector<const BufferSlot*> indirect = {};
};

// Plays one input against the shared device. step decodes a call, reads its operands and makes the
// call on objects from the lists below; the destructor then drops the objects and waits until the
// layer has nothing left to call back. No object made for one input is offered to the next.
class Run {
  // Three scopes, so no kind of error escapes the call.
  template <class F>
  auto scoped(F&& f) {
    // Scopes nest, so they are popped in reverse: Validation first, Internal last.
    device_.push_error_scope(ErrorFilter::Internal);
    device_.push_error_scope(ErrorFilter::OutOfMemory);
    device_.push_error_scope(ErrorFilter::Validation);
    // Popping in a destructor lets one template serve callables that return a value and those that
    // return nothing. The pops happen after the return expression has run, so errors raised by the
    // call itself are still inside the scopes. The errors are thrown away unless tracing is on, as
    // bad arguments are expected.
    struct Pop {
      const Device& d;
      ~Pop() {
        for (int i = 0; i < 3; ++i)
          if (auto e = d.pop_error_scope(); e && trace()) std::fprintf(stderr, "  %s\n", e->display_format().c_str());
      }
    } pop{device_};
    return f();
  }

 public:
  // Reserving the full capacity up front keeps every address into buffers_ and encoders_ valid,
  // because neither list grows beyond kMaxObjects. The indirect lists, render_encoder_ and
  // compute_encoder_ all hold such addresses.
  explicit Run(Input& in) : in_(in), c_(context()), device_(c_.device) {
    layouts_.push_back(c_.storage_layout);
    buffers_.reserve(kMaxObjects);
    encoders_.reserve(kMaxObjects);
  }

  // Order matters here. Open passes go first, as they belong to encoders that are dropped later,
  // then the buffers are unmapped while their handles still exist. Only after that are the lists
  // cleared and the device waited for.
  ~Run() {
    // Dropping a pass can raise errors just as a call can, so it runs inside scopes too.
    scoped([&] {
      render_.reset();
      compute_.reset();
    });
    for (auto& b : buffers_) scoped([&] { b.buffer.unmap(); });
    buffers_.clear();
    textures_.clear();
    views_.clear();
    encoders_.clear();
    commands_.clear();
    device_.poll_wait();
    // The callbacks of maps still pending run on the waiter thread; none may come after.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The counter belongs to the whole process, so a callback still on its way would be counted
    // against the next input. The loop looks every millisecond and treats five seconds without
    // reaching zero as a finding: a map request whose callback is lost is a bug in itself.
    while (g_maps_pending.load() != 0) {
      if (std::chrono::steady_clock::now() > deadline) finding("a map callback never ran", "");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // Runs a single call. Operands are read before the test for an open pass or an encoder, so a
  // call that has nothing to act on uses up its bytes all the same, and the calls after it still
  // decode as they would otherwise.
  void step() {
    const auto call = static_cast<Call>(in_.choice(CallCount));
    if (trace()) std::fprintf(stderr, "call %d\n", static_cast<int>(call));
    switch (call) {
      case CreateBuffer: return create_buffer();
      case CreateTexture: return create_texture();
      case CreateView: return create_view();
      case CreateSampler: return create_sampler();
      case CreateBindGroupLayout: return create_bind_group_layout();
      case CreateBindGroup: return create_bind_group();
      case CreateQuerySet: return create_query_set();
      case WriteBuffer: return write_buffer();
      case WriteTexture: return write_texture();
      case CreateEncoder:
        // The new slot starts with heavy false and no indirect buffers. When the list is full it
        // replaces an older slot, and that slot's marks go with it.
        return add(encoders_, EncoderSlot{scoped([&] { return device_.create_command_encoder("fuzz"); })});
      case CopyBufferToBuffer: return copy_buffer_to_buffer();
      case CopyBufferToTexture: return copy_buffer_to_texture();
      case CopyTextureToBuffer: return copy_texture_to_buffer();
      case CopyTextureToTexture: return copy_texture_to_texture();
      case ClearBuffer: return clear_buffer();
      case ResolveQuerySet: return resolve_query_set();
      case BeginRenderPass: return begin_render_pass();
      case RenderSetPipeline: {
        const RenderPipeline& p = in_.flag() ? c_.with_depth : c_.with_buffers;
        if (render_) scoped([&] { render_->set_pipeline(p); });
        return;
      }
      case RenderSetVertexBuffer: {
        // The pipeline with buffers uses slots 0 and 1. With R = 2 the selector for R names the
        // first slot past them, and the one for R - 4 wraps to 0xfffffffe.
        const uint32_t slot = in_.number32(2);
        auto* b = in_.object(buffers_);
        const uint64_t offset = in_.number(size_of(b));
        const auto size = in_.maybe(size_of(b));
        if (render_) scoped([&] { render_->set_vertex_buffer(slot, buffer_of(b), offset, size); });
        return;
      }
      case RenderSetIndexBuffer: {
        auto* b = in_.object(buffers_);
        const IndexFormat format = in_.flag() ? IndexFormat::Uint32 : IndexFormat::Uint16;
        const uint64_t offset = in_.number(size_of(b));
        const auto size = in_.maybe(size_of(b));
        if (render_) scoped([&] { render_->set_index_buffer(buffer_of(b), format, offset, size); });
        return;
      }
      case RenderDraw: {
        // R = 3 and R = 1 make one plain triangle easy to reach. The two offsets use R = 0, so
        // their selector 8 gives 0xfffffffc and tests sums that would pass 32 bits.
        const uint32_t count = in_.number32(3), instances = in_.number32(1), first = in_.number32(0),
                       first_instance = in_.number32(0);
        if (!render_) return;
        // The product is taken in 64 bits: 2^31 vertices times 2 instances would be 0 in 32 bits
        // and slip under the budget. A heavy draw is still recorded, so its arguments are checked
        // by the layer; only the submission is held back.
        if (uint64_t(count) * instances > kDrawBudget) render_encoder_->heavy = true;
        scoped([&] { render_->draw(count, instances, first, first_instance); });
        return;
      }
      case RenderDrawIndexed: {
        const uint32_t count = in_.number32(3), instances = in_.number32(1), first = in_.number32(0);
        // The base vertex is signed, so 0xfffffffc arrives as -4.
        const auto base = static_cast<int32_t>(in_.number32(0));
        const uint32_t first_instance = in_.number32(0);
        if (!render_) return;
        if (uint64_t(count) * instances > kDrawBudget) render_encoder_->heavy = true;
        scoped([&] { render_->draw_indexed(count, instances, first, base, first_instance); });
        return;
      }
      case RenderDrawIndirect:
      case RenderDrawIndexedIndirect: {
        const bool indexed = call == RenderDrawIndexedIndirect;
        auto* b = in_.object(buffers_);
        const uint64_t offset = in_.number(size_of(b));
        if (!render_) return;
        // Whether the counts in the buffer may be large is not judged here, as a later copy can
        // still change the buffer before the commands run. The slot is only noted, and submit
        // decides. An empty handle has no contents to note.
        if (b) render_encoder_->indirect.push_back(b);
        scoped([&] {
          if (indexed)
            render_->draw_indexed_indirect(buffer_of(b), offset);
          else
            render_->draw_indirect(buffer_of(b), offset);
        });
        return;
      }
      case RenderEnd:
        // The pass object stays in render_ after its end, so later draws, state changes and a
        // second end reach a finished pass. That is wanted: the layer must answer them with an
        // error.
        if (render_) scoped([&] { render_->end(); });
        return;
      case BeginComputePass: return begin_compute_pass();
      case ComputeSetPipeline:
        if (compute_) scoped([&] { compute_->set_pipeline(c_.compute); });
        return;
      case ComputeSetBindGroup:
      case RenderSetBindGroup: {
        const bool in_render = call == RenderSetBindGroup;
        const uint32_t index = in_.number32(0);
        auto* g = in_.object(groups_);
        // Between zero and two dynamic offsets, whatever the layout expects, so the count often
        // disagrees with it. R = 256 puts offsets at 252, 256 and 260, on and beside a 256-byte
        // boundary.
        std::vector<uint32_t> offsets(in_.choice(3));
        for (auto& o : offsets) o = in_.number32(256);
        const BindGroup group = g ? *g : BindGroup{};
        scoped([&] {
          if (in_render && render_)
            render_->set_bind_group(index, group, offsets);
          else if (!in_render && compute_)
            compute_->set_bind_group(index, group, offsets);
        });
        return;
      }
      case ComputeDispatch: {
        const uint32_t x = in_.number32(1), y = in_.number32(1), z = in_.number32(1);
        if (!compute_) return;
        // Two tests, because the product of three 32-bit numbers can pass 64 bits. With x = y =
        // 2^31 and z = 4 the full product is 2^64 and wraps to 0, but x * y = 2^62 is caught
        // first. Once x * y is at most 4096, multiplying by z cannot wrap. A large x * y with z =
        // 0 is also marked, which merely costs one submission.
        if (uint64_t(x) * y > kDispatchBudget || uint64_t(x) * y * z > kDispatchBudget) compute_encoder_->heavy = true;
        scoped([&] { compute_->dispatch_workgroups(x, y, z); });
        return;
      }
      case ComputeDispatchIndirect: {
        auto* b = in_.object(buffers_);
        const uint64_t offset = in_.number(size_of(b));
        if (!compute_) return;
        // As for indirect draws, the slot is noted and its contents are judged at submission.
        if (b) compute_encoder_->indirect.push_back(b);
        scoped([&] { compute_->dispatch_workgroups_indirect(buffer_of(b), offset); });
        return;
      }
      case ComputeEnd:
        if (compute_) scoped([&] { compute_->end(); });
        return;
      case Finish: {
        auto* e = in_.object(encoders_);
        if (!e) return;
        // The encoder keeps its slot after finishing, so an input can record into it or finish it
        // again and see that refused. The marks are copied along with the command buffer.
        add(commands_, CommandSlot{scoped([&] { return e->encoder.finish(); }), e->heavy, e->indirect});
        return;
      }
      case Submit: return submit();
      case MapAsync: {
        auto* b = in_.object(buffers_);
        const uint8_t m = in_.byte();
        // The remainders 2 and 3 ask for both modes at once and for none, beside the two ordinary
        // requests.
        const MapModes mode = m % 4 == 0   ? MapModes::READ
                              : m % 4 == 1 ? MapModes::WRITE
                              : m % 4 == 2 ? MapModes::READ | MapModes::WRITE
                                           : MapModes{};
        const uint64_t offset = in_.number(size_of(b));
        const auto size = in_.maybe(size_of(b));
        // Counted before the call, since the callback may run on the other thread before map_async
        // returns. The layer has to run the callback once for every request, refused ones and
        // those on an empty buffer included; otherwise the wait in the destructor ends in a
        // finding.
        ++g_maps_pending;
        scoped(
            [&] { buffer_of(b).map_async(mode, offset, size, [](std::optional<std::string>) { --g_maps_pending; }); });
        return;
      }
      case GetMappedRange: {
        auto* b = in_.object(buffers_);
        const uint64_t offset = in_.number(size_of(b));
        const auto size = in_.maybe(size_of(b));
        scoped([&] {
          // The span is used at the length the layer gives, not at the length asked for. Writing
          // all of it makes a mapping shorter than its span fail here, and using small words keeps
          // the rule that this target puts no large counts into buffers.
          std::span<std::byte> range = buffer_of(b).get_mapped_range(offset, size);
          // Every byte of what is handed out must be there to write.
          const auto words = small_words(range.size());
          if (!range.empty()) std::memcpy(range.data(), words.data(), range.size());
        });
        return;
      }
      case Unmap: {
        auto* b = in_.object(buffers_);
        scoped([&] { buffer_of(b).unmap(); });
        return;
      }
      case Destroy: {
        // The slot is kept with its destroyed object, so later calls, views and submissions can
        // name it. Destroying the same object twice, or an empty handle, is reached the same way.
        if (in_.flag()) {
          auto* t = in_.object(textures_);
          scoped([&] { texture_of(t).destroy(); });
        } else {
          auto* b = in_.object(buffers_);
          scoped([&] { buffer_of(b).destroy(); });
        }
        return;
      }
      // This runs outside the scopes, so an error raised while waiting does not land in any scope
      // of this target.
      case Wait: device_.poll_wait(); return;
      case RenderSetScissor: {
        // R = 64 is the largest side a texture here can have, so 60, 64 and 68 fall inside, on and
        // beyond the edge of the biggest target.
        const uint32_t x = in_.number32(64), y = in_.number32(64), w = in_.number32(64), h = in_.number32(64);
        if (render_) scoped([&] { render_->set_scissor_rect(x, y, w, h); });
        return;
      }
      case RenderOcclusionQuery: {
        const bool begin = in_.flag();
        const uint32_t index = in_.number32(1);
        if (!render_) return;
        scoped([&] {
          if (begin)
            render_->begin_occlusion_query(index);
          else
            render_->end_occlusion_query();
        });
        return;
      }
      case RenderSetViewport: {
        // Negative sizes, NaN, infinity and a minimum depth above the maximum can all come from
        // the table; no combination is filtered out before the call.
        const float x = in_.pick(kFloats), y = in_.pick(kFloats), w = in_.pick(kFloats), h = in_.pick(kFloats),
                    min_depth = in_.pick(kFloats), max_depth = in_.pick(kFloats);
        if (render_) scoped([&] { render_->set_viewport(x, y, w, h, min_depth, max_depth); });
        return;
      }
      case RenderSetBlendAndStencil: {
        const Color color{in_.pick(kClearValues), in_.pick(kClearValues), in_.pick(kClearValues),
                          in_.pick(kClearValues)};
        const uint32_t reference = in_.number32(255);
        if (render_)
          scoped([&] {
            render_->set_blend_constant(color);
            render_->set_stencil_reference(reference);
          });
        return;
      }
      case RenderMultiDrawIndirect: {
        const bool indexed = in_.flag();
        auto* b = in_.object(buffers_);
        const uint64_t offset = in_.number(size_of(b));
        // This count comes from the call, not from the buffer, and it is passed on as read, up to
        // 2^32 - 1. R = 2 keeps small counts easy to reach.
        const uint32_t count = in_.number32(2);
        if (!render_) return;
        if (b) render_encoder_->indirect.push_back(b);
        scoped([&] {
          if (indexed)
            render_->multi_draw_indexed_indirect(buffer_of(b), offset, count);
          else
            render_->multi_draw_indirect(buffer_of(b), offset, count);
        });
        return;
      }
      case WriteTimestamp: {
        // Chooses between the encoder, the render pass and the compute pass. If the chosen one
        // does not exist nothing is called, but the operands below have been read already.
        const uint32_t where = in_.choice(3);
        auto* e = in_.object(encoders_);
        auto* q = in_.object(queries_);
        // R is the number of queries in the set, so selector 9 names the first index past its end.
        // An empty set gives R = 0.
        const uint32_t index = in_.number32(q ? q->count() : 0);
        const QuerySet set = q ? *q : QuerySet{};
        scoped([&] {
          if (where == 0 && e)
            e->encoder.write_timestamp(set, index);
          else if (where == 1 && render_)
            render_->write_timestamp(set, index);
          else if (where == 2 && compute_)
            compute_->write_timestamp(set, index);
        });
        return;
      }
      case StatisticsQuery: {
        // Begin and end are separate choices, so an input can end a query that was never begun,
        // begin two in a row or leave one open when the pass ends.
        const uint32_t what = in_.choice(4);
        auto* q = in_.object(queries_);
        const uint32_t index = in_.number32(q ? q->count() : 0);
        const QuerySet set = q ? *q : QuerySet{};
        scoped([&] {
          if (what == 0 && render_)
            render_->begin_pipeline_statistics_query(set, index);
          else if (what == 1 && render_)
            render_->end_pipeline_statistics_query();
          else if (what == 2 && compute_)
            compute_->begin_pipeline_statistics_query(set, index);
          else if (what == 3 && compute_)
            compute_->end_pipeline_statistics_query();
        });
        return;
      }
      case DebugGroup: {
        // Pushes and pops are not balanced here, so a pop without a push and a group left open
        // both reach the layer. Some of the labels are empty on purpose to cover that case as
        // well.
        const uint32_t what = in_.choice(9);
        auto* e = in_.object(encoders_);
        scoped([&] {
          switch (what) {
            case 0:
              if (e) e->encoder.push_debug_group("fuzz group");
              break;
            case 1:
              if (e) e->encoder.pop_debug_group();
              break;
            case 2:
              if (e) e->encoder.insert_debug_marker("fuzz marker");
              break;
            case 3:
              if (render_) render_->push_debug_group("fuzz group");
              break;
            case 4:
              if (render_) render_->pop_debug_group();
              break;
            case 5:
              if (render_) render_->insert_debug_marker("");
              break;
            case 6:
              if (compute_) compute_->push_debug_group("");
              break;
            case 7:
              if (compute_) compute_->pop_debug_group();
              break;
            default:
              if (compute_) compute_->insert_debug_marker("fuzz marker");
              break;
          }
        });
        return;
      }
      case InstanceAdapterSurface: return instance_adapter_surface();
      // choice returns values below CallCount, so this case is not reached; it completes the
      // switch over the enum.
      case CallCount: return;
    }
  }

 private:
  // Bounds each list and is also the capacity reserved for buffers_ and encoders_. The two uses
  // must stay the same number, or slots could move while something points at them.
  static constexpr size_t kMaxObjects = 16;
  // The limit is on vertices times instances for one draw: 65536 is still submitted, anything
  // above is not. It does not add up over several draws.
  static constexpr uint64_t kDrawBudget = 1 << 16;
  // The limit is 4096 workgroups for one dispatch, each running a single invocation, as the fill
  // shader has a local size of 1.
  static constexpr uint64_t kDispatchBudget = 1 << 12;

  // New objects fill the list, then take the place of the oldest.
  template <class T>
  void add(std::vector<T>& list, T value) {
    if (list.size() < kMaxObjects) {
      list.push_back(std::move(value));
    } else {
      // Assigning in place changes the contents of a slot but not its address. next_ is one
      // counter for all the lists and moves only on a replacement: the first goes to slot 0, the
      // next to slot 1, whichever lists they happen in.
      list[next_ % kMaxObjects] = std::move(value);
      ++next_;
    }
  }

  // These three turn a null slot into the empty handle, or into size 0, so every call can be made
  // without a buffer or texture and the layer has to refuse it itself.
  static Buffer buffer_of(const BufferSlot* b) { return b ? b->buffer : Buffer{}; }
  static uint64_t size_of(const BufferSlot* b) { return b ? b->size : 0; }
  static Texture texture_of(const TextureSlot* t) { return t ? t->texture : Texture{}; }

  // The instance's and adapter's calls, on the real objects or empty ones (255), and the surface's
  // on an empty one: the target has no window to make a real one for.
  void instance_adapter_surface() {
    // Eleven choices for ten numbered cases: the value 10 goes to default. A few cases read one
    // more byte of their own inside the switch, after the operands common to all.
    const uint32_t what = in_.choice(11);
    // Only the byte 255 gives the empty object. When the input has ended the byte is 0, so the
    // real instance and adapter are used.
    const Instance instance = in_.byte() == 255 ? Instance{} : c_.instance;
    const Adapter adapter = in_.byte() == 255 ? Adapter{} : c_.adapter;
    const TextureFormat format = in_.pick(kFormats);
    SurfaceConfiguration config;
    config.format = format;
    config.width = in_.number32(64);
    config.height = in_.number32(64);
    const Surface surface;
    scoped([&] {
      switch (what) {
        case 0: (void)instance.create_surface(nullptr, in_.byte()); break;
        case 1: (void)instance.request_adapter({.compatible_surface = in_.flag() ? &surface : nullptr}); break;
        case 2: (void)instance.enumerate_adapters(); break;
        case 3: (void)adapter.get_info(), (void)adapter.features(), (void)adapter.limits(); break;
        case 4: (void)adapter.get_downlevel_capabilities(), (void)adapter.get_texture_format_features(format); break;
        case 5: (void)adapter.get_surface_capabilities(surface), (void)adapter.is_surface_supported(surface); break;
        case 6:
          // A device of the real adapter would be one more per input: only the empty one is asked.
          if (!adapter.valid()) (void)adapter.request_device({});
          break;
        case 7: (void)surface.get_capabilities(adapter); break;
        // The surface is empty either way, so this checks that configuring it is refused with a
        // real device as well as with none.
        case 8: surface.configure(in_.flag() ? device_ : Device{}, config); break;
        case 9: (void)surface.configuration(), (void)surface.presents_through_shared_memory(); break;
        default:
          if (auto t = surface.get_current_texture()) t->present();
          SurfaceTexture{}.present();
          break;
      }
    });
  }

  void create_buffer() {
    BufferDescriptor d;
    d.label = "fuzz buffer";
    // R = 256 gives common sizes of 252, 256 and 260; a size of 0 can occur too and is passed on
    // for the layer to judge.
    d.size = in_.bounded(256, 4096);
    const uint8_t u = in_.byte();
    // Half of the byte values take a combination from the table. The other half read two more
    // bytes and keep ten bits, which reaches mixes the layer has to refuse, no usage at all among
    // them.
    d.usage = u < 128 ? kBufferUsages[u % 8] : static_cast<BufferUsages>(in_.bytes(2) & 0x3ff);
    d.mapped_at_creation = in_.flag();
    // Slots are referred to by address in encoders: the list never grows past its reserve.
    if (buffers_.size() == kMaxObjects) return;
    // The slot is stored even if creation raised an error, so later calls can use the invalid
    // buffer. Unlike the other lists, a full buffers_ takes no new object, since command buffers
    // may still point at the old slots.
    buffers_.push_back(BufferSlot{scoped([&] { return device_.create_buffer(d); }), d.size});
  }

  void create_texture() {
    TextureDescriptor d;
    d.label = "fuzz texture";
    d.dimension = static_cast<TextureDimension>(in_.choice(3));
    // R = 4 makes sides of 0, 4 and 8 common, the sizes where block-compressed formats are
    // sensitive. Larger reads are reduced to at most 64.
    d.size.width = static_cast<uint32_t>(in_.bounded(4, 64));
    d.size.height = static_cast<uint32_t>(in_.bounded(4, 64));
    d.size.depth_or_array_layers = static_cast<uint32_t>(in_.bounded(1, 6));
    // Seven is the full chain for a side of 64: 64, 32, 16, 8, 4, 2, 1. For smaller textures the
    // same count is too many and must be refused.
    d.mip_level_count = static_cast<uint32_t>(in_.bounded(1, 7));
    // Four of the eight entries are 1, so most other properties are tried on plain textures; 0 is
    // there to be refused.
    static constexpr uint32_t samples[] = {1, 4, 1, 2, 8, 0, 1, 1};
    d.sample_count = in_.pick(samples);
    // The first 224 byte values spread evenly over the 16 formats in the table, 14 each. The last
    // 32 read another byte that may name any format the layer has.
    const uint8_t f = in_.byte();
    d.format =
        f < 224 ? kFormats[f % std::size(kFormats)] : static_cast<TextureFormat>(in_.byte() % TEXTURE_FORMAT_COUNT);
    const uint8_t u = in_.byte();
    // Three quarters of the byte values take a table entry; from 192 on the low five bits are used
    // as raw flags, so 192 itself asks for no usage.
    d.usage = u < 192 ? kTextureUsages[u % 4] : static_cast<TextureUsages>(u & 0x1f);
    if (in_.flag()) d.view_formats.push_back(in_.pick(kFormats));
    add(textures_, TextureSlot{scoped([&] { return device_.create_texture(d); }), d.size});
  }

  void create_view() {
    auto* t = in_.object(textures_);
    TextureViewDescriptor d;
    d.label = "fuzz view";
    if (in_.flag()) d.format = in_.pick(kFormats);
    if (in_.flag()) d.dimension = static_cast<TextureViewDimension>(in_.choice(6));
    const uint8_t a = in_.byte();
    // Most views take the whole texture. The byte values from 192 up spread over five aspects,
    // whether or not the format has them.
    d.aspect = a < 192 ? TextureAspect::All : static_cast<TextureAspect>(a % 5);
    d.base_mip_level = in_.number32(1);
    d.mip_level_count = in_.maybe32(1);
    // The layer count of the chosen texture is R for both the first layer and the number of
    // layers, so a range that starts inside and runs past the end is easy to hit.
    d.base_array_layer = in_.number32(t ? t->size.depth_or_array_layers : 1);
    d.array_layer_count = in_.maybe32(t ? t->size.depth_or_array_layers : 1);
    add(views_, scoped([&] { return texture_of(t).create_view(d); }));
  }

  void create_sampler() {
    SamplerDescriptor d;
    d.label = "fuzz sampler";
    d.address_mode_u = static_cast<AddressMode>(in_.choice(4));
    d.address_mode_v = static_cast<AddressMode>(in_.choice(4));
    d.address_mode_w = static_cast<AddressMode>(in_.choice(4));
    d.mag_filter = static_cast<FilterMode>(in_.choice(2));
    d.min_filter = static_cast<FilterMode>(in_.choice(2));
    d.mipmap_filter = static_cast<FilterMode>(in_.choice(2));
    // The two limits are picked independently, so the minimum can lie above the maximum and either
    // can be NaN or infinite.
    d.lod_min_clamp = in_.pick(kFloats);
    d.lod_max_clamp = in_.pick(kFloats);
    if (in_.flag()) d.compare = static_cast<CompareFunction>(in_.choice(8));
    // Holds 0, 17 and 65535 beside ordinary powers of two, to try the clamp below, just above and
    // far above the usual maximum of 16.
    static constexpr uint16_t anisotropy[] = {1, 0, 16, 4, 65535, 1, 2, 17};
    d.anisotropy_clamp = in_.pick(anisotropy);
    if (in_.flag()) d.border_color = static_cast<SamplerBorderColor>(in_.choice(4));
    add(samplers_, scoped([&] { return device_.create_sampler(d); }));
  }

  void create_bind_group_layout() {
    BindGroupLayoutDescriptor d;
    d.label = "fuzz layout";
    d.entries.resize(in_.choice(4));
    for (auto& e : d.entries) {
      // R = 0 makes small binding numbers common, so two entries often share one, which the layer
      // has to notice. 0xfffffffc is possible too, so the number must not be used as an array size
      // unchecked.
      e.binding = in_.number32(0);
      e.visibility = static_cast<ShaderStages>(in_.byte() & 7);
      // The fields of all four kinds are filled whichever kind is chosen. That keeps the order of
      // operands the same for each entry, and lets fields that do not belong to the kind hold odd
      // values.
      e.kind = static_cast<BindingKind>(in_.choice(4));
      e.buffer.type = static_cast<BufferBindingType>(in_.choice(3));
      e.buffer.has_dynamic_offset = in_.flag();
      e.buffer.min_binding_size = in_.number(16);
      e.sampler.type = static_cast<SamplerBindingType>(in_.choice(3));
      e.texture.sample_type = static_cast<TextureSampleType>(in_.choice(5));
      e.texture.view_dimension = static_cast<TextureViewDimension>(in_.choice(6));
      e.texture.multisampled = in_.flag();
      e.storage_texture.access = static_cast<StorageTextureAccess>(in_.choice(3));
      e.storage_texture.format = in_.pick(kFormats);
      e.storage_texture.view_dimension = static_cast<TextureViewDimension>(in_.choice(6));
      // An optional array size, with R = 2. It is chosen without regard to the kind, so arrays of
      // things that may not form one are asked for as well.
      e.count = in_.maybe32(2);
    }
    add(layouts_, scoped([&] { return device_.create_bind_group_layout(d); }));
  }

  void create_bind_group() {
    BindGroupDescriptor d;
    d.label = "fuzz group";
    auto* l = in_.object(layouts_);
    if (l) d.layout = *l;
    d.entries.resize(in_.choice(4));
    for (auto& e : d.entries) {
      e.binding = in_.number32(0);
      // The kind of resource is chosen without looking at the layout, so a sampler may be bound
      // where a buffer is declared. The number of entries may differ from the layout's in the same
      // way.
      switch (in_.choice(5)) {
        case 0: {
          auto* b = in_.object(buffers_);
          const uint64_t offset = in_.number(size_of(b));
          // The braces fix the order of evaluation from left to right, so the optional size is
          // read last. With parentheses the compiler could choose the order once several operands
          // were read in one expression.
          e.resource = BufferBinding{buffer_of(b), offset, in_.maybe(size_of(b))};
          break;
        }
        case 1: {
          auto* s = in_.object(samplers_);
          e.resource = s ? *s : Sampler{};
          break;
        }
        case 2: {
          auto* v = in_.object(views_);
          e.resource = v ? *v : TextureView{};
          break;
        }
        case 3: {
          // An array of zero to two views. An element stays an empty handle when its operand names
          // no view, so arrays with gaps are tried.
          std::vector<TextureView> views(in_.choice(3));
          for (auto& v : views)
            if (auto* p = in_.object(views_)) v = *p;
          e.resource = std::move(views);
          break;
        }
        default: {
          std::vector<Sampler> samplers(in_.choice(3));
          for (auto& s : samplers)
            if (auto* p = in_.object(samplers_)) s = *p;
          e.resource = std::move(samplers);
          break;
        }
      }
    }
    add(groups_, scoped([&] { return device_.create_bind_group(d); }));
  }

  void create_query_set() {
    QuerySetDescriptor d;
    d.label = "fuzz queries";
    d.type = static_cast<QueryType>(in_.choice(3));
    d.count = static_cast<uint32_t>(in_.bounded(4, 64));
    // Bits 0 to 4 each add one statistic and bit 7 adds VertexShaderInvocations after them, so
    // 0x83 gives the values 0 and 1 and then that one. The list is filled for every type of query
    // set, not only for the one that uses it.
    const uint8_t names = in_.byte();
    for (uint8_t i = 0; i < 5; ++i)
      if (names & (1u << i)) d.pipeline_statistics.push_back(static_cast<PipelineStatisticName>(i));
    if (names & 0x80) d.pipeline_statistics.push_back(PipelineStatisticName::VertexShaderInvocations);
    add(queries_, scoped([&] { return device_.create_query_set(d); }));
  }

  void write_buffer() {
    auto* b = in_.object(buffers_);
    const uint64_t offset = in_.number(size_of(b));
    // The cap bounds the memory used here. At 8192 it is still twice the largest buffer, so writes
    // that run past the end remain possible.
    const uint64_t size = std::min<uint64_t>(in_.number(size_of(b)), 8192);
    const auto data = small_words(size);
    scoped([&] { c_.queue.write_buffer(buffer_of(b), offset, data); });
  }

  // Reads the texture and the place in it for one side of a copy. The chosen slot is also handed
  // back through t, as the caller needs its size for the layout and extent operands; null means an
  // empty handle.
  TexelCopyTextureInfo texture_info(TextureSlot*& t) {
    t = in_.object(textures_);
    const Extent3d size = t ? t->size : Extent3d{};
    TexelCopyTextureInfo info;
    info.texture = texture_of(t);
    info.mip_level = in_.number32(1);
    // The origin is taken around the full size of the texture even for smaller mip levels, so it
    // often lies outside the level that was chosen.
    info.origin = {in_.number32(size.width), in_.number32(size.height), in_.number32(size.depth_or_array_layers)};
    const uint8_t a = in_.byte();
    info.aspect = a < 192 ? TextureAspect::All : static_cast<TextureAspect>(a % 5);
    return info;
  }

  // R = 256 for the row pitch gives 252, 256 and 260, around the row alignment usual for buffer
  // copies. The offset is taken around the size of the buffer or data block the caller passes.
  TexelCopyBufferLayout buffer_layout(uint64_t size, const TextureSlot* t) {
    TexelCopyBufferLayout layout;
    layout.offset = in_.number(size);
    layout.bytes_per_row = in_.maybe32(256);
    layout.rows_per_image = in_.maybe32(t ? t->size.height : 1);
    return layout;
  }

  // Reads width, height and layers in that order, each around the texture's own size. An extent of
  // 0 in any direction is passed on as it is.
  Extent3d extent(const TextureSlot* t) {
    const Extent3d size = t ? t->size : Extent3d{};
    return {in_.number32(size.width), in_.number32(size.height), in_.number32(size.depth_or_array_layers)};
  }

  void write_texture() {
    TextureSlot* t = nullptr;
    const auto dst = texture_info(t);
    const uint64_t data_size = std::min<uint64_t>(in_.number(1024), 8192);
    // The layout is read against the size after the cap, so its R is the real length of the data
    // passed below and an offset of R lies exactly at its end.
    const auto layout = buffer_layout(data_size, t);
    const Extent3d size = extent(t);
    const auto data = small_words(data_size);
    scoped([&] { c_.queue.write_texture(dst, data, layout, size); });
  }

  void copy_buffer_to_buffer() {
    auto* e = in_.object(encoders_);
    auto* src = in_.object(buffers_);
    const uint64_t src_offset = in_.number(size_of(src));
    auto* dst = in_.object(buffers_);
    const uint64_t dst_offset = in_.number(size_of(dst));
    const uint64_t size = in_.number(size_of(src));
    if (!e) return;
    // Kept as an index because submit follows these links through a table of flags. The link is
    // noted when the copy is recorded, even if the copy is refused or never submitted. That can
    // hold back a harmless submission but cannot let large counts through.
    if (dst && src) dst->sources.push_back(static_cast<size_t>(src - buffers_.data()));
    scoped([&] { e->encoder.copy_buffer_to_buffer(buffer_of(src), src_offset, buffer_of(dst), dst_offset, size); });
  }

  void copy_buffer_to_texture() {
    auto* e = in_.object(encoders_);
    auto* src = in_.object(buffers_);
    TextureSlot* t = nullptr;
    const auto dst = texture_info(t);
    // No mark is needed on this path: it writes a texture, and every buffer later filled from a
    // texture is marked as wild whatever that texture held.
    const TexelCopyBufferInfo from{buffer_of(src), buffer_layout(size_of(src), t)};
    const Extent3d size = extent(t);
    if (e) scoped([&] { e->encoder.copy_buffer_to_texture(from, dst, size); });
  }

  void copy_texture_to_buffer() {
    auto* e = in_.object(encoders_);
    TextureSlot* t = nullptr;
    const auto src = texture_info(t);
    auto* dst = in_.object(buffers_);
    const TexelCopyBufferInfo to{buffer_of(dst), buffer_layout(size_of(dst), t)};
    const Extent3d size = extent(t);
    if (!e) return;
    // The contents of a texture are not tracked, so any word may arrive. The mark stays for the
    // rest of the input, even when the copy is refused or cleared over later.
    if (dst) dst->wild = true;
    scoped([&] { e->encoder.copy_texture_to_buffer(src, to, size); });
  }

  void copy_texture_to_texture() {
    auto* e = in_.object(encoders_);
    TextureSlot* t = nullptr;
    const auto src = texture_info(t);
    TextureSlot* u = nullptr;
    const auto dst = texture_info(u);
    // The extent is taken around the source texture only; a smaller destination then gives copies
    // that fit one side and not the other.
    const Extent3d size = extent(t);
    if (e) scoped([&] { e->encoder.copy_texture_to_texture(src, dst, size); });
  }

  void clear_buffer() {
    auto* e = in_.object(encoders_);
    auto* b = in_.object(buffers_);
    const uint64_t offset = in_.number(size_of(b));
    const auto size = in_.maybe(size_of(b));
    // Clearing writes zeros, which stay within the rule of words below 4, so the buffer gets no
    // mark.
    if (e) scoped([&] { e->encoder.clear_buffer(buffer_of(b), offset, size); });
  }

  void resolve_query_set() {
    auto* e = in_.object(encoders_);
    auto* q = in_.object(queries_);
    const uint32_t count_of = q ? q->count() : 0;
    const uint32_t first = in_.number32(count_of), count = in_.number32(count_of);
    auto* b = in_.object(buffers_);
    const uint64_t offset = in_.number(size_of(b));
    if (!e) return;
    // Query results such as timestamps can be any number, so an indirect call must not take its
    // counts from this buffer.
    if (b) b->wild = true;
    const QuerySet set = q ? *q : QuerySet{};
    scoped([&] { e->encoder.resolve_query_set(set, first, count, buffer_of(b), offset); });
  }

  TextureView view() {
    auto* v = in_.object(views_);
    return v ? *v : TextureView{};
  }

  void begin_render_pass() {
    auto* e = in_.object(encoders_);
    RenderPassDescriptor d;
    d.label = "fuzz pass";
    // Up to two colour attachments. One whose flag is even is skipped and stays an empty entry, so
    // a gap before a used attachment occurs.
    d.color_attachments.resize(in_.choice(3));
    for (auto& a : d.color_attachments) {
      if (!in_.flag()) continue;
      RenderPassColorAttachment c;
      c.view = view();
      if (in_.flag()) c.resolve_target = view();
      c.load = static_cast<LoadOp>(in_.choice(2));
      c.store = static_cast<StoreOp>(in_.choice(2));
      c.clear_value = {in_.pick(kClearValues), in_.pick(kClearValues), in_.pick(kClearValues), in_.pick(kClearValues)};
      a = c;
    }
    if (in_.flag()) {
      RenderPassDepthStencilAttachment ds;
      ds.view = view();
      // The load operation is optional on its own, so a read-only aspect with an operation, and a
      // writable one without, both come up.
      if (in_.flag()) ds.depth_load = static_cast<LoadOp>(in_.choice(2));
      ds.depth_clear_value = in_.pick(kFloats);
      ds.depth_store = static_cast<StoreOp>(in_.choice(2));
      ds.depth_read_only = in_.flag();
      if (in_.flag()) ds.stencil_load = static_cast<LoadOp>(in_.choice(2));
      ds.stencil_clear_value = in_.number32(255);
      ds.stencil_store = static_cast<StoreOp>(in_.choice(2));
      ds.stencil_read_only = in_.flag();
      d.depth_stencil_attachment = ds;
    }
    if (in_.flag()) {
      auto* q = in_.object(queries_);
      const uint32_t count = q ? q->count() : 0;
      // Begin and end indices are each optional and may be equal or past the end of the set, as
      // both are taken around its count.
      d.timestamp_writes = PassTimestampWrites{q ? *q : QuerySet{}, in_.maybe32(count), in_.maybe32(count)};
    }
    if (in_.flag()) {
      auto* q = in_.object(queries_);
      d.occlusion_query_set = q ? *q : QuerySet{};
    }
    if (in_.flag()) d.render_area = RenderArea{in_.number32(64), in_.number32(64), in_.number32(64), in_.number32(64)};
    d.cpu_raster_chunk = in_.byte() % 4;
    if (!e) return;
    // The earlier pass has to be dropped first, and inside scopes. emplace alone would destroy it
    // only after the new pass had begun, and outside any scope, where an error would abort the
    // run.
    scoped([&] { render_.reset(); });
    // Draws recorded from now on mark this encoder's slot. The address stays good because
    // encoders_ never grows beyond its reserve.
    render_encoder_ = e;
    render_.emplace(scoped([&] { return e->encoder.begin_render_pass(d); }));
  }

  void begin_compute_pass() {
    auto* e = in_.object(encoders_);
    ComputePassDescriptor d;
    d.label = "fuzz pass";
    if (in_.flag()) {
      auto* q = in_.object(queries_);
      const uint32_t count = q ? q->count() : 0;
      d.timestamp_writes = PassTimestampWrites{q ? *q : QuerySet{}, in_.maybe32(count), in_.maybe32(count)};
    }
    if (!e) return;
    // Works as for render passes: the old pass goes before the new one begins. Nothing stops a
    // render pass and a compute pass from being open together, even on one encoder; the layer has
    // to refuse what is not allowed.
    scoped([&] { compute_.reset(); });
    compute_encoder_ = e;
    compute_.emplace(scoped([&] { return e->encoder.begin_compute_pass(d); }));
  }

  // Hands one to three command buffers to the queue, but only if none of them may run long.
  // Everything needed for that choice was noted while recording; it is put together here, when the
  // contents of all buffers are as far known as they will be.
  void submit() {
    std::vector<CommandBuffer> list;
    const uint32_t n = 1 + in_.choice(3);
    // Wild through any chain of copies, in whatever order they are submitted.
    std::vector<bool> wild(buffers_.size());
    for (size_t i = 0; i < buffers_.size(); ++i) wild[i] = buffers_[i].wild;
    // As many rounds as there are buffers cover the longest chain of copies. If buffer 0 is filled
    // from 1, and 1 from the wild 2, the first round marks 1 after having passed 0, and the second
    // marks 0. Cycles do no harm, since flags only go from false to true.
    for (size_t round = 0; round < buffers_.size(); ++round)
      for (size_t i = 0; i < buffers_.size(); ++i)
        for (size_t from : buffers_[i].sources) wild[i] = wild[i] || wild[from];
    bool safe = true;
    for (uint32_t i = 0; i < n; ++i) {
      auto* cb = in_.object(commands_);
      if (!cb) {
        // An empty command buffer stays in the list to see it refused; it carries no work, so it
        // does not affect the decision.
        list.emplace_back();
        continue;
      }
      safe = safe && !cb->heavy;
      // The slot's address is turned back into its index, which works because the slots lie in one
      // vector that has not moved. One doubtful buffer is enough to hold back the whole
      // submission.
      for (const BufferSlot* b : cb->indirect) safe = safe && !wild[static_cast<size_t>(b - buffers_.data())];
      list.push_back(cb->buffer);
    }
    // The command buffers keep their slots afterwards, so submitting one a second time, or twice
    // in the same list, is reached as well.
    if (safe) scoped([&] { c_.queue.submit(list); });
  }

  Input& in_;
  Context& c_;
  // Refers to the device in the shared context, which is never deleted, so it outlasts every Run.
  const Device& device_;
  size_t next_ = 0;
  std::vector<BufferSlot> buffers_;
  std::vector<TextureSlot> textures_;
  std::vector<TextureView> views_;
  std::vector<Sampler> samplers_;
  std::vector<BindGroupLayout> layouts_;
  std::vector<BindGroup> groups_;
  std::vector<QuerySet> queries_;
  std::vector<EncoderSlot> encoders_;
  std::vector<CommandSlot> commands_;
  // Holds a value from the first successful choice of an encoder until the pass is replaced or the
  // run ends. A value therefore does not mean that the pass is still open.
  std::optional<RenderPass> render_;
  // Set whenever render_ is filled and read only after render_ has been tested, so the null it
  // starts with is never followed.
  EncoderSlot* render_encoder_ = nullptr;
  std::optional<ComputePass> compute_;
  EncoderSlot* compute_encoder_ = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  // Declared after the input it refers to, so it is destroyed first. Its destructor does the final
  // waiting, and so the function returns only once this input's map callbacks have run. An empty
  // input makes no call but still goes through setup and teardown.
  Run run(in);
  while (in.more()) run.step();
  return 0;
}
