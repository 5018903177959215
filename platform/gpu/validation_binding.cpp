// The WebGPU rules on bind group layouts, bind groups and binding them with dynamic offsets.

#include <algorithm>

#include "gpu/text.hpp"
#include "gpu/validation.hpp"

namespace gpu::validation {
using detail::exact_sum;
using detail::num;
using detail::quoted;
using detail::view_dim_name;
using quorvel_utils::CheckedU64;
using quorvel_utils::range_within;

// Works through the entries once and returns at the first broken rule, so the error names a single
// binding. A default Check at the end means the layout passed. The two rules on dynamic buffers
// concern the layout as a whole and are tested after the loop, from counts the loop gathers.
Check bind_group_layout(std::span<const BindGroupLayoutEntry> entries, const Caps& caps) {
  // This bounds the number of entries. The binding numbers are bounded separately in the loop,
  // since one entry numbered 5000 would pass here.
  if (entries.size() > caps.limits.max_bindings_per_bind_group) return invalid("too many bindings");
  uint32_t dyn_uniform = 0, dyn_storage = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    std::string at = "binding " + num(e.binding) + ": ";
    // Just the neighbouring entry is compared, so the caller must pass the entries sorted by
    // binding number. With the order 0, 1, 0 the second 0 would not be seen here.
    if (i > 0 && entries[i - 1].binding == e.binding) return invalid(at + "declared twice");
    if (e.binding >= caps.limits.max_bindings_per_bind_group)
      return invalid(at + "binding numbers must be below the limit " + num(caps.limits.max_bindings_per_bind_group));
    if (!contains(ShaderStages::VERTEX | ShaderStages::FRAGMENT | ShaderStages::COMPUTE, e.visibility))
      return invalid(at + "visibility has unknown stages");
    // An absent count means a single binding, while a count of 1 is still a binding array and
    // needs the feature.
    if (e.count) {
      if (!contains(caps.features, Features::TEXTURE_BINDING_ARRAY))
        return invalid(at + "binding arrays need the TEXTURE_BINDING_ARRAY feature");
      if (*e.count == 0) return invalid(at + "a binding array cannot be empty");
    }
    // Anything that is not Uniform counts towards the storage total, whichever storage type it
    // has. An entry adds one here whatever its count is.
    if (e.kind == BindingKind::Buffer && e.buffer.has_dynamic_offset)
      (e.buffer.type == BufferBindingType::Uniform ? dyn_uniform : dyn_storage)++;
    if (e.kind == BindingKind::Buffer && e.buffer.type == BufferBindingType::Storage &&
        contains(e.visibility, ShaderStages::VERTEX) && !caps.vertex_storage_writes)
      return invalid(at + "a writable storage buffer cannot be visible to the vertex stage on this device");
    if (e.kind == BindingKind::StorageTexture) {
      // The device's own capabilities for the format decide, so the same layout can pass on one
      // device and fail on another.
      if (!contains(caps.format(e.storage_texture.format).allowed_usages, TextureUsages::STORAGE_BINDING))
        return invalid(at + "format " + format_info(e.storage_texture.format).name + " cannot be a storage texture");
      if (e.storage_texture.view_dimension == TextureViewDimension::Cube ||
          e.storage_texture.view_dimension == TextureViewDimension::CubeArray)
        return invalid(at + "storage textures cannot be cube views");
    }
    if (e.kind == BindingKind::Texture && e.texture.multisampled &&
        e.texture.view_dimension != TextureViewDimension::D2)
      return invalid(at + "multisampled textures must be 2d");
    // The unfilterable float type stays open to multisampled textures, and sampled_view lets a
    // float format bind to it.
    if (e.kind == BindingKind::Texture && e.texture.multisampled && e.texture.sample_type == TextureSampleType::Float)
      return invalid(at + "multisampled textures cannot have a filterable float sample type");
  }
  if (dyn_uniform > caps.limits.max_dynamic_uniform_buffers_per_pipeline_layout)
    return invalid("too many dynamic uniform buffers");
  if (dyn_storage > caps.limits.max_dynamic_storage_buffers_per_pipeline_layout)
    return invalid("too many dynamic storage buffers");
  return {};
}

