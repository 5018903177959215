// Internal to lowering: the lowerer, shared by its parts (one .cpp per concern), so a change
// to one concern recompiles only its part.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shader/detail/failure.hpp"
#include "shader/eval.hpp"
#include "shader/wgsl/ast.hpp"
#include "shader/wgsl/value.hpp"

namespace shader::wgsl::detail {

using namespace shader::ir;
using ast::DKind;
using ast::EKind;
using ast::Id;
using ast::Op;
using ast::SKind;

using shader::detail::Failure;  // thrown empty: the error is recorded in err_ first

// Constant evaluation builds the elements of an array only up to this count; indexing a
// zero value builds none.
constexpr uint32_t kMaxConstantElements = 65536;

using eval::round_to_f16;

// ---------------------------------------------------------------------------------------
// Local name bindings inside a function.
struct Local {
  enum class K : uint8_t { Var, Let, Const, Arg } k = K::Let;
  std::string_view name;
  Handle<LocalVariable> var;
  ExprH expr;
  TypeH ty;                     // store type (Var) or value type (Let/Arg)
  Value value;                  // Const
  Handle<Constant> hoisted;     // Const array: the module constant its uses share, once made
  bool after_continue = false;  // declared after a continue of the innermost loop
  uint32_t shadows = UINT32_MAX;  // the local of the same name this one hides (its index)
};

// Result of lowering one expression inside a function.
struct Operand {
  bool is_const = false;
  Value val;
  ExprH h;
  TypeH ty;  // value type, or the store type when is_ref
  bool is_ref = false;
  AddressSpace space = AddressSpace::Function;
  uint8_t access = 0;
  Span span;
  // An abstract module-scope constant array as it was declared (index + 1 into the lowerer's
  // constants): made concrete, it is the declared constant, referenced instead of built again.
  uint32_t abstract_const = 0;
  uint32_t local_const = 0;  // likewise a function's constant array (index + 1 into its locals)
};

struct FnCtx;

// Module-scope names to declaration indices: open addressing over a power-of-two table, as
// every identifier that is not a local, and every built-in call, looks here.
class NameTable {
 public:
  struct Slot {
    std::string_view first;
    uint32_t second = 0;
    bool used = false;
  };
  // Sized for n names; drops what the table held.
  void reserve(size_t n) {
    size_t cap = 16;
    while (cap < 2 * n + 2) cap *= 2;
    slots_.assign(cap, Slot{});
    used_ = 0;
  }
  Slot* end() const { return nullptr; }
  Slot* find(std::string_view k) {
    if (slots_.empty()) return nullptr;
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash(k) & mask;; i = (i + 1) & mask) {
      if (!slots_[i].used) return nullptr;
      if (slots_[i].first == k) return &slots_[i];
    }
  }
  std::pair<Slot*, bool> emplace(std::string_view k, uint32_t v) {
    if (2 * (used_ + 1) > slots_.size()) grow();
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash(k) & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (s.used && s.first == k) return {&s, false};
      if (!s.used) {
        s = Slot{k, v, true};
        ++used_;
        return {&s, true};
      }
    }
  }

 private:
  static size_t hash(std::string_view k) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : k) h = (h ^ c) * 0x100000001b3ull;
    return size_t(h ^ (h >> 29));
  }
  void grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    reserve(old.size() + 8);
    for (const Slot& s : old)
      if (s.used) emplace(s.first, s.second);
  }
  std::vector<Slot> slots_;
  size_t used_ = 0;
};

// The severities of the uniformity rules WGSL's filters set.
struct UniformitySeverities {
  DiagnosticSeverity derivative = DiagnosticSeverity::Error;  // derivative_uniformity
  DiagnosticSeverity subgroup = DiagnosticSeverity::Error;    // subgroup_uniformity
  bool operator==(const UniformitySeverities&) const = default;
};

