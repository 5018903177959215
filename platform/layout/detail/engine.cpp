#include "layout/detail/engine.hpp"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace layout::detail {

Box resolve_box(const Style& style, OptSize parent_size) {
  Box b;
  b.margin = resolve_margin(style.margin, parent_size.width);
  b.padding = resolve_rect(style.padding, parent_size.width);
  b.border = resolve_rect(style.border, parent_size.width);
  b.pb = add(b.padding, b.border);
  b.min = resolve_size(style.min_size, parent_size);
  b.max = resolve_size(style.max_size, parent_size);
  auto clamp_size = [&](OptSize s) {
    if (s.width) s.width = std::max(clamp_opt(*s.width, b.min.width, b.max.width), horizontal(b.pb));
    if (s.height) s.height = std::max(clamp_opt(*s.height, b.min.height, b.max.height), vertical(b.pb));
    return s;
  };
  OptSize raw = resolve_size(style.size, parent_size);
  b.raw_size = clamp_size(raw);
  b.size = clamp_size(with_aspect_ratio(raw, style.aspect_ratio));
  return b;
}

FlexMemo& Engine::fresh_flex_memo(Node& node) {
  FlexMemo& m = node.flex;
  const size_t count = node.children.size();
  if (!m.items || m.count != count) {
    m.items = std::make_unique<FlexMemo::Entry[]>(count);
    m.count = static_cast<uint32_t>(count);
  } else {
    std::fill_n(m.items.get(), count, FlexMemo::Entry{});
  }
  m.valid = true;
  return m;
}

void Engine::hide(NodeId n) {
  // An explicit stack: a hidden subtree may be deeper than the thread's stack holds calls.
  Scratch<NodeId> pending;
  pending->push_back(n);
  while (!pending->empty()) {
    Node& node = at(pending->back());
    pending->pop_back();
    node.unrounded = Layout{};
    node.relaid = true;
    node.clear_cache();
    pending->insert(pending->end(), node.children.begin(), node.children.end());
  }
}

bool uses_percentages(const Style& s) {
  auto lpa = [](const LengthPercentageAuto& v) { return v.kind == LengthPercentageAuto::Kind::Percent; };
  auto lp = [](const LengthPercentage& v) { return v.kind == LengthPercentage::Kind::Percent; };
  auto rect_a = [&](const Rect<LengthPercentageAuto>& r) {
    return lpa(r.left) || lpa(r.right) || lpa(r.top) || lpa(r.bottom);
  };
  auto rect = [&](const Rect<LengthPercentage>& r) { return lp(r.left) || lp(r.right) || lp(r.top) || lp(r.bottom); };
  return rect_a(s.inset) || rect_a(s.margin) || rect(s.padding) || rect(s.border) || lpa(s.size.width) ||
         lpa(s.size.height) || lpa(s.min_size.width) || lpa(s.min_size.height) || lpa(s.max_size.width) ||
         lpa(s.max_size.height) || lpa(s.flex_basis);
}

uint8_t Engine::shape(Node& n) const {
  // A parent's shape reads those of its children with children: they are worked out first,
  // deepest first, on an explicit stack, as the tree may be deeper than the thread's stack.
  auto unknown = [](const Node& c) { return !c.cache.shape && !c.children.empty(); };
  if (std::none_of(n.children.begin(), n.children.end(), [&](NodeId c) { return unknown(at(c)); }))
    return shape_of_parent(n);
  struct Pending {
    Node* node;
    size_t next;
  };
  Scratch<Pending> pending;
  pending->push_back({&n, 0});
  while (!pending->empty()) {
    Pending& top = pending->back();
    if (top.next < top.node->children.size()) {
      Node& c = at(top.node->children[top.next++]);
      if (unknown(c)) pending->push_back({&c, 0});
      continue;
    }
    shape_of_parent(*top.node);
    pending->pop_back();
  }
  return n.cache.shape;
}

uint8_t Engine::shape_of_parent(Node& n) const {
  const Style& st = n.style;
  uint8_t s = Shape::kKnown;
  if (n.children.empty()) {
    // An empty grid with templates still has the size of its tracks, a ratio grid too.
    const bool tracks = st.display == Display::Grid && !n.needs_measure &&
                        (!st.grid_template_rows.empty() || !st.grid_template_columns.empty());
    if (!n.is_grid) s |= Shape::kLeafLike;
    if (!tracks) s |= st.aspect_ratio && *st.aspect_ratio > 0 ? Shape::kRatioLeaf : Shape::kPlainLeaf;
  } else {
    bool any = n.has_ratio;
    const bool column = st.display == Display::Flex && (st.flex_direction == FlexDirection::Column ||
                                                        st.flex_direction == FlexDirection::ColumnReverse);
    for (NodeId c : n.children) {
      Node& cn = at(c);
      const Style& cs = cn.style;
      any |= cs.aspect_ratio || cs.size.height.kind == LengthPercentageAuto::Kind::Percent ||
             cs.min_size.height.kind == LengthPercentageAuto::Kind::Percent ||
             cs.max_size.height.kind == LengthPercentageAuto::Kind::Percent;
      // A flex row's child stretched to its height passes it on to a width that follows it.
      if (!any && st.display == Display::Flex && !column && !cn.children.empty())
        any = !(cn.cache.shape & Shape::kWidthAlone);
      // A flexed height reaches a grid's repeated rows through a percentage, or a flex row's line.
      const bool percent = cs.size.height.kind == LengthPercentageAuto::Kind::Percent;
      if ((((st.display == Display::Block || column) && percent) || (st.display == Display::Flex && !column)) &&
          !cn.children.empty()) {
        if ((cs.display == Display::Grid && auto_repeats(cs.grid_template_rows)) ||
            (cn.cache.shape & Shape::kRepeatsByPercent))
          s |= Shape::kRepeatsByPercent;
      }
    }
    // A wrapping column's lines, and so its width, break at its height.
    any |= column && st.flex_wrap != FlexWrap::NoWrap;
    // A grid's width also follows its height when its rows repeat to fill it: their count may
    // move items to other columns.
    if (st.display == Display::Grid) any |= auto_repeats(st.grid_template_rows);
    if (!any) s |= Shape::kWidthAlone;
    if (n.is_grid) s |= Shape::kGridItems;
    if (column) s |= Shape::kFlexColumn;
  }
  n.cache.shape = s;
  return s;
}

