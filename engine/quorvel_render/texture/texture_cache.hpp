#pragma once
// Transient textures lent by descriptor: everything handed out is taken back at the end of the
// frame, and a texture not handed out again before its third end-of-frame upkeep is dropped.
#include <cstddef>
#include <unordered_map>
#include <vector>

#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_render/renderer/render_device.hpp"

namespace quorvel_render::texture::texture_cache {

using render_resource::Texture;
using render_resource::TextureView;

struct CachedTexture {
  Texture texture;
  TextureView default_view;
};

struct CachedTextureSlot {
  Texture texture;
  TextureView default_view;
  bool taken = true;
  std::size_t idle_frames = 0;
};

// Equal when every field is (label and view formats included).
struct TextureDescriptorKey {
  gpu::TextureDescriptor descriptor;
  bool operator==(const TextureDescriptorKey& other) const;
};
struct TextureDescriptorKeyHash {
  std::size_t operator()(const TextureDescriptorKey& key) const;
};

class TextureCache {
 public:
  CachedTexture get(const renderer::RenderDevice& device, const gpu::TextureDescriptor& descriptor);
  // As `get`, but a texture the device fails to make (out of memory, say) is the device's error,
  // caught rather than reported; nothing of it is kept.
  gpu::Result<CachedTexture> try_get(const renderer::RenderDevice& device, const gpu::TextureDescriptor& descriptor);
  void update();

  std::size_t entry_count() const { return textures_.size(); }
  // The slots of one descriptor, in creation order; empty when it has none.
  const std::vector<CachedTextureSlot>& slots(const gpu::TextureDescriptor& descriptor) const;

 private:
  std::unordered_map<TextureDescriptorKey, std::vector<CachedTextureSlot>, TextureDescriptorKeyHash> textures_;
};

void update_texture_cache_system(quorvel_ecs::ResMut<TextureCache> cache);

}  // namespace quorvel_render::texture::texture_cache

QUORVEL_TYPE(quorvel_render::texture::texture_cache::TextureCache);
QUORVEL_SYSTEM(quorvel_render::texture::texture_cache::update_texture_cache_system);
