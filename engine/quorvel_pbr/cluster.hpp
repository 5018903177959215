#pragma once
// Clustered forward lighting, camera side: how a 3D view is divided into x by y screen tiles
// times z depth slices, the grid of one frame with the lights listed per cluster, and what
// extraction leaves of it in the render world.
#include <cstdint>
#include <optional>
#include <tuple>
#include <unordered_set>
#include <variant>
#include <vector>

#include "quorvel_core_pipeline/core_3d/camera_3d.hpp"
#include "quorvel_ecs/entity.hpp"
#include "quorvel_ecs/query/fetch.hpp"
#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_math/vec.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/extract_param.hpp"
#include "quorvel_render/sync_world.hpp"
#include "quorvel_utils/reflect_enums.hpp"

namespace quorvel_pbr::cluster {

using quorvel_ecs::Entity;
using quorvel_math::UVec2;
using quorvel_math::UVec3;

// The most clusterable objects a view can use without storage buffers.
inline constexpr std::size_t MAX_UNIFORM_BUFFER_CLUSTERABLE_OBJECTS = 204;
// Storage buffers per shader stage the clustered bindings need.
inline constexpr std::uint32_t CLUSTER_STORAGE_BUFFER_COUNT = 3;

inline bool storage_buffers_available(std::uint32_t max_storage_buffers_per_shader_stage) {
  return max_storage_buffers_per_shader_stage >= CLUSTER_STORAGE_BUFFER_COUNT;
}

// How the far end of the last depth slice is chosen.
struct ClusterFarZMode {
  // Computed every frame from the reach of the clusterable objects.
  struct MaxClusterableObjectRange {
    bool operator==(const MaxClusterableObjectRange&) const = default;
  };
  // A fixed view-space distance.
  struct Constant {
    float value = 0.0f;
    bool operator==(const Constant&) const = default;
  };
  std::variant<MaxClusterableObjectRange, Constant> value;

  static ClusterFarZMode max_clusterable_object_range() { return {}; }
  static ClusterFarZMode constant(float f) { return ClusterFarZMode{Constant{f}}; }
  const Constant* as_constant() const { return std::get_if<Constant>(&value); }
  bool operator==(const ClusterFarZMode&) const = default;
};

struct ClusterZConfig {
  float first_slice_depth = 5.0f;  // view-space distance of the far plane of the first slice
  ClusterFarZMode far_z_mode;
  bool operator==(const ClusterZConfig&) const = default;
};

// The camera's clustering; default FixedZ 4096 clusters, 24 slices, dynamic resizing.
struct ClusterConfig {
  struct None {
    bool operator==(const None&) const = default;
  };
  struct Single {
    bool operator==(const Single&) const = default;
  };
  struct XYZ {
    UVec3 dimensions{1, 1, 1};
    ClusterZConfig z_config;
    bool dynamic_resizing = false;
    bool operator==(const XYZ&) const = default;
  };
  struct FixedZ {
    std::uint32_t total = 4096;
    std::uint32_t z_slices = 24;
    ClusterZConfig z_config;
    bool dynamic_resizing = true;
    bool operator==(const FixedZ&) const = default;
  };
  std::variant<None, Single, XYZ, FixedZ> value{FixedZ{}};

  static ClusterConfig none() { return ClusterConfig{None{}}; }
  static ClusterConfig single() { return ClusterConfig{Single{}}; }
  static ClusterConfig xyz(UVec3 dimensions, ClusterZConfig z, bool dynamic_resizing) {
    return ClusterConfig{XYZ{dimensions, z, dynamic_resizing}};
  }
  static ClusterConfig fixed_z(std::uint32_t total, std::uint32_t z_slices, ClusterZConfig z, bool dynamic_resizing) {
    return ClusterConfig{FixedZ{total, z_slices, z, dynamic_resizing}};
  }
  bool is_none() const { return std::holds_alternative<None>(value); }
  bool is_single() const { return std::holds_alternative<Single>(value); }

