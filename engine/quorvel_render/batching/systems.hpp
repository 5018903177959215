/*
 * Sets up sorting and batching for render phases of one item type P, fed by one Provider, inside
 * the render sub-app. A plugin's build inserts the phase resource if it is absent, then adds a
 * batching system for each of two modes, gated on whether that mode's instance buffer resource
 * exists. When one runs, it lines up the views through collect_views, unwraps its ProviderParam
 * and passes buffers, phases and views to the batching function of its own mode. The traits in
 * detail work backwards from a system's function pointer type to P and Provider, and the
 * SystemNameOf specializations turn those into the system's name.
 */
#pragma once
// The per-phase sort and batching systems and the plugins that register them; every instance
// is named from its template's path and arguments. Provider::Param is what the provider's hooks
// read: a render-world resource, or, when Provider names a ParamFetch (a system parameter),
// the value Provider::param_of makes of it. `ProviderParam` carries the provider into the
// signature; Provider names its instance and input types BatchData and BatchInput.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvel_app/app.hpp"
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/query/fetch.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_render/batching/gpu_preprocessing.hpp"
#include "quorvel_render/batching/no_gpu_preprocessing.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_phase/phase.hpp"
#include "quorvel_render/view/extracted_view.hpp"

namespace quorvel_render::batching {

using quorvel_ecs::Res;
using quorvel_ecs::ResMut;
using BatchViewQuery =
    quorvel_ecs::Query<std::tuple<quorvel_ecs::Entity, quorvel_ecs::query::fetch::Has<view::extracted_view::GpuCulling>,
                                  quorvel_ecs::query::fetch::Option<const camera::ExtractedCamera&>>,
                       quorvel_ecs::query::filter::With<view::extracted_view::ExtractedView>>;

// Depends on P alone, so both batching modes, and plugins that pair the same P with different
// Providers, refer to the same function.
template <typename P>
void sort_binned_render_phase(ResMut<render_phase::ViewBinnedRenderPhases<P>> phases) {
  render_phase::phase::sort_binned_phases(*phases);
}

namespace detail {
// Default case: the provider names only Param, which is then read as a render-world resource
// through Res.
template <typename Provider>
struct ProviderFetchOf {
  using type = Res<typename Provider::Param>;
};
// Chosen over the primary template when Provider declares ParamFetch, because the constraint makes
// it more specialized. A provider with only Param is fetched as Res<Param>; one that adds
// ParamFetch is fetched as exactly that type.
template <typename Provider>
requires requires { typename Provider::ParamFetch; }
struct ProviderFetchOf<Provider> {
  using type = typename Provider::ParamFetch;
};
}  // namespace detail

// The provider's parameter that keeps the provider's type, so an instance's name can give it;
// `*param` is what the hooks take.
template <typename Provider>
class ProviderParam {
 public:
  using Fetch = typename detail::ProviderFetchOf<Provider>::type;
  // Takes over the fetched value, so whatever operator* returns may refer into this wrapper and
  // must not outlive it.
  explicit ProviderParam(Fetch inner) : inner_(std::move(inner)) {}
  // decltype(auto) passes on exactly what the branch yields: a reference stays a reference, and a
  // value built by param_of stays a value. Plain auto would copy the resource in the Res case.
  decltype(auto) operator*() const {
    // Must test the same condition as ProviderFetchOf, since that choice fixes the type of inner_.
    // The branch not taken is discarded at compile time, so a provider without ParamFetch needs no
    // param_of.
    if constexpr (requires { typename Provider::ParamFetch; }) {
      return Provider::param_of(inner_);
    } else {
      return *inner_;
    }
  }