namespace {
constexpr uint32_t kAxisShift = 12;
constexpr uint32_t kAxisMask = 3u << kAxisShift;

// The request as a slot keeps it: a known size stands where the room along that axis would, as
// a known size leaves the room unread, and the flags tell the two apart.
struct SlotKey {
  float values[4]{};
  uint32_t flags = 0;
};

// The request kind's flags.
uint32_t kind_flags(SizingMode mode, bool indefinite, bool block_flow, bool baseline, Axis axis, bool without_ratio,
                    bool flexed, bool lines_at_ratio, bool from_line, bool stretched) {
  return (static_cast<uint32_t>(mode) << 8) | (indefinite ? 1u << 9 : 0) | (block_flow ? 1u << 10 : 0) |
         (baseline ? 1u << 11 : 0) | static_cast<uint32_t>(axis) << kAxisShift | (without_ratio ? 1u << 14 : 0) |
         (flexed ? 1u << 15 : 0) | (lines_at_ratio ? 1u << 16 : 0) | (from_line ? 1u << 17 : 0) |
         (stretched ? 1u << 18 : 0);
}

// Selects rather than branches, as every look-up packs one: 0 stands for an absent size, and -0
// and 0 share an entry. The known height counts only `with_known_h`, the parent's size only
// `with_parent` (a node that reads none).
[[gnu::always_inline]] inline SlotKey pack_key(const std::optional<float>& known_w, AvailableSpace avail_w,
                                               bool with_known_h, const std::optional<float>& known_h,
                                               AvailableSpace avail_h, bool with_parent, const OptSize& parent,
                                               uint32_t kind) {
  SlotKey key;
  key.values[0] = (known_w ? *known_w : avail_w.is_definite() ? avail_w.value : 0.0f) + 0.0f;
  key.values[1] = (with_known_h ? *known_h : avail_h.is_definite() ? avail_h.value : 0.0f) + 0.0f;
  uint32_t f = known_w ? 1u : static_cast<uint32_t>(avail_w.kind) << 4;
  f |= with_known_h ? 2u : static_cast<uint32_t>(avail_h.kind) << 6;
  if (with_parent) {
    key.values[2] = (parent.width ? *parent.width : 0.0f) + 0.0f;
    key.values[3] = (parent.height ? *parent.height : 0.0f) + 0.0f;
    f |= (parent.width ? 4u : 0u) | (parent.height ? 8u : 0u);
  }
  key.flags = f | kind;
  return key;
}

SlotKey key_of(const LayoutInput& in) {
  return pack_key(in.known.width, in.available.width, in.known.height.has_value(), in.known.height, in.available.height,
                  true, in.parent_size,
                  kind_flags(in.sizing_mode, in.height_indefinite, in.in_block_flow, in.baseline, in.axis,
                             in.without_ratio, in.height_flexed, in.lines_at_ratio, in.height_from_line,
                             in.height_stretched));
}

// A byte of a key's sizes and its flags without the axis, so that a one-axis request finds the
// answers for both axes under its own tag.
uint8_t tag_of(const SlotKey& k) {
  uint64_t a, b;
  std::memcpy(&a, &k.values[0], sizeof a);
  std::memcpy(&b, &k.values[2], sizeof b);
  b ^= k.flags & ~kAxisMask;
  const uint64_t x = a ^ (b << 32 | b >> 32);
  return static_cast<uint8_t>((x * 0x9E3779B97F4A7C15ull) >> 56);
}

// The valid slots whose tag is `tag`, bit i for slot i; a few others may come along, which
// their keys then turn away.
uint32_t candidates(const Cache& cache, uint8_t tag) {
  static_assert(sizeof cache.tags == 8);
  uint64_t t;
  std::memcpy(&t, cache.tags.data(), sizeof t);
#if defined(__SSE2__)
  const __m128i same =
      _mm_cmpeq_epi8(_mm_cvtsi64_si128(static_cast<long long>(t)), _mm_set1_epi8(static_cast<char>(tag)));
  return static_cast<uint32_t>(_mm_movemask_epi8(same)) & cache.valid;
#else
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  const uint64_t x = t ^ (kOnes * tag);
  const uint64_t zero = ((x - kOnes) & ~x & (kOnes << 7)) >> 7;  // 1 in each byte that matched
  return static_cast<uint32_t>((zero * 0x0102040810204080ull) >> 56) & cache.valid;
#endif
}

bool same_key(const CacheSlot& s, const SlotKey& key) {
  return std::memcmp(s.values, key.values, sizeof s.values) == 0;
}

void load(const Node& n, size_t i, LayoutOutput& out) {
  const CacheSlot& s = n.slots[i];
  const uint8_t info = n.cache.info[i];
  out.size = s.size;
  if (info & Cache::kBaseline) out.first_baselines.y = s.baseline;
  if (info & Cache::kMargins) {
    out.top_margin = (*n.slot_margins)[2 * i];
    out.bottom_margin = (*n.slot_margins)[2 * i + 1];
  }
  out.margins_collapse_through = info & Cache::kCollapse;
}

// `margins`: whether the answer may hold margins that collapse through its edges (a leaf's never does).
inline void store(Node& n, const SlotKey& key, uint8_t tag, bool sizing, const LayoutOutput& out,
                  bool margins_possible = true) {
  Cache& cache = n.cache;
  const size_t slot = sizing ? cache.next : Cache::kFinal;
  CacheSlot& s = n.slots[slot];
  std::memcpy(s.values, key.values, sizeof s.values);
  s.flags = key.flags;
  s.size = out.size;
  s.baseline = out.first_baselines.y.value_or(0);
  // Compared as bytes, so a negative zero is kept too.
  static constexpr Line<float> kNone{};
  const bool margins = margins_possible && (std::memcmp(&out.top_margin, &kNone, sizeof kNone) != 0 ||
                                            std::memcmp(&out.bottom_margin, &kNone, sizeof kNone) != 0);
  if (margins) {
    if (!n.slot_margins) n.slot_margins = std::make_unique<std::array<Line<float>, 2 * (Cache::kSlots + 1)>>();
    (*n.slot_margins)[2 * slot] = out.top_margin;
    (*n.slot_margins)[2 * slot + 1] = out.bottom_margin;
  }
  cache.info[slot] =
      static_cast<uint8_t>((out.first_baselines.y ? Cache::kBaseline : 0) |
                           (out.margins_collapse_through ? Cache::kCollapse : 0) | (margins ? Cache::kMargins : 0));
  cache.tags[slot] = tag;
  cache.valid |= static_cast<uint8_t>(1u << slot);
  if (sizing) cache.next = cache.next + 1 == Cache::kSlots ? 0 : static_cast<uint8_t>(cache.next + 1);
}

// The sizing slot holding exactly `key`, or -1.
int find_exact(const Node& n, const SlotKey& key) {
  for (uint32_t m = candidates(n.cache, tag_of(key)) & ((1u << Cache::kSlots) - 1); m; m &= m - 1) {
    const int i = __builtin_ctz(m);
    if (n.slots[i].flags == key.flags && same_key(n.slots[i], key)) return i;
  }
  return -1;
}
}  // namespace

