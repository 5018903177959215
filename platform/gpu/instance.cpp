// Instance, adapters, devices, and the device's submission tracking.

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "gpu/internal.hpp"

namespace gpu {
namespace detail {

std::string vk_result_name(VkResult r) {
  switch (r) {
    case VK_SUCCESS: return "VK_SUCCESS";
    case VK_NOT_READY: return "VK_NOT_READY";
    case VK_TIMEOUT: return "VK_TIMEOUT";
    case VK_ERROR_OUT_OF_HOST_MEMORY: return "VK_ERROR_OUT_OF_HOST_MEMORY";
    case VK_ERROR_OUT_OF_DEVICE_MEMORY: return "VK_ERROR_OUT_OF_DEVICE_MEMORY";
    case VK_ERROR_INITIALIZATION_FAILED: return "VK_ERROR_INITIALIZATION_FAILED";
    case VK_ERROR_DEVICE_LOST: return "VK_ERROR_DEVICE_LOST";
    case VK_ERROR_LAYER_NOT_PRESENT: return "VK_ERROR_LAYER_NOT_PRESENT";
    case VK_ERROR_EXTENSION_NOT_PRESENT: return "VK_ERROR_EXTENSION_NOT_PRESENT";
    case VK_ERROR_FEATURE_NOT_PRESENT: return "VK_ERROR_FEATURE_NOT_PRESENT";
    case VK_ERROR_SURFACE_LOST_KHR: return "VK_ERROR_SURFACE_LOST_KHR";
    case VK_ERROR_OUT_OF_DATE_KHR: return "VK_ERROR_OUT_OF_DATE_KHR";
    case VK_SUBOPTIMAL_KHR: return "VK_SUBOPTIMAL_KHR";
    default: return "VkResult(" + std::to_string(static_cast<int>(r)) + ")";
  }
}

InstanceImpl::~InstanceImpl() {
  if (messenger) {
    auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
    if (destroy) destroy(instance, messenger, nullptr);
  }
  if (instance) vkDestroyInstance(instance, nullptr);
}

void InstanceImpl::message(int severity, std::string_view text) const {
  if (handler) {
    handler(severity, text);
  } else if (severity >= 2) {
    std::fprintf(stderr, "gpu: %.*s\n", static_cast<int>(text.size()), text.data());
  }
}

namespace {

VKAPI_ATTR VkBool32 VKAPI_CALL debug_callback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                              VkDebugUtilsMessageTypeFlagsEXT,
                                              const VkDebugUtilsMessengerCallbackDataEXT* data, void* user) {
  auto* inst = static_cast<InstanceImpl*>(user);
  int level = severity >= VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT     ? 3
              : severity >= VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT ? 2
              : severity >= VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT    ? 1
                                                                            : 0;
  inst->message(level, data && data->pMessage ? data->pMessage : "");
  return VK_FALSE;
}

bool has_layer(const char* name) {
  uint32_t n = 0;
  vkEnumerateInstanceLayerProperties(&n, nullptr);
  std::vector<VkLayerProperties> layers(n);
  vkEnumerateInstanceLayerProperties(&n, layers.data());
  for (auto& l : layers)
    if (std::strcmp(l.layerName, name) == 0) return true;
  return false;
}

std::vector<std::string> instance_extensions() {
  uint32_t n = 0;
  vkEnumerateInstanceExtensionProperties(nullptr, &n, nullptr);
  std::vector<VkExtensionProperties> ext(n);
  vkEnumerateInstanceExtensionProperties(nullptr, &n, ext.data());
  std::vector<std::string> out;
  for (auto& e : ext) out.emplace_back(e.extensionName);
  return out;
}

bool has_device_extension(VkPhysicalDevice phys, const char* name) {
  uint32_t n = 0;
  vkEnumerateDeviceExtensionProperties(phys, nullptr, &n, nullptr);
  std::vector<VkExtensionProperties> ext(n);
  vkEnumerateDeviceExtensionProperties(phys, nullptr, &n, ext.data());
  for (auto& e : ext)
    if (std::strcmp(e.extensionName, name) == 0) return true;
  return false;
}

uint32_t pow2_at_least(uint64_t v, uint32_t floor) {
  uint32_t r = floor;
  while (r < v) r <<= 1;
  return r;
}

DeviceType device_type(VkPhysicalDeviceType t) {
  switch (t) {
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return DeviceType::IntegratedGpu;
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return DeviceType::DiscreteGpu;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return DeviceType::VirtualGpu;
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return DeviceType::Cpu;
    default: return DeviceType::Other;
  }
}

VkFormatFeatureFlags optimal_features(VkPhysicalDevice phys, VkFormat f) {
  if (f == VK_FORMAT_UNDEFINED) return 0;
  VkFormatProperties p{};
  vkGetPhysicalDeviceFormatProperties(phys, f, &p);
  return p.optimalTilingFeatures;
}

void fill_format_features(AdapterImpl& a) {
  for (size_t i = 0; i < TEXTURE_FORMAT_COUNT; ++i) {
    auto fmt = static_cast<TextureFormat>(i);
    const auto& info = format_info(fmt);
    TextureFormatFeatures out;
    VkFormat vf = vk_format(a, fmt);
    bool feature_ok = contains(a.features, info.required_feature);
    VkFormatFeatureFlags ff = feature_ok ? optimal_features(a.phys, vf) : 0;
    if (ff) {
      if (ff & VK_FORMAT_FEATURE_TRANSFER_SRC_BIT) out.allowed_usages |= TextureUsages::COPY_SRC;
      if (ff & VK_FORMAT_FEATURE_TRANSFER_DST_BIT) out.allowed_usages |= TextureUsages::COPY_DST;
      if (ff & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT) out.allowed_usages |= TextureUsages::TEXTURE_BINDING;
      if (ff & VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT) {
        out.allowed_usages |= TextureUsages::STORAGE_BINDING;
        out.flags |= TextureFormatFeatureFlags::STORAGE_READ_WRITE;
      }
      bool color = ff & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT;
      bool depth = ff & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT;
      if (color || depth) out.allowed_usages |= TextureUsages::RENDER_ATTACHMENT;
      if (ff & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT) out.flags |= TextureFormatFeatureFlags::FILTERABLE;
      if (ff & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BLEND_BIT) out.flags |= TextureFormatFeatureFlags::BLENDABLE;
      if (color || depth) {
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
          if (color && !integer && (ip.sampleCounts & ~VK_SAMPLE_COUNT_1_BIT))
            out.flags |= TextureFormatFeatureFlags::MULTISAMPLE_RESOLVE;
        }
      }
    }
    a.format_features[i] = out;
  }
}

VkFormat first_depth_format(VkPhysicalDevice phys, std::initializer_list<VkFormat> candidates) {
  for (VkFormat f : candidates)
    if (optimal_features(phys, f) & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) return f;
  return *candidates.begin();
}

std::shared_ptr<AdapterImpl> make_adapter(const std::shared_ptr<InstanceImpl>& inst, VkPhysicalDevice phys) {
  VkPhysicalDeviceProperties props{};
  vkGetPhysicalDeviceProperties(phys, &props);
  if (props.apiVersion < VK_API_VERSION_1_3) return nullptr;

  uint32_t qn = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(phys, &qn, nullptr);
  std::vector<VkQueueFamilyProperties> qf(qn);
  vkGetPhysicalDeviceQueueFamilyProperties(phys, &qn, qf.data());
  std::optional<uint32_t> family;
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
  VkPhysicalDeviceFeatures2 f2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &a->f11, {}};
  vkGetPhysicalDeviceFeatures2(phys, &f2);
  a->core = f2.features;
  a->f11.pNext = a->f12.pNext = nullptr;
  if (!a->f13.dynamicRendering || !a->f13.synchronization2 || !a->f12.timelineSemaphore) return nullptr;
  vkGetPhysicalDeviceMemoryProperties(phys, &a->memory);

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

