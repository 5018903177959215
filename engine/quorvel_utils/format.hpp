#pragma once
// Display and debug forms. Floats use the shortest text that reads back to the same value:
//   display (format_f32/f64): positional, no exponent, whole numbers without ".0"
//                             (1280.0 -> "1280", 0.1 -> "0.1", 1e20 -> "100000000000000000000")
//   debug   (debug_f32/f64):  whole numbers with ".0", exponent form below 1e-4 and from 1e16
//                             on (1.0 -> "1.0", 1e20 -> "1e20", 1.5e-7 -> "1.5e-7")
// Not-a-number is "NaN", the infinities "inf" and "-inf", in both forms.
//
// A type gets a debug form by a member `std::string debug_format() const` or a free
// `debug_format(const T&)` found by argument-dependent lookup; `debug_text(x)` picks it up
// and also covers the built-in types. A display form works the same way with
// `display_format`; `concat` uses it.
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace quorvel_utils {

std::string format_f32(float value);
std::string format_f64(double value);
std::string debug_f32(float value);
std::string debug_f64(double value);

// Quoted and escaped: "a\"b\n" for a"b<newline>; control and other non-printable characters
// become \u{..}; bytes that are not UTF-8 become U+FFFD.
std::string debug_str(std::string_view text);
// 'x', with ' escaped and " kept.
std::string debug_char(char32_t c);

// "Name { a: 1, b: 2 }" ("Name" alone without fields); the alternate form puts one field per
// line, indented by four spaces, each followed by ",".
class DebugStruct {
 public:
  explicit DebugStruct(std::string_view name, bool alternate = false);
  DebugStruct& field(std::string_view name, std::string_view value_text);
  // "Name { a: 1, .. }"
  std::string finish_non_exhaustive();
  std::string finish();

 private:
  std::string out_;
  bool alternate_;
  bool has_fields_ = false;
};

// "Name(1, 2)" ("Name" alone without fields; "(1, 2)" with an empty name).
class DebugTuple {
 public:
  explicit DebugTuple(std::string_view name, bool alternate = false);
  DebugTuple& field(std::string_view value_text);
  std::string finish();

 private:
  std::string out_;
  bool alternate_;
  std::size_t fields_ = 0;
  bool empty_name_;
};

// "[1, 2]"
class DebugList {
 public:
  explicit DebugList(bool alternate = false);
  DebugList& entry(std::string_view value_text);
  std::string finish();

 private:
  std::string out_;
  bool alternate_;
  bool has_entries_ = false;
};

// "Some(<fn(value)>)" or "None".
template <class T, class F>
std::string debug_option(const std::optional<T>& value, F&& fn) {
  if (!value) return "None";
  return DebugTuple("Some").field(std::string(fn(*value))).finish();
}

template <class T>
concept HasMemberDebug = requires(const T& v) {
  { v.debug_format() } -> std::convertible_to<std::string>;
};
template <class T>
concept HasFreeDebug = requires(const T& v) {
  { debug_format(v) } -> std::convertible_to<std::string>;
};

template <class T>
std::string debug_text(const T& value);

// Appends a code point as UTF-8; surrogates and values past U+10FFFF become U+FFFD.
void append_utf8(std::string& out, char32_t c);

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsTuple : std::false_type {};
template <class... Ts>
struct IsTuple<std::tuple<Ts...>> : std::true_type {};
template <class A, class B>
struct IsTuple<std::pair<A, B>> : std::true_type {};

void append_i64(std::string& out, long long value);
void append_u64(std::string& out, unsigned long long value);
}  // namespace detail

template <class T>
concept HasDebug = HasMemberDebug<T> || HasFreeDebug<T> || std::is_arithmetic_v<T> ||
    std::is_convertible_v<const T&, std::string_view> || detail::IsOptional<T>::value || detail::IsVector<T>::value ||
    detail::IsTuple<T>::value || std::is_same_v<T, char32_t>;

template <class T>
std::string debug_text(const T& value) {
  if constexpr (HasMemberDebug<T>) {
    return value.debug_format();
  } else if constexpr (HasFreeDebug<T>) {
    return debug_format(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_same_v<T, char> || std::is_same_v<T, char32_t>) {
    return debug_char(static_cast<char32_t>(static_cast<std::make_unsigned_t<T>>(value)));
  } else if constexpr (std::is_same_v<T, float>) {
    return debug_f32(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    return debug_f64(static_cast<double>(value));
  } else if constexpr (std::is_integral_v<T>) {
    std::string out;
    if constexpr (std::is_signed_v<T>) {
      detail::append_i64(out, value);
    } else {
      detail::append_u64(out, value);
    }
    return out;
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return debug_str(std::string_view(value));
  } else if constexpr (detail::IsOptional<T>::value) {
    return debug_option(value, [](const auto& v) { return debug_text(v); });
  } else if constexpr (detail::IsVector<T>::value) {
    DebugList list;
    for (const auto& v : value) list.entry(debug_text(v));
    return list.finish();
  } else if constexpr (detail::IsTuple<T>::value) {
    DebugTuple tuple("");
    std::apply([&](const auto&... v) { (tuple.field(debug_text(v)), ...); }, value);
    return tuple.finish();
  } else {
    static_assert(HasDebug<T>,
                  "quorvel_utils::debug_text: this type has no debug form; give it "
                  "a debug_format() member or a debug_format(const T&) function");
    return {};
  }
}

template <class T>
concept HasMemberDisplay = requires(const T& v) {
  { v.display_format() } -> std::convertible_to<std::string>;
};
template <class T>
concept HasFreeDisplay = requires(const T& v) {
  { display_format(v) } -> std::convertible_to<std::string>;
};

namespace detail {
template <class T>
void append_display(std::string& out, const T& value) {
  using U = std::remove_cvref_t<T>;
  if constexpr (HasMemberDisplay<U>) {
    out += value.display_format();
  } else if constexpr (HasFreeDisplay<U>) {
    out += display_format(value);
  } else if constexpr (std::is_same_v<U, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_same_v<U, char>) {
    out += value;
  } else if constexpr (std::is_same_v<U, char32_t>) {
    append_utf8(out, value);
  } else if constexpr (std::is_same_v<U, float>) {
    out += format_f32(value);
  } else if constexpr (std::is_floating_point_v<U>) {
    out += format_f64(static_cast<double>(value));
  } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
    append_i64(out, value);
  } else if constexpr (std::is_integral_v<U>) {
    append_u64(out, value);
  } else if constexpr (std::is_enum_v<U>) {
    static_assert(!std::is_enum_v<U>, "quorvel_utils::concat: give the enum a display_format");
  } else {
    out += std::string_view(value);
  }
}
}  // namespace detail

// Display forms one after the other: texts as they are, chars, integers in decimal, floats
// by format_f32/format_f64, bools as true/false, and types with a display_format.
template <class... Args>
std::string concat(const Args&... args) {
  std::string out;
  (detail::append_display(out, args), ...);
  return out;
}

}  // namespace quorvel_utils
