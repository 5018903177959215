// Internal to validation: the validator, shared by its parts (one .cpp per concern).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "shader/detail/failure.hpp"
#include "shader/valid/validator.hpp"

namespace shader::valid::detail {

using namespace shader::ir;

using shader::detail::Failure;  // thrown empty: the error is recorded in err_ first

class UniformityAnalysis;

const char* stage_name(ShaderStage s);
// As WGSL writes an address space (with the access mode in storage) inside ptr<...>.
std::string space_str(AddressSpace s, uint8_t access);

class Validator {
 public:
  Validator(const Module& m, uint8_t flags, uint32_t caps, uint8_t subgroup_stages, uint16_t subgroup_ops)
      : m_(m), flags_(flags), caps_(caps), subgroup_stages_(subgroup_stages), subgroup_ops_(subgroup_ops) {}
  bool run(ModuleInfo& out, ValidationError& err);

 private:
  struct Ctx {
    std::string message;
    Span span;
  };
  // Records an error: the context item is the display text, the detail its cause.
  [[noreturn]] void fail(const std::string& detail, Span where, std::vector<std::string> more = {}) {
    err_.message = ctx_.message;
    if (!ctx_.span.is_none()) err_.spans.emplace_back(ctx_.span, ctx_.message);
    if (!where.is_none() && !(where == ctx_.span)) err_.spans.emplace_back(where, detail);
    err_.causes.push_back(detail);
    for (auto& c : more) err_.causes.push_back(std::move(c));
    throw Failure{};
  }
  [[noreturn]] void fail_top(std::string message, Span where, const std::string& detail) {
    ctx_ = Ctx{std::move(message), where};
    fail(detail, {});
  }

  // ------------------------------------------------------------------ type helpers
  const TypeInner& ti(TypeH h) const { return m_.types[h].inner; }
  std::string scalar_str(Scalar s) const;
  std::string type_str(const TypeInner& t) const;
  std::string name_of(TypeH h) const;
  std::string res_str(const TypeResolution& r) const { return r.handle() ? name_of(r.handle()) : type_str(r.value()); }
  static TypeResolution by_handle(TypeH h);
  // Keeps the value once in values_.
  TypeResolution by_value(const TypeInner& v);
  // Two types are the same when their inner forms are equal (handles are unique by value).
  bool same(const TypeResolution& a, const TypeResolution& b) const;
  // From the layouts check_type keeps, in declaration order, once it has passed the type.
  Layout layout(TypeH h) const { return h.index() < layouts_.size() ? layouts_[h.index()] : layout_of(m_.types, h); }
  bool is_constructible(TypeH h) const;
  bool is_plain(TypeH h) const;
  // An argument's type matches a parameter's (a value pointer matching a pointer to its type).
  bool same_argument(const TypeResolution& a, TypeH param) const;
  bool host_shareable(TypeH h) const;
  void check_scalar_caps(Scalar s, Span sp);

  // ------------------------------------------------------------------ types
  void check_type(TypeH h);
  std::vector<Layout> layouts_;  // per type checked so far
  bool struct_has_runtime_array(TypeH h) const;
  // A runtime-sized array itself, or a struct that ends in one.
  bool has_runtime_array(TypeH h) const;
  bool contains_atomic(TypeH h) const;

  // ------------------------------------------------------------------ nesting budget
  // Types, global expressions in arena order; a function before its statements are walked.
  void check_type_nesting(TypeH h);
  void check_global_expr_nesting(ExprH h);
  void check_nesting(const Function& f);
  std::vector<uint32_t> type_depth_, global_expr_depth_;

  // ------------------------------------------------------------------ address-space layout
  // Uniform buffers: struct alignment rounds up to 16, array strides are multiples of 16, a
  // struct member is followed by padding to 16.
  void check_layout(TypeH h, AddressSpace space, Span sp, const std::string& where);

  // ------------------------------------------------------------------ global expressions
  TypeResolution resolve_const(const Expression& e, Span sp);
  void resolve_global_expr(ExprH h);
  template <class Get>
  void check_compose(const Expression& e, Get get, Span sp);
  void check_constant(Handle<Constant> h);
  void check_override(Handle<Override> h);
  void check_global(Handle<GlobalVariable> h);

