#include "basis/detail/etc1s.hpp"

namespace basis::detail {

using quorvel_utils::Err;

void init_etc1s_tables() {}

bool etc1s_target_supported(TranscoderTextureFormat) { return false; }

bool decode_etc1s_codebooks(std::span<const uint8_t>, uint32_t, std::span<const uint8_t>, uint32_t,
                            std::span<const uint8_t>, Etc1sCodebooks&) {
  return true;
}

quorvel_utils::Result<std::vector<uint8_t>, TranscodeError> transcode_etc1s(const Etc1sCodebooks&,
                                                                            std::span<const uint8_t>,
                                                                            std::span<const uint8_t>, uint32_t,
                                                                            uint32_t, uint32_t, uint32_t,
                                                                            TranscoderTextureFormat) {
  return Err(TranscodeError::TranscodeFormatNotSupported);
}

}  // namespace basis::detail
