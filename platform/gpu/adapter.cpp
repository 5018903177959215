// Adapters: what the driver offers, reported as WebGPU features and limits; device creation.

#include <malloc.h>

#include <algorithm>
#include <cstring>

#include "gpu/internal.hpp"
#include <cstdio>

namespace gpu {
namespace detail {

namespace {

// Asks Vulkan twice, as its listing calls work: a null array returns the count, then the sized
// array is filled. Names are compared in full, so a longer name that merely starts with the wanted
// one does not match. Nothing is cached; a call walks the whole list again.
bool has_device_extension(VkPhysicalDevice phys, const char* name) {
  uint32_t n = 0;
  vkEnumerateDeviceExtensionProperties(phys, nullptr, &n, nullptr);
  std::vector<VkExtensionProperties> ext(n);
  vkEnumerateDeviceExtensionProperties(phys, nullptr, &n, ext.data());
  for (auto& e : ext)
    if (std::strcmp(e.extensionName, name) == 0) return true;
  return false;
}

// Starts at floor and doubles until v is reached, so the result is a power of two when floor is a
// nonzero one. With floor 256, v = 64 gives 256 at once and v = 300 gives 512 after one doubling.
uint32_t pow2_at_least(uint64_t v, uint32_t floor) {
  uint32_t r = floor;
  while (r < v) r <<= 1;
  return r;
}

// A CPU driver allocates its vertex and bin buffers on the heap and frees them every frame;
// with glibc's default thresholds those pages go back to the kernel each time and fault in
// again on the next frame (most of the system time of a line-drawing frame). Freed memory
// stays in the process instead; it is reused the next frame, so the peak barely moves. Large
// device memory stays out of the heap (DeviceImpl::kHostImportMin).
void keep_freed_heap_memory() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  // The free top of the heap is handed back to the kernel once it grows past 1 GiB (1 << 30
  // bytes), far more than a frame is meant to free.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  // When the heap has to grow, it takes 64 MiB more than was asked for, so a run of small
  // allocations costs one system call instead of many.
  mallopt(M_TOP_PAD, 64 << 20);
#endif
}

DeviceType device_type(VkPhysicalDeviceType t) {
  switch (t) {
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return DeviceType::IntegratedGpu;
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return DeviceType::DiscreteGpu;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return DeviceType::VirtualGpu;
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return DeviceType::Cpu;
    // Takes in Vulkan's own "other" type as well as values added to the enum later, so an
    // unfamiliar driver still gets an answer.
    default: return DeviceType::Other;
  }
}

// Describes optimal tiling alone; what a format can do in linear images or in buffers is not part
// of the answer. An undefined format yields 0, which lets callers test a bit without first asking
// whether the format exists.
VkFormatFeatureFlags optimal_features(VkPhysicalDevice phys, VkFormat f) {
  if (f == VK_FORMAT_UNDEFINED) return 0;
  VkFormatProperties p{};
  vkGetPhysicalDeviceFormatProperties(phys, f, &p);
  return p.optimalTilingFeatures;
}

// Builds the table that get_texture_format_features reads, with one slot per TextureFormat value.
// It looks at a.features to decide which formats count, so make_adapter must have stored the
// features before calling it.
void fill_format_features(AdapterImpl& a) {
  for (size_t i = 0; i < TEXTURE_FORMAT_COUNT; ++i) {
    auto fmt = static_cast<TextureFormat>(i);
    const auto& info = format_info(fmt);
    TextureFormatFeatures out;
    VkFormat vf = vk_format(a, fmt);
    // A format whose required feature is not among the adapter's features is treated as
    // unsupported, even if the driver reports bits for it. This keeps the table in step with the
    // feature set: no texture usage is offered that depends on a feature the adapter does not
    // list.
    bool feature_ok = contains(a.features, info.required_feature);
    VkFormatFeatureFlags ff = feature_ok ? optimal_features(a.phys, vf) : 0;
    // With no bits set, out stays as it was constructed and that is what goes into the slot.
    if (ff) {
      if (ff & VK_FORMAT_FEATURE_TRANSFER_SRC_BIT) out.allowed_usages |= TextureUsages::COPY_SRC;
      if (ff & VK_FORMAT_FEATURE_TRANSFER_DST_BIT) out.allowed_usages |= TextureUsages::COPY_DST;
      if (ff & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT) out.allowed_usages |= TextureUsages::TEXTURE_BINDING;
      if (ff & VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT) {
        out.allowed_usages |= TextureUsages::STORAGE_BINDING;
        out.flags |= TextureFormatFeatureFlags::STORAGE_READ_WRITE;
      }
      // Color and depth-stencil support both become RENDER_ATTACHMENT. The two are kept apart here
      // because the sample count query and the resolve flag below depend on which one it is.
      bool color = ff & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT;
      bool depth = ff & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT;
      if (color || depth) out.allowed_usages |= TextureUsages::RENDER_ATTACHMENT;
      if (ff & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT) out.flags |= TextureFormatFeatureFlags::FILTERABLE;
      if (ff & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BLEND_BIT) out.flags |= TextureFormatFeatureFlags::BLENDABLE;
      if (color || depth) {
        // Sample counts depend on how the image is used, so the query names the attachment usage
        // found above. If the driver rejects the combination, the usages already collected stay
        // and the multisample flags are left unset.
        VkImageFormatProperties ip{};
        VkImageUsageFlags usage =
            color ? VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT : VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
        if (vkGetPhysicalDeviceImageFormatProperties(a.phys, vf, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL, usage, 0,
                                                     &ip) == VK_SUCCESS) {
          if (ip.sampleCounts & VK_SAMPLE_COUNT_2_BIT) out.flags |= TextureFormatFeatureFlags::MULTISAMPLE_X2;
          if (ip.sampleCounts & VK_SAMPLE_COUNT_4_BIT) out.flags |= TextureFormatFeatureFlags::MULTISAMPLE_X4;
          if (ip.sampleCounts & VK_SAMPLE_COUNT_8_BIT) out.flags |= TextureFormatFeatureFlags::MULTISAMPLE_X8;
          if (ip.sampleCounts & VK_SAMPLE_COUNT_16_BIT) out.flags |= TextureFormatFeatureFlags::MULTISAMPLE_X16;
          bool integer = info.sample_type == TextureSampleType::Uint || info.sample_type == TextureSampleType::Sint;
          // Resolving needs a color format, a non-integer sample type and at least one count above
          // 1. If sampleCounts holds the bits for 1 and 4, masking off the first leaves 4, so the
          // flag is set; with the bit for 1 alone nothing remains. Depth formats do not get the
          // flag.
          if (color && !integer && (ip.sampleCounts & ~VK_SAMPLE_COUNT_1_BIT))
            out.flags |= TextureFormatFeatureFlags::MULTISAMPLE_RESOLVE;
        }
      }
    }
    // Stored for unsupported formats too, so slot i describes format i with no gaps.
    a.format_features[i] = out;
  }
}

// Candidates are tried in the order given, so callers list the preferred format first. If none can
// be a depth-stencil attachment, the first candidate is returned rather than an undefined format.
VkFormat first_depth_format(VkPhysicalDevice phys, std::initializer_list<VkFormat> candidates) {
  for (VkFormat f : candidates)
    if (optimal_features(phys, f) & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) return f;
  return *candidates.begin();
}

}  // namespace

// Turns a physical device into an adapter, or returns null when the device cannot run this layer:
// Vulkan below 1.3, no queue family with both graphics and compute, or a required feature missing.
// The order matters further down: core features and memory types come first, features are derived
// from them, and the format table is derived from the features.
std::shared_ptr<AdapterImpl> make_adapter(const std::shared_ptr<InstanceImpl>& inst, VkPhysicalDevice phys) {
  VkPhysicalDeviceProperties props{};
  vkGetPhysicalDeviceProperties(phys, &props);
  // Must come before the queries below, which chain structures that a driver older than 1.3 does
  // not know.
  if (props.apiVersion < VK_API_VERSION_1_3) return nullptr;

  uint32_t qn = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(phys, &qn, nullptr);
  std::vector<VkQueueFamilyProperties> qf(qn);
  vkGetPhysicalDeviceQueueFamilyProperties(phys, &qn, qf.data());
  std::optional<uint32_t> family;
  // One queue serves all work, so the family needs both bits. Flags of graphics, compute and
  // transfer pass, since the mask drops transfer; compute and transfer alone leave just the
  // compute bit and fail. The first match wins.
  for (uint32_t i = 0; i < qn; ++i)
    if ((qf[i].queueFlags & (VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT)) ==
        (VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT)) {
      family = i;
      break;
    }
  if (!family) return nullptr;

  auto a = std::make_shared<AdapterImpl>();
  a->instance = inst;
  a->phys = phys;
  a->queue_family = *family;
  a->props = props;
  a->f13.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES;
  a->f12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
  a->f12.pNext = &a->f13;
  a->f11.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES;
  a->f11.pNext = &a->f12;
  // Links f2 to f11, f12 and f13 so that a single call fills all four structures. The sType values
  // must be set beforehand, because the driver recognises a chained structure by them.
  VkPhysicalDeviceFeatures2 f2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &a->f11, {}};
  vkGetPhysicalDeviceFeatures2(phys, &f2);
  a->core = f2.features;
  // The filled structures stay in the adapter as plain flags. The links are cut so that no later
  // use or copy follows pointers into this object; request_device builds a chain of its own.
  a->f11.pNext = a->f12.pNext = nullptr;
  // These three are the base the layer stands on. request_device switches them on without asking
  // again and relies on this check.
  if (!a->f13.dynamicRendering || !a->f13.synchronization2 || !a->f12.timelineSemaphore) return nullptr;
  vkGetPhysicalDeviceMemoryProperties(phys, &a->memory);

