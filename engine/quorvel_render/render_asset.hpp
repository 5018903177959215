/*
 * Carries assets from main-world events to prepared render-world values through a chain of
 * resources. `extract_render_asset` reads the unread events and fills `ExtractedAssets`;
 * `run_prepare_assets` drains that into `RenderAssets` and leaves whatever has to wait in
 * `PrepareNextFrameAssets`, which it tries first on its next run. Extraction has to come before
 * preparation, since it supplies the removals and replacements that make waiting sources stale.
 * The byte budget is the one piece of state that different asset types share here.
 * `RenderAssetPlugin` inserts the resources and registers both systems for one type.
 */
#pragma once
// The render asset pattern: once per frame the extract step hands the source assets that were
// added or changed to the render world, and `prepare_assets<A>` turns them into their prepared
// form within the per-frame byte budget, retrying what cannot be prepared yet.
//
// A render asset type `A` supplies:
//   using Source = ...;                                            // cloneable main-world asset
//   using PrepareParams = std::tuple<Res<...>, ...>;                // what prepare reads or writes
//   static RenderAssetUsages asset_usage(const Source&);
//   static std::optional<std::size_t> byte_length(const Source&);   // none: not budgeted
//   static Result<A, PrepareError<Source>> prepare(Source&&, PrepareParams&);
// Each type's prepare system declares only its own resources and the budget (read, charged
// atomically), so types whose resources differ prepare side by side.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "quorvel_app/app.hpp"
#include "quorvel_asset/assets.hpp"
#include "quorvel_asset/event.hpp"
#include "quorvel_asset/id.hpp"
#include "quorvel_ecs/event/collections.hpp"
#include "quorvel_ecs/schedule/function_sets.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_asset/render_asset.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/system_param.hpp"
#include "quorvel_render/extract_param.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_utils/result.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_render::render_asset {

using quorvel_asset::id::AssetId;
using quorvel_asset::id::AssetIdHash;
using quorvel_asset::render_asset::RenderAssetUsages;
using quorvel_ecs::World;

// A byte allowance shared by the prepare systems of the render asset types. It is a soft limit: an
// asset is admitted while anything remains and is charged its full size afterwards. With 100 bytes
// left and three assets of 60, the first leaves 40, the second leaves 0 and the third waits.
struct RenderAssetBytesPerFrame {
  // Empty means unlimited; `is_exhausted` and `charge` then ignore `remaining`, so its initial
  // zero does no harm.
  std::optional<std::size_t> limit;
  // Prepare systems of several types charge it at once through shared access.
  mutable std::atomic<std::size_t> remaining{0};

  RenderAssetBytesPerFrame() = default;
  RenderAssetBytesPerFrame(std::optional<std::size_t> l, std::size_t r) : limit(l), remaining(r) {}
  // An atomic cannot be copied, so the value is loaded and stored by hand. Assignment needs
  // exclusive access, because `limit` is a plain field.
  RenderAssetBytesPerFrame(const RenderAssetBytesPerFrame& o) : limit(o.limit), remaining(o.remaining.load()) {}
  RenderAssetBytesPerFrame& operator=(const RenderAssetBytesPerFrame& o) {
    limit = o.limit;
    remaining.store(o.remaining.load());
    return *this;
  }

  // Starts with nothing left, so a limited budget reads as exhausted until `refill` runs.
  static RenderAssetBytesPerFrame with_limit(std::size_t max) { return {max, 0}; }
  void refill() { remaining = limit ? *limit : std::numeric_limits<std::size_t>::max(); }
  bool is_exhausted() const { return limit.has_value() && remaining.load(std::memory_order_relaxed) == 0; }
  void charge(std::size_t n) const {
    if (!limit) return;
    std::size_t now = remaining.load(std::memory_order_relaxed);
    // A failed exchange reloads `now`, so the subtraction is redone from the value another thread
    // just stored. The result stops at zero because the type is unsigned: charging 30 of 100
    // leaves 70, and charging 150 leaves 0 instead of wrapping round.
    while (!remaining.compare_exchange_weak(now, n >= now ? 0 : now - n, std::memory_order_relaxed)) {
    }
  }
  bool operator==(const RenderAssetBytesPerFrame& o) const {
    return limit == o.limit && remaining.load() == o.remaining.load();
  }
};

