// The WebGPU rules on render pass attachments, pipelines in passes, queries and draws.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "gpu/text.hpp"
#include "gpu/validation.hpp"

namespace gpu::validation {
using detail::num;
using detail::quoted;
using quorvel_utils::CheckedU64;
using quorvel_utils::range_within;

using detail::exact_sum;

namespace {

// The subresource an attachment renders to: each is one mip level and layer.
struct AttachmentUse {
  // Identity is by address: two uses clash when they point at the same descriptor. The descriptor
  // must therefore outlive the list.
  const TextureDescriptor* texture;
  uint32_t mip, layer;
  std::string name;
};

// A view used as an attachment; all attachments share one size. Notes what it renders to in `used`.
Check attachment_view(const std::optional<ViewFacts>& v, const std::string& name, std::optional<Extent3d>& extent,
                      std::vector<AttachmentUse>& used) {
  // An empty optional stands for an invalid view. This has to come first because the lines below
  // dereference it.
  if (!v) return invalid(name + " is invalid");
  const auto& td = *v->texture;
  if (v->destroyed) return invalid(name + ": texture " + quoted(td.label) + " is destroyed");
  if (!contains(td.usage, TextureUsages::RENDER_ATTACHMENT))
    return invalid(name + ": texture " + quoted(td.label) + " lacks the RENDER_ATTACHMENT usage");
  // With exactly one mip and one layer, the base mip and base layer recorded below name the whole
  // subresource. A wider view would slip past `disjoint`.
  if (v->mip_count != 1 || v->layer_count != 1) return invalid(name + " must be a single mip level and layer");
  if (v->dimension != TextureViewDimension::D2 && v->dimension != TextureViewDimension::D2Array)
    return invalid(name + " must be a 2d view");
  // The size compared is that of the mip level, not of the texture: level 1 of a 256 x 256 texture
  // is 128 x 128 and matches level 0 of a 128 x 128 one.
  Extent3d s = mip_extent(td, v->base_mip);
  // The comparison below covers the whole extent, so without this a layer of a six-layer texture
  // would not match a single-layer texture of the same width and height.
  s.depth_or_array_layers = 1;
  // The first attachment to get here sets the size, and later calls with the same `extent` are
  // held to it.
  if (!extent)
    extent = s;
  else if (!(*extent == s))
    return invalid(name + " has size " + num(s.width) + " x " + num(s.height) + " but another attachment has " +
                   num(extent->width) + " x " + num(extent->height));
  used.push_back({&td, v->base_mip, v->base_layer, name});
  return {};
}

// No two attachments render to one subresource.
Check disjoint(const std::vector<AttachmentUse>& used) {
  // With j below i, a pair is compared once and an entry never meets itself. The list holds at
  // most two entries per colour slot and one for depth-stencil, so 8 slots give at most 17 entries
  // and 136 pairs.
  for (size_t i = 0; i < used.size(); ++i)
    for (size_t j = 0; j < i; ++j) {
      const auto &a = used[i], &b = used[j];
      // All three must match. Rendering to two layers, or to two mip levels, of one texture in the
      // same pass is allowed.
      if (a.texture == b.texture && a.mip == b.mip && a.layer == b.layer)
        return invalid(a.name + " overlaps " + b.name + " (mip level " + num(a.mip) + ", layer " + num(a.layer) +
                       " of texture " + quoted(a.texture->label) + ")");
    }
  return {};
}

}  // namespace

// Checks the colour slots in order, each with its resolve target, then the depth-stencil
// attachment. `extent`, `samples` and `used` carry what earlier attachments settled to the later
// ones. The first broken rule ends the check; otherwise the result is the size and sample count
// that the attachments share.
Checked<PassTarget> render_pass_attachments(std::span<const std::optional<ColorAttachmentFacts>> colors,
                                            const std::optional<DepthStencilAttachmentFacts>& depth_stencil,
                                            const Caps& caps) {
  // Empty slots count towards the limit, since the span's length is what is compared.
  if (colors.size() > caps.limits.max_color_attachments) return invalid("too many colour attachments");
  std::optional<Extent3d> extent;
  std::optional<uint32_t> samples;
  std::vector<AttachmentUse> used;
  for (size_t i = 0; i < colors.size(); ++i) {
    // An empty slot is allowed. It is skipped without renumbering, so error texts keep the
    // caller's slot index.
    if (!colors[i]) continue;
    const auto& ca = *colors[i];
    std::string name = "colour attachment " + num(i);
    // Must succeed before `ca.view` is dereferenced below, as this call is what refuses an empty
    // view.
    if (auto r = attachment_view(ca.view, name, extent, used); r.is_err()) return quorvel_utils::Err(r.error());
    const auto& vi = *ca.view;
    const auto& finfo = format_info(vi.format);
    if (finfo.has_depth || finfo.has_stencil) return invalid(name + std::string(" has the depth format ") + finfo.name);
    uint32_t sc = vi.texture->sample_count;
    // `samples` is empty until the first attachment sets it. Resolve targets are left out of this
    // comparison, because they must have one sample whatever the attachments have.
    if (samples && *samples != sc) return invalid(name + " has a different sample count from the other attachments");
    samples = sc;
    // The flag tells "no resolve target" apart from "a resolve target whose view is invalid". In
    // the second case the optional is empty and `attachment_view` returns the error.
    if (ca.has_resolve_target) {
      // Sharing `extent` and `used` makes a resolve target match the attachments in size and keeps
      // it from being rendered to by another attachment as well.
      if (auto r = attachment_view(ca.resolve_target, name + " resolve target", extent, used); r.is_err())
        return quorvel_utils::Err(r.error());
      const auto& rvi = *ca.resolve_target;
      if (sc == 1) return invalid(name + " is not multisampled, so it cannot have a resolve target");
      if (rvi.texture->sample_count != 1) return invalid(name + " resolve target must not be multisampled");
      if (rvi.format != vi.format) return invalid(name + " resolve target has a different format");
      // Whether a format can be resolved is read from the device's capabilities, so it can differ
      // between devices. One lookup is enough, since both formats are equal by now.
      if (!contains(caps.format(vi.format).flags, TextureFormatFeatureFlags::MULTISAMPLE_RESOLVE))
        return invalid(name + std::string(": format ") + finfo.name + " cannot be resolved");
    }
  }
  if (depth_stencil) {
    if (auto r = attachment_view(depth_stencil->view, "the depth-stencil attachment", extent, used); r.is_err())
      return quorvel_utils::Err(r.error());
    const auto& vi = *depth_stencil->view;
    const auto& finfo = format_info(vi.format);
    if (!finfo.has_depth && !finfo.has_stencil)
      return invalid(std::string("the depth-stencil attachment has the colour format ") + finfo.name);
    uint32_t sc = vi.texture->sample_count;
    // In a pass without colour attachments `samples` is still empty, and the depth-stencil
    // attachment sets the count by itself.
    if (samples && *samples != sc)
      return invalid("the depth-stencil attachment has a different sample count from the colour attachments");
    samples = sc;
    // The value matters when the format has depth and depth is writable. For a stencil-only format
    // or read-only depth, whatever number it holds is ignored.
    float clear = depth_stencil->depth_clear_value;
    // Written so that NaN, which compares false both ways, is refused too.
    if (finfo.has_depth && !depth_stencil->depth_read_only && !(clear >= 0.0f && clear <= 1.0f))
      return invalid("the depth clear value must be between 0 and 1");
  }
  // Each attachment that passes sets or matches `extent`, so it is still empty when all colour
  // slots are empty and there is no depth-stencil attachment.
  if (!extent) return invalid("a render pass needs at least one attachment");
  // Runs last because an overlap can involve the depth-stencil attachment or a later resolve
  // target, so the list has to be complete.
  if (auto r = disjoint(used); r.is_err()) return quorvel_utils::Err(r.error());
  return PassTarget{*extent, samples.value_or(1)};
}

namespace {

// A double as an error text shows it: with every digit that tells doubles apart.
std::string show(double v) {
  // The longest text has a sign, 17 digits, a point and an exponent such as e-308, which is 24
  // characters and the terminator. The value 0.1 shows as 0.10000000000000001.
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

// The bits of each channel of an integer colour format.
uint32_t channel_bits(TextureFormat format) {
  // This format packs 10, 10, 10 and 2 bits into 32, so the even split below would give 8 for each
  // channel.
  if (format == TextureFormat::Rgb10a2Uint) return 10;  // and 2 for alpha, see below
  const auto& info = format_info(format);
  // Assumes channels of equal width: 8 bytes with 4 components give 64 / 4 = 16 bits.
  return info.block_copy_size * 8 / info.components;
}

}  // namespace

namespace {
// Halfway between f32's largest value and 2^128: from there on the nearest float is 2^128,
// which WebGPU refuses as an infinity.
constexpr double past_f32 = 0x1.ffffffp127;
// Short of that a value rounds to f32's largest, which the cast need not give.
float nearest_f32(double v) {
  // Callers must refuse magnitudes from `past_f32` up beforehand, since this would quietly turn
  // them into the largest float. NaN fails the comparison and would go through the cast as NaN.
  return std::fabs(v) > double(FLT_MAX) ? (v < 0 ? -FLT_MAX : FLT_MAX) : static_cast<float>(v);
}
}  // namespace

// Converts the four components to f32 and refuses what f32 cannot hold instead of clamping it. No
// format is involved, so all four are checked for range.
Checked<std::array<float, 4>> blend_constant(const Color& value) {
  const std::array<double, 4> v = {value.r, value.g, value.b, value.a};
  static constexpr const char* names[] = {"r", "g", "b", "a"};
  std::array<float, 4> out{};
  for (size_t i = 0; i < 4; ++i) {
    // Infinity and NaN would fail the range test below too. Testing them first gives them a
    // message that does not speak of a range.
    if (!std::isfinite(v[i]))
      return invalid("the blend constant's " + std::string(names[i]) + " component is " + show(v[i]));
    // The bound itself is refused. 3.4028235e38 lies a little above FLT_MAX but below the bound,
    // so it is accepted and becomes FLT_MAX.
    if (!(std::fabs(v[i]) < past_f32))
      return invalid("the blend constant's " + std::string(names[i]) + " component " + show(v[i]) +
                     " is outside the range of f32");
    out[i] = nearest_f32(v[i]);
  }
  return out;
}

// Converts a clear value to the kind of number the format's sample type calls for, and sets `type`
// to tell which of the arrays `u32`, `i32` and `f32` was filled.
Checked<ClearColor> clear_color(TextureFormat format, const Color& value) {
  const auto& info = format_info(format);
  const std::array<double, 4> v = {value.r, value.g, value.b, value.a};
  static constexpr const char* names[] = {"r", "g", "b", "a"};
  // All four components must be finite, including those the format does not have. The range checks
  // further down cover just the format's own components.
  for (size_t i = 0; i < 4; ++i)
    if (!std::isfinite(v[i]))
      return invalid("the clear value's " + std::string(names[i]) + " component is " + show(v[i]));
  ClearColor out;
  out.type = info.sample_type;
  const bool is_uint = info.sample_type == TextureSampleType::Uint,
             is_sint = info.sample_type == TextureSampleType::Sint;
  for (size_t i = 0; i < info.components && i < 4; ++i) {
    const std::string component = "the clear value's " + std::string(names[i]) + " component " + show(v[i]);
    if (is_uint || is_sint) {
      // Fractions are dropped before the range test, so -0.5 counts as 0 and 4294967295.9 as
      // 4294967295, and both are accepted for u32.
      const double t = std::trunc(v[i]);
      // A double holds these bounds exactly. The test has to precede the casts below, because
      // casting a double outside the integer type's range is undefined.
      const double lo = is_uint ? 0.0 : -2147483648.0, hi = is_uint ? 4294967295.0 : 2147483647.0;
      // A value is refused when it leaves the 32-bit type. One that fits there but not in a
      // narrower channel is clamped further down.
      if (t < lo || t > hi)
        return invalid(component + " is outside the range of " + (is_uint ? "u32" : "i32") + " (format " + info.name +
                       ")");
      // Component 3 is alpha, which has 2 bits in this format and so clamps to 3, while the other
      // channels clamp to 1023.
      const uint32_t bits = format == TextureFormat::Rgb10a2Uint && i == 3 ? 2 : channel_bits(format);
      if (is_uint) {
        // Shifting a 32-bit value by 32 is undefined, so full-width channels take their maximum
        // directly. For 8 bits it is 255, and a clear value of 300 becomes 255.
        const uint32_t max = bits >= 32 ? UINT32_MAX : (1u << bits) - 1;
        out.u32[i] = std::min(static_cast<uint32_t>(t), max);
      } else {
        // For 8 bits `max` is 127 and the clamp runs from -128 to 127. At 32 bits, -max - 1 is the
        // smallest int32_t and does not overflow.
        const int32_t max = bits >= 32 ? INT32_MAX : (1 << (bits - 1)) - 1;
        out.i32[i] = std::clamp(static_cast<int32_t>(t), -max - 1, max);
      }
    } else {
      // Sample types other than Uint and Sint all come here. Nothing is clamped to 0..1, so 2.0 is
      // passed on as 2.0 for a normalised format too.
      if (!(std::fabs(v[i]) < past_f32))
        return invalid(component + " is outside the range of f32 (format " + info.name + ")");
      out.f32[i] = nearest_f32(v[i]);
    }
  }
  return out;
}

// Compares formats slot by slot, then the depth-stencil format, the sample count, and what the
// pipeline writes against what the pass holds read-only.
Check pipeline_fits_pass(const TargetShape& pipeline, bool writes_depth, bool writes_stencil, const TargetShape& pass,
                         bool depth_read_only, bool stencil_read_only) {
  // Going to the longer list makes a missing trailing slot equal to an empty one. A pipeline with
  // one target fits a pass whose second slot is empty, but not a pass whose second slot is filled.
  size_t n = std::max(pipeline.colors.size(), pass.colors.size());
  for (size_t i = 0; i < n; ++i) {
    std::optional<TextureFormat> pf, af;
    if (i < pipeline.colors.size()) pf = pipeline.colors[i];
    if (i < pass.colors.size()) af = pass.colors[i];
    // Two empty optionals compare equal, and an empty one differs from every format.
    if (pf != af)
      return invalid("colour target " + num(i) + " of the pipeline (" + (pf ? format_info(*pf).name : "none") +
                     ") does not match the pass attachment (" + (af ? format_info(*af).name : "none") + ")");
  }
  if (pipeline.depth != pass.depth)
    return invalid("the pipeline's depth-stencil format does not match the pass attachment");
  if (pipeline.samples != pass.samples)
    return invalid("the pipeline has " + num(pipeline.samples) + " samples but the pass has " + num(pass.samples));
  // The two aspects are judged separately, so a pipeline that writes stencil alone may be used
  // while depth is read-only.
  if ((writes_depth && depth_read_only) || (writes_stencil && stencil_read_only))
    return invalid("the pipeline writes to a read-only depth-stencil attachment");
  return {};
}

Check query_use(const QuerySetDescriptor* set, uint32_t index, QueryType type) {
  if (!set) return invalid("the query set is invalid");
  if (set->type != type) return invalid("query set " + quoted(set->label) + " has the wrong type");
  // Indices run from 0 to count - 1, so a set of count 0 refuses every index.
  if (index >= set->count)
    return invalid("query index " + num(index) + " is out of range for query set " + quoted(set->label) + " of " +
                   num(set->count));
  return {};
}

// Looks at the two indices alone: at least one must be given, and they must differ. Whether they
// lie inside the query set is for `query_use` to tell.
Check pass_timestamp_writes(const PassTimestampWrites& writes) {
  const auto& begin = writes.beginning_of_pass_write_index;
  const auto& end = writes.end_of_pass_write_index;
  if (!begin && !end) return invalid("timestamp writes name neither a beginning nor an end of pass query");
  if (begin && end && *begin == *end)
    return invalid("timestamp writes name query " + num(*begin) + " for both the beginning and the end of the pass");
  return {};
}

Check query_resolve(const QuerySetDescriptor* set, uint32_t first, uint32_t count,
                    const std::optional<BufferFacts>& dst, uint64_t dst_offset) {
  if (!set) return invalid("the query set is invalid");
  if (!dst || dst->destroyed) return invalid("the buffer is invalid or destroyed");
  if (!contains(dst->usage, BufferUsages::QUERY_RESOLVE))
    return invalid("buffer " + quoted(dst->label) + " lacks the QUERY_RESOLVE usage");
  if (!range_within(first, count, set->count))
    return invalid("queries " + num(first) + ".." + exact_sum(first, count) + " are out of range for query set " +
                   quoted(set->label));
  if (dst_offset % 256) return invalid("the destination offset " + num(dst_offset) + " is not a multiple of 256");
  // A result takes 8 bytes, except that a pipeline statistics query writes 8 for each statistic in
  // the set. Five queries of three statistics need 5 * 24 = 120 bytes.
  const uint64_t per_query =
      8 * (set->type == QueryType::PipelineStatistics ? std::max<uint64_t>(set->pipeline_statistics.size(), 1) : 1);
  // The product is empty if it overflows, which is refused just like results that are too big for
  // the buffer.
  const auto bytes = (CheckedU64(count) * CheckedU64(per_query)).get();
  if (!bytes || !range_within(dst_offset, *bytes, dst->size))
    return invalid("the results do not fit buffer " + quoted(dst->label));
  return {};
}

Check push_constants(std::span<const PushConstantRange> ranges, ShaderStages stages, uint32_t offset, uint64_t size) {
  if (offset % 4 || size % 4) return invalid("offset and size must be multiples of 4");
  // One range has to cover all of `stages` and all of the bytes. With ranges 0..16 and 16..32, a
  // write of 16 bytes at offset 8 is refused although the two cover it together.
  for (auto& r : ranges)
    if (contains(r.stages, stages) && offset >= r.start && range_within(offset, size, r.end)) return {};
  return invalid("the range is not covered by the pipeline layout's push constant ranges");
}

Check viewport(float x, float y, float width, float height, float min_depth, float max_depth, const Limits& limits) {
  // NaN passes every comparison below.
  for (float f : {x, y, width, height, min_depth, max_depth})
    if (!std::isfinite(f)) return invalid("the viewport is not finite");
  // Zero width or height and equal depths are accepted. Together the three depth tests keep both
  // values within 0..1.
  if (width < 0 || height < 0 || min_depth < 0 || max_depth > 1 || min_depth > max_depth)
    return invalid("the viewport is invalid");
  // A viewport may reach past the attachments, within a range every Vulkan device's viewport
  // bounds hold (at least twice its largest framebuffer).
  const double dim = limits.max_texture_dimension_2d, range = 2.0 * dim;
  if (width > dim || height > dim)
    return invalid("the viewport is larger than the limit " + num(limits.max_texture_dimension_2d));
  // The sums are taken as doubles because a float sum can round back onto the bound. With a limit
  // of 8192 the right edge may reach 16383, and in float 16383 + 0.0001 is again 16383.
  if (x < -range || y < -range || double(x) + width > range - 1 || double(y) + height > range - 1)
    return invalid("the viewport leaves the range -" + num(uint64_t(range)) + ".." + num(uint64_t(range) - 1));
  return {};
}

// Unlike the viewport, the rectangle must lie wholly inside the attachments. On a target 800 wide,
// x = 700 takes a width of 100 but not 101.
Check scissor_rect(uint32_t x, uint32_t y, uint32_t width, uint32_t height, Extent3d target) {
  if (!range_within(x, width, target.width) || !range_within(y, height, target.height))
    return invalid("the rectangle at " + num(x) + ", " + num(y) + " of " + num(width) + " x " + num(height) +
                   " leaves the attachments of " + num(target.width) + " x " + num(target.height));
  return {};
}

Check dispatch_size(uint32_t x, uint32_t y, uint32_t z, const Limits& limits) {
  uint32_t lim = limits.max_compute_workgroups_per_dimension;
  // The dimensions are limited one by one, with no limit on their product. Zero passes.
  if (x > lim || y > lim || z > lim)
    return invalid("(" + num(x) + ", " + num(y) + ", " + num(z) + ") exceeds the limit " + num(lim) + " per dimension");
  return {};
}

Check compute_workgroup(const IrWorkgroup& w, const Limits& limits) {
  const uint32_t most[3] = {limits.max_compute_workgroup_size_x, limits.max_compute_workgroup_size_y,
                            limits.max_compute_workgroup_size_z};
  const char* names[3] = {"maxComputeWorkgroupSizeX", "maxComputeWorkgroupSizeY", "maxComputeWorkgroupSizeZ"};
  const std::string size =
      "the workgroup size (" + num(w.size[0]) + ", " + num(w.size[1]) + ", " + num(w.size[2]) + ")";
  // Has to run before the product below: it bounds each factor and names the first dimension that
  // is too large.
  for (int k = 0; k < 3; ++k)
    if (w.size[k] > most[k]) return invalid(size + " exceeds " + names[k] + " (" + num(most[k]) + ")");
  // The first factor is widened so that the whole product is computed in 64 bits; 65536 * 65536
  // would wrap to 0 in 32. Sizes can each be within their limit and still fail here, as 256 x 256
  // x 1 does against a total of 256.
  const uint64_t invocations = uint64_t(w.size[0]) * w.size[1] * w.size[2];
  if (invocations > limits.max_compute_invocations_per_workgroup)
    return invalid(size + " has " + num(invocations) + " invocations, past maxComputeInvocationsPerWorkgroup (" +
                   num(limits.max_compute_invocations_per_workgroup) + ")");
  if (w.storage_size > limits.max_compute_workgroup_storage_size)
    return invalid("the workgroup variables take " + num(w.storage_size) +
                   " bytes, past maxComputeWorkgroupStorageSize (" + num(limits.max_compute_workgroup_storage_size) +
                   ")");
  return {};
}

Check bound_buffer_size(uint32_t group, uint32_t binding, uint64_t bound, uint64_t minimum) {
  if (bound >= minimum) return {};
  return invalid("binding " + num(binding) + " of group " + num(group) + " is bound with " + num(bound) +
                 " bytes, less than the minimum binding size of its type in the shader (" + num(minimum) + " bytes)");
}

// ---------------------------------------------------------------- draws

Checked<uint64_t> vertex_buffer_binding(uint32_t slot, const std::optional<BufferFacts>& buffer, uint64_t offset,
                                        std::optional<uint64_t> size, const Limits& limits) {
  if (slot >= limits.max_vertex_buffers) return invalid("slot " + num(slot) + " exceeds the limit");
  if (!buffer || buffer->destroyed) return invalid("the buffer is invalid or destroyed");
  const auto& b = *buffer;
  if (!contains(b.usage, BufferUsages::VERTEX)) return invalid("buffer " + quoted(b.label) + " lacks the VERTEX usage");
  if (offset % 4) return invalid("offset " + num(offset) + " is not a multiple of 4");
  // Without a size the binding runs to the end of the buffer: offset 64 of 256 bytes gives 192. An
  // offset past the end would make the subtraction wrap, so it yields 0 and the range check below
  // does the refusing.
  uint64_t sz = size.value_or(offset <= b.size ? b.size - offset : 0);
  if (!range_within(offset, sz, b.size))
    return invalid("range " + num(offset) + ".." + exact_sum(offset, sz) + " is past the end of buffer " +
                   quoted(b.label) + " of size " + num(b.size));
  return sz;
}

Checked<uint64_t> index_buffer_binding(const std::optional<BufferFacts>& buffer, IndexFormat format, uint64_t offset,
                                       std::optional<uint64_t> size) {
  if (!buffer || buffer->destroyed) return invalid("the buffer is invalid or destroyed");
  const auto& b = *buffer;
  if (!contains(b.usage, BufferUsages::INDEX)) return invalid("buffer " + quoted(b.label) + " lacks the INDEX usage");
  // The index size is also the required alignment, so offset 2 suits Uint16 but not Uint32.
  uint32_t isz = format == IndexFormat::Uint16 ? 2 : 4;
  if (offset % isz) return invalid("offset " + num(offset) + " is not a multiple of the index size " + num(isz));
  uint64_t sz = size.value_or(offset <= b.size ? b.size - offset : 0);
  if (!range_within(offset, sz, b.size)) return invalid("the range is past the end of buffer " + quoted(b.label));
  return sz;
}

// Covers the slots of one step mode, so a draw needs one call for its vertices and another for its
// instances. `extents` and `bound` are indexed by slot and must be at least as long as `layouts`.
Check vertex_range(std::span<const VertexBufferLayout> layouts, std::span<const uint64_t> extents,
                   std::span<const uint64_t> bound, uint64_t first, uint64_t count, VertexStepMode mode) {
  // An empty range reads nothing, so it passes whatever `first` is and however little is bound.
  if (count == 0) return {};
  for (size_t s = 0; s < layouts.size(); ++s) {
    const auto& vb = layouts[s];
    // A slot without attributes is never read, so it needs no buffer behind it.
    if (vb.step_mode != mode || vb.attributes.empty()) continue;
    const auto need = vertex_bytes(first, count, vb.array_stride, extents[s]);
    // The need may be too large for 64 bits. It then counts as more than any buffer has, and the
    // message says so instead of printing a wrapped number.
    if (!need.at_most(bound[s]))
      return invalid(std::string("the ") + (mode == VertexStepMode::Vertex ? "vertex" : "instance") + " range " +
                     num(first) + ".." + exact_sum(first, count) + " needs " +
                     (need.fits() ? num(*need.get()) : "more than " + num(UINT64_MAX)) +
                     " bytes of vertex buffer slot " + num(s) + ", which has " + num(bound[s]));
  }
  return {};
}

// Checks which positions of the index buffer a draw reads. The index values themselves are not
// looked at here.
Check index_range(std::optional<IndexFormat> strip_index_format, IndexFormat format, uint64_t index_buffer_size,
                  uint32_t first_index, uint32_t index_count) {
  // A pipeline without a strip index format accepts either index format.
  if (strip_index_format && *strip_index_format != format)
    return invalid("the index format differs from the pipeline's strip index format");
  // Used just for the message, where the division rounds down: 10 bytes hold 2 whole Uint32
  // indices.
  uint64_t isz = format == IndexFormat::Uint16 ? 2 : 4;
  if (!index_bytes(first_index, index_count, format).at_most(index_buffer_size))
    return invalid("indices " + num(first_index) + ".." + num(uint64_t(first_index) + index_count) +
                   " are past the end of the index buffer (" + num(index_buffer_size / isz) + " indices)");
  return {};
}

// The caller works out `bytes` for the arguments it will read. With 16 bytes in a buffer of 256,
// offset 240 fits and offset 244 does not.
Check indirect_range(const std::optional<BufferFacts>& buffer, uint64_t offset, uint64_t bytes) {
  if (!buffer || buffer->destroyed) return invalid("the indirect buffer is invalid or destroyed");
  const auto& b = *buffer;
  if (!contains(b.usage, BufferUsages::INDIRECT))
    return invalid("buffer " + quoted(b.label) + " lacks the INDIRECT usage");
  if (offset % 4) return invalid("the indirect offset " + num(offset) + " is not a multiple of 4");
  if (!range_within(offset, bytes, b.size))
    return invalid("the indirect range " + num(offset) + ".." + exact_sum(offset, bytes) +
                   " is past the end of buffer " + quoted(b.label) + " of size " + num(b.size));
  return {};
}

}  // namespace gpu::validation
