/*
 * Checks how a KTX2 data format descriptor is split into blocks and how the basic block among them
 * is decoded. Four of the tests build blocks with the helpers of ktx2_writer.hpp, wrap them in a
 * complete file and read them back through a Reader, so helpers and parser have to agree on the
 * layout. Walking yields headers in stored order, and the search for the basic block stops at its
 * first match. The last test hands a block straight to the parser, with no file around it.
 */
#include "ktx2/dfd.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "ktx2/reader.hpp"
#include "ktx2_writer.hpp"

namespace {

using ktx2::BasicDescriptor;
using ktx2::DescriptorBlocks;
using ktx2_test::Bytes;

// The file bytes go into the caller's storage, so they outlive this call together with the
// returned reader.
ktx2::Reader open_with(const Bytes& dfd, Bytes& storage) {
  ktx2_test::File f;
  f.dfd = dfd;
  storage = ktx2_test::write(f);
  return ktx2::Reader::open(storage).unwrap();
}

TEST(Ktx2Descriptor, ParsesTheBasicBlockAndItsSamples) {
  ktx2_test::Basic d;
  d.color_model = 162;  // ASTC
  d.color_primaries = 1;
  d.transfer_function = 2;
  d.flags = 1;
  // Sizes and bit lengths are stored minus one in a byte, so 256 is the largest that fits: it is
  // written as 255 and has to come back as 256.
  d.dimensions = {6, 5, 1, 256};
  d.bytes_planes = {16, 0, 0, 0, 0, 0, 0, 3};
  ktx2_test::Sample a;
  a.bit_offset = 0;
  a.bit_length = 128;
  a.channel_type = 0;
  a.qualifiers = ktx2::kQualifierLinear;
  a.positions = {1, 2, 3, 4};
  a.lower = 7;
  a.upper = 0xFFFFFFFFu;
  ktx2_test::Sample b;
  b.bit_offset = 0xFFFF;
  b.bit_length = 256;
  // The type shares a byte with its qualifiers and fills the low four bits here, so a wrong mask
  // or shift would disturb the flags checked below.
  b.channel_type = 15;
  b.qualifiers = ktx2::kQualifierExponent | ktx2::kQualifierSigned | ktx2::kQualifierFloat;
  d.samples = {a, b};

  Bytes storage;
  const ktx2::Reader r = open_with(ktx2_test::descriptor({ktx2_test::basic_block(d)}), storage);
  auto basic = r.basic_descriptor().unwrap();
  ASSERT_TRUE(basic.has_value());
  EXPECT_EQ(basic->color_model, 162);
  EXPECT_EQ(basic->color_primaries, 1);
  EXPECT_EQ(basic->transfer_function, 2);
  EXPECT_EQ(basic->flags, 1);
  EXPECT_EQ(basic->texel_block_dimensions, (std::array<std::uint16_t, 4>{6, 5, 1, 256}));
  EXPECT_EQ(basic->bytes_planes, d.bytes_planes);

  std::vector<ktx2::SampleInformation> samples(basic->begin(), basic->end());
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0], (ktx2::SampleInformation{0, 128, 0, ktx2::kQualifierLinear, {1, 2, 3, 4}, 7, 0xFFFFFFFFu}));
  EXPECT_TRUE(samples[0].is_linear());
  EXPECT_FALSE(samples[0].is_float() || samples[0].is_signed() || samples[0].is_exponent());
  EXPECT_EQ(samples[1].bit_offset, 0xFFFF);
  EXPECT_EQ(samples[1].bit_length, 256);
  EXPECT_EQ(samples[1].channel_type, 15);
  EXPECT_TRUE(samples[1].is_exponent() && samples[1].is_signed() && samples[1].is_float());
  EXPECT_FALSE(samples[1].is_linear());
}

