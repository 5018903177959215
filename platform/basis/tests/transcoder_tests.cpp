/*
 * Runs sample .basis files through Transcoder and the free slice functions, then compares the
 * output with reference files or, where a format is re-encoded with loss, with an error bound. The
 * usual path is to read a file into a vector, validate its header, start transcoding and walk the
 * levels image by image. The vector has to outlive the Transcoder, which keeps a view of the bytes
 * and no copy. BC7, BC4 and BC5 output is decoded again by readers in basis::detail before it is
 * compared, so those tests depend on the readers as much as on the writers.
 */
#include "basis/transcoder.hpp"

#include "basis/detail/bc7.hpp"
#include "basis/detail/uastc.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using basis::BasisTextureFormat;
using basis::TextureType;
using basis::TranscodeError;
using basis::Transcoder;
using basis::TranscoderTextureFormat;

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros return nothing and so cannot stand
// in a function with a result. A file that does not open gives one failed expectation with its
// path and an empty vector, which the caller's own header or size checks then turn down.
std::vector<uint8_t> read_transcoder_fixture(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One row of expectations per fixture: name is the file's stem, images and levels are the counts
// the header must yield, and width and height are those of level 0. Smaller levels are derived
// from these, so a regenerated fixture of another size needs its row changed too.
struct Sample {
  const char* name;
  BasisTextureFormat format;
  TextureType type;
  uint32_t images;
  uint32_t levels;
  uint32_t width, height;
  // For UASTC the transcoder takes this from bit 0 of the slice flags, for ETC1S from the presence
  // of an alpha slice. It states what the file's flags say, whatever the fixture's name suggests:
  // uastc_la_l4 expects false.
  bool alpha;
};

// The encoder's settings for each file are in tests/data/regenerate.sh.
const Sample kSamples[] = {
    {"uastc_rgba", BasisTextureFormat::UASTC4x4, TextureType::TextureType2D, 1, 5, 30, 22, true},
    {"uastc_rgb_l0", BasisTextureFormat::UASTC4x4, TextureType::TextureType2D, 1, 6, 36, 28, false},
    {"uastc_rgb_l4", BasisTextureFormat::UASTC4x4, TextureType::TextureType2D, 1, 1, 36, 28, false},
    {"uastc_noisy_l3", BasisTextureFormat::UASTC4x4, TextureType::TextureType2D, 1, 1, 32, 32, false},
    {"uastc_la", BasisTextureFormat::UASTC4x4, TextureType::TextureType2D, 1, 5, 24, 20, true},
    {"uastc_la_l4", BasisTextureFormat::UASTC4x4, TextureType::TextureType2D, 1, 1, 24, 20, false},
    {"uastc_array", BasisTextureFormat::UASTC4x4, TextureType::TextureType2DArray, 2, 5, 16, 12, true},
    {"uastc_cube", BasisTextureFormat::UASTC4x4, TextureType::TextureTypeCubemapArray, 6, 1, 8, 8, false},
    {"etc1s_rgb", BasisTextureFormat::ETC1S, TextureType::TextureType2D, 1, 6, 36, 28, false},
    {"etc1s_rgba", BasisTextureFormat::ETC1S, TextureType::TextureType2D, 1, 5, 30, 22, true},
    {"etc1s_flat", BasisTextureFormat::ETC1S, TextureType::TextureType2D, 1, 1, 96, 64, false},
    {"etc1s_flat_mip", BasisTextureFormat::ETC1S, TextureType::TextureType2D, 1, 7, 96, 64, false},
    {"etc1s_runs", BasisTextureFormat::ETC1S, TextureType::TextureType2D, 1, 1, 128, 128, false},
    {"etc1s_array", BasisTextureFormat::ETC1S, TextureType::TextureType2DArray, 2, 1, 16, 12, true},
    {"etc1s_cube", BasisTextureFormat::ETC1S, TextureType::TextureTypeCubemapArray, 6, 1, 8, 8, false},
};

// The path is relative, so the tests find their fixtures only when run from the directory that
// contains tests/data.
std::string data_path(const char* name, const char* ext) { return std::string("tests/data/") + name + ext; }

// Frames after the first build on the blocks of the frame before; only the key frame stands alone
// (its reference pixels are the encoder's).
TEST(BasisFile, VideoFramesGiveOnlyTheirKeyFrame) {
  // start_transcoding makes this call itself for ETC1S files; calling it here as well does no
  // harm, since repeated calls return early once the tables exist.
  basis::basisu_transcoder_init();
  const auto file = read_transcoder_fixture(data_path("etc1s_video", ".basis"));
  Transcoder t;
  ASSERT_TRUE(t.validate_header(file));
  EXPECT_EQ(t.texture_type(), TextureType::TextureTypeVideoFrames);
  ASSERT_EQ(t.image_count(), 3u);
  ASSERT_TRUE(t.start_transcoding());
  auto key = t.transcode_image_level(0, 0, TranscoderTextureFormat::RGBA32);
  ASSERT_TRUE(key.is_ok());
  EXPECT_EQ(key.value(), read_transcoder_fixture(data_path("etc1s_video", ".rgba")));
  // The key frame check comes after the format check and before any decoding, so both targets must
  // report TranscodeFailed. TranscodeFormatNotSupported here would mean that the target had been
  // refused, not the frame.
  for (TranscoderTextureFormat target : {TranscoderTextureFormat::RGBA32, TranscoderTextureFormat::BC7_RGBA}) {
    SCOPED_TRACE(basis::name(target));
    for (uint32_t i : {1u, 2u}) {
      auto r = t.transcode_image_level(i, 0, target);
      ASSERT_TRUE(r.is_err()) << "frame " << i;
      EXPECT_EQ(r.error(), TranscodeError::TranscodeFailed);
    }
  }
}

// Needs no start_transcoding call: sizes, counts and flags are known as soon as the header has
// been accepted.
TEST(BasisFile, HeaderAndImageInformation) {
  for (const Sample& s : kSamples) {
    SCOPED_TRACE(s.name);
    const auto file = read_transcoder_fixture(data_path(s.name, ".basis"));
    Transcoder t;
    ASSERT_TRUE(t.validate_header(file));
    EXPECT_EQ(t.basis_texture_format(), s.format);
    EXPECT_EQ(t.texture_type(), s.type);
    EXPECT_EQ(t.image_count(), s.images);
    for (uint32_t i = 0; i < s.images; ++i) {
      const auto info = t.image_info(i);
      ASSERT_TRUE(info.has_value());
      EXPECT_EQ(info->width, s.width);
      EXPECT_EQ(info->height, s.height);
      EXPECT_EQ(info->has_alpha, s.alpha);
      EXPECT_EQ(t.level_count(i), s.levels);
      EXPECT_EQ(info->level_count, s.levels);
      for (uint32_t l = 0; l < s.levels; ++l) {
        const auto level = t.level_info(i, l);
        ASSERT_TRUE(level.has_value());
        // Halving rounds down and stops at 1. For the 30 by 22 fixture the widths run 30, 15, 7,
        // 3, 1 and the heights 22, 11, 5, 2, 1, which is why its row has 5 levels.
        EXPECT_EQ(level->width, std::max(s.width >> l, 1u));
        EXPECT_EQ(level->height, std::max(s.height >> l, 1u));
      }
    }
    // The first index past the end must give an empty optional and a count of zero rather than a
    // stale or out-of-range entry.
    EXPECT_FALSE(t.image_info(s.images).has_value());
    EXPECT_EQ(t.level_count(s.images), 0u);
  }
}

// Every level of every image transcoded to RGBA32 equals what the encoder's own transcoder unpacks.
TEST(BasisFile, TranscodesToTheEncodersPixels) {
  basis::basisu_transcoder_init();
  for (const Sample& s : kSamples) {
    SCOPED_TRACE(s.name);
    const auto file = read_transcoder_fixture(data_path(s.name, ".basis"));
    const auto expected = read_transcoder_fixture(data_path(s.name, ".rgba"));
    Transcoder t;
    ASSERT_TRUE(t.validate_header(file));
    if (!Transcoder::can_transcode(s.format, TranscoderTextureFormat::RGBA32)) continue;
    ASSERT_TRUE(t.start_transcoding());
    // Position in the reference file, which holds the levels tightly packed in loop order: image
    // first, then level. For uastc_rgba the levels take 2640, 660, 140, 24 and 4 bytes, so it ends
    // at 3468.
    size_t at = 0;
    for (uint32_t i = 0; i < t.image_count(); ++i) {
      for (uint32_t l = 0; l < t.level_count(i); ++l) {
        SCOPED_TRACE("image " + std::to_string(i) + " level " + std::to_string(l));
        auto r = t.transcode_image_level(i, l, TranscoderTextureFormat::RGBA32, basis::DecodeFlagsHighQuality);
        ASSERT_TRUE(r.is_ok()) << basis::name(r.error());
        const auto& px = r.value();
        const auto level = *t.level_info(i, l);
        ASSERT_EQ(px.size(), size_t(level.width) * level.height * 4);
        // Has to come before the comparison loop, which indexes expected at up to at + px.size() -
        // 1 without further checks.
        ASSERT_LE(at + px.size(), expected.size());
        // Mismatches are counted and reported once per level, since an expectation per byte would
        // flood the log. SIZE_MAX marks that none has been seen; the message below indexes with
        // first, but gtest evaluates a streamed message only when the expectation fails, and by
        // then first has been set.
        size_t mismatches = 0, first = SIZE_MAX;
        for (size_t k = 0; k < px.size(); ++k) {
          if (px[k] != expected[at + k]) {
            ++mismatches;
            if (first == SIZE_MAX) first = k;
          }
        }
        EXPECT_EQ(mismatches, 0u) << "first at texel " << (first / 4) << " channel " << (first % 4) << ": got "
                                  << int(px[first]) << " want " << int(expected[at + first]);
        at += px.size();
      }
    }
    // Catches a reference file with more levels or images than the transcoder reported; the check
    // inside the loop only catches one that is too short.
    EXPECT_EQ(at, expected.size());
  }
}

}  // namespace

