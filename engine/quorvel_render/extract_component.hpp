#pragma once
// Copies a component from every synced main-world entity onto its render-world counterpart
// at each extraction, in one batch command sized from the previous run. A component narrows
// which entities it is copied from, reads more of them, puts something else in its place or
// turns the copy off, through `ExtractComponent<C>`.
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

// The per-type part of the extraction. A specialisation may declare
// - `QueryFilter`, the query filter of the main-world entities read (such as `With<Camera>`;
//   none by default);
// - `QueryData`, a tuple of further read-only query terms of those entities (none by default);
// - `Out`, what the render entity receives: C itself (the default) or a tuple of components;
// - `static std::optional<Out> extract_component(const C&, <the QueryData items>...)`, whose
//   empty result takes Out's components off the render entity instead of inserting them.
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
struct DataOf {
  using type = std::tuple<>;
};
template <class C>
requires requires { typename ExtractComponent<C>::QueryData; }
struct DataOf<C> {
  using type = typename ExtractComponent<C>::QueryData;
};
template <class C>
struct OutOf {
  using type = C;
};
template <class C>
requires requires { typename ExtractComponent<C>::Out; }
struct OutOf<C> {
  using type = typename ExtractComponent<C>::Out;
};
template <class T>
struct BundleOf {
  using type = std::tuple<T>;
};
template <class... Ts>
struct BundleOf<std::tuple<Ts...>> {
  using type = std::tuple<Ts...>;
};
template <class C, class Data>
struct TermsOf;
template <class C, class... Ds>
struct TermsOf<C, std::tuple<Ds...>> {
  using type = std::tuple<const sync_world::RenderEntity&, const C&, Ds...>;
};
template <class C>
concept HasExtractRule = requires {
  &ExtractComponent<C>::extract_component;
};
}  // namespace detail

template <class C>
using ExtractQueryFilter = typename detail::FilterOf<C>::type;
// The query's terms: the render entity, the component, then `QueryData`'s.
template <class C>
using ExtractQueryData = typename detail::TermsOf<C, typename detail::DataOf<C>::type>::type;
template <class C>
using ExtractOutput = typename detail::OutOf<C>::type;
// The components the render entity receives, as one tuple.
template <class C>
using ExtractBundle = typename detail::BundleOf<ExtractOutput<C>>::type;

// The number of pairs the previous run produced.
template <class C>
struct PreviousLen {
  std::size_t value = 0;
};

template <class C>
void extract_components(quorvel_ecs::Commands commands, quorvel_ecs::Local<PreviousLen<C>> previous_len,
                        Extract<quorvel_ecs::Query<ExtractQueryData<C>, ExtractQueryFilter<C>>> query) {
  std::vector<std::pair<quorvel_ecs::Entity, ExtractBundle<C>>> values;
  values.reserve(previous_len->value);
  for (auto item : *query) {
    std::apply(
        [&](const sync_world::RenderEntity& render_entity, const C& component, [[maybe_unused]] const auto&... data) {
          if constexpr (detail::HasExtractRule<C>) {
            if (std::optional<ExtractOutput<C>> out = ExtractComponent<C>::extract_component(component, data...)) {
              values.emplace_back(render_entity.id(), ExtractBundle<C>(std::move(*out)));
            } else {
              commands.entity(render_entity.id()).template remove<ExtractBundle<C>>();
            }
          } else {
            values.emplace_back(render_entity.id(), ExtractBundle<C>(component));
          }
        },
        item);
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
template <class C, class... Ds, class F>
struct ComponentSystemOf<void (*)(
    quorvel_ecs::Commands, quorvel_ecs::Local<PreviousLen<C>>,
    Extract<quorvel_ecs::Query<std::tuple<const sync_world::RenderEntity&, const C&, Ds...>, F>>)> {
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