// Why a bind group could not be made. `kind` decides which fields the text uses: `NotGenerated`
// uses none, `SamplerTypeMismatch` uses `binding`, `sampler` and `expected`, and the other three
// use `binding`, `found` and `expected`.
struct BindGroupError {
  // The last three name a texture or sampler the layout cannot take at `binding`, found against
  // expected.
  enum class Kind : std::uint8_t {
    NotGenerated,
    SamplerTypeMismatch,
    ViewDimensionMismatch,
    MultisampleMismatch,
    SamplerBindingMismatch
  };
  Kind kind = Kind::NotGenerated;
  std::uint32_t binding = 0;
  std::string sampler;
  std::string expected;
  std::string found;
  std::string display_format() const;
  std::string debug_format() const { return display_format(); }
};

// One of three outcomes, built through the factories below. Readers test for a retry and a refusal
// and take anything else as a bind group error, so `bind_group` needs no flag of its own.
template <class Source>
struct PrepareError {
  // Present for a retry: the untouched source, tried again next frame.
  std::optional<Source> retry;
  BindGroupError bind_group;
  // The source can never become a render asset, for this reason; the pattern logs it once,
  // naming the asset.
  std::optional<std::string> refused;

  static PrepareError Retry(Source s) { return PrepareError{std::move(s), {}, std::nullopt}; }
  static PrepareError BindGroup(BindGroupError e) { return PrepareError{std::nullopt, std::move(e), std::nullopt}; }
  static PrepareError Refused(std::string reason) { return PrepareError{std::nullopt, {}, std::move(reason)}; }
  bool is_retry() const { return retry.has_value(); }
  bool is_refused() const { return refused.has_value(); }
  std::string debug_format() const {
    return is_retry() ? "Retry" : refused ? "Refused(" + *refused + ")" : "BindGroup(" + bind_group.display_format() + ")";
  }
};

// Lives in the main world beside the events it indexes. There is one per render asset type, so two
// types built from the same source type keep separate positions.
template <class A>
struct CachedExtractRenderAssetSystemState {
  // Read position in the source asset's event queue.
  std::size_t event_cursor = 0;
};

// What one extract run hands to the prepare system of the same type.
template <class A>
struct ExtractedAssets {
  using Source = typename A::Source;
  // Holds an id at most once, because it is filled from a set of changed ids.
  std::vector<std::pair<AssetId<Source>, Source>> assets;
  std::unordered_set<AssetId<Source>, AssetIdHash> removed_ids;
  // The ids in `assets`, kept as a set so that prepare can spot waiting sources that a newer
  // version replaces.
  std::unordered_set<AssetId<Source>, AssetIdHash> added_ids;
};

// The prepared assets by source id. A pointer from `get` or `get_mut` stays valid while other ids
// are inserted but dies with its own entry, and prepare removes an entry before it builds the new
// version. Look assets up again each frame instead of keeping pointers.
template <class A>
class RenderAssets {
 public:
  using Source = typename A::Source;
  const A* get(AssetId<Source> id) const {
    auto it = map_.find(id);
    return it == map_.end() ? nullptr : &it->second;
  }
  A* get_mut(AssetId<Source> id) {
    auto it = map_.find(id);
    return it == map_.end() ? nullptr : &it->second;
  }
  std::optional<A> insert(AssetId<Source> id, A asset) {
    // `try_emplace` leaves `asset` untouched when the id is already present, which is what lets
    // the replacement below move from it a second time.
    auto [it, fresh] = map_.try_emplace(id, std::move(asset));
    if (fresh) return std::nullopt;
    std::optional<A> old(std::move(it->second));
    it->second = std::move(asset);
    return old;
  }
  std::optional<A> remove(AssetId<Source> id) {
    auto it = map_.find(id);
    if (it == map_.end()) return std::nullopt;
    // The value is moved out first, since erasing destroys the entry.
    std::optional<A> old(std::move(it->second));
    map_.erase(it);
    return old;
  }
  std::size_t size() const { return map_.size(); }
  auto begin() const { return map_.begin(); }
  auto end() const { return map_.end(); }

