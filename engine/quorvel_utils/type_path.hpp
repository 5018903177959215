#pragma once
// Printed type paths ("quorvel_ecs::change_detection::Res<quorvel_time::time::Time>",
// "(A, B)", "&A", "&mut A", "()"), from one explicit declaration per type and composition
// rules for templates, tuples and references. Never derived from typeid().name().
//
//   QUORVEL_TYPE(velmora::scene3d::components::Spin);          // a plain type
//   QUORVEL_TYPE_TEMPLATE(quorvel_ecs::change_detection::Res);  // a template of types only
//   QUORVEL_TYPE_AS(my::Alias, "core::time::Duration");         // a path spelt differently
//   QUORVEL_TYPE_TEMPLATE_AS(my::detail::Queue, "my::Queue");   // a template's, spelt differently
//
// A type that takes part in reflection lists its fields (or variants) once, in declaration
// order, in the same declaration, which also declares its path:
//
//   QUORVEL_REFLECT(my::Spin, radians_per_second, axis);      // a struct with named fields
//   QUORVEL_REFLECT_TUPLE_STRUCT(my::Meters, value);          // fields reflected by position
//   QUORVEL_REFLECT_ENUM(my::Mode, Fast, Slow);               // an enum class, unit variants
//   QUORVEL_REFLECT_VARIANT(my::Shape, Circle, Rect);         // my::Shape is a std::variant
//   QUORVEL_REFLECT_OPAQUE(my::Handle);                       // reflected as a whole
//
// A field item may be `(name, member)` to reflect a member under another name (private
// members: the type befriends `quorvel_utils::TypePathOf`). Beside the declaration,
//
//   QUORVEL_REFLECT_DEFAULT(my::Spin);
//
// makes reflected construction start from the type's default, taking each field that is
// present and converts, and registers its default construction. A class template of types
// lists its fields with QUORVEL_REFLECT_TEMPLATE(my::Pair, first, second); one with another
// path shape writes the partial `TypePathOf` specialisation with the same members by hand.
//
// The lists cost only a preprocessor pass here; what reflection builds from them lives in
// quorvel_reflect/reflect.hpp, included only where a type is registered.
//
// The macros go at global namespace scope. A type with no declared path fails to compile
// where its path is needed. Other shapes (templates with value parameters) specialise
// `quorvel_utils::TypePathOf<T>` with a `static std::string make()`.
//
// Integers: std::size_t is `unsigned long` here, as are std::uint64_t and the other 64-bit
// unsigned aliases, and it prints "usize" (`long` prints "isize"); `unsigned long long` and
// `long long` print "u64" and "i64".
#include <array>
#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

