#include "quorvel_render/view/visibility/plugin.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "quorvel_app/app.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_ecs/entity_cycle.hpp"
#include "quorvel_ecs/reflect/registrars.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_render/alpha.hpp"
#include "quorvel_render/view/visibility/check.hpp"
#include "quorvel_render/view/visibility/range.hpp"
#include "quorvel_hierarchy/plugins.hpp"
#include "quorvel_tasks/usages.hpp"
#include "quorvel_transform/plugins.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_render::view::visibility {

namespace detail {
std::size_t compute_pool_threads() { return quorvel_tasks::usages::ComputeTaskPool::get().thread_num(); }
}  // namespace detail

namespace {
using quorvel_mesh::mesh::Mesh;

// The box of a mesh's positions; none while the mesh or its positions are not usable.
std::optional<primitives::Aabb> mesh_bounds(const quorvel_asset::Assets<Mesh>& meshes, const mesh::Mesh3d& handle) {
  const Mesh* mesh = meshes.get(handle.handle.id());
  if (!mesh) return std::nullopt;
  const auto* values = mesh->attribute(Mesh::ATTRIBUTE_POSITION.id);
  if (!values) return std::nullopt;
  const auto* positions = values->elements<std::array<float, 3>>();
  if (!positions || positions->empty()) return std::nullopt;
  std::array<float, 3> lo = (*positions)[0];
  std::array<float, 3> hi = lo;
  for (std::size_t i = 1; i < positions->size(); ++i) {
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::fmin(lo[k], (*positions)[i][k]);
      hi[k] = std::fmax(hi[k], (*positions)[i][k]);
    }
  }
  return primitives::Aabb::from_min_max({lo[0], lo[1], lo[2]}, {hi[0], hi[1], hi[2]});
}

// Bit for bit, so that a box of NaNs still counts as the one written.
bool same_box(const primitives::Aabb& a, const primitives::Aabb& b) {
  const float fa[6] = {a.center.x, a.center.y, a.center.z, a.half_extents.x, a.half_extents.y, a.half_extents.z};
  const float fb[6] = {b.center.x, b.center.y, b.center.z, b.half_extents.x, b.half_extents.y, b.half_extents.z};
  for (int i = 0; i < 6; ++i) {
    if (std::bit_cast<std::uint32_t>(fa[i]) != std::bit_cast<std::uint32_t>(fb[i])) return false;
  }
  return true;
}

// The engine's box of the entity derived again, if the entity still holds it when the command
// is applied; a box the user put in its place since stays, and the entity leaves the engine's.
void rederive(Commands& commands, Entity entity, std::optional<primitives::Aabb> box) {
  commands.queue([entity, box](quorvel_ecs::World& world) {
    auto e = world.get_entity_mut(entity);
    if (!e) return;
    const ComputedAabb* computed = e->get<ComputedAabb>();
    const primitives::Aabb* current = e->get<primitives::Aabb>();
    if (!computed || !current) return;
    if (!same_box(*current, computed->aabb)) {
      e->remove<ComputedAabb>();
      return;
    }
    if (box) {
      e->insert(std::tuple{*box, ComputedAabb{*box}});
    } else {
      e->remove<std::tuple<primitives::Aabb, ComputedAabb>>();
    }
  });
}

bool changes_contents(const quorvel_asset::AssetEvent<Mesh>& event) {
  using Kind = quorvel_asset::AssetEvent<Mesh>::Kind;
  return event.kind == Kind::Added || event.kind == Kind::Modified;
}
}  // namespace

