#include "quorvel_render/camera/camera.hpp"

#include <cmath>

#include "quorvel_utils/log.hpp"

namespace quorvel_render::camera::camera {

std::optional<NormalizedRenderTarget> RenderTarget::normalize(std::optional<Entity> primary_window) const {
  switch (value.index()) {
    case 0: {
      auto w = std::get<0>(value).normalize(primary_window);
      if (!w) return std::nullopt;
      return NormalizedRenderTarget{*w};
    }
    case 1: return NormalizedRenderTarget{std::get<1>(value)};
    default: return NormalizedRenderTarget{std::get<2>(value)};
  }
}

namespace {
// Index ids before UUIDs; index ids by generation then index; UUIDs as big-endian numbers.
std::strong_ordering compare_keys(const quorvel_asset::id::AssetKey& a, const quorvel_asset::id::AssetKey& b) {
  if (a.is_index() != b.is_index()) return a.is_index() ? std::strong_ordering::less : std::strong_ordering::greater;
  if (a.is_index()) {
    if (auto c = a.index.generation <=> b.index.generation; c != 0) return c;
    return a.index.index <=> b.index.index;
  }
  return a.uuid.bytes <=> b.uuid.bytes;
}
}  // namespace

bool operator==(const NormalizedRenderTarget& a, const NormalizedRenderTarget& b) {
  if (a.value.index() != b.value.index()) return false;
  switch (a.value.index()) {
    case 0: return std::get<0>(a.value).entity == std::get<0>(b.value).entity;
    case 1: return std::get<1>(a.value).id() == std::get<1>(b.value).id();
    default: return std::get<2>(a.value) == std::get<2>(b.value);
  }
}

std::strong_ordering operator<=>(const NormalizedRenderTarget& a, const NormalizedRenderTarget& b) {
  if (auto c = a.value.index() <=> b.value.index(); c != 0) return c;
  switch (a.value.index()) {
    case 0: return std::get<0>(a.value).entity.to_bits() <=> std::get<0>(b.value).entity.to_bits();
    case 1: return compare_keys(std::get<1>(a.value).id().key, std::get<1>(b.value).id().key);
    default: return std::get<2>(a.value).value <=> std::get<2>(b.value).value;
  }
}

std::size_t NormalizedRenderTarget::hash() const {
  std::size_t h = 0;
  switch (value.index()) {
    case 0: h = quorvel_ecs::entity::EntityHash{}(std::get<0>(value).entity); break;
    case 1: h = std::get<1>(value).id().hash(); break;
    default: h = std::hash<std::uint32_t>{}(std::get<2>(value).value); break;
  }
  return h ^ (std::size_t(value.index()) * 0x9E3779B97F4A7C15ull);
}

std::string NormalizedRenderTarget::debug_format() const {
  switch (value.index()) {
    case 0: return "Window(NormalizedWindowRef(" + std::get<0>(value).entity.debug_format() + "))";
    case 1: return "Image(" + std::get<1>(value).debug_format() + ")";
    default: return "TextureView(" + std::get<2>(value).debug_format() + ")";
  }
}

float Exposure::linear_exposure() const { return std::pow(2.0f, -exposure_value) / 1.2f; }

void TemporalJitter::jitter_projection(Mat4& clip_from_view, Vec2 view_size) const {
  if (clip_from_view.w_axis.w == 1.0f) {
    QUORVEL_WARN("quorvel_render::camera::camera",
                 "TemporalJitter not supported with OrthographicProjection. Use PerspectiveProjection instead.");
    return;
  }
  clip_from_view.z_axis.x += (offset.x + offset.x) / view_size.x;
  clip_from_view.z_axis.y -= (offset.y + offset.y) / view_size.y;
}

}  // namespace quorvel_render::camera::camera