  a->depth24plus = first_depth_format(phys, {VK_FORMAT_X8_D24_UNORM_PACK32, VK_FORMAT_D32_SFLOAT});
  a->depth24plus_stencil8 = first_depth_format(phys, {VK_FORMAT_D24_UNORM_S8_UINT, VK_FORMAT_D32_SFLOAT_S8_UINT});
  a->stencil8 =
      first_depth_format(phys, {VK_FORMAT_S8_UINT, VK_FORMAT_D24_UNORM_S8_UINT, VK_FORMAT_D32_SFLOAT_S8_UINT});

  // Features, from what the driver really has.
  const auto& c = a->core;
  Features f = Features::PUSH_CONSTANTS | Features::ADDRESS_MODE_CLAMP_TO_BORDER |
               Features::ADDRESS_MODE_CLAMP_TO_ZERO | Features::TEXTURE_ADAPTER_SPECIFIC_FORMAT_FEATURES |
               Features::SPIRV_SHADER_PASSTHROUGH | Features::SHADER_EARLY_DEPTH_TEST;
  if (c.depthClamp) f |= Features::DEPTH_CLIP_CONTROL | Features::DEPTH_CLAMP;
  if (optimal_features(phys, VK_FORMAT_D32_SFLOAT_S8_UINT) & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT)
    f |= Features::DEPTH32FLOAT_STENCIL8;
  if (c.textureCompressionBC) f |= Features::TEXTURE_COMPRESSION_BC;
  if (c.textureCompressionETC2) f |= Features::TEXTURE_COMPRESSION_ETC2;
  if (c.textureCompressionASTC_LDR) f |= Features::TEXTURE_COMPRESSION_ASTC;
  if (a->f13.textureCompressionASTC_HDR) f |= Features::TEXTURE_COMPRESSION_ASTC_HDR;
  if (props.limits.timestampComputeAndGraphics && props.limits.timestampPeriod > 0)
    f |=
        Features::TIMESTAMP_QUERY | Features::TIMESTAMP_QUERY_INSIDE_ENCODERS | Features::TIMESTAMP_QUERY_INSIDE_PASSES;
  if (c.drawIndirectFirstInstance) f |= Features::INDIRECT_FIRST_INSTANCE;
  if (a->f12.shaderFloat16 && a->f11.storageBuffer16BitAccess) f |= Features::SHADER_F16;
  if (optimal_features(phys, VK_FORMAT_B10G11R11_UFLOAT_PACK32) & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT)
    f |= Features::RG11B10UFLOAT_RENDERABLE;
  if (optimal_features(phys, VK_FORMAT_B8G8R8A8_UNORM) & VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT)
    f |= Features::BGRA8UNORM_STORAGE;
  {
    bool all = true;
    for (VkFormat vf : {VK_FORMAT_R32_SFLOAT, VK_FORMAT_R32G32_SFLOAT, VK_FORMAT_R32G32B32A32_SFLOAT})
      all = all && (optimal_features(phys, vf) & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT);
    if (all) f |= Features::FLOAT32_FILTERABLE;
    all = true;
    for (VkFormat vf : {VK_FORMAT_R16_UNORM, VK_FORMAT_R16_SNORM, VK_FORMAT_R16G16_UNORM, VK_FORMAT_R16G16_SNORM,
                        VK_FORMAT_R16G16B16A16_UNORM, VK_FORMAT_R16G16B16A16_SNORM})
      all = all && (optimal_features(phys, vf) & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT);
    if (all) f |= Features::TEXTURE_FORMAT_16BIT_NORM;
  }
  // Every memory type this device maps is usable for any buffer.
  for (uint32_t i = 0; i < a->memory.memoryTypeCount; ++i) {
    auto flags = a->memory.memoryTypes[i].propertyFlags;
    if ((flags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) && (flags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT))
      f |= Features::MAPPABLE_PRIMARY_BUFFERS;
  }
  if (c.multiDrawIndirect) f |= Features::MULTI_DRAW_INDIRECT;
  if (c.fillModeNonSolid) f |= Features::POLYGON_MODE_LINE | Features::POLYGON_MODE_POINT;
  if (c.vertexPipelineStoresAndAtomics) f |= Features::VERTEX_WRITABLE_STORAGE;
  if (c.shaderFloat64) f |= Features::SHADER_F64;
  if (c.shaderInt16) f |= Features::SHADER_I16;
  if (c.shaderInt64) f |= Features::SHADER_INT64;
  if (c.geometryShader) f |= Features::SHADER_PRIMITIVE_INDEX;
  {
    constexpr VkSubgroupFeatureFlags need = VK_SUBGROUP_FEATURE_BASIC_BIT | VK_SUBGROUP_FEATURE_VOTE_BIT |
                                            VK_SUBGROUP_FEATURE_ARITHMETIC_BIT | VK_SUBGROUP_FEATURE_BALLOT_BIT |
                                            VK_SUBGROUP_FEATURE_SHUFFLE_BIT | VK_SUBGROUP_FEATURE_SHUFFLE_RELATIVE_BIT;
    constexpr VkShaderStageFlags stages = VK_SHADER_STAGE_COMPUTE_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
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
  o.max_texture_dimension_2d = std::min({l.maxImageDimension2D, l.maxFramebufferWidth, l.maxFramebufferHeight});
  o.max_texture_dimension_3d = l.maxImageDimension3D;
  o.max_texture_array_layers = l.maxImageArrayLayers;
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
  o.max_buffer_size = std::min<uint64_t>(p13.maxBufferSize ? p13.maxBufferSize : (1ull << 31), 1ull << 40);
  o.max_vertex_attributes = std::min(l.maxVertexInputAttributes, 32u);
  o.max_vertex_buffer_array_stride = l.maxVertexInputBindingStride;
  o.min_uniform_buffer_offset_alignment = pow2_at_least(l.minUniformBufferOffsetAlignment, 256);
  o.min_storage_buffer_offset_alignment = pow2_at_least(l.minStorageBufferOffsetAlignment, 256);
  o.max_inter_stage_shader_components = std::min(l.maxVertexOutputComponents, l.maxFragmentInputComponents) - 4;
  o.max_color_attachments = std::min(l.maxColorAttachments, 8u);
  o.max_color_attachment_bytes_per_sample = 32;
  o.max_compute_workgroup_storage_size = l.maxComputeSharedMemorySize;
  o.max_compute_invocations_per_workgroup = l.maxComputeWorkGroupInvocations;
  o.max_compute_workgroup_size_x = l.maxComputeWorkGroupSize[0];
  o.max_compute_workgroup_size_y = l.maxComputeWorkGroupSize[1];
  o.max_compute_workgroup_size_z = l.maxComputeWorkGroupSize[2];
  o.max_compute_workgroups_per_dimension =
      std::min({l.maxComputeWorkGroupCount[0], l.maxComputeWorkGroupCount[1], l.maxComputeWorkGroupCount[2]});
  o.min_subgroup_size = p13.minSubgroupSize ? p13.minSubgroupSize : subgroup.subgroupSize;
  o.max_subgroup_size = p13.maxSubgroupSize ? p13.maxSubgroupSize : subgroup.subgroupSize;
  o.max_push_constant_size = l.maxPushConstantsSize;
  o.max_non_sampler_bindings = 1000000;

  using enum DownlevelFlags;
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

  fill_format_features(*a);
  return a;
}

}  // namespace

