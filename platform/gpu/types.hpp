/*
 * Gives callers a vocabulary for describing GPU objects and for reading what an adapter can do.
 * Feature sets, limits and format capabilities tell a caller what is possible, and descriptors
 * then carry the caller's choices for buffers, textures, samplers, bindings, pipelines, queries
 * and surfaces. Descriptor members have defaults, so a caller sets just the ones that differ.
 * Enums with an `enable_flags` specialization are bit masks meant to be combined, while the others
 * hold one choice at a time. The types own their strings and vectors and hold no GPU handles.
 */
#pragma once
// Plain values of the GPU layer: flags, enums, limits, features and descriptors.
// No Vulkan header here: everything above this layer sees only these types.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gpu/flags.hpp"

namespace gpu {

// ---------------------------------------------------------------- instance and adapter

enum class Backends : uint32_t {
  // Each backend has its own bit, and the last two names are unions: PRIMARY is 2 + 4 + 8 + 32 =
  // 46, and ALL adds GL for 62. The `|` here works on plain integers, because enumerators have the
  // underlying type until the closing brace, so it does not depend on the specialization below.
  VULKAN = 2,
  METAL = 4,
  DX12 = 8,
  GL = 16,
  BROWSER_WEBGPU = 32,
  PRIMARY = VULKAN | METAL | DX12 | BROWSER_WEBGPU,
  ALL = PRIMARY | GL,
};
template <>
inline constexpr bool enable_flags<Backends> = true;

// The values are single bits but not consecutive, as 4 is not assigned. A new flag must take a
// free bit, not the last value plus one.
enum class InstanceFlags : uint32_t {
  DEBUG = 1,
  VALIDATION = 2,
  ALLOW_UNDERLYING_NONCOMPLIANT_ADAPTER = 8,
  GPU_BASED_VALIDATION = 16,
};
template <>
inline constexpr bool enable_flags<InstanceFlags> = true;

// One backend, numbered from 0, unlike the `Backends` mask. Backend::Metal is 2 while
// Backends::METAL is 4, so a cast between the two gives a wrong answer.
enum class Backend : uint8_t { Empty, Vulkan, Metal, Dx12, Gl, BrowserWebGpu };
enum class DeviceType : uint8_t { Other, IntegratedGpu, DiscreteGpu, VirtualGpu, Cpu };
enum class PowerPreference : uint8_t { None, LowPower, HighPerformance };

// The defaulted comparison covers every member, the driver strings included, so the same hardware
// under a different driver text compares unequal.
struct AdapterInfo {
  std::string name = {};
  uint32_t vendor = 0;
  uint32_t device = 0;
  DeviceType device_type = DeviceType::Other;
  std::string driver = {};
  std::string driver_info = {};
  Backend backend = Backend::Empty;
  bool operator==(const AdapterInfo&) const = default;
};

// 64-bit feature set. The low bits are the WebGPU features, the rest native ones.
enum class Features : uint64_t {
  // WebGPU features take bits 0 to 12 and native ones start at bit 20, which leaves 13 to 19 free.
  // The `ull` suffix is required: a plain `1` is a 32-bit int, and shifts here go up to 54.
  DEPTH_CLIP_CONTROL = 1ull << 0,
  DEPTH32FLOAT_STENCIL8 = 1ull << 1,
  TEXTURE_COMPRESSION_BC = 1ull << 2,
  TEXTURE_COMPRESSION_BC_SLICED_3D = 1ull << 3,
  TEXTURE_COMPRESSION_ETC2 = 1ull << 4,
  TEXTURE_COMPRESSION_ASTC = 1ull << 5,
  TIMESTAMP_QUERY = 1ull << 6,
  INDIRECT_FIRST_INSTANCE = 1ull << 7,
  SHADER_F16 = 1ull << 8,
  RG11B10UFLOAT_RENDERABLE = 1ull << 9,
  BGRA8UNORM_STORAGE = 1ull << 10,
  FLOAT32_FILTERABLE = 1ull << 11,
  DUAL_SOURCE_BLENDING = 1ull << 12,
  // native
  TEXTURE_FORMAT_16BIT_NORM = 1ull << 20,
  TEXTURE_COMPRESSION_ASTC_HDR = 1ull << 21,
  TEXTURE_ADAPTER_SPECIFIC_FORMAT_FEATURES = 1ull << 22,
  PIPELINE_STATISTICS_QUERY = 1ull << 23,
  TIMESTAMP_QUERY_INSIDE_ENCODERS = 1ull << 24,
  TIMESTAMP_QUERY_INSIDE_PASSES = 1ull << 25,
  MAPPABLE_PRIMARY_BUFFERS = 1ull << 26,
  TEXTURE_BINDING_ARRAY = 1ull << 27,
  BUFFER_BINDING_ARRAY = 1ull << 28,
  STORAGE_RESOURCE_BINDING_ARRAY = 1ull << 29,
  SAMPLED_TEXTURE_AND_STORAGE_BUFFER_ARRAY_NON_UNIFORM_INDEXING = 1ull << 30,
  PARTIALLY_BOUND_BINDING_ARRAY = 1ull << 31,
  MULTI_DRAW_INDIRECT = 1ull << 32,
  MULTI_DRAW_INDIRECT_COUNT = 1ull << 33,
  PUSH_CONSTANTS = 1ull << 34,
  ADDRESS_MODE_CLAMP_TO_ZERO = 1ull << 35,
  ADDRESS_MODE_CLAMP_TO_BORDER = 1ull << 36,
  POLYGON_MODE_LINE = 1ull << 37,
  POLYGON_MODE_POINT = 1ull << 38,
  CONSERVATIVE_RASTERIZATION = 1ull << 39,
  VERTEX_WRITABLE_STORAGE = 1ull << 40,
  CLEAR_TEXTURE = 1ull << 41,
  SPIRV_SHADER_PASSTHROUGH = 1ull << 42,
  MULTIVIEW = 1ull << 43,
  SHADER_F64 = 1ull << 44,
  SHADER_I16 = 1ull << 45,
  SHADER_PRIMITIVE_INDEX = 1ull << 46,
  SHADER_EARLY_DEPTH_TEST = 1ull << 47,
  SHADER_INT64 = 1ull << 48,
  SUBGROUP = 1ull << 49,
  SUBGROUP_VERTEX = 1ull << 50,
  SUBGROUP_BARRIER = 1ull << 51,
  RAY_TRACING_ACCELERATION_STRUCTURE = 1ull << 52,
  RAY_QUERY = 1ull << 53,
  // The highest bit in use; 55 to 63 remain for further features.
  DEPTH_CLAMP = 1ull << 54,  // unclipped depth
};
template <>
inline constexpr bool enable_flags<Features> = true;

// Abilities that weaker adapters may lack. Bits 0 to 23 are taken, so eight remain in the 32-bit
// type.
enum class DownlevelFlags : uint32_t {
  COMPUTE_SHADERS = 1u << 0,
  FRAGMENT_WRITABLE_STORAGE = 1u << 1,
  INDIRECT_EXECUTION = 1u << 2,
  BASE_VERTEX = 1u << 3,
  READ_ONLY_DEPTH_STENCIL = 1u << 4,
  NON_POWER_OF_TWO_MIPMAPPED_TEXTURES = 1u << 5,
  CUBE_ARRAY_TEXTURES = 1u << 6,
  COMPARISON_SAMPLERS = 1u << 7,
  INDEPENDENT_BLEND = 1u << 8,
  VERTEX_STORAGE = 1u << 9,
  ANISOTROPIC_FILTERING = 1u << 10,
  FRAGMENT_STORAGE = 1u << 11,
  MULTISAMPLED_SHADING = 1u << 12,
  DEPTH_TEXTURE_AND_BUFFER_COPIES = 1u << 13,
  WEBGPU_TEXTURE_FORMAT_SUPPORT = 1u << 14,
  BUFFER_BINDINGS_NOT_16_BYTE_ALIGNED = 1u << 15,
  UNRESTRICTED_INDEX_BUFFER = 1u << 16,
  FULL_DRAW_INDEX_UINT32 = 1u << 17,
  DEPTH_BIAS_CLAMP = 1u << 18,
  VIEW_FORMATS = 1u << 19,
  UNRESTRICTED_EXTERNAL_TEXTURE_COPIES = 1u << 20,
  SURFACE_VIEW_FORMATS = 1u << 21,
  NONBLOCKING_QUERY_RESOLVE = 1u << 22,
  VERTEX_AND_INSTANCE_INDEX_RESPECTS_RESPECTIVE_FIRST_VALUE_IN_INDIRECT_DRAW = 1u << 23,
};
template <>
inline constexpr bool enable_flags<DownlevelFlags> = true;

enum class ShaderModel : uint8_t { Sm2, Sm4, Sm5 };

// A default object has no downlevel flags set although its shader model is the highest one, so
// whoever fills it must set the flags explicitly.
struct DownlevelCapabilities {
  DownlevelFlags flags = {};
  ShaderModel shader_model = ShaderModel::Sm5;
  bool is_webgpu_compliant() const;
};

// WebGPU limits. Three of them are minimums (alignments, subgroup size); the rest maximums.
struct Limits {
  // The initialisers are themselves the WebGPU defaults, since `webgpu_defaults` returns a
  // value-initialised object. Changing a number here changes what that function reports.
  uint32_t max_texture_dimension_1d = 8192;
  uint32_t max_texture_dimension_2d = 8192;
  uint32_t max_texture_dimension_3d = 2048;
  uint32_t max_texture_array_layers = 256;
  uint32_t max_bind_groups = 4;
  uint32_t max_bindings_per_bind_group = 1000;
  uint32_t max_dynamic_uniform_buffers_per_pipeline_layout = 8;
  uint32_t max_dynamic_storage_buffers_per_pipeline_layout = 4;
  uint32_t max_sampled_textures_per_shader_stage = 16;
  uint32_t max_samplers_per_shader_stage = 16;
  uint32_t max_storage_buffers_per_shader_stage = 8;
  uint32_t max_storage_textures_per_shader_stage = 4;
  uint32_t max_uniform_buffers_per_shader_stage = 12;
  // Sizes are in bytes: 64 << 10 is 65536, and the storage limit 128 << 20 is 134217728, which
  // still fits in 32 bits.
  uint32_t max_uniform_buffer_binding_size = 64 << 10;
  uint32_t max_storage_buffer_binding_size = 128 << 20;
  uint32_t max_vertex_buffers = 8;
  // 256 MiB. This limit is 64 bits wide so that an adapter can report buffers of 4 GiB and more.
  uint64_t max_buffer_size = 256ull << 20;
  uint32_t max_vertex_attributes = 16;
  uint32_t max_vertex_buffer_array_stride = 2048;
  // For a minimum, the larger number is the stricter one: an offset of 64 breaks an alignment of
  // 256, while 256 also satisfies an alignment of 64. Comparisons for this field therefore run
  // opposite to those for the maximums.
  uint32_t min_uniform_buffer_offset_alignment = 256;
  uint32_t min_storage_buffer_offset_alignment = 256;
  uint32_t max_inter_stage_shader_components = 60;
  uint32_t max_color_attachments = 8;
  uint32_t max_color_attachment_bytes_per_sample = 32;
  uint32_t max_compute_workgroup_storage_size = 16384;
  uint32_t max_compute_invocations_per_workgroup = 256;
  uint32_t max_compute_workgroup_size_x = 256;
  uint32_t max_compute_workgroup_size_y = 256;
  uint32_t max_compute_workgroup_size_z = 64;
  uint32_t max_compute_workgroups_per_dimension = 65535;
  uint32_t min_subgroup_size = 0;
  uint32_t max_subgroup_size = 0;
  // Zero by default, so push constants have no room unless a larger limit is asked for.
  uint32_t max_push_constant_size = 0;
  uint32_t max_non_sampler_bindings = 1000000;

