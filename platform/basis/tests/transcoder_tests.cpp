#include "basis/transcoder.hpp"

#include <gtest/gtest.h>

#include <cstdio>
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

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Sample {
  const char* name;
  BasisTextureFormat format;
  TextureType type;
  uint32_t images;
  uint32_t levels;
  uint32_t width, height;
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

std::string data_path(const char* name, const char* ext) { return std::string("tests/data/") + name + ext; }

TEST(BasisFile, HeaderAndImageInformation) {
  for (const Sample& s : kSamples) {
    SCOPED_TRACE(s.name);
    const auto file = read_file(data_path(s.name, ".basis"));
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
        EXPECT_EQ(level->width, std::max(s.width >> l, 1u));
        EXPECT_EQ(level->height, std::max(s.height >> l, 1u));
      }
    }
    EXPECT_FALSE(t.image_info(s.images).has_value());
    EXPECT_EQ(t.level_count(s.images), 0u);
  }
}

// Every level of every image transcoded to RGBA32 equals what the encoder's own transcoder unpacks.
TEST(BasisFile, TranscodesToTheEncodersPixels) {
  basis::basisu_transcoder_init();
  for (const Sample& s : kSamples) {
    SCOPED_TRACE(s.name);
    const auto file = read_file(data_path(s.name, ".basis"));
    const auto expected = read_file(data_path(s.name, ".rgba"));
    Transcoder t;
    ASSERT_TRUE(t.validate_header(file));
    if (!Transcoder::can_transcode(s.format, TranscoderTextureFormat::RGBA32)) continue;
    ASSERT_TRUE(t.start_transcoding());
    size_t at = 0;
    for (uint32_t i = 0; i < t.image_count(); ++i) {
      for (uint32_t l = 0; l < t.level_count(i); ++l) {
        SCOPED_TRACE("image " + std::to_string(i) + " level " + std::to_string(l));
        auto r = t.transcode_image_level(i, l, TranscoderTextureFormat::RGBA32, basis::DecodeFlagsHighQuality);
        ASSERT_TRUE(r.is_ok()) << basis::name(r.error());
        const auto& px = r.value();
        const auto level = *t.level_info(i, l);
        ASSERT_EQ(px.size(), size_t(level.width) * level.height * 4);
        ASSERT_LE(at + px.size(), expected.size());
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
    EXPECT_EQ(at, expected.size());
  }
}

}  // namespace
