// Visitors over every handle an IR item holds, so that code walking or remapping handles
// (validation, module derivation, redirection when modules are merged) shares one field list.
#pragma once

#include <type_traits>
#include <variant>
#include <vector>

#include "shader/ir.hpp"

namespace shader::ir {

// What a visited handle refers to; function and module-scope expressions share one handle type.
enum class HandleRole : uint8_t {
  Operand,           // an expression of the same function (or of the global arena, for global expressions)
  Result,            // the expression a statement defines
  GlobalExpression,  // a module-scope expression used from inside a function (image sample offsets)
  Type,
  Constant,
  Override,
  GlobalVariable,
  LocalVariable,
  Function,
};

namespace visit_detail {

template <class H, class F>
void one(H& h, HandleRole role, F& f) {
  if (h.valid()) f(h, role);
}

template <class P, class F>
void payload(P& p, F& f) {
  using T = std::remove_const_t<P>;
  constexpr HandleRole op = HandleRole::Operand;
  if constexpr (!std::is_same_v<T, unboxed_t<T>>) {
    payload(p.get(), f);
  } else if constexpr (std::is_same_v<T, expr::Constant>) {
    one(p.constant, HandleRole::Constant, f);
  } else if constexpr (std::is_same_v<T, expr::Override>) {
    one(p.override_, HandleRole::Override, f);
  } else if constexpr (std::is_same_v<T, expr::ZeroValue> || std::is_same_v<T, expr::AtomicResult> ||
                       std::is_same_v<T, expr::WorkGroupUniformLoadResult> ||
                       std::is_same_v<T, expr::SubgroupOperationResult>) {
    one(p.ty, HandleRole::Type, f);
  } else if constexpr (std::is_same_v<T, expr::Compose>) {
    one(p.ty, HandleRole::Type, f);
    for (auto& c : p.components) one(c, op, f);
  } else if constexpr (std::is_same_v<T, expr::Access>) {
    one(p.base, op, f);
    one(p.index, op, f);
  } else if constexpr (std::is_same_v<T, expr::AccessIndex>) {
    one(p.base, op, f);
  } else if constexpr (std::is_same_v<T, expr::Splat>) {
    one(p.value, op, f);
  } else if constexpr (std::is_same_v<T, expr::Swizzle>) {
    one(p.vector, op, f);
  } else if constexpr (std::is_same_v<T, expr::GlobalVariable>) {
    one(p.global, HandleRole::GlobalVariable, f);
  } else if constexpr (std::is_same_v<T, expr::LocalVariable>) {
    one(p.local, HandleRole::LocalVariable, f);
  } else if constexpr (std::is_same_v<T, expr::Load>) {
    one(p.pointer, op, f);
  } else if constexpr (std::is_same_v<T, expr::ImageSample>) {
    one(p.image, op, f);
    one(p.sampler, op, f);
    one(p.coordinate, op, f);
    one(p.array_index, op, f);
    one(p.offset, HandleRole::GlobalExpression, f);
    one(p.level_a, op, f);
    one(p.level_b, op, f);
    one(p.depth_ref, op, f);
  } else if constexpr (std::is_same_v<T, expr::ImageLoad>) {
    one(p.image, op, f);
    one(p.coordinate, op, f);
    one(p.array_index, op, f);
    one(p.sample, op, f);
    one(p.level, op, f);
  } else if constexpr (std::is_same_v<T, expr::ImageQuery>) {
    one(p.image, op, f);
    one(p.level, op, f);
  } else if constexpr (std::is_same_v<T, expr::Unary>) {
    one(p.expr, op, f);
  } else if constexpr (std::is_same_v<T, expr::Binary>) {
    one(p.left, op, f);
    one(p.right, op, f);
  } else if constexpr (std::is_same_v<T, expr::Select>) {
    one(p.condition, op, f);
    one(p.accept, op, f);
    one(p.reject, op, f);
  } else if constexpr (std::is_same_v<T, expr::Derivative>) {
    one(p.expr, op, f);
  } else if constexpr (std::is_same_v<T, expr::Relational>) {
    one(p.argument, op, f);
  } else if constexpr (std::is_same_v<T, expr::Math>) {
    one(p.arg, op, f);
    one(p.arg1, op, f);
    one(p.arg2, op, f);
    one(p.arg3, op, f);
  } else if constexpr (std::is_same_v<T, expr::As>) {
    one(p.expr, op, f);
  } else if constexpr (std::is_same_v<T, expr::CallResult>) {
    one(p.function, HandleRole::Function, f);
  } else if constexpr (std::is_same_v<T, expr::ArrayLength>) {
    one(p.array, op, f);
  } else {
    // Literal, function argument, ray-query and ballot results hold no handle.
    static_assert(std::is_same_v<T, expr::Literal> || std::is_same_v<T, expr::FunctionArgument> ||
                  std::is_same_v<T, expr::RayQueryProceedResult> || std::is_same_v<T, expr::RayQueryGetIntersection> ||
                  std::is_same_v<T, expr::SubgroupBallotResult>);
  }
}

template <class S, class F>
void statement(S& s, F& f) {
  constexpr HandleRole op = HandleRole::Operand;
  // Fields outside the statement's kind stay null, so every field can be offered; a union's
  // handles once, through one name (condition: also selector, break_if, pointer, image;
  // compare: also array_index).
  one(s.value, op, f);
  one(s.condition, op, f);
  one(s.coordinate, op, f);
  one(s.compare, op, f);
  one(s.function, HandleRole::Function, f);
  for (auto& a : s.arguments) one(a, op, f);
  one(s.result, HandleRole::Result, f);
}

}  // namespace visit_detail

// Calls f(handle, role) for every valid handle an expression holds, in payload order. The
// handle is passed by reference (const for a const expression), so f may remap it.
template <class E, class F>
requires std::is_same_v<std::remove_const_t<E>, Expression>
void for_each_handle(E& e, F&& f) {
  std::visit([&](auto& p) { visit_detail::payload(p, f); }, e.payload);
}

// The same over one statement's own handles; nested blocks are not entered, and emit ranges
// are index ranges, not handles.
template <class S, class F>
requires std::is_same_v<std::remove_const_t<S>, Statement>
void for_each_handle(S& s, F&& f) { visit_detail::statement(s, f); }

// Every statement of a block and of the blocks nested in it; iterative, as nesting depth
// comes from the input.
template <class B, class F>
requires std::is_same_v<std::remove_const_t<B>, Block>
void for_each_handle(B& root, F&& f) {
  std::vector<B*> stack{&root};
  while (!stack.empty()) {
    B* b = stack.back();
    stack.pop_back();
    for (auto& s : b->body) {
      visit_detail::statement(s, f);
      auto* parts = s.parts();
      if (!parts) continue;
      stack.push_back(&parts->first);
      stack.push_back(&parts->second);
      for (auto& c : parts->cases) stack.push_back(&c.body);
    }
  }
}

// Types: an element or pointee type and the member types.
template <class T, class F>
requires std::is_same_v<std::remove_const_t<T>, TypeInner>
void for_each_handle(T& t, F&& f) {
  visit_detail::one(t.base, HandleRole::Type, f);
  for (auto& m : t.members) visit_detail::one(m.ty, HandleRole::Type, f);
}

// Module-scope items and locals: their type and their initialiser (a global expression for
// constants, overrides and globals; an expression of the function for a local).
template <class T, class F>
requires(std::is_same_v<std::remove_const_t<T>, Constant> || std::is_same_v<std::remove_const_t<T>, Override> ||
         std::is_same_v<std::remove_const_t<T>, GlobalVariable> ||
         std::is_same_v<std::remove_const_t<T>, LocalVariable>) void for_each_handle(T& item, F&& f) {
  visit_detail::one(item.ty, HandleRole::Type, f);
  visit_detail::one(item.init, HandleRole::Operand, f);
}

// The value operands (expressions of the same arena) of an expression or statement.
template <class T, class F>
void for_each_operand(const T& item, F&& f) {
  for_each_handle(item, [&](const auto& h, HandleRole role) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(h)>, ExprH>)
      if (role == HandleRole::Operand) f(h);
  });
}

}  // namespace shader::ir
