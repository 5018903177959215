// Grid track sizing after the CSS steps: base sizes and growth limits from the items' contributions,
// grouped by span, then maximised, flexible tracks sized and auto tracks stretched. One function a
// step, each headed by the section and step of CSS Grid's track sizing algorithm it is; all of
// them fold into `size_tracks`, which reads as the list of the steps.
#include <algorithm>
#include <limits>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "layout/detail/grid_internal.hpp"

namespace layout::detail::grid {

namespace {

using K = MinTrackSizing::Kind;
using M = MaxTrackSizing::Kind;
static_assert(static_cast<int>(K::Auto) == 3 && static_cast<int>(M::Fraction) == 5);
constexpr uint8_t kMinKinds[] = {0, kIntrinsicMin | kContentMin, kIntrinsicMin | kContentMin | kMaxContentMin,
                                 kIntrinsicMin};
constexpr uint8_t kMaxKinds[] = {0,
                                 kIntrinsicMax,
                                 kIntrinsicMax | kMaxContentMax,
                                 kIntrinsicMax | kMaxContentMax,
                                 kIntrinsicMax | kMaxContentMax,
                                 kFlexible};

inline __attribute__((always_inline)) float fit_arg(const Track& t, std::optional<float> inner) {
  return t.sizing.max.kind == MaxTrackSizing::Kind::FitContent ? t.sizing.max.fixed.resolve(inner).value_or(kInf)
                                                               : kInf;
}

// The first of `after` tracks' even parts of `left`, as Chromium splits a set's size: cut up to
// whole 1/64 px units, so the units over go to the first tracks; the last takes what is left.
float even_part(float left, size_t after) {
  return after == 1 ? left : static_cast<float>(std::ceil(static_cast<double>(left) * 64.0 / after) / 64.0);
}

}  // namespace

// 12.3 the track sizing algorithm, steps 1-5.
__attribute__((flatten)) void GridRun::size_tracks(std::vector<Track>& ts, bool is_col, std::optional<float> inner,
                                                   AvailableSpace space, float gap, Constraint constraint,
                                                   std::optional<float> min_inner, std::optional<float> max_inner,
                                                   const std::vector<float>* load_steps,
                                                   std::vector<float>* save_steps) {
  std::optional<float> free_room = inner;
  if (!free_room && space.is_definite()) free_room = space.value;
  // The gaps between live tracks: no step changes which tracks collapse.
  const float gaps_all = gaps_between(ts, 0, static_cast<int>(ts.size()), gap);
  // As in both browsers, columns of an indefinite width grow past the grid's maximum width,
  // maximized or flexible, where CSS Grid (12.6, 12.7) stops them at it: the grid's width keeps to
  // its limits after, but a content size (a flex base size) does not.
  if (is_col) max_inner.reset();
  AxisSizing a{ts,        is_col,     inner,      space,     gap,      constraint, min_inner,
               max_inner, load_steps, save_steps, ts.size(), gaps_all, free_room};
  initialize_track_sizes(a);         // 12.3 step 1
  resolve_intrinsic_track_sizes(a);  // 12.3 step 2
  maximize_tracks(a);                // 12.3 step 3
  expand_flexible_tracks(a);         // 12.3 step 4
  stretch_auto_tracks(a);            // 12.3 step 5
}

// 12.4 initialize track sizes: base sizes and growth limits from the fixed sizing functions,
// and the kinds of each track that the later steps look for.
inline __attribute__((always_inline)) void GridRun::initialize_track_sizes(AxisSizing& a) {
  std::vector<uint8_t>& kinds = work.kinds;  // per track; 0 when collapsed
  const std::optional<float> inner = a.inner;
  kinds.resize(a.n);
  for (size_t i = 0; i < a.n; ++i) {
    Track& t = a.ts[i];
    if (t.collapsed) {
      t.base = t.limit = 0;
      kinds[i] = 0;
      continue;
    }
    // A percentage of an indefinite size behaves as auto.
    if (t.sizing.min.kind == MinTrackSizing::Kind::Fixed && !t.sizing.min.fixed.resolve(inner))
      t.sizing.min.kind = MinTrackSizing::Kind::Auto;
    if (t.sizing.max.kind == MaxTrackSizing::Kind::Fixed && !t.sizing.max.fixed.resolve(inner))
      t.sizing.max.kind = MaxTrackSizing::Kind::Auto;
    const TrackSizing& s = t.sizing;
    t.base = 0;
    if (s.min.kind == MinTrackSizing::Kind::Fixed) t.base = *s.min.fixed.resolve(inner);
    t.limit = kInf;
    if (s.max.kind == MaxTrackSizing::Kind::Fixed) t.limit = std::max(t.base, *s.max.fixed.resolve(inner));
    kinds[i] = kMinKinds[static_cast<size_t>(s.min.kind)] | kMaxKinds[static_cast<size_t>(s.max.kind)];
  }
}

// The items' spans in this axis and the kinds of the tracks they span.
inline __attribute__((always_inline)) void GridRun::gather_item_spans(const AxisSizing& a) {
  std::vector<StepContribution>& contribs = work.contribs;
  std::vector<ItemSpan>& spans = work.spans;
  const std::vector<uint8_t>& kinds = work.kinds;
  if (!reuse_contribs || contribs.size() != items.size()) contribs.assign(items.size(), {});
  spans.resize(items.size());
  for (size_t k = 0; k < items.size(); ++k) {
    ItemSpan& sp = spans[k];
    sp.s0 = a.is_col ? items[k].col_start : items[k].row_start;
    sp.s1 = a.is_col ? items[k].col_end : items[k].row_end;
    sp.all = sp.flex = 0;
    for (int i = sp.s0; i < sp.s1; ++i) {
      const uint8_t m = kinds[static_cast<size_t>(i)];
      sp.all |= m;
      if (m & kFlexible) sp.flex |= m;
    }
  }
}

// What a step asks of item `k`, asked for again and again as the steps go: what is known
// already comes without a call.
inline __attribute__((always_inline)) float GridRun::wanted(const AxisSizing& a, size_t k, Want w) {
  const StepContribution& c = work.contribs[k];
  if (c.minc >= 0) {
    if (w == Want::MinContent) return c.minc;
    if (c.maxc >= 0) {
      if (w == Want::MaxContent) return c.maxc;
      if (w == Want::Minimum && c.minimum >= 0) return c.minimum;
    }
  }
  return work_out(k, w, a.ts, a.is_col, a.gap, a.inner, a.constraint);
}

// 12.5 resolve intrinsic track sizes. Step 1, shimming baseline-aligned items, is done by `run`
// before it sizes the rows (each item's `shim`, which its contributions take in).
inline __attribute__((always_inline)) void GridRun::resolve_intrinsic_track_sizes(AxisSizing& a) {
  std::vector<Track>& ts = a.ts;
  const size_t n = a.n;
  if (a.load_steps) {
    // Kept sizes of an earlier run of these steps stand in for them.
    for (size_t i = 0; i < n; ++i) ts[i].base = (*a.load_steps)[2 * i], ts[i].limit = (*a.load_steps)[2 * i + 1];
    return;
  }
  // Only the content steps use these, and each step sets a track's entries before reading them.
  work.planned.resize(n);
  work.incr.resize(n);
  work.flags.assign(n, 0);
  gather_item_spans(a);
  const std::vector<ItemSpan>& spans = work.spans;
  auto all_single = [&] {
    for (size_t k = 0; k < items.size(); ++k)
      if (spans[k].s1 - spans[k].s0 != 1) return false;
    return true;
  };
  if (all_single()) {
    fit_non_spanning_items(a);  // steps 2 and 4; step 3 has no items
  } else {
    accommodate_spanning_items(a);  // steps 2 and 3
    accommodate_flexible_items(a);  // step 4
  }
  // 12.5 step 5: a growth limit still infinite becomes the base size.
  for (Track& t : ts)
    if (t.limit == kInf || t.limit < t.base) t.limit = t.base;
  if (a.save_steps) {
    a.save_steps->clear();
    a.save_steps->reserve(2 * ts.size());
    for (const Track& t : ts) a.save_steps->push_back(t.base), a.save_steps->push_back(t.limit);
  }
}

// 12.5 steps 2 and 4 when every item spans one track. The steps of a track then read only its
// own items, so unlike the text, which takes each step over all tracks, this runs every step
// of one track before the next track: the same steps and sums as `accommodate_span_group`
// and `distribute_extra_space`, without the lists.
inline __attribute__((always_inline)) void GridRun::fit_non_spanning_items(AxisSizing& a) {
  std::vector<Track>& ts = a.ts;
  const size_t n = a.n;
  const std::vector<uint8_t>& kinds = work.kinds;
  const std::vector<ItemSpan>& spans = work.spans;
  std::vector<size_t>& group = work.group;
  std::vector<size_t>& targets = work.targets;
  std::vector<size_t>& open = work.open;
  // Each track's items, in item order: those of track u are group[targets[u]..targets[u + 1]).
  targets.assign(n + 1, 0);
  for (size_t k = 0; k < items.size(); ++k) ++targets[static_cast<size_t>(spans[k].s0) + 1];
  for (size_t i = 0; i < n; ++i) targets[i + 1] += targets[i];
  open.assign(targets.begin(), targets.end() - 1);
  group.resize(items.size());
  for (size_t k = 0; k < items.size(); ++k) group[open[static_cast<size_t>(spans[k].s0)]++] = k;
  for (size_t u = 0; u < n; ++u) {
    const bool flexible = (kinds[u] & kFlexible) != 0;
    if (targets[u] == targets[u + 1] || !(kinds[u] & (flexible ? kFlexible : kIntrinsicMin | kIntrinsicMax))) continue;
    Track& t = ts[u];
    bool growable = false;
    auto size_of = [&](bool limits) { return limits && t.limit == kInf ? t.base : limits ? t.limit : t.base; };
    auto fit_cap = [&](bool limits) { return std::max(fit_arg(t, a.inner), size_of(limits)); };
    auto step = [&](Want want, bool limits, bool mark_growable) {
      float planned_u = 0;
      for (size_t j = targets[u]; j < targets[u + 1]; ++j) {
        const size_t k = group[j];
        const float have = 0.0f + size_of(limits);
        float inc = 0;
        float extra = wanted(a, k, want) - have;
        if (extra > 0) {
          if (flexible) {
            const float factors = 0.0f + t.sizing.max.fraction;
            inc = factors > 0 ? extra * t.sizing.max.fraction / factors : extra / 1.0f;
            extra = 0;
          }
          grow_one(size_of(limits),
                   !limits ? t.limit : std::min((t.limit == kInf || growable) ? kInf : t.limit, fit_cap(limits)), inc,
                   extra);
          if (extra > 1e-6f) grow_one(size_of(limits), limits ? fit_cap(limits) : kInf, inc, extra);
        }
        planned_u = std::max(planned_u, inc);
      }
      if (!limits) {
        t.base += planned_u;
      } else if (t.limit == kInf) {
        t.limit = t.base + planned_u;
        growable |= mark_growable;
      } else {
        t.limit += planned_u;
      }
    };
    // Steps that no kind of the track takes part in change nothing.
    const uint8_t m = kinds[u];
    if (m & kIntrinsicMin) step(Want::Minimum, false, false);
    if (m & kContentMin) step(Want::MinContent, false, false);
    if (m & kMaxContentMin) step(Want::MaxContent, false, false);
    if (flexible) continue;
    if (t.limit != kInf && t.limit < t.base) t.limit = t.base;
    if (m & kIntrinsicMax) step(Want::MinContent, true, true);
    if (m & kMaxContentMax) step(Want::MaxContent, true, false);
  }
}

// 12.5 step 3: increase sizes to accommodate spanning items crossing content-sized tracks, the
// items grouped by span, fewest tracks first (in item order within a span). Step 2 is the
// first group here, the items of span 1, sized by the same sub-steps as the groups after it.
inline __attribute__((always_inline)) void GridRun::accommodate_spanning_items(AxisSizing& a) {
  const std::vector<ItemSpan>& spans = work.spans;
  std::vector<std::pair<int, size_t>>& by_span = work.by_span;
  std::vector<size_t>& group = work.group;
  by_span.clear();
  for (size_t k = 0; k < items.size(); ++k)
    if (!(spans[k].all & kFlexible) && (spans[k].all & (kIntrinsicMin | kIntrinsicMax)))
      by_span.emplace_back(spans[k].s1 - spans[k].s0, k);
  std::sort(by_span.begin(), by_span.end());
  for (size_t i = 0; i < by_span.size();) {
    group.clear();
    size_t j = i;
    for (; j < by_span.size() && by_span[j].first == by_span[i].first; ++j) group.push_back(by_span[j].second);
    accommodate_span_group(a, false);
    i = j;
  }
}

// 12.5 step 4: increase sizes to accommodate spanning items crossing flexible tracks, all such
// items together, by flex factor.
inline __attribute__((always_inline)) void GridRun::accommodate_flexible_items(AxisSizing& a) {
  const std::vector<ItemSpan>& spans = work.spans;
  std::vector<size_t>& group = work.group;
  group.clear();
  for (size_t k = 0; k < items.size(); ++k)
    if (spans[k].all & kFlexible) group.push_back(k);
  if (!group.empty()) accommodate_span_group(a, true);
}

// 12.5 step 3's sub-steps 1-6 for one group of items (`work.group`); for step 4 (`flexible`)
// only sub-steps 1-3, over the flexible tracks.
inline __attribute__((always_inline)) void GridRun::accommodate_span_group(AxisSizing& a, bool flexible) {
  const std::vector<ItemSpan>& spans = work.spans;
  std::vector<uint8_t>& flags = work.flags;
  uint8_t reach = 0;  // the kinds of tracks the group's items span
  for (size_t k : work.group) reach |= flexible ? spans[k].flex : spans[k].all;
  // A step no item's track takes part in changes nothing.
  auto step = [&](uint8_t bit, Want want, bool limits, Beyond beyond, bool mark_growable) {
    if (reach & bit) distribute_extra_space(a, bit, want, limits, beyond, flexible, mark_growable);
  };
  // Sub-steps 1-3: intrinsic, content-based and max-content minimums; also when sized for its
  // own min- or max-content, as both browsers do for items of one track and Chromium for spanning
  // ones (Firefox often gives those their min-content contributions).
  step(kIntrinsicMin, Want::Minimum, false, Beyond::IntrinsicMax, false);
  step(kContentMin, Want::MinContent, false, Beyond::IntrinsicMax, false);
  // As in browsers, auto minimums take no limited max-content contributions under a
  // max-content constraint: a spanning item then finds them at their items' minimums.
  step(kMaxContentMin, Want::MaxContent, false, Beyond::MaxContentMax, false);
  if (flexible) return;
  // Sub-step 4: no growth limit below its base size.
  for (Track& t : a.ts)
    if (t.limit != kInf && t.limit < t.base) t.limit = t.base;
  // Sub-steps 5 and 6: intrinsic and max-content maximums.
  step(kIntrinsicMax, Want::MinContent, true, Beyond::All, true);
  step(kMaxContentMax, Want::MaxContent, true, Beyond::All, false);
  for (size_t i = 0; i < a.n; ++i) flags[i] &= 1;
}

// 12.5.1 distributing extra space across spanned tracks: spreads what the group's items want
// over their spanned tracks of the kind `bit` (and flexible, when `flexible`), each track taking
// the largest increase any one item asks of it.
inline __attribute__((always_inline)) void GridRun::distribute_extra_space(AxisSizing& a, uint8_t bit, Want want,
                                                                           bool limits, Beyond beyond, bool flexible,
                                                                           bool mark_growable) {
  std::vector<Track>& ts = a.ts;
  std::vector<float>& planned = work.planned;
  std::vector<float>& incr = work.incr;
  std::vector<uint8_t>& flags = work.flags;  // bit 0: touched in this step, bit 1: infinitely growable
  std::vector<size_t>& targets = work.targets;
  std::vector<size_t>& open = work.open;
  std::vector<size_t>& touched = work.touched;
  const std::vector<uint8_t>& kinds = work.kinds;
  const std::vector<ItemSpan>& spans = work.spans;
  auto size_of = [&](size_t i) {
    return limits && ts[i].limit == kInf ? ts[i].base : limits ? ts[i].limit : ts[i].base;
  };
  const uint8_t need = flexible ? static_cast<uint8_t>(bit | kFlexible) : bit;
  auto affects = [&](size_t k) { return ((flexible ? spans[k].flex : spans[k].all) & bit) != 0; };
  touched.clear();
  bool sets_known = false;
  // A fit-content() track's growth limit stops at its argument.
  auto fit_cap = [&](size_t i) { return std::max(fit_arg(ts[i], a.inner), size_of(i)); };
  auto limit_cap = [&](size_t i) {
    if (!limits) return ts[i].limit;
    return std::min((ts[i].limit == kInf || (flags[i] & 2)) ? kInf : ts[i].limit, fit_cap(i));
  };
  for (size_t k : work.group) {
    if (!affects(k)) continue;
    const int s0 = spans[k].s0, s1 = spans[k].s1;
    if (s1 - s0 == 1) {
      // One track: the same steps as below, without the lists.
      const size_t u = static_cast<size_t>(s0);
      const float have = 0.0f + size_of(u);
      float inc = 0;
      if (!(flags[u] & 1)) flags[u] |= 1, planned[u] = 0, touched.push_back(u);
      float extra = wanted(a, k, want) - have;
      if (extra > 0) {
        if (flexible) {
          const float factors = 0.0f + ts[u].sizing.max.fraction;
          inc = factors > 0 ? extra * ts[u].sizing.max.fraction / factors : extra / 1.0f;
          extra = 0;
        }
        grow_one(size_of(u), limit_cap(u), inc, extra);
        if (extra > 1e-6f) grow_one(size_of(u), limits ? fit_cap(u) : kInf, inc, extra);
      }
      incr[u] = inc;
      planned[u] = std::max(planned[u], inc);
      continue;
    }
    targets.clear();
    float have = gaps_between(ts, s0, s1, a.gap);
    for (int i = s0; i < s1; ++i) {
      const size_t u = static_cast<size_t>(i);
      have += size_of(u);
      if ((kinds[u] & need) == need) targets.push_back(u);
    }
    for (size_t i : targets) {
      incr[i] = 0;
      if (!(flags[i] & 1)) flags[i] |= 1, planned[i] = 0, touched.push_back(i);
    }
    float extra = wanted(a, k, want) - have;
    if (extra > 0) {
      if (flexible) {
        float factors = 0;
        for (size_t i : targets) factors += ts[i].sizing.max.fraction;
        for (size_t i : targets)
          incr[i] =
              factors > 0 ? extra * ts[i].sizing.max.fraction / factors : extra / static_cast<float>(targets.size());
        extra = 0;
      }
      // Evenly up to each track's limit: as in Chromium, the tracks in order of the room they
      // have, each taking an even share of what is left cut to whole 1/64 px units (the units
      // over going to the later tracks), so the shares add up to the space they fill. The tracks
      // of a set (`sharing_sets`) take their shares as one, in order of their room together,
      // split evenly with the units over to the first.
      if (!sets_known) sharing_sets(a), sets_known = true;
      const std::vector<size_t>& set_of = work.set_of;
      std::vector<size_t>& members = work.members;
      std::vector<float>& set_rooms = work.set_rooms;
      members.assign(targets.begin(), targets.end());
      std::stable_sort(members.begin(), members.end(), [&](size_t x, size_t y) { return set_of[x] < set_of[y]; });
      set_rooms.resize(members.size());
      // The end in `members` of the set starting at `g`; a set's tracks are all targets or none.
      auto set_end = [&](size_t g) {
        size_t e = g + 1;
        while (e < members.size() && set_of[members[e]] == set_of[members[g]]) ++e;
        return e;
      };
      auto spread = [&](auto cap) {
        open.clear();
        auto room = [&](size_t i) { return cap(i) - size_of(i) - incr[i]; };
        size_t tracks_left = 0;
        for (size_t g = 0, e = 0; g < members.size(); g = e) {
          e = set_end(g);
          float r = 0;
          for (size_t t = g; t < e; ++t) r += std::max(0.0f, room(members[t]));
          set_rooms[g] = r;
          if (!(r > 0)) continue;
          open.push_back(g);
          tracks_left += e - g;
          for (size_t j = open.size() - 1; j > 0 && set_rooms[open[j - 1]] > set_rooms[open[j]]; --j)
            std::swap(open[j - 1], open[j]);
        }
        for (size_t j = 0; j < open.size() && extra > 1e-6f; ++j) {
          const size_t first = open[j], count = set_end(first) - first;
          const float share =
              j + 1 == open.size()
                  ? extra
                  : static_cast<float>(std::floor(static_cast<double>(extra) * 64.0 * static_cast<double>(count) /
                                                  static_cast<double>(tracks_left)) /
                                       64.0);
          float left = std::min(share, set_rooms[first]);
          const float add = left;
          for (size_t k = 0; k < count; ++k) {
            const size_t i = members[first + k], after = count - k;
            const float give = std::max(0.0f, std::min(even_part(left, after), room(i)));
            incr[i] += give;
            left -= give;
          }
          extra -= add - left;
          tracks_left -= count;
        }
      };
      spread(limit_cap);
      if (extra > 1e-6f) {
        auto picked = [&](size_t i) {
          if (beyond == Beyond::All) return true;
          return (kinds[i] & (beyond == Beyond::IntrinsicMax ? kIntrinsicMax : kMaxContentMax)) != 0;
        };
        bool any = false;
        for (size_t i : targets) any |= picked(i);
        spread([&](size_t i) {
          if (any && !picked(i)) return size_of(i) + incr[i];
          return limits ? fit_cap(i) : kInf;
        });
      }
    }
    for (size_t i : targets) planned[i] = std::max(planned[i], incr[i]);
  }
  for (size_t i : touched) {
    flags[i] &= 2;
    if (!limits) {
      ts[i].base += planned[i];
    } else if (ts[i].limit == kInf) {
      ts[i].limit = ts[i].base + planned[i];
      if (mark_growable) flags[i] |= 2;
    } else {
      ts[i].limit += planned[i];
    }
  }
}

inline __attribute__((always_inline)) float GridRun::sum_base(const AxisSizing& a) const {
  float s = a.gaps_all;
  for (const Track& t : a.ts) s += t.base;
  return s;
}

// Which run of tracks each track belongs to, as Chromium groups them: the tracks of one repeat()
// (its definition's index; `period` the tracks of one repetition), or the implicit ones on one
// side of the explicit grid (-2 before, -3 after; with no explicit tracks both sides are one run);
// -1 for a track of its own, `kUnknownRun` where the runs are not known (implicit tracks of several
// sizes). False where any is unknown or a repetition holds several tracks.
inline bool GridRun::track_runs(const AxisSizing& a, std::vector<int>& run, std::vector<size_t>& period) const {
  const int offset = a.is_col ? min_col : min_row, explicit_n = a.is_col ? ec : er;
  const std::vector<TrackSizing>& autos = a.is_col ? st.grid_auto_columns : st.grid_auto_rows;
  const std::vector<TrackDefinition>& defs = a.is_col ? st.grid_template_columns : st.grid_template_rows;
  int fixed = 0;
  for (const TrackDefinition& d : defs)
    if (d.kind == TrackDefinition::Kind::Single)
      ++fixed;
    else if (d.repetition == TrackDefinition::Repetition::Count)
      fixed += d.count * static_cast<int>(d.tracks.size());
  run.assign(a.n, kUnknownRun);
  period.assign(a.n, 1);
  auto mark = [&](int first, int end, int id, size_t k) {
    for (int i = std::max(first, offset); i < end && i - offset < static_cast<int>(a.n); ++i)
      run[static_cast<size_t>(i - offset)] = id, period[static_cast<size_t>(i - offset)] = k;
  };
  int at = 0;
  for (size_t k = 0; k < defs.size() && at < explicit_n; ++k) {
    const TrackDefinition& d = defs[k];
    if (d.kind == TrackDefinition::Kind::Single) {
      mark(at, at + 1, -1, 1);
      ++at;
      continue;
    }
    const int n = d.repetition == TrackDefinition::Repetition::Count ? d.count * static_cast<int>(d.tracks.size())
                                                                     : explicit_n - fixed;
    mark(at, std::min(at + n, explicit_n), static_cast<int>(k), d.tracks.size());
    at += n;
  }
  if (autos.size() <= 1) {
    mark(std::numeric_limits<int>::min() / 2, 0, -2, 1);
    mark(explicit_n, std::numeric_limits<int>::max() / 2, explicit_n == 0 ? -2 : -3, 1);
  }
  for (size_t i = 0; i < a.n; ++i)
    if (run[i] == kUnknownRun || period[i] != 1) return false;
  return true;
}

// Marks in `edge` (one per line) the lines where an item of the axis starts or ends.
inline void GridRun::item_edges(const AxisSizing& a, std::vector<uint8_t>& edge) const {
  edge.assign(a.n + 1, 0);
  for (const GridItem& it : items) {
    const int s0 = a.is_col ? it.col_start : it.row_start, s1 = a.is_col ? it.col_end : it.row_end;
    if (s0 >= 0 && static_cast<size_t>(s0) <= a.n) edge[static_cast<size_t>(s0)] = 1;
    if (s1 >= 0 && static_cast<size_t>(s1) <= a.n) edge[static_cast<size_t>(s1)] = 1;
  }
}

// The runs of `track_runs` split at every item's edge, as [first, end) pairs in `runs`; false
// where the runs are not known or a track collapses.
inline bool GridRun::unsplit_runs(const AxisSizing& a, std::vector<size_t>& runs) {
  if (any_collapsed) return false;
  std::vector<uint8_t>& edge = work.inflexible;
  item_edges(a, edge);
  std::vector<int>& run_of = work.run_of;
  if (!track_runs(a, run_of, work.set_period)) return false;
  runs.clear();
  for (size_t i = 0; i < a.n; ++i) {
    if (i > 0 && run_of[i] != -1 && run_of[i] == run_of[i - 1] && !edge[i])
      runs.back() = i + 1;
    else
      runs.push_back(i), runs.push_back(i + 1);
  }
  return true;
}

// The sets of tracks that share a spanning item's space and the stretch step's as one, as
// Chromium groups them: within a range no item's edge splits, the tracks of one repeat() at the
// same place in the repetition, or the implicit tracks on one side of the explicit grid (both
// sides when it has no tracks) while one track size repeats there; any other track alone.
inline void GridRun::sharing_sets(const AxisSizing& a) {
  const size_t n = a.n;
  std::vector<size_t>& set_of = work.set_of;
  std::vector<size_t>& order = work.set_order;
  std::vector<size_t>& period = work.set_period;
  std::vector<int>& run = work.run_of;
  std::vector<uint8_t>& edge = work.inflexible;
  set_of.resize(n);
  order.resize(n);
  for (size_t i = 0; i < n; ++i) set_of[i] = order[i] = i;
  if (any_collapsed) return;
  // Tracks of no known run share alone; so do those of several-track repetitions' own places.
  (void)track_runs(a, run, period);
  item_edges(a, edge);
  auto alone = [&](size_t i) { return run[i] == -1 || run[i] == kUnknownRun; };
  for (size_t i = 0, start = 0; i < n; ++i) {
    if (i == 0 || alone(i) || run[i] != run[i - 1] || edge[i]) start = i;
    if (!alone(i)) set_of[i] = start + (i - start) % std::max<size_t>(1, period[i]);
  }
  std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) { return set_of[x] < set_of[y]; });
}

