/*
 * Holds the data that describes a camera on both sides of extraction: the Camera component with
 * its target, viewport and settings, and the ExtractedCamera and SortedCameras the render world
 * works from. A RenderTarget says what the user asked for and normalize turns it into a
 * NormalizedRenderTarget, which can be compared, ordered and hashed. Values derived from the
 * target and projection sit in Camera's computed member, and viewport_to_world_ray depends on them
 * being filled in first. The macros at the end expose the types to reflection.
 */
#pragma once
// The camera component, its render targets and setting components, and what extraction
// leaves of a camera in the render world.
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "gpu/types.hpp"
#include "quorvel_asset/handle.hpp"
#include "quorvel_ecs/entity.hpp"
#include "quorvel_image/image.hpp"
#include "quorvel_math/mat.hpp"
#include "quorvel_math/vec.hpp"
#include "quorvel_render/camera/clear_color.hpp"
#include "quorvel_render/camera/manual_texture_view.hpp"
#include "quorvel_render/camera/viewport.hpp"
#include "quorvel_render/primitives.hpp"
#include "quorvel_render/sync_world.hpp"
#include "quorvel_render/view/msaa.hpp"
#include "quorvel_render/view/visibility.hpp"
#include "quorvel_transform/components/global_transform.hpp"
#include "quorvel_transform/components/transform.hpp"
#include "quorvel_utils/result.hpp"
#include "quorvel_render/render_graph/label.hpp"
#include "quorvel_window/window.hpp"
#include "quorvel_utils/reflect_enums.hpp"

namespace quorvel_render::camera::camera {

using clear_color::ClearColorConfig;
using manual_texture_view::ManualTextureViewHandle;
using manual_texture_view::ManualTextureViews;
using quorvel_ecs::Entity;
using quorvel_image::image::Image;
using quorvel_math::Mat4;
using quorvel_math::UVec2;
using quorvel_math::Vec2;
using viewport::Viewport;

// Draws only a sub-rectangle of a larger virtual image.
struct SubCameraView {
  UVec2 full_size{0, 0};
  Vec2 offset{0.0f, 0.0f};  // top-left corner of the sub-view, in the full image's pixels
  UVec2 size{0, 0};
  bool operator==(const SubCameraView& o) const {
    return full_size == o.full_size && offset.x == o.offset.x && offset.y == o.offset.y && size == o.size;
  }
};

// Size in physical pixels plus the factor that leads to logical ones: 1920x1080 at scale 1.5 is
// 1280x720 logical. viewport_to_world_ray divides by scale_factor, so it must not be zero.
struct RenderTargetInfo {
  UVec2 physical_size{0, 0};
  float scale_factor = 1.0f;
  bool operator==(const RenderTargetInfo&) const = default;
};

// Derived state rather than settings, and for that reason absent from the reflected fields of
// Camera.
struct ComputedCameraValues {
  Mat4 clip_from_view = Mat4::IDENTITY;
  // Empty until the target's size is known; viewport_to_world_ray then reports MissingTargetSize
  // instead of using the identity projection above.
  std::optional<RenderTargetInfo> target_info;
  std::optional<UVec2> old_viewport_size;
  std::optional<SubCameraView> old_sub_camera_view;
};

// A render target with its window resolved to an entity; the key cameras are sorted and
// grouped by. Images compare by asset id, strong or weak.
struct NormalizedRenderTarget {
  // Has to list the kinds in the order of the variant's alternatives, because kind() casts the
  // index straight to this enum.
  enum class Kind : std::uint8_t { Window, Image, TextureView };
  std::variant<quorvel_window::window::NormalizedWindowRef, quorvel_asset::Handle<Image>, ManualTextureViewHandle>
      value;

  static NormalizedRenderTarget window(Entity e) {
    return NormalizedRenderTarget{quorvel_window::window::NormalizedWindowRef{e}};
  }
  static NormalizedRenderTarget image(quorvel_asset::Handle<Image> h) { return NormalizedRenderTarget{std::move(h)}; }
  static NormalizedRenderTarget texture_view(ManualTextureViewHandle h) { return NormalizedRenderTarget{h}; }