struct FnCtx {
  Function* f = nullptr;
  std::vector<TypeH> types;  // per expression: its type (pointer type for pointers)
  std::vector<Local> locals;  // push_local and pop_locals keep `innermost` true
  // Name to the innermost local of that name (its index), so a lookup does not scan the locals.
  std::unordered_map<std::string_view, uint32_t> innermost;
  std::vector<bool> named;  // per expression: a let has named it
  Block* block = nullptr;
  uint32_t emit_start = 0;
  int loop_depth = 0;
  bool in_continuing = false;
  bool continue_seen = false;  // the innermost loop's body has passed a continue
  // Locals of the loop body whose continuing is being lowered: [start, end).
  size_t cont_body_start = 0, cont_body_end = 0;
  bool is_entry = false;
  size_t scope_start = 0;  // first local of the innermost scope
  std::optional<TypeH> result;
  // The uniformity severities in effect, and where they change: (first expression index,
  // severities), applied to the function's derivatives and subgroup operations once it is
  // lowered.
  UniformitySeverities uniformity;
  std::vector<std::pair<uint32_t, UniformitySeverities>> severity_marks;

  void push_local(Local l) {
    auto [it, fresh] = innermost.try_emplace(l.name, uint32_t(locals.size()));
    l.shadows = fresh ? UINT32_MAX : it->second;
    it->second = uint32_t(locals.size());
    locals.push_back(std::move(l));
  }
  // Closes the scopes opened since the function had n locals.
  void pop_locals(size_t n) {
    while (locals.size() > n) {
      const Local& l = locals.back();
      if (l.shadows == UINT32_MAX)
        innermost.erase(l.name);
      else
        innermost[l.name] = l.shadows;
      locals.pop_back();
    }
  }
  Local* innermost_local(std::string_view n) {
    auto it = innermost.find(n);
    return it == innermost.end() ? nullptr : &locals[it->second];
  }
  const Local* innermost_local(std::string_view n) const {
    auto it = innermost.find(n);
    return it == innermost.end() ? nullptr : &locals[it->second];
  }
};

// A texture type as messages name it (a storage texture without its format and access).
std::string texture_name(const TypeInner& t);

class Lowerer {
 public:
  Lowerer(std::string_view text, const ast::Tree& tree, ParseError& err) : src_(text), t_(tree), err_(err) {}
  // `tree` is the one given, from parse_tree_without_bodies.
  void parse_bodies_again(ast::Tree& tree) { again_ = &tree; }
  bool run(Module& out);

 private:
  // ------------------------------------------------------------------ errors
  [[noreturn]] void fail(std::string msg, Span s, std::string label = {}) {
    err_.message = std::move(msg);
    err_.labels.push_back(Label{s, std::move(label)});
    throw Failure{};
  }
  [[noreturn]] void fail2(std::string msg, Span a, std::string la, Span b, std::string lb) {
    err_.message = std::move(msg);
    err_.labels.push_back(Label{a, std::move(la)});
    err_.labels.push_back(Label{b, std::move(lb)});
    throw Failure{};
  }
  const ast::Expr& ex(Id id) const { return t_.e(id); }
  // Runs a rule of the shared evaluator; its refusal becomes this lowering's error at sp.
  template <class F>
  auto evaluated(Span sp, F&& f) -> decltype(f()) {
    try {
      return f();
    } catch (const eval::Refusal& r) {
      fail(r.message, sp, r.label);
    }
  }

