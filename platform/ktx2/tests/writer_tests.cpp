/*
 * Tests the library's own KTX2 writer by giving its output to the library's reader. Texture
 * descriptions get seeded level content and an encoded descriptor, are written, reopened and
 * compared field by field, with Zstandard levels unpacked first. Descriptor encoding is also
 * checked alone, with no file around it. The last test spoils a valid description in one place per
 * case and expects a specific message instead of a file.
 */
#include "ktx2/writer.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "ktx2/reader.hpp"
#include "ktx2/zstd.hpp"
#include "quorvel_utils/test_conditions.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A level's bytes: a repeating pattern (which Zstandard shrinks) with bytes of the run's seed
// scattered over it.
Bytes pattern(std::size_t n, unsigned level, std::uint32_t seed) {
  // Mixing in the level gives each level its own byte stream, while the same seed and level give
  // the same bytes again.
  std::seed_seq mixed{seed, level};
  std::mt19937 rng(mixed);
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t r = rng();
    // About one byte in four is random. The low two bits of r make the choice and its top eight
    // supply the value, so the choice does not skew the byte. The others follow the pattern: at
    // level 1 it gives 29 for i = 0 and 158 for i = 128.
    b[i] = static_cast<std::uint8_t>(r % 4 == 0 ? r >> 24 : (i * 13 + level * 29 + (i >> 7)) & 0xFF);
  }
  return b;
}

// Two 8-bit samples (RG8), or four 16-bit float ones (RGBA16F).
ktx2::BasicDescriptorDesc rg8(std::uint8_t bytes_plane) {
  ktx2::BasicDescriptorDesc d;
  d.bytes_planes[0] = bytes_plane;
  d.samples = {{0, 8, 0, 0, {}, 0, 255}, {8, 8, 1, 0, {}, 0, 255}};
  return d;
}
ktx2::BasicDescriptorDesc rgba16f(std::uint8_t bytes_plane) {
  ktx2::BasicDescriptorDesc d;
  d.bytes_planes[0] = bytes_plane;
  const std::uint8_t channels[4] = {0, 1, 2, 15};
  for (int i = 0; i < 4; ++i) {
    // The two limits are the bit patterns of the floats -1.0 and 1.0, not integers. Four samples
    // of 16 bits end at bit 64, which makes 8 bytes a texel.
    d.samples.push_back({static_cast<std::uint16_t>(16 * i),
                         16,
                         channels[i],
                         ktx2::kQualifierFloat | ktx2::kQualifierSigned,
                         {},
                         0xBF800000u,
                         0x3F800000u});
  }
  return d;
}

ktx2::TextureDesc texture(std::uint32_t w, std::uint32_t h, std::uint32_t d, std::uint32_t layers, std::uint32_t faces,
                          std::uint32_t levels, std::uint32_t texel_bytes, std::uint32_t scheme,
                          std::uint32_t seed = 0) {
  ktx2::TextureDesc t;
  // texel_bytes has to be 2 or 8: 2 selects RG8, and any other value is described as RGBA16F,
  // whose texels take 8 bytes.
  t.vk_format = texel_bytes == 2 ? 16 : 97;
  t.type_size = texel_bytes == 2 ? 1 : 2;
  t.pixel_width = w;
  t.pixel_height = h;
  t.pixel_depth = d;
  t.layer_count = layers;
  t.face_count = faces;
  t.supercompression_scheme = scheme;
  // A compressed level has no fixed number of bytes per texel, so the plane size is 0 unless
  // levels are stored as they are.
  const auto plane = static_cast<std::uint8_t>(scheme == ktx2::kSupercompressionNone ? texel_bytes : 0);
  t.data_format_descriptor = ktx2::encode_basic_descriptor(texel_bytes == 2 ? rg8(plane) : rgba16f(plane));
  for (std::uint32_t l = 0; l < levels; ++l) {
    // A depth or layer count of 0 counts as 1, while the face count multiplies directly and so
    // must not be 0. The 5 x 3 RG8 case gives 15 texels, 30 bytes.
    const std::size_t texels =
        std::size_t{std::max(w >> l, 1u)} * std::max(h >> l, 1u) * std::max(d >> l, 1u) * std::max(layers, 1u) * faces;
    t.levels.push_back(pattern(texels * texel_bytes, l, seed));
  }
  return t;
}

struct RoundTripCase {
  const char* name;
  ktx2::TextureDesc desc;
};

