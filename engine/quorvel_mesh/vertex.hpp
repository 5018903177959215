/*
 * Defines vertex attribute identities, typed value arrays and the buffer layouts that describe how
 * attributes sit in a vertex. An attribute becomes a pipeline request by being given a shader
 * location, and a layout answers such requests by id, taking format and offset from its own
 * records. Value arrays pair a kind with a variant of vectors, since several kinds share one
 * element type. Layouts are interned through a set that hashes and compares what its pointers
 * refer to, so callers can share one immutable object.
 */
#pragma once
// Vertex attributes and their values, and the interleaved vertex buffer layouts derived from
// a mesh's attribute set (interned, so equal layouts are one shared object).
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "gpu/types.hpp"
#include "quorvel_utils/result.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_mesh::vertex {

using gpu::VertexFormat;

// Upper-camel name of a format ("Float32x3"), as messages print it.
std::string_view vertex_format_name(VertexFormat format);
// Bytes of one element of `format`.
std::uint64_t vertex_format_size(VertexFormat format);

// Identifies an attribute by number alone; layout lookups compare this and ignore names. The
// defaulted comparison also provides equality and ordering.
struct MeshVertexAttributeId {
  std::uint64_t value = 0;

  constexpr auto operator<=>(const MeshVertexAttributeId&) const = default;
  // "MeshVertexAttributeId(4)"
  std::string debug_format() const;
};

// One attribute as a pipeline requests it. The id decides the match, while the name only serves
// the error raised when the mesh lacks it.
struct VertexAttributeDescriptor {
  std::uint32_t shader_location = 0;
  MeshVertexAttributeId id;
  // Not owned: the text must outlive the descriptor and an error made from it.
  std::string_view name;
};

struct MeshVertexAttribute {
  std::string_view name;
  MeshVertexAttributeId id;
  VertexFormat format = VertexFormat::Float32;

  // Leaves out the format, because layout_for_attributes() takes it from the mesh's layout. The
  // braces fill the descriptor in its declaration order: location, id, name.
  constexpr VertexAttributeDescriptor at_shader_location(std::uint32_t location) const { return {location, id, name}; }
};

// One growable array per supported vertex format; normalised and integer formats of one width
// share the element type and differ only in `kind`.
class VertexAttributeValues {
 public:
  // The numeric values index the format table behind format(), so adding or moving an enumerator
  // means changing that table in step.
  enum class Kind : std::uint8_t {
    Float32,
    Sint32,
    Uint32,
    Float32x2,
    Sint32x2,
    Uint32x2,
    Float32x3,
    Sint32x3,
    Uint32x3,
    Float32x4,
    Sint32x4,
    Uint32x4,
    Sint16x2,
    Snorm16x2,
    Uint16x2,
    Unorm16x2,
    Sint16x4,
    Snorm16x4,
    Uint16x4,
    Unorm16x4,
    Sint8x2,
    Snorm8x2,
    Uint8x2,
    Unorm8x2,
    Sint8x4,
    Snorm8x4,
    Uint8x4,
    Unorm8x4,
  };

  using Storage = std::variant<std::vector<float>, std::vector<std::int32_t>, std::vector<std::uint32_t>,
                               std::vector<std::array<float, 2>>, std::vector<std::array<std::int32_t, 2>>,
                               std::vector<std::array<std::uint32_t, 2>>, std::vector<std::array<float, 3>>,
                               std::vector<std::array<std::int32_t, 3>>, std::vector<std::array<std::uint32_t, 3>>,
                               std::vector<std::array<float, 4>>, std::vector<std::array<std::int32_t, 4>>,
                               std::vector<std::array<std::uint32_t, 4>>, std::vector<std::array<std::int16_t, 2>>,
                               std::vector<std::array<std::uint16_t, 2>>, std::vector<std::array<std::int16_t, 4>>,
                               std::vector<std::array<std::uint16_t, 4>>, std::vector<std::array<std::int8_t, 2>>,
                               std::vector<std::array<std::uint8_t, 2>>, std::vector<std::array<std::int8_t, 4>>,
                               std::vector<std::array<std::uint8_t, 4>>>;