namespace quorvel_utils {

// How a declared type takes part in reflection (read by quorvel_reflect).
enum class ReflectShape { Struct, TupleStruct, Enum, Variant, Opaque };

// Whether reflected construction starts from the default value (QUORVEL_REFLECT_DEFAULT).
template <class T>
struct ReflectFromDefault {
  static constexpr bool value = false;
};

template <class T>
struct TypePathOf {};  // no path declared

template <class T>
concept HasTypePath = requires {
  { TypePathOf<T>::make() } -> std::convertible_to<std::string>;
};

template <class T>
const std::string& type_path() {
  static_assert(HasTypePath<T>,
                "quorvel_utils::type_path: this type has no declared path; declare it with "
                "QUORVEL_TYPE(full::path::Type) (or QUORVEL_TYPE_TEMPLATE) beside the type");
  static const std::string path = TypePathOf<T>::make();
  return path;
}

// Every module path stripped, generic arguments included: "Res<ButtonInput<KeyCode>>".
std::string short_type_name(std::string_view full);

template <class T>
std::string short_type_path() {
  return short_type_name(type_path<T>());
}

// Building blocks for hand-written `TypePathOf` specialisations.
std::string generic_type_path(std::string_view name, std::initializer_list<std::string_view> args);
std::string tuple_type_path(std::initializer_list<std::string_view> elements);
std::string array_type_path(std::string_view element, std::size_t length);

namespace detail {
// The stringised macro argument with whitespace and a leading "::" removed.
std::string declared_path(std::string_view spelled);
}  // namespace detail

#define QUORVEL_DETAIL_PRIMITIVE(type, name)   \
  template <>                                  \
  struct TypePathOf<type> {                    \
    static std::string make() { return name; } \
  }

QUORVEL_DETAIL_PRIMITIVE(void, "()");
QUORVEL_DETAIL_PRIMITIVE(std::monostate, "()");
QUORVEL_DETAIL_PRIMITIVE(std::tuple<>, "()");
QUORVEL_DETAIL_PRIMITIVE(bool, "bool");
QUORVEL_DETAIL_PRIMITIVE(char, "char");
QUORVEL_DETAIL_PRIMITIVE(char32_t, "char");
QUORVEL_DETAIL_PRIMITIVE(float, "f32");
QUORVEL_DETAIL_PRIMITIVE(double, "f64");
QUORVEL_DETAIL_PRIMITIVE(signed char, "i8");
QUORVEL_DETAIL_PRIMITIVE(short, "i16");
QUORVEL_DETAIL_PRIMITIVE(int, "i32");
QUORVEL_DETAIL_PRIMITIVE(long, "isize");
QUORVEL_DETAIL_PRIMITIVE(long long, "i64");
QUORVEL_DETAIL_PRIMITIVE(unsigned char, "u8");
QUORVEL_DETAIL_PRIMITIVE(unsigned short, "u16");
QUORVEL_DETAIL_PRIMITIVE(unsigned int, "u32");
QUORVEL_DETAIL_PRIMITIVE(unsigned long, "usize");
QUORVEL_DETAIL_PRIMITIVE(unsigned long long, "u64");
QUORVEL_DETAIL_PRIMITIVE(std::string, "alloc::string::String");
QUORVEL_DETAIL_PRIMITIVE(std::string_view, "&str");
#undef QUORVEL_DETAIL_PRIMITIVE

template <class T>
struct TypePathOf<const T> {
  static std::string make() { return type_path<T>(); }
};
template <class T>
struct TypePathOf<const T&> {
  static std::string make() { return "&" + type_path<T>(); }
};
template <class T>
struct TypePathOf<T&> {
  static std::string make() { return "&mut " + type_path<T>(); }
};
template <class T>
struct TypePathOf<const T*> {
  static std::string make() { return "*const " + type_path<T>(); }
};
template <class T>
struct TypePathOf<T*> {
  static std::string make() { return "*mut " + type_path<T>(); }
};
template <class... Ts>
requires(sizeof...(Ts) > 0) struct TypePathOf<std::tuple<Ts...>> {
  static std::string make() { return tuple_type_path({std::string_view(type_path<Ts>())...}); }
};
template <class A, class B>
struct TypePathOf<std::pair<A, B>> {
  static std::string make() { return tuple_type_path({type_path<A>(), type_path<B>()}); }
};
template <class T, std::size_t N>
struct TypePathOf<T[N]> {
  static std::string make() { return array_type_path(type_path<T>(), N); }
};
template <class T, std::size_t N>
struct TypePathOf<std::array<T, N>> {
  static std::string make() { return array_type_path(type_path<T>(), N); }
};
// A span is a borrowed slice: `&[T]` when read-only, `&mut [T]` otherwise.
template <class T>
struct TypePathOf<std::span<const T>> {
  static std::string make() { return "&[" + type_path<T>() + "]"; }
};
template <class T>
struct TypePathOf<std::span<T>> {
  static std::string make() { return "&mut [" + type_path<T>() + "]"; }
};
template <class T>
struct TypePathOf<std::optional<T>> {
  static std::string make() { return generic_type_path("core::option::Option", {type_path<T>()}); }
};
template <class T>
struct TypePathOf<std::vector<T>> {
  static std::string make() { return generic_type_path("alloc::vec::Vec", {type_path<T>()}); }
};
template <class T>
struct TypePathOf<std::unique_ptr<T>> {
  static std::string make() { return generic_type_path("alloc::boxed::Box", {type_path<T>()}); }
};
template <class T>
struct TypePathOf<std::shared_ptr<T>> {
  static std::string make() { return generic_type_path("alloc::sync::Arc", {type_path<T>()}); }
};

}  // namespace quorvel_utils