 private:
  std::unordered_map<AssetId<Source>, A, AssetIdHash> map_;
};

// Sources waiting for another try, because the budget was spent or `prepare` asked for a retry.
// They are owned here, as the main world may have given up its only copy.
template <class A>
struct PrepareNextFrameAssets {
  std::vector<std::pair<AssetId<typename A::Source>, typename A::Source>> assets;
};

namespace detail {
[[noreturn]] void panic_missing_resource(const std::string& type_name);
[[noreturn]] void panic_scope_missing(const std::string& type_name);
void log_bind_group_failed(const std::string& type_name, const std::string& asset, const BindGroupError& error);
void log_refused(const std::string& type_name, const std::string& asset, const std::string& reason);
void log_budget_exhausted(const std::string& type_name, std::size_t waiting, std::size_t wrote);

// Kept out of the prepare loop: failures are rare.
template <class A>
[[gnu::cold, gnu::noinline]] void log_prepare_failed(const AssetId<typename A::Source>& id,
                                                    const PrepareError<typename A::Source>& error) {
  if (error.is_refused())
    log_refused(quorvel_utils::type_path<A>(), id.debug_format(), *error.refused);
  else
    log_bind_group_failed(quorvel_utils::type_path<A>(), id.debug_format(), error.bind_group);
}

// For resources the pattern cannot run without: a missing one stops the program with a message
// naming its type.
template <class R>
R& require(World& world) {
  R* r = world.get_resource_mut<R>();
  if (!r) panic_missing_resource(quorvel_utils::type_path<R>());
  return *r;
}
}  // namespace detail

// The ids whose assets changed and the ids to drop, from the unread events.
template <class Source>
void collect_asset_events(const quorvel_ecs::event::Events<quorvel_asset::AssetEvent<Source>>& events,
                          std::size_t& cursor, std::unordered_set<AssetId<Source>, AssetIdHash>& changed,
                          std::unordered_set<AssetId<Source>, AssetIdHash>& removed) {
  using Kind = typename quorvel_asset::AssetEvent<Source>::Kind;
  // Older events come first, so the latest one for an id decides. Added then Unreferenced leaves
  // the id only in `removed`. Unreferenced then Added leaves it in both sets, and prepare drops
  // the old version before it builds the new one.
  for (const auto* seq : {&events.older_events, &events.newer_events}) {
    for (const auto& instance : seq->events) {
      // With a cursor of 5 and event ids 4, 5 and 6, only 5 and 6 are read.
      if (instance.id < cursor) continue;
      const auto& e = instance.event;
      if (e.kind == Kind::Added || e.kind == Kind::Modified) {
        changed.insert(e.id);
      } else if (e.kind == Kind::Unreferenced) {
        // An asset nobody refers to needs no extraction, so its earlier changes in this batch are
        // cancelled. Event kinds other than these three leave both sets alone.
        changed.erase(e.id);
        removed.insert(e.id);
      }
    }
  }
  cursor = events.event_count;
}

// Tags that make each instance's system type name its render asset type.
template <class A>
struct ExtractTag {};