void calculate_bounds(Commands commands, std::optional<Res<quorvel_asset::Assets<Mesh>>> meshes,
                      BoundlessMeshes without_aabb, RehandledBounds rehandled, ComputedBounds computed,
                      std::optional<quorvel_ecs::event::EventReader<quorvel_asset::AssetEvent<Mesh>>> mesh_events,
                      quorvel_ecs::Local<MeshBoundsChanges> changes) {
  // Meshes come with the asset server; without a mesh store there are no bounds to compute.
  if (!meshes) return;
  const quorvel_asset::Assets<Mesh>& store = **meshes;
  for (auto [entity, mesh_handle] : without_aabb) {
    const std::optional<primitives::Aabb> aabb = mesh_bounds(store, mesh_handle);
    if (!aabb) continue;
    commands.queue([entity, aabb = *aabb](quorvel_ecs::World& world) {
      if (auto e = world.get_entity_mut(entity)) e->insert(std::tuple{aabb, ComputedAabb{aabb}});
    });
  }
  for (auto [entity, mesh_handle] : rehandled) rederive(commands, entity, mesh_bounds(store, mesh_handle));

  // Changes sent since the last run, less those that run already saw queued; then the ones
  // queued this frame so far, so that an edit made before this run counts in this frame.
  MeshBoundsChanges& c = *changes;
  c.changed.clear();
  if (mesh_events) {
    for (const auto& event : mesh_events->read()) {
      if (!changes_contents(event)) continue;
      auto seen = c.queued_seen.find(event.id);
      if (seen != c.queued_seen.end() && seen->second > 0) {
        --seen->second;
        continue;
      }
      c.changed.insert(event.id);
    }
  }
  c.queued_seen.clear();
  for (const auto& event : store.queued_events()) {
    if (!changes_contents(event)) continue;
    c.changed.insert(event.id);
    ++c.queued_seen[event.id];
  }
  if (c.changed.empty()) return;
  for (auto [entity, mesh_handle] : computed) {
    if (c.changed.contains(mesh_handle.handle.id())) rederive(commands, entity, mesh_bounds(store, mesh_handle));
  }
}

namespace {
bool resolve(const Visibility& v, bool parent) {
  if (v == Visibility::Visible) return true;
  if (v == Visibility::Hidden) return false;
  return parent;
}

// The children of one written entity still to visit, and the value they inherit.
struct PendingChildren {
  const Entity* next;
  const Entity* end;
  bool parent_visible;
  Entity parent;
};

// Depth first, each entity written before its children, children in list order. An explicit
// stack: hierarchies are far deeper than a worker's stack allows. A cycle ends where an
// entity is met again, its value then being the one it already holds; with the links in step
// each entity has one parent, so a descent that goes round a cycle comes back to `from`.
void propagate_to_children(quorvel_ecs::world::WorldId world, Entity from, std::span<const Entity> children,
                           bool visible, VisibilityWrite& visibility_query, VisibleChildren& children_query,
                           std::vector<PendingChildren>& stack) {
  stack.clear();
  stack.push_back({children.data(), children.data() + children.size(), visible, from});
  while (!stack.empty()) {
    PendingChildren& top = stack.back();
    if (top.next == top.end) {
      stack.pop_back();
      continue;
    }
    const Entity child = *top.next++;
    const bool parent_visible = top.parent_visible;  // `top` may move once the stack grows
    if (child == from) {
      std::vector<Entity> cycle;
      for (const PendingChildren& p : stack) cycle.push_back(p.parent);
      quorvel_ecs::entity_cycle::report_cycle(world, "Visibility propagation", cycle);
      continue;
    }
    auto found = visibility_query.get(child);
    if (found.is_err()) continue;
    auto [visibility, inherited] = found.value().get();
    const bool value = resolve(visibility, parent_visible);
    if (inherited.get().get() == value) continue;
    inherited->value = value;
    auto grandchildren = children_query.get(child);
    if (grandchildren.is_err()) continue;
    const std::span<const Entity> list = grandchildren.value().get().span();
    stack.push_back({list.data(), list.data() + list.size(), value, child});
  }
}
}  // namespace