  // ------------------------------------------------------------------ expression typing
  template <class Get>
  TypeResolution resolve_generic(const Expression& e, Span sp, Get get, const Function* f);
  TypeResolution binary(const Expression& e, const TypeResolution& ar, const TypeResolution& br, Span sp);
  static const char* op_name(BinaryOp op);
  template <class Get>
  TypeResolution math(const Expression& e, Get get, Span sp);

  // ------------------------------------------------------------------ functions
  struct FnState {
    const Function* f = nullptr;
    FunctionInfo* info = nullptr;
    std::vector<uint8_t> emitted;  // per expression: 1 once evaluated in scope
    std::optional<ShaderStage> stage;
    size_t self_index = 0;
  };
  const TypeResolution& operand(FnState& st, ExprH h, ExprH user, Span sp);
  // A statement's operand must have been evaluated at this point.
  void use(FnState& st, ExprH h, Span sp);
  FunctionInfo check_function(const Function& f, std::optional<ShaderStage> stage, size_t self_index);
  struct Flow {
    int loop_depth = 0;
    bool in_continuing = false;
    bool under_continuing = false;  // in a continuing block or anything nested in one, loops too
    bool in_switch = false;
    int nonuniform = 0;  // depth of control flow that depends on non-uniform values
  };
  void block(FnState& st, const Block& b, Flow& flow);
  void statement(FnState& st, const Statement& s, Span sp, Flow& flow, std::vector<size_t>& scope);
  void leaf_statement(FnState& st, const Statement& s, Span sp, Flow& flow, std::vector<size_t>& scope);
  void subgroup(FnState& st, const Statement& s, Span sp);
  // An operation only `stages` may run: refused at once in an entry point of another stage
  // (with `direct`), kept in the function's info otherwise.
  void stage_bound(FnState& st, uint8_t stages, std::string operation, Span sp, const char* direct);
  // A call from an entry point into a function that holds such an operation of another stage.
  void check_callee_stages(FnState& st, const FunctionInfo& callee, const std::string& callee_name, Span sp);
  void mark_global_write(FnState& st, ExprH p);
  // WGSL's alias analysis (validator_alias.cpp): fills the function's access summary and
  // refuses a call whose pointer arguments alias where one of the accesses writes.
  void alias_analysis(FnState& st);
  void alias_block(FnState& st, const Block& b);
  void alias_call(FnState& st, const Statement& s, Span sp);
  void check_operands_available(FnState& st, ExprH h, Span sp);

  // ------------------------------------------------------------------ entry points
  void check_entry_point(const EntryPoint& ep, const FunctionInfo& fi);
  void check_vertex_resources(const EntryPoint& ep, const FunctionInfo& fi);
  void check_binding_collisions(const EntryPoint& ep, const FunctionInfo& fi);
  void io(ShaderStage stage, bool input, TypeH ty, const std::optional<Binding>& binding,
          std::unordered_set<uint32_t>& locs, std::vector<BuiltIn>& builtins, bool& has_pos, const std::string& what);

  // ------------------------------------------------------------------ uniformity
  // WGSL's uniformity analysis (validator_uniformity.cpp): checks one function and keeps
  // its summary for the calls that follow; findings a filter lowered go to info_.warnings.
  void uniformity(const Function& f, std::optional<ShaderStage> stage, FunctionInfo& fi);
  std::shared_ptr<UniformityAnalysis> uniformity_;

  const Module& m_;
  uint8_t flags_;
  uint32_t caps_;
  uint8_t subgroup_stages_;
  uint16_t subgroup_ops_;
  ModuleInfo info_;
  // The values by_value hands out, found by a key that packs the small kinds exactly; the rest
  // (arrays, images, ...) are few and compared one by one.
  std::shared_ptr<std::deque<TypeInner>> values_ = std::make_shared<std::deque<TypeInner>>();
  std::unordered_map<uint64_t, const TypeInner*> value_keys_;
  std::vector<const TypeInner*> other_values_;
  std::string entry_name_;  // the entry point being checked
  ValidationError err_;
  Ctx ctx_;
};

}  // namespace shader::valid::detail
