#pragma once
// Private to the GPU layer's sources: the Vulkan objects behind the public handles.

#include <vulkan/vulkan.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "gpu/gpu.hpp"
#include "gpu/stats.hpp"
#include "gpu/text.hpp"
#include "gpu/validation.hpp"

namespace gpu::detail {

// The layer's way to the object behind a handle.
struct HandleAccess {
  template <class Impl>
  static const std::shared_ptr<Impl>& get(const Handle<Impl>& h) {
    return h.impl_;
  }
  template <class Impl>
  static void set(Handle<Impl>& h, std::shared_ptr<Impl> impl) {
    h.impl_ = std::move(impl);
  }
};

template <class Impl>
const std::shared_ptr<Impl>& impl_of(const Handle<Impl>& h) {
  return HandleAccess::get(h);
}
// A device or queue handle shares the device's handles (DeviceHandles), not the device itself:
// whatever keeps the device gets the device's own reference from here.
std::shared_ptr<DeviceImpl> impl_of(const Handle<DeviceImpl>& h);

template <class H, class Impl>
H wrap(std::shared_ptr<Impl> impl) {
  H h;
  HandleAccess::set<Impl>(h, std::move(impl));
  return h;
}

std::string vk_result_name(VkResult r);
// Tells the release observer, when one is installed (stats::set_release_observer).
void report_release(stats::ObjectKind kind);

struct InstanceImpl {
  VkInstance instance = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
  bool validation = false;
  bool debug_utils = false;
  bool xlib_surface = false;
  InstanceFlags flags = {};
  DebugMessageHandler handler;
  PFN_vkCmdBeginDebugUtilsLabelEXT begin_label = nullptr;
  PFN_vkCmdEndDebugUtilsLabelEXT end_label = nullptr;
  PFN_vkCmdInsertDebugUtilsLabelEXT insert_label = nullptr;
  PFN_vkSetDebugUtilsObjectNameEXT set_name = nullptr;
  ~InstanceImpl();
  void message(int severity, std::string_view text) const;
};

struct AdapterImpl {
  std::shared_ptr<InstanceImpl> instance;
  VkPhysicalDevice phys = VK_NULL_HANDLE;
  uint32_t queue_family = 0;
  VkPhysicalDeviceProperties props{};
  VkPhysicalDeviceFeatures core{};
  VkPhysicalDeviceVulkan11Features f11{};
  VkPhysicalDeviceVulkan12Features f12{};
  VkPhysicalDeviceVulkan13Features f13{};
  VkPhysicalDeviceMemoryProperties memory{};
  AdapterInfo info;
  Features features = {};
  Limits limits;
  DownlevelCapabilities downlevel;
  bool mutable_swapchain = false;
  // The alignment of host memory the driver imports (VK_EXT_external_memory_host); 0 when the
  // layer imports none (only a CPU device's memory is host memory).
  uint64_t host_import_alignment = 0;
  VkFormat depth24plus = VK_FORMAT_D32_SFLOAT;
  VkFormat depth24plus_stencil8 = VK_FORMAT_D32_SFLOAT_S8_UINT;
  VkFormat stencil8 = VK_FORMAT_S8_UINT;
  std::array<TextureFormatFeatures, TEXTURE_FORMAT_COUNT> format_features{};
};

// Nothing when the physical device lacks what the layer needs (Vulkan 1.3, a queue, ...).
std::shared_ptr<AdapterImpl> make_adapter(const std::shared_ptr<InstanceImpl>& inst, VkPhysicalDevice phys);

VkFormat vk_format(const AdapterImpl& a, TextureFormat f);
// Every aspect of the Vulkan format (for clears and barriers).
VkImageAspectFlags vk_full_aspects(VkFormat f);
// The aspects a WebGPU aspect selects on a format; 0 when it selects none.
VkImageAspectFlags vk_select_aspects(TextureFormat f, TextureAspect aspect);
VkCompareOp vk_compare(CompareFunction f);
VkShaderStageFlags vk_stages(ShaderStages stages);

// One command pool with one primary command buffer; recycled once its submission is done.
struct CmdSlot {
  VkCommandPool pool = VK_NULL_HANDLE;
  VkCommandBuffer cmd = VK_NULL_HANDLE;
};

struct StagingChunk {
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  std::byte* ptr = nullptr;
  uint64_t size = 0, used = 0;
  bool imported = false;  // host memory of the layer's own
};
struct StagingAlloc {
  VkBuffer buffer;
  uint64_t offset;
  std::byte* ptr;
};

using Ref = std::shared_ptr<void>;

struct Submission {
  uint64_t value = 0;
  uint64_t staged = 0;  // bytes of the staging chunks it took
  std::vector<Ref> refs;
  std::vector<CmdSlot> cmds;
  std::vector<StagingChunk> chunks;
  std::vector<VkSemaphore> semaphores;  // acquire semaphores to recycle
};

// Descriptor sets come from shared pools: a bind group's set goes back to its pool when the
// group is released, which is after the GPU is done with it (submissions hold the group).
inline constexpr VkDescriptorType DESCRIPTOR_TYPES[] = {
    VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC,
    VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC,
    VK_DESCRIPTOR_TYPE_SAMPLER,        VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE,
    VK_DESCRIPTOR_TYPE_STORAGE_IMAGE};
inline constexpr size_t DESCRIPTOR_TYPE_COUNT = std::size(DESCRIPTOR_TYPES);
using DescriptorCounts = std::array<uint32_t, DESCRIPTOR_TYPE_COUNT>;  // per DESCRIPTOR_TYPES entry

struct DescriptorPool {
  VkDescriptorPool pool = VK_NULL_HANDLE;
  uint32_t free_sets = 0;
  DescriptorCounts free = {};
  uint32_t live = 0;
};

struct DescriptorSetAllocation {
  DescriptorPool* pool = nullptr;
  VkDescriptorSet set = VK_NULL_HANDLE;
};

struct ErrorScope {
  ErrorFilter filter;
  std::optional<Error> error;
};

// The calling thread's key for per-thread state; unlike thread ids, never reused by a later thread.
uint64_t thread_key();

struct DeviceImpl : std::enable_shared_from_this<DeviceImpl> {
  // Counts the teardown as over once every other member is gone too (the adapter may hold the
  // instance's last reference): declared first, destroyed last.
  struct TeardownEnd {
    TeardownEnd() = default;
    TeardownEnd(const TeardownEnd&) = delete;
    TeardownEnd& operator=(const TeardownEnd&) = delete;
    ~TeardownEnd();
  } teardown_end;
  std::shared_ptr<AdapterImpl> adapter;
  InstanceImpl* inst = nullptr;
  VkDevice dev = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  VkSemaphore timeline = VK_NULL_HANDLE;
  VkPipelineCache cache = VK_NULL_HANDLE;
  Features features = {};
  Limits limits;
  std::string label;

