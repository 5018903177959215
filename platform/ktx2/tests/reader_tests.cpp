/*
 * Checks the KTX2 reader from both sides: files made by the test writer must come back field by
 * field, and damaged copies of a good file must be refused with an exact error. The malformed
 * cases form a table of small edits, each naming the stage at which the damage is noticed: at
 * open, or later when the descriptor, key/value data or global data is asked for. That table leans
 * on the byte layout of one sample file, so the two have to change together. Other tests cover
 * level access, error text, scheme names and cut padding.
 */
#include "ktx2/reader.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ktx2/zstd.hpp"
#include "quorvel_utils/testing.hpp"
#include "ktx2_writer.hpp"

namespace {

using ktx2::Error;
using ktx2::ErrorKind;
using ktx2::Reader;
using ktx2::Region;
using ktx2_test::Bytes;
using ktx2_test::File;

// A texture of `levels` mips with every level's bytes filled; each texel is 8 bytes (RGBA16F).
File texture(std::uint32_t w, std::uint32_t h, std::uint32_t d, std::uint32_t layers, std::uint32_t faces,
             std::uint32_t levels, std::uint32_t scheme) {
  // Format, type size and descriptor keep the RGBA16F defaults of File, which is why the content
  // below is sized at 8 bytes a texel.
  File f;
  f.width = w;
  f.height = h;
  f.depth = d;
  f.layers = layers;
  f.faces = faces;
  f.level_count = levels;
  f.scheme = scheme;
  // A default File already holds one 128-byte level, which would otherwise remain in front as
  // level 0.
  f.levels.clear();
  // A declared count of 0 still gets content for one level, while the header keeps the 0.
  for (std::uint32_t l = 0; l < std::max<std::uint32_t>(levels, 1); ++l) {
    // Each dimension halves per level and stops at 1, so 16 x 8 at level 4 is 1 x 1, not 1 x 0. A
    // height, depth or layer count of 0 also counts as 1; layers and faces do not shrink with the
    // level. Starting from std::size_t keeps the whole product in that type.
    const std::size_t texels =
        std::size_t{std::max(w >> l, 1u)} * std::max(h >> l, 1u) * std::max(d >> l, 1u) * std::max(layers, 1u) * faces;
    f.levels.push_back(ktx2_test::pattern(texels * 8, l));
  }
  return f;
}

struct ValidCase {
  const char* name;
  File file;
};

std::vector<ValidCase> valid_cases() {
  const auto none = ktx2::kSupercompressionNone;
  const auto zstd = ktx2::kSupercompressionZstandard;
  std::vector<ValidCase> cases = {
      {"2d one level", texture(4, 4, 0, 0, 1, 1, none)},
      {"1d", texture(16, 0, 0, 0, 1, 1, none)},
      {"level count 0 holds one level", texture(8, 8, 0, 0, 1, 0, none)},
      {"mip chain", texture(16, 8, 0, 0, 1, 5, none)},
      {"array layers", texture(8, 8, 0, 3, 1, 2, none)},
      {"cube", texture(8, 8, 0, 0, 6, 4, none)},
      {"cube array", texture(4, 4, 0, 2, 6, 3, none)},
      {"3d", texture(8, 8, 8, 0, 1, 4, none)},
      {"zstd one level", texture(4, 4, 0, 0, 1, 1, zstd)},
      {"zstd mip chain", texture(32, 32, 0, 0, 1, 6, zstd)},
      {"zstd array layers", texture(8, 8, 0, 4, 1, 4, zstd)},
      {"zstd cube", texture(16, 16, 0, 0, 6, 5, zstd)},
      {"zstd 3d", texture(16, 16, 16, 0, 1, 5, zstd)},
  };
  File kv = texture(4, 4, 0, 0, 1, 1, none);
  // The third entry has no value bytes, so its stored length is 2, the key and its NUL; the reader
  // has to return it with an empty value rather than drop it.
  kv.key_values = {{"KTXorientation", Bytes{'r', 'd', 0}}, {"KTXwriter", Bytes{'t', 'e', 's', 't', 0}}, {"e", {}}};
  kv.sgd = Bytes(24, 0xC3);
  cases.push_back({"key/value and global data", kv});
  return cases;
}

TEST(Ktx2Reader, ReadsWhatTheWriterWrote) {
  for (const ValidCase& c : valid_cases()) {
    SCOPED_TRACE(c.name);
    const File& f = c.file;
    const Bytes bytes = ktx2_test::write(f);
    auto opened = Reader::open(bytes);
    ASSERT_TRUE(opened.is_ok()) << opened.error().debug_format();
    const Reader& r = *opened;
    const ktx2::Header& h = r.header();
    EXPECT_EQ(h.vk_format, f.vk_format);
    EXPECT_EQ(h.type_size, f.type_size);
    EXPECT_EQ(h.pixel_width, f.width);
    EXPECT_EQ(h.pixel_height, f.height);
    EXPECT_EQ(h.pixel_depth, f.depth);
    EXPECT_EQ(h.layer_count, f.layers);
    EXPECT_EQ(h.face_count, f.faces);
    EXPECT_EQ(h.level_count, f.level_count);
    EXPECT_EQ(h.supercompression_scheme, f.scheme);
    EXPECT_EQ(h.index.dfd_byte_length, f.dfd.size());

    // The number of levels is compared with the content, not with level_count, since a declared
    // count of 0 has to give one level.
    ASSERT_EQ(r.levels().size(), f.levels.size());
    for (std::size_t l = 0; l < f.levels.size(); ++l) {
      SCOPED_TRACE(l);
      const auto stored = r.level_data(l);
      EXPECT_EQ(r.levels()[l].byte_length, stored.size());
      EXPECT_EQ(r.levels()[l].uncompressed_byte_length, f.levels[l].size());
      Bytes content(stored.begin(), stored.end());
      if (f.scheme == ktx2::kSupercompressionZstandard) {
        // A level of a few bytes can grow when compressed, because the frame adds its own header,
        // so the bound allows some bytes over the original size.
        EXPECT_LT(stored.size(), f.levels[l].size() + 64);
        content = ktx2::zstd_decompress(stored).unwrap();
      }
      EXPECT_EQ(content, f.levels[l]);
    }
    // Levels are stored smallest first, so level 0 ends the file.
    EXPECT_EQ(r.levels()[0].byte_offset + r.levels()[0].byte_length, bytes.size());

    const auto dfd = r.data_format_descriptor();
    EXPECT_EQ(Bytes(dfd.begin(), dfd.end()), f.dfd);
    auto basic = r.basic_descriptor().unwrap();
    ASSERT_TRUE(basic.has_value());
    EXPECT_EQ(basic->sample_count(), 4u);

    auto kvs = r.key_values().unwrap();
    // The loop below indexes f.key_values by the reader's count, so a mismatch has to end the test
    // here.
    ASSERT_EQ(kvs.size(), f.key_values.size());
    for (std::size_t i = 0; i < kvs.size(); ++i) {
      EXPECT_EQ(kvs[i].key, f.key_values[i].first);
      EXPECT_EQ(Bytes(kvs[i].value.begin(), kvs[i].value.end()), f.key_values[i].second);
    }
    const auto sgd = r.supercompression_global_data().unwrap();
    EXPECT_EQ(Bytes(sgd.begin(), sgd.end()), f.sgd);
  }
}

TEST(Ktx2Reader, RegionsSharingBytesAreReadAsStored) {
  // Nothing in the container forbids two levels naming the same bytes; both read them.
  File f = texture(2, 2, 0, 0, 1, 2, ktx2::kSupercompressionNone);
  ktx2_test::Layout lay;
  Bytes b = ktx2_test::write(f, &lay);
  // Entry 1 of the index now names the offset of level 0. Its 8 bytes lie within the 32 of that
  // level, so the range is valid.
  ktx2_test::put_u64(b, ktx2::kHeaderSize + ktx2::kLevelIndexEntrySize, lay.level_offsets[0]);
  ktx2_test::put_u64(b, ktx2::kHeaderSize + ktx2::kLevelIndexEntrySize + 8, 8);
  const Reader r = Reader::open(b).unwrap();
  // Equal pointers mean that level_data gives views into the file bytes, so b has to outlive them.
  EXPECT_EQ(r.level_data(1).data(), r.level_data(0).data());
  EXPECT_EQ(r.level_data(1).size(), 8u);
}

// A level number out of range is a mistake of the caller, not of the file, so it panics instead of
// giving an Error. Levels 0 and 1 exist here, which makes 2 the first number refused.
TEST(Ktx2Reader, AskingForALevelPastTheIndexPanics) {
  const Bytes b = ktx2_test::write(texture(2, 2, 0, 0, 1, 2, ktx2::kSupercompressionNone));
  const Reader r = Reader::open(b).unwrap();
  EXPECT_TRUE(quorvel_utils::testing::expect_panic([&] { (void)r.level_data(2); },
                                                   "ktx2: level 2 asked of a file with 2 levels"));
}

// Damage done to a valid file, with where it is found.
enum class Stage { Open, Blocks, Basic, KeyValues, GlobalData };

// damage edits a copy of the sample file and gets the offsets of the undamaged one. error is
// compared whole, with region and item.
struct BadCase {
  const char* name;
  std::function<void(Bytes&, const ktx2_test::Layout&)> damage;
  Stage stage;
  Error error;
};

// The table of bad cases depends on these exact entries. The first takes 16 bytes: a 4-byte
// length, 9 of key, a NUL and 2 of value. A region length of 16 + 2 therefore cuts into the second
// entry's length, and an entry length of 9 leaves no room for the key's NUL. Three levels are
// needed because index entries 1 and 2 are edited too.
File sample_file() {
  File f = texture(8, 8, 0, 0, 1, 3, ktx2::kSupercompressionZstandard);
  f.key_values = {{"KTXwriter", Bytes{'q', 0}}, {"KTXswizzle", Bytes{'r', 'g', 'b', 'a', 0}}};
  f.sgd = Bytes(16, 1);
  return f;
}

// An index entry is three 64-bit numbers: offset, stored length, uncompressed length. kLevelIndex
// + 24 is thus the offset of level 1, and kLevelIndex + 48 + 8 the stored length of level 2.
constexpr std::size_t kLevelIndex = ktx2::kHeaderSize;
constexpr std::uint64_t kMax64 = ~std::uint64_t{0};

// The expected regions fix the order of checks at open: header, descriptor range, level index,
// then levels from 0 up. A file cut to 80 bytes is therefore reported as a descriptor error
// although its index is gone too. A cut inside the key/value data shows up as an error of level 0,
// since the key/value range is not looked at until asked for.
std::vector<BadCase> bad_cases() {
  using ktx2_test::put_u32;
  using ktx2_test::put_u64;
  const auto end = ErrorKind::UnexpectedEnd;
  // n is captured by value because the returned edit runs after this lambda's own call has ended.
  auto truncate = [](std::size_t n) { return [n](Bytes& b, const ktx2_test::Layout&) { b.resize(n); }; };
  // A descriptor that reaches exactly to the end of the file is expected to be refused, while a
  // level may end there, as level 0 does in the undamaged file.
  return {
      // Truncated at each region.
      {"empty", truncate(0), Stage::Open, {end, Region::Header}},
      {"79 bytes", truncate(79), Stage::Open, {end, Region::Header}},
      {"header only", truncate(80), Stage::Open, {end, Region::DataFormatDescriptor}},
      {"inside the level index",
       [](Bytes& b, const ktx2_test::Layout& l) { b.resize(l.dfd_offset - 4); },
       Stage::Open,
       {end, Region::DataFormatDescriptor}},
      {"inside the descriptor",
       [](Bytes& b, const ktx2_test::Layout& l) { b.resize(l.dfd_offset + 20); },
       Stage::Open,
       {end, Region::DataFormatDescriptor}},
      {"inside the key/value data",
       [](Bytes& b, const ktx2_test::Layout& l) { b.resize(l.kvd_offset + 6); },
       Stage::Open,
       {end, Region::Level, 0}},
      {"inside the last level",
       [](Bytes& b, const ktx2_test::Layout&) { b.pop_back(); },
       Stage::Open,
       {end, Region::Level, 0}},
      // Identifier, width, faces.
      {"identifier byte 0",
       [](Bytes& b, const ktx2_test::Layout&) { b[0] = 0xAC; },
       Stage::Open,
       {ErrorKind::BadMagic, Region::Header}},
      {"identifier byte 5",
       [](Bytes& b, const ktx2_test::Layout&) { b[5] = '1'; },
       Stage::Open,
       {ErrorKind::BadMagic, Region::Header}},
      {"identifier byte 11",
       [](Bytes& b, const ktx2_test::Layout&) { b[11] = 0x0D; },
       Stage::Open,
       {ErrorKind::BadMagic, Region::Header}},
      {"zero width",
       [](Bytes& b, const ktx2_test::Layout&) { put_u32(b, 20, 0); },
       Stage::Open,
       {ErrorKind::ZeroWidth, Region::Header}},
      {"zero face count",
       [](Bytes& b, const ktx2_test::Layout&) { put_u32(b, 36, 0); },
       Stage::Open,
       {ErrorKind::ZeroFaceCount, Region::Header}},
      {"bad identifier wins over zero width",
       [](Bytes& b, const ktx2_test::Layout&) {
         // Both the identifier and the width are wrong here, which pins down that the identifier
         // is compared first.
         b[1] = 'k';
         put_u32(b, 20, 0);
       },
       Stage::Open,
       {ErrorKind::BadMagic, Region::Header}},
      // Offsets past the end and sizes that wrap.
      {"descriptor ends at the end",
       [](Bytes& b, const ktx2_test::Layout& l) { put_u32(b, 52, b.size() - l.dfd_offset); },
       Stage::Open,
       {end, Region::DataFormatDescriptor}},
      {"descriptor offset past the end",
       [](Bytes& b, const ktx2_test::Layout&) { put_u32(b, 48, b.size() + 4); },
       Stage::Open,
       {end, Region::DataFormatDescriptor}},
      {"descriptor offset and length wrap in 32 bits",
       [](Bytes& b, const ktx2_test::Layout&) {
         // In 32 bits 0xFFFFFFF0 + 0x20 wraps to 0x10, which would look like a range inside the
         // file, so the check must not wrap.
         put_u32(b, 48, 0xFFFFFFF0u);
         put_u32(b, 52, 0x20);
       },
       Stage::Open,
       {end, Region::DataFormatDescriptor}},
      {"huge level count",
       [](Bytes& b, const ktx2_test::Layout&) { put_u32(b, 40, 0xFFFFFFFFu); },
       Stage::Open,
       {end, Region::LevelIndex}},
      {"level count past the index",
       [](Bytes& b, const ktx2_test::Layout&) { put_u32(b, 40, 200); },
       Stage::Open,
       {end, Region::LevelIndex}},
      {"level offset past the end",
       [](Bytes& b, const ktx2_test::Layout&) { put_u64(b, kLevelIndex + 24, b.size() + 1); },
       Stage::Open,
       {end, Region::Level, 1}},
      {"level overlaps the end",
       [](Bytes& b, const ktx2_test::Layout& l) {
         // The size minus the offset would end level 2 exactly at the end of the file, which is
         // allowed; the added 1 puts it one byte past.
         put_u64(b, kLevelIndex + 48 + 8, b.size() - l.level_offsets[2] + 1);
       },
       Stage::Open,
       {end, Region::Level, 2}},
      {"level length wraps in 64 bits",
       [](Bytes& b, const ktx2_test::Layout&) {
         // The offset 16 plus the length 2^64 - 9 is 2^64 + 7, which wraps to 7 in 64 bits and
         // would pass a plain comparison with the file size.
         put_u64(b, kLevelIndex + 24, 16);
         put_u64(b, kLevelIndex + 24 + 8, kMax64 - 8);
       },
       Stage::Open,
       {end, Region::Level, 1}},
      {"level offset huge",
       [](Bytes& b, const ktx2_test::Layout&) { put_u64(b, kLevelIndex + 48, kMax64); },
       Stage::Open,
       {end, Region::Level, 2}},
      // The descriptor's own structure.
      {"descriptor of 2 bytes",
       [](Bytes& b, const ktx2_test::Layout&) { put_u32(b, 52, 2); },
       Stage::Blocks,
       {end, Region::DataFormatDescriptor}},
      {"descriptor total size past its length",
       [](Bytes& b, const ktx2_test::Layout& l) { put_u32(b, l.dfd_offset, 1000); },
       Stage::Blocks,
       {end, Region::DataFormatDescriptor}},
      {"descriptor total size below 4",
       [](Bytes& b, const ktx2_test::Layout& l) { put_u32(b, l.dfd_offset, 3); },
       Stage::Blocks,
       {end, Region::DataFormatDescriptor}},
      {"block header cut short",
       [](Bytes& b, const ktx2_test::Layout& l) {
         // Ten bytes hold the 4-byte total and 6 bytes of a block header that needs 8.
         put_u32(b, l.dfd_offset, 10);
         put_u32(b, 52, 10);
       },
       Stage::Blocks,
       {end, Region::DescriptorBlock, 0}},
      {"block size below its header",
       [](Bytes& b, const ktx2_test::Layout& l) { ktx2_test::put_u16(b, l.dfd_offset + 4 + 6, 4); },
       Stage::Blocks,
       {end, Region::DescriptorBlock, 0}},
      {"block size zero",
       [](Bytes& b, const ktx2_test::Layout& l) { ktx2_test::put_u16(b, l.dfd_offset + 4 + 6, 0); },
       Stage::Blocks,
       {end, Region::DescriptorBlock, 0}},
      {"block past the descriptor",
       [](Bytes& b, const ktx2_test::Layout& l) { ktx2_test::put_u16(b, l.dfd_offset + 4 + 6, 0xFFFF); },
       Stage::Blocks,
       {end, Region::DescriptorBlock, 0}},
      {"basic block shorter than 24 bytes",
       [](Bytes& b, const ktx2_test::Layout& l) {
         // The 4 skips the total size, and byte 6 of a block starts its size field. A size of 20
         // is enough for walking, as it covers the 8-byte header, so the damage is not noticed
         // until the block is parsed as a basic one, which needs 24. The total becomes 4 + 20 to
         // match.
         ktx2_test::put_u16(b, l.dfd_offset + 4 + 6, 20);
         put_u32(b, l.dfd_offset, 24);
         put_u32(b, 52, 24);
       },
       Stage::Basic,
       {end, Region::BasicDescriptor}},
      {"sample count inconsistent with block size",
       [](Bytes& b, const ktx2_test::Layout& l) {
         // The block size is now 82, which leaves 58 bytes after the fixed 24: three samples of 16
         // and 10 bytes over. The total of 86 still fits the 92-byte region, so walking succeeds
         // and parsing refuses.
         ktx2_test::put_u16(b, l.dfd_offset + 4 + 6, 24 + 16 * 3 + 10);
         put_u32(b, l.dfd_offset, 4 + 24 + 16 * 3 + 10);
       },
       Stage::Basic,
       {end, Region::BasicDescriptor}},
      // Key/value data and global data, checked when asked for.
      {"key/value offset past the end",
       [](Bytes& b, const ktx2_test::Layout&) { put_u32(b, 56, b.size() + 1); },
       Stage::KeyValues,
       {end, Region::KeyValueData}},
      {"key/value length wraps in 32 bits",
       [](Bytes& b, const ktx2_test::Layout&) { put_u32(b, 60, 0xFFFFFFFFu); },
       Stage::KeyValues,
       {end, Region::KeyValueData}},
      {"entry length past the data",
       [](Bytes& b, const ktx2_test::Layout& l) { put_u32(b, l.kvd_offset, 0x7FFFFFFF); },
       Stage::KeyValues,
       {end, Region::KeyValueData, 0}},
      {"second entry's length cut short",
       [](Bytes& b, const ktx2_test::Layout&) { put_u32(b, 60, 16 + 2); },
       Stage::KeyValues,
       {end, Region::KeyValueData, 1}},
      {"key without its NUL",
       [](Bytes& b, const ktx2_test::Layout& l) {
         // "KTXwriter\0q\0" becomes an entry of the key alone, unterminated.
         put_u32(b, l.kvd_offset, 9);
       },
       Stage::KeyValues,
       {end, Region::KeyValueData, 0}},
      {"global data offset past the end",
       [](Bytes& b, const ktx2_test::Layout&) { put_u64(b, 64, b.size() + 1); },
       Stage::GlobalData,
       {end, Region::SupercompressionGlobalData}},
      {"global data length wraps in 64 bits",
       [](Bytes& b, const ktx2_test::Layout& l) {
         put_u64(b, 64, l.sgd_offset);
         // Added to the offset, 2^64 - 1 wraps to one byte before it, so the end seems to lie
         // inside the file.
         put_u64(b, 72, kMax64);
       },
       Stage::GlobalData,
       {end, Region::SupercompressionGlobalData}},
  };
}

// Makes the call that belongs to the stage and gives its error, or nothing when it succeeds. Open
// gives nothing because that stage is judged before there is a reader to ask.
std::optional<Error> error_at(const Reader& r, Stage stage) {
  switch (stage) {
    case Stage::Open: return std::nullopt;
    case Stage::Blocks: {
      auto blocks = r.descriptor_blocks();
      if (blocks.is_err()) return blocks.error();
      // Walks until an error or the empty result after the last block, as the damage may sit in
      // any block. A size of zero has to be an error, since steps of zero bytes would never reach
      // the end.
      for (;;) {
        auto next = blocks->next();
        if (next.is_err()) return next.error();
        if (!*next) return std::nullopt;
      }
    }
    case Stage::Basic: {
      auto basic = r.basic_descriptor();
      return basic.is_err() ? std::optional<Error>(basic.error()) : std::nullopt;
    }
    case Stage::KeyValues: {
      auto kv = r.key_values();
      return kv.is_err() ? std::optional<Error>(kv.error()) : std::nullopt;
    }
    case Stage::GlobalData: {
      auto sgd = r.supercompression_global_data();
      return sgd.is_err() ? std::optional<Error>(sgd.error()) : std::nullopt;
    }
  }
  return std::nullopt;
}

TEST(Ktx2Reader, RefusesMalformedContainers) {
  ktx2_test::Layout layout;
  const Bytes good = ktx2_test::write(sample_file(), &layout);
  // If the undamaged file did not open, the refusals below would prove nothing about the edits.
  ASSERT_TRUE(Reader::open(good).is_ok());
  for (const BadCase& c : bad_cases()) {
    SCOPED_TRACE(c.name);
    Bytes b = good;
    c.damage(b, layout);
    auto opened = Reader::open(b);
    if (c.stage == Stage::Open) {
      ASSERT_TRUE(opened.is_err());
      EXPECT_EQ(opened.error(), c.error) << opened.error().debug_format();
      continue;
    }
    // Damage of the later stages must not keep the file from opening, which holds the reader to
    // checking those regions on demand.
    ASSERT_TRUE(opened.is_ok()) << opened.error().debug_format();
    const auto error = error_at(*opened, c.stage);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, c.error) << error->debug_format();
  }
}