  Kind kind() const { return Kind(value.index()); }
  // Returns a pointer into the variant, or null for another kind of target. It is valid only while
  // this object lives and its value is not reassigned; the two accessors below behave the same
  // way.
  const Entity* window_entity() const {
    const auto* w = std::get_if<0>(&value);
    return w ? &w->entity : nullptr;
  }
  const quorvel_asset::Handle<Image>* image_handle() const { return std::get_if<1>(&value); }
  const ManualTextureViewHandle* texture_view_handle() const { return std::get_if<2>(&value); }

  friend bool operator==(const NormalizedRenderTarget& a, const NormalizedRenderTarget& b);
  friend std::strong_ordering operator<=>(const NormalizedRenderTarget& a, const NormalizedRenderTarget& b);
  // Hashes the parts that operator== compares, so that equal targets land in the same bucket.
  std::size_t hash() const;
  // "Window(NormalizedWindowRef(1v0))", "Image(AssetId<..>{..})", "TextureView(ManualTextureViewHandle(3))"
  std::string debug_format() const;
};

// What a camera draws to: a window, an image asset or a texture view handed in by handle.
struct RenderTarget {
  // Defaults to the primary window, which is still unresolved at this point. The alternatives
  // stand in the same order as in NormalizedRenderTarget.
  std::variant<quorvel_window::window::WindowRef, quorvel_asset::Handle<Image>, ManualTextureViewHandle> value{
      quorvel_window::window::WindowRef{quorvel_window::window::WindowRef::Primary{}}};

  static RenderTarget window(Entity e) { return RenderTarget{quorvel_window::window::WindowRef{e}}; }
  static RenderTarget image(quorvel_asset::Handle<Image> h) { return RenderTarget{std::move(h)}; }
  static RenderTarget texture_view(ManualTextureViewHandle h) { return RenderTarget{h}; }

  // Nothing for the primary window when there is none.
  std::optional<NormalizedRenderTarget> normalize(std::optional<Entity> primary_window) const;
  // Another name for normalize, with the same empty result when the primary window is missing.
  std::optional<NormalizedRenderTarget> to_normalized_target(std::optional<Entity> primary_window) const {
    return normalize(primary_window);
  }
  // Compares the unresolved values through the variant, so images go by the handle's own equality
  // and not by the explicit id comparison of NormalizedRenderTarget.
  bool operator==(const RenderTarget& o) const { return value == o.value; }
};

// For containers that name their hasher explicitly; it gives the same result as the std::hash
// specialization below.
struct NormalizedRenderTargetHash {
  std::size_t operator()(const NormalizedRenderTarget& t) const { return t.hash(); }
};

struct CameraOutputMode {
  enum class Kind : std::uint8_t { Write, Skip };
  Kind kind = Kind::Write;
  // Write only.
  std::optional<gpu::BlendState> blend_state;
  ClearColorConfig clear_color;

  // Leaves blend_state empty and clear_color at its default, as neither has a meaning when nothing
  // is written.
  static CameraOutputMode skip() { return CameraOutputMode{Kind::Skip, std::nullopt, {}}; }
};

struct CameraMainTextureUsages {
  // The default lets the main texture be drawn to, sampled by later passes and copied from.
  // Dropping a flag rules out that use of the texture.
  gpu::TextureUsages usages =
      gpu::TextureUsages::RENDER_ATTACHMENT | gpu::TextureUsages::TEXTURE_BINDING | gpu::TextureUsages::COPY_SRC;
  bool operator==(const CameraMainTextureUsages&) const = default;
};

// The user-facing camera component. Requires lists the components that go with it,
// SyncToRenderWorld among them; CameraRenderGraph is not in the list, so it has to come from
// elsewhere, and the add hook warns when it has not.
struct Camera {
  using Requires =
      quorvel_ecs::component::Requires<primitives::Frustum, CameraMainTextureUsages, view::visibility::VisibleEntities,
                                       quorvel_transform::components::transform::Transform,
                                       view::visibility::Visibility, view::Msaa, sync_world::SyncToRenderWorld>;
  // Warns on add when the camera has no render graph.
  static void register_component_hooks(quorvel_ecs::component::LifecycleHooks& hooks);

