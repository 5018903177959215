// Buffers (with mapping), textures, views, samplers, bind groups, layouts, shader modules,
// pipelines and query sets.

#include <algorithm>
#include <cstring>

#include "gpu/internal.hpp"

namespace gpu {
using namespace detail;

namespace {

// Creates the GPU objects a device hands out, with their checks and destructors. A create method
// builds a reference-counted object, checks the descriptor by WebGPU's rules and translates it to
// Vulkan; on failure the error goes to the device and the handle comes back marked invalid, so
// users must test valid(). Initial clears and uploads are recorded in the device's pending
// commands under queue_mutex, and pending_refs keeps the object alive for them. Buffer mapping is
// a small state machine behind map_mutex. Pipelines turn IR modules into SPIR-V with the
// translator stored here, which this mutex guards.
std::mutex g_translator_mutex;
IrTranslator g_translator;

// An object without a label gets a fixed text without quotes, so it cannot be confused with one
// whose label is an empty pair of quotes.
std::string quoted(const std::string& label) {
  return label.empty() ? std::string("(unlabelled)") : "\"" + label + "\"";
}

// The return after the switch catches values outside the enumeration. A new enumerator needs its
// own case, or it would quietly become a plain 2D view.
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

// The name is found by the number of the enumerator, so the list must keep the order of
// TextureViewDimension and hold a name for each value; a value past the end would read outside the
// array.
const char* view_dim_name(TextureViewDimension d) {
  static const char* names[] = {"D1", "D2", "D2Array", "Cube", "CubeArray", "D3"};
  return names[static_cast<int>(d)];
}

// A value that no case matches falls back to clamping at the edge, which needs no device feature.
VkSamplerAddressMode vk_address(AddressMode m) {
  switch (m) {
    case AddressMode::ClampToEdge: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    case AddressMode::Repeat: return VK_SAMPLER_ADDRESS_MODE_REPEAT;
    case AddressMode::MirrorRepeat: return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    case AddressMode::ClampToBorder: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
  }
  return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
}

VkFilter vk_filter(FilterMode f) { return f == FilterMode::Linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST; }

// The number of components and their type carry over one to one. The undefined format after the
// switch marks a value without a case, so a new vertex format has to be added here as well as to
// the enumeration.
VkFormat vk_vertex_format(VertexFormat f) {
  using V = VertexFormat;
  switch (f) {
    case V::Uint8x2: return VK_FORMAT_R8G8_UINT;
    case V::Uint8x4: return VK_FORMAT_R8G8B8A8_UINT;
    case V::Sint8x2: return VK_FORMAT_R8G8_SINT;
    case V::Sint8x4: return VK_FORMAT_R8G8B8A8_SINT;
    case V::Unorm8x2: return VK_FORMAT_R8G8_UNORM;
    case V::Unorm8x4: return VK_FORMAT_R8G8B8A8_UNORM;
    case V::Snorm8x2: return VK_FORMAT_R8G8_SNORM;
    case V::Snorm8x4: return VK_FORMAT_R8G8B8A8_SNORM;
    case V::Uint16x2: return VK_FORMAT_R16G16_UINT;
    case V::Uint16x4: return VK_FORMAT_R16G16B16A16_UINT;
    case V::Sint16x2: return VK_FORMAT_R16G16_SINT;
    case V::Sint16x4: return VK_FORMAT_R16G16B16A16_SINT;
    case V::Unorm16x2: return VK_FORMAT_R16G16_UNORM;
    case V::Unorm16x4: return VK_FORMAT_R16G16B16A16_UNORM;
    case V::Snorm16x2: return VK_FORMAT_R16G16_SNORM;
    case V::Snorm16x4: return VK_FORMAT_R16G16B16A16_SNORM;
    case V::Float16x2: return VK_FORMAT_R16G16_SFLOAT;
    case V::Float16x4: return VK_FORMAT_R16G16B16A16_SFLOAT;
    case V::Float32: return VK_FORMAT_R32_SFLOAT;
    case V::Float32x2: return VK_FORMAT_R32G32_SFLOAT;
    case V::Float32x3: return VK_FORMAT_R32G32B32_SFLOAT;
    case V::Float32x4: return VK_FORMAT_R32G32B32A32_SFLOAT;
    case V::Uint32: return VK_FORMAT_R32_UINT;
    case V::Uint32x2: return VK_FORMAT_R32G32_UINT;
    case V::Uint32x3: return VK_FORMAT_R32G32B32_UINT;
    case V::Uint32x4: return VK_FORMAT_R32G32B32A32_UINT;
    case V::Sint32: return VK_FORMAT_R32_SINT;
    case V::Sint32x2: return VK_FORMAT_R32G32_SINT;
    case V::Sint32x3: return VK_FORMAT_R32G32B32_SINT;
    case V::Sint32x4: return VK_FORMAT_R32G32B32A32_SINT;
    // Vulkan names packed formats from the highest bit down, so this one has red in the lowest ten
    // bits and alpha in the top two.
    case V::Unorm10_10_10_2: return VK_FORMAT_A2B10G10R10_UNORM_PACK32;
  }
  return VK_FORMAT_UNDEFINED;
}

// The same table serves colour and alpha factors. In an alpha slot Vulkan takes the alpha
// component of a colour factor, so Src there means the source alpha and needs no separate mapping.
VkBlendFactor vk_blend(BlendFactor f) {
  switch (f) {
    case BlendFactor::Zero: return VK_BLEND_FACTOR_ZERO;
    case BlendFactor::One: return VK_BLEND_FACTOR_ONE;
    case BlendFactor::Src: return VK_BLEND_FACTOR_SRC_COLOR;
    case BlendFactor::OneMinusSrc: return VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR;
    case BlendFactor::SrcAlpha: return VK_BLEND_FACTOR_SRC_ALPHA;
    case BlendFactor::OneMinusSrcAlpha: return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    case BlendFactor::Dst: return VK_BLEND_FACTOR_DST_COLOR;
    case BlendFactor::OneMinusDst: return VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR;
    case BlendFactor::DstAlpha: return VK_BLEND_FACTOR_DST_ALPHA;
    case BlendFactor::OneMinusDstAlpha: return VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA;
    case BlendFactor::SrcAlphaSaturated: return VK_BLEND_FACTOR_SRC_ALPHA_SATURATE;
    case BlendFactor::Constant: return VK_BLEND_FACTOR_CONSTANT_COLOR;
    case BlendFactor::OneMinusConstant: return VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR;
  }
  return VK_BLEND_FACTOR_ONE;
}

// Min and Max ignore the blend factors in Vulkan; create_render_pipeline therefore insists that
// both factors are One for them.
VkBlendOp vk_blend_op(BlendOperation o) {
  switch (o) {
    case BlendOperation::Add: return VK_BLEND_OP_ADD;
    case BlendOperation::Subtract: return VK_BLEND_OP_SUBTRACT;
    case BlendOperation::ReverseSubtract: return VK_BLEND_OP_REVERSE_SUBTRACT;
    case BlendOperation::Min: return VK_BLEND_OP_MIN;
    case BlendOperation::Max: return VK_BLEND_OP_MAX;
  }
  return VK_BLEND_OP_ADD;
}

// Mapped case by case, so the numbering of the two enumerations does not have to agree. The
// fallback leaves the stencil value unchanged.
VkStencilOp vk_stencil(StencilOperation o) {
  switch (o) {
    case StencilOperation::Keep: return VK_STENCIL_OP_KEEP;
    case StencilOperation::Zero: return VK_STENCIL_OP_ZERO;
    case StencilOperation::Replace: return VK_STENCIL_OP_REPLACE;
    case StencilOperation::Invert: return VK_STENCIL_OP_INVERT;
    case StencilOperation::IncrementClamp: return VK_STENCIL_OP_INCREMENT_AND_CLAMP;
    case StencilOperation::DecrementClamp: return VK_STENCIL_OP_DECREMENT_AND_CLAMP;
    case StencilOperation::IncrementWrap: return VK_STENCIL_OP_INCREMENT_AND_WRAP;
    case StencilOperation::DecrementWrap: return VK_STENCIL_OP_DECREMENT_AND_WRAP;
  }
  return VK_STENCIL_OP_KEEP;
}

// WebGPU has one read mask and one write mask for both faces, while Vulkan stores them per face,
// so they are copied into each. The reference stays 0 here because it is dynamic state that the
// render pass sets.
VkStencilOpState vk_stencil_face(const StencilFaceState& f, const StencilState& s) {
  VkStencilOpState o{};
  o.failOp = vk_stencil(f.fail_op);
  o.passOp = vk_stencil(f.pass_op);
  o.depthFailOp = vk_stencil(f.depth_fail_op);
  o.compareOp = vk_compare(f.compare);
  o.compareMask = s.read_mask;
  o.writeMask = s.write_mask;
  return o;
}

// Tells whether a face can change the stencil buffer at all: with Keep for the three outcomes it
// cannot, whatever the write mask is. The pipeline uses this to decide if the stencil test is
// needed and if it fits a read-only pass.
bool stencil_face_writes(const StencilFaceState& f) {
  return f.fail_op != StencilOperation::Keep || f.depth_fail_op != StencilOperation::Keep ||
         f.pass_op != StencilOperation::Keep;
}

}  // namespace

// ---------------------------------------------------------------- destructors

BufferImpl::~BufferImpl() {
  // The buffer goes before the memory it is bound to. Either handle can be null after a creation
  // that failed halfway, hence the tests. Freeing the memory also ends the mapping behind host, so
  // no unmap call is needed.
  if (buffer) vkDestroyBuffer(device->dev, buffer, nullptr);
  if (memory) vkFreeMemory(device->dev, memory, nullptr);
}
TextureImpl::~TextureImpl() {
  // An image that is not owned is left for its owner to destroy, while memory allocated for this
  // object is freed in either case.
  if (owned && image) vkDestroyImage(device->dev, image, nullptr);
  if (memory) vkFreeMemory(device->dev, memory, nullptr);
}
TextureViewImpl::~TextureViewImpl() {
  // A view has no device pointer of its own and reaches the device through its texture. The
  // texture member is still alive here, because members are destroyed after the destructor's body.
  auto dev = texture->device->dev;
  if (view) vkDestroyImageView(dev, view, nullptr);
  if (sample_view) vkDestroyImageView(dev, sample_view, nullptr);
}
SamplerImpl::~SamplerImpl() {
  if (sampler) vkDestroySampler(device->dev, sampler, nullptr);
}
BindGroupLayoutImpl::~BindGroupLayoutImpl() {
  if (layout) vkDestroyDescriptorSetLayout(device->dev, layout, nullptr);
}
BindGroupImpl::~BindGroupImpl() {
  // The group's single descriptor set is freed together with its pool, so it needs no call of its
  // own.
  if (pool) vkDestroyDescriptorPool(device->dev, pool, nullptr);
}
PipelineLayoutImpl::~PipelineLayoutImpl() {
  if (layout) vkDestroyPipelineLayout(device->dev, layout, nullptr);
}
ShaderModuleImpl::~ShaderModuleImpl() {
  if (module) vkDestroyShaderModule(device->dev, module, nullptr);
}
RenderPipelineImpl::~RenderPipelineImpl() {
  if (pipeline) vkDestroyPipeline(device->dev, pipeline, nullptr);
}
ComputePipelineImpl::~ComputePipelineImpl() {
  if (pipeline) vkDestroyPipeline(device->dev, pipeline, nullptr);
}
QuerySetImpl::~QuerySetImpl() {
  if (pool) vkDestroyQueryPool(device->dev, pool, nullptr);
}

// Sizes halve per level, round down and stop at 1: a 5 x 3 texture is 2 x 1 at level 1 and 1 x 1
// at level 2. The height of a 1D texture is left alone, and so is the layer count unless the
// texture is 3D, since array layers do not shrink.
Extent3d TextureImpl::mip_size(uint32_t level) const {
  Extent3d s = desc.size;
  s.width = std::max(1u, s.width >> level);
  if (desc.dimension != TextureDimension::D1) s.height = std::max(1u, s.height >> level);
  if (desc.dimension == TextureDimension::D3) s.depth_or_array_layers = std::max(1u, s.depth_or_array_layers >> level);
  return s;
}

uint32_t QuerySet::count() const { return impl_of(*this)->desc.count; }
QueryType QuerySet::type() const { return impl_of(*this)->desc.type; }

// Replaces the translator for later pipeline creations. stage_module copies it under the same lock
// and calls the copy afterwards, so a translation already running goes on with the old one.
void set_ir_translator(IrTranslator translator) {
  std::lock_guard lk(g_translator_mutex);
  g_translator = std::move(translator);
}

// ---------------------------------------------------------------- buffers

Buffer Device::create_buffer(const BufferDescriptor& desc) const {
  auto& d = *impl_of(*this);
  auto b = std::make_shared<BufferImpl>();
  b->device = impl_of(*this);
  b->size = desc.size;
  b->usage = desc.usage;
  b->label = desc.label;
  // Shared exit for failed checks: the object is marked invalid, the error goes to the device, and
  // the caller still gets a handle it can pass around. The textures, layouts and pipelines below
  // follow the same pattern.
  auto fail = [&](std::string msg) {
    b->invalid = true;
    d.validation("Buffer " + quoted(desc.label) + ": " + msg);
    return wrap<Buffer>(b);
  };
  constexpr auto all = static_cast<BufferUsages>(0x3FF);
  if (!any(desc.usage)) return fail("usage must not be empty");
  // Unknown bits would otherwise go unnoticed, since the translation to Vulkan flags below picks
  // out the bits it knows.
  if (!contains(all, desc.usage)) return fail("usage has unknown bits");
  bool map_read = contains(desc.usage, BufferUsages::MAP_READ),
       map_write = contains(desc.usage, BufferUsages::MAP_WRITE);
  if (map_read && map_write) return fail("usage cannot contain both MAP_READ and MAP_WRITE");
  // Without this feature a mappable buffer can be combined with one copy usage and nothing more.
  // MAP_READ | COPY_DST leaves no bits after the mask and passes; MAP_READ | STORAGE leaves
  // STORAGE and is refused.
  if (!contains(d.features, Features::MAPPABLE_PRIMARY_BUFFERS)) {
    if (map_read && any(desc.usage & ~(BufferUsages::MAP_READ | BufferUsages::COPY_DST)))
      return fail("MAP_READ may only be combined with COPY_DST");
    if (map_write && any(desc.usage & ~(BufferUsages::MAP_WRITE | BufferUsages::COPY_SRC)))
      return fail("MAP_WRITE may only be combined with COPY_SRC");
  }
  if (desc.size > d.limits.max_buffer_size)
    return fail("size " + std::to_string(desc.size) + " exceeds the limit max_buffer_size " +
                std::to_string(d.limits.max_buffer_size));
  // create_buffer_init depends on this rule: it maps at creation and pads its size to a multiple
  // of 4 to satisfy it.
  if (desc.mapped_at_creation && desc.size % 4 != 0)
    return fail("a buffer mapped at creation must have a size that is a multiple of 4, not " +
                std::to_string(desc.size));

  VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bi.size = std::max<uint64_t>(desc.size, 16);  // Vulkan has no empty buffers
  // Both transfer usages are set whatever the caller asked for, because the zero fill below and
  // the upload in unmap write to the buffer by transfer.
  bi.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  if (contains(desc.usage, BufferUsages::INDEX)) bi.usage |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
  if (contains(desc.usage, BufferUsages::VERTEX)) bi.usage |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
  if (contains(desc.usage, BufferUsages::UNIFORM)) bi.usage |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
  if (contains(desc.usage, BufferUsages::STORAGE)) bi.usage |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
  if (contains(desc.usage, BufferUsages::INDIRECT)) bi.usage |= VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT;
  if (vkCreateBuffer(d.dev, &bi, nullptr, &b->buffer) != VK_SUCCESS) {
    b->buffer = VK_NULL_HANDLE;
    b->invalid = true;
    d.report(ErrorFilter::OutOfMemory, "Buffer " + quoted(desc.label) + ": creation failed");
    return wrap<Buffer>(b);
  }
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(d.dev, b->buffer, &req);
  // want holds the properties the memory must have and prefer those that would help, while got
  // receives what the memory really has. Mappable buffers ask for coherent memory, so that CPU
  // access needs no flush or invalidate calls, and buffers for reading prefer cached memory, which
  // the CPU reads faster.
  VkMemoryPropertyFlags want = 0, prefer = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, got = 0;
  if (map_read || map_write) {
    want = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    prefer = map_read ? VK_MEMORY_PROPERTY_HOST_CACHED_BIT : 0;
  }
  b->memory = d.allocate(req, want, prefer, &got);
  // The Vulkan buffer already exists at this point; it stays in the object and is destroyed with
  // it.
  if (!b->memory) {
    b->invalid = true;
    d.report(ErrorFilter::OutOfMemory,
             "Buffer " + quoted(desc.label) + ": out of memory for " + std::to_string(desc.size) + " bytes");
    return wrap<Buffer>(b);
  }
  vkBindBufferMemory(d.dev, b->buffer, b->memory, 0);
  // The test is on the memory received, not on the usage: memory that is host-visible although
  // nobody asked for it is mapped too, which lets the CPU clear it. The mapping stays until the
  // memory is freed, so host is a stable pointer.
  if (got & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) {
    void* p = nullptr;
    vkMapMemory(d.dev, b->memory, 0, VK_WHOLE_SIZE, 0, &p);
    b->host = static_cast<std::byte*>(p);
  }
  d.set_name(VK_OBJECT_TYPE_BUFFER, reinterpret_cast<uint64_t>(b->buffer), desc.label);

  // WebGPU buffers start zeroed.
  if (b->host && !(got & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT)) b->host = nullptr;
  // Memory that is not coherent was just set aside, as its writes would need explicit flushes. The
  // clear covers the size of the Vulkan buffer, not the requested one, so a 4-byte buffer has 16
  // bytes cleared.
  if (b->host) {
    std::memset(b->host, 0, bi.size);
  } else if (!desc.mapped_at_creation) {
    // The pending command buffer and its reference list are shared across the device, hence the
    // lock. A buffer mapped at creation does not get here: unmap uploads its whole shadow copy,
    // which makes a fill needless.
    std::lock_guard lk(d.queue_mutex);
    vkCmdFillBuffer(d.pending_cmd(), b->buffer, 0, VK_WHOLE_SIZE, 0);
    d.pending_refs.push_back(b);
  }
  if (desc.mapped_at_creation) {
    // Mapping at creation covers the whole buffer and works without MAP_WRITE in the usage. When
    // the CPU cannot reach the memory, the caller writes into a zeroed shadow copy instead, and
    // unmap sends that to the GPU.
    b->state = MapState::Mapped;
    b->map_mode = MapModes::WRITE;
    b->map_offset = 0;
    b->map_size = desc.size;
    if (!b->host) b->shadow.assign(desc.size, std::byte{0});
  }
  return wrap<Buffer>(b);
}

Buffer Device::create_buffer_init(std::string label, std::span<const std::byte> contents, BufferUsages usage) const {
  // Rounds up to a multiple of 4: 5 bytes become 8, 8 stay 8 and 0 stays 0. The padding bytes keep
  // the zeros that create_buffer put there.
  uint64_t padded = (contents.size() + 3) / 4 * 4;
  auto b = create_buffer({std::move(label), padded, usage, true});
  // An invalid buffer has no mapped range to write to, and its error has already gone to the
  // device, so it is returned as it is.
  if (!b.valid()) return b;
  auto range = b.get_mapped_range();
  // An empty span may hold a null pointer, which memcpy does not accept even for a length of zero.
  if (!contents.empty()) std::memcpy(range.data(), contents.data(), contents.size());
  b.unmap();
  return b;
}

uint64_t Buffer::size() const { return impl_of(*this)->size; }
BufferUsages Buffer::usage() const { return impl_of(*this)->usage; }
const std::string& Buffer::label() const { return impl_of(*this)->label; }
MapState Buffer::map_state() const {
  // The state is changed by map callbacks as well as by direct calls, so even a plain read takes
  // the lock.
  std::lock_guard lk(impl_of(*this)->map_mutex);
  return impl_of(*this)->state;
}

// A request is checked, set to Pending, and finished later by a callback that turns Pending into
// Mapped. map_async itself does not wait. Errors go to the device and to the callback alike.
void Buffer::map_async(MapModes mode, uint64_t offset, std::optional<uint64_t> size, MapCallback callback) const {
  auto b = impl_of(*this);
  auto& d = *b->device;
  // Without a size the mapping runs to the end of the buffer. An offset past the end gives 0 here
  // instead of a wrapped difference, and the bounds check below then refuses it.
  uint64_t sz = size ? *size : (offset <= b->size ? b->size - offset : 0);
  std::optional<std::string> error;
  {
    // Check and change of state share one lock, so of two threads that map the same buffer at
    // once, one gets Pending and the other an error. The first rule that is broken decides the
    // message.
    std::lock_guard lk(b->map_mutex);
    if (b->invalid)
      error = "Buffer " + quoted(b->label) + " is invalid";
    else if (b->destroyed)
      error = "Buffer " + quoted(b->label) + " is destroyed";
    else if (b->state != MapState::Unmapped)
      error = "Buffer " + quoted(b->label) + " is already mapped or has a mapping pending";
    else if (offset % 8 != 0)
      error = "Map offset " + std::to_string(offset) + " is not a multiple of 8";
    else if (sz % 4 != 0)
      error = "Map size " + std::to_string(sz) + " is not a multiple of 4";
    else if (offset > b->size || sz > b->size - offset)
      error = "Map range " + std::to_string(offset) + ".." + std::to_string(offset + sz) +
              " is out of the bounds of buffer " + quoted(b->label) + " of size " + std::to_string(b->size);
    else if (mode != MapModes::READ && mode != MapModes::WRITE)
      error = "Map mode must be exactly one of READ and WRITE";
    else if (mode == MapModes::READ && !contains(b->usage, BufferUsages::MAP_READ))
      error = "Buffer " + quoted(b->label) + " is not mappable for reading: its usage lacks MAP_READ";
    else if (mode == MapModes::WRITE && !contains(b->usage, BufferUsages::MAP_WRITE))
      error = "Buffer " + quoted(b->label) + " is not mappable for writing: its usage lacks MAP_WRITE";
    else if (!b->host)
      error = "Buffer " + quoted(b->label) + " has no host-visible memory";
    // The range is stored now, while the request is being accepted; get_mapped_range later checks
    // against these values.
    if (!error) {
      b->state = MapState::Pending;
      b->map_mode = mode;
      b->map_offset = offset;
      b->map_size = sz;
    }
  }
  // The lock has been released, so the device's error handling runs without holding map_mutex.
  if (error) {
    d.validation(*error);
    // Failures are reported through the callback too, never from inside this call.
    d.add_callback(0, [callback = std::move(callback), error] {
      if (callback) callback(error);
    });
    return;
  }
  // The mapping has to wait for submitted work that may still use the buffer. The number of the
  // last submission is read under queue_mutex, and the callback is tied to it.
  uint64_t after;
  {
    std::lock_guard lk(d.queue_mutex);
    after = d.last_submitted;
  }
  // The callback holds a shared reference, so the buffer survives until it has run, even if the
  // caller drops its handle.
  d.add_callback(after, [b, callback = std::move(callback)] {
    std::optional<std::string> err;
    {
      // unmap and destroy set the state to Unmapped without removing this callback. If that is
      // what it finds, it reports an aborted mapping instead of making the buffer Mapped again.
      std::lock_guard lk(b->map_mutex);
      if (b->state == MapState::Pending)
        b->state = MapState::Mapped;
      else
        err = "The mapping was aborted: the buffer was unmapped or destroyed first";
    }
    // Called after the lock is released, because the user's function is likely to call
    // get_mapped_range or unmap, which take the same mutex and would deadlock.
    if (callback) callback(err);
  });
}

// Offsets count from the start of the buffer, not from the start of the mapping. The pointer is
// valid while the buffer stays mapped; one into the shadow copy dangles after unmap, which takes
// that copy away and frees it.
std::span<std::byte> Buffer::get_mapped_range(uint64_t offset, std::optional<uint64_t> size) const {
  auto& b = *impl_of(*this);
  std::string error;
  {
    std::lock_guard lk(b.map_mutex);
    // Without a size the range runs to the end of the mapping: with bytes 8 to 40 mapped, offset
    // 16 gives 24 bytes. An offset beyond the end gives 0 and is refused below.
    uint64_t sz = size ? *size : (offset <= b.map_offset + b.map_size ? b.map_offset + b.map_size - offset : 0);
    if (b.state != MapState::Mapped)
      error = "Buffer " + quoted(b.label) + " is not mapped";
    else if (offset < b.map_offset || offset > b.map_offset + b.map_size || sz > b.map_offset + b.map_size - offset)
      error = "Range " + std::to_string(offset) + ".." + std::to_string(offset + sz) +
              " is outside the mapped range of buffer " + quoted(b.label);
    else if (!b.shadow.empty() || (b.size == 0 && !b.host))
      return std::span<std::byte>(b.shadow.data() + offset, sz);
    else
      return std::span<std::byte>(b.host + offset, sz);
  }
  // Reached when a check failed; the successful cases return from inside the lock. The empty span
  // lets callers notice the failure without an exception.
  b.device->validation(error);
  return {};
}

void Buffer::unmap() const {
  auto b = impl_of(*this);
  auto& d = *b->device;
  std::vector<std::byte> shadow;
  {
    std::lock_guard lk(b->map_mutex);
    // Unmapping twice is harmless. A Pending buffer goes on to Unmapped, which its callback then
    // reports as an abort.
    if (b->state == MapState::Unmapped) return;
    b->state = MapState::Unmapped;
    // The shadow copy is taken out under the lock and uploaded after it, so map_mutex and
    // queue_mutex are not held at the same time here.
    shadow.swap(b->shadow);
  }
  // Only a buffer mapped at creation without host access has a shadow copy. With direct access the
  // writes are already in coherent memory and nothing is left to send.
  if (!shadow.empty() && !b->destroyed) {
    std::lock_guard lk(d.queue_mutex);
    // The bytes go through staging memory: copied there now by the CPU, and from there to the
    // start of the buffer by the GPU. This may be larger than the caller's data but covers the
    // whole requested size, so the buffer needs no earlier fill.
    auto st = d.stage(shadow.size(), 16);
    std::memcpy(st.ptr, shadow.data(), shadow.size());
    VkBufferCopy region{st.offset, 0, shadow.size()};
    vkCmdCopyBuffer(d.pending_cmd(), st.buffer, b->buffer, 1, &region);
    d.pending_refs.push_back(b);
  }
}

void Buffer::destroy() const {
  // The memory is released when the last reference (ours or a submission's) goes.
  std::lock_guard lk(impl_of(*this)->map_mutex);
  // The flag makes later uses fail, and clearing the shadow copy drops writes that were not yet
  // uploaded. Setting Unmapped also makes a mapping still on its way end as aborted.
  impl_of(*this)->destroyed = true;
  impl_of(*this)->state = MapState::Unmapped;
  impl_of(*this)->shadow.clear();
}

// ---------------------------------------------------------------- textures

Texture Device::create_texture(const TextureDescriptor& desc) const {
  auto& d = *impl_of(*this);
  const auto& a = *d.adapter;
  auto t = std::make_shared<TextureImpl>();
  t->device = impl_of(*this);
  t->desc = desc;
  auto fail = [&](std::string msg) {
    t->invalid = true;
    d.validation("Texture " + quoted(desc.label) + ": " + msg);
    return wrap<Texture>(t);
  };
  const auto& info = format_info(desc.format);
  // The table is indexed by the number of the format and holds what this adapter can do with it.
  const auto& ff = a.format_features[static_cast<size_t>(desc.format)];
  // The feature is checked before support, so a format the adapter could handle but the device did
  // not enable gets the message that tells the caller what to request.
  if (!contains(d.features, info.required_feature))
    return fail(std::string("format ") + info.name + " needs a feature the device was not created with");
  if (!ff.supported()) return fail(std::string("format ") + info.name + " is not supported by the device");
  if (!any(desc.usage)) return fail("usage must not be empty");
  if (!contains(ff.allowed_usages, desc.usage))
    return fail(std::string("format ") + info.name + " does not support the requested usage");
  const auto& sz = desc.size;
  if (sz.width == 0 || sz.height == 0 || sz.depth_or_array_layers == 0) return fail("size must not be zero");
  // Height and depth must be 1 for 1D, which also lets the height test against the 1D limit below
  // pass without a special case.
  if (desc.dimension == TextureDimension::D1 && (sz.height != 1 || sz.depth_or_array_layers != 1))
    return fail("a 1d texture must have height and depth 1");
  uint32_t max_dim = desc.dimension == TextureDimension::D1   ? d.limits.max_texture_dimension_1d
                     : desc.dimension == TextureDimension::D2 ? d.limits.max_texture_dimension_2d
                                                              : d.limits.max_texture_dimension_3d;
  // Depth is compared with the dimension limit for 3D textures alone; for 2D textures the same
  // field is the number of layers and has its own limit.
  if (sz.width > max_dim || sz.height > max_dim ||
      (desc.dimension == TextureDimension::D3 && sz.depth_or_array_layers > max_dim))
    return fail("size exceeds the texture dimension limit " + std::to_string(max_dim));
  if (desc.dimension == TextureDimension::D2 && sz.depth_or_array_layers > d.limits.max_texture_array_layers)
    return fail("array layers exceed the limit " + std::to_string(d.limits.max_texture_array_layers));
  // A compressed format stores whole blocks, so with 4 x 4 blocks a width of 10 is refused and 12
  // is accepted. Uncompressed formats with 1 x 1 blocks pass at any size.
  if (sz.width % info.block_width || sz.height % info.block_height)
    return fail("size is not a multiple of the format's block size");
  uint32_t max_mips = 1;
  {
    // Counts how often the largest side can be halved before it is gone. For 256 the loop stops
    // when 256 >> 9 is 0, which gives 9 levels, from 256 down to 1. Array layers do not take part,
    // since they do not shrink with the level.
    uint32_t m = std::max(sz.width, desc.dimension == TextureDimension::D1 ? 1u : sz.height);
    if (desc.dimension == TextureDimension::D3) m = std::max(m, sz.depth_or_array_layers);
    while (m >> max_mips) ++max_mips;
  }
  if (desc.mip_level_count == 0 || desc.mip_level_count > max_mips)
    return fail("mip level count " + std::to_string(desc.mip_level_count) + " is out of range 1.." +
                std::to_string(max_mips));
  // One sample is allowed for any format that got this far. More samples need support from the
  // format and restrict the texture to one layer and one level, drawn to and not used as storage.
  if (desc.sample_count != 1) {
    if (!ff.sample_count_supported(desc.sample_count))
      return fail("sample count " + std::to_string(desc.sample_count) + " is not supported for format " + info.name);
    if (desc.dimension != TextureDimension::D2 || desc.mip_level_count != 1 || sz.depth_or_array_layers != 1)
      return fail("a multisampled texture must be 2d with one mip level and one layer");
    if (contains(desc.usage, TextureUsages::STORAGE_BINDING))
      return fail("a multisampled texture cannot be a storage texture");
    if (!contains(desc.usage, TextureUsages::RENDER_ATTACHMENT))
      return fail("a multisampled texture must be a render attachment");
  }
  // View formats may differ from the texture's own in the sRGB suffix and in nothing else, so the
  // texel layout is the same and a view can reinterpret it.
  for (auto vf : desc.view_formats)
    if (remove_srgb_suffix(vf) != remove_srgb_suffix(desc.format))
      return fail(std::string("view format ") + format_info(vf).name + " is not compatible with " + info.name);
  if (info.is_compressed && desc.dimension != TextureDimension::D2) return fail("compressed formats need 2d textures");

  // The Vulkan format depends on the adapter and can have aspects the WebGPU format lacks. It is
  // stored because views and render passes have to use the same one.
  t->vk_format = vk_format(a, desc.format);
  VkImageCreateInfo ci{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ci.imageType = desc.dimension == TextureDimension::D1   ? VK_IMAGE_TYPE_1D
                 : desc.dimension == TextureDimension::D2 ? VK_IMAGE_TYPE_2D
                                                          : VK_IMAGE_TYPE_3D;
  ci.format = t->vk_format;
  // WebGPU has one field for depth and layers. For a 3D texture of 8 slices this gives depth 8 and
  // one layer, for a 2D array of 8 it gives depth 1 and eight layers.
  ci.extent = {sz.width, sz.height, desc.dimension == TextureDimension::D3 ? sz.depth_or_array_layers : 1};
  ci.mipLevels = desc.mip_level_count;
  ci.arrayLayers = desc.dimension == TextureDimension::D3 ? 1 : sz.depth_or_array_layers;
  // Vulkan's sample count flags have the value of the count itself (4 samples is the bit 4), so
  // the cast is enough.
  ci.samples = static_cast<VkSampleCountFlagBits>(desc.sample_count);
  ci.tiling = VK_IMAGE_TILING_OPTIMAL;
  // The transfer destination usage is needed even if the caller did not ask for copies, because
  // the first clear below is a transfer.
  ci.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  if (contains(desc.usage, TextureUsages::TEXTURE_BINDING)) ci.usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
  if (contains(desc.usage, TextureUsages::STORAGE_BINDING)) ci.usage |= VK_IMAGE_USAGE_STORAGE_BIT;
  if (contains(desc.usage, TextureUsages::RENDER_ATTACHMENT))
    ci.usage |= (info.has_depth || info.has_stencil) ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT
                                                     : VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  // Vulkan wants to know at creation that cube views may follow, and permits the flag for square
  // images with at least six layers and one sample. It is set wherever it is permitted, so
  // create_view can make cube views later.
  if (desc.dimension == TextureDimension::D2 && sz.width == sz.height && sz.depth_or_array_layers >= 6 &&
      desc.sample_count == 1)
    ci.flags |= VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
  // The mutable flag can cost compression on some hardware, so listing the texture's own format as
  // a view format does not set it.
  bool other_views = std::any_of(desc.view_formats.begin(), desc.view_formats.end(),
                                 [&](TextureFormat f) { return f != desc.format; });
  if (other_views) ci.flags |= VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
  ci.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  if (vkCreateImage(d.dev, &ci, nullptr, &t->image) != VK_SUCCESS) {
    t->image = VK_NULL_HANDLE;
    t->invalid = true;
    d.report(ErrorFilter::OutOfMemory, "Texture " + quoted(desc.label) + ": creation failed");
    return wrap<Texture>(t);
  }
  VkMemoryRequirements req;
  vkGetImageMemoryRequirements(d.dev, t->image, &req);
  // No property is demanded, as the CPU does not touch images directly; device-local memory is
  // preferred.
  t->memory = d.allocate(req, 0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, nullptr);
  if (!t->memory) {
    t->invalid = true;
    d.report(ErrorFilter::OutOfMemory, "Texture " + quoted(desc.label) + ": out of memory");
    return wrap<Texture>(t);
  }
  vkBindImageMemory(d.dev, t->image, t->memory, 0);
  d.set_name(VK_OBJECT_TYPE_IMAGE, reinterpret_cast<uint64_t>(t->image), desc.label);

  // Every image lives in the general layout; it starts zeroed as WebGPU wants.
  {
    // Initial commands go to the shared pending buffer, and they have to run ahead of the caller's
    // first use of the image.
    std::lock_guard lk(d.queue_mutex);
    VkCommandBuffer cmd = d.pending_cmd();
    // All aspects of the Vulkan format are named, since a layout change of a combined
    // depth-stencil image has to cover both.
    VkImageSubresourceRange range{vk_full_aspects(t->vk_format), 0, VK_REMAINING_MIP_LEVELS, 0,
                                  VK_REMAINING_ARRAY_LAYERS};
    VkImageMemoryBarrier2 ib{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
    ib.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    ib.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    ib.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
    // Starting from the undefined layout discards what is in the memory, which is fine as the
    // image is new. There are no earlier writes to wait for, so the source access mask stays
    // empty.
    ib.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    ib.newLayout = VK_IMAGE_LAYOUT_GENERAL;
    ib.srcQueueFamilyIndex = ib.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    ib.image = t->image;
    ib.subresourceRange = range;
    VkDependencyInfo dep{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
    dep.imageMemoryBarrierCount = 1;
    dep.pImageMemoryBarriers = &ib;
    vkCmdPipelineBarrier2(cmd, &dep);
    // Depth-stencil images cannot be cleared with the colour command and colour images cannot be
    // cleared with the other, and neither takes a compressed format.
    if (info.has_depth || info.has_stencil) {
      VkClearDepthStencilValue zero{0.0f, 0};
      vkCmdClearDepthStencilImage(cmd, t->image, VK_IMAGE_LAYOUT_GENERAL, &zero, 1, &range);
    } else if (!info.is_compressed) {
      VkClearColorValue zero{};
      vkCmdClearColorImage(cmd, t->image, VK_IMAGE_LAYOUT_GENERAL, &zero, 1, &range);
    }
    // Orders the clear before later commands that read or write the image, so that it cannot
    // overwrite their results.
    full_barrier(cmd);
    d.pending_refs.push_back(t);
  }
  return wrap<Texture>(t);
}

Extent3d Texture::size() const { return impl_of(*this)->desc.size; }
TextureFormat Texture::format() const { return impl_of(*this)->desc.format; }
uint32_t Texture::mip_level_count() const { return impl_of(*this)->desc.mip_level_count; }
uint32_t Texture::sample_count() const { return impl_of(*this)->desc.sample_count; }
TextureDimension Texture::dimension() const { return impl_of(*this)->desc.dimension; }
TextureUsages Texture::usage() const { return impl_of(*this)->desc.usage; }
// Sets a flag and frees nothing: the image lives until its last reference is gone. create_view and
// create_bind_group refuse a texture marked this way.
void Texture::destroy() const { impl_of(*this)->destroyed = true; }
// The view shares ownership of its texture, so this works even when the caller has dropped the
// original handle.
Texture TextureView::texture() const { return wrap<Texture>(impl_of(*this)->texture); }

// Missing fields are filled in from the texture, in an order that matters: the dimension first,
// then the mip range, then the layers, whose default depends on the dimension. The result must fit
// the texture's own shape before the Vulkan view is made.
TextureView Texture::create_view(const TextureViewDescriptor& vd) const {
  auto t = impl_of(*this);
  auto& d = *t->device;
  auto v = std::make_shared<TextureViewImpl>();
  v->texture = t;
  auto fail = [&](std::string msg) {
    v->invalid = true;
    d.validation("Texture view " + quoted(vd.label) + " of texture " + quoted(t->desc.label) + ": " + msg);
    return wrap<TextureView>(v);
  };
  if (t->invalid) return fail("the texture is invalid");
  if (t->destroyed) return fail("the texture is destroyed");
  const auto& td = t->desc;
  // A format other than the texture's must have been listed at creation, because the image was
  // made mutable for those formats alone.
  v->format = vd.format.value_or(td.format);
  if (v->format != td.format &&
      std::find(td.view_formats.begin(), td.view_formats.end(), v->format) == td.view_formats.end())
    return fail(std::string("format ") + format_info(v->format).name + " is not among the texture's view formats");
  // A 3D texture has one layer; its depth slices are not layers.
  uint32_t layers = td.dimension == TextureDimension::D3 ? 1 : td.size.depth_or_array_layers;
  TextureViewDimension dim;
  if (vd.dimension)
    dim = *vd.dimension;
  else if (td.dimension == TextureDimension::D1)
    dim = TextureViewDimension::D1;
  else if (td.dimension == TextureDimension::D3)
    dim = TextureViewDimension::D3;
  else {
    // With one layer left the view becomes D2, otherwise D2Array: of six layers, base 5 leaves one
    // and gives D2, base 0 gives D2Array. A base past the end counts as zero left and is refused
    // further down.
    uint32_t remaining = vd.base_array_layer < layers ? layers - vd.base_array_layer : 0;
    dim = vd.array_layer_count.value_or(remaining) == 1 ? TextureViewDimension::D2 : TextureViewDimension::D2Array;
  }
  v->dimension = dim;
  v->aspect = vd.aspect;
  if (vd.base_mip_level >= td.mip_level_count) return fail("base mip level is out of range");
  v->base_mip = vd.base_mip_level;
  v->mip_count = vd.mip_level_count.value_or(td.mip_level_count - vd.base_mip_level);
  if (v->mip_count == 0 || v->base_mip + v->mip_count > td.mip_level_count)
    return fail("mip level range is out of range");
  if (vd.base_array_layer >= layers) return fail("base array layer is out of range");
  v->base_layer = vd.base_array_layer;
  // Cube views take six layers, single-layer kinds one, and array kinds the rest: with 12 layers
  // and base 6, a CubeArray gets 6. The subtraction cannot wrap because the base was checked just
  // before.
  uint32_t default_layers =
      dim == TextureViewDimension::Cube ? 6
      : (dim == TextureViewDimension::D2 || dim == TextureViewDimension::D1 || dim == TextureViewDimension::D3)
          ? 1
          : layers - vd.base_array_layer;
  v->layer_count = vd.array_layer_count.value_or(default_layers);
  if (v->layer_count == 0 || v->base_layer + v->layer_count > layers) return fail("array layer range is out of range");
  // The dimension asked for must suit both the texture and the layer count. Cube faces need square
  // images, and a cube array needs whole cubes, so 12 layers fit and 8 do not.
  bool dim_ok = false;
  switch (dim) {
    case TextureViewDimension::D1: dim_ok = td.dimension == TextureDimension::D1 && v->layer_count == 1; break;
    case TextureViewDimension::D2: dim_ok = td.dimension == TextureDimension::D2 && v->layer_count == 1; break;
    case TextureViewDimension::D2Array: dim_ok = td.dimension == TextureDimension::D2; break;
    case TextureViewDimension::Cube:
      dim_ok = td.dimension == TextureDimension::D2 && v->layer_count == 6 && td.size.width == td.size.height;
      break;
    case TextureViewDimension::CubeArray:
      dim_ok = td.dimension == TextureDimension::D2 && v->layer_count % 6 == 0 && td.size.width == td.size.height;
      break;
    case TextureViewDimension::D3: dim_ok = td.dimension == TextureDimension::D3; break;
  }
  if (!dim_ok)
    return fail(std::string("dimension ") + view_dim_name(dim) + " does not fit the texture (" +
                std::to_string(v->layer_count) + " layers)");
  // Nothing is left when the aspect does not exist in the format, as with the stencil aspect of a
  // colour format, and Vulkan does not accept an empty mask.
  VkImageAspectFlags aspects = vk_select_aspects(v->format, vd.aspect);
  if (!aspects) return fail("the aspect selects nothing of the format");
  if (t->image == VK_NULL_HANDLE) return wrap<TextureView>(v);

  VkImageViewCreateInfo ci{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  ci.image = t->image;
  ci.viewType = vk_view_type(dim);
  // The texture's stored Vulkan format is reused when the formats match, so image and view cannot
  // disagree.
  ci.format = v->format == td.format ? t->vk_format : vk_format(*d.adapter, v->format);
  ci.subresourceRange = {aspects, v->base_mip, v->mip_count, v->base_layer, v->layer_count};
  // A view of a combined format keeps both aspects for attachments; sampling needs one.
  VkFormat actual = ci.format;
  VkImageAspectFlags full = vk_full_aspects(actual);
  // full and aspects differ when the Vulkan format has an aspect that the WebGPU format lacks. A
  // texture that can be rendered to takes the full mask; the next test goes back to the narrower
  // one for a texture that cannot.
  if (vd.aspect == TextureAspect::All && full != aspects) ci.subresourceRange.aspectMask = full;
  if (vd.aspect == TextureAspect::All && full != aspects && !contains(td.usage, TextureUsages::RENDER_ATTACHMENT))
    ci.subresourceRange.aspectMask = aspects;
  if (vkCreateImageView(d.dev, &ci, nullptr, &v->view) != VK_SUCCESS) {
    v->view = VK_NULL_HANDLE;
    return fail("view creation failed");
  }
  // Vulkan lets a sampled image descriptor see one aspect of a depth-stencil image. A view that
  // covers both therefore gets a second, depth-only view, which create_bind_group prefers over the
  // main one; the main view stays for use as an attachment.
  if ((ci.subresourceRange.aspectMask & VK_IMAGE_ASPECT_DEPTH_BIT) &&
      (ci.subresourceRange.aspectMask & VK_IMAGE_ASPECT_STENCIL_BIT) &&
      contains(td.usage, TextureUsages::TEXTURE_BINDING)) {
    ci.subresourceRange.aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT;
    vkCreateImageView(d.dev, &ci, nullptr, &v->sample_view);
  }
  return wrap<TextureView>(v);
}

// ---------------------------------------------------------------- samplers

Sampler Device::create_sampler(const SamplerDescriptor& desc) const {
  auto& d = *impl_of(*this);
  auto s = std::make_shared<SamplerImpl>();
  s->device = impl_of(*this);
  s->desc = desc;
  auto fail = [&](std::string msg) {
    s->invalid = true;
    d.validation("Sampler " + quoted(desc.label) + ": " + msg);
    return wrap<Sampler>(s);
  };
  // The lower clamp may equal the upper one, which pins sampling to a single level of detail.
  if (desc.lod_min_clamp < 0 || desc.lod_max_clamp < desc.lod_min_clamp) return fail("the LOD clamp range is invalid");
  if (desc.anisotropy_clamp == 0) return fail("anisotropy clamp must be at least 1");
  // WebGPU permits anisotropy above 1 only if magnification, minification and mipmap filters are
  // all linear.
  if (desc.anisotropy_clamp > 1 && (desc.mag_filter != FilterMode::Linear || desc.min_filter != FilterMode::Linear ||
                                    desc.mipmap_filter != FilterMode::Linear))
    return fail("anisotropic filtering needs linear filters");
  bool border = desc.address_mode_u == AddressMode::ClampToBorder ||
                desc.address_mode_v == AddressMode::ClampToBorder || desc.address_mode_w == AddressMode::ClampToBorder;
  // Either of the two features is enough for border addressing, and one axis that uses it is
  // enough to need them.
  if (border && !intersects(d.features, Features::ADDRESS_MODE_CLAMP_TO_BORDER | Features::ADDRESS_MODE_CLAMP_TO_ZERO))
    return fail("clamp-to-border needs the ADDRESS_MODE_CLAMP_TO_BORDER feature");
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
  // Anisotropy is a request for quality, so it is dropped without an error where the adapter lacks
  // it and cut to the adapter's limit otherwise: 16 on an adapter that allows 8 gives 8.
  if (desc.anisotropy_clamp > 1 && d.adapter->core.samplerAnisotropy) {
    ci.anisotropyEnable = VK_TRUE;
    ci.maxAnisotropy = std::min<float>(desc.anisotropy_clamp, d.adapter->props.limits.maxSamplerAnisotropy);
  }
  // A comparison function turns the sampler into a comparison sampler, and create_bind_group later
  // accepts it for bindings of that type and no other.
  if (desc.compare) {
    ci.compareEnable = VK_TRUE;
    ci.compareOp = vk_compare(*desc.compare);
  }
  // Without a border colour, transparent black is used. Zero shares its Vulkan value.
  switch (desc.border_color.value_or(SamplerBorderColor::TransparentBlack)) {
    case SamplerBorderColor::TransparentBlack:
    case SamplerBorderColor::Zero: ci.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK; break;
    case SamplerBorderColor::OpaqueBlack: ci.borderColor = VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK; break;
    case SamplerBorderColor::OpaqueWhite: ci.borderColor = VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE; break;
  }
  if (vkCreateSampler(d.dev, &ci, nullptr, &s->sampler) != VK_SUCCESS) {
    s->sampler = VK_NULL_HANDLE;
    return fail("creation failed");
  }
  return wrap<Sampler>(s);
}

// ---------------------------------------------------------------- bind group layouts

namespace {

// The one place that picks the descriptor type. Layout creation, pool sizes and descriptor writes
// all call it, and Vulkan needs the three to agree. Buffer types other than Uniform become storage
// buffers, since Vulkan has no separate type for read-only ones.
VkDescriptorType descriptor_type(const BindGroupLayoutEntry& e) {
  switch (e.kind) {
    case BindingKind::Buffer:
      if (e.buffer.type == BufferBindingType::Uniform)
        return e.buffer.has_dynamic_offset ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC
                                           : VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
      return e.buffer.has_dynamic_offset ? VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC
                                         : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    case BindingKind::Sampler: return VK_DESCRIPTOR_TYPE_SAMPLER;
    case BindingKind::Texture: return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    case BindingKind::StorageTexture: return VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
  }
  return VK_DESCRIPTOR_TYPE_SAMPLER;
}

// Writes the fields of an entry that matter for its kind as text, so that equal entries give equal
// text. Separators keep neighbouring numbers apart: 1 and 23 must not read like 12 and 3.
std::string entry_signature(const BindGroupLayoutEntry& e) {
  std::string s = std::to_string(e.binding) + ":" + std::to_string(bits(e.visibility)) + ":" +
                  std::to_string(static_cast<int>(e.kind)) + ":";
  switch (e.kind) {
    case BindingKind::Buffer:
      s += std::to_string(static_cast<int>(e.buffer.type)) + "," + std::to_string(e.buffer.has_dynamic_offset) + "," +
           std::to_string(e.buffer.min_binding_size);
      break;
    case BindingKind::Sampler: s += std::to_string(static_cast<int>(e.sampler.type)); break;
    case BindingKind::Texture:
      s += std::to_string(static_cast<int>(e.texture.sample_type)) + "," +
           std::to_string(static_cast<int>(e.texture.view_dimension)) + "," + std::to_string(e.texture.multisampled);
      break;
    case BindingKind::StorageTexture:
      s += std::to_string(static_cast<int>(e.storage_texture.access)) + "," +
           std::to_string(static_cast<int>(e.storage_texture.format)) + "," +
           std::to_string(static_cast<int>(e.storage_texture.view_dimension));
      break;
  }
  // A missing count is written as 0. That cannot be mistaken for an array, because a count of 0 is
  // refused when the layout is created.
  return s + ":" + std::to_string(e.count.value_or(0)) + ";";
}

}  // namespace

// Builds the Vulkan layout and, next to it, a sorted entry list, a signature and the number of
// dynamic buffers. Bind groups are checked against the sorted list.
BindGroupLayout Device::create_bind_group_layout(const BindGroupLayoutDescriptor& desc) const {
  auto& d = *impl_of(*this);
  auto l = std::make_shared<BindGroupLayoutImpl>();
  l->device = impl_of(*this);
  l->entries = desc.entries;
  // Sorting puts duplicates side by side, makes the signature independent of the caller's order,
  // and gives dynamic buffers in ascending binding order, which is the order in which Vulkan takes
  // their offsets.
  std::sort(l->entries.begin(), l->entries.end(), [](auto& x, auto& y) { return x.binding < y.binding; });
  auto fail = [&](std::string msg) {
    l->invalid = true;
    d.validation("Bind group layout " + quoted(desc.label) + ": " + msg);
    return wrap<BindGroupLayout>(l);
  };
  if (l->entries.size() > d.limits.max_bindings_per_bind_group) return fail("too many bindings");
  std::vector<VkDescriptorSetLayoutBinding> bindings;
  uint32_t dyn_uniform = 0, dyn_storage = 0;
  for (size_t i = 0; i < l->entries.size(); ++i) {
    const auto& e = l->entries[i];
    std::string at = "binding " + std::to_string(e.binding) + ": ";
    // After sorting, comparing with the entry before is enough to find a repeated binding number.
    if (i > 0 && l->entries[i - 1].binding == e.binding) return fail(at + "declared twice");
    if (!contains(ShaderStages::VERTEX | ShaderStages::FRAGMENT | ShaderStages::COMPUTE, e.visibility))
      return fail(at + "visibility has unknown stages");
    // A count makes the binding an array. Without one it is a single resource, which is not the
    // same as an array of one: the signature differs and so does the error checking in
    // create_bind_group.
    if (e.count) {
      if (!contains(d.features, Features::TEXTURE_BINDING_ARRAY))
        return fail(at + "binding arrays need the TEXTURE_BINDING_ARRAY feature");
      if (*e.count == 0) return fail(at + "a binding array cannot be empty");
    }
    // Uniform and storage buffers with dynamic offsets have separate limits, so they are counted
    // apart; dynamic_count is their sum.
    if (e.kind == BindingKind::Buffer && e.buffer.has_dynamic_offset) {
      (e.buffer.type == BufferBindingType::Uniform ? dyn_uniform : dyn_storage)++;
      l->dynamic_count++;
    }
    // Only the writable storage type is affected. Writing from the vertex stage is an optional
    // Vulkan feature, and the adapter is asked for it.
    if (e.kind == BindingKind::Buffer && e.buffer.type == BufferBindingType::Storage &&
        contains(e.visibility, ShaderStages::VERTEX) && !d.adapter->core.vertexPipelineStoresAndAtomics)
      return fail(at + "a writable storage buffer cannot be visible to the vertex stage on this device");
    if (e.kind == BindingKind::StorageTexture) {
      auto ff = d.adapter->format_features[static_cast<size_t>(e.storage_texture.format)];
      if (!contains(ff.allowed_usages, TextureUsages::STORAGE_BINDING))
        return fail(at + "format " + format_info(e.storage_texture.format).name + " cannot be a storage texture");
      if (e.storage_texture.view_dimension == TextureViewDimension::Cube ||
          e.storage_texture.view_dimension == TextureViewDimension::CubeArray)
        return fail(at + "storage textures cannot be cube views");
    }
    if (e.kind == BindingKind::Texture && e.texture.multisampled &&
        e.texture.view_dimension != TextureViewDimension::D2)
      return fail(at + "multisampled textures must be 2d");
    // Filtering is not defined for multisampled textures, so the layout has to use the
    // unfilterable float type for them.
    if (e.kind == BindingKind::Texture && e.texture.multisampled && e.texture.sample_type == TextureSampleType::Float)
      return fail(at + "multisampled textures cannot have a filterable float sample type");
    VkDescriptorSetLayoutBinding b{};
    b.binding = e.binding;
    b.descriptorType = descriptor_type(e);
    // For an array this is its full size; a bind group may fill fewer elements.
    b.descriptorCount = e.count.value_or(1);
    b.stageFlags = vk_stages(e.visibility);
    bindings.push_back(b);
    l->signature += entry_signature(e);
  }
  // The counts are compared after the loop, since they depend on the whole layout.
  if (dyn_uniform > d.limits.max_dynamic_uniform_buffers_per_pipeline_layout)
    return fail("too many dynamic uniform buffers");
  if (dyn_storage > d.limits.max_dynamic_storage_buffers_per_pipeline_layout)
    return fail("too many dynamic storage buffers");
  VkDescriptorSetLayoutCreateInfo ci{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  ci.bindingCount = static_cast<uint32_t>(bindings.size());
  ci.pBindings = bindings.data();
  if (vkCreateDescriptorSetLayout(d.dev, &ci, nullptr, &l->layout) != VK_SUCCESS) {
    l->layout = VK_NULL_HANDLE;
    return fail("creation failed");
  }
  return wrap<BindGroupLayout>(l);
}

// ---------------------------------------------------------------- bind groups

BindGroup Device::create_bind_group(const BindGroupDescriptor& desc) const {
  auto& d = *impl_of(*this);
  auto g = std::make_shared<BindGroupImpl>();
  g->device = impl_of(*this);
  g->layout = impl_of(desc.layout);
  auto fail = [&](std::string msg) {
    g->invalid = true;
    d.validation("Bind group " + quoted(desc.label) + ": " + msg);
    return wrap<BindGroup>(g);
  };
  if (!desc.layout.valid()) return fail("its layout is invalid");
  const auto& layout = *impl_of(desc.layout);
  // Equal numbers of entries, together with exactly one match for each layout binding below, mean
  // that no entry is left over without a separate test.
  if (desc.entries.size() != layout.entries.size())
    return fail("it has " + std::to_string(desc.entries.size()) + " entries but its layout has " +
                std::to_string(layout.entries.size()));

  // The pool is sized to fit this one set. Vulkan wants the number of descriptors per type, so
  // bindings of the same type are added up: two samplers and an array of four give one size of 6.
  std::vector<VkDescriptorPoolSize> sizes;
  for (auto& e : layout.entries) {
    VkDescriptorType t = descriptor_type(e);
    auto it = std::find_if(sizes.begin(), sizes.end(), [&](auto& s) { return s.type == t; });
    if (it == sizes.end())
      sizes.push_back({t, e.count.value_or(1)});
    else
      it->descriptorCount += e.count.value_or(1);
  }
  // Writes are filled in after all checks pass; infos must outlive the update call.
  std::vector<VkWriteDescriptorSet> writes;
  std::vector<VkDescriptorBufferInfo> buffer_infos;
  std::vector<VkDescriptorImageInfo> image_infos;
  buffer_infos.reserve(layout.entries.size());
  size_t image_count = 0;
  for (auto& e : desc.entries) {
    if (auto* tv = std::get_if<std::vector<TextureView>>(&e.resource))
      image_count += tv->size();
    else if (auto* sv = std::get_if<std::vector<Sampler>>(&e.resource))
      image_count += sv->size();
    else
      image_count++;
  }
  image_infos.reserve(image_count);
  // Remembers a descriptor write by its position in the info lists instead of by pointer, so the
  // lists can still grow while the bindings are checked. Pointers are taken once both lists are
  // complete.
  struct Pending {
    uint32_t binding, first_buffer, first_image, count;
    VkDescriptorType type;
    bool is_buffer;
  };
  std::vector<Pending> pend;

  // Walks the layout, not the caller's entries, so the dynamic buffers are collected in ascending
  // binding order whatever order the caller used.
  for (const auto& le : layout.entries) {
    std::string at = "binding " + std::to_string(le.binding) + ": ";
    auto it = std::find_if(desc.entries.begin(), desc.entries.end(), [&](auto& x) { return x.binding == le.binding; });
    if (it == desc.entries.end()) return fail(at + "no entry for this layout binding");
    if (std::count_if(desc.entries.begin(), desc.entries.end(), [&](auto& x) { return x.binding == le.binding; }) > 1)
      return fail(at + "bound twice");
    const auto& res = it->resource;
    VkDescriptorType vt = descriptor_type(le);
    switch (le.kind) {
      case BindingKind::Buffer: {
        auto* bb = std::get_if<BufferBinding>(&res);
        if (!bb) return fail(at + "the layout expects a buffer");
        if (!bb->buffer.valid()) return fail(at + "the buffer is invalid");
        auto& buf = *impl_of(bb->buffer);
        if (buf.destroyed) return fail(at + "buffer " + quoted(buf.label) + " is destroyed");
        bool uniform = le.buffer.type == BufferBindingType::Uniform;
        BufferUsages need = uniform ? BufferUsages::UNIFORM : BufferUsages::STORAGE;
        if (!contains(buf.usage, need))
          return fail(at + "buffer " + quoted(buf.label) + " lacks the " + (uniform ? "UNIFORM" : "STORAGE") +
                      " usage");
        uint32_t align =
            uniform ? d.limits.min_uniform_buffer_offset_alignment : d.limits.min_storage_buffer_offset_alignment;
        // The required alignment comes from the device limits and differs between uniform and
        // storage buffers. With an alignment of 256, offset 512 passes and 300 does not.
        if (bb->offset % align)
          return fail(at + "offset " + std::to_string(bb->offset) + " is not a multiple of " + std::to_string(align));
        // Must come before the subtractions below, which would wrap around for an offset past the
        // end.
        if (bb->offset > buf.size)
          return fail(at + "offset " + std::to_string(bb->offset) + " is beyond the end of buffer " +
                      quoted(buf.label));
        // Without a size the binding runs to the end of the buffer: 256 bytes with offset 64 give
        // 192. An offset exactly at the end gives zero and is refused.
        uint64_t size = bb->size.value_or(buf.size - bb->offset);
        if (size == 0) return fail(at + "the binding size is zero");
        // Written as a subtraction, so a huge size cannot overflow offset + size and slip through.
        if (size > buf.size - bb->offset)
          return fail(at + "range " + std::to_string(bb->offset) + ".." + std::to_string(bb->offset + size) +
                      " does not fit buffer " + quoted(buf.label) + " of size " + std::to_string(buf.size));
        if (le.buffer.min_binding_size && size < le.buffer.min_binding_size)
          return fail(at + "binding size " + std::to_string(size) + " is smaller than the minimum " +
                      std::to_string(le.buffer.min_binding_size));
        uint64_t max = uniform ? d.limits.max_uniform_buffer_binding_size : d.limits.max_storage_buffer_binding_size;
        if (size > max)
          return fail(at + "binding size " + std::to_string(size) + " exceeds the limit " + std::to_string(max));
        if (!uniform && size % 4) return fail(at + "a storage binding size must be a multiple of 4");
        pend.push_back({le.binding, static_cast<uint32_t>(buffer_infos.size()), 0, 1, vt, true});
        buffer_infos.push_back({buf.buffer, bb->offset, size});
        // The checked offset, the bound size and the buffer's full size are kept so that a dynamic
        // offset given later can be tested against the buffer's end.
        if (le.buffer.has_dynamic_offset) g->dynamic.push_back({bb->offset, size, buf.size, !uniform});
        g->buffers.push_back(impl_of(bb->buffer));
        break;
      }
      case BindingKind::Sampler: {
        std::vector<Sampler> one;
        // One sampler and a list of samplers are brought to the same form, so the code below
        // handles just lists. The local vector holds the single one for as long as list points to
        // it.
        const std::vector<Sampler>* list = std::get_if<std::vector<Sampler>>(&res);
        if (auto* s = std::get_if<Sampler>(&res)) {
          one.push_back(*s);
          list = &one;
        }
        if (!list) return fail(at + "the layout expects a sampler");
        // An array may receive fewer samplers than its count, but at least one: a count of 4 takes
        // 1 to 4. A binding without a count takes exactly one.
        if (list->size() != le.count.value_or(1) && !(le.count && list->size() <= *le.count && !list->empty()))
          return fail(at + "wrong number of samplers");
        if (!le.count && list->size() != 1) return fail(at + "the layout expects one sampler");
        pend.push_back(
            {le.binding, 0, static_cast<uint32_t>(image_infos.size()), static_cast<uint32_t>(list->size()), vt, false});
        for (auto& s : *list) {
          if (!s.valid()) return fail(at + "the sampler is invalid");
          const auto& sd = impl_of(s)->desc;
          bool comparison = sd.compare.has_value();
          // One linear filter out of the three is enough to make this a filtering sampler.
          bool filtering = sd.mag_filter == FilterMode::Linear || sd.min_filter == FilterMode::Linear ||
                           sd.mipmap_filter == FilterMode::Linear;
          switch (le.sampler.type) {
            case SamplerBindingType::Comparison:
              if (!comparison) return fail(at + "the layout expects a comparison sampler");
              break;
            // A filtering binding also accepts a sampler that does not filter, while the
            // non-filtering case below refuses one that does.
            case SamplerBindingType::Filtering:
              if (comparison) return fail(at + "a comparison sampler cannot be bound as a filtering sampler");
              break;
            case SamplerBindingType::NonFiltering:
              if (comparison) return fail(at + "a comparison sampler cannot be bound as a non-filtering sampler");
              if (filtering)
                return fail(at + "the layout expects a non-filtering sampler but sampler " + quoted(sd.label) +
                            " filters");
              break;
          }
          // The image view and layout fields are not used for a plain sampler descriptor.
          image_infos.push_back({impl_of(s)->sampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED});
          g->resources.push_back(impl_of(s));
        }
        break;
      }
      case BindingKind::Texture:
      case BindingKind::StorageTexture: {
        std::vector<TextureView> one;
        // Single views and lists are unified in the same way as samplers.
        const std::vector<TextureView>* list = std::get_if<std::vector<TextureView>>(&res);
        if (auto* v = std::get_if<TextureView>(&res)) {
          one.push_back(*v);
          list = &one;
        }
        if (!list) return fail(at + "the layout expects a texture view");
        if (!le.count && list->size() != 1) return fail(at + "the layout expects one texture view");
        if (le.count && (list->empty() || list->size() > *le.count)) return fail(at + "wrong number of texture views");
        pend.push_back(
            {le.binding, 0, static_cast<uint32_t>(image_infos.size()), static_cast<uint32_t>(list->size()), vt, false});
        for (auto& v : *list) {
          if (!v.valid()) return fail(at + "the texture view is invalid");
          const auto& vi = *impl_of(v);
          const auto& tex = *vi.texture;
          // A destroyed texture still has its image while references exist, but binding it anew is
          // an error.
          if (tex.destroyed) return fail(at + "texture " + quoted(tex.desc.label) + " is destroyed");
          const auto& finfo = format_info(vi.format);
          if (le.kind == BindingKind::Texture) {
            if (!contains(tex.desc.usage, TextureUsages::TEXTURE_BINDING))
              return fail(at + "texture " + quoted(tex.desc.label) + " lacks the TEXTURE_BINDING usage");
            if (vi.dimension != le.texture.view_dimension)
              return fail(at + "the view dimension is " + view_dim_name(vi.dimension) + " but the layout expects " +
                          view_dim_name(le.texture.view_dimension));
            if ((tex.desc.sample_count > 1) != le.texture.multisampled)
              return fail(at + (le.texture.multisampled ? "the layout expects a multisampled texture"
                                                        : "the layout expects a single-sampled texture"));
            // Which sample types the view offers.
            TextureSampleType st = finfo.sample_type;
            // Sampling the stencil aspect yields unsigned integers. This applies when the view
            // selects stencil, and also when the format has no depth to choose instead.
            if (finfo.has_stencil && (vi.aspect == TextureAspect::StencilOnly || !finfo.has_depth))
              st = TextureSampleType::Uint;
            bool filterable = contains(d.adapter->format_features[static_cast<size_t>(vi.format)].flags,
                                       TextureFormatFeatureFlags::FILTERABLE);
            // 32-bit float formats count as unfilterable by default. They become filterable when
            // the device has the feature enabled and the adapter reports support for this format;
            // both are needed.
            if (st == TextureSampleType::UnfilterableFloat && contains(d.features, Features::FLOAT32_FILTERABLE) &&
                filterable)
              st = TextureSampleType::Float;
            auto want = le.texture.sample_type;
            // A filterable float or a depth texture can also serve where the layout asks for an
            // unfilterable float. The reverse does not hold, because the shader might then filter
            // a format that cannot be filtered.
            bool ok = st == want || (st == TextureSampleType::Float && want == TextureSampleType::UnfilterableFloat) ||
                      (st == TextureSampleType::Depth && (want == TextureSampleType::UnfilterableFloat));
            if (!ok) return fail(at + "the sample type of format " + finfo.name + " does not match the layout");
            // A format with both aspects has two sample types, so the view must say which is
            // meant: DepthOnly or StencilOnly.
            if (finfo.has_depth && finfo.has_stencil && vi.aspect == TextureAspect::All)
              return fail(at + "a depth-stencil view must select one aspect to be sampled");
          } else {
            if (!contains(tex.desc.usage, TextureUsages::STORAGE_BINDING))
              return fail(at + "texture " + quoted(tex.desc.label) + " lacks the STORAGE_BINDING usage");
            // Storage access needs the exact format of the layout; unlike for sampling, no
            // conversion or related type is accepted.
            if (vi.format != le.storage_texture.format)
              return fail(at + std::string("the view format ") + finfo.name + " differs from the layout's " +
                          format_info(le.storage_texture.format).name);
            if (vi.dimension != le.storage_texture.view_dimension)
              return fail(at + "the view dimension does not match the layout");
            if (vi.mip_count != 1) return fail(at + "a storage texture view must have one mip level");
          }
          // The depth-only view exists when the main view covers two aspects, which a descriptor
          // may not do; otherwise the main view is bound.
          VkImageView iv = vi.sample_view ? vi.sample_view : vi.view;
          // The layout named here must be the one the image is in when the shader runs, which is
          // the general layout it got at creation.
          image_infos.push_back({VK_NULL_HANDLE, iv, VK_IMAGE_LAYOUT_GENERAL});
          // View and texture are both recorded: the view goes into the references of the group,
          // the texture into a list of its own.
          g->resources.push_back(impl_of(v));
          g->textures.push_back(vi.texture);
        }
        break;
      }
    }
  }

  // Each group has a pool of its own with room for one set, so destroying the group returns its
  // memory in one call and no pool is shared between threads.
  VkDescriptorPoolCreateInfo pi{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  pi.maxSets = 1;
  pi.poolSizeCount = static_cast<uint32_t>(sizes.size());
  pi.pPoolSizes = sizes.data();
  VkDescriptorPoolSize dummy{VK_DESCRIPTOR_TYPE_SAMPLER, 1};  // a pool needs one size even for an empty group
  if (sizes.empty()) {
    pi.poolSizeCount = 1;
    pi.pPoolSizes = &dummy;
  }
  // Pool and set failures are reported as out of memory and not as validation errors, because the
  // descriptor has already passed its checks.
  if (vkCreateDescriptorPool(d.dev, &pi, nullptr, &g->pool) != VK_SUCCESS) {
    g->pool = VK_NULL_HANDLE;
    g->invalid = true;
    d.report(ErrorFilter::OutOfMemory, "Bind group " + quoted(desc.label) + ": out of descriptor memory");
    return wrap<BindGroup>(g);
  }
  VkDescriptorSetAllocateInfo ai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  ai.descriptorPool = g->pool;
  ai.descriptorSetCount = 1;
  ai.pSetLayouts = &layout.layout;
  if (vkAllocateDescriptorSets(d.dev, &ai, &g->set) != VK_SUCCESS) {
    g->invalid = true;
    d.report(ErrorFilter::OutOfMemory, "Bind group " + quoted(desc.label) + ": out of descriptor memory");
    return wrap<BindGroup>(g);
  }
  // The info lists are complete now, so their addresses stay put until vkUpdateDescriptorSets has
  // read them.
  for (auto& p : pend) {
    VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    w.dstSet = g->set;
    w.dstBinding = p.binding;
    w.descriptorCount = p.count;
    w.descriptorType = p.type;
    if (p.is_buffer)
      w.pBufferInfo = &buffer_infos[p.first_buffer];
    else
      w.pImageInfo = &image_infos[p.first_image];
    writes.push_back(w);
  }
  vkUpdateDescriptorSets(d.dev, static_cast<uint32_t>(writes.size()), writes.data(), 0, nullptr);
  // Buffers are added to the general reference list as well, so that one list covers samplers,
  // views and buffers.
  for (auto& b : g->buffers) g->resources.push_back(b);
  return wrap<BindGroup>(g);
}

// ---------------------------------------------------------------- pipeline layouts

PipelineLayout Device::create_pipeline_layout(const PipelineLayoutDescriptor& desc) const {
  auto& d = *impl_of(*this);
  auto l = std::make_shared<PipelineLayoutImpl>();
  l->device = impl_of(*this);
  l->push_constants = desc.push_constant_ranges;
  auto fail = [&](std::string msg) {
    l->invalid = true;
    d.validation("Pipeline layout " + quoted(desc.label) + ": " + msg);
    return wrap<PipelineLayout>(l);
  };
  if (desc.bind_group_layouts.size() > d.limits.max_bind_groups)
    return fail(std::to_string(desc.bind_group_layouts.size()) + " bind group layouts exceed the limit " +
                std::to_string(d.limits.max_bind_groups));
  std::vector<VkDescriptorSetLayout> sets;
  for (size_t i = 0; i < desc.bind_group_layouts.size(); ++i) {
    auto& bgl = desc.bind_group_layouts[i];
    if (!bgl.valid()) return fail("bind group layout " + std::to_string(i) + " is invalid");
    // The references keep the descriptor set layouts alive for as long as the pipeline layout
    // exists.
    l->groups.push_back(impl_of(bgl));
    sets.push_back(impl_of(bgl)->layout);
  }
  std::vector<VkPushConstantRange> ranges;
  for (auto& r : desc.push_constant_ranges) {
    if (!contains(d.features, Features::PUSH_CONSTANTS)) return fail("push constants need the PUSH_CONSTANTS feature");
    // Refusing start >= end rules out empty ranges and keeps the size below from wrapping. A range
    // 16..32 becomes offset 16 and size 16, and both ends must be multiples of 4, as Vulkan
    // requires.
    if (r.end > d.limits.max_push_constant_size || r.start >= r.end || r.start % 4 || r.end % 4)
      return fail("push constant range " + std::to_string(r.start) + ".." + std::to_string(r.end) + " is invalid");
    ranges.push_back({vk_stages(r.stages), r.start, r.end - r.start});
  }
  VkPipelineLayoutCreateInfo ci{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  ci.setLayoutCount = static_cast<uint32_t>(sets.size());
  ci.pSetLayouts = sets.data();
  ci.pushConstantRangeCount = static_cast<uint32_t>(ranges.size());
  ci.pPushConstantRanges = ranges.data();
  if (vkCreatePipelineLayout(d.dev, &ci, nullptr, &l->layout) != VK_SUCCESS) {
    l->layout = VK_NULL_HANDLE;
    return fail("creation failed");
  }
  return wrap<PipelineLayout>(l);
}

// ---------------------------------------------------------------- shader modules

ShaderModule Device::create_shader_module(const ShaderModuleDescriptor& desc) const {
  auto& d = *impl_of(*this);
  auto m = std::make_shared<ShaderModuleImpl>();
  m->device = impl_of(*this);
  m->label = desc.label;
  // The test for empty code comes first, so the first word is not read when there is none. A
  // module stored in the other byte order has a different first word and is refused too.
  if (desc.spirv.empty() || desc.spirv[0] != 0x07230203u) {
    m->invalid = true;
    d.validation("Shader module " + quoted(desc.label) + ": the code is not SPIR-V (bad magic number)");
    return wrap<ShaderModule>(m);
  }
  VkShaderModuleCreateInfo ci{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  // Vulkan counts the code in bytes and the span counts 32-bit words, so 100 words are 400 bytes.
  ci.codeSize = desc.spirv.size() * 4;
  ci.pCode = desc.spirv.data();
  if (vkCreateShaderModule(d.dev, &ci, nullptr, &m->module) != VK_SUCCESS) {
    m->module = VK_NULL_HANDLE;
    m->invalid = true;
    d.validation("Shader module " + quoted(desc.label) + ": the driver refused the SPIR-V");
  }
  return wrap<ShaderModule>(m);
}

// Stores the IR without translating it, since the stage and entry point are not known yet. Errors
// in the shader itself therefore appear when a pipeline is created from it. The pointer is shared,
// so the IR stays alive with the module.
ShaderModule Device::create_shader_module_ir(std::string label, std::shared_ptr<const void> module) const {
  auto m = std::make_shared<ShaderModuleImpl>();
  m->device = impl_of(*this);
  m->label = std::move(label);
  m->ir = std::move(module);
  if (!m->ir) {
    m->invalid = true;
    impl_of(*this)->validation("Shader module " + quoted(m->label) + ": no IR module given");
  }
  return wrap<ShaderModule>(m);
}

namespace {

// The module for one stage: the SPIR-V module, or a fresh translation of the IR module
// (returned in `temp`, destroyed by the caller).
std::optional<std::string> stage_module(DeviceImpl& d, const ShaderModule& sm, ShaderStage stage,
                                        const std::string& entry, VkShaderModule& out, VkShaderModule& temp) {
  if (!sm.valid()) return std::string("the shader module is invalid");
  // A SPIR-V module is handed out directly and temp stays null. The caller must not destroy out in
  // this case, as it belongs to the shader module; temp alone is the caller's to free.
  if (impl_of(sm)->module) {
    out = impl_of(sm)->module;
    return std::nullopt;
  }
  // The translator is copied so that the lock is not held during the translation. Several
  // pipelines can then be built at the same time, and the translator must be able to cope with
  // parallel calls.
  IrTranslator tr;
  {
    std::lock_guard lk(g_translator_mutex);
    tr = g_translator;
  }
  // An empty function object means nothing was installed; calling it would throw.
  if (!tr) return std::string("no shader translator is installed for IR modules");
  // The result is not cached: each pipeline creation translates again for its stage and entry
  // point.
  auto r = tr(impl_of(sm)->ir.get(), stage, entry);
  if (r.is_err()) return "shader translation failed: " + r.error().message;
  auto& words = r.value();
  VkShaderModuleCreateInfo ci{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  ci.codeSize = words.size() * 4;
  ci.pCode = words.data();
  if (vkCreateShaderModule(d.dev, &ci, nullptr, &temp) != VK_SUCCESS) {
    temp = VK_NULL_HANDLE;
    return std::string("the driver refused the translated SPIR-V");
  }
  out = temp;
  return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------- render pipelines

RenderPipeline Device::create_render_pipeline(const RenderPipelineDescriptor& desc) const {
  auto& d = *impl_of(*this);
  const auto& a = *d.adapter;
  auto p = std::make_shared<RenderPipelineImpl>();
  p->device = impl_of(*this);
  p->layout = impl_of(desc.layout);
  // Slot 0 is for the vertex stage and slot 1 for the fragment stage. They stay null for SPIR-V
  // modules, so cleanup destroys just what was translated for this pipeline.
  VkShaderModule temps[2] = {VK_NULL_HANDLE, VK_NULL_HANDLE};
  auto cleanup = [&] {
    for (auto t : temps)
      if (t) vkDestroyShaderModule(d.dev, t, nullptr);
  };
  auto fail = [&](std::string msg) {
    cleanup();
    p->invalid = true;
    d.validation("Render pipeline " + quoted(desc.label) + ": " + msg);
    return wrap<RenderPipeline>(p);
  };
  if (!desc.layout.valid()) return fail("the pipeline layout is missing or invalid");

  // Vertex input.
  if (desc.vertex.buffers.size() > d.limits.max_vertex_buffers)
    return fail(std::to_string(desc.vertex.buffers.size()) + " vertex buffers exceed the limit " +
                std::to_string(d.limits.max_vertex_buffers));
  std::vector<VkVertexInputBindingDescription> vbind;
  std::vector<VkVertexInputAttributeDescription> vattr;
  // Declared outside the loop because shader locations must be unique across all buffers, not
  // within one.
  std::vector<uint32_t> locations;
  for (uint32_t i = 0; i < desc.vertex.buffers.size(); ++i) {
    const auto& vb = desc.vertex.buffers[i];
    std::string at = "vertex buffer " + std::to_string(i) + ": ";
    if (vb.array_stride > d.limits.max_vertex_buffer_array_stride) return fail(at + "the stride exceeds the limit");
    if (vb.array_stride % 4)
      return fail(at + "the stride " + std::to_string(vb.array_stride) + " is not a multiple of 4");
    // The furthest byte that the attributes of this buffer reach within one element. Float32x3 at
    // offset 0 and Unorm8x4 at offset 12 end at 12 and 16, so it is 16, even if the stride is
    // larger.
    uint64_t extent = 0;
    for (auto& at2 : vb.attributes) {
      uint64_t end = at2.offset + vertex_format_size(at2.format);
      // A stride of 0 means that each element reads the same bytes, so there is no stride to stay
      // within.
      if (vb.array_stride && end > vb.array_stride)
        return fail(at + "attribute at location " + std::to_string(at2.shader_location) + " extends past the stride");
      // Offsets align to the size of the format, but to no more than 4: Uint8x2 needs a multiple
      // of 2, Float32x3 a multiple of 4.
      if (at2.offset % std::min<uint32_t>(4, vertex_format_size(at2.format)))
        return fail(at + "attribute offset " + std::to_string(at2.offset) + " is misaligned");
      if (at2.shader_location >= d.limits.max_vertex_attributes) return fail(at + "shader location out of range");
      if (std::find(locations.begin(), locations.end(), at2.shader_location) != locations.end())
        return fail(at + "shader location " + std::to_string(at2.shader_location) + " is used twice");
      locations.push_back(at2.shader_location);
      extent = std::max(extent, end);
      vattr.push_back({at2.shader_location, i, vk_vertex_format(at2.format), static_cast<uint32_t>(at2.offset)});
    }
    // One value per buffer slot, also for a slot without attributes, where it is 0, so the list
    // can be indexed by slot.
    p->vertex_extent.push_back(extent);
    vbind.push_back(
        {i, static_cast<uint32_t>(vb.array_stride),
         vb.step_mode == VertexStepMode::Instance ? VK_VERTEX_INPUT_RATE_INSTANCE : VK_VERTEX_INPUT_RATE_VERTEX});
  }
  p->vertex_buffers = desc.vertex.buffers;
  VkPipelineVertexInputStateCreateInfo vi{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  vi.vertexBindingDescriptionCount = static_cast<uint32_t>(vbind.size());
  vi.pVertexBindingDescriptions = vbind.data();
  vi.vertexAttributeDescriptionCount = static_cast<uint32_t>(vattr.size());
  vi.pVertexAttributeDescriptions = vattr.data();

  // Primitive state.
  const auto& prim = desc.primitive;
  // The strip index format states which index value restarts a strip, so it has no meaning for
  // lists. draw_indexed compares it with the format of the bound index buffer.
  bool strip = prim.topology == PrimitiveTopology::LineStrip || prim.topology == PrimitiveTopology::TriangleStrip;
  if (prim.strip_index_format && !strip) return fail("a strip index format needs a strip topology");
  p->strip_index_format = prim.strip_index_format;
  if (prim.polygon_mode == PolygonMode::Line && !contains(d.features, Features::POLYGON_MODE_LINE))
    return fail("line polygon mode needs the POLYGON_MODE_LINE feature");
  if (prim.polygon_mode == PolygonMode::Point && !contains(d.features, Features::POLYGON_MODE_POINT))
    return fail("point polygon mode needs the POLYGON_MODE_POINT feature");
  if (prim.unclipped_depth && !contains(d.features, Features::DEPTH_CLIP_CONTROL))
    return fail("unclipped depth needs the DEPTH_CLIP_CONTROL feature");
  if (prim.conservative) return fail("conservative rasterisation is not supported");
  VkPipelineInputAssemblyStateCreateInfo ia{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  // Looked up by the number of the topology, so the order here has to follow PrimitiveTopology.
  static const VkPrimitiveTopology topo[] = {VK_PRIMITIVE_TOPOLOGY_POINT_LIST, VK_PRIMITIVE_TOPOLOGY_LINE_LIST,
                                             VK_PRIMITIVE_TOPOLOGY_LINE_STRIP, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
                                             VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP};
  ia.topology = topo[static_cast<int>(prim.topology)];
  ia.primitiveRestartEnable = strip ? VK_TRUE : VK_FALSE;  // WebGPU always restarts strips
  VkPipelineRasterizationStateCreateInfo rs{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  // Turning depth clamping on in Vulkan also turns clipping against the near and far planes off,
  // which is what unclipped depth asks for.
  rs.depthClampEnable = prim.unclipped_depth ? VK_TRUE : VK_FALSE;
  rs.polygonMode = prim.polygon_mode == PolygonMode::Fill   ? VK_POLYGON_MODE_FILL
                   : prim.polygon_mode == PolygonMode::Line ? VK_POLYGON_MODE_LINE
                                                            : VK_POLYGON_MODE_POINT;
  rs.cullMode = !prim.cull_mode                  ? VK_CULL_MODE_NONE
                : *prim.cull_mode == Face::Front ? VK_CULL_MODE_FRONT_BIT
                                                 : VK_CULL_MODE_BACK_BIT;
  // Viewports are flipped (clip space y up, as in WebGPU), which keeps the winding as named.
  rs.frontFace = prim.front_face == FrontFace::Ccw ? VK_FRONT_FACE_COUNTER_CLOCKWISE : VK_FRONT_FACE_CLOCKWISE;
  rs.lineWidth = 1.0f;

  // Depth-stencil.
  VkPipelineDepthStencilStateCreateInfo ds{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
  VkFormat depth_vk = VK_FORMAT_UNDEFINED, stencil_vk = VK_FORMAT_UNDEFINED;
  if (desc.depth_stencil) {
    const auto& dss = *desc.depth_stencil;
    const auto& finfo = format_info(dss.format);
    if (!finfo.has_depth && !finfo.has_stencil)
      return fail(std::string("format ") + finfo.name + " is not a depth-stencil format");
    if (!contains(a.format_features[static_cast<size_t>(dss.format)].allowed_usages, TextureUsages::RENDER_ATTACHMENT))
      return fail(std::string("depth format ") + finfo.name + " is not renderable on this device");
    // A format with stencil alone can be used only with depth writes off and a comparison that
    // always passes.
    if ((dss.depth_write_enabled || dss.depth_compare != CompareFunction::Always) && !finfo.has_depth)
      return fail(std::string("format ") + finfo.name + " has no depth aspect to test or write");
    p->depth_format = dss.format;
    VkFormat vf = vk_format(a, dss.format);
    VkImageAspectFlags asp = vk_full_aspects(vf);
    // Set by the aspects of the Vulkan format, so a combined format fills both even if the WebGPU
    // format has one. begin_render_pass attaches both aspects by the same rule, and Vulkan
    // requires pipeline and pass formats to match.
    if (asp & VK_IMAGE_ASPECT_DEPTH_BIT) depth_vk = vf;
    if (asp & VK_IMAGE_ASPECT_STENCIL_BIT) stencil_vk = vf;
    // The test stays on even when the comparison always passes, because Vulkan writes no depth
    // while the test is off.
    ds.depthTestEnable = finfo.has_depth ? VK_TRUE : VK_FALSE;
    ds.depthWriteEnable = dss.depth_write_enabled ? VK_TRUE : VK_FALSE;
    ds.depthCompareOp = vk_compare(dss.depth_compare);
    // Stencil is enabled when it can have an effect: a comparison that may fail, or an operation
    // that changes the value. With Always and Keep on both faces it stays off.
    bool stencil_used =
        finfo.has_stencil &&
        (dss.stencil.front.compare != CompareFunction::Always || dss.stencil.back.compare != CompareFunction::Always ||
         stencil_face_writes(dss.stencil.front) || stencil_face_writes(dss.stencil.back));
    ds.stencilTestEnable = stencil_used ? VK_TRUE : VK_FALSE;
    ds.front = vk_stencil_face(dss.stencil.front, dss.stencil);
    ds.back = vk_stencil_face(dss.stencil.back, dss.stencil);
    p->writes_depth = dss.depth_write_enabled;
    // Stricter than stencil_used, since a pipeline that merely compares is allowed in a pass with
    // read-only stencil. A write mask of 0 also counts as not writing.
    p->writes_stencil = stencil_used && dss.stencil.write_mask != 0 &&
                        (stencil_face_writes(dss.stencil.front) || stencil_face_writes(dss.stencil.back));
    if (dss.bias.constant != 0 || dss.bias.slope_scale != 0.0f) {
      rs.depthBiasEnable = VK_TRUE;
      rs.depthBiasConstantFactor = static_cast<float>(dss.bias.constant);
      rs.depthBiasSlopeFactor = dss.bias.slope_scale;
      // A bias clamp other than 0 is an optional Vulkan feature, so without it the bias is applied
      // unclamped.
      rs.depthBiasClamp = a.core.depthBiasClamp ? dss.bias.clamp : 0.0f;
    }
  }

  // Multisampling.
  const auto& ms = desc.multisample;
  p->sample_count = ms.count;
  if (ms.count != 1 && ms.count != 2 && ms.count != 4 && ms.count != 8 && ms.count != 16)
    return fail("sample count " + std::to_string(ms.count) + " is invalid");
  // Vulkan takes the mask in words of 32 samples. As at most 16 samples are allowed, one word is
  // enough and higher bits are cut off.
  VkSampleMask mask = static_cast<VkSampleMask>(ms.mask & 0xFFFFFFFFu);
  VkPipelineMultisampleStateCreateInfo mss{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  mss.rasterizationSamples = static_cast<VkSampleCountFlagBits>(ms.count);
  mss.pSampleMask = &mask;
  mss.alphaToCoverageEnable = ms.alpha_to_coverage_enabled ? VK_TRUE : VK_FALSE;

  // Colour targets.
  std::vector<VkFormat> color_vk;
  std::vector<VkPipelineColorBlendAttachmentState> blends;
  if (desc.fragment) {
    if (desc.fragment->targets.size() > d.limits.max_color_attachments) return fail("too many colour targets");
    for (size_t i = 0; i < desc.fragment->targets.size(); ++i) {
      const auto& t = desc.fragment->targets[i];
      VkPipelineColorBlendAttachmentState b{};
      // An empty target keeps its slot with an undefined format and a zero write mask, so the
      // targets behind it keep their index, which is the output location in the shader.
      if (!t) {
        p->color_formats.push_back(std::nullopt);
        color_vk.push_back(VK_FORMAT_UNDEFINED);
        blends.push_back(b);
        continue;
      }
      std::string at = "colour target " + std::to_string(i) + ": ";
      const auto& finfo = format_info(t->format);
      const auto& ff = a.format_features[static_cast<size_t>(t->format)];
      // The format must be a colour format that this adapter can render to; blending and
      // multisampling are further abilities that are checked when asked for.
      if (finfo.has_depth || finfo.has_stencil || !contains(ff.allowed_usages, TextureUsages::RENDER_ATTACHMENT))
        return fail(at + "format " + finfo.name + " is not a renderable colour format");
      if (ms.count > 1 && !ff.sample_count_supported(ms.count))
        return fail(at + "format " + finfo.name + " does not support " + std::to_string(ms.count) + " samples");
      if (t->blend && !contains(ff.flags, TextureFormatFeatureFlags::BLENDABLE))
        return fail(at + "format " + finfo.name + " is not blendable");
      if (!contains(ColorWrites::ALL, t->write_mask)) return fail(at + "the write mask has unknown bits");
      p->color_formats.push_back(t->format);
      color_vk.push_back(vk_format(a, t->format));
      if (t->blend) {
        b.blendEnable = VK_TRUE;
        b.srcColorBlendFactor = vk_blend(t->blend->color.src_factor);
        b.dstColorBlendFactor = vk_blend(t->blend->color.dst_factor);
        b.colorBlendOp = vk_blend_op(t->blend->color.operation);
        b.srcAlphaBlendFactor = vk_blend(t->blend->alpha.src_factor);
        b.dstAlphaBlendFactor = vk_blend(t->blend->alpha.dst_factor);
        b.alphaBlendOp = vk_blend_op(t->blend->alpha.operation);
        // Colour and alpha are checked separately, since each has an operation and factors of its
        // own.
        for (auto* c : {&t->blend->color, &t->blend->alpha})
          if ((c->operation == BlendOperation::Min || c->operation == BlendOperation::Max) &&
              (c->src_factor != BlendFactor::One || c->dst_factor != BlendFactor::One))
            return fail(at + "min and max blend operations need factors One");
      }
      b.colorWriteMask = bits(t->write_mask);  // same bit order as Vulkan
      blends.push_back(b);
    }
  }
  // Empty slots do not count here: a pipeline with neither a real colour target nor depth-stencil
  // state would have nothing to write to.
  if (!desc.depth_stencil &&
      std::none_of(p->color_formats.begin(), p->color_formats.end(), [](auto& f) { return f.has_value(); }))
    return fail("a pipeline needs at least one colour target or a depth-stencil state");
  VkPipelineColorBlendStateCreateInfo cb{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  cb.attachmentCount = static_cast<uint32_t>(blends.size());
  cb.pAttachments = blends.data();

  // Stages.
  std::vector<VkPipelineShaderStageCreateInfo> stages;
  VkShaderModule vmod = VK_NULL_HANDLE, fmod = VK_NULL_HANDLE;
  // Translation is left until the state checks are done, as it is the costly step and its result
  // has to be freed again on failure.
  if (auto err = stage_module(d, desc.vertex.module, ShaderStage::Vertex, desc.vertex.entry_point, vmod, temps[0]))
    return fail("vertex stage: " + *err);
  stages.push_back({VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_VERTEX_BIT, vmod,
                    desc.vertex.entry_point.c_str(), nullptr});
  // Without a fragment stage the pipeline can still write depth and stencil.
  if (desc.fragment) {
    if (auto err =
            stage_module(d, desc.fragment->module, ShaderStage::Fragment, desc.fragment->entry_point, fmod, temps[1]))
      return fail("fragment stage: " + *err);
    stages.push_back({VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_FRAGMENT_BIT,
                      fmod, desc.fragment->entry_point.c_str(), nullptr});
  }

  // The counts are fixed here while the values are dynamic. begin_render_pass sets all four
  // dynamic states, so a pipeline can be bound without setting them again.
  VkPipelineViewportStateCreateInfo vp{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  vp.viewportCount = 1;
  vp.scissorCount = 1;
  VkDynamicState dyn[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR, VK_DYNAMIC_STATE_BLEND_CONSTANTS,
                          VK_DYNAMIC_STATE_STENCIL_REFERENCE};
  VkPipelineDynamicStateCreateInfo dy{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  dy.dynamicStateCount = 4;
  dy.pDynamicStates = dyn;

  VkPipelineRenderingCreateInfo ri{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
  ri.colorAttachmentCount = static_cast<uint32_t>(color_vk.size());
  ri.pColorAttachmentFormats = color_vk.data();
  ri.depthAttachmentFormat = depth_vk;
  ri.stencilAttachmentFormat = stencil_vk;

  // The attachment formats are chained in through pNext, as dynamic rendering uses no render pass
  // object.
  VkGraphicsPipelineCreateInfo ci{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO, &ri};
  ci.stageCount = static_cast<uint32_t>(stages.size());
  ci.pStages = stages.data();
  ci.pVertexInputState = &vi;
  ci.pInputAssemblyState = &ia;
  ci.pViewportState = &vp;
  ci.pRasterizationState = &rs;
  ci.pMultisampleState = &mss;
  ci.pDepthStencilState = desc.depth_stencil ? &ds : nullptr;
  ci.pColorBlendState = &cb;
  ci.pDynamicState = &dy;
  ci.layout = impl_of(desc.layout)->layout;
  VkResult r = vkCreateGraphicsPipelines(d.dev, d.cache, 1, &ci, nullptr, &p->pipeline);
  // Vulkan no longer needs the shader modules once the call has returned, whether it succeeded or
  // not. The failure branch below does not use fail, which would run cleanup again and destroy the
  // same modules twice.
  cleanup();
  if (r != VK_SUCCESS) {
    p->pipeline = VK_NULL_HANDLE;
    p->invalid = true;
    // Reported as an internal error and not as a validation error, since the descriptor has passed
    // the checks above.
    d.report(ErrorFilter::Internal,
             "Render pipeline " + quoted(desc.label) + ": the driver failed to build it (" + vk_result_name(r) + ")");
    return wrap<RenderPipeline>(p);
  }
  d.set_name(VK_OBJECT_TYPE_PIPELINE, reinterpret_cast<uint64_t>(p->pipeline), desc.label);
  return wrap<RenderPipeline>(p);
}

ComputePipeline Device::create_compute_pipeline(const ComputePipelineDescriptor& desc) const {
  auto& d = *impl_of(*this);
  auto p = std::make_shared<ComputePipelineImpl>();
  p->device = impl_of(*this);
  p->layout = impl_of(desc.layout);
  VkShaderModule temp = VK_NULL_HANDLE, mod = VK_NULL_HANDLE;
  // Also frees a translated module. It must not be used after the module is destroyed below, so
  // the driver failure sets its fields by hand.
  auto fail = [&](std::string msg) {
    if (temp) vkDestroyShaderModule(d.dev, temp, nullptr);
    p->invalid = true;
    d.validation("Compute pipeline " + quoted(desc.label) + ": " + msg);
    return wrap<ComputePipeline>(p);
  };
  if (!desc.layout.valid()) return fail("the pipeline layout is missing or invalid");
  // With a SPIR-V module temp stays null and mod belongs to the shader module, which outlives this
  // call.
  if (auto err = stage_module(d, desc.compute.module, ShaderStage::Compute, desc.compute.entry_point, mod, temp))
    return fail(*err);
  VkComputePipelineCreateInfo ci{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
  ci.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO,
              nullptr,
              0,
              VK_SHADER_STAGE_COMPUTE_BIT,
              mod,
              desc.compute.entry_point.c_str(),
              nullptr};
  ci.layout = impl_of(desc.layout)->layout;
  VkResult r = vkCreateComputePipelines(d.dev, d.cache, 1, &ci, nullptr, &p->pipeline);
  // Destroyed before the result is looked at, so success and failure share the same cleanup.
  if (temp) vkDestroyShaderModule(d.dev, temp, nullptr);
  if (r != VK_SUCCESS) {
    p->pipeline = VK_NULL_HANDLE;
    p->invalid = true;
    d.report(ErrorFilter::Internal,
             "Compute pipeline " + quoted(desc.label) + ": the driver failed to build it (" + vk_result_name(r) + ")");
  }
  return wrap<ComputePipeline>(p);
}

// ---------------------------------------------------------------- query sets

QuerySet Device::create_query_set(const QuerySetDescriptor& desc) const {
  auto& d = *impl_of(*this);
  auto q = std::make_shared<QuerySetImpl>();
  q->device = impl_of(*this);
  q->desc = desc;
  auto fail = [&](std::string msg) {
    q->invalid = true;
    d.validation("Query set " + quoted(desc.label) + ": " + msg);
    return wrap<QuerySet>(q);
  };
  if (desc.count == 0 || desc.count > 4096)
    return fail("count " + std::to_string(desc.count) + " is out of range 1..4096");
  if (desc.type == QueryType::Timestamp && !contains(d.features, Features::TIMESTAMP_QUERY))
    return fail("timestamp queries need the TIMESTAMP_QUERY feature");
  // Refused by name, so that the choice between two Vulkan query types below does not treat it as
  // an occlusion query.
  if (desc.type == QueryType::PipelineStatistics) return fail("pipeline statistics queries are not supported");
  VkQueryPoolCreateInfo ci{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
  ci.queryType = desc.type == QueryType::Timestamp ? VK_QUERY_TYPE_TIMESTAMP : VK_QUERY_TYPE_OCCLUSION;
  ci.queryCount = desc.count;
  if (vkCreateQueryPool(d.dev, &ci, nullptr, &q->pool) != VK_SUCCESS) {
    q->pool = VK_NULL_HANDLE;
    // The pool was set to null just before, so the destructor does not try to destroy it.
    return fail("creation failed");
  }
  // Queries must be reset before first use; resolving unwritten ones then gives zeros.
  std::lock_guard lk(d.queue_mutex);
  vkCmdResetQueryPool(d.pending_cmd(), q->pool, 0, desc.count);
  // The reset is still waiting to be submitted when this returns, so the set is kept alive for it
  // even if the caller drops the handle at once.
  d.pending_refs.push_back(q);
  return wrap<QuerySet>(q);
}

}  // namespace gpu