TEST(Ktx2Reader, ContainerErrorsCarryTheEngineNames) {
  EXPECT_STREQ((Error{ErrorKind::BadMagic}.name()), "BadMagic");
  EXPECT_STREQ((Error{ErrorKind::ZeroWidth}.name()), "ZeroWidth");
  EXPECT_STREQ((Error{ErrorKind::ZeroFaceCount}.name()), "ZeroFaceCount");
  EXPECT_STREQ((Error{ErrorKind::UnexpectedEnd}.name()), "UnexpectedEnd");
  // An item number appears in the text when the error carries one: "UnexpectedEnd in Level 2" as
  // against "BadMagic in Header".
  const Error e{ErrorKind::UnexpectedEnd, Region::Level, 2};
  EXPECT_EQ(e.display_format(), "UnexpectedEnd in Level 2");
  EXPECT_EQ(e.debug_format(), "Error { kind: UnexpectedEnd, region: Level, item: 2 }");
  EXPECT_EQ((Error{ErrorKind::BadMagic, Region::Header}.display_format()), "BadMagic in Header");
}

TEST(Ktx2Reader, NamesSupercompressionSchemes) {
  EXPECT_EQ(ktx2::supercompression_scheme_name(0), "None");
  EXPECT_EQ(ktx2::supercompression_scheme_name(1), "BasisLZ");
  EXPECT_EQ(ktx2::supercompression_scheme_name(2), "Zstandard");
  EXPECT_EQ(ktx2::supercompression_scheme_name(3), "ZLIB");
  // A scheme without a name keeps its number in the text, and the largest 32-bit value shows that
  // it is printed unsigned, not as -1.
  EXPECT_EQ(ktx2::supercompression_scheme_name(4), "SupercompressionScheme(4)");
  EXPECT_EQ(ktx2::supercompression_scheme_name(0xFFFFFFFFu), "SupercompressionScheme(4294967295)");
}

TEST(Ktx2Reader, KeyValuePaddingCutByTheEndIsAllowed) {
  File f = texture(4, 4, 0, 0, 1, 1, ktx2::kSupercompressionNone);
  f.key_values = {{"ab", Bytes{'c'}}};                // 4 + 4 bytes, no padding
  f.key_values.push_back({"k", Bytes{'v', 'w', 0}});  // 4 + 5 bytes, then 3 of padding
  ktx2_test::Layout lay;
  Bytes b = ktx2_test::write(f, &lay);
  // The region takes 8 + 12 = 20 bytes. Recording 17 ends it right after the last value, so the
  // reader must not insist on padding that lies outside the region.
  ktx2_test::put_u32(b, 60, static_cast<std::uint32_t>(lay.kvd_length - 3));
  const auto kvs = Reader::open(b).unwrap().key_values().unwrap();
  ASSERT_EQ(kvs.size(), 2u);
  EXPECT_EQ(kvs[1].key, "k");
  EXPECT_EQ(kvs[1].value.size(), 3u);
}

}  // namespace
