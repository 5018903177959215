/*
 * Builds the debug text of the colour grading types, with numbers passing through debug_f32 so
 * that they share one notation.
 */
#include "quorvel_render/view/color_grading.hpp"

#include "quorvel_utils/format.hpp"

namespace quorvel_render::view::color_grading {

using quorvel_utils::debug_f32;

// The range is written as start and end joined by two dots, not as a nested structure.
std::string ColorGradingGlobal::debug_format() const {
  return quorvel_utils::DebugStruct("ColorGradingGlobal")
      .field("exposure", debug_f32(exposure))
      .field("temperature", debug_f32(temperature))
      .field("tint", debug_f32(tint))
      .field("hue", debug_f32(hue))
      .field("post_saturation", debug_f32(post_saturation))
      .field("midtones_range", debug_f32(midtones_range.start) + ".." + debug_f32(midtones_range.end))
      .finish();
}

std::string ColorGradingSection::debug_format() const {
  return quorvel_utils::DebugStruct("ColorGradingSection")
      .field("saturation", debug_f32(saturation))
      .field("contrast", debug_f32(contrast))
      .field("gamma", debug_f32(gamma))
      .field("gain", debug_f32(gain))
      .field("lift", debug_f32(lift))
      .finish();
}

// Embeds the finished text of the global part and the three sections, so a change to their formats
// shows up here as well.
std::string ColorGrading::debug_format() const {
  return quorvel_utils::DebugStruct("ColorGrading")
      .field("global", global.debug_format())
      .field("shadows", shadows.debug_format())
      .field("midtones", midtones.debug_format())
      .field("highlights", highlights.debug_format())
      .finish();
}

}  // namespace quorvel_render::view::color_grading