  // Another chain filled by one call, built from the tail: p2 leads to p13, then subgroup, then
  // driver. All of them are locals, so whatever is needed later is taken from them before this
  // function returns.
  VkPhysicalDeviceDriverProperties driver{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES};
  VkPhysicalDeviceSubgroupProperties subgroup{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_PROPERTIES, &driver};
  VkPhysicalDeviceVulkan13Properties p13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_PROPERTIES, &subgroup};
  VkPhysicalDeviceProperties2 p2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &p13, {}};
  vkGetPhysicalDeviceProperties2(phys, &p2);

  a->info.name = props.deviceName;
  a->info.vendor = props.vendorID;
  a->info.device = props.deviceID;
  a->info.device_type = device_type(props.deviceType);
  a->info.driver = driver.driverName;
  a->info.driver_info = driver.driverInfo;
  a->info.backend = Backend::Vulkan;
  a->mutable_swapchain = has_device_extension(phys, VK_KHR_SWAPCHAIN_MUTABLE_FORMAT_EXTENSION_NAME);
  // Importing host memory is considered for CPU drivers alone. The alignment doubles as a switch:
  // when it is nonzero, request_device enables the extension and loads its entry point.
  if (props.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU &&
      has_device_extension(phys, VK_EXT_EXTERNAL_MEMORY_HOST_EXTENSION_NAME)) {
    VkPhysicalDeviceExternalMemoryHostPropertiesEXT host{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_MEMORY_HOST_PROPERTIES_EXT};
    VkPhysicalDeviceProperties2 hp{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &host, {}};
    vkGetPhysicalDeviceProperties2(phys, &hp);
    a->host_import_alignment = host.minImportedHostPointerAlignment;
  }

  // The 24-bit formats are preferred, with 32-bit float as the substitute, which still gives at
  // least the 24 bits that depth24plus promises. Vulkan requires attachment support for at least
  // one format of each pair, so one of the two candidates is expected to match.
  a->depth24plus = first_depth_format(phys, {VK_FORMAT_X8_D24_UNORM_PACK32, VK_FORMAT_D32_SFLOAT});
  a->depth24plus_stencil8 = first_depth_format(phys, {VK_FORMAT_D24_UNORM_S8_UINT, VK_FORMAT_D32_SFLOAT_S8_UINT});
  // A stencil-only format is optional in Vulkan, so the combined depth-stencil formats follow as
  // substitutes; their depth part then goes unused.
  a->stencil8 =
      first_depth_format(phys, {VK_FORMAT_S8_UINT, VK_FORMAT_D24_UNORM_S8_UINT, VK_FORMAT_D32_SFLOAT_S8_UINT});

  // Features, from what the driver really has.
  const auto& c = a->core;
  // These are reported for any adapter that got this far, with no driver bit consulted. The ones
  // below are added one by one as the driver shows support.
  Features f = Features::PUSH_CONSTANTS | Features::ADDRESS_MODE_CLAMP_TO_BORDER |
               Features::ADDRESS_MODE_CLAMP_TO_ZERO | Features::TEXTURE_ADAPTER_SPECIFIC_FORMAT_FEATURES |
               Features::SPIRV_SHADER_PASSTHROUGH | Features::SHADER_EARLY_DEPTH_TEST;
  // One Vulkan bit stands behind both features, so they appear or vanish together.
  if (c.depthClamp) f |= Features::DEPTH_CLIP_CONTROL | Features::DEPTH_CLAMP;
  if (optimal_features(phys, VK_FORMAT_D32_SFLOAT_S8_UINT) & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT)
    f |= Features::DEPTH32FLOAT_STENCIL8;
  if (c.textureCompressionBC) f |= Features::TEXTURE_COMPRESSION_BC;
  if (c.textureCompressionETC2) f |= Features::TEXTURE_COMPRESSION_ETC2;
  if (c.textureCompressionASTC_LDR) f |= Features::TEXTURE_COMPRESSION_ASTC;
  if (a->f13.textureCompressionASTC_HDR) f |= Features::TEXTURE_COMPRESSION_ASTC_HDR;
  // The first limit says that all graphics and compute queues can write timestamps, which covers
  // the chosen family. The period is the number of nanoseconds per tick; with 0 a tick could not
  // be turned into time, so none of the three features is reported.
  if (props.limits.timestampComputeAndGraphics && props.limits.timestampPeriod > 0)
    f |=
        Features::TIMESTAMP_QUERY | Features::TIMESTAMP_QUERY_INSIDE_ENCODERS | Features::TIMESTAMP_QUERY_INSIDE_PASSES;
  if (c.drawIndirectFirstInstance) f |= Features::INDIRECT_FIRST_INSTANCE;
  if (c.pipelineStatisticsQuery) f |= Features::PIPELINE_STATISTICS_QUERY;
  // Needs both halves: arithmetic on 16-bit floats in shaders, and reading and writing 16-bit
  // values in storage buffers. A driver with just one of them does not get the feature.
  if (a->f12.shaderFloat16 && a->f11.storageBuffer16BitAccess) f |= Features::SHADER_F16;
  if (optimal_features(phys, VK_FORMAT_B10G11R11_UFLOAT_PACK32) & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT)
    f |= Features::RG11B10UFLOAT_RENDERABLE;
  if (optimal_features(phys, VK_FORMAT_B8G8R8A8_UNORM) & VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT)
    f |= Features::BGRA8UNORM_STORAGE;
  {
    // The feature speaks for the whole group of formats, so a single format without linear
    // filtering withdraws it.
    bool all = true;
    for (VkFormat vf : {VK_FORMAT_R32_SFLOAT, VK_FORMAT_R32G32_SFLOAT, VK_FORMAT_R32G32B32A32_SFLOAT})
      all = all && (optimal_features(phys, vf) & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT);
    if (all) f |= Features::FLOAT32_FILTERABLE;
    // The flag is used again for the second group and must be reset, or a failure among the float
    // formats would also remove the 16-bit normalized ones.
    all = true;
    for (VkFormat vf : {VK_FORMAT_R16_UNORM, VK_FORMAT_R16_SNORM, VK_FORMAT_R16G16_UNORM, VK_FORMAT_R16G16_SNORM,
                        VK_FORMAT_R16G16B16A16_UNORM, VK_FORMAT_R16G16B16A16_SNORM})
      all = all && (optimal_features(phys, vf) & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT);
    if (all) f |= Features::TEXTURE_FORMAT_16BIT_NORM;
  }
  // Every memory type this device maps is usable for any buffer.
  for (uint32_t i = 0; i < a->memory.memoryTypeCount; ++i) {
    auto flags = a->memory.memoryTypes[i].propertyFlags;
    // One memory type that is both local to the device and visible to the host is enough, as is
    // usual on integrated GPUs. Further matches set the same bit again without effect.
    if ((flags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) && (flags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT))
      f |= Features::MAPPABLE_PRIMARY_BUFFERS;
  }
  if (c.multiDrawIndirect) f |= Features::MULTI_DRAW_INDIRECT;
  if (c.fillModeNonSolid) f |= Features::POLYGON_MODE_LINE | Features::POLYGON_MODE_POINT;
  if (c.vertexPipelineStoresAndAtomics) f |= Features::VERTEX_WRITABLE_STORAGE;
  if (c.shaderFloat64) f |= Features::SHADER_F64;
  if (c.shaderInt16) f |= Features::SHADER_I16;
  if (c.shaderInt64) f |= Features::SHADER_INT64;
  // In Vulkan, reading the primitive index in a fragment shader is tied to the geometry
  // capability, hence this bit although no geometry shader is involved.
  if (c.geometryShader) f |= Features::SHADER_PRIMITIVE_INDEX;
  {
    // The shading language's subgroup extension includes the quad operations.
    constexpr VkSubgroupFeatureFlags need = VK_SUBGROUP_FEATURE_BASIC_BIT | VK_SUBGROUP_FEATURE_VOTE_BIT |
                                            VK_SUBGROUP_FEATURE_ARITHMETIC_BIT | VK_SUBGROUP_FEATURE_BALLOT_BIT |
                                            VK_SUBGROUP_FEATURE_SHUFFLE_BIT | VK_SUBGROUP_FEATURE_SHUFFLE_RELATIVE_BIT |
                                            VK_SUBGROUP_FEATURE_QUAD_BIT;
    constexpr VkShaderStageFlags stages = VK_SHADER_STAGE_COMPUTE_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
    // Comparing with the full masks demands all the operations and both stages; a plain nonzero
    // test would accept a driver that has just one of them. Vertex support is optional and gets a
    // feature of its own below.
    if ((subgroup.supportedOperations & need) == need && (subgroup.supportedStages & stages) == stages) {
      f |= Features::SUBGROUP | Features::SUBGROUP_BARRIER;
      if (subgroup.supportedStages & VK_SHADER_STAGE_VERTEX_BIT) f |= Features::SUBGROUP_VERTEX;
    }
  }
  a->features = f;

  // Limits, as WebGPU defines them.
  const auto& l = props.limits;
  Limits& o = a->limits;
  o.max_texture_dimension_1d = l.maxImageDimension1D;
  // A 2D texture may become a render target, so its size must also fit a framebuffer. With images
  // up to 32768 but framebuffers up to 16384 in both directions, 16384 is reported.
  o.max_texture_dimension_2d = std::min({l.maxImageDimension2D, l.maxFramebufferWidth, l.maxFramebufferHeight});
  o.max_texture_dimension_3d = l.maxImageDimension3D;
  o.max_texture_array_layers = l.maxImageArrayLayers;
  // Capped at 8 whatever the driver offers: 32 sets give 8, while 4 stay 4.
  o.max_bind_groups = std::min(l.maxBoundDescriptorSets, 8u);
  o.max_bindings_per_bind_group = 1000;
  o.max_dynamic_uniform_buffers_per_pipeline_layout = l.maxDescriptorSetUniformBuffersDynamic;
  o.max_dynamic_storage_buffers_per_pipeline_layout = l.maxDescriptorSetStorageBuffersDynamic;
  o.max_sampled_textures_per_shader_stage = l.maxPerStageDescriptorSampledImages;
  o.max_samplers_per_shader_stage = l.maxPerStageDescriptorSamplers;
  o.max_storage_buffers_per_shader_stage = l.maxPerStageDescriptorStorageBuffers;
  o.max_storage_textures_per_shader_stage = l.maxPerStageDescriptorStorageImages;
  o.max_uniform_buffers_per_shader_stage = l.maxPerStageDescriptorUniformBuffers;
  o.max_uniform_buffer_binding_size = l.maxUniformBufferRange;
  o.max_storage_buffer_binding_size = l.maxStorageBufferRange;
  o.max_vertex_buffers = std::min(l.maxVertexInputBindings, 16u);
  // A driver value of 0 is read as "not given" and replaced by 2 GiB (1 << 31). The result is then
  // held to at most 1 TiB (1 << 40), so a driver that claims a practically unlimited size still
  // yields a usable number.
  o.max_buffer_size = std::min<uint64_t>(p13.maxBufferSize ? p13.maxBufferSize : (1ull << 31), 1ull << 40);
  o.max_vertex_attributes = std::min(l.maxVertexInputAttributes, 32u);
  o.max_vertex_buffer_array_stride = l.maxVertexInputBindingStride;
  // Reported as at least 256 even where the driver is content with 64. The stricter figure is
  // still correct for the driver, because Vulkan's alignments are powers of two and a multiple of
  // 256 is also a multiple of 64.
  o.min_uniform_buffer_offset_alignment = pow2_at_least(l.minUniformBufferOffsetAlignment, 256);
  o.min_storage_buffer_offset_alignment = pow2_at_least(l.minStorageBufferOffsetAlignment, 256);
  // What one stage can write and the next can read is bounded by the smaller side. With 128
  // outputs and 112 inputs this gives 112 - 4 = 108.
  o.max_inter_stage_shader_components = std::min(l.maxVertexOutputComponents, l.maxFragmentInputComponents) - 4;
  o.max_color_attachments = std::min(l.maxColorAttachments, 8u);
  o.max_color_attachment_bytes_per_sample = 32;
  o.max_compute_workgroup_storage_size = l.maxComputeSharedMemorySize;
  o.max_compute_invocations_per_workgroup = l.maxComputeWorkGroupInvocations;
  o.max_compute_workgroup_size_x = l.maxComputeWorkGroupSize[0];
  o.max_compute_workgroup_size_y = l.maxComputeWorkGroupSize[1];
  o.max_compute_workgroup_size_z = l.maxComputeWorkGroupSize[2];
  // WebGPU has one limit for the three axes where Vulkan has three, so the smallest is the value
  // that holds in any direction.
  o.max_compute_workgroups_per_dimension =
      std::min({l.maxComputeWorkGroupCount[0], l.maxComputeWorkGroupCount[1], l.maxComputeWorkGroupCount[2]});
  // A driver that leaves the size range at 0 is taken to have a single subgroup size, which then
  // serves as both minimum and maximum.
  o.min_subgroup_size = p13.minSubgroupSize ? p13.minSubgroupSize : subgroup.subgroupSize;
  o.max_subgroup_size = p13.maxSubgroupSize ? p13.maxSubgroupSize : subgroup.subgroupSize;
  o.max_push_constant_size = l.maxPushConstantsSize;
  o.max_non_sampler_bindings = 1000000;

  using enum DownlevelFlags;
  // These hold for any adapter accepted above; the lines that follow add what depends on optional
  // Vulkan features or on the mutable swapchain extension.
  DownlevelFlags d = COMPUTE_SHADERS | INDIRECT_EXECUTION | BASE_VERTEX | READ_ONLY_DEPTH_STENCIL |
                     NON_POWER_OF_TWO_MIPMAPPED_TEXTURES | COMPARISON_SAMPLERS | DEPTH_TEXTURE_AND_BUFFER_COPIES |
                     WEBGPU_TEXTURE_FORMAT_SUPPORT | BUFFER_BINDINGS_NOT_16_BYTE_ALIGNED | UNRESTRICTED_INDEX_BUFFER |
                     VIEW_FORMATS | UNRESTRICTED_EXTERNAL_TEXTURE_COPIES | NONBLOCKING_QUERY_RESOLVE |
                     VERTEX_AND_INSTANCE_INDEX_RESPECTS_RESPECTIVE_FIRST_VALUE_IN_INDIRECT_DRAW;
  if (c.fragmentStoresAndAtomics) d |= FRAGMENT_WRITABLE_STORAGE | FRAGMENT_STORAGE;
  if (c.imageCubeArray) d |= CUBE_ARRAY_TEXTURES;
  if (c.independentBlend) d |= INDEPENDENT_BLEND;
  if (c.vertexPipelineStoresAndAtomics) d |= VERTEX_STORAGE;
  if (c.samplerAnisotropy) d |= ANISOTROPIC_FILTERING;
  if (c.sampleRateShading) d |= MULTISAMPLED_SHADING;
  if (c.fullDrawIndexUint32) d |= FULL_DRAW_INDEX_UINT32;
  if (c.depthBiasClamp) d |= DEPTH_BIAS_CLAMP;
  if (a->mutable_swapchain) d |= SURFACE_VIEW_FORMATS;
  a->downlevel.flags = d;
  a->downlevel.shader_model = ShaderModel::Sm5;

  // Kept last because the table is worked out from a->features, set above.
  fill_format_features(*a);
  return a;
}

}  // namespace detail