// Works on the whole render world and reaches the main world through `MainWorld`. The unnamed
// `Local` is not read: without it every instance would have the same function type, and the naming
// specialisations further down could not recover `A`.
template <class A>
void extract_render_asset(World& render_world,
                          quorvel_ecs::Local<ExtractTag<A>> = quorvel_ecs::Local<ExtractTag<A>>(nullptr)) {
  using Source = typename A::Source;
  World& main = detail::require<MainWorld>(render_world).get();
  // Taken out of the main world for the length of the run and put back at the end. The next run
  // panics if it is absent, so an early return added in between has to put it back too.
  std::optional<CachedExtractRenderAssetSystemState<A>> state =
      main.remove_resource<CachedExtractRenderAssetSystemState<A>>();
  if (!state) detail::panic_scope_missing(quorvel_utils::type_path<CachedExtractRenderAssetSystemState<A>>());
  auto& events = detail::require<quorvel_ecs::event::Events<quorvel_asset::AssetEvent<Source>>>(main);
  auto& assets = detail::require<quorvel_asset::Assets<Source>>(main);

  ExtractedAssets<A> out;
  std::unordered_set<AssetId<Source>, AssetIdHash> changed;
  collect_asset_events<Source>(events, state->event_cursor, changed, out.removed_ids);
  for (const AssetId<Source>& id : changed) {
    const Source* source = assets.get(id);
    // The asset may have left the collection since its event was sent.
    if (!source) continue;
    RenderAssetUsages usage = A::asset_usage(*source);
    if (!usage.contains(RenderAssetUsages::RENDER_WORLD)) continue;
    // A source wanted in both worlds is copied. One wanted only for rendering is moved out of the
    // main world's collection, which saves the copy but means the main world can no longer read
    // it.
    if (usage.contains(RenderAssetUsages::MAIN_WORLD)) {
      out.assets.emplace_back(id, *source);
    } else {
      out.assets.emplace_back(id, std::move(*assets.remove(id)));
    }
    out.added_ids.insert(id);
  }
  // Inserted even when nothing changed, which also gets rid of the last run's `added_ids`, a set
  // that prepare does not empty.
  render_world.insert_resource(std::move(out));
  main.insert_resource(std::move(*state));
}

// One prepare run over the resources; separated from the system so tests can drive it.
template <class A>
void run_prepare_assets(ExtractedAssets<A>& extracted, RenderAssets<A>& prepared, PrepareNextFrameAssets<A>& next_frame,
                        const RenderAssetBytesPerFrame& budget, typename A::PrepareParams& params) {
  using Source = typename A::Source;
  std::size_t wrote = 0;
  // Sends one source to exactly one place: the prepared map, the list for the next frame or the
  // log.
  auto attempt = [&](AssetId<Source> id, Source&& source) {
    // Measured before the call to `prepare`, which consumes the source. An asset without a byte
    // length neither waits for the budget nor charges it.
    std::optional<std::size_t> bytes = A::byte_length(source);
    if (bytes && budget.is_exhausted()) {
      next_frame.assets.emplace_back(id, std::move(source));
      return;
    }
    quorvel_utils::Result<A, PrepareError<Source>> result = A::prepare(std::move(source), params);
    if (result.is_ok()) {
      prepared.insert(id, std::move(result).unwrap());
      // Charged only on success, so a failed or retried source costs nothing.
      if (bytes) budget.charge(*bytes);
      ++wrote;
    } else if (result.error().is_retry()) {
      next_frame.assets.emplace_back(id, std::move(*result.error().retry));
    } else {
      // The source is dropped here, so the asset is tried again only when a new change event
      // brings it back.
      detail::log_prepare_failed<A>(id, result.error());
    }
  };

  // The list is taken out first because `attempt` appends to `next_frame.assets` while the loop
  // runs. Going before the fresh assets gives sources that already waited the first claim on the
  // budget.
  std::vector<std::pair<AssetId<Source>, Source>> deferred = std::move(next_frame.assets);
  next_frame.assets.clear();
  for (auto& [id, source] : deferred) {
    // A waiting source is stale when its asset was removed or a newer version has just arrived;
    // preparing it would spend budget on old data. This check needs `removed_ids`, so it has to
    // run before the set is cleared.
    if (extracted.removed_ids.contains(id) || extracted.added_ids.contains(id)) continue;
    attempt(id, std::move(source));
  }
  // Removals come before the fresh assets, so an id that was removed and added again in one batch
  // ends up prepared.
  for (const AssetId<Source>& id : extracted.removed_ids) prepared.remove(id);
  extracted.removed_ids.clear();
  std::vector<std::pair<AssetId<Source>, Source>> fresh = std::move(extracted.assets);
  extracted.assets.clear();
  for (auto& [id, source] : fresh) {
    // The old version goes even if the new one then waits or fails, so `get` can return null for
    // an id that was ready a frame earlier.
    prepared.remove(id);
    attempt(id, std::move(source));
  }
  // The waiting count includes sources that `prepare` itself sent back, not just those the budget
  // held up.
  if (budget.is_exhausted() && !next_frame.assets.empty())
    detail::log_budget_exhausted(quorvel_utils::type_path<A>(), next_frame.assets.size(), wrote);
}