// A ratio container sized by its content keeps its width to the limits its height's carry over
// (its own limits winning), as its width would have through the ratio; so does one whose
// percentage sizes resolve against nothing.
float Engine::content_width_within_ratio(NodeId id, const LayoutInput& in, float w) {
  const Style& st = at(id).style;
  if (in.axis != Axis::Width || in.sizing_mode != SizingMode::InherentSize || in.known.width || in.known.height ||
      !st.aspect_ratio || *st.aspect_ratio <= 0)
    return w;
  const Box& b = box(id, in.parent_size);
  return b.raw_size.width || b.raw_size.height ? w : within_carried_width(w, b, *st.aspect_ratio);
}

void Engine::remember_width(NodeId id, LayoutInput in, AvailableSpace width, float size) {
  in.available.width = width;
  const SlotKey key = key_of(in);
  Node& n = at(id);
  if (find_exact(n, key) >= 0) return;
  LayoutOutput out;
  out.size = {content_width_within_ratio(id, in, size), 0};
  store(n, key, tag_of(key), true, out);
}

namespace {
// A width kind no request has: the entry holds the bounds of a fit in any definite room.
SlotKey fit_key(LayoutInput in) {
  in.available.width = AvailableSpace::min_content();
  SlotKey key = key_of(in);
  key.flags |= 3u << 4;
  return key;
}
}  // namespace

void Engine::remember_fit(NodeId id, const LayoutInput& in, float lo, float hi) {
  const SlotKey key = fit_key(in);
  LayoutOutput out;
  out.size = {lo, hi};
  store(at(id), key, tag_of(key), true, out);
}

bool Engine::recall_fit(NodeId id, const LayoutInput& in, float& lo, float& hi) {
  const Node& n = at(id);
  if (!n.cache.valid) return false;
  const int i = find_exact(n, fit_key(in));
  if (i < 0) return false;
  lo = n.slots[i].size.width;
  hi = n.slots[i].size.height;
  return true;
}

float Engine::measure_width_at(NodeId node, float height, OptSize parent_size, AvailableSpace width, bool flexed,
                              bool from_line, SizingMode mode) {
  LayoutInput q{RunMode::ComputeSize,
                mode,
                {std::nullopt, height},
                parent_size,
                {width, AvailableSpace::max_content()},
                false,
                Axis::Width};
  q.height_flexed = flexed;
  q.height_from_line = from_line;
  return compute(node, q).size.width;
}

LayoutOutput Engine::cut(NodeId id, const LayoutInput& request) {
  cuts_.push_back(id);
  if (request.run_mode == RunMode::PerformLayout) hide(id);
  return {};
}