std::vector<RoundTripCase> round_trip_cases(std::uint32_t seed) {
  const auto none = ktx2::kSupercompressionNone;
  const auto zstd = ktx2::kSupercompressionZstandard;
  std::vector<RoundTripCase> cases = {
      {"2d rg8", texture(5, 3, 0, 0, 1, 1, 2, none, seed)},
      {"mip chain rgba16f", texture(16, 8, 0, 0, 1, 5, 8, none, seed)},
      {"cube array", texture(4, 4, 0, 2, 6, 3, 2, none, seed)},
      {"zstd 3d", texture(8, 8, 8, 0, 1, 1, 8, zstd, seed)},
      {"zstd mip chain", texture(32, 16, 0, 0, 1, 6, 2, zstd, seed)},
      {"key values", texture(3, 3, 0, 0, 1, 2, 2, zstd, seed)},
  };
  // back() is the "key values" case, so that one has to stay last in the list. Its entry "x"
  // checks that an empty value survives.
  cases.back().desc.key_values = {{"KTXwriter", {'a', 'b', 0}}, {"KTXorientation", {'r', 'd', 0}}, {"x", {}}};
  return cases;
}

TEST(Ktx2Writer, ReaderRoundTripsEveryField) {
  // One seed serves all cases: it changes the level content, while shapes and formats stay fixed.
  const quorvel_utils::testing::ChangingSeed seed;
  for (const auto& c : round_trip_cases(seed)) {
    SCOPED_TRACE(c.name);
    const auto written = ktx2::write(c.desc);
    ASSERT_TRUE(written.is_ok()) << written.error().message;
    const Bytes& file = written.value();
    auto opened = ktx2::Reader::open(file);
    ASSERT_TRUE(opened.is_ok()) << opened.error().display_format();
    const ktx2::Reader& r = opened.value();
    const ktx2::Header& h = r.header();
    EXPECT_EQ(h.vk_format, c.desc.vk_format);
    EXPECT_EQ(h.type_size, c.desc.type_size);
    EXPECT_EQ(h.pixel_width, c.desc.pixel_width);
    EXPECT_EQ(h.pixel_height, c.desc.pixel_height);
    EXPECT_EQ(h.pixel_depth, c.desc.pixel_depth);
    EXPECT_EQ(h.layer_count, c.desc.layer_count);
    EXPECT_EQ(h.face_count, c.desc.face_count);
    EXPECT_EQ(h.level_count, c.desc.levels.size());
    EXPECT_EQ(h.supercompression_scheme, c.desc.supercompression_scheme);
    // None of the cases has global data, so the recorded length must be zero.
    EXPECT_EQ(h.index.sgd_byte_length, 0u);

    const auto dfd = r.data_format_descriptor();
    EXPECT_EQ(Bytes(dfd.begin(), dfd.end()), c.desc.data_format_descriptor);
    // The descriptor follows the level index without a gap: with five levels it starts at 80 + 5 *
    // 24 = 200.
    EXPECT_EQ(h.index.dfd_byte_offset, ktx2::kHeaderSize + ktx2::kLevelIndexEntrySize * c.desc.levels.size());

    ASSERT_EQ(r.levels().size(), c.desc.levels.size());
    for (std::size_t l = 0; l < c.desc.levels.size(); ++l) {
      SCOPED_TRACE(l);
      const ktx2::Level& level = r.levels()[l];
      EXPECT_EQ(level.uncompressed_byte_length, c.desc.levels[l].size());
      const auto stored = r.level_data(l);
      Bytes content(stored.begin(), stored.end());
      if (h.supercompression_scheme == ktx2::kSupercompressionZstandard) {
        auto unpacked = ktx2::zstd_decompress(stored);
        ASSERT_TRUE(unpacked.is_ok());
        content = std::move(unpacked).value();
      } else {
        // The offset must be a multiple of both the texel size and 4, which means 4 for two-byte
        // texels and 8 for eight-byte ones. Compressed levels are not held to this.
        const std::size_t texel = c.desc.vk_format == 16 ? 2 : 8;
        EXPECT_EQ(level.byte_offset % std::lcm<std::size_t>(texel, 4), 0u);
      }
      EXPECT_EQ(content, c.desc.levels[l]);
      // Smaller levels lie before larger ones.
      if (l > 0) {
        // Comparing each level with the next larger one covers the order of the whole chain, with
        // level 0 at the highest offset.
        EXPECT_LT(level.byte_offset, r.levels()[l - 1].byte_offset);
      }
    }

    auto kv = r.key_values();
    ASSERT_TRUE(kv.is_ok());
    ASSERT_EQ(kv.value().size(), c.desc.key_values.size());
    for (std::size_t i = 0; i < kv.value().size(); ++i) {
      EXPECT_EQ(kv.value()[i].key, c.desc.key_values[i].first);
      const auto value = kv.value()[i].value;
      EXPECT_EQ(Bytes(value.begin(), value.end()), c.desc.key_values[i].second);
    }
    if (!c.desc.key_values.empty()) {
      EXPECT_EQ(h.index.kvd_byte_offset % 4, 0u);
    }

    // The same description gives the same bytes.
    EXPECT_EQ(ktx2::write(c.desc).value(), file);
  }
}

