#pragma once
// The draw functions of one phase item type and the walk that draws a phase through them.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <utility>
#include <vector>

#include "quorvel_ecs/archetype.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_render/render_graph/error.hpp"
#include "quorvel_render/render_phase/draw_state.hpp"
#include "quorvel_render/render_phase/phase.hpp"
#include "quorvel_utils/panic.hpp"
#include "quorvel_utils/result.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_render::render_phase::draw {

using quorvel_ecs::World;
using quorvel_ecs::entity::Entity;
using render_graph::error::DrawError;
using DrawResult = quorvel_utils::Result<void, DrawError>;

struct DrawFunctionId {
  std::uint32_t index = 0;
  bool operator==(const DrawFunctionId&) const = default;
  auto operator<=>(const DrawFunctionId&) const = default;
};

// A draw function. `prepare` brings its own state up to date with the world and runs alone;
// `draw` only reads that state and the world, so several passes may draw through it at once.
template <typename P>
class Draw {
 public:
  virtual ~Draw() = default;
  virtual void prepare(const World&) {}
  virtual DrawResult draw(const World& world, TrackedRenderPass& pass, Entity view, const P& item) const = 0;
  // Draws `items` in order as `draw` would, stopping at the first error. The items of a run
  // share their bin key, so a function may find what the key decides once per run.
  virtual DrawResult draw_run(const World& world, TrackedRenderPass& pass, Entity view,
                              std::span<const P> items) const {
    for (const P& item : items) {
      DrawResult r = draw(world, pass, view, item);
      if (r.is_err()) return r;
    }
    return {};
  }
};

// Preparing takes the registry for writing, drawing only for reading: passes that draw the same
// item type (views, shadow views) record in parallel. The functions are prepared once for each
// state of the world (its id, archetypes and change tick), which no pass can change while the
// graph reads it, so a second view finds them prepared and takes no write lock.
template <typename P>
class DrawFunctions {
 public:
  struct Internal {
    std::vector<std::unique_ptr<Draw<P>>> functions;
    DrawFunctionId add(std::unique_ptr<Draw<P>> f) {
      functions.push_back(std::move(f));
      prepared_for.reset();
      return {static_cast<std::uint32_t>(functions.size() - 1)};
    }
    const Draw<P>* get(DrawFunctionId id) const {
      return id.index < functions.size() ? functions[id.index].get() : nullptr;
    }
    void prepare(const World& world) {
      for (auto& f : functions) f->prepare(world);
    }

    struct WorldState {
      quorvel_ecs::world::WorldId world;
      std::uint32_t archetypes = 0;
      std::uint32_t change_tick = 0;
      bool operator==(const WorldState&) const = default;
    };
    std::optional<WorldState> prepared_for;
  };

  std::unique_lock<std::shared_mutex> write() const { return std::unique_lock(state_->lock); }
  std::shared_lock<std::shared_mutex> read() const { return std::shared_lock(state_->lock); }
  Internal& internal() const { return state_->internal; }

  // Prepares every function unless they were prepared for this state of `world`.
  void prepare(const World& world) const {
    const typename Internal::WorldState now{
        world.id(), quorvel_ecs::world::detail::WorldInternals::archetypes(world).generation(),
        world.change_tick().get()};
    // Preparers queue here, not on the registry's lock, so a pass that finds the functions
    // prepared never waits for passes that are drawing.
    std::lock_guard preparing(state_->prepare_lock);
    {
      auto lock = read();
      if (state_->internal.prepared_for == now) return;
    }
    auto lock = write();
    state_->internal.prepare(world);
    state_->internal.prepared_for = now;
  }