// 12.6's free space in whole 1/64 px units, as in Chromium: runs of tracks of one repeat() or
// one side's implicit tracks (`track_runs`), not split by an item's edge, are shared to as one, in order of
// their room together; each an even share of what is left, as many shares as it has tracks, cut
// to whole units, the units over going to the later runs; within a run the first tracks take
// the units over. What runs at their limits leave goes on to the tracks still below theirs, as
// CSS Grid has it (where Chromium leaves it unshared). False where the runs are not known.
inline bool GridRun::maximize_in_units(AxisSizing& a, float& free) {
  std::vector<Track>& ts = a.ts;
  // Runs as [first, end) pairs in `group`, ordered by their room together.
  std::vector<size_t>& runs = work.group;
  std::vector<size_t>& open = work.open;
  std::vector<float>& rooms = work.incr;
  if (!unsplit_runs(a, runs)) return false;
  auto room_of = [&](size_t i) { return std::max(0.0f, ts[i].limit - ts[i].base); };
  rooms.resize(runs.size() / 2);
  for (size_t pass = 0; free > 1e-6f && pass <= a.n; ++pass) {
    open.clear();
    size_t left = 0;
    for (size_t r = 0; r < rooms.size(); ++r) {
      rooms[r] = 0;
      for (size_t i = runs[2 * r]; i < runs[2 * r + 1]; ++i) rooms[r] += room_of(i);
      if (!(rooms[r] > 0)) continue;
      open.push_back(r);
      left += runs[2 * r + 1] - runs[2 * r];
      for (size_t j = open.size() - 1; j > 0 && rooms[open[j - 1]] > rooms[open[j]]; --j)
        std::swap(open[j - 1], open[j]);
    }
    if (open.empty()) break;
    for (size_t j = 0; j < open.size() && free > 1e-6f; ++j) {
      const size_t r = open[j], first = runs[2 * r], end = runs[2 * r + 1], k = end - first;
      float share = j + 1 == open.size()
                        ? free
                        : static_cast<float>(std::floor(static_cast<double>(free) * 64.0 * static_cast<double>(k) /
                                                        static_cast<double>(left)) /
                                             64.0);
      share = std::min(share, rooms[r]);
      left -= k;
      // A track at its limit takes no share: the run's last track with room takes what is left.
      size_t tracks_left = 0;
      for (size_t i = first; i < end; ++i) tracks_left += room_of(i) > 0;
      for (size_t i = first; i < end && tracks_left > 0; ++i) {
        if (!(room_of(i) > 0)) continue;
        const float give =
            tracks_left == 1
                ? share
                : static_cast<float>(std::ceil(static_cast<double>(share) * 64.0 / static_cast<double>(tracks_left)) /
                                     64.0);
        --tracks_left;
        const float add = std::min(give, room_of(i));
        ts[i].base += add;
        share -= add;
        free -= add;
      }
    }
  }
  return true;
}