  // The grid this configuration asks for at a physical viewport size (both sides non-zero);
  // a FixedZ with fewer clusters than slices warns and uses `total` slices.
  UVec3 dimensions_for_screen_size(UVec2 screen_size) const;
  float first_slice_depth() const;
  ClusterFarZMode far_z_mode() const;
  bool dynamic_resizing() const;
  bool operator==(const ClusterConfig&) const = default;
};

// Clusterable objects (point lights, then spot lights).
struct VisibleClusterableObjects {
  std::vector<Entity> object_entities;
  std::uint64_t point_light_count = 0;
  std::uint64_t spot_light_count = 0;

  auto begin() const { return object_entities.begin(); }
  auto end() const { return object_entities.end(); }
  std::size_t len() const { return object_entities.size(); }
  bool is_empty() const { return object_entities.empty(); }
};

// The grid of one view as computed for this frame; cluster (x, y, z) is at index
// (y * counts.x + x) * counts.z + z of `cluster_lists`.
struct Clusters {
  UVec2 tile_size_px{0, 0};
  UVec3 cluster_counts{0, 0, 0};
  float near_depth = 0.0f;
  float far_depth = 0.0f;
  std::vector<VisibleClusterableObjects> cluster_lists;

  // Tile size and grid for a screen size and requested grid; every side at least 1.
  void update(UVec2 screen_size, UVec3 requested);
  // Tile (1, 1), grid (0, 0, 0), depths 0, no lists.
  void clear();
  // The 32-bit product of the counts.
  std::uint32_t cluster_count() const { return cluster_counts.x * cluster_counts.y * cluster_counts.z; }
};

// A set of entities by open addressing, emptied without giving back its storage (the global
// set is refilled with thousands of entities every frame).
class EntitySet {
 public:
  bool insert(Entity e);
  bool contains(Entity e) const;
  void clear();
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  class iterator {
   public:
    iterator(const std::uint64_t* at, const std::uint64_t* end) : at_(at), end_(end) { skip(); }
    Entity operator*() const { return Entity::from_bits_unchecked(*at_); }
    iterator& operator++() {
      ++at_;
      skip();
      return *this;
    }
    bool operator==(const iterator& o) const { return at_ == o.at_; }

   private:
    void skip() {
      while (at_ != end_ && *at_ == 0) ++at_;
    }
    const std::uint64_t* at_;
    const std::uint64_t* end_;
  };
  iterator begin() const { return {slots_.data(), slots_.data() + slots_.size()}; }
  iterator end() const { return {slots_.data() + slots_.size(), slots_.data() + slots_.size()}; }

 private:
  void grow();
  std::vector<std::uint64_t> slots_;  // entity bits, 0 for none (generations are never 0)
  std::size_t size_ = 0;
};

// Every clusterable object visible to at least one clustered view this frame.
struct GlobalVisibleClusterableObjects {
  EntitySet entities;

  bool contains(Entity e) const { return entities.contains(e); }
  auto begin() const { return entities.begin(); }
  auto end() const { return entities.end(); }
};

// The camera's physical viewport size: its viewport's, else its target's, else none.
std::optional<UVec2> physical_viewport_size(const quorvel_render::camera::Camera& camera);

using AddClustersQuery = quorvel_ecs::Query<
    std::tuple<Entity, quorvel_ecs::query::fetch::Option<const ClusterConfig&>, const quorvel_render::camera::Camera&>,
    std::tuple<quorvel_ecs::query::filter::Without<Clusters>,
               quorvel_ecs::query::filter::With<quorvel_core_pipeline::core_3d::camera_3d::Camera3d>>>;

// Equips each active 3D camera without clusters with a placeholder `Clusters` and its
// configuration (the default when it has none).
void add_clusters(quorvel_ecs::Commands commands, AddClustersQuery cameras);

// ---------------------------------------------------------------- render world

struct ExtractedClusterConfig {
  float near_depth = 0.0f;
  float far_depth = 0.0f;
  UVec3 cluster_counts{0, 0, 0};
};

// A header starts each cluster's entries; the objects of that cluster follow it.
struct ExtractedClusterEntry {
  struct Header {
    std::uint32_t point_light_count = 0;
    std::uint32_t spot_light_count = 0;
    bool operator==(const Header&) const = default;
  };
  struct Object {
    Entity render_entity;
    bool operator==(const Object&) const = default;
  };
  std::variant<Header, Object> value;

