/*
 * Keeps layout nodes in slots named by index and version, and links them into trees. An edit
 * clears the cached answers of the node it touches and of its ancestors, so that the next
 * compute_layout() works them out anew. That call sizes the root, runs the engine over the tree
 * and, if rounding is on, writes whole-pixel copies into rounded_, which shares its indexes with
 * nodes_. layout() then reads one of the two results. Ids are checked on entry, and failures come
 * back as a TreeError before anything is changed.
 */
#include "layout/tree.hpp"

#include <cmath>
#include <cstring>

#include "layout/detail/engine.hpp"

namespace layout {

using quorvel_utils::Err;
using quorvel_utils::Result;

std::string TreeError::debug_format() const {
  // Indexed by the kind's numeric value, so the order must follow the enum. A NotAChild error for
  // index 3, version 1 reads "NotAChild(3v1)".
  static constexpr const char* kNames[] = {"InvalidNode", "InvalidChild", "NotAChild", "Cycle"};
  return std::string(kNames[static_cast<int>(kind)]) + "(" + std::to_string(node.index) + "v" +
         std::to_string(node.version) + ")";
}

std::string TreeError::display_format() const {
  switch (kind) {
    case Kind::InvalidNode: return "layout node " + std::to_string(node.index) + " does not exist";
    case Kind::InvalidChild: return "child layout node " + std::to_string(node.index) + " does not exist";
    case Kind::NotAChild: return "layout node " + std::to_string(node.index) + " is not a child of that parent";
    case Kind::Cycle: return "layout node " + std::to_string(node.index) + " would become its own ancestor";
  }
  // Reached only if kind holds a value outside the four cases.
  return "layout error";
}

TrackSizing TrackSizing::length(float v) {
  return {{MinTrackSizing::Kind::Fixed, LengthPercentage::length(v)},
          {MaxTrackSizing::Kind::Fixed, LengthPercentage::length(v), 0}};
}
// Takes a fraction, as LengthPercentage::percent() does: 0.5 for half.
TrackSizing TrackSizing::percent(float v) {
  return {{MinTrackSizing::Kind::Fixed, LengthPercentage::percent(v)},
          {MaxTrackSizing::Kind::Fixed, LengthPercentage::percent(v), 0}};
}
TrackSizing TrackSizing::auto_() { return {{MinTrackSizing::Kind::Auto, {}}, {MaxTrackSizing::Kind::Auto, {}, 0}}; }
TrackSizing TrackSizing::min_content() {
  return {{MinTrackSizing::Kind::MinContent, {}}, {MaxTrackSizing::Kind::MinContent, {}, 0}};
}
TrackSizing TrackSizing::max_content() {
  return {{MinTrackSizing::Kind::MaxContent, {}}, {MaxTrackSizing::Kind::MaxContent, {}, 0}};
}
// The minimum is auto, so the track is not the same as minmax(0, 1fr), whose minimum is a fixed
// zero.
TrackSizing TrackSizing::fr(float f) {
  return {{MinTrackSizing::Kind::Auto, {}}, {MaxTrackSizing::Kind::Fraction, {}, f}};
}
TrackSizing TrackSizing::fit_content(LengthPercentage limit) {
  return {{MinTrackSizing::Kind::Auto, {}}, {MaxTrackSizing::Kind::FitContent, limit, 0}};
}
TrackSizing TrackSizing::minmax(MinTrackSizing min, MaxTrackSizing max) { return {min, max}; }

// Copies facts derived from the style into the node. They do not follow the style by themselves,
// so this must run after each assignment to it, as in allocate() and set_style().
void detail::Node::note_style() {
  uses_percentages = detail::uses_percentages(style);
  auto_sized = detail::auto_sized(style);
  has_ratio = style.aspect_ratio.has_value();
  is_grid = style.display == Display::Grid;
  display = style.display;
  // The minimum height is resolved against 0, so a percentage counts as zero, and so does one that
  // resolves to nothing. A minimum of 10 turns the flag off.
  collapsible = style.display == Display::Block && !detail::is_scroll_container(style) &&
                style.position == Position::Relative && style.min_size.height.resolve(0).value_or(0) == 0;
}

Tree::Tree(size_t capacity) {
  nodes_.reserve(capacity);
  rounded_.reserve(capacity);
}
Tree::~Tree() = default;
Tree::Tree(Tree&&) noexcept = default;
Tree& Tree::operator=(Tree&&) noexcept = default;

// Takes the most recently freed slot, or else adds one to both arrays. Adding may move the nodes,
// so no reference or pointer to a node may be held across this call.
NodeId Tree::allocate(Style style) {
  uint32_t index;
  if (!free_.empty()) {
    index = free_.back();
    free_.pop_back();
  } else {
    index = static_cast<uint32_t>(nodes_.size());
    nodes_.emplace_back();
    rounded_.emplace_back();
  }
  // A reused slot still holds the rounded layout of its former node.
  rounded_[index] = detail::Rounded{};
  detail::Node& n = nodes_[index];
  // The version must outlive the reset below. remove() has raised it, and going back to the
  // initial one could make an id of a removed node match again.
  uint32_t version = n.version;
  n = detail::Node{};
  n.version = version;
  n.live = true;
  n.style = std::move(style);
  n.note_style();
  ++count_;
  return {index, version};
}

Result<NodeId, TreeError> Tree::new_leaf(Style style) { return allocate(std::move(style)); }

Result<NodeId, TreeError> Tree::new_leaf_with_measure(Style style, std::unique_ptr<MeasureContext> measure) {
  NodeId id = allocate(std::move(style));
  // Has to come before the move, which leaves measure null. A null measure gives an ordinary leaf.
  at(id).needs_measure = measure != nullptr;
  at(id).measure = std::move(measure);
  return id;
}

Result<NodeId, TreeError> Tree::new_with_children(Style style, std::span<const NodeId> children) {
  // Checked before the allocation, so that a bad child leaves no stray node behind.
  for (NodeId c : children)
    if (!valid(c)) return Err(TreeError{TreeError::Kind::InvalidChild, c});
  NodeId id = allocate(std::move(style));
  // Children that already have a parent are taken from it here.
  auto r = set_children(id, children);
  if (r.is_err()) return Err(r.error());
  return id;
}

// Removes this node only. Its children stay alive, each as the root of its own subtree.
Result<void, TreeError> Tree::remove(NodeId node) {
  if (!valid(node)) return Err(TreeError{TreeError::Kind::InvalidNode, node});
  detail::Node& n = at(node);
  if (n.parent && valid(*n.parent)) {
    auto& siblings = at(*n.parent).children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), node), siblings.end());
    // Done while n.parent is still known, so that the former parent and its ancestors are laid out
    // again without this child.
    at(*n.parent).restructure();
    mark_dirty_up(*n.parent, true);
  }
  for (NodeId c : n.children)
    if (valid(c)) at(c).parent.reset();
  n.children.clear();
  n.measure.reset();
  n.live = false;
  // Makes ids already handed out for this slot stale before the slot is offered for reuse.
  ++n.version;
  free_.push_back(node.index);
  --count_;
  return {};
}

