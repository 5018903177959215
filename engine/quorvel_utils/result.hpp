/*
 * Holds either a value or an error in a two-way variant, where index 0 means success and index 1
 * failure. Readers test the index before they touch the content: value(), unwrap() and expect()
 * panic on an error, error() panics on a value, and value_or() falls back instead. The void form
 * keeps the same numbering with an empty type in the success slot. Called on an rvalue, the
 * accessors of stored content move it out instead of copying.
 */
#pragma once
// Result<T, E>: a value or an error. T may be void.
//   Result<int, ParseError> r = 5;            Result<int, ParseError> e = Err(ParseError{});
//   Result<void, ParseError> ok;              (default-constructed: success)
// unwrap()/value() on an error panic with the system's unwrap text and the error's debug
// form (debug_text); expect(msg) panics with "msg: <error debug>".
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "quorvel_utils/format.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_utils {

template <class E>
struct Err {
  E error;
};
// Deduces from a by-value parameter, so Err("text") becomes Err<const char*> and not an array
// type.
template <class E>
Err(E) -> Err<E>;

namespace detail {
template <class E>
std::string error_debug(const E& e) {
  if constexpr (HasDebug<E>) {
    return debug_text(e);
  } else {
    // Lets types without a debug form be used in a Result too; the panic text then shows only this
    // placeholder.
    return "..";
  }
}
template <class T>
struct IsErr : std::false_type {};
template <class E>
struct IsErr<Err<E>> : std::true_type {};

[[noreturn]] void unwrap_err_on_ok(const std::string& value_debug);
}  // namespace detail

template <class T, class E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  // Takes neither a Result nor an Err, so that copies, moves and errors reach their own
  // constructors even when T could be built from them. The default U = T lets a braced list
  // initialise the value.
  template <class U = T>
  requires std::is_constructible_v<T, U&&> &&
      (!std::is_same_v<std::remove_cvref_t<U>, Result>)&&(!detail::IsErr<std::remove_cvref_t<U>>::value)
          Result(U&& value)
      : data_(std::in_place_index<0>, std::forward<U>(value)) {}
  // Builds by index, not by type, so Result<T, E> still tells success from failure when T and E
  // are the same type. G only has to convert to E: an Err<const char*> can fill a std::string
  // error.
  template <class G>
  requires std::is_constructible_v<E, G&&> Result(Err<G> err) : data_(std::in_place_index<1>, std::move(err.error)) {}

  bool is_ok() const { return data_.index() == 0; }
  bool is_err() const { return data_.index() == 1; }
  explicit operator bool() const { return is_ok(); }

  T& value() & {
    check();
    return std::get<0>(data_);
  }
  const T& value() const& {
    check();
    return std::get<0>(data_);
  }
  // The reference points into this result, so it must not outlive a temporary one; unwrap()
  // returns by value and has no such limit.
  T&& value() && {
    check();
    return std::get<0>(std::move(data_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // Panics when the result holds a value.
  E& error() & {
    // error_debug accepts any type; here it formats the value that was found in place of the
    // error.
    if (!is_err()) detail::unwrap_err_on_ok(detail::error_debug(std::get<0>(data_)));
    return std::get<1>(data_);
  }
  const E& error() const& {
    if (!is_err()) detail::unwrap_err_on_ok(detail::error_debug(std::get<0>(data_)));
    return std::get<1>(data_);
  }
  E&& error() && {
    if (!is_err()) detail::unwrap_err_on_ok(detail::error_debug(std::get<0>(data_)));
    return std::get<1>(std::move(data_));
  }

  T unwrap() && { return std::move(*this).value(); }
  T unwrap() const& { return value(); }
  T expect(std::string_view message) && {
    check(message);
    return std::get<0>(std::move(data_));
  }
  T expect(std::string_view message) const& {
    check(message);
    return std::get<0>(data_);
  }
  // The fallback is converted to T only on an error, but the caller's argument expression is
  // evaluated either way.
  template <class U>
  T value_or(U&& fallback) const& {
    return is_ok() ? std::get<0>(data_) : static_cast<T>(std::forward<U>(fallback));
  }
  template <class U>
  T value_or(U&& fallback) && {
    return is_ok() ? std::get<0>(std::move(data_)) : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  void check() const {
    if (is_err()) panic(unwrap_err_text(detail::error_debug(std::get<1>(data_))));
  }
  void check(std::string_view message) const {
    if (is_err()) {
      std::string text(message);
      text += ": ";
      text += detail::error_debug(std::get<1>(data_));
      panic(text);
    }
  }

  // Equal when both hold the same alternative and its contents match; an error never equals a
  // value, even if T and E are one type.
  friend bool operator==(const Result&, const Result&) = default;

  std::variant<T, E> data_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  // Value-initialises the first alternative, std::monostate, which is the success state.
  Result() = default;
  template <class G>
  requires std::is_constructible_v<E, G&&> Result(Err<G> err) : error_(std::in_place_index<1>, std::move(err.error)) {}

  bool is_ok() const { return error_.index() == 0; }
  bool is_err() const { return error_.index() == 1; }
  explicit operator bool() const { return is_ok(); }

  void value() const { check(); }
  void unwrap() const { check(); }
  void expect(std::string_view message) const {
    if (is_err()) {
      std::string text(message);
      text += ": ";
      text += detail::error_debug(std::get<1>(error_));
      panic(text);
    }
  }

  E& error() & {
    // There is no value to format, so the unit form "()" stands in for it.
    if (!is_err()) detail::unwrap_err_on_ok("()");
    return std::get<1>(error_);
  }
  const E& error() const& {
    if (!is_err()) detail::unwrap_err_on_ok("()");
    return std::get<1>(error_);
  }
  E&& error() && {
    if (!is_err()) detail::unwrap_err_on_ok("()");
    return std::get<1>(std::move(error_));
  }

 private:
  void check() const {
    if (is_err()) panic(unwrap_err_text(detail::error_debug(std::get<1>(error_))));
  }

  friend bool operator==(const Result&, const Result&) = default;

  std::variant<std::monostate, E> error_;
};

}  // namespace quorvel_utils
