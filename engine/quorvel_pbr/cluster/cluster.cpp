/*
 * Holds the cluster grid's configuration and sizing, the entity set used for visible objects, and
 * the systems that carry clusters to the render world. ClusterConfig turns a screen size into
 * requested dimensions, and Clusters::update turns such a request into a tile size and the final
 * counts. add_clusters gives active cameras their components, and extract_clusters later flattens
 * the filled lists into header and object entries that name render-world entities.
 */
#include <algorithm>
#include <cmath>

#include "quorvel_ecs/world.hpp"
#include "quorvel_pbr/cluster.hpp"
#include "quorvel_utils/log.hpp"
#include "quorvel_utils/panic.hpp"
#include "quorvel_utils/saturating_cast.hpp"

namespace quorvel_pbr::cluster {

using quorvel_utils::saturating_cast;

// For FixedZ, the clusters of one layer are spread to match the screen's aspect ratio. A total of
// 4096 with 24 slices at 1920x1080 gives about 170.7 per layer, y_f about 9.8 and x about 17.4, so
// {17, 9, 24}. Rounding down keeps the product, 3672, within the total. The screen height must not
// be zero, as it divides the width.
UVec3 ClusterConfig::dimensions_for_screen_size(UVec2 screen_size) const {
  if (std::holds_alternative<None>(value)) return {0, 0, 0};
  if (std::holds_alternative<Single>(value)) return {1, 1, 1};
  if (const auto* xyz = std::get_if<XYZ>(&value)) return xyz->dimensions;
  const FixedZ& f = std::get<FixedZ>(value);
  std::uint32_t z = f.z_slices;
  if (f.total < f.z_slices) {
    QUORVEL_WARN("quorvel_pbr::cluster", "ClusterConfig has more z-slices than total clusters!");
    z = f.total;
  }
  const float aspect = float(screen_size.x) / float(screen_size.y);
  // z is 0 only when total is: no clusters per layer then, not a division by zero.
  const float per_layer = z == 0 ? 0.0f : float(f.total) / float(z);
  const float y_f = std::sqrt(per_layer / aspect);
  std::uint32_t x = saturating_cast<std::uint32_t>(y_f * aspect);
  std::uint32_t y = saturating_cast<std::uint32_t>(y_f);
  // On a very narrow screen x rounds down to 0, so a single column takes the whole layer: at
  // aspect 0.01 with 10 per layer, the result is 1 by 10. The next test does the same with a
  // single row for very wide screens.
  if (x == 0) {
    x = 1;
    y = saturating_cast<std::uint32_t>(per_layer);
  }
  if (y == 0) {
    x = saturating_cast<std::uint32_t>(per_layer);
    y = 1;
  }
  return {x, y, z};
}

float ClusterConfig::first_slice_depth() const {
  if (const auto* xyz = std::get_if<XYZ>(&value)) return xyz->z_config.first_slice_depth;
  if (const auto* f = std::get_if<FixedZ>(&value)) return f->z_config.first_slice_depth;
  return 0.0f;
}

ClusterFarZMode ClusterConfig::far_z_mode() const {
  if (const auto* xyz = std::get_if<XYZ>(&value)) return xyz->z_config.far_z_mode;
  if (const auto* f = std::get_if<FixedZ>(&value)) return f->z_config.far_z_mode;
  if (is_none()) return ClusterFarZMode::constant(0.0f);
  return ClusterFarZMode::max_clusterable_object_range();
}

bool ClusterConfig::dynamic_resizing() const {
  if (const auto* xyz = std::get_if<XYZ>(&value)) return xyz->dynamic_resizing;
  if (const auto* f = std::get_if<FixedZ>(&value)) return f->dynamic_resizing;
  return false;
}

namespace {
// ceil(a / b) on floats, saturated to unsigned; a division by zero saturates too.
std::uint32_t ceil_div(std::uint32_t a, std::uint32_t b) {
  return saturating_cast<std::uint32_t>(std::ceil(float(a) / float(b)));
}
}  // namespace

// Rounds the tile size up to whole pixels, then derives the counts from the tile, so they can be
// lower than requested: 10 pixels split in 6 gives 2-pixel tiles and 5 clusters. The lower bound
// of 1 keeps tiles and counts from becoming zero.
void Clusters::update(UVec2 screen_size, UVec3 requested) {
  UVec2 tile{std::max(ceil_div(screen_size.x, requested.x), 1u), std::max(ceil_div(screen_size.y, requested.y), 1u)};
  tile_size_px = tile;
  cluster_counts = {std::max(ceil_div(screen_size.x, tile.x), 1u), std::max(ceil_div(screen_size.y, tile.y), 1u),
                    std::max(requested.z, 1u)};
}

void Clusters::clear() {
  tile_size_px = {1, 1};
  cluster_counts = {0, 0, 0};
  near_depth = 0.0f;
  far_depth = 0.0f;
  cluster_lists.clear();
  // clear() on the vector keeps its capacity; this asks for the memory back too, for views that
  // have stopped clustering.
  cluster_lists.shrink_to_fit();
}

namespace {
// Multiplying spreads nearby entity bits across the table. The mask works only for a power-of-two
// slot count, which grow() keeps by starting at 64 and doubling.
std::size_t slot_of(std::uint64_t bits, std::size_t mask) {
  return std::size_t((bits * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}
}  // namespace

bool EntitySet::insert(Entity e) {
  // At most half the slots are ever filled, so probing always meets an empty one and ends. With 64
  // slots, the 33rd insertion doubles the table. A slot value of 0 means empty.
  if ((size_ + 1) * 2 > slots_.size()) grow();
  const std::uint64_t bits = e.to_bits();
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = slot_of(bits, mask);; i = (i + 1) & mask) {
    if (slots_[i] == bits) return false;
    if (slots_[i] == 0) {
      slots_[i] = bits;
      ++size_;
      return true;
    }
  }
}

bool EntitySet::contains(Entity e) const {
  // Without slots the mask would wrap around and the probe would read outside the table.
  if (slots_.empty()) return false;
  const std::uint64_t bits = e.to_bits();
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = slot_of(bits, mask);; i = (i + 1) & mask) {
    if (slots_[i] == bits) return true;
    if (slots_[i] == 0) return false;
  }
}

// Keeps the slots allocated, so refilling the set to a similar size needs no growth.
void EntitySet::clear() {
  std::fill(slots_.begin(), slots_.end(), 0);
  size_ = 0;
}

void EntitySet::grow() {
  std::vector<std::uint64_t> old = std::move(slots_);
  slots_.assign(std::max<std::size_t>(old.size() * 2, 64), 0);
  // insert() counts each entity again, so the size must restart at zero. Positions depend on the
  // mask, hence the reinsertion instead of a plain copy.
  size_ = 0;
  for (std::uint64_t bits : old) {
    if (bits != 0) insert(Entity::from_bits_unchecked(bits));
  }
}

// A camera's own viewport wins over the size of its target; with neither, the size is unknown and
// assign_objects_to_clusters clears the view's grid.
std::optional<UVec2> physical_viewport_size(const quorvel_render::camera::Camera& camera) {
  if (camera.viewport) return camera.viewport->physical_size;
  if (camera.computed.target_info) return camera.computed.target_info->physical_size;
  return std::nullopt;
}

void add_clusters(quorvel_ecs::Commands commands, AddClustersQuery cameras) {
  for (auto [entity, config, camera] : cameras) {
    if (!camera.is_active) continue;
    ClusterConfig chosen = config ? *config : ClusterConfig{};
    commands.entity(entity).insert(std::tuple{Clusters{}, std::move(chosen)});
  }
}

std::vector<ExtractedClusterEntry> extract_cluster_entries(const Clusters& clusters,
                                                           const ClusterEntityMapper& mapper) {
  // One header per cluster plus all listed objects is an upper bound, since unmapped objects are
  // left out.
  std::size_t total = clusters.cluster_lists.size();
  for (const auto& list : clusters.cluster_lists) total += list.object_entities.size();
  std::vector<ExtractedClusterEntry> entries;
  entries.reserve(total);
  for (const auto& list : clusters.cluster_lists) {
    const std::size_t header = entries.size();
    // The header must precede its objects, but its counts are known only after the mapping, so a
    // placeholder is pushed and overwritten below. With 2 points and 1 spot listed and the first
    // point unmapped, it becomes header(1, 1).
    entries.push_back(ExtractedClusterEntry::header(0, 0));
    std::uint32_t points = 0, spots = 0;
    const std::size_t listed = list.object_entities.size();
    for (std::size_t i = 0; i < listed; ++i) {
      auto found = mapper.get(list.object_entities[i]);
      if (found.is_err()) continue;
      entries.push_back(ExtractedClusterEntry::object(found.value().get().id()));
      // The first point_light_count entries are point lights.
      if (i < list.point_light_count) {
        ++points;
      } else if (i < list.point_light_count + list.spot_light_count) {
        ++spots;
      }
    }
    entries[header] = ExtractedClusterEntry::header(points, spots);
  }
  return entries;
}

void extract_clusters(quorvel_ecs::Commands commands,
                      quorvel_render::extract_param::Extract<ExtractClustersQuery> views,
                      quorvel_render::extract_param::Extract<ClusterEntityMapper> mapper) {
  for (auto [render_entity, clusters, camera] : *views) {
    // Commands cannot see the render world's entities, so the test runs when applied.
    commands.queue([view = render_entity.id()](quorvel_ecs::World& world) {
      if (!world.contains_entity(view)) quorvel_utils::panic("Clusters entity wasn't synced.");
    });
    if (!camera.is_active) {
      // Removing both components keeps a deactivated camera's old lists from being packed again by
      // prepare_clusters, whose query requires them.
      commands.entity(render_entity.id()).remove<std::tuple<ExtractedClusterableObjects, ExtractedClusterConfig>>();
      continue;
    }
    commands.entity(render_entity.id())
        .insert(std::tuple{ExtractedClusterableObjects{extract_cluster_entries(clusters, *mapper)},
                           ExtractedClusterConfig{clusters.near_depth, clusters.far_depth, clusters.cluster_counts}});
  }
}

}  // namespace quorvel_pbr::cluster
