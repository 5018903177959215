#pragma once
// Visibility ranges: an entity limited to a band of camera distances, the per-view results
// of the main world and the render world's copy of the ranges in a GPU buffer.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "quorvel_app/plugin.hpp"
#include "quorvel_ecs/entity.hpp"
#include <optional>

#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/removal_detection/removed_components.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/extract_param.hpp"
#include "quorvel_render/primitives.hpp"
#include "quorvel_render/render_resource/resource.hpp"
#include "quorvel_render/renderer/render_device.hpp"
#include "quorvel_transform/components/global_transform.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_render::view::visibility::range {

using quorvel_ecs::Entity;

// A half-open interval of camera distances.
struct DistanceRange {
  float start = 0.0f;
  float end = 0.0f;
  std::string debug_format() const;
  bool operator==(const DistanceRange&) const = default;
};

struct VisibilityRange {
  DistanceRange start_margin;  // fades in over it; start is the nearest visible distance
  DistanceRange end_margin;    // fades out over it; end is the first distance no longer visible
  bool use_aabb = false;       // measure from the box centre instead of the origin

  static VisibilityRange abrupt(float start, float end) { return {{start, start}, {end, end}, false}; }
  // start_margin.start <= d < end_margin.end; a NaN distance is never admitted.
  bool admits_distance(float d) const { return start_margin.start <= d && d < end_margin.end; }
  bool is_hard_edged() const { return start_margin.start == start_margin.end && end_margin.start == end_margin.end; }
  std::size_t hash() const;
  bool operator==(const VisibilityRange&) const = default;
};
struct VisibilityRangeHash {
  std::size_t operator()(const VisibilityRange& r) const { return r.hash(); }
};

// At most 32 views, one bit each in every entity's mask.
struct VisibleEntityRanges {
  std::unordered_map<Entity, std::uint8_t, quorvel_ecs::entity::EntityHash> view_bits;
  std::unordered_map<Entity, std::uint32_t, quorvel_ecs::entity::EntityHash> entity_masks;

  bool entity_in_range_of_view(Entity entity, Entity view) const;
  bool entity_in_range_of_any_view(Entity entity) const { return entity_masks.contains(entity); }
};

struct RenderVisibilityEntityInfo {
  std::uint16_t buffer_index = 0;  // never 65535
  bool hard_edged = false;
  bool operator==(const RenderVisibilityEntityInfo&) const = default;
};

// The uniform form of the buffer holds exactly this many entries.
inline constexpr std::size_t VISIBILITY_RANGE_UNIFORM_BUFFER_SIZE = 64;

// start_margin.start, start_margin.end, end_margin.start, end_margin.end.
struct GpuVisibilityRange {
  float values[4] = {0, 0, 0, 0};
};

// The entries mirrored into one GPU buffer that grows to the entry count and never shrinks.
struct GpuRangeBuffer {
  std::vector<GpuVisibilityRange> entries;
  std::optional<render_resource::Buffer> buffer;
  std::size_t capacity = 0;  // in entries
};

struct RenderVisibilityRanges {
  std::unordered_map<Entity, RenderVisibilityEntityInfo, quorvel_ecs::entity::EntityHash> entity_infos;
  std::unordered_map<VisibilityRange, std::uint16_t, VisibilityRangeHash> index_of_range;
  GpuRangeBuffer gpu_ranges;
  bool needs_upload = true;

  void clear();
  // Adds the entity under the entry of an equal range, appending one when there is none.
  void insert(Entity entity, const VisibilityRange& range);
  const RenderVisibilityEntityInfo* lookup(Entity entity) const;
};

using RangeViews =
    quorvel_ecs::Query<std::tuple<Entity, const quorvel_transform::components::global_transform::GlobalTransform&>,
                       quorvel_ecs::With<camera::camera::Camera>>;
using RangedEntities =
    quorvel_ecs::Query<std::tuple<Entity, const quorvel_transform::components::global_transform::GlobalTransform&,
                                  quorvel_ecs::Option<const primitives::Aabb&>, const VisibilityRange&>>;
// Which tracked views (the first 32 cameras) have each ranged entity within its band.
void check_visibility_ranges(quorvel_ecs::ResMut<VisibleEntityRanges> visible_entity_ranges, RangeViews views,
                             RangedEntities entities);

using ExtractRanges = extract_param::Extract<quorvel_ecs::Query<std::tuple<Entity, const VisibilityRange&>>>;
using ExtractChangedRanges = extract_param::Extract<quorvel_ecs::Query<Entity, quorvel_ecs::Changed<VisibilityRange>>>;
using ExtractRemovedRanges = extract_param::Extract<quorvel_ecs::removal_detection::RemovedComponents<VisibilityRange>>;
// Rebuilds the render world's ranges when one was added, changed or removed.
void extract_visibility_ranges(quorvel_ecs::ResMut<RenderVisibilityRanges> render_ranges, ExtractRanges ranges,
                               ExtractChangedRanges changed, ExtractRemovedRanges removed);

// Uploads the entries when they changed: storage form when the device allows at least four
// storage buffers per stage, else the 64-entry uniform form.
void write_render_visibility_ranges(quorvel_ecs::Res<renderer::RenderDevice> device,
                                    quorvel_ecs::Res<renderer::RenderQueue> queue,
                                    quorvel_ecs::ResMut<RenderVisibilityRanges> render_ranges);

class VisibilityRangePlugin final : public quorvel_app::PluginBase<VisibilityRangePlugin> {
 public:
  void build(quorvel_app::App& app) override;
};

}  // namespace quorvel_render::view::visibility::range

QUORVEL_REFLECT_OPAQUE(quorvel_render::view::visibility::range::DistanceRange);
QUORVEL_REFLECT(quorvel_render::view::visibility::range::VisibilityRange, start_margin, end_margin, use_aabb);
QUORVEL_TYPE(quorvel_render::view::visibility::range::VisibleEntityRanges);
QUORVEL_TYPE(quorvel_render::view::visibility::range::RenderVisibilityRanges);
QUORVEL_TYPE(quorvel_render::view::visibility::range::VisibilityRangePlugin);
QUORVEL_SYSTEM(quorvel_render::view::visibility::range::check_visibility_ranges);
QUORVEL_SYSTEM(quorvel_render::view::visibility::range::extract_visibility_ranges);
QUORVEL_SYSTEM(quorvel_render::view::visibility::range::write_render_visibility_ranges);

namespace quorvel_render::view::visibility {
using range::VisibilityRange;
using range::VisibleEntityRanges;
}  // namespace quorvel_render::view::visibility