namespace {

// Concatenates the output of the levels in the same image-then-level order as the reference files.
// It suits block targets only: bytes_per_block returns 0 for RGBA32, so the size expectation would
// fail there.
std::vector<uint8_t> all_levels(const std::vector<uint8_t>& file, TranscoderTextureFormat target) {
  Transcoder t;
  EXPECT_TRUE(t.validate_header(file));
  EXPECT_TRUE(t.start_transcoding());
  std::vector<uint8_t> out;
  for (uint32_t i = 0; i < t.image_count(); ++i) {
    for (uint32_t l = 0; l < t.level_count(i); ++l) {
      auto r = t.transcode_image_level(i, l, target, basis::DecodeFlagsHighQuality);
      EXPECT_TRUE(r.is_ok()) << basis::name(target) << " level " << l;
      // An error result holds no value to append, so the walk ends here. The empty vector then
      // fails the caller's size comparison as well.
      if (r.is_err()) return {};
      const auto level = *t.level_info(i, l);
      // Counts whole blocks, including those that hang over the picture's edge: level 0 of
      // etc1s_rgb is 36 by 28 texels, or 9 by 7 blocks, and takes 504 bytes as ETC1 at 8 bytes a
      // block.
      EXPECT_EQ(r.value().size(), size_t(level.blocks_x) * level.blocks_y * basis::bytes_per_block(target));
      out.insert(out.end(), r.value().begin(), r.value().end());
    }
  }
  return out;
}

// Block targets come out byte for byte as the encoder's own transcoder writes them.
TEST(BasisFile, BlockTargetsMatchTheEncoder) {
  struct Case {
    const char* file;
    TranscoderTextureFormat target;
    // Doubles as the extension of the reference file, so it must match the name on disk exactly.
    const char* reference;  // the encoder's name for the format
  };
  const Case cases[] = {
      {"uastc_noisy_l3", TranscoderTextureFormat::ASTC_4x4_RGBA, "ASTC_RGBA"},
      {"uastc_la", TranscoderTextureFormat::ASTC_4x4_RGBA, "ASTC_RGBA"},
      {"uastc_la_l4", TranscoderTextureFormat::ASTC_4x4_RGBA, "ASTC_RGBA"},
      {"uastc_rgba", TranscoderTextureFormat::ASTC_4x4_RGBA, "ASTC_RGBA"},
      {"etc1s_rgb", TranscoderTextureFormat::ETC1_RGB, "ETC1_RGB"},
      {"etc1s_rgba", TranscoderTextureFormat::ETC1_RGB, "ETC1_RGB"},
      {"etc1s_flat_mip", TranscoderTextureFormat::ETC1_RGB, "ETC1_RGB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.reference);
    const auto got = all_levels(read_transcoder_fixture(data_path(c.file, ".basis")), c.target);
    const auto want = read_transcoder_fixture(data_path(c.file, (std::string(".") + c.reference).c_str()));
    // The block loop reads both buffers up to the length of got, so unequal sizes must stop the
    // test first.
    ASSERT_EQ(got.size(), want.size());
    size_t differing = 0;
    const size_t n = basis::bytes_per_block(c.target);
    // Steps by whole blocks, so the failure tells how many blocks differ; a single wrong block
    // counts once however many of its bytes are off.
    for (size_t b = 0; b < got.size(); b += n)
      differing += !std::equal(got.begin() + b, got.begin() + b + n, want.begin() + b);
    EXPECT_EQ(differing, 0u) << "blocks differ";
  }
}

// The slice transcoder and the threaded RGBA entry point give what the file transcoder gives.
TEST(BasisSlice, AgreesWithTheFileTranscoder) {
  for (const char* name : {"uastc_rgba", "uastc_noisy_l3", "uastc_la"}) {
    SCOPED_TRACE(name);
    const auto file = read_transcoder_fixture(data_path(name, ".basis"));
    Transcoder t;
    ASSERT_TRUE(t.validate_header(file));
    ASSERT_TRUE(t.start_transcoding());
    // Reads the offset of the slice descriptor table straight from the header, little-endian at
    // byte 65, because Transcoder does not expose where its slices lie. The positions here and
    // below must stay in step with State::parse.
    const size_t desc = file[65] | file[66] << 8 | file[67] << 16 | size_t(file[68]) << 24;
    for (uint32_t l = 0; l < t.level_count(0); ++l) {
      // Descriptors are 23 bytes apart and hold the slice's file offset at byte 13. Using the
      // level as the descriptor index works because these files have one image, its levels are
      // stored in order and UASTC has no separate alpha slices.
      const uint8_t* d = &file[desc + l * 23];
      const size_t ofs = d[13] | d[14] << 8 | d[15] << 16 | size_t(d[16]) << 24;
      const auto info = *t.level_info(0, l);
      const std::span<const uint8_t> slice(&file[ofs], size_t(info.blocks_x) * info.blocks_y * 16);
      for (auto [block, target] : {std::pair{basis::BlockFormat::RGBA32, TranscoderTextureFormat::RGBA32},
                                   std::pair{basis::BlockFormat::ASTC_4x4, TranscoderTextureFormat::ASTC_4x4_RGBA}}) {
        // has_alpha is passed as true even for uastc_noisy_l3, whose own flag is false, so
        // equality also demands that the flag does not alter the bytes of these two targets.
        auto a =
            basis::transcode_uastc_slice(slice, info.blocks_x, info.blocks_y, true, info.width, info.height, block);
        auto b = t.transcode_image_level(0, l, target);
        ASSERT_TRUE(a.is_ok() && b.is_ok());
        EXPECT_EQ(a.value(), b.value()) << basis::name(block) << " level " << l;
      }
      std::vector<uint8_t> threaded(size_t(info.width) * info.height * 4);
      // Asks for three threads. The count is clamped to the number of block rows, so the smallest
      // levels, with a single row, go through the unthreaded path and the larger ones through the
      // pool.
      ASSERT_TRUE(
          basis::transcode_uastc_to_rgba(slice, info.blocks_x, info.blocks_y, info.width, info.height, threaded, 3));
      EXPECT_EQ(threaded, t.transcode_image_level(0, l, TranscoderTextureFormat::RGBA32).value());
    }
  }
}

TEST(BasisSlice, BadSlicesFail) {
  // Four blocks of 16 bytes, enough for a grid of 2 by 2 and no more. The cases below vary the
  // claimed dimensions around that size.
  const std::vector<uint8_t> good(4 * 16, 0x17 | 0x00);  // mode 8 code: solid blocks
  // Mode code 19 is no mode.
  std::vector<uint8_t> bad = good;
  // Overwrites the first byte of the second block, which holds the mode code. The first block
  // stays valid, so the decoder has to notice a failure part of the way through.
  bad[16] = 0x45;
  struct Case {
    const char* what;
    const std::vector<uint8_t>* data;
    uint32_t bx, by, w, h;
    TranscodeError want;
  };
  // The first four cases must be turned down by the argument checks. Three by two blocks need 96
  // bytes where 64 exist, and a width of 9 needs (9 + 3) / 4 = 3 blocks where 2 are given. The
  // last case has valid dimensions and must fail in the block decoder.
  const Case cases[] = {
      {"too short", &good, 3, 2, 12, 8, TranscodeError::TranscodeFailed},
      {"no blocks", &good, 0, 2, 1, 1, TranscodeError::TranscodeFailed},
      {"wider than its blocks", &good, 2, 2, 9, 8, TranscodeError::TranscodeFailed},
      {"zero height", &good, 2, 2, 8, 0, TranscodeError::TranscodeFailed},
      {"an invalid block", &bad, 2, 2, 8, 8, TranscodeError::TranscodeFailed},
  };
  for (const Case& c : cases) {
    auto r = basis::transcode_uastc_slice(*c.data, c.bx, c.by, false, c.w, c.h, basis::BlockFormat::RGBA32);
    ASSERT_TRUE(r.is_err()) << c.what;
    EXPECT_EQ(r.error(), c.want) << c.what;
  }
  // The control case: the same bytes with matching dimensions succeed, so the failures above come
  // from the altered arguments or block and not from the data they share.
  EXPECT_TRUE(basis::transcode_uastc_slice(good, 2, 2, false, 8, 8, basis::BlockFormat::RGBA32).is_ok());
  std::vector<uint8_t> out(8 * 8 * 4);
  // With two block rows and two threads each worker takes one row. The damaged block lies in the
  // first row, so the call must report failure although the other worker succeeds.
  EXPECT_FALSE(basis::transcode_uastc_to_rgba(bad, 2, 2, 8, 8, out, 2));
  // The output span must be exactly 8 * 8 * 4 = 256 bytes; a view of 10 bytes is refused before
  // anything is written to it.
  EXPECT_FALSE(basis::transcode_uastc_to_rgba(good, 2, 2, 8, 8, std::span(out).first(10), 2));
}

}  // namespace

namespace {

// BC7 is a re-encoding of the decoded texels (modes 5 and 6, and mode 1 with the partition of a
// two-subset UASTC block), so it is held to a bound rather than to the encoder's own blocks. The
// synthetic pictures vary channels independently inside blocks, hard for so few modes: root mean
// square error under 10.
TEST(BasisFile, Bc7StaysCloseToTheDecodedTexels) {
  for (const Sample& s : kSamples) {
    SCOPED_TRACE(s.name);
    const auto file = read_transcoder_fixture(data_path(s.name, ".basis"));
    Transcoder t;
    ASSERT_TRUE(t.validate_header(file));
    ASSERT_TRUE(t.start_transcoding());
    // The error is gathered over the levels of one file and judged once at the end. Tiny levels
    // therefore weigh little in the mean, while worst still catches a single texel that is far
    // off.
    double sum = 0;
    size_t count = 0;
    int worst = 0;
    for (uint32_t i = 0; i < t.image_count(); ++i) {
      for (uint32_t l = 0; l < t.level_count(i); ++l) {
        const auto level = *t.level_info(i, l);
        const auto rgba = t.transcode_image_level(i, l, TranscoderTextureFormat::RGBA32).value();
        const auto bc7 = t.transcode_image_level(i, l, TranscoderTextureFormat::BC7_RGBA).value();
        ASSERT_EQ(bc7.size(), size_t(level.blocks_x) * level.blocks_y * 16);
        for (uint32_t b = 0; b < level.blocks_x * level.blocks_y; ++b) {
          uint8_t texels[64];
          ASSERT_TRUE(basis::detail::decode_bc7(&bc7[size_t(b) * 16], texels));
          for (uint32_t k = 0; k < 16; ++k) {
            // Block b and texel k both run row by row. With 8 blocks across, b = 9 and k = 6 give
            // x = 1 * 4 + 2 = 6 and y = 1 * 4 + 1 = 5.
            const uint32_t x = (b % level.blocks_x) * 4 + k % 4, y = (b / level.blocks_x) * 4 + k / 4;
            // The last blocks may reach past the picture, and RGBA32 output has no texels there to
            // compare with. A width of 30 takes 8 blocks, or 32 columns, so columns 30 and 31 are
            // skipped.
            if (x >= level.width || y >= level.height) continue;
            for (uint32_t c = 0; c < 4; ++c) {
              const int d = int(texels[k * 4 + c]) - rgba[(size_t(y) * level.width + x) * 4 + c];
              worst = std::max(worst, std::abs(d));
              sum += d * d;
              ++count;
            }
          }
        }
      }
    }
    EXPECT_LE(worst, 110);
    EXPECT_LT(std::sqrt(sum / double(count)), 10.0);
  }
}

}  // namespace

namespace {

// ETC1S has no ASTC form of its own: its blocks are fitted as single-subset blocks, whose ASTC
// encoding is the one checked byte for byte against the encoder above. The fitted texels stay
// close to the ETC1S texels.
TEST(BasisFile, Etc1sFitsAsAstc) {
  for (const Sample& s : kSamples) {
    if (s.format != BasisTextureFormat::ETC1S) continue;
    SCOPED_TRACE(s.name);
    const auto file = read_transcoder_fixture(data_path(s.name, ".basis"));
    Transcoder t;
    ASSERT_TRUE(t.validate_header(file));
    ASSERT_TRUE(t.start_transcoding());
    double sum = 0;
    size_t count = 0;
    for (uint32_t i = 0; i < t.image_count(); ++i) {
      for (uint32_t l = 0; l < t.level_count(i); ++l) {
        const auto level = *t.level_info(i, l);
        // Only the size of the real ASTC output is checked here; its texels are judged through the
        // fitting function called directly below.
        ASSERT_EQ(t.transcode_image_level(i, l, TranscoderTextureFormat::ASTC_4x4_RGBA).value().size(),
                  size_t(level.blocks_x) * level.blocks_y * 16);
        const auto rgba = t.transcode_image_level(i, l, TranscoderTextureFormat::RGBA32).value();
        for (uint32_t b = 0; b < level.blocks_x * level.blocks_y; ++b) {
          uint8_t texels[64], fitted[64];
          for (uint32_t k = 0; k < 16; ++k) {
            // Texels past the edge repeat the last column or row, so the fit gets a full block: at
            // width 30, column 31 reads column 29. The repeated texels count towards the error as
            // well.
            const uint32_t x = std::min((b % level.blocks_x) * 4 + k % 4, level.width - 1);
            const uint32_t y = std::min((b / level.blocks_x) * 4 + k / 4, level.height - 1);
            std::memcpy(&texels[k * 4], &rgba[(size_t(y) * level.width + x) * 4], 4);
          }
          basis::detail::UastcBlock block;
          // Fits and decodes the block without packing it to ASTC, so the error measured is that
          // of the fit alone.
          basis::detail::fit_uastc_block(texels, s.alpha, block);
          basis::detail::decode_uastc(block, fitted);
          for (uint32_t k = 0; k < 64; ++k) {
            const int d = int(fitted[k]) - texels[k];
            sum += d * d;
            ++count;
          }
        }
      }
    }
    // Clamping bends ETC1S's four colours off one line, and with alpha the colour plane has only
    // 2-bit weights: a root mean square error of a few levels.
    EXPECT_LT(std::sqrt(sum / double(count)), 8.0);
  }
}

}  // namespace

namespace {

// BC4 and BC5 are re-encodings of single channels: each value within 1/14 of its block's range
// (the spacing of BC4's eight levels) plus rounding.
TEST(BasisSlice, Bc4AndBc5KeepTheirChannels) {
  // start_transcoding is not called: the Transcoder serves only to read the level's size, and the
  // free slice functions need no started file.
  for (const char* name : {"uastc_la", "uastc_rgba", "uastc_noisy_l3"}) {
    SCOPED_TRACE(name);
    const auto file = read_transcoder_fixture(data_path(name, ".basis"));
    Transcoder t;
    ASSERT_TRUE(t.validate_header(file));
    const size_t desc = file[65] | file[66] << 8 | file[67] << 16 | size_t(file[68]) << 24;
    const size_t ofs = file[desc + 13] | file[desc + 14] << 8 | file[desc + 15] << 16 | size_t(file[desc + 16]) << 24;
    const auto info = *t.level_info(0, 0);
    const std::span<const uint8_t> slice(&file[ofs], size_t(info.blocks_x) * info.blocks_y * 16);
    // The reference is decoded at the full block width and height instead of the picture's, so the
    // 16 texels of an edge block are present and need no clipping. A picture of 30 by 22 is
    // decoded as 32 by 24.
    const uint32_t bw = info.blocks_x * 4;
    const auto rgba = basis::transcode_uastc_slice(slice, info.blocks_x, info.blocks_y, false, bw, info.blocks_y * 4,
                                                   basis::BlockFormat::RGBA32)
                          .value();
    for (bool alpha : {false, true}) {
      const auto bc4 = basis::transcode_uastc_slice(slice, info.blocks_x, info.blocks_y, alpha, info.width, info.height,
                                                    basis::BlockFormat::BC4)
                           .value();
      const auto bc5 = basis::transcode_uastc_slice(slice, info.blocks_x, info.blocks_y, alpha, info.width, info.height,
                                                    basis::BlockFormat::BC5)
                           .value();
      ASSERT_EQ(bc4.size(), size_t(info.blocks_x) * info.blocks_y * 8);
      ASSERT_EQ(bc5.size(), bc4.size() * 2);
      for (uint32_t b = 0; b < info.blocks_x * info.blocks_y; ++b) {
        const uint32_t bx = b % info.blocks_x, by = b / info.blocks_x;
        // Pairs an 8-byte single-channel block with the RGBA channel it should reproduce. BC4
        // carries red; BC5 is two such blocks in a row, the first red and the second green, or
        // alpha when the slice is said to have it.
        struct Plane {
          const uint8_t* block;
          uint32_t channel;
        };
        for (const Plane& p :
             {Plane{&bc4[b * 8], 0}, Plane{&bc5[b * 16], 0}, Plane{&bc5[b * 16 + 8], alpha ? 3u : 1u}}) {
          uint8_t values[16];
          basis::detail::decode_bc4(p.block, values);
          // The range starts inverted, so the first texel sets both ends. It is taken over the
          // same 16 texels that are checked afterwards.
          int lo = 255, hi = 0;
          for (uint32_t k = 0; k < 16; ++k) {
            const int v = rgba[(size_t(by * 4 + k / 4) * bw + bx * 4 + k % 4) * 4 + p.channel];
            lo = std::min(lo, v);
            hi = std::max(hi, v);
          }
          for (uint32_t k = 0; k < 16; ++k) {
            const int v = rgba[(size_t(by * 4 + k / 4) * bw + bx * 4 + k % 4) * 4 + p.channel];
            // Integer division rounds down and the added 1 covers rounding. A block whose values
            // span 140 may be off by 11, while a flat block may be off by 1.
            EXPECT_LE(std::abs(values[k] - v), (hi - lo) / 14 + 1) << "block " << b << " texel " << k;
          }
        }
      }
    }
  }
}

}  // namespace

namespace {

// The BC7 reader the bound above relies on decodes the encoder's own BC7 blocks of the modes we
// write (1, 5 and 6) to exactly the texels the encoder's transcoder decodes them to.
TEST(BasisFile, Bc7ReaderAgreesWithTheEncoder) {
  for (const char* name : {"uastc_noisy_l3", "uastc_rgb_l4"}) {
    SCOPED_TRACE(name);
    const auto file = read_transcoder_fixture(data_path(name, ".basis"));
    Transcoder t;
    ASSERT_TRUE(t.validate_header(file));
    const auto level = *t.level_info(0, 0);
    const auto blocks = read_transcoder_fixture(data_path(name, ".BC7_RGBA"));
    const auto texels = read_transcoder_fixture(data_path(name, ".BC7_RGBA.rgba"));
    ASSERT_EQ(blocks.size(), size_t(level.blocks_x) * level.blocks_y * 16);
    ASSERT_EQ(texels.size(), size_t(level.width) * level.height * 4);
    // Counts the blocks that the reader accepted. Blocks in other modes are passed over, so
    // without this count a reader that refused everything would pass.
    uint32_t read = 0;
    for (uint32_t b = 0; b < level.blocks_x * level.blocks_y; ++b) {
      uint8_t got[64];
      if (!basis::detail::decode_bc7(&blocks[size_t(b) * 16], got)) continue;
      ++read;
      for (uint32_t k = 0; k < 16; ++k) {
        const uint32_t x = (b % level.blocks_x) * 4 + k % 4, y = (b / level.blocks_x) * 4 + k / 4;
        if (x >= level.width || y >= level.height) continue;
        for (uint32_t c = 0; c < 4; ++c)
          EXPECT_EQ(got[k * 4 + c], texels[(size_t(y) * level.width + x) * 4 + c]) << "block " << b << " texel " << k;
      }
    }
    // More than half the blocks must have been read: for uastc_noisy_l3, 32 by 32 texels or 64
    // blocks, that means at least 33.
    EXPECT_GT(read, level.blocks_x * level.blocks_y / 2);
  }
}

}  // namespace