template <class A>
void prepare_assets(quorvel_ecs::ResMut<ExtractedAssets<A>> extracted, quorvel_ecs::ResMut<RenderAssets<A>> prepared,
                    quorvel_ecs::ResMut<PrepareNextFrameAssets<A>> next_frame,
                    quorvel_ecs::StaticSystemParam<typename A::PrepareParams> params,
                    quorvel_ecs::Res<RenderAssetBytesPerFrame> budget) {
  run_prepare_assets<A>(*extracted, *prepared, *next_frame, *budget, params.get());
}

// `A::prepare` with its parameters taken from `world`, outside any schedule.
template <class A>
quorvel_utils::Result<A, PrepareError<typename A::Source>> prepare_from_world(typename A::Source&& source,
                                                                              World& world) {
  using Traits = quorvel_ecs::system::SystemParamTraits<typename A::PrepareParams>;
  auto meta = quorvel_ecs::system::SystemMetadata::with_name("prepare_from_world");
  auto state = Traits::init(world, meta);
  typename A::PrepareParams params =
      Traits::fetch(state, meta, quorvel_ecs::world::SharedWorldView(world), world.change_tick());
  // Skips the budget and touches neither `RenderAssets` nor the waiting list, so the caller has to
  // store the result and handle a retry itself.
  return A::prepare(std::move(source), params);
}

// `After` names another render asset type whose prepare system must run first, for instance when
// preparing `A` reads its results. With `void` no such order is set.
template <class A, class After = void>
class RenderAssetPlugin final : public quorvel_app::PluginBase<RenderAssetPlugin<A, After>> {
 public:
  void build(quorvel_app::App& app) override {
    quorvel_ecs::World& main = app.world();
    // Resources already present are kept here and below, so building does not reset the event
    // cursor or drop prepared assets.
    if (!main.get_resource<CachedExtractRenderAssetSystemState<A>>())
      main.insert_resource(CachedExtractRenderAssetSystemState<A>{});
    quorvel_app::SubApp* render_app = app.sub_app_by_label(RenderApp{});
    // Without a render app only the main-world cursor is set up, and no system is registered.
    if (!render_app) return;
    World& rw = render_app->world();
    if (!rw.get_resource<ExtractedAssets<A>>()) rw.insert_resource(ExtractedAssets<A>{});
    if (!rw.get_resource<RenderAssets<A>>()) rw.insert_resource(RenderAssets<A>{});
    if (!rw.get_resource<PrepareNextFrameAssets<A>>()) rw.insert_resource(PrepareNextFrameAssets<A>{});
    using quorvel_ecs::schedule::config::SystemConfigs;
    using quorvel_ecs::system::make_system;
    render_app->add_systems(ExtractSchedule{}, SystemConfigs(make_system<&extract_render_asset<A>>()));
    auto prepare =
        SystemConfigs(make_system<&prepare_assets<A>>()).in_set(RenderSystemSet(RenderSystemSet::Value::PrepareAssets));
    if constexpr (!std::is_void_v<After>) {
      prepare = std::move(prepare).after(quorvel_ecs::schedule::function_sets::system_set<&prepare_assets<After>>());
    }
    render_app->add_systems(Render{}, std::move(prepare));
  }
};

