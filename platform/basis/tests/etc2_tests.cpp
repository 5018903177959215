/*
 * Checks the ETC2 RGBA and EAC R11/RG11 output by decoding it again and comparing it with the
 * texels of the RGBA32 output or with stored reference files. The first test shows that the block
 * reader agrees with the reference texels, and the later error limits rest on that. UASTC sources
 * and EAC alpha are held to limits on the root mean square error, while ETC1S colour and flat
 * blocks must come back exactly. Texels of edge blocks that lie outside the picture are skipped or
 * filled by repeating the edge.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "basis/detail/etc2.hpp"
#include "basis/transcoder.hpp"

namespace {

using basis::Transcoder;
using basis::TranscoderTextureFormat;

// The path is relative to the working directory. A file that cannot be opened records a failure
// and yields an empty vector, so the caller goes on and stops at its own size or header check.
std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in("tests/data/" + path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Differential blocks whose second colour leaves 0..31 are the T, H and planar forms, which our
// encoder never writes and our reader does not read.
bool etc1_compatible(const uint8_t* block) {
  // An ETC2 RGBA block holds alpha in its first 8 bytes and colour in the last 8. Bit 1 of the
  // fourth colour byte selects differential mode; without it both colours are stored in full and
  // nothing can overflow.
  const uint8_t* c = block + 8;
  if ((c[3] & 2) == 0) return true;
  for (int ch = 0; ch < 3; ++ch) {
    // The low three bits are a signed step from -4 to 3 and the upper five the base. Byte 0xFB is
    // base 31 with step 3, which gives 34 and marks another block form; byte 0x06 is base 0 with
    // step -2 and does so from below.
    const int d = (c[ch] & 7) >= 4 ? (c[ch] & 7) - 8 : (c[ch] & 7), b = (c[ch] >> 3) + d;
    if (b < 0 || b > 31) return false;
  }
  return true;
}

// rgba is packed row by row at width * 4 bytes. The block counts cover the picture rounded up to
// whole blocks, so blocks may reach past width and height.
struct Level {
  std::vector<uint8_t> rgba;
  uint32_t width, height, blocks_x, blocks_y;
};

// Squared error sum and count of blocks decoded against the picture, inside its edges.
void accumulate(const std::vector<uint8_t>& blocks, const Level& level, double& sum, size_t& count, int& worst) {
  // Adds to sum, count and worst without clearing them, so a caller can pool several levels or
  // images and must set them to zero first.
  for (uint32_t b = 0; b < level.blocks_x * level.blocks_y; ++b) {
    uint8_t texels[64];
    basis::detail::decode_etc2_rgba(&blocks[size_t(b) * 16], texels);
    for (uint32_t k = 0; k < 16; ++k) {
      // Turns block and texel numbers into picture coordinates: with 4 blocks a row, texel 9 of
      // block 6 is at x = 2 * 4 + 1 = 9 and y = 1 * 4 + 2 = 6.
      const uint32_t x = (b % level.blocks_x) * 4 + k % 4, y = (b / level.blocks_x) * 4 + k / 4;
      // The picture has no texel here, so reading it would leave the rgba buffer or hit the next
      // row.
      if (x >= level.width || y >= level.height) continue;
      for (uint32_t c = 0; c < 4; ++c) {
        const int d = int(texels[k * 4 + c]) - level.rgba[(size_t(y) * level.width + x) * 4 + c];
        worst = std::max(worst, std::abs(d));
        sum += double(d) * d;
        // Counts channel values and not texels, so a full block adds 64 and the later mean is per
        // channel.
        ++count;
      }
    }
  }
}

Level level0(const Transcoder& t) {
  // Dereferences and value() assume that the level exists and can be transcoded, so call this only
  // after start_transcoding() has succeeded.
  const auto info = *t.level_info(0, 0);
  return {t.transcode_image_level(0, 0, TranscoderTextureFormat::RGBA32).value(), info.width, info.height,
          info.blocks_x, info.blocks_y};
}

// The reader the bounds below rely on decodes the encoder's own ETC2 blocks to exactly the
// texels the encoder's transcoder decodes them to.
TEST(Etc2, ReaderAgreesWithTheEncoder) {
  for (const char* name : {"uastc_noisy_l3", "uastc_rgba"}) {
    SCOPED_TRACE(name);
    const auto file = read_file(std::string(name) + ".basis");
    Transcoder t;
    // Only the block and pixel dimensions are needed from this file, so transcoding is never
    // started.
    ASSERT_TRUE(t.validate_header(file));
    const auto info = *t.level_info(0, 0);
    const auto blocks = read_file(std::string(name) + ".ETC2_RGBA");
    const auto texels = read_file(std::string(name) + ".ETC2_RGBA.rgba");
    // The block file may be longer than the first level; only that many blocks are read. The texel
    // file must match exactly, because it is indexed by picture position.
    ASSERT_GE(blocks.size(), size_t(info.blocks_x) * info.blocks_y * 16);
    ASSERT_EQ(texels.size(), size_t(info.width) * info.height * 4);
    uint32_t read = 0;
    for (uint32_t b = 0; b < info.blocks_x * info.blocks_y; ++b) {
      // Skips the block forms the reader does not handle, which the encoder is free to use.
      if (!etc1_compatible(&blocks[size_t(b) * 16])) continue;
      ++read;
      uint8_t got[64];
      basis::detail::decode_etc2_rgba(&blocks[size_t(b) * 16], got);
      for (uint32_t k = 0; k < 16; ++k) {
        const uint32_t x = (b % info.blocks_x) * 4 + k % 4, y = (b / info.blocks_x) * 4 + k / 4;
        if (x >= info.width || y >= info.height) continue;
        for (uint32_t c = 0; c < 4; ++c)
          EXPECT_EQ(got[k * 4 + c], texels[(size_t(y) * info.width + x) * 4 + c]) << "block " << b << " texel " << k;
      }
    }
    // Guards against a test that passes because nearly everything was skipped: more than half of
    // the blocks must really have been compared.
    EXPECT_GT(read, info.blocks_x * info.blocks_y / 2);
  }
}

// ETC2 is our own re-encoding of the decoded texels, so it is held to the encoder's own ETC2
// quality on the same pictures rather than to its blocks.
TEST(Etc2, FromUastcIsAsCloseAsTheEncodersOwn) {
  for (const char* name : {"uastc_noisy_l3", "uastc_rgba"}) {
    SCOPED_TRACE(name);
    const auto file = read_file(std::string(name) + ".basis");
    Transcoder t;
    ASSERT_TRUE(t.validate_header(file));
    ASSERT_TRUE(t.start_transcoding());
    const Level level = level0(t);
    const auto ours = t.transcode_image_level(0, 0, TranscoderTextureFormat::ETC2_RGBA);
    ASSERT_TRUE(ours.is_ok());
    ASSERT_EQ(ours.value().size(), size_t(level.blocks_x) * level.blocks_y * 16);
    // Our blocks must all be in the forms the reader handles, or the error measured next would
    // mean nothing.
    for (uint32_t b = 0; b < level.blocks_x * level.blocks_y; ++b) EXPECT_TRUE(etc1_compatible(&ours.value()[b * 16]));
    double our_sum = 0, their_sum = 0;
    size_t our_count = 0, their_count = 0;
    int our_worst = 0, their_worst = 0;
    accumulate(ours.value(), level, our_sum, our_count, our_worst);
    accumulate(read_file(std::string(name) + ".ETC2_RGBA"), level, their_sum, their_count, their_worst);
    const double our_rms = std::sqrt(our_sum / double(our_count)),
                 their_rms = std::sqrt(their_sum / double(their_count));
    // Allows a quarter more error than the reference plus half a level, so a reference of 8
    // permits 10.5. The constant part keeps the limit usable when the reference error is close to
    // zero.
    EXPECT_LE(our_rms, their_rms * 1.25 + 0.5) << "ours " << our_rms << ", the encoder's " << their_rms;
  }
}

TEST(Etc2, EveryUastcFileAndLevelStaysClose) {
  for (const char* name : {"uastc_rgba", "uastc_rgb_l0", "uastc_rgb_l4", "uastc_noisy_l3", "uastc_la", "uastc_la_l4",
                           "uastc_array", "uastc_cube"}) {
    SCOPED_TRACE(name);
    const auto file = read_file(std::string(name) + ".basis");
    Transcoder t;
    ASSERT_TRUE(t.validate_header(file));
    ASSERT_TRUE(t.start_transcoding());
    // Declared outside the image and level loops, so the limit applies to the whole file: a small
    // level with a large error weighs only as much as its texels.
    double sum = 0;
    size_t count = 0;
    int worst = 0;
    for (uint32_t i = 0; i < t.image_count(); ++i) {
      for (uint32_t l = 0; l < t.level_count(i); ++l) {
        const auto info = *t.level_info(i, l);
        // The RGBA32 output of the same level serves as the truth, so this measures only the loss
        // of the ETC2 step and not that of the UASTC source.
        Level level{t.transcode_image_level(i, l, TranscoderTextureFormat::RGBA32).value(), info.width, info.height,
                    info.blocks_x, info.blocks_y};
        accumulate(t.transcode_image_level(i, l, TranscoderTextureFormat::ETC2_RGBA).value(), level, sum, count, worst);
      }
    }
    // One modifier per texel moves all three channels together, which these pictures (channels
    // varying independently inside blocks) punish; the encoder's own ETC2 does worse on them.
    EXPECT_LT(std::sqrt(sum / double(count)), 34.0);
  }
}

TEST(Etc2, FlatBlocksAndFlatAlphaAreExact) {
  struct Case {
    uint8_t r, g, b, a;
  };
  // Colours the 5-bit differential or 4-bit individual bases plus a modifier reach exactly.
  for (Case c : {Case{0, 0, 0, 255}, Case{255, 255, 255, 0}, Case{255, 255, 255, 128}, Case{2, 2, 2, 7}}) {
    uint8_t texels[64], block[16], back[64];
    for (int i = 0; i < 16; ++i)
      texels[i * 4] = c.r, texels[i * 4 + 1] = c.g, texels[i * 4 + 2] = c.b, texels[i * 4 + 3] = c.a;
    basis::detail::encode_etc2_rgba(texels, block);
    basis::detail::decode_etc2_rgba(block, back);
    // Compares all 64 bytes, so flat alpha has to be exact as well as the colour.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(back[i], texels[i]) << int(c.r) << " texel byte " << i;
  }
  // Alpha spread evenly over the whole range stays within 16 of every value.
  uint8_t texels[64], block[16], back[64];
  // Alpha runs from 0 to 15 * 17 = 255 in equal steps. An EAC block has eight modifiers for these
  // 16 different values, so some error cannot be avoided.
  for (int i = 0; i < 16; ++i)
    texels[i * 4] = texels[i * 4 + 1] = texels[i * 4 + 2] = 90, texels[i * 4 + 3] = uint8_t(i * 17);
  basis::detail::encode_etc2_rgba(texels, block);
  basis::detail::decode_etc2_rgba(block, back);
  // Only alpha is compared here; the colour is flat merely to keep it out of the way.
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(back[i * 4 + 3], texels[i * 4 + 3], 16) << i;
}

// ETC1S colour is ETC1 already, so ETC2 keeps it exactly; alpha is our EAC fit of the alpha slice.
TEST(Etc2, FromEtc1sKeepsTheColourExactly) {
  for (const char* name : {"etc1s_rgb", "etc1s_rgba", "etc1s_array", "etc1s_flat_mip"}) {
    SCOPED_TRACE(name);
    const auto file = read_file(std::string(name) + ".basis");
    Transcoder t;
    ASSERT_TRUE(t.validate_header(file));
    ASSERT_TRUE(t.start_transcoding());
    ASSERT_TRUE(Transcoder::can_transcode(basis::BasisTextureFormat::ETC1S, TranscoderTextureFormat::ETC2_RGBA));
    for (uint32_t i = 0; i < t.image_count(); ++i) {
      for (uint32_t l = 0; l < t.level_count(i); ++l) {
        const auto info = *t.level_info(i, l);
        const auto rgba = t.transcode_image_level(i, l, TranscoderTextureFormat::RGBA32).value();
        const auto etc2 = t.transcode_image_level(i, l, TranscoderTextureFormat::ETC2_RGBA).value();
        ASSERT_EQ(etc2.size(), size_t(info.blocks_x) * info.blocks_y * 16);
        // Reset for each level, so every level has to meet the alpha limit by itself, unlike the
        // pooled sum of the UASTC test.
        double alpha_sum = 0;
        size_t count = 0;
        for (uint32_t b = 0; b < info.blocks_x * info.blocks_y; ++b) {
          uint8_t texels[64];
          basis::detail::decode_etc2_rgba(&etc2[size_t(b) * 16], texels);
          for (uint32_t k = 0; k < 16; ++k) {
            const uint32_t x = (b % info.blocks_x) * 4 + k % 4, y = (b / info.blocks_x) * 4 + k / 4;
            if (x >= info.width || y >= info.height) continue;
            const uint8_t* want = &rgba[(size_t(y) * info.width + x) * 4];
            // A fatal check, so the first wrong texel ends the test and does not flood the log
            // with one line per channel.
            for (uint32_t c = 0; c < 3; ++c) ASSERT_EQ(texels[k * 4 + c], want[c]) << "block " << b << " texel " << k;
            // Alpha is fitted anew and may differ, so its error is collected and judged as a mean.
            const int d = int(texels[k * 4 + 3]) - want[3];
            alpha_sum += double(d) * d;
            ++count;
          }
        }
        EXPECT_LT(std::sqrt(alpha_sum / double(count)), 6.0) << "image " << i << " level " << l;
      }
    }
  }
}

}  // namespace

// R11 decodes to eleven bits; a channel value v stands for v * 2047 / 255 there.
double r11_error(const uint8_t* block, const uint8_t* texels, int channel, double& worst) {
  uint16_t values[16];
  // Reads one 8-byte block, which may also be either half of an RG11 block.
  basis::detail::decode_eac_r11(block, values);
  double sum = 0;
  for (int i = 0; i < 16; ++i) {
    // Brings the 11-bit value back to the 8-bit scale without rounding: 2047 becomes 255 and 1024
    // about 127.56. The result can therefore miss an 8-bit value by a fraction even in a good fit.
    const double d = values[i] / 2047.0 * 255.0 - texels[i * 4 + channel];
    // worst keeps its value between calls, so the caller sets it to zero when a new measurement
    // starts.
    worst = std::max(worst, std::abs(d));
    sum += d * d;
  }
  return sum;
}

// Each case limits the worst single texel, in 8-bit levels. Flat and nearly flat blocks must be
// almost exact, while wide ramps and noise get room because one block has a single base,
// multiplier and modifier table.
TEST(EacR11, FlatGradientAndNoisyBlocks) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because none of the lambdas capture anything.
    uint8_t (*value)(int i);
    double max_error;
  };
  const Case cases[] = {
      {"black", [](int) { return uint8_t(0); }, 0.1},
      {"white", [](int) { return uint8_t(255); }, 0.1},
      {"flat mid", [](int) { return uint8_t(77); }, 0.1},
      {"two close values", [](int i) { return uint8_t(i % 2 ? 100 : 101); }, 0.1},
      {"full ramp", [](int i) { return uint8_t(i * 17); }, 16.0},
      {"narrow ramp", [](int i) { return uint8_t(120 + i); }, 1.5},
      {"noise", [](int i) { return uint8_t((i * 97 + 31) % 256); }, 24.0},
  };
  for (const Case& c : cases) {
    uint8_t texels[64] = {};
    // Fills only green and leaves the other channels at 0, so an encoder that ignored its channel
    // argument would fail every case except black.
    for (int i = 0; i < 16; ++i) texels[i * 4 + 1] = c.value(i);
    uint8_t block[8];
    basis::detail::encode_eac_r11(texels, 1, block);
    double worst = 0;
    // Only worst matters here, so the returned sum is dropped.
    r11_error(block, texels, 1, worst);
    EXPECT_LE(worst, c.max_error) << c.name;
  }
}

TEST(EacR11, UastcOneAndTwoChannelsFollowTheDecodedTexels) {
  for (const char* name : {"uastc_la", "uastc_noisy_l3", "uastc_rgb_l4"}) {
    SCOPED_TRACE(name);
    const auto file = read_file(std::string(name) + ".basis");
    Transcoder t;
    ASSERT_TRUE(t.validate_header(file));
    ASSERT_TRUE(t.start_transcoding());
    for (auto target : {TranscoderTextureFormat::ETC2_EAC_R11, TranscoderTextureFormat::ETC2_EAC_RG11})
      ASSERT_TRUE(Transcoder::can_transcode(basis::BasisTextureFormat::UASTC4x4, target));
    const auto info = *t.level_info(0, 0);
    // RG11 takes its second channel from alpha when the image has it and from green otherwise; the
    // comparison below has to make the same choice.
    const bool alpha = t.image_info(0)->has_alpha;
    const auto rgba = t.transcode_image_level(0, 0, TranscoderTextureFormat::RGBA32).value();
    const auto r11 = t.transcode_image_level(0, 0, TranscoderTextureFormat::ETC2_EAC_R11).value();
    const auto rg11 = t.transcode_image_level(0, 0, TranscoderTextureFormat::ETC2_EAC_RG11).value();
    const size_t blocks = size_t(info.blocks_x) * info.blocks_y;
    ASSERT_EQ(r11.size(), blocks * 8);
    ASSERT_EQ(rg11.size(), blocks * 16);
    double sums[3] = {}, worst = 0;
    size_t count = 0;
    for (size_t b = 0; b < blocks; ++b) {
      // The block's texels, edge texels repeated, as the transcoder saw them.
      uint8_t texels[64];
      for (uint32_t k = 0; k < 16; ++k) {
        // In a picture 5 texels wide, column 3 of the second block would be x = 7 and is drawn
        // back to 4. These repeated texels count in the error because the encoder had to fit them
        // too.
        const uint32_t x = std::min<uint32_t>(uint32_t(b % info.blocks_x) * 4 + k % 4, info.width - 1);
        const uint32_t y = std::min<uint32_t>(uint32_t(b / info.blocks_x) * 4 + k / 4, info.height - 1);
        std::memcpy(texels + k * 4, &rgba[(size_t(y) * info.width + x) * 4], 4);
      }
      // Three separate sums: R11 red, then the red and the second half of RG11, which lie 8 bytes
      // apart in a 16-byte block.
      sums[0] += r11_error(&r11[b * 8], texels, 0, worst);
      sums[1] += r11_error(&rg11[b * 16], texels, 0, worst);
      sums[2] += r11_error(&rg11[b * 16 + 8], texels, alpha ? 3 : 1, worst);
      // One count serves all three sums, since each of them gains 16 texels per block.
      count += 16;
    }
    // Each channel has to stay below the limit alone, so a good red cannot hide a bad second
    // channel.
    for (double s : sums) EXPECT_LT(std::sqrt(s / double(count)), 8.0);
  }
}
