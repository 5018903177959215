// The WGSL writer: one class split by concern over several files sharing this header:
// writer.cpp (the module's declarations, names and functions), writer_types.cpp (types,
// structs, bindings and literals), writer_stmt.cpp (statements) and writer_expr.cpp
// (expressions, module-scope and in functions).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "shader/back/wgsl/writer.hpp"
#include "shader/detail/failure.hpp"
#include "shader/ir.hpp"
#include "shader/valid/validator.hpp"

namespace shader::back::wgsl::detail {

using namespace shader::ir;
using valid::FunctionInfo;
using valid::ModuleInfo;

using shader::detail::Failure;

class Writer {
 public:
  Writer(const Module& m, const ModuleInfo& info, uint8_t flags) : m_(m), info_(info), flags_(flags) {}

  std::string run();

 private:
  // ------------------------------------------------------------------ names and types
  // The text spells types and built-ins itself (explicit types, folded calls), so a module-scope
  // declaration by one of their names would capture what the text means by it: it is renamed.
  static bool predeclared(const std::string& n);

  // Module-scope declarations renamed because their names are predeclared ones.
  std::unordered_map<std::string, std::string> renamed_;
  // Entry points that keep a predeclared name.
  std::vector<std::string> kept_names_;

  // Whether the written text spells identifier n other than in its one declaration, skipping
  // struct members (after '.', or declared with ':'), which module-scope names cannot capture.
  bool spelled_elsewhere(const std::string& n) const;
  std::string spelled(const std::string& n) const;

  // A function's own name for a predeclared one; the trailing underscores keep it apart from
  // the module's renamed items, which take one.
  static std::string local_spelling(const std::string& n) { return predeclared(n) ? n + "__l" : n; }

  void rename_shadowing_names();

  // An attribute's number: unsuffixed it is an abstract integer that must fit i32.
  static std::string number(uint32_t v) { return std::to_string(v) + (v > 2147483647u ? "u" : ""); }

  std::string const_name(Handle<Constant> h);
  std::string override_name(Handle<Override> h);
  std::string global_name(Handle<GlobalVariable> h);
  std::string fn_name(Handle<Function> h);

  static std::string scalar(Scalar s);
  static const char* access_name(uint8_t a);

  std::string type(TypeH h) { return type_inner(m_.types[h].inner, &m_.types[h]); }

  std::string type_inner(const TypeInner& t, const Type* named = nullptr);

  std::string res_type(const valid::TypeResolution& r);

  // The extensions besides f16 that the module's IO, subgroup operations and push constants need.
  void write_extensions();

  // ------------------------------------------------------------------ structs
  std::string binding(const std::optional<Binding>& b);

  // Alignments written above a type's own are written again (they raise the struct's); other
  // offsets that differ from the natural layout are reproduced with @size on the member before
  // them (and on the last member for trailing padding).
  void write_struct(TypeH h);

  // ------------------------------------------------------------------ literals
  static bool non_finite(const Literal& l);
  static std::string non_finite_name(const Literal& l);

  std::string literal(const Literal& l);

  void global_expr(ExprH h);

  void global_args(std::initializer_list<ExprH> hs);

  // ------------------------------------------------------------------ functions
  struct FnCtx {
    const Function* f = nullptr;
    const FunctionInfo* info = nullptr;
    std::vector<std::string> baked;  // per expression: name once bound by a let
    // Per expression: its name in the program, or null.
    std::vector<const std::string*> names;
    // Per expression: the let holding the bits of a non-finite float literal, or empty.
    std::vector<std::string> float_bits;
    std::vector<uint32_t> uses;
    // Locals of a type no program can spell, declared where they are first stored.
    std::vector<uint8_t> undeclared;
    // The names the function's text may meet, gathered when a made-up name is first needed.
    std::unordered_set<std::string> seen;
    bool seen_gathered = false;
    int indent = 1;
    // Per expression, for call results: 0 not yet planned, 1 written where it is used, 2 bound
    // by a let; for those written where used, the call.
    std::vector<uint8_t> call_state;
    std::vector<const Statement*> call_of;
    // Memory reads emitted but not yet written, with the depth of the block that emitted them,
    // and per expression whether it has been written.
    std::vector<std::pair<uint32_t, int>> pending;
    std::vector<uint8_t> written;
    int depth = 0;
  };

  // A let the writer makes up for expression `i` must not take a name the program already
  // spells (its own `_e2`, a module-scope item): that would redeclare it or hide it.
  std::string temporary(FnCtx& c, uint32_t i);

  void count_uses(FnCtx& c);

  void function(const Function& f, const FunctionInfo& info, const std::string& name, const EntryPoint* ep);

  std::string local_name(const Function&, Handle<LocalVariable> h) { return local_names_[h.index()]; }

  // A resource the function names only in a phony assignment (`_ = t;`) is still part of the
  // pipeline's automatic layout: the assignment is written, for each resource whose
  // expression the written text would not reach otherwise.
  void kept_resources(FnCtx& c);

  // A NaN or infinite literal (only hand-made IR holds one) is a bitcast of its bits, which
  // a let holds: a bitcast of a literal would be a const-expression, and those are finite.
  // The lets come first, as locals' initialisers may use them.
  void float_bit_lets(FnCtx& c);

