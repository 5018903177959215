/*
 * Answers questions about formats and limits from fixed data, and builds common binding and blend
 * descriptions. Format queries go through one table indexed by the enum's value, so enum order,
 * table order and the arithmetic on ASTC formats must change together. Limits are compared and
 * merged through two field lists, one for maximums and one for minimums, each expanded with a
 * different `X` macro. The remaining functions are plain switches, flag tests and constructors
 * that share no mutable state.
 */
#include <algorithm>

#include "gpu/types.hpp"

namespace gpu {
namespace {

using F = TextureFormat;
using S = TextureSampleType;
constexpr Features BC = Features::TEXTURE_COMPRESSION_BC;
constexpr Features ETC = Features::TEXTURE_COMPRESSION_ETC2;
constexpr Features ASTC = Features::TEXTURE_COMPRESSION_ASTC;
constexpr Features ASTC_HDR = Features::TEXTURE_COMPRESSION_ASTC_HDR;
constexpr Features NORM16 = Features::TEXTURE_FORMAT_16BIT_NORM;

// name, block w, h, copy size, components, depth, stencil, srgb, compressed, sample type, feature
#define PLAIN(n, size, comps, st)                                \
  {                                                              \
#n, 1, 1, size, comps, false, false, false, false, S::st, {} \
  }
// Same as `PLAIN`, but the format names a feature it depends on instead of an empty set.
#define PLAINF(n, size, comps, st, feat) \
  { #n, 1, 1, size, comps, false, false, false, false, S::st, feat }
#define SRGB(n, size, comps)                                       \
  {                                                                \
#n, 1, 1, size, comps, false, false, true, false, S::Float, {} \
  }
// For compressed formats the size is bytes per block, not per texel: Bc1RgbaUnorm stores 4 x 4 =
// 16 texels in 8 bytes, half a byte each.
#define BLOCK(n, w, h, size, comps, srgb, feat) \
  { #n, w, h, size, comps, false, false, srgb, true, S::Float, feat }
// Each footprint expands to three neighbouring rows: Unorm, UnormSrgb, Hdr. `is_astc_unorm` and
// the sRGB conversions count on this order and on the group size of three.
#define ASTC3(w, h)                                                                                                \
  BLOCK(Astc##w##x##h##Unorm, w, h, 16, 4, false, ASTC), BLOCK(Astc##w##x##h##UnormSrgb, w, h, 16, 4, true, ASTC), \
      BLOCK(Astc##w##x##h##Hdr, w, h, 16, 4, false, ASTC_HDR)

// A row's position is the numeric value of its `TextureFormat`, so rows must follow the enum's
// order. A copy size of 0 marks a format with no single size for the whole texel.
const FormatInfo kFormats[] = {
    PLAIN(R8Unorm, 1, 1, Float),
    PLAIN(R8Snorm, 1, 1, Float),
    PLAIN(R8Uint, 1, 1, Uint),
    PLAIN(R8Sint, 1, 1, Sint),
    PLAIN(R16Uint, 2, 1, Uint),
    PLAIN(R16Sint, 2, 1, Sint),
    PLAINF(R16Unorm, 2, 1, Float, NORM16),
    PLAINF(R16Snorm, 2, 1, Float, NORM16),
    PLAIN(R16Float, 2, 1, Float),
    PLAIN(Rg8Unorm, 2, 2, Float),
    PLAIN(Rg8Snorm, 2, 2, Float),
    PLAIN(Rg8Uint, 2, 2, Uint),
    PLAIN(Rg8Sint, 2, 2, Sint),
    PLAIN(R32Uint, 4, 1, Uint),
    PLAIN(R32Sint, 4, 1, Sint),
    PLAIN(R32Float, 4, 1, UnfilterableFloat),
    PLAIN(Rg16Uint, 4, 2, Uint),
    PLAIN(Rg16Sint, 4, 2, Sint),
    PLAINF(Rg16Unorm, 4, 2, Float, NORM16),
    PLAINF(Rg16Snorm, 4, 2, Float, NORM16),
    PLAIN(Rg16Float, 4, 2, Float),
    PLAIN(Rgba8Unorm, 4, 4, Float),
    SRGB(Rgba8UnormSrgb, 4, 4),
    PLAIN(Rgba8Snorm, 4, 4, Float),
    PLAIN(Rgba8Uint, 4, 4, Uint),
    PLAIN(Rgba8Sint, 4, 4, Sint),
    PLAIN(Bgra8Unorm, 4, 4, Float),
    SRGB(Bgra8UnormSrgb, 4, 4),
    PLAIN(Rgb9e5Ufloat, 4, 3, Float),
    PLAIN(Rgb10a2Uint, 4, 4, Uint),
    PLAIN(Rgb10a2Unorm, 4, 4, Float),
    PLAIN(Rg11b10Ufloat, 4, 3, Float),
    PLAIN(Rg32Uint, 8, 2, Uint),
    PLAIN(Rg32Sint, 8, 2, Sint),
    PLAIN(Rg32Float, 8, 2, UnfilterableFloat),
    PLAIN(Rgba16Uint, 8, 4, Uint),
    PLAIN(Rgba16Sint, 8, 4, Sint),
    PLAINF(Rgba16Unorm, 8, 4, Float, NORM16),
    PLAINF(Rgba16Snorm, 8, 4, Float, NORM16),
    PLAIN(Rgba16Float, 8, 4, Float),
    PLAIN(Rgba32Uint, 16, 4, Uint),
    PLAIN(Rgba32Sint, 16, 4, Sint),
    PLAIN(Rgba32Float, 16, 4, UnfilterableFloat),
    {"Stencil8", 1, 1, 1, 1, false, true, false, false, S::Uint, {}},
    {"Depth16Unorm", 1, 1, 2, 1, true, false, false, false, S::Depth, {}},
    {"Depth24Plus", 1, 1, 0, 1, true, false, false, false, S::Depth, {}},
    {"Depth24PlusStencil8", 1, 1, 0, 2, true, true, false, false, S::Depth, {}},
    {"Depth32Float", 1, 1, 4, 1, true, false, false, false, S::Depth, {}},
    {"Depth32FloatStencil8", 1, 1, 0, 2, true, true, false, false, S::Depth, Features::DEPTH32FLOAT_STENCIL8},
    // Two planes; needs YCbCr conversion, which this layer does not offer.
    {"NV12", 1, 1, 0, 3, false, false, false, false, S::Float, ~Features{}},
    BLOCK(Bc1RgbaUnorm, 4, 4, 8, 4, false, BC),
    BLOCK(Bc1RgbaUnormSrgb, 4, 4, 8, 4, true, BC),
    BLOCK(Bc2RgbaUnorm, 4, 4, 16, 4, false, BC),
    BLOCK(Bc2RgbaUnormSrgb, 4, 4, 16, 4, true, BC),
    BLOCK(Bc3RgbaUnorm, 4, 4, 16, 4, false, BC),
    BLOCK(Bc3RgbaUnormSrgb, 4, 4, 16, 4, true, BC),
    BLOCK(Bc4RUnorm, 4, 4, 8, 1, false, BC),
    BLOCK(Bc4RSnorm, 4, 4, 8, 1, false, BC),
    BLOCK(Bc5RgUnorm, 4, 4, 16, 2, false, BC),
    BLOCK(Bc5RgSnorm, 4, 4, 16, 2, false, BC),
    BLOCK(Bc6hRgbUfloat, 4, 4, 16, 3, false, BC),
    BLOCK(Bc6hRgbFloat, 4, 4, 16, 3, false, BC),
    BLOCK(Bc7RgbaUnorm, 4, 4, 16, 4, false, BC),
    BLOCK(Bc7RgbaUnormSrgb, 4, 4, 16, 4, true, BC),
    BLOCK(Etc2Rgb8Unorm, 4, 4, 8, 3, false, ETC),
    BLOCK(Etc2Rgb8UnormSrgb, 4, 4, 8, 3, true, ETC),
    BLOCK(Etc2Rgb8A1Unorm, 4, 4, 8, 4, false, ETC),
    BLOCK(Etc2Rgb8A1UnormSrgb, 4, 4, 8, 4, true, ETC),
    BLOCK(Etc2Rgba8Unorm, 4, 4, 16, 4, false, ETC),
    BLOCK(Etc2Rgba8UnormSrgb, 4, 4, 16, 4, true, ETC),
    BLOCK(EacR11Unorm, 4, 4, 8, 1, false, ETC),
    BLOCK(EacR11Snorm, 4, 4, 8, 1, false, ETC),
    BLOCK(EacRg11Unorm, 4, 4, 16, 2, false, ETC),
    BLOCK(EacRg11Snorm, 4, 4, 16, 2, false, ETC),
    ASTC3(4, 4),
    ASTC3(5, 4),
    ASTC3(5, 5),
    ASTC3(6, 5),
    ASTC3(6, 6),
    ASTC3(8, 5),
    ASTC3(8, 6),
    ASTC3(8, 8),
    ASTC3(10, 5),
    ASTC3(10, 6),
    ASTC3(10, 8),
    ASTC3(10, 10),
    ASTC3(12, 10),
    ASTC3(12, 12),
};
// Catches a missing or extra row. Two swapped rows still pass, because only the count is compared.
static_assert(std::size(kFormats) == TEXTURE_FORMAT_COUNT, "format table out of step with the enum");

// Pairs of (linear, sRGB).
constexpr std::pair<F, F> kSrgbPairs[] = {
    {F::Rgba8Unorm, F::Rgba8UnormSrgb},         {F::Bgra8Unorm, F::Bgra8UnormSrgb},
    {F::Bc1RgbaUnorm, F::Bc1RgbaUnormSrgb},     {F::Bc2RgbaUnorm, F::Bc2RgbaUnormSrgb},
    {F::Bc3RgbaUnorm, F::Bc3RgbaUnormSrgb},     {F::Bc7RgbaUnorm, F::Bc7RgbaUnormSrgb},
    {F::Etc2Rgb8Unorm, F::Etc2Rgb8UnormSrgb},   {F::Etc2Rgb8A1Unorm, F::Etc2Rgb8A1UnormSrgb},
    {F::Etc2Rgba8Unorm, F::Etc2Rgba8UnormSrgb},
};

// Tests the distance from the first ASTC format: Astc5x4Unorm is at 3, and 3 % 3 = 0, while
// Astc5x4UnormSrgb at 4 leaves 1. There is no upper bound, so the ASTC formats must stay last in
// the enum.
bool is_astc_unorm(F f) {
  auto i = static_cast<int>(f) - static_cast<int>(F::Astc4x4Unorm);
  return i >= 0 && i % 3 == 0;
}

}  // namespace

// A value outside the table falls back to row 0, R8Unorm, so the reference is usable for any
// input. It points into static data and callers may keep it.
const FormatInfo& format_info(TextureFormat format) {
  auto i = static_cast<size_t>(format);
  return kFormats[i < TEXTURE_FORMAT_COUNT ? i : 0];
}

std::string_view format_name(TextureFormat format) { return format_info(format).name; }

// Exact, case-sensitive linear search, the inverse of `format_name`: "rgba8unorm" finds nothing,
// "Rgba8Unorm" does. The row index converts straight back to the enum.
std::optional<TextureFormat> format_from_name(std::string_view name) {
  for (size_t i = 0; i < TEXTURE_FORMAT_COUNT; ++i)
    if (name == kFormats[i].name) return static_cast<TextureFormat>(i);
  return std::nullopt;
}

// Bytes per block when copying one aspect, or nothing when the format lacks that aspect or has no
// defined size for it.
std::optional<uint32_t> block_copy_size(TextureFormat format, TextureAspect aspect) {
  const auto& info = format_info(format);
  if (format == F::NV12) return std::nullopt;
  switch (aspect) {
    case TextureAspect::All:
      // Combined depth-stencil formats end here: Depth32FloatStencil8 has no size for All, yet
      // gives 4 for DepthOnly and 1 for StencilOnly.
      if (info.block_copy_size == 0) return std::nullopt;
      return info.block_copy_size;
    case TextureAspect::DepthOnly:
      if (!info.has_depth) return std::nullopt;
      // Depth sizes are spelled out because the table holds 0 for Depth32FloatStencil8, whose
      // depth aspect can still be copied alone.
      if (format == F::Depth16Unorm) return 2u;
      if (format == F::Depth32Float || format == F::Depth32FloatStencil8) return 4u;
      return std::nullopt;  // Depth24Plus has no defined layout
    case TextureAspect::StencilOnly:
      if (!info.has_stencil) return std::nullopt;
      // The stencil aspect takes one byte per texel, whether or not depth is stored beside it.
      return 1u;
    default: return std::nullopt;
  }
}

// A format that is already sRGB, or has no sRGB partner, comes back unchanged: R8Unorm stays
// R8Unorm. Callers that need to know whether a partner exists must compare the result with the
// input.
TextureFormat add_srgb_suffix(TextureFormat format) {
  for (auto [lin, srgb] : kSrgbPairs)
    if (format == lin) return srgb;
  // ASTC needs no pair entries, as the sRGB row directly follows its Unorm row.
  if (is_astc_unorm(format)) return static_cast<F>(static_cast<int>(format) + 1);
  return format;
}

TextureFormat remove_srgb_suffix(TextureFormat format) {
  for (auto [lin, srgb] : kSrgbPairs)
    if (format == srgb) return lin;
  // For the first format this computes -1, but that format is not sRGB, so the test below stops
  // before `prev` is looked at.
  auto prev = static_cast<F>(static_cast<int>(format) - 1);
  // Astc4x4UnormSrgb steps back to offset 0 and is accepted. An Hdr format fails the sRGB test and
  // is returned as it came.
  if (format_info(format).is_srgb && format > F::Astc4x4Unorm && is_astc_unorm(prev)) return prev;
  return format;
}

// Bytes of one attribute, component count times component width: Float32x3 is 3 x 4 = 12.
// Unorm10_10_10_2 is packed, 10 + 10 + 10 + 2 = 32 bits, so it takes 4.
uint32_t vertex_format_size(VertexFormat format) {
  using V = VertexFormat;
  switch (format) {
    case V::Uint8x2:
    case V::Sint8x2:
    case V::Unorm8x2:
    case V::Snorm8x2: return 2;
    case V::Uint8x4:
    case V::Sint8x4:
    case V::Unorm8x4:
    case V::Snorm8x4:
    case V::Uint16x2:
    case V::Sint16x2:
    case V::Unorm16x2:
    case V::Snorm16x2:
    case V::Float16x2:
    case V::Float32:
    case V::Uint32:
    case V::Sint32:
    case V::Unorm10_10_10_2: return 4;
    case V::Uint16x4:
    case V::Sint16x4:
    case V::Unorm16x4:
    case V::Snorm16x4:
    case V::Float16x4:
    case V::Float32x2:
    case V::Uint32x2:
    case V::Sint32x2: return 8;
    case V::Float32x3:
    case V::Uint32x3:
    case V::Sint32x3: return 12;
    case V::Float32x4:
    case V::Uint32x4:
    case V::Sint32x4: return 16;
  }
  // Reached only by a value that matches no case above.
  return 0;
}

// One sample needs just a supported format, while 2, 4, 8 and 16 each have their own flag. Having
// X8 does not imply X4, and counts such as 3 or 32 are refused.
bool TextureFormatFeatures::sample_count_supported(uint32_t count) const {
  switch (count) {
    case 1: return supported();
    case 2: return contains(flags, TextureFormatFeatureFlags::MULTISAMPLE_X2);
    case 4: return contains(flags, TextureFormatFeatureFlags::MULTISAMPLE_X4);
    case 8: return contains(flags, TextureFormatFeatureFlags::MULTISAMPLE_X8);
    case 16: return contains(flags, TextureFormatFeatureFlags::MULTISAMPLE_X16);
    default: return false;
  }
}

// ---------------------------------------------------------------- limits

Limits Limits::downlevel_defaults() {
  // Starts from the default member values, so a limit not assigned below keeps its default.
  Limits l;
  l.max_texture_dimension_1d = 2048;
  l.max_texture_dimension_2d = 2048;
  l.max_texture_dimension_3d = 256;
  l.max_storage_buffers_per_shader_stage = 4;
  // 16 << 10 is 16384 bytes.
  l.max_uniform_buffer_binding_size = 16 << 10;
  l.max_compute_workgroup_storage_size = 16352;
  return l;
}

// clang-format off
#define GPU_MAX_LIMITS(X) \
  X(max_texture_dimension_1d) \
  X(max_texture_dimension_2d) \
  X(max_texture_dimension_3d) \
  X(max_texture_array_layers) \
  X(max_bind_groups) \
  X(max_bindings_per_bind_group) \
  X(max_dynamic_uniform_buffers_per_pipeline_layout) \
  X(max_dynamic_storage_buffers_per_pipeline_layout) \
  X(max_sampled_textures_per_shader_stage) \
  X(max_samplers_per_shader_stage) \
  X(max_storage_buffers_per_shader_stage) \
  X(max_storage_textures_per_shader_stage) \
  X(max_uniform_buffers_per_shader_stage) \
  X(max_uniform_buffer_binding_size) \
  X(max_storage_buffer_binding_size) \
  X(max_vertex_buffers) \
  X(max_buffer_size) \
  X(max_vertex_attributes) \
  X(max_vertex_buffer_array_stride) \
  X(max_inter_stage_shader_components) \
  X(max_color_attachments) \
  X(max_color_attachment_bytes_per_sample) \
  X(max_compute_workgroup_storage_size) \
  X(max_compute_invocations_per_workgroup) \
  X(max_compute_workgroup_size_x) \
  X(max_compute_workgroup_size_y) \
  X(max_compute_workgroup_size_z) \
  X(max_compute_workgroups_per_dimension) \
  X(max_subgroup_size) \
  X(max_push_constant_size) \
  X(max_non_sampler_bindings)
// clang-format on
#define GPU_MIN_LIMITS(X) \
  X(min_uniform_buffer_offset_alignment) X(min_storage_buffer_offset_alignment) X(min_subgroup_size)

// Merges two sets into one that respects both: maximums take the smaller value, minimums the
// larger. Offset alignments of 64 and 256 give 256. A field in neither list keeps this object's
// value, so a new limit must be added to one of them.
Limits Limits::constrained_by(const Limits& o) const {
  Limits r = *this;
#define X(f) r.f = std::min(r.f, o.f);
  GPU_MAX_LIMITS(X)
#undef X
#define X(f) r.f = std::max(r.f, o.f);
  GPU_MIN_LIMITS(X)
#undef X
  return r;
}

// Returns text for the first violation in list order, maximums before minimums, or nothing when
// all fit. Equal values pass; 8 bind groups against 4 give "max_bind_groups 8 exceeds the allowed
// 4".
std::optional<std::string> Limits::first_exceeding(const Limits& allowed) const {
#define X(f)         \
  if (f > allowed.f) \
    return std::string(#f) + " " + std::to_string(f) + " exceeds the allowed " + std::to_string(allowed.f);
  // The minimums that follow compare the other way round: asking for an alignment of 64 where 256
  // is allowed is the stricter demand and is reported. The zero exemption there covers the
  // alignments as well as the subgroup size.
  GPU_MAX_LIMITS(X)
#undef X
  // Subgroup size 0 means "no requirement".
#define X(f)                   \
  if (f != 0 && f < allowed.f) \
    return std::string(#f) + " " + std::to_string(f) + " is below the allowed " + std::to_string(allowed.f);
  GPU_MIN_LIMITS(X)
#undef X
  return std::nullopt;
}

bool DownlevelCapabilities::is_webgpu_compliant() const {
  using enum DownlevelFlags;
  // Each of these is required, so one missing flag makes the answer false. Further flags in the
  // set do no harm.
  constexpr DownlevelFlags all = COMPUTE_SHADERS | FRAGMENT_WRITABLE_STORAGE | INDIRECT_EXECUTION | BASE_VERTEX |
                                 READ_ONLY_DEPTH_STENCIL | NON_POWER_OF_TWO_MIPMAPPED_TEXTURES | CUBE_ARRAY_TEXTURES |
                                 COMPARISON_SAMPLERS | INDEPENDENT_BLEND | VERTEX_STORAGE | ANISOTROPIC_FILTERING |
                                 FRAGMENT_STORAGE | MULTISAMPLED_SHADING | DEPTH_TEXTURE_AND_BUFFER_COPIES |
                                 WEBGPU_TEXTURE_FORMAT_SUPPORT | BUFFER_BINDINGS_NOT_16_BYTE_ALIGNED |
                                 UNRESTRICTED_INDEX_BUFFER | FULL_DRAW_INDEX_UINT32 | DEPTH_BIAS_CLAMP | VIEW_FORMATS |
                                 UNRESTRICTED_EXTERNAL_TEXTURE_COPIES | SURFACE_VIEW_FORMATS;
  // The shader model must equal Sm5; no other value is accepted.
  return contains(flags, all) && shader_model == ShaderModel::Sm5;
}

// ---------------------------------------------------------------- small constructors

BindGroupLayoutEntry BindGroupLayoutEntry::uniform(uint32_t binding, ShaderStages visibility, bool dynamic,
                                                   uint64_t min_size) {
  // As in the other entry constructors, `kind` tells which member describes the binding. Only that
  // member is filled and the rest keep their defaults, so the two must be set together.
  BindGroupLayoutEntry e;
  e.binding = binding;
  e.visibility = visibility;
  e.kind = BindingKind::Buffer;
  e.buffer = {BufferBindingType::Uniform, dynamic, min_size};
  return e;
}
BindGroupLayoutEntry BindGroupLayoutEntry::storage(uint32_t binding, ShaderStages visibility, bool read_only,
                                                   bool dynamic, uint64_t min_size) {
  // Storage buffers share the buffer fields with uniform ones, so only the type is replaced; the
  // dynamic flag and minimum size carry over.
  auto e = uniform(binding, visibility, dynamic, min_size);
  e.buffer.type = read_only ? BufferBindingType::ReadOnlyStorage : BufferBindingType::Storage;
  return e;
}
BindGroupLayoutEntry BindGroupLayoutEntry::sampler_entry(uint32_t binding, ShaderStages visibility,
                                                         SamplerBindingType type) {
  BindGroupLayoutEntry e;
  e.binding = binding;
  e.visibility = visibility;
  e.kind = BindingKind::Sampler;
  e.sampler.type = type;
  return e;
}
BindGroupLayoutEntry BindGroupLayoutEntry::texture_entry(uint32_t binding, ShaderStages visibility,
                                                         TextureSampleType sample_type, TextureViewDimension dim,
                                                         bool multisampled) {
  BindGroupLayoutEntry e;
  e.binding = binding;
  e.visibility = visibility;
  e.kind = BindingKind::Texture;
  e.texture = {sample_type, dim, multisampled};
  return e;
}
BindGroupLayoutEntry BindGroupLayoutEntry::storage_texture_entry(uint32_t binding, ShaderStages visibility,
                                                                 StorageTextureAccess access, TextureFormat format,
                                                                 TextureViewDimension dim) {
  BindGroupLayoutEntry e;
  e.binding = binding;
  e.visibility = visibility;
  e.kind = BindingKind::StorageTexture;
  e.storage_texture = {access, format, dim};
  return e;
}

// Colour is source x alpha + target x (1 - alpha): 0.8 at alpha 0.25 over 0.4 gives 0.2 + 0.3 =
// 0.5. Alpha uses factor One for the source, so drawing over an opaque target keeps it opaque:
// 0.25 + 0.75 = 1.
BlendState BlendState::alpha_blending() {
  return {{BlendFactor::SrcAlpha, BlendFactor::OneMinusSrcAlpha, BlendOperation::Add},
          {BlendFactor::One, BlendFactor::OneMinusSrcAlpha, BlendOperation::Add}};
}
// Expects colour already multiplied by its alpha: 0.2 at alpha 0.25 over 0.4 gives 0.2 + 0.3 =
// 0.5. With `alpha_blending` such a source would be scaled by alpha twice and come out too dark.
BlendState BlendState::premultiplied_alpha_blending() {
  return {{BlendFactor::One, BlendFactor::OneMinusSrcAlpha, BlendOperation::Add},
          {BlendFactor::One, BlendFactor::OneMinusSrcAlpha, BlendOperation::Add}};
}

}  // namespace gpu
