#pragma once
// WebGPU-shaped device layer. Every object is a cheap handle: copies share one underlying
// object, released when the last handle goes and destroyed once the GPU is done with it.
// Misuse is reported through error scopes (or the uncaptured-error handler), never by a
// crash: a failed creation returns an invalid object that later calls reject.

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <variant>

#include "gpu/types.hpp"
#include "quorvel_utils/result.hpp"

namespace gpu {

namespace detail {
struct InstanceImpl;
struct AdapterImpl;
struct DeviceImpl;
struct BufferImpl;
struct TextureImpl;
struct TextureViewImpl;
struct SamplerImpl;
struct BindGroupLayoutImpl;
struct BindGroupImpl;
struct PipelineLayoutImpl;
struct ShaderModuleImpl;
struct RenderPipelineImpl;
struct ComputePipelineImpl;
struct QuerySetImpl;
struct CommandBufferImpl;
struct EncoderImpl;
struct SurfaceImpl;
struct AcquiredFrame;
struct HandleAccess;
}  // namespace detail

// The base of every object handle: copies share the object. `valid` is false for an empty
// handle and for an object whose creation failed.
template <class Impl>
class Handle {
 public:
  bool valid() const;
  bool operator==(const Handle&) const = default;
  // For the panic texts of unwrapped results.
  std::string debug_format() const { return valid() ? "Handle(valid)" : "Handle(invalid)"; }