  bool operator==(const Limits&) const = default;
  static Limits webgpu_defaults() { return {}; }
  static Limits downlevel_defaults();
  // Each maximum the smaller, each minimum the larger of the two.
  Limits constrained_by(const Limits& other) const;
  // Names the first limit of `this` that `allowed` cannot satisfy, or nothing.
  std::optional<std::string> first_exceeding(const Limits& allowed) const;
};

// ---------------------------------------------------------------- buffers

enum class BufferUsages : uint32_t {
  // One bit per use, so a buffer that is copied into and then read by the host has MAP_READ |
  // COPY_DST = 1 + 8 = 9.
  MAP_READ = 1,
  MAP_WRITE = 2,
  COPY_SRC = 4,
  COPY_DST = 8,
  INDEX = 0x10,
  VERTEX = 0x20,
  UNIFORM = 0x40,
  STORAGE = 0x80,
  INDIRECT = 0x100,
  QUERY_RESOLVE = 0x200,
};
template <>
inline constexpr bool enable_flags<BufferUsages> = true;

// A mask, so that one mapping can ask for both directions (READ | WRITE = 3), whereas `MapState`
// below is a single state.
enum class MapModes : uint32_t { READ = 1, WRITE = 2 };
template <>
inline constexpr bool enable_flags<MapModes> = true;
enum class MapState : uint8_t { Unmapped, Pending, Mapped };

// The default size is 0 and the default usage is empty, so both need a value for a useful buffer.
// Callers that use designated initialisers depend on the order of the members, here and in the
// other descriptors.
struct BufferDescriptor {
  std::string label = {};
  uint64_t size = 0;
  BufferUsages usage = {};
  bool mapped_at_creation = false;
};

// ---------------------------------------------------------------- textures

enum class TextureFormat : uint16_t {
  // Values are implicit and run from 0 without gaps, so a format can index a table of
  // TEXTURE_FORMAT_COUNT entries. Inserting a format shifts the value of every later one, and any
  // table in this order must shift with it.
  R8Unorm,
  R8Snorm,
  R8Uint,
  R8Sint,
  R16Uint,
  R16Sint,
  R16Unorm,
  R16Snorm,
  R16Float,
  Rg8Unorm,
  Rg8Snorm,
  Rg8Uint,
  Rg8Sint,
  R32Uint,
  R32Sint,
  R32Float,
  Rg16Uint,
  Rg16Sint,
  Rg16Unorm,
  Rg16Snorm,
  Rg16Float,
  Rgba8Unorm,
  Rgba8UnormSrgb,
  Rgba8Snorm,
  Rgba8Uint,
  Rgba8Sint,
  Bgra8Unorm,
  Bgra8UnormSrgb,
  Rgb9e5Ufloat,
  Rgb10a2Uint,
  Rgb10a2Unorm,
  Rg11b10Ufloat,
  Rg32Uint,
  Rg32Sint,
  Rg32Float,
  Rgba16Uint,
  Rgba16Sint,
  Rgba16Unorm,
  Rgba16Snorm,
  Rgba16Float,
  Rgba32Uint,
  Rgba32Sint,
  Rgba32Float,
  Stencil8,
  Depth16Unorm,
  Depth24Plus,
  Depth24PlusStencil8,
  Depth32Float,
  Depth32FloatStencil8,
  NV12,
  // The block-compressed formats start here: their data is addressed in blocks of several texels,
  // not in single texels.
  Bc1RgbaUnorm,
  Bc1RgbaUnormSrgb,
  Bc2RgbaUnorm,
  Bc2RgbaUnormSrgb,
  Bc3RgbaUnorm,
  Bc3RgbaUnormSrgb,
  Bc4RUnorm,
  Bc4RSnorm,
  Bc5RgUnorm,
  Bc5RgSnorm,
  Bc6hRgbUfloat,
  Bc6hRgbFloat,
  Bc7RgbaUnorm,
  Bc7RgbaUnormSrgb,
  Etc2Rgb8Unorm,
  Etc2Rgb8UnormSrgb,
  Etc2Rgb8A1Unorm,
  Etc2Rgb8A1UnormSrgb,
  Etc2Rgba8Unorm,
  Etc2Rgba8UnormSrgb,
  EacR11Unorm,
  EacR11Snorm,
  EacRg11Unorm,
  EacRg11Snorm,
  // ASTC: for each block size Unorm, UnormSrgb, Hdr.
  Astc4x4Unorm,
  // There are 14 block sizes with three entries each, 42 in all. The fixed order allows
  // arithmetic: Astc5x4Hdr is Astc4x4Unorm + 1 * 3 + 2. A new entry placed inside a group would
  // break that pattern.
  Astc4x4UnormSrgb,
  Astc4x4Hdr,
  Astc5x4Unorm,
  Astc5x4UnormSrgb,
  Astc5x4Hdr,
  Astc5x5Unorm,
  Astc5x5UnormSrgb,
  Astc5x5Hdr,
  Astc6x5Unorm,
  Astc6x5UnormSrgb,
  Astc6x5Hdr,
  Astc6x6Unorm,
  Astc6x6UnormSrgb,
  Astc6x6Hdr,
  Astc8x5Unorm,
  Astc8x5UnormSrgb,
  Astc8x5Hdr,
  Astc8x6Unorm,
  Astc8x6UnormSrgb,
  Astc8x6Hdr,
  Astc8x8Unorm,
  Astc8x8UnormSrgb,
  Astc8x8Hdr,
  Astc10x5Unorm,
  Astc10x5UnormSrgb,
  Astc10x5Hdr,
  Astc10x6Unorm,
  Astc10x6UnormSrgb,
  Astc10x6Hdr,
  Astc10x8Unorm,
  Astc10x8UnormSrgb,
  Astc10x8Hdr,
  Astc10x10Unorm,
  Astc10x10UnormSrgb,
  Astc10x10Hdr,
  Astc12x10Unorm,
  Astc12x10UnormSrgb,
  Astc12x10Hdr,
  Astc12x12Unorm,
  Astc12x12UnormSrgb,
  Astc12x12Hdr,
  Count_
};
// Follows from `Count_` being the last enumerator, which makes it the number of real formats, now
// 116. `Count_` itself is not a format.
inline constexpr size_t TEXTURE_FORMAT_COUNT = static_cast<size_t>(TextureFormat::Count_);

enum class TextureAspect : uint8_t { All, StencilOnly, DepthOnly, Plane0, Plane1 };
enum class TextureSampleType : uint8_t { Float, UnfilterableFloat, Depth, Sint, Uint };

// Static facts of a format, independent of any device.
struct FormatInfo {
  // Copies count in blocks. For an uncompressed colour format a block is one texel: 256 texels of
  // Rgba8Unorm take 256 * 4 = 1024 bytes. BC1 packs 4x4 texels into 8 bytes, so a row of blocks 64
  // texels wide takes 16 * 8 = 128 bytes.
  const char* name;
  uint32_t block_width, block_height;
  // Test for 0 before using this as a divisor or a row size; for such formats, ask
  // `block_copy_size` about one aspect instead.
  uint32_t block_copy_size;  // bytes per block for the All aspect; 0 when only aspects copy
  uint8_t components;
  bool has_depth, has_stencil, is_srgb, is_compressed;
  TextureSampleType sample_type = {};
  Features required_feature;  // none when always available
};
const FormatInfo& format_info(TextureFormat format);
std::string_view format_name(TextureFormat format);
std::optional<TextureFormat> format_from_name(std::string_view name);
// Bytes per block of one aspect; nothing when that aspect cannot be copied.
std::optional<uint32_t> block_copy_size(TextureFormat format, TextureAspect aspect);
// The sRGB counterpart (Rgba8Unorm <-> Rgba8UnormSrgb, ...); the format itself when none.
TextureFormat add_srgb_suffix(TextureFormat format);
TextureFormat remove_srgb_suffix(TextureFormat format);

// The bits differ from those of `BufferUsages`: COPY_SRC is 1 here and 4 there. Being separate
// enum classes, the two cannot be mixed without a cast.
enum class TextureUsages : uint32_t {
  COPY_SRC = 1,
  COPY_DST = 2,
  TEXTURE_BINDING = 4,
  STORAGE_BINDING = 8,
  RENDER_ATTACHMENT = 0x10,
};
template <>
inline constexpr bool enable_flags<TextureUsages> = true;

// The shape of the storage. Cubes and arrays appear just in `TextureViewDimension`, since a cube
// is a way to view the layers of a 2D texture.
enum class TextureDimension : uint8_t { D1, D2, D3 };
enum class TextureViewDimension : uint8_t { D1, D2, D2Array, Cube, CubeArray, D3 };

// The third member means depth for a 3D texture and the number of layers otherwise. The members
// default to 1, not 0, so a caller who sets just the width gets a one-texel-high, single-layer
// extent.
struct Extent3d {
  uint32_t width = 1, height = 1, depth_or_array_layers = 1;
  bool operator==(const Extent3d&) const = default;
};
struct Origin3d {
  uint32_t x = 0, y = 0, z = 0;
};

// By default a single-sampled 2D texture of 1x1 with one mip level. `usage` starts empty and has
// to be chosen by the caller.
struct TextureDescriptor {
  std::string label = {};
  Extent3d size = {};
  uint32_t mip_level_count = 1;
  uint32_t sample_count = 1;
  TextureDimension dimension = TextureDimension::D2;
  TextureFormat format = TextureFormat::Rgba8Unorm;
  TextureUsages usage = {};
  std::vector<TextureFormat> view_formats = {};
};

// An empty optional means the caller gave no value, which is not the same as an explicit 0. The
// base level and base layer have real defaults instead, so a default view starts at the first mip
// level and the first layer.
struct TextureViewDescriptor {
  std::string label = {};
  std::optional<TextureFormat> format = {};
  std::optional<TextureViewDimension> dimension = {};
  TextureAspect aspect = TextureAspect::All;
  uint32_t base_mip_level = 0;
  std::optional<uint32_t> mip_level_count = {};
  uint32_t base_array_layer = 0;
  std::optional<uint32_t> array_layer_count = {};
};

// Per-format, per-adapter capabilities.
enum class TextureFormatFeatureFlags : uint32_t {
  // Each multisample bit has the value of its sample count: 4 samples is bit 4 and 16 samples is
  // bit 16. This does not extend to a count of 1, whose value is FILTERABLE, nor to 32, whose
  // value is MULTISAMPLE_RESOLVE.
  FILTERABLE = 1,
  MULTISAMPLE_X2 = 2,
  MULTISAMPLE_X4 = 4,
  MULTISAMPLE_X8 = 8,
  MULTISAMPLE_X16 = 16,
  MULTISAMPLE_RESOLVE = 32,
  STORAGE_READ_WRITE = 64,
  BLENDABLE = 128,
};
template <>
inline constexpr bool enable_flags<TextureFormatFeatureFlags> = true;
struct TextureFormatFeatures {
  TextureUsages allowed_usages = {};  // none = unsupported
  TextureFormatFeatureFlags flags = {};
  // Looks at the usages alone; a format with feature flags set but no allowed usage still counts
  // as unsupported.
  bool supported() const { return any(allowed_usages); }
  bool sample_count_supported(uint32_t count) const;
};

// ---------------------------------------------------------------- samplers

enum class AddressMode : uint8_t { ClampToEdge, Repeat, MirrorRepeat, ClampToBorder };
enum class FilterMode : uint8_t { Nearest, Linear };
enum class CompareFunction : uint8_t { Never, Less, Equal, LessEqual, Greater, NotEqual, GreaterEqual, Always };
enum class SamplerBorderColor : uint8_t { TransparentBlack, OpaqueBlack, OpaqueWhite, Zero };

// The defaults give nearest filtering, clamped edges and no anisotropy (a clamp of 1). Setting
// `compare` makes it a comparison sampler, to be paired with SamplerBindingType::Comparison.
// `border_color` matters just for an axis that uses ClampToBorder.
struct SamplerDescriptor {
  std::string label = {};
  AddressMode address_mode_u = AddressMode::ClampToEdge;
  AddressMode address_mode_v = AddressMode::ClampToEdge;
  AddressMode address_mode_w = AddressMode::ClampToEdge;
  FilterMode mag_filter = FilterMode::Nearest;
  FilterMode min_filter = FilterMode::Nearest;
  FilterMode mipmap_filter = FilterMode::Nearest;
  float lod_min_clamp = 0.0f;
  float lod_max_clamp = 32.0f;
  std::optional<CompareFunction> compare = {};
  uint16_t anisotropy_clamp = 1;
  std::optional<SamplerBorderColor> border_color = {};
};

// ---------------------------------------------------------------- bind groups

enum class ShaderStages : uint32_t {
  // VERTEX_FRAGMENT is 1 | 2 = 3. The single-valued `ShaderStage` counts from 0, so its mask bit
  // is 1 << stage: Fragment is 1 there and becomes 2 here, and Compute is 2 and becomes 4. A
  // direct cast would turn Fragment into VERTEX.
  NONE = 0,
  VERTEX = 1,
  FRAGMENT = 2,
  COMPUTE = 4,
  VERTEX_FRAGMENT = 3,
};
template <>
inline constexpr bool enable_flags<ShaderStages> = true;

enum class BufferBindingType : uint8_t { Uniform, Storage, ReadOnlyStorage };
enum class SamplerBindingType : uint8_t { Filtering, NonFiltering, Comparison };
enum class StorageTextureAccess : uint8_t { WriteOnly, ReadOnly, ReadWrite };

struct BufferBindingLayout {
  BufferBindingType type = BufferBindingType::Uniform;
  bool has_dynamic_offset = false;
  uint64_t min_binding_size = 0;  // 0 = no minimum
};
struct SamplerBindingLayout {
  SamplerBindingType type = SamplerBindingType::Filtering;
};
struct TextureBindingLayout {
  TextureSampleType sample_type = TextureSampleType::Float;
  TextureViewDimension view_dimension = TextureViewDimension::D2;
  bool multisampled = false;
};
struct StorageTextureBindingLayout {
  StorageTextureAccess access = StorageTextureAccess::WriteOnly;
  TextureFormat format = TextureFormat::Rgba8Unorm;
  TextureViewDimension view_dimension = TextureViewDimension::D2;
};

enum class BindingKind : uint8_t { Buffer, Sampler, Texture, StorageTexture };

// `kind` says which one of the four layout members applies; the other three just keep their
// defaults. They are separate members, not a union, so reading the wrong one gives plausible
// default values and no error. Check `kind` first.
struct BindGroupLayoutEntry {
  uint32_t binding = 0;
  ShaderStages visibility = {};
  BindingKind kind = BindingKind::Buffer;
  BufferBindingLayout buffer = {};
  SamplerBindingLayout sampler = {};
  TextureBindingLayout texture = {};
  StorageTextureBindingLayout storage_texture = {};
  // Empty means a single resource, which differs from an array of length 1.
  std::optional<uint32_t> count = {};  // binding array length

