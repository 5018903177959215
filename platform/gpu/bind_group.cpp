// Bind group layouts and bind groups.

#include <algorithm>
#include <cstring>

#include "gpu/internal.hpp"

namespace gpu {

using namespace detail;

// The Vulkan layout is missing when validation or creation failed, and then there is nothing to
// destroy. It is destroyed through the device this object refers to, which must still exist at
// this point.
BindGroupLayoutImpl::~BindGroupLayoutImpl() {
  report_release(stats::ObjectKind::BindGroupLayout);
  if (layout) vkDestroyDescriptorSetLayout(device->dev, layout, nullptr);
}
// A bind group that failed before its set was allocated has no pool and gives nothing back.
// Otherwise the set is returned with the same counts it was allocated with, so counts must not
// change in between.
BindGroupImpl::~BindGroupImpl() {
  report_release(stats::ObjectKind::BindGroup);
  if (allocation.pool) device->free_set(allocation, counts);
}

// ---------------------------------------------------------------- bind group layouts

namespace {

// The layout, the descriptor counts and the descriptor writes all take their type from here. They
// must agree, because Vulkan rejects a write whose type differs from the one in the layout.
VkDescriptorType descriptor_type(const BindGroupLayoutEntry& e) {
  switch (e.kind) {
    case BindingKind::Buffer:
      if (e.buffer.type == BufferBindingType::Uniform)
        return e.buffer.has_dynamic_offset ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC
                                           : VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
      // Whatever is not a uniform buffer lands here, read-only storage included; Vulkan has no
      // separate descriptor type for that.
      return e.buffer.has_dynamic_offset ? VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC
                                         : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    case BindingKind::Sampler: return VK_DESCRIPTOR_TYPE_SAMPLER;
    case BindingKind::Texture: return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    case BindingKind::StorageTexture: return VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
  }
  // Reached just for a kind outside the enum, as the cases above all return.
  return VK_DESCRIPTOR_TYPE_SAMPLER;
}

// Writes down what defines an entry, so that layouts with the same entries get the same text;
// labels are left out. An entry at binding 0 with visibility 1, kind 0, buffer type 0, no dynamic
// offset, minimum size 64 and no count becomes "0:1:0:0,0,64:0;".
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
  // A missing count is written as 0, which keeps a plain binding apart from an array of one. The
  // closing semicolon separates entries when the texts are joined.
  return s + ":" + std::to_string(e.count.value_or(0)) + ";";
}

// What the validation rules see of a bind group's entries.
std::vector<validation::BindingFacts> binding_facts(const std::vector<BindGroupEntry>& entries) {
  using Kind = validation::BindingFacts::Kind;
  // Gives one record per entry in the caller's order. A single sampler or view becomes a list of
  // one, so the rules need not treat single resources and arrays differently.
  std::vector<validation::BindingFacts> out;
  out.reserve(entries.size());
  for (const auto& e : entries) {
    auto& f = out.emplace_back();
    f.binding = e.binding;
    // An invalid sampler becomes an empty optional instead of being dropped, so the later samplers
    // of an array keep their positions.
    auto sampler = [](const Sampler& s) -> std::optional<validation::SamplerFacts> {
      if (!s.valid()) return std::nullopt;
      const auto& sd = impl_of(s)->desc;
      // One linear filter among magnification, minification and mipmaps is enough to count as a
      // filtering sampler.
      return validation::SamplerFacts{sd.label, sd.compare.has_value(),
                                      sd.mag_filter == FilterMode::Linear || sd.min_filter == FilterMode::Linear ||
                                          sd.mipmap_filter == FilterMode::Linear};
    };
    if (auto* bb = std::get_if<BufferBinding>(&e.resource)) {
      f.kind = Kind::Buffer;
      f.buffer = buffer_facts(bb->buffer);
      f.offset = bb->offset;
      f.size = bb->size;
    } else if (auto* s = std::get_if<Sampler>(&e.resource)) {
      f.kind = Kind::Samplers;
      f.samplers.push_back(sampler(*s));
    } else if (auto* ss = std::get_if<std::vector<Sampler>>(&e.resource)) {
      f.kind = Kind::Samplers;
      for (auto& x : *ss) f.samplers.push_back(sampler(x));
    } else if (auto* v = std::get_if<TextureView>(&e.resource)) {
      f.kind = Kind::Views;
      f.views.push_back(view_facts(*v));
    } else {
      f.kind = Kind::Views;
      for (auto& x : std::get<std::vector<TextureView>>(e.resource)) f.views.push_back(view_facts(x));
    }
  }
  return out;
}

}  // namespace