  // Submission tracking; the waiter thread retires finished work and runs callbacks.
  std::mutex queue_mutex;  // vkQueueSubmit/Present, pending writes, last_submitted
  uint64_t last_submitted = 0;
  // The last submission that ended with a barrier to the host's accesses (for maps).
  uint64_t host_barrier_at = 0;
  std::mutex track_mutex;
  std::condition_variable track_cv;
  std::deque<Submission> in_flight;
  std::vector<std::pair<uint64_t, std::function<void()>>> callbacks;
  uint64_t completed = 0;
  bool stopping = false;
  bool telling = false;  // the waiter is retiring work or running callbacks
  std::thread waiter;

  // The loss (under track_mutex; `lost` is read without it too): set once, by the first checked
  // result that reports it or by destroy(). The waiter then waits for the device to idle, retires
  // everything and calls the lost callback (`lost_told`); from then on all work counts as done.
  std::atomic<bool> lost{false};
  std::optional<DeviceLostInfo> lost_info;
  bool lost_told = false;
  DeviceLostCallback lost_callback;
  std::atomic<bool> inject_lost{false};  // stats::inject_device_lost

  // stats::hold_queue (under queue_mutex): while `holding`, submissions reach the driver only
  // once something waits for them or a later one.
  struct HeldSubmit {
    uint64_t value;
    std::vector<VkCommandBufferSubmitInfo> cbs;
    std::vector<VkSemaphoreSubmitInfo> waits, signals;
  };
  bool holding = false;
  std::deque<HeldSubmit> held;
  // Require queue_mutex: hands a submission to the driver; hands over those held up to `value`.
  void queue_submit_locked(const HeldSubmit& submit);
  void release_held_locked(uint64_t value);
  void release_held(uint64_t value);
  bool is_lost() const { return lost.load(std::memory_order_acquire); }
  void lose(DeviceLostReason reason, std::string message);
  // The result of a Vulkan call that can report the loss of the device; a loss loses it.
  VkResult checked(const char* call, VkResult result);