// ---------------------------------------------------------------- format mapping

VkFormat vk_format(const AdapterImpl& a, TextureFormat f) {
  using T = TextureFormat;
  switch (f) {
    case T::R8Unorm: return VK_FORMAT_R8_UNORM;
    case T::R8Snorm: return VK_FORMAT_R8_SNORM;
    case T::R8Uint: return VK_FORMAT_R8_UINT;
    case T::R8Sint: return VK_FORMAT_R8_SINT;
    case T::R16Uint: return VK_FORMAT_R16_UINT;
    case T::R16Sint: return VK_FORMAT_R16_SINT;
    case T::R16Unorm: return VK_FORMAT_R16_UNORM;
    case T::R16Snorm: return VK_FORMAT_R16_SNORM;
    case T::R16Float: return VK_FORMAT_R16_SFLOAT;
    case T::Rg8Unorm: return VK_FORMAT_R8G8_UNORM;
    case T::Rg8Snorm: return VK_FORMAT_R8G8_SNORM;
    case T::Rg8Uint: return VK_FORMAT_R8G8_UINT;
    case T::Rg8Sint: return VK_FORMAT_R8G8_SINT;
    case T::R32Uint: return VK_FORMAT_R32_UINT;
    case T::R32Sint: return VK_FORMAT_R32_SINT;
    case T::R32Float: return VK_FORMAT_R32_SFLOAT;
    case T::Rg16Uint: return VK_FORMAT_R16G16_UINT;
    case T::Rg16Sint: return VK_FORMAT_R16G16_SINT;
    case T::Rg16Unorm: return VK_FORMAT_R16G16_UNORM;
    case T::Rg16Snorm: return VK_FORMAT_R16G16_SNORM;
    case T::Rg16Float: return VK_FORMAT_R16G16_SFLOAT;
    case T::Rgba8Unorm: return VK_FORMAT_R8G8B8A8_UNORM;
    case T::Rgba8UnormSrgb: return VK_FORMAT_R8G8B8A8_SRGB;
    case T::Rgba8Snorm: return VK_FORMAT_R8G8B8A8_SNORM;
    case T::Rgba8Uint: return VK_FORMAT_R8G8B8A8_UINT;
    case T::Rgba8Sint: return VK_FORMAT_R8G8B8A8_SINT;
    case T::Bgra8Unorm: return VK_FORMAT_B8G8R8A8_UNORM;
    case T::Bgra8UnormSrgb: return VK_FORMAT_B8G8R8A8_SRGB;
    case T::Rgb9e5Ufloat: return VK_FORMAT_E5B9G9R9_UFLOAT_PACK32;
    case T::Rgb10a2Uint: return VK_FORMAT_A2B10G10R10_UINT_PACK32;
    case T::Rgb10a2Unorm: return VK_FORMAT_A2B10G10R10_UNORM_PACK32;
    case T::Rg11b10Ufloat: return VK_FORMAT_B10G11R11_UFLOAT_PACK32;
    case T::Rg32Uint: return VK_FORMAT_R32G32_UINT;
    case T::Rg32Sint: return VK_FORMAT_R32G32_SINT;
    case T::Rg32Float: return VK_FORMAT_R32G32_SFLOAT;
    case T::Rgba16Uint: return VK_FORMAT_R16G16B16A16_UINT;
    case T::Rgba16Sint: return VK_FORMAT_R16G16B16A16_SINT;
    case T::Rgba16Unorm: return VK_FORMAT_R16G16B16A16_UNORM;
    case T::Rgba16Snorm: return VK_FORMAT_R16G16B16A16_SNORM;
    case T::Rgba16Float: return VK_FORMAT_R16G16B16A16_SFLOAT;
    case T::Rgba32Uint: return VK_FORMAT_R32G32B32A32_UINT;
    case T::Rgba32Sint: return VK_FORMAT_R32G32B32A32_SINT;
    case T::Rgba32Float: return VK_FORMAT_R32G32B32A32_SFLOAT;
    case T::Stencil8: return a.stencil8;
    case T::Depth16Unorm: return VK_FORMAT_D16_UNORM;
    case T::Depth24Plus: return a.depth24plus;
    case T::Depth24PlusStencil8: return a.depth24plus_stencil8;
    case T::Depth32Float: return VK_FORMAT_D32_SFLOAT;
    case T::Depth32FloatStencil8: return VK_FORMAT_D32_SFLOAT_S8_UINT;
    case T::NV12: return VK_FORMAT_UNDEFINED;
    case T::Bc1RgbaUnorm: return VK_FORMAT_BC1_RGBA_UNORM_BLOCK;
    case T::Bc1RgbaUnormSrgb: return VK_FORMAT_BC1_RGBA_SRGB_BLOCK;
    case T::Bc2RgbaUnorm: return VK_FORMAT_BC2_UNORM_BLOCK;
    case T::Bc2RgbaUnormSrgb: return VK_FORMAT_BC2_SRGB_BLOCK;
    case T::Bc3RgbaUnorm: return VK_FORMAT_BC3_UNORM_BLOCK;
    case T::Bc3RgbaUnormSrgb: return VK_FORMAT_BC3_SRGB_BLOCK;
    case T::Bc4RUnorm: return VK_FORMAT_BC4_UNORM_BLOCK;
    case T::Bc4RSnorm: return VK_FORMAT_BC4_SNORM_BLOCK;
    case T::Bc5RgUnorm: return VK_FORMAT_BC5_UNORM_BLOCK;
    case T::Bc5RgSnorm: return VK_FORMAT_BC5_SNORM_BLOCK;
    case T::Bc6hRgbUfloat: return VK_FORMAT_BC6H_UFLOAT_BLOCK;
    case T::Bc6hRgbFloat: return VK_FORMAT_BC6H_SFLOAT_BLOCK;
    case T::Bc7RgbaUnorm: return VK_FORMAT_BC7_UNORM_BLOCK;
    case T::Bc7RgbaUnormSrgb: return VK_FORMAT_BC7_SRGB_BLOCK;
    case T::Etc2Rgb8Unorm: return VK_FORMAT_ETC2_R8G8B8_UNORM_BLOCK;
    case T::Etc2Rgb8UnormSrgb: return VK_FORMAT_ETC2_R8G8B8_SRGB_BLOCK;
    case T::Etc2Rgb8A1Unorm: return VK_FORMAT_ETC2_R8G8B8A1_UNORM_BLOCK;
    case T::Etc2Rgb8A1UnormSrgb: return VK_FORMAT_ETC2_R8G8B8A1_SRGB_BLOCK;
    case T::Etc2Rgba8Unorm: return VK_FORMAT_ETC2_R8G8B8A8_UNORM_BLOCK;
    case T::Etc2Rgba8UnormSrgb: return VK_FORMAT_ETC2_R8G8B8A8_SRGB_BLOCK;
    case T::EacR11Unorm: return VK_FORMAT_EAC_R11_UNORM_BLOCK;
    case T::EacR11Snorm: return VK_FORMAT_EAC_R11_SNORM_BLOCK;
    case T::EacRg11Unorm: return VK_FORMAT_EAC_R11G11_UNORM_BLOCK;
    case T::EacRg11Snorm: return VK_FORMAT_EAC_R11G11_SNORM_BLOCK;
    default: break;
  }
  if (f >= T::Astc4x4Unorm && f < T::Count_) {
    int i = static_cast<int>(f) - static_cast<int>(T::Astc4x4Unorm);
    int block = i / 3, kind = i % 3;
    // Vulkan lists the ASTC block sizes in the same order, UNORM then SRGB.
    if (kind == 2) return static_cast<VkFormat>(VK_FORMAT_ASTC_4x4_SFLOAT_BLOCK + block);
    return static_cast<VkFormat>(VK_FORMAT_ASTC_4x4_UNORM_BLOCK + 2 * block + kind);
  }
  return VK_FORMAT_UNDEFINED;
}

