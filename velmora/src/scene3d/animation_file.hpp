#pragma once
// velmora::scene3d::animation_file: the TOML text of an animation file.
//
//   auto data = parse_animation_document(text);   // the whole record, or one error
//   auto text = write_animation_document(data);   // keys in declaration order
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quorvel_utils/result.hpp"
#include "velmora/src/scene3d/snapshot_records.hpp"

namespace velmora::scene3d::animation_file {

// The reader's report: a positioned headline with the faulty line when the place is known,
// then the message.
struct AnimationFileError {
  std::string message;

  std::string display_format() const { return message; }
  std::string debug_format() const;
  friend bool operator==(const AnimationFileError&, const AnimationFileError&) = default;
};

// The most an animation file may hold: a snapshot is a few KiB of text, so this is thousands
// of them, past any show (whose 46 s take 31 KiB), yet small enough that the MASTER window's
// reading every saved animation each frame stays a bounded cost.
inline constexpr std::uint64_t kAnimationFileLimit = std::uint64_t{16} << 20;

// Whether a finite number read for a 32-bit float stays finite: from here on the nearest
// float is an infinity, which the file did not say and a save would not write back.
inline bool within_f32_range(double value) {
  return !std::isfinite(value) || std::fabs(value) < 0x1.ffffffp+127;
}

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool valid_utf8(std::string_view text);

quorvel_utils::Result<AnimationData, AnimationFileError> parse_animation_document(std::string_view text);
// Fails for an unsigned 64-bit value above the largest TOML integer, and for a string that is
// not UTF-8 (the message names its field): a TOML file is UTF-8, and the reader refuses one
// that is not. Fails too for a text past kAnimationFileLimit, which no reader would take back.
quorvel_utils::Result<std::string, AnimationFileError> write_animation_document(const AnimationData& animation);

// The two readers behind `parse_animation_document`, apart for checks: the quick one reads
// the writer's own layout and declines (nothing) everything else, which the TOML one reads.
namespace detail {
std::optional<AnimationData> read_writer_layout(std::string_view text);
quorvel_utils::Result<AnimationData, AnimationFileError> read_any_toml(std::string_view text);
}  // namespace detail

}  // namespace velmora::scene3d::animation_file

QUORVEL_TYPE(velmora::scene3d::animation_file::AnimationFileError);
