#pragma once
// The types whose values are being read on this thread, outermost first; the deserializer's
// messages end with them.
#include <string>
#include <vector>

#include "quorvel_reflect/type_info.hpp"

namespace quorvel_reflect::type_info_stack {

class TypeInfoStack {
 public:
  // The calling thread's stack.
  static TypeInfoStack& current();

  void push(const TypeInfo& info) { entries_.push_back(&info); }
  // Removes the top entry; an empty stack stays empty.
  void pop() {
    if (!entries_.empty()) entries_.pop_back();
  }
  void clear() { entries_.clear(); }
  std::size_t len() const { return entries_.size(); }
  const std::vector<const TypeInfo*>& entries() const { return entries_; }
  // " (stack: `A` -> `B`)", or " (stack: )" when empty.
  std::string suffix() const;

 private:
  std::vector<const TypeInfo*> entries_;
};

// Pushes on construction and pops on destruction, whatever the read's outcome.
class StackEntry {
 public:
  explicit StackEntry(const TypeInfo& info) : stack_(TypeInfoStack::current()) { stack_.push(info); }
  ~StackEntry() { stack_.pop(); }
  StackEntry(const StackEntry&) = delete;
  StackEntry& operator=(const StackEntry&) = delete;

 private:
  TypeInfoStack& stack_;
};

}  // namespace quorvel_reflect::type_info_stack

namespace quorvel_reflect {
using type_info_stack::TypeInfoStack;
}
