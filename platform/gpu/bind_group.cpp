// Bind group layouts and bind groups.

#include <algorithm>
#include <cstring>

#include "gpu/internal.hpp"

namespace gpu {

using namespace detail;

BindGroupLayoutImpl::~BindGroupLayoutImpl() {
  if (layout) vkDestroyDescriptorSetLayout(device->dev, layout, nullptr);
}
BindGroupImpl::~BindGroupImpl() {
  if (pool) vkDestroyDescriptorPool(device->dev, pool, nullptr);
}

// ---------------------------------------------------------------- bind group layouts

namespace {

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
  return s + ":" + std::to_string(e.count.value_or(0)) + ";";
}

}  // namespace

BindGroupLayout Device::create_bind_group_layout(const BindGroupLayoutDescriptor& desc) const {
  auto& d = *impl_of(*this);
  auto l = std::make_shared<BindGroupLayoutImpl>();
  l->device = impl_of(*this);
  l->entries = desc.entries;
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
    if (i > 0 && l->entries[i - 1].binding == e.binding) return fail(at + "declared twice");
    if (!contains(ShaderStages::VERTEX | ShaderStages::FRAGMENT | ShaderStages::COMPUTE, e.visibility))
      return fail(at + "visibility has unknown stages");
    if (e.count) {
      if (!contains(d.features, Features::TEXTURE_BINDING_ARRAY))
        return fail(at + "binding arrays need the TEXTURE_BINDING_ARRAY feature");
      if (*e.count == 0) return fail(at + "a binding array cannot be empty");
    }
    if (e.kind == BindingKind::Buffer && e.buffer.has_dynamic_offset) {
      (e.buffer.type == BufferBindingType::Uniform ? dyn_uniform : dyn_storage)++;
      l->dynamic_count++;
    }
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
    if (e.kind == BindingKind::Texture && e.texture.multisampled && e.texture.sample_type == TextureSampleType::Float)
      return fail(at + "multisampled textures cannot have a filterable float sample type");
    VkDescriptorSetLayoutBinding b{};
    b.binding = e.binding;
    b.descriptorType = descriptor_type(e);
    b.descriptorCount = e.count.value_or(1);
    b.stageFlags = vk_stages(e.visibility);
    bindings.push_back(b);
    l->signature += entry_signature(e);
  }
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
  if (desc.entries.size() != layout.entries.size())
    return fail("it has " + std::to_string(desc.entries.size()) + " entries but its layout has " +
                std::to_string(layout.entries.size()));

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
  struct Pending {
    uint32_t binding, first_buffer, first_image, count;
    VkDescriptorType type;
    bool is_buffer;
  };
  std::vector<Pending> pend;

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
        if (bb->offset % align)
          return fail(at + "offset " + std::to_string(bb->offset) + " is not a multiple of " + std::to_string(align));
        if (bb->offset > buf.size)
          return fail(at + "offset " + std::to_string(bb->offset) + " is beyond the end of buffer " +
                      quoted(buf.label));
        uint64_t size = bb->size.value_or(buf.size - bb->offset);
        if (size == 0) return fail(at + "the binding size is zero");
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
        if (le.buffer.has_dynamic_offset) g->dynamic.push_back({bb->offset, size, buf.size, !uniform});
        g->buffers.push_back(impl_of(bb->buffer));
        break;
      }
      case BindingKind::Sampler: {
        std::vector<Sampler> one;
        const std::vector<Sampler>* list = std::get_if<std::vector<Sampler>>(&res);
        if (auto* s = std::get_if<Sampler>(&res)) {
          one.push_back(*s);
          list = &one;
        }
        if (!list) return fail(at + "the layout expects a sampler");
        if (list->size() != le.count.value_or(1) && !(le.count && list->size() <= *le.count && !list->empty()))
          return fail(at + "wrong number of samplers");
        if (!le.count && list->size() != 1) return fail(at + "the layout expects one sampler");
        pend.push_back(
            {le.binding, 0, static_cast<uint32_t>(image_infos.size()), static_cast<uint32_t>(list->size()), vt, false});
        for (auto& s : *list) {
          if (!s.valid()) return fail(at + "the sampler is invalid");
          const auto& sd = impl_of(s)->desc;
          bool comparison = sd.compare.has_value();
          bool filtering = sd.mag_filter == FilterMode::Linear || sd.min_filter == FilterMode::Linear ||
                           sd.mipmap_filter == FilterMode::Linear;
          switch (le.sampler.type) {
            case SamplerBindingType::Comparison:
              if (!comparison) return fail(at + "the layout expects a comparison sampler");
              break;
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
          image_infos.push_back({impl_of(s)->sampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED});
          g->resources.push_back(impl_of(s));
        }
        break;
      }
      case BindingKind::Texture:
      case BindingKind::StorageTexture: {
        std::vector<TextureView> one;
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
            if (finfo.has_stencil && (vi.aspect == TextureAspect::StencilOnly || !finfo.has_depth))
              st = TextureSampleType::Uint;
            bool filterable = contains(d.adapter->format_features[static_cast<size_t>(vi.format)].flags,
                                       TextureFormatFeatureFlags::FILTERABLE);
            if (st == TextureSampleType::UnfilterableFloat && contains(d.features, Features::FLOAT32_FILTERABLE) &&
                filterable)
              st = TextureSampleType::Float;
            auto want = le.texture.sample_type;
            bool ok = st == want || (st == TextureSampleType::Float && want == TextureSampleType::UnfilterableFloat) ||
                      (st == TextureSampleType::Depth && (want == TextureSampleType::UnfilterableFloat));
            if (!ok) return fail(at + "the sample type of format " + finfo.name + " does not match the layout");
            if (finfo.has_depth && finfo.has_stencil && vi.aspect == TextureAspect::All)
              return fail(at + "a depth-stencil view must select one aspect to be sampled");
          } else {
            if (!contains(tex.desc.usage, TextureUsages::STORAGE_BINDING))
              return fail(at + "texture " + quoted(tex.desc.label) + " lacks the STORAGE_BINDING usage");
            if (vi.format != le.storage_texture.format)
              return fail(at + std::string("the view format ") + finfo.name + " differs from the layout's " +
                          format_info(le.storage_texture.format).name);
            if (vi.dimension != le.storage_texture.view_dimension)
              return fail(at + "the view dimension does not match the layout");
            if (vi.mip_count != 1) return fail(at + "a storage texture view must have one mip level");
          }
          VkImageView iv = vi.sample_view ? vi.sample_view : vi.view;
          image_infos.push_back({VK_NULL_HANDLE, iv, VK_IMAGE_LAYOUT_GENERAL});
          g->resources.push_back(impl_of(v));
          g->textures.push_back(vi.texture);
        }
        break;
      }
    }
  }

  VkDescriptorPoolCreateInfo pi{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  pi.maxSets = 1;
  pi.poolSizeCount = static_cast<uint32_t>(sizes.size());
  pi.pPoolSizes = sizes.data();
  VkDescriptorPoolSize dummy{VK_DESCRIPTOR_TYPE_SAMPLER, 1};  // a pool needs one size even for an empty group
  if (sizes.empty()) {
    pi.poolSizeCount = 1;
    pi.pPoolSizes = &dummy;
  }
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
  for (auto& b : g->buffers) g->resources.push_back(b);
  return wrap<BindGroup>(g);
}

}  // namespace gpu