// 12.6 maximize tracks: grow every base towards its limit in the free space, which a max-content
// constraint or an indefinite size leaves unbounded, up to the grid's inner size at its
// maximum (a minimum above it winning) where that bound is given and reached.
inline __attribute__((always_inline)) void GridRun::maximize_tracks(AxisSizing& a) {
  std::vector<Track>& ts = a.ts;
  std::vector<size_t>& open = work.open;
  std::optional<float> room = a.free_room;
  if (!room && a.constraint != Constraint::Min && a.max_inner) {
    float limits = a.gaps_all;
    for (const Track& t : ts) limits += t.limit;
    const float at_max = std::max(*a.max_inner, a.min_inner.value_or(0.0f));
    if (limits > at_max) room = at_max;
  }
  if (room) {
    float free = *room - sum_base(a);
    // With at most one track below its limit whole units and the exact split agree, and the runs
    // need not be found.
    size_t below = 0;
    if (free > 1e-6f)
      for (size_t i = 0; i < a.n && below < 2; ++i) below += ts[i].base < ts[i].limit;
    if (below > 0 && (below == 1 || !maximize_in_units(a, free))) {
      open.clear();
      for (size_t i = 0; i < a.n; ++i)
        if (ts[i].base < ts[i].limit) open.push_back(i);
      while (free > 1e-6f && !open.empty()) {
        float share = free / static_cast<float>(open.size());
        size_t kept = 0;
        for (size_t j = 0; j < open.size(); ++j) {
          const size_t i = open[j];
          float add = std::min(share, ts[i].limit - ts[i].base);
          ts[i].base += add;
          free -= add;
          if (ts[i].base < ts[i].limit) open[kept++] = i;
        }
        open.resize(kept);
      }
    }
  } else if (a.constraint != Constraint::Min) {
    for (Track& t : ts) t.base = t.limit;
  }
}