VkImageAspectFlags vk_full_aspects(VkFormat f) {
  switch (f) {
    case VK_FORMAT_D16_UNORM:
    case VK_FORMAT_X8_D24_UNORM_PACK32:
    case VK_FORMAT_D32_SFLOAT: return VK_IMAGE_ASPECT_DEPTH_BIT;
    case VK_FORMAT_S8_UINT: return VK_IMAGE_ASPECT_STENCIL_BIT;
    case VK_FORMAT_D16_UNORM_S8_UINT:
    case VK_FORMAT_D24_UNORM_S8_UINT:
    case VK_FORMAT_D32_SFLOAT_S8_UINT: return VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
    default: return VK_IMAGE_ASPECT_COLOR_BIT;
  }
}

VkImageAspectFlags vk_select_aspects(TextureFormat f, TextureAspect aspect) {
  const auto& info = format_info(f);
  VkImageAspectFlags all = 0;
  if (info.has_depth) all |= VK_IMAGE_ASPECT_DEPTH_BIT;
  if (info.has_stencil) all |= VK_IMAGE_ASPECT_STENCIL_BIT;
  if (!all) all = VK_IMAGE_ASPECT_COLOR_BIT;
  switch (aspect) {
    case TextureAspect::All: return all;
    case TextureAspect::DepthOnly: return all & VK_IMAGE_ASPECT_DEPTH_BIT;
    case TextureAspect::StencilOnly: return all & VK_IMAGE_ASPECT_STENCIL_BIT;
    default: return 0;
  }
}

