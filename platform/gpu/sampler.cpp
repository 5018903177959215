// Samplers.

#include <algorithm>
#include <cstring>

#include "gpu/internal.hpp"
#include "gpu/validation.hpp"

namespace gpu {

using namespace detail;

namespace {

VkSamplerAddressMode vk_address(AddressMode m) {
  switch (m) {
    case AddressMode::ClampToEdge: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    case AddressMode::Repeat: return VK_SAMPLER_ADDRESS_MODE_REPEAT;
    case AddressMode::MirrorRepeat: return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    case AddressMode::ClampToBorder: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
  }
  // Reached only by a value outside the enumerators, which then clamps to the edge.
  return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
}

VkFilter vk_filter(FilterMode f) { return f == FilterMode::Linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST; }

}  // namespace

// The release is reported even for a sampler that failed validation or creation and so has no
// Vulkan object to destroy.
SamplerImpl::~SamplerImpl() {
  report_release(stats::ObjectKind::Sampler);
  if (sampler) vkDestroySampler(device->dev, sampler, nullptr);
}

// ---------------------------------------------------------------- samplers

Sampler Device::create_sampler(const SamplerDescriptor& desc) const {
  if (!impl_of(*this)) return {};  // an empty handle has no device
  auto& d = *impl_of(*this);
  auto s = std::make_shared<SamplerImpl>();
  s->device = impl_of(*this);
  s->desc = desc;
  // A failed sampler is still a non-empty handle: it carries the invalid flag, and the message
  // goes to the device's validation report.
  auto fail = [&](std::string msg) {
    s->invalid = true;
    d.validation("Sampler " + quoted(desc.label) + ": " + msg);
    return wrap<Sampler>(s);
  };
  // Checked before any Vulkan call, so a refused descriptor leaves nothing to clean up.
  if (auto r = validation::sampler_descriptor(desc, d.features); r.is_err()) return fail(r.error().message);

  VkSamplerCreateInfo ci{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  ci.magFilter = vk_filter(desc.mag_filter);
  ci.minFilter = vk_filter(desc.min_filter);
  ci.mipmapMode =
      desc.mipmap_filter == FilterMode::Linear ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
  ci.addressModeU = vk_address(desc.address_mode_u);
  ci.addressModeV = vk_address(desc.address_mode_v);
  ci.addressModeW = vk_address(desc.address_mode_w);
  ci.minLod = desc.lod_min_clamp;
  ci.maxLod = desc.lod_max_clamp;
  // Vulkan allows anisotropy only where the device has the feature, so without it the request is
  // dropped silently. With it the clamp is cut to the device limit: 16 asked of a device that
  // allows 8 gives 8, and 1 leaves anisotropy off.
  if (desc.anisotropy_clamp > 1 && d.adapter->core.samplerAnisotropy) {
    ci.anisotropyEnable = VK_TRUE;
    ci.maxAnisotropy = std::min<float>(desc.anisotropy_clamp, d.adapter->props.limits.maxSamplerAnisotropy);
  }
  if (desc.compare) {
    ci.compareEnable = VK_TRUE;
    ci.compareOp = vk_compare(*desc.compare);
  }
  // An absent border colour counts as transparent black. The colour matters only on axes that use
  // ClampToBorder.
  switch (desc.border_color.value_or(SamplerBorderColor::TransparentBlack)) {
    case SamplerBorderColor::TransparentBlack:
    case SamplerBorderColor::Zero: ci.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK; break;
    case SamplerBorderColor::OpaqueBlack: ci.borderColor = VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK; break;
    case SamplerBorderColor::OpaqueWhite: ci.borderColor = VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE; break;
  }
  if (vkCreateSampler(d.dev, &ci, nullptr, &s->sampler) != VK_SUCCESS) {
    // Whatever the failed call left in the handle, the destructor must find null and skip the
    // destroy.
    s->sampler = VK_NULL_HANDLE;
    return fail("creation failed");
  }
  return wrap<Sampler>(s);
}

}  // namespace gpu