using namespace detail;

// ---------------------------------------------------------------- Adapter

// An empty handle has no adapter: its getters give what a device of no adapter would (as an
// empty Device's do), and it makes no device.
AdapterInfo Adapter::get_info() const { return impl_of(*this) ? impl_of(*this)->info : AdapterInfo{}; }
Features Adapter::features() const { return impl_of(*this) ? impl_of(*this)->features : Features{}; }
Limits Adapter::limits() const { return impl_of(*this) ? impl_of(*this)->limits : Limits{}; }
DownlevelCapabilities Adapter::get_downlevel_capabilities() const {
  return impl_of(*this) ? impl_of(*this)->downlevel : DownlevelCapabilities{};
}
// The number of the format is the index fill_format_features used. A value beyond the table yields
// the same empty answer as an empty handle, instead of a read past the end.
TextureFormatFeatures Adapter::get_texture_format_features(TextureFormat format) const {
  auto i = static_cast<size_t>(format);
  return impl_of(*this) && i < TEXTURE_FORMAT_COUNT ? impl_of(*this)->format_features[i] : TextureFormatFeatures{};
}

// Checks the request against the adapter first and touches Vulkan after that, so a refused request
// creates nothing. It then enables features and extensions, creates the device with its one queue,
// adds the timeline semaphore and pipeline cache, and returns a Device and a Queue that share one
// implementation object.
Result<std::pair<Device, Queue>> Adapter::request_device(const DeviceDescriptor& desc) const {
  if (!impl_of(*this))
    return quorvel_utils::Err(Error{ErrorFilter::Internal, "Device creation failed: the adapter is empty"});
  const auto& a = *impl_of(*this);
  // Keeps the bits that were asked for but are not offered. A request of 0b0110 against an offer
  // of 0b0011 leaves 0b0100, which the message shows as 0x4.
  if (Features missing = desc.required_features & ~a.features; any(missing)) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(bits(missing)));
    return quorvel_utils::Err(
        Error{ErrorFilter::Validation, std::string("Unsupported features were requested: ") + buf});
  }
  // The limits asked for are compared with those make_adapter stored, and the message carries the
  // first one that goes too far.
  if (auto bad = desc.required_limits.first_exceeding(a.limits))
    return quorvel_utils::Err(Error{ErrorFilter::Validation, "Limit " + *bad + " of the adapter"});

  // Vulkan features: whatever the driver has of what the layer can use.
  VkPhysicalDeviceFeatures core{};
  // Fields are copied from the adapter's stored features, so nothing is requested that the driver
  // lacks; asking for such a feature makes vkCreateDevice fail. What is not copied stays off. A
  // new feature that make_adapter reports from one of these bits therefore needs its line here
  // too.
  const auto& c = a.core;
  core.fillModeNonSolid = c.fillModeNonSolid;
  core.depthBiasClamp = c.depthBiasClamp;
  core.depthClamp = c.depthClamp;
  core.samplerAnisotropy = c.samplerAnisotropy;
  core.textureCompressionBC = c.textureCompressionBC;
  core.textureCompressionETC2 = c.textureCompressionETC2;
  core.textureCompressionASTC_LDR = c.textureCompressionASTC_LDR;
  core.drawIndirectFirstInstance = c.drawIndirectFirstInstance;
  core.multiDrawIndirect = c.multiDrawIndirect;
  core.independentBlend = c.independentBlend;
  core.imageCubeArray = c.imageCubeArray;
  core.fragmentStoresAndAtomics = c.fragmentStoresAndAtomics;
  core.vertexPipelineStoresAndAtomics = c.vertexPipelineStoresAndAtomics;
  core.sampleRateShading = c.sampleRateShading;
  core.fullDrawIndexUint32 = c.fullDrawIndexUint32;
  core.shaderInt16 = c.shaderInt16;
  core.shaderInt64 = c.shaderInt64;
  core.shaderFloat64 = c.shaderFloat64;
  core.geometryShader = c.geometryShader;
  core.shaderStorageImageWriteWithoutFormat = c.shaderStorageImageWriteWithoutFormat;
  core.shaderStorageImageReadWithoutFormat = c.shaderStorageImageReadWithoutFormat;
  core.shaderStorageImageExtendedFormats = c.shaderStorageImageExtendedFormats;
  core.shaderClipDistance = c.shaderClipDistance;
  core.shaderCullDistance = c.shaderCullDistance;
  core.dualSrcBlend = c.dualSrcBlend;
  core.pipelineStatisticsQuery = c.pipelineStatisticsQuery;
  core.occlusionQueryPrecise = c.occlusionQueryPrecise;
  core.shaderImageGatherExtended = c.shaderImageGatherExtended;

  VkPhysicalDeviceVulkan13Features f13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
  // Set outright, as are synchronization2 and timelineSemaphore below, because make_adapter
  // accepts no device without them.
  f13.dynamicRendering = VK_TRUE;
  f13.synchronization2 = VK_TRUE;
  f13.maintenance4 = a.f13.maintenance4;
  f13.textureCompressionASTC_HDR = a.f13.textureCompressionASTC_HDR;
  f13.shaderDemoteToHelperInvocation = a.f13.shaderDemoteToHelperInvocation;
  f13.subgroupSizeControl = a.f13.subgroupSizeControl;
  VkPhysicalDeviceVulkan12Features f12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES, &f13};
  f12.timelineSemaphore = VK_TRUE;
  f12.hostQueryReset = a.f12.hostQueryReset;
  f12.shaderFloat16 = a.f12.shaderFloat16;
  f12.shaderInt8 = a.f12.shaderInt8;
  f12.storageBuffer8BitAccess = a.f12.storageBuffer8BitAccess;
  f12.uniformAndStorageBuffer8BitAccess = a.f12.uniformAndStorageBuffer8BitAccess;
  f12.scalarBlockLayout = a.f12.scalarBlockLayout;
  f12.vulkanMemoryModel = a.f12.vulkanMemoryModel;
  f12.vulkanMemoryModelDeviceScope = a.f12.vulkanMemoryModelDeviceScope;
  f12.shaderSubgroupExtendedTypes = a.f12.shaderSubgroupExtendedTypes;
  f12.uniformBufferStandardLayout = a.f12.uniformBufferStandardLayout;
  VkPhysicalDeviceVulkan11Features f11{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES, &f12};
  f11.storageBuffer16BitAccess = a.f11.storageBuffer16BitAccess;
  f11.uniformAndStorageBuffer16BitAccess = a.f11.uniformAndStorageBuffer16BitAccess;
  f11.shaderDrawParameters = a.f11.shaderDrawParameters;
  // Heads the chain f2, f11, f12, f13. The structures are locals pointing at each other and must
  // stay in scope until vkCreateDevice has returned.
  VkPhysicalDeviceFeatures2 f2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &f11, core};

  std::vector<const char*> exts;
  if (has_device_extension(a.phys, VK_KHR_SWAPCHAIN_EXTENSION_NAME)) exts.push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);
  // The mutable format extension builds on the swapchain extension, which must be enabled with it;
  // a driver offering the one also offers the other.
  if (a.mutable_swapchain) exts.push_back(VK_KHR_SWAPCHAIN_MUTABLE_FORMAT_EXTENSION_NAME);
  if (a.host_import_alignment) exts.push_back(VK_EXT_EXTERNAL_MEMORY_HOST_EXTENSION_NAME);

  float prio = 1.0f;
  VkDeviceQueueCreateInfo qi{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  qi.queueFamilyIndex = a.queue_family;
  qi.queueCount = 1;
  qi.pQueuePriorities = &prio;
  // The features travel through pNext as f2. Vulkan then wants pEnabledFeatures to be null, which
  // the initialization leaves it.
  VkDeviceCreateInfo ci{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO, &f2};
  ci.queueCreateInfoCount = 1;
  ci.pQueueCreateInfos = &qi;
  ci.enabledExtensionCount = static_cast<uint32_t>(exts.size());
  ci.ppEnabledExtensionNames = exts.data();

  auto d = std::make_shared<DeviceImpl>();
  // The device keeps its adapter, and the adapter holds the instance, so the bare instance pointer
  // taken next stays good as long as the adapter is held.
  d->adapter = impl_of(*this);
  d->inst = impl_of(*this)->instance.get();
  // Records what the caller asked for, not what was enabled above. The Vulkan device may be able
  // to do more than these features and limits say.
  d->features = desc.required_features;
  d->limits = desc.required_limits;
  d->label = desc.label;
  VkResult r = vkCreateDevice(a.phys, &ci, nullptr, &d->dev);
  if (r != VK_SUCCESS) {
    // The handle is not to be relied on after a failed call, so it is cleared before d is
    // destroyed on return.
    d->dev = VK_NULL_HANDLE;
    return quorvel_utils::Err(Error{ErrorFilter::Internal, "Device creation failed: " + vk_result_name(r)});
  }
  // Index 0 is the single queue requested in qi.
  vkGetDeviceQueue(d->dev, a.queue_family, 0, &d->queue);
  // Extension functions are looked up per device, and the lookup is meaningful just when the
  // extension was enabled. The condition is therefore the same as the one that added its name to
  // exts.
  if (a.host_import_alignment)
    d->host_pointer_properties = reinterpret_cast<PFN_vkGetMemoryHostPointerPropertiesEXT>(
        vkGetDeviceProcAddr(d->dev, "vkGetMemoryHostPointerPropertiesEXT"));
  // Without this structure in the chain Vulkan would create a binary semaphore. The initial value
  // is left at zero.
  VkSemaphoreTypeCreateInfo ti{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
  ti.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
  VkSemaphoreCreateInfo si{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, &ti};
  vkCreateSemaphore(d->dev, &si, nullptr, &d->timeline);
  VkPipelineCacheCreateInfo pc{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
  vkCreatePipelineCache(d->dev, &pc, nullptr, &d->cache);
  d->set_name(VK_OBJECT_TYPE_DEVICE, reinterpret_cast<uint64_t>(d->dev), desc.label);
  d->start_waiter();
  // Changes the allocator for the whole process, so it is done just for CPU drivers and after a
  // device really exists. Doing it again for a second device sets the same values.
  if (a.props.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU) detail::keep_freed_heap_memory();

  auto handles = std::make_shared<DeviceHandles>();
  handles->device = d;
  // Points at the DeviceImpl but shares ownership of handles. The Device and Queue returned here,
  // and copies of them, thus keep DeviceHandles alive, and it goes away with the last such
  // reference, separately from references made directly to d.
  std::shared_ptr<DeviceImpl> front(handles, d.get());
  // Braces evaluate their elements from left to right, so Device has its copy of front before
  // Queue moves it away.
  return std::pair<Device, Queue>{wrap<Device>(front), wrap<Queue>(std::move(front))};
}

}  // namespace gpu
