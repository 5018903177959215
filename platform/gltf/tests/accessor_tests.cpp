/*
 * Packs small glTF buffers by hand, describes them with inline JSON, and compares what the
 * accessor readers return with expected values or errors. Most tests go through load(), which
 * wraps JSON and bytes into a GLB, parses it and loads its buffers; the readers then take the
 * document, the buffers and an accessor index. The byte offsets in each JSON text depend on the
 * order and size of the put() calls above it, so the two must change together. The last test skips
 * load() so that the document and the loaded bytes can disagree.
 */
#include "gltf/accessor.hpp"

#include <gtest/gtest.h>

#include "glb.hpp"
#include "gltf/buffers.hpp"

namespace {

using gltf_test::put;

struct Loaded {
  gltf::Document doc;
  std::vector<gltf::Bytes> buffers;
};

// The first argument is pasted in after the buffers array, so it must be bare JSON members without
// outer braces. The declared byteLength comes from bin.size(), so here it agrees with the bytes
// supplied.
Loaded load(const std::string& views_and_accessors, const std::string& bin) {
  const std::string json = R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":)" + std::to_string(bin.size()) +
                           "}]," + views_and_accessors + "}";
  Loaded l{gltf::parse(gltf_test::make_glb(json, bin)).unwrap(), {}};
  l.buffers = gltf::load_buffers(l.doc, nullptr).unwrap();
  return l;
}

TEST(Accessor, StrideOffsetAndConversions) {
  std::string bin;
  // View 0: interleaved, stride 16: float x,y,z then u8 r,g,b,a normalized.
  for (int i = 0; i < 3; ++i) {
    put<float>(bin, float(i));
    put<float>(bin, float(i) + 0.5f);
    put<float>(bin, -float(i));
    // These four bytes follow 12 bytes of floats, filling the 16-byte stride. 51 is chosen because
    // 51/255 is 0.2, and the last byte varies with i so that reading the wrong element shows up.
    for (std::uint8_t c : {std::uint8_t(0), std::uint8_t(255), std::uint8_t(51), std::uint8_t(i)}) put(bin, c);
  }
  // View 1 at 48: i8 normalized -128, -127, 0, 127; then i16 normalized, u16 indices.
  for (std::int8_t c : {std::int8_t(-128), std::int8_t(-127), std::int8_t(0), std::int8_t(127)}) put(bin, c);
  // Accessor offsets count from the start of their view: these shorts sit at byte 52 of the
  // buffer, which is offset 4 in view 1, and the u16 pair at 56 is offset 8.
  for (std::int16_t c : {std::int16_t(-32768), std::int16_t(32767)}) put(bin, c);
  for (std::uint16_t c : {std::uint16_t(7), std::uint16_t(65535)}) put(bin, c);
  auto l =
      load(R"("bufferViews":[{"buffer":0,"byteLength":48,"byteStride":16},{"buffer":0,"byteOffset":48,"byteLength":12}],
    "accessors":[
      {"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"},
      {"bufferView":0,"byteOffset":12,"componentType":5121,"normalized":true,"count":3,"type":"VEC4"},
      {"bufferView":1,"componentType":5120,"normalized":true,"count":4,"type":"SCALAR"},
      {"bufferView":1,"byteOffset":4,"componentType":5122,"normalized":true,"count":2,"type":"SCALAR"},
      {"bufferView":1,"byteOffset":8,"componentType":5123,"count":2,"type":"SCALAR"},
      {"bufferView":0,"byteOffset":12,"componentType":5121,"count":3,"type":"VEC4"},
      {"componentType":5126,"count":2,"type":"VEC2"}])",
           bin);
  // The comparison is exact, but -0.0f equals 0.0f, so the sign of zero is not checked.
  EXPECT_EQ(gltf::read_f32(l.doc, l.buffers, 0).unwrap(),
            (std::vector<float>{0, 0.5f, -0.0f, 1, 1.5f, -1, 2, 2.5f, -2}));
  EXPECT_EQ(gltf::read_f32(l.doc, l.buffers, 1).unwrap(),
            (std::vector<float>{0, 1, 0.2f, 0, 0, 1, 0.2f, 1 / 255.0f, 0, 1, 0.2f, 2 / 255.0f}));
  // -128/127 would fall below -1, so it is clamped and gives the same result as -127.
  EXPECT_EQ(gltf::read_f32(l.doc, l.buffers, 2).unwrap(), (std::vector<float>{-1, -1, 0, 1}));
  EXPECT_EQ(gltf::read_f32(l.doc, l.buffers, 3).unwrap(), (std::vector<float>{-1, 1}));
  EXPECT_EQ(gltf::read_u32(l.doc, l.buffers, 4).unwrap(), (std::vector<std::uint32_t>{7, 65535}));
  // Accessor 4 is not normalized, so 65535 stays 65535 instead of becoming 1.
  EXPECT_EQ(gltf::read_f32(l.doc, l.buffers, 4).unwrap(), (std::vector<float>{7, 65535}));
  // Same bytes as accessor 1, but without the normalized flag the raw integers come back.
  EXPECT_EQ(gltf::read_u32(l.doc, l.buffers, 5).unwrap(),
            (std::vector<std::uint32_t>{0, 255, 51, 0, 0, 255, 51, 1, 0, 255, 51, 2}));
  // Packed output keeps the component bytes in little-endian order: 7 is 7, 0 and 65535 is 255,
  // 255.
  EXPECT_EQ(gltf::read_packed(l.doc, l.buffers, 4).unwrap(), (std::vector<std::uint8_t>{7, 0, 255, 255}));
  // No buffer view: zeros.
  EXPECT_EQ(gltf::read_f32(l.doc, l.buffers, 6).unwrap(), (std::vector<float>{0, 0, 0, 0}));
  // Float components are not unsigned integers.
  EXPECT_EQ(gltf::read_u32(l.doc, l.buffers, 0).error().kind, gltf::ErrorKind::Access);
  // The document has accessors 0 to 6, so 9 is past the end and must give an error.
  EXPECT_EQ(gltf::read_f32(l.doc, l.buffers, 9).error().kind, gltf::ErrorKind::Access);
}

