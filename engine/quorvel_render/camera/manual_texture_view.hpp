/*
 * Pairs a 32-bit handle with a texture view and the size and format that go with it. Render code
 * puts an entry in the map under the handle's number, and whoever holds the handle gets it back
 * through the lookup. The handle is a plain number, so it can be copied and compared freely and
 * does not keep the view alive.
 */
#pragma once
// Texture views that render code hands in by handle, as screenshot and camera targets.
#include <compare>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

#include "quorvel_render/render_resource/resource.hpp"

namespace quorvel_render::camera::manual_texture_view {

struct ManualTextureViewHandle {
  std::uint32_t value = 0;
  auto operator<=>(const ManualTextureViewHandle&) const = default;
  // "ManualTextureViewHandle(3)"
  std::string debug_format() const { return "ManualTextureViewHandle(" + std::to_string(value) + ")"; }
};
struct ManualTextureView {
  render_resource::TextureView texture_view;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  gpu::TextureFormat format = gpu::TextureFormat::Rgba8Unorm;
};
struct ManualTextureViews {
  std::unordered_map<std::uint32_t, ManualTextureView> views;
  // Gives null for a handle with no entry. The pointer leads into the map, so it is good until
  // that entry is erased or the map is destroyed.
  const ManualTextureView* get(ManualTextureViewHandle h) const {
    auto it = views.find(h.value);
    return it == views.end() ? nullptr : &it->second;
  }
};

}  // namespace quorvel_render::camera::manual_texture_view

// Lets the handle itself key a hashed container. Equality compares the same single number, so
// equal handles hash alike.
template <>
struct std::hash<quorvel_render::camera::manual_texture_view::ManualTextureViewHandle> {
  std::size_t operator()(quorvel_render::camera::manual_texture_view::ManualTextureViewHandle h) const {
    return std::hash<std::uint32_t>{}(h.value);
  }
};

QUORVEL_REFLECT_TUPLE_STRUCT(quorvel_render::camera::manual_texture_view::ManualTextureViewHandle, value);
QUORVEL_REFLECT_DEFAULT(quorvel_render::camera::manual_texture_view::ManualTextureViewHandle);
QUORVEL_TYPE(quorvel_render::camera::manual_texture_view::ManualTextureView);
QUORVEL_TYPE(quorvel_render::camera::manual_texture_view::ManualTextureViews);