  // A let of a constant value has no place in the statements (its value is no emitted
  // expression), so it is declared at the top: written into its uses instead it would turn
  // run-time expressions into const-expressions (a division by a zero let, an index past
  // the end). At the top it may meet a name of another scope, so it gets one of its own.
  // The names a function's body may meet: the module's items and its own arguments.
  // The module's own names are gathered once: per function that would cost the module's size.
  std::unordered_map<std::string, int> names_in_scope(const Function& f) const;
  const std::unordered_set<std::string>& module_names();
  bool in_use(const std::unordered_map<std::string, int>& used, const std::string& n) {
    return used.count(n) || module_names().count(n);
  }

  void constant_lets(FnCtx& c);

  // Locals are declared at the top of the function, so a local that shares its name with
  // another local, an argument, a let or a module-scope item gets a suffix.
  void name_locals(const Function& f);

  void ind(const FnCtx& c) { out_.append(size_t(c.indent) * 4, ' '); }

  const std::string* named(const FnCtx& c, ExprH h);

  bool is_pointer(const FnCtx& c, ExprH h);

  void bind_result(FnCtx& c, ExprH h);

  // A folded modf or frexp result has no constructor a program may write: it is written as
  // the call on the value it came from, which gives the same parts exactly. An f32 result is
  // the call on an abstract value, as the parts of an abstract argument need not be the parts
  // of any f32 one (modf(1.1) keeps 0.1's precision); an f16 one, on its typed parts.
  template <class F>
  bool result_structure(const Arena<Expression>& arena, const expr::Compose& comp, F part) {
    const auto& name = m_.types[comp.ty].name;
    if (!name || comp.components.size() != 2) return false;
    const bool modf = name->rfind("__modf_result_", 0) == 0;
    if (!modf && name->rfind("__frexp_result_", 0) != 0) return false;
    if (abstract_result_call(arena, comp, modf)) return true;
    if (modf) {
      out_ += "modf(";
      part(comp.components[0]);
      out_ += " + ";
      part(comp.components[1]);
      out_ += ")";
      return true;
    }
    out_ += "frexp(ldexp(";
    part(comp.components[0]);
    out_ += ", ";
    part(comp.components[1]);
    out_ += "))";
    return true;
  }

  // Writes an f32 result structure of constant parts as modf or frexp of an abstract value
  // that folds back to those parts; false, with nothing written, where there is none.
  bool abstract_result_call(const Arena<Expression>& arena, const expr::Compose& comp, bool modf);

  std::string typed_suffix(const FnCtx& c, ExprH h);

  // The built-ins' result structures have reserved names; arrays of them are written with
  // their type left to inference.
  bool unspellable(TypeH h) const;

  // Whether an emitted expression is bound by a let where it is emitted.
  bool bakes(const FnCtx& c, ExprH h);

  // Whether a reject block is one If after Emits that bind nothing, written as `else if`.
  bool else_if(FnCtx& c, const Block& b);

  void block(FnCtx& c, const Block& b);
  void statements(FnCtx& c, const Block& b, size_t from, size_t to);

  // A call whose result one later expression uses is written in that expression when only
  // statements that write nothing come between and the written text keeps the order of every
  // call and memory read; a let per call would make a long function's text needlessly large.
  bool inline_candidate(const FnCtx& c, const Statement& s) const;
  // Plans the run of calls starting at statement i; the index of the statement that uses them
  // (or i where they are bound by lets).
  size_t plan_calls(FnCtx& c, const Block& b, size_t i);
  // Whether statements [from, to) write nothing, the calls among them written into statement `to`.
  bool quiet(FnCtx& c, const Block& b, size_t from, size_t to);
  bool emit_writes(const FnCtx& c, const Statement& s);
  bool writes(FnCtx& c, const Statement& s);
  void call_text(FnCtx& c, const Statement& s);
  // A read is written where it is used: one the IR made before a statement that does not use
  // it, which may change memory, is bound by a let before that statement.
  void bind_pending(FnCtx& c, const Statement& s);

  // Loops are written as `while` and `for` where the IR has their shape, so the text nests
  // its blocks no deeper than the program did.
  struct LoopShape {
    size_t cond = SIZE_MAX;  // the index of the If that breaks, or SIZE_MAX
    const Statement* update = nullptr;
    size_t update_at = 0;
  };
  bool loop_shape(FnCtx& c, const Statement& s, bool need_cond, LoopShape& out);
  void loop_body(FnCtx& c, const Statement& s, const LoopShape& shape);
  bool for_block(FnCtx& c, const Statement& s);
  // A statement written on one line without its indentation and `;`.
  void inline_statement(FnCtx& c, const Statement& s);

  void statement(FnCtx& c, const Statement& s);

  // A pointer operand written as a pointer value.
  void pointer_value(FnCtx& c, ExprH h);

  std::string arg_name(const FnCtx& c, uint32_t i);

  void deref(const std::string& name);

  // A pointer expression written as the reference it denotes.
  void ref(FnCtx& c, ExprH h);

  static std::string member_name(const TypeInner& s, uint32_t i);

  void args(FnCtx& c, std::initializer_list<ExprH> list);

  void expr(FnCtx& c, ExprH h);

  void image_sample(FnCtx& c, const Expression& e);

  const Module& m_;
  const ModuleInfo& info_;
  uint8_t flags_;
  std::string out_;
  // Names the module-scope item whose expression is being written, for errors.
  std::string global_owner_ = "a module-scope expression";
  std::vector<std::string> local_names_;
  std::optional<std::unordered_set<std::string>> module_names_;
};

}  // namespace shader::back::wgsl::detail