// Starts with the node itself and goes up to its root, without stopping at nodes already dirty.
// With reshape, for changes of style or structure, the cached shape is dropped too; without it, as
// for a new measure, the ancestors keep theirs.
void Tree::mark_dirty_up(NodeId id, bool reshape) {
  std::optional<NodeId> cur = id;
  while (cur && valid(*cur)) {
    detail::Node& n = at(*cur);
    n.dirty = true;
    n.clear_cache();
    if (reshape) n.cache.shape = 0;
    cur = n.parent;
  }
}

Result<void, TreeError> Tree::set_style(NodeId node, Style style) {
  if (!valid(node)) return Err(TreeError{TreeError::Kind::InvalidNode, node});
  // A leaf's sizes depend on its parent's display and direction too.
  if (style.display != at(node).style.display || style.flex_direction != at(node).style.flex_direction)
    for (NodeId c : at(node).children) at(c).clear_cache();
  // The comparison above needs the old style, so the move comes after it. The derived flags and
  // the kept box are then brought in line with the new one.
  at(node).style = std::move(style);
  at(node).note_style();
  at(node).box_valid = false;
  at(node).restructure();
  // mark_dirty_up() clears caches and shapes but does not restructure, so the parent needs its own
  // call.
  if (at(node).parent && valid(*at(node).parent)) at(*at(node).parent).restructure();
  mark_dirty_up(node, true);
  return {};
}

Result<const Style*, TreeError> Tree::style(NodeId node) const {
  if (!valid(node)) return Err(TreeError{TreeError::Kind::InvalidNode, node});
  // Points into the node array: creating a node may move it, and set_style() overwrites what it
  // points to.
  return &at(node).style;
}

Result<void, TreeError> Tree::set_measure(NodeId node, std::unique_ptr<MeasureContext> measure) {
  if (!valid(node)) return Err(TreeError{TreeError::Kind::InvalidNode, node});
  // Read before the move empties the argument.
  at(node).needs_measure = measure != nullptr;
  at(node).measure = std::move(measure);
  at(node).cache.shape = 0;  // whether it is measured decides what an empty grid is laid out as
  mark_dirty_up(node);
  return {};
}

