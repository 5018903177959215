/*
 * The plugin puts an empty map into the render world and registers one of two systems, chosen by
 * its mode, in the extraction schedule. That system clears the map and refills it from a query on
 * the main world, so code in the render world looks values up by main-world entity. The templates
 * at the end give the systems and the map readable names that include E.
 */
#pragma once
// Per-entity values condensed from main-world components into one render-world map, rebuilt at
// every extraction: E names its source component (`E::Source`) and builds itself from it
// (`static E extract(const Source&)`). In the visible-only mode entities hidden from every view
// are left out.
#include <string>
#include <tuple>
#include <unordered_map>

#include "quorvel_app/app.hpp"
#include "quorvel_ecs/entity.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_render/extract_param.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/view/visibility.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_render::extract_instances {

// Keyed by the main-world entity.
template <class E>
struct ExtractedInstances {
  std::unordered_map<quorvel_ecs::Entity, E, quorvel_ecs::entity::EntityHash> instances;
  // Returns null for an entity that was not extracted. The pointer stays valid only until the next
  // extraction clears the map.
  const E* get(quorvel_ecs::Entity main_entity) const {
    auto it = instances.find(main_entity);
    return it == instances.end() ? nullptr : &it->second;
  }
};

template <class E>
void extract_all(
    quorvel_ecs::ResMut<ExtractedInstances<E>> out,
    Extract<quorvel_ecs::Query<std::tuple<quorvel_ecs::Entity, const typename E::Source&>>> query) {
  // Clearing first drops entities that were despawned or lost their source component since the
  // last run.
  out->instances.clear();
  // Unlike operator[], insert_or_assign does not need E to be default-constructible.
  for (auto [entity, source] : *query) out->instances.insert_or_assign(entity, E::extract(source));
}

// An entity must also have ViewVisibility to match the query, so one without it is left out just
// like a hidden one. E::extract is not called for hidden entities.
template <class E>
void extract_visible(quorvel_ecs::ResMut<ExtractedInstances<E>> out,
                     Extract<quorvel_ecs::Query<std::tuple<quorvel_ecs::Entity, const view::visibility::ViewVisibility&,
                                                           const typename E::Source&>>>
                         query) {
  out->instances.clear();
  for (auto [entity, visibility, source] : *query) {
    if (visibility.get()) out->instances.insert_or_assign(entity, E::extract(source));
  }
}

template <class E>
class ExtractInstancesPlugin final : public quorvel_app::plugin::Plugin {
 public:
  // Read once, in build; changing it afterwards does not switch the registered system.
  bool visible_only = false;
  ExtractInstancesPlugin() = default;
  explicit ExtractInstancesPlugin(bool visible) : visible_only(visible) {}

  // The identity depends on E but not on visible_only, so both modes for the same E count as the
  // same plugin type.
  quorvel_ecs::component::TypeId type_identity() const override {
    return quorvel_ecs::component::type_id_of<ExtractInstancesPlugin>();
  }
  std::string name() const override {
    return quorvel_utils::generic_type_path("quorvel_render::extract_instances::ExtractInstancesPlugin",
                                            {quorvel_utils::type_path<E>()});
  }
  void build(quorvel_app::App& app) override {
    quorvel_app::SubApp* render_app = app.sub_app_by_label(RenderApp{});
    // An app without a render sub-app gets neither the map nor a system.
    if (!render_app) return;
    // The map is inserted before the system is added, since both systems take it as ResMut.
    render_app->world().insert_resource(ExtractedInstances<E>{});
    using quorvel_ecs::schedule::config::SystemConfigs;
    if (visible_only) {
      render_app->add_systems(ExtractSchedule{}, SystemConfigs(quorvel_ecs::system::make_system<&extract_visible<E>>()));
    } else {
      render_app->add_systems(ExtractSchedule{}, SystemConfigs(quorvel_ecs::system::make_system<&extract_all<E>>()));
    }
  }
};

}  // namespace quorvel_render::extract_instances

namespace quorvel_render::extract_instances::detail {
// Left without a name member, so the requires clause below rejects function types that match
// neither specialisation.
template <class Fn>
struct InstanceSystemOf {};
// E is deduced from the ResMut parameter, because it cannot be deduced from typename E::Source.
template <class E>
struct InstanceSystemOf<void (*)(quorvel_ecs::ResMut<ExtractedInstances<E>>,
                                 Extract<quorvel_ecs::Query<std::tuple<quorvel_ecs::Entity, const typename E::Source&>>>)> {
  static inline const std::string name =
      "quorvel_render::extract_instances::extract_all<" + quorvel_utils::type_path<E>() + ">";
};
// The extra ViewVisibility term in the query tells this signature apart from that of extract_all.
template <class E>
struct InstanceSystemOf<void (*)(
    quorvel_ecs::ResMut<ExtractedInstances<E>>,
    Extract<quorvel_ecs::Query<std::tuple<quorvel_ecs::Entity, const view::visibility::ViewVisibility&,
                                          const typename E::Source&>>>)> {
  static inline const std::string name =
      "quorvel_render::extract_instances::extract_visible<" + quorvel_utils::type_path<E>() + ">";
};
}  // namespace quorvel_render::extract_instances::detail

// Matches on the type of the function pointer, not on the function itself, so any function with
// one of the two signatures would receive that system's name.
template <auto F>
requires requires { quorvel_render::extract_instances::detail::InstanceSystemOf<decltype(F)>::name; }
struct quorvel_ecs::system::function_system::SystemNameOf<F> {
  static inline const std::string value = quorvel_render::extract_instances::detail::InstanceSystemOf<decltype(F)>::name;
};

// Builds the path from E's own, so maps for different E get distinct names.
template <class E>
struct quorvel_utils::TypePathOf<quorvel_render::extract_instances::ExtractedInstances<E>> {
  static std::string make() {
    return quorvel_utils::generic_type_path("quorvel_render::extract_instances::ExtractedInstances",
                                            {quorvel_utils::type_path<E>()});
  }
};

namespace quorvel_render {
using extract_instances::ExtractedInstances;
using extract_instances::ExtractInstancesPlugin;
}  // namespace quorvel_render
