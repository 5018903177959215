#pragma once
// The layout tree: nodes under generational ids, each with a style, an ordered child list, an
// optional parent, an optional measure for leaves, a cache of its computed sizes and its
// computed layouts. Changing a node marks it and its ancestors dirty, which drops their caches.
//
//   layout::Tree tree;
//   auto leaf = tree.new_leaf(style).unwrap();
//   auto root = tree.new_with_children(root_style, {leaf}).unwrap();
//   tree.compute_layout(root, {layout::AvailableSpace::definite(800), layout::AvailableSpace::definite(600)})
//       .unwrap();
//   const layout::Layout& l = *tree.layout(leaf).unwrap();   // rounded unless rounding is off
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "layout/style.hpp"
#include "quorvel_utils/result.hpp"

namespace layout {

// A slot index and the slot's version when the node was made; an id outlives its node
// without ever naming the slot's later occupants.
struct NodeId {
  uint32_t index = UINT32_MAX;
  uint32_t version = 0;
  bool operator==(const NodeId&) const = default;
};

// Room offered along one axis: a definite number of pixels, or a min-/max-content constraint.
struct AvailableSpace {
  enum class Kind : uint8_t { Definite, MinContent, MaxContent };
  Kind kind = Kind::MaxContent;
  float value = 0;
  static constexpr AvailableSpace definite(float v) { return {Kind::Definite, v}; }
  static constexpr AvailableSpace min_content() { return {Kind::MinContent, 0}; }
  static constexpr AvailableSpace max_content() { return {Kind::MaxContent, 0}; }
  bool is_definite() const { return kind == Kind::Definite; }
  std::optional<float> as_definite() const {
    return kind == Kind::Definite ? std::optional<float>(value) : std::nullopt;
  }
  bool operator==(const AvailableSpace&) const = default;
};

// A node's computed box. location: its border box's top-left corner relative to the parent's
// border box; content_size: the extent of what it holds (its scrollable size).
struct Layout {
  Point<float> location{};
  Size<float> size{};
  Size<float> content_size{};
  Rect<float> border{};
  Rect<float> padding{};
  bool operator==(const Layout&) const = default;
};

// What a measured leaf holds; the measure function receives it back.
class MeasureContext {
 public:
  virtual ~MeasureContext() = default;
};

// Returns the content size of a leaf (padding and border excluded): `known` are sizes the
// layout already fixed for the content box, `available` the room for it.
using MeasureFunction = std::function<Size<float>(Size<std::optional<float>> known, Size<AvailableSpace> available,
                                                  NodeId node, MeasureContext* context, const Style& style)>;

struct TreeError {
  enum class Kind : uint8_t { InvalidNode, InvalidChild, NotAChild, Cycle };
  Kind kind = Kind::InvalidNode;
  NodeId node{};
  std::string debug_format() const;
  std::string display_format() const;
};

namespace detail {
struct LayoutOutput {
  Size<float> size{};
  // Found by a layout, which also puts it in the node's Layout; an answer from the cache has none.
  Size<float> content_size{};
  Point<std::optional<float>> first_baselines{};  // only y is ever set
  // Block flow: the margins that may collapse through this box's top and bottom edges.
  // start: the largest positive margin, end: the most negative one.
  Line<float> top_margin{};
  Line<float> bottom_margin{};
  bool margins_collapse_through = false;
  bool operator==(const LayoutOutput&) const = default;
};

// Known sizes, parent size and available space as plain floats (0 when absent) with presence,
// available-space kinds and the sizing mode in `flags`, so keys compare as bytes.
struct CacheKey {
  float values[6]{};
  uint32_t flags = 0;
  bool same_sizes(const CacheKey& o) const { return std::memcmp(values, o.values, sizeof values) == 0; }
};

// An item's contribution to a grid's tracks, with the widths a row contribution was found at.
struct GridContribution {
  float area_w = 0, width = 0, item_area_w = 0, value = 0;
  bool set = false;
};
// What a grid works out once and reuses: its items' placement (which depends only on styles,
// child lists and the explicit track counts) while its structure holds, and what follows from
// sizes, such as its columns' min- and max-content sums, while its cache holds.
struct GridMemo {
  // The placement and what is kept with it outlive a cleared cache: only a change of the grid's
  // style, its child list or a child's style makes them stale (see Node::restructure).
  bool placed = false;
  // What follows from sizes is found again after a cleared cache: the contributions, the kept
  // steps and `tall`.
  bool sized = false;
  int explicit_cols = 0, explicit_rows = 0;
  int min_col = 0, max_col = 0, min_row = 0, max_row = 0;
  std::vector<std::array<int, 4>> lines;  // per item: column start and end, row start and end
  // Whether an item, or a child of one, has a ratio or a percentage height (0 not yet known,
  // 1 no, 2 yes).
  uint8_t tall = 0;
  // Found again with the placement when neither template repeats automatically: the sizing of
  // every column and row (implicit ones included), and whether a row template or the implicit
  // rows hold a percentage or a flexible track, which read the grid's height.
  bool tracks = false, rows_read_height = false;
  bool column_percent = false, row_percent = false;  // a percentage among the tracks' sizing or the gap
  // Found again with the placement: whether an item may align to a baseline (0 not yet known,
  // else bit 0 set, bit 1 along a row, bit 2 along a column).
  uint8_t baselines = 0;
  std::vector<TrackSizing> column_sizing, row_sizing;
  uint8_t widths = 0;  // bit 0: the min-content sum, bit 1: the max-content sum
  std::array<CacheKey, 2> width_keys{};
  std::array<float, 2> width_values{};
  // The column sizes of the last laid-out width, for the limits and explicit row count in the key.
  bool columns = false;
  CacheKey columns_key{};
  std::vector<float> column_bases;
  // Per item: [row/column][min/max-content].
  std::vector<std::array<GridContribution, 4>> contributions;
  // The columns' base sizes and growth limits after the steps that read the items' content, as
  // sized for their min-content sum, when no percentage bears on them, for the explicit track
  // counts kept.
  bool column_steps = false;
  int column_steps_cols = 0, column_steps_rows = 0;
  // The height the rows' percentages resolved against (none: -1), read by items whose widths follow their rows.
  float column_steps_height = -1;
  std::vector<float> column_step_sizes;  // base and limit per track
  // The same for the rows of the layout that found the kept column sizes, when no percentage
  // bears on them.
  bool row_steps = false;
  std::vector<float> row_step_sizes;
};

// What a flex container's items answered when asked for their content-based main sizes (max- and
// min-content, negative when not asked), kept across the container's runs while its cache holds,
// with the known cross size and the cross room the ask gave them (the room only matters to a
// column's items). Items whose boxes read percentages are asked each time. Held in the node, the
// entries in one block kept for the next time the cache fills.
struct FlexMemo {
  struct Entry {
    float max = -1, min = -1;
    std::optional<float> cross;
    AvailableSpace room;
  };
  bool valid = false;
  uint32_t count = 0;
  std::unique_ptr<Entry[]> items;
};

// One kept answer, two to a cache line: the request (its known sizes, else the definite room,
// then its parent's size; `flags` tell which are present and the room's kinds) and what callers
// read of the answer: its size and first baseline (nothing sets one across). Margins that collapse
// through it are kept apart, being rare; the content size is not kept, a node's layout keeps that.
struct CacheSlot {
  float values[4]{};
  uint32_t flags = 0;
  Size<float> size{};
  float baseline = 0;  // first_baselines.y, when the slot's info says so
};
static_assert(sizeof(CacheSlot) == 32);

// Small fixed slots (in the node): the final layout and the last few size requests. A look-up
// compares a byte per slot, kept with the node's first facts, before it reads a slot.
struct Cache {
  static constexpr size_t kSlots = 7;
  static constexpr size_t kFinal = kSlots;
  uint8_t valid = 0;  // bit i: slot i; bit kFinal: the final layout
  uint8_t next = 0;
  // Facts of the node, its children and their styles that the look-up needs, worked out once
  // until one of them changes (0: not yet; see `Shape`): they outlive a cleared cache.
  uint8_t shape = 0;
  std::array<uint8_t, kSlots + 1> tags{};
  // Per slot: which parts of the answer it holds (the bits of `kBaseline`...).
  std::array<uint8_t, kSlots + 1> info{};
  static constexpr uint8_t kBaseline = 1;  // a first baseline
  static constexpr uint8_t kCollapse = 2;  // margins collapse through the box
  static constexpr uint8_t kMargins = 4;   // margins that collapse through its edges, in Node::slot_margins
  void clear() {
    valid = 0;
    next = 0;
  }
};

// The resolved box model of one node against its containing block's width.
struct Box {
  Rect<float> margin{};
  Rect<float> padding{};
  Rect<float> border{};
  Rect<float> pb{};                       // padding plus border
  Size<std::optional<float>> size{};      // style size, aspect ratio applied, clamped
  Size<std::optional<float>> raw_size{};  // style size, clamped, without the ratio
  Size<std::optional<float>> min{};
  Size<std::optional<float>> max{};
};

// Nodes start on a cache line. What a look-up and a leaf's layout read fill the first line; the
// box and the style, which a parent reads of each child, follow in the next ones, then what only
// edits of the tree read, the layout a layout writes and the kept answers.
struct alignas(64) Node {
  bool live = false;
  bool dirty = true;
  bool needs_measure = false;
  // Facts of its own style, worked out when the style is set.
  bool uses_percentages = false;  // else its parent's size cannot matter
  bool auto_sized = true;         // size, min and max all auto: its content size is its size
  bool has_ratio = false;
  bool is_grid = false;
  bool collapsible = false;  // a block box whose margins collapse through it when it has no height
  Display display = Display::Flex;
  bool box_valid = false;
  // Rounding skips a subtree that was not laid out again and did not move.
  bool relaid = true;
  Cache cache{};
  std::unique_ptr<MeasureContext> measure;
  std::vector<NodeId> children;
  Box box{};
  Style style{};
  Size<std::optional<float>> box_parent{};  // what box's percentages were resolved against
  std::optional<NodeId> parent;
  uint32_t version = 0;
  // Kept apart and made on first use: most nodes are not grids or flex containers, and only block
  // flow has margins that collapse through a box (top and bottom per slot).
  std::unique_ptr<GridMemo> grid;
  FlexMemo flex;
  std::unique_ptr<std::array<Line<float>, 2 * (Cache::kSlots + 1)>> slot_margins;
  alignas(64) Layout unrounded{};
  alignas(64) std::array<CacheSlot, Cache::kSlots + 1> slots{};
  void clear_cache() {
    cache.clear();
    flex.valid = false;
    if (grid) {
      grid->sized = false;
      grid->widths = 0;
      grid->columns = false;
    }
  }
  // The node's style or child list, or a child's style, changed.
  void restructure() {
    clear_cache();
    cache.shape = 0;
    if (grid) grid->placed = false;
  }
  void note_style();
};
// Only rounding reads these, so they are kept beside the nodes rather than in them.
struct Rounded {
  Layout layout{};
  Point<float> at{-1e30f, -1e30f};  // the unrounded absolute position it was rounded at
};
class Engine;
}  // namespace detail

// How many layouts may nest, one inside the next, below the root of `compute_layout` (about one per
// level of the tree; a box with an aspect ratio may measure itself once first): each takes a few
// kilobytes of the thread's stack. A box past that is left out, laid out empty with its subtree
// hidden, and the tree names the first such box (`depth_cut`). Sanitized frames are about ten times
// larger (some 30 kB a level under AddressSanitizer), so those builds nest half as deep within their
// workers' 8 MiB.
#if defined(QUORVEL_SANITIZED)
inline constexpr uint32_t kMaxDepth = 128;
#else
inline constexpr uint32_t kMaxDepth = 256;
#endif

class Tree {
 public:
  Tree() : Tree(16) {}
  explicit Tree(size_t capacity);
  ~Tree();
  Tree(Tree&&) noexcept;
  Tree& operator=(Tree&&) noexcept;

