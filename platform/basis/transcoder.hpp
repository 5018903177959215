#pragma once
// Basis Universal transcoding of ".basis" files (ETC1S and UASTC 4x4 payloads) and of bare UASTC
// slices (as found inside KTX2 files). Every offset and length read from a file is checked
// against the buffer, so hostile input is refused rather than read out of bounds.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel_utils/result.hpp"

namespace basis {

// The payload kind of a .basis file.
enum class BasisTextureFormat : uint8_t { ETC1S = 0, UASTC4x4 = 1 };

enum class TextureType : uint8_t {
  TextureType2D = 0,
  TextureType2DArray = 1,
  TextureTypeCubemapArray = 2,
  TextureTypeVideoFrames = 3,
  TextureTypeVolume = 4,
};

// Targets of a whole-image transcode.
enum class TranscoderTextureFormat : uint8_t {
  ETC1_RGB,
  ETC2_RGBA,
  BC1_RGB,
  BC3_RGBA,
  BC4_R,
  BC5_RG,
  BC7_RGBA,
  ASTC_4x4_RGBA,
  ETC2_EAC_R11,
  ETC2_EAC_RG11,
  RGBA32,
};

// Targets of the low-level UASTC slice transcoder.
enum class BlockFormat : uint8_t {
  ETC1,
  ETC2_RGBA,
  BC1,
  BC3,
  BC4,
  BC5,
  BC7,
  ASTC_4x4,
  ETC2_EAC_R11,
  ETC2_EAC_RG11,
  RGBA32,
};

enum class TranscodeError : uint8_t { TranscodeFormatNotSupported, ImageLevelNotFound, TranscodeFailed };

std::string_view name(BasisTextureFormat format);
std::string_view name(TextureType type);
std::string_view name(TranscoderTextureFormat format);
std::string_view name(BlockFormat format);
std::string_view name(TranscodeError error);
std::string debug_format(TranscodeError error);
std::string display_format(TranscodeError error);

// Bytes per 4x4 block, or 0 for RGBA32 (4 bytes per texel, no blocks).
uint32_t bytes_per_block(TranscoderTextureFormat format);

struct ImageInfo {
  uint32_t width = 0;  // unpadded, of level 0
  uint32_t height = 0;
  uint32_t level_count = 0;
  uint32_t blocks_x = 0;  // of level 0
  uint32_t blocks_y = 0;
  bool has_alpha = false;
};

struct LevelInfo {
  uint32_t width = 0;  // unpadded
  uint32_t height = 0;
  uint32_t blocks_x = 0;
  uint32_t blocks_y = 0;
};

enum DecodeFlags : uint32_t {
  DecodeFlagsNone = 0,
  // Asks for the slower, better choice where a target allows one; the output stays valid either way.
  DecodeFlagsHighQuality = 1u << 5,
};

// Tables the transcoders share; call once per process before transcoding (repeat calls are cheap
// and thread-safe).
void basisu_transcoder_init();

// One file's transcoder. It borrows the bytes given to validate_header(), which must outlive it.
// Queries before a successful validate_header() answer as for an empty file.
class Transcoder {
 public:
  Transcoder();
  ~Transcoder();
  Transcoder(const Transcoder&) = delete;
  Transcoder& operator=(const Transcoder&) = delete;

  // Checks the header, both checksums and every slice description against the buffer.
  bool validate_header(std::span<const uint8_t> file);
  std::optional<ImageInfo> image_info(uint32_t image_index) const;
  std::optional<LevelInfo> level_info(uint32_t image_index, uint32_t level_index) const;
  BasisTextureFormat basis_texture_format() const;
  static bool can_transcode(BasisTextureFormat from, TranscoderTextureFormat to);
  // Decodes the file-wide codebooks (ETC1S); false when they are malformed.
  bool start_transcoding();
  uint32_t image_count() const;
  TextureType texture_type() const;
  uint32_t level_count(uint32_t image_index) const;
  // RGBA32 gives width x height texels of 4 bytes; block formats give blocks_x x blocks_y blocks.
  quorvel_utils::Result<std::vector<uint8_t>, TranscodeError> transcode_image_level(
      uint32_t image_index, uint32_t level_index, TranscoderTextureFormat target,
      uint32_t decode_flags = DecodeFlagsNone) const;

 private:
  struct State;
  State* state_;
};

// Transcodes one slice of UASTC blocks (blocks_x * blocks_y * 16 bytes).
quorvel_utils::Result<std::vector<uint8_t>, TranscodeError> transcode_uastc_slice(std::span<const uint8_t> slice,
                                                                                  uint32_t blocks_x, uint32_t blocks_y,
                                                                                  bool has_alpha, uint32_t width,
                                                                                  uint32_t height, BlockFormat target);

// UASTC slice to RGBA32 into the caller's width x height x 4 bytes, split by rows of blocks over
// `threads` threads of its own (1 runs on the caller's thread). False when the sizes disagree or a
// block is not valid UASTC (its texels are then magenta).
bool transcode_uastc_to_rgba(std::span<const uint8_t> slice, uint32_t blocks_x, uint32_t blocks_y, uint32_t width,
                             uint32_t height, std::span<uint8_t> rgba, uint32_t threads = 1);

}  // namespace basis