LayoutOutput Engine::compute(NodeId id, const LayoutInput& request) {
  // Each nested layout takes its room on the thread's stack: past the limit a box is left out.
  if (depth_ == kMaxDepth) return cut(id, request);
  struct Nested {
    uint32_t& depth;
    explicit Nested(uint32_t& d) : depth(++d) {}
    ~Nested() { --depth; }
  } nested(depth_);
  Node& n = at(id);
  const uint8_t shape = n.cache.shape ? n.cache.shape : this->shape(n);
  // Inputs that cannot change the answer are dropped, so more requests share a cache entry. The
  // key is made from them directly; the whole input only when the cache has no answer.
  const bool sizing = request.run_mode == RunMode::ComputeSize;
  Axis axis = request.axis;
  AvailableSpace avail_h = request.available.height;
  bool known_h = request.known.height.has_value(), indefinite = request.height_indefinite;
  if (axis == Axis::Width) {
    avail_h = AvailableSpace::max_content();
    // A container's width does not depend on its height unless a ratio ties them, in it or in a
    // child whose height may follow ours.
    if (shape & Shape::kWidthAlone) known_h = indefinite = false;
  }
  // Block sizes have no distinct min- and max-content forms.
  if (axis == Axis::Height && avail_h.kind == AvailableSpace::Kind::MinContent) avail_h = AvailableSpace::max_content();
  const SizingMode mode = n.auto_sized ? SizingMode::InherentSize : request.sizing_mode;
  // A grid with items reads no room but its width; only it reads where an indefinite height came from.
  if (shape & Shape::kGridItems) avail_h = AvailableSpace::max_content();
  const bool flexed = request.height_flexed && known_h && (shape & (Shape::kGridItems | Shape::kRepeatsByPercent));
  const bool lines_at_ratio = request.lines_at_ratio && known_h && (shape & Shape::kFlexColumn);
  // Only grids and flex containers read where a known height came from.
  const bool from_line = request.height_from_line && known_h &&
                         (shape & (Shape::kGridItems | Shape::kRepeatsByPercent) ||
                          (n.display == Display::Flex && !(shape & Shape::kLeafLike)));
  const bool stretched = request.height_stretched && known_h && (shape & Shape::kGridItems);
  // Nor does a flex column's size: its lines break at its own limits.
  if (sizing && avail_h.is_definite() && (shape & Shape::kFlexColumn)) avail_h = AvailableSpace::max_content();
  bool block_flow = request.in_block_flow;
  // A leaf works out both axes at once, so one answer serves requests for either.
  if (shape & Shape::kLeafLike) {
    if (mode == SizingMode::InherentSize) axis = Axis::Both;
    // Nothing inside a leaf resolves against its height or collapses through it.
    indefinite = block_flow = false;
  }
  const SlotKey key = pack_key(request.known.width, request.available.width, known_h, request.known.height, avail_h,
                               n.uses_percentages, request.parent_size,
                               kind_flags(mode, indefinite, block_flow, request.baseline, axis, request.without_ratio,
                                          flexed, lines_at_ratio, from_line, stretched));
  const uint32_t f = key.flags;
  const uint32_t both = f & ~kAxisMask;
  const uint8_t tag = tag_of(key);
  // One named answer on every path, so it is built in the caller's room.
  LayoutOutput out;
  if (n.cache.valid) {
    uint32_t m = candidates(n.cache, tag);
    if (!sizing) m &= 1u << Cache::kFinal;
    // An answer for both axes serves a one-axis request too.
    auto hit = [&](size_t i) {
      const CacheSlot& k = n.slots[i];
      return (k.flags == f || (sizing && k.flags == both)) && same_key(k, key);
    };
    if ((m >> Cache::kFinal & 1u) && hit(Cache::kFinal)) {
      load(n, Cache::kFinal, out);
      return out;
    }
    for (m &= (1u << Cache::kFinal) - 1; m; m &= m - 1)
      if (hit(__builtin_ctz(m))) {
        load(n, __builtin_ctz(m), out);
        return out;
      }
  }
  if (!sizing) n.relaid = true;
  // A plain leaf reads the request as it came, but for what was dropped above.
  if ((shape & Shape::kPlainLeaf) && n.display != Display::None) {
    plain_leaf(n, id, request, avail_h, mode, axis, out);
    if (out.first_baselines.y && is_scroll_container(n.style))
      out.first_baselines.y = std::clamp(*out.first_baselines.y, 0.0f, out.size.height);
    store(n, key, tag, sizing, out, false);
    n.dirty = false;
    return out;
  }
  LayoutInput in = request;
  if (!n.uses_percentages) in.parent_size = {};
  if (!known_h) in.known.height.reset();
  in.available.height = avail_h;
  in.height_indefinite = indefinite;
  in.height_flexed = flexed;
  in.lines_at_ratio = lines_at_ratio;
  in.height_from_line = from_line;
  in.height_stretched = stretched;
  in.sizing_mode = mode;
  in.axis = axis;
  in.in_block_flow = block_flow;
  if (n.display == Display::None) {
    if (!sizing) hide(id);
  } else {
    // The algorithm reads each child's first lines, box and style first: ask for them all at
    // once rather than one miss after another (for the first few, so that a long child list
    // does not push out what it asked for before it is read).
    const size_t ahead = std::min<size_t>(n.children.size(), 8);
    for (size_t i = 0; i < ahead; ++i) {
      const Node& cn = at(n.children[i]);
      const char* end = reinterpret_cast<const char*>(&cn.style) + 256;
      for (const char* p = reinterpret_cast<const char*>(&cn); p < end; p += 64) __builtin_prefetch(p);
    }
    out = shape & Shape::kRatioLeaf    ? leaf(id, in)
          : n.display == Display::Flex ? flex_layout(*this, id, in)
          : n.display == Display::Grid ? grid_layout(*this, id, in)
                                       : block_layout(*this, id, in);
    if (sizing && !(shape & Shape::kRatioLeaf)) out.size.width = content_width_within_ratio(id, in, out.size.width);
    // As in browsers, a scroll container's baseline stays within its border box.
    if (out.first_baselines.y && is_scroll_container(n.style))
      out.first_baselines.y = std::clamp(*out.first_baselines.y, 0.0f, out.size.height);
  }
  store(n, key, tag, sizing, out);
  n.dirty = false;
  return out;
}