  // Recycled command slots and staging chunks.
  std::mutex pool_mutex;
  std::vector<CmdSlot> free_cmds;
  std::vector<StagingChunk> free_chunks;  // the longest unused first
  std::vector<VkSemaphore> free_semaphores;
  // The staging bytes of the last kStagingWindow retired submissions (under pool_mutex): the
  // free chunks are kept down to the most of them, and at least kStagingKeep, so a burst of
  // uploads gives back what it grew once the submissions after it stage less.
  static constexpr size_t kStagingWindow = 16;
  static constexpr uint64_t kStagingKeep = 8u << 20;
  std::array<uint64_t, kStagingWindow> recent_staged{};
  size_t recent_next = 0;
  std::atomic<uint64_t> staging_bytes{0};  // of every chunk held, free or not (stats)
  // Requires pool_mutex. Takes the free chunks past what the recent submissions staged out of
  // the free list, for the caller to destroy outside the lock.
  std::vector<StagingChunk> trim_staging();
  void destroy_chunk(StagingChunk& chunk);

  // Pending writes (guarded by queue_mutex): initialisations and queue writes, run first
  // in the next submission.
  CmdSlot pending{};
  bool pending_open = false;
  std::vector<Ref> pending_refs;
  std::vector<StagingChunk> pending_chunks;
  StagingChunk* current_chunk = nullptr;
  std::vector<VkSemaphore> pending_waits;  // acquire semaphores of surface images
  // Buffer ranges the pending writes wrote since their last barrier, by buffer and start (the
  // ranges of one buffer never overlap): two transfer writes may run in any order, so a write
  // over one of them waits for it first.
  std::map<std::pair<VkBuffer, uint64_t>, uint64_t> pending_written;  // -> end
  uint64_t write_order_barriers = 0;                                  // for tests
  // Set once the last Device and Queue handle went (under queue_mutex): the pending writes hold
  // their buffers and textures, which hold the device, and no one is left to submit them.
  bool handles_gone = false;

  std::mutex descriptor_mutex;
  std::vector<std::unique_ptr<DescriptorPool>> descriptor_pools;

  // Scopes are per thread: a scope opened on one thread never catches another's errors.
  std::mutex error_mutex;
  std::unordered_map<uint64_t, std::vector<ErrorScope>> scopes;  // by thread_key()
  UncapturedErrorHandler uncaptured;

  ~DeviceImpl();
  void start_waiter();
  // At exit: waits until no device can be torn down while the driver's own exit handlers run.
  static void wait_at_exit();
  void waiter_loop();

  // Quiet once the device is lost, as WebGPU's lost devices are.
  void report(ErrorFilter type, std::string message);
  void validation(std::string message) { report(ErrorFilter::Validation, std::move(message)); }
  validation::Caps caps() const;

