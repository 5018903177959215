// The WebGPU rules on render pipeline state.

#include <algorithm>

#include "gpu/text.hpp"
#include "gpu/validation.hpp"

namespace gpu::validation {
using detail::num;

namespace {

Check vertex_state(const VertexState& vs, const Limits& limits) {
  if (vs.buffers.size() > limits.max_vertex_buffers)
    return invalid(num(vs.buffers.size()) + " vertex buffers exceed the limit " + num(limits.max_vertex_buffers));
  // Declared outside the loop because a shader location must be unique across all vertex buffers,
  // not just within one.
  std::vector<uint32_t> locations;
  for (size_t i = 0; i < vs.buffers.size(); ++i) {
    const auto& vb = vs.buffers[i];
    std::string at = "vertex buffer " + num(i) + ": ";
    if (vb.array_stride > limits.max_vertex_buffer_array_stride) return invalid(at + "the stride exceeds the limit");
    // A stride of 0 passes here, and the check of attribute ends below then has no stride to hold
    // them to.
    if (vb.array_stride % 4) return invalid(at + "the stride " + num(vb.array_stride) + " is not a multiple of 4");
    for (const auto& a : vb.attributes) {
      uint64_t end = a.offset + vertex_format_size(a.format);
      // An attribute may end exactly at the stride. With a stride of 16, a 12-byte attribute fits
      // at offset 4, but at offset 8 it would end at 20.
      if (vb.array_stride && end > vb.array_stride)
        return invalid(at + "attribute at location " + num(a.shader_location) + " extends past the stride");
      // The alignment is the format's size, capped at 4: a 2-byte format may sit at offset 2,
      // while a 12-byte one needs a multiple of 4.
      if (a.offset % std::min<uint32_t>(4, vertex_format_size(a.format)))
        return invalid(at + "attribute offset " + num(a.offset) + " is misaligned");
      if (a.shader_location >= limits.max_vertex_attributes) return invalid(at + "shader location out of range");
      if (std::find(locations.begin(), locations.end(), a.shader_location) != locations.end())
        return invalid(at + "shader location " + num(a.shader_location) + " is used twice");
      locations.push_back(a.shader_location);
    }
  }
  return {};
}

Check primitive_state(const PrimitiveState& prim, Features features) {
  bool strip = prim.topology == PrimitiveTopology::LineStrip || prim.topology == PrimitiveTopology::TriangleStrip;
  // The reverse is allowed: a strip topology may leave the index format out. `index_range`
  // compares the format at draw time when there is one.
  if (prim.strip_index_format && !strip) return invalid("a strip index format needs a strip topology");
  if (prim.polygon_mode == PolygonMode::Line && !contains(features, Features::POLYGON_MODE_LINE))
    return invalid("line polygon mode needs the POLYGON_MODE_LINE feature");
  if (prim.polygon_mode == PolygonMode::Point && !contains(features, Features::POLYGON_MODE_POINT))
    return invalid("point polygon mode needs the POLYGON_MODE_POINT feature");
  if (prim.unclipped_depth && !contains(features, Features::DEPTH_CLIP_CONTROL))
    return invalid("unclipped depth needs the DEPTH_CLIP_CONTROL feature");
  // Refused whatever features the device has, unlike the modes above.
  if (prim.conservative) return invalid("conservative rasterisation is not supported");
  return {};
}

Check depth_stencil_state(const DepthStencilState& dss, const Caps& caps) {
  const auto& finfo = format_info(dss.format);
  if (!finfo.has_depth && !finfo.has_stencil)
    return invalid(std::string("format ") + finfo.name + " is not a depth-stencil format");
  if (!contains(caps.format(dss.format).allowed_usages, TextureUsages::RENDER_ATTACHMENT))
    return invalid(std::string("depth format ") + finfo.name + " is not renderable on this device");
  // Comparing with Always and not writing leaves depth unused, which is how a stencil-only format
  // gets through.
  if ((dss.depth_write_enabled || dss.depth_compare != CompareFunction::Always) && !finfo.has_depth)
    return invalid(std::string("format ") + finfo.name + " has no depth aspect to test or write");
  return {};
}

Check color_target(const ColorTargetState& t, size_t i, uint32_t samples, const Caps& caps) {
  std::string at = "colour target " + num(i) + ": ";
  const auto& finfo = format_info(t.format);
  const auto& ff = caps.format(t.format);
  if (finfo.has_depth || finfo.has_stencil || !contains(ff.allowed_usages, TextureUsages::RENDER_ATTACHMENT))
    return invalid(at + "format " + finfo.name + " is not a renderable colour format");
  // Single-sampled pipelines skip this query, since being renderable was settled above.
  if (samples > 1 && !ff.sample_count_supported(samples))
    return invalid(at + "format " + finfo.name + " does not support " + num(samples) + " samples");
  if (t.blend && !contains(ff.flags, TextureFormatFeatureFlags::BLENDABLE))
    return invalid(at + "format " + finfo.name + " is not blendable");
  // The argument order matters: this asks whether the mask is a subset of ALL. An empty mask
  // therefore passes.
  if (!contains(ColorWrites::ALL, t.write_mask)) return invalid(at + "the write mask has unknown bits");
  // Colour and alpha are checked separately, so one may use Min with factors One while the other
  // uses an ordinary operation with other factors.
  if (t.blend)
    for (auto* c : {&t.blend->color, &t.blend->alpha})
      if ((c->operation == BlendOperation::Min || c->operation == BlendOperation::Max) &&
          (c->src_factor != BlendFactor::One || c->dst_factor != BlendFactor::One))
        return invalid(at + "min and max blend operations need factors One");
  return {};
}

}  // namespace

// Runs the helpers above from vertex input to colour targets and returns the first error. The
// sample count is checked before the targets, because `color_target` asks the device about that
// count.
Check render_pipeline(const RenderPipelineDescriptor& desc, const Caps& caps) {
  if (auto r = vertex_state(desc.vertex, caps.limits); r.is_err()) return r;
  if (auto r = primitive_state(desc.primitive, caps.features); r.is_err()) return r;
  if (desc.depth_stencil)
    if (auto r = depth_stencil_state(*desc.depth_stencil, caps); r.is_err()) return r;
  const auto& ms = desc.multisample;
  // This admits the counts that can be named at all. Whether the device supports one is decided
  // per colour target, by its format.
  if (ms.count != 1 && ms.count != 2 && ms.count != 4 && ms.count != 8 && ms.count != 16)
    return invalid("sample count " + num(ms.count) + " is invalid");
  bool any_color = false;
  if (desc.fragment) {
    if (desc.fragment->targets.size() > caps.limits.max_color_attachments) return invalid("too many colour targets");
    for (size_t i = 0; i < desc.fragment->targets.size(); ++i) {
      const auto& t = desc.fragment->targets[i];
      // An empty target is allowed and keeps its slot number. It does not count as a colour output
      // below.
      if (!t) continue;
      if (auto r = color_target(*t, i, ms.count, caps); r.is_err()) return r;
      any_color = true;
    }
  }
  // A fragment stage whose targets are all empty is treated like no fragment stage. Either is fine
  // with a depth-stencil state, as in a depth-only pipeline.
  if (!desc.depth_stencil && !any_color)
    return invalid("a pipeline needs at least one colour target or a depth-stencil state");
  return {};
}

}  // namespace gpu::validation
