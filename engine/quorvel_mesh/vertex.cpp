/*
 * Reads, copies and describes typed vertex arrays, and compares, hashes, interns and narrows
 * vertex buffer layouts. Array operations visit whichever vector is held, while the kind beside it
 * selects the vertex format through a table. A layout passed to the interning set is hashed and
 * compared by content, so equal layouts end up as one shared object. From a layout, a pipeline's
 * attribute requests are then resolved by id into a narrower layout, or into an error naming the
 * first attribute it lacks.
 */
#include "quorvel_mesh/vertex.hpp"

#include <cstring>
#include <functional>

#include "quorvel_utils/format.hpp"

namespace quorvel_mesh::vertex {

// The views point at string literals, so they stay valid for the whole program. A value outside
// the listed enumerators falls through the switch and yields "?".
std::string_view vertex_format_name(VertexFormat format) {
  using V = VertexFormat;
  switch (format) {
    case V::Uint8x2: return "Uint8x2";
    case V::Uint8x4: return "Uint8x4";
    case V::Sint8x2: return "Sint8x2";
    case V::Sint8x4: return "Sint8x4";
    case V::Unorm8x2: return "Unorm8x2";
    case V::Unorm8x4: return "Unorm8x4";
    case V::Snorm8x2: return "Snorm8x2";
    case V::Snorm8x4: return "Snorm8x4";
    case V::Uint16x2: return "Uint16x2";
    case V::Uint16x4: return "Uint16x4";
    case V::Sint16x2: return "Sint16x2";
    case V::Sint16x4: return "Sint16x4";
    case V::Unorm16x2: return "Unorm16x2";
    case V::Unorm16x4: return "Unorm16x4";
    case V::Snorm16x2: return "Snorm16x2";
    case V::Snorm16x4: return "Snorm16x4";
    case V::Float16x2: return "Float16x2";
    case V::Float16x4: return "Float16x4";
    case V::Float32: return "Float32";
    case V::Float32x2: return "Float32x2";
    case V::Float32x3: return "Float32x3";
    case V::Float32x4: return "Float32x4";
    case V::Uint32: return "Uint32";
    case V::Uint32x2: return "Uint32x2";
    case V::Uint32x3: return "Uint32x3";
    case V::Uint32x4: return "Uint32x4";
    case V::Sint32: return "Sint32";
    case V::Sint32x2: return "Sint32x2";
    case V::Sint32x3: return "Sint32x3";
    case V::Sint32x4: return "Sint32x4";
    case V::Unorm10_10_10_2: return "Unorm10_10_10_2";
  }
  return "?";
}

std::uint64_t vertex_format_size(VertexFormat format) { return gpu::vertex_format_size(format); }

std::string MeshVertexAttributeId::debug_format() const {
  return "MeshVertexAttributeId(" + std::to_string(value) + ")";
}

namespace {
using K = VertexAttributeValues::Kind;

// Indexed by the numeric value of Kind, so the entries must keep the enum's order: Kind::Float32x3
// is 6 and kFormats[6] is VertexFormat::Float32x3.
constexpr VertexFormat kFormats[] = {
    VertexFormat::Float32,  VertexFormat::Sint32,    VertexFormat::Uint32,    VertexFormat::Float32x2,
    VertexFormat::Sint32x2, VertexFormat::Uint32x2,  VertexFormat::Float32x3, VertexFormat::Sint32x3,
    VertexFormat::Uint32x3, VertexFormat::Float32x4, VertexFormat::Sint32x4,  VertexFormat::Uint32x4,
    VertexFormat::Sint16x2, VertexFormat::Snorm16x2, VertexFormat::Uint16x2,  VertexFormat::Unorm16x2,
    VertexFormat::Sint16x4, VertexFormat::Snorm16x4, VertexFormat::Uint16x4,  VertexFormat::Unorm16x4,
    VertexFormat::Sint8x2,  VertexFormat::Snorm8x2,  VertexFormat::Uint8x2,   VertexFormat::Unorm8x2,
    VertexFormat::Sint8x4,  VertexFormat::Snorm8x4,  VertexFormat::Uint8x4,   VertexFormat::Unorm8x4,
};
// Checks the number of entries, not their order; two swapped entries would still compile. It
// assumes Unorm8x4 stays the last Kind.
static_assert(std::size(kFormats) == static_cast<std::size_t>(K::Unorm8x4) + 1);
}  // namespace

VertexFormat VertexAttributeValues::format() const { return kFormats[static_cast<std::size_t>(kind_)]; }

std::size_t VertexAttributeValues::len() const {
  return std::visit([](const auto& v) { return v.size(); }, storage_);
}

// The span borrows the vector's memory, so resizing through elements_mut() or destroying this
// object invalidates it. Two Float32x3 elements give 24 bytes.
std::span<const std::byte> VertexAttributeValues::get_bytes() const {
  return std::visit([](const auto& v) { return std::as_bytes(std::span(v)); }, storage_);
}

VertexAttributeValues VertexAttributeValues::gather(std::span<const std::size_t> indices) const {
  // Each vector type occurs once in Storage, so returning `picked` selects the same alternative as
  // the source.
  Storage out = std::visit(
      [&](const auto& v) -> Storage {
        std::remove_cvref_t<decltype(v)> picked;
        picked.reserve(indices.size());
        // Indices may repeat or run in any order: {2, 0, 2} gives three elements. An index at or
        // past the end makes at() throw std::out_of_range.
        for (std::size_t i : indices) picked.push_back(v.at(i));
        return picked;
      },
      storage_);
  // The kind has to be carried over, since the vector type alone can't tell Snorm16x2 from
  // Sint16x2.
  return VertexAttributeValues(kind_, std::move(out));
}

std::string VertexAttributeValues::debug_format() const {
  return quorvel_utils::concat(vertex_format_name(format()), "(", len(), " elements)");
}

std::string MissingVertexAttributeError::debug_format() const {
  std::string pipeline = pipeline_type ? "Some(\"" + std::string(*pipeline_type) + "\")" : std::string("None");
  return "MissingVertexAttributeError { pipeline_type: " + pipeline + ", id: " + id.debug_format() + ", name: \"" +
         std::string(name) + "\" }";
}

std::string MissingVertexAttributeError::display_format() const {
  std::string pipeline = pipeline_type ? "Some(\"" + std::string(*pipeline_type) + "\")" : std::string("None");
  return "Mesh is missing requested attribute: " + std::string(name) + " (" + id.debug_format() +
         ", pipeline type: " + pipeline + ")";
}

bool MeshVertexBufferLayout::operator==(const MeshVertexBufferLayout& o) const {
  // Ids are compared in sequence, so the same attributes in another order make a different layout.
  // The size check also keeps the loop below within both attribute arrays.
  if (attribute_ids != o.attribute_ids || layout.array_stride != o.layout.array_stride ||
      layout.step_mode != o.layout.step_mode || layout.attributes.size() != o.layout.attributes.size()) {
    return false;
  }
  for (std::size_t i = 0; i < layout.attributes.size(); ++i) {
    const gpu::VertexAttribute& a = layout.attributes[i];
    const gpu::VertexAttribute& b = o.layout.attributes[i];
    if (a.format != b.format || a.offset != b.offset || a.shader_location != b.shader_location) return false;
  }
  return true;
}

// Mixes the same fields that operator== compares, so equal layouts hash equally, as the interning
// set requires. A field added to one must be considered for the other.
std::size_t MeshVertexBufferLayout::hash() const {
  std::size_t h = 0;
  auto mix = [&h](std::uint64_t v) {
    // The running value feeds into each step, which makes the result depend on the order of the
    // fields and attributes.
    h ^= std::hash<std::uint64_t>{}(v) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  };
  for (MeshVertexAttributeId id : attribute_ids) mix(id.value);
  mix(layout.array_stride);
  mix(static_cast<std::uint64_t>(layout.step_mode));
  for (const gpu::VertexAttribute& a : layout.attributes) {
    mix(static_cast<std::uint64_t>(a.format));
    mix(a.offset);
    mix(a.shader_location);
  }
  return h;
}

bool MeshVertexBufferLayout::contains(MeshVertexAttributeId id) const {
  for (MeshVertexAttributeId a : attribute_ids) {
    if (a == id) return true;
  }
  return false;
}

quorvel_utils::Result<gpu::VertexBufferLayout, MissingVertexAttributeError>
MeshVertexBufferLayout::layout_for_attributes(std::span<const VertexAttributeDescriptor> descriptors) const {
  gpu::VertexBufferLayout out;
  // The full stride is kept even when few attributes are requested, because each vertex still
  // occupies all of its interleaved bytes.
  out.array_stride = layout.array_stride;
  out.step_mode = layout.step_mode;
  out.attributes.reserve(descriptors.size());
  for (const VertexAttributeDescriptor& d : descriptors) {
    std::size_t i = 0;
    while (i < attribute_ids.size() && attribute_ids[i] != d.id) ++i;
    // The first descriptor without a match ends the search. The pipeline type stays empty because
    // this method isn't told which pipeline is asking.
    if (i == attribute_ids.size()) return quorvel_utils::Err(MissingVertexAttributeError{std::nullopt, d.id, d.name});
    const gpu::VertexAttribute& a = layout.attributes[i];
    // Format and offset come from the mesh, the location from the request. If id 2 sits at offset
    // 12 and is requested at location 5, the result has offset 12 and location 5.
    out.attributes.push_back({a.format, a.offset, d.shader_location});
  }
  return out;
}

MeshVertexBufferLayoutRef MeshVertexBufferLayouts::insert(MeshVertexBufferLayout layout) {
  // The set's keys are shared pointers, so the lookup needs one too. If an equal layout is found,
  // this candidate is dropped and the stored pointer returned.
  auto candidate = std::make_shared<const MeshVertexBufferLayout>(std::move(layout));
  auto found = set_.find(candidate);
  if (found != set_.end()) return *found;
  set_.insert(candidate);
  return candidate;
}

}  // namespace quorvel_mesh::vertex
