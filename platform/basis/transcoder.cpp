/*
 * Checks a .basis file, indexes its slices by image and level, and hands the bytes of a chosen
 * level to the UASTC or ETC1S decoder in basis::detail. The calls go in order: validate_header
 * fills the State, start_transcoding prepares the codebooks that ETC1S needs, and
 * transcode_image_level then produces output; the size and count queries need only the first step.
 * State keeps a span over the caller's file, so those bytes must stay alive and unchanged while
 * the Transcoder is in use. Later code indexes slices and file ranges without rechecking them,
 * relying on what State::parse has enforced. The two free functions at the end take a bare UASTC
 * slice and make their own checks.
 */
#include "basis/transcoder.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "basis/detail/etc1s.hpp"
#include "basis/detail/targets.hpp"
#include "basis/detail/uastc.hpp"

namespace basis {

using quorvel_utils::Err;

std::string_view name(BasisTextureFormat format) { return format == BasisTextureFormat::ETC1S ? "ETC1S" : "UASTC4x4"; }

std::string_view name(TextureType type) {
  switch (type) {
    case TextureType::TextureType2D: return "TextureType2D";
    case TextureType::TextureType2DArray: return "TextureType2DArray";
    case TextureType::TextureTypeCubemapArray: return "TextureTypeCubemapArray";
    case TextureType::TextureTypeVideoFrames: return "TextureTypeVideoFrames";
    case TextureType::TextureTypeVolume: return "TextureTypeVolume";
  }
  // Reached only by a value outside the enumerators, which a cast can produce; the switch has a
  // case for the named ones.
  return "TextureType2D";
}

std::string_view name(TranscoderTextureFormat format) {
  // Indexed by the enumerator's numeric value, so the order must follow the enum's declaration.
  // Adding or moving an enumerator without changing this table would give wrong names or read past
  // its end.
  static constexpr std::string_view kNames[] = {"ETC1_RGB",     "ETC2_RGBA",     "BC1_RGB",  "BC3_RGBA",
                                                "BC4_R",        "BC5_RG",        "BC7_RGBA", "ASTC_4x4_RGBA",
                                                "ETC2_EAC_R11", "ETC2_EAC_RG11", "RGBA32"};
  return kNames[size_t(format)];
}

std::string_view name(BlockFormat format) {
  static constexpr std::string_view kNames[] = {"ETC1", "ETC2_RGBA", "BC1",          "BC3",           "BC4",   "BC5",
                                                "BC7",  "ASTC_4x4",  "ETC2_EAC_R11", "ETC2_EAC_RG11", "RGBA32"};
  return kNames[size_t(format)];
}

std::string_view name(TranscodeError error) {
  switch (error) {
    case TranscodeError::TranscodeFormatNotSupported: return "TranscodeFormatNotSupported";
    case TranscodeError::ImageLevelNotFound: return "ImageLevelNotFound";
    case TranscodeError::TranscodeFailed: return "TranscodeFailed";
  }
  return "TranscodeFailed";
}

std::string debug_format(TranscodeError error) { return std::string(name(error)); }
std::string display_format(TranscodeError error) { return std::string(name(error)); }

// Returns 0 for RGBA32, which is stored by texel and not by block; its size is width * height * 4.
// Formats that are not listed fall through to 16, so a new 8-byte format needs its own case.
uint32_t bytes_per_block(TranscoderTextureFormat format) {
  switch (format) {
    case TranscoderTextureFormat::ETC1_RGB:
    case TranscoderTextureFormat::BC1_RGB:
    case TranscoderTextureFormat::BC4_R:
    case TranscoderTextureFormat::ETC2_EAC_R11: return 8;
    case TranscoderTextureFormat::RGBA32: return 0;
    default: return 16;
  }
}

namespace {

std::atomic<bool> g_initialised{false};
std::mutex g_init_lock;

// The readers build little-endian values byte by byte, so they need no alignment and do not depend
// on the host's byte order. The bytes 0x73 0x42 read as 0x4273.
uint32_t rd16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t rd24(const uint8_t* p) { return rd16(p) | uint32_t(p[2]) << 16; }
uint32_t rd32(const uint8_t* p) { return rd24(p) | uint32_t(p[3]) << 24; }

uint16_t crc16(const uint8_t* p, size_t size) {
  // CRC-16 of polynomial 0x1021, starting from and finishing with all bits inverted.
  uint32_t crc = 0xFFFF;
  // Folds in a whole byte per round by shifts, without a table. For a single zero byte q is 0xFF,
  // k is 0xF0 and crc becomes 0xE1F0, which is returned inverted as 0x1E0F. Empty input returns 0.
  for (size_t i = 0; i < size; ++i) {
    const uint32_t q = (p[i] ^ (crc >> 8)) & 0xFF;
    const uint32_t k = (q >> 4) ^ q;
    crc = ((crc << 8) ^ k ^ (k << 5) ^ (k << 12)) & 0xFFFF;
  }
  return uint16_t(~crc & 0xFFFF);
}

constexpr uint32_t kHeaderSize = 77;
constexpr uint32_t kSliceDescSize = 23;
constexpr uint32_t kMaxDimension = 16384;  // past what any GPU samples; bounds the output a small file can ask for
// A flag of the whole file, while the key frame flag below belongs to a single slice. Bit 0 of the
// slice flags marks alpha and is tested as a literal 1 further on.
constexpr uint32_t kFlagHasAlphaSlices = 4;
constexpr uint32_t kSliceFlagKeyFrame = 2;

}  // namespace

// Named rather than unnamed: Transcoder::State holds these, and a class with linkage should
// not hold a type that has none.
namespace transcoder_parts {

// A descriptor as stored in the file. The offset counts from the start of the file, and parse
// makes sure that offset and size stay inside it.
struct Slice {
  uint32_t image;
  uint32_t level;
  uint32_t flags;
  uint32_t width, height, blocks_x, blocks_y;
  uint32_t offset, size;
};

// Holds indices into State::slices. An alpha of UINT32_MAX means no separate alpha slice, which is
// the case for every UASTC level, since its alpha lies within the blocks.
struct Level {
  uint32_t color = 0;  // slice index
  uint32_t alpha = UINT32_MAX;
};

}  // namespace transcoder_parts

using transcoder_parts::Level;
using transcoder_parts::Slice;

void basisu_transcoder_init() {
  // The acquire load pairs with the release store below, so a thread that sees true also sees the
  // finished tables and can skip the lock.
  if (g_initialised.load(std::memory_order_acquire)) return;
  std::lock_guard lock(g_init_lock);
  // Checked again because another thread may have built the tables while this one waited. The
  // mutex already gives the ordering, so a relaxed load is enough.
  if (g_initialised.load(std::memory_order_relaxed)) return;
  detail::init_etc1s_tables();
  g_initialised.store(true, std::memory_order_release);
}

struct Transcoder::State {
  std::span<const uint8_t> file;
  bool valid = false;
  bool started = false;
  BasisTextureFormat format = BasisTextureFormat::ETC1S;
  TextureType type = TextureType::TextureType2D;
  uint32_t flags = 0;
  uint32_t image_count = 0;
  std::vector<Slice> slices;
  // Indexed by image, then by level. After a successful parse no image is without levels, which
  // image_info relies on when it reads levels[0].
  std::vector<std::vector<Level>> images;
  detail::Etc1sCodebooks codebooks;
  uint32_t endpoint_count = 0, selector_count = 0;
  uint32_t endpoints_ofs = 0, endpoints_size = 0, selectors_ofs = 0, selectors_size = 0, tables_ofs = 0,
           tables_size = 0;

