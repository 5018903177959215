#pragma once
// The WebGPU rules on descriptors, passes, draws, copies and mappings as pure functions of
// what the call gives and what the device and the objects involved are: no Vulkan, testable
// without a device. Each gives the first rule broken, in the words the layer reports
// (without the object's name or the call's name, which the caller puts in front).

#include <array>
#include <span>
#include <string_view>

#include "gpu/gpu.hpp"
#include "quorvel_utils/checked.hpp"
#include "quorvel_utils/result.hpp"

namespace gpu::validation {

using Check = quorvel_utils::Result<void, Error>;
template <class T>
using Checked = quorvel_utils::Result<T, Error>;

// A validation error with `message`.
quorvel_utils::Err<Error> invalid(std::string message);

// What the rules need of the device.
struct Caps {
  Features features = {};
  const Limits& limits;
  std::span<const TextureFormatFeatures> formats = {};  // indexed by TextureFormat
  bool vertex_storage_writes = false;                   // writable storage visible to the vertex stage
  const TextureFormatFeatures& format(TextureFormat f) const { return formats[static_cast<size_t>(f)]; }
};

// ---------------------------------------------------------------- facts about objects

// What the rules need to know of a buffer.
struct BufferFacts {
  std::string_view label = {};
  uint64_t size = 0;
  BufferUsages usage = {};
  bool destroyed = false;
  MapState map_state = MapState::Unmapped;
};

// A texture view; `texture` is the viewed texture's descriptor.
struct ViewFacts {
  const TextureDescriptor* texture = nullptr;
  bool destroyed = false;  // the texture
  TextureFormat format = TextureFormat::Rgba8Unorm;
  TextureViewDimension dimension = TextureViewDimension::D2;
  TextureAspect aspect = TextureAspect::All;
  uint32_t base_mip = 0, mip_count = 1, layer_count = 1;
  uint32_t base_layer = 0;  // read by the attachment rules only
};

struct SamplerFacts {
  std::string_view label = {};
  bool comparison = false;
  bool filtering = false;  // any filter linear
};

// One side of a texel copy; no `texture` for an invalid texture handle.
struct TextureCopyFacts {
  const TextureDescriptor* texture = nullptr;
  bool destroyed = false;
  uint32_t mip_level = 0;
  Origin3d origin = {};
  TextureAspect aspect = TextureAspect::All;
};

// The virtual size of a mip level.
Extent3d mip_extent(const TextureDescriptor& desc, uint32_t level);

// ---------------------------------------------------------------- descriptors

Check buffer_descriptor(const BufferDescriptor& desc, Features features, const Limits& limits);
// `ff`: the device's capabilities for desc.format.
Check texture_descriptor(const TextureDescriptor& desc, const TextureFormatFeatures& ff, Features features,
                         const Limits& limits);
// A view descriptor resolved against its texture: the defaults filled in. Whether the
// aspect selects anything of the format is the caller's.
struct ResolvedView {
  TextureFormat format = TextureFormat::Rgba8Unorm;
  TextureViewDimension dimension = TextureViewDimension::D2;
  uint32_t base_mip = 0, mip_count = 1, base_layer = 0, layer_count = 1;
};
Checked<ResolvedView> texture_view(const TextureDescriptor& texture, const TextureViewDescriptor& desc);
Check sampler_descriptor(const SamplerDescriptor& desc, Features features);
Check query_set_descriptor(const QuerySetDescriptor& desc, Features features);

// ---------------------------------------------------------------- bindings

// `entries` sorted by binding.
Check bind_group_layout(std::span<const BindGroupLayoutEntry> entries, const Caps& caps);

// The resource of one bind group entry; invalid handles have no facts.
struct BindingFacts {
  enum class Kind : uint8_t { Buffer, Samplers, Views };
  uint32_t binding = 0;
  Kind kind = Kind::Buffer;
  std::optional<BufferFacts> buffer = {};  // Buffer
  uint64_t offset = 0;
  std::optional<uint64_t> size = {};
  std::vector<std::optional<SamplerFacts>> samplers = {};  // Samplers: one, or a binding array
  std::vector<std::optional<ViewFacts>> views = {};        // Views: one, or a binding array
};
// The entries of a bind group against its (valid) layout's entries, sorted by binding.
Check bind_group(std::span<const BindGroupLayoutEntry> layout, std::span<const BindingFacts> entries, const Caps& caps);

// A binding with a dynamic offset, as its bind group holds it.
struct DynamicBinding {
  uint64_t offset = 0, size = 0, buffer_size = 0;
  bool storage = false;
};
// set_bind_group at `index`; no `dynamic` for an invalid group.
Check bind_group_use(uint32_t index, std::optional<std::span<const DynamicBinding>> dynamic,
                     std::span<const uint32_t> offsets, const Limits& limits);

// ---------------------------------------------------------------- pipelines

Check pipeline_layout(const PipelineLayoutDescriptor& desc, Features features, const Limits& limits);
// Vertex input, primitive, depth-stencil, multisample and colour-target state; the layout and
// the shader stages are the caller's.
Check render_pipeline(const RenderPipelineDescriptor& desc, const Caps& caps);

// ---------------------------------------------------------------- passes

struct ColorAttachmentFacts {
  std::optional<ViewFacts> view = {};
  bool has_resolve_target = false;
  std::optional<ViewFacts> resolve_target = {};
};
struct DepthStencilAttachmentFacts {
  std::optional<ViewFacts> view = {};
  bool depth_read_only = false;  // read-only or not loaded
  float depth_clear_value = 0.0f;
};
// The size and sample count shared by a render pass's attachments.
struct PassTarget {
  Extent3d extent = {};
  uint32_t samples = 1;
};
Checked<PassTarget> render_pass_attachments(std::span<const std::optional<ColorAttachmentFacts>> colors,
                                            const std::optional<DepthStencilAttachmentFacts>& depth_stencil,
                                            const Caps& caps);

// A colour attachment's clear value as its format takes it: the array of the format's sample type
// holds it (Vulkan's clear colour union), each component the format lacks 0.
struct ClearColor {
  TextureSampleType type = TextureSampleType::Float;
  std::array<float, 4> f32 = {};
  std::array<int32_t, 4> i32 = {};
  std::array<uint32_t, 4> u32 = {};
};
// WebGPU's conversion of a clear value to a texel value of `format` (a colour format): every
// component must be finite, and each of the format's goes to its WGSL type, f32 for float,
// unorm and snorm formats (nearest, ties to even; what rounds past f32's range is an error),
// i32 or u32 for integer ones (truncated toward zero; outside the type's range is an error).
// What fits that type but not a narrower format is no error: unorm, snorm and 16-bit float
// attachments convert the f32 themselves, and integers are clamped here to the format's
// channel range, past which Vulkan defines no result.
Checked<ClearColor> clear_color(TextureFormat format, const Color& value);
// set_blend_constant: the constant as the f32s Vulkan takes, each component finite and rounding
// within f32's range (NaN, an infinity or 1e300 are errors, as for a float clear value).
Checked<std::array<float, 4>> blend_constant(const Color& value);

// The attachment formats and sample count of a pipeline or a pass.
struct TargetShape {
  std::span<const std::optional<TextureFormat>> colors = {};
  std::optional<TextureFormat> depth = {};
  uint32_t samples = 1;
};
Check pipeline_fits_pass(const TargetShape& pipeline, bool writes_depth, bool writes_stencil, const TargetShape& pass,
                         bool depth_read_only, bool stencil_read_only);

// A query of `type` at `index`; no `set` for an invalid query set.
Check query_use(const QuerySetDescriptor* set, uint32_t index, QueryType type);
// A pass's timestamp writes: at least one, and two at different queries.
Check pass_timestamp_writes(const PassTimestampWrites& writes);
// resolve_query_set; no `set` or `dst` for invalid handles.
Check query_resolve(const QuerySetDescriptor* set, uint32_t first, uint32_t count,
                    const std::optional<BufferFacts>& dst, uint64_t dst_offset);

// set_push_constants for `stages` against the pipeline layout's ranges.
Check push_constants(std::span<const PushConstantRange> ranges, ShaderStages stages, uint32_t offset, uint64_t size);
Check viewport(float x, float y, float width, float height, float min_depth, float max_depth, const Limits& limits);
// set_scissor_rect in a pass whose attachments are `target` in size.
Check scissor_rect(uint32_t x, uint32_t y, uint32_t width, uint32_t height, Extent3d target);
Check dispatch_size(uint32_t x, uint32_t y, uint32_t z, const Limits& limits);
// A compute entry point's workgroup size and workgroup storage against the device's limits.
Check compute_workgroup(const IrWorkgroup& workgroup, const Limits& limits);
// A buffer bound with `bound` bytes where the shader's type needs `minimum` (the layout's entry
// has no minimum binding size).
Check bound_buffer_size(uint32_t group, uint32_t binding, uint64_t bound, uint64_t minimum);

// ---------------------------------------------------------------- draws

// set_vertex_buffer and set_index_buffer: the bound size. No `buffer` for an invalid handle.
Checked<uint64_t> vertex_buffer_binding(uint32_t slot, const std::optional<BufferFacts>& buffer, uint64_t offset,
                                        std::optional<uint64_t> size, const Limits& limits);
Checked<uint64_t> index_buffer_binding(const std::optional<BufferFacts>& buffer, IndexFormat format, uint64_t offset,
                                       std::optional<uint64_t> size);
// The bytes of a vertex buffer that elements first..first+count (count at least 1) read, for
// an element of `extent` bytes every `stride`; past 2^64 it has no value. The one formula of
// the checked rule below and of the encoder's quick test of the passing case.
constexpr quorvel_utils::CheckedU64 vertex_bytes(uint64_t first, uint64_t count, uint64_t stride, uint64_t extent) {
  using quorvel_utils::CheckedU64;
  return (CheckedU64(first) + CheckedU64(count) - CheckedU64(1)) * CheckedU64(stride) + CheckedU64(extent);
}
// The bytes of an index buffer that indices first..first+count read.
constexpr quorvel_utils::CheckedU64 index_bytes(uint32_t first, uint32_t count, IndexFormat format) {
  using quorvel_utils::CheckedU64;
  return (CheckedU64(first) + CheckedU64(count)) * CheckedU64(format == IndexFormat::Uint16 ? 2 : 4);
}
// The elements first..first+count of the buffers stepped by `mode`. `extents`: the bytes an
// element needs beyond its stride start, per layout; `bound`: the bound size per slot.
Check vertex_range(std::span<const VertexBufferLayout> layouts, std::span<const uint64_t> extents,
                   std::span<const uint64_t> bound, uint64_t first, uint64_t count, VertexStepMode mode);
// draw_indexed with an index buffer of `index_buffer_size` bytes set.
Check index_range(std::optional<IndexFormat> strip_index_format, IndexFormat format, uint64_t index_buffer_size,
                  uint32_t first_index, uint32_t index_count);
Check indirect_range(const std::optional<BufferFacts>& buffer, uint64_t offset, uint64_t bytes);

// ---------------------------------------------------------------- copies and writes

// The rules of copy_buffer_to_buffer between two distinct, live buffers.
Check buffer_copy(const BufferFacts& src, uint64_t src_offset, const BufferFacts& dst, uint64_t dst_offset,
                  uint64_t size);

// A checked buffer <-> texture copy, in the units the copy is built from.
struct TexelCopyPlan {
  uint32_t block_size = 0;                         // bytes per block of the copied aspect
  uint64_t bytes_per_row = 0, rows_per_image = 0;  // as given or implied
  uint64_t required = 0;                           // bytes from the offset the layout spans, empty rows too
  uint32_t width = 0, height = 0;  // texels copied: compressed mips smaller than a block copy their real size
  bool empty = false;              // nothing to copy
};
// The shared rules; `row_align` is 256 for encoder copies and 1 for queue writes. Depth and
// stencil textures copy whole mip levels.
Checked<TexelCopyPlan> texel_copy(const TextureCopyFacts& t, const TexelCopyBufferLayout& layout, uint64_t buffer_size,
                                  Extent3d size, uint32_t row_align);
// No `buffer` for an invalid handle.
Checked<TexelCopyPlan> buffer_to_texture(const std::optional<BufferFacts>& buffer, const TexelCopyBufferLayout& layout,
                                         const TextureCopyFacts& dst, Extent3d size);
Checked<TexelCopyPlan> texture_to_buffer(const TextureCopyFacts& src, const std::optional<BufferFacts>& buffer,
                                         const TexelCopyBufferLayout& layout, Extent3d size);
Checked<TexelCopyPlan> texture_write(const TextureCopyFacts& dst, uint64_t data_size,
                                     const TexelCopyBufferLayout& layout, Extent3d size);
// `same_texture`: both sides name one texture. Depth, stencil and multisampled textures copy
// whole mip levels, and every side copies all of its format's aspects.
Check texture_copy(const TextureCopyFacts& src, const TextureCopyFacts& dst, Extent3d size, bool same_texture);

// clear_buffer: the size cleared. No `buffer` for an invalid handle.
Checked<uint64_t> buffer_clear(const std::optional<BufferFacts>& buffer, uint64_t offset, std::optional<uint64_t> size);

// write_buffer and write_buffer_with; no `buffer` for an invalid one.
Check buffer_write(const std::optional<BufferFacts>& buffer, uint64_t offset, uint64_t size);

// ---------------------------------------------------------------- mapping

struct MapFacts {
  BufferFacts buffer = {};
  bool invalid = false;
  MapState state = MapState::Unmapped;
  bool host_visible = false;
};
// map_async: the size mapped.
Checked<uint64_t> map_request(const MapFacts& b, MapModes mode, uint64_t offset, std::optional<uint64_t> size);
// A range get_mapped_range handed out of the current mapping.
struct MappedSpan {
  uint64_t offset = 0, size = 0;
};
// get_mapped_range over the mapped range map_offset..map_offset+map_size, given the ranges handed
// out of it so far: the size returned.
Checked<uint64_t> mapped_range(std::string_view label, MapState state, uint64_t map_offset, uint64_t map_size,
                               std::span<const MappedSpan> handed_out, uint64_t offset, std::optional<uint64_t> size);

}  // namespace gpu::validation