// Cleanup: the next frame starts with the full limit.
void refill_render_asset_bytes_per_frame(World& render_world);
// Copies the main world's budget when it changed (by its change tick) since the last run, or
// inserts it by command when the render world has none; a missing main-world budget is left alone.
void extract_render_asset_bytes_per_frame(
    quorvel_ecs::Commands commands,
    extract_param::Extract<std::optional<quorvel_ecs::Res<RenderAssetBytesPerFrame>>> main_budget,
    std::optional<quorvel_ecs::ResMut<RenderAssetBytesPerFrame>> render_budget);
// The budget in the main world (unless already there), its extraction and its refill (called
// by the render plugin).
void add_render_asset_budget(quorvel_app::App& app);

}  // namespace quorvel_render::render_asset

QUORVEL_TYPE(quorvel_render::render_asset::RenderAssetBytesPerFrame);
QUORVEL_TYPE(quorvel_render::render_asset::BindGroupError);
QUORVEL_TYPE_TEMPLATE(quorvel_render::render_asset::CachedExtractRenderAssetSystemState);
QUORVEL_TYPE_TEMPLATE(quorvel_render::render_asset::ExtractTag);
QUORVEL_TYPE_TEMPLATE(quorvel_render::render_asset::ExtractedAssets);
QUORVEL_TYPE_TEMPLATE(quorvel_render::render_asset::RenderAssets);
QUORVEL_TYPE_TEMPLATE(quorvel_render::render_asset::PrepareNextFrameAssets);
QUORVEL_TYPE_TEMPLATE(quorvel_render::render_asset::RenderAssetPlugin);
QUORVEL_SYSTEM(quorvel_render::render_asset::refill_render_asset_bytes_per_frame);
QUORVEL_SYSTEM(quorvel_render::render_asset::extract_render_asset_bytes_per_frame);

namespace quorvel_render::render_asset::detail {
// Left empty so that a function type matching neither specialisation has no `name`, which makes
// the constraint on `SystemNameOf` below turn it away.
template <class Fn>
struct RenderAssetSystemOf {};
// Recovers `A` from the parameter types. The list must stay the same as that of
// `extract_render_asset`, or the match fails and the name is lost.
template <class A>
struct RenderAssetSystemOf<void (*)(World&, quorvel_ecs::Local<ExtractTag<A>>)> {
  static inline const std::string name =
      "quorvel_render::render_asset::extract_render_asset<" + quorvel_utils::type_path<A>() + ">";
};
// `P` stands alone because `A` cannot be deduced from the nested `A::PrepareParams`; the other
// parameters supply `A`. This list has to follow `prepare_assets` in the same way.
template <class A, class P>
struct RenderAssetSystemOf<void (*)(quorvel_ecs::ResMut<ExtractedAssets<A>>, quorvel_ecs::ResMut<RenderAssets<A>>,
                                    quorvel_ecs::ResMut<PrepareNextFrameAssets<A>>, quorvel_ecs::StaticSystemParam<P>,
                                    quorvel_ecs::Res<RenderAssetBytesPerFrame>)> {
  static inline const std::string name =
      "quorvel_render::render_asset::prepare_assets<" + quorvel_utils::type_path<A>() + ">";
};
}  // namespace quorvel_render::render_asset::detail

// Chosen only for functions that match one of the specialisations above, so each instance of the
// two system templates gets a name containing its asset type's path.
template <auto F>
requires requires { quorvel_render::render_asset::detail::RenderAssetSystemOf<decltype(F)>::name; }
struct quorvel_ecs::system::function_system::SystemNameOf<F> {
  static inline const std::string value = quorvel_render::render_asset::detail::RenderAssetSystemOf<decltype(F)>::name;
};

namespace quorvel_render {
using render_asset::RenderAssetBytesPerFrame;
using render_asset::RenderAssetPlugin;
using render_asset::RenderAssets;
}  // namespace quorvel_render