namespace {

// Checks one buffer against its layout entry. The order matters: the offset is proved to lie
// inside the buffer before the default size is derived from it, and the size is settled before the
// minimum, the maximum and the multiple of 4 are tested against it.
Check buffer_entry(const BindGroupLayoutEntry& le, const BindingFacts& res, const std::string& at, const Caps& caps) {
  if (res.kind != BindingFacts::Kind::Buffer) return invalid(at + "the layout expects a buffer");
  if (!res.buffer) return invalid(at + "the buffer is invalid");
  const auto& buf = *res.buffer;
  const auto& limits = caps.limits;
  // One flag picks the needed usage, the offset alignment and the size limit, so both storage
  // types share the STORAGE rules.
  bool uniform = le.buffer.type == BufferBindingType::Uniform;
  BufferUsages need = uniform ? BufferUsages::UNIFORM : BufferUsages::STORAGE;
  if (!contains(buf.usage, need))
    return invalid(at + "buffer " + quoted(buf.label) + " lacks the " + (uniform ? "UNIFORM" : "STORAGE") + " usage");
  uint32_t align = uniform ? limits.min_uniform_buffer_offset_alignment : limits.min_storage_buffer_offset_alignment;
  if (res.offset % align) return invalid(at + "offset " + num(res.offset) + " is not a multiple of " + num(align));
  // A size of 0 turns this into a plain test that offset is at most buf.size. It has to come
  // before the subtraction below, which would otherwise wrap round to a huge unsigned size.
  if (!range_within(res.offset, 0, buf.size))
    return invalid(at + "offset " + num(res.offset) + " is beyond the end of buffer " + quoted(buf.label));
  // Without a given size the binding runs to the end of the buffer: offset 256 in a buffer of 1024
  // bytes gives 768. An offset equal to the buffer size passes the test above, gives 0 here and is
  // refused next.
  uint64_t size = res.size.value_or(buf.size - res.offset);
  if (size == 0) return invalid(at + "the binding size is zero");
  if (!range_within(res.offset, size, buf.size))
    return invalid(at + "range " + num(res.offset) + ".." + exact_sum(res.offset, size) + " does not fit buffer " +
                   quoted(buf.label) + " of size " + num(buf.size));
  // A minimum of 0 in the layout means that none was stated, and this test is then skipped.
  if (le.buffer.min_binding_size && size < le.buffer.min_binding_size)
    return invalid(at + "binding size " + num(size) + " is smaller than the minimum " +
                   num(le.buffer.min_binding_size));
  uint64_t max = uniform ? limits.max_uniform_buffer_binding_size : limits.max_storage_buffer_binding_size;
  if (size > max) return invalid(at + "binding size " + num(size) + " exceeds the limit " + num(max));
  if (!uniform && size % 4) return invalid(at + "a storage binding size must be a multiple of 4");
  return {};
}

Check sampler_entry(const BindGroupLayoutEntry& le, const BindingFacts& res, const std::string& at) {
  if (res.kind != BindingFacts::Kind::Samplers) return invalid(at + "the layout expects a sampler");
  const auto& list = res.samplers;
  // Without a count the list must hold exactly one sampler. With a count of 4, lists of 1 to 4
  // samplers pass, while an empty list or one of 5 is refused.
  if (list.size() != le.count.value_or(1) && !(le.count && list.size() <= *le.count && !list.empty()))
    return invalid(at + "wrong number of samplers");
  if (!le.count && list.size() != 1) return invalid(at + "the layout expects one sampler");
  for (const auto& s : list) {
    if (!s) return invalid(at + "the sampler is invalid");
    switch (le.sampler.type) {
      case SamplerBindingType::Comparison:
        if (!s->comparison) return invalid(at + "the layout expects a comparison sampler");
        break;
      // A sampler that does not filter is accepted here too; just comparison samplers are refused.
      // The non-filtering case below is the stricter one.
      case SamplerBindingType::Filtering:
        if (s->comparison) return invalid(at + "a comparison sampler cannot be bound as a filtering sampler");
        break;
      case SamplerBindingType::NonFiltering:
        if (s->comparison) return invalid(at + "a comparison sampler cannot be bound as a non-filtering sampler");
        if (s->filtering)
          return invalid(at + "the layout expects a non-filtering sampler but sampler " + quoted(s->label) +
                         " filters");
        break;
    }
  }
  return {};
}

// Compares a view with a sampled texture entry. It works out the sample type the view offers from
// its format, its aspect and the device, then asks whether the layout's type can be served by it.
// It reads vi.texture without a test, so the view must carry its texture.
Check sampled_view(const BindGroupLayoutEntry& le, const ViewFacts& vi, const std::string& at, const Caps& caps) {
  const auto& td = *vi.texture;
  const auto& finfo = format_info(vi.format);
  if (!contains(td.usage, TextureUsages::TEXTURE_BINDING))
    return invalid(at + "texture " + quoted(td.label) + " lacks the TEXTURE_BINDING usage");
  if (vi.dimension != le.texture.view_dimension)
    return invalid(at + "the view dimension is " + view_dim_name(vi.dimension) + " but the layout expects " +
                   view_dim_name(le.texture.view_dimension));
  // Both sides must agree: a texture with 4 samples needs a multisampled entry, and one with a
  // single sample must not have one.
  if ((td.sample_count > 1) != le.texture.multisampled)
    return invalid(at + (le.texture.multisampled ? "the layout expects a multisampled texture"
                                                 : "the layout expects a single-sampled texture"));
  // Which sample types the view offers.
  TextureSampleType st = finfo.sample_type;
  // Stencil values are read as unsigned integers. That holds when the view selects stencil from a
  // combined format, and when the format has no depth at all, whatever the aspect.
  if (finfo.has_stencil && (vi.aspect == TextureAspect::StencilOnly || !finfo.has_depth)) st = TextureSampleType::Uint;
  bool filterable = contains(caps.format(vi.format).flags, TextureFormatFeatureFlags::FILTERABLE);
  // Raising the type to Float takes both the device feature and the FILTERABLE flag of this
  // format. Otherwise the type stays unfilterable and a Float entry refuses it.
  if (st == TextureSampleType::UnfilterableFloat && contains(caps.features, Features::FLOAT32_FILTERABLE) && filterable)
    st = TextureSampleType::Float;
  auto want = le.texture.sample_type;
  // The match goes one way. A Float or Depth view may serve an UnfilterableFloat entry, but an
  // unfilterable view cannot serve a Float entry, because the shader could then sample it with a
  // filtering sampler.
  bool ok = st == want || (st == TextureSampleType::Float && want == TextureSampleType::UnfilterableFloat) ||
            (st == TextureSampleType::Depth && (want == TextureSampleType::UnfilterableFloat));
  if (!ok) return invalid(at + "the sample type of format " + finfo.name + " does not match the layout");
  // With the aspect All a combined format would offer two sample types at once, so a view of it
  // passes just when it picks depth or stencil.
  if (finfo.has_depth && finfo.has_stencil && vi.aspect == TextureAspect::All)
    return invalid(at + "a depth-stencil view must select one aspect to be sampled");
  return {};
}

Check storage_view(const BindGroupLayoutEntry& le, const ViewFacts& vi, const std::string& at) {
  const auto& td = *vi.texture;
  if (!contains(td.usage, TextureUsages::STORAGE_BINDING))
    return invalid(at + "texture " + quoted(td.label) + " lacks the STORAGE_BINDING usage");
  // The format must be equal to the layout's, unlike in sampled_view, where formats match through
  // their sample type.
  if (vi.format != le.storage_texture.format)
    return invalid(at + std::string("the view format ") + format_info(vi.format).name + " differs from the layout's " +
                   format_info(le.storage_texture.format).name);
  if (vi.dimension != le.storage_texture.view_dimension)
    return invalid(at + "the view dimension does not match the layout");
  if (vi.mip_count != 1) return invalid(at + "a storage texture view must have one mip level");
  return {};
}

// Serves both texture kinds: it checks the number of views first, then hands each one to
// sampled_view or storage_view. Null views are refused before the call, as both helpers take a
// reference.
Check view_entry(const BindGroupLayoutEntry& le, const BindingFacts& res, const std::string& at, const Caps& caps) {
  if (res.kind != BindingFacts::Kind::Views) return invalid(at + "the layout expects a texture view");
  const auto& list = res.views;
  if (!le.count && list.size() != 1) return invalid(at + "the layout expects one texture view");
  // An array may be filled in part, but not left empty: a count of 8 takes 1 to 8 views.
  if (le.count && (list.empty() || list.size() > *le.count)) return invalid(at + "wrong number of texture views");
  for (const auto& v : list) {
    if (!v) return invalid(at + "the texture view is invalid");
    auto r = le.kind == BindingKind::Texture ? sampled_view(le, *v, at, caps) : storage_view(le, *v, at);
    if (r.is_err()) return r;
  }
  return {};
}

}  // namespace