  static ExtractedClusterEntry header(std::uint32_t points, std::uint32_t spots) {
    return ExtractedClusterEntry{Header{points, spots}};
  }
  static ExtractedClusterEntry object(Entity e) { return ExtractedClusterEntry{Object{e}}; }
  const Header* as_header() const { return std::get_if<Header>(&value); }
  const Object* as_object() const { return std::get_if<Object>(&value); }
  bool operator==(const ExtractedClusterEntry&) const = default;
};

struct ExtractedClusterableObjects {
  std::vector<ExtractedClusterEntry> entries;
};

using ExtractClustersQuery = quorvel_ecs::Query<std::tuple<
    const quorvel_render::sync_world::RenderEntity&, const Clusters&, const quorvel_render::camera::Camera&>>;
using ClusterEntityMapper = quorvel_ecs::Query<const quorvel_render::sync_world::RenderEntity&>;

// Copies each clustered camera's grid and lists onto its render entity, lights as their
// render entities. A light without one is left out and its cluster's header counts only the
// lights that follow it, so the counts always match the entries.
void extract_clusters(quorvel_ecs::Commands commands,
                      quorvel_render::extract_param::Extract<ExtractClustersQuery> views,
                      quorvel_render::extract_param::Extract<ClusterEntityMapper> mapper);

// The header and object entries of one view's lists; exposed for the extraction tests.
std::vector<ExtractedClusterEntry> extract_cluster_entries(const Clusters& clusters,
                                                           const ClusterEntityMapper& mapper);

}  // namespace quorvel_pbr::cluster

QUORVEL_REFLECT(quorvel_pbr::cluster::ClusterFarZMode::MaxClusterableObjectRange);
QUORVEL_REFLECT_TUPLE_STRUCT(quorvel_pbr::cluster::ClusterFarZMode::Constant, value);
QUORVEL_REFLECT_VARIANT_MEMBER(quorvel_pbr::cluster::ClusterFarZMode, value, MaxClusterableObjectRange, (Constant));
QUORVEL_REFLECT_DEFAULT(quorvel_pbr::cluster::ClusterFarZMode);
QUORVEL_REFLECT(quorvel_pbr::cluster::ClusterZConfig, first_slice_depth, far_z_mode);
QUORVEL_REFLECT_DEFAULT(quorvel_pbr::cluster::ClusterZConfig);
QUORVEL_REFLECT(quorvel_pbr::cluster::ClusterConfig::None);
QUORVEL_REFLECT(quorvel_pbr::cluster::ClusterConfig::Single);
QUORVEL_REFLECT(quorvel_pbr::cluster::ClusterConfig::XYZ, dimensions, z_config, dynamic_resizing);
QUORVEL_REFLECT(quorvel_pbr::cluster::ClusterConfig::FixedZ, total, z_slices, z_config, dynamic_resizing);
QUORVEL_REFLECT_VARIANT_MEMBER(quorvel_pbr::cluster::ClusterConfig, value, None, Single, XYZ, FixedZ);
QUORVEL_REFLECT_DEFAULT(quorvel_pbr::cluster::ClusterConfig);
QUORVEL_TYPE(quorvel_pbr::cluster::VisibleClusterableObjects);
QUORVEL_TYPE(quorvel_pbr::cluster::Clusters);
QUORVEL_TYPE(quorvel_pbr::cluster::GlobalVisibleClusterableObjects);
QUORVEL_TYPE(quorvel_pbr::cluster::ExtractedClusterConfig);
QUORVEL_TYPE(quorvel_pbr::cluster::ExtractedClusterEntry);
QUORVEL_TYPE(quorvel_pbr::cluster::ExtractedClusterableObjects);
QUORVEL_SYSTEM(quorvel_pbr::cluster::add_clusters);
QUORVEL_SYSTEM(quorvel_pbr::cluster::extract_clusters);