  // Allocations above it fail as the driver's refusal does (stats::set_allocation_cap, for tests).
  std::atomic<uint64_t> allocation_cap{UINT64_MAX};
  int32_t memory_type(uint32_t bits, VkMemoryPropertyFlags want, VkMemoryPropertyFlags prefer) const;
  // `importable`: the image or buffer was made for host imports (import_image_info,
  // import_buffer_info), so memory of kHostImportMin bytes or more may be one.
  VkDeviceMemory allocate(VkMemoryRequirements req, VkMemoryPropertyFlags want, VkMemoryPropertyFlags prefer,
                          VkMemoryPropertyFlags* got, bool importable = false);
  VkDeviceMemory import_host_memory(VkMemoryRequirements req, VkMemoryPropertyFlags want, VkMemoryPropertyFlags prefer,
                                    VkMemoryPropertyFlags* got);
  // Every allocation goes back through here: an imported one's mapping goes with it.
  void free_memory(VkDeviceMemory memory);

  // A CPU driver takes its device memory from the process heap, where freed pages stay (the heap
  // thresholds keep them on purpose) in the arena of the thread that made them, for what fits in
  // them: targets made again at other sizes, on whichever thread prepares them, grow the process
  // without end. Allocations of kHostImportMin bytes or more are the layer's own mappings
  // instead, imported into the driver and unmapped when freed.
  static constexpr uint64_t kHostImportMin = 256u << 10;
  PFN_vkGetMemoryHostPointerPropertiesEXT host_pointer_properties = nullptr;
  std::mutex host_mutex;
  std::unordered_map<VkDeviceMemory, std::pair<void*, size_t>> host_mappings;  // by memory: the mapping
  size_t staging_imports = 0;  // of them, staging chunks' (not counted by host_import_count)
  // Chain `info` into `ci` when memory of this size may be imported for the image or buffer;
  // true when chained.
  bool import_image_info(VkImageCreateInfo& ci, VkExternalMemoryImageCreateInfo& info, uint64_t bytes) const;
  bool import_buffer_info(VkBufferCreateInfo& ci, VkExternalMemoryBufferCreateInfo& info) const;
  size_t host_import_count();  // for stats: textures' and read-backs'
  void set_name(VkObjectType type, uint64_t handle, const std::string& name) const;