Result<bool, TreeError> Tree::has_measure(NodeId node) const {
  if (!valid(node)) return Err(TreeError{TreeError::Kind::InvalidNode, node});
  return at(node).needs_measure;
}

Result<MeasureContext*, TreeError> Tree::measure(NodeId node) {
  if (!valid(node)) return Err(TreeError{TreeError::Kind::InvalidNode, node});
  // The tree keeps ownership. The pointer is null for a node without a measure and ends with the
  // next set_measure() or remove().
  return at(node).measure.get();
}

// Replaces the whole list. All ids are checked before the first change, so an error leaves the
// tree as it was.
Result<void, TreeError> Tree::set_children(NodeId parent, std::span<const NodeId> children) {
  if (!valid(parent)) return Err(TreeError{TreeError::Kind::InvalidNode, parent});
  for (NodeId c : children) {
    if (!valid(c)) return Err(TreeError{TreeError::Kind::InvalidChild, c});
    // Climbs from the parent itself, so a node cannot become its own child either. In a chain A,
    // B, C, giving C the child A finds A on the way up and is refused.
    for (std::optional<NodeId> a = parent; a; a = at(*a).parent)
      if (*a == c) return Err(TreeError{TreeError::Kind::Cycle, c});
  }
  // Former children lose their parent first; those also in the new list get it back below.
  for (NodeId old : at(parent).children)
    if (valid(old)) at(old).parent.reset();
  // A copy, because the span may view a child list stored in this tree, as children() returns one,
  // and the loop below erases from such lists.
  std::vector<NodeId> list(children.begin(), children.end());
  for (NodeId c : list) {
    detail::Node& cn = at(c);
    // Only a child of some other node is left to be unlinked here.
    if (cn.parent && *cn.parent != parent && valid(*cn.parent)) {
      auto& s = at(*cn.parent).children;
      s.erase(std::remove(s.begin(), s.end(), c), s.end());
      at(*cn.parent).restructure();
      mark_dirty_up(*cn.parent, true);
    }
    cn.parent = parent;
  }
  at(parent).children = std::move(list);
  at(parent).restructure();
  mark_dirty_up(parent, true);
  return {};
}

// Appends the child, taking it from its present parent first. If that is this same parent, the
// child moves to the end: adding a to [a, b, c] gives [b, c, a].
Result<void, TreeError> Tree::add_child(NodeId parent, NodeId child) {
  if (!valid(parent)) return Err(TreeError{TreeError::Kind::InvalidNode, parent});
  if (!valid(child)) return Err(TreeError{TreeError::Kind::InvalidChild, child});
  for (std::optional<NodeId> a = parent; a; a = at(*a).parent)
    if (*a == child) return Err(TreeError{TreeError::Kind::Cycle, child});
  detail::Node& cn = at(child);
  if (cn.parent && valid(*cn.parent)) {
    auto& s = at(*cn.parent).children;
    s.erase(std::remove(s.begin(), s.end(), child), s.end());
    at(*cn.parent).restructure();
    mark_dirty_up(*cn.parent, true);
  }
  cn.parent = parent;
  at(parent).children.push_back(child);
  at(parent).restructure();
  mark_dirty_up(parent, true);
  return {};
}

Result<void, TreeError> Tree::remove_child(NodeId parent, NodeId child) {
  if (!valid(parent)) return Err(TreeError{TreeError::Kind::InvalidNode, parent});
  auto& s = at(parent).children;
  // The id is looked up in the list, not checked for validity, so a stale or foreign one gives
  // NotAChild. The child itself lives on without a parent.
  auto it = std::find(s.begin(), s.end(), child);
  if (it == s.end()) return Err(TreeError{TreeError::Kind::NotAChild, child});
  s.erase(it);
  if (valid(child)) at(child).parent.reset();
  at(parent).restructure();
  mark_dirty_up(parent, true);
  return {};
}

Result<std::optional<NodeId>, TreeError> Tree::parent(NodeId node) const {
  if (!valid(node)) return Err(TreeError{TreeError::Kind::InvalidNode, node});
  // Empty for a root, which is not an error.
  return at(node).parent;
}

Result<std::span<const NodeId>, TreeError> Tree::children(NodeId node) const {
  if (!valid(node)) return Err(TreeError{TreeError::Kind::InvalidNode, node});
  // A view of the stored list, not a copy: it does not outlast a change to this node's children.
  return std::span<const NodeId>(at(node).children);
}

