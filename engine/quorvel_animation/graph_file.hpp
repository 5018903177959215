#pragma once
// Animation graph files: the serialised form of a graph in the textual object notation, its
// reader and writer, and the asset loader for "animgraph" and "animgraph.ron" files.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "notation/error.hpp"
#include "notation/reader.hpp"
#include "quorvel_animation/graph.hpp"
#include "quorvel_asset/io/source.hpp"
#include "quorvel_asset/loader.hpp"
#include "quorvel_asset/meta.hpp"
#include "quorvel_asset/path.hpp"
#include "quorvel_utils/result.hpp"

namespace quorvel_animation::graph {

// A clip named by asset path (the loader requests it) or by asset id (a weak handle).
struct SerializedAnimationClip {
  enum class Kind : std::uint8_t { AssetPath = 0, AssetId = 1 };
  Kind kind = Kind::AssetId;
  std::string path;
  AssetId<AnimationClip> id{};
  bool operator==(const SerializedAnimationClip&) const = default;
};

struct SerializedAnimationNodeType {
  enum class Kind : std::uint8_t { Clip = 0, Blend = 1, Add = 2 };
  Kind kind = Kind::Blend;
  SerializedAnimationClip clip{};
  bool operator==(const SerializedAnimationNodeType&) const = default;
};

struct SerializedAnimationGraphNode {
  SerializedAnimationNodeType node_type{};
  AnimationMask mask = 0;
  float weight = 1.0f;
  bool operator==(const SerializedAnimationGraphNode&) const = default;
};

struct SerializedAnimationGraph {
  std::vector<SerializedAnimationGraphNode> nodes;
  std::vector<AnimationGraphEdge> edges;
  AnimationNodeIndex root = 0;
  // In the order written; a key written twice keeps its last value.
  std::vector<std::pair<AnimationTargetId, AnimationMask>> mask_groups;
  bool operator==(const SerializedAnimationGraph&) const = default;
};

struct AnimationGraphFileError {
  enum class Kind : std::uint8_t { Io = 0, Notation = 1, SpannedNotation = 2 };
  Kind kind = Kind::SpannedNotation;
  quorvel_asset::io::source::IoError io{};
  notation::Error notation{};

  // "I/O" or "RON serialization"
  std::string display_format() const;
  std::string debug_format() const;
};

// Reads one graph; nothing after its value is examined.
notation::Result<SerializedAnimationGraph> read_serialized_animation_graph(std::string_view text);
// Reads one graph value where `reader` stands, as reflection reads a field.
notation::Result<SerializedAnimationGraph> read_serialized_animation_graph(notation::Reader& reader);
std::string write_serialized_animation_graph(const SerializedAnimationGraph& graph);

// Clip nodes whose handle has a path are written by path, the others by id.
SerializedAnimationGraph serialize_animation_graph(const AnimationGraph& graph);
// `load_clip` gives the handle for a clip named by path.
AnimationGraph deserialize_animation_graph(
    const SerializedAnimationGraph& graph,
    const std::function<Handle<AnimationClip>(const quorvel_asset::path::AssetPath&)>& load_clip);

// The UUID in its hyphenated form; nothing for any other text.
std::optional<Uuid> parse_uuid(std::string_view text);

struct AnimationGraphAssetLoader {
  using Asset = AnimationGraph;
  using Settings = quorvel_asset::meta::EmptySettings;
  std::vector<std::string> extensions() const { return {"animgraph", "animgraph.ron"}; }
  quorvel_utils::Result<AnimationGraph, AnimationGraphFileError> load(
      quorvel_asset::io::source::Reader& reader, const Settings& settings,
      quorvel_asset::loader::LoadContext& context) const;
};

}  // namespace quorvel_animation::graph

QUORVEL_TYPE(quorvel_animation::graph::AnimationGraphAssetLoader);
QUORVEL_TYPE(quorvel_animation::graph::AnimationGraphFileError);
