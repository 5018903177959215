// Window surfaces and presentation (X11 through VK_KHR_xlib_surface).

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "gpu/internal.hpp"
#include "gpu/x11_shm.hpp"

// The Xlib types the Vulkan header names; Xlib itself (and its macros) stays out.
typedef struct _XDisplay Display;
typedef unsigned long Window;
typedef unsigned long VisualID;
#include <vulkan/vulkan_xlib.h>

namespace gpu {
namespace detail {

// A frame's host copy on its way into a shared-memory segment.
struct HostReadback {
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  std::byte* host = nullptr;
  bool coherent = true;
};

struct SurfaceImpl {
  std::shared_ptr<InstanceImpl> instance;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  void* display = nullptr;
  unsigned long window = 0;
  std::mutex mutex;
  std::shared_ptr<DeviceImpl> device;
  VkSwapchainKHR swapchain = VK_NULL_HANDLE;
  std::vector<std::shared_ptr<TextureImpl>> images;
  std::vector<VkSemaphore> present_semaphores;  // one per image
  // Set: frames of a CPU device are copied to host memory and put into the window through
  // MIT-SHM, not through a swapchain (whose software present copies them through the socket).
  std::unique_ptr<X11ShmWindow> shm;
  bool shm_tried = false;
  bool shared = false;  // the current images are the layer's own, presented through `shm`
  std::vector<HostReadback> readbacks;  // one per image
  uint32_t next_image = 0;
  // The presenter thread puts copied frames into the window in presentation order, so the
  // next frame's CPU work runs while the device finishes this one. Its queue holds image
  // indices and the timeline values of their copies (guarded by present_mutex); whatever
  // changes the images, read-backs or segments first waits for the queue to empty.
  std::mutex present_mutex;
  std::condition_variable present_cv;
  std::deque<std::pair<uint32_t, uint64_t>> presents;
  std::optional<uint32_t> putting;  // the index the presenter is putting now
  bool stopping = false;
  std::thread presenter;

  // Waits until no frame of image `index` (of any image, without one) waits to be put.
  void wait_presents(std::optional<uint32_t> index = std::nullopt) {
    std::unique_lock lk(present_mutex);
    present_cv.wait(lk, [&] {
      if (!index) return presents.empty() && !putting;
      if (putting == index) return false;
      return std::none_of(presents.begin(), presents.end(), [&](const auto& p) { return p.first == *index; });
    });
  }
  void put_frame(uint32_t index, uint64_t value);
  void presenter_loop() {
    pthread_setname_np(pthread_self(), "gpu-presenter");
    std::unique_lock lk(present_mutex);
    for (;;) {
      present_cv.wait(lk, [&] { return stopping || !presents.empty(); });
      if (presents.empty()) return;  // stopping, with every frame put
      const auto [index, value] = presents.front();
      presents.pop_front();
      putting = index;
      lk.unlock();
      put_frame(index, value);
      lk.lock();
      putting.reset();
      present_cv.notify_all();
    }
  }
  std::optional<SurfaceConfiguration> config;
  bool acquired = false;
  bool discarded = false;  // the acquired image was dropped unpresented
  uint32_t acquired_index = 0;