TEST(Accessor, MatrixColumnsArePadded) {
  std::string bin;
  // MAT2 of bytes: two columns of 2 bytes, each padded to 4.
  for (std::uint8_t c : {1, 2, 0, 0, 3, 4, 0, 0}) put(bin, c);
  // MAT3 of shorts: three columns of 6 bytes, each padded to 8.
  for (int col = 0; col < 3; ++col) {
    // The value encodes its position: 21 is column 2, row 1, so a swapped or shifted read is
    // visible.
    for (int row = 0; row < 3; ++row) put<std::int16_t>(bin, static_cast<std::int16_t>(10 * col + row));
    put<std::int16_t>(bin, 0);
  }
  auto l = load(R"("bufferViews":[{"buffer":0,"byteLength":8},{"buffer":0,"byteOffset":8,"byteLength":24}],
    "accessors":[{"bufferView":0,"componentType":5121,"count":1,"type":"MAT2"},
                 {"bufferView":1,"componentType":5122,"count":1,"type":"MAT3"}])",
                bin);
  // The padding is dropped and the components come out column by column.
  EXPECT_EQ(gltf::read_u32(l.doc, l.buffers, 0).unwrap(), (std::vector<std::uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(gltf::read_f32(l.doc, l.buffers, 1).unwrap(), (std::vector<float>{0, 1, 2, 10, 11, 12, 20, 21, 22}));
  // Three padded columns of 8 bytes make 24; tightly packed shorts would give 18.
  EXPECT_EQ(gltf::element_stride(l.doc.accessors[1]), 24u);
}

TEST(Accessor, SparseSubstitution) {
  std::string bin;
  for (int i = 0; i < 6; ++i) put<float>(bin, float(i));  // base values, 24 bytes
  for (std::uint16_t i : {1, 4}) put(bin, i);             // indices at 24
  for (float v : {10.0f, 40.0f}) put(bin, v);             // values at 28
  for (std::uint16_t i : {4, 1}) put(bin, i);             // decreasing indices at 36
  for (std::uint16_t i : {2, 9}) put(bin, i);             // index out of range at 40
  auto l = load(R"("bufferViews":[{"buffer":0,"byteLength":24},{"buffer":0,"byteOffset":24,"byteLength":4},
                    {"buffer":0,"byteOffset":28,"byteLength":8},{"buffer":0,"byteOffset":36,"byteLength":4},
                    {"buffer":0,"byteOffset":40,"byteLength":4}],
    "accessors":[
      {"bufferView":0,"componentType":5126,"count":6,"type":"SCALAR","sparse":{"count":2,
        "indices":{"bufferView":1,"componentType":5123},"values":{"bufferView":2}}},
      {"componentType":5126,"count":6,"type":"SCALAR","sparse":{"count":2,
        "indices":{"bufferView":1,"componentType":5123},"values":{"bufferView":2}}},
      {"componentType":5126,"count":6,"type":"SCALAR","sparse":{"count":2,
        "indices":{"bufferView":3,"componentType":5123},"values":{"bufferView":2}}},
      {"componentType":5126,"count":6,"type":"SCALAR","sparse":{"count":2,
        "indices":{"bufferView":4,"componentType":5123},"values":{"bufferView":2}}}])",
                bin);
  // Index 1 receives 10 and index 4 receives 40, while the other elements keep their base values.
  EXPECT_EQ(gltf::read_f32(l.doc, l.buffers, 0).unwrap(), (std::vector<float>{0, 10, 2, 3, 40, 5}));
  // Without a base view the substitution is applied over zeros.
  EXPECT_EQ(gltf::read_f32(l.doc, l.buffers, 1).unwrap(), (std::vector<float>{0, 10, 0, 0, 40, 0}));
  // Accessor 2 has indices 4, 1, which are not increasing. Accessor 3 has 2, 9, where 2 is valid
  // but 9 is beyond the count of 6, so checking the first index alone would not catch it.
  for (gltf::Index bad : {2u, 3u}) {
    auto r = gltf::read_f32(l.doc, l.buffers, bad);
    // ASSERT leaves the test here if the read succeeded, since error() below needs a failed
    // result.
    ASSERT_TRUE(r.is_err()) << bad;
    EXPECT_EQ(r.error().kind, gltf::ErrorKind::Access);
    EXPECT_EQ(r.error().path, "/accessors/" + std::to_string(bad) + "/sparse/indices");
  }
}