  // Writes fields as it goes and returns at the first violation, so after false the State is half
  // filled and must be discarded, as validate_header does.
  bool parse(std::span<const uint8_t> f) {
    if (f.size() < kHeaderSize) return false;
    const uint8_t* h = f.data();
    if (rd16(h) != 0x4273 || rd16(h + 2) != 0x13 || rd16(h + 4) != kHeaderSize) return false;
    // The stated data size must match exactly, so a cut-off file and one with trailing bytes are
    // both refused.
    if (rd32(h + 8) != f.size() - kHeaderSize) return false;
    // The header checksum covers bytes 8 to 76, after its own field at byte 6. The data checksum
    // at byte 12 lies in that range and so is itself covered.
    if (crc16(h + 8, kHeaderSize - 8) != rd16(h + 6)) return false;
    if (crc16(h + kHeaderSize, f.size() - kHeaderSize) != rd16(h + 12)) return false;
    const uint32_t slice_count = rd24(h + 14);
    image_count = rd24(h + 17);
    const uint32_t tex_format = h[20];
    flags = rd16(h + 21);
    const uint32_t tex_type = h[23];
    // Each image needs at least one slice, so more images than slices cannot be valid. The format
    // and type are limited here because they are cast to enums just below.
    if (slice_count == 0 || image_count == 0 || image_count > slice_count || tex_format > 1 || tex_type > 4)
      return false;
    format = BasisTextureFormat(tex_format);
    type = TextureType(tex_type);
    endpoint_count = rd16(h + 39);
    endpoints_ofs = rd32(h + 41);
    endpoints_size = rd24(h + 45);
    selector_count = rd16(h + 48);
    selectors_ofs = rd32(h + 50);
    selectors_size = rd24(h + 54);
    tables_ofs = rd32(h + 57);
    tables_size = rd32(h + 61);
    const uint64_t desc_ofs = rd32(h + 65);
    // Works in 64 bits so that a 32-bit offset plus a size cannot wrap round to a small number.
    // Ranges that begin inside the header are refused.
    auto inside = [&](uint64_t ofs, uint64_t size) { return ofs >= kHeaderSize && ofs + size <= f.size(); };
    if (!inside(desc_ofs, uint64_t(slice_count) * kSliceDescSize)) return false;
    const bool alpha_pairs = format == BasisTextureFormat::ETC1S && (flags & kFlagHasAlphaSlices);
    if (format == BasisTextureFormat::ETC1S) {
      if (!inside(endpoints_ofs, endpoints_size) || !inside(selectors_ofs, selectors_size) ||
          !inside(tables_ofs, tables_size) || endpoint_count == 0 || selector_count == 0)
        return false;
      if (alpha_pairs && slice_count % 2) return false;
    }
    // Comes after the descriptor table has been found to fit in the file, so the file's real size
    // bounds this allocation and not merely a count it claims.
    slices.resize(slice_count);
    images.assign(image_count, {});
    for (uint32_t i = 0; i < slice_count; ++i) {
      const uint8_t* d = h + desc_ofs + uint64_t(i) * kSliceDescSize;
      Slice& s = slices[i];
      s = Slice{rd24(d), d[3], d[4], rd16(d + 5), rd16(d + 7), rd16(d + 9), rd16(d + 11), rd32(d + 13), rd32(d + 17)};
      // The image index must be checked before it is used below. Block counts must be the
      // rounded-up quarter of the size: a width of 30 needs (30 + 3) / 4 = 8. With both sides
      // limited to 16384, an RGBA32 level stays within 1 GiB.
      if (s.image >= image_count || s.level >= 17 || s.width == 0 || s.height == 0 || s.width > kMaxDimension ||
          s.height > kMaxDimension || s.blocks_x != (s.width + 3) / 4 || s.blocks_y != (s.height + 3) / 4 ||
          !inside(s.offset, s.size))
        return false;
      // UASTC stores 16 bytes for each 4 by 4 block, so the size is fixed by the dimensions: 8 by
      // 6 blocks take 768 bytes.
      if (format == BasisTextureFormat::UASTC4x4 && uint64_t(s.size) != uint64_t(s.blocks_x) * s.blocks_y * 16)
        return false;
      // In an ETC1S file with alpha the slices come in pairs, colour at even indices and alpha at
      // the odd index after it.
      const bool is_alpha = alpha_pairs && (i % 2 == 1);
      if (is_alpha) {
        const Slice& c = slices[i - 1];
        if (!(s.flags & 1) || s.image != c.image || s.level != c.level || s.width != c.width || s.height != c.height)
          return false;
        // This entry exists because the colour slice just before was added under the same image
        // and level. The comparison above must therefore come first.
        images[s.image][s.level].alpha = i;
        continue;
      }
      std::vector<Level>& levels = images[s.image];
      // Levels of an image come in order, one slice each.
      if (s.level != levels.size()) return false;
      levels.push_back(Level{i, UINT32_MAX});
    }
    for (const auto& levels : images)
      if (levels.empty()) return false;
    return true;
  }
};

Transcoder::Transcoder() : state_(new State) {}
Transcoder::~Transcoder() { delete state_; }

bool Transcoder::validate_header(std::span<const uint8_t> file) {
  // Parsing into a separate State means that a refused file leaves an empty, invalid Transcoder,
  // with nothing left of the file before it. Replacing the State also clears started, so
  // start_transcoding is needed again after each call.
  State fresh;
  fresh.file = file;
  fresh.valid = fresh.parse(file);
  if (!fresh.valid) fresh = State{};
  *state_ = std::move(fresh);
  return state_->valid;
}

std::optional<ImageInfo> Transcoder::image_info(uint32_t image_index) const {
  if (!state_->valid || image_index >= state_->image_count) return std::nullopt;
  const auto& levels = state_->images[image_index];
  const Slice& s = state_->slices[levels[0].color];
  const bool alpha =
      state_->format == BasisTextureFormat::UASTC4x4 ? (s.flags & 1) != 0 : levels[0].alpha != UINT32_MAX;
  return ImageInfo{s.width, s.height, uint32_t(levels.size()), s.blocks_x, s.blocks_y, alpha};
}

std::optional<LevelInfo> Transcoder::level_info(uint32_t image_index, uint32_t level_index) const {
  if (!state_->valid || image_index >= state_->image_count) return std::nullopt;
  const auto& levels = state_->images[image_index];
  if (level_index >= levels.size()) return std::nullopt;
  const Slice& s = state_->slices[levels[level_index].color];
  return LevelInfo{s.width, s.height, s.blocks_x, s.blocks_y};
}

// Does not tell whether a file is loaded: without a valid one it gives the default, ETC1S.
// texture_type likewise falls back to TextureType2D.
BasisTextureFormat Transcoder::basis_texture_format() const { return state_->format; }

bool Transcoder::can_transcode(BasisTextureFormat from, TranscoderTextureFormat to) {
  return from == BasisTextureFormat::ETC1S ? detail::etc1s_target_supported(to) : detail::uastc_target_supported(to);
}

bool Transcoder::start_transcoding() {
  State& s = *state_;
  if (!s.valid) return false;
  // UASTC blocks need no shared codebooks, so there is nothing to decode in advance. For ETC1S the
  // tables must be built before the codebooks are read.
  if (s.format == BasisTextureFormat::UASTC4x4) {
    s.started = true;
    return true;
  }
  basisu_transcoder_init();
  const uint8_t* f = s.file.data();
  s.started = detail::decode_etc1s_codebooks(std::span(f + s.endpoints_ofs, s.endpoints_size), s.endpoint_count,
                                             std::span(f + s.selectors_ofs, s.selectors_size), s.selector_count,
                                             std::span(f + s.tables_ofs, s.tables_size), s.codebooks);
  return s.started;
}

uint32_t Transcoder::image_count() const { return state_->valid ? state_->image_count : 0; }
TextureType Transcoder::texture_type() const { return state_->type; }

uint32_t Transcoder::level_count(uint32_t image_index) const {
  if (!state_->valid || image_index >= state_->image_count) return 0;
  return uint32_t(state_->images[image_index].size());
}

quorvel_utils::Result<std::vector<uint8_t>, TranscodeError> Transcoder::transcode_image_level(
    uint32_t image_index, uint32_t level_index, TranscoderTextureFormat target, uint32_t decode_flags) const {
  const State& s = *state_;
  // The order of the checks decides the error: a bad index or missing file comes before an
  // unsupported target, and that before a file that has not been started.
  if (!s.valid || image_index >= s.image_count || level_index >= s.images[image_index].size())
    return Err(TranscodeError::ImageLevelNotFound);
  if (!can_transcode(s.format, target)) return Err(TranscodeError::TranscodeFormatNotSupported);
  if (!s.started) return Err(TranscodeError::TranscodeFailed);
  const Level& level = s.images[image_index][level_index];
  const Slice& c = s.slices[level.color];
  const uint8_t* f = s.file.data();
  if (s.format == BasisTextureFormat::UASTC4x4) {
    return detail::transcode_uastc(std::span(f + c.offset, c.size), c.blocks_x, c.blocks_y, c.width, c.height,
                                   (c.flags & 1) != 0, target, decode_flags);
  }
  // A later video frame refers to the blocks of the frame before, which a single-level transcode
  // does not have; reading it as a still picture would give wrong texels.
  if (s.type == TextureType::TextureTypeVideoFrames && !(c.flags & kSliceFlagKeyFrame))
    return Err(TranscodeError::TranscodeFailed);
  // Stays empty when the level has no alpha slice; that is how the ETC1S decoder is told there is
  // none.
  std::span<const uint8_t> alpha;
  if (level.alpha != UINT32_MAX) {
    const Slice& a = s.slices[level.alpha];
    alpha = std::span(f + a.offset, a.size);
  }
  return detail::transcode_etc1s(s.codebooks, std::span(f + c.offset, c.size), alpha, c.blocks_x, c.blocks_y, c.width,
                                 c.height, target);
}

quorvel_utils::Result<std::vector<uint8_t>, TranscodeError> transcode_uastc_slice(std::span<const uint8_t> slice,
                                                                                  uint32_t blocks_x, uint32_t blocks_y,
                                                                                  bool has_alpha, uint32_t width,
                                                                                  uint32_t height, BlockFormat target) {
  const auto t = detail::target_of(target);
  if (!detail::uastc_target_supported(t)) return Err(TranscodeError::TranscodeFormatNotSupported);
  // The product is taken in 64 bits, as two large block counts would wrap in 32. The picture may
  // cover fewer texels than its blocks but not more. A slice longer than needed is accepted, and
  // the excess is cut off below.
  if (blocks_x == 0 || blocks_y == 0 || uint64_t(blocks_x) * blocks_y * 16 > slice.size() ||
      (width + 3) / 4 > blocks_x || (height + 3) / 4 > blocks_y || width == 0 || height == 0)
    return Err(TranscodeError::TranscodeFailed);
  return detail::transcode_uastc(slice.first(size_t(blocks_x) * blocks_y * 16), blocks_x, blocks_y, width, height,
                                 has_alpha, t, DecodeFlagsNone);
}

// Writes straight into the caller's buffer, which must be exactly width * height * 4 bytes.
// Workers do not stop one another, so after a false result the buffer may hold some decoded rows
// and should not be used.
bool transcode_uastc_to_rgba(std::span<const uint8_t> slice, uint32_t blocks_x, uint32_t blocks_y, uint32_t width,
                             uint32_t height, std::span<uint8_t> rgba, uint32_t threads) {
  if (blocks_x == 0 || blocks_y == 0 || width == 0 || height == 0 || (width + 3) / 4 > blocks_x ||
      (height + 3) / 4 > blocks_y || uint64_t(blocks_x) * blocks_y * 16 > slice.size() ||
      uint64_t(width) * height * 4 != rgba.size())
    return false;
  // Zero threads becomes one, and no more are used than there are block rows, so no worker gets an
  // empty band. The check that blocks_y is not zero must come first, since clamp needs its upper
  // bound to be at least 1.
  threads = std::clamp(threads, 1u, blocks_y);
  if (threads == 1) return detail::uastc_rows_to_rgba(slice.data(), blocks_x, width, height, 0, blocks_y, rgba.data());
  std::vector<std::thread> pool;
  // A vector of char and not of bool, whose packed bits share storage: workers writing
  // neighbouring results at once would race.
  std::vector<char> ok(threads, 1);
  for (uint32_t t = 0; t < threads; ++t) {
    // Copies t because the loop goes on changing it. The rest is captured by reference and stays
    // valid until the joins below.
    pool.emplace_back([&, t] {
      // The end of one band is the start of the next, so the rows are covered without gap or
      // overlap and need no lock. Eight rows on three threads split into 0 to 2, 2 to 5 and 5 to
      // 8.
      const uint32_t r0 = uint32_t(uint64_t(blocks_y) * t / threads),
                     r1 = uint32_t(uint64_t(blocks_y) * (t + 1) / threads);
      ok[t] = detail::uastc_rows_to_rgba(slice.data(), blocks_x, width, height, r0, r1, rgba.data());
    });
  }
  // Must finish before ok is read, and before the pool is destroyed, since destroying a thread
  // that is still joinable ends the program.
  for (auto& th : pool) th.join();
  return std::all_of(ok.begin(), ok.end(), [](char c) { return c != 0; });
}

}  // namespace basis