  void destroy_swapchain() {
    if (!device) return;
    // Pending frames reach the server before their images go.
    wait_presents();
    if (shm) shm->sync();
    uint64_t last;
    {
      std::lock_guard ql(device->queue_mutex);
      // An image acquired and never presented is named by the pending writes (its barrier and
      // its acquire semaphore): they go first. Otherwise nothing is submitted here: other
      // threads' pending writes go with their own next submission.
      if (swapchain && acquired) device->submit_locked({}, {}, VK_NULL_HANDLE);
      last = device->last_submitted;
      // Presents too, which no timeline value covers.
      device->release_held_locked(UINT64_MAX);
      device->checked("vkDeviceWaitIdle", vkDeviceWaitIdle(device->dev));
    }
    // Done is not enough: the read-backs and swapchain images are named by command buffers that
    // are only reset once the waiter retires them, and destroying what a command buffer names
    // changes that command buffer's state, which its pool's owner (the waiter) may be resetting.
    device->wait_for(last);
    // Retire what the device still tracks, so nothing waits on a destroyed swapchain; the
    // images of the shared-memory path are the layer's own and go with their last holder.
    // A texture still held is destroyed with its image: a view of it is made without one and
    // refused wherever it is used.
    if (swapchain)
      for (auto& img : images) {
        std::lock_guard lk(img->image_mutex);
        img->image = VK_NULL_HANDLE;
        img->destroyed = true;
      }
    images.clear();
    for (auto& r : readbacks) {
      if (r.buffer) vkDestroyBuffer(device->dev, r.buffer, nullptr);
      device->free_memory(r.memory);
    }
    readbacks.clear();
    for (auto s : present_semaphores) vkDestroySemaphore(device->dev, s, nullptr);
    present_semaphores.clear();
    if (swapchain) vkDestroySwapchainKHR(device->dev, swapchain, nullptr);
    swapchain = VK_NULL_HANDLE;
  }
  ~SurfaceImpl() {
    if (presenter.joinable()) {
      {
        std::lock_guard lk(present_mutex);
        stopping = true;
      }
      present_cv.notify_all();
      presenter.join();
    }
    destroy_swapchain();
    shm.reset();
    device.reset();
    if (surface) vkDestroySurfaceKHR(instance->instance, surface, nullptr);
  }
};

void SurfaceImpl::put_frame(uint32_t index, uint64_t value) {
  auto& d = *device;
  auto& rb = readbacks[index];
  VkSemaphoreWaitInfo wi{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
  wi.semaphoreCount = 1;
  wi.pSemaphores = &d.timeline;
  wi.pValues = &value;
  // A failed submission never signals its value (nor does a lost device): its frame is dropped
  // rather than waited for.
  if (d.is_lost() || d.checked("vkWaitSemaphores", vkWaitSemaphores(d.dev, &wi, 10'000'000'000ull)) != VK_SUCCESS)
    return;
  if (!rb.coherent) {
    VkMappedMemoryRange range{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE};
    range.memory = rb.memory;
    range.size = VK_WHOLE_SIZE;
    vkInvalidateMappedMemoryRanges(d.dev, 1, &range);
  }
  std::byte* segment = shm->segment(index);
  if (!segment) return;
  const auto& size = images[index]->desc.size;
  std::memcpy(segment, rb.host, uint64_t(size.width) * size.height * 4);
  shm->put(index);
}

struct AcquiredFrame {
  std::weak_ptr<SurfaceImpl> surface;
  uint32_t index = 0;
  bool presented = false;
  ~AcquiredFrame() {
    if (presented) return;
    if (auto s = surface.lock()) {
      std::lock_guard lk(s->mutex);
      if (s->acquired && s->acquired_index == index) s->discarded = true;
    }
  }
};

namespace {

std::optional<TextureFormat> from_vk_format(VkFormat f) {
  switch (f) {
    case VK_FORMAT_B8G8R8A8_UNORM: return TextureFormat::Bgra8Unorm;
    case VK_FORMAT_B8G8R8A8_SRGB: return TextureFormat::Bgra8UnormSrgb;
    case VK_FORMAT_R8G8B8A8_UNORM: return TextureFormat::Rgba8Unorm;
    case VK_FORMAT_R8G8B8A8_SRGB: return TextureFormat::Rgba8UnormSrgb;
    case VK_FORMAT_R16G16B16A16_SFLOAT: return TextureFormat::Rgba16Float;
    case VK_FORMAT_A2B10G10R10_UNORM_PACK32: return TextureFormat::Rgb10a2Unorm;
    default: return std::nullopt;
  }
}

std::optional<VkPresentModeKHR> vk_present(PresentMode m, const std::vector<VkPresentModeKHR>& have) {
  auto has = [&](VkPresentModeKHR p) { return std::find(have.begin(), have.end(), p) != have.end(); };
  auto first = [&](std::initializer_list<VkPresentModeKHR> l) -> std::optional<VkPresentModeKHR> {
    for (auto p : l)
      if (has(p)) return p;
    return std::nullopt;
  };
  switch (m) {
    case PresentMode::AutoVsync: return first({VK_PRESENT_MODE_FIFO_RELAXED_KHR, VK_PRESENT_MODE_FIFO_KHR});
    case PresentMode::AutoNoVsync:
      return first({VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_FIFO_KHR});
    case PresentMode::Fifo: return first({VK_PRESENT_MODE_FIFO_KHR});
    case PresentMode::FifoRelaxed: return first({VK_PRESENT_MODE_FIFO_RELAXED_KHR});
    case PresentMode::Immediate: return first({VK_PRESENT_MODE_IMMEDIATE_KHR});
    case PresentMode::Mailbox: return first({VK_PRESENT_MODE_MAILBOX_KHR});
  }
  return std::nullopt;
}

std::optional<VkCompositeAlphaFlagBitsKHR> vk_alpha(CompositeAlphaMode m, VkCompositeAlphaFlagsKHR have) {
  auto pick = [&](VkCompositeAlphaFlagBitsKHR b) -> std::optional<VkCompositeAlphaFlagBitsKHR> {
    if (have & b) return b;
    return std::nullopt;
  };
  switch (m) {
    case CompositeAlphaMode::Auto:
      for (auto b : {VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR, VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR,
                     VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR, VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR})
        if (have & b) return b;
      return std::nullopt;
    case CompositeAlphaMode::Opaque: return pick(VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR);
    case CompositeAlphaMode::PreMultiplied: return pick(VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR);
    case CompositeAlphaMode::PostMultiplied: return pick(VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR);
    case CompositeAlphaMode::Inherit: return pick(VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR);
  }
  return std::nullopt;
}

struct VkSurfaceFacts {
  VkSurfaceCapabilitiesKHR caps{};
  std::vector<VkSurfaceFormatKHR> formats;
  std::vector<VkPresentModeKHR> modes;
};

VkSurfaceFacts query(VkPhysicalDevice phys, VkSurfaceKHR surface) {
  VkSurfaceFacts f;
  vkGetPhysicalDeviceSurfaceCapabilitiesKHR(phys, surface, &f.caps);
  uint32_t n = 0;
  vkGetPhysicalDeviceSurfaceFormatsKHR(phys, surface, &n, nullptr);
  f.formats.resize(n);
  vkGetPhysicalDeviceSurfaceFormatsKHR(phys, surface, &n, f.formats.data());
  n = 0;
  vkGetPhysicalDeviceSurfacePresentModesKHR(phys, surface, &n, nullptr);
  f.modes.resize(n);
  vkGetPhysicalDeviceSurfacePresentModesKHR(phys, surface, &n, f.modes.data());
  return f;
}

SurfaceCapabilities capabilities(const AdapterImpl& a, VkSurfaceKHR surface) {
  SurfaceCapabilities out;
  VkBool32 supported = VK_FALSE;
  vkGetPhysicalDeviceSurfaceSupportKHR(a.phys, a.queue_family, surface, &supported);
  if (!supported) return out;
  auto f = query(a.phys, surface);
  // sRGB formats first: the engine picks the first sRGB format it sees.
  for (auto& sf : f.formats) {
    if (sf.colorSpace != VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) continue;
    if (auto tf = from_vk_format(sf.format))
      if (std::find(out.formats.begin(), out.formats.end(), *tf) == out.formats.end()) out.formats.push_back(*tf);
  }
  std::stable_partition(out.formats.begin(), out.formats.end(), [](TextureFormat t) { return format_info(t).is_srgb; });
  for (auto m : {PresentMode::Fifo, PresentMode::FifoRelaxed, PresentMode::Immediate, PresentMode::Mailbox})
    if (vk_present(m, f.modes)) out.present_modes.push_back(m);
  for (auto m : {CompositeAlphaMode::Opaque, CompositeAlphaMode::PreMultiplied, CompositeAlphaMode::PostMultiplied,
                 CompositeAlphaMode::Inherit})
    if (vk_alpha(m, f.caps.supportedCompositeAlpha)) out.alpha_modes.push_back(m);
  out.usages = TextureUsages::RENDER_ATTACHMENT;
  if (f.caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_SRC_BIT) out.usages |= TextureUsages::COPY_SRC;
  if (f.caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_DST_BIT) out.usages |= TextureUsages::COPY_DST;
  if (f.caps.supportedUsageFlags & VK_IMAGE_USAGE_SAMPLED_BIT) out.usages |= TextureUsages::TEXTURE_BINDING;
  if (f.caps.supportedUsageFlags & VK_IMAGE_USAGE_STORAGE_BIT) out.usages |= TextureUsages::STORAGE_BINDING;
  return out;
}

void image_barrier(VkCommandBuffer cmd, VkImage image, VkImageLayout from, VkImageLayout to) {
  VkImageMemoryBarrier2 ib{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
  ib.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  ib.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
  ib.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  ib.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
  ib.oldLayout = from;
  ib.newLayout = to;
  ib.srcQueueFamilyIndex = ib.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  ib.image = image;
  ib.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  VkDependencyInfo dep{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  dep.imageMemoryBarrierCount = 1;
  dep.pImageMemoryBarriers = &ib;
  vkCmdPipelineBarrier2(cmd, &dep);
}

// Whether frames of this configuration go through shared memory: a CPU device and a Bgra8
// format, which is the window's pixel layout. QUORVEL_X11_SHM=0 keeps the swapchain.
bool wants_shm(const AdapterImpl& a, const SurfaceConfiguration& config) {
  if (a.props.deviceType != VK_PHYSICAL_DEVICE_TYPE_CPU) return false;
  if (config.format != TextureFormat::Bgra8Unorm && config.format != TextureFormat::Bgra8UnormSrgb) return false;
  const char* env = std::getenv("QUORVEL_X11_SHM");
  return !env || std::strcmp(env, "0") != 0;
}

bool make_readback(DeviceImpl& d, uint64_t size, HostReadback& out) {
  VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bi.size = size;
  bi.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  bi.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  // Sized by the window: imported, so that a resize gives the old size's memory back.
  VkExternalMemoryBufferCreateInfo external{};
  const bool importable = d.import_buffer_info(bi, external);
  if (vkCreateBuffer(d.dev, &bi, nullptr, &out.buffer) != VK_SUCCESS) {
    out.buffer = VK_NULL_HANDLE;
    return false;
  }
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(d.dev, out.buffer, &req);
  VkMemoryPropertyFlags got = 0;
  out.memory =
      d.allocate(req, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, VK_MEMORY_PROPERTY_HOST_CACHED_BIT, &got, importable);
  if (!out.memory) return false;
  out.coherent = (got & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) != 0;
  void* p = nullptr;
  if (vkBindBufferMemory(d.dev, out.buffer, out.memory, 0) != VK_SUCCESS ||
      vkMapMemory(d.dev, out.memory, 0, VK_WHOLE_SIZE, 0, &p) != VK_SUCCESS)
    return false;
  out.host = static_cast<std::byte*>(p);
  return true;
}

}  // namespace
}  // namespace detail

template class Handle<detail::SurfaceImpl>;

using namespace detail;

Result<Surface> Instance::create_surface(void* display, unsigned long window) const {
  auto fail = [&](std::string msg) -> Result<Surface> {
    return quorvel_utils::Err(Error{ErrorFilter::Internal, std::move(msg)});
  };
  if (!impl_of(*this)) return fail("no instance");
  if (!impl_of(*this)->xlib_surface) return fail("the Vulkan loader offers no X11 surfaces (VK_KHR_xlib_surface)");
  if (!display || !window) return fail("the display or window handle is empty");
  VkXlibSurfaceCreateInfoKHR ci{VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR};
  ci.dpy = static_cast<Display*>(display);
  ci.window = window;
  auto s = std::make_shared<SurfaceImpl>();
  s->instance = impl_of(*this);
  s->display = display;
  s->window = window;
  VkResult r = vkCreateXlibSurfaceKHR(impl_of(*this)->instance, &ci, nullptr, &s->surface);
  if (r != VK_SUCCESS) {
    s->surface = VK_NULL_HANDLE;
    return fail("surface creation failed: " + vk_result_name(r));
  }
  return wrap<Surface>(s);
}

const InstanceImpl* detail::instance_of(const Surface& surface) {
  return impl_of(surface) ? impl_of(surface)->instance.get() : nullptr;
}

namespace {
// No device is there to report another instance's surface to: the adapter's instance tells it
// (its debug handler).
bool same_instance(const AdapterImpl& a, const Surface& surface, const char* what) {
  if (instance_of(surface) == a.instance.get()) return true;
  a.instance->message(3, std::string(what) + ": the surface belongs to another instance than the adapter");
  return false;
}
}  // namespace

// An empty adapter or surface has nothing to present with or to: no support, no capabilities,
// no configuration and no texture.
bool Adapter::is_surface_supported(const Surface& surface) const {
  if (!impl_of(*this) || !impl_of(surface) || !same_instance(*impl_of(*this), surface, "is_surface_supported"))
    return false;
  VkBool32 ok = VK_FALSE;
  vkGetPhysicalDeviceSurfaceSupportKHR(impl_of(*this)->phys, impl_of(*this)->queue_family, impl_of(surface)->surface,
                                       &ok);
  return ok == VK_TRUE;
}

SurfaceCapabilities Adapter::get_surface_capabilities(const Surface& surface) const {
  return surface.get_capabilities(*this);
}

SurfaceCapabilities Surface::get_capabilities(const Adapter& adapter) const {
  if (!impl_of(*this) || !impl_of(adapter) || !same_instance(*impl_of(adapter), *this, "surface capabilities"))
    return {};
  return capabilities(*impl_of(adapter), impl_of(*this)->surface);
}

std::optional<SurfaceConfiguration> Surface::configuration() const {
  if (!impl_of(*this)) return std::nullopt;
  std::lock_guard lk(impl_of(*this)->mutex);
  return impl_of(*this)->config;
}

bool Surface::presents_through_shared_memory() const {
  if (!impl_of(*this)) return false;
  std::lock_guard lk(impl_of(*this)->mutex);
  return impl_of(*this)->shared;
}

void Surface::configure(const Device& device, const SurfaceConfiguration& config) const {
  if (!impl_of(device)) return;  // no device to configure for, nor to report to
  auto& d = *impl_of(device);
  if (!impl_of(*this)) return d.validation("Surface configuration: the surface is empty");
  auto& s = *impl_of(*this);
  const auto& a = *d.adapter;
  if (s.instance != a.instance)
    return d.validation("Surface configuration: the surface belongs to another instance than the device");
  std::lock_guard lk(s.mutex);
  if (d.is_lost()) {
    // Nothing is presented on a lost device: the old images go and the surface stays unconfigured.
    s.destroy_swapchain();
    s.config.reset();
    if (s.shared) s.shm->resize(0, 0, 0);
    s.shared = false;
    s.device = impl_of(device);
    return;
  }
  auto fail = [&](std::string msg) { d.validation("Surface configuration: " + msg); };
  if (config.width == 0 || config.height == 0)
    return fail("the size " + std::to_string(config.width) + " x " + std::to_string(config.height) + " is zero");
  if (s.acquired) return fail("the current texture has not been presented yet");
  auto caps = capabilities(a, s.surface);
  if (caps.formats.empty()) return fail("the device cannot present to this surface");
  if (std::find(caps.formats.begin(), caps.formats.end(), config.format) == caps.formats.end())
    return fail(std::string("format ") + format_info(config.format).name + " is not supported by the surface");
  if (!contains(caps.usages, config.usage)) return fail("the usage is not supported by the surface");
  auto facts = query(a.phys, s.surface);
  auto mode = vk_present(config.present_mode, facts.modes);
  if (!mode) return fail("the present mode is not supported by the surface");
  auto alpha = vk_alpha(config.alpha_mode, facts.caps.supportedCompositeAlpha);
  if (!alpha) return fail("the alpha mode is not supported by the surface");
  std::vector<VkFormat> view_formats{vk_format(a, config.format)};
  for (auto vf : config.view_formats) {
    if (remove_srgb_suffix(vf) != remove_srgb_suffix(config.format))
      return fail(std::string("view format ") + format_info(vf).name + " is not compatible with the surface format");
    if (vf != config.format) view_formats.push_back(vk_format(a, vf));
  }
  if (view_formats.size() > 1 && !a.mutable_swapchain)
    return fail("this device cannot give surface textures other view formats");

  const auto& c = facts.caps;
  VkExtent2D extent{config.width, config.height};
  extent.width = std::clamp(extent.width, c.minImageExtent.width, c.maxImageExtent.width);
  extent.height = std::clamp(extent.height, c.minImageExtent.height, c.maxImageExtent.height);
  if (extent.width == 0 || extent.height == 0) return fail("the surface allows no non-zero size now");
  uint32_t count = std::max(config.desired_maximum_frame_latency, 1u) + 1;
  count = std::max(count, c.minImageCount);
  if (c.maxImageCount) count = std::min(count, c.maxImageCount);

  VkImageUsageFlags usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  if (c.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_SRC_BIT) usage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  if (c.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_DST_BIT) usage |= VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  if (contains(config.usage, TextureUsages::TEXTURE_BINDING)) usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
  if (contains(config.usage, TextureUsages::STORAGE_BINDING)) usage |= VK_IMAGE_USAGE_STORAGE_BIT;

  if (wants_shm(a, config)) {
    if (!s.shm_tried) {
      s.shm_tried = true;
      s.shm = X11ShmWindow::open(s.display, s.window);
    }
    if (s.shm) {
      // The old images go first: nothing may still render into or copy out of them.
      s.destroy_swapchain();
      s.config.reset();
      s.shared = false;
      // Without shared memory for the segments, the swapchain below takes over.
      if (!s.shm->resize(count, extent.width, extent.height)) s.shm.reset();
    }
    if (s.shm) {
      if (!s.presenter.joinable()) s.presenter = std::thread([&s] { s.presenter_loop(); });
      s.device = impl_of(device);
      s.next_image = 0;
      TextureDescriptor td;
      td.label = "surface texture";
      td.size = {extent.width, extent.height, 1};
      td.format = config.format;
      td.usage = config.usage | TextureUsages::RENDER_ATTACHMENT | TextureUsages::COPY_SRC | TextureUsages::COPY_DST;
      td.view_formats = config.view_formats;
      const uint64_t bytes = uint64_t(extent.width) * extent.height * 4;
      bool made = true;
      for (uint32_t i = 0; made && i < count; ++i) {
        auto tex = impl_of(device.create_texture(td));
        s.readbacks.emplace_back();
        made = tex && !tex->invalid && make_readback(d, bytes, s.readbacks.back());
        s.images.push_back(tex);
      }
      if (!made) {
        s.destroy_swapchain();
        return d.report(ErrorFilter::OutOfMemory, "Surface configuration failed: no memory for the frames");
      }
      SurfaceConfiguration applied = config;
      applied.width = extent.width;
      applied.height = extent.height;
      s.config = applied;
      s.shared = true;
      return;
    }
  }

  VkImageFormatListCreateInfo fl{VK_STRUCTURE_TYPE_IMAGE_FORMAT_LIST_CREATE_INFO};
  fl.viewFormatCount = static_cast<uint32_t>(view_formats.size());
  fl.pViewFormats = view_formats.data();
  VkSwapchainCreateInfoKHR ci{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
  if (view_formats.size() > 1) {
    ci.flags = VK_SWAPCHAIN_CREATE_MUTABLE_FORMAT_BIT_KHR;
    ci.pNext = &fl;
  }
  ci.surface = s.surface;
  ci.minImageCount = count;
  ci.imageFormat = view_formats[0];
  ci.imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
  ci.imageExtent = extent;
  ci.imageArrayLayers = 1;
  ci.imageUsage = usage;
  ci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  ci.preTransform = c.currentTransform;
  ci.compositeAlpha = *alpha;
  ci.presentMode = *mode;
  ci.clipped = VK_TRUE;

  if (s.shared) {
    s.wait_presents();
    s.shm->resize(0, 0, 0);
    s.shared = false;
  }
  // The old swapchain goes first; its images must be idle.
  if (s.device && s.device.get() != &d) s.destroy_swapchain();
  if (s.device) {
    std::lock_guard ql(s.device->queue_mutex);
    s.device->release_held_locked(UINT64_MAX);
    s.device->checked("vkDeviceWaitIdle", vkDeviceWaitIdle(s.device->dev));
  }
  ci.oldSwapchain = s.swapchain;
  VkSwapchainKHR chain = VK_NULL_HANDLE;
  VkResult r = d.checked("vkCreateSwapchainKHR", vkCreateSwapchainKHR(d.dev, &ci, nullptr, &chain));
  s.destroy_swapchain();
  s.config.reset();
  if (r != VK_SUCCESS) return d.report(ErrorFilter::Internal, "Surface configuration failed: " + vk_result_name(r));
  s.device = impl_of(device);
  s.swapchain = chain;
  uint32_t n = 0;
  vkGetSwapchainImagesKHR(d.dev, chain, &n, nullptr);
  std::vector<VkImage> imgs(n);
  vkGetSwapchainImagesKHR(d.dev, chain, &n, imgs.data());
  for (auto img : imgs) {
    auto t = std::make_shared<TextureImpl>();
    t->device = impl_of(device);
    t->image = img;
    t->owned = false;
    t->vk_format = view_formats[0];
    t->desc.label = "surface texture";
    t->desc.size = {extent.width, extent.height, 1};
    t->desc.format = config.format;
    t->desc.usage = config.usage | TextureUsages::RENDER_ATTACHMENT |
                    ((usage & VK_IMAGE_USAGE_TRANSFER_SRC_BIT) ? TextureUsages::COPY_SRC : TextureUsages{}) |
                    ((usage & VK_IMAGE_USAGE_TRANSFER_DST_BIT) ? TextureUsages::COPY_DST : TextureUsages{});
    t->desc.view_formats = config.view_formats;
    s.images.push_back(t);
    VkSemaphore sem = VK_NULL_HANDLE;
    VkSemaphoreCreateInfo si{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    vkCreateSemaphore(d.dev, &si, nullptr, &sem);
    s.present_semaphores.push_back(sem);
  }
  SurfaceConfiguration applied = config;
  applied.width = extent.width;
  applied.height = extent.height;
  s.config = applied;
}

Result<SurfaceTexture> Surface::get_current_texture() const {
  auto status = [](SurfaceStatus st, std::string msg) -> Result<SurfaceTexture> {
    ErrorFilter type = st == SurfaceStatus::OutOfMemory ? ErrorFilter::OutOfMemory : ErrorFilter::Internal;
    return quorvel_utils::Err(Error{type, std::move(msg), st});
  };
  if (!impl_of(*this)) return status(SurfaceStatus::Lost, "get_current_texture: the surface is empty");
  auto& s = *impl_of(*this);
  std::lock_guard lk(s.mutex);
  if (s.device && s.device->is_lost()) return status(SurfaceStatus::Lost, "get_current_texture: the device is lost");
  if (!s.config || !s.device) {
    if (s.device) s.device->validation("get_current_texture: the surface is not configured");
    return status(SurfaceStatus::Outdated, "get_current_texture: the surface is not configured");
  }
  auto& d = *s.device;
  if (s.acquired) {
    if (!s.discarded) {
      d.validation("get_current_texture: the previous texture is still held and has not been presented");
      return status(SurfaceStatus::Outdated,
                    "get_current_texture: the previous texture is still held and has not been presented");
    }
    // Vulkan cannot give an image back unpresented: hand the same one out again.
    s.discarded = false;
    SurfaceTexture again;
    again.texture = wrap<Texture>(s.images[s.acquired_index]);
    again.frame_ = std::make_shared<AcquiredFrame>();
    again.frame_->surface = impl_of(*this);
    again.frame_->index = s.acquired_index;
    return again;
  }
  if (s.shared) {
    const uint32_t index = s.next_image;
    {
      // What renders into the image next waits for the copy of its last frame.
      std::lock_guard ql(d.queue_mutex);
      d.pending_barrier();
    }
    s.next_image = (index + 1) % uint32_t(s.images.size());
    s.acquired = true;
    s.discarded = false;
    s.acquired_index = index;
    SurfaceTexture out;
    out.texture = wrap<Texture>(s.images[index]);
    out.frame_ = std::make_shared<AcquiredFrame>();
    out.frame_->surface = impl_of(*this);
    out.frame_->index = index;
    return out;
  }
  VkSemaphore sem = VK_NULL_HANDLE;
  {
    std::lock_guard pl(d.pool_mutex);
    if (!d.free_semaphores.empty()) {
      sem = d.free_semaphores.back();
      d.free_semaphores.pop_back();
    }
  }
  if (!sem) {
    VkSemaphoreCreateInfo si{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    // Acquiring without a semaphore or fence is invalid: no room for one costs the frame.
    if (VkResult r = vkCreateSemaphore(d.dev, &si, nullptr, &sem); r != VK_SUCCESS)
      return status(SurfaceStatus::OutOfMemory,
                    "get_current_texture: no semaphore for the frame: " + vk_result_name(r));
  }
  uint32_t index = 0;
  VkResult r = d.checked("vkAcquireNextImageKHR",
                         vkAcquireNextImageKHR(d.dev, s.swapchain, 1'000'000'000ull, sem, VK_NULL_HANDLE, &index));
  if (r != VK_SUCCESS && r != VK_SUBOPTIMAL_KHR) {
    {
      std::lock_guard pl(d.pool_mutex);
      d.free_semaphores.push_back(sem);  // not signalled: reusable at once
    }
    std::string msg = "get_current_texture: acquiring the image failed: " + vk_result_name(r);
    switch (r) {
      case VK_TIMEOUT:
      case VK_NOT_READY: return status(SurfaceStatus::Timeout, msg);
      case VK_ERROR_OUT_OF_DATE_KHR: return status(SurfaceStatus::Outdated, msg);
      case VK_ERROR_SURFACE_LOST_KHR: return status(SurfaceStatus::Lost, msg);
      case VK_ERROR_OUT_OF_HOST_MEMORY:
      case VK_ERROR_OUT_OF_DEVICE_MEMORY: return status(SurfaceStatus::OutOfMemory, msg);
      default: return status(SurfaceStatus::Lost, msg);
    }
  }
  auto& tex = s.images[index];
  {
    // The next submission waits for the image and moves it into the general layout.
    std::lock_guard ql(d.queue_mutex);
    d.pending_waits.push_back(sem);
    image_barrier(d.pending_cmd(), tex->image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL);
  }
  s.acquired = true;
  s.discarded = false;
  s.acquired_index = index;
  SurfaceTexture out;
  out.texture = wrap<Texture>(tex);
  out.suboptimal = r == VK_SUBOPTIMAL_KHR;
  out.frame_ = std::make_shared<AcquiredFrame>();
  out.frame_->surface = impl_of(*this);
  out.frame_->index = index;
  return out;
}

namespace {

// Copies the frame to host memory and queues it for the presenter thread.
void present_shared(SurfaceImpl& s, DeviceImpl& d, uint32_t index) {
  auto& tex = *s.images[index];
  auto& rb = s.readbacks[index];
  const uint32_t width = tex.desc.size.width, height = tex.desc.size.height;
  // The read-back is free once the presenter has put its last frame.
  s.wait_presents(index);
  CmdSlot slot = d.acquire_cmd();
  VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(slot.cmd, &bi);
  VkBufferImageCopy region{};
  region.bufferRowLength = width;
  region.bufferImageHeight = height;
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageExtent = {width, height, 1};
  const CopiedImage image =
      copied_image(tex.image, tex.vk_format, region.imageSubresource, region.imageSubresource, false);
  begin_image_copies(slot.cmd, {image});
  vkCmdCopyImageToBuffer(slot.cmd, tex.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, rb.buffer, 1, &region);
  // The next frame's rendering into the image waits for this copy (get_current_texture's barrier).
  const VkMemoryBarrier2 to_host{VK_STRUCTURE_TYPE_MEMORY_BARRIER_2, nullptr,
                                 VK_PIPELINE_STAGE_2_COPY_BIT,       VK_ACCESS_2_TRANSFER_WRITE_BIT,
                                 VK_PIPELINE_STAGE_2_HOST_BIT,       VK_ACCESS_2_HOST_READ_BIT};
  end_image_copies(slot.cmd, {image}, &to_host);
  vkEndCommandBuffer(slot.cmd);
  uint64_t value;
  {
    std::lock_guard ql(d.queue_mutex);
    Submission sub;
    sub.cmds.push_back(slot);
    sub.refs.push_back(s.images[index]);
    value = d.submit_locked({slot.cmd}, std::move(sub), VK_NULL_HANDLE);
  }
  {
    std::lock_guard lk(s.present_mutex);
    s.presents.emplace_back(index, value);
  }
  s.present_cv.notify_all();
}

}  // namespace

void SurfaceTexture::present() {
  if (!frame_ || frame_->presented) return;
  auto surface = frame_->surface.lock();
  if (!surface) return;
  frame_->presented = true;
  auto& s = *surface;
  std::lock_guard lk(s.mutex);
  if (!s.acquired || !s.device || s.images.empty() || s.acquired_index != frame_->index ||
      s.images[s.acquired_index] != impl_of(texture))
    return;
  auto& d = *s.device;
  s.acquired = false;
  uint32_t index = s.acquired_index;
  if (s.shared) return present_shared(s, d, index);
  VkSemaphore ready = s.present_semaphores[index];
  CmdSlot slot = d.acquire_cmd();
  VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(slot.cmd, &bi);
  image_barrier(slot.cmd, impl_of(texture)->image, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
  vkEndCommandBuffer(slot.cmd);
  std::lock_guard ql(d.queue_mutex);
  Submission sub;
  sub.cmds.push_back(slot);
  d.submit_locked({slot.cmd}, std::move(sub), ready);
  if (d.is_lost()) return;  // nothing signals `ready`
  VkPresentInfoKHR pi{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
  pi.waitSemaphoreCount = 1;
  pi.pWaitSemaphores = &ready;
  pi.swapchainCount = 1;
  pi.pSwapchains = &s.swapchain;
  pi.pImageIndices = &index;
  // Out-of-date and suboptimal results show again at the next acquire.
  d.checked("vkQueuePresentKHR", vkQueuePresentKHR(d.queue, &pi));
}

}  // namespace gpu
