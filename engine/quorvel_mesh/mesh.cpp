/*
 * Stores vertex attributes by id and turns them into the interleaved bytes and the matching layout
 * that a vertex buffer needs. The size, layout and packing methods walk the same sorted map, so
 * their offsets agree as long as the mesh is not changed between the calls. The shortest attribute
 * sets how many vertices are packed. The geometry operations work on the same map: flat normals
 * need a mesh without indices, which duplicating the vertices produces, while tangents are
 * computed elsewhere and stored here through the checked insertion.
 */
#include "quorvel_mesh/mesh.hpp"

#include <algorithm>
#include <cstring>

#include "quorvel_math/vec.hpp"
#include "quorvel_utils/log.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_mesh::mesh {

std::string_view topology_name(PrimitiveTopology topology) {
  switch (topology) {
    case PrimitiveTopology::PointList: return "PointList";
    case PrimitiveTopology::LineList: return "LineList";
    case PrimitiveTopology::LineStrip: return "LineStrip";
    case PrimitiveTopology::TriangleList: return "TriangleList";
    case PrimitiveTopology::TriangleStrip: return "TriangleStrip";
  }
  // Reached for a value outside the five cases above.
  return "?";
}

void Mesh::insert_attribute(const MeshVertexAttribute& attribute, VertexAttributeValues values) {
  // The format is read before the values are moved into the map below.
  VertexFormat given = values.format();
  if (given != attribute.format) {
    quorvel_utils::panic(quorvel_utils::concat("Failed to insert attribute. Invalid attribute format for ",
                                               attribute.name, ". Given format is ", vertex::vertex_format_name(given),
                                               " but expected ", vertex::vertex_format_name(attribute.format)));
  }
  // An attribute already stored under this id is replaced, descriptor and values together.
  attributes_.insert_or_assign(attribute.id, MeshAttributeData{attribute, std::move(values)});
}

const VertexAttributeValues* Mesh::attribute(MeshVertexAttributeId id) const {
  auto it = attributes_.find(id);
  return it == attributes_.end() ? nullptr : &it->second.values;
}

VertexAttributeValues* Mesh::attribute_mut(MeshVertexAttributeId id) {
  auto it = attributes_.find(id);
  return it == attributes_.end() ? nullptr : &it->second.values;
}

std::optional<VertexAttributeValues> Mesh::remove_attribute(MeshVertexAttributeId id) {
  auto it = attributes_.find(id);
  if (it == attributes_.end()) return std::nullopt;
  // The values are moved out before erase, which destroys the map node holding them.
  std::optional<VertexAttributeValues> out(std::move(it->second.values));
  attributes_.erase(it);
  return out;
}

std::optional<Indices> Mesh::remove_indices() {
  std::optional<Indices> out = std::move(indices_);
  // Moving from an optional leaves it engaged with a moved-from value, so without this reset the
  // mesh would still count as indexed.
  indices_.reset();
  return out;
}

// The span points into this mesh's own indices, so it must not be used after they are replaced or
// removed.
std::optional<std::span<const std::byte>> Mesh::get_index_buffer_bytes() const {
  if (!indices_) return std::nullopt;
  return indices_->get_bytes();
}

// The first attribute sets the count and later ones can lower it. Lengths 4, 6, 3 in id order warn
// at 6 and keep 4, then warn at 3 and return 3.
std::size_t Mesh::count_vertices() const {
  std::optional<std::size_t> count;
  for (const auto& [id, data] : attributes_) {
    std::size_t n = data.values.len();
    if (!count) {
      count = n;
    } else if (n != *count) {
      QUORVEL_WARN("quorvel_mesh::mesh", data.attribute.name, " has a different vertex count (", n,
                   ") than other attributes (", *count,
                   ") in this mesh, all attributes will be truncated to match the smallest.");
      count = std::min(*count, n);
    }
  }
  return count.value_or(0);
}

// Sums the formats of the descriptors, not the stored data, so attributes without elements still
// take up room in the stride. Position, normal and one UV set give 12 + 12 + 8 = 32.
std::uint64_t Mesh::get_vertex_size() const {
  std::uint64_t size = 0;
  for (const auto& [id, data] : attributes_) size += vertex::vertex_format_size(data.attribute.format);
  return size;
}

namespace {
// Element copies of a size known here compile to plain moves instead of a call each.
template <std::size_t Size>
void copy_strided(std::byte* dst, std::size_t stride, const std::byte* src, std::size_t n) {
  for (std::size_t j = 0; j < n; ++j) std::memcpy(dst + j * stride, src + j * Size, Size);
}
}  // namespace

// Writes one attribute at a time, stepping through the output by the whole vertex size. With
// position, normal and one UV set the offsets are 0, 12 and 24 and the stride is 32, so the UV of
// vertex 2 starts at byte 2 * 32 + 24 = 88. The offsets must advance just as in
// compute_vertex_buffer_layout.
void Mesh::write_packed_vertex_buffer_data(std::span<std::byte> out) const {
  const std::size_t vertex_size = get_vertex_size();
  const std::size_t vertex_count = count_vertices();
  std::size_t attribute_offset = 0;
  for (const auto& [id, data] : attributes_) {
    const std::size_t size = vertex::vertex_format_size(data.attribute.format);
    std::span<const std::byte> bytes = data.values.get_bytes();
    // Limits the copy to the shortest attribute and to the bytes this one has. When n is zero the
    // check below is skipped, because n - 1 would wrap around.
    const std::size_t n = std::min(vertex_count, bytes.size() / size);
    // The last write is the furthest, so one test covers them all.
    if (n > 0)
      QUORVEL_ASSERT_TEXT((n - 1) * vertex_size + attribute_offset + size <= out.size(),
                          "packed vertex data fits the given slice");
    std::byte* dst = out.data() + attribute_offset;
    const std::byte* src = bytes.data();
    switch (size) {
      case 4: copy_strided<4>(dst, vertex_size, src, n); break;
      case 8: copy_strided<8>(dst, vertex_size, src, n); break;
      case 12: copy_strided<12>(dst, vertex_size, src, n); break;
      case 16: copy_strided<16>(dst, vertex_size, src, n); break;
      default:
        for (std::size_t j = 0; j < n; ++j) std::memcpy(dst + j * vertex_size, src + j * size, size);
    }
    attribute_offset += size;
  }
}