  // ------------------------------------------------------------------ types
  TypeH type_h(TypeInner inner, std::optional<std::string> name = std::nullopt, Span s = {}) {
    const uint64_t key = name ? 0 : small_type_key(inner);
    if (key) {
      TypeH& slot = small_types_.slot(key);
      if (!slot) slot = m_.types.insert(Type{std::nullopt, std::move(inner)}, s);
      return slot;
    }
    return m_.types.insert(Type{std::move(name), std::move(inner)}, s);
  }
  // The small types by their key, built only when new.
  TypeH small_type(uint64_t key, TypeInner (*make)(uint64_t)) {
    TypeH& slot = small_types_.slot(key);
    if (!slot) slot = m_.types.insert(Type{std::nullopt, make(key)}, {});
    return slot;
  }
  static uint64_t shape_key(TypeKind kind, Scalar s, uint8_t size, uint8_t rows) {
    return (uint64_t(kind) + 1) | uint64_t(s.kind) << 8 | uint64_t(s.width) << 16 | uint64_t(size) << 24 |
           uint64_t(rows) << 32;
  }
  static TypeInner shape_of_key(uint64_t key) {
    TypeInner t;
    t.kind = TypeKind((key & 0xFF) - 1);
    t.scalar = Scalar{ScalarKind(key >> 8 & 0xFF), uint8_t(key >> 16 & 0xFF)};
    t.size = uint8_t(key >> 24 & 0xFF);
    t.rows = uint8_t(key >> 32 & 0xFF);
    return t;
  }
  TypeH scalar_type(Scalar s) { return small_type(shape_key(TypeKind::Scalar, s, 0, 0), shape_of_key); }
  TypeH vector_type(uint8_t n, Scalar s) { return small_type(shape_key(TypeKind::Vector, s, n, 0), shape_of_key); }
  TypeH matrix_type(uint8_t cols, uint8_t rows, Scalar s) {
    return small_type(shape_key(TypeKind::Matrix, s, cols, rows), shape_of_key);
  }
  // Refuses an abstract integer that becomes i32 and does not fit it.
  void check_fits_i32(int64_t v, Span sp);
  // Why sp cannot store t (seen through a pointer with the access mode), or empty.
  std::string store_type_fault(TypeH t, AddressSpace sp, uint8_t access);
  TypeH pointer_type(TypeH base, AddressSpace sp, uint8_t access) {
    const uint64_t key = (uint64_t(TypeKind::Pointer) + 1) | uint64_t(sp) << 8 |
                         uint64_t(sp == AddressSpace::Storage ? access : 0) << 16 | uint64_t(base.value) << 24;
    return small_type(key, [](uint64_t k) {
      return TypeInner::make_pointer(TypeH{uint32_t(k >> 24)}, AddressSpace(k >> 8 & 0xFF), uint8_t(k >> 16 & 0xFF));
    });
  }
  // Unnamed scalars, vectors, matrices and pointers, which every expression asks for, packed
  // into one word (0: not such a type) so they are found without hashing a whole type.
  static uint64_t small_type_key(const TypeInner& t) {
    const uint64_t kind = uint64_t(t.kind) + 1;
    // Only the fields the key holds may differ from a plain type of that kind.
    const TypeInner plain;
    const bool rest_plain = t.members.empty() && t.array_size == plain.array_size && t.count == 0 && t.stride == 0 &&
                            t.span == 0 && t.dim == plain.dim && !t.arrayed && t.image_class == plain.image_class &&
                            !t.comparison && !t.vertex_return;
    if (!rest_plain) return 0;
    if (t.kind == TypeKind::Pointer) {
      if (t.scalar != plain.scalar || t.size || t.rows) return 0;
      return kind | uint64_t(t.space) << 8 | uint64_t(t.access) << 16 | uint64_t(t.base.value) << 24;
    }
    if (t.kind != TypeKind::Scalar && t.kind != TypeKind::Vector && t.kind != TypeKind::Matrix) return 0;
    if (t.base.value || t.space != plain.space || t.access) return 0;
    return shape_key(t.kind, t.scalar, t.size, t.rows);
  }
  const TypeInner& inner(TypeH h) const { return m_.types[h].inner; }
  VType vt_of(TypeH h) const;
  Scalar leaf_scalar(TypeH h) const;
  TypeH handle_of(const VType& v);
  Layout lay(TypeH h);
  TypeH make_array(TypeH base, bool sized, uint32_t count);
  std::optional<Scalar> scalar_name(std::string_view n);
  // Predeclared shorthand aliases (vec3f, mat4x4h, ...).
  std::optional<TypeInner> shorthand(std::string_view n);
  static bool matrix_name(std::string_view n, uint8_t& c, uint8_t& r);
  void check_f16(Scalar s, Span sp);
  std::string_view ident_arg(Id id, const char* what);
  // What a declaration visible here makes of the name ("let 'x'", "function 'f'"), empty when
  // none declares it: locals of fx, or of the function being lowered when fx is null, first.
  std::string declared_as(std::string_view n, FnCtx* fx);
  // A predeclared enumerant (address space, access mode, texel format) named by an
  // identifier that no declaration shadows.
  std::string_view enumerant(Id id, const char* what);
  // Resolves a type expression; returns none when the name is not a type.
  std::optional<TypeH> try_type(Id id);
  TypeH texture_type(const ast::Expr& e);
  TypeH type(Id id);
  Scalar scalar_of_type(Id id);
  AddressSpace address_space(Id id);
  uint8_t access_mode(Id id);