  CmdSlot acquire_cmd();
  // Requires queue_mutex. Opens the pending-writes command buffer when needed.
  VkCommandBuffer pending_cmd();
  // Requires queue_mutex. Nothing when the driver gives no chunk that large (nothing of it is kept):
  // the write it was for is an out-of-memory error and does nothing.
  std::optional<StagingAlloc> stage(uint64_t size, uint64_t align);
  bool make_chunk(StagingChunk& chunk);  // sizes `chunk.size`; nothing is left of a failed one
  // Requires queue_mutex. Called before a transfer write of the range into the pending writes:
  // orders it after any earlier one there, keeping writes to distinct ranges unordered.
  void order_pending_write(VkBuffer buffer, uint64_t offset, uint64_t size);
  // Requires queue_mutex. Orders everything recorded into the pending writes before what follows.
  void pending_barrier();
  // Requires queue_mutex. Once the device's handles are gone, submits what the pending writes
  // hold, so that the waiter lets their objects (and through them the device) go.
  void submit_unowned_writes();
  // Requires queue_mutex. Submits the pending writes, then `cmds`, signalling the next
  // timeline value (and `signal` when given); returns that value.
  uint64_t submit_locked(std::vector<VkCommandBuffer> cmds, Submission sub, VkSemaphore signal);
  // A set of `layout` needing `counts` descriptors; nothing when out of descriptor memory.
  std::optional<DescriptorSetAllocation> allocate_set(VkDescriptorSetLayout layout, const DescriptorCounts& counts);
  void free_set(const DescriptorSetAllocation& a, const DescriptorCounts& counts);
  void add_callback(uint64_t value, std::function<void()> fn);
  void wait_for(uint64_t value);
};

// What the Device and Queue handles of one device share. The last of them to go submits the
// pending writes: no one else can, and their objects would keep the device (and its thread) alive.
struct DeviceHandles {
  DeviceHandles() = default;
  DeviceHandles(const DeviceHandles&) = delete;
  DeviceHandles& operator=(const DeviceHandles&) = delete;
  ~DeviceHandles();
  std::shared_ptr<DeviceImpl> device;
};

inline std::shared_ptr<DeviceImpl> impl_of(const Handle<DeviceImpl>& h) {
  const auto& front = HandleAccess::get(h);
  return front ? front->shared_from_this() : nullptr;
}

void full_barrier(VkCommandBuffer cmd);
// One global memory barrier from the first stages and accesses to the second.
void memory_barrier(VkCommandBuffer cmd, VkPipelineStageFlags2 src_stages, VkAccessFlags2 src_access,
                    VkPipelineStageFlags2 dst_stages, VkAccessFlags2 dst_access);

// Images live in the general layout, but copies take theirs in the transfer layouts, which the
// driver may copy faster in: the subresources a copy reads (`destination` false) or writes.
struct CopiedImage {
  VkImage image;
  VkImageSubresourceRange range;
  bool destination;
};
// The subresources of an image that copies of one mip level cover, from the layers of the first
// region to those of the last: every aspect, as a depth-stencil image's change layout together.
CopiedImage copied_image(VkImage image, VkFormat format, const VkImageSubresourceLayers& first,
                         const VkImageSubresourceLayers& last, bool destination);
// Before copies: a full barrier that also takes their images into the transfer layouts.
void begin_image_copies(VkCommandBuffer cmd, std::initializer_list<CopiedImage> images);
// After them: their images back in the general layout, with `then` (a full barrier unless given).
void end_image_copies(VkCommandBuffer cmd, std::initializer_list<CopiedImage> images,
                      const VkMemoryBarrier2* then = nullptr);

// The Vulkan region of a checked buffer <-> texture copy.
VkBufferImageCopy texel_copy_region(const TexelCopyTextureInfo& t, const TexelCopyBufferLayout& layout, Extent3d size,
                                    const validation::TexelCopyPlan& plan);

struct BufferImpl {
  std::shared_ptr<DeviceImpl> device;
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  std::byte* host = nullptr;  // persistent mapping when the memory is host visible
  uint64_t size = 0;
  BufferUsages usage = {};
  std::string label;
  // Read by every thread that records or submits, set by whichever thread destroys.
  std::atomic<bool> destroyed{false};
  bool invalid = false;