TEST(Accessor, ReadsNeverPassTheLoadedBytes) {
  // The document claims 64 bytes; the external file delivers only 16 but is long enough for
  // its declared byteLength after editing, so the reader must check what was loaded.
  std::string bin(16, '\1');
  auto doc = gltf::parse(std::string(R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":64,"uri":"b.bin"}],
    "bufferViews":[{"buffer":0,"byteLength":64}],
    "accessors":[{"bufferView":0,"componentType":5126,"count":16,"type":"SCALAR"}]})"))
                 .unwrap();
  // The document is consistent in itself, as 16 floats fill the 64-byte view, but these 16 bytes
  // hold only four of them.
  std::vector<std::vector<std::uint8_t>> short_buffers{std::vector<std::uint8_t>(16, 1)};
  auto r = gltf::read_f32(doc, short_buffers, 0);
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(r.error().path, "/accessors/0/bufferView");
  // With no buffers loaded, even buffer index 0 is out of range.
  std::vector<std::vector<std::uint8_t>> none;
  EXPECT_TRUE(gltf::read_packed(doc, none, 0).is_err());

  // A huge declared accessor over short loaded bytes fails before anything is allocated.
  auto huge = gltf::parse(std::string(R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":1099511627776}],
    "bufferViews":[{"buffer":0,"byteLength":1099511627776}],
    "accessors":[{"bufferView":0,"componentType":5126,"count":274877906944,"type":"SCALAR"}]})"))
                  .unwrap();
  // The huge count times 4 bytes equals the declared byteLength, so the JSON alone shows no
  // conflict and each reader has to compare against the 16 loaded bytes.
  for (auto& r : {gltf::read_f32(huge, short_buffers, 0).is_err(), gltf::read_u32(huge, short_buffers, 0).is_err(),
                  gltf::read_packed(huge, short_buffers, 0).is_err()})
    EXPECT_TRUE(r);
}

}  // namespace
