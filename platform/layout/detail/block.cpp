// Block flow: children stacked vertically, each as wide as the container unless sized, with
// adjacent vertical margins of siblings collapsed.
#include <algorithm>

#include "layout/detail/engine.hpp"

namespace layout::detail {

namespace {
struct Collapse {
  float pos = 0, neg = 0;
  void add(float m) {
    pos = std::max(pos, m);
    neg = std::min(neg, m);
  }
  float value() const { return pos + neg; }
};
}  // namespace

LayoutOutput block_layout(Engine& e, NodeId node, const LayoutInput& in) {
  const Style& st = e.style(node);
  const bool perform = in.run_mode == RunMode::PerformLayout;
  BoxSlot limited;
  const Box& box = e.own_box(node, in, limited);
  OptSize known = in.known;
  // Its own sizes, the ratio applied below to the size it is given: a flexed width gives the
  // height through the ratio, not its own width.
  if (in.sizing_mode == SizingMode::InherentSize) {
    known.width = opt_or(known.width, box.raw_size.width);
    known.height = opt_or(known.height, box.raw_size.height);
  }
  // A height that only the ratio gives is at least the content's height, capped by the maximum
  // height: the automatic minimum of a ratio box that does not scroll.
  bool ratio_height = ratio_height_has_floor(st, in, known);
  known = with_aspect_ratio(e, node, in, st, box, known);
  // Margins of the first and last children pass through edges without border or padding.
  const bool own_context = !in.in_block_flow || is_scroll_container(st) || st.position == Position::Absolute;
  const bool collapse_top = !own_context && box.pb.top == 0;
  // Known sizes answer a request unless a baseline or margins passing through the top are wanted.
  if (in.run_mode == RunMode::ComputeSize &&
      ((known.width && known.height && !in.baseline && !collapse_top && !ratio_height) ||
       (in.axis == Axis::Width && known.width))) {
    LayoutOutput o;
    o.size = {*known.width, known.height.value_or(0)};
    return o;
  }
  const float pbw = horizontal(box.pb), pbh = vertical(box.pb);
  OptSize inner_known;
  if (known.width) inner_known.width = std::max(0.0f, *known.width - pbw);
  if (known.height) inner_known.height = std::max(0.0f, *known.height - pbh);
  // The widest child's min- or max-content contribution. Percentage heights of the children
  // resolve against a definite height of ours (a ratio child's width may follow from one), also
  // when only our content width is asked for: then a height set on us, not one our ratio would
  // give from our width, as both browsers have it.
  OptSize intrinsic_ref;
  if (!in.height_indefinite) {
    intrinsic_ref.height = inner_known.height;
    if (!intrinsic_ref.height && in.axis == Axis::Width && box.raw_size.height)
      intrinsic_ref.height = std::max(0.0f, *box.raw_size.height - pbh);
  }
  // As both browsers ask, a child's percentage of a flexed height (or one from a flex line) is
  // one too for its width: a grid's rows then repeat as in an indefinite height.
  const bool flexed_ref =
      in.axis == Axis::Width && intrinsic_ref.height && in.known.height && (in.height_flexed || in.height_from_line);
  auto intrinsic = [&](AvailableSpace kind) {
    float widest = 0;
    for (NodeId c : e.children(node)) {
      const Style& cs = e.style(c);
      if (!in_flow(cs)) continue;
      Box cb = e.box(c, intrinsic_ref);
      float w;
      if (cb.raw_size.width) {
        w = *cb.raw_size.width;
      } else if (flexed_ref && cb.raw_size.height && cs.size.height.kind == LengthPercentageAuto::Kind::Percent) {
        w = e.measure_width_at(c, *cb.raw_size.height, intrinsic_ref, kind, in.height_flexed, in.height_from_line);
      } else {
        w = e.measure_width(c, {}, intrinsic_ref, {kind, AvailableSpace::max_content()});
      }
      widest = std::max(widest, w + horizontal(cb.margin));
    }
    return widest;
  };
  float inner_w;
  if (inner_known.width) {
    inner_w = *inner_known.width;
  } else {
    // Sized here only when no block parent gave a width: shrink to fit.
    float w;
    if (in.available.width.is_definite()) {
      float room = std::max(0.0f, in.available.width.value - horizontal(box.margin) - pbw);
      w = std::min(intrinsic(AvailableSpace::max_content()), std::max(intrinsic(AvailableSpace::min_content()), room));
    } else {
      w = intrinsic(in.available.width);
    }
    w = clamp_opt(w + pbw, box.min.width, box.max.width);
    inner_w = std::max(0.0f, w - pbw);
  }
  if (in.run_mode == RunMode::ComputeSize && in.axis == Axis::Width) {
    LayoutOutput o;
    o.size = {inner_w + pbw, 0};
    return o;
  }
  // Asked for its height with neither size known, a ratio box's height follows from the width it
  // shrinks to, as a flex or grid box's does.
  if (!known.width && !known.height && st.aspect_ratio && *st.aspect_ratio > 0) {
    known.width = inner_w + pbw;
    ratio_height = ratio_height_has_floor(st, in, known);
    known = with_aspect_ratio(e, node, in, st, box, known);
    if (known.height) inner_known.height = std::max(0.0f, *known.height - pbh);
  }
  OptSize child_parent{inner_w, in.height_indefinite ? std::nullopt : inner_known.height};

  LayoutOutput out;
  float y = box.pb.top;
  Collapse pending;
  const bool collapse_bottom = !own_context && box.pb.bottom == 0 && !known.height;
  // The minimum as resolved against the parent's height: a percentage of our own would be none.
  const bool collapse_through = collapse_bottom && box.min.height.value_or(0) <= 0;
  bool first = true;
  Size<float> content{0, 0};
  std::vector<std::pair<NodeId, float>> static_y;
  for (NodeId c : e.children(node)) {
    const Style& cs = e.style(c);
    if (cs.display == Display::None) {
      if (perform) e.hide(c);
      continue;
    }
    if (cs.position == Position::Absolute) {
      // Where the next in-flow box's top edge would be: margins that still pass through our
      // top pass above it too.
      static_y.emplace_back(c, first && collapse_top ? y : y + pending.value());
      continue;
    }
    Box cb = e.box(c, child_parent);
    // A ratio with a definite height sizes the width (the child measures it); else auto fills.
    const bool ratio_width = !cb.raw_size.width && cb.raw_size.height && cs.aspect_ratio && *cs.aspect_ratio > 0;
    // An auto width fills the line, within the height's limits a ratio carries over.
    const bool carried = !cb.raw_size.height && cs.aspect_ratio && *cs.aspect_ratio > 0;
    float w = cb.raw_size.width ? *cb.raw_size.width
                                : stretched_width(inner_w, cb, carried ? cs.aspect_ratio : std::optional<float>{});
    std::optional<float> known_w = ratio_width ? std::nullopt : std::optional<float>(w);
    Rect<float> m = cb.margin;
    auto auto_margins = [&](float width) {
      float free = inner_w - width - m.left - m.right;
      bool al = cs.margin.left.is_auto(), ar = cs.margin.right.is_auto();
      if (free > 0) {
        if (al && ar)
          m.left = m.right = free / 2;
        else if (al)
          m.left = free;
      }
    };
    // So do the limits a ratio carries over: the width they cut short leaves room to auto margins.
    if (!ratio_width && (cb.size.width || cs.max_size.width.resolve(inner_w) || carried)) auto_margins(w);
    Size<AvailableSpace> av{AvailableSpace::definite(inner_w), inner_known.height
                                                                   ? AvailableSpace::definite(*inner_known.height)
                                                                   : AvailableSpace::max_content()};
    LayoutInput ci{perform ? RunMode::PerformLayout : RunMode::ComputeSize,
                   SizingMode::InherentSize,
                   {known_w, std::nullopt},
                   child_parent,
                   av,
                   false,
                   perform || !known_w ? Axis::Both : Axis::Height,
                   cs.display == Display::Block};
    ci.baseline = in.baseline && !perform;
    LayoutOutput co = e.compute(c, ci);
    // The width a ratio gives from the height is known only now.
    if (ratio_width) auto_margins(co.size.width);
    pending.add(m.top);
    pending.add(co.top_margin.start);
    pending.add(co.top_margin.end);
    if (co.margins_collapse_through) {
      // Its margins collapse through it with its neighbours'; its top edge sits below those
      // above it, or at ours when they pass through our top.
      if (perform) e.layout(c).location = {box.pb.left + m.left, first && collapse_top ? y : y + pending.value()};
      pending.add(m.bottom);
      continue;
    }
    if (first && collapse_top) {
      out.top_margin = {pending.pos, pending.neg};
    } else {
      y += pending.value();
    }
    first = false;
    pending = Collapse{};
    Point<float> loc{box.pb.left + m.left, y};
    if (perform) e.layout(c).location = loc;
    if (!out.first_baselines.y && co.first_baselines.y) out.first_baselines.y = y + *co.first_baselines.y;
    content.width = std::max(content.width, loc.x + co.size.width + m.right);
    y += co.size.height;
    pending.add(m.bottom);
    pending.add(co.bottom_margin.start);
    pending.add(co.bottom_margin.end);
  }
  if (first && collapse_top) {
    // No in-flow box keeps the children's margins apart from our top: they pass through it,
    // and through us entirely when our bottom lets them.
    out.top_margin = {pending.pos, pending.neg};
    out.margins_collapse_through = collapse_through;
  } else if (collapse_bottom && !(box.max.height && y - box.pb.top + pbh > *box.max.height)) {
    // (A maximum height that cuts the content short keeps the last margins inside.) As in
    // browsers, a minimum height that makes the box taller than its content drops them.
    if (!(box.min.height && y - box.pb.top + pbh < *box.min.height)) out.bottom_margin = {pending.pos, pending.neg};
  } else if (!(ratio_height && !own_context && box.pb.bottom == 0)) {
    // (As in browsers, a ratio box whose bottom would let them through were its height auto
    // drops them: they are neither its content nor passed on.)
    y += pending.value();
  }
  float content_h = y - box.pb.top;
  Size<float> size{inner_w + pbw, std::max(clamp_opt(content_h + pbh, box.min.height, box.max.height), pbh)};
  if (known.height) size.height = *known.height;
  if (ratio_height) {
    const float ratio_h = clamp_opt(*known.height, std::nullopt, box.max.height);
    size.height = std::max({ratio_h, clamp_opt(content_h + pbh, std::nullopt, box.max.height), pbh});
  }
  if (known.width) size.width = *known.width;
  content.height = y + box.padding.bottom;
  content.width += box.padding.right;
  out.size = size;
  if (perform) {
    // An absolute child without insets sits where the next in-flow box would.
    auto static_pos = [&](NodeId c) {
      float sy = box.pb.top;
      for (const auto& [id, y] : static_y)
        if (id == c) sy = y;
      return Engine::StaticPosition{{box.pb.left, size.width - box.pb.right, sy, sy}, {0, 0}};
    };
    e.layout_absolute_children(node, size, box, static_pos, content);
    Layout& l = e.layout(node);
    l.size = size;
    l.border = box.border;
    l.padding = box.padding;
    l.content_size = content;
  }
  out.content_size = content;
  return out;
}

}  // namespace layout::detail