// A leaf without a ratio, in plain floats: what `leaf` works out for one, without the
// optionals' round trips through memory.
// `avail_h`, `mode` and `axis` stand for the request's own. Inlined into its one caller, whose miss path for
// a leaf then makes no further call but the measure.
__attribute__((always_inline)) inline void Engine::plain_leaf(Node& n, NodeId id, const LayoutInput& in,
                                                              AvailableSpace avail_h, SizingMode mode, Axis axis,
                                                              LayoutOutput& out) {
  const Style& style = n.style;
  const Box& box = this->box(id, in.parent_size);
  const float pbw = horizontal(box.pb), pbh = vertical(box.pb);
  const bool content = mode == SizingMode::ContentSize;
  bool has_w = in.known.width.has_value(), has_h = in.known.height.has_value();
  float w = has_w ? *in.known.width : 0, h = has_h ? *in.known.height : 0;
  if (!content) {
    if (!has_w && box.raw_size.width) has_w = true, w = *box.raw_size.width;
    if (!has_h && box.raw_size.height) has_h = true, h = *box.raw_size.height;
  }
  const bool perform = in.run_mode == RunMode::PerformLayout;
  if (perform) {
    n.unrounded.border = box.border;
    n.unrounded.padding = box.padding;
  }
  Size<float> inner{0, 0};
  if (n.needs_measure && measure_) {
    const float kw = std::max(0.0f, w - pbw), kh = std::max(0.0f, h - pbh);
    const Size<AvailableSpace> avail{
        has_w ? AvailableSpace::definite(kw) : shrink(in.available.width, horizontal(box.margin) + pbw),
        has_h ? AvailableSpace::definite(kh) : shrink(avail_h, vertical(box.margin) + pbh)};
    // With both sizes fixed, only the content's own height is left to learn: it places the
    // baseline and the scroll extent, so the measure is asked at the fixed width alone, and
    // only when a layout or a baseline needs it.
    const OptSize kn{has_w ? std::optional<float>(kw) : std::nullopt,
                     has_h && !has_w ? std::optional<float>(kh) : std::nullopt};
    // So does whether margins collapse through an empty box: not when its content has a height.
    if (!(has_w && has_h) || perform || in.baseline || (n.collapsible && h == 0))
      inner = measure_fn_ ? (*measure_fn_)(kn, avail, id, n.measure.get(), style)
                          : measure_(kn, avail, id, n.measure.get(), style);
    // The content sits at the top of a flex or grid box, whose baseline is then its bottom edge.
    if (n.display != Display::Block) out.first_baselines.y = box.pb.top + inner.height;
  }
  // A content-size request drops the limits on its axis, except that a grid's measured content
  // sits in an auto track, which stretches to the grid's minimum: as both browsers have it, not to
  // a percentage minimum height.
  const bool grid = style.display == Display::Grid && n.needs_measure && measure_;
  const bool grid_min_h = grid && style.min_size.height.kind != LengthPercentageAuto::Kind::Percent;
  if (!has_w)
    w = content && axis != Axis::Height
            ? (grid ? clamp_opt(inner.width + pbw, box.min.width, std::nullopt) : inner.width + pbw)
            : clamp_opt(inner.width + pbw, box.min.width, box.max.width);
  if (!has_h)
    h = content && axis != Axis::Width
            ? (grid_min_h ? clamp_opt(inner.height + pbh, box.min.height, std::nullopt) : inner.height + pbh)
            : clamp_opt(inner.height + pbh, box.min.height, box.max.height);
  out.size = {std::max(w, pbw), std::max(h, pbh)};
  // An empty block box lets the margins of block flow collapse through it.
  out.margins_collapse_through = n.collapsible && out.size.height == 0 && inner.height == 0;
  out.content_size = {inner.width + pbw, inner.height + pbh};
  if (perform) {
    n.unrounded.size = out.size;
    n.unrounded.content_size = out.content_size;
  }
}

