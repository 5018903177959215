#pragma once
// The per-view visibility check, one instance per filter F of renderable entities. Include it
// only where an instance is added to a schedule.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/primitives.hpp"
#include "quorvel_render/view/extracted_view.hpp"
#include "quorvel_render/view/visibility.hpp"
#include "quorvel_render/view/visibility/range.hpp"
#include "quorvel_transform/components/global_transform.hpp"

namespace quorvel_render::view::visibility {

// One entity queue per thread that has taken part; a queue is used by its own thread only.
class PerThreadQueues {
 public:
  struct Slot {
    std::vector<Entity> queue;
    std::size_t tested = 0;  // entities tested this view, for the next batch size
  };
  Slot& local() {
    thread_local struct {
      const PerThreadQueues* owner = nullptr;
      std::uint64_t generation = 0;
      Slot* slot = nullptr;
    } cache;
    if (cache.owner == this && cache.generation == generation_) return *cache.slot;
    std::lock_guard lock(*mutex_);
    auto& slot = by_thread_[std::this_thread::get_id()];
    if (!slot) {
      slot = std::make_unique<Slot>();
      order_.push_back(slot.get());
    }
    cache = {this, generation_, slot.get()};
    return *slot;
  }
  // The slots in the order their threads first took part.
  const std::vector<Slot*>& slots() const { return order_; }
  // Rows tested for the last view; sizes the next view's batches.
  std::size_t last_tested = 0;

