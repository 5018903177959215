// Vulkan names of the layer's values, and the conservative barrier.

#include <algorithm>
#include <cstring>
#include <vector>

#include "gpu/internal.hpp"

namespace gpu {
namespace detail {

// Codes the switch doesn't name keep their number, so the text still identifies them: -13 becomes
// "VkResult(-13)".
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

// Maps in two steps: the switch names individual formats, and the ASTC range is computed from the
// enum's order. VK_FORMAT_UNDEFINED means there is no mapping, so a caller has to test for it
// before creating an image or view.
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
    // Vulkan names packed formats from the highest bits down, so the components read in reverse:
    // E5B9G9R9 keeps red in the lowest nine bits, as Rgb9e5 does.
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
    // Vulkan leaves support for stencil-only and 24-bit depth formats to the device, so this
    // format and the two Depth24Plus ones come from the adapter instead of a constant. The same
    // TextureFormat can therefore differ between adapters.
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
  // Relies on the ASTC entries being contiguous and last before Count_, three to a block size:
  // UNORM, SRGB, then float. A format of another family added after Astc4x4Unorm would be taken
  // for ASTC here.
  if (f >= T::Astc4x4Unorm && f < T::Count_) {
    int i = static_cast<int>(f) - static_cast<int>(T::Astc4x4Unorm);
    // For i = 7, block is 2 and kind is 1, giving the UNORM base + 5, which is ASTC 5x5 SRGB. For
    // i = 8, kind is 2: the float formats are numbered apart, one per block size, so the base + 2
    // is 5x5 SFLOAT.
    int block = i / 3, kind = i % 3;
    // Vulkan lists the ASTC block sizes in the same order, UNORM then SRGB.
    if (kind == 2) return static_cast<VkFormat>(VK_FORMAT_ASTC_4x4_SFLOAT_BLOCK + block);
    return static_cast<VkFormat>(VK_FORMAT_ASTC_4x4_UNORM_BLOCK + 2 * block + kind);
  }
  return VK_FORMAT_UNDEFINED;
}

// Takes the Vulkan format because the image may hold more than the layer's format promises. If an
// adapter's stencil8 is D24_UNORM_S8_UINT, this returns depth and stencil, and layout barriers on
// such an image normally have to name both.
VkImageAspectFlags vk_full_aspects(VkFormat f) {
  switch (f) {
    case VK_FORMAT_D16_UNORM:
    case VK_FORMAT_X8_D24_UNORM_PACK32:
    case VK_FORMAT_D32_SFLOAT: return VK_IMAGE_ASPECT_DEPTH_BIT;
    case VK_FORMAT_S8_UINT: return VK_IMAGE_ASPECT_STENCIL_BIT;
    case VK_FORMAT_D16_UNORM_S8_UINT:
    case VK_FORMAT_D24_UNORM_S8_UINT:
    case VK_FORMAT_D32_SFLOAT_S8_UINT: return VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
    // Everything else counts as colour, VK_FORMAT_UNDEFINED included.
    default: return VK_IMAGE_ASPECT_COLOR_BIT;
  }
}

// Answers from the layer's format, not the Vulkan format behind it, so an aspect the adapter's
// choice merely brings along is not selected. Zero means the format lacks the requested aspect.
VkImageAspectFlags vk_select_aspects(TextureFormat f, TextureAspect aspect) {
  const auto& info = format_info(f);
  VkImageAspectFlags all = 0;
  if (info.has_depth) all |= VK_IMAGE_ASPECT_DEPTH_BIT;
  if (info.has_stencil) all |= VK_IMAGE_ASPECT_STENCIL_BIT;
  // With neither depth nor stencil the format is colour, so All never yields zero. DepthOnly or
  // StencilOnly on a colour format still does, since the masks share no bit.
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
  // Reached only by a value outside the enumerators; the comparison then passes everything.
  return VK_COMPARE_OP_ALWAYS;
}

// Each stage is translated by itself, so the two sets of flags need not share bit values. VERTEX
// with FRAGMENT gives 0x1 | 0x10 = 0x11, and an empty set gives 0.
VkShaderStageFlags vk_stages(ShaderStages stages) {
  VkShaderStageFlags out = 0;
  if (contains(stages, ShaderStages::VERTEX)) out |= VK_SHADER_STAGE_VERTEX_BIT;
  if (contains(stages, ShaderStages::FRAGMENT)) out |= VK_SHADER_STAGE_FRAGMENT_BIT;
  if (contains(stages, ShaderStages::COMPUTE)) out |= VK_SHADER_STAGE_COMPUTE_BIT;
  return out;
}

// Records a global barrier: it covers all buffers and images, but changes no image layout and
// moves no queue ownership. Layout changes go through copy_layout_barrier.
void memory_barrier(VkCommandBuffer cmd, VkPipelineStageFlags2 src_stages, VkAccessFlags2 src_access,
                    VkPipelineStageFlags2 dst_stages, VkAccessFlags2 dst_access) {
  VkMemoryBarrier2 mb{VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
  mb.srcStageMask = src_stages;
  mb.srcAccessMask = src_access;
  mb.dstStageMask = dst_stages;
  mb.dstAccessMask = dst_access;
  VkDependencyInfo dep{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  dep.memoryBarrierCount = 1;
  // Pointers to locals are enough, because Vulkan reads these structures during the call and keeps
  // none of them.
  dep.pMemoryBarriers = &mb;
  vkCmdPipelineBarrier2(cmd, &dep);
}

namespace {

// The source side lists writes only: a write after a read needs just the execution order that the
// stage masks give, with no memory to make available. full_barrier spells out the same masks, so
// change the two together.
constexpr VkMemoryBarrier2 kFullBarrier{
    VK_STRUCTURE_TYPE_MEMORY_BARRIER_2,   nullptr,
    VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_WRITE_BIT,
    VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT};

// The general layout on the far side of the copy; its accesses are the copy's on the near side.
void copy_layout_barrier(VkCommandBuffer cmd, std::initializer_list<CopiedImage> images, bool into,
                         const VkMemoryBarrier2& memory) {
  // The image transitions and the memory barrier go into one dependency, so a single command
  // orders both the images and everything else around the copy.
  std::vector<VkImageMemoryBarrier2> barriers;
  barriers.reserve(images.size());
  for (const CopiedImage& c : images) {
    const VkImageLayout transfer =
        c.destination ? VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL : VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    const VkAccessFlags2 copy_access = c.destination ? VK_ACCESS_2_TRANSFER_WRITE_BIT : VK_ACCESS_2_TRANSFER_READ_BIT;
    VkImageMemoryBarrier2 ib{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
    if (into) {
      ib.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
      ib.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
      ib.dstStageMask = VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT;
      ib.dstAccessMask = copy_access;
      // Naming the real old layout keeps the texels. UNDEFINED would let the driver discard them,
      // losing what a source holds and whatever a partial copy leaves untouched in a destination.
      // The image must therefore be in GENERAL at this point.
      ib.oldLayout = VK_IMAGE_LAYOUT_GENERAL;
      ib.newLayout = transfer;
    } else {
      ib.srcStageMask = VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT;
      // A copy source was only read, so it has no writes to make available; a destination's writes
      // must be, before later commands use the image.
      ib.srcAccessMask = c.destination ? VK_ACCESS_2_TRANSFER_WRITE_BIT : VK_ACCESS_2_NONE;
      ib.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
      ib.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
      ib.oldLayout = transfer;
      ib.newLayout = VK_IMAGE_LAYOUT_GENERAL;
    }
    // Ignored families on both sides mean a plain layout change with no transfer of queue
    // ownership.
    ib.srcQueueFamilyIndex = ib.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    ib.image = c.image;
    ib.subresourceRange = c.range;
    barriers.push_back(ib);
  }
  VkDependencyInfo dep{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  dep.memoryBarrierCount = 1;
  dep.pMemoryBarriers = &memory;
  // An empty list gives a count of zero, which leaves just the memory barrier.
  dep.imageMemoryBarrierCount = static_cast<uint32_t>(barriers.size());
  dep.pImageMemoryBarriers = barriers.data();
  vkCmdPipelineBarrier2(cmd, &dep);
}

}  // namespace

// Builds one range of a single mip level, running from the first layer of `first` to the end of
// `last`. With first at layer 2 and last at layer 5 holding one layer, the count is 5 + 1 - 2 = 4.
// Only first's mip level is used, so both must name the same one, and last must not end before
// first begins, as the subtraction is unsigned. The aspects come from the format, not from the
// aspect mask of either argument.
CopiedImage copied_image(VkImage image, VkFormat format, const VkImageSubresourceLayers& first,
                         const VkImageSubresourceLayers& last, bool destination) {
  return {image,
          {vk_full_aspects(format), first.mipLevel, 1, first.baseArrayLayer,
           last.baseArrayLayer + last.layerCount - first.baseArrayLayer},
          destination};
}

// Takes the images from GENERAL to their transfer layouts after all earlier work. Copies recorded
// next must name TRANSFER_DST_OPTIMAL for destinations and TRANSFER_SRC_OPTIMAL for sources, and
// end_image_copies must follow with the same images to bring them back.
void begin_image_copies(VkCommandBuffer cmd, std::initializer_list<CopiedImage> images) {
  copy_layout_barrier(cmd, images, true, kFullBarrier);
}

// `then` replaces the full memory barrier when the caller knows what comes next; null keeps the
// full one. It does not narrow the image barriers, which still make the copied images available to
// all later commands.
void end_image_copies(VkCommandBuffer cmd, std::initializer_list<CopiedImage> images, const VkMemoryBarrier2* then) {
  copy_layout_barrier(cmd, images, false, then ? *then : kFullBarrier);
}

// Makes the writes of all earlier commands visible to all later ones. Images stay in the layout
// they have.
void full_barrier(VkCommandBuffer cmd) {
  memory_barrier(cmd, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_WRITE_BIT,
                 VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT);
}

}  // namespace detail

}  // namespace gpu
