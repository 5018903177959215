/*
 * Resolves, compares, orders and hashes render targets, warns about cameras added without a render
 * graph, casts rays through a viewport and applies exposure and jitter math. The target functions
 * all switch on the variant index, 0 for a window, 1 for an image and 2 for a texture view, so the
 * variants in RenderTarget and NormalizedRenderTarget must keep the same order. Equality, ordering
 * and hashing look at the same part of each kind and have to be changed together.
 */
#include "quorvel_render/camera/camera.hpp"

#include <cmath>

#include "quorvel_ecs/world.hpp"
#include "quorvel_utils/log.hpp"

namespace quorvel_render::camera::camera {

// Only a window target can fail to resolve; images and texture views pass through unchanged and
// ignore primary_window.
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
    // Generation outranks index: generation 0, index 9 sorts before generation 1, index 2.
    if (auto c = a.index.generation <=> b.index.generation; c != 0) return c;
    return a.index.index <=> b.index.index;
  }
  return a.uuid.bytes <=> b.uuid.bytes;
}
}  // namespace

bool operator==(const NormalizedRenderTarget& a, const NormalizedRenderTarget& b) {
  // Must come first, as std::get on the other operand throws when it holds a different
  // alternative.
  if (a.value.index() != b.value.index()) return false;
  switch (a.value.index()) {
    case 0: return std::get<0>(a.value).entity == std::get<0>(b.value).entity;
    case 1: return std::get<1>(a.value).id() == std::get<1>(b.value).id();
    default: return std::get<2>(a.value) == std::get<2>(b.value);
  }
}

std::strong_ordering operator<=>(const NormalizedRenderTarget& a, const NormalizedRenderTarget& b) {
  // Kinds sort as windows, then images, then texture views; the payloads are compared only within
  // one kind.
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
  // Mixing in the kind separates targets of different kinds whose payloads hash alike. For a
  // window the product is 0, so its hash stays that of the entity.
  return h ^ (std::size_t(value.index()) * 0x9E3779B97F4A7C15ull);
}

std::string NormalizedRenderTarget::debug_format() const {
  switch (value.index()) {
    case 0: return "Window(NormalizedWindowRef(" + std::get<0>(value).entity.to_string() + "))";
    case 1: return "Image(" + std::get<1>(value).debug_format() + ")";
    default: return "TextureView(" + std::get<2>(value).debug_format() + ")";
  }
}

namespace {
void warn_without_render_graph(quorvel_ecs::world::DeferredWorldView world, Entity entity,
                               quorvel_ecs::component::ComponentId) {
  std::optional<quorvel_ecs::component::ComponentId> graph = world.component_id<CameraRenderGraph>();
  // The id is empty when CameraRenderGraph is unknown to the world. That check guards the
  // dereference, and the warning is given in that case too.
  if (graph && world.get_by_id(entity, *graph)) return;
  QUORVEL_WARN("quorvel_render::camera::camera", "Entity ", entity.to_string(),
               " has a `Camera` component, but it doesn't have a render graph configured. Consider adding a "
               "`Camera2d` or `Camera3d` component, or manually adding a `CameraRenderGraph` component if you need "
               "a custom render graph.");
}
}  // namespace

void Camera::register_component_hooks(quorvel_ecs::component::LifecycleHooks& hooks) {
  hooks.on_add(&warn_without_render_graph);
}

quorvel_utils::Result<WorldRay, ViewportRayError> viewport_to_world_ray(
    const Camera& camera, const quorvel_transform::components::global_transform::GlobalTransform& camera_transform,
    Vec2 viewport_position) {
  const std::optional<RenderTargetInfo>& info = camera.computed.target_info;
  if (!info) return quorvel_utils::Err(ViewportRayError::MissingTargetSize);
  UVec2 physical = camera.viewport ? camera.viewport->physical_size : info->physical_size;
  // Converts to logical pixels to match viewport_position: 1600x1200 at scale 2 gives 800x600.
  float w = float(physical.x) / info->scale_factor, h = float(physical.y) / info->scale_factor;
  float x_ndc = 2.0f * viewport_position.x / w - 1.0f;
  // Flips y, since viewport y runs down and NDC y runs up. In an 800x600 viewport, (400, 150)
  // becomes (0, 0.5). The viewport's own offset is not added, so the position counts from the
  // viewport's corner.
  float y_ndc = 2.0f * (h - viewport_position.y) / h - 1.0f;
  Mat4 ndc_to_world = camera_transform.compute_matrix() * camera.computed.clip_from_view.inverse();
  auto unproject = [&](float depth) {
    quorvel_math::Vec4 p = ndc_to_world * quorvel_math::Vec4{x_ndc, y_ndc, depth, 1.0f};
    return quorvel_math::Vec3{p.x / p.w, p.y / p.w, p.z / p.w};
  };
  // Depth is reversed, with 1 at the near plane and 0 at the far end. The far point uses a depth
  // just above 0, because under an infinite projection 0 itself would make p.w zero and the
  // division meaningless.
  quorvel_math::Vec3 near = unproject(1.0f);
  quorvel_math::Vec3 far = unproject(1.1920929e-7f);
  quorvel_math::Vec3 d{far.x - near.x, far.y - near.y, far.z - near.z};
  float length_squared = d.x * d.x + d.y * d.y + d.z * d.z;
  float length = std::sqrt(length_squared);
  // Written as a negated comparison so that a NaN fails it along with zero; the other tests catch
  // a length that overflowed.
  if (!(length_squared > 0.0f) || std::isinf(length) || std::isnan(length)) {
    return quorvel_utils::Err(ViewportRayError::DegenerateDirection);
  }
  return WorldRay{near, {d.x / length, d.y / length, d.z / length}};
}

float Exposure::linear_exposure() const { return std::pow(2.0f, -exposure_value) / 1.2f; }

void TemporalJitter::jitter_projection(Mat4& clip_from_view, Vec2 view_size) const {
  // A 1 in this corner marks an orthographic matrix; a perspective one has 0 there.
  if (clip_from_view.w_axis.w == 1.0f) {
    QUORVEL_WARN("quorvel_render::camera::camera",
                 "TemporalJitter not supported with OrthographicProjection. Use PerspectiveProjection instead.");
    return;
  }
  // NDC spans 2 units across the view, hence the doubled offset: 0.5 pixels at width 1000 adds
  // 0.001. Placed in the z column, the term grows with depth and the divide by w cancels that, so
  // the shift is equal at all depths.
  clip_from_view.z_axis.x += (offset.x + offset.x) / view_size.x;
  clip_from_view.z_axis.y -= (offset.y + offset.y) / view_size.y;
}

}  // namespace quorvel_render::camera::camera