// Destroyed buffers and textures bind: only a submission that uses the group refuses them.
Check bind_group(std::span<const BindGroupLayoutEntry> layout, std::span<const BindingFacts> entries,
                 const Caps& caps) {
  // Equal counts matter for the loop below. If the layout's binding numbers are distinct and each
  // finds exactly one entry, no entry can be left over. Layout 0, 1 with entries 0, 2 passes this
  // test and fails at binding 1.
  if (entries.size() != layout.size())
    return invalid("it has " + num(entries.size()) + " entries but its layout has " + num(layout.size()));
  for (const auto& le : layout) {
    std::string at = "binding " + num(le.binding) + ": ";
    auto same = [&](const BindingFacts& x) { return x.binding == le.binding; };
    // Entries are looked up by binding number, so they may come in another order than the layout.
    auto it = std::find_if(entries.begin(), entries.end(), same);
    if (it == entries.end()) return invalid(at + "no entry for this layout binding");
    if (std::count_if(entries.begin(), entries.end(), same) > 1) return invalid(at + "bound twice");
    Check r = {};
    switch (le.kind) {
      case BindingKind::Buffer: r = buffer_entry(le, *it, at, caps); break;
      case BindingKind::Sampler: r = sampler_entry(le, *it, at); break;
      case BindingKind::Texture:
      case BindingKind::StorageTexture: r = view_entry(le, *it, at, caps); break;
    }
    if (r.is_err()) return r;
  }
  return {};
}