  quorvel_utils::Result<NodeId, TreeError> new_leaf(Style style);
  quorvel_utils::Result<NodeId, TreeError> new_leaf_with_measure(Style style, std::unique_ptr<MeasureContext> measure);
  quorvel_utils::Result<NodeId, TreeError> new_with_children(Style style, std::span<const NodeId> children);
  quorvel_utils::Result<NodeId, TreeError> new_with_children(Style style, std::initializer_list<NodeId> children) {
    return new_with_children(std::move(style), std::span<const NodeId>(children.begin(), children.size()));
  }
  // Detaches the node from its parent and clears the parent of its children.
  quorvel_utils::Result<void, TreeError> remove(NodeId node);

  quorvel_utils::Result<void, TreeError> set_style(NodeId node, Style style);
  quorvel_utils::Result<const Style*, TreeError> style(NodeId node) const;
  // A null measure clears it; a node without a measure measures 0 by 0 as a leaf.
  quorvel_utils::Result<void, TreeError> set_measure(NodeId node, std::unique_ptr<MeasureContext> measure);
  quorvel_utils::Result<bool, TreeError> has_measure(NodeId node) const;
  quorvel_utils::Result<MeasureContext*, TreeError> measure(NodeId node);

  quorvel_utils::Result<void, TreeError> set_children(NodeId parent, std::span<const NodeId> children);
  quorvel_utils::Result<void, TreeError> add_child(NodeId parent, NodeId child);
  quorvel_utils::Result<void, TreeError> remove_child(NodeId parent, NodeId child);
  quorvel_utils::Result<std::optional<NodeId>, TreeError> parent(NodeId node) const;
  quorvel_utils::Result<std::span<const NodeId>, TreeError> children(NodeId node) const;

