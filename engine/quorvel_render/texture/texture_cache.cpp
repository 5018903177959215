/*
 * Lends out textures by descriptor and makes a new one only when every slot under that descriptor
 * is taken. `get` and `try_get` mark a slot taken and reset its age; `update` frees all slots,
 * ages them and drops the old ones. The upkeep must run once a frame, after the borrowers are
 * done: run earlier, it could lend one texture twice in a frame, and without it slots would stay
 * taken and the cache would grow.
 */
#include "quorvel_render/texture/texture_cache.hpp"

#include <algorithm>
#include <functional>

namespace quorvel_render::texture::texture_cache {
namespace {
// The shifted seed makes the result depend on the order of the values, so the same numbers in
// different fields tend to hash apart.
std::size_t mix(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2));
}
}  // namespace

// A field left out here would let requests for different textures share slots. Since the label
// counts, two requests alike in all but label get separate textures.
bool TextureDescriptorKey::operator==(const TextureDescriptorKey& other) const {
  const gpu::TextureDescriptor &a = descriptor, &b = other.descriptor;
  return a.label == b.label && a.size.width == b.size.width && a.size.height == b.size.height &&
         a.size.depth_or_array_layers == b.size.depth_or_array_layers && a.mip_level_count == b.mip_level_count &&
         a.sample_count == b.sample_count && a.dimension == b.dimension && a.format == b.format && a.usage == b.usage &&
         a.view_formats == b.view_formats;
}

// Mixes in only fields that equality compares, which keeps equal keys at equal hashes; a field
// compared there but missing here would merely cost collisions.
std::size_t TextureDescriptorKeyHash::operator()(const TextureDescriptorKey& key) const {
  const gpu::TextureDescriptor& d = key.descriptor;
  std::size_t h = std::hash<std::string>()(d.label);
  for (std::size_t v :
       {std::size_t(d.size.width), std::size_t(d.size.height), std::size_t(d.size.depth_or_array_layers),
        std::size_t(d.mip_level_count), std::size_t(d.sample_count), std::size_t(d.dimension), std::size_t(d.format),
        std::size_t(d.usage), d.view_formats.size()})
    h = mix(h, v);
  for (gpu::TextureFormat f : d.view_formats) h = mix(h, std::size_t(f));
  return h;
}

CachedTexture TextureCache::get(const renderer::RenderDevice& device, const gpu::TextureDescriptor& descriptor) {
  // Creates an empty slot list for a descriptor seen for the first time.
  std::vector<CachedTextureSlot>& slots = textures_[TextureDescriptorKey{descriptor}];
  for (CachedTextureSlot& slot : slots) {
    if (slot.taken) continue;
    slot.taken = true;
    slot.idle_frames = 0;
    return {slot.texture, slot.default_view};
  }
  Texture texture = device.create_texture(descriptor);
  TextureView view = texture.create_view();
  // The slot takes copies first, because the originals are moved out to the caller on the next
  // line.
  slots.push_back({texture, view, true, 0});
  return {std::move(texture), std::move(view)};
}

gpu::Result<CachedTexture> TextureCache::try_get(const renderer::RenderDevice& device,
                                                 const gpu::TextureDescriptor& descriptor) {
  std::vector<CachedTextureSlot>& slots = textures_[TextureDescriptorKey{descriptor}];
  for (CachedTextureSlot& slot : slots) {
    if (slot.taken) continue;
    slot.taken = true;
    slot.idle_frames = 0;
    return CachedTexture{slot.texture, slot.default_view};
  }
  // Opened only once no free slot was found, as lending an existing texture creates nothing that
  // could be refused.
  renderer::RefusalScope refusal(device);
  Texture texture = device.create_texture(descriptor);
  if (std::optional<gpu::Error> refused = refusal.end()) {
    // The emptied entry of a descriptor never made is dropped by the next upkeep.
    return quorvel_utils::Err(std::move(*refused));
  }
  // Covers a texture that came back unusable without a captured error, before a view is made of
  // it.
  if (!texture.gpu().valid()) return quorvel_utils::Err(gpu::Error{gpu::ErrorFilter::Internal, "no texture"});
  TextureView view = texture.create_view();
  slots.push_back({texture, view, true, 0});
  return CachedTexture{std::move(texture), std::move(view)};
}

void TextureCache::update() {
  for (auto it = textures_.begin(); it != textures_.end();) {
    auto& slots = it->second;
    for (CachedTextureSlot& slot : slots) {
      // Slots lent this frame age as well. One lent in frame 1 and not again goes from 0 to 1, 2
      // and 3 at the ends of frames 1, 2 and 3, and is dropped at the third.
      ++slot.idle_frames;
      slot.taken = false;
    }
    std::erase_if(slots, [](const CachedTextureSlot& s) { return s.idle_frames >= 3; });
    // Both branches yield the next entry, so erasing does not break the walk.
    it = slots.empty() ? textures_.erase(it) : std::next(it);
  }
}

// Looks up with `find`, so asking about an unknown descriptor adds no entry. The reference to a
// found list holds only until `update` erases that entry.
const std::vector<CachedTextureSlot>& TextureCache::slots(const gpu::TextureDescriptor& descriptor) const {
  static const std::vector<CachedTextureSlot> kNone;
  auto it = textures_.find(TextureDescriptorKey{descriptor});
  return it == textures_.end() ? kNone : it->second;
}

void update_texture_cache_system(quorvel_ecs::ResMut<TextureCache> cache) { cache->update(); }

}  // namespace quorvel_render::texture::texture_cache