// A leaf with a ratio; `plain_leaf` takes the others.
LayoutOutput Engine::leaf(NodeId id, const LayoutInput& in) {
  Node& n = at(id);
  const Style& style = n.style;
  BoxSlot limited;
  const Box& box = this->own_box(id, in, limited);
  float pbw = horizontal(box.pb), pbh = vertical(box.pb);
  OptSize size = in.known;
  if (in.sizing_mode == SizingMode::InherentSize) {
    size.width = opt_or(size.width, box.raw_size.width);
    size.height = opt_or(size.height, box.raw_size.height);
  }
  const float r = *style.aspect_ratio;
  const bool scroll = is_scroll_container(style);
  // In an auto axis a ratio box's automatic minimum is its content size. A percentage width
  // counts as auto while sizing intrinsically.
  // As in browsers, a column's item with a minimum height of its own, an auto height and a
  // height the column gave has none across the column (a percentage height that behaves as
  // auto keeps it).
  bool cross_w = false;
  if (n.parent && style.position != Position::Absolute && size.height && !box.raw_size.height &&
      !style.min_size.height.is_auto() && style.size.height.is_auto()) {
    const Style& ps = at(*n.parent).style;
    cross_w = ps.display == Display::Flex &&
              (ps.flex_direction == FlexDirection::Column || ps.flex_direction == FlexDirection::ColumnReverse);
  }
  const bool auto_min_w = style.min_size.width.is_auto() && !box.raw_size.width &&
                          (style.size.width.is_auto() || !in.parent_size.width) && !scroll && !cross_w;
  // A content-size request ignores a height set (a length or a percentage that resolves), so
  // the content minimum applies there too; as in browsers, a percentage that behaves as auto
  // takes it away.
  const bool auto_min_h = style.min_size.height.is_auto() &&
                          (style.size.height.is_auto() || (in.sizing_mode == SizingMode::ContentSize &&
                                                           style.size.height.resolve(in.parent_size.height))) &&
                          !scroll;
  LayoutOutput out;
  if (in.run_mode == RunMode::PerformLayout) {
    n.unrounded.border = box.border;
    n.unrounded.padding = box.padding;
  }
  Size<float> content{0, 0};
  if (n.needs_measure && measure_) {
    OptSize kn{size.width ? std::optional<float>(std::max(0.0f, *size.width - pbw)) : std::nullopt,
               size.height ? std::optional<float>(std::max(0.0f, *size.height - pbh)) : std::nullopt};
    Size<AvailableSpace> avail{
        kn.width ? AvailableSpace::definite(*kn.width) : shrink(in.available.width, horizontal(box.margin) + pbw),
        kn.height ? AvailableSpace::definite(*kn.height) : shrink(in.available.height, vertical(box.margin) + pbh)};
    // With both sizes fixed, only the content's own height is left to learn: it places the
    // baseline and the scroll extent, so the measure is asked at the fixed width alone, and
    // only when a layout or a baseline needs it.
    const bool both = kn.width && kn.height;
    if (both) kn.height.reset();
    if (!both || in.run_mode == RunMode::PerformLayout || in.baseline ||
        (style.display == Display::Block && *size.height == 0))
      content = measure_(kn, avail, id, n.measure.get(), style);
    // The content sits at the top of a flex or grid box, whose baseline is then its bottom edge.
    if (style.display != Display::Block) out.first_baselines.y = box.pb.top + content.height;
  }
  float w, h;
  // Border-box ratio; the limits of one axis reach the other through it.
  // As in browsers, the content minimum of a ratio-dependent width stays under the maximum
  // height carried over, unless the height has a size of its own; that of a height has no
  // such cap.
  const float max_w_from_h = box.max.height ? width_through(*box.max.height, r) : kInf;
  auto height_from = [&](float width) {
    float v = height_through(width, r);
    if (auto_min_h) v = std::max(v, content.height + pbh);
    return clamp_opt(v, box.min.height, box.max.height);
  };
  if (size.width && size.height) {
    w = *size.width;
    h = *size.height;
  } else if (size.width) {
    w = *size.width;
    h = height_from(w);
  } else if (size.height) {
    h = *size.height;
    w = width_through(h, r);
    // A height known to a content-size request is definite (a row item's set or stretched
    // height, asked for its content minimum): no cap either; nor, as in browsers, under a
    // percentage height that behaves as auto.
    const bool own_height = box.raw_size.height || !style.size.height.is_auto() ||
                            (in.sizing_mode == SizingMode::ContentSize && in.known.height);
    if (auto_min_w) w = std::max(w, std::min(content.width + pbw, own_height ? kInf : max_w_from_h));
    w = clamp_opt(w, box.min.width, box.max.width);
  } else {
    w = content.width + pbw;
    // A grid's measured content sits in an auto track, which stretches to the grid's minimum
    // also when its content size drops that minimum.
    if (style.display == Display::Grid && n.needs_measure && in.sizing_mode == SizingMode::ContentSize &&
        in.axis != Axis::Height)
      w = clamp_opt(w, this->box(id, in.parent_size).min.width, std::nullopt);
    w = clamp_opt(w, width_through(std::max(box.min.height.value_or(0), pbh), r), max_w_from_h);
    w = std::max(clamp_opt(w, box.min.width, box.max.width), pbw);
    h = height_from(w);
  }
  out.size = {std::max(w, pbw), std::max(h, pbh)};
  // A width that came from the ratio was unknown to the measure: the content's own height at
  // that width places the baseline, and keeps margins from collapsing through an empty box.
  if (!size.width && size.height && n.needs_measure && measure_ &&
      (in.run_mode == RunMode::PerformLayout || in.baseline || (n.collapsible && out.size.height == 0))) {
    const float cw = std::max(0.0f, out.size.width - pbw);
    content =
        measure_({cw, std::nullopt}, {AvailableSpace::definite(cw), in.available.height}, id, n.measure.get(), style);
    if (style.display != Display::Block) out.first_baselines.y = box.pb.top + content.height;
  }
  // An empty block box lets the margins of block flow collapse through it.
  out.margins_collapse_through = style.display == Display::Block && !scroll && out.size.height == 0 &&
                                 content.height == 0 && style.position == Position::Relative &&
                                 style.min_size.height.resolve(0).value_or(0) == 0;
  out.content_size = {content.width + pbw, content.height + pbh};
  if (in.run_mode == RunMode::PerformLayout) {
    n.unrounded.size = out.size;
    n.unrounded.content_size = out.content_size;
  }
  return out;
}