 private:
  Fetch inner_;
};

// In the order the cameras draw, views of no camera (a light's) last: when the instance buffers
// cannot hold every instance, the ones left out are those of the later views.
inline std::vector<gpu_preprocessing::BatchView> collect_views(BatchViewQuery& views) {
  // The sort key is kept beside each view, because BatchView itself is built from only the entity
  // and its culling flag.
  std::vector<std::pair<std::int64_t, gpu_preprocessing::BatchView>> ordered;
  for (auto [entity, culling, camera] : views) {
    // A view without a camera gets the largest possible key and so lands behind every camera with
    // a smaller order. A camera whose order is itself that maximum ties with such views, and the
    // tie falls back to query order.
    ordered.push_back({camera ? camera->order : std::numeric_limits<std::int64_t>::max(), {entity, culling}});
  }
  // Stable, so views of equal order keep the sequence in which the query gave them. Keys 1, none,
  // 0, 1 come out as 0, 1, 1, none, with the two 1s in their original sequence. The comparison
  // looks at the key alone.
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<gpu_preprocessing::BatchView> out;
  out.reserve(ordered.size());
  for (const auto& [order, view] : ordered) out.push_back(view);
  return out;
}

namespace gpu_preprocessing {

// The resource that both the GPU systems and their run condition name, so the condition tests for
// precisely what the systems borrow. Providers with the same BatchData and BatchInput types
// resolve to the same resource.
template <typename Provider>
using ProviderBuffers = BatchedInstanceBuffers<typename Provider::BatchData, typename Provider::BatchInput>;

// The GPU mode for binned phases. Unlike the other mode it passes on whole BatchView entries, so
// each view's culling flag reaches the batching function, and it also borrows the indirect
// parameters buffer. Its parameter list is matched type for type by PhaseBatchingOf, so a change
// here needs the same change there.
template <typename P, typename Provider>
void batch_and_prepare_binned_render_phase(ResMut<ProviderBuffers<Provider>> buffers,
                                           ResMut<IndirectParametersBuffer> indirect,
                                           ResMut<render_phase::ViewBinnedRenderPhases<P>> phases, BatchViewQuery views,
                                           ProviderParam<Provider> param) {
  auto list = collect_views(views);
  batch_binned_phases<P, Provider>(*buffers, *indirect, *phases, list, *param);
}

// The sorted counterpart, which differs in its phase resource and in the function it calls. That
// phase type in the signature is what lets PhaseBatchingOf tell the two GPU systems apart.
template <typename P, typename Provider>
void batch_and_prepare_sorted_render_phase(ResMut<ProviderBuffers<Provider>> buffers,
                                           ResMut<IndirectParametersBuffer> indirect,
                                           ResMut<render_phase::ViewSortedRenderPhases<P>> phases, BatchViewQuery views,
                                           ProviderParam<Provider> param) {
  auto list = collect_views(views);
  batch_sorted_phases<P, Provider>(*buffers, *indirect, *phases, list, *param);
}

}  // namespace gpu_preprocessing

namespace no_gpu_preprocessing {

// Keyed by BatchData alone, as this mode's buffer takes no BatchInput type. It serves as both the
// system's parameter and the subject of its run condition.
template <typename Provider>
using ProviderBuffer = BatchedInstanceBuffer<typename Provider::BatchData>;

// Keeps the camera order of collect_views but drops the culling flag, which the functions of this
// mode are not given.
inline std::vector<quorvel_ecs::Entity> view_order(BatchViewQuery& views) {
  std::vector<quorvel_ecs::Entity> out;
  for (const auto& view : collect_views(views)) out.push_back(view.entity);
  return out;
}

// Batches binned phases without GPU preprocessing, hence with neither an indirect parameters
// buffer nor culling flags.
template <typename P, typename Provider>
void batch_and_prepare_binned_render_phase(ResMut<ProviderBuffer<Provider>> buffer,
                                           ResMut<render_phase::ViewBinnedRenderPhases<P>> phases, BatchViewQuery views,
                                           ProviderParam<Provider> param) {
  // The span passed below does not own its entities. Holding the vector in a named local keeps
  // them alive until the batching call returns.
  const auto order = view_order(views);
  batch_binned_phases<P, Provider>(*buffer, *phases, *param, std::span<const quorvel_ecs::Entity>(order));
}

// Sorted phases in the same mode; the phase resource type is the only difference in its signature
// from the binned system.
template <typename P, typename Provider>
void batch_and_prepare_sorted_render_phase(ResMut<ProviderBuffer<Provider>> buffer,
                                           ResMut<render_phase::ViewSortedRenderPhases<P>> phases, BatchViewQuery views,
                                           ProviderParam<Provider> param) {
  // Must stay alive through the call, as the span only points into it.
  const auto order = view_order(views);
  batch_sorted_phases<P, Provider>(*buffer, *phases, *param, std::span<const quorvel_ecs::Entity>(order));
}

}  // namespace no_gpu_preprocessing

// Run condition of each mode's systems.
template <typename T>
bool resource_exists(std::optional<Res<T>> resource) {
  // Taking the resource as an optional lets the condition be evaluated while the resource is
  // absent and answer false. The batching systems themselves ask for their buffer as a plain
  // ResMut, which is why they are gated by this.
  return resource.has_value();
}

}  // namespace quorvel_render::batching