#define QUORVEL_TYPE(type)                                                              \
  template <>                                                                           \
  struct quorvel_utils::TypePathOf<type> {                                              \
    static std::string make() { return ::quorvel_utils::detail::declared_path(#type); } \
  }

#define QUORVEL_TYPE_AS(type, path_text)            \
  template <>                                       \
  struct quorvel_utils::TypePathOf<type> {          \
    static std::string make() { return path_text; } \
  }

#define QUORVEL_TYPE_TEMPLATE_AS(tmpl, path_text)                                                                      \
  template <class... Args>                                                                                             \
  struct quorvel_utils::TypePathOf<tmpl<Args...>> {                                                                    \
    static std::string make() {                                                                                        \
      return ::quorvel_utils::generic_type_path(path_text, {std::string_view(::quorvel_utils::type_path<Args>())...}); \
    }                                                                                                                  \
  }

#define QUORVEL_TYPE_TEMPLATE(tmpl) QUORVEL_TYPE_TEMPLATE_AS(tmpl, ::quorvel_utils::detail::declared_path(#tmpl))

// Applies `macro(arg, item)` to every item of the list (up to 256 items).
#define QUORVEL_DETAIL_PARENS ()
#define QUORVEL_DETAIL_EXPAND(...) QUORVEL_DETAIL_EXPAND4(QUORVEL_DETAIL_EXPAND4(QUORVEL_DETAIL_EXPAND4(__VA_ARGS__)))
#define QUORVEL_DETAIL_EXPAND4(...) QUORVEL_DETAIL_EXPAND3(QUORVEL_DETAIL_EXPAND3(QUORVEL_DETAIL_EXPAND3(__VA_ARGS__)))
#define QUORVEL_DETAIL_EXPAND3(...) QUORVEL_DETAIL_EXPAND2(QUORVEL_DETAIL_EXPAND2(QUORVEL_DETAIL_EXPAND2(__VA_ARGS__)))
#define QUORVEL_DETAIL_EXPAND2(...) QUORVEL_DETAIL_EXPAND1(QUORVEL_DETAIL_EXPAND1(QUORVEL_DETAIL_EXPAND1(__VA_ARGS__)))
#define QUORVEL_DETAIL_EXPAND1(...) __VA_ARGS__
#define QUORVEL_DETAIL_FOR_EACH(macro, arg, ...) \
  __VA_OPT__(QUORVEL_DETAIL_EXPAND(QUORVEL_DETAIL_FOR_EACH_STEP(macro, arg, __VA_ARGS__)))
#define QUORVEL_DETAIL_FOR_EACH_STEP(macro, arg, first, ...) \
  macro(arg, first) __VA_OPT__(QUORVEL_DETAIL_FOR_EACH_AGAIN QUORVEL_DETAIL_PARENS(macro, arg, __VA_ARGS__))
#define QUORVEL_DETAIL_FOR_EACH_AGAIN() QUORVEL_DETAIL_FOR_EACH_STEP

// An item is `member` or `(name, member)`.
#define QUORVEL_DETAIL_CAT(a, b) QUORVEL_DETAIL_CAT_I(a, b)
#define QUORVEL_DETAIL_CAT_I(a, b) a##b
#define QUORVEL_DETAIL_IS_PAREN(x) QUORVEL_DETAIL_IS_PAREN_N(QUORVEL_DETAIL_IS_PAREN_PROBE x, 0, )
#define QUORVEL_DETAIL_IS_PAREN_PROBE(...) ~, 1
#define QUORVEL_DETAIL_IS_PAREN_N(...) QUORVEL_DETAIL_IS_PAREN_PICK(__VA_ARGS__)
#define QUORVEL_DETAIL_IS_PAREN_PICK(x, n, ...) n
#define QUORVEL_DETAIL_REFLECT_NAME(type, item) \
  QUORVEL_DETAIL_CAT(QUORVEL_DETAIL_REFLECT_NAME_, QUORVEL_DETAIL_IS_PAREN(item))(item)
#define QUORVEL_DETAIL_REFLECT_NAME_0(item) #item,
#define QUORVEL_DETAIL_REFLECT_NAME_1(item) QUORVEL_DETAIL_REFLECT_NAME_PAIR item
#define QUORVEL_DETAIL_REFLECT_NAME_PAIR(name, member) #name,
#define QUORVEL_DETAIL_REFLECT_MEMBER(type, item) \
  QUORVEL_DETAIL_CAT(QUORVEL_DETAIL_REFLECT_MEMBER_, QUORVEL_DETAIL_IS_PAREN(item))(type, item)
#define QUORVEL_DETAIL_REFLECT_MEMBER_0(type, item) &type::item,
#define QUORVEL_DETAIL_REFLECT_MEMBER_1(type, item) QUORVEL_DETAIL_REFLECT_MEMBER_I(type, QUORVEL_DETAIL_EXPAND1 item)
#define QUORVEL_DETAIL_REFLECT_MEMBER_I(...) QUORVEL_DETAIL_REFLECT_MEMBER_PAIR(__VA_ARGS__)
#define QUORVEL_DETAIL_REFLECT_MEMBER_PAIR(type, name, member) &type::member,
#define QUORVEL_DETAIL_REFLECT_ENUMERATOR(type, item) type::item,

// The names keep a leading "" so that an empty list is still a valid array.
#define QUORVEL_DETAIL_REFLECT_RECORD(type, shape, ...)                                                           \
  template <>                                                                                                     \
  struct quorvel_utils::TypePathOf<type> {                                                                        \
    static std::string make() { return ::quorvel_utils::detail::declared_path(#type); }                           \
    static constexpr ::quorvel_utils::ReflectShape reflect_shape = ::quorvel_utils::ReflectShape::shape;          \
    static constexpr std::string_view reflect_names[] = {                                                         \
        "" QUORVEL_DETAIL_PREFIX_COMMA(QUORVEL_DETAIL_FOR_EACH(QUORVEL_DETAIL_REFLECT_NAME, type, __VA_ARGS__))}; \
    static constexpr auto reflect_members() {                                                                     \
      return std::tuple{QUORVEL_DETAIL_FOR_EACH(QUORVEL_DETAIL_REFLECT_MEMBER, type, __VA_ARGS__)};               \
    }                                                                                                             \
  }
#define QUORVEL_DETAIL_PREFIX_COMMA(...) __VA_OPT__(, __VA_ARGS__)

#define QUORVEL_REFLECT(type, ...) QUORVEL_DETAIL_REFLECT_RECORD(type, Struct __VA_OPT__(, ) __VA_ARGS__)

// A class template of types whose every instance is a struct with the listed fields; its path
// is composed as QUORVEL_TYPE_TEMPLATE's.
#define QUORVEL_REFLECT_TEMPLATE(tmpl, ...)                                                                    \
  template <class... Args>                                                                                     \
  struct quorvel_utils::TypePathOf<tmpl<Args...>> {                                                            \
    static std::string make() {                                                                                \
      return ::quorvel_utils::generic_type_path(::quorvel_utils::detail::declared_path(#tmpl),                 \
                                                {std::string_view(::quorvel_utils::type_path<Args>())...});    \
    }                                                                                                          \
    static constexpr ::quorvel_utils::ReflectShape reflect_shape = ::quorvel_utils::ReflectShape::Struct;      \
    static constexpr std::string_view reflect_names[] = {                                                      \
        "" QUORVEL_DETAIL_PREFIX_COMMA(QUORVEL_DETAIL_FOR_EACH(QUORVEL_DETAIL_REFLECT_NAME, _, __VA_ARGS__))}; \
    static constexpr auto reflect_members() {                                                                  \
      return std::tuple{QUORVEL_DETAIL_FOR_EACH(QUORVEL_DETAIL_REFLECT_MEMBER, tmpl<Args...>, __VA_ARGS__)};   \
    }                                                                                                          \
  }
#define QUORVEL_REFLECT_TUPLE_STRUCT(type, ...) \
  QUORVEL_DETAIL_REFLECT_RECORD(type, TupleStruct __VA_OPT__(, ) __VA_ARGS__)

#define QUORVEL_REFLECT_ENUM(type, ...)                                                                 \
  template <>                                                                                           \
  struct quorvel_utils::TypePathOf<type> {                                                              \
    static std::string make() { return ::quorvel_utils::detail::declared_path(#type); }                 \
    static constexpr ::quorvel_utils::ReflectShape reflect_shape = ::quorvel_utils::ReflectShape::Enum; \
    static constexpr std::string_view reflect_names[] = {                                               \
        "", QUORVEL_DETAIL_FOR_EACH(QUORVEL_DETAIL_REFLECT_NAME, type, __VA_ARGS__)};                   \
    static constexpr auto reflect_values() {                                                            \
      return std::array{QUORVEL_DETAIL_FOR_EACH(QUORVEL_DETAIL_REFLECT_ENUMERATOR, type, __VA_ARGS__)}; \
    }                                                                                                   \
  }

// `type` is, or derives from, a std::variant; the names go with its alternatives in order.
#define QUORVEL_REFLECT_VARIANT(type, ...)                                                                 \
  template <>                                                                                              \
  struct quorvel_utils::TypePathOf<type> {                                                                 \
    static std::string make() { return ::quorvel_utils::detail::declared_path(#type); }                    \
    static constexpr ::quorvel_utils::ReflectShape reflect_shape = ::quorvel_utils::ReflectShape::Variant; \
    static constexpr std::string_view reflect_names[] = {                                                  \
        "", QUORVEL_DETAIL_FOR_EACH(QUORVEL_DETAIL_REFLECT_NAME, type, __VA_ARGS__)};                      \
  }

#define QUORVEL_REFLECT_OPAQUE(type)                                                                      \
  template <>                                                                                             \
  struct quorvel_utils::TypePathOf<type> {                                                                \
    static std::string make() { return ::quorvel_utils::detail::declared_path(#type); }                   \
    static constexpr ::quorvel_utils::ReflectShape reflect_shape = ::quorvel_utils::ReflectShape::Opaque; \
  }

#define QUORVEL_REFLECT_DEFAULT(type)              \
  template <>                                      \
  struct quorvel_utils::ReflectFromDefault<type> { \
    static constexpr bool value = true;            \
  }
