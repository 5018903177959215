#pragma once
// Interface lengths: `Val` (logical pixels, percentages out of 100, viewport units) and the
// four-sided `UiRect`.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "quorvel_utils/reflect_enums.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_ui::geometry {

struct Val {
  enum class Kind : std::uint8_t { Auto, Px, Percent, Vw, Vh, VMin, VMax };
  Kind kind = Kind::Auto;
  float value = 0.0f;

  static constexpr Val auto_() { return {Kind::Auto, 0.0f}; }
  static constexpr Val px(float v) { return {Kind::Px, v}; }
  static constexpr Val percent(float v) { return {Kind::Percent, v}; }
  static constexpr Val vw(float v) { return {Kind::Vw, v}; }
  static constexpr Val vh(float v) { return {Kind::Vh, v}; }
  static constexpr Val vmin(float v) { return {Kind::VMin, v}; }
  static constexpr Val vmax(float v) { return {Kind::VMax, v}; }
  bool is_auto() const { return kind == Kind::Auto; }

  // Zeros of different units are equal: they all mean no length.
  friend bool operator==(const Val& a, const Val& b) {
    if (a.kind == Kind::Auto || b.kind == Kind::Auto) return a.kind == b.kind;
    if (a.kind == b.kind) return a.value == b.value;
    return a.value == 0.0f && b.value == 0.0f;
  }
};

struct UiRect {
  Val left = Val::px(0);
  Val right = Val::px(0);
  Val top = Val::px(0);
  Val bottom = Val::px(0);
  static constexpr UiRect all(Val v) { return {v, v, v, v}; }
  static constexpr UiRect auto_() { return all(Val::auto_()); }
  bool operator==(const UiRect&) const = default;
};

}  // namespace quorvel_ui::geometry

namespace quorvel_ui {
using geometry::UiRect;
using geometry::Val;
}  // namespace quorvel_ui

namespace quorvel_ui::reflect_detail {
// Reflection of a value whose `kind` tag is its variant, in the order of `Kind`'s values.
template <class T, std::size_t Count>
struct KindVariants {
  static constexpr std::size_t reflect_variant_count = Count;
  static std::size_t reflect_variant_index(const T& v) { return std::size_t(v.kind); }
  static T reflect_make_variant(std::size_t i) {
    T out{};
    out.kind = typename T::Kind(i);
    return out;
  }
};
}  // namespace quorvel_ui::reflect_detail

// An enum of its units: `Auto`, then `Px(f32)`, `Percent(f32)`, `Vw`, `Vh`, `VMin`, `VMax`.
template <>
struct quorvel_utils::TypePathOf<quorvel_ui::geometry::Val>
    : quorvel_ui::reflect_detail::KindVariants<quorvel_ui::geometry::Val, 7> {
  using T = quorvel_ui::geometry::Val;
  static std::string make() { return "quorvel_ui::geometry::Val"; }
  static std::string_view reflect_variant_name(std::size_t i) {
    static constexpr std::string_view names[] = {"Auto", "Px", "Percent", "Vw", "Vh", "VMin", "VMax"};
    return names[i];
  }
  static float& value(T& v) { return v.value; }
  static constexpr auto reflect_payloads() {
    return std::tuple{TaggedPayload<1, &value>{}, TaggedPayload<2, &value>{}, TaggedPayload<3, &value>{},
                      TaggedPayload<4, &value>{}, TaggedPayload<5, &value>{}, TaggedPayload<6, &value>{}};
  }
};
QUORVEL_REFLECT_DEFAULT(quorvel_ui::geometry::Val);
QUORVEL_REFLECT(quorvel_ui::geometry::UiRect, left, right, top, bottom);
QUORVEL_REFLECT_DEFAULT(quorvel_ui::geometry::UiRect);
