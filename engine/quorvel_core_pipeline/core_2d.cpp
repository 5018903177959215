/*
 * Gives each 2D graph node label its enumerator's name as debug text, the same whether or not
 * pretty output is asked for.
 */
#include "quorvel_core_pipeline/core_2d.hpp"

namespace quorvel_core_pipeline::core_2d {

std::string Core2dNodeLabel::debug_text(bool) const {
  switch (value_) {
    case Value::MsaaWriteback: return "MsaaWriteback";
    case Value::StartMainPass: return "StartMainPass";
    case Value::MainOpaquePass: return "MainOpaquePass";
    case Value::MainTransparentPass: return "MainTransparentPass";
    case Value::EndMainPass: return "EndMainPass";
    case Value::Bloom: return "Bloom";
    case Value::PostProcessing: return "PostProcessing";
    case Value::Tonemapping: return "Tonemapping";
    case Value::Fxaa: return "Fxaa";
    case Value::Smaa: return "Smaa";
    case Value::Upscaling: return "Upscaling";
    case Value::ContrastAdaptiveSharpening: return "ContrastAdaptiveSharpening";
    case Value::EndMainPassPostProcessing: return "EndMainPassPostProcessing";
  }
  // Reached only by a value outside the enumerators, such as a cast integer; without a `default`,
  // compilers can warn when a new one lacks its case.
  return "?";
}

}  // namespace quorvel_core_pipeline::core_2d