  // ------------------------------------------------------------------ declarations
  enum : uint8_t { NotStarted, InProgress, Done };
  struct DeclState {
    uint8_t state = NotStarted;
    uint32_t handle = 0;
    bool entry = false;
  };
  void begin(uint32_t i);
  [[noreturn]] void cyclic(uint32_t i);
  void lower_decl(uint32_t i);
  // The declarations in an order where each follows those it names (lower_order.cpp).
  std::vector<uint32_t> dependency_order();
  void names_of(uint32_t di, std::vector<uint32_t>& out);
  std::vector<ast::NameUse> order_uses_;
  ast::NameWalk order_walk_;
  // A declaration lowered on demand, inside another, starts from fresh per-declaration state,
  // so the other's expression depth or local constants do not leak into it.
  struct DeclScope {
    explicit DeclScope(Lowerer& l)
        : l_(l), depth_(l.expr_depth_), override_expr_(l.override_expr_), consts_(l.local_consts_) {
      l.expr_depth_ = 0;
      l.override_expr_ = false;
      l.local_consts_ = nullptr;
    }
    ~DeclScope() {
      l_.expr_depth_ = depth_;
      l_.override_expr_ = override_expr_;
      l_.local_consts_ = consts_;
    }
    Lowerer& l_;
    int depth_;
    bool override_expr_;
    FnCtx* consts_;
  };
  const ast::Attr* find_attr(ast::List attrs, std::string_view name);
  int64_t attr_int(const ast::Attr& a, uint32_t idx = 0);
  std::optional<Binding> binding_of(ast::List attrs, Span where);
  // Fills in the interpolation WGSL implies for user-defined IO of entry points.
  void default_interpolation(Binding& b, TypeH ty);
  TypeH lower_struct(uint32_t i);
  // Attribute placement and IO attribute rules (lower_io.cpp). `site` is one bit of the
  // places an attribute may stand.
  void check_attrs_at(ast::List attrs, uint16_t site);
  void check_decl_attributes(const ast::Decl& d);
  // The attributes of a statement or block, which the parser let stand there.
  void check_stmt_attributes(ast::List attrs);
  // The rules of one binding's attributes, which hold wherever it is declared.
  void check_io_binding(ast::List attrs, TypeH ty, const std::optional<Binding>& b);
  void require_extension(std::string_view ext, const std::string& what, Span where);
  void check_blend_src_members(const ast::Decl& d, const TypeInner& s);
  // Integer vertex outputs and fragment inputs must say @interpolate(flat).
  void check_integer_interpolation(const ast::Decl& d, ShaderStage stage, const Function& f);
  TypeH lower_alias(uint32_t i);
  void lower_const(uint32_t i);
  TypeH override_initialiser(const ast::Decl& d, std::optional<Value>& init, std::optional<Operand>& dynamic,
                             const char* what);
  void lower_override(uint32_t i);
  void lower_global(uint32_t i);

  // ------------------------------------------------------------------ constant values
  static Literal lit_abstract_int(int64_t v);
  static Literal lit_abstract_float(double v);
  static Value scalar_value(Literal l);
  static Literal::Kind lit_kind(Scalar s);
  static Literal zero_literal(Scalar s);
  Value parse_number(const ast::Expr& e);
  // Makes Zero and Splat values explicit one level down.
  void expand(Value& v);
  std::vector<VType> component_types(const VType& t);
  bool value_is_zero(const Value& v);
  // Converts a scalar literal to another scalar type; explicit selects conversion-constructor
  // rules (saturating float to int, any number to bool), otherwise abstract-only rules.
  Literal convert_lit(const Literal& l, Scalar to, bool explicit_conv, Span sp);
  // Converts every leaf scalar of v to `to`, keeping the shape.
  void convert_leaves(Value& v, Scalar to, bool explicit_conv, Span sp);
  VType element_vtype(const VType& t);
  // Makes abstract numbers concrete: integers to i32, floats to f32.
  void concretize(Value& v, Span sp = {});  // sp: the use a value that does not fit is blamed on
  bool try_concretize(Value& v);            // false, with nothing recorded, when a value has no concrete form
  Value convert_to(Value v, const VType& to, Span sp);
  std::string scalar_name_of(Scalar s);
  std::string vtype_name(const VType& t);
  // "a", "a and b", "a, b and c": argument types for messages.
  std::string type_list(const std::vector<VType>& ts);
  std::string type_name(TypeH h);
  // "<got> does not match <want>", saying why where the two names read the same.
  std::string mismatch(TypeH got, TypeH want);

