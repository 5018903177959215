#pragma once
// The main-world lists of meshes each light view sees, filled by the light visibility systems.
#include <array>
#include <unordered_map>
#include <vector>

#include "quorvel_ecs/entity.hpp"
#include "quorvel_render/sync_world.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_pbr::bundle {

using quorvel_ecs::Entity;

// The meshes of one light view: a spot light's frustum, one cube face or one cascade.
struct VisibleMeshEntities {
  std::vector<Entity> entities;

  auto begin() const { return entities.begin(); }
  auto end() const { return entities.end(); }
  std::size_t size() const { return entities.size(); }
  bool empty() const { return entities.empty(); }
  void clear() { entities.clear(); }
  void push_back(Entity e) { entities.push_back(e); }
  bool operator==(const VisibleMeshEntities&) const = default;
};

// One list per cube face, in the face order of the cube frusta.
struct CubemapVisibleEntities {
  std::array<VisibleMeshEntities, 6> data{};

  const VisibleMeshEntities& get(std::size_t face) const { return data[face]; }
  VisibleMeshEntities& get_mut(std::size_t face) { return data[face]; }
  auto begin() const { return data.begin(); }
  auto end() const { return data.end(); }
  auto begin() { return data.begin(); }
  auto end() { return data.end(); }
  bool operator==(const CubemapVisibleEntities&) const = default;
};

// Per camera view entity, one list per cascade in cascade order.
struct CascadesVisibleEntities {
  std::unordered_map<Entity, std::vector<VisibleMeshEntities>, quorvel_ecs::entity::EntityHash> entities;
  bool operator==(const CascadesVisibleEntities&) const = default;
};

// The render-world counterparts: each mesh as (render entity, main entity), in source order.
struct RenderVisibleMeshEntities {
  std::vector<std::pair<Entity, quorvel_render::sync_world::MainEntity>> entities;
  bool operator==(const RenderVisibleMeshEntities&) const = default;
};
struct RenderCubemapVisibleEntities {
  std::array<RenderVisibleMeshEntities, 6> data{};
  bool operator==(const RenderCubemapVisibleEntities&) const = default;
};
struct RenderCascadesVisibleEntities {
  std::unordered_map<Entity, std::vector<RenderVisibleMeshEntities>, quorvel_ecs::entity::EntityHash> entities;
  bool operator==(const RenderCascadesVisibleEntities&) const = default;
};

}  // namespace quorvel_pbr::bundle

QUORVEL_REFLECT(quorvel_pbr::bundle::VisibleMeshEntities, entities);
QUORVEL_REFLECT_DEFAULT(quorvel_pbr::bundle::VisibleMeshEntities);
QUORVEL_REFLECT(quorvel_pbr::bundle::CubemapVisibleEntities, data);
QUORVEL_REFLECT_DEFAULT(quorvel_pbr::bundle::CubemapVisibleEntities);
QUORVEL_REFLECT(quorvel_pbr::bundle::CascadesVisibleEntities, entities);
QUORVEL_TYPE(quorvel_pbr::bundle::RenderVisibleMeshEntities);
QUORVEL_TYPE(quorvel_pbr::bundle::RenderCubemapVisibleEntities);
QUORVEL_TYPE(quorvel_pbr::bundle::RenderCascadesVisibleEntities);