 private:
  struct State {
    std::shared_mutex lock;
    std::mutex prepare_lock;
    Internal internal;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// P: static P from_binned(const BinKey&, EntityPair, InstanceRange, DrawExtraIndex); keys carry
// `draw_function`. An id beyond the registry skips the item, as does a batchable bin `skip` flags.
template <typename P>
DrawResult render_binned_phase(const BinnedRenderPhase<typename P::BinKey>& phase, const DrawFunctions<P>& functions,
                               TrackedRenderPass& pass, const World& world, Entity view,
                               const std::vector<bool>* skip = nullptr) {
  functions.prepare(world);
  auto lock = functions.read();
  const auto& internal = functions.internal();
  auto draw_one = [&](const P& item, DrawFunctionId id) -> DrawResult {
    const Draw<P>* f = internal.get(id);
    if (!f) return {};
    return f->draw(world, pass, view, item);
  };
  // The items of one bin go to its function in runs: one call and one look-up of the function
  // for each run rather than for each item.
  constexpr std::size_t kRun = 64;
  std::vector<P> run;
  auto add = [&](P item) {
    if (run.capacity() == 0) run.reserve(kRun);
    run.push_back(std::move(item));
    return run.size() == kRun;
  };
  auto flush = [&](DrawFunctionId id) -> DrawResult {
    if (run.empty()) return {};
    const Draw<P>* f = internal.get(id);
    DrawResult r = f ? f->draw_run(world, pass, view, std::span<const P>(run)) : DrawResult{};
    run.clear();
    return r;
  };
  std::size_t n = std::min(phase.batchable_keys.size(), phase.bin_batches.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (skip && i < skip->size() && (*skip)[i]) continue;
    const auto& key = phase.batchable_keys[i];
    const DrawFunctionId id{key.draw_function};
    for (const BinnedBatch& batch : phase.bin_batches[i]) {
      if (add(P::from_binned(key, batch.lead_entity, batch.instance_range, batch.extra_index))) {
        if (DrawResult r = flush(id); r.is_err()) return r;
      }
    }
    if (DrawResult r = flush(id); r.is_err()) return r;
  }
  for (const auto& key : phase.unbatchable_keys) {
    const UnbatchableBin& bin = phase.unbatchable_bin(key);
    const DrawFunctionId id{key.draw_function};
    for (std::size_t i = 0; i < bin.entities.size(); ++i) {
      std::optional<UnbatchableIndices> indices = bin.indices.get(i);
      if (!indices) continue;
      if (add(P::from_binned(key, bin.entities[i], {indices->instance_index, indices->instance_index + 1},
                             indices->extra_index))) {
        if (DrawResult r = flush(id); r.is_err()) return r;
      }
    }
    if (DrawResult r = flush(id); r.is_err()) return r;
  }
  for (const auto& [key, entity] : phase.non_mesh_entries) {
    P item = P::from_binned(key, entity, {0, 1}, DrawExtraIndex::dynamic_offset(0));
    DrawResult r = draw_one(item, DrawFunctionId{key.draw_function});
    if (r.is_err()) return r;
  }
  return {};
}

// Draws `items[range]`: items that a batch stands for are drawn by the batch's first item, so
// only the items whose range is their own or a batch head are drawn.
template <typename P>
DrawResult render_sorted_range(const SortedRenderPhase<P>& phase, std::size_t begin, std::size_t end,
                               const DrawFunctions<P>& functions, TrackedRenderPass& pass, const World& world,
                               Entity view) {
  functions.prepare(world);
  if (begin > end || end > phase.items.size())
    quorvel_utils::panic("`Range` provided to `render_range()` is out of bounds");
  auto lock = functions.read();
  std::size_t i = begin;
  while (i < end) {
    const P& item = phase.items[i];
    // Batching empties the range of an item it could not give a draw.
    if (item.instance_range.end <= item.instance_range.start) {
      ++i;
      continue;
    }
    const Draw<P>* f = functions.internal().get(DrawFunctionId{item.draw_function});
    if (f) {
      DrawResult r = f->draw(world, pass, view, item);
      if (r.is_err()) return r;
    }
    i += item.instance_range.end - item.instance_range.start;
  }
  return {};
}

template <typename P>
DrawResult render_sorted_phase(const SortedRenderPhase<P>& phase, const DrawFunctions<P>& functions,
                               TrackedRenderPass& pass, const World& world, Entity view) {
  return render_sorted_range(phase, 0, phase.items.size(), functions, pass, world, view);
}

}  // namespace quorvel_render::render_phase::draw

namespace quorvel_render::render_phase {
using draw::Draw;
using draw::DrawFunctionId;
using draw::DrawFunctions;
using draw::DrawResult;
using draw::render_binned_phase;
using draw::render_sorted_phase;
using draw::render_sorted_range;
}  // namespace quorvel_render::render_phase

// Named after its own module, not the re-export.
QUORVEL_TYPE_TEMPLATE_AS(quorvel_render::render_phase::DrawFunctions,
                         "quorvel_render::render_phase::draw::DrawFunctions");