  // ------------------------------------------------------------------ materialising
  ExprH materialize_global(Value& v);
  // Builds the expression in place from its payload (or a whole expression).
  template <class P>
  ExprH append_expr(FnCtx* fx, P&& payload, Span sp, TypeH ty);
  ExprH materialize(const Value& v, FnCtx* fx, Span sp);

  // ------------------------------------------------------------------ constant evaluation
  int64_t const_int(Id id, const char* what);
  Value const_eval(Id id);
  void const_assert(Id id);
  static double lit_f(const Literal& l) { return l.f; }
  Literal fold_binary(Op op, const Literal& a, const Literal& b, Span sp);
  // Result type of a binary operator on value types (after conversions), or fails.
  VType binary_type(Op op, const VType& a, const VType& b, Span sp);
  Value splat_value(const Value& s, uint8_t n);
  Value fold_binary_value(Op op, Value a, Value b, Span sp);
  Value fold_matrix_mul(Value a, Value b, const VType& rt, Span sp);
  Value fold_unary(Op op, Value v, Span sp);
  // Applies a scalar function to each component; all args have the same shape.
  template <class F>
  Value map_components(std::vector<Value> args, F f, Span sp) {
    if (args[0].ty.kind == TypeKind::Scalar) {
      std::vector<Literal> ls;
      for (auto& a : args) {
        expand(a);
        if (a.ty.kind != TypeKind::Scalar) fail("argument shapes do not match", sp, "here");
        ls.push_back(a.lit);
      }
      return scalar_value(f(ls));
    }
    for (auto& a : args) {
      expand(a);
      if (a.ty.kind != args[0].ty.kind || a.ty.size != args[0].ty.size)
        fail("argument shapes do not match", sp, "here");
    }
    Value r;
    r.k = Value::K::Comp;
    r.ty = args[0].ty;
    for (size_t i = 0; i < args[0].items.size(); ++i) {
      std::vector<Value> sub;
      for (auto& a : args) sub.push_back(a.items[i]);
      r.items.push_back(map_components(std::move(sub), f, sp));
    }
    if (!r.items.empty()) r.ty.scalar = r.items[0].ty.scalar;
    return r;
  }
  std::vector<Literal> flat(Value v);
  Value vector_of(const VType& ty, const std::vector<Literal>& components);
  Literal make_float(double v, Scalar s, Span sp);
  // Folds a math built-in over constants; returns false when it is not foldable here.
  bool fold_math(MathFunction mf, std::vector<Value>& args, Value& out, Span sp);