// 12.7.1 find the size of an fr: the size of one fr over tracks s0..s1 filling `fill`, leaving
// out flexible tracks whose share would fall below their base.
inline __attribute__((always_inline)) float GridRun::find_fr_size(const AxisSizing& a, int s0, int s1, float fill,
                                                                  bool of_item) {
  const std::vector<Track>& ts = a.ts;
  std::vector<uint8_t>& inflexible = work.inflexible;
  inflexible.assign(a.n, 0);
  float fr = 0;
  for (int guard = 0; guard <= s1 - s0; ++guard) {
    float rest = fill - gaps_between(ts, s0, s1, a.gap), factors = 0;
    for (int i = s0; i < s1; ++i) {
      const Track& t = ts[static_cast<size_t>(i)];
      if (is_flexible(t.sizing) && !inflexible[static_cast<size_t>(i)] && !t.collapsed)
        factors += t.sizing.max.fraction;
      else
        rest -= t.base;
    }
    fr = rest / std::max(factors, 1.0f);
    bool changed = false;
    for (int i = s0; i < s1; ++i) {
      const Track& t = ts[static_cast<size_t>(i)];
      if (is_flexible(t.sizing) && !inflexible[static_cast<size_t>(i)] && !t.collapsed &&
          t.sizing.max.fraction * fr < t.base) {
        inflexible[static_cast<size_t>(i)] = 1;
        changed = true;
      }
    }
    if (!changed) break;
  }
  // As in both browsers, an item whose flexible tracks all fall below their bases asks no fr of
  // its own, where CSS Grid shares its whole contribution as the fr over no flexible track.
  if (of_item) {
    bool any = false;
    for (int i = s0; i < s1 && !any; ++i) {
      const Track& t = ts[static_cast<size_t>(i)];
      any = is_flexible(t.sizing) && !inflexible[static_cast<size_t>(i)] && !t.collapsed;
    }
    if (!any) return 0;
  }
  return fr;
}

