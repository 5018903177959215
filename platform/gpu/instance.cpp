// The instance: Vulkan loader, layers, debug messenger and adapter enumeration.

#include <algorithm>
#include <cstring>

#include "gpu/internal.hpp"
#include <cstdio>

#if defined(QUORVEL_SANITIZED)
#include <dlfcn.h>
#include <link.h>
#endif

namespace gpu {
namespace detail {

// Sets up a Vulkan instance and picks adapters from it. Creation turns the requested flags into
// the extensions and layers that the loader reports, creates the VkInstance, then attaches a debug
// messenger whose messages come back through InstanceImpl::message to the handler or stderr.
// Adapter requests enumerate the physical devices anew, filter them by the options and score the
// rest by device type. The InstanceImpl behind the handle owns the messenger and the VkInstance,
// and its destructor destroys them in that order, as Vulkan requires.
InstanceImpl::~InstanceImpl() {
  if (messenger) {
    auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
    if (destroy) destroy(instance, messenger, nullptr);
  }
  if (instance) vkDestroyInstance(instance, nullptr);
}

// Severities run from 0 (verbose) to 3 (error), as debug_callback maps them. A handler gets every
// message; without one, only warnings and errors are printed.
void InstanceImpl::message(int severity, std::string_view text) const {
  if (handler) {
    handler(severity, text);
  } else if (severity >= 2) {
    // The text need not end in a null character, so its length is passed along.
    std::fprintf(stderr, "gpu: %.*s\n", static_cast<int>(text.size()), text.data());
  }
}

namespace {

VKAPI_ATTR VkBool32 VKAPI_CALL debug_callback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                              VkDebugUtilsMessageTypeFlagsEXT,
                                              const VkDebugUtilsMessengerCallbackDataEXT* data, void* user) {
  auto* inst = static_cast<InstanceImpl*>(user);
  // The severity bits grow with severity, so comparing from the highest down finds the level: a
  // warning fails the error test, passes the next and gives 2.
  int level = severity >= VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT     ? 3
              : severity >= VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT ? 2
              : severity >= VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT    ? 1
                                                                            : 0;
  inst->message(level, data && data->pMessage ? data->pMessage : "");
  // VK_FALSE lets the Vulkan call that caused the message go on; VK_TRUE would abort it.
  return VK_FALSE;
}

#if defined(QUORVEL_SANITIZED)
// The loader unloads the drivers with the instance, before LeakSanitizer reports at exit, which
// then cannot say which library a driver's leak came from, nor match it to a suppression. In
// sanitized builds every library loaded so far stays loaded to the end.
void keep_loaded_libraries_resident() {
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void*) {
        // The main program is listed with an empty name and is skipped. RTLD_NOLOAD loads nothing
        // new: it only puts RTLD_NODELETE on a library already in memory.
        if (info->dlpi_name && info->dlpi_name[0] != '\0')
          (void)dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        // A nonzero result would end the iteration at this library.
        return 0;
      },
      nullptr);
}
#endif

// Asks for the count first, then fills a list of that size; without layers the list is empty and
// the answer is false.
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

}  // namespace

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
    // The xlib extension depends on VK_KHR_surface, so it is considered only once that one is
    // enabled.
    if (has("VK_KHR_xlib_surface")) {
      enabled.push_back("VK_KHR_xlib_surface");
      impl->xlib_surface = true;
    }
  }
  // Either flag is enough: validation without DEBUG still needs the messenger to deliver what the
  // layer finds.
  bool want_debug = intersects(desc.flags, InstanceFlags::DEBUG | InstanceFlags::VALIDATION);
  if (want_debug && has(VK_EXT_DEBUG_UTILS_EXTENSION_NAME)) {
    enabled.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
    impl->debug_utils = true;
  }
  std::vector<const char*> layers;
  // A missing layer is no error: creation goes on without it, and `validation` stays false.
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

  // Declared outside the condition because `ci.pNext` may point to them until vkCreateInstance
  // returns.
  VkValidationFeatureEnableEXT gbv = VK_VALIDATION_FEATURE_ENABLE_GPU_ASSISTED_EXT;
  VkValidationFeaturesEXT vf{VK_STRUCTURE_TYPE_VALIDATION_FEATURES_EXT};
  if (impl->validation && contains(desc.flags, InstanceFlags::GPU_BASED_VALIDATION)) {
    vf.enabledValidationFeatureCount = 1;
    vf.pEnabledValidationFeatures = &gbv;
    ci.pNext = &vf;
  }
  if (VkResult r = vkCreateInstance(&ci, nullptr, &impl->instance); r != VK_SUCCESS) {
    // Returning destroys `impl`, whose destructor must find a null handle here and not destroy an
    // instance that was never made.
    impl->instance = VK_NULL_HANDLE;
    return quorvel_utils::Err(Error{ErrorFilter::Internal, "Vulkan instance creation failed: " + vk_result_name(r)});
  }