  // When set, its physical size takes the place of the whole target's size in
  // viewport_to_world_ray.
  std::optional<Viewport> viewport;
  std::int64_t order = 0;
  bool is_active = true;
  // viewport_to_world_ray reads the projection and target size from here, so its answer is only as
  // current as these values.
  ComputedCameraValues computed;
  RenderTarget target;
  bool hdr = false;
  CameraOutputMode output_mode;
  bool msaa_writeback = true;
  ClearColorConfig clear_color;
  std::optional<SubCameraView> sub_camera_view;
};

struct WorldRay {
  // Lies on the near plane under the viewport position, not at the camera's own location.
  quorvel_math::Vec3 origin;
  quorvel_math::Vec3 direction;  // unit length
};
// DegenerateDirection is returned when the near and far points coincide or when their distance is
// infinite or NaN, so a successful result can be used without checking its length.
enum class ViewportRayError : std::uint8_t { MissingTargetSize = 0, DegenerateDirection = 3 };

// The world-space ray through a viewport position (logical pixels, top-left origin, y down).
quorvel_utils::Result<WorldRay, ViewportRayError> viewport_to_world_ray(
    const Camera& camera, const quorvel_transform::components::global_transform::GlobalTransform& camera_transform,
    Vec2 viewport_position);

// The render sub-graph that draws the camera.
struct CameraRenderGraph {
  // An interned label, held by value; the template constructor below interns any RenderSubGraph
  // label on the caller's behalf.
  render_graph::InternedRenderSubGraph label;
  explicit CameraRenderGraph(render_graph::InternedRenderSubGraph l) : label(l) {}
  template <class L>
  requires std::is_base_of_v<render_graph::label::RenderSubGraph, L>
  explicit CameraRenderGraph(const L& l) : label(l.intern()) {}
  bool operator==(const CameraRenderGraph&) const = default;
};

struct Exposure {
  // DEFAULT_LINEAR_EXPOSURE is a literal worked out from this number: 2^-9.7 is about 0.0012023,
  // and dividing by 1.2 gives about 0.0010019. A change here needs a new literal there.
  float exposure_value = 9.7f;
  // 2^-ev / 1.2.
  float linear_exposure() const;
  bool operator==(const Exposure&) const = default;
};
// The linear exposure of the default exposure value.
inline constexpr float DEFAULT_LINEAR_EXPOSURE = 0.001001908f;

struct TemporalJitter {
  // In pixels, not NDC; jitter_projection scales it by the view size, so neither dimension of that
  // size may be zero.
  Vec2 offset{0.0f, 0.0f};
  // Shifts a perspective projection by `offset` pixels of a view of `view_size`; warns and
  // leaves an orthographic one alone.
  void jitter_projection(Mat4& clip_from_view, Vec2 view_size) const;
  void apply_to_projection(Mat4& clip_from_view, Vec2 view_size) const { jitter_projection(clip_from_view, view_size); }
  bool operator==(const TemporalJitter& o) const { return offset.x == o.offset.x && offset.y == o.offset.y; }
};

struct MipBias {
  float value = 0.0f;
  bool operator==(const MipBias&) const = default;
};

// The render-world description of one active camera.
struct ExtractedCamera {
  // Optional because normalizing can yield nothing, as happens for a primary window that does not
  // exist.
  std::optional<NormalizedRenderTarget> target;
  std::optional<Viewport> viewport;
  std::optional<UVec2> physical_viewport_size;
  std::optional<UVec2> physical_target_size;
  render_graph::InternedRenderSubGraph render_graph;
  // collect_views in the batching systems sorts views by this, lowest first. The largest 64-bit
  // value is also the key it gives to views without a camera, so a camera using it gains no
  // precedence over them.
  std::int64_t order = 0;
  CameraOutputMode output_mode;
  bool msaa_writeback = true;
  ClearColorConfig clear_color;
  // Position among the cameras that share the target and HDR setting; written by sorting.
  std::uint64_t target_sort_index = 0;
  // Already linear, unlike Exposure, which stores the exponent. The default equals what a default
  // Exposure produces, up to rounding of the literal.
  float exposure = DEFAULT_LINEAR_EXPOSURE;
  bool hdr = false;
};

// Carries just the entity and the values that matter for ordering and grouping: order, target and
// HDR setting.
struct SortedCamera {
  Entity entity;
  std::int64_t order = 0;
  std::optional<NormalizedRenderTarget> target;
  bool hdr = false;
};
struct SortedCameras {
  std::vector<SortedCamera> cameras;
};

}  // namespace quorvel_render::camera::camera

