/*
 * Type erasure without virtual functions: the constructor builds the callable in storage_, or puts
 * a heap pointer there, and points ops_ at a static table of invoke, move and destroy functions
 * for that exact type. Calls, moves and destruction then go through ops_. It is also the only
 * record of whether anything is held: null means empty, and storage_ must not be read then. Moving
 * hands over both the contents and the table, so the source ends up empty.
 */
#pragma once
// UniqueFunction<R(Args...)>: a move-only callable (tasks, commands, runners). Callables up
// to kInlineSize bytes that move without throwing live inside the object; larger ones on the
// heap. Each held callable is destroyed exactly once. Calling an empty one panics.
#include <cstddef>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>

#include "quorvel_utils/panic.hpp"

namespace quorvel_utils {

template <class Signature>
class UniqueFunction;

namespace detail {
[[noreturn]] void empty_unique_function_called();
}

template <class R, class... Args>
class UniqueFunction<R(Args...)> {
 public:
  static constexpr std::size_t kInlineSize = 4 * sizeof(void*);

  UniqueFunction() noexcept = default;
  UniqueFunction(std::nullptr_t) noexcept {}

  // Excluding UniqueFunction itself sends moves to the move constructor instead of wrapping one
  // object in another.
  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, UniqueFunction> &&
           std::is_invocable_r_v<R, std::decay_t<F>&, Args...>) UniqueFunction(F&& f) {
    using Fn = std::decay_t<F>;
    // A null function or member pointer yields an empty object, so operator bool reports false for
    // it.
    if constexpr (std::is_pointer_v<Fn> || std::is_member_pointer_v<Fn>) {
      if (f == nullptr) return;
    }
    if constexpr (fits_inline<Fn>()) {
      ::new (static_cast<void*>(storage_)) Fn(std::forward<F>(f));
      ops_ = &inline_ops<Fn>;
    } else {
      *reinterpret_cast<Fn**>(storage_) = new Fn(std::forward<F>(f));
      ops_ = &heap_ops<Fn>;
    }
  }

  UniqueFunction(UniqueFunction&& other) noexcept { take(other); }
  UniqueFunction& operator=(UniqueFunction&& other) noexcept {
    if (this != &other) {
      // take() overwrites storage_ without destroying anything, so the old callable must go first.
      reset();
      take(other);
    }
    return *this;
  }
  UniqueFunction& operator=(std::nullptr_t) noexcept {
    reset();
    return *this;
  }
  UniqueFunction(const UniqueFunction&) = delete;
  UniqueFunction& operator=(const UniqueFunction&) = delete;
  ~UniqueFunction() { reset(); }

  explicit operator bool() const noexcept { return ops_ != nullptr; }

  // Like std::function, a const call may still change the held callable's state.
  R operator()(Args... args) const {
    if (!ops_) detail::empty_unique_function_called();
    return ops_->invoke(const_cast<unsigned char*>(storage_), std::forward<Args>(args)...);
  }

  void reset() noexcept {
    if (ops_) {
      const Ops* ops = ops_;
      // Cleared before destroy runs, so a destructor that reaches back into this object finds it
      // empty and cannot destroy the callable twice.
      ops_ = nullptr;
      ops->destroy(storage_);
    }
  }

  void swap(UniqueFunction& other) noexcept {
    UniqueFunction tmp(std::move(other));
    other = std::move(*this);
    *this = std::move(tmp);
  }

 private:
  struct Ops {
    R (*invoke)(unsigned char*, Args&&...);
    void (*move_to)(unsigned char* from, unsigned char* to) noexcept;  // leaves `from` destroyed
    void (*destroy)(unsigned char*) noexcept;
  };

  template <class Fn>
  static constexpr bool fits_inline() {
    // On a 64-bit target the limit is 4 * 8 = 32 bytes: a lambda capturing four pointers stays
    // inline, one capturing five goes to the heap. The nothrow test matters because take() is
    // noexcept, so a throwing move would terminate the program.
    return sizeof(Fn) <= kInlineSize && alignof(Fn) <= alignof(std::max_align_t) &&
           std::is_nothrow_move_constructible_v<Fn>;
  }

  template <class Fn>
  static Fn* inline_ptr(unsigned char* s) {
    return std::launder(reinterpret_cast<Fn*>(s));
  }

  template <class Fn>
  static constexpr Ops inline_ops = {
      [](unsigned char* s, Args&&... args) -> R {
        return std::invoke(*inline_ptr<Fn>(s), std::forward<Args>(args)...);
      },
      [](unsigned char* from, unsigned char* to) noexcept {
        Fn* f = inline_ptr<Fn>(from);
        ::new (static_cast<void*>(to)) Fn(std::move(*f));
        f->~Fn();
      },
      [](unsigned char* s) noexcept { inline_ptr<Fn>(s)->~Fn(); },
  };

  template <class Fn>
  static constexpr Ops heap_ops = {
      [](unsigned char* s, Args&&... args) -> R {
        return std::invoke(**reinterpret_cast<Fn**>(s), std::forward<Args>(args)...);
      },
      [](unsigned char* from, unsigned char* to) noexcept {
        *reinterpret_cast<Fn**>(to) = *reinterpret_cast<Fn**>(from);
      },
      [](unsigned char* s) noexcept { delete *reinterpret_cast<Fn**>(s); },
  };

  // Expects this object to be empty; an empty source leaves it so.
  void take(UniqueFunction& other) noexcept {
    if (other.ops_) {
      ops_ = other.ops_;
      other.ops_ = nullptr;
      ops_->move_to(other.storage_, storage_);
    }
  }

  alignas(std::max_align_t) unsigned char storage_[kInlineSize];
  const Ops* ops_ = nullptr;
};

}  // namespace quorvel_utils
