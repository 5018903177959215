#pragma once
// The draw functions of one phase item type and the walk that draws a phase through them.
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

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

template <typename P>
class Draw {
 public:
  virtual ~Draw() = default;
  virtual void prepare(World&) {}
  virtual DrawResult draw(World& world, TrackedRenderPass& pass, Entity view, const P& item) = 0;
};

// Drawing takes the registry for writing, so tasks drawing the same item type serialise.
template <typename P>
class DrawFunctions {
 public:
  struct Internal {
    std::vector<std::unique_ptr<Draw<P>>> functions;
    DrawFunctionId add(std::unique_ptr<Draw<P>> f) {
      functions.push_back(std::move(f));
      return {static_cast<std::uint32_t>(functions.size() - 1)};
    }
    Draw<P>* get(DrawFunctionId id) { return id.index < functions.size() ? functions[id.index].get() : nullptr; }
    void prepare(World& world) {
      for (auto& f : functions) f->prepare(world);
    }
  };

  std::unique_lock<std::shared_mutex> write() const { return std::unique_lock(state_->lock); }
  Internal& internal() const { return state_->internal; }

 private:
  struct State {
    std::shared_mutex lock;
    Internal internal;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// P: static P from_binned(const BinKey&, EntityPair, InstanceRange, DrawExtraIndex); keys carry
// `draw_function`. An id beyond the registry skips the item.
template <typename P>
DrawResult render_binned_phase(const BinnedRenderPhase<typename P::BinKey>& phase, const DrawFunctions<P>& functions,
                               TrackedRenderPass& pass, World& world, Entity view) {
  {
    auto lock = functions.write();
    functions.internal().prepare(world);
  }
  auto draw_one = [&](const P& item, DrawFunctionId id) -> DrawResult {
    Draw<P>* f = functions.internal().get(id);
    if (!f) return {};
    return f->draw(world, pass, view, item);
  };
  {
    auto lock = functions.write();
    std::size_t n = std::min(phase.batchable_keys.size(), phase.bin_batches.size());
    for (std::size_t i = 0; i < n; ++i) {
      const auto& key = phase.batchable_keys[i];
      for (const BinnedBatch& batch : phase.bin_batches[i]) {
        P item = P::from_binned(key, batch.lead_entity, batch.instance_range, batch.extra_index);
        DrawResult r = draw_one(item, DrawFunctionId{key.draw_function});
        if (r.is_err()) return r;
      }
    }
  }
  {
    auto lock = functions.write();
    for (const auto& key : phase.unbatchable_keys) {
      const UnbatchableBin& bin = phase.unbatchable_bin(key);
      for (std::size_t i = 0; i < bin.entities.size(); ++i) {
        std::optional<UnbatchableIndices> indices = bin.indices.get(i);
        if (!indices) continue;
        P item = P::from_binned(key, bin.entities[i], {indices->instance_index, indices->instance_index + 1},
                                indices->extra_index);
        DrawResult r = draw_one(item, DrawFunctionId{key.draw_function});
        if (r.is_err()) return r;
      }
    }
  }
  {
    auto lock = functions.write();
    for (const auto& [key, entity] : phase.non_mesh_entries) {
      P item = P::from_binned(key, entity, {0, 1}, DrawExtraIndex::dynamic_offset(0));
      DrawResult r = draw_one(item, DrawFunctionId{key.draw_function});
      if (r.is_err()) return r;
    }
  }
  return {};
}

// Draws `items[range]`: items that a batch stands for are drawn by the batch's first item, so
// only the items whose range is their own or a batch head are drawn.
template <typename P>
DrawResult render_sorted_range(const SortedRenderPhase<P>& phase, std::size_t begin, std::size_t end,
                               const DrawFunctions<P>& functions, TrackedRenderPass& pass, World& world, Entity view) {
  {
    auto lock = functions.write();
    functions.internal().prepare(world);
  }
  if (begin > end || end > phase.items.size())
    quorvel_utils::panic("`Range` provided to `render_range()` is out of bounds");
  auto lock = functions.write();
  std::size_t i = begin;
  while (i < end) {
    const P& item = phase.items[i];
    // Batching empties the range of an item it could not give a draw.
    if (item.instance_range.end <= item.instance_range.start) {
      ++i;
      continue;
    }
    Draw<P>* f = functions.internal().get(DrawFunctionId{item.draw_function});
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
                               TrackedRenderPass& pass, World& world, Entity view) {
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

QUORVEL_TYPE_TEMPLATE(quorvel_render::render_phase::DrawFunctions);
