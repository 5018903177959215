/*
 * Decides which views lie within an entity's distance range, and carries the ranges themselves to
 * a GPU buffer. In the main world, `check_visibility_ranges` gives each view it handles a bit and
 * stores a mask per entity, which the frustum check then queries through
 * `entity_in_range_of_view`. In the render world, extraction rebuilds a table of distinct ranges
 * after a change, and a later system uploads it. `needs_upload` links those two steps: clearing
 * the table sets it and the upload resets it.
 */
#include "quorvel_render/view/visibility/range.hpp"

#include <bit>
#include <cmath>
#include <cstring>

#include "quorvel_app/app.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/reflect/component_ops.hpp"
#include "quorvel_ecs/removal_detection/removed_components.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/extract_param.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_render/primitives.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/renderer/render_device.hpp"
#include "quorvel_render/view/visibility.hpp"
#include "quorvel_render/view/visibility/check.hpp"
#include "quorvel_transform/components/global_transform.hpp"
#include "quorvel_utils/format.hpp"

namespace quorvel_render::view::visibility::range {

using quorvel_ecs::Changed;
using quorvel_ecs::Mut;
using quorvel_ecs::Option;
using quorvel_ecs::Query;
using quorvel_ecs::Res;
using quorvel_ecs::ResMut;
using quorvel_ecs::With;
using quorvel_transform::components::global_transform::GlobalTransform;

std::string DistanceRange::debug_format() const {
  return quorvel_utils::concat(quorvel_utils::debug_f32(start), "..", quorvel_utils::debug_f32(end));
}

namespace {
// Gives 0.0 and -0.0 one hash although their bits differ, since they compare equal and a hash map
// needs equal keys to hash alike. NaNs are likewise folded into one pattern, whatever their
// payload.
std::uint32_t hash_bits(float f) {
  if (std::isnan(f)) return 0x7FC00000u;
  if (f == 0.0f) return 0;
  return std::bit_cast<std::uint32_t>(f);
}
}  // namespace

std::size_t VisibilityRange::hash() const {
  // Mixes the four bounds one after another, so the same numbers in another order normally give
  // another hash.
  std::size_t h = 0xcbf29ce484222325ull;
  for (float f : {start_margin.start, start_margin.end, end_margin.start, end_margin.end}) {
    h = (h ^ hash_bits(f)) * 0x100000001b3ull;
  }
  return h;
}

// Both lookups fail closed: an entity without a mask was in range of no view, and a view without a
// bit was not measured. With mask 5 (binary 101), a view on bit 2 gives 5 >> 2 = 1, so true; one
// on bit 1 gives 2, whose low bit is 0, so false.
bool VisibleEntityRanges::entity_in_range_of_view(Entity entity, Entity view) const {
  auto mask = entity_masks.find(entity);
  if (mask == entity_masks.end()) return false;
  auto bit = view_bits.find(view);
  if (bit == view_bits.end()) return false;
  return (mask->second >> (bit->second % 32)) & 1u;
}

// The GPU buffer and its capacity stay, so the next upload can reuse them.
void RenderVisibilityRanges::clear() {
  entity_infos.clear();
  index_of_range.clear();
  gpu_ranges.entries.clear();
  needs_upload = true;
}

// Entities with equal ranges share one GPU entry and differ only in their `entity_infos` record; a
// second insert for the same entity replaces its record.
void RenderVisibilityRanges::insert(Entity entity, const VisibilityRange& range) {
  auto it = index_of_range.find(range);
  std::uint16_t index;
  if (it != index_of_range.end()) {
    index = it->second;
  } else {
    const std::size_t n = gpu_ranges.entries.size();
    gpu_ranges.entries.push_back(
        {{range.start_margin.start, range.start_margin.end, range.end_margin.start, range.end_margin.end}});
    index = std::uint16_t(n % 65536);
    if (index == 65535) index = 0;
    index_of_range.emplace(range, index);
  }
  entity_infos[entity] = RenderVisibilityEntityInfo{index, range.is_hard_edged()};
}

// Null when the entity has no range. The pointer leads into `entity_infos`, so it must not be kept
// across `clear()`.
const RenderVisibilityEntityInfo* RenderVisibilityRanges::lookup(Entity entity) const {
  auto it = entity_infos.find(entity);
  return it == entity_infos.end() ? nullptr : &it->second;
}

void check_visibility_ranges(ResMut<VisibleEntityRanges> visible_entity_ranges, RangeViews views,
                             RangedEntities entities) {
  VisibleEntityRanges& out = *visible_entity_ranges;
  out.view_bits.clear();
  out.entity_masks.clear();
  // Leaving both maps empty is enough here, because the visibility check asks only about entities
  // that have a range.
  if (entities.is_empty()) return;
  std::vector<quorvel_math::Vec3A> positions;
  for (auto [view, transform] : views) {
    // A mask has 32 bits, so views past the 32nd get none and the lookup answers false for them.
    if (positions.size() == 32) break;
    // The bit number is the view's index in `positions`, which the loop below relies on. An entity
    // in range of only the second view gets mask 1 << 1 = 2.
    out.view_bits.emplace(view, std::uint8_t(positions.size()));
    positions.push_back(transform.affine().translation);
  }
  for (auto [entity, transform, aabb, range] : entities) {
    // Distance is measured to the transformed centre of the box if the range asks for it and a box
    // exists, otherwise to the entity's origin.
    const quorvel_math::Vec3A p =
        range.use_aabb && aabb ? transform.affine().transform_point3a(aabb->center) : transform.affine().translation;
    std::uint32_t mask = 0;
    for (std::size_t i = 0; i < positions.size(); ++i) {
      const quorvel_math::Vec3A d = positions[i] - p;
      const float distance = std::sqrt((d.x * d.x + d.y * d.y) + d.z * d.z);
      if (range.admits_distance(distance)) mask |= std::uint32_t(1) << (i % 32);
    }
    // Entities in range of no view are left out, which the lookup reads as false.
    if (mask != 0) out.entity_masks.emplace(entity, mask);
  }
}

using ExtractRanges = extract_param::Extract<Query<std::tuple<Entity, const VisibilityRange&>>>;
using ExtractChangedRanges = extract_param::Extract<Query<Entity, Changed<VisibilityRange>>>;
using ExtractRemovedRanges = extract_param::Extract<quorvel_ecs::removal_detection::RemovedComponents<VisibilityRange>>;

// Rebuilds the render world's ranges when one was added, changed or removed.
void extract_visibility_ranges(ResMut<RenderVisibilityRanges> render_ranges, ExtractRanges ranges,
                               ExtractChangedRanges changed, ExtractRemovedRanges removed) {
  // One change rebuilds the whole table, since entries are shared between entities and cannot be
  // dropped singly.
  bool any = !changed->is_empty();
  if (!any) removed->read([&](Entity) { any = true; });
  if (!any) return;
  // Change marking is bypassed while rebuilding and done once at the end.
  RenderVisibilityRanges& out = render_ranges.bypass_change_detection();
  out.clear();
  for (auto [entity, range] : *ranges) out.insert(entity, range);
  render_ranges.set_changed();
}

void write_render_visibility_ranges(Res<renderer::RenderDevice> device, Res<renderer::RenderQueue> queue,
                                    ResMut<RenderVisibilityRanges> render_ranges) {
  if (!render_ranges->needs_upload) return;
  RenderVisibilityRanges& r = *render_ranges;
  auto& entries = r.gpu_ranges.entries;
  // With storage buffers the length may vary, but an empty table gets one default entry so that
  // the buffer size is not zero. Otherwise the table takes a fixed length. Entries added here have
  // no key in `index_of_range`; extraction clears the table before inserting again, so they do not
  // shift later indices.
  if (device->limits().max_storage_buffers_per_shader_stage >= 4) {
    if (entries.empty()) entries.push_back({});
  } else {
    entries.resize(VISIBILITY_RANGE_UNIFORM_BUFFER_SIZE);
  }
  // Capacity counts entries, not bytes, and the buffer is replaced only when too small: with room
  // for 10, a table of 4 overwrites the first 4.
  if (r.gpu_ranges.capacity < entries.size() || !r.gpu_ranges.buffer) {
    gpu::BufferDescriptor desc;
    desc.size = entries.size() * sizeof(GpuVisibilityRange);
    desc.usage = gpu::BufferUsages::STORAGE | gpu::BufferUsages::UNIFORM | gpu::BufferUsages::VERTEX |
                 gpu::BufferUsages::COPY_DST;
    r.gpu_ranges.buffer = device->create_buffer(desc);
    r.gpu_ranges.capacity = entries.size();
  }
  queue->write_buffer(*r.gpu_ranges.buffer, 0,
                      std::as_bytes(std::span<const GpuVisibilityRange>(entries.data(), entries.size())));
  r.needs_upload = false;
}

}  // namespace quorvel_render::view::visibility::range