void visibility_propagate_system(ChangedVisibility changed, VisibilityWrite visibility_query,
                                 VisibleChildren children_query) {
  std::vector<PendingChildren> stack;
  for (auto [entity, visibility, parent, children] : changed) {
    bool parent_visible = true;
    if (parent) {
      auto p = visibility_query.get(parent->get());
      if (p.is_ok()) parent_visible = std::get<1>(p.value().get()).get().get();
    }
    const bool visible = resolve(visibility, parent_visible);
    auto own = visibility_query.get(entity);
    if (own.is_err()) quorvel_utils::panic("With<InheritedVisibility> ensures this query will return a value");
    auto inherited = std::get<1>(own.value().get());
    if (inherited.get().get() == visible) continue;
    inherited->value = visible;
    if (!children) continue;
    propagate_to_children(changed.state().world_id(), entity, children->span(), visible, visibility_query,
                          children_query, stack);
  }
}

void reset_view_visibility(Query<Mut<ViewVisibility>> query) {
  for (auto view_visibility : query) view_visibility.bypass_change_detection() = ViewVisibility::HIDDEN();
}

namespace {
using quorvel_ecs::reflect::component::register_component_ops;
void register_visibility_ops(quorvel_reflect::TypeRegistry& registry) {
  register_component_ops<Visibility>(registry);
  register_component_ops<InheritedVisibility>(registry);
  register_component_ops<ViewVisibility>(registry);
  register_component_ops<VisibleEntities>(registry);
  register_component_ops<NoFrustumCulling>(registry);
}
}  // namespace

namespace {
void register_primitive_ops(quorvel_reflect::TypeRegistry& registry) {
  register_component_ops<primitives::Aabb>(registry);
  register_component_ops<primitives::CascadesFrusta>(registry);
  register_component_ops<primitives::CubemapFrusta>(registry);
  register_component_ops<primitives::Frustum>(registry);
}
}  // namespace

void register_alpha_mode(quorvel_app::App& app) { app.register_type<alpha::AlphaMode>(); }

void register_primitives(quorvel_app::App& app) {
  app.register_type<primitives::Aabb>()
      .register_type<primitives::CascadesFrusta>()
      .register_type<primitives::CubemapFrusta>()
      .register_type<primitives::Frustum>()
      .register_type_with(&register_primitive_ops);
}

void VisibilityPlugin::build(quorvel_app::App& app) {
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::schedule::config::SystemSetConfigs;
  using quorvel_ecs::system::make_system;
  using quorvel_transform::plugins::TransformPropagate;

  app.register_type<Visibility>()
      .register_type<InheritedVisibility>()
      .register_type<ViewVisibility>()
      .register_type<VisibleEntities>()
      .register_type<NoFrustumCulling>()
      .register_type_with(&register_visibility_ops);

  app.configure_sets(quorvel_app::PostUpdate{},
                     SystemSetConfigs::group(SystemSetConfigs(VisibilitySet::CalculateBounds()),
                                             SystemSetConfigs(VisibilitySet::UpdateFrusta()),
                                             SystemSetConfigs(VisibilitySet::VisibilityPropagate()))
                         .before(VisibilitySet::CheckVisibility())
                         .after(TransformPropagate{}));
  app.configure_sets(
      quorvel_app::PostUpdate{},
      SystemSetConfigs(VisibilitySet::CheckVisibility()).ambiguous_with(VisibilitySet::CheckVisibility()));
  app.add_systems(quorvel_app::PostUpdate{},
                  SystemConfigs::group(SystemConfigs::group(SystemConfigs(make_system<&visibility_propagate_system>()),
                                                            SystemConfigs(make_system<&reset_view_visibility>()))
                                           .in_set(VisibilitySet::VisibilityPropagate()),
                                       SystemConfigs(make_system<&check_visibility<quorvel_ecs::With<mesh::Mesh3d>>>())
                                           .in_set(VisibilitySet::CheckVisibility())));
  // The mesh store may come later (the render plugin adds the mesh plugin after the view plugin).
  app.add_systems(quorvel_app::PostUpdate{},
                  SystemConfigs(make_system<&calculate_bounds>()).in_set(VisibilitySet::CalculateBounds()));
}

}  // namespace quorvel_render::view::visibility