 private:
  friend struct detail::HandleAccess;
  std::shared_ptr<Impl> impl_;
};

// The result of the layer's synchronous calls that can fail.
template <class T>
using Result = quorvel_utils::Result<T, Error>;

class Adapter;
class Device;
class Queue;
class Surface;
class Texture;

// Receives every message of the Vulkan validation layer and of the layer's own diagnostics
// (severity: 0 verbose, 1 info, 2 warning, 3 error).
using DebugMessageHandler = std::function<void(int severity, std::string_view message)>;

struct InstanceDescriptor {
  Backends backends = Backends::VULKAN;
  InstanceFlags flags = {};
  DebugMessageHandler debug_handler = {};  // default: warnings and errors to stderr
};

struct RequestAdapterOptions {
  PowerPreference power_preference = PowerPreference::None;
  bool force_fallback_adapter = false;
  const Surface* compatible_surface = nullptr;
};

class Instance : public Handle<detail::InstanceImpl> {
 public:
  Instance() = default;
  // Fails when no requested back end is available.
  static Result<Instance> create(const InstanceDescriptor& desc);
  // From raw X11 handles: the Display* and the Window id.
  Result<Surface> create_surface(void* display, unsigned long window) const;
  // Fails when no adapter fits the options.
  Result<Adapter> request_adapter(const RequestAdapterOptions& options) const;
  std::vector<Adapter> enumerate_adapters() const;
  bool validation_enabled() const;
  explicit operator bool() const { return valid(); }
};

struct DeviceDescriptor {
  std::string label = {};
  Features required_features = {};
  Limits required_limits = {};
};

class Adapter : public Handle<detail::AdapterImpl> {
 public:
  AdapterInfo get_info() const;
  Features features() const;
  Limits limits() const;
  DownlevelCapabilities get_downlevel_capabilities() const;
  TextureFormatFeatures get_texture_format_features(TextureFormat format) const;
  SurfaceCapabilities get_surface_capabilities(const Surface& surface) const;
  bool is_surface_supported(const Surface& surface) const;
  // Fails when a feature or limit asked for is beyond the adapter.
  Result<std::pair<Device, Queue>> request_device(const DeviceDescriptor& desc) const;
};

// ---------------------------------------------------------------- resources

using MapCallback = std::function<void(std::optional<std::string> error)>;

class Buffer : public Handle<detail::BufferImpl> {
 public:
  uint64_t size() const;
  BufferUsages usage() const;
  MapState map_state() const;
  // The callback runs on the layer's waiter thread once the GPU is done with the buffer;
  // nobody needs to poll. Never called from inside map_async, but for an empty buffer's.
  void map_async(MapModes mode, uint64_t offset, std::optional<uint64_t> size, MapCallback callback) const;
  // Empty span when the range is not mapped (an error is reported).
  std::span<std::byte> get_mapped_range(uint64_t offset = 0, std::optional<uint64_t> size = {}) const;
  void unmap() const;
  void destroy() const;
  const std::string& label() const;
};

class TextureView : public Handle<detail::TextureViewImpl> {
 public:
  Texture texture() const;
};

class Texture : public Handle<detail::TextureImpl> {
 public:
  TextureView create_view(const TextureViewDescriptor& desc = {}) const;
  Extent3d size() const;
  TextureFormat format() const;
  uint32_t mip_level_count() const;
  uint32_t sample_count() const;
  TextureDimension dimension() const;
  TextureUsages usage() const;
  void destroy() const;
};

class Sampler : public Handle<detail::SamplerImpl> {};

struct BindGroupLayoutDescriptor {
  std::string label = {};
  std::vector<BindGroupLayoutEntry> entries = {};
};
class BindGroupLayout : public Handle<detail::BindGroupLayoutImpl> {};

struct BufferBinding {
  Buffer buffer = {};
  uint64_t offset = 0;
  std::optional<uint64_t> size = {};  // rest of the buffer when absent
};
struct BindGroupEntry {
  uint32_t binding = 0;
  std::variant<BufferBinding, Sampler, TextureView, std::vector<TextureView>, std::vector<Sampler>> resource = {};
};
struct BindGroupDescriptor {
  std::string label = {};
  BindGroupLayout layout = {};
  std::vector<BindGroupEntry> entries = {};
};
class BindGroup : public Handle<detail::BindGroupImpl> {};

struct PushConstantRange {
  ShaderStages stages = {};
  uint32_t start = 0, end = 0;
};
struct PipelineLayoutDescriptor {
  std::string label = {};
  std::vector<BindGroupLayout> bind_group_layouts = {};
  std::vector<PushConstantRange> push_constant_ranges = {};
};
class PipelineLayout : public Handle<detail::PipelineLayoutImpl> {};

struct ShaderModuleDescriptor {
  std::string label = {};
  std::vector<uint32_t> spirv = {};
};
class ShaderModule : public Handle<detail::ShaderModuleImpl> {};

// Shader IR modules are turned into SPIR-V by the translator the shader package installs
// here. Each translation of an entry point is kept with its module, keyed by stage, entry
// point and options, so pipelines sharing a module translate it once.

// What a pipeline stage adds to the translation of its entry point.
struct IrTranslationOptions {
  // Values of pipeline-overridable constants, keyed by the constant's id in decimal or its name.
  std::vector<std::pair<std::string, double>> constants = {};
  // Compute entry points clear their workgroup memory before first use.
  bool zero_initialize_workgroup_memory = true;
  bool operator==(const IrTranslationOptions&) const = default;
};

struct IrEntryPoint {
  ShaderStage stage = ShaderStage::Vertex;
  std::string name = {};
  // Its translation depends on pipeline-overridable constants, which a pipeline gives: it is
  // translated and checked when a pipeline is made, not with the module.
  bool overridable = false;
  std::string debug_format() const;
};

// Translation alone: modules are translated when a pipeline first uses an entry point, and
// take no pipeline constants.
using IrTranslator =
    std::function<Result<std::vector<uint32_t>>(const void* module, ShaderStage stage, std::string_view entry_point)>;
void set_ir_translator(IrTranslator translator);

// With `validate`, a module is checked and every entry point that is not overridable translated
// (without constants) when it is created; the errors go to the error scope of the creating
// thread. An overridable one is translated and checked by each pipeline, with its constants.
// One resource an entry point statically uses, as a pipeline without a layout derives it.
struct IrBinding {
  uint32_t group = 0;
  BindGroupLayoutEntry entry = {};
  // A buffer's least bound size from its type in the shader (with a runtime-sized array, what
  // comes before it and one element): checked at draws and dispatches where the layout gives none.
  uint64_t min_size = 0;
  std::string debug_format() const {
    return "IrBinding { group: " + std::to_string(group) + ", binding: " + std::to_string(entry.binding) + " }";
  }
};

// What a compute entry point asks of the device with a pipeline's constants: checked against
// the device's limits before the driver compiles it.
struct IrWorkgroup {
  std::array<uint32_t, 3> size = {1, 1, 1};
  uint64_t storage_size = 0;  // bytes of workgroup variables it uses
};

struct IrFrontEnd {
  std::function<Result<std::vector<IrEntryPoint>>(const void* module)> validate = {};
  std::function<Result<IrWorkgroup>(const void* module, std::string_view entry_point,
                                    const IrTranslationOptions& options)>
      workgroup = {};
  // The resources of one entry point, for pipelines created without a layout.
  std::function<Result<std::vector<IrBinding>>(const void* module, ShaderStage stage, std::string_view entry_point)>
      bindings = {};
  std::function<Result<std::vector<uint32_t>>(const void* module, ShaderStage stage, std::string_view entry_point,
                                              const IrTranslationOptions& options)>
      translate = {};
};
void set_ir_front_end(IrFrontEnd front_end);

// `options` apply to IR modules only.
struct ProgrammableStage {
  ShaderModule module = {};
  std::string entry_point = "main";
  IrTranslationOptions options = {};
};
struct VertexState {
  ShaderModule module = {};
  std::string entry_point = "main";
  std::vector<VertexBufferLayout> buffers = {};
  IrTranslationOptions options = {};
};
struct FragmentState {
  ShaderModule module = {};
  std::string entry_point = "main";
  std::vector<std::optional<ColorTargetState>> targets = {};
  IrTranslationOptions options = {};
};
// Without a layout (an empty handle) a pipeline derives one from the resources its IR entry
// points statically use: one bind group layout per group up to the highest used, visible to
// the stages that use each binding.
struct RenderPipelineDescriptor {
  std::string label = {};
  PipelineLayout layout = {};
  VertexState vertex = {};
  PrimitiveState primitive = {};
  std::optional<DepthStencilState> depth_stencil = {};
  MultisampleState multisample = {};
  std::optional<FragmentState> fragment = {};
};
class RenderPipeline : public Handle<detail::RenderPipelineImpl> {
 public:
  // The bind group layout of a group of the pipeline's layout (derived or given); an empty
  // handle past the last group.
  BindGroupLayout get_bind_group_layout(uint32_t index) const;
};
struct ComputePipelineDescriptor {
  std::string label = {};
  PipelineLayout layout = {};
  ProgrammableStage compute = {};
};
class ComputePipeline : public Handle<detail::ComputePipelineImpl> {
 public:
  BindGroupLayout get_bind_group_layout(uint32_t index) const;
};

class QuerySet : public Handle<detail::QuerySetImpl> {
 public:
  uint32_t count() const;
  QueryType type() const;
};

// ---------------------------------------------------------------- commands

struct RenderPassColorAttachment {
  TextureView view = {};
  std::optional<TextureView> resolve_target = {};
  LoadOp load = LoadOp::Clear;
  Color clear_value = {};
  StoreOp store = StoreOp::Store;
};
struct RenderPassDepthStencilAttachment {
  TextureView view = {};
  std::optional<LoadOp> depth_load;  // absent = depth aspect untouched (read-only)
  float depth_clear_value = 0.0f;
  StoreOp depth_store = StoreOp::Store;
  bool depth_read_only = false;
  std::optional<LoadOp> stencil_load = {};
  uint32_t stencil_clear_value = 0;
  StoreOp stencil_store = StoreOp::Store;
  bool stencil_read_only = false;
};
struct PassTimestampWrites {
  QuerySet query_set = {};
  std::optional<uint32_t> beginning_of_pass_write_index = {};
  std::optional<uint32_t> end_of_pass_write_index = {};
};
// Pixels [x, x + width) x [y, y + height) of a render pass's attachments.
struct RenderArea {
  uint32_t x = 0, y = 0, width = 0, height = 0;
};
struct RenderPassDescriptor {
  std::string label = {};
  std::vector<std::optional<RenderPassColorAttachment>> color_attachments = {};
  std::optional<RenderPassDepthStencilAttachment> depth_stencil_attachment = {};
  std::optional<PassTimestampWrites> timestamp_writes = {};
  std::optional<QuerySet> occlusion_query_set = {};
  // On a CPU device one thread sets up every draw of a pass, and rasterising begins only once
  // what was set up is handed over: with N > 0 the draws go over in chunks of N, so the raster
  // threads work on one chunk while the next is set up. The picture is the same. Other devices
  // ignore it (they have no such hand-over).
  uint32_t cpu_raster_chunk = 0;
  // A pass given an area clears, draws and resolves only there; outside it the attachments and
  // resolve targets keep what they held. It must be non-empty and inside the attachments, its
  // scissor starts as the area, and every draw must stay inside it. Absent: the whole attachments.
  std::optional<RenderArea> render_area = {};
};
struct ComputePassDescriptor {
  std::string label = {};
  std::optional<PassTimestampWrites> timestamp_writes = {};
};

struct TexelCopyBufferLayout {
  uint64_t offset = 0;
  std::optional<uint32_t> bytes_per_row = {};
  std::optional<uint32_t> rows_per_image = {};
};
struct TexelCopyBufferInfo {
  Buffer buffer = {};
  TexelCopyBufferLayout layout = {};
};
struct TexelCopyTextureInfo {
  Texture texture = {};
  uint32_t mip_level = 0;
  Origin3d origin = {};
  TextureAspect aspect = TextureAspect::All;
};

inline constexpr uint32_t COPY_BYTES_PER_ROW_ALIGNMENT = 256;
inline constexpr uint64_t COPY_BUFFER_ALIGNMENT = 4;

class CommandBuffer : public Handle<detail::CommandBufferImpl> {};

// A pass records into its encoder; the encoder is locked until `end` (or the destructor).
class RenderPass {
 public:
  RenderPass(RenderPass&&) noexcept;
  RenderPass& operator=(RenderPass&&) = delete;
  ~RenderPass();
  void set_pipeline(const RenderPipeline& pipeline);
  void set_bind_group(uint32_t index, const BindGroup& group, std::span<const uint32_t> offsets = {});
  void set_vertex_buffer(uint32_t slot, const Buffer& buffer, uint64_t offset = 0, std::optional<uint64_t> size = {});
  void set_index_buffer(const Buffer& buffer, IndexFormat format, uint64_t offset = 0,
                        std::optional<uint64_t> size = {});
  void set_viewport(float x, float y, float w, float h, float min_depth, float max_depth);
  void set_scissor_rect(uint32_t x, uint32_t y, uint32_t w, uint32_t h);
  void set_blend_constant(const Color& color);
  void set_stencil_reference(uint32_t reference);
  void set_push_constants(ShaderStages stages, uint32_t offset, std::span<const std::byte> data);
  void draw(uint32_t vertex_count, uint32_t instance_count = 1, uint32_t first_vertex = 0, uint32_t first_instance = 0);
  void draw_indexed(uint32_t index_count, uint32_t instance_count = 1, uint32_t first_index = 0,
                    int32_t base_vertex = 0, uint32_t first_instance = 0);
  void draw_indirect(const Buffer& indirect, uint64_t offset);
  void draw_indexed_indirect(const Buffer& indirect, uint64_t offset);
  void multi_draw_indirect(const Buffer& indirect, uint64_t offset, uint32_t count);
  void multi_draw_indexed_indirect(const Buffer& indirect, uint64_t offset, uint32_t count);
  void begin_occlusion_query(uint32_t index);
  void end_occlusion_query();
  // Counts the set's statistics for the commands until the matching end; one at a time.
  void begin_pipeline_statistics_query(const QuerySet& set, uint32_t index);
  void end_pipeline_statistics_query();
  void write_timestamp(const QuerySet& set, uint32_t index);
  void push_debug_group(std::string_view label);
  void pop_debug_group();
  void insert_debug_marker(std::string_view label);
  void end();