// Checks what is known when a group is set: its index and the dynamic offsets. Offsets are paired
// with the dynamic bindings by position, so the order of the dynamic span decides which buffer an
// offset moves.
Check bind_group_use(uint32_t index, std::optional<std::span<const DynamicBinding>> dynamic,
                     std::span<const uint32_t> offsets, const Limits& limits) {
  if (index >= limits.max_bind_groups)
    return invalid("bind group index " + num(index) + " exceeds the limit " + num(limits.max_bind_groups));
  // An absent span marks an invalid group. A valid group without dynamic bindings passes an empty
  // span and then takes no offsets.
  if (!dynamic) return invalid("bind group " + num(index) + " is invalid");
  if (offsets.size() != dynamic->size())
    return invalid("bind group " + num(index) + " has " + num(dynamic->size()) + " dynamic bindings but " +
                   num(offsets.size()) + " dynamic offsets were given");
  for (size_t i = 0; i < offsets.size(); ++i) {
    const auto& dyn = (*dynamic)[i];
    uint32_t align =
        dyn.storage ? limits.min_storage_buffer_offset_alignment : limits.min_uniform_buffer_offset_alignment;
    if (offsets[i] % align)
      return invalid("dynamic offset " + num(offsets[i]) + " of bind group " + num(index) + " is not a multiple of " +
                     num(align));
    // The dynamic offset is added to the offset fixed in the bind group. With offset 0, size 256
    // and a buffer of 1024 bytes, a dynamic offset of 768 ends at 1024 and passes, while 1024 ends
    // at 1280 and is refused. Checked arithmetic keeps a sum past 64 bits from wrapping to a small
    // number.
    if (!(CheckedU64(dyn.offset) + CheckedU64(offsets[i]) + CheckedU64(dyn.size)).at_most(dyn.buffer_size))
      return invalid("dynamic offset " + num(offsets[i]) + " of bind group " + num(index) +
                     " puts the binding (offset " + num(dyn.offset) + ", size " + num(dyn.size) +
                     ") past the end of its buffer of size " + num(dyn.buffer_size));
  }
  return {};
}

}  // namespace gpu::validation