// 12.7 expand flexible tracks.
inline __attribute__((always_inline)) void GridRun::expand_flexible_tracks(AxisSizing& a) {
  std::vector<Track>& ts = a.ts;
  const size_t n = a.n;
  bool any_flex = false;
  for (const Track& t : ts) any_flex |= is_flexible(t.sizing) && !t.collapsed;
  // Under a min-content constraint the flex fraction is zero, which grows no track.
  if (!any_flex || a.constraint == Constraint::Min) return;
  float fr = 0;
  if (a.free_room) {
    fr = find_fr_size(a, 0, static_cast<int>(n), *a.free_room);
  } else {
    for (const Track& t : ts)
      if (is_flexible(t.sizing) && !t.collapsed) {
        float f = t.sizing.max.fraction;
        fr = std::max(fr, f > 1 ? t.base / f : t.base);
      }
    // Kept steps read the items only to size flexible tracks in an indefinite size.
    if (a.load_steps) gather_item_spans(a);
    const std::vector<ItemSpan>& spans = work.spans;
    for (size_t k = 0; k < items.size(); ++k) {
      if (!(spans[k].all & kFlexible)) continue;
      fr = std::max(fr, find_fr_size(a, spans[k].s0, spans[k].s1, wanted(a, k, Want::MaxContent), true));
    }
    // Within the container's own minimum; rows are sized again in the grid's height instead.
    auto total = [&](float f) {
      float s = a.gaps_all;
      for (const Track& t : ts)
        s += is_flexible(t.sizing) && !t.collapsed ? std::max(t.base, f * t.sizing.max.fraction) : t.base;
      return s;
    };
    // As in both browsers, a content-size request (a flex base size) leaves out the floor of the
    // minimum, which CSS Grid's flexible track step (12.7) redoes the step at.
    if (a.is_col && a.min_inner && in.sizing_mode != SizingMode::ContentSize && total(fr) < *a.min_inner)
      fr = find_fr_size(a, 0, static_cast<int>(n), *a.min_inner);
  }
  // As in Chromium, each share is cut to whole layout units and what it loses is carried into
  // the next that grows, so the shares add up to the space they fill; the tracks of a run
  // (`unsplit_runs`) take one share, split evenly with the units over to the first.
  // Runs are looked for only where two flexible tracks of one size stand side by side.
  bool adjacent = false;
  for (size_t i = 1; i < n && !adjacent; ++i) adjacent = is_flexible(ts[i].sizing) && ts[i].sizing == ts[i - 1].sizing;
  std::vector<size_t>& runs = work.group;
  const bool in_runs = adjacent && unsplit_runs(a, runs);
  // In single precision, as in Chromium: a run's fr times its factors rounds to the space it
  // fills, where shares taken one by one can lose a unit to the fr's rounding error.
  float carry = 0;
  // Without runs each flexible track is a run of its own.
  if (!in_runs) {
    for (Track& t : ts)
      if (is_flexible(t.sizing) && !t.collapsed) {
        const float share = fr * t.sizing.max.fraction + carry;
        const float units = std::floor(share * 64.0f) / 64.0f;
        if (units > t.base) t.base = units, carry = share - units;
      }
    return;
  }
  for (size_t first = 0, end = 0, r = 0; first < n; first = end, ++r) {
    end = runs[2 * r + 1];
    if (!is_flexible(ts[first].sizing) || ts[first].collapsed) continue;
    float factors = 0, bases = 0;
    for (size_t i = first; i < end; ++i) factors += ts[i].sizing.max.fraction, bases += ts[i].base;
    const float share = fr * factors + carry;
    const float units = std::floor(share * 64.0f) / 64.0f;
    if (!(units > bases)) continue;
    carry = share - units;
    float left = units;
    for (size_t i = first; i < end; ++i) {
      const size_t after = end - i;
      const float even =
          after == 1 ? left : static_cast<float>(std::ceil(static_cast<double>(left) * 64.0 / after) / 64.0);
      ts[i].base = std::max(ts[i].base, even);
      left -= ts[i].base;
    }
  }
}