 private:
  friend class CommandEncoder;
  explicit RenderPass(std::shared_ptr<detail::EncoderImpl> enc) : enc_(std::move(enc)) {}
  std::shared_ptr<detail::EncoderImpl> enc_;  // keeps the encoder alive while the pass is open
};

class ComputePass {
 public:
  ComputePass(ComputePass&&) noexcept;
  ComputePass& operator=(ComputePass&&) = delete;
  ~ComputePass();
  void set_pipeline(const ComputePipeline& pipeline);
  void set_bind_group(uint32_t index, const BindGroup& group, std::span<const uint32_t> offsets = {});
  void set_push_constants(uint32_t offset, std::span<const std::byte> data);
  void dispatch_workgroups(uint32_t x, uint32_t y = 1, uint32_t z = 1);
  void dispatch_workgroups_indirect(const Buffer& indirect, uint64_t offset);
  void begin_pipeline_statistics_query(const QuerySet& set, uint32_t index);
  void end_pipeline_statistics_query();
  void write_timestamp(const QuerySet& set, uint32_t index);
  void push_debug_group(std::string_view label);
  void pop_debug_group();
  void insert_debug_marker(std::string_view label);
  void end();

 private:
  friend class CommandEncoder;
  explicit ComputePass(std::shared_ptr<detail::EncoderImpl> enc) : enc_(std::move(enc)) {}
  std::shared_ptr<detail::EncoderImpl> enc_;  // keeps the encoder alive while the pass is open
};

class CommandEncoder : public Handle<detail::EncoderImpl> {
 public:
  RenderPass begin_render_pass(const RenderPassDescriptor& desc);
  ComputePass begin_compute_pass(const ComputePassDescriptor& desc = {});
  void copy_buffer_to_buffer(const Buffer& src, uint64_t src_offset, const Buffer& dst, uint64_t dst_offset,
                             uint64_t size);
  void copy_buffer_to_texture(const TexelCopyBufferInfo& src, const TexelCopyTextureInfo& dst, Extent3d size);
  void copy_texture_to_buffer(const TexelCopyTextureInfo& src, const TexelCopyBufferInfo& dst, Extent3d size);
  void copy_texture_to_texture(const TexelCopyTextureInfo& src, const TexelCopyTextureInfo& dst, Extent3d size);
  void clear_buffer(const Buffer& buffer, uint64_t offset = 0, std::optional<uint64_t> size = {});
  void resolve_query_set(const QuerySet& set, uint32_t first, uint32_t count, const Buffer& dst, uint64_t dst_offset);
  void write_timestamp(const QuerySet& set, uint32_t index);
  void push_debug_group(std::string_view label);
  void pop_debug_group();
  void insert_debug_marker(std::string_view label);
  // An encoder with a recorded error yields a command buffer that submit rejects.
  CommandBuffer finish();
};

using SubmissionIndex = uint64_t;

class Queue : public Handle<detail::DeviceImpl> {
 public:
  void write_buffer(const Buffer& buffer, uint64_t offset, std::span<const std::byte> data) const;
  // Staged write, committed at the next submit: `fill` writes the `size` bytes in place. It runs
  // under the queue's lock, so no submission on another thread copies them half-written; it must
  // not call back into the queue. Fails, without calling `fill`, when refused.
  template <class Fill>
  Result<void> write_buffer_with(const Buffer& buffer, uint64_t offset, uint64_t size, Fill&& fill) const {
    return write_buffer_with(buffer, offset, size, StagedFill{&fill, [](void* f, std::span<std::byte> out) {
                                                               (*static_cast<std::remove_reference_t<Fill>*>(f))(out);
                                                             }});
  }
  void write_texture(const TexelCopyTextureInfo& dst, std::span<const std::byte> data,
                     const TexelCopyBufferLayout& layout, Extent3d size) const;
  SubmissionIndex submit(std::span<const CommandBuffer> buffers) const;
  SubmissionIndex submit(CommandBuffer buffer) const { return submit(std::span(&buffer, 1)); }
  // Runs on the waiter thread when all work submitted so far is done (on a lost device, once
  // the layer has let go of its work). An empty queue calls back before the call returns.
  void on_submitted_work_done(std::function<void()> callback) const;
  float get_timestamp_period() const;
 private:
  struct StagedFill {
    void* fill;
    void (*call)(void*, std::span<std::byte>);
  };
  Result<void> write_buffer_with(const Buffer& buffer, uint64_t offset, uint64_t size, StagedFill fill) const;
};

using UncapturedErrorHandler = std::function<void(const Error&)>;

// Why a device was lost (WebGPU's GPUDeviceLostReason): `Destroyed` by `Device::destroy`,
// `Unknown` when the driver reported it (VK_ERROR_DEVICE_LOST, as a GPU's reset gives).
enum class DeviceLostReason : uint8_t { Unknown, Destroyed };
struct DeviceLostInfo {
  DeviceLostReason reason = DeviceLostReason::Unknown;
  std::string message;
};
using DeviceLostCallback = std::function<void(const DeviceLostInfo& info)>;

enum class PollStatus : uint8_t {
  Done,            // the work waited for is done and its callbacks have run
  NeverSubmitted,  // the index is past every submission made: nothing was waited for
  DeviceLost,      // the device is lost: every callback has run, the work may not have
};

class Device : public Handle<detail::DeviceImpl> {
 public:
  Buffer create_buffer(const BufferDescriptor& desc) const;
  Buffer create_buffer_init(std::string label, std::span<const std::byte> contents, BufferUsages usage) const;
  Texture create_texture(const TextureDescriptor& desc) const;
  Sampler create_sampler(const SamplerDescriptor& desc = {}) const;
  BindGroupLayout create_bind_group_layout(const BindGroupLayoutDescriptor& desc) const;
  BindGroup create_bind_group(const BindGroupDescriptor& desc) const;
  PipelineLayout create_pipeline_layout(const PipelineLayoutDescriptor& desc) const;
  ShaderModule create_shader_module(const ShaderModuleDescriptor& desc) const;
  // From a shader IR module, translated through the installed IR translator or front end.
  ShaderModule create_shader_module_ir(std::string label, std::shared_ptr<const void> module) const;
  RenderPipeline create_render_pipeline(const RenderPipelineDescriptor& desc) const;
  ComputePipeline create_compute_pipeline(const ComputePipelineDescriptor& desc) const;
  QuerySet create_query_set(const QuerySetDescriptor& desc) const;
  CommandEncoder create_command_encoder(std::string label = {}) const;