void Engine::layout_absolute_children(NodeId node, Size<float> node_size, const Box& box,
                                      FunctionRef<StaticPosition(NodeId)> static_pos, Size<float>& content_size,
                                      const FunctionRef<Rect<float>(NodeId)>* area) {
  const Size<float> padding_box{std::max(0.0f, node_size.width - horizontal(box.border)),
                                std::max(0.0f, node_size.height - vertical(box.border))};
  const bool scroll = is_scroll_container(style(node));
  for (NodeId c : children(node)) {
    const Style& cs = style(c);
    if (cs.position != Position::Absolute) continue;
    if (cs.display == Display::None) {
      hide(c);
      continue;
    }
    Point<float> origin{box.border.left, box.border.top};
    Size<float> cb = padding_box;
    if (area) {
      const Rect<float> a = (*area)(c);
      origin = {a.left, a.top};
      cb = {std::max(0.0f, a.right - a.left), std::max(0.0f, a.bottom - a.top)};
    }
    const OptSize cbo{cb.width, cb.height};
    Box cbx = this->box(c, cbo);
    std::optional<float> left = cs.inset.left.resolve(cb.width), right = cs.inset.right.resolve(cb.width);
    std::optional<float> top = cs.inset.top.resolve(cb.height), bottom = cs.inset.bottom.resolve(cb.height);
    // With both insets, the box sits in the room they leave, after its self-alignment (auto is
    // normal here): normal and stretch fill that room when its size is auto, other values give
    // it a fit-content size. The child applies its own ratio. An explicit stretch fills the room
    // whatever the ratio; under normal alignment a ratio with a definite size in the other axis
    // (set, or stretched explicitly or before it across the width) wins over stretching.
    OptSize known = cbx.raw_size;
    const bool ratio = cs.aspect_ratio && *cs.aspect_ratio > 0;
    // A stretched width is an automatic one: it keeps to the height's limits carried over by the
    // ratio, whatever the height.
    // Insets that overlap leave an empty room (CSS Position 3), which negative margins widen.
    auto stretched_width = [&] {
      return detail::stretched_width(std::max(0.0f, cb.width - *left - *right), cbx,
                                     ratio ? cs.aspect_ratio : std::optional<float>{});
    };
    auto stretched_height = [&] {
      return std::max(clamp_opt(std::max(0.0f, cb.height - *top - *bottom) - vertical(cbx.margin), cbx.min.height,
                                cbx.max.height),
                      vertical(cbx.pb));
    };
    const bool fill_x = left && right && !known.width, fill_y = top && bottom && !known.height;
    if (fill_y && cs.align_self == AlignItems::Stretch) known.height = stretched_height();
    if (fill_x && cs.justify_self == AlignItems::Stretch) known.width = stretched_width();
    if (fill_x && !cs.justify_self && !(ratio && known.height)) known.width = stretched_width();
    if (fill_y && !cs.align_self && !(ratio && known.width)) known.height = stretched_height();
    // As in browsers, an absolutely positioned ratio box with an automatic minimum width and a
    // height set by its size or its insets (under normal or stretch alignment) is at least as wide
    // as its min-content, even with a width of its own, unless its width fills the room between
    // its horizontal insets, as it does under stretch, or under normal alignment without such a
    // height set before it.
    const bool height_set =
        cbx.raw_size.height || (top && bottom && (!cs.align_self || cs.align_self == AlignItems::Stretch));
    const bool width_fills =
        left && right &&
        (cs.justify_self == AlignItems::Stretch ||
         (!cs.justify_self &&
          !(ratio && (cbx.raw_size.height || (top && bottom && cs.align_self == AlignItems::Stretch)))));
    // The content's own min-content width, without what the ratio carries over from the height.
    auto content_min_width = [&] {
      const Size<AvailableSpace> min_content{AvailableSpace::min_content(), AvailableSpace::max_content()};
      const Node& cn = at(c);
      float content = horizontal(cbx.pb);
      // A childless box with a ratio is laid out as a leaf: only a measure gives it content, or an
      // empty grid's tracks.
      const bool tracks = cs.display == Display::Grid && !cn.needs_measure &&
                          (!cs.grid_template_rows.empty() || !cs.grid_template_columns.empty());
      if (cn.children.empty() && cn.needs_measure) {
        if (measure_) content += measure_({}, min_content, c, cn.measure.get(), cs).width;
      } else if (!cn.children.empty() || tracks) {
        content = measure_width(c, {}, cbo, min_content, SizingMode::ContentSize);
      }
      return clamp_opt(content, std::nullopt, cbx.max.width);
    };
    // As in both browsers, a box that scrolls, or clips its content across, has none as its
    // minimum; one that clips it only in height keeps it.
    const bool auto_min_width = ratio && cs.min_size.width.is_auto() && cs.overflow.x == Overflow::Visible &&
                                !is_scroll_container(cs);
    const bool content_floor = auto_min_width && height_set && !width_fills;
    // The wider box's height then follows from its width through the ratio, at least its content's
    // height, as its layout works out.
    if (content_floor && known.width) known.width = std::max(*known.width, content_min_width());
    // A set or stretched height gives the width through the ratio, within the width's limits and
    // at least that content width; a height stretched under normal alignment then follows from
    // that width and is at least the content's, as in browsers: it is not kept, as an explicitly
    // stretched one is.
    if (ratio && !known.width && known.height) {
      float w = width_through(*known.height, *cs.aspect_ratio);
      if (content_floor) w = std::max(w, content_min_width());
      known.width = std::max(clamp_opt(w, cbx.min.width, cbx.max.width), horizontal(cbx.pb));
      if (!cbx.raw_size.height && cs.align_self != AlignItems::Stretch) known.height.reset();
    }
    // Between auto insets the room reaches from the static position to the far edge of the
    // containing block, before it for a box aligned at its end, and around it, as far as the
    // nearer edge allows, for a centred one.
    const bool static_x = !left && !right, static_y = !top && !bottom;
    StaticPosition sp{};
    if (static_x || static_y) sp = static_pos(c);
    auto static_room = [](float start, float end, float share, float cb_start, float cb_end) {
      if (share == 0) return cb_end - start;
      if (share == 1) return end - cb_start;
      const float mid = (start + end) / 2;
      return 2 * std::min(mid - cb_start, cb_end - mid);
    };
    const float room_x = static_x ? static_room(sp.area.left, sp.area.right, sp.share.x, origin.x, origin.x + cb.width)
                                  : cb.width - left.value_or(0) - right.value_or(0);
    const float room_y = static_y ? static_room(sp.area.top, sp.area.bottom, sp.share.y, origin.y, origin.y + cb.height)
                                  : cb.height - top.value_or(0) - bottom.value_or(0);
    Size<AvailableSpace> avail{AvailableSpace::definite(std::max(0.0f, room_x)),
                               AvailableSpace::definite(std::max(0.0f, room_y))};
    // A ratio container sized in neither axis fits its width to its content, and its ratio then
    // gives its height (a leaf works that out itself).
    if (ratio && !known.width && !known.height && (!at(c).children.empty() || cs.display == Display::Grid))
      known.width = measure_width(c, {}, cbo, avail);
    // A percentage column gap counts as zero for the width the box shrinks to, then resolves
    // against that width, in which the box is laid out.
    if (!known.width && cs.gap.width.kind == LengthPercentage::Kind::Percent && cs.display != Display::Block &&
        !at(c).children.empty())
      known.width = measure_width(c, {}, cbo, avail);
    LayoutOutput out = perform(c, known, cbo, avail);
    Size<float> sz = out.size;
    Rect<float> m = cbx.margin;
    // Auto margins split what the insets leave over; else the box is aligned in that room, and
    // one that overflows it under an explicit alignment is kept inside this node's padding box
    // (also when a grid area is its containing block) where it fits, start first, but no further
    // than its start- or end-aligned place in that room.
    auto place = [](float room, float start_inset, float size, float& ms, float& me, bool auto_s, bool auto_e,
                    bool start_wins, std::optional<AlignItems> align, float keep_start, float keep_end) {
      const AlignItems a = align.value_or(AlignItems::Stretch);
      float free = room - size - ms - me;
      // Insets that overlap leave an empty room at the start inset.
      if (align || auto_s || auto_e) free = std::max(room, 0.0f) - size - ms - me;
      if (auto_s || auto_e) {
        if (auto_s && auto_e) {
          if (free >= 0 || !start_wins)
            ms = me = free / 2;
          else
            me += free;
        } else if (auto_s) {
          ms = free;
        } else {
          me = free;
        }
        return start_inset + ms;
      }
      float offset = 0;
      if (a == AlignItems::End || a == AlignItems::FlexEnd)
        offset = free;
      else if (a == AlignItems::Center)
        offset = free / 2;
      float outer_start = start_inset + offset;
      if (free < 0 && align) {
        const float outer = size + ms + me;
        outer_start = std::max(std::min(outer_start, keep_end - outer), keep_start);
        outer_start = std::clamp(outer_start, start_inset + std::max(room, 0.0f) - outer, start_inset);
      }
      return outer_start + ms;
    };
    // A scroll container's edges other than its scroll origin move with its content, so only
    // that one holds: the start edge, or in a flex container the end edge of an axis it lays out
    // in reverse (its main axis reversed, its cross axis wrapped in reverse).
    float start_x = box.border.left, end_x = box.border.left + padding_box.width;
    float start_y = box.border.top, end_y = box.border.top + padding_box.height;
    if (scroll) {
      const Style& st = style(node);
      bool reverse_x = false, reverse_y = false;
      if (st.display == Display::Flex) {
        const bool row = st.flex_direction == FlexDirection::Row || st.flex_direction == FlexDirection::RowReverse;
        const bool main_reversed =
            st.flex_direction == FlexDirection::RowReverse || st.flex_direction == FlexDirection::ColumnReverse;
        const bool cross_reversed = st.flex_wrap == FlexWrap::WrapReverse;
        reverse_x = row ? main_reversed : cross_reversed;
        reverse_y = row ? cross_reversed : main_reversed;
      }
      if (reverse_x)
        start_x = -kInf;
      else
        end_x = kInf;
      if (reverse_y)
        start_y = -kInf;
      else
        end_y = kInf;
    }
    std::optional<float> both_x, both_y;
    if (left && right)
      both_x = place(cb.width - *left - *right, *left, sz.width, m.left, m.right, cs.margin.left.is_auto(),
                     cs.margin.right.is_auto(), true, cs.justify_self, start_x - origin.x, end_x - origin.x);
    if (top && bottom)
      both_y = place(cb.height - *top - *bottom, *top, sz.height, m.top, m.bottom, cs.margin.top.is_auto(),
                     cs.margin.bottom.is_auto(), false, cs.align_self, start_y - origin.y, end_y - origin.y);
    auto aligned = [](float start, float end, float share, float outer) {
      return start + share * (end - start - outer);
    };
    Point<float> loc;
    if (both_x)
      loc.x = origin.x + *both_x;
    else if (left)
      loc.x = origin.x + *left + m.left;
    else if (right)
      loc.x = origin.x + cb.width - *right - m.right - sz.width;
    else
      loc.x = aligned(sp.area.left, sp.area.right, sp.share.x, sz.width + horizontal(m)) + m.left;
    if (both_y)
      loc.y = origin.y + *both_y;
    else if (top)
      loc.y = origin.y + *top + m.top;
    else if (bottom)
      loc.y = origin.y + cb.height - *bottom - m.bottom - sz.height;
    else
      loc.y = aligned(sp.area.top, sp.area.bottom, sp.share.y, sz.height + vertical(m)) + m.top;
    layout(c).location = loc;
    content_size.width = std::max(content_size.width, loc.x + sz.width);
    content_size.height = std::max(content_size.height, loc.y + sz.height);
  }
}

}  // namespace layout::detail