// 12.8 stretch auto tracks into what is left, of the definite size or else the minimum.
inline __attribute__((always_inline)) void GridRun::stretch_auto_tracks(AxisSizing& a) {
  const AlignContent dist =
      a.is_col ? st.justify_content.value_or(AlignContent::Stretch) : st.align_content.value_or(AlignContent::Stretch);
  std::optional<float> stretch_room = a.free_room ? a.free_room : a.min_inner;
  if (dist != AlignContent::Stretch || !stretch_room) return;
  float free = *stretch_room - sum_base(a);
  int autos = 0;
  for (const Track& t : a.ts) autos += t.sizing.max.kind == MaxTrackSizing::Kind::Auto && !t.collapsed;
  // As in Chromium, each share is an even share of what the tracks from it on have left, cut to
  // whole layout units (so the units over pass to the later tracks); the last auto track takes
  // what is left over. The tracks of a set (`sharing_sets`) take their shares as one, split
  // evenly with the units over to the first.
  if (free > 0 && autos > 0) {
    sharing_sets(a);
    const std::vector<size_t>& set_of = work.set_of;
    const std::vector<size_t>& order = work.set_order;
    float given = 0;
    int seen = 0;
    for (size_t g = 0, e = 0; g < a.n; g = e) {
      e = g + 1;
      while (e < a.n && set_of[order[e]] == set_of[order[g]]) ++e;
      const Track& head = a.ts[order[g]];
      if (head.sizing.max.kind != MaxTrackSizing::Kind::Auto || head.collapsed) continue;
      const int count = static_cast<int>(e - g);
      seen += count;
      const double units = static_cast<double>(free - given) * 64.0;
      const float share =
          seen == autos ? free - given : static_cast<float>(std::floor(units * count / (autos - seen + count)) / 64.0);
      given += share;
      // The set's whole size is split, as Chromium splits a set, so what earlier steps gave it
      // leaves no units over of its own.
      float left = share;
      for (size_t k = g; k < e; ++k) left += a.ts[order[k]].base;
      for (size_t k = g; k < e; ++k) {
        const size_t after = e - k;
        const float even = even_part(left, after);
        a.ts[order[k]].base = even;
        left -= even;
      }
    }
  }
}

}  // namespace layout::detail::grid
