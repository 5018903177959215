// Builds a new IR module from items of other modules: each request copies one item and what
// it refers to, remaps every handle, reuses equal items already present and shifts spans by
// an offset chosen per source.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shader/ir.hpp"

namespace shader::derive {

class DerivedModule {
 public:
  DerivedModule() = default;

  // Binds a source (which must outlive the binding) and the offset added to its spans.
  void set_source_module(const ir::Module& source, uint32_t span_offset);
  // Forgets the source and its handle maps; the target and the function names stay.
  void clear_source();

  // With a name, the new type takes it; a type already imported from this source is returned
  // as it is, whatever the name.
  ir::TypeH import_type(ir::TypeH h, std::optional<std::string> name = std::nullopt);
  Handle<ir::Constant> import_const(Handle<ir::Constant> h);
  Handle<ir::Override> import_override(Handle<ir::Override> h);
  Handle<ir::GlobalVariable> import_global(Handle<ir::GlobalVariable> h);
  ir::ExprH import_global_expression(ir::ExprH h);

  // A copy of a function of the bound source, with every handle in the target; not added.
  ir::Function copy_function(const ir::Function& f);
  // Adds a copy under the function's name (which it must have); the name then designates it.
  Handle<ir::Function> add_function(const ir::Function& f, Span span);
  // The function of that name already added, else a copy of the source's function.
  Handle<ir::Function> import_function(Handle<ir::Function> h);

  bool has_type(ir::TypeH source) const;
  bool has_function(std::string_view name) const { return functions_.find(name) != functions_.end(); }
  const ir::Module& target() const { return target_; }

  // The target without entry points.
  ir::Module into_module() &&;
  // The target with copies of the bound source's entry points.
  ir::Module into_module_with_entry_points() &&;

 private:
  // Imports one type whose inner types are imported already.
  void import_one_type(ir::TypeH h, std::optional<std::string> name);
  // Source index -> target handle (null: not imported), and whether the dependencies of an
  // expression were brought in already (so emit ranges over shared operands stay linear).
  struct ExprMap {
    std::vector<ir::ExprH> target;
    std::vector<char> dependencies_done;
    void reset(size_t n) {
      target.assign(n, {});
      dependencies_done.assign(n, 0);
    }
  };
  // Equal items of one target arena, found by hash.
  struct ReuseIndex {
    std::unordered_multimap<size_t, uint32_t> by_hash;
    size_t indexed = 0;
    template <class T>
    Handle<T> find(const Arena<T>& arena, const T& item);
    template <class T>
    Handle<T> append_or_reuse(Arena<T>& arena, T item, Span span);
  };
  // With an index, an equal expression already in the target is reused.
  ir::ExprH import_expression(ir::ExprH h, const Arena<ir::Expression>& source, ExprMap& map,
                              Arena<ir::Expression>& target, bool dependencies_only, ReuseIndex* deduplicate);
  ir::Block import_block(const ir::Block& block, const Arena<ir::Expression>& source, ExprMap& map,
                         Arena<ir::Expression>& target);
  void import_predeclared(std::string_view prefix);
  const ir::Module& source() const;
  Span carry(Span s) const;

  ir::Module target_;
  const ir::Module* source_ = nullptr;
  uint32_t offset_ = 0;
  std::vector<ir::TypeH> types_;
  std::vector<Handle<ir::Constant>> constants_;
  std::vector<Handle<ir::Override>> overrides_;
  std::vector<Handle<ir::GlobalVariable>> globals_;
  ExprMap global_expressions_;
  std::vector<ExprMap> spare_maps_;
  ReuseIndex global_expression_index_, constant_index_, override_index_, global_index_;
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, Handle<ir::Function>, NameHash, std::equal_to<>> functions_;
};

}  // namespace shader::derive
