// The WebGPU rules on object descriptors, over the device's features and limits only.

#include "gpu/validation.hpp"

#include <algorithm>
#include <bit>

#include "gpu/text.hpp"

namespace gpu::detail {
// The table is indexed by the enum's numeric value, so its order must match the declaration order
// of TextureViewDimension. A new enumerator needs its name at the same position, or the lookup
// reads the wrong entry or runs past the end.
const char* view_dim_name(TextureViewDimension d) {
  static const char* names[] = {"D1", "D2", "D2Array", "Cube", "CubeArray", "D3"};
  return names[static_cast<int>(d)];
}
}  // namespace gpu::detail

namespace gpu::validation {
using detail::num;
using detail::quoted;
using quorvel_utils::range_within;

// The single way a rule in this file reports failure: each check returns at the first broken rule,
// so the order of tests decides which message the caller sees. The message is taken by value and
// moved into the error.
quorvel_utils::Err<Error> invalid(std::string message) {
  return quorvel_utils::Err(Error{ErrorFilter::Validation, std::move(message)});
}

// Each halving rounds down and stops at 1: a 2D texture of 5x3 has 2x1 at level 1 and 1x1 at level
// 2. Array layers are not halved; only the depth of a D3 texture is. `level` must be below 32,
// since shifting a uint32_t by its full width is undefined; the mip count accepted by
// texture_descriptor keeps valid levels within 0..31.
Extent3d mip_extent(const TextureDescriptor& desc, uint32_t level) {
  Extent3d s = desc.size;
  s.width = std::max(1u, s.width >> level);
  if (desc.dimension != TextureDimension::D1) s.height = std::max(1u, s.height >> level);
  if (desc.dimension == TextureDimension::D3) s.depth_or_array_layers = std::max(1u, s.depth_or_array_layers >> level);
  return s;
}

Check buffer_descriptor(const BufferDescriptor& desc, Features features, const Limits& limits) {
  constexpr auto all = static_cast<BufferUsages>(0x3FF);
  if (!any(desc.usage)) return invalid("usage must not be empty");
  // contains(all, usage) asks whether every bit of usage lies in `all`, so a new usage flag
  // outside the mask is refused until the mask grows.
  if (!contains(all, desc.usage)) return invalid("usage has unknown bits");
  bool map_read = contains(desc.usage, BufferUsages::MAP_READ),
       map_write = contains(desc.usage, BufferUsages::MAP_WRITE);
  if (map_read && map_write) return invalid("usage cannot contain both MAP_READ and MAP_WRITE");
  // The feature lifts only the pairing restrictions below. MAP_READ together with MAP_WRITE is
  // refused either way, which is why that test comes first.
  if (!contains(features, Features::MAPPABLE_PRIMARY_BUFFERS)) {
    if (map_read && any(desc.usage & ~(BufferUsages::MAP_READ | BufferUsages::COPY_DST)))
      return invalid("MAP_READ may only be combined with COPY_DST");
    if (map_write && any(desc.usage & ~(BufferUsages::MAP_WRITE | BufferUsages::COPY_SRC)))
      return invalid("MAP_WRITE may only be combined with COPY_SRC");
  }
  if (desc.size > limits.max_buffer_size)
    return invalid("size " + std::to_string(desc.size) + " exceeds the limit max_buffer_size " +
                   std::to_string(limits.max_buffer_size));
  // Size 0 passes, being a multiple of 4; 6 is refused here but allowed when the buffer is not
  // mapped at creation.
  if (desc.mapped_at_creation && desc.size % 4 != 0)
    return invalid("a buffer mapped at creation must have a size that is a multiple of 4, not " +
                   std::to_string(desc.size));
  return {};
}

Check texture_descriptor(const TextureDescriptor& desc, const TextureFormatFeatures& ff, Features features,
                         const Limits& limits) {
  const auto& info = format_info(desc.format);
  // The missing feature is tested before general support so that the caller hears the more
  // specific reason.
  if (!contains(features, info.required_feature))
    return invalid(std::string("format ") + info.name + " needs a feature the device was not created with");
  if (!ff.supported()) return invalid(std::string("format ") + info.name + " is not supported by the device");
  if (!any(desc.usage)) return invalid("usage must not be empty");
  // The requested usage must be a subset of what the device allows for this format; one extra bit
  // is enough to refuse it.
  if (!contains(ff.allowed_usages, desc.usage))
    return invalid(std::string("format ") + info.name + " does not support the requested usage");
  const auto& sz = desc.size;
  if (sz.width == 0 || sz.height == 0 || sz.depth_or_array_layers == 0) return invalid("size must not be zero");
  if (desc.dimension == TextureDimension::D1 && (sz.height != 1 || sz.depth_or_array_layers != 1))
    return invalid("a 1d texture must have height and depth 1");
  uint32_t max_dim = desc.dimension == TextureDimension::D1   ? limits.max_texture_dimension_1d
                     : desc.dimension == TextureDimension::D2 ? limits.max_texture_dimension_2d
                                                              : limits.max_texture_dimension_3d;
  // Depth counts against the dimension limit only for D3. For D2 the third component is a layer
  // count, with its own limit tested next.
  if (sz.width > max_dim || sz.height > max_dim ||
      (desc.dimension == TextureDimension::D3 && sz.depth_or_array_layers > max_dim))
    return invalid("size exceeds the texture dimension limit " + std::to_string(max_dim));
  if (desc.dimension == TextureDimension::D2 && sz.depth_or_array_layers > limits.max_texture_array_layers)
    return invalid("array layers exceed the limit " + std::to_string(limits.max_texture_array_layers));
  // Only the base level must be made of whole blocks. With 4x4 blocks, 8x8 passes and 10x8 does
  // not.
  if (sz.width % info.block_width || sz.height % info.block_height)
    return invalid("size is not a multiple of the format's block size");
  // The longest side that shrinks decides the length of the chain: 256x64 gives bit_width(256) = 9
  // levels, from 256 down to 1. Layers of a D2 texture are left out because mips do not halve
  // them. The size is already known to be nonzero, so the result is at least 1.
  uint32_t max_mips = 1;
  {
    uint32_t m = std::max(sz.width, desc.dimension == TextureDimension::D1 ? 1u : sz.height);
    if (desc.dimension == TextureDimension::D3) m = std::max(m, sz.depth_or_array_layers);
    max_mips = static_cast<uint32_t>(std::bit_width(m));  // no shift of 32 for sizes of 2^31 and more
  }
  if (desc.mip_level_count == 0 || desc.mip_level_count > max_mips)
    return invalid("mip level count " + std::to_string(desc.mip_level_count) + " is out of range 1.." +
                   std::to_string(max_mips));
  // A count of 1 skips the format query and all the multisample restrictions.
  if (desc.sample_count != 1) {
    if (!ff.sample_count_supported(desc.sample_count))
      return invalid("sample count " + std::to_string(desc.sample_count) + " is not supported for format " + info.name);
    if (desc.dimension != TextureDimension::D2 || desc.mip_level_count != 1 || sz.depth_or_array_layers != 1)
      return invalid("a multisampled texture must be 2d with one mip level and one layer");
    if (contains(desc.usage, TextureUsages::STORAGE_BINDING))
      return invalid("a multisampled texture cannot be a storage texture");
    if (!contains(desc.usage, TextureUsages::RENDER_ATTACHMENT))
      return invalid("a multisampled texture must be a render attachment");
  }
  // Formats are compared with their sRGB suffix removed, so a view may differ from the texture in
  // sRGB encoding but in nothing else. Listing the texture's own format is harmless.
  for (auto vf : desc.view_formats)
    if (remove_srgb_suffix(vf) != remove_srgb_suffix(desc.format))
      return invalid(std::string("view format ") + format_info(vf).name + " is not compatible with " + info.name);
  if (info.is_compressed && desc.dimension != TextureDimension::D2)
    return invalid("compressed formats need 2d textures");

  return {};
}

Checked<ResolvedView> texture_view(const TextureDescriptor& td, const TextureViewDescriptor& vd) {
  ResolvedView v;
  v.format = vd.format.value_or(td.format);
  // The texture's own format is accepted without being listed in view_formats.
  if (v.format != td.format &&
      std::find(td.view_formats.begin(), td.view_formats.end(), v.format) == td.view_formats.end())
    return invalid(std::string("format ") + format_info(v.format).name + " is not among the texture's view formats");
  // Depth slices are not array layers: a D3 texture 64 deep counts as one layer, so base layer 1
  // is refused on it.
  uint32_t layers = td.dimension == TextureDimension::D3 ? 1 : td.size.depth_or_array_layers;
  TextureViewDimension dim;
  if (vd.dimension)
    dim = *vd.dimension;
  else if (td.dimension == TextureDimension::D1)
    dim = TextureViewDimension::D1;
  else if (td.dimension == TextureDimension::D3)
    dim = TextureViewDimension::D3;
  else {
    // This runs before the base layer is range-checked, and the guard keeps the subtraction from
    // wrapping. A D2 texture with one layer left, or an explicit count of 1, defaults to a D2
    // view; otherwise it becomes D2Array. A base past the end gives 0 remaining and is refused
    // further down.
    uint32_t remaining = vd.base_array_layer < layers ? layers - vd.base_array_layer : 0;
    dim = vd.array_layer_count.value_or(remaining) == 1 ? TextureViewDimension::D2 : TextureViewDimension::D2Array;
  }
  v.dimension = dim;
  // Must precede the default count below, whose subtraction would wrap for a base beyond the last
  // level.
  if (vd.base_mip_level >= td.mip_level_count) return invalid("base mip level is out of range");
  v.base_mip = vd.base_mip_level;
  v.mip_count = vd.mip_level_count.value_or(td.mip_level_count - vd.base_mip_level);
  if (v.mip_count == 0 || !range_within(v.base_mip, v.mip_count, td.mip_level_count))
    return invalid("mip level range is out of range");
  if (vd.base_array_layer >= layers) return invalid("base array layer is out of range");
  v.base_layer = vd.base_array_layer;
  // Only the array dimensions default to all the remaining layers. A Cube always defaults to 6, so
  // on 8 layers with base 4 it asks for layers 4..10 and fails the range test.
  uint32_t default_layers =
      dim == TextureViewDimension::Cube ? 6
      : (dim == TextureViewDimension::D2 || dim == TextureViewDimension::D1 || dim == TextureViewDimension::D3)
          ? 1
          : layers - vd.base_array_layer;
  v.layer_count = vd.array_layer_count.value_or(default_layers);
  if (v.layer_count == 0 || !range_within(v.base_layer, v.layer_count, layers))
    return invalid("array layer range is out of range");
  bool dim_ok = false;
  // The layer count is final here, so explicit and default counts meet the same rules. A CubeArray
  // from base 6 of 18 layers takes 12 and passes; from base 0 of 10 layers it takes 10, not a
  // multiple of 6, and is refused. Cube faces must be square.
  switch (dim) {
    case TextureViewDimension::D1: dim_ok = td.dimension == TextureDimension::D1 && v.layer_count == 1; break;
    case TextureViewDimension::D2: dim_ok = td.dimension == TextureDimension::D2 && v.layer_count == 1; break;
    case TextureViewDimension::D2Array: dim_ok = td.dimension == TextureDimension::D2; break;
    case TextureViewDimension::Cube:
      dim_ok = td.dimension == TextureDimension::D2 && v.layer_count == 6 && td.size.width == td.size.height;
      break;
    case TextureViewDimension::CubeArray:
      dim_ok = td.dimension == TextureDimension::D2 && v.layer_count % 6 == 0 && td.size.width == td.size.height;
      break;
    case TextureViewDimension::D3: dim_ok = td.dimension == TextureDimension::D3; break;
  }
  if (!dim_ok)
    return invalid(std::string("dimension ") + detail::view_dim_name(dim) + " does not fit the texture (" +
                   num(v.layer_count) + " layers)");
  return v;
}

Check sampler_descriptor(const SamplerDescriptor& desc, Features features) {
  // Equal clamps are allowed and pin sampling to one level of detail.
  if (desc.lod_min_clamp < 0 || desc.lod_max_clamp < desc.lod_min_clamp)
    return invalid("the LOD clamp range is invalid");
  if (desc.anisotropy_clamp == 0) return invalid("anisotropy clamp must be at least 1");
  // A clamp of 1 means no anisotropy, so it leaves the filters free.
  if (desc.anisotropy_clamp > 1 && (desc.mag_filter != FilterMode::Linear || desc.min_filter != FilterMode::Linear ||
                                    desc.mipmap_filter != FilterMode::Linear))
    return invalid("anisotropic filtering needs linear filters");
  bool border = desc.address_mode_u == AddressMode::ClampToBorder ||
                desc.address_mode_v == AddressMode::ClampToBorder || desc.address_mode_w == AddressMode::ClampToBorder;
  // One border address mode on any axis is enough to need a feature, and either of the two
  // features satisfies it, hence intersects and not contains.
  if (border && !intersects(features, Features::ADDRESS_MODE_CLAMP_TO_BORDER | Features::ADDRESS_MODE_CLAMP_TO_ZERO))
    return invalid("clamp-to-border needs the ADDRESS_MODE_CLAMP_TO_BORDER feature");
  return {};
}

Check query_set_descriptor(const QuerySetDescriptor& desc, Features features) {
  if (desc.count == 0 || desc.count > 4096)
    return invalid("count " + std::to_string(desc.count) + " is out of range 1..4096");
  if (desc.type == QueryType::Timestamp && !contains(features, Features::TIMESTAMP_QUERY))
    return invalid("timestamp queries need the TIMESTAMP_QUERY feature");
  if (desc.type == QueryType::PipelineStatistics) {
    if (!contains(features, Features::PIPELINE_STATISTICS_QUERY))
      return invalid("pipeline statistics queries need the PIPELINE_STATISTICS_QUERY feature");
    if (desc.pipeline_statistics.empty()) return invalid("a pipeline statistics query set counts no statistic");
    // Each statistic is compared with those before it, so the error comes at the second
    // occurrence. The list is tiny, which makes the quadratic scan cheap.
    for (size_t i = 0; i < desc.pipeline_statistics.size(); ++i)
      for (size_t j = 0; j < i; ++j)
        if (desc.pipeline_statistics[i] == desc.pipeline_statistics[j])
          return invalid("pipeline statistic " + num(size_t(desc.pipeline_statistics[i])) + " is counted twice");
  } else if (!desc.pipeline_statistics.empty()) {
    // A statistics list on another query type is refused rather than ignored.
    return invalid("only pipeline statistics query sets count pipeline statistics");
  }
  return {};
}

Check pipeline_layout(const PipelineLayoutDescriptor& desc, Features features, const Limits& limits) {
  if (desc.bind_group_layouts.size() > limits.max_bind_groups)
    return invalid(num(desc.bind_group_layouts.size()) + " bind group layouts exceed the limit " +
                   num(limits.max_bind_groups));
  for (size_t i = 0; i < desc.bind_group_layouts.size(); ++i)
    if (!desc.bind_group_layouts[i].valid()) return invalid("bind group layout " + num(i) + " is invalid");
  for (auto& r : desc.push_constant_ranges) {
    // Tested per range, so a layout without push constant ranges needs no feature.
    if (!contains(features, Features::PUSH_CONSTANTS)) return invalid("push constants need the PUSH_CONSTANTS feature");
    // Ranges are half-open byte ranges: 0..16 is valid if the limit is at least 16, while 8..8 is
    // empty and 2..8 is misaligned. Bounding `end` and requiring start < end bounds `start` as
    // well.
    if (r.end > limits.max_push_constant_size || r.start >= r.end || r.start % 4 || r.end % 4)
      return invalid("push constant range " + num(r.start) + ".." + num(r.end) + " is invalid");
  }
  return {};
}

}  // namespace gpu::validation