  // ------------------------------------------------------------------ expressions
  Operand constant_operand(Value v, Span sp);
  Operand runtime(ExprH h, TypeH ty, Span sp);
  Local* find_local(FnCtx* fx, std::string_view n);
  // Where a named constant's value is kept: an element read from it need not copy the whole.
  struct KeptConst {
    uint32_t module = 0;  // index + 1 into const_values_
    uint32_t local = 0;   // index + 1 into owner's locals
    FnCtx* owner = nullptr;
  };
  const Value& kept(const KeptConst& k) const {
    return k.module ? const_values_[k.module - 1] : k.owner->locals[k.local - 1].value;
  }
  // With `keep`, a constant's operand leaves its value where it is kept and says where.
  Operand ident_expr(const ast::Expr& e, FnCtx* fx, KeptConst* keep = nullptr);
  // expr(), for the base of an index or member access.
  Operand base_expr(Id id, FnCtx* fx, KeptConst& keep);
  // Turns a reference into its loaded value.
  Operand load(Operand o, FnCtx* fx);
  // Value of an operand as an IR expression with type `want` (abstract constants converted).
  ExprH as_expr(Operand& o, FnCtx* fx);
  VType op_vtype(const Operand& o) { return o.is_const && !o.h ? o.val.ty : vt_of(o.ty); }
  // Converts an abstract constant operand to the leaf scalar of `to` (same shape kept).
  void unify_scalar(Operand& o, Scalar to);
  Scalar op_scalar(const Operand& o) { return o.is_const && !o.h ? o.val.ty.scalar : leaf_scalar(o.ty); }
  // Brings a set of operands to one leaf scalar type (WGSL's automatic conversions).
  void unify(std::initializer_list<Operand*> ops) { unify(ops.begin(), ops.size()); }  // no vector per operator
  void unify(const std::vector<Operand*>& ops) { unify(ops.data(), ops.size()); }
  void unify(Operand* const* ops, size_t n);
  Operand splat_runtime(Operand o, uint8_t n, FnCtx* fx);
  // A constant scalar splats to a constant vector, as the written form `vecN<T>(c)` folds.
  Operand splat_operand(Operand o, uint8_t n, FnCtx* fx);
  static BinaryOp ir_binary(Op op);
  // Operator chains recurse through here: the operands are lowered in a small frame and
  // the rest of the work happens in its own.
  Operand binary_expr(const ast::Expr& e, FnCtx* fx);
  [[gnu::noinline]] Operand binary_values(const ast::Expr& e, Operand a, Operand b, FnCtx* fx);
  // Refuses operands that no overload of the operator takes (abstract ones already converted).
  void check_binary_operands(Op op, const Operand& a, const Operand& b, Span sp);
  void check_unary_operand(Op op, const Operand& a, Span sp);
  Operand unary_expr(const ast::Expr& e, FnCtx* fx) { return unary_value(e, load(expr(e.a, fx), fx), fx); }
  [[gnu::noinline]] Operand unary_value(const ast::Expr& e, Operand a, FnCtx* fx);
  int swizzle_index(char c);
  Operand member_expr(const ast::Expr& e, FnCtx* fx);
  std::optional<uint32_t> member_of(TypeH struct_type, std::string_view name);
  Operand access_index(Operand base, uint32_t index, TypeH elem, Span sp, FnCtx* fx);
  TypeH element_type(TypeH h, Span sp);
  Operand index_expr(const ast::Expr& e, FnCtx* fx);
  // Left-leaning operator chains are iterative in the parser but recursive here: bound
  // them so hostile input fails cleanly instead of exhausting the stack.
  Operand expr(Id id, FnCtx* fx);
  Operand expr_inner(Id id, FnCtx* fx);
  [[gnu::noinline]] Operand addr_of_expr(const ast::Expr& e, FnCtx* fx);
  [[gnu::noinline]] Operand deref_expr(const ast::Expr& e, FnCtx* fx);
  // a && b / a || b: the right side runs only when needed, so side effects stay in order.
  Operand short_circuit(const ast::Expr& e, FnCtx* fx);
  Operand short_circuit_link(const ast::Expr& e, Operand a, FnCtx* fx);  // one link, its left side lowered
  Statement store_stmt(ExprH ptr, ExprH val);

  // ------------------------------------------------------------------ calls and built-ins
  std::vector<Operand> args_of(const ast::Expr& call, FnCtx* fx, bool load_them = true);
  Value compose_value(VType ty, std::vector<Value> comps);
  // What keeps a type from having value constructors, or null when it is constructible.
  const char* unconstructible(TypeH h);
  // Flattens vector arguments of a vector constructor into scalars.
  Operand construct(const ast::Expr& call, const ast::Expr& callee, FnCtx* fx, std::optional<TypeH> explicit_ty);
  [[gnu::noinline]] void check_constructible(TypeH ty, Span sp);
  [[gnu::noinline]] Operand construct_from(const ast::Expr& call, const ast::Expr& callee, FnCtx* fx,
                                           std::optional<TypeH> explicit_ty, std::vector<Operand> args);
  Operand compose_runtime(const VType& target, std::vector<Operand>& args, FnCtx* fx, Span sp);
  Operand convert_runtime(Operand& a, const VType& target, FnCtx* fx, Span sp);
  Operand call_expr(const ast::Expr& call, FnCtx* fx, bool as_statement);
  Operand bitcast_call(const ast::Expr& call, const ast::Expr& callee, FnCtx* fx);
  Operand user_call(const ast::Expr& call, uint32_t di, FnCtx* fx, bool as_statement);
  TypeH predeclared(const std::string& name, std::vector<std::pair<std::string, TypeH>> members);
  std::string suffix_of(TypeH ty);
  Operand math_call(MathFunction mf, std::vector<Operand>& args, FnCtx* fx, Span sp);
  Operand builtin_call(const ast::Expr& call, std::string_view n, FnCtx* fx, bool as_statement);
  // Subgroup and quad built-ins are statements with a result expression.
  Operand subgroup_call(const ast::Expr& call, std::string_view n, FnCtx* fx);
  Operand atomic_call(const ast::Expr& call, std::string_view n, FnCtx* fx, bool as_statement);
  // Texture built-ins: the image comes first; optional parameters follow by signature.
  Operand texture_call(const ast::Expr& call, std::string_view n, FnCtx* fx);

