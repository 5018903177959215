#pragma once
// Declarations of enum shapes beyond QUORVEL_REFLECT_ENUM and QUORVEL_REFLECT_VARIANT
// (quorvel_utils/type_path.hpp): variants held in a member, alternatives held whole, and
// tagged values.
//
//   QUORVEL_REFLECT_VARIANT_MEMBER(my::Mode, value, Off, (On));  // my::Mode holds one in `value`
//   QUORVEL_REFLECT_VARIANT_WRAPPED(my::Color, (Srgba), (Hsla)); // my::Color is a std::variant
//
// Variant alternatives: a struct gives a variant of its named fields, a tuple struct or a
// std::tuple one of positional fields, an empty struct or std::monostate a unit variant and
// anything else one unnamed field. A variant item is `Name` or `(Name)`: the parenthesised
// form holds its alternative as one unnamed field, whatever the alternative's shape.
//
// A tagged type (a tag and the members its tags use) reflects as an enum; its `TypePathOf`,
// written by hand, declares
//   static std::string make();
//   static constexpr std::size_t reflect_variant_count = ...;
//   static std::string_view reflect_variant_name(std::size_t index);
//   static std::size_t reflect_variant_index(const T& value);
//   static T reflect_make_variant(std::size_t index);   // that variant, default payload
//   static constexpr auto reflect_payloads() { return std::tuple{TaggedPayload<0, &get>{}}; }
// and no `reflect_shape`.
#include <cstddef>
#include <string_view>
#include <tuple>

#include "quorvel_utils/type_path.hpp"

namespace quorvel_utils {

// Variant `Index` of a tagged type holds the member `Get` returns (`F& (*)(T&)`), as an
// unnamed field, or as the named field `name` when a name is given.
template <std::size_t Index, auto Get>
struct TaggedPayload {
  static constexpr std::size_t index = Index;
  static constexpr auto get = Get;
  std::string_view name{};
};

}  // namespace quorvel_utils

#define QUORVEL_DETAIL_VARIANT_NAME(type, item) \
  QUORVEL_DETAIL_CAT(QUORVEL_DETAIL_VARIANT_NAME_, QUORVEL_DETAIL_IS_PAREN(item))(item)
#define QUORVEL_DETAIL_VARIANT_NAME_0(item) #item,
#define QUORVEL_DETAIL_VARIANT_NAME_1(item) QUORVEL_DETAIL_VARIANT_NAME_FIRST item
#define QUORVEL_DETAIL_VARIANT_NAME_FIRST(name, ...) #name,
#define QUORVEL_DETAIL_VARIANT_WRAPPED(type, item) QUORVEL_DETAIL_IS_PAREN(item),
#define QUORVEL_DETAIL_VARIANT_LISTS(type, ...)                                                          \
  static constexpr ::quorvel_utils::ReflectShape reflect_shape = ::quorvel_utils::ReflectShape::Variant; \
  static constexpr std::string_view reflect_names[] = {                                                  \
      "", QUORVEL_DETAIL_FOR_EACH(QUORVEL_DETAIL_VARIANT_NAME, type, __VA_ARGS__)};                      \
  static constexpr bool reflect_variant_wrapped[] = {                                                    \
      false, QUORVEL_DETAIL_FOR_EACH(QUORVEL_DETAIL_VARIANT_WRAPPED, type, __VA_ARGS__)};

// `type` is, or derives from, a std::variant.
#define QUORVEL_REFLECT_VARIANT_WRAPPED(type, ...)                                      \
  template <>                                                                           \
  struct quorvel_utils::TypePathOf<type> {                                              \
    static std::string make() { return ::quorvel_utils::detail::declared_path(#type); } \
    QUORVEL_DETAIL_VARIANT_LISTS(type, __VA_ARGS__)                                     \
  }

// `type` holds its std::variant in `member` (private members: befriend `TypePathOf`).
#define QUORVEL_REFLECT_VARIANT_MEMBER(type, member, ...)                               \
  template <>                                                                           \
  struct quorvel_utils::TypePathOf<type> {                                              \
    static std::string make() { return ::quorvel_utils::detail::declared_path(#type); } \
    QUORVEL_DETAIL_VARIANT_LISTS(type, __VA_ARGS__)                                     \
    static constexpr auto reflect_variant_member() { return &type::member; }            \
  }

// A class template of types whose every instance holds its std::variant in `member`; its
// path is composed as QUORVEL_TYPE_TEMPLATE's.
#define QUORVEL_REFLECT_VARIANT_TEMPLATE(tmpl, member, ...)                                                 \
  template <class... Args>                                                                                  \
  struct quorvel_utils::TypePathOf<tmpl<Args...>> {                                                         \
    static std::string make() {                                                                             \
      return ::quorvel_utils::generic_type_path(::quorvel_utils::detail::declared_path(#tmpl),              \
                                                {std::string_view(::quorvel_utils::type_path<Args>())...}); \
    }                                                                                                       \
    QUORVEL_DETAIL_VARIANT_LISTS(_, __VA_ARGS__)                                                            \
    static constexpr auto reflect_variant_member() { return &tmpl<Args...>::member; }                       \
  }
