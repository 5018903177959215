/*
 * Derives the layouts of bind group 0 from a view key's bits and a few device capabilities.
 * from_world reads the capabilities, and build runs all 64 keys through mesh_view_layout_entries,
 * taking from each entry list both the GPU layout and the mask of bindings with a dynamic offset.
 * The capabilities are kept beside the layouts, because a bind group has to make the same storage,
 * array and OIT choices as the layout it is created for.
 */
#include "quorvel_pbr/render/mesh_view_layouts.hpp"

#include "quorvel_pbr/render/light_records.hpp"
#include "quorvel_render/view/uniforms.hpp"

namespace quorvel_pbr::render::mesh_view_layouts {

namespace {

using gpu::BindGroupLayoutEntry;
using gpu::ShaderStages;
using gpu::TextureSampleType;
using gpu::TextureViewDimension;

// A stage that reads a binding has to be listed in its entry, or a pipeline using the layout fails
// validation.
constexpr ShaderStages kFragment = ShaderStages::FRAGMENT;
constexpr ShaderStages kBoth = ShaderStages::VERTEX_FRAGMENT;

// Textures and samplers made here are visible to fragments only; buffers name their stages, since
// some are read by vertex shaders too.
BindGroupLayoutEntry texture(std::uint32_t binding, TextureSampleType type, TextureViewDimension dim,
                             bool multisampled = false) {
  return BindGroupLayoutEntry::texture_entry(binding, kFragment, type, dim, multisampled);
}
BindGroupLayoutEntry sampler(std::uint32_t binding, gpu::SamplerBindingType type) {
  return BindGroupLayoutEntry::sampler_entry(binding, kFragment, type);
}
BindGroupLayoutEntry uniform(std::uint32_t binding, ShaderStages stages, bool dynamic, std::uint64_t size) {
  return BindGroupLayoutEntry::uniform(binding, stages, dynamic, size);
}

}  // namespace

// Keeps just the values that can change an entry, so two devices that agree on these five get
// identical layouts.
MeshViewLayoutDevice MeshViewLayoutDevice::of(const gpu::Limits& limits, gpu::Features features,
                                              gpu::DownlevelFlags downlevel) {
  MeshViewLayoutDevice d;
  d.max_storage_buffers_per_shader_stage = limits.max_storage_buffers_per_shader_stage;
  d.max_storage_textures_per_shader_stage = limits.max_storage_textures_per_shader_stage;
  d.texture_binding_array = gpu::contains(features, gpu::Features::TEXTURE_BINDING_ARRAY);
  d.non_uniform_indexing =
      gpu::contains(features, gpu::Features::SAMPLED_TEXTURE_AND_STORAGE_BUFFER_ARRAY_NON_UNIFORM_INDEXING);
  d.fragment_writable_storage = gpu::contains(downlevel, gpu::DownlevelFlags::FRAGMENT_WRITABLE_STORAGE);
  return d;
}

// The suffix at index n belongs to bit n, so the table has to follow the key's bit order. Key 5
// (bits 0 and 2) gives "mesh_view_layout_multisampled_normal".
std::string mesh_view_layout_label(MeshViewLayoutKey key) {
  static constexpr const char* kSuffixes[] = {"_multisampled", "_depth", "_normal", "_motion", "_deferred", "_oit"};
  std::string label = "mesh_view_layout";
  for (unsigned bit = 0; bit < 6; ++bit) {
    if (key.bits & (1u << bit)) label += kSuffixes[bit];
  }
  return label;
}

// Entries are pushed in ascending binding order. The key decides whether 25-28 and 31-33 are
// present and whether 25-27 are multisampled; the device decides the buffer kind of 8-10 and 14,
// the array count of 17, 18 and 21, and whether OIT can be had at all.
std::vector<BindGroupLayoutEntry> mesh_view_layout_entries(MeshViewLayoutKey key, const MeshViewLayoutDevice& device) {
  // The two thresholds differ: a device with 3 storage buffers per stage gets storage buffers for
  // the clusters but a uniform buffer for the visibility ranges, and one with 4 gets storage for
  // both.
  const bool clustered_storage = device.max_storage_buffers_per_shader_stage >= CLUSTERED_STORAGE_BUFFER_BINDINGS;
  const bool ranges_storage = device.max_storage_buffers_per_shader_stage >= VISIBILITY_RANGES_STORAGE_BUFFER_BINDINGS;
  const bool arrays = device.binding_arrays_usable();
  const bool multisampled = key.has(MeshViewLayoutKey::MULTISAMPLED);
  // The required size depends on the buffer kind: binding 8 asks for 80 bytes as storage but for
  // 16320 (204 times 80) as a uniform. The buffer bound must be of the same kind as chosen here.
  auto clustered = [&](std::uint32_t binding, ShaderStages stages, std::uint64_t storage_size, std::uint64_t uniform_size) {
    return clustered_storage ? BindGroupLayoutEntry::storage(binding, stages, true, false, storage_size)
                             : uniform(binding, stages, false, uniform_size);
  };
  // With binding arrays each probe binding holds eight textures, so a bind group has to supply
  // eight views for it, fallbacks included.
  auto probe_texture = [&](std::uint32_t binding, TextureViewDimension dim) {
    BindGroupLayoutEntry e = texture(binding, TextureSampleType::Float, dim);
    if (arrays) e.count = 8;
    return e;
  };

  std::vector<BindGroupLayoutEntry> e;
  // 32 is the largest count: 25 entries that are present for every key, four prepass textures and
  // three OIT buffers.
  e.reserve(32);
  e.push_back(uniform(0, kBoth, true, quorvel_render::view::uniforms::VIEW_UNIFORM_SIZE));
  // The lights and the clusterable objects: the fog pass's vertex stage may hand a light's record
  // and the cluster values to fragments.
  e.push_back(uniform(1, kBoth, true, quorvel_pbr::render::light_records::layout::LIGHTS_SIZE));
  // Depth textures are paired with comparison samplers. Numbers 4 and 7 stay unused; gaps are
  // allowed, but each number must match the shader's declaration.
  e.push_back(texture(2, TextureSampleType::Depth, TextureViewDimension::CubeArray));
  e.push_back(sampler(3, gpu::SamplerBindingType::Comparison));
  e.push_back(texture(5, TextureSampleType::Depth, TextureViewDimension::D2Array));
  e.push_back(sampler(6, gpu::SamplerBindingType::Comparison));
  e.push_back(clustered(8, kBoth, 80, 16320));
  e.push_back(clustered(9, kFragment, 4, 16384));
  e.push_back(clustered(10, kFragment, 16, 16384));
  // Not dynamic: the same record serves every view, so it takes no place among the group's
  // offsets.
  e.push_back(uniform(11, kBoth, false, 12));
  e.push_back(uniform(12, kFragment, true, 64));
  e.push_back(uniform(13, kFragment, true, 1056));
  e.push_back(ranges_storage ? BindGroupLayoutEntry::storage(14, ShaderStages::VERTEX, true, false, 16)
                             : uniform(14, ShaderStages::VERTEX, false, 16));
  // The reflection settings: the reflection pass's vertex stage may hand them to fragments.
  e.push_back(uniform(15, kBoth, true, 24));
  // Unfilterable, so shaders may load texels from it but not read it through a filtering sampler.
  e.push_back(texture(16, TextureSampleType::UnfilterableFloat, TextureViewDimension::D2));
  e.push_back(probe_texture(17, TextureViewDimension::Cube));
  e.push_back(probe_texture(18, TextureViewDimension::Cube));
  e.push_back(sampler(19, gpu::SamplerBindingType::Filtering));
  e.push_back(uniform(20, kFragment, true, 64));
  e.push_back(probe_texture(21, TextureViewDimension::D3));
  e.push_back(sampler(22, gpu::SamplerBindingType::Filtering));
  e.push_back(texture(23, TextureSampleType::Float, TextureViewDimension::D3));
  e.push_back(sampler(24, gpu::SamplerBindingType::Filtering));
  // The prepass textures follow the view's sample count. A multisampled texture cannot be declared
  // as filterable float, which is why normals and motion vectors are unfilterable.
  if (key.has(MeshViewLayoutKey::DEPTH_PREPASS))
    e.push_back(texture(25, TextureSampleType::Depth, TextureViewDimension::D2, multisampled));
  if (key.has(MeshViewLayoutKey::NORMAL_PREPASS))
    e.push_back(texture(26, TextureSampleType::UnfilterableFloat, TextureViewDimension::D2, multisampled));
  if (key.has(MeshViewLayoutKey::MOTION_VECTOR_PREPASS))
    e.push_back(texture(27, TextureSampleType::UnfilterableFloat, TextureViewDimension::D2, multisampled));
  // Declared single-sampled even when the key has the multisampled bit, unlike the three prepass
  // textures above.
  if (key.has(MeshViewLayoutKey::DEFERRED_PREPASS))
    e.push_back(texture(28, TextureSampleType::Uint, TextureViewDimension::D2));
  e.push_back(texture(29, TextureSampleType::Float, TextureViewDimension::D2));
  e.push_back(sampler(30, gpu::SamplerBindingType::Filtering));
  // The key bit alone is not enough: without fragment-writable storage the entries equal those of
  // the same key without OIT, and just the label differs.
  if (key.has(MeshViewLayoutKey::OIT_ENABLED) && device.fragment_writable_storage) {
    e.push_back(BindGroupLayoutEntry::storage(31, kFragment, false));
    e.push_back(BindGroupLayoutEntry::storage(32, kFragment, false));
    // The one dynamic binding that depends on the key; it raises the number of offsets from six to
    // seven, the capacity of MeshViewOffsets.
    e.push_back(uniform(33, kFragment, true, 8));
  }
  return e;
}

// Bindings 0, 1, 12, 13, 15 and 20 set their bits for every key, and 33 joins them with OIT.
// Because of 33 the mask and the shifted one must be 64 bits wide.
std::uint64_t dynamic_binding_mask(const std::vector<BindGroupLayoutEntry>& entries) {
  std::uint64_t mask = 0;
  for (const BindGroupLayoutEntry& e : entries) {
    if (e.kind == gpu::BindingKind::Buffer && e.buffer.has_dynamic_offset) mask |= std::uint64_t(1) << e.binding;
  }
  return mask;
}

// Every key gets a layout, even combinations no view may ask for, so lookup is plain indexing with
// no creation later on.
MeshPipelineViewLayouts MeshPipelineViewLayouts::build(const quorvel_render::renderer::RenderDevice& device,
                                                       const MeshViewLayoutDevice& caps) {
  auto layouts = std::make_shared<std::array<quorvel_render::render_resource::BindGroupLayout, 64>>();
  std::array<std::uint64_t, 64> dynamic{};
  for (std::uint32_t i = 0; i < 64; ++i) {
    const MeshViewLayoutKey key{i};
    auto entries = mesh_view_layout_entries(key, caps);
    // The mask has to be taken before the entries are moved into the descriptor below. The
    // namespace is spelled out because the struct's own dynamic_binding_mask would otherwise hide
    // the free function.
    dynamic[i] = mesh_view_layouts::dynamic_binding_mask(entries);
    (*layouts)[i] = device.create_bind_group_layout({mesh_view_layout_label(key), std::move(entries)});
  }
  return {std::move(layouts), caps, dynamic};
}

// Limits and features are the device's, that is, what it was created with; the downlevel flags are
// asked of the adapter.
MeshPipelineViewLayouts MeshPipelineViewLayouts::from_world(quorvel_ecs::World& world) {
  const auto& device = world.resource<quorvel_render::renderer::RenderDevice>();
  const auto& adapter = world.resource<quorvel_render::renderer::RenderAdapter>();
  const MeshViewLayoutDevice caps = MeshViewLayoutDevice::of(device.limits(), device.features(),
                                                             adapter.adapter.get_downlevel_capabilities().flags);
  return build(device, caps);
}

}  // namespace quorvel_pbr::render::mesh_view_layouts
