/*
 * Feeds damaged .basis files to Transcoder and checks that they are refused, fail with an error or
 * decode without a crash. The tests cut files short, break checksums, write contradictory header
 * and slice fields, and flip payload bits. Where the edit itself is to be judged, reseal first
 * makes the checksums match again, as validate_header would otherwise stop at those. The last test
 * pins down which error a wrong level, target or call order gives.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "basis/transcoder.hpp"

namespace {

using basis::TranscodeError;
using basis::Transcoder;
using basis::TranscoderTextureFormat;

std::vector<uint8_t> read_malformed_input(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// CRC-16 with polynomial 0x1021, worked out a byte at a time without a table: the shifts by 12, 5
// and 0 are its terms. It starts at 0xFFFF and is inverted at the end, so empty input gives 0.
uint16_t crc16(const uint8_t* p, size_t n) {
  uint32_t crc = 0xFFFF;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t q = (p[i] ^ (crc >> 8)) & 0xFF;
    const uint32_t k = (q >> 4) ^ q;
    crc = ((crc << 8) ^ k ^ (k << 5) ^ (k << 12)) & 0xFFFF;
  }
  return uint16_t(~crc);
}

// Writes the low bytes of value, lowest first, and drops the rest: 9 in three bytes becomes 9, 0,
// 0. There is no bounds check, so at + bytes must lie within the file.
void put(std::vector<uint8_t>& f, size_t at, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) f[at + i] = uint8_t(value >> (8 * i));
}

// Recomputes both checksums and the data size, so the edit itself is what gets judged.
void reseal(std::vector<uint8_t>& f) {
  // The order matters: the header checksum at 6 covers bytes 8 to 76, which include the data size
  // at 8 and the data checksum at 12, so it has to come last. The file must have at least its 77
  // header bytes.
  put(f, 8, uint32_t(f.size() - 77), 4);
  put(f, 12, crc16(f.data() + 77, f.size() - 77), 2);
  put(f, 6, crc16(f.data() + 8, 69), 2);
}

size_t slice_desc(const std::vector<uint8_t>& f, int slice) {
  // Reads the table offset from bytes 65 to 68, lowest first, and steps 23 bytes per slice, so
  // slice 2 starts 46 bytes in. The top byte is widened before its shift, as a plain int could
  // overflow there.
  return (f[65] | f[66] << 8 | f[67] << 16 | size_t(f[68]) << 24) + size_t(slice) * 23;
}

// Transcodes everything there is; what matters is that nothing reads outside the buffer.
void transcode_all(Transcoder& t) {
  // Failing to start is an accepted outcome for damaged data, and so is an error from a single
  // level, which is why the results are dropped.
  if (!t.start_transcoding()) return;
  for (uint32_t i = 0; i < t.image_count(); ++i)
    for (uint32_t l = 0; l < t.level_count(i); ++l)
      (void)t.transcode_image_level(i, l, TranscoderTextureFormat::RGBA32);
}

TEST(BasisMalformed, EveryTruncationIsRefused) {
  for (const char* name : {"tests/data/uastc_rgba.basis", "tests/data/etc1s_rgba.basis"}) {
    const auto file = read_malformed_input(name);
    // Tries every length from empty to one byte short.
    for (size_t n = 0; n < file.size(); ++n) {
      std::vector<uint8_t> cut(file.begin(), file.begin() + n);
      Transcoder t;
      EXPECT_FALSE(t.validate_header(cut)) << name << " cut to " << n;
      // After a refusal the object has to act as if it held no file: no images, no info, and an
      // error in place of texels.
      EXPECT_EQ(t.image_count(), 0u);
      EXPECT_FALSE(t.image_info(0).has_value());
      EXPECT_TRUE(t.transcode_image_level(0, 0, TranscoderTextureFormat::RGBA32).is_err());
    }
  }
}

TEST(BasisMalformed, ChecksumsAreChecked) {
  auto file = read_malformed_input("tests/data/uastc_rgba.basis");
  Transcoder t;
  ASSERT_TRUE(t.validate_header(file));
  file[file.size() - 1] ^= 1;  // pixel data
  EXPECT_FALSE(t.validate_header(file));
  // A second XOR with 1 restores the byte, so the next failure can come only from the header
  // field.
  file[file.size() - 1] ^= 1;
  file[31] ^= 1;  // a header field
  EXPECT_FALSE(t.validate_header(file));
}

// file is the bare name; the test adds the directory and the extension.
struct Edit {
  const char* what;
  const char* file;
  std::function<void(std::vector<uint8_t>&)> edit;
};

TEST(BasisMalformed, InconsistentFieldsAreRefused) {
  const Edit edits[] = {
      {"bad signature", "uastc_rgba", [](auto& f) { f[0] = 'x'; }},
      {"unknown version", "uastc_rgba", [](auto& f) { f[2] = 0x12; }},
      {"no slices", "uastc_rgba", [](auto& f) { put(f, 14, 0, 3); }},
      {"huge slice count", "uastc_rgba", [](auto& f) { put(f, 14, 0xFFFFFF, 3); }},
      {"no images", "uastc_rgba", [](auto& f) { put(f, 17, 0, 3); }},
      {"more images than slices", "uastc_array", [](auto& f) { put(f, 17, 1000, 3); }},
      {"unknown texture format", "uastc_rgba", [](auto& f) { f[20] = 2; }},
      {"unknown texture type", "uastc_rgba", [](auto& f) { f[23] = 5; }},
      {"slice table past the end", "uastc_rgba", [](auto& f) { put(f, 65, uint32_t(f.size() - 10), 4); }},
      {"slice table offset huge", "uastc_rgba", [](auto& f) { put(f, 65, 0xFFFFFFF0u, 4); }},
      {"slice data past the end", "uastc_rgba",
       [](auto& f) { put(f, slice_desc(f, 0) + 13, uint32_t(f.size() - 8), 4); }},
      {"slice data offset huge", "uastc_rgba", [](auto& f) { put(f, slice_desc(f, 0) + 13, 0xFFFFFF00u, 4); }},
      {"slice size huge", "etc1s_rgb", [](auto& f) { put(f, slice_desc(f, 0) + 17, 0xFFFFFFF0u, 4); }},
      {"slice of an image that is not there", "uastc_rgba", [](auto& f) { put(f, slice_desc(f, 0), 7, 3); }},
      {"level gap", "uastc_rgba", [](auto& f) { f[slice_desc(f, 1) + 3] = 3; }},
      {"level repeated", "uastc_rgba", [](auto& f) { f[slice_desc(f, 2) + 3] = 1; }},
      {"zero width", "uastc_rgba", [](auto& f) { put(f, slice_desc(f, 0) + 5, 0, 2); }},
      {"block count disagrees with width", "uastc_rgba", [](auto& f) { put(f, slice_desc(f, 0) + 9, 9, 2); }},
      {"UASTC slice size disagrees with blocks", "uastc_rgba",
       [](auto& f) { put(f, slice_desc(f, 0) + 17, 16 * 8 * 6 - 16, 4); }},
      {"wider than any texture", "etc1s_rgb",
       [](auto& f) {
         // Width and block count are changed together, 60000 / 4 = 15000, so they agree and only
         // the size itself is left to refuse.
         put(f, slice_desc(f, 0) + 5, 60000, 2);
         put(f, slice_desc(f, 0) + 9, 15000, 2);
       }},
      {"endpoint codebook past the end", "etc1s_rgb", [](auto& f) { put(f, 41, uint32_t(f.size() - 2), 4); }},
      {"selector codebook size huge", "etc1s_rgb", [](auto& f) { put(f, 54, 0xFFFFFF, 3); }},
      {"tables past the end", "etc1s_rgb", [](auto& f) { put(f, 61, 0xFFFFFFFFu, 4); }},
      {"no endpoints", "etc1s_rgb", [](auto& f) { put(f, 39, 0, 2); }},
      {"alpha slice without its colour slice", "etc1s_rgba", [](auto& f) { put(f, 14, 9, 3); }},
      {"alpha slice not flagged", "etc1s_rgba", [](auto& f) { f[slice_desc(f, 1) + 4] = 0; }},
  };
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.what);
    auto file = read_malformed_input(std::string("tests/data/") + e.file + ".basis");
    Transcoder t;
    // The unchanged file has to pass first, which proves that the later refusal comes from the
    // edit. Using the same object again also checks that the earlier accepted file is forgotten.
    ASSERT_TRUE(t.validate_header(file));
    e.edit(file);
    reseal(file);
    EXPECT_FALSE(t.validate_header(file));
    EXPECT_EQ(t.image_count(), 0u);
  }
}

// Flipped bits in the compressed codebooks and slices either fail or decode; none reads out of bounds.
TEST(BasisMalformed, CorruptPayloadsNeverReadOutside) {
  for (const char* name : {"etc1s_rgb", "etc1s_rgba", "uastc_rgba"}) {
    const auto good = read_malformed_input(std::string("tests/data/") + name + ".basis");
    // Starts right after the 77-byte header. Taking every third byte keeps the number of full
    // transcodes manageable.
    for (size_t at = 77; at < good.size(); at += 3) {
      // The lowest bit, the highest bit and all bits of the byte are flipped in turn, each on a
      // fresh copy.
      for (uint8_t mask : {uint8_t(0x01), uint8_t(0x80), uint8_t(0xFF)}) {
        auto f = good;
        f[at] ^= mask;
        reseal(f);
        Transcoder t;
        // Nothing is asserted, since both refusal and success are fine; a bad read would show as a
        // crash or a sanitizer report.
        if (t.validate_header(f)) transcode_all(t);
      }
    }
  }
}

TEST(BasisMalformed, LevelAndTargetErrorsAreNamed) {
  basis::basisu_transcoder_init();
  const auto file = read_malformed_input("tests/data/etc1s_rgb.basis");
  Transcoder t;
  ASSERT_TRUE(t.validate_header(file));
  // Asked before start_transcoding() the codebooks are not there yet.
  EXPECT_EQ(t.transcode_image_level(0, 0, TranscoderTextureFormat::RGBA32).error(), TranscodeError::TranscodeFailed);
  ASSERT_TRUE(t.start_transcoding());
  // Image 1 and level 6 do not exist in this file; both give the same error as each other.
  EXPECT_EQ(t.transcode_image_level(1, 0, TranscoderTextureFormat::RGBA32).error(), TranscodeError::ImageLevelNotFound);
  EXPECT_EQ(t.transcode_image_level(0, 6, TranscoderTextureFormat::RGBA32).error(), TranscodeError::ImageLevelNotFound);
  for (auto target = uint8_t(0); target < uint8_t(TranscoderTextureFormat::RGBA32); ++target) {
    const auto f = TranscoderTextureFormat(target);
    // Supported targets are skipped, so the loop follows can_transcode by itself when a format is
    // added.
    if (Transcoder::can_transcode(basis::BasisTextureFormat::ETC1S, f)) continue;
    EXPECT_EQ(t.transcode_image_level(0, 0, f).error(), TranscodeError::TranscodeFormatNotSupported) << basis::name(f);
  }
  EXPECT_EQ(basis::name(TranscodeError::TranscodeFormatNotSupported), "TranscodeFormatNotSupported");
  EXPECT_EQ(basis::name(TranscodeError::ImageLevelNotFound), "ImageLevelNotFound");
  EXPECT_EQ(basis::name(TranscodeError::TranscodeFailed), "TranscodeFailed");
}

}  // namespace