TEST(Ktx2Writer, DescriptorParsesBackSampleBySample) {
  ktx2::BasicDescriptorDesc desc = rgba16f(0);
  desc.transfer_function = ktx2::kTransferSrgb;
  desc.flags = 1;
  desc.texel_block_dimensions = {4, 4, 1, 1};
  // Sample 3 alone gets positions, so reading them from the wrong sample fails the comparison
  // below.
  desc.samples[3].sample_positions = {1, 2, 3, 4};
  const Bytes bytes = ktx2::encode_basic_descriptor(desc);
  // 4 + 24 + 4 * 16 = 92 bytes, where the first 4 are the total size that the block walk starts
  // from.
  ASSERT_EQ(bytes.size(), 4 + ktx2::kBasicDescriptorSize + 4 * ktx2::kSampleSize);

  auto blocks = ktx2::DescriptorBlocks::open(bytes);
  ASSERT_TRUE(blocks.is_ok());
  auto block = blocks.value().next();
  ASSERT_TRUE(block.is_ok() && block.value().has_value());
  EXPECT_TRUE(block.value()->is_basic());
  auto basic = ktx2::BasicDescriptor::parse(*block.value());
  ASSERT_TRUE(basic.is_ok());
  const ktx2::BasicDescriptor& b = basic.value();
  EXPECT_EQ(b.color_model, desc.color_model);
  EXPECT_EQ(b.color_primaries, desc.color_primaries);
  EXPECT_EQ(b.transfer_function, desc.transfer_function);
  EXPECT_EQ(b.flags, desc.flags);
  EXPECT_EQ(b.texel_block_dimensions, desc.texel_block_dimensions);
  EXPECT_EQ(b.bytes_planes, desc.bytes_planes);
  ASSERT_EQ(b.sample_count(), desc.samples.size());
  for (std::size_t i = 0; i < desc.samples.size(); ++i) {
    const ktx2::SampleInformation s = b.sample(i);
    const ktx2::DescriptorSample& want = desc.samples[i];
    EXPECT_EQ(s.bit_offset, want.bit_offset);
    EXPECT_EQ(s.bit_length, want.bit_length);
    EXPECT_EQ(s.channel_type, want.channel_type);
    EXPECT_EQ(s.channel_type_qualifiers, want.channel_type_qualifiers);
    EXPECT_EQ(s.sample_positions, want.sample_positions);
    EXPECT_EQ(s.lower, want.lower);
    EXPECT_EQ(s.upper, want.upper);
  }
  // The encoder makes a single block, so anything left after it would show up here as another
  // block or an error.
  auto end = blocks.value().next();
  ASSERT_TRUE(end.is_ok());
  EXPECT_FALSE(end.value().has_value());
}

// Messages are compared in full, so rewording one in the writer means changing it here too.
TEST(Ktx2Writer, RefusesWhatNoReaderCouldOpen) {
  struct Case {
    const char* name;
    // A plain function pointer works because the lambdas capture nothing; an edit that needs a
    // captured value would not convert to it.
    void (*damage)(ktx2::TextureDesc&);
    const char* message;
  };
  const Case cases[] = {
      {"zero width", [](ktx2::TextureDesc& t) { t.pixel_width = 0; }, "a KTX2 texture needs a width"},
      {"zero faces", [](ktx2::TextureDesc& t) { t.face_count = 0; }, "a KTX2 texture needs a face count"},
      {"no levels", [](ktx2::TextureDesc& t) { t.levels.clear(); }, "a KTX2 texture needs at least one level"},
      {"BasisLZ", [](ktx2::TextureDesc& t) { t.supercompression_scheme = ktx2::kSupercompressionBasisLz; },
       "cannot write supercompression scheme BasisLZ"},
      {"ZLIB", [](ktx2::TextureDesc& t) { t.supercompression_scheme = ktx2::kSupercompressionZlib; },
       "cannot write supercompression scheme ZLIB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The description is complete before the edit, so the one change made by damage is what
    // write() refuses.
    ktx2::TextureDesc t = texture(4, 4, 0, 0, 1, 1, 2, ktx2::kSupercompressionNone);
    c.damage(t);
    const auto written = ktx2::write(t);
    ASSERT_TRUE(written.is_err());
    EXPECT_EQ(written.error().message, c.message);
  }
}

}  // namespace