  // ------------------------------------------------------------------ arguments constrained when constant
  // The components of a constant operand; none for one computed at run time.
  std::optional<std::vector<Literal>> const_leaves(const Operand& o);
  // The bounds WGSL sets on a math built-in's constant arguments (bit ranges, clamp's bounds,
  // smoothstep's edges, ldexp's exponent, f16 ranges), whether or not the call folds.
  void check_const_math_args(MathFunction mf, const std::vector<Operand>& args, Span sp);
  // A constant zero divisor or too wide a shift, with a left side computed at run time.
  void check_const_rhs(Op op, const Operand& a, const Operand& b);
  // A subgroup lane index, delta or mask: in 0..limit-1 when constant, which it may have to be.
  void check_lane_arg(std::string_view fn, const Operand& a, bool must_be_const, int64_t limit, const char* what);
  // Whether a sampling or gathering built-in has an overload with an offset for this texture.
  static bool takes_offset(std::string_view fn, const TypeInner& img);
  // A texture offset as the module constant it must be: vec2<i32> (vec3<i32> for 3D), -8..7.
  ExprH texture_offset(std::string_view fn, const TypeInner& img, const Operand& a);

  // ------------------------------------------------------------------ functions
  void flush(FnCtx& fx);
  void push_stmt(FnCtx& fx, Statement s, Span sp);
  // A block being lowered grows in recycled storage; closing it leaves it at its exact size,
  // which is what kept modules hold.
  void open_block(Block& b);
  void close_block(Block& b);
  void lower_fn(uint32_t di);
  // Moves the expressions no emit statement evaluates (literals, arguments, variables...) to the
  // front of a lowered function's arena and joins the emits they kept apart: a function holds
  // about a third as many emits. The arena ends at its exact size; its old room becomes scratch.
  void front_load_pre_emitted(Function& f);
  // ------------------------------------------------------------------ diagnostic filters
  // The uniformity severities a list of attributes sets over those in effect, checking every
  // diagnostic attribute in it; none when it sets none.
  std::optional<UniformitySeverities> uniformity_filter(ast::List attrs, UniformitySeverities in_effect);
  // Sets the severity of the uniformity rule a diagnostic filter names, if it names one.
  void read_filter(const ast::Attr& a, UniformitySeverities& s);
  // Makes `s` the severity in effect from the next expression on; returns the one before.
  UniformitySeverities set_uniformity_severities(FnCtx& fx, UniformitySeverities s);
  // Gives each derivative, implicit-level sample and subgroup operation the severity in effect
  // where it was made.
  void apply_uniformity_severities(FnCtx& fx);
  UniformitySeverities module_uniformity_;
  // function_body: the block's top scope is the parameters' scope.
  void lower_block_into(const ast::Stmt& b, FnCtx& fx, bool function_body = false);
  Block sub_block(const ast::Stmt& b, FnCtx& fx);
  void check_name(std::string_view n, Span sp, const FnCtx& fx);
  // Each statement kind lowers in its own frame: nested blocks recurse through here, and
  // one frame holding every kind's locals would multiply the stack used per nesting level.
  void statement(const ast::Stmt& s, FnCtx& fx);
  void statement_kind(const ast::Stmt& s, FnCtx& fx);
  [[gnu::noinline]] void block_stmt(const ast::Stmt& s, FnCtx& fx);
  [[gnu::noinline]] void const_stmt(const ast::Stmt& s, FnCtx& fx);
  [[gnu::noinline]] void let_stmt(const ast::Stmt& s, FnCtx& fx);
  [[gnu::noinline]] void var_stmt(const ast::Stmt& s, FnCtx& fx);
  [[gnu::noinline]] void assign_stmt(const ast::Stmt& s, FnCtx& fx);
  [[gnu::noinline]] void increment_stmt(const ast::Stmt& s, FnCtx& fx);
  [[gnu::noinline]] void if_stmt(const ast::Stmt& s, FnCtx& fx);
  [[gnu::noinline]] void switch_stmt(const ast::Stmt& s, FnCtx& fx);
  [[gnu::noinline]] void loop_stmt(const ast::Stmt& s, FnCtx& fx);
  [[gnu::noinline]] void for_stmt(const ast::Stmt& s, FnCtx& fx);
  [[gnu::noinline]] void while_stmt(const ast::Stmt& s, FnCtx& fx);
  [[gnu::noinline]] void return_stmt(const ast::Stmt& s, FnCtx& fx);
  [[gnu::noinline]] void phony_stmt(const ast::Stmt& s, FnCtx& fx);
  [[gnu::noinline]] void call_stmt(const ast::Stmt& s, FnCtx& fx);
  [[gnu::noinline]] void jump_stmt(const ast::Stmt& s, FnCtx& fx);
  [[gnu::noinline]] void discard_stmt(const ast::Stmt& s, FnCtx& fx);
  // body_scope: the first local the loop body declared.
  void continuing(const ast::Stmt& c, Statement& lp, FnCtx& fx, size_t body_scope);
  // if (!cond) { break; } at the top of a loop body.
  void break_unless(Id cond, FnCtx& fx);
  ExprH combine(Op op, Operand cur, Operand rhs, Span sp, FnCtx& fx);