  static BindGroupLayoutEntry uniform(uint32_t binding, ShaderStages visibility, bool dynamic = false,
                                      uint64_t min_size = 0);
  // The third argument differs from that of `uniform`: `true` there asks for a dynamic offset, but
  // here it asks for read-only access, and the dynamic flag comes fourth. Because both are bools,
  // a swapped call still compiles.
  static BindGroupLayoutEntry storage(uint32_t binding, ShaderStages visibility, bool read_only, bool dynamic = false,
                                      uint64_t min_size = 0);
  static BindGroupLayoutEntry sampler_entry(uint32_t binding, ShaderStages visibility, SamplerBindingType type);
  static BindGroupLayoutEntry texture_entry(uint32_t binding, ShaderStages visibility, TextureSampleType sample_type,
                                            TextureViewDimension dim = TextureViewDimension::D2,
                                            bool multisampled = false);
  static BindGroupLayoutEntry storage_texture_entry(uint32_t binding, ShaderStages visibility,
                                                    StorageTextureAccess access, TextureFormat format,
                                                    TextureViewDimension dim = TextureViewDimension::D2);
};

// ---------------------------------------------------------------- pipelines

enum class ShaderStage : uint8_t { Vertex, Fragment, Compute };

enum class VertexFormat : uint8_t {
  Uint8x2,
  Uint8x4,
  Sint8x2,
  Sint8x4,
  Unorm8x2,
  Unorm8x4,
  Snorm8x2,
  Snorm8x4,
  Uint16x2,
  Uint16x4,
  Sint16x2,
  Sint16x4,
  Unorm16x2,
  Unorm16x4,
  Snorm16x2,
  Snorm16x4,
  Float16x2,
  Float16x4,
  Float32,
  Float32x2,
  Float32x3,
  Float32x4,
  Uint32,
  Uint32x2,
  Uint32x3,
  Uint32x4,
  Sint32,
  Sint32x2,
  Sint32x3,
  Sint32x4,
  // Four components packed into one 32-bit word, so this format takes 4 bytes. For the others the
  // size is component width times count, such as 4 * 3 = 12 bytes for Float32x3.
  Unorm10_10_10_2,
};
uint32_t vertex_format_size(VertexFormat format);

enum class VertexStepMode : uint8_t { Vertex, Instance };
struct VertexAttribute {
  VertexFormat format = VertexFormat::Float32x4;
  uint64_t offset = 0;
  uint32_t shader_location = 0;
};
// `array_stride` is the distance in bytes from one element to the next, and attribute offsets
// count from the start of an element. A Float32x3 position at offset 0 and a Float32x2 coordinate
// at offset 12 give a stride of 12 + 8 = 20. `step_mode` decides whether the buffer advances per
// vertex or per instance.
struct VertexBufferLayout {
  uint64_t array_stride = 0;
  VertexStepMode step_mode = VertexStepMode::Vertex;
  std::vector<VertexAttribute> attributes = {};
};

enum class PrimitiveTopology : uint8_t { PointList, LineList, LineStrip, TriangleList, TriangleStrip };
enum class IndexFormat : uint8_t { Uint16, Uint32 };
enum class FrontFace : uint8_t { Ccw, Cw };
enum class Face : uint8_t { Front, Back };
enum class PolygonMode : uint8_t { Fill, Line, Point };

// An empty `cull_mode` draws both faces. Several members go beyond the basic feature set:
// `unclipped_depth` goes with Features::DEPTH_CLAMP, the Line and Point polygon modes with the
// POLYGON_MODE bits, and `conservative` with CONSERVATIVE_RASTERIZATION.
struct PrimitiveState {
  PrimitiveTopology topology = PrimitiveTopology::TriangleList;
  std::optional<IndexFormat> strip_index_format = {};
  FrontFace front_face = FrontFace::Ccw;
  std::optional<Face> cull_mode = {};
  bool unclipped_depth = false;
  PolygonMode polygon_mode = PolygonMode::Fill;
  bool conservative = false;
};

enum class StencilOperation : uint8_t {
  Keep,
  Zero,
  Replace,
  Invert,
  IncrementClamp,
  DecrementClamp,
  IncrementWrap,
  DecrementWrap
};
// With these defaults the test always passes and each outcome keeps the stored value, so the
// stencil has no effect until a member is changed.
struct StencilFaceState {
  CompareFunction compare = CompareFunction::Always;
  StencilOperation fail_op = StencilOperation::Keep;
  StencilOperation depth_fail_op = StencilOperation::Keep;
  StencilOperation pass_op = StencilOperation::Keep;
};
struct StencilState {
  StencilFaceState front, back;
  // Both masks start with all bits set. The read mask applies to the reference and the stored
  // value before they are compared; the write mask limits which stored bits can change.
  uint32_t read_mask = 0xFFFFFFFF;
  uint32_t write_mask = 0xFFFFFFFF;
};
struct DepthBiasState {
  int32_t constant = 0;
  float slope_scale = 0.0f;
  float clamp = 0.0f;
};
// The defaults neither reject a fragment nor update the depth buffer. Ordinary depth testing needs
// both a `depth_compare` and `depth_write_enabled`.
struct DepthStencilState {
  TextureFormat format = TextureFormat::Depth32Float;
  bool depth_write_enabled = false;
  CompareFunction depth_compare = CompareFunction::Always;
  StencilState stencil = {};
  DepthBiasState bias = {};
};
struct MultisampleState {
  uint32_t count = 1;
  // All bits set, so no sample is masked out whatever the sample count.
  uint64_t mask = ~0ull;
  bool alpha_to_coverage_enabled = false;
};

enum class BlendFactor : uint8_t {
  Zero,
  One,
  Src,
  OneMinusSrc,
  SrcAlpha,
  OneMinusSrcAlpha,
  Dst,
  OneMinusDst,
  DstAlpha,
  OneMinusDstAlpha,
  SrcAlphaSaturated,
  Constant,
  OneMinusConstant
};
enum class BlendOperation : uint8_t { Add, Subtract, ReverseSubtract, Min, Max };
struct BlendComponent {
  BlendFactor src_factor = BlendFactor::One;
  BlendFactor dst_factor = BlendFactor::Zero;
  BlendOperation operation = BlendOperation::Add;
};
struct BlendState {
  BlendComponent color, alpha;
  static BlendState alpha_blending();
  static BlendState premultiplied_alpha_blending();
};
// COLOR is RED | GREEN | BLUE = 7 and leaves alpha untouched; ALL adds ALPHA for 15.
enum class ColorWrites : uint32_t {
  RED = 1,
  GREEN = 2,
  BLUE = 4,
  ALPHA = 8,
  COLOR = 7,
  ALL = 15,
};
template <>
inline constexpr bool enable_flags<ColorWrites> = true;
// An empty `blend` turns blending off, and the shader output replaces the target. `format` has to
// match the attachment drawn into; its default, Rgba8Unorm, is not the default of
// `SurfaceConfiguration`, which is Bgra8UnormSrgb.
struct ColorTargetState {
  TextureFormat format = TextureFormat::Rgba8Unorm;
  std::optional<BlendState> blend = {};
  ColorWrites write_mask = ColorWrites::ALL;
};

// ---------------------------------------------------------------- passes

enum class LoadOp : uint8_t { Clear, Load };
enum class StoreOp : uint8_t { Store, Discard };
// Equality is exact per channel, so values that differ by rounding are unequal, and a colour with
// a NaN channel does not equal itself.
struct Color {
  double r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Color&) const = default;
};

