// Textures and texture views.

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "gpu/internal.hpp"
#include "gpu/validation.hpp"

namespace gpu {
namespace detail {

// Makes Vulkan images and image views behind the texture and view handles, and gives the
// validation rules plain facts about them. Creation checks the descriptor against the device
// rules, then against the driver's limits for the format, makes the image, binds memory, and
// records the first layout change and clear into the device's pending commands. A view is resolved
// by the validation rules and then made from the texture's image under its lock. Failures are
// reported to the device and still return a handle, marked invalid; calls on an empty handle
// return empty or zero values.
validation::ViewFacts view_facts(const TextureViewImpl& v) {
  return {&v.texture->desc, v.texture->destroyed, v.format,    v.dimension,
          v.aspect,         v.base_mip,           v.mip_count, v.layer_count};
}
// Gives nothing for a view that is not valid, so callers settle that case before reading facts.
// The facts point at the texture's descriptor rather than copying it, so they are good only while
// the texture lives.
std::optional<validation::ViewFacts> view_facts(const TextureView& v) {
  if (!v.valid()) return std::nullopt;
  return view_facts(*impl_of(v));
}
validation::TextureCopyFacts copy_facts(const TexelCopyTextureInfo& t) {
  if (!t.texture.valid()) return {nullptr, false, t.mip_level, t.origin, t.aspect};
  const auto& tex = *impl_of(t.texture);
  return {&tex.desc, tex.destroyed, t.mip_level, t.origin, t.aspect};
}

// Locks the image mutexes of the given textures and returns the locks, which hold until the caller
// lets the vector go. Null entries and textures that own their image are left out.
std::vector<std::unique_lock<std::mutex>> hold_images(std::vector<const TextureImpl*> textures) {
  std::erase_if(textures, [](const TextureImpl* t) { return !t || t->owned; });
  // Sorting by address gives callers one lock order: without it, a thread locking A then B and
  // another locking B then A could wait on each other forever. It also brings repeats together for
  // unique, since locking one std::mutex twice in the same thread is undefined.
  std::sort(textures.begin(), textures.end());
  textures.erase(std::unique(textures.begin(), textures.end()), textures.end());
  std::vector<std::unique_lock<std::mutex>> held;
  held.reserve(textures.size());
  for (const TextureImpl* t : textures) held.emplace_back(t->image_mutex);
  return held;
}
std::vector<std::unique_lock<std::mutex>> hold_images(std::initializer_list<const TextureImpl*> textures) {
  return hold_images(std::vector<const TextureImpl*>(textures));
}

}  // namespace detail

using namespace detail;

namespace {

VkImageViewType vk_view_type(TextureViewDimension d) {
  switch (d) {
    case TextureViewDimension::D1: return VK_IMAGE_VIEW_TYPE_1D;
    case TextureViewDimension::D2: return VK_IMAGE_VIEW_TYPE_2D;
    case TextureViewDimension::D2Array: return VK_IMAGE_VIEW_TYPE_2D_ARRAY;
    case TextureViewDimension::Cube: return VK_IMAGE_VIEW_TYPE_CUBE;
    case TextureViewDimension::CubeArray: return VK_IMAGE_VIEW_TYPE_CUBE_ARRAY;
    case TextureViewDimension::D3: return VK_IMAGE_VIEW_TYPE_3D;
  }
  return VK_IMAGE_VIEW_TYPE_2D;
}

// Bytes per texel block as the driver may store the Vulkan format: depth and stencil aspects
// are padded together.
uint64_t stored_block_bytes(const FormatInfo& info, VkFormat vk) {
  switch (vk) {
    case VK_FORMAT_S8_UINT: return 1;
    case VK_FORMAT_D16_UNORM: return 2;
    // 16 bits of depth and 8 of stencil are 3 bytes of data, counted here as 4.
    case VK_FORMAT_D16_UNORM_S8_UINT:
    case VK_FORMAT_X8_D24_UNORM_PACK32:
    case VK_FORMAT_D24_UNORM_S8_UINT:
    case VK_FORMAT_D32_SFLOAT: return 4;
    case VK_FORMAT_D32_SFLOAT_S8_UINT: return 8;
    default: return info.block_copy_size ? info.block_copy_size : 4;
  }
}

// Every level and layer, rounded up to the buffer-image granularity: never less than the
// validation layer's own estimate (the first level alone, rounded the same way), which it holds
// against the format's largest resource size.
uint64_t image_bytes(const VkImageCreateInfo& ci, const FormatInfo& info, uint64_t granularity) {
  uint64_t blocks = 0;
  for (uint32_t level = 0; level < ci.mipLevels; ++level) {
    // Sides halve per level and stop at 1: an 8x2 image has levels 8x2, 4x1, 2x1 and 1x1. Without
    // the clamp the smallest levels would count no blocks.
    const uint64_t w = std::max(1u, ci.extent.width >> level), h = std::max(1u, ci.extent.height >> level),
                   depth = std::max(1u, ci.extent.depth >> level);
    // Partial blocks count whole. With 4x4 blocks, an 8x8 image has 4 blocks at level 0 and one
    // for each of the 4x4, 2x2 and 1x1 levels, 7 in total.
    blocks += (w + info.block_width - 1) / info.block_width * ((h + info.block_height - 1) / info.block_height) * depth;
  }
  const uint64_t bytes = blocks * ci.arrayLayers * ci.samples * stored_block_bytes(info, ci.format);
  // Keeps a granularity of zero from dividing by zero. With 1024, 1000 bytes round up to 1024, and
  // 1024 stay as they are.
  const uint64_t g = std::max<uint64_t>(granularity, 1);
  return (bytes + g - 1) / g * g;
}

// What the driver says of images of this format, type, tiling, usage and flags (imported into
// host memory or not), checked before the image is made: the device's limits allow images that
// these do not, the largest resource size above all, and creating one is invalid Vulkan.
std::optional<Error> past_format_limits(const DeviceImpl& d, const VkImageCreateInfo& ci, bool imported,
                                        const FormatInfo& info) {
  // Describes host-allocated memory to the driver. It is chained into the query for imported
  // images only, since the driver's limits can differ for them.
  VkPhysicalDeviceExternalImageFormatInfo external{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_IMAGE_FORMAT_INFO};
  external.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT;
  VkPhysicalDeviceImageFormatInfo2 fi{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_FORMAT_INFO_2,
                                      imported ? &external : nullptr};
  fi.format = ci.format;
  fi.type = ci.imageType;
  fi.tiling = ci.tiling;
  fi.usage = ci.usage;
  fi.flags = ci.flags;
  // A driver may write the external properties without looking for them (lavapipe does).
  VkExternalImageFormatProperties external_props{VK_STRUCTURE_TYPE_EXTERNAL_IMAGE_FORMAT_PROPERTIES};
  VkImageFormatProperties2 props{VK_STRUCTURE_TYPE_IMAGE_FORMAT_PROPERTIES_2, imported ? &external_props : nullptr};
  if (vkGetPhysicalDeviceImageFormatProperties2(d.adapter->phys, &fi, &props) != VK_SUCCESS)
    return Error{ErrorFilter::Internal, "the driver makes no image of this format, dimension and usage"};
  const auto& p = props.imageFormatProperties;
  if (ci.extent.width > p.maxExtent.width || ci.extent.height > p.maxExtent.height ||
      ci.extent.depth > p.maxExtent.depth)
    return Error{ErrorFilter::Internal, "the driver's largest image of this format is " + num(p.maxExtent.width) +
                                            "x" + num(p.maxExtent.height) + "x" + num(p.maxExtent.depth)};
  if (ci.mipLevels > p.maxMipLevels)
    return Error{ErrorFilter::Internal, "the driver's images of this format have at most " + num(p.maxMipLevels) +
                                            " mip levels"};
  if (ci.arrayLayers > p.maxArrayLayers)
    return Error{ErrorFilter::Internal, "the driver's images of this format have at most " +
                                            num(p.maxArrayLayers) + " array layers"};
  // sampleCounts is a mask, and ci.samples a single bit whose value equals the count, as Vulkan
  // defines them, so the bit also prints as the number of samples.
  if (!(p.sampleCounts & ci.samples))
    return Error{ErrorFilter::Internal, "the driver makes no image of this format with " + num(ci.samples) +
                                            " samples"};
  // The total can be too large even when the sides, levels and layers each fit. It is reported as
  // out of memory, unlike the limits above, which are internal errors.
  if (const uint64_t bytes = image_bytes(ci, info, d.adapter->props.limits.bufferImageGranularity);
      bytes > p.maxResourceSize)
    return Error{ErrorFilter::OutOfMemory, num(bytes) + " bytes, past the largest image of this format (" +
                                               num(p.maxResourceSize) + " bytes)"};
  return std::nullopt;
}

}  // namespace

// The image goes before the memory bound to it. A texture that does not own its image leaves it
// alone, and a failed creation leaves image null.
TextureImpl::~TextureImpl() {
  report_release(stats::ObjectKind::Texture);
  if (owned && image) vkDestroyImage(device->dev, image, nullptr);
  device->free_memory(memory);
}
// The body runs before the members go, so both Vulkan views are destroyed while this object still
// holds its share of the texture, and so before an image the texture owns. Either may be null, as
// create_view does not always make them.
TextureViewImpl::~TextureViewImpl() {
  report_release(stats::ObjectKind::TextureView);
  auto dev = texture->device->dev;
  if (view) vkDestroyImageView(dev, view, nullptr);
  if (sample_view) vkDestroyImageView(dev, sample_view, nullptr);
}

Extent3d TextureImpl::mip_size(uint32_t level) const { return validation::mip_extent(desc, level); }

// ---------------------------------------------------------------- textures

Texture Device::create_texture(const TextureDescriptor& desc) const {
  if (!impl_of(*this)) return {};  // an empty handle has no device
  auto& d = *impl_of(*this);
  const auto& a = *d.adapter;
  // Made before the checks, so that a failure can return a handle too. Such a handle is not empty
  // but has invalid set, which create_view tests before using the texture.
  auto t = std::make_shared<TextureImpl>();
  t->device = impl_of(*this);
  t->desc = desc;
  auto fail = [&](std::string msg) {
    t->invalid = true;
    d.validation("Texture " + quoted(desc.label) + ": " + msg);
    return wrap<Texture>(t);
  };
  const auto& info = format_info(desc.format);
  const auto& sz = desc.size;
  // Has to come before the Vulkan structures are filled: the sample count cast and the size split
  // below take the descriptor as already checked.
  if (auto r = validation::texture_descriptor(desc, a.format_features[static_cast<size_t>(desc.format)], d.features,
                                              d.limits);
      r.is_err())
    return fail(r.error().message);

  t->vk_format = vk_format(a, desc.format);
  VkImageCreateInfo ci{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ci.imageType = desc.dimension == TextureDimension::D1   ? VK_IMAGE_TYPE_1D
                 : desc.dimension == TextureDimension::D2 ? VK_IMAGE_TYPE_2D
                                                          : VK_IMAGE_TYPE_3D;
  ci.format = t->vk_format;
  // depth_or_array_layers means depth for 3d textures and layers otherwise: 8x8x8 is one layer of
  // depth 8 in 3d, but 8 layers of depth 1 in 2d.
  ci.extent = {sz.width, sz.height, desc.dimension == TextureDimension::D3 ? sz.depth_or_array_layers : 1};
  ci.mipLevels = desc.mip_level_count;
  ci.arrayLayers = desc.dimension == TextureDimension::D3 ? 1 : sz.depth_or_array_layers;
  ci.samples = static_cast<VkSampleCountFlagBits>(desc.sample_count);
  ci.tiling = VK_IMAGE_TILING_OPTIMAL;
  ci.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  if (contains(desc.usage, TextureUsages::TEXTURE_BINDING)) ci.usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
  if (contains(desc.usage, TextureUsages::STORAGE_BINDING)) ci.usage |= VK_IMAGE_USAGE_STORAGE_BIT;
  if (contains(desc.usage, TextureUsages::RENDER_ATTACHMENT))
    ci.usage |= (info.has_depth || info.has_stencil) ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT
                                                     : VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  // Cube views need this flag from the image's creation, and Vulkan allows it only for square,
  // single-sampled 2d images with at least six layers. It is set whenever those hold, as the later
  // views are not known yet.
  if (desc.dimension == TextureDimension::D2 && sz.width == sz.height && sz.depth_or_array_layers >= 6 &&
      desc.sample_count == 1)
    ci.flags |= VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
  bool other_views = std::any_of(desc.view_formats.begin(), desc.view_formats.end(),
                                 [&](TextureFormat f) { return f != desc.format; });
  // Views in another format need this flag at creation; listing just the texture's own format does
  // not set it.
  if (other_views) ci.flags |= VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
  ci.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  // Textures come and go at the sizes of windows and targets: large ones are imported (see
  // DeviceImpl::kHostImportMin), judged by the bytes of their first level.
  const uint64_t level0 = uint64_t((sz.width + info.block_width - 1) / info.block_width) *
                          ((sz.height + info.block_height - 1) / info.block_height) * sz.depth_or_array_layers *
                          (info.block_copy_size ? info.block_copy_size : 4u) * desc.sample_count;
  VkExternalMemoryImageCreateInfo external{};
  // Decided before the limit query, which asks a different question for imported memory, and
  // passed on to allocate so that image and memory agree. external has to stay in scope until
  // vkCreateImage, as ci may point to it.
  const bool importable = d.import_image_info(ci, external, level0);
  if (auto past = past_format_limits(d, ci, importable, info)) {
    t->invalid = true;
    d.report(past->type, "Texture " + quoted(desc.label) + ": " + past->message);
    return wrap<Texture>(t);
  }
  if (vkCreateImage(d.dev, &ci, nullptr, &t->image) != VK_SUCCESS) {
    t->image = VK_NULL_HANDLE;
    t->invalid = true;
    d.report(ErrorFilter::OutOfMemory, "Texture " + quoted(desc.label) + ": creation failed");
    return wrap<Texture>(t);
  }
  VkMemoryRequirements req;
  vkGetImageMemoryRequirements(d.dev, t->image, &req);
  t->memory = d.allocate(req, 0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, nullptr, importable);
  // The image exists by now and stays in t, whose destructor destroys it when the last share goes.
  if (!t->memory) {
    t->invalid = true;
    d.report(ErrorFilter::OutOfMemory, "Texture " + quoted(desc.label) + ": out of memory");
    return wrap<Texture>(t);
  }
  vkBindImageMemory(d.dev, t->image, t->memory, 0);
  d.set_name(VK_OBJECT_TYPE_IMAGE, reinterpret_cast<uint64_t>(t->image), desc.label);

  // Every image lives in the general layout (copies leave it around themselves); it starts zeroed
  // as WebGPU wants.
  {
    // Held to the end of the block, so that the barrier, the clear and the entry in pending_refs
    // go in together.
    std::lock_guard lk(d.queue_mutex);
    VkCommandBuffer cmd = d.pending_cmd();
    VkImageSubresourceRange range{vk_full_aspects(t->vk_format), 0, VK_REMAINING_MIP_LEVELS, 0,
                                  VK_REMAINING_ARRAY_LAYERS};
    VkImageMemoryBarrier2 ib{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
    ib.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    ib.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    ib.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
    // UNDEFINED drops the old contents, which a new image does not have, so the barrier names no
    // source access.
    ib.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    ib.newLayout = VK_IMAGE_LAYOUT_GENERAL;
    ib.srcQueueFamilyIndex = ib.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    ib.image = t->image;
    ib.subresourceRange = range;
    VkDependencyInfo dep{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
    dep.imageMemoryBarrierCount = 1;
    dep.pImageMemoryBarriers = &ib;
    vkCmdPipelineBarrier2(cmd, &dep);
    if (info.has_depth || info.has_stencil) {
      VkClearDepthStencilValue zero{0.0f, 0};
      vkCmdClearDepthStencilImage(cmd, t->image, VK_IMAGE_LAYOUT_GENERAL, &zero, 1, &range);
    } else if (!info.is_compressed) {
      VkClearColorValue zero{};
      vkCmdClearColorImage(cmd, t->image, VK_IMAGE_LAYOUT_GENERAL, &zero, 1, &range);
    }
    d.pending_barrier();
    // The recorded commands name the image, so the pending work takes a share of the texture: the
    // caller may drop its handle before they run.
    d.pending_refs.push_back(t);
  }
  return wrap<Texture>(t);
}

// Gives a ceiling in bytes for a 2d texture of this format and usage: the smaller of the driver's
// largest resource and the largest device-local heap. With 4 GiB and 8 GiB the answer is 4 GiB. An
// empty handle or a combination the driver refuses gives 0.
uint64_t Device::texture_memory_limit(TextureFormat format, TextureUsages usage) const {
  if (!impl_of(*this)) return 0;
  const auto& d = *impl_of(*this);
  const auto& info = format_info(format);
  VkPhysicalDeviceImageFormatInfo2 fi{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_FORMAT_INFO_2};
  fi.format = vk_format(*d.adapter, format);
  fi.type = VK_IMAGE_TYPE_2D;
  fi.tiling = VK_IMAGE_TILING_OPTIMAL;
  // As create_texture asks for them.
  fi.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  if (contains(usage, TextureUsages::TEXTURE_BINDING)) fi.usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
  if (contains(usage, TextureUsages::STORAGE_BINDING)) fi.usage |= VK_IMAGE_USAGE_STORAGE_BIT;
  if (contains(usage, TextureUsages::RENDER_ATTACHMENT))
    fi.usage |= (info.has_depth || info.has_stencil) ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT
                                                     : VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  VkImageFormatProperties2 props{VK_STRUCTURE_TYPE_IMAGE_FORMAT_PROPERTIES_2};
  if (vkGetPhysicalDeviceImageFormatProperties2(d.adapter->phys, &fi, &props) != VK_SUCCESS) return 0;
  uint64_t heap = 0;
  const auto& mp = d.adapter->memory;
  for (uint32_t i = 0; i < mp.memoryTypeCount; ++i) {
    if (mp.memoryTypes[i].propertyFlags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT)
      heap = std::max<uint64_t>(heap, mp.memoryHeaps[mp.memoryTypes[i].heapIndex].size);
  }
  return std::min<uint64_t>(props.imageFormatProperties.maxResourceSize, heap);
}

// An empty handle has no device to report to: its getters give nothing and its methods do nothing.
namespace {
const TextureDescriptor& desc_of(const std::shared_ptr<TextureImpl>& t) {
  // Static because a reference to it is returned. Its zeros make an empty handle report no size,
  // levels or samples.
  static const TextureDescriptor none{.size = {0, 0, 0}, .mip_level_count = 0, .sample_count = 0};
  return t ? t->desc : none;
}
}  // namespace
Extent3d Texture::size() const { return desc_of(impl_of(*this)).size; }
TextureFormat Texture::format() const { return desc_of(impl_of(*this)).format; }
uint32_t Texture::mip_level_count() const { return desc_of(impl_of(*this)).mip_level_count; }
uint32_t Texture::sample_count() const { return desc_of(impl_of(*this)).sample_count; }
TextureDimension Texture::dimension() const { return desc_of(impl_of(*this)).dimension; }
TextureUsages Texture::usage() const { return desc_of(impl_of(*this)).usage; }
// Sets a flag in the shared state and frees nothing, so other handles to the same texture see it
// too, and view_facts and copy_facts pass it on.
void Texture::destroy() const {
  if (impl_of(*this)) impl_of(*this)->destroyed = true;
}
Texture TextureView::texture() const { return impl_of(*this) ? wrap<Texture>(impl_of(*this)->texture) : Texture{}; }

TextureView Texture::create_view(const TextureViewDescriptor& vd) const {
  auto t = impl_of(*this);
  if (!t) return {};
  auto& d = *t->device;
  auto v = std::make_shared<TextureViewImpl>();
  v->texture = t;
  auto fail = [&](std::string msg) {
    v->invalid = true;
    d.validation("Texture view " + quoted(vd.label) + " of texture " + quoted(t->desc.label) + ": " + msg);
    return wrap<TextureView>(v);
  };
  // Tested first, because an invalid texture may have no image, or a descriptor that failed its
  // own rules.
  if (t->invalid) return fail("the texture is invalid");
  const auto& td = t->desc;
  auto r = validation::texture_view(td, vd);
  if (r.is_err()) return fail(r.error().message);
  const auto& rv = r.value();
  v->format = rv.format;
  v->dimension = rv.dimension;
  v->aspect = vd.aspect;
  v->base_mip = rv.base_mip;
  v->mip_count = rv.mip_count;
  v->base_layer = rv.base_layer;
  v->layer_count = rv.layer_count;
  VkImageAspectFlags aspects = vk_select_aspects(v->format, vd.aspect);
  if (!aspects) return fail("the aspect selects nothing of the format");
  // A view of a texture that only copies use is valid, but bind groups and attachments refuse it:
  // it gets no Vulkan view, which Vulkan does not allow of an image of transfer usages only. A
  // destroyed texture keeps its image until its last holder goes, so its views get one: they bind
  // like any other, and a submission that uses them is refused.
  constexpr TextureUsages viewable =
      TextureUsages::TEXTURE_BINDING | TextureUsages::STORAGE_BINDING | TextureUsages::RENDER_ATTACHMENT;
  // A named variable, so that the locks last until the function returns: the image is read just
  // below and used to make the views. For a texture that owns its image nothing is locked.
  const auto held = hold_images({t.get()});
  if (t->image == VK_NULL_HANDLE || !intersects(td.usage, viewable)) return wrap<TextureView>(v);

  VkImageViewCreateInfo ci{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  ci.image = t->image;
  ci.viewType = vk_view_type(v->dimension);
  ci.format = v->format == td.format ? t->vk_format : vk_format(*d.adapter, v->format);
  ci.subresourceRange = {aspects, v->base_mip, v->mip_count, v->base_layer, v->layer_count};
  // A view of a combined format keeps both aspects for attachments; sampling needs one.
  VkFormat actual = ci.format;
  VkImageAspectFlags full = vk_full_aspects(actual);
  // With aspect All, the view first takes the format's full aspects; the next test narrows it
  // again when the texture cannot be an attachment.
  if (vd.aspect == TextureAspect::All && full != aspects) ci.subresourceRange.aspectMask = full;
  if (vd.aspect == TextureAspect::All && full != aspects && !contains(td.usage, TextureUsages::RENDER_ATTACHMENT))
    ci.subresourceRange.aspectMask = aspects;
  if (vkCreateImageView(d.dev, &ci, nullptr, &v->view) != VK_SUCCESS) {
    v->view = VK_NULL_HANDLE;
    return fail("view creation failed");
  }
  // A view with both aspects cannot be sampled as it is, so textures that can be bound get a
  // second one, with the same levels and layers but depth alone.
  if ((ci.subresourceRange.aspectMask & VK_IMAGE_ASPECT_DEPTH_BIT) &&
      (ci.subresourceRange.aspectMask & VK_IMAGE_ASPECT_STENCIL_BIT) &&
      contains(td.usage, TextureUsages::TEXTURE_BINDING)) {
    ci.subresourceRange.aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT;
    vkCreateImageView(d.dev, &ci, nullptr, &v->sample_view);
  }
  return wrap<TextureView>(v);
}

}  // namespace gpu