 private:
  // Tells a cache left by an earlier object at the same address from this one's.
  static std::uint64_t next_generation() {
    static std::atomic<std::uint64_t> counter{1};
    return counter.fetch_add(1, std::memory_order_relaxed);
  }
  std::uint64_t generation_ = next_generation();
  std::unique_ptr<std::mutex> mutex_ = std::make_unique<std::mutex>();
  std::unordered_map<std::thread::id, std::unique_ptr<Slot>> by_thread_;
  std::vector<Slot*> order_;
};

using quorvel_transform::components::global_transform::GlobalTransform;

namespace detail {
// The compute pool's worker count; ends the program when there is no pool.
std::size_t compute_pool_threads();
inline constexpr std::size_t kFirstBatchRows = 1024;

// Plane tests against half-spaces 0-4: the sphere first, then the oriented box, sharing the
// plane distances. A sum <= 0 culls; a NaN sum does not.
inline bool in_frustum(const primitives::Frustum& frustum, const primitives::Aabb& aabb, const GlobalTransform& g) {
  const quorvel_math::Affine3A& a = g.affine();
  const quorvel_math::Vec3A center = a.transform_point3a(aabb.center);
  const float radius = a.matrix3.mul_vec3a(aabb.half_extents).length();
  float distances[primitives::Frustum::kTestedHalfSpaces];
  for (std::size_t i = 0; i < primitives::Frustum::kTestedHalfSpaces; ++i) {
    const quorvel_math::Vec4& p = frustum.half_spaces[i].normal_d;
    distances[i] = ((p.x * center.x + p.y * center.y) + p.z * center.z) + p.w;
    if (distances[i] + radius <= 0.0f) return false;
  }
  const quorvel_math::Vec3A& h = aabb.half_extents;
  for (std::size_t i = 0; i < primitives::Frustum::kTestedHalfSpaces; ++i) {
    const quorvel_math::Vec3A n = frustum.half_spaces[i].normal();
    const float relative_radius =
        (std::fabs(n.dot(a.matrix3.x_axis)) * h.x + std::fabs(n.dot(a.matrix3.y_axis)) * h.y) +
        std::fabs(n.dot(a.matrix3.z_axis)) * h.z;
    if (distances[i] + relative_radius <= 0.0f) return false;
  }
  return true;
}
}  // namespace detail

template <class F>
using VisibilityViews =
    quorvel_ecs::Query<std::tuple<Entity, quorvel_ecs::Mut<VisibleEntities>, const primitives::Frustum&,
                                  quorvel_ecs::Option<const RenderLayers&>, const camera::camera::Camera&,
                                  quorvel_ecs::Has<extracted_view::NoCpuCulling>>>;
template <class F>
using VisibilityCandidates = quorvel_ecs::Query<
    std::tuple<Entity, const InheritedVisibility&, quorvel_ecs::Mut<ViewVisibility>,
               quorvel_ecs::Option<const RenderLayers&>, quorvel_ecs::Option<const primitives::Aabb&>,
               const GlobalTransform&, quorvel_ecs::Has<NoFrustumCulling>, quorvel_ecs::Has<VisibilityRange>>,
    F>;

// For every active view: tests every entity F matches (hierarchy, layers, range, frustum),
// marks the passing ones visible and rewrites the view's list for F.
template <class F>
void check_visibility(quorvel_ecs::Local<PerThreadQueues> queues, VisibilityViews<F> views,
                      VisibilityCandidates<F> candidates,
                      std::optional<quorvel_ecs::Res<VisibleEntityRanges>> visible_entity_ranges) {
  const VisibleEntityRanges* ranges = visible_entity_ranges ? &**visible_entity_ranges : nullptr;
  const RenderLayers& default_layers = RenderLayers::shared_default();
  for (auto [view, visible_entities, frustum, maybe_view_mask, camera, no_cpu_culling] : views) {
    if (!camera.is_active) continue;
    const RenderLayers& view_mask = maybe_view_mask ? *maybe_view_mask : default_layers;
    PerThreadQueues& q = *queues;
    auto test = [&](auto item) {
      auto [entity, inherited_visibility, view_visibility, maybe_entity_mask, maybe_aabb, transform, no_frustum_culling,
            has_range] = item;
      PerThreadQueues::Slot& slot = q.local();
      ++slot.tested;
      if (!inherited_visibility.get()) return;
      const RenderLayers& entity_mask = maybe_entity_mask ? *maybe_entity_mask : default_layers;
      if (!view_mask.intersects(entity_mask)) return;
      if (has_range && ranges && !ranges->entity_in_range_of_view(entity, view)) return;
      if (!no_frustum_culling && maybe_aabb && !no_cpu_culling &&
          !detail::in_frustum(frustum, *maybe_aabb, transform)) {
        return;
      }
      view_visibility->set();
      slot.queue.push_back(entity);
    };
    const std::size_t threads = detail::compute_pool_threads();
    if (threads <= 1) {
      candidates.for_each(test);
    } else {
      // The row count is known only after a first pass, so the batch comes from the last one.
      const std::size_t rows = q.last_tested == 0 ? detail::kFirstBatchRows * threads : q.last_tested;
      candidates.par_for_each(std::max<std::size_t>((rows + threads - 1) / threads, 1), test);
    }
    std::size_t total = 0;
    std::size_t tested = 0;
    for (const auto* slot : q.slots()) {
      total += slot->queue.size();
      tested += slot->tested;
    }
    q.last_tested = tested;
    std::vector<Entity>& list = visible_entities->clear(VisibleEntities::kind_of<F>());
    list.reserve(total);
    for (auto* slot : q.slots()) {
      list.insert(list.end(), slot->queue.begin(), slot->queue.end());
      slot->queue.clear();
      slot->tested = 0;
    }
  }
}

namespace detail {
template <class Fn>
struct CheckVisibilityName {};
template <class F>
struct CheckVisibilityName<void (*)(quorvel_ecs::Local<PerThreadQueues>, VisibilityViews<F>, VisibilityCandidates<F>,
                                    std::optional<quorvel_ecs::Res<VisibleEntityRanges>>)> {
  static inline const std::string name =
      "quorvel_render::view::visibility::check_visibility<" + quorvel_utils::type_path<F>() + ">";
};
}  // namespace detail

}  // namespace quorvel_render::view::visibility

QUORVEL_TYPE(quorvel_render::view::visibility::PerThreadQueues);

template <auto Fn>
requires requires { quorvel_render::view::visibility::detail::CheckVisibilityName<decltype(Fn)>::name; }
struct quorvel_ecs::system::function_system::SystemNameOf<Fn> {
  static inline const std::string value =
      quorvel_render::view::visibility::detail::CheckVisibilityName<decltype(Fn)>::name;
};