  std::mutex map_mutex;
  MapState state = MapState::Unmapped;
  MapModes map_mode = MapModes::READ;
  uint64_t map_offset = 0, map_size = 0;
  // The map_async requests taken so far: a callback whose number is not the last one's belongs to
  // a request that an unmap or destroy cancelled.
  uint64_t map_requests = 0;
  // What get_mapped_range handed out of the current mapping.
  std::vector<validation::MappedSpan> handed_out;
  // Mapped at creation without host-visible memory: written here, copied in at unmap.
  std::vector<std::byte> shadow;
  ~BufferImpl();
};

struct TextureImpl {
  std::shared_ptr<DeviceImpl> device;
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkFormat vk_format = VK_FORMAT_UNDEFINED;
  TextureDescriptor desc;
  bool owned = true;  // swapchain images belong to the swapchain
  // Read by every thread that records or submits, set by whichever thread destroys.
  std::atomic<bool> destroyed{false};
  bool invalid = false;
  // A swapchain's texture loses `image` (and is destroyed) when its surface is configured again,
  // while other threads may be making views and bind groups of it or recording copies: this guards
  // `image` and `destroyed` of such a texture, held across each Vulkan call on the image (see
  // hold_images). The image of any other texture never changes.
  mutable std::mutex image_mutex;
  ~TextureImpl();
  Extent3d mip_size(uint32_t level) const;  // virtual size
};

// Keeps the images of these textures while the locks live: those of swapchain textures are
// locked, in address order so that two holders never wait on each other (one texture may come
// more than once; null ones are skipped).
std::vector<std::unique_lock<std::mutex>> hold_images(std::initializer_list<const TextureImpl*> textures);
std::vector<std::unique_lock<std::mutex>> hold_images(std::vector<const TextureImpl*> textures);

// The mip levels and array layers a view covers.
struct SubresourceRange {
  uint32_t base_mip = 0, mip_count = 1, base_layer = 0, layer_count = 1;
  bool overlaps(const SubresourceRange& o) const {
    return base_mip < o.base_mip + o.mip_count && o.base_mip < base_mip + mip_count &&
           base_layer < o.base_layer + o.layer_count && o.base_layer < base_layer + layer_count;
  }
};

struct TextureViewImpl {
  std::shared_ptr<TextureImpl> texture;
  VkImageView view = VK_NULL_HANDLE;
  VkImageView sample_view = VK_NULL_HANDLE;  // depth-only view of a depth-stencil texture
  TextureFormat format = TextureFormat::Rgba8Unorm;
  TextureViewDimension dimension = TextureViewDimension::D2;
  TextureAspect aspect = TextureAspect::All;
  uint32_t base_mip = 0, mip_count = 1, base_layer = 0, layer_count = 1;
  bool invalid = false;
  SubresourceRange range() const { return {base_mip, mip_count, base_layer, layer_count}; }
  ~TextureViewImpl();
};

struct SamplerImpl {
  std::shared_ptr<DeviceImpl> device;
  VkSampler sampler = VK_NULL_HANDLE;
  SamplerDescriptor desc;
  bool invalid = false;
  ~SamplerImpl();
};

struct BindGroupLayoutImpl {
  std::shared_ptr<DeviceImpl> device;
  std::string label;
  VkDescriptorSetLayout layout = VK_NULL_HANDLE;
  std::vector<BindGroupLayoutEntry> entries;  // sorted by binding
  std::string signature;                      // equal for equivalent layouts
  uint32_t dynamic_count = 0;
  bool invalid = false;
  ~BindGroupLayoutImpl();
};

using validation::DynamicBinding;

struct BindGroupImpl {
  std::shared_ptr<DeviceImpl> device;
  std::string label;
  std::shared_ptr<BindGroupLayoutImpl> layout;
  DescriptorSetAllocation allocation;
  DescriptorCounts counts = {};
  VkDescriptorSet set = VK_NULL_HANDLE;
  std::vector<Ref> resources;
  std::vector<std::shared_ptr<BufferImpl>> buffers;
  std::vector<std::shared_ptr<TextureImpl>> textures;
  std::vector<SubresourceRange> texture_ranges;  // the views' ranges, beside `textures`
  std::vector<DynamicBinding> dynamic;           // in binding order
  // (binding, bound size) of each buffer, in binding order.
  std::vector<std::pair<uint32_t, uint64_t>> buffer_sizes;
  bool invalid = false;
  ~BindGroupImpl();
};

struct PipelineLayoutImpl {
  std::shared_ptr<DeviceImpl> device;
  std::string label;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  std::vector<std::shared_ptr<BindGroupLayoutImpl>> groups;
  std::vector<PushConstantRange> push_constants;
  bool invalid = false;
  ~PipelineLayoutImpl();
};

// One translated entry point of an IR module. `generation` names the installed translator
// that made it: a translator installed later does not reuse another's output.
struct IrTranslation {
  ShaderStage stage = ShaderStage::Vertex;
  std::string entry_point;
  IrTranslationOptions options;
  uint64_t generation = 0;
  VkShaderModule module = VK_NULL_HANDLE;
};

struct ShaderModuleImpl {
  std::shared_ptr<DeviceImpl> device;
  VkShaderModule module = VK_NULL_HANDLE;
  std::shared_ptr<const void> ir;
  std::string label;
  bool invalid = false;
  // Held while translating, so threads sharing the module translate an entry point once.
  std::mutex ir_mutex;
  std::vector<IrTranslation> translations;
  uint64_t translation_count = 0;  // translator calls, for tests
  ~ShaderModuleImpl();
};

// A buffer binding that a pipeline's shaders need at least `size` bytes of, where the layout's
// entry gives no minimum binding size: each draw or dispatch checks what is bound.
struct MinBufferSize {
  uint32_t group = 0, binding = 0;
  uint64_t size = 0;
  std::string debug_format() const {
    return "MinBufferSize { group: " + std::to_string(group) + ", binding: " + std::to_string(binding) +
           ", size: " + std::to_string(size) + " }";
  }
};

struct RenderPipelineImpl {
  std::shared_ptr<DeviceImpl> device;
  std::string label;
  std::shared_ptr<PipelineLayoutImpl> layout;
  VkPipeline pipeline = VK_NULL_HANDLE;
  std::vector<std::optional<TextureFormat>> color_formats;
  std::optional<TextureFormat> depth_format;
  uint32_t sample_count = 1;
  std::vector<VertexBufferLayout> vertex_buffers;
  std::vector<uint64_t> vertex_extent;  // bytes an element needs beyond its stride start
  std::optional<IndexFormat> strip_index_format;
  bool writes_depth = false, writes_stencil = false;
  std::vector<MinBufferSize> min_sizes;
  bool invalid = false;
  ~RenderPipelineImpl();
};

struct ComputePipelineImpl {
  std::shared_ptr<DeviceImpl> device;
  std::string label;
  std::shared_ptr<PipelineLayoutImpl> layout;
  VkPipeline pipeline = VK_NULL_HANDLE;
  std::vector<MinBufferSize> min_sizes;
  bool invalid = false;
  ~ComputePipelineImpl();
};

struct QuerySetImpl {
  std::shared_ptr<DeviceImpl> device;
  VkQueryPool pool = VK_NULL_HANDLE;
  // Where a resolve copies the results with their availability, so that unwritten queries read
  // as the zeros WebGPU gives them: Vulkan copies no result of a query that holds none.
  VkBuffer scratch = VK_NULL_HANDLE;
  VkDeviceMemory scratch_memory = VK_NULL_HANDLE;
  QuerySetDescriptor desc;
  bool invalid = false;
  ~QuerySetImpl();
};

// The 64-bit values one query of the set resolves to.
uint32_t query_values(const QuerySetDescriptor& desc);

struct CommandBufferImpl {
  std::shared_ptr<DeviceImpl> device;
  std::string label;  // its encoder's
  CmdSlot slot{};
  std::vector<Ref> refs;
  std::vector<std::shared_ptr<BufferImpl>> buffers;
  std::vector<std::shared_ptr<TextureImpl>> textures;
  std::optional<std::string> error;
  bool submitted = false;
  // Queries the buffer first writes inside a render pass, where no reset can be recorded: they
  // are reset just before the buffer runs.
  std::vector<std::pair<std::shared_ptr<QuerySetImpl>, uint32_t>> query_resets;
  ~CommandBufferImpl();
};

// What the validation rules see of the objects; nothing for invalid handles.
std::optional<validation::BufferFacts> buffer_facts(const Buffer& b);
validation::ViewFacts view_facts(const TextureViewImpl& v);
std::optional<validation::ViewFacts> view_facts(const TextureView& v);
validation::TextureCopyFacts copy_facts(const TexelCopyTextureInfo& t);

// ---------------------------------------------------------------- valid to use with

// The device an object belongs to, and how an error names it.
inline const DeviceImpl* owner(const BufferImpl& o) { return o.device.get(); }
inline const DeviceImpl* owner(const TextureImpl& o) { return o.device.get(); }
inline const DeviceImpl* owner(const TextureViewImpl& o) { return o.texture->device.get(); }
inline const DeviceImpl* owner(const SamplerImpl& o) { return o.device.get(); }
inline const DeviceImpl* owner(const BindGroupLayoutImpl& o) { return o.device.get(); }
inline const DeviceImpl* owner(const BindGroupImpl& o) { return o.device.get(); }
inline const DeviceImpl* owner(const PipelineLayoutImpl& o) { return o.device.get(); }
inline const DeviceImpl* owner(const ShaderModuleImpl& o) { return o.device.get(); }
inline const DeviceImpl* owner(const RenderPipelineImpl& o) { return o.device.get(); }
inline const DeviceImpl* owner(const ComputePipelineImpl& o) { return o.device.get(); }
inline const DeviceImpl* owner(const QuerySetImpl& o) { return o.device.get(); }
inline const DeviceImpl* owner(const CommandBufferImpl& o) { return o.device.get(); }
inline std::string name_of(const BufferImpl& o) { return "buffer " + quoted(o.label); }
inline std::string name_of(const TextureImpl& o) { return "texture " + quoted(o.desc.label); }
inline std::string name_of(const TextureViewImpl& o) { return "the view of texture " + quoted(o.texture->desc.label); }
inline std::string name_of(const SamplerImpl& o) { return "sampler " + quoted(o.desc.label); }
inline std::string name_of(const BindGroupLayoutImpl& o) { return "bind group layout " + quoted(o.label); }
inline std::string name_of(const BindGroupImpl& o) { return "bind group " + quoted(o.label); }
inline std::string name_of(const PipelineLayoutImpl& o) { return "pipeline layout " + quoted(o.label); }
inline std::string name_of(const ShaderModuleImpl& o) { return "shader module " + quoted(o.label); }
inline std::string name_of(const RenderPipelineImpl& o) { return "render pipeline " + quoted(o.label); }
inline std::string name_of(const ComputePipelineImpl& o) { return "compute pipeline " + quoted(o.label); }
inline std::string name_of(const QuerySetImpl& o) { return "query set " + quoted(o.desc.label); }
inline std::string name_of(const CommandBufferImpl& o) { return "command buffer " + quoted(o.label); }

template <class Impl>
bool used_with(const DeviceImpl& d, const Handle<Impl>& h, std::optional<std::string>& error) {
  const Impl* o = impl_of(h).get();
  if (!o || owner(*o) == &d) return true;
  error = name_of(*o) + " belongs to device " + quoted(owner(*o)->label) + ", not to device " + quoted(d.label);
  return false;
}
template <class H>
bool used_with(const DeviceImpl& d, std::span<const H> handles, std::optional<std::string>& error) {
  for (const H& h : handles)
    if (!used_with(d, h, error)) return false;
  return true;
}

// WebGPU's "valid to use with": every object a call is given (handles, or spans of them) belongs
// to the device of the call (the device's own, its queue's, its encoder's), or the call is a
// validation error and makes no Vulkan call with it; another device's object in a Vulkan call
// of this one is undefined behaviour. Nothing when all do (empty handles too: the call's own
// checks refuse those); else the error text naming the first that does not.
template <class... Objects>
std::optional<std::string> foreign(const DeviceImpl& d, const Objects&... objects) {
  std::optional<std::string> error;
  (used_with(d, objects, error) && ...);
  return error;
}
// A surface goes with the adapters and devices of the instance that made it. The instance of a
// surface; none for an empty handle.
const InstanceImpl* instance_of(const Surface& surface);

}  // namespace gpu::detail

namespace gpu {
// Instantiated once per object type, where that type is complete.
template <class Impl>
bool Handle<Impl>::valid() const {
  if constexpr (requires(const Impl& i) { i.invalid; })
    return impl_ && !impl_->invalid;
  else
    return impl_ != nullptr;
}
}  // namespace gpu