// For changes the tree cannot see, such as new content behind a measure. Shapes are kept, as
// neither style nor structure changed.
Result<void, TreeError> Tree::mark_dirty(NodeId node) {
  if (!valid(node)) return Err(TreeError{TreeError::Kind::InvalidNode, node});
  mark_dirty_up(node);
  return {};
}

Result<bool, TreeError> Tree::dirty(NodeId node) const {
  if (!valid(node)) return Err(TreeError{TreeError::Kind::InvalidNode, node});
  return at(node).dirty;
}

Result<const Layout*, TreeError> Tree::layout(NodeId node) const {
  if (!valid(node)) return Err(TreeError{TreeError::Kind::InvalidNode, node});
  // rounded_ is filled by compute_layout(), and only while rounding is on. Both pointers may
  // dangle once a node is created.
  return rounding_ ? &rounded_[node.index].layout : &at(node).unrounded;
}

Result<const Layout*, TreeError> Tree::unrounded_layout(NodeId node) const {
  if (!valid(node)) return Err(TreeError{TreeError::Kind::InvalidNode, node});
  return &at(node).unrounded;
}

Result<void, TreeError> Tree::compute_layout(NodeId root, Size<AvailableSpace> available,
                                             const MeasureFunction& measure) {
  if (!valid(root)) return Err(TreeError{TreeError::Kind::InvalidNode, root});
  detail::Engine engine(*this, measure);
  const Style& style = at(root).style;
  // A side without a definite length stays empty here, so percentages have nothing to resolve
  // against on it.
  detail::OptSize parent_size{available.width.as_definite(), available.height.as_definite()};
  detail::Box box = detail::resolve_box(style, parent_size);
  // Its own sizes: the layout applies its ratio, with the automatic minimum that comes with it.
  detail::OptSize known = box.raw_size;
  // With a known height and a positive ratio the width is left open for the ratio to give.
  // Otherwise, in a room 800 wide with margins of 10 on both sides, the root gets 780, then its
  // limits apply: a maximum of 500 makes it 500. horizontal(box.pb) is the floor even then.
  const bool ratio_width = !known.width && known.height && style.aspect_ratio && *style.aspect_ratio > 0;
  // The root is a block-level box of its room: it fills the room's width, unless its ratio gives it.
  if (!known.width && !ratio_width && available.width.is_definite() && style.display != Display::None)
    known.width = std::max(detail::clamp_opt(std::max(0.0f, available.width.value - detail::horizontal(box.margin)),
                                             box.min.width, box.max.width),
                           detail::horizontal(box.pb));
  engine.perform(root, known, parent_size, available);
  // What the cut boxes' ancestors found holds only at the depth they were met at: their kept
  // answers go, so that a cut box lifted higher is laid out. Marked dirty, as their layouts
  // are not what the boxes would have without the cut.
  depth_cut_.reset();
  for (NodeId cut : engine.cuts()) {
    if (!depth_cut_) depth_cut_ = cut;
    // The climb ends at the first dirty ancestor: where cut boxes share ancestors, an earlier
    // climb has already marked the rest of the way.
    for (std::optional<NodeId> p = at(cut).parent; p && !at(*p).dirty; p = at(*p).parent) {
      at(*p).dirty = true;
      at(*p).clear_cache();
    }
  }
  Layout& l = at(root).unrounded;
  // The root is placed by its own margins. This has to precede the rounding, which reads the
  // location.
  l.location = {box.margin.left, box.margin.top};
  if (rounding_) round_subtree(root);
  return {};
}

