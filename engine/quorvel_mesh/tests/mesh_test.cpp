/*
 * Checks the CPU-side mesh through its public calls: attribute storage and formats, vertex
 * counting, indices, vertex duplication, flat normals and morph-target data. Each test builds its
 * own small mesh, mostly from generated points whose values reveal their index, and compares
 * results exactly. Calls that must stop the program run inside expect_panic, which is given the
 * expected message. Warnings are read through a log capture that has to be alive when the tested
 * call runs. The message texts are therefore part of what is pinned here, and rewording one means
 * changing its test.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "quorvel_asset/assets.hpp"
#include "quorvel_mesh/quorvel_mesh.hpp"
#include "quorvel_utils/testing.hpp"

namespace {

using quorvel_mesh::Indices;
using quorvel_mesh::Mesh;
using quorvel_mesh::RenderAssetUsages;
using quorvel_mesh::VertexAttributeValues;
using quorvel_utils::testing::expect_panic;
using quorvel_utils::testing::ScopedLogCapture;
using P3 = std::vector<std::array<float, 3>>;
using P2 = std::vector<std::array<float, 2>>;

// An empty mesh; tests add just the attributes they need, so what is absent matters as much as
// what is present.
Mesh triangle_list() { return Mesh(gpu::PrimitiveTopology::TriangleList, RenderAssetUsages::all()); }

// Point i is (i, 2i, 3i), so a value tells which vertex it came from after reordering. The points
// lie on one line, which makes them unsuitable for checking normals.
P3 points3(std::size_t n) {
  P3 out;
  for (std::size_t i = 0; i < n; ++i) out.push_back({float(i), float(i) * 2, float(i) * 3});
  return out;
}
P2 points2(std::size_t n) {
  P2 out;
  for (std::size_t i = 0; i < n; ++i) out.push_back({float(i), -float(i)});
  return out;
}

// Keeps the order in which the mesh iterates its attributes; sorting here would defeat the
// ordering test.
std::vector<std::uint64_t> ids_of(const Mesh& m) {
  std::vector<std::uint64_t> out;
  for (const auto& [id, data] : m.attributes()) out.push_back(id.value);
  return out;
}

// The ids are pinned as well as the names because attributes are iterated in id order, so a
// changed id would also change which attribute comes first.
TEST(Mesh, BuiltInAttributesHaveTheirIdsNamesAndFormats) {
  struct Row {
    const quorvel_mesh::MeshVertexAttribute& attribute;
    std::string_view name;
    std::uint64_t id;
    std::string_view format;
    std::uint64_t size;
  };
  const Row rows[] = {
      {Mesh::ATTRIBUTE_POSITION, "Vertex_Position", 0, "Float32x3", 12},
      {Mesh::ATTRIBUTE_NORMAL, "Vertex_Normal", 1, "Float32x3", 12},
      {Mesh::ATTRIBUTE_UV_0, "Vertex_Uv", 2, "Float32x2", 8},
      {Mesh::ATTRIBUTE_UV_1, "Vertex_Uv_1", 3, "Float32x2", 8},
      {Mesh::ATTRIBUTE_TANGENT, "Vertex_Tangent", 4, "Float32x4", 16},
      {Mesh::ATTRIBUTE_COLOR, "Vertex_Color", 5, "Float32x4", 16},
      {Mesh::ATTRIBUTE_JOINT_WEIGHT, "Vertex_JointWeight", 6, "Float32x4", 16},
      {Mesh::ATTRIBUTE_JOINT_INDEX, "Vertex_JointIndex", 7, "Uint16x4", 8},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.attribute.name, r.name);
    EXPECT_EQ(r.attribute.id.value, r.id) << r.name;
    EXPECT_EQ(quorvel_mesh::vertex::vertex_format_name(r.attribute.format), r.format) << r.name;
    EXPECT_EQ(quorvel_mesh::vertex::vertex_format_size(r.attribute.format), r.size) << r.name;
  }
  EXPECT_EQ(Mesh::ATTRIBUTE_TANGENT.id.debug_format(), "MeshVertexAttributeId(4)");
}

// The byte count is the length times the format's size with no padding: three Uint8x2 elements
// take 3 × 2 = 6 bytes. An empty array still reports its kind and format.
TEST(Mesh, ValueArraysReportFormatLengthAndBytes) {
  using K = VertexAttributeValues::Kind;
  struct Row {
    VertexAttributeValues values;
    K kind;
    std::string_view format;
    std::size_t len;
    std::size_t bytes;
  };
  const Row rows[] = {
      {VertexAttributeValues::Float32({1, 2, 3}), K::Float32, "Float32", 3, 12},
      {VertexAttributeValues::Sint32({1}), K::Sint32, "Sint32", 1, 4},
      {VertexAttributeValues::Uint32x3({{1, 2, 3}}), K::Uint32x3, "Uint32x3", 1, 12},
      {VertexAttributeValues::Float32x4({{1, 2, 3, 4}, {5, 6, 7, 8}}), K::Float32x4, "Float32x4", 2, 32},
      {VertexAttributeValues::Snorm16x2({{1, 2}}), K::Snorm16x2, "Snorm16x2", 1, 4},
      {VertexAttributeValues::Sint16x2({{1, 2}}), K::Sint16x2, "Sint16x2", 1, 4},
      {VertexAttributeValues::Unorm16x4({{1, 2, 3, 4}}), K::Unorm16x4, "Unorm16x4", 1, 8},
      {VertexAttributeValues::Uint8x2({{1, 2}, {3, 4}, {5, 6}}), K::Uint8x2, "Uint8x2", 3, 6},
      {VertexAttributeValues::Unorm8x4({{1, 2, 3, 4}}), K::Unorm8x4, "Unorm8x4", 1, 4},
      {VertexAttributeValues::Snorm8x4({}), K::Snorm8x4, "Snorm8x4", 0, 0},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.values.kind(), r.kind) << r.format;
    EXPECT_EQ(quorvel_mesh::vertex::vertex_format_name(r.values.format()), r.format);
    EXPECT_EQ(r.values.len(), r.len) << r.format;
    EXPECT_EQ(r.values.get_bytes().size(), r.bytes) << r.format;
  }
  // Same element type, different formats.
  EXPECT_NE(VertexAttributeValues::Snorm16x2({{1, 2}}), VertexAttributeValues::Sint16x2({{1, 2}}));
  // Tag order of the variants.
  EXPECT_EQ(static_cast<int>(K::Float32x3), 6);
  // A kind added or moved ahead of these shifts their numbers and fails here.
  EXPECT_EQ(static_cast<int>(K::Sint16x2), 12);
  EXPECT_EQ(static_cast<int>(K::Unorm8x4), 27);
}

// Normal (1) goes in before position (0), so insertion order would give 1, 0, 2 instead of the
// expected 0, 1, 2.
TEST(Mesh, AttributesAreKeptInIdOrderWhateverTheInsertionOrder) {
  Mesh a = triangle_list();
  a.insert_attribute(Mesh::ATTRIBUTE_NORMAL, VertexAttributeValues::Float32x3(points3(3)));
  a.insert_attribute(Mesh::ATTRIBUTE_POSITION, VertexAttributeValues::Float32x3(points3(3)));
  a.insert_attribute(Mesh::ATTRIBUTE_UV_0, VertexAttributeValues::Float32x2(points2(3)));
  EXPECT_EQ(ids_of(a), (std::vector<std::uint64_t>{0, 1, 2}));
  EXPECT_EQ(a.attributes().begin()->second.attribute.name, "Vertex_Position");
}

// The lengths 3 and 5 tell the two insertions apart: one attribute of length 5 must be left.
// Removal hands the values back, and a second removal returns nothing instead of stopping the
// program.
TEST(Mesh, InsertingAnAttributeTwiceReplacesItAndRemovingTakesItOut) {
  Mesh m = triangle_list();
  m.insert_attribute(Mesh::ATTRIBUTE_POSITION, VertexAttributeValues::Float32x3(points3(3)));
  m.insert_attribute(Mesh::ATTRIBUTE_POSITION, VertexAttributeValues::Float32x3(points3(5)));
  EXPECT_EQ(m.attributes().size(), 1u);
  EXPECT_EQ(m.attribute(Mesh::ATTRIBUTE_POSITION)->len(), 5u);

  std::optional<VertexAttributeValues> removed = m.remove_attribute(Mesh::ATTRIBUTE_POSITION.id);
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(removed->len(), 5u);
  EXPECT_EQ(m.attribute(Mesh::ATTRIBUTE_POSITION), nullptr);
  EXPECT_FALSE(m.contains_attribute(Mesh::ATTRIBUTE_POSITION.id));
  EXPECT_FALSE(m.remove_attribute(Mesh::ATTRIBUTE_POSITION.id).has_value());
}

// The second case shows that the format itself is compared, not its size: Unorm16x4 and Uint16x4
// both take 8 bytes per vertex.
TEST(Mesh, AnAttributeOfTheWrongFormatStopsTheProgram) {
  EXPECT_TRUE(expect_panic(
      [] {
        Mesh m = triangle_list();
        m.insert_attribute(Mesh::ATTRIBUTE_POSITION, VertexAttributeValues::Float32x2(points2(3)));
      },
      "Failed to insert attribute. Invalid attribute format for Vertex_Position. Given format is Float32x2 but "
      "expected Float32x3"));
  EXPECT_TRUE(expect_panic(
      [] {
        Mesh m = triangle_list();
        m.insert_attribute(Mesh::ATTRIBUTE_JOINT_INDEX, VertexAttributeValues::Unorm16x4({{1, 2, 3, 4}}));
      },
      "Failed to insert attribute. Invalid attribute format for Vertex_JointIndex. Given format is Unorm16x4 but "
      "expected Uint16x4"));
}

// Attributes are visited in id order, and each is compared with the smallest count so far, not
// with the first. For 5, 3, 5 the normals warn against 5 and lower the minimum to 3, then the
// texture coordinates warn against 3. For 3, 5, 3 only the normals warn.
TEST(Mesh, VertexCountIsTheRunningMinimumAndWarnsPerDifferingAttribute) {
  struct Row {
    std::size_t positions, normals, uvs;
    std::size_t count;
    std::vector<std::string> warnings;
  };
  const std::string tail = " in this mesh, all attributes will be truncated to match the smallest.";
  const Row rows[] = {
      {4, 4, 3, 3, {"Vertex_Uv has a different vertex count (3) than other attributes (4)" + tail}},
      {5,
       3,
       5,
       3,
       {"Vertex_Normal has a different vertex count (3) than other attributes (5)" + tail,
        "Vertex_Uv has a different vertex count (5) than other attributes (3)" + tail}},
      {3, 5, 3, 3, {"Vertex_Normal has a different vertex count (5) than other attributes (3)" + tail}},
      {6, 6, 6, 6, {}},
  };
  for (const Row& r : rows) {
    Mesh m = triangle_list();
    m.insert_attribute(Mesh::ATTRIBUTE_POSITION, VertexAttributeValues::Float32x3(points3(r.positions)));
    m.insert_attribute(Mesh::ATTRIBUTE_NORMAL, VertexAttributeValues::Float32x3(points3(r.normals)));
    m.insert_attribute(Mesh::ATTRIBUTE_UV_0, VertexAttributeValues::Float32x2(points2(r.uvs)));
    // Starts after the insertions and is renewed for each row, so it holds what count_vertices
    // logs for that row alone.
    ScopedLogCapture capture;
    EXPECT_EQ(m.count_vertices(), r.count);
    EXPECT_EQ(capture->messages(), r.warnings);
    for (const auto& rec : capture->records()) {
      EXPECT_EQ(rec.target, "quorvel_mesh::mesh");
      EXPECT_EQ(rec.level, quorvel_utils::log::Level::Warn);
    }
  }
}

// An empty mesh is a valid state: the count, vertex size and packed data are all zero or empty,
// without a warning.
TEST(Mesh, AMeshWithoutAttributesHasNoVerticesAndSaysNothing) {
  Mesh m = triangle_list();
  ScopedLogCapture capture;
  EXPECT_EQ(m.count_vertices(), 0u);
  EXPECT_EQ(m.get_vertex_size(), 0u);
  EXPECT_TRUE(m.create_packed_vertex_buffer_data().empty());
  EXPECT_TRUE(capture->messages().empty());
}

// 12 + 12 + 8 = 32 bytes, then 8 more for the joint indices make 40; nothing is added for
// alignment.
TEST(Mesh, VertexSizeIsTheSumOfTheFormatSizes) {
  Mesh m = triangle_list();
  m.insert_attribute(Mesh::ATTRIBUTE_POSITION, VertexAttributeValues::Float32x3(points3(1)));
  m.insert_attribute(Mesh::ATTRIBUTE_NORMAL, VertexAttributeValues::Float32x3(points3(1)));
  m.insert_attribute(Mesh::ATTRIBUTE_UV_0, VertexAttributeValues::Float32x2(points2(1)));
  EXPECT_EQ(m.get_vertex_size(), 32u);
  m.insert_attribute(Mesh::ATTRIBUTE_JOINT_INDEX, VertexAttributeValues::Uint16x4({{0, 1, 2, 3}}));
  EXPECT_EQ(m.get_vertex_size(), 40u);
}

// 65535 is the largest value 16 bits can hold, and 70000 needs the wider form, so each list
// exercises its own width.
TEST(Mesh, IndicesOfBothWidths) {
  Indices narrow = Indices::U16({0, 1, 2, 65535});
  Indices wide = Indices::U32({0, 70000, 2});
  EXPECT_TRUE(narrow.is_u16());
  EXPECT_TRUE(wide.is_u32());
  EXPECT_EQ(narrow.len(), 4u);
  EXPECT_EQ(narrow.to_vec(), (std::vector<std::size_t>{0, 1, 2, 65535}));
  EXPECT_EQ(wide.get(1), 70000u);
  EXPECT_EQ(narrow.element_size(), 2u);
  EXPECT_EQ(wide.element_size(), 4u);
  EXPECT_EQ(narrow.index_format(), gpu::IndexFormat::Uint16);
  EXPECT_EQ(wide.index_format(), gpu::IndexFormat::Uint32);
  // Copied into a vector because std::span has no equality operator.
  const std::vector<std::byte> narrow_bytes(narrow.get_bytes().begin(), narrow.get_bytes().end());
  EXPECT_EQ(narrow_bytes, (std::vector<std::byte>{std::byte{0}, std::byte{0}, std::byte{1}, std::byte{0}, std::byte{2},
                                                  std::byte{0}, std::byte{0xff}, std::byte{0xff}}));
  // Four bytes per index put the second one, 70000, at bytes 4 to 7.
  const auto wide_bytes = wide.get_bytes();
  ASSERT_EQ(wide_bytes.size(), 12u);
  EXPECT_EQ(wide_bytes[4], std::byte{0x70});  // 70000 = 0x00011170, little-endian
  EXPECT_EQ(wide_bytes[5], std::byte{0x11});
  EXPECT_EQ(wide_bytes[6], std::byte{0x01});

  Mesh m = triangle_list();
  EXPECT_FALSE(m.get_index_buffer_bytes().has_value());
  m.insert_indices(Indices::U16({0, 1, 2}));
  // A second insertion replaces the first list, width included, so the buffer is 3 × 4 = 12 bytes
  // and not 6.
  m.insert_indices(Indices::U32({2, 1, 0}));
  ASSERT_TRUE(m.indices().has_value());
  EXPECT_TRUE(m.indices()->is_u32());
  EXPECT_EQ(m.get_index_buffer_bytes()->size(), 12u);
  EXPECT_EQ(m.remove_indices(), Indices::U32({2, 1, 0}));
  EXPECT_FALSE(m.indices().has_value());
}

// Four vertices and six indices become six vertices in index order, with vertices 0 and 2 stored
// twice. The index list must be gone afterwards, since its numbers would no longer refer to the
// same vertices.
TEST(Mesh, DuplicatingVerticesLaysEveryAttributeOutAlongTheIndices) {
  Mesh m =
      std::move(triangle_list()
                    .with_inserted_attribute(Mesh::ATTRIBUTE_POSITION, VertexAttributeValues::Float32x3(points3(4)))
                    .with_inserted_attribute(Mesh::ATTRIBUTE_UV_0, VertexAttributeValues::Float32x2(points2(4)))
                    .with_inserted_indices(Indices::U16({0, 1, 2, 2, 3, 0})));
  m.duplicate_vertices();
  EXPECT_FALSE(m.indices().has_value());
  const auto* p = m.attribute(Mesh::ATTRIBUTE_POSITION)->elements<std::array<float, 3>>();
  const auto* uv = m.attribute(Mesh::ATTRIBUTE_UV_0)->elements<std::array<float, 2>>();
  // The sizes are asserted first because the loop below reads six elements from both arrays.
  ASSERT_EQ(p->size(), 6u);
  ASSERT_EQ(uv->size(), 6u);
  const P3 all = points3(4);
  const P2 all_uv = points2(4);
  const std::size_t order[] = {0, 1, 2, 2, 3, 0};
  for (std::size_t k = 0; k < 6; ++k) {
    EXPECT_EQ((*p)[k], all[order[k]]);
    EXPECT_EQ((*uv)[k], all_uv[order[k]]);
  }

  // Without indices there is nothing to lay out, so the four vertices stay as they were.
  Mesh plain = triangle_list();
  plain.insert_attribute(Mesh::ATTRIBUTE_POSITION, VertexAttributeValues::Float32x3(points3(4)));
  plain.duplicate_vertices();
  EXPECT_EQ(plain.attribute(Mesh::ATTRIBUTE_POSITION)->len(), 4u);
}

// With three elements the valid indices are 0 to 2, so 3 is the first one past the end. The mesh
// must keep its indices and positions after the stop, which requires that nothing is replaced
// before the bad index is found.
TEST(Mesh, DuplicatingVerticesWithAnIndexPastTheEndStopsAndLeavesTheMesh) {
  Mesh m = triangle_list();
  m.insert_attribute(Mesh::ATTRIBUTE_POSITION, VertexAttributeValues::Float32x3(points3(3)));
  m.insert_indices(Indices::U32({0, 1, 3}));
  EXPECT_TRUE(expect_panic([&] { m.duplicate_vertices(); },
                           "Index 3 is out of range for attribute Vertex_Position with 3 elements"));
  EXPECT_TRUE(m.indices().has_value());
  EXPECT_EQ(m.attribute(Mesh::ATTRIBUTE_POSITION)->len(), 3u);
}

// Seven positions make two whole triangles, and the seventh gets no normal. The first has edges
// (1,0,0) and (0,1,0), whose cross product is (0,0,1); the second has (0,0,1) and (1,0,0), which
// give (0,1,0).
TEST(Mesh, FlatNormalsAreOnePerCornerOfEveryWholeTriangle) {
  P3 positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {5, 5, 5}};
  Mesh m = triangle_list();
  m.insert_attribute(Mesh::ATTRIBUTE_POSITION, VertexAttributeValues::Float32x3(positions));
  m.compute_flat_normals();
  const auto* n = m.attribute(Mesh::ATTRIBUTE_NORMAL)->elements<std::array<float, 3>>();
  ASSERT_EQ(n->size(), 6u);
  for (int k = 0; k < 3; ++k) EXPECT_EQ((*n)[k], (std::array<float, 3>{0, 0, 1}));
  for (int k = 3; k < 6; ++k) EXPECT_EQ((*n)[k], (std::array<float, 3>{0, 1, 0}));
  ScopedLogCapture capture;
  // Seven positions and six normals now differ, so the count is the smaller number.
  EXPECT_EQ(m.count_vertices(), 6u);

  Mesh flat = triangle_list();
  // Three equal points have edges of length zero and so no direction; the test pins that the
  // result is not finite, not that some fallback normal appears.
  flat.insert_attribute(Mesh::ATTRIBUTE_POSITION, VertexAttributeValues::Float32x3({{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}));
  flat.compute_flat_normals();
  const auto& degenerate = flat.attribute(Mesh::ATTRIBUTE_NORMAL)->elements<std::array<float, 3>>()->front();
  EXPECT_FALSE(std::isfinite(degenerate[0]));
}

// Covers four preconditions in turn: no indices, a triangle list, positions present, and positions
// stored as three floats. Each mesh breaks one of them, so the message shows which check fired.
TEST(Mesh, FlatNormalsRefuseWhatTheyCannotWorkOn) {
  EXPECT_TRUE(expect_panic(
      [] {
        Mesh m = triangle_list();
        m.insert_attribute(Mesh::ATTRIBUTE_POSITION, VertexAttributeValues::Float32x3(points3(3)));
        m.insert_indices(Indices::U16({0, 1, 2}));
        m.compute_flat_normals();
      },
      "`compute_flat_normals` can't work on indexed geometry. Consider calling either "
      "`Mesh::compute_smooth_normals` or `Mesh::duplicate_vertices` followed by `Mesh::compute_flat_normals`."));
  EXPECT_TRUE(expect_panic(
      [] {
        Mesh m(gpu::PrimitiveTopology::TriangleStrip, RenderAssetUsages::all());
        m.insert_attribute(Mesh::ATTRIBUTE_POSITION, VertexAttributeValues::Float32x3(points3(3)));
        m.compute_flat_normals();
      },
      "`compute_flat_normals` can only work on `TriangleList`s"));
  EXPECT_TRUE(expect_panic([] { triangle_list().compute_flat_normals(); },
                           "`compute_flat_normals` needs `Mesh::ATTRIBUTE_POSITION` vertex attributes"));
  EXPECT_TRUE(expect_panic(
      [] {
        // A custom attribute under the position id with another format.
        constexpr quorvel_mesh::MeshVertexAttribute odd{"Odd_Position", {0}, gpu::VertexFormat::Float32x4};
        Mesh m = triangle_list();
        // Insertion accepts this because the values match the format that `odd` declares. The
        // mismatch shows only when the normals look up the position id and find four floats.
        m.insert_attribute(odd, VertexAttributeValues::Float32x4({{0, 0, 0, 1}}));
        m.compute_flat_normals();
      },
      "`Mesh::ATTRIBUTE_POSITION` vertex attributes should be of type `float3`"));
}

// Names that were never set are reported as absent, not as an empty list. The two usage flags are
// bits 1 and 2, so both together are 3, and contains needs every bit of its argument: 2 & 1 is 0,
// hence false.
TEST(Mesh, MorphTargetNamesAndUsage) {
  Mesh m(gpu::PrimitiveTopology::TriangleList, RenderAssetUsages::RENDER_WORLD);
  EXPECT_EQ(m.asset_usage, RenderAssetUsages::RENDER_WORLD);
  EXPECT_FALSE(m.morph_target_names().has_value());
  m.set_morph_target_names({"smile", "blink"});
  EXPECT_EQ(*m.morph_target_names(), (std::vector<std::string>{"smile", "blink"}));
  EXPECT_EQ(RenderAssetUsages::all().bits, 3);
  EXPECT_TRUE(RenderAssetUsages::all().contains(RenderAssetUsages::MAIN_WORLD));
  EXPECT_FALSE(RenderAssetUsages::RENDER_WORLD.contains(RenderAssetUsages::MAIN_WORLD));
}

}  // namespace

namespace {
// Uses the handle's reference count to show that meshes share the image instead of copying it: the
// mesh adds one reference, its copy a second, and destroying the copy takes that one back.
TEST(Mesh, MorphTargetsAreAnImageHandleSharedByCopies) {
  using quorvel_image::image::Image;
  Mesh mesh(gpu::PrimitiveTopology::TriangleList, RenderAssetUsages::all());
  EXPECT_FALSE(mesh.morph_targets().has_value());
  EXPECT_FALSE(mesh.morph_target_names().has_value());

  quorvel_asset::Assets<Image> images;
  // The image's content plays no part here, so an empty target list is enough to obtain a handle.
  auto handle = images.add(quorvel_mesh::MorphTargetImage::create({}, 4, RenderAssetUsages::all()).unwrap().image);
  // Later counts are relative to this one, so references held elsewhere, such as by the asset
  // store, do not affect the result.
  const long before = handle.strong_ref().use_count();
  Mesh morphed = std::move(mesh).with_morph_targets(handle);
  morphed.set_morph_target_names({"smile", "blink"});
  ASSERT_TRUE(morphed.morph_targets().has_value());
  EXPECT_EQ(morphed.morph_targets()->id(), handle.id());
  {
    // The inner block ends the copy's life before the last count is taken.
    Mesh copy = morphed;
    EXPECT_EQ(handle.strong_ref().use_count(), before + 2);
    EXPECT_EQ(copy.morph_target_names()->size(), 2u);
  }
  EXPECT_EQ(handle.strong_ref().use_count(), before + 1);
}
}  // namespace