// Makes ProviderParam usable as a system parameter by inheriting everything, State included, from
// the traits of the parameter it wraps; only fetch is replaced. The specialization has to be
// declared before anything instantiates these traits for a ProviderParam, so it stands ahead of
// the plugins that build the systems.
template <class Provider>
struct quorvel_ecs::system::system_param::SystemParamTraits<quorvel_render::batching::ProviderParam<Provider>>
    : SystemParamTraits<typename quorvel_render::batching::ProviderParam<Provider>::Fetch> {
  using Inner = SystemParamTraits<typename quorvel_render::batching::ProviderParam<Provider>::Fetch>;
  // Hides the inherited static fetch instead of overriding it, so the wrapping happens only for
  // callers that go through ProviderParam's own traits.
  static quorvel_render::batching::ProviderParam<Provider> fetch(typename Inner::State& s, const SystemMetadata& m,
                                                                 SharedWorldView w, Tick t) {
    return quorvel_render::batching::ProviderParam<Provider>(Inner::fetch(s, m, w, t));
  }
};
QUORVEL_TYPE_TEMPLATE(quorvel_render::batching::ProviderParam);

namespace quorvel_render::batching::detail {
// Each batching system's signature gives its instance, its template's path and the arguments.
template <class Fn>
struct PhaseBatchingOf {};
// P is deduced from the phase resource and Provider from ProviderParam<Provider>. The buffer
// parameter cannot supply Provider, because its alias expands to Provider::BatchData and
// Provider::BatchInput, which are not deducible. Without ProviderParam in the signature this
// specialization could never match.
template <class P, class Provider>
struct PhaseBatchingOf<void (*)(ResMut<gpu_preprocessing::ProviderBuffers<Provider>>,
                                ResMut<gpu_preprocessing::IndirectParametersBuffer>,
                                ResMut<render_phase::ViewBinnedRenderPhases<P>>, BatchViewQuery, ProviderParam<Provider>)> {
  // A pointer type says nothing about which function it points to, so the expected address is kept
  // here and SystemNameOf compares F against it.
  static constexpr auto function = &gpu_preprocessing::batch_and_prepare_binned_render_phase<P, Provider>;
  static constexpr std::string_view path =
      "quorvel_render::batching::gpu_preprocessing::batch_and_prepare_binned_render_phase";
  using Item = P;
  using Provider_ = Provider;
};
// Told apart from the binned match above by ViewSortedRenderPhases in the third position.
template <class P, class Provider>
struct PhaseBatchingOf<void (*)(ResMut<gpu_preprocessing::ProviderBuffers<Provider>>,
                                ResMut<gpu_preprocessing::IndirectParametersBuffer>,
                                ResMut<render_phase::ViewSortedRenderPhases<P>>, BatchViewQuery, ProviderParam<Provider>)> {
  static constexpr auto function = &gpu_preprocessing::batch_and_prepare_sorted_render_phase<P, Provider>;
  static constexpr std::string_view path =
      "quorvel_render::batching::gpu_preprocessing::batch_and_prepare_sorted_render_phase";
  using Item = P;
  using Provider_ = Provider;
};
// The signature has four parameters instead of five, with no IndirectParametersBuffer, which
// separates this mode from the GPU one even before the buffer types are compared.
template <class P, class Provider>
struct PhaseBatchingOf<void (*)(ResMut<no_gpu_preprocessing::ProviderBuffer<Provider>>,
                                ResMut<render_phase::ViewBinnedRenderPhases<P>>, BatchViewQuery,
                                ProviderParam<Provider>)> {
  // The function lives in no_gpu_preprocessing under the same short name as its GPU twin, so the
  // namespace is needed both here and in path to keep the two names distinct.
  static constexpr auto function = &no_gpu_preprocessing::batch_and_prepare_binned_render_phase<P, Provider>;
  static constexpr std::string_view path =
      "quorvel_render::batching::no_gpu_preprocessing::batch_and_prepare_binned_render_phase";
  using Item = P;
  using Provider_ = Provider;
};
// The fourth and last combination of mode and phase kind. A new batching system with another
// signature needs its own specialization, or the SystemNameOf constraint below will not accept it.
template <class P, class Provider>
struct PhaseBatchingOf<void (*)(ResMut<no_gpu_preprocessing::ProviderBuffer<Provider>>,
                                ResMut<render_phase::ViewSortedRenderPhases<P>>, BatchViewQuery,
                                ProviderParam<Provider>)> {
  static constexpr auto function = &no_gpu_preprocessing::batch_and_prepare_sorted_render_phase<P, Provider>;
  static constexpr std::string_view path =
      "quorvel_render::batching::no_gpu_preprocessing::batch_and_prepare_sorted_render_phase";
  using Item = P;
  using Provider_ = Provider;
};

// Left empty so that asking for Resource on an unrelated function type makes a constraint false
// instead of causing a hard error. PhaseBatchingOf and SortBinnedOf rely on the same arrangement.
template <class Fn>
struct ResourceExistsOf {};
template <class T>
struct ResourceExistsOf<bool (*)(std::optional<Res<T>>)> {
  using Resource = T;
};
template <class Fn>
struct SortBinnedOf {};
// One parameter is enough to recover P, since ViewBinnedRenderPhases<P> is deducible directly.
template <class P>
struct SortBinnedOf<void (*)(quorvel_ecs::ResMut<render_phase::ViewBinnedRenderPhases<P>>)> {
  using Item = P;
};
}  // namespace quorvel_render::batching::detail

