/*
 * Turns playback state into component values and fired events. advance_animations moves the
 * positions of active clips; the other two systems read the result, so they must run after it.
 * animate_targets splits the targets among worker threads, walks the threaded graph for each,
 * samples clip curves into per-thread evaluators, combines them at blend and add nodes, and writes
 * the outcome to the entity. Events bound to a target fire during that walk, those bound to the
 * clip's root in trigger_untargeted_animation_events; both get their range from event_window.
 */
#include "quorvel_animation/systems.hpp"

#include <algorithm>
#include <array>
#include <thread>

#include "quorvel_ecs/query/iter.hpp"
#include "quorvel_tasks/quorvel_tasks.hpp"
#include "quorvel_utils/format.hpp"
#include "quorvel_utils/log.hpp"

namespace quorvel_animation {

namespace {
constexpr std::string_view kTarget = "quorvel_animation";

// Falls back to the hardware count when no compute pool exists. hardware_concurrency may return 0,
// so the batch size functions clamp the result to at least 1.
std::size_t worker_threads() {
  if (const auto* pool = quorvel_tasks::ComputeTaskPool::try_get()) return pool->thread_num();
  return std::thread::hardware_concurrency();
}

// Rounds up so that there are no more batches than threads: 10 players on 4 threads give (10 + 3)
// / 4 = 3 per batch. Zero players still give a batch size of 1.
std::size_t batch_size_for(std::size_t count) {
  const std::size_t threads = std::max<std::size_t>(worker_threads(), 1);
  return std::max<std::size_t>((count + threads - 1) / threads, 1);
}

std::string name_text(const quorvel_core::Name* name) {
  return name ? "Some(" + name->debug_format() + ")" : std::string("None");
}

std::span<const TimedAnimationEvent> slice(const EventList& list, std::size_t from, std::size_t to) {
  // An end before the start (seek moved against the playback direction) selects nothing.
  if (to <= from) return {};
  return std::span<const TimedAnimationEvent>(list.data() + from, to - from);
}
}  // namespace

std::optional<EventWindow> event_window(const AnimationEventTarget& target, const AnimationClip& clip,
                                        const ActiveAnimation& active) {
  const EventList* list = clip.events_for(target);
  if (!list) return std::nullopt;
  const bool reversed = active.speed < 0.0f;
  const bool finished = active.is_finished();
  // An animation that ended in an earlier frame has nothing new to report, but the frame in which
  // it ends still gets its window.
  if (finished && !active.just_completed) return std::nullopt;
  using Direction = EventWindow::Direction;
  Direction direction;
  if (active.just_completed && !finished)
    direction = reversed ? Direction::BackwardWrapped : Direction::ForwardWrapped;
  else
    direction = reversed ? Direction::Backward : Direction::Forward;
  // No update has run since creation or replay, so there is no start to measure from.
  if (!active.last_seek_time) return std::nullopt;
  const float last = *active.last_seek_time;
  const float now = active.seek_time;
  const std::size_t len = list->size();
  auto first_ge = [&](float x) {
    return static_cast<std::size_t>(
        std::partition_point(list->begin(), list->end(), [x](const TimedAnimationEvent& e) { return e.time < x; }) -
        list->begin());
  };
  auto first_gt = [&](float x) {
    return static_cast<std::size_t>(
        std::partition_point(list->begin(), list->end(), [x](const TimedAnimationEvent& e) { return e.time <= x; }) -
        list->begin());
  };
  EventWindow w;
  w.direction = direction;
  switch (direction) {
    case Direction::Forward: {
      const std::size_t start = first_ge(last);
      // The final pass takes everything up to the end of the list: an event at the clip's last
      // moment could fall on the excluded bound, and no later frame would pick it up.
      w.lower = slice(*list, start, finished ? len : first_ge(now));
      break;
    }
    case Direction::Backward: {
      const std::size_t end = first_gt(last);
      // Mirror of the forward case: going from 1.0 down to 0.5 selects an event at 1.0 and leaves
      // one at 0.5 for the next frame. The final pass reaches down to index 0, which keeps an
      // event at time 0.
      w.lower = slice(*list, finished ? 0 : first_gt(now), end);
      break;
    }
    case Direction::ForwardWrapped:
      // In a clip of 2 seconds with last 1.8 and now 0.3, upper holds the events from 1.8 on and
      // lower those before 0.3. EventWindow::for_each visits upper first, in playback order.
      w.upper = slice(*list, first_ge(last), len);
      w.lower = slice(*list, 0, first_ge(now));
      break;
    case Direction::BackwardWrapped:
      w.lower = slice(*list, 0, first_gt(last));
      w.upper = slice(*list, first_gt(now), len);
      break;
  }
  return w;
}

// ---- evaluation state ---------------------------------------------------------------------

CurveEvaluator* AnimationEvaluationState::evaluator_mut(const EvaluatorKey& key) {
  Map& map = key.kind == EvaluatorKey::Kind::Property ? by_property_ : by_type_;
  auto it = map.find(key);
  return it == map.end() ? nullptr : it->second.get();
}

// Evaluators stay in the maps from one target to the next and are reused. The touched lists hold
// raw pointers, which survive a rehash because each evaluator is owned through a unique_ptr.
CurveEvaluator& AnimationEvaluationState::touch(const animation_curves::ClipCurve& curve) {
  const EvaluatorKey key = curve.evaluator_key();
  const bool property = key.kind == EvaluatorKey::Kind::Property;
  Map& map = property ? by_property_ : by_type_;
  auto it = map.find(key);
  if (it == map.end()) it = map.emplace(key, curve.new_evaluator()).first;
  CurveEvaluator* evaluator = it->second.get();
  auto& touched = property ? touched_properties_ : touched_types_;
  // Curves with equal keys share one evaluator; listing it twice would blend, push and write it
  // back twice.
  if (std::find(touched.begin(), touched.end(), evaluator) == touched.end()) touched.push_back(evaluator);
  return *evaluator;
}

// Visits properties before types and stops at the first error, so the evaluators after the failing
// one miss this step.
template <class F>
animation_curves::EvalResult AnimationEvaluationState::each_touched(F&& f) {
  for (CurveEvaluator* e : touched_properties_) {
    animation_curves::EvalResult r = f(*e);
    if (r.is_err()) return r;
  }
  for (CurveEvaluator* e : touched_types_) {
    animation_curves::EvalResult r = f(*e);
    if (r.is_err()) return r;
  }
  return {};
}

animation_curves::EvalResult AnimationEvaluationState::blend_touched(AnimationNodeIndex node) {
  return each_touched([node](CurveEvaluator& e) { return e.blend(node); });
}
animation_curves::EvalResult AnimationEvaluationState::add_touched(AnimationNodeIndex node) {
  return each_touched([node](CurveEvaluator& e) { return e.add(node); });
}
animation_curves::EvalResult AnimationEvaluationState::push_touched(float weight, AnimationNodeIndex node) {
  return each_touched([weight, node](CurveEvaluator& e) { return e.push_accumulator(weight, node); });
}

animation_curves::EvalResult AnimationEvaluationState::write_back_touched(AnimationEntityMut& target) {
  animation_curves::EvalResult result;
  bool failed = false;
  auto drain = [&](std::vector<CurveEvaluator*>& touched) {
    for (CurveEvaluator* e : touched) {
      // The first error is the one returned. Values written before it stay on the target, and the
      // remaining evaluators are only reset.
      if (!failed) {
        animation_curves::EvalResult r = e->write_back(target);
        if (r.is_err()) {
          failed = true;
          result = std::move(r);
        }
      }
      // Leftovers of a failed or partial evaluation never reach the next target.
      e->reset();
    }
    touched.clear();
  };
  drain(touched_properties_);
  drain(touched_types_);
  return result;
}

// For example, 100 rows on 8 threads give (100 + 7) / 8 = 13 rows per task; a thread count of 0 is
// treated as 1.
std::size_t target_batch_size(std::size_t largest_table, std::size_t threads) {
  threads = std::max<std::size_t>(threads, 1);
  return std::max<std::size_t>((largest_table + threads - 1) / threads, 1);
}

// ---- systems ------------------------------------------------------------------------------

void advance_animations(Res<quorvel_time::Time<>> time, Res<Assets<AnimationClip>> clips,
                        Res<Assets<AnimationGraph>> graphs, AdvancePlayers players) {
  const float delta = time->delta_secs();
  std::size_t count = 0;
  for (auto it = players.iter().begin(); it != players.end(); ++it) ++count;
  players.par_for_each(batch_size_for(count), [&](auto item) {
    auto [player_mut, graph_handle] = item;
    const AnimationGraph* graph = graphs->get(graph_handle.handle.id());
    if (!graph) return;
    AnimationPlayer& player = player_mut.get_mut();
    const auto n = static_cast<AnimationNodeIndex>(graph->node_count());
    // Walks the graph's indexes rather than the player's map, so an entry whose index lies outside
    // the graph does not advance.
    for (AnimationNodeIndex i = 0; i < n; ++i) {
      if (player.active_animations.empty()) break;
      ActiveAnimation* active = player.active_mut(i);
      // A paused entry keeps last_seek_time and just_completed from its last update, so code that
      // fires events must check paused itself or it would see the same stretch again.
      if (!active || active->paused) continue;
      const AnimationGraphNode& node = graph->nodes()[i];
      if (node.node_type.kind != AnimationNodeType::Kind::Clip) continue;
      const AnimationClip* clip = clips->get(node.node_type.clip.id());
      if (!clip) continue;
      active->update(delta, clip->duration());
    }
  });
}

namespace {

// What the evaluation of a target reads of its player, resolved once for a run of targets that
// share the player (players are only read while targets are evaluated).
struct PlayerView {
  Entity entity = quorvel_ecs::entity::PLACEHOLDER;
  // Set even when the lookup fails, so that a missing player is looked up once per run of targets.
  // In evaluate_rows, false marks a row that was filtered out.
  bool resolved = false;
  // Null when the player entity lacks the player or its graph handle.
  const AnimationPlayer* player = nullptr;
  const AnimationGraph* graph = nullptr;
  const ThreadedAnimationGraph* threaded = nullptr;
  // The first few clips that may contribute, whose data is prefetched ahead of evaluation.
  static constexpr std::size_t kPrefetchedClips = 4;
  std::array<const AnimationClip*, kPrefetchedClips> clips{};
  std::array<float, kPrefetchedClips> seek_times{};
  std::size_t clip_count = 0;
};

struct EvaluationContext {
  const ParallelCommands& par_commands;
  const Assets<AnimationClip>& clips;
  const Assets<AnimationGraph>& graphs;
  const ThreadedAnimationGraphs& threaded_graphs;
  const EvaluationPlayers& players;
  AnimationEvaluationStates& states;
};

void resolve_player(const EvaluationContext& cx, Entity entity, PlayerView& view) {
  if (view.resolved && view.entity == entity) return;
  view = PlayerView{};
  view.entity = entity;
  view.resolved = true;
  auto found = cx.players.get(entity);
  if (found.is_err()) return;
  auto item = found.value();
  const auto& [player, graph_handle] = item.get();
  view.player = &player;
  const quorvel_asset::id::AssetId<AnimationGraph> graph_id = graph_handle.handle.id();
  view.graph = cx.graphs.get(graph_id);
  // From here on player is set while graph or threaded may be null; evaluate_target skips that
  // case silently and traces only a missing player.
  if (!view.graph) return;
  view.threaded = cx.threaded_graphs.get(graph_id);
  if (!view.threaded) return;
  const std::size_t node_count = view.graph->node_count();
  for (AnimationNodeIndex n : view.threaded->threaded_graph) {
    if (view.clip_count == PlayerView::kPrefetchedClips) break;
    if (n >= node_count) continue;
    const AnimationGraphNode& node = view.graph->nodes()[n];
    if (node.node_type.kind != AnimationNodeType::Kind::Clip) continue;
    const ActiveAnimation* active = player.animation(n);
    if (!active || active->weight == 0.0f) continue;
    if (const AnimationClip* clip = cx.clips.get(node.node_type.clip.id())) {
      view.clips[view.clip_count] = clip;
      view.seek_times[view.clip_count++] = active->seek_time;
    }
  }
}

// Visits the nodes in threaded order, which has to place children before their parents: clips put
// samples into the evaluators, and later blend and add nodes combine them. Once curves are
// touched, the walk must reach write_back_touched, or leftover values would enter the next target
// evaluated on this thread. Errors are therefore logged and do not return early.
void evaluate_target(const EvaluationContext& cx, const PlayerView& view, Entity entity, const AnimationTarget& target,
                     AnimationEntityMut& access) {
  if (!view.player) {
    QUORVEL_TRACE(kTarget, "Either an animation player ", target.player.debug_format(),
                  " or a graph was missing for the target entity ", entity.debug_format(), " (",
                  name_text(access.template get<quorvel_core::Name>()), "); no animations will play this frame");
    return;
  }
  if (!view.graph || !view.threaded) return;
  const AnimationPlayer& player = *view.player;
  const AnimationGraph* graph = view.graph;
  const ThreadedAnimationGraph* threaded = view.threaded;
  // Stays 0 for a target in no mask group, and then no clip is masked out.
  AnimationMask target_mask = 0;
  if (!graph->mask_groups.empty()) {
    auto it = graph->mask_groups.find(target.id);
    if (it != graph->mask_groups.end()) target_mask = it->second;
  }
  AnimationEvaluationState& state = cx.states.local();
  const std::size_t node_count = graph->node_count();
  for (AnimationNodeIndex n : threaded->threaded_graph) {
    if (n >= node_count) continue;
    const AnimationGraphNode& node = graph->nodes()[n];
    switch (node.node_type.kind) {
      case AnimationNodeType::Kind::Blend:
      case AnimationNodeType::Kind::Add: {
        const bool blend = node.node_type.kind == AnimationNodeType::Kind::Blend;
        if (state.nothing_touched()) break;
        if (n < threaded->sorted_edge_ranges.size()) {
          const graph::EdgeRange range = threaded->sorted_edge_ranges[n];
          for (std::uint32_t k = range.start; k < range.end && k < threaded->sorted_edges.size(); ++k) {
            const AnimationNodeIndex child = threaded->sorted_edges[k];
            auto r = blend ? state.blend_touched(child) : state.add_touched(child);
            if (r.is_err()) QUORVEL_WARN(kTarget, "Failed to blend animation: ", r.error().debug_format());
          }
        }
        // Once the children are combined, the result is pushed under this node's own index, by
        // which a parent names it as a child.
        auto r = state.push_touched(node.weight, n);
        if (r.is_err()) QUORVEL_WARN(kTarget, "Animation blending failed: ", r.error().debug_format());
        break;
      }
      case AnimationNodeType::Kind::Clip: {
        const ActiveAnimation* active = player.animation(n);
        if (!active) break;
        if (active->weight == 0.0f) break;
        // One shared bit is enough to skip the clip: 0b0110 & 0b0010 is not 0. As with a weight of
        // 0, the target then gets neither the clip's curves nor its events.
        if (n < threaded->computed_masks.size() && (threaded->computed_masks[n] & target_mask) != 0) break;
        const AnimationClip* clip = cx.clips.get(node.node_type.clip.id());
        if (!clip) break;
        // A paused clip is still sampled below, so the pose holds, but its window has not moved
        // and would fire the same events each frame.
        if (!active->paused) {
          if (auto window = event_window(AnimationEventTarget::node(target.id), *clip, *active);
              window && !window->is_empty()) {
            cx.par_commands.command_scope([&](quorvel_ecs::Commands& commands) {
              window->for_each(
                  [&](const TimedAnimationEvent& e) { e.event.fire(commands, entity, e.time, active->weight); });
            });
          }
        }
        const auto curves = clip->curve_span(target.id);
        // Checked after the events, so a target that has events but no curves in this clip still
        // gets them.
        if (curves.empty()) break;
        // A player weight of 0.5 and a node weight of 0.8 sample at 0.4, while events receive the
        // player's weight alone.
        const float weight = active->weight * node.weight;
        const float time = active->seek_time;
        for (const auto& curve : curves) {
          CurveEvaluator& evaluator = state.touch(*curve);
          auto r = curve->sample_into(evaluator, time, weight, n);
          if (r.is_err()) QUORVEL_WARN(kTarget, "Animation application failed: ", r.error().debug_format());
        }
        break;
      }
    }
  }
  auto r = state.write_back_touched(access);
  if (r.is_err()) QUORVEL_WARN(kTarget, "Animation application failed: ", r.error().debug_format());
}

// Targets are evaluated in groups whose clip data is first requested from memory level by level
// (index slot, curve list, curve objects, key times, samples), so that the misses of a group overlap
// instead of each target waiting for its own chain of them.
constexpr std::size_t kGroup = 8;

// Makes several passes over each group of rows, since a pass can follow a pointer cheaply only
// after the pass before it has requested that memory. The first pass also resolves the players,
// which the last one needs for the actual evaluation; the passes between them affect speed, not
// results.
template <class Rows>
void evaluate_rows(const EvaluationContext& cx, const Rows& rows) {
  using Span = std::span<const std::unique_ptr<animation_curves::ClipCurve>>;
  PlayerView view;
  std::array<PlayerView, kGroup> views;
  std::array<std::array<Span, PlayerView::kPrefetchedClips>, kGroup> spans;
  for (std::size_t first = 0; first < rows.len(); first += kGroup) {
    const std::size_t count = std::min(kGroup, rows.len() - first);
    for (std::size_t i = 0; i < count; ++i) {
      // The array is reused by each group, so a row filtered out here must be marked, or later
      // passes would use the view left by an earlier group.
      views[i].resolved = false;
      if (!rows.passes(first + i)) continue;
      auto [entity, target, access] = rows.item(first + i);
      resolve_player(cx, target.player, view);
      views[i] = view;
      for (std::size_t c = 0; c < view.clip_count; ++c) view.clips[c]->prefetch_target(target.id);
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (!views[i].resolved) continue;
      const AnimationTargetId id = std::get<1>(rows.item(first + i)).id;
      // Later passes read spans only for resolved rows and for c below clip_count, which are the
      // entries filled here, so leftovers of an earlier group are not used.
      for (std::size_t c = 0; c < views[i].clip_count; ++c) {
        spans[i][c] = views[i].clips[c]->curve_span(id);
        if (!spans[i][c].empty()) __builtin_prefetch(spans[i][c].data());
      }
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (!views[i].resolved) continue;
      for (std::size_t c = 0; c < views[i].clip_count; ++c)
        for (const auto& curve : spans[i][c]) __builtin_prefetch(curve.get());
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (!views[i].resolved) continue;
      for (std::size_t c = 0; c < views[i].clip_count; ++c)
        for (const auto& curve : spans[i][c]) curve->prefetch();
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (!views[i].resolved) continue;
      for (std::size_t c = 0; c < views[i].clip_count; ++c)
        for (const auto& curve : spans[i][c]) curve->prefetch_at(views[i].seek_times[c]);
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (!views[i].resolved) continue;
      auto [entity, target, access] = rows.item(first + i);
      evaluate_target(cx, views[i], entity, target, access);
    }
  }
}

}  // namespace

// Batches may run on several threads at once, so events go out through ParallelCommands and
// evaluators come from each thread's own state.
void animate_targets(ParallelCommands par_commands, Res<Assets<AnimationClip>> clips,
                     Res<Assets<AnimationGraph>> graphs, Res<ThreadedAnimationGraphs> threaded_graphs,
                     EvaluationPlayers players, EvaluationTargets targets,
                     quorvel_ecs::system::system_param::Local<AnimationEvaluationStates> states) {
  const EvaluationContext cx{par_commands, *clips, *graphs, *threaded_graphs, players, *states};
  targets.par_for_each_batch(target_batch_size(targets.largest_match_len(), worker_threads()),
                             [&](const auto& rows) { evaluate_rows(cx, rows); });
}

// Runs as a single loop, so plain Commands is enough here.
void trigger_untargeted_animation_events(quorvel_ecs::Commands commands, Res<Assets<AnimationClip>> clips,
                                         Res<Assets<AnimationGraph>> graphs, UntargetedPlayers players) {
  for (auto [entity, player, graph_handle] : players) {
    const AnimationGraph* graph = graphs->get(graph_handle.handle.id());
    // Only this player waits for its graph; the others still get this frame's events.
    if (!graph) continue;
    for (const auto& [index, active] : player.active_animations) {
      if (active.paused) continue;
      // An entry can name a node that this graph lacks or one that is not a clip; neither has
      // events to fire.
      const AnimationGraphNode* node = graph->get(index);
      if (!node || node->node_type.kind != AnimationNodeType::Kind::Clip) continue;
      const AnimationClip* clip = clips->get(node->node_type.clip.id());
      if (!clip) continue;
      auto window = event_window(AnimationEventTarget::root(), *clip, active);
      if (!window) continue;
      window->for_each([&](const TimedAnimationEvent& e) { e.event.fire(commands, entity, e.time, active.weight); });
    }
  }
}

}  // namespace quorvel_animation