std::vector<std::byte> Mesh::create_packed_vertex_buffer_data() const {
  std::vector<std::byte> out(get_vertex_buffer_size());
  write_packed_vertex_buffer_data(out);
  return out;
}

// Describes the bytes that write_packed_vertex_buffer_data produces. The location is the
// attribute's rank among those present, not its id: a mesh with just position and ATTRIBUTE_UV_0
// (id 2) puts the UV at location 1, offset 12, with a stride of 20.
MeshVertexBufferLayout Mesh::compute_vertex_buffer_layout() const {
  MeshVertexBufferLayout layout;
  layout.attribute_ids.reserve(attributes_.size());
  layout.layout.attributes.reserve(attributes_.size());
  std::uint64_t offset = 0;
  std::uint32_t location = 0;
  for (const auto& [id, data] : attributes_) {
    layout.attribute_ids.push_back(id);
    layout.layout.attributes.push_back({data.attribute.format, offset, location++});
    offset += vertex::vertex_format_size(data.attribute.format);
  }
  layout.layout.array_stride = offset;
  layout.layout.step_mode = gpu::VertexStepMode::Vertex;
  return layout;
}

MeshVertexBufferLayoutRef Mesh::get_mesh_vertex_buffer_layout(MeshVertexBufferLayouts& layouts) const {
  return layouts.insert(compute_vertex_buffer_layout());
}

// Indices 0, 1, 2, 2, 1, 3 turn four elements per attribute into six, one per corner. A mesh
// without indices is left as it is.
void Mesh::duplicate_vertices() {
  if (!indices_) return;
  std::vector<std::size_t> order = indices_->to_vec();
  // All attributes are checked against all indices before anything is modified, so a bad index
  // panics with the mesh still whole.
  for (auto& [id, data] : attributes_) {
    for (std::size_t i : order) {
      if (i >= data.values.len()) {
        quorvel_utils::panic(quorvel_utils::concat("Index ", i, " is out of range for attribute ", data.attribute.name,
                                                   " with ", data.values.len(), " elements"));
      }
    }
  }
  indices_.reset();
  for (auto& [id, data] : attributes_) data.values = data.values.gather(order);
}

// Gives the three corners of a triangle one shared normal, which is why vertices must not be
// shared through indices. Replaces normals already stored.
void Mesh::compute_flat_normals() {
  if (indices_) {
    quorvel_utils::panic(
        "`compute_flat_normals` can't work on indexed geometry. Consider calling either "
        "`Mesh::compute_smooth_normals` or `Mesh::duplicate_vertices` followed by `Mesh::compute_flat_normals`.");
  }
  if (topology_ != PrimitiveTopology::TriangleList) {
    quorvel_utils::panic("`compute_flat_normals` can only work on `TriangleList`s");
  }
  const VertexAttributeValues* positions = attribute(ATTRIBUTE_POSITION.id);
  if (!positions) quorvel_utils::panic("`compute_flat_normals` needs `Mesh::ATTRIBUTE_POSITION` vertex attributes");
  const auto* p = positions->elements<std::array<float, 3>>();
  if (!p || positions->kind() != VertexAttributeValues::Kind::Float32x3) {
    quorvel_utils::panic("`Mesh::ATTRIBUTE_POSITION` vertex attributes should be of type `float3`");
  }
  using quorvel_math::Vec3;
  std::vector<std::array<float, 3>> normals;
  normals.reserve(p->size() / 3 * 3);
  // Takes whole triangles; one or two leftover positions get no normal, so 7 positions yield 6
  // normals.
  for (std::size_t i = 0; i + 3 <= p->size(); i += 3) {
    Vec3 a{(*p)[i][0], (*p)[i][1], (*p)[i][2]};
    Vec3 b{(*p)[i + 1][0], (*p)[i + 1][1], (*p)[i + 1][2]};
    Vec3 c{(*p)[i + 2][0], (*p)[i + 2][1], (*p)[i + 2][2]};
    // The winding order decides the side: corners (0,0,0), (1,0,0), (0,1,0) give (0,0,1), and
    // swapping the last two flips it.
    Vec3 n = (b - a).cross(c - a).normalize();
    for (int k = 0; k < 3; ++k) normals.push_back({n.x, n.y, n.z});
  }
  insert_attribute(ATTRIBUTE_NORMAL, VertexAttributeValues::Float32x3(std::move(normals)));
}

quorvel_utils::Result<void, GenerateTangentsError> Mesh::generate_tangents() {
  auto tangents = mikktspace::generate_tangents_for_mesh(*this);
  // Returning before the insertion leaves existing tangents untouched when generation fails.
  if (tangents.is_err()) return quorvel_utils::Err(tangents.error());
  insert_attribute(ATTRIBUTE_TANGENT, VertexAttributeValues::Float32x4(std::move(tangents).value().values));
  return {};
}

}  // namespace quorvel_mesh::mesh
