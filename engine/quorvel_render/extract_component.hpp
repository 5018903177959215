#pragma once
// Copies a component from every synced main-world entity onto its render-world counterpart
// at each extraction, in one batch command sized from the previous run. A component narrows
// which entities it is copied from, or turns the copy off, through `ExtractComponent<C>`.
#include <concepts>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "quorvel_app/app.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_render/extract_param.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/sync_world.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_render::extract_component {

// The per-type part of the extraction. A specialisation may declare `QueryFilter`, the query
// filter of the main-world entities read (such as `With<Camera>`; none by default), and
// `static std::optional<C> extract_component(const C&)`, whose empty result takes the
// component off the render entity instead of copying it.
template <class C>
struct ExtractComponent {};

namespace detail {
template <class C>
struct FilterOf {
  using type = std::tuple<>;
};
template <class C>
requires requires { typename ExtractComponent<C>::QueryFilter; }
struct FilterOf<C> {
  using type = typename ExtractComponent<C>::QueryFilter;
};
template <class C>
concept HasExtractRule = requires(const C& c) {
  { ExtractComponent<C>::extract_component(c) } -> std::same_as<std::optional<C>>;
};
}  // namespace detail

template <class C>
using ExtractQueryFilter = typename detail::FilterOf<C>::type;

// The number of pairs the previous run produced.
template <class C>
struct PreviousLen {
  std::size_t value = 0;
};

template <class C>
void extract_components(
    quorvel_ecs::Commands commands, quorvel_ecs::Local<PreviousLen<C>> previous_len,
    Extract<quorvel_ecs::Query<std::tuple<const sync_world::RenderEntity&, const C&>, ExtractQueryFilter<C>>> query) {
  std::vector<std::pair<quorvel_ecs::Entity, std::tuple<C>>> values;
  values.reserve(previous_len->value);
  for (auto [render_entity, component] : *query) {
    if constexpr (detail::HasExtractRule<C>) {
      if (std::optional<C> out = ExtractComponent<C>::extract_component(component)) {
        values.emplace_back(render_entity.id(), std::tuple<C>(std::move(*out)));
      } else {
        commands.entity(render_entity.id()).template remove<std::tuple<C>>();
      }
    } else {
      values.emplace_back(render_entity.id(), std::tuple<C>(component));
    }
  }
  previous_len->value = values.size();
  commands.insert_or_spawn_batch(std::move(values));
}

template <class C>
class ExtractComponentPlugin final : public quorvel_app::plugin::Plugin {
 public:
  quorvel_ecs::component::TypeId type_identity() const override {
    return quorvel_ecs::component::type_id_of<ExtractComponentPlugin>();
  }
  std::string name() const override {
    return quorvel_utils::generic_type_path("quorvel_render::extract_component::ExtractComponentPlugin",
                                            {quorvel_utils::type_path<C>()});
  }
  void build(quorvel_app::App& app) override {
    app.add_plugins(sync_world::SyncComponentPlugin<C>{});
    quorvel_app::SubApp* render_app = app.sub_app_by_label(RenderApp{});
    if (!render_app) return;
    render_app->add_systems(ExtractSchedule{}, quorvel_ecs::schedule::config::SystemConfigs(
                                                   quorvel_ecs::system::make_system<&extract_components<C>>()));
  }
};

}  // namespace quorvel_render::extract_component

namespace quorvel_render::extract_component::detail {
template <class Fn>
struct ComponentSystemOf {};
template <class C, class F>
struct ComponentSystemOf<void (*)(
    quorvel_ecs::Commands, quorvel_ecs::Local<PreviousLen<C>>,
    Extract<quorvel_ecs::Query<std::tuple<const sync_world::RenderEntity&, const C&>, F>>)> {
  static inline const std::string name =
      "quorvel_render::extract_component::extract_components<" + quorvel_utils::type_path<C>() + ">";
};
}  // namespace quorvel_render::extract_component::detail

template <auto F>
requires requires { quorvel_render::extract_component::detail::ComponentSystemOf<decltype(F)>::name; }
struct quorvel_ecs::system::function_system::SystemNameOf<F> {
  static inline const std::string value =
      quorvel_render::extract_component::detail::ComponentSystemOf<decltype(F)>::name;
};

namespace quorvel_render {
using extract_component::ExtractComponentPlugin;
}  // namespace quorvel_render

QUORVEL_TYPE_TEMPLATE(quorvel_render::extract_component::PreviousLen);
