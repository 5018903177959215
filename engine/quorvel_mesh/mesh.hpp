#pragma once
// The CPU-side mesh: vertex attributes in a map sorted by attribute id (so layouts and packed
// bytes never depend on insertion order), optional indices and morph-target names.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gpu/types.hpp"
#include "quorvel_asset/handle.hpp"
#include "quorvel_mesh/index.hpp"
#include "quorvel_mesh/mikktspace.hpp"
#include "quorvel_asset/render_asset.hpp"
#include "quorvel_mesh/vertex.hpp"
#include "quorvel_utils/result.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_image::image {
struct Image;
}

namespace quorvel_mesh::mesh {

using gpu::PrimitiveTopology;
using index::Indices;
using mikktspace::GenerateTangentsError;
using quorvel_asset::render_asset::RenderAssetUsages;
using vertex::MeshVertexAttribute;
using vertex::MeshVertexAttributeId;
using vertex::MeshVertexBufferLayout;
using vertex::MeshVertexBufferLayoutRef;
using vertex::MeshVertexBufferLayouts;
using vertex::VertexAttributeValues;
using vertex::VertexFormat;

// Debug name of a topology ("TriangleStrip").
std::string_view topology_name(PrimitiveTopology topology);

struct MeshAttributeData {
  MeshVertexAttribute attribute;
  VertexAttributeValues values;
};

class Mesh {
 public:
  static constexpr MeshVertexAttribute ATTRIBUTE_POSITION{"Vertex_Position", {0}, VertexFormat::Float32x3};
  static constexpr MeshVertexAttribute ATTRIBUTE_NORMAL{"Vertex_Normal", {1}, VertexFormat::Float32x3};
  static constexpr MeshVertexAttribute ATTRIBUTE_UV_0{"Vertex_Uv", {2}, VertexFormat::Float32x2};
  static constexpr MeshVertexAttribute ATTRIBUTE_UV_1{"Vertex_Uv_1", {3}, VertexFormat::Float32x2};
  static constexpr MeshVertexAttribute ATTRIBUTE_TANGENT{"Vertex_Tangent", {4}, VertexFormat::Float32x4};
  static constexpr MeshVertexAttribute ATTRIBUTE_COLOR{"Vertex_Color", {5}, VertexFormat::Float32x4};
  static constexpr MeshVertexAttribute ATTRIBUTE_JOINT_WEIGHT{"Vertex_JointWeight", {6}, VertexFormat::Float32x4};
  static constexpr MeshVertexAttribute ATTRIBUTE_JOINT_INDEX{"Vertex_JointIndex", {7}, VertexFormat::Uint16x4};

  // A triangle list kept in both worlds: what reflection builds before writing the reflected
  // fields, which leave out the topology and the attributes.
  Mesh() : Mesh(PrimitiveTopology::TriangleList, RenderAssetUsages::all()) {}
  Mesh(PrimitiveTopology topology, RenderAssetUsages asset_usage) : asset_usage(asset_usage), topology_(topology) {}

  PrimitiveTopology primitive_topology() const { return topology_; }

  // Panics when the values' format is not the attribute's.
  void insert_attribute(const MeshVertexAttribute& attribute, VertexAttributeValues values);
  Mesh&& with_inserted_attribute(const MeshVertexAttribute& attribute, VertexAttributeValues values) && {
    insert_attribute(attribute, std::move(values));
    return std::move(*this);
  }
  const VertexAttributeValues* attribute(MeshVertexAttributeId id) const;
  const VertexAttributeValues* attribute(const MeshVertexAttribute& a) const { return attribute(a.id); }
  VertexAttributeValues* attribute_mut(MeshVertexAttributeId id);
  bool contains_attribute(MeshVertexAttributeId id) const { return attributes_.contains(id); }
  std::optional<VertexAttributeValues> remove_attribute(MeshVertexAttributeId id);
  // In ascending id order.
  const std::map<MeshVertexAttributeId, MeshAttributeData>& attributes() const { return attributes_; }

  const std::optional<Indices>& indices() const { return indices_; }
  void insert_indices(Indices indices) { indices_ = std::move(indices); }
  Mesh&& with_inserted_indices(Indices indices) && {
    insert_indices(std::move(indices));
    return std::move(*this);
  }
  std::optional<Indices> remove_indices();
  // The index bytes as stored, or none without indices.
  std::optional<std::span<const std::byte>> get_index_buffer_bytes() const;

  // The texture of the morph targets' displacements (quorvel_mesh::morph::MorphTargetImage).
  const std::optional<quorvel_asset::Handle<quorvel_image::image::Image>>& morph_targets() const {
    return morph_targets_;
  }
  void set_morph_targets(quorvel_asset::Handle<quorvel_image::image::Image> image) {
    morph_targets_ = std::move(image);
  }
  Mesh&& with_morph_targets(quorvel_asset::Handle<quorvel_image::image::Image> image) && {
    set_morph_targets(std::move(image));
    return std::move(*this);
  }
  const std::optional<std::vector<std::string>>& morph_target_names() const { return morph_target_names_; }
  void set_morph_target_names(std::vector<std::string> names) { morph_target_names_ = std::move(names); }

  // The smallest element count over all attributes (0 without attributes); warns per
  // attribute whose count differs from the running minimum.
  std::size_t count_vertices() const;
  // Bytes per interleaved vertex.
  std::uint64_t get_vertex_size() const;
  // count_vertices() * get_vertex_size() bytes.
  std::size_t get_vertex_buffer_size() const { return count_vertices() * get_vertex_size(); }
  // Interleaves the attributes into `out` (at least count × size bytes) in layout order.
  void write_packed_vertex_buffer_data(std::span<std::byte> out) const;
  std::vector<std::byte> create_packed_vertex_buffer_data() const;
  MeshVertexBufferLayout compute_vertex_buffer_layout() const;
  MeshVertexBufferLayoutRef get_mesh_vertex_buffer_layout(MeshVertexBufferLayouts& layouts) const;

  // Non-indexed afterwards: each attribute is laid out along the old indices. Panics on an
  // index past an attribute's end.
  void duplicate_vertices();
  void compute_flat_normals();
  quorvel_utils::Result<void, GenerateTangentsError> generate_tangents();

  RenderAssetUsages asset_usage;

 private:
  template <class>
  friend struct quorvel_utils::TypePathOf;
  PrimitiveTopology topology_;
  std::map<MeshVertexAttributeId, MeshAttributeData> attributes_;
  std::optional<Indices> indices_;
  std::optional<quorvel_asset::Handle<quorvel_image::image::Image>> morph_targets_;
  std::optional<std::vector<std::string>> morph_target_names_;
};

}  // namespace quorvel_mesh::mesh

QUORVEL_REFLECT(quorvel_mesh::mesh::Mesh, (indices, indices_), (morph_targets, morph_targets_),
                (morph_target_names, morph_target_names_), asset_usage);