enum class QueryType : uint8_t { Occlusion, Timestamp, PipelineStatistics };
// What a pipeline statistics query counts. A query resolves to one 64-bit value per counted
// statistic, in this order whatever the order they were asked for in.
enum class PipelineStatisticName : uint8_t {
  // The declaration order is the result layout, so reordering these names changes what readers
  // find. If a set asks for FragmentShaderInvocations and then VertexShaderInvocations, each query
  // yields 16 bytes, with the vertex count at offset 0 and the fragment count at offset 8.
  VertexShaderInvocations,
  ClipperInvocations,
  ClipperPrimitivesOut,
  FragmentShaderInvocations,
  ComputeShaderInvocations,
};
// `count` is the number of queries, not of values. Four pipeline statistics queries with two
// statistics each resolve to 4 * 2 * 8 = 64 bytes, while four timestamps take 4 * 8 = 32.
struct QuerySetDescriptor {
  std::string label = {};
  QueryType type = QueryType::Timestamp;
  uint32_t count = 0;
  std::vector<PipelineStatisticName> pipeline_statistics = {};  // pipeline statistics sets only
};

// ---------------------------------------------------------------- errors

// Operation filters nothing: it is the type of the error a pop of an empty scope stack returns,
// a misuse of the scopes that no caller should take for an error a scope caught.
enum class ErrorFilter : uint8_t { Validation, OutOfMemory, Internal, Operation };
// Suboptimal is not a failure to get a texture: the frame can still be drawn, though the surface
// no longer matches its configuration exactly.
enum class SurfaceStatus : uint8_t { Good, Suboptimal, Timeout, Outdated, Lost, OutOfMemory };

