/*
 * Puts the extracted cameras in drawing order and numbers those that share a target. Each run
 * refills the sorted list from the query, orders it by camera order and then target, and walks it
 * once. That walk depends on the sort: equal neighbours reveal ambiguities, and running counters
 * give each camera its place on its target. The places are written back to the extracted cameras,
 * and ambiguities end in one warning.
 */
#include "quorvel_render/camera/sort.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "quorvel_utils/log.hpp"

namespace quorvel_render::camera::sort {

// A missing target sorts before a present one, and two missing ones are equal.
std::strong_ordering compare_targets(const std::optional<NormalizedRenderTarget>& a,
                                     const std::optional<NormalizedRenderTarget>& b) {
  if (!a || !b) return bool(a) <=> bool(b);
  return *a <=> *b;
}

namespace {
// Two cameras with the same pair have no defined drawing order between them.
struct OrderTarget {
  std::int64_t order;
  std::optional<NormalizedRenderTarget> target;
  bool operator==(const OrderTarget&) const = default;
};
struct OrderTargetHash {
  std::size_t operator()(const OrderTarget& k) const {
    std::size_t h = std::hash<std::int64_t>{}(k.order);
    return k.target ? h ^ (k.target->hash() * 31 + 1) : h;
  }
};
// HDR and non-HDR cameras on one target are counted apart.
struct TargetHdr {
  NormalizedRenderTarget target;
  bool hdr;
  bool operator==(const TargetHdr&) const = default;
};
struct TargetHdrHash {
  std::size_t operator()(const TargetHdr& k) const { return k.target.hash() ^ std::size_t(k.hdr); }
};

// The entries come in the set's own order, which is unspecified, so the text may differ between
// runs with the same ambiguities.
std::string describe(const std::unordered_set<OrderTarget, OrderTargetHash>& ambiguities) {
  std::string out = "{";
  bool first = true;
  for (const OrderTarget& a : ambiguities) {
    if (!first) out += ", ";
    first = false;
    out += "(" + std::to_string(a.order) + ", " + (a.target ? "Some(" + a.target->debug_format() + ")" : "None") + ")";
  }
  return out + "}";
}
}  // namespace

void sort_cameras(
    quorvel_ecs::ResMut<SortedCameras> sorted,
    quorvel_ecs::Query<std::tuple<quorvel_ecs::Entity, quorvel_ecs::change_detection::Mut<ExtractedCamera>>> cameras) {
  std::vector<SortedCamera>& list = sorted->cameras;
  // The list outlives the run, so last run's cameras have to go first.
  list.clear();
  for (auto [entity, camera] : cameras)
    list.push_back(SortedCamera{entity, camera->order, camera->target, camera->hdr});
  // Stable, so cameras that tie on order and target stay in the order the query gave them.
  std::stable_sort(list.begin(), list.end(), [](const SortedCamera& a, const SortedCamera& b) {
    if (a.order != b.order) return a.order < b.order;
    return compare_targets(a.target, b.target) < 0;
  });
  std::unordered_set<OrderTarget, OrderTargetHash> ambiguities;
  std::unordered_map<TargetHdr, std::uint64_t, TargetHdrHash> counters;
  const SortedCamera* previous = nullptr;
  for (const SortedCamera& camera : list) {
    // Sorting has put equal pairs side by side, so looking one back is enough. Three equal cameras
    // insert the same pair twice and the set keeps one. Two cameras without a target also match.
    if (previous && previous->order == camera.order && previous->target == camera.target) {
      ambiguities.insert(OrderTarget{camera.order, camera.target});
    }
    if (camera.target) {
      // A new key starts at 0. On one target, cameras of order 0, 1 and 2 with HDR off, on and off
      // get the indices 0, 0 and 1.
      std::uint64_t& count = counters[TargetHdr{*camera.target, camera.hdr}];
      // The list holds copies, so the index has to be written to the camera component through the
      // query.
      auto found = cameras.get(camera.entity);
      if (found.is_ok()) std::get<1>(found.value().get())->target_sort_index = count;
      ++count;
    }
    previous = &camera;
  }
  // Nothing is remembered between runs, so the warning comes again on each run while the ambiguity
  // lasts.
  if (!ambiguities.empty()) {
    QUORVEL_WARN(
        "quorvel_render::camera::camera",
        "Camera order ambiguities detected for active cameras with the following priorities: ", describe(ambiguities),
        ". To fix this, ensure there is exactly one Camera entity spawned with a given order for a given "
        "RenderTarget. Ambiguities should be resolved because either (1) multiple active cameras were spawned "
        "accidentally, which will result in rendering multiple instances of the scene or (2) for cases where "
        "multiple active cameras is intentional, ambiguities could result in unpredictable render results.");
  }
}

}  // namespace quorvel_render::camera::sort
