// Grid track sizing after the CSS steps: base sizes and growth limits from the items' contributions,
// grouped by span, then maximised, flexible tracks sized and auto tracks stretched.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "layout/detail/grid_internal.hpp"

namespace layout::detail::grid {

__attribute__((flatten)) void GridRun::size_tracks(std::vector<Track>& ts, bool is_col, std::optional<float> inner,
                                                   AvailableSpace space, float gap, Constraint constraint,
                                                   std::optional<float> min_inner, std::optional<float> max_inner,
                                                   const std::vector<float>* load_steps,
                                                   std::vector<float>* save_steps) {
  std::vector<StepContribution>& contribs = work.contribs;
  std::vector<float>& planned = work.planned;
  std::vector<float>& incr = work.incr;
  std::vector<uint8_t>& flags = work.flags;  // bit 0: touched in this step, bit 1: infinitely growable
  std::vector<size_t>& group = work.group;
  std::vector<size_t>& targets = work.targets;
  std::vector<size_t>& open = work.open;
  std::vector<size_t>& touched = work.touched;
  std::vector<uint8_t>& kinds = work.kinds;  // per track; 0 when collapsed
  std::vector<ItemSpan>& spans = work.spans;
  std::vector<std::pair<int, size_t>>& by_span = work.by_span;
  using K = MinTrackSizing::Kind;
  using M = MaxTrackSizing::Kind;
  static_assert(static_cast<int>(K::Auto) == 3 && static_cast<int>(M::Fraction) == 5);
  static constexpr uint8_t kMinKinds[] = {0, kIntrinsicMin | kContentMin, kIntrinsicMin | kContentMin | kMaxContentMin,
                                          kIntrinsicMin};
  static constexpr uint8_t kMaxKinds[] = {0,
                                          kIntrinsicMax,
                                          kIntrinsicMax | kMaxContentMax,
                                          kIntrinsicMax | kMaxContentMax,
                                          kIntrinsicMax | kMaxContentMax,
                                          kFlexible};
  const size_t n = ts.size();
  kinds.resize(n);
  for (size_t i = 0; i < n; ++i) {
    Track& t = ts[i];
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
  // Only the content steps use these, and each step sets a track's entries before reading them.
  if (!load_steps) {
    planned.resize(n);
    incr.resize(n);
    flags.assign(n, 0);
  }
  // Kept steps read the items only to size flexible tracks in an indefinite size.
  auto span_items = [&] {
    if (!reuse_contribs || contribs.size() != items.size()) contribs.assign(items.size(), {});
    spans.resize(items.size());
    for (size_t k = 0; k < items.size(); ++k) {
      ItemSpan& sp = spans[k];
      sp.s0 = is_col ? items[k].col_start : items[k].row_start;
      sp.s1 = is_col ? items[k].col_end : items[k].row_end;
      sp.all = sp.flex = 0;
      for (int i = sp.s0; i < sp.s1; ++i) {
        const uint8_t m = kinds[static_cast<size_t>(i)];
        sp.all |= m;
        if (m & kFlexible) sp.flex |= m;
      }
    }
  };
  if (!load_steps) span_items();
  auto fit_arg = [&](const Track& t) {
    return t.sizing.max.kind == MaxTrackSizing::Kind::FitContent ? t.sizing.max.fixed.resolve(inner).value_or(kInf)
                                                                 : kInf;
  };
  // Asked for again and again as the steps go: what is known already comes without a call.
  auto wanted = [&](size_t k, Want w) -> float {
    const StepContribution& c = contribs[k];
    if (c.minc >= 0) {
      if (w == Want::MinContent) return c.minc;
      if (c.maxc >= 0) {
        if (w == Want::MaxContent) return c.maxc;
        if (w == Want::Minimum && c.minimum >= 0) return c.minimum;
      }
    }
    return work_out(k, w, ts, is_col, gap, inner);
  };
  // Beyond the limits, base sizes grow the tracks of `beyond` (intrinsic or max-content
  // maximums), growth limits grow all; a fit-content() track counts only below its limit.
  enum class Beyond : uint8_t { IntrinsicMax, MaxContentMax, All };
  // Spreads what the group's items want over their spanned tracks of the kind `bit` (and
  // flexible, when `flexible`), each track taking the largest increase any one item asks of it.
  auto distribute = [&](uint8_t bit, Want want, bool limits, Beyond beyond, bool flexible, bool mark_growable) {
    auto size_of = [&](size_t i) {
      return limits && ts[i].limit == kInf ? ts[i].base : limits ? ts[i].limit : ts[i].base;
    };
    const uint8_t need = flexible ? static_cast<uint8_t>(bit | kFlexible) : bit;
    auto affects = [&](size_t k) { return ((flexible ? spans[k].flex : spans[k].all) & bit) != 0; };
    touched.clear();
    // A fit-content() track's growth limit stops at its argument.
    auto fit_cap = [&](size_t i) { return std::max(fit_arg(ts[i]), size_of(i)); };
    auto limit_cap = [&](size_t i) {
      if (!limits) return ts[i].limit;
      return std::min((ts[i].limit == kInf || (flags[i] & 2)) ? kInf : ts[i].limit, fit_cap(i));
    };
    for (size_t k : group) {
      if (!affects(k)) continue;
      const int s0 = spans[k].s0, s1 = spans[k].s1;
      if (s1 - s0 == 1) {
        // One track: the same steps as below, without the lists.
        const size_t u = static_cast<size_t>(s0);
        const float have = 0.0f + size_of(u);
        float inc = 0;
        if (!(flags[u] & 1)) flags[u] |= 1, planned[u] = 0, touched.push_back(u);
        float extra = wanted(k, want) - have;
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
      float have = gaps_between(ts, s0, s1, gap);
      for (int i = s0; i < s1; ++i) {
        const size_t u = static_cast<size_t>(i);
        have += size_of(u);
        if ((kinds[u] & need) == need) targets.push_back(u);
      }
      for (size_t i : targets) {
        incr[i] = 0;
        if (!(flags[i] & 1)) flags[i] |= 1, planned[i] = 0, touched.push_back(i);
      }
      float extra = wanted(k, want) - have;
      if (extra > 0) {
        if (flexible) {
          float factors = 0;
          for (size_t i : targets) factors += ts[i].sizing.max.fraction;
          for (size_t i : targets)
            incr[i] =
                factors > 0 ? extra * ts[i].sizing.max.fraction / factors : extra / static_cast<float>(targets.size());
          extra = 0;
        }
        // Evenly up to each track's limit, freezing tracks as they reach it.
        auto spread = [&](auto cap) {
          open.clear();
          for (size_t i : targets)
            if (size_of(i) + incr[i] < cap(i)) open.push_back(i);
          while (extra > 1e-6f && !open.empty()) {
            float share = extra / static_cast<float>(open.size());
            size_t kept = 0;
            for (size_t j = 0; j < open.size(); ++j) {
              const size_t i = open[j];
              float add = std::min(share, cap(i) - size_of(i) - incr[i]);
              incr[i] += add;
              extra -= add;
              if (size_of(i) + incr[i] < cap(i)) open[kept++] = i;
            }
            open.resize(kept);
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
  };
  auto steps = [&](bool flexible) {
    uint8_t reach = 0;  // the kinds of tracks the group's items span
    for (size_t k : group) reach |= flexible ? spans[k].flex : spans[k].all;
    // A step no item's track takes part in changes nothing.
    auto step = [&](uint8_t bit, Want want, bool limits, Beyond beyond, bool mark_growable) {
      if (reach & bit) distribute(bit, want, limits, beyond, flexible, mark_growable);
    };
    // Also when sized for its own min- or max-content, as in browsers.
    step(kIntrinsicMin, Want::Minimum, false, Beyond::IntrinsicMax, false);
    step(kContentMin, Want::MinContent, false, Beyond::IntrinsicMax, false);
    // As in browsers, auto minimums take no limited max-content contributions under a
    // max-content constraint: a spanning item then finds them at their items' minimums.
    step(kMaxContentMin, Want::MaxContent, false, Beyond::MaxContentMax, false);
    if (flexible) return;
    for (Track& t : ts)
      if (t.limit != kInf && t.limit < t.base) t.limit = t.base;
    step(kIntrinsicMax, Want::MinContent, true, Beyond::All, true);
    step(kMaxContentMax, Want::MaxContent, true, Beyond::All, false);
    for (size_t i = 0; i < n; ++i) flags[i] &= 1;
  };
  auto crosses_flex = [&](size_t k) { return (spans[k].all & kFlexible) != 0; };
  auto all_single = [&] {
    for (size_t k = 0; k < items.size(); ++k)
      if (spans[k].s1 - spans[k].s0 != 1) return false;
    return true;
  };
  if (load_steps) {
    for (size_t i = 0; i < n; ++i) ts[i].base = (*load_steps)[2 * i], ts[i].limit = (*load_steps)[2 * i + 1];
  } else {
    if (all_single()) {
      // Every item spans one track, so the steps of a track read only its own items: the same
      // steps and sums as below, track by track, without the lists.
      targets.assign(n + 1, 0);
      for (size_t k = 0; k < items.size(); ++k) ++targets[static_cast<size_t>(spans[k].s0) + 1];
      for (size_t i = 0; i < n; ++i) targets[i + 1] += targets[i];
      open.assign(targets.begin(), targets.end() - 1);
      group.resize(items.size());
      for (size_t k = 0; k < items.size(); ++k) group[open[static_cast<size_t>(spans[k].s0)]++] = k;
      for (size_t u = 0; u < n; ++u) {
        const bool flexible = (kinds[u] & kFlexible) != 0;
        if (targets[u] == targets[u + 1] || !(kinds[u] & (flexible ? kFlexible : kIntrinsicMin | kIntrinsicMax)))
          continue;
        Track& t = ts[u];
        bool growable = false;
        auto size_of = [&](bool limits) { return limits && t.limit == kInf ? t.base : limits ? t.limit : t.base; };
        auto fit_cap = [&](bool limits) { return std::max(fit_arg(t), size_of(limits)); };
        auto step = [&](Want want, bool limits, bool mark_growable) {
          float planned_u = 0;
          for (size_t j = targets[u]; j < targets[u + 1]; ++j) {
            const size_t k = group[j];
            const float have = 0.0f + size_of(limits);
            float inc = 0;
            float extra = wanted(k, want) - have;
            if (extra > 0) {
              if (flexible) {
                const float factors = 0.0f + t.sizing.max.fraction;
                inc = factors > 0 ? extra * t.sizing.max.fraction / factors : extra / 1.0f;
                extra = 0;
              }
              grow_one(size_of(limits),
                       !limits ? t.limit : std::min((t.limit == kInf || growable) ? kInf : t.limit, fit_cap(limits)),
                       inc, extra);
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
    } else {
      // Items grouped by span, fewest tracks first (in item order within a span); then together
      // all that cross a flexible track.
      by_span.clear();
      for (size_t k = 0; k < items.size(); ++k)
        if (!crosses_flex(k) && (spans[k].all & (kIntrinsicMin | kIntrinsicMax)))
          by_span.emplace_back(spans[k].s1 - spans[k].s0, k);
      std::sort(by_span.begin(), by_span.end());
      for (size_t a = 0; a < by_span.size();) {
        group.clear();
        size_t b = a;
        for (; b < by_span.size() && by_span[b].first == by_span[a].first; ++b) group.push_back(by_span[b].second);
        steps(false);
        a = b;
      }
      group.clear();
      for (size_t k = 0; k < items.size(); ++k)
        if (crosses_flex(k)) group.push_back(k);
      if (!group.empty()) steps(true);
    }
    for (Track& t : ts)
      if (t.limit == kInf || t.limit < t.base) t.limit = t.base;
    if (save_steps) {
      save_steps->clear();
      save_steps->reserve(2 * ts.size());
      for (const Track& t : ts) save_steps->push_back(t.base), save_steps->push_back(t.limit);
    }
  }

  float gaps_all = gaps_between(ts, 0, static_cast<int>(n), gap);
  auto sum_base = [&]() {
    float s = gaps_all;
    for (const Track& t : ts) s += t.base;
    return s;
  };
  // Maximise: grow every base towards its limit in the free space, which a max-content
  // constraint or an indefinite size leaves unbounded, up to the grid's inner size at its
  // maximum (a minimum above it winning) in either axis, where that bound is reached.
  std::optional<float> free_room = inner;
  if (!free_room && space.is_definite()) free_room = space.value;
  std::optional<float> room = free_room;
  if (!room && constraint != Constraint::Min && max_inner) {
    float limits = gaps_all;
    for (const Track& t : ts) limits += t.limit;
    const float at_max = std::max(*max_inner, min_inner.value_or(0.0f));
    if (limits > at_max) room = at_max;
  }
  if (room) {
    float free = *room - sum_base();
    open.clear();
    for (size_t i = 0; i < n; ++i)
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
  } else if (constraint != Constraint::Min) {
    for (Track& t : ts) t.base = t.limit;
  }
  // Flexible tracks.
  bool any_flex = false;
  for (const Track& t : ts) any_flex |= is_flexible(t.sizing) && !t.collapsed;
  if (any_flex && constraint != Constraint::Min) {
    // The size of one fr over tracks s0..s1 filling `space`, leaving out flexible tracks
    // whose share would fall below their base.
    auto fr_size = [&](int s0, int s1, float fill) {
      std::vector<uint8_t>& inflexible = work.inflexible;
      inflexible.assign(n, 0);
      float fr = 0;
      for (int guard = 0; guard <= s1 - s0; ++guard) {
        float rest = fill - gaps_between(ts, s0, s1, gap), factors = 0;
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
      return fr;
    };
    float fr = 0;
    if (free_room) {
      fr = fr_size(0, static_cast<int>(n), *free_room);
    } else {
      for (const Track& t : ts)
        if (is_flexible(t.sizing) && !t.collapsed) {
          float f = t.sizing.max.fraction;
          fr = std::max(fr, f > 1 ? t.base / f : t.base);
        }
      if (load_steps) span_items();
      for (size_t k = 0; k < items.size(); ++k) {
        if (!crosses_flex(k)) continue;
        fr = std::max(fr, fr_size(spans[k].s0, spans[k].s1, wanted(k, Want::MaxContent)));
      }
      // Within the container's own limits; rows are sized again in the grid's height instead.
      auto total = [&](float f) {
        float s = gaps_all;
        for (const Track& t : ts)
          s += is_flexible(t.sizing) && !t.collapsed ? std::max(t.base, f * t.sizing.max.fraction) : t.base;
        return s;
      };
      if (is_col && max_inner && total(fr) > *max_inner) fr = fr_size(0, static_cast<int>(n), *max_inner);
      if (is_col && min_inner && total(fr) < *min_inner) fr = fr_size(0, static_cast<int>(n), *min_inner);
    }
    // As in browsers, each share is cut to whole layout units and what it loses is carried
    // into the next flexible track that grows, so the shares add up to the space they fill.
    double carry = 0;
    for (Track& t : ts)
      if (is_flexible(t.sizing) && !t.collapsed) {
        const double share = static_cast<double>(fr) * static_cast<double>(t.sizing.max.fraction) + carry;
        const float units = static_cast<float>(std::floor(share * 64.0) / 64.0);
        if (units > t.base) {
          t.base = units;
          carry = share - static_cast<double>(units);
        }
      }
  }
  // Stretch auto tracks into what is left, of the definite size or else the minimum.
  const AlignContent dist =
      is_col ? st.justify_content.value_or(AlignContent::Stretch) : st.align_content.value_or(AlignContent::Stretch);
  std::optional<float> stretch_room = free_room ? free_room : min_inner;
  if (dist == AlignContent::Stretch && stretch_room) {
    float free = *stretch_room - sum_base();
    int autos = 0;
    for (const Track& t : ts) autos += t.sizing.max.kind == MaxTrackSizing::Kind::Auto && !t.collapsed;
    // Shares in whole layout units, each carrying what it loses into the next, as in browsers;
    // the last auto track takes what is left over.
    if (free > 0 && autos > 0) {
      const double even = static_cast<double>(free) / autos;
      double carry = 0;
      float given = 0;
      int seen = 0;
      for (Track& t : ts)
        if (t.sizing.max.kind == MaxTrackSizing::Kind::Auto && !t.collapsed) {
          if (++seen == autos) {
            t.base += free - given;
            break;
          }
          const float share = static_cast<float>(std::floor((even + carry) * 64.0) / 64.0);
          carry = even + carry - static_cast<double>(share);
          t.base += share;
          given += share;
        }
    }
  }
}

}  // namespace layout::detail::grid
