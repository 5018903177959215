/*
 * Turns animation graphs into text and back, and loads them as assets. Reading goes from text
 * through `GraphReader` into a `SerializedAnimationGraph`, a plain record checked in full before
 * `deserialize_animation_graph` builds the runtime graph from it; writing takes the opposite way
 * through `serialize_animation_graph`. Nodes have no names: edges and the root refer to them by
 * position, so each step keeps the node order. What the writer prints has to stay in step with the
 * field names and nesting that the reader expects.
 */
#include "quorvel_animation/graph_file.hpp"

#include <charconv>
#include <cmath>
#include <unordered_map>

#include "notation/reader.hpp"
#include "quorvel_asset/server.hpp"

// Ends the calling reader function with the error of a failed request.
#define QV_TRY(var, expr)                                                \
  auto var##_result = (expr);                                            \
  if (var##_result.is_err()) return notation::Err(var##_result.error()); \
  auto var = std::move(var##_result).unwrap()
// For calls whose value is not needed. It is one statement and keeps its temporary in its own
// scope, while `QV_TRY` expands to several statements and declares `var` in the surrounding scope,
// so that one needs braces under an `if` and a fresh name in each scope.
#define QV_CHECK(expr)                                                       \
  do {                                                                       \
    auto check_result_ = (expr);                                             \
    if (check_result_.is_err()) return notation::Err(check_result_.error()); \
  } while (0)

namespace quorvel_animation::graph {

namespace {

using notation::Reader;
template <class T>
using NResult = notation::Result<T>;

// Takes both letter cases, so 'b' and 'B' both give 11. Other characters give -1, which callers
// must test before using the value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether threading the graph stays within its cap: such a file is refused whole here rather than
// evaluated in part.
bool threads_within_cap(const SerializedAnimationGraph& graph) {
  // Only the shape is rebuilt: default nodes in the same number, the same edges and the same root.
  // Clips, masks and weights are left out, so no clip is requested for this test. Edge ends must
  // already be known to name existing nodes, which `graph_record` has checked by then.
  AnimationGraph shape = AnimationGraph::empty();
  for (std::size_t i = 0; i < graph.nodes.size(); ++i) shape.add_node({});
  for (const AnimationGraphEdge& e : graph.edges) shape.add_edge(e.source, e.target);
  shape.root = graph.root;
  ThreadedAnimationGraph threaded;
  return threaded.rebuild(shape);
}

// Reads the nested records by recursive descent, one method for each level. A method starts with
// the reader standing at its value and consumes that value; the first error ends the whole chain,
// and the partly filled result is dropped. Record fields may come in any order: unknown ones are
// skipped, repeated ones refused, and required ones are checked after the loop.
class GraphReader {
 public:
  // Keeps a reference only, so the reader must outlive this object.
  explicit GraphReader(Reader& r) : r_(r) {}

  NResult<SerializedAnimationGraph> graph_file() {
    SerializedAnimationGraph out;
    // Flags apart from the values, because the defaults are legal content too: a root of 0 or an
    // empty group list could not be told from a field that was left out.
    bool has_graph = false, has_root = false, has_masks = false;
    QV_TRY(c, r_.begin_struct("SerializedAnimationGraph"));
    while (true) {
      QV_TRY(key, r_.next_key(c));
      // An empty key means the record has ended.
      if (!key) break;
      const std::string_view k = *key;
      if (k == "graph") {
        if (has_graph) return notation::Err(duplicate(k));
        has_graph = true;
        QV_CHECK(graph_record(out));
      } else if (k == "root") {
        if (has_root) return notation::Err(duplicate(k));
        has_root = true;
        QV_TRY(root, r_.read_u32());
        out.root = root;
      } else if (k == "mask_groups") {
        if (has_masks) return notation::Err(duplicate(k));
        has_masks = true;
        QV_CHECK(mask_groups(out));
      } else {
        // The value must be consumed even though it is not used, or the next `next_key` would
        // start in the middle of it.
        QV_CHECK(r_.skip_value());
      }
    }
    if (!has_graph) return notation::Err(missing("graph"));
    if (!has_root) return notation::Err(missing("root"));
    if (!has_masks) return notation::Err(missing("mask_groups"));
    // Needs nodes, edges and root together, and `root` may stand before or after `graph` in the
    // text, so this can run only after the loop.
    if (!threads_within_cap(out)) {
      return notation::Err(r_.custom_error("graph walk from root " + std::to_string(out.root) + " passes " +
                                           std::to_string(ThreadedAnimationGraph::kMaxVisits) +
                                           " node visits or listed children"));
    }
    return out;
  }

 private:
  notation::Error duplicate(std::string_view field) const {
    return r_.custom_error("duplicate field `" + std::string(field) + "`");
  }
  notation::Error missing(std::string_view field) const {
    return r_.custom_error("missing field `" + std::string(field) + "`");
  }

  // Fills the nodes and edges of `out`. Rules that span several fields are checked after the loop,
  // since `edges` may be written before `nodes`.
  NResult<void> graph_record(SerializedAnimationGraph& out) {
    bool has_nodes = false, has_holes = false, has_property = false, has_edges = false;
    bool directed = true;
    QV_TRY(c, r_.begin_struct("Graph"));
    while (true) {
      QV_TRY(key, r_.next_key(c));
      if (!key) break;
      const std::string_view k = *key;
      if (k == "nodes") {
        if (has_nodes) return notation::Err(duplicate(k));
        has_nodes = true;
        QV_TRY(seq, r_.begin_seq());
        while (true) {
          QV_TRY(more, r_.next_element(seq));
          if (!more) break;
          QV_TRY(node, graph_node());
          out.nodes.push_back(std::move(node));
        }
      } else if (k == "node_holes") {
        // The one known field here that may be absent: there is no check for it after the loop. If
        // present, its list must be empty.
        if (has_holes) return notation::Err(duplicate(k));
        has_holes = true;
        QV_TRY(seq, r_.begin_seq());
        // One request is enough: no element means the list is empty and finished, and a first
        // element is already a refusal.
        QV_TRY(more, r_.next_element(seq));
        if (more) {
          return notation::Err(r_.custom_error("Graph can not have holes in the node set, found non-empty node_holes"));
        }
      } else if (k == "edge_property") {
        if (has_property) return notation::Err(duplicate(k));
        has_property = true;
        // Enum values are read in two steps: first the name, then the call that fits its form,
        // here a variant without content.
        QV_TRY(name, r_.read_variant());
        if (name == "directed") {
          directed = true;
        } else if (name == "undirected") {
          // Only noted here. The refusal waits until the whole record is read, so a missing field
          // is reported ahead of an undirected graph.
          directed = false;
        } else {
          return notation::Err(
              r_.custom_error("unknown variant `" + std::string(name) + "`, expected `directed` or `undirected`"));
        }
        QV_CHECK(r_.read_unit_variant());
      } else if (k == "edges") {
        if (has_edges) return notation::Err(duplicate(k));
        has_edges = true;
        QV_TRY(seq, r_.begin_seq());
        while (true) {
          QV_TRY(more, r_.next_element(seq));
          if (!more) break;
          // Each edge is an optional triple of source, target and an empty weight: `Some((0, 1,
          // ()))` is an edge from node 0 to node 1.
          QV_TRY(some, r_.begin_option());
          if (!some) {
            return notation::Err(
                r_.custom_error("Graph can not have holes in the edge set, found None, expected edge"));
          }
          QV_TRY(triple, r_.begin_tuple());
          AnimationGraphEdge edge;
          QV_TRY(has_source, r_.next_element(triple));
          // The number handed to `invalid_length` is how many elements were found before the tuple
          // ended: 0, 1 or 2.
          if (!has_source) return notation::Err(r_.invalid_length(0, "a tuple of size 3"));
          QV_TRY(source, r_.read_u32());
          QV_TRY(has_target, r_.next_element(triple));
          if (!has_target) return notation::Err(r_.invalid_length(1, "a tuple of size 3"));
          QV_TRY(target, r_.read_u32());
          QV_TRY(has_weight, r_.next_element(triple));
          if (!has_weight) return notation::Err(r_.invalid_length(2, "a tuple of size 3"));
          // Edges carry no weight, but the third element must still be there as `()`.
          QV_CHECK(r_.read_unit());
          // Closed from the inside out, tuple before option. The list loops need no such call
          // because they run until `next_element` reports the end, whereas here exactly three
          // elements are taken and the end has yet to be confirmed.
          QV_CHECK(r_.end(triple));
          QV_CHECK(r_.end(*some));
          edge.source = source;
          edge.target = target;
          out.edges.push_back(edge);
        }
      } else {
        QV_CHECK(r_.skip_value());
      }
    }
    if (!has_nodes) return notation::Err(missing("nodes"));
    if (!has_property) return notation::Err(missing("edge_property"));
    if (!has_edges) return notation::Err(missing("edges"));
    if (!directed) {
      return notation::Err(r_.custom_error(std::string("graph edge property mismatch, expected ") + "Directed" +
                                           ", found " + "Undirected"));
    }
    // The largest 32-bit value. With the comparisons below, 4294967294 nodes or edges still pass
    // and 4294967295 are refused.
    constexpr std::uint64_t kMaxIndex = 4294967295ull;
    if (out.nodes.size() > kMaxIndex - 1) {
      return notation::Err(r_.custom_error("invalid size: graph node count " + std::to_string(out.nodes.size()) +
                                           " exceeds index type maximum " + std::to_string(kMaxIndex)));
    }
    if (out.edges.size() > kMaxIndex - 1) {
      return notation::Err(r_.custom_error("invalid size: graph edge count " + std::to_string(out.edges.size()) +
                                           " exceeds index type maximum " + std::to_string(kMaxIndex)));
    }
    for (const AnimationGraphEdge& e : out.edges) {
      // Testing the larger end covers both. With 3 nodes, edge (2, 0) passes because 2 < 3, while
      // (1, 3) is refused and the message names node 3. Without nodes, any edge is refused.
      const std::uint32_t larger = std::max(e.source, e.target);
      if (larger >= out.nodes.size()) {
        return notation::Err(r_.custom_error("invalid value: node index `" + std::to_string(larger) +
                                             "` does not exist in graph with node bound " +
                                             std::to_string(out.nodes.size())));
      }
    }
    return {};
  }

  // All three fields are required. The struct's defaults, mask 0 and weight 1, never stand in for
  // a field left out of the text.
  NResult<SerializedAnimationGraphNode> graph_node() {
    SerializedAnimationGraphNode node;
    bool has_type = false, has_mask = false, has_weight = false;
    QV_TRY(c, r_.begin_struct("SerializedAnimationGraphNode"));
    while (true) {
      QV_TRY(key, r_.next_key(c));
      if (!key) break;
      const std::string_view k = *key;
      if (k == "node_type") {
        if (has_type) return notation::Err(duplicate(k));
        has_type = true;
        QV_TRY(type, node_type());
        node.node_type = std::move(type);
      } else if (k == "mask") {
        if (has_mask) return notation::Err(duplicate(k));
        has_mask = true;
        QV_TRY(mask, r_.read_u64());
        node.mask = mask;
      } else if (k == "weight") {
        if (has_weight) return notation::Err(duplicate(k));
        has_weight = true;
        QV_TRY(weight, r_.read_f32());
        node.weight = weight;
      } else {
        QV_CHECK(r_.skip_value());
      }
    }
    if (!has_type) return notation::Err(missing("node_type"));
    if (!has_mask) return notation::Err(missing("mask"));
    if (!has_weight) return notation::Err(missing("weight"));
    return node;
  }

  // `Blend` and `Add` are bare names; `Clip` wraps a second enum that says how the clip is named,
  // as in `Clip(AssetPath("a.anim"))`. Both wrappers must be closed, the inner one first.
  NResult<SerializedAnimationNodeType> node_type() {
    SerializedAnimationNodeType out;
    QV_TRY(name, r_.read_variant());
    if (name == "Blend" || name == "Add") {
      out.kind = name == "Blend" ? SerializedAnimationNodeType::Kind::Blend : SerializedAnimationNodeType::Kind::Add;
      QV_CHECK(r_.read_unit_variant());
      return out;
    }
    if (name != "Clip") {
      return notation::Err(
          r_.custom_error("unknown variant `" + std::string(name) + "`, expected one of `Clip`, `Blend`, `Add`"));
    }
    out.kind = SerializedAnimationNodeType::Kind::Clip;
    QV_TRY(c, r_.begin_newtype_variant());
    QV_TRY(clip_name, r_.read_variant());
    if (clip_name == "AssetPath") {
      QV_TRY(inner, r_.begin_newtype_variant());
      QV_TRY(text, r_.read_string());
      QV_CHECK(r_.end(inner));
      // A path the parser refuses would stop the program when the loader requests it.
      if (quorvel_asset::path::AssetPath::parse_or_error(text).is_err()) {
        return notation::Err(r_.custom_error("invalid asset path `" + text + "`"));
      }
      // The text is kept, not the parsed path. `deserialize_animation_graph` parses it again and
      // relies on the check above having passed.
      out.clip.kind = SerializedAnimationClip::Kind::AssetPath;
      out.clip.path = std::move(text);
    } else if (clip_name == "AssetId") {
      QV_TRY(inner, r_.begin_newtype_variant());
      QV_TRY(id, asset_id());
      QV_CHECK(r_.end(inner));
      out.clip.kind = SerializedAnimationClip::Kind::AssetId;
      out.clip.id = id;
    } else {
      return notation::Err(
          r_.custom_error("unknown variant `" + std::string(clip_name) + "`, expected `AssetPath` or `AssetId`"));
    }
    QV_CHECK(r_.end(c));
    return out;
  }

  // Reads either form that `clip_text` writes: `Index(index: (generation: 1, index: 7), marker:
  // ())` or `Uuid(uuid: "...")`.
  NResult<AssetId<AnimationClip>> asset_id() {
    QV_TRY(name, r_.read_variant());
    if (name == "Index") {
      QV_TRY(c, r_.begin_struct_variant());
      // The optional serves as value and as seen flag at once. `marker` holds no value, so it
      // needs a separate flag.
      std::optional<quorvel_asset::id::AssetIndex> index;
      bool has_marker = false;
      while (true) {
        QV_TRY(key, r_.next_key(c));
        if (!key) break;
        const std::string_view k = *key;
        if (k == "index") {
          if (index) return notation::Err(duplicate(k));
          QV_TRY(s, r_.begin_struct("AssetIndex"));
          std::optional<std::uint32_t> generation, slot;
          while (true) {
            QV_TRY(field, r_.next_key(s));
            if (!field) break;
            if (*field == "generation") {
              if (generation) return notation::Err(duplicate(*field));
              QV_TRY(g, r_.read_u32());
              generation = g;
            } else if (*field == "index") {
              if (slot) return notation::Err(duplicate(*field));
              QV_TRY(i, r_.read_u32());
              slot = i;
            } else {
              QV_CHECK(r_.skip_value());
            }
          }
          if (!generation) return notation::Err(missing("generation"));
          if (!slot) return notation::Err(missing("index"));
          // Generation comes first, then slot. Both are 32-bit numbers, so swapping them would
          // still compile and name a different asset.
          index = quorvel_asset::id::AssetIndex{*generation, *slot};
        } else if (k == "marker") {
          if (has_marker) return notation::Err(duplicate(k));
          has_marker = true;
          // Carries nothing, yet must be present and be `()`.
          QV_CHECK(r_.read_unit());
        } else {
          QV_CHECK(r_.skip_value());
        }
      }
      if (!index) return notation::Err(missing("index"));
      if (!has_marker) return notation::Err(missing("marker"));
      return AssetId<AnimationClip>(*index);
    }
    if (name == "Uuid") {
      QV_TRY(c, r_.begin_struct_variant());
      std::optional<Uuid> uuid;
      while (true) {
        QV_TRY(key, r_.next_key(c));
        if (!key) break;
        if (*key == "uuid") {
          if (uuid) return notation::Err(duplicate(*key));
          QV_TRY(text, r_.read_string());
          // A text that does not parse returns at once on the next line, so an empty optional seen
          // later in the loop can only mean that the field has not occurred yet.
          uuid = parse_uuid(text);
          if (!uuid) return notation::Err(r_.custom_error("invalid UUID `" + text + "`"));
        } else {
          QV_CHECK(r_.skip_value());
        }
      }
      if (!uuid) return notation::Err(missing("uuid"));
      return AssetId<AnimationClip>(*uuid);
    }
    return notation::Err(r_.custom_error("unknown variant `" + std::string(name) + "`, expected `Index` or `Uuid`"));
  }

  // Unlike record fields, a repeated key is no error: both pairs are appended in text order, and
  // they merge only when the runtime graph is built.
  NResult<void> mask_groups(SerializedAnimationGraph& out) {
    QV_TRY(map, r_.begin_map());
    while (true) {
      QV_TRY(more, r_.next_element(map));
      if (!more) break;
      QV_TRY(key, r_.begin_newtype_struct("AnimationTargetId"));
      QV_TRY(text, r_.read_string());
      QV_CHECK(r_.end(key));
      std::optional<Uuid> uuid = parse_uuid(text);
      if (!uuid) return notation::Err(r_.custom_error("invalid UUID `" + text + "`"));
      // Moves the reader from the key of the entry to its value, so it has to stand between
      // reading the two.
      QV_CHECK(r_.entry_value(map));
      QV_TRY(mask, r_.read_u64());
      out.mask_groups.emplace_back(AnimationTargetId{*uuid}, mask);
    }
    return {};
  }

  Reader& r_;
};

// ---- writing ------------------------------------------------------------------------------

std::string float_text(float v) {
  // Handled before `to_chars`, which would write "nan" in lower case.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  // Without a format or precision, `to_chars` gives the shortest text that reads back as the same
  // float. That is far shorter than the buffer, so the error code is not looked at.
  auto res = std::to_chars(buf, buf + sizeof(buf), v);
  std::string s(buf, res.ptr);
  // Keeps whole numbers recognisable as floats: 1 becomes "1.0", while "0.5" and "1e+20" stay as
  // they are.
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

// Goes byte by byte as `unsigned char`, so bytes from 0x80 up, such as parts of UTF-8 sequences,
// are not mistaken for control characters and are copied unchanged.
std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\u{";
          out += kHex[c >> 4];
          out += kHex[c & 15];
          out += "}";
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Must produce the nesting that `node_type` and `asset_id` read, including the empty `marker`,
// which the reader requires.
std::string clip_text(const SerializedAnimationClip& clip) {
  if (clip.kind == SerializedAnimationClip::Kind::AssetPath) return "AssetPath(" + quoted_text(clip.path) + ")";
  const auto& key = clip.id.key;
  if (key.is_index()) {
    return "AssetId(Index(index: (generation: " + std::to_string(key.index.generation) +
           ", index: " + std::to_string(key.index.index) + "), marker: ()))";
  }
  return "AssetId(Uuid(uuid: \"" + key.uuid.hyphenated() + "\"))";
}

}  // namespace

std::optional<Uuid> parse_uuid(std::string_view text) {
  // 32 hex digits and 4 hyphens. The groups have 8, 4, 4, 4 and 12 digits, all even, so a pair
  // never runs across a hyphen, the last pair sits at 34 and 35, and exactly 16 bytes are filled.
  // Reading `text[i + 1]` and writing `out.bytes` rest on this length check.
  if (text.size() != 36) return std::nullopt;
  Uuid out;
  std::size_t byte = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    const int hi = hex_value(text[i]);
    const int lo = hex_value(text[i + 1]);
    // Also catches a hyphen in the wrong place, since it is no hex digit. A good pair such as "3f"
    // gives 3 * 16 + 15 = 63.
    if (hi < 0 || lo < 0) return std::nullopt;
    out.bytes[byte++] = static_cast<std::uint8_t>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// The reader lives only for this call; the result owns its strings and lists, so it does not
// depend on the reader afterwards.
notation::Result<SerializedAnimationGraph> read_serialized_animation_graph(std::string_view text) {
  QV_TRY(reader, notation::Reader::open(text));
  return read_serialized_animation_graph(reader);
}

notation::Result<SerializedAnimationGraph> read_serialized_animation_graph(notation::Reader& reader) {
  GraphReader graph_reader(reader);
  return graph_reader.graph_file();
}

// Writes without checking anything: edge ends and the root are printed as given. `node_holes` and
// `edge_property` have no counterpart in the struct and are fixed text, with the values that
// `graph_record` accepts.
std::string write_serialized_animation_graph(const SerializedAnimationGraph& graph) {
  std::string out = "(\n    graph: (\n        nodes: [\n";
  for (const SerializedAnimationGraphNode& node : graph.nodes) {
    out += "            (\n                node_type: ";
    switch (node.node_type.kind) {
      case SerializedAnimationNodeType::Kind::Clip: out += "Clip(" + clip_text(node.node_type.clip) + ")"; break;
      case SerializedAnimationNodeType::Kind::Blend: out += "Blend"; break;
      case SerializedAnimationNodeType::Kind::Add: out += "Add"; break;
    }
    out += ",\n                mask: " + std::to_string(node.mask) +
           ",\n                weight: " + float_text(node.weight) + ",\n            ),\n";
  }
  out += "        ],\n        node_holes: [],\n        edge_property: directed,\n        edges: [\n";
  for (const AnimationGraphEdge& e : graph.edges) {
    out += "            Some((" + std::to_string(e.source) + ", " + std::to_string(e.target) + ", ())),\n";
  }
  out += "        ],\n    ),\n    root: " + std::to_string(graph.root) + ",\n    mask_groups: {";
  // Line break and closing indent are added only when there are entries, so an empty map is
  // written as `{}`.
  if (!graph.mask_groups.empty()) out += "\n";
  for (const auto& [id, mask] : graph.mask_groups) {
    out += "        AnimationTargetId(\"" + id.uuid.hyphenated() + "\"): " + std::to_string(mask) + ",\n";
  }
  if (!graph.mask_groups.empty()) out += "    ";
  out += "},\n)\n";
  return out;
}

// Nodes are copied in index order, which is why the edges and the root can be taken over without
// renumbering.
SerializedAnimationGraph serialize_animation_graph(const AnimationGraph& graph) {
  SerializedAnimationGraph out;
  out.nodes.reserve(graph.node_count());
  for (const AnimationGraphNode& node : graph.nodes()) {
    SerializedAnimationGraphNode s;
    s.mask = node.mask;
    s.weight = node.weight;
    switch (node.node_type.kind) {
      case AnimationNodeType::Kind::Clip:
        s.node_type.kind = SerializedAnimationNodeType::Kind::Clip;
        if (const auto* path = node.node_type.clip.path()) {
          s.node_type.clip.kind = SerializedAnimationClip::Kind::AssetPath;
          s.node_type.clip.path = path->display_format();
        } else {
          s.node_type.clip.kind = SerializedAnimationClip::Kind::AssetId;
          s.node_type.clip.id = node.node_type.clip.id();
        }
        break;
      case AnimationNodeType::Kind::Blend: s.node_type.kind = SerializedAnimationNodeType::Kind::Blend; break;
      case AnimationNodeType::Kind::Add: s.node_type.kind = SerializedAnimationNodeType::Kind::Add; break;
    }
    out.nodes.push_back(std::move(s));
  }
  out.edges = graph.edges();
  out.root = graph.root;
  // A map holds each id once, so the sort below meets no equal keys and has just one possible
  // result.
  for (const auto& [id, mask] : graph.mask_groups) out.mask_groups.emplace_back(id, mask);
  // Maps have no order of their own; the written file should not depend on hashing.
  std::sort(out.mask_groups.begin(), out.mask_groups.end(),
            [](const auto& a, const auto& b) { return a.first.uuid.bytes < b.first.uuid.bytes; });
  return out;
}

// Expects a record that keeps the reader's rules: edge ends that exist and asset paths that parse.
// A record built by hand must meet them too, as nothing is checked again here.
AnimationGraph deserialize_animation_graph(
    const SerializedAnimationGraph& graph,
    const std::function<Handle<AnimationClip>(const quorvel_asset::path::AssetPath&)>& load_clip) {
  // Starts without nodes, so that the first node added takes index 0 and positions in the record
  // match indices in the graph.
  AnimationGraph out = AnimationGraph::empty();
  for (const SerializedAnimationGraphNode& node : graph.nodes) {
    AnimationGraphNode n;
    n.mask = node.mask;
    n.weight = node.weight;
    switch (node.node_type.kind) {
      case SerializedAnimationNodeType::Kind::Clip:
        if (node.node_type.clip.kind == SerializedAnimationClip::Kind::AssetPath) {
          n.node_type = AnimationNodeType::clip_node(
              load_clip(quorvel_asset::path::AssetPath::parse(node.node_type.clip.path).into_shared()));
        } else {
          // A clip named by id does not go through `load_clip`, so building the graph does not
          // request it.
          n.node_type = AnimationNodeType::clip_node(Handle<AnimationClip>::weak(node.node_type.clip.id));
        }
        break;
      case SerializedAnimationNodeType::Kind::Blend: n.node_type = AnimationNodeType::blend(); break;
      case SerializedAnimationNodeType::Kind::Add: n.node_type = AnimationNodeType::add(); break;
    }
    out.add_node(std::move(n));
  }
  // Edges follow the nodes because they refer to them by index.
  for (const AnimationGraphEdge& e : graph.edges) out.add_edge(e.source, e.target);
  out.root = graph.root;
  // Assignment lets a later pair win: a list with id A at mask 1 and then A at mask 2 ends with A
  // at 2.
  for (const auto& [id, mask] : graph.mask_groups) out.mask_groups[id] = mask;
  return out;
}

// Both notation kinds share one text; only `debug_format` tells them apart.
std::string AnimationGraphFileError::display_format() const { return kind == Kind::Io ? "I/O" : "RON serialization"; }

std::string AnimationGraphFileError::debug_format() const {
  switch (kind) {
    case Kind::Io: return "Io(" + io.debug_format() + ")";
    case Kind::Notation: return "Notation(" + notation.debug_format() + ")";
    case Kind::SpannedNotation: return "SpannedNotation(" + notation.debug_format() + ")";
  }
  // Reached only if `kind` holds a value outside the enum.
  return "";
}

// Reads all bytes, parses them, then builds the graph. Each of the first two steps can fail and
// sets the matching `kind` and error member; the last returns a graph directly. The settings are
// not used.
quorvel_utils::Result<AnimationGraph, AnimationGraphFileError> AnimationGraphAssetLoader::load(
    quorvel_asset::io::source::Reader& reader, const Settings&, quorvel_asset::loader::LoadContext& context) const {
  std::vector<std::uint8_t> bytes;
  auto read = reader.read_to_end(bytes);
  if (read.is_err()) {
    AnimationGraphFileError error;
    error.kind = AnimationGraphFileError::Kind::Io;
    error.io = read.error();
    return quorvel_utils::Err(std::move(error));
  }
  // A view of `bytes`, not a copy, so `bytes` must stay alive and unchanged until parsing is done.
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto serialized = read_serialized_animation_graph(text);
  if (serialized.is_err()) {
    AnimationGraphFileError error;
    error.kind = AnimationGraphFileError::Kind::SpannedNotation;
    error.notation = serialized.error();
    return quorvel_utils::Err(std::move(error));
  }
  // Clips are requested only once the whole file was read and checked.
  return deserialize_animation_graph(serialized.value(), [&](const quorvel_asset::path::AssetPath& path) {
    // Called once for each clip node named by path, and only while `deserialize_animation_graph`
    // runs, so capturing `context` by reference is enough.
    return context.load<AnimationClip>(path);
  });
}

}  // namespace quorvel_animation::graph