  quorvel_utils::Result<void, TreeError> mark_dirty(NodeId node);
  quorvel_utils::Result<bool, TreeError> dirty(NodeId node) const;

  // Lays the node out as a root in the given room, then rounds its subtree when rounding is on.
  quorvel_utils::Result<void, TreeError> compute_layout(NodeId root, Size<AvailableSpace> available,
                                                        const MeasureFunction& measure = {});
  // The first box the last `compute_layout` left out for lying past `kMaxDepth`, if any.
  std::optional<NodeId> depth_cut() const { return depth_cut_; }
  // The rounded layout while rounding is on, else the unrounded one.
  quorvel_utils::Result<const Layout*, TreeError> layout(NodeId node) const;
  quorvel_utils::Result<const Layout*, TreeError> unrounded_layout(NodeId node) const;

  void enable_rounding() { rounding_ = true; }
  void disable_rounding() { rounding_ = false; }
  bool rounding_enabled() const { return rounding_; }
  size_t node_count() const { return count_; }

 private:
  friend class detail::Engine;
  bool valid(NodeId id) const {
    return id.index < nodes_.size() && nodes_[id.index].live && nodes_[id.index].version == id.version;
  }
  detail::Node& at(NodeId id) { return nodes_[id.index]; }
  const detail::Node& at(NodeId id) const { return nodes_[id.index]; }
  NodeId allocate(Style style);
  // `reshape`: a style or child list below changed, so what each ancestor is laid out as (which
  // reads its children's) is worked out again.
  void mark_dirty_up(NodeId id, bool reshape = false);
  void round_subtree(NodeId root);

  std::vector<detail::Node> nodes_;
  std::vector<detail::Rounded> rounded_;  // per node slot
  std::vector<uint32_t> free_;
  size_t count_ = 0;
  bool rounding_ = true;
  std::optional<NodeId> depth_cut_;
};

}  // namespace layout