namespace quorvel_render::view::visibility::range {

namespace {
void register_range_ops(quorvel_reflect::TypeRegistry& registry) {
  registry.register_type_data<VisibilityRange>(quorvel_ecs::reflect::component::component_ops<VisibilityRange>());
}
}  // namespace

void VisibilityRangePlugin::build(quorvel_app::App& app) {
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::system::make_system;
  app.register_type<VisibilityRange>().register_type_with(&register_range_ops);
  if (!app.world().contains_resource<VisibleEntityRanges>()) app.world().insert_resource(VisibleEntityRanges{});
  // The mesh check reads the masks built here, so it must run afterwards; the other way round it
  // would cull with the previous run's masks.
  app.add_systems(
      quorvel_app::PostUpdate{},
      SystemConfigs(make_system<&check_visibility_ranges>())
          .in_set(VisibilitySet::CheckVisibility())
          .before(quorvel_ecs::schedule::set::SystemTypeSet<
                  quorvel_ecs::system::FunctionSystem<&check_visibility<quorvel_ecs::With<mesh::Mesh3d>>>>{}));
  quorvel_app::SubApp* render_app = app.sub_app_by_label(RenderApp{});
  // Without a render sub-app the main-world range check still runs; only extraction and upload are
  // left out.
  if (!render_app) return;
  if (!render_app->world().contains_resource<RenderVisibilityRanges>()) {
    render_app->world().insert_resource(RenderVisibilityRanges{});
  }
  render_app->add_systems(ExtractSchedule{}, SystemConfigs(make_system<&extract_visibility_ranges>()));
  render_app->add_systems(Render{}, SystemConfigs(make_system<&write_render_visibility_ranges>())
                                        .in_set(RenderSystemSet(RenderSystemSet::Value::PrepareResourcesFlush)));
}

}  // namespace quorvel_render::view::visibility::range