  // These factories pair each kind with its matching vector type, which the private constructor
  // does not check. The vector is taken by value and moved in, so a caller that passes an rvalue
  // avoids copying the elements.
  static VertexAttributeValues Float32(std::vector<float> v) { return {Kind::Float32, std::move(v)}; }
  static VertexAttributeValues Sint32(std::vector<std::int32_t> v) { return {Kind::Sint32, std::move(v)}; }
  static VertexAttributeValues Uint32(std::vector<std::uint32_t> v) { return {Kind::Uint32, std::move(v)}; }
  static VertexAttributeValues Float32x2(std::vector<std::array<float, 2>> v) {
    return {Kind::Float32x2, std::move(v)};
  }
  static VertexAttributeValues Sint32x2(std::vector<std::array<std::int32_t, 2>> v) {
    return {Kind::Sint32x2, std::move(v)};
  }
  static VertexAttributeValues Uint32x2(std::vector<std::array<std::uint32_t, 2>> v) {
    return {Kind::Uint32x2, std::move(v)};
  }
  static VertexAttributeValues Float32x3(std::vector<std::array<float, 3>> v) {
    return {Kind::Float32x3, std::move(v)};
  }
  static VertexAttributeValues Sint32x3(std::vector<std::array<std::int32_t, 3>> v) {
    return {Kind::Sint32x3, std::move(v)};
  }
  static VertexAttributeValues Uint32x3(std::vector<std::array<std::uint32_t, 3>> v) {
    return {Kind::Uint32x3, std::move(v)};
  }
  static VertexAttributeValues Float32x4(std::vector<std::array<float, 4>> v) {
    return {Kind::Float32x4, std::move(v)};
  }
  static VertexAttributeValues Sint32x4(std::vector<std::array<std::int32_t, 4>> v) {
    return {Kind::Sint32x4, std::move(v)};
  }
  static VertexAttributeValues Uint32x4(std::vector<std::array<std::uint32_t, 4>> v) {
    return {Kind::Uint32x4, std::move(v)};
  }
  static VertexAttributeValues Sint16x2(std::vector<std::array<std::int16_t, 2>> v) {
    return {Kind::Sint16x2, std::move(v)};
  }
  // Takes the same parameter type as Sint16x2, so the compiler can't catch a mix-up between the
  // two; the choice of factory alone sets the kind. The integers are stored as given, without
  // scaling.
  static VertexAttributeValues Snorm16x2(std::vector<std::array<std::int16_t, 2>> v) {
    return {Kind::Snorm16x2, std::move(v)};
  }
  static VertexAttributeValues Uint16x2(std::vector<std::array<std::uint16_t, 2>> v) {
    return {Kind::Uint16x2, std::move(v)};
  }
  static VertexAttributeValues Unorm16x2(std::vector<std::array<std::uint16_t, 2>> v) {
    return {Kind::Unorm16x2, std::move(v)};
  }
  static VertexAttributeValues Sint16x4(std::vector<std::array<std::int16_t, 4>> v) {
    return {Kind::Sint16x4, std::move(v)};
  }
  static VertexAttributeValues Snorm16x4(std::vector<std::array<std::int16_t, 4>> v) {
    return {Kind::Snorm16x4, std::move(v)};
  }
  static VertexAttributeValues Uint16x4(std::vector<std::array<std::uint16_t, 4>> v) {
    return {Kind::Uint16x4, std::move(v)};
  }
  static VertexAttributeValues Unorm16x4(std::vector<std::array<std::uint16_t, 4>> v) {
    return {Kind::Unorm16x4, std::move(v)};
  }
  static VertexAttributeValues Sint8x2(std::vector<std::array<std::int8_t, 2>> v) {
    return {Kind::Sint8x2, std::move(v)};
  }
  static VertexAttributeValues Snorm8x2(std::vector<std::array<std::int8_t, 2>> v) {
    return {Kind::Snorm8x2, std::move(v)};
  }
  static VertexAttributeValues Uint8x2(std::vector<std::array<std::uint8_t, 2>> v) {
    return {Kind::Uint8x2, std::move(v)};
  }
  // The caller supplies already encoded bytes: 255 is stored as 255, and only the kind marks it as
  // normalised rather than a plain Uint8x2 value.
  static VertexAttributeValues Unorm8x2(std::vector<std::array<std::uint8_t, 2>> v) {
    return {Kind::Unorm8x2, std::move(v)};
  }
  static VertexAttributeValues Sint8x4(std::vector<std::array<std::int8_t, 4>> v) {
    return {Kind::Sint8x4, std::move(v)};
  }
  static VertexAttributeValues Snorm8x4(std::vector<std::array<std::int8_t, 4>> v) {
    return {Kind::Snorm8x4, std::move(v)};
  }
  static VertexAttributeValues Uint8x4(std::vector<std::array<std::uint8_t, 4>> v) {
    return {Kind::Uint8x4, std::move(v)};
  }
  static VertexAttributeValues Unorm8x4(std::vector<std::array<std::uint8_t, 4>> v) {
    return {Kind::Unorm8x4, std::move(v)};
  }

  // Needed to tell apart arrays whose elements have the same C++ type, such as Uint8x4 and
  // Unorm8x4.
  Kind kind() const { return kind_; }
  VertexFormat format() const;
  // Element count.
  std::size_t len() const;
  bool is_empty() const { return len() == 0; }
  // The elements tightly packed, native (little-endian) layout.
  std::span<const std::byte> get_bytes() const;