  std::string_view src_;
  const ast::Tree& t_;
  // A tree without bodies: each is parsed again as it is lowered, one at a time (another would
  // move the nodes the open one is lowered from).
  ast::Tree* again_ = nullptr;
  bool body_again_open_ = false;
  ParseError& err_;
  Module m_;
  // Open addressing over a power-of-two table: a module asks for few small types, often.
  struct SmallTypes {
    std::vector<std::pair<uint64_t, TypeH>> slots = std::vector<std::pair<uint64_t, TypeH>>(64);
    size_t used = 0;
    TypeH& slot(uint64_t key) {
      if (2 * (used + 1) > slots.size()) grow();
      const size_t mask = slots.size() - 1;
      for (size_t i = size_t(key * 0x9E3779B97F4A7C15ull >> 40) & mask;; i = (i + 1) & mask) {
        if (slots[i].first == key) return slots[i].second;
        if (slots[i].first == 0) {
          slots[i].first = key;
          ++used;
          return slots[i].second;
        }
      }
    }
    void grow() {
      std::vector<std::pair<uint64_t, TypeH>> old(slots.size() * 2);
      old.swap(slots);
      used = 0;
      for (const auto& [k, h] : old)
        if (k) slot(k) = h;
    }
  } small_types_;
  std::vector<TypeH> scratch_types_;
  Arena<Expression> scratch_expressions_;
  std::vector<Local> scratch_locals_;
  std::vector<Block> spare_blocks_;
  bool f16_enabled_ = false;
  int expr_depth_ = 0;
  std::vector<const ast::Expr*> chain_;  // the links of left-leaning binary chains being lowered
  bool override_expr_ = false;           // lowering an override-expression (override and private initialisers)
  FnCtx* local_consts_ = nullptr;        // function whose local constants constant expressions see
  NameTable globals_;
  std::vector<DeclState> states_;
  std::vector<Value> const_values_;
  std::vector<Handle<Constant>> const_handles_;
  std::vector<Handle<Constant>> declared_consts_;  // every constant's, abstract ones too
  std::unordered_map<uint32_t, uint32_t> struct_align_;
  // Member name to index, by struct type, for structs too wide to scan on every access.
  std::unordered_map<uint32_t, std::unordered_map<std::string, uint32_t>> member_index_;
  // The one global expression that counts the arrays sized by an override's bare name, by
  // override handle.
  std::unordered_map<uint32_t, ExprH> override_counts_;
};

template <class P>
ExprH Lowerer::append_expr(FnCtx* fx, P&& payload, Span sp, TypeH ty) {
  if (!fx) return m_.global_expressions.emplace(sp, std::forward<P>(payload));
  using T = std::remove_cvref_t<P>;
  bool pre;
  if constexpr (std::is_same_v<T, Expression>)
    pre = is_pre_emitted(payload.kind());
  else
    pre = is_pre_emitted_kind(payload_kind<T>::value);
  if (pre) flush(*fx);
  ExprH h = fx->f->expressions.emplace(sp, std::forward<P>(payload));
  fx->types.push_back(ty);
  if (pre) fx->emit_start = uint32_t(fx->f->expressions.size());
  return h;
}

}  // namespace shader::wgsl::detail