TEST(Ktx2Descriptor, WalksBlocksInFileOrder) {
  // 0x1ABCD needs all 17 vendor bits and 0x7FFF all 15 type bits, so splitting the word at the
  // wrong bit changes both. The 12-byte body gives the size 20 expected below, as the size counts
  // the 8-byte header.
  const Bytes vendor = ktx2_test::descriptor_block(0x1ABCD, 0x7FFF, 9, Bytes(12, 0xEE));
  const Bytes basic = ktx2_test::basic_block(ktx2_test::rgba16f_basic());
  const Bytes additional = ktx2_test::descriptor_block(0, 0x6002, 0, Bytes(4, 0));
  Bytes storage;
  const ktx2::Reader r = open_with(ktx2_test::descriptor({vendor, basic, additional}), storage);

  auto blocks = r.descriptor_blocks().unwrap();
  std::vector<ktx2::DescriptorBlockHeader> seen;
  while (auto block = blocks.next().unwrap()) seen.push_back(block->header);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], (ktx2::DescriptorBlockHeader{0x1ABCD, 0x7FFF, 9, 20}));
  EXPECT_EQ(seen[1], (ktx2::DescriptorBlockHeader{0, 0, 2, 24 + 4 * 16}));
  EXPECT_EQ(seen[2], (ktx2::DescriptorBlockHeader{0, 0x6002, 0, 12}));
  // A finished walk stays finished: asking again gives an empty result, not an error.
  EXPECT_TRUE(blocks.next().unwrap() == std::nullopt);

  auto found = r.basic_descriptor().unwrap();
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->sample_count(), 4u);
}

TEST(Ktx2Descriptor, FindsOnlyVersionTwoKhronosBasicBlocks) {
  struct Case {
    const char* name;
    std::vector<Bytes> blocks;
    bool found;
  };
  const Bytes basic = ktx2_test::basic_block(ktx2_test::rgba16f_basic());
  // The 16-byte body makes this block 24 bytes, as long as a basic block without samples, so the
  // version alone rules it out.
  const Bytes version1 = ktx2_test::descriptor_block(0, 0, 1, Bytes(16, 0));
  const Bytes other_vendor = ktx2_test::descriptor_block(1, 0, 2, Bytes(16, 0));
  const Bytes other_type = ktx2_test::descriptor_block(0, 1, 2, Bytes(16, 0));
  // A block whose size runs past the descriptor: only reached when scanning passes the basic one.
  Bytes broken = ktx2_test::descriptor_block(5, 5, 5, Bytes(4, 0));
  // Bytes 6 and 7 hold the block size; 0x4000 claims 16384 bytes where the block has 12.
  ktx2_test::put_u16(broken, 6, 0x4000);
  const std::vector<Case> cases = {
      {"no blocks", {}, false},
      {"older version", {version1}, false},
      {"other vendor", {other_vendor}, false},
      {"other type", {other_type}, false},
      {"after look-alikes", {version1, other_vendor, other_type, basic}, true},
      {"broken block after the basic one", {basic, broken}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes storage;
    const ktx2::Reader r = open_with(ktx2_test::descriptor(c.blocks), storage);
    auto found = r.basic_descriptor();
    ASSERT_TRUE(found.is_ok()) << found.error().debug_format();
    EXPECT_EQ(found->has_value(), c.found);
  }
  Bytes storage;
  // With the damaged block in front the search cannot step over it, so the two blocks that passed
  // above now fail at block 0.
  const ktx2::Reader r = open_with(ktx2_test::descriptor({broken, basic}), storage);
  EXPECT_EQ(r.basic_descriptor().error(),
            (ktx2::Error{ktx2::ErrorKind::UnexpectedEnd, ktx2::Region::DescriptorBlock, 0}));
}

// A descriptor length of zero is a valid absence of blocks, unlike the length of 2 that
// reader_tests.cpp expects to be refused.
TEST(Ktx2Descriptor, AnEmptyDescriptorHasNoBlocks) {
  Bytes storage;
  const ktx2::Reader r = open_with({}, storage);
  EXPECT_TRUE(r.descriptor_blocks().unwrap().next().unwrap() == std::nullopt);
  EXPECT_TRUE(r.basic_descriptor().unwrap() == std::nullopt);
}

TEST(Ktx2Descriptor, ABasicBlockWithoutSamplesParses) {
  ktx2_test::Basic d;
  d.color_model = 166;  // UASTC
  const Bytes block = ktx2_test::basic_block(d);
  // The stated size 24 is the 8-byte header plus the 16 fixed bytes, which leaves nothing for
  // samples.
  const ktx2::DescriptorBlock view{{0, 0, 2, 24}, block};
  const BasicDescriptor parsed = BasicDescriptor::parse(view).unwrap();
  EXPECT_EQ(parsed.sample_count(), 0u);
  EXPECT_TRUE(parsed.begin() == parsed.end());
  EXPECT_EQ(parsed.debug_format(),
            "BasicDescriptor { color_model: 166, color_primaries: 1, transfer_function: 1, flags: 0, "
            "texel_block_dimensions: 1x1x1x1, sample_count: 0 }");
}

}  // namespace