// A default object is a validation error with an empty message, not the absence of an error, so
// "no error" has to be expressed outside this type. `type` and `surface_status` are separate
// members, and each enum has its own OutOfMemory.
struct Error {
  ErrorFilter type = ErrorFilter::Validation;
  std::string message = {};
  // Why a surface gave no texture (Timeout, Outdated, Lost, OutOfMemory); Good otherwise.
  SurfaceStatus surface_status = SurfaceStatus::Good;

  std::string debug_format() const;
  // "validation error: <message>" (or out-of-memory, internal, operation).
  std::string display_format() const;
};

// ---------------------------------------------------------------- surfaces

enum class PresentMode : uint8_t { AutoVsync, AutoNoVsync, Fifo, FifoRelaxed, Immediate, Mailbox };
enum class CompositeAlphaMode : uint8_t { Auto, Opaque, PreMultiplied, PostMultiplied, Inherit };

// Width and height start at 0 and must be set before use, as a swapchain needs a nonzero extent.
// The remaining defaults suit drawing straight to the surface; any other use, such as copying from
// it, needs more `usage` bits.
struct SurfaceConfiguration {
  TextureUsages usage = TextureUsages::RENDER_ATTACHMENT;
  TextureFormat format = TextureFormat::Bgra8UnormSrgb;
  uint32_t width = 0, height = 0;
  PresentMode present_mode = PresentMode::AutoVsync;
  uint32_t desired_maximum_frame_latency = 2;
  CompositeAlphaMode alpha_mode = CompositeAlphaMode::Auto;
  std::vector<TextureFormat> view_formats = {};
};

// What a surface offers, to be matched against the fields of `SurfaceConfiguration`. Formats,
// present modes and alpha modes are lists to search, while `usages` is a mask to test bit by bit.
// A default object offers nothing.
struct SurfaceCapabilities {
  std::vector<TextureFormat> formats = {};
  std::vector<PresentMode> present_modes = {};
  std::vector<CompositeAlphaMode> alpha_modes = {};
  TextureUsages usages = {};
};

}  // namespace gpu