// Sorts and checks the entries, then builds the Vulkan layout and the signature in one pass. A
// failure still returns a handle, but to a layout marked invalid, and the error is reported on the
// device.
BindGroupLayout Device::create_bind_group_layout(const BindGroupLayoutDescriptor& desc) const {
  if (!impl_of(*this)) return {};  // an empty handle has no device
  auto& d = *impl_of(*this);
  auto l = std::make_shared<BindGroupLayoutImpl>();
  l->device = impl_of(*this);
  l->label = desc.label;
  l->entries = desc.entries;
  // Ordering by binding number makes the signature independent of the order the caller used:
  // bindings 7, 2 and 2, 7 give the same text. The bind group code also walks these entries in
  // this order.
  std::sort(l->entries.begin(), l->entries.end(), [](auto& x, auto& y) { return x.binding < y.binding; });
  auto fail = [&](std::string msg) {
    l->invalid = true;
    d.validation("Bind group layout " + quoted(desc.label) + ": " + msg);
    return wrap<BindGroupLayout>(l);
  };
  if (auto r = validation::bind_group_layout(l->entries, d.caps()); r.is_err()) return fail(r.error().message);
  std::vector<VkDescriptorSetLayoutBinding> bindings;
  for (const auto& e : l->entries) {
    if (e.kind == BindingKind::Buffer && e.buffer.has_dynamic_offset) l->dynamic_count++;
    VkDescriptorSetLayoutBinding b{};
    b.binding = e.binding;
    b.descriptorType = descriptor_type(e);
    // Without a count the binding holds one descriptor. The signature writes the same case as 0,
    // so the two defaults differ on purpose of use: one is an amount, the other a mark.
    b.descriptorCount = e.count.value_or(1);
    b.stageFlags = vk_stages(e.visibility);
    bindings.push_back(b);
    l->signature += entry_signature(e);
  }
  VkDescriptorSetLayoutCreateInfo ci{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  ci.bindingCount = static_cast<uint32_t>(bindings.size());
  ci.pBindings = bindings.data();
  if (vkCreateDescriptorSetLayout(d.dev, &ci, nullptr, &l->layout) != VK_SUCCESS) {
    // Cleared so that the destructor does not try to destroy a layout that was not created.
    l->layout = VK_NULL_HANDLE;
    return fail("creation failed");
  }
  return wrap<BindGroupLayout>(l);
}

// ---------------------------------------------------------------- bind groups

BindGroup Device::create_bind_group(const BindGroupDescriptor& desc) const {
  if (!impl_of(*this)) return {};  // an empty handle has no device
  auto& d = *impl_of(*this);
  auto g = std::make_shared<BindGroupImpl>();
  g->device = impl_of(*this);
  g->label = desc.label;
  g->layout = impl_of(desc.layout);
  // Returns the group marked invalid after reporting the reason. It is used just before a set is
  // allocated, so the destructor then has nothing to give back.
  auto fail = [&](std::string msg) {
    g->invalid = true;
    d.validation("Bind group " + quoted(desc.label) + ": " + msg);
    return wrap<BindGroup>(g);
  };
  // Vulkan handles mean something to the device that made them and to no other, so the layout and
  // the resources are checked for this before anything reads their contents.
  if (auto other = foreign(d, desc.layout)) return fail(*other);
  for (const auto& e : desc.entries) {
    std::optional<std::string> other;
    if (auto* bb = std::get_if<BufferBinding>(&e.resource))
      other = foreign(d, bb->buffer);
    else if (auto* s = std::get_if<Sampler>(&e.resource))
      other = foreign(d, *s);
    else if (auto* v = std::get_if<TextureView>(&e.resource))
      other = foreign(d, *v);
    else if (auto* vs = std::get_if<std::vector<TextureView>>(&e.resource))
      other = foreign(d, std::span(*vs));
    else
      other = foreign(d, std::span(std::get<std::vector<Sampler>>(e.resource)));
    if (other) return fail("binding " + num(e.binding) + ": " + *other);
  }
  // An invalid layout may have no Vulkan object behind it, and allocating a set from it would fail
  // further down.
  if (!desc.layout.valid()) return fail("its layout is invalid");
  const auto& layout = *impl_of(desc.layout);
  // The loop over the layout leans on this check: it looks up the entry for a binding without
  // testing for a miss, and reads the resource as the kind the layout names.
  if (auto r = validation::bind_group(layout.entries, binding_facts(desc.entries), d.caps()); r.is_err())
    return fail(r.error().message);

  for (auto& e : layout.entries) {
    // The position in DESCRIPTOR_TYPES is the index into counts, so any type descriptor_type can
    // return for an entry must be in that list. Two uniform buffers and an array of four textures
    // give 2 in the uniform slot and 4 in the sampled image slot.
    auto t = std::find(std::begin(DESCRIPTOR_TYPES), std::end(DESCRIPTOR_TYPES), descriptor_type(e));
    g->counts[t - std::begin(DESCRIPTOR_TYPES)] += e.count.value_or(1);
  }
  // Writes are filled in after all checks pass; infos must outlive the update call.
  std::vector<VkWriteDescriptorSet> writes;
  std::vector<VkDescriptorBufferInfo> buffer_infos;
  std::vector<VkDescriptorImageInfo> image_infos;
  buffer_infos.reserve(layout.entries.size());
  // An upper bound: whatever is not an array counts as one, buffers too. A buffer, a texture and
  // an array of three samplers give 5 where 4 are used.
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
  // Remembers positions in the info vectors rather than pointers, because the vectors are still
  // being filled. Pointers are taken in the last loop, when they no longer grow.
  struct Pending {
    uint32_t binding, first_buffer, first_image, count;
    VkDescriptorType type;
    bool is_buffer;
  };
  std::vector<Pending> pend;
  // A swapchain's texture can lose its image on another thread: the views' images stay until
  // their descriptors are written.
  std::vector<const TextureImpl*> viewed;
  for (auto& e : desc.entries) {
    auto* one = std::get_if<TextureView>(&e.resource);
    auto* list = std::get_if<std::vector<TextureView>>(&e.resource);
    for (const TextureView& v : one    ? std::span<const TextureView>(one, 1)
                                : list ? std::span(*list)
                                       : std::span<const TextureView>())
      if (impl_of(v)) viewed.push_back(impl_of(v)->texture.get());
  }
  // Taken before the loop below looks at the images, and in scope until the function returns, so
  // it spans both the test for an image and the descriptor update.
  const auto held = hold_images(std::move(viewed));

  // Follows the layout, not the caller's entries, so descriptors and dynamic offsets are recorded
  // in ascending binding order. Vulkan consumes dynamic offsets in that order when a set is bound.
  for (const auto& le : layout.entries) {
    const auto& res = std::find_if(desc.entries.begin(), desc.entries.end(), [&](auto& x) {
                        return x.binding == le.binding;
                      })->resource;
    VkDescriptorType vt = descriptor_type(le);
    switch (le.kind) {
      case BindingKind::Buffer: {
        const auto& bb = std::get<BufferBinding>(res);
        const auto& buf = *impl_of(bb.buffer);
        // With no size given, the binding runs to the end of the buffer: 1024 bytes with offset
        // 256 leave 768.
        uint64_t size = bb.size.value_or(buf.size - bb.offset);
        pend.push_back({le.binding, static_cast<uint32_t>(buffer_infos.size()), 0, 1, vt, true});
        buffer_infos.push_back({buf.buffer, bb.offset, size});
        if (le.buffer.has_dynamic_offset)
          g->dynamic.push_back({bb.offset, size, buf.size, le.buffer.type != BufferBindingType::Uniform});
        g->buffer_sizes.emplace_back(le.binding, size);
        g->buffers.push_back(impl_of(bb.buffer));
        break;
      }
      case BindingKind::Sampler: {
        auto* one = std::get_if<Sampler>(&res);
        std::span<const Sampler> list = one ? std::span<const Sampler>(one, 1) : std::get<std::vector<Sampler>>(res);
        pend.push_back(
            {le.binding, 0, static_cast<uint32_t>(image_infos.size()), static_cast<uint32_t>(list.size()), vt, false});
        // The image fields of a sampler descriptor are ignored by Vulkan, so they stay empty.
        // Keeping the sampler in resources lets it outlive the caller's handle.
        for (auto& s : list) {
          image_infos.push_back({impl_of(s)->sampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED});
          g->resources.push_back(impl_of(s));
        }
        break;
      }
      case BindingKind::Texture:
      case BindingKind::StorageTexture: {
        auto* one = std::get_if<TextureView>(&res);
        std::span<const TextureView> list =
            one ? std::span<const TextureView>(one, 1) : std::get<std::vector<TextureView>>(res);
        pend.push_back(
            {le.binding, 0, static_cast<uint32_t>(image_infos.size()), static_cast<uint32_t>(list.size()), vt, false});
        for (auto& v : list) {
          const auto& vi = *impl_of(v);
          VkImageView iv = vi.sample_view ? vi.sample_view : vi.view;
          // A destroyed texture keeps its image until its last holder goes, so its views bind. A
          // surface's texture loses its image with the old swapchain's, and a descriptor left
          // unwritten fails where a draw using it is recorded, so its views do not.
          if (!iv || !vi.texture->image)
            return fail("binding " + num(le.binding) + ": texture " + quoted(vi.texture->desc.label) +
                        " has no image left");
          // Sampled and storage views alike are described in the general layout, so the image has
          // to be in that layout whenever a shader reaches it through this set.
          image_infos.push_back({VK_NULL_HANDLE, iv, VK_IMAGE_LAYOUT_GENERAL});
          g->resources.push_back(impl_of(v));
          // Pushed together with its range, so textures and texture_ranges match index by index.
          g->textures.push_back(vi.texture);
          g->texture_ranges.push_back(vi.range());
        }
        break;
      }
    }
  }

  // Comes after all the checks, so a rejected group takes nothing from the pools. Running out is
  // reported as an out-of-memory error, not a validation error, which is why fail is not used
  // here.
  auto allocation = d.allocate_set(layout.layout, g->counts);
  if (!allocation) {
    g->invalid = true;
    d.report(ErrorFilter::OutOfMemory, "Bind group " + quoted(desc.label) + ": out of descriptor memory");
    return wrap<BindGroup>(g);
  }
  g->allocation = *allocation;
  g->set = allocation->set;
  for (auto& p : pend) {
    // One write covers a whole binding, arrays included, starting at the element 0 that the
    // initialization leaves in place.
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
  // Vulkan reads the infos during this call and keeps no pointer to them, so the local vectors may
  // go when the function returns.
  vkUpdateDescriptorSets(d.dev, static_cast<uint32_t>(writes.size()), writes.data(), 0, nullptr);
  // Buffers join the samplers and views already listed, so resources ends up holding everything
  // the set refers to.
  for (auto& b : g->buffers) g->resources.push_back(b);
  return wrap<BindGroup>(g);
}

}  // namespace gpu