// Sorting, batching and the run conditions are named from their type arguments' paths, with no
// declaration per instance; a run condition takes the name of the common condition it stands in for.
template <auto F>
requires requires { quorvel_render::batching::detail::PhaseBatchingOf<decltype(F)>::function; } &&
    (F == quorvel_render::batching::detail::PhaseBatchingOf<decltype(F)>::function)
struct quorvel_ecs::system::function_system::SystemNameOf<F> {
  using Of = quorvel_render::batching::detail::PhaseBatchingOf<decltype(F)>;
  // Being a static member of a template, this string is initialized in no fixed order relative to
  // other statics, so another static's initializer cannot count on it being ready.
  static inline const std::string value = quorvel_utils::generic_type_path(
      Of::path, {quorvel_utils::type_path<typename Of::Item>(), quorvel_utils::type_path<typename Of::Provider_>()});
};
// The clauses are checked from left to right: the first establishes that Item exists, and only
// then does the second use it to form the address. A different function with the same signature
// passes the first and fails the second, so it does not pick up this name.
template <auto F>
requires requires {
  typename quorvel_render::batching::detail::SortBinnedOf<decltype(F)>::Item;
} &&(F == &quorvel_render::batching::sort_binned_render_phase<typename quorvel_render::batching::detail::SortBinnedOf<
              decltype(F)>::Item>)struct quorvel_ecs::system::function_system::SystemNameOf<F> {
  static inline const std::string value = quorvel_utils::generic_type_path(
      "quorvel_render::batching::sort_binned_render_phase",
      {quorvel_utils::type_path<typename quorvel_render::batching::detail::SortBinnedOf<decltype(F)>::Item>()});
};
// Same two-step check for the run condition. Matching on type alone would also catch any other
// predicate that takes an optional Res<T>, so the address comparison is required.
template <auto F>
requires requires {
  typename quorvel_render::batching::detail::ResourceExistsOf<decltype(F)>::Resource;
} &&(F == &quorvel_render::batching::resource_exists<typename quorvel_render::batching::detail::ResourceExistsOf<
              decltype(F)>::Resource>)struct quorvel_ecs::system::function_system::SystemNameOf<F> {
  static inline const std::string value = quorvel_utils::generic_type_path(
      "quorvel_ecs::schedule::condition::common_conditions::resource_exists",
      {quorvel_utils::type_path<typename quorvel_render::batching::detail::ResourceExistsOf<decltype(F)>::Resource>()});
};