namespace quorvel_render::camera {
using camera::Camera;
using camera::CameraMainTextureUsages;
using camera::CameraOutputMode;
using camera::CameraRenderGraph;
using camera::ComputedCameraValues;
using camera::Exposure;
using camera::ExtractedCamera;
using camera::MipBias;
using camera::NormalizedRenderTarget;
using camera::RenderTarget;
using camera::RenderTargetInfo;
using camera::SortedCameras;
using camera::SubCameraView;
using camera::TemporalJitter;
}  // namespace quorvel_render::camera

// Lets unordered containers take the target as a key without naming a hasher. It must be visible
// before the first such container is instantiated.
template <>
struct std::hash<quorvel_render::camera::camera::NormalizedRenderTarget> {
  std::size_t operator()(const quorvel_render::camera::camera::NormalizedRenderTarget& t) const { return t.hash(); }
};

QUORVEL_REFLECT(quorvel_render::camera::camera::SubCameraView, full_size, offset, size);
QUORVEL_TYPE(quorvel_render::camera::camera::RenderTargetInfo);
QUORVEL_TYPE(quorvel_render::camera::camera::ComputedCameraValues);
// The names are listed in the order of the variant's alternatives, here and for
// NormalizedRenderTarget, so reordering a variant means reordering its list.
QUORVEL_REFLECT_VARIANT_MEMBER(quorvel_render::camera::camera::RenderTarget, value, (Window), (Image), (TextureView));
QUORVEL_REFLECT_VARIANT_MEMBER(quorvel_render::camera::camera::NormalizedRenderTarget, value, (Window), (Image),
                               (TextureView));
QUORVEL_TYPE(quorvel_render::camera::camera::CameraOutputMode);
// The listed fields leave out computed and output_mode, so reflection does not carry those two; a
// field added to Camera has to be added here as well to be reflected.
QUORVEL_REFLECT(quorvel_render::camera::camera::Camera, viewport, order, is_active, target, hdr, msaa_writeback,
                clear_color, sub_camera_view);
QUORVEL_REFLECT_DEFAULT(quorvel_render::camera::camera::Camera);
// Has no matching default registration, unlike the other setting components here, because
// CameraRenderGraph cannot be constructed without a label.
QUORVEL_REFLECT_OPAQUE(quorvel_render::camera::camera::CameraRenderGraph);
QUORVEL_REFLECT_OPAQUE(quorvel_render::camera::camera::CameraMainTextureUsages);
QUORVEL_REFLECT_DEFAULT(quorvel_render::camera::camera::CameraMainTextureUsages);
QUORVEL_REFLECT_OPAQUE(quorvel_render::camera::camera::Exposure);
QUORVEL_REFLECT_DEFAULT(quorvel_render::camera::camera::Exposure);
QUORVEL_REFLECT(quorvel_render::camera::camera::TemporalJitter, offset);
QUORVEL_REFLECT_DEFAULT(quorvel_render::camera::camera::TemporalJitter);
QUORVEL_REFLECT_TUPLE_STRUCT(quorvel_render::camera::camera::MipBias, value);
QUORVEL_REFLECT_DEFAULT(quorvel_render::camera::camera::MipBias);
QUORVEL_TYPE(quorvel_render::camera::camera::ExtractedCamera);
QUORVEL_TYPE(quorvel_render::camera::camera::SortedCameras);
