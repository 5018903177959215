/*
 * Checks how a mesh's separate attribute arrays become one interleaved vertex buffer. The layout
 * is derived first: attributes sorted by id, offsets summed from their sizes, and equal layouts
 * shared through a MeshVertexBufferLayouts store. Pipelines then ask that layout for a subset at
 * shader locations of their choice. The last tests read the packed bytes back at the offsets the
 * layout gives, including attributes of unequal length and a slice that is too small.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "quorvel_mesh/quorvel_mesh.hpp"
#include "quorvel_utils/testing.hpp"

namespace {

using gpu::VertexFormat;
using quorvel_mesh::Mesh;
using quorvel_mesh::MeshVertexBufferLayouts;
using quorvel_mesh::RenderAssetUsages;
using quorvel_mesh::VertexAttributeDescriptor;
using quorvel_mesh::VertexAttributeValues;
using quorvel_utils::testing::ScopedLogCapture;

// A small copy of one layout attribute with an equality operator, so that whole lists can be
// compared in a single check.
struct Attr {
  VertexFormat format;
  std::uint64_t offset;
  std::uint32_t location;
  bool operator==(const Attr&) const = default;
};
std::vector<Attr> attrs(const gpu::VertexBufferLayout& l) {
  std::vector<Attr> out;
  for (const auto& a : l.attributes) out.push_back({a.format, a.offset, a.shader_location});
  return out;
}

// Fills each attribute with n zeroed elements, because a layout depends on formats and ids and not
// on the values.
Mesh mesh_with(std::initializer_list<const quorvel_mesh::MeshVertexAttribute*> list, std::size_t n = 2) {
  Mesh m(gpu::PrimitiveTopology::TriangleList, RenderAssetUsages::all());
  for (const auto* a : list) {
    switch (a->format) {
      case VertexFormat::Float32x2:
        m.insert_attribute(*a, VertexAttributeValues::Float32x2(std::vector<std::array<float, 2>>(n)));
        break;
      case VertexFormat::Float32x3:
        m.insert_attribute(*a, VertexAttributeValues::Float32x3(std::vector<std::array<float, 3>>(n)));
        break;
      case VertexFormat::Float32x4:
        m.insert_attribute(*a, VertexAttributeValues::Float32x4(std::vector<std::array<float, 4>>(n)));
        break;
      case VertexFormat::Uint16x4:
        m.insert_attribute(*a, VertexAttributeValues::Uint16x4(std::vector<std::array<std::uint16_t, 4>>(n)));
        break;
      // A format without a case fails the test but does not stop it; the mesh then simply lacks
      // that attribute.
      default: ADD_FAILURE();
    }
  }
  return m;
}

TEST(VertexLayout, OffsetsLocationsAndStrideFollowTheIdOrder) {
  struct Row {
    Mesh mesh;
    std::vector<std::uint64_t> ids;
    std::vector<Attr> attributes;
    std::uint64_t stride;
  };
  // The first mesh gets its attributes out of order on purpose. Sizes 12, 12, 8 and 16 give the
  // offsets 0, 12, 24 and 32 and the stride 48. Locations count positions in the sorted list and
  // are not ids: the tangent has id 4 but location 3.
  Row rows[] = {
      {mesh_with({&Mesh::ATTRIBUTE_TANGENT, &Mesh::ATTRIBUTE_UV_0, &Mesh::ATTRIBUTE_NORMAL, &Mesh::ATTRIBUTE_POSITION}),
       {0, 1, 2, 4},
       {{VertexFormat::Float32x3, 0, 0},
        {VertexFormat::Float32x3, 12, 1},
        {VertexFormat::Float32x2, 24, 2},
        {VertexFormat::Float32x4, 32, 3}},
       48},
      {mesh_with({&Mesh::ATTRIBUTE_POSITION}), {0}, {{VertexFormat::Float32x3, 0, 0}}, 12},
      {mesh_with({&Mesh::ATTRIBUTE_JOINT_INDEX, &Mesh::ATTRIBUTE_JOINT_WEIGHT}),
       {6, 7},
       {{VertexFormat::Float32x4, 0, 0}, {VertexFormat::Uint16x4, 16, 1}},
       24},
      {mesh_with({}), {}, {}, 0},
  };
  for (const Row& r : rows) {
    // A fresh store for each row, so that no row can be handed a layout made by an earlier one.
    MeshVertexBufferLayouts layouts;
    auto layout = r.mesh.get_mesh_vertex_buffer_layout(layouts);
    std::vector<std::uint64_t> ids;
    for (auto id : layout->attribute_ids) ids.push_back(id.value);
    EXPECT_EQ(ids, r.ids);
    EXPECT_EQ(attrs(layout->layout), r.attributes);
    EXPECT_EQ(layout->layout.array_stride, r.stride);
    EXPECT_EQ(layout->layout.step_mode, gpu::VertexStepMode::Vertex);
  }
}

TEST(VertexLayout, EqualAttributeSetsShareOneInternedLayout) {
  MeshVertexBufferLayouts layouts;
  auto a = mesh_with({&Mesh::ATTRIBUTE_UV_0, &Mesh::ATTRIBUTE_POSITION, &Mesh::ATTRIBUTE_NORMAL})
               .get_mesh_vertex_buffer_layout(layouts);
  // Same attributes in another order, and seven vertices instead of two: neither may affect the
  // layout.
  auto b = mesh_with({&Mesh::ATTRIBUTE_POSITION, &Mesh::ATTRIBUTE_NORMAL, &Mesh::ATTRIBUTE_UV_0}, 7)
               .get_mesh_vertex_buffer_layout(layouts);
  // Equal pointers, not just equal contents: the second request got the stored layout back.
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(layouts.len(), 1u);

  // Colours as float32x3 instead of float32x4: a layout of its own.
  constexpr quorvel_mesh::MeshVertexAttribute rgb{"Vertex_Color", {5}, VertexFormat::Float32x3};
  auto c = mesh_with({&Mesh::ATTRIBUTE_POSITION, &Mesh::ATTRIBUTE_COLOR}).get_mesh_vertex_buffer_layout(layouts);
  auto d = mesh_with({&Mesh::ATTRIBUTE_POSITION, &rgb}).get_mesh_vertex_buffer_layout(layouts);
  EXPECT_NE(c.get(), d.get());
  // The contents differ as well, so the two are not merely separate copies of one layout.
  EXPECT_FALSE(*c == *d);
  // One layout for a and b, one for c and one for d.
  EXPECT_EQ(layouts.len(), 3u);
}

TEST(VertexLayout, PipelinesPickAttributesAtTheirLocationsWithTheFullStride) {
  MeshVertexBufferLayouts layouts;
  auto layout = mesh_with({&Mesh::ATTRIBUTE_POSITION, &Mesh::ATTRIBUTE_NORMAL, &Mesh::ATTRIBUTE_UV_0})
                    .get_mesh_vertex_buffer_layout(layouts);
  // The normal is left out and the order is reversed. The result keeps the order of the request,
  // and each attribute keeps its offset in the full vertex, so the texture coordinate stays at 12
  // + 12 = 24.
  const VertexAttributeDescriptor wanted[] = {Mesh::ATTRIBUTE_UV_0.at_shader_location(2),
                                              Mesh::ATTRIBUTE_POSITION.at_shader_location(0)};
  auto picked = layout->layout_for_attributes(wanted);
  ASSERT_TRUE(picked.is_ok());
  EXPECT_EQ(attrs(picked.value()),
            (std::vector<Attr>{{VertexFormat::Float32x2, 24, 2}, {VertexFormat::Float32x3, 0, 0}}));
  // The stride covers the skipped normal too, 12 + 12 + 8 = 32, since the buffer still contains
  // it.
  EXPECT_EQ(picked.value().array_stride, 32u);

  auto nothing = layout->layout_for_attributes({});
  ASSERT_TRUE(nothing.is_ok());
  EXPECT_TRUE(nothing.value().attributes.empty());
  // Even with nothing requested, stepping to the next vertex takes the full 32 bytes.
  EXPECT_EQ(nothing.value().array_stride, 32u);
}

TEST(VertexLayout, TheFirstMissingAttributeIsReported) {
  MeshVertexBufferLayouts layouts;
  auto layout = mesh_with({&Mesh::ATTRIBUTE_POSITION}).get_mesh_vertex_buffer_layout(layouts);
  // The position is there, while tangent and colour are both missing; the error must name the
  // tangent, which comes first in the list.
  const VertexAttributeDescriptor wanted[] = {Mesh::ATTRIBUTE_POSITION.at_shader_location(0),
                                              Mesh::ATTRIBUTE_TANGENT.at_shader_location(4),
                                              Mesh::ATTRIBUTE_COLOR.at_shader_location(5)};
  auto picked = layout->layout_for_attributes(wanted);
  ASSERT_TRUE(picked.is_err());
  // Taken as a copy, because the pipeline type is changed further down.
  quorvel_mesh::MissingVertexAttributeError e = picked.error();
  EXPECT_EQ(e.id.value, 4u);
  EXPECT_EQ(e.name, "Vertex_Tangent");
  EXPECT_EQ(e.display_format(),
            "Mesh is missing requested attribute: Vertex_Tangent (MeshVertexAttributeId(4), pipeline type: None)");
  EXPECT_EQ(
      e.debug_format(),
      "MissingVertexAttributeError { pipeline_type: None, id: MeshVertexAttributeId(4), name: \"Vertex_Tangent\" }");
  // The lookup leaves this field empty. Once it is set, the message shows Some with the quoted
  // name in place of None.
  e.pipeline_type = "quorvel_pbr::MeshPipeline";
  EXPECT_EQ(e.display_format(),
            "Mesh is missing requested attribute: Vertex_Tangent (MeshVertexAttributeId(4), pipeline type: "
            "Some(\"quorvel_pbr::MeshPipeline\"))");
}

// Copies the bytes out because the offset need not be aligned for T. The caller must keep at +
// sizeof(T) within the buffer; nothing is checked here.
template <class T>
T read(const std::vector<std::byte>& bytes, std::size_t at) {
  T v;
  std::memcpy(&v, bytes.data() + at, sizeof v);
  return v;
}

TEST(VertexLayout, PackedBytesInterleaveTheAttributesAsTheLayoutSays) {
  Mesh m(gpu::PrimitiveTopology::TriangleList, RenderAssetUsages::all());
  // The joint indices go in first but have the highest id of the three, so they end up last in
  // each vertex: position at 0, texture coordinate at 12, joints at 20.
  m.insert_attribute(Mesh::ATTRIBUTE_JOINT_INDEX, VertexAttributeValues::Uint16x4({{1, 2, 3, 4}, {5, 6, 7, 8}}));
  m.insert_attribute(Mesh::ATTRIBUTE_POSITION, VertexAttributeValues::Float32x3({{1, 2, 3}, {4, 5, 6}}));
  m.insert_attribute(Mesh::ATTRIBUTE_UV_0, VertexAttributeValues::Float32x2({{0.5f, 0.25f}, {0.75f, 1}}));
  std::vector<std::byte> bytes = m.create_packed_vertex_buffer_data();
  ASSERT_EQ(bytes.size(), 2u * 28u);  // 12 + 8 + 8 per vertex
  for (std::size_t v = 0; v < 2; ++v) {
    const std::size_t base = v * 28;
    EXPECT_EQ(read<float>(bytes, base + 0), 1.0f + 3 * v);
    // Offset 8 is the third float of the position: 3 for the first vertex and 6 for the second.
    EXPECT_EQ(read<float>(bytes, base + 8), 3.0f + 3 * v);
    EXPECT_EQ(read<float>(bytes, base + 12), v ? 0.75f : 0.5f);
    EXPECT_EQ(read<float>(bytes, base + 16), v ? 1.0f : 0.25f);
    EXPECT_EQ(read<std::uint16_t>(bytes, base + 20), 1 + 4 * v);
    // The fourth 16-bit joint index starts at 20 + 3 × 2 = 26 and reads 4, then 8.
    EXPECT_EQ(read<std::uint16_t>(bytes, base + 26), 4 + 4 * v);
  }
}

TEST(VertexLayout, PackingUsesTheSmallestCountAndLeavesTheRestAlone) {
  Mesh m(gpu::PrimitiveTopology::TriangleList, RenderAssetUsages::all());
  m.insert_attribute(Mesh::ATTRIBUTE_POSITION, VertexAttributeValues::Float32x3({{1, 1, 1}, {2, 2, 2}, {3, 3, 3}}));
  m.insert_attribute(Mesh::ATTRIBUTE_UV_0, VertexAttributeValues::Float32x2({{9, 9}, {8, 8}}));
  ScopedLogCapture capture;
  // Room for three vertices of 12 + 8 = 20 bytes, prefilled with a marker byte so that untouched
  // bytes can be told from written ones.
  std::vector<std::byte> bytes(3 * 20, std::byte{0xAB});
  m.write_packed_vertex_buffer_data(bytes);
  // The unequal lengths, 3 positions against 2 texture coordinates, are reported by one log
  // message and not by a failure.
  EXPECT_EQ(capture->messages().size(), 1u);
  EXPECT_EQ(read<float>(bytes, 20), 2.0f);
  // The second vertex starts at 20, so its texture coordinate is at 20 + 12 = 32.
  EXPECT_EQ(read<float>(bytes, 32), 8.0f);
  // Two vertices take 40 bytes; from there on the marker must have survived.
  for (std::size_t i = 40; i < bytes.size(); ++i) EXPECT_EQ(bytes[i], std::byte{0xAB}) << i;
}

TEST(VertexLayout, AShortSliceStopsTheProgram) {
  Mesh m(gpu::PrimitiveTopology::TriangleList, RenderAssetUsages::all());
  m.insert_attribute(Mesh::ATTRIBUTE_POSITION, VertexAttributeValues::Float32x3({{1, 1, 1}, {2, 2, 2}}));
  // Two positions need 2 × 12 = 24 bytes, so the slice is one byte short.
  std::vector<std::byte> bytes(23);
  EXPECT_TRUE(quorvel_utils::testing::expect_panic([&] { m.write_packed_vertex_buffer_data(bytes); },
                                                   "assertion failed: packed vertex data fits the given slice"));
}

}  // namespace