  // The elements when they are of type `Elem` (for example std::array<float, 3>), else null.
  template <class Elem>
  const std::vector<Elem>* elements() const {
    // A non-null result proves the element type but not the kind: std::array<std::int16_t, 2>
    // matches both Sint16x2 and Snorm16x2. An `Elem` that no Storage alternative uses does not
    // compile.
    return std::get_if<std::vector<Elem>>(&storage_);
  }
  // The vector may be edited or resized in place. The kind can't change this way, but resizing can
  // invalidate spans from get_bytes(), and nothing here keeps the length equal to that of other
  // attributes.
  template <class Elem>
  std::vector<Elem>* elements_mut() {
    return std::get_if<std::vector<Elem>>(&storage_);
  }
  const Storage& storage() const { return storage_; }

  // A new array of the same kind whose k-th element is this array's element at indices[k].
  // Every index must be below len().
  VertexAttributeValues gather(std::span<const std::size_t> indices) const;

  // Compares the kind as well as the elements, so Sint16x2 and Snorm16x2 arrays with equal
  // integers differ. Floats compare by value, so an array containing a NaN is unequal even to its
  // own copy.
  bool operator==(const VertexAttributeValues&) const = default;
  std::string debug_format() const;

 private:
  // Callers must pass a storage alternative that fits the kind. Private, so that the factories and
  // gather() remain the places where the two are paired.
  VertexAttributeValues(Kind kind, Storage storage) : kind_(kind), storage_(std::move(storage)) {}

  Kind kind_;
  Storage storage_;
};

// Returned when a requested attribute id is absent from a layout. Both text members are views, so
// whoever keeps the error must keep their text alive too.
struct MissingVertexAttributeError {
  // Empty when the pipeline is not known, and then printed as None; otherwise printed as
  // Some("...").
  std::optional<std::string_view> pipeline_type;
  MeshVertexAttributeId id;
  std::string_view name;

  std::string debug_format() const;
  // "Mesh is missing requested attribute: Vertex_Uv (MeshVertexAttributeId(2), pipeline type: None)"
  std::string display_format() const;
};

// The two members run in parallel: attribute_ids[i] names the attribute described by
// layout.attributes[i]. Lookups find an index in the first and use it in the second without a
// bounds check, so both must have the same length and order.
struct MeshVertexBufferLayout {
  std::vector<MeshVertexAttributeId> attribute_ids;
  gpu::VertexBufferLayout layout;

  bool operator==(const MeshVertexBufferLayout& o) const;
  std::size_t hash() const;

  bool contains(MeshVertexAttributeId id) const;
  // The attributes a pipeline reads, at the locations it names, with this layout's stride.
  quorvel_utils::Result<gpu::VertexBufferLayout, MissingVertexAttributeError> layout_for_attributes(
      std::span<const VertexAttributeDescriptor> descriptors) const;
};

using MeshVertexBufferLayoutRef = std::shared_ptr<const MeshVertexBufferLayout>;

// Every layout ever produced, compared structurally; only grows.
class MeshVertexBufferLayouts {
 public:
  // Takes the layout by value and returns the stored object. References to equal layouts from one
  // set are therefore the same pointer and can be compared as such. There is no locking, so
  // concurrent calls need outside synchronisation.
  MeshVertexBufferLayoutRef insert(MeshVertexBufferLayout layout);
  // Counts distinct layouts, not calls to insert(): inserting the same layout three times adds
  // one.
  std::size_t len() const { return set_.size(); }

 private:
  // Hash and Eq both follow the pointer, since the default ones for shared_ptr would compare
  // addresses and never find an equal layout in a new allocation. Neither accepts a null pointer.
  struct Hash {
    std::size_t operator()(const MeshVertexBufferLayoutRef& l) const { return l->hash(); }
  };
  struct Eq {
    bool operator()(const MeshVertexBufferLayoutRef& a, const MeshVertexBufferLayoutRef& b) const { return *a == *b; }
  };
  // Holds a strong reference to each layout, keeping it alive while the set exists; references
  // already handed out stay valid after that. The pointees are const, so their hashes can't change
  // while stored.
  std::unordered_set<MeshVertexBufferLayoutRef, Hash, Eq> set_;
};

}  // namespace quorvel_mesh::vertex

QUORVEL_TYPE(quorvel_mesh::vertex::MeshVertexAttributeId);
QUORVEL_TYPE(quorvel_mesh::vertex::MeshVertexBufferLayouts);
QUORVEL_TYPE(quorvel_mesh::vertex::MissingVertexAttributeError);
