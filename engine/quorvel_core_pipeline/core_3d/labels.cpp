/*
 * Turns a 3D node label into readable text by using its enum value as an index into a constant
 * table of names.
 */
#include "quorvel_core_pipeline/core_3d/labels.hpp"

#include <array>
#include <string_view>

namespace quorvel_core_pipeline::core_3d::labels {

// The flag for pretty output is ignored, so both forms give the same text.
std::string Core3dNodeLabel::debug_text(bool) const {
  // The names stand in the order of the enumerators, from MsaaWriteback at 0 to
  // EndMainPassPostProcessing at 21. An enumerator inserted in the middle needs its name at the
  // same place, or every later label prints its neighbour's name.
  static constexpr std::array<std::string_view, 22> kNames = {"MsaaWriteback",
                                                              "Prepass",
                                                              "DeferredPrepass",
                                                              "CopyDeferredLightingId",
                                                              "EndPrepasses",
                                                              "StartMainPass",
                                                              "MainOpaquePass",
                                                              "MainTransmissivePass",
                                                              "MainTransparentPass",
                                                              "EndMainPass",
                                                              "Taa",
                                                              "MotionBlur",
                                                              "Bloom",
                                                              "AutoExposure",
                                                              "DepthOfField",
                                                              "PostProcessing",
                                                              "Tonemapping",
                                                              "Fxaa",
                                                              "Smaa",
                                                              "Upscaling",
                                                              "ContrastAdaptiveSharpening",
                                                              "EndMainPassPostProcessing"};
  // Tonemapping, for example, has the value 16 and reads kNames[16]. The index is not
  // range-checked, so value_ must be one of the declared enumerators.
  return std::string(kNames[static_cast<std::size_t>(value_)]);
}

}  // namespace quorvel_core_pipeline::core_3d::labels