namespace {
// std::round without the library call (bit for bit the same, signed zeros included).
inline float round_edge(float v) {
  // Written as a negation so that NaN, which fails every comparison, returns here too. Past this
  // line the cast to int32_t is in range.
  if (!(std::fabs(v) < 8388608.0f)) return v;  // whole already, or not finite
  // The cast cuts towards zero, so halves go away from it: 2.5 gives t = 2, d = 0.5 and the result
  // 3, and -2.5 gives -3.
  const float t = static_cast<float>(static_cast<int32_t>(v));
  const float d = v - t;  // exact
  float r = t;
  if (d >= 0.5f)
    r = t + 1;
  else if (d <= -0.5f)
    r = t - 1;
  // Restores the sign that the integer lost: -0.3 becomes -0, as with std::round.
  return std::copysign(r, v);
}

// A node waiting to be rounded, with its parent's absolute position (abs_x, abs_y) and that
// position rounded (abs_rx, abs_ry), which the parent's own rounding already found.
struct PendingRound {
  NodeId id;
  float abs_x, abs_y, abs_rx, abs_ry;
};

// Rounds the node and queues its children, unless it was not laid out again and did not move:
// then it keeps its rounding and its subtree theirs.
void round_node(std::vector<detail::Node>& nodes, std::vector<detail::Rounded>& rounded, const PendingRound& p,
                std::vector<PendingRound>& pending) {
  detail::Node& n = nodes[p.id.index];
  const Layout& u = n.unrounded;
  detail::Rounded& kept = rounded[p.id.index];
  Layout& r = kept.layout;
  float x = p.abs_x + u.location.x, y = p.abs_y + u.location.y;
  // Returning here leaves the whole subtree unvisited. A node laid out again is therefore reached
  // only if each of its ancestors below the starting node, and that node too, was laid out again
  // or moved.
  if (!n.relaid && kept.at.x == x && kept.at.y == y) return;
  n.relaid = false;
  // Kept unrounded: a shift by a fraction of a pixel can still change how edges further down
  // round.
  kept.at = {x, y};
  const float rx = round_edge(x), ry = round_edge(y);
  // The far edges are rounded, not the size. Two boxes 10.5 wide, side by side from 0, have edges
  // 0, 11 and 21: widths of 11 and 10 that still meet.
  const float rr = round_edge(x + u.size.width), rb = round_edge(y + u.size.height);
  // An edge at no distance from a rounded one rounds the same; most boxes have no border.
  auto at = [](float rounded, float base, float offset) { return offset == 0 ? rounded : round_edge(base + offset); };
  static constexpr Rect<float> kNone{};
  float bl = rx, br = rr, bt = ry, bb = rb;
  // A bytewise test for all zeros. A negative zero fails it but only takes the longer way, where
  // at() treats it as no offset.
  if (std::memcmp(&u.border, &kNone, sizeof kNone) != 0) {
    bl = at(rx, x, u.border.left), br = at(rr, x + u.size.width, -u.border.right);
    bt = at(ry, y, u.border.top), bb = at(rb, y + u.size.height, -u.border.bottom);
  }
  // Relative to the parent's rounded position, so that adding up locations gives the rounded
  // absolute one. With the parent at 10.6 and the child 0.5 further, both round to 11 and the
  // location is 0.
  r.location = {rx - p.abs_rx, ry - p.abs_ry};
  r.size = {rr - rx, rb - ry};
  // Content that ends where the box does rounds with its edge.
  r.content_size = {(u.content_size.width == u.size.width ? rr : round_edge(x + u.content_size.width)) - rx,
                    (u.content_size.height == u.size.height ? rb : round_edge(y + u.content_size.height)) - ry};
  // Widths are differences of rounded edges: a left border of 1.2 at x = 0.4 runs from 0 to 2 and
  // becomes 2.
  r.border = {bl - rx, rr - br, bt - ry, rb - bb};
  // Most leaves have neither border nor padding: their padding edges are their border edges.
  if (std::memcmp(&u.padding, &kNone, sizeof kNone) == 0)
    r.padding = {bl - bl, br - br, bt - bt, bb - bb};
  else
    r.padding = {at(bl, x + u.border.left, u.padding.left) - bl,
                 br - at(br, x + u.size.width - u.border.right, -u.padding.right),
                 at(bt, y + u.border.top, u.padding.top) - bt,
                 bb - at(bb, y + u.size.height - u.border.bottom, -u.padding.bottom)};
  // Each entry carries all it needs from its parent, so the order in which they are taken does not
  // matter.
  for (NodeId c : n.children) pending.push_back({c, x, y, rx, ry});
}
}  // namespace

void Tree::round_subtree(NodeId root) {
  // Edges are rounded in absolute coordinates, so adjacent boxes never gain a gap or overlap.
  float ox = 0, oy = 0;
  // The root of this run may lie inside a larger tree, so its ancestors' unrounded offsets are
  // added up. Its own is added in round_node().
  for (std::optional<NodeId> p = at(root).parent; p; p = at(*p).parent) {
    ox += at(*p).unrounded.location.x;
    oy += at(*p).unrounded.location.y;
  }
  // An explicit stack: the tree may be deeper than the thread's stack holds calls.
  detail::Scratch<PendingRound> pending;
  pending->push_back({root, ox, oy, round_edge(ox), round_edge(oy)});
  while (!pending->empty()) {
    // Copied out before the pop, as round_node() pushes onto the same vector.
    const PendingRound p = pending->back();
    pending->pop_back();
    round_node(nodes_, rounded_, p, *pending);
  }
}

}  // namespace layout
