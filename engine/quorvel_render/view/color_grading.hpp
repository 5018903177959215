/*
 * Holds a camera's colour grading as plain values: one global part and three sections for shadows,
 * midtones and highlights. Defaults are set on the members, equality is memberwise, and the
 * records at the end expose the same fields to reflection by name, so a new field has to be added
 * both to its struct and to its record.
 */
#pragma once
// Film-style colour adjustments of a camera, applied when its image is tonemapped.
#include <string>
#include <string_view>
#include <tuple>

#include "quorvel_utils/type_path.hpp"

namespace quorvel_render::view::color_grading {

// A half-open range of levels, start then end.
struct RangeF32 {
  float start = 0.0f;
  float end = 0.0f;
  // Compares floats exactly, so a range with a NaN bound is not equal even to itself; the structs
  // that contain one inherit this.
  bool operator==(const RangeF32&) const = default;
};

struct ColorGradingGlobal {
  float exposure = 0.0f;
  float temperature = 0.0f;
  float tint = 0.0f;
  float hue = 0.0f;
  // Starts at 1 while the other scalars start at 0, so zero-filled memory is not the default.
  float post_saturation = 1.0f;
  // Being half-open, the default includes the level 0.2 and excludes 0.7.
  RangeF32 midtones_range{0.2f, 0.7f};
  bool operator==(const ColorGradingGlobal&) const = default;
  std::string debug_format() const;
};

// The default leaves a colour unchanged.
struct ColorGradingSection {
  float saturation = 1.0f;
  float contrast = 1.0f;
  float gamma = 1.0f;
  float gain = 1.0f;
  // The one member here that starts at 0 rather than 1.
  float lift = 0.0f;
  bool operator==(const ColorGradingSection&) const = default;
  std::string debug_format() const;
};

struct ColorGrading {
  ColorGradingGlobal global{};
  ColorGradingSection shadows{};
  ColorGradingSection midtones{};
  ColorGradingSection highlights{};
  bool operator==(const ColorGrading&) const = default;
  std::string debug_format() const;
};

}  // namespace quorvel_render::view::color_grading

// Reflected as structures under the view module's paths.
#define QUORVEL_DETAIL_GRADING_RECORD(type, path, ...)                                                            \
  template <>                                                                                                     \
  struct quorvel_utils::TypePathOf<type> {                                                                        \
    static std::string make() { return path; }                                                                    \
    static constexpr ::quorvel_utils::ReflectShape reflect_shape = ::quorvel_utils::ReflectShape::Struct;         \
    static constexpr std::string_view reflect_names[] = {                                                         \
        "" QUORVEL_DETAIL_PREFIX_COMMA(QUORVEL_DETAIL_FOR_EACH(QUORVEL_DETAIL_REFLECT_NAME, type, __VA_ARGS__))}; \
    static constexpr auto reflect_members() {                                                                     \
      return std::tuple{QUORVEL_DETAIL_FOR_EACH(QUORVEL_DETAIL_REFLECT_MEMBER, type, __VA_ARGS__)};               \
    }                                                                                                             \
  }
// The reflected path is that of a generic range, not of this struct, so data has to name it by
// that path.
QUORVEL_DETAIL_GRADING_RECORD(quorvel_render::view::color_grading::RangeF32, "core::ops::Range<f32>", start, end);
// The path leaves out the color_grading namespace, so moving the struct in C++ does not change its
// reflected name.
QUORVEL_DETAIL_GRADING_RECORD(quorvel_render::view::color_grading::ColorGradingGlobal,
                              "quorvel_render::view::ColorGradingGlobal", exposure, temperature, tint, hue,
                              post_saturation, midtones_range);
QUORVEL_DETAIL_GRADING_RECORD(quorvel_render::view::color_grading::ColorGradingSection,
                              "quorvel_render::view::ColorGradingSection", saturation, contrast, gamma, gain, lift);
QUORVEL_DETAIL_GRADING_RECORD(quorvel_render::view::color_grading::ColorGrading, "quorvel_render::view::ColorGrading",
                              global, shadows, midtones, highlights);
#undef QUORVEL_DETAIL_GRADING_RECORD
// A missing or mistyped field keeps its default; a section has no partial form.
QUORVEL_REFLECT_DEFAULT(quorvel_render::view::color_grading::ColorGradingGlobal);
QUORVEL_REFLECT_DEFAULT(quorvel_render::view::color_grading::ColorGrading);
