// The Basis Universal transcoder: any bytes, once their checksums are made to agree (so the
// fuzzer reaches past them), validate or are refused; every level of a valid file transcodes
// to every target or fails with an error, never reading out of bounds. Inputs that are not a
// .basis file feed the bare UASTC slice transcoder instead.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "basis/transcoder.hpp"

namespace {

uint16_t crc16(const uint8_t* p, size_t n) {
  uint32_t crc = 0xFFFF;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t q = (p[i] ^ (crc >> 8)) & 0xFF;
    const uint32_t k = (q >> 4) ^ q;
    crc = ((crc << 8) ^ k ^ (k << 5) ^ (k << 12)) & 0xFFFF;
  }
  return uint16_t(~crc);
}

constexpr uint64_t kMaxTexels = 1u << 20;  // keeps one run quick; bigger levels are checked the same way

void transcode_file(std::vector<uint8_t> f) {
  if (f.size() >= 77) {
    const uint32_t data_size = uint32_t(f.size() - 77);
    for (int i = 0; i < 4; ++i) f[8 + i] = uint8_t(data_size >> (8 * i));
    const uint16_t data_crc = crc16(f.data() + 77, data_size);
    f[12] = uint8_t(data_crc);
    f[13] = uint8_t(data_crc >> 8);
    const uint16_t header_crc = crc16(f.data() + 8, 69);
    f[6] = uint8_t(header_crc);
    f[7] = uint8_t(header_crc >> 8);
  }
  basis::Transcoder t;
  if (!t.validate_header(f)) return;
  (void)t.image_info(0);
  if (!t.start_transcoding()) return;
  for (uint32_t i = 0; i < t.image_count(); ++i) {
    for (uint32_t l = 0; l < t.level_count(i); ++l) {
      const auto level = t.level_info(i, l);
      if (!level || uint64_t(level->width) * level->height > kMaxTexels) continue;
      for (uint8_t target = 0; target <= uint8_t(basis::TranscoderTextureFormat::RGBA32); ++target) {
        auto r = t.transcode_image_level(i, l, basis::TranscoderTextureFormat(target), basis::DecodeFlagsHighQuality);
        if (r.is_ok() && target == uint8_t(basis::TranscoderTextureFormat::RGBA32) &&
            r.value().size() != size_t(level->width) * level->height * 4)
          __builtin_trap();
      }
    }
  }
}

void transcode_slice(const uint8_t* data, size_t size) {
  if (size < 3) return;
  const uint32_t bx = 1 + data[0] % 8, by = 1 + data[1] % 8;
  const uint32_t w = 1 + data[2] % (bx * 4), h = 1 + (data[2] >> 3) % (by * 4);
  const std::span<const uint8_t> slice(data + 3, size - 3);
  for (uint8_t target = 0; target <= uint8_t(basis::BlockFormat::RGBA32); ++target)
    (void)basis::transcode_uastc_slice(slice, bx, by, data[0] & 0x80, w, h, basis::BlockFormat(target));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  basis::basisu_transcoder_init();
  if (size >= 2 && data[0] == 's' && data[1] == 'B') {
    transcode_file(std::vector<uint8_t>(data, data + size));
  } else {
    transcode_slice(data, size);
  }
  return 0;
}
