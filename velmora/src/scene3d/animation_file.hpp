#pragma once
// velmora::scene3d::animation_file: the TOML text of an animation file.
//
//   auto data = parse_animation_document(text);   // the whole record, or one error
//   auto text = write_animation_document(data);   // keys in declaration order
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

quorvel_utils::Result<AnimationData, AnimationFileError> parse_animation_document(std::string_view text);
// Fails only for an unsigned 64-bit value above the largest TOML integer.
quorvel_utils::Result<std::string, AnimationFileError> write_animation_document(const AnimationData& animation);

}  // namespace velmora::scene3d::animation_file

QUORVEL_TYPE(velmora::scene3d::animation_file::AnimationFileError);
