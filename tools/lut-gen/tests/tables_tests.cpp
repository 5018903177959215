/*
 * Checks the generated files from the outside, against one table of expected properties. The first
 * test reads the KTX2 container fields, the second passes the same bytes through the engine's
 * image loader, and the third compares two runs. Each test generates the tables afresh, and the
 * first two look files up by path, so they do not depend on the order of the output.
 */
#include "tables.hpp"

#include <gtest/gtest.h>

#include <string>

#include "ktx2/reader.hpp"
#include "quorvel_image/ktx2.hpp"

namespace {

// One file's expected header fields, with the format and dimension the engine should derive from
// them. A depth of 0 marks a 2D image, and level_bytes is the size before compression.
struct Expected {
  const char* file;
  std::uint32_t vk_format, type_size, width, height, depth;
  gpu::TextureFormat format;
  gpu::TextureDimension dimension;
  std::uint64_t level_bytes;
  bool writer_metadata;
};

// level_bytes is texel count times texel size, for example 32 * 32 * 32 * 8 = 262144 for agx and
// 48 * 48 * 48 * 4 = 442368 for tony_mc_mapface.
const Expected kExpected[] = {
    {"tonemapping/luts/agx.ktx2", 97, 2, 32, 32, 32, gpu::TextureFormat::Rgba16Float, gpu::TextureDimension::D3, 262144,
     false},
    {"tonemapping/luts/blender_filmic.ktx2", 97, 2, 64, 64, 64, gpu::TextureFormat::Rgba16Float,
     gpu::TextureDimension::D3, 2097152, false},
    {"tonemapping/luts/tony_mc_mapface.ktx2", 123, 4, 48, 48, 48, gpu::TextureFormat::Rgb9e5Ufloat,
     gpu::TextureDimension::D3, 442368, false},
    {"smaa/SMAAAreaLUT.ktx2", 16, 1, 160, 560, 0, gpu::TextureFormat::Rg8Unorm, gpu::TextureDimension::D2, 179200,
     true},
    {"smaa/SMAASearchLUT.ktx2", 9, 1, 64, 16, 0, gpu::TextureFormat::R8Unorm, gpu::TextureDimension::D2, 1024, true},
};

// Needs the exact path and returns null if there is none. The pointer refers into files, so that
// vector must outlive it.
const lut_gen::TableFile* find(const std::vector<lut_gen::TableFile>& files, const std::string& file) {
  for (const auto& f : files) {
    if (f.path == "engine/quorvel_core_pipeline/" + file) return &f;
  }
  return nullptr;
}

TEST(LutTables, ContainersHoldTheDocumentedHeaders) {
  const auto files = lut_gen::generate_tables().unwrap();
  // With the lookups below, equal counts also rule out an extra file.
  ASSERT_EQ(files.size(), std::size(kExpected));
  for (const Expected& e : kExpected) {
    SCOPED_TRACE(e.file);
    const lut_gen::TableFile* f = find(files, e.file);
    ASSERT_NE(f, nullptr);
    auto opened = ktx2::Reader::open(f->bytes);
    ASSERT_TRUE(opened.is_ok()) << opened.error().display_format();
    const ktx2::Header& h = opened.value().header();
    EXPECT_EQ(h.vk_format, e.vk_format);
    EXPECT_EQ(h.type_size, e.type_size);
    EXPECT_EQ(h.pixel_width, e.width);
    EXPECT_EQ(h.pixel_height, e.height);
    EXPECT_EQ(h.pixel_depth, e.depth);
    EXPECT_EQ(h.layer_count, 0u);
    EXPECT_EQ(h.face_count, 1u);
    EXPECT_EQ(h.level_count, 1u);
    EXPECT_EQ(h.supercompression_scheme, ktx2::kSupercompressionZstandard);
    EXPECT_EQ(h.index.sgd_byte_length, 0u);
    ASSERT_EQ(opened.value().levels().size(), 1u);
    EXPECT_EQ(opened.value().levels()[0].uncompressed_byte_length, e.level_bytes);

    auto basic = opened.value().basic_descriptor();
    ASSERT_TRUE(basic.is_ok() && basic.value().has_value());
    EXPECT_EQ(basic.value()->color_model, 1);        // RGBSDA
    EXPECT_EQ(basic.value()->color_primaries, 1);    // BT.709
    EXPECT_EQ(basic.value()->transfer_function, 1);  // linear
    EXPECT_EQ(basic.value()->bytes_planes, (std::array<std::uint8_t, 8>{}));

    auto kv = opened.value().key_values();
    ASSERT_TRUE(kv.is_ok());
    if (!e.writer_metadata) {
      // The cubes carry no key-value data at all, so the layout checks below do not apply to them.
      EXPECT_EQ(h.index.kvd_byte_length, 0u);
      continue;
    }
    // The SMAA files keep the layout documented for them.
    ASSERT_EQ(kv.value().size(), 2u);
    EXPECT_EQ(kv.value()[0].key, "KTXwriter");
    EXPECT_EQ(kv.value()[1].key, "KTXwriterScParams");
    const auto params = kv.value()[1].value;
    // The explicit length 10 takes in the terminating zero after the nine visible characters.
    EXPECT_EQ(std::string(params.begin(), params.end()), std::string("--zstd 15", 10));
    // Only the width tells the two SMAA files apart here. The area table has two channels, so its
    // descriptor holds one more 16-byte sample: 60 bytes against 44.
    const bool area = e.width == 160;
    // The 80-byte header and one 24-byte level index entry come first, which makes 104.
    EXPECT_EQ(h.index.dfd_byte_offset, 104u);
    EXPECT_EQ(h.index.dfd_byte_length, area ? 60u : 44u);
    EXPECT_EQ(h.index.kvd_byte_offset, area ? 164u : 148u);
    // Each entry is a 4-byte length, key and value, padded to 4 bytes: 4 + 10 + 37 = 51, padded to
    // 52, and 4 + 18 + 10 = 32, together 84. The level follows directly, at 164 + 84 = 248 or 148
    // + 84 = 232.
    EXPECT_EQ(h.index.kvd_byte_length, 84u);
    EXPECT_EQ(opened.value().levels()[0].byte_offset, area ? 248u : 232u);
  }
}

TEST(LutTables, EveryTableDecodesAsAnEngineImage) {
  const auto files = lut_gen::generate_tables().unwrap();
  for (const Expected& e : kExpected) {
    SCOPED_TRACE(e.file);
    const lut_gen::TableFile* f = find(files, e.file);
    ASSERT_NE(f, nullptr);
    auto image = quorvel_image::ktx2::ktx2_buffer_to_image(f->bytes,
                                                           quorvel_image::image::CompressedImageFormats::none(), false);
    ASSERT_TRUE(image.is_ok());
    const auto& td = image.value().texture_descriptor;
    EXPECT_EQ(td.format, e.format);
    EXPECT_EQ(td.dimension, e.dimension);
    EXPECT_EQ(td.size.width, e.width);
    EXPECT_EQ(td.size.height, e.height);
    // A 2D file stores depth 0, while the engine's descriptor counts one layer.
    EXPECT_EQ(td.size.depth_or_array_layers, std::max(e.depth, 1u));
    EXPECT_EQ(td.mip_level_count, 1u);
    EXPECT_EQ(image.value().data.size(), e.level_bytes);
  }
}

TEST(LutTables, TwoRunsGiveTheSameBytes) {
  const auto first = lut_gen::generate_tables().unwrap();
  const auto second = lut_gen::generate_tables().unwrap();
  // Stops before the loop could index past the end of the shorter list.
  ASSERT_EQ(first.size(), second.size());
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i].path, second[i].path);
    // Compared inside EXPECT_TRUE, so a mismatch reports the path and not the byte contents.
    EXPECT_TRUE(first[i].bytes == second[i].bytes) << first[i].path;
  }
}

}  // namespace