  // Error scopes belong to the calling thread: a scope catches only errors of calls made on
  // the thread that pushed it; errors on a thread with no matching scope are uncaptured.
  void push_error_scope(ErrorFilter filter) const;
  // The first error caught by the calling thread's innermost scope, or nothing. With no scope
  // to pop, an error of type Operation, which no scope catches.
  std::optional<Error> pop_error_scope() const;
  void on_uncaptured_error(UncapturedErrorHandler handler) const;

  // Blocks until the given submission (or all work) is done and its callbacks have run, or
  // the device is lost; an index not submitted yet returns at once.
  PollStatus poll_wait(std::optional<SubmissionIndex> index = {}) const;

  // A lost device (by the driver or `destroy`) reports no errors and runs nothing more on the
  // GPU: maps fail their callbacks, work-done callbacks and waits return. The callback is
  // called once, on the waiter thread, with the loss; one set after the loss is called at once
  // (never from inside this call). A device dropped without a loss never calls it.
  void set_device_lost_callback(DeviceLostCallback callback) const;
  // The loss, once the device is lost; nothing before.
  std::optional<DeviceLostInfo> lost_info() const;
  bool is_lost() const;
  // Loses the device with reason Destroyed (WebGPU's device.destroy()) at once; the loss is
  // told once the work already submitted is done.
  void destroy() const;
  Features features() const;
  Limits limits() const;
  // The most bytes one 2D texture of this format and usage can take here: the driver's largest
  // image of it, and no more than the largest device-local memory heap holds; 0 for an empty
  // handle or a format the driver makes no such image of.
  uint64_t texture_memory_limit(TextureFormat format, TextureUsages usage) const;
  Queue queue() const;
};

// ---------------------------------------------------------------- surfaces

// An acquired image. Presented once through `present`; when the last copy goes without a
// present, the image is handed out again by the next `get_current_texture`.
struct SurfaceTexture {
  Texture texture = {};
  bool suboptimal = false;
  void present();
  std::string debug_format() const { return texture.debug_format(); }

 private:
  friend class Surface;
  std::shared_ptr<detail::AcquiredFrame> frame_;
};

class Surface : public Handle<detail::SurfaceImpl> {
 public:
  SurfaceCapabilities get_capabilities(const Adapter& adapter) const;
  // Reports a validation error (and leaves the surface unconfigured) on a zero size or an
  // unsupported format/mode; the size is clamped to what the surface allows.
  void configure(const Device& device, const SurfaceConfiguration& config) const;
  std::optional<SurfaceConfiguration> configuration() const;
  // Whether frames go into the window through shared memory on the layer's presenter thread
  // (a CPU device on a local X server) rather than through the driver's swapchain.
  bool presents_through_shared_memory() const;
  // Texture on Good/Suboptimal; otherwise an error whose surface_status tells why.
  Result<SurfaceTexture> get_current_texture() const;
};

}  // namespace gpu