namespace quorvel_render::batching::plugins {

using render_phase::ViewBinnedRenderPhases;
using render_phase::ViewSortedRenderPhases;

// Sorts and batches binned phases of P. Instances for different Providers may share a P, in which
// case they share one ViewBinnedRenderPhases<P> as well.
template <typename P, typename Provider>
class BinnedRenderPhasePlugin final : public quorvel_app::PluginBase<BinnedRenderPhasePlugin<P, Provider>> {
 public:
  void build(quorvel_app::App& app) override {
    quorvel_app::SubApp* render_app = app.sub_app_by_label(render_app::RenderApp{});
    // Without a render sub-app there is nothing to register into, so the plugin does nothing at
    // all.
    if (!render_app) return;
    quorvel_ecs::World& world = render_app->world();
    // Inserted only when absent, so phases already put there by another plugin for the same P are
    // not replaced by an empty resource.
    if (!world.contains_resource<ViewBinnedRenderPhases<P>>()) world.insert_resource(ViewBinnedRenderPhases<P>{});
    namespace b = quorvel_render::batching;
    using quorvel_ecs::schedule::config::SystemConfigs;
    using quorvel_ecs::system::make_system;
    using Set = render_app::RenderSystemSet;
    // PhaseSort covers the sort system alone, while PrepareResources is set on the inner group and
    // so covers both batching systems. The two run conditions are independent: with neither buffer
    // present no batching takes place, though sorting is still scheduled because it has no
    // condition.
    render_app->add_systems(
        render_app::Render{},
        SystemConfigs::group(
            SystemConfigs(make_system<&b::sort_binned_render_phase<P>>()).in_set(Set(Set::Value::PhaseSort)),
            SystemConfigs::group(
                SystemConfigs(
                    make_system<&b::no_gpu_preprocessing::batch_and_prepare_binned_render_phase<P, Provider>>())
                    .run_if(make_system<&b::resource_exists<b::no_gpu_preprocessing::ProviderBuffer<Provider>>>()),
                SystemConfigs(make_system<&b::gpu_preprocessing::batch_and_prepare_binned_render_phase<P, Provider>>())
                    .run_if(make_system<&b::resource_exists<b::gpu_preprocessing::ProviderBuffers<Provider>>>()))
                .in_set(Set(Set::Value::PrepareResources))));
  }
};

// The counterpart for sorted phases. It registers batching only, with no sort system of its own,
// so the sorting of these phases is not arranged here.
template <typename P, typename Provider>
class SortedRenderPhasePlugin final : public quorvel_app::PluginBase<SortedRenderPhasePlugin<P, Provider>> {
 public:
  void build(quorvel_app::App& app) override {
    quorvel_app::SubApp* render_app = app.sub_app_by_label(render_app::RenderApp{});
    if (!render_app) return;
    quorvel_ecs::World& world = render_app->world();
    // Keeps an existing resource for the same reason as in the binned plugin.
    if (!world.contains_resource<ViewSortedRenderPhases<P>>()) world.insert_resource(ViewSortedRenderPhases<P>{});
    namespace b = quorvel_render::batching;
    using quorvel_ecs::schedule::config::SystemConfigs;
    using quorvel_ecs::system::make_system;
    using Set = render_app::RenderSystemSet;
    // Here in_set is applied to the outer group, so it places both batching systems in
    // PrepareResources. Each has its own condition, and a mode whose buffer is missing is skipped
    // without affecting the other.
    render_app->add_systems(
        render_app::Render{},
        SystemConfigs::group(
            SystemConfigs(make_system<&b::no_gpu_preprocessing::batch_and_prepare_sorted_render_phase<P, Provider>>())
                .run_if(make_system<&b::resource_exists<b::no_gpu_preprocessing::ProviderBuffer<Provider>>>()),
            SystemConfigs(make_system<&b::gpu_preprocessing::batch_and_prepare_sorted_render_phase<P, Provider>>())
                .run_if(make_system<&b::resource_exists<b::gpu_preprocessing::ProviderBuffers<Provider>>>()))
            .in_set(Set(Set::Value::PrepareResources)));
  }
};

}  // namespace quorvel_render::batching::plugins

namespace quorvel_render::batching {
using plugins::BinnedRenderPhasePlugin;
using plugins::SortedRenderPhasePlugin;
}  // namespace quorvel_render::batching

// Printed under the phase module, where the system names them.
QUORVEL_TYPE_TEMPLATE_AS(quorvel_render::batching::plugins::BinnedRenderPhasePlugin,
                         "quorvel_render::render_phase::BinnedRenderPhasePlugin");
QUORVEL_TYPE_TEMPLATE_AS(quorvel_render::batching::plugins::SortedRenderPhasePlugin,
                         "quorvel_render::render_phase::SortedRenderPhasePlugin");