#if defined(QUORVEL_SANITIZED)
  // Runs after vkCreateInstance, so that the drivers it loaded are among the libraries kept.
  keep_loaded_libraries_resident();
#endif

  // Extension functions are looked up through the instance, so this has to follow its creation.
  // Without debug utils the messenger and the label and name pointers stay null.
  if (impl->debug_utils) {
    auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(impl->instance, "vkCreateDebugUtilsMessengerEXT"));
    VkDebugUtilsMessengerCreateInfoEXT mi{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
    mi.messageSeverity =
        VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    // Performance warnings too: images leave the general layout for the layouts the layer wants
    // (copies), so each warning is a fault of ours, told like a validation error.
    mi.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                     VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    mi.pfnUserCallback = debug_callback;
    // The pointer outlives the move into the handle, which leaves the object where it is, and the
    // destructor removes the messenger before the handler goes.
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

// Tells whether the layer was really enabled, not whether it was asked for; false for an empty
// handle.
bool Instance::validation_enabled() const { return impl_of(*this) && impl_of(*this)->validation; }

std::vector<Adapter> Instance::enumerate_adapters() const {
  std::vector<Adapter> out;
  if (!impl_of(*this)) return out;
  uint32_t n = 0;
  vkEnumeratePhysicalDevices(impl_of(*this)->instance, &n, nullptr);
  std::vector<VkPhysicalDevice> phys(n);
  vkEnumeratePhysicalDevices(impl_of(*this)->instance, &n, phys.data());
  // Devices for which make_adapter gives nothing are left out; the others keep the driver's order,
  // which settles ties in request_adapter.
  for (auto p : phys)
    if (auto a = make_adapter(impl_of(*this), p)) out.push_back(wrap<Adapter>(std::move(a)));
  return out;
}

Result<Adapter> Instance::request_adapter(const RequestAdapterOptions& options) const {
  // An empty instance or surface handle passes this check; only two known, differing instances are
  // refused.
  if (impl_of(*this) && options.compatible_surface && impl_of(*options.compatible_surface) &&
      instance_of(*options.compatible_surface) != impl_of(*this).get())
    return quorvel_utils::Err(
        Error{ErrorFilter::Validation, "request_adapter: the compatible surface belongs to another instance"});
  auto all = enumerate_adapters();
  std::optional<Adapter> best;
  // Below the lowest score of 1, so the first adapter that passes the filters is taken, even a CPU
  // one.
  int best_score = -1;
  for (auto& a : all) {
    auto type = impl_of(a)->info.device_type;
    if (options.force_fallback_adapter && type != DeviceType::Cpu) continue;
    if (options.compatible_surface && !a.is_surface_supported(*options.compatible_surface)) continue;
    int score = 0;
    switch (options.power_preference) {
      // Low power ranks integrated 4, discrete 3, other types 2 and CPU 1; the default case swaps
      // the first two.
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
    // Strictly greater, so the first of equals wins: with two discrete GPUs at 4, the second fails
    // 4 > 4.
    if (score > best_score) {
      best_score = score;
      best = a;
    }
  }
  if (!best) return quorvel_utils::Err(Error{ErrorFilter::Internal, "No adapter fits the requested options"});
  return *best;
}

}  // namespace gpu