VkCompareOp vk_compare(CompareFunction f) {
  switch (f) {
    case CompareFunction::Never: return VK_COMPARE_OP_NEVER;
    case CompareFunction::Less: return VK_COMPARE_OP_LESS;
    case CompareFunction::Equal: return VK_COMPARE_OP_EQUAL;
    case CompareFunction::LessEqual: return VK_COMPARE_OP_LESS_OR_EQUAL;
    case CompareFunction::Greater: return VK_COMPARE_OP_GREATER;
    case CompareFunction::NotEqual: return VK_COMPARE_OP_NOT_EQUAL;
    case CompareFunction::GreaterEqual: return VK_COMPARE_OP_GREATER_OR_EQUAL;
    case CompareFunction::Always: return VK_COMPARE_OP_ALWAYS;
  }
  return VK_COMPARE_OP_ALWAYS;
}

VkShaderStageFlags vk_stages(ShaderStages stages) {
  VkShaderStageFlags out = 0;
  if (contains(stages, ShaderStages::VERTEX)) out |= VK_SHADER_STAGE_VERTEX_BIT;
  if (contains(stages, ShaderStages::FRAGMENT)) out |= VK_SHADER_STAGE_FRAGMENT_BIT;
  if (contains(stages, ShaderStages::COMPUTE)) out |= VK_SHADER_STAGE_COMPUTE_BIT;
  return out;
}

void full_barrier(VkCommandBuffer cmd) {
  VkMemoryBarrier2 mb{VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
  mb.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  mb.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
  mb.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  mb.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
  VkDependencyInfo dep{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  dep.memoryBarrierCount = 1;
  dep.pMemoryBarriers = &mb;
  vkCmdPipelineBarrier2(cmd, &dep);
}

// ---------------------------------------------------------------- device core

namespace {
thread_local bool t_waiter_device_gone = false;
}

DeviceImpl::~DeviceImpl() {
  {
    std::lock_guard lk(track_mutex);
    stopping = true;
  }
  track_cv.notify_all();
  if (waiter.joinable()) {
    if (waiter.get_id() == std::this_thread::get_id()) {
      waiter.detach();  // the waiter dropped the last handle; it leaves right after
      t_waiter_device_gone = true;
    } else
      waiter.join();
  }
  if (dev) vkDeviceWaitIdle(dev);
  // Whatever is still listed is done now.
  std::vector<std::function<void()>> late;
  for (auto& [v, fn] : callbacks) late.push_back(std::move(fn));
  callbacks.clear();
  for (auto& fn : late) fn();
  for (auto& s : in_flight) {
    s.refs.clear();
    for (auto& c : s.cmds) free_cmds.push_back(c);
    for (auto& c : s.chunks) free_chunks.push_back(c);
    for (auto sem : s.semaphores) free_semaphores.push_back(sem);
  }
  in_flight.clear();
  pending_refs.clear();
  if (pending_open) {
    vkEndCommandBuffer(pending.cmd);
    free_cmds.push_back(pending);
  }
  for (auto& c : pending_chunks) free_chunks.push_back(c);
  for (auto& c : free_cmds) vkDestroyCommandPool(dev, c.pool, nullptr);
  for (auto& c : free_chunks) {
    vkDestroyBuffer(dev, c.buffer, nullptr);
    vkFreeMemory(dev, c.memory, nullptr);
  }
  for (auto sem : free_semaphores) vkDestroySemaphore(dev, sem, nullptr);
  for (auto sem : pending_waits) vkDestroySemaphore(dev, sem, nullptr);
  if (cache) vkDestroyPipelineCache(dev, cache, nullptr);
  if (timeline) vkDestroySemaphore(dev, timeline, nullptr);
  if (dev) vkDestroyDevice(dev, nullptr);
}

void DeviceImpl::start_waiter() {
  waiter = std::thread([this] { waiter_loop(); });
}

void DeviceImpl::waiter_loop() {
  pthread_setname_np(pthread_self(), "gpu-waiter");
  for (;;) {
    uint64_t target = 0;
    {
      std::unique_lock lk(track_mutex);
      track_cv.wait(lk, [&] {
        if (stopping) return true;
        if (!in_flight.empty()) return true;
        for (auto& c : callbacks)
          if (c.first <= completed) return true;
        return false;
      });
      if (stopping) return;
      if (!in_flight.empty()) target = in_flight.front().value;
    }
    uint64_t value = 0;
    if (target) {
      VkSemaphoreWaitInfo wi{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
      wi.semaphoreCount = 1;
      wi.pSemaphores = &timeline;
      wi.pValues = &target;
      vkWaitSemaphores(dev, &wi, 50'000'000);  // wake now and then to notice `stopping`
    }
    vkGetSemaphoreCounterValue(dev, timeline, &value);

    std::vector<Submission> done;
    std::vector<std::function<void()>> ready;
    {
      std::lock_guard lk(track_mutex);
      completed = std::max(completed, value);
      while (!in_flight.empty() && in_flight.front().value <= completed) {
        done.push_back(std::move(in_flight.front()));
        in_flight.pop_front();
      }
      auto it = std::stable_partition(callbacks.begin(), callbacks.end(), [&](auto& c) { return c.first > completed; });
      for (auto j = it; j != callbacks.end(); ++j) ready.push_back(std::move(j->second));
      callbacks.erase(it, callbacks.end());
    }
    if (!done.empty()) {
      std::lock_guard lk(pool_mutex);
      for (auto& s : done) {
        for (auto& c : s.cmds) {
          vkResetCommandPool(dev, c.pool, 0);
          free_cmds.push_back(c);
        }
        for (auto& c : s.chunks) {
          c.used = 0;
          free_chunks.push_back(c);
        }
        for (auto sem : s.semaphores) free_semaphores.push_back(sem);
      }
    }
    track_cv.notify_all();
    // Dropping the last references may destroy objects, and even the device itself:
    // from then on nothing of `this` may be touched.
    t_waiter_device_gone = false;
    for (auto& fn : ready) fn();
    ready.clear();
    if (t_waiter_device_gone) return;
    done.clear();
    if (t_waiter_device_gone) return;
  }
}

void DeviceImpl::report(ErrorFilter type, std::string message) {
  UncapturedErrorHandler handler;
  {
    std::lock_guard lk(error_mutex);
    for (auto it = scopes.rbegin(); it != scopes.rend(); ++it) {
      if (it->filter == type) {
        if (!it->error) it->error = Error{type, std::move(message)};
        return;
      }
    }
    handler = uncaptured;
  }
  Error e{type, std::move(message)};
  if (handler)
    handler(e);
  else
    std::fprintf(stderr, "gpu: uncaptured %s\n", e.display_format().c_str());
}

int32_t DeviceImpl::memory_type(uint32_t bits, VkMemoryPropertyFlags want, VkMemoryPropertyFlags prefer) const {
  const auto& mp = adapter->memory;
  int32_t fallback = -1;
  for (uint32_t i = 0; i < mp.memoryTypeCount; ++i) {
    if (!(bits & (1u << i))) continue;
    auto flags = mp.memoryTypes[i].propertyFlags;
    if ((flags & want) != want) continue;
    if ((flags & prefer) == prefer) return static_cast<int32_t>(i);
    if (fallback < 0) fallback = static_cast<int32_t>(i);
  }
  return fallback;
}

VkDeviceMemory DeviceImpl::allocate(VkMemoryRequirements req, VkMemoryPropertyFlags want, VkMemoryPropertyFlags prefer,
                                    VkMemoryPropertyFlags* got) {
  int32_t type = memory_type(req.memoryTypeBits, want, prefer);
  if (type < 0) return VK_NULL_HANDLE;
  VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  ai.allocationSize = req.size;
  ai.memoryTypeIndex = static_cast<uint32_t>(type);
  VkDeviceMemory mem = VK_NULL_HANDLE;
  if (vkAllocateMemory(dev, &ai, nullptr, &mem) != VK_SUCCESS) return VK_NULL_HANDLE;
  if (got) *got = adapter->memory.memoryTypes[type].propertyFlags;
  return mem;
}

void DeviceImpl::set_name(VkObjectType type, uint64_t handle, const std::string& name) const {
  if (name.empty() || !inst->set_name) return;
  VkDebugUtilsObjectNameInfoEXT ni{VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT};
  ni.objectType = type;
  ni.objectHandle = handle;
  ni.pObjectName = name.c_str();
  inst->set_name(dev, &ni);
}

CmdSlot DeviceImpl::acquire_cmd() {
  {
    std::lock_guard lk(pool_mutex);
    if (!free_cmds.empty()) {
      CmdSlot s = free_cmds.back();
      free_cmds.pop_back();
      return s;
    }
  }
  CmdSlot s;
  VkCommandPoolCreateInfo pi{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  pi.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
  pi.queueFamilyIndex = adapter->queue_family;
  vkCreateCommandPool(dev, &pi, nullptr, &s.pool);
  VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  ai.commandPool = s.pool;
  ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  ai.commandBufferCount = 1;
  vkAllocateCommandBuffers(dev, &ai, &s.cmd);
  return s;
}

VkCommandBuffer DeviceImpl::pending_cmd() {
  if (!pending_open) {
    pending = acquire_cmd();
    VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(pending.cmd, &bi);
    full_barrier(pending.cmd);
    pending_open = true;
  }
  return pending.cmd;
}

StagingAlloc DeviceImpl::stage(uint64_t size, uint64_t align) {
  auto fits = [&](StagingChunk* c) {
    uint64_t off = (c->used + align - 1) / align * align;
    return off + size <= c->size;
  };
  if (!current_chunk || !fits(current_chunk)) {
    current_chunk = nullptr;
    StagingChunk chunk;
    {
      std::lock_guard lk(pool_mutex);
      for (size_t i = 0; i < free_chunks.size(); ++i)
        if (free_chunks[i].size >= size) {
          chunk = free_chunks[i];
          free_chunks.erase(free_chunks.begin() + static_cast<ptrdiff_t>(i));
          break;
        }
    }
    if (!chunk.buffer) {
      chunk.size = std::max<uint64_t>(size, 4u << 20);
      VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
      bi.size = chunk.size;
      bi.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
      vkCreateBuffer(dev, &bi, nullptr, &chunk.buffer);
      VkMemoryRequirements req;
      vkGetBufferMemoryRequirements(dev, chunk.buffer, &req);
      chunk.memory =
          allocate(req, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, 0, nullptr);
      vkBindBufferMemory(dev, chunk.buffer, chunk.memory, 0);
      void* p = nullptr;
      vkMapMemory(dev, chunk.memory, 0, VK_WHOLE_SIZE, 0, &p);
      chunk.ptr = static_cast<std::byte*>(p);
    }
    chunk.used = 0;
    pending_chunks.push_back(chunk);
    current_chunk = &pending_chunks.back();
  }
  uint64_t off = (current_chunk->used + align - 1) / align * align;
  current_chunk->used = off + size;
  return {current_chunk->buffer, off, current_chunk->ptr + off};
}

uint64_t DeviceImpl::submit_locked(std::vector<VkCommandBuffer> cmds, Submission sub, VkSemaphore signal) {
  std::vector<VkCommandBufferSubmitInfo> cbs;
  if (pending_open) {
    vkEndCommandBuffer(pending.cmd);
    cbs.push_back({VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO, nullptr, pending.cmd, 0});
    sub.cmds.push_back(pending);
    pending_open = false;
  }
  for (auto c : cmds) cbs.push_back({VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO, nullptr, c, 0});
  for (auto& r : pending_refs) sub.refs.push_back(std::move(r));
  pending_refs.clear();
  for (auto& c : pending_chunks) sub.chunks.push_back(c);
  pending_chunks.clear();
  current_chunk = nullptr;

  std::vector<VkSemaphoreSubmitInfo> waits;
  for (auto sem : pending_waits) {
    waits.push_back(
        {VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO, nullptr, sem, 0, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, 0});
    sub.semaphores.push_back(sem);
  }
  pending_waits.clear();

  uint64_t value = last_submitted + 1;
  std::vector<VkSemaphoreSubmitInfo> signals;
  signals.push_back(
      {VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO, nullptr, timeline, value, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, 0});
  if (signal)
    signals.push_back(
        {VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO, nullptr, signal, 0, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, 0});
  VkSubmitInfo2 si{VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
  si.waitSemaphoreInfoCount = static_cast<uint32_t>(waits.size());
  si.pWaitSemaphoreInfos = waits.data();
  si.commandBufferInfoCount = static_cast<uint32_t>(cbs.size());
  si.pCommandBufferInfos = cbs.data();
  si.signalSemaphoreInfoCount = static_cast<uint32_t>(signals.size());
  si.pSignalSemaphoreInfos = signals.data();
  VkResult r = vkQueueSubmit2(queue, 1, &si, VK_NULL_HANDLE);
  if (r != VK_SUCCESS) {
    report(r == VK_ERROR_DEVICE_LOST ? ErrorFilter::Internal : ErrorFilter::OutOfMemory,
           "Queue submission failed: " + vk_result_name(r));
    // Nothing will signal this value: keep the references until the device goes.
  }
  last_submitted = value;
  sub.value = value;
  {
    std::lock_guard lk(track_mutex);
    in_flight.push_back(std::move(sub));
  }
  track_cv.notify_all();
  return value;
}

void DeviceImpl::add_callback(uint64_t value, std::function<void()> fn) {
  {
    std::lock_guard lk(track_mutex);
    callbacks.emplace_back(value, std::move(fn));
  }
  track_cv.notify_all();
}

void DeviceImpl::wait_for(uint64_t value) {
  // From a callback on the waiter thread nothing can be waited for: it would wait on itself.
  if (std::this_thread::get_id() == waiter.get_id()) return;
  // Waits until the waiter thread has retired `value` and run the callbacks due by then.
  bool done = false;
  std::mutex m;
  std::condition_variable cv;
  add_callback(value, [&] {
    std::lock_guard lk(m);
    done = true;
    cv.notify_all();
  });
  std::unique_lock lk(m);
  cv.wait(lk, [&] { return done; });
}

}  // namespace detail

using namespace detail;

// ---------------------------------------------------------------- Instance

Result<Instance> Instance::create(const InstanceDescriptor& desc) {
  if (!contains(desc.backends, Backends::VULKAN))
    return quorvel_utils::Err(Error{ErrorFilter::Internal, "No requested back end is available (only Vulkan is)"});
  auto impl = std::make_shared<InstanceImpl>();
  impl->flags = desc.flags;
  impl->handler = desc.debug_handler;

  auto exts = instance_extensions();
  auto has = [&](const char* n) { return std::find(exts.begin(), exts.end(), n) != exts.end(); };
  std::vector<const char*> enabled;
  if (has(VK_KHR_SURFACE_EXTENSION_NAME)) {
    enabled.push_back(VK_KHR_SURFACE_EXTENSION_NAME);
    if (has("VK_KHR_xlib_surface")) {
      enabled.push_back("VK_KHR_xlib_surface");
      impl->xlib_surface = true;
    }
  }
  bool want_debug = intersects(desc.flags, InstanceFlags::DEBUG | InstanceFlags::VALIDATION);
  if (want_debug && has(VK_EXT_DEBUG_UTILS_EXTENSION_NAME)) {
    enabled.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
    impl->debug_utils = true;
  }
  std::vector<const char*> layers;
  if (contains(desc.flags, InstanceFlags::VALIDATION) && has_layer("VK_LAYER_KHRONOS_validation")) {
    layers.push_back("VK_LAYER_KHRONOS_validation");
    impl->validation = true;
  }

  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.pApplicationName = "quorvel";
  app.pEngineName = "quorvel";
  app.apiVersion = VK_API_VERSION_1_3;
  VkInstanceCreateInfo ci{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  ci.pApplicationInfo = &app;
  ci.enabledExtensionCount = static_cast<uint32_t>(enabled.size());
  ci.ppEnabledExtensionNames = enabled.data();
  ci.enabledLayerCount = static_cast<uint32_t>(layers.size());
  ci.ppEnabledLayerNames = layers.data();

  VkValidationFeatureEnableEXT gbv = VK_VALIDATION_FEATURE_ENABLE_GPU_ASSISTED_EXT;
  VkValidationFeaturesEXT vf{VK_STRUCTURE_TYPE_VALIDATION_FEATURES_EXT};
  if (impl->validation && contains(desc.flags, InstanceFlags::GPU_BASED_VALIDATION)) {
    vf.enabledValidationFeatureCount = 1;
    vf.pEnabledValidationFeatures = &gbv;
    ci.pNext = &vf;
  }
  if (VkResult r = vkCreateInstance(&ci, nullptr, &impl->instance); r != VK_SUCCESS) {
    impl->instance = VK_NULL_HANDLE;
    return quorvel_utils::Err(Error{ErrorFilter::Internal, "Vulkan instance creation failed: " + vk_result_name(r)});
  }

  if (impl->debug_utils) {
    auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(impl->instance, "vkCreateDebugUtilsMessengerEXT"));
    VkDebugUtilsMessengerCreateInfoEXT mi{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
    mi.messageSeverity =
        VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    // Performance hints are left out: every image stays in the general layout on purpose.
    mi.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
    mi.pfnUserCallback = debug_callback;
    mi.pUserData = impl.get();
    if (create) create(impl->instance, &mi, nullptr, &impl->messenger);
    impl->begin_label = reinterpret_cast<PFN_vkCmdBeginDebugUtilsLabelEXT>(
        vkGetInstanceProcAddr(impl->instance, "vkCmdBeginDebugUtilsLabelEXT"));
    impl->end_label = reinterpret_cast<PFN_vkCmdEndDebugUtilsLabelEXT>(
        vkGetInstanceProcAddr(impl->instance, "vkCmdEndDebugUtilsLabelEXT"));
    impl->insert_label = reinterpret_cast<PFN_vkCmdInsertDebugUtilsLabelEXT>(
        vkGetInstanceProcAddr(impl->instance, "vkCmdInsertDebugUtilsLabelEXT"));
    impl->set_name = reinterpret_cast<PFN_vkSetDebugUtilsObjectNameEXT>(
        vkGetInstanceProcAddr(impl->instance, "vkSetDebugUtilsObjectNameEXT"));
  }
  return wrap<Instance>(std::move(impl));
}

bool Instance::validation_enabled() const { return impl_of(*this) && impl_of(*this)->validation; }

std::vector<Adapter> Instance::enumerate_adapters() const {
  std::vector<Adapter> out;
  if (!impl_of(*this)) return out;
  uint32_t n = 0;
  vkEnumeratePhysicalDevices(impl_of(*this)->instance, &n, nullptr);
  std::vector<VkPhysicalDevice> phys(n);
  vkEnumeratePhysicalDevices(impl_of(*this)->instance, &n, phys.data());
  for (auto p : phys)
    if (auto a = make_adapter(impl_of(*this), p)) out.push_back(wrap<Adapter>(std::move(a)));
  return out;
}

Result<Adapter> Instance::request_adapter(const RequestAdapterOptions& options) const {
  auto all = enumerate_adapters();
  std::optional<Adapter> best;
  int best_score = -1;
  for (auto& a : all) {
    auto type = impl_of(a)->info.device_type;
    if (options.force_fallback_adapter && type != DeviceType::Cpu) continue;
    if (options.compatible_surface && !a.is_surface_supported(*options.compatible_surface)) continue;
    int score = 0;
    switch (options.power_preference) {
      case PowerPreference::LowPower:
        score = type == DeviceType::IntegratedGpu ? 4
                : type == DeviceType::DiscreteGpu ? 3
                : type == DeviceType::Cpu         ? 1
                                                  : 2;
        break;
      default:
        score = type == DeviceType::DiscreteGpu     ? 4
                : type == DeviceType::IntegratedGpu ? 3
                : type == DeviceType::Cpu           ? 1
                                                    : 2;
        break;
    }
    if (score > best_score) {
      best_score = score;
      best = a;
    }
  }
  if (!best) return quorvel_utils::Err(Error{ErrorFilter::Internal, "No adapter fits the requested options"});
  return *best;
}

// ---------------------------------------------------------------- Adapter

AdapterInfo Adapter::get_info() const { return impl_of(*this)->info; }
Features Adapter::features() const { return impl_of(*this)->features; }
Limits Adapter::limits() const { return impl_of(*this)->limits; }
DownlevelCapabilities Adapter::get_downlevel_capabilities() const { return impl_of(*this)->downlevel; }
TextureFormatFeatures Adapter::get_texture_format_features(TextureFormat format) const {
  auto i = static_cast<size_t>(format);
  return i < TEXTURE_FORMAT_COUNT ? impl_of(*this)->format_features[i] : TextureFormatFeatures{};
}

Result<std::pair<Device, Queue>> Adapter::request_device(const DeviceDescriptor& desc) const {
  const auto& a = *impl_of(*this);
  if (Features missing = desc.required_features & ~a.features; any(missing)) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(bits(missing)));
    return quorvel_utils::Err(
        Error{ErrorFilter::Validation, std::string("Unsupported features were requested: ") + buf});
  }
  if (auto bad = desc.required_limits.first_exceeding(a.limits))
    return quorvel_utils::Err(Error{ErrorFilter::Validation, "Limit " + *bad + " of the adapter"});

  // Vulkan features: whatever the driver has of what the layer can use.
  VkPhysicalDeviceFeatures core{};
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
  VkPhysicalDeviceFeatures2 f2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &f11, core};

  std::vector<const char*> exts;
  if (has_device_extension(a.phys, VK_KHR_SWAPCHAIN_EXTENSION_NAME)) exts.push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);
  if (a.mutable_swapchain) exts.push_back(VK_KHR_SWAPCHAIN_MUTABLE_FORMAT_EXTENSION_NAME);

  float prio = 1.0f;
  VkDeviceQueueCreateInfo qi{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  qi.queueFamilyIndex = a.queue_family;
  qi.queueCount = 1;
  qi.pQueuePriorities = &prio;
  VkDeviceCreateInfo ci{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO, &f2};
  ci.queueCreateInfoCount = 1;
  ci.pQueueCreateInfos = &qi;
  ci.enabledExtensionCount = static_cast<uint32_t>(exts.size());
  ci.ppEnabledExtensionNames = exts.data();

  auto d = std::make_shared<DeviceImpl>();
  d->adapter = impl_of(*this);
  d->inst = impl_of(*this)->instance.get();
  d->features = desc.required_features;
  d->limits = desc.required_limits;
  d->label = desc.label;
  VkResult r = vkCreateDevice(a.phys, &ci, nullptr, &d->dev);
  if (r != VK_SUCCESS) {
    d->dev = VK_NULL_HANDLE;
    return quorvel_utils::Err(Error{ErrorFilter::Internal, "Device creation failed: " + vk_result_name(r)});
  }
  vkGetDeviceQueue(d->dev, a.queue_family, 0, &d->queue);
  VkSemaphoreTypeCreateInfo ti{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
  ti.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
  VkSemaphoreCreateInfo si{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, &ti};
  vkCreateSemaphore(d->dev, &si, nullptr, &d->timeline);
  VkPipelineCacheCreateInfo pc{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
  vkCreatePipelineCache(d->dev, &pc, nullptr, &d->cache);
  d->set_name(VK_OBJECT_TYPE_DEVICE, reinterpret_cast<uint64_t>(d->dev), desc.label);
  d->start_waiter();

  return std::pair<Device, Queue>{wrap<Device>(d), wrap<Queue>(d)};
}

// ---------------------------------------------------------------- Device basics

void Device::push_error_scope(ErrorFilter filter) const {
  std::lock_guard lk(impl_of(*this)->error_mutex);
  impl_of(*this)->scopes.push_back({filter, std::nullopt});
}

std::optional<Error> Device::pop_error_scope() const {
  std::lock_guard lk(impl_of(*this)->error_mutex);
  if (impl_of(*this)->scopes.empty()) return Error{ErrorFilter::Validation, "There is no error scope to pop"};
  auto e = std::move(impl_of(*this)->scopes.back().error);
  impl_of(*this)->scopes.pop_back();
  return e;
}

void Device::on_uncaptured_error(UncapturedErrorHandler handler) const {
  std::lock_guard lk(impl_of(*this)->error_mutex);
  impl_of(*this)->uncaptured = std::move(handler);
}

void Device::poll_wait(std::optional<SubmissionIndex> index) const {
  uint64_t value;
  {
    std::lock_guard lk(impl_of(*this)->queue_mutex);
    value = index ? *index : impl_of(*this)->last_submitted;
  }
  impl_of(*this)->wait_for(value);
}

Features Device::features() const { return impl_of(*this)->features; }
Limits Device::limits() const { return impl_of(*this)->limits; }
Queue Device::queue() const { return wrap<Queue>(impl_of(*this)); }

}  // namespace gpu
