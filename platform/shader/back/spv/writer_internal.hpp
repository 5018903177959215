// Internal to the SPIR-V writer: the writer, shared by its parts (one .cpp per concern).
#pragma once

#include <spirv/unified1/GLSL.std.450.h>
#include <spirv/unified1/spirv.hpp>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "shader/back/spv/writer.hpp"
#include "shader/detail/failure.hpp"
#include "shader/eval.hpp"

namespace shader::back::spv::detail {

using namespace shader::ir;
using Words = std::vector<uint32_t>;

using shader::detail::Failure;
[[noreturn]] inline void fail(std::string m) { throw Failure{std::move(m)}; }
// Why f16 is refused wherever it reaches the writer.
inline constexpr const char* kNoF16 = "f16 is not supported by this back end";

inline void put_string(Words& w, std::string_view s) {
  size_t n = s.size() / 4 + 1;
  size_t at = w.size();
  w.resize(at + n, 0);
  std::memcpy(&w[at], s.data(), s.size());
}

// SPIR-V's universal limits past which a module is refused rather than written.
inline constexpr size_t kMaxInstructionWords = 0xFFFF;  // the 16-bit word count
inline constexpr size_t kMaxStructMembers = 16383;
inline constexpr uint32_t kMaxStructNesting = 255;
inline constexpr size_t kMaxSwitchPairs = 16383;
// Variables, counted over the whole module as spirv-val counts them.
inline constexpr size_t kMaxModuleVariables = 65535;
inline constexpr size_t kMaxFunctionVariables = 524287;
// Debug names longer than this are cut so that OpMemberName (the longer of the two) fits.
inline constexpr size_t kMaxNameBytes = (kMaxInstructionWords - 3) * 4 - 1;

std::string op_name(::spv::Op op);

// A name as debug info, cut at a character boundary where it would not fit.
inline std::string_view clip_name(std::string_view s) {
  if (s.size() <= kMaxNameBytes) return s;
  size_t n = kMaxNameBytes;
  while (n > 0 && (uint8_t(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

// One instruction under construction.
struct Ins {
  Words w;
  explicit Ins(::spv::Op op) { w.push_back(uint32_t(op)); }
  Ins& operator<<(uint32_t x) {
    w.push_back(x);
    return *this;
  }
  Ins& str(std::string_view s) {
    put_string(w, s);
    return *this;
  }
  Ins& ids(const std::vector<uint32_t>& v) {
    w.insert(w.end(), v.begin(), v.end());
    return *this;
  }
  // Every instruction's word count is set here, so none can wrap.
  void to(Words& out) {
    if (w.size() > kMaxInstructionWords)
      fail(op_name(::spv::Op(w[0])) + " would take " + std::to_string(w.size()) + " words, more than SPIR-V's " +
           std::to_string(kMaxInstructionWords));
    w[0] |= uint32_t(w.size()) << 16;
    out.insert(out.end(), w.begin(), w.end());
  }
};
inline void operator>>(Ins& i, Words& w) { i.to(w); }
inline void operator>>(Ins&& i, Words& w) { i.to(w); }

::spv::StorageClass storage_class(AddressSpace s);
bool host_shared(AddressSpace s);

// Per-function state while its body is written.
struct FnState {
  const Function* f = nullptr;
  const valid::FunctionInfo* info = nullptr;
  const EntryPoint* ep = nullptr;
  Words vars, body;
  std::vector<uint32_t> exprs, locals, args;
  bool terminated = false;
  int depth = 0;  // structured constructs open around what is written
  struct Target {
    uint32_t brk, cont;
  };
  std::vector<Target> targets;
  // Entry points: output variables and, for a struct result, the member each one takes.
  std::vector<std::pair<uint32_t, int>> outputs;
  std::vector<uint32_t> output_types;
  bool sample_mask_output = false;
  // Pointers into uniform memory that reach a matrix stored as separate columns: SPIR-V has
  // no object for them, so they stay pending until a load or a constant column index.
  struct SplitPointer {
    uint32_t base;               // pointer to the struct holding the columns
    uint32_t first;              // its member index of column 0
    const TypeInner* matrix;     // the matrix type
    std::vector<uint32_t> tail;  // indices into the rebuilt matrix (column, then component)
  };
  std::map<uint32_t, SplitPointer> split;  // by expression index
  // Pointers made by access chains, as their root and the indices from it, so that a pointer
  // passed to a function can be rebuilt in the callee: logical addressing passes no others.
  struct Chain {
    uint32_t root = 0;
    std::vector<uint32_t> indices, index_types;  // index_types: 0 for a constant index
    uint32_t type = 0;                           // the pointer's type
  };
  std::map<uint32_t, Chain> chains;         // by pointer id
  std::map<uint32_t, uint32_t> root_types;  // pointer type of locals and pointer parameters
  bool track_chains = false;                // the function passes pointers to functions
  // Parameters that point into a runtime-sized array: its struct and member, for arrayLength.
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> arg_lengths;  // by argument index
  // By expression: 0 run-time, 1 constant, 2 an override-expression; filled on first use.
  std::vector<uint8_t> override_kind;
  std::vector<uint8_t> let_bound;  // by expression: 1 for a let's value
};

// How a pointer parameter reaches the callee: from a global variable it names directly, or
// from a pointer to a whole variable passed in its place; the indices from there follow, the
// dynamic ones as parameters of their own.
struct PointerRoute {
  int64_t global = -1;  // the root global variable, or -1: the root comes as a parameter
  uint32_t root_type = 0;
  std::vector<uint32_t> consts;  // per index: the constant, or 0 for a dynamic index
  std::vector<uint32_t> index_types;
  uint32_t type = 0;   // the rebuilt pointer's type
  int64_t split = -1;  // a uniform matrix kept as columns: the member of its first column
  // Past SPIR-V's limit on parameters a call passes its pointers, then its values (arguments and
  // dynamic indices, in order) in one struct; set on every route of such a call.
  bool packed = false;
  auto operator<=>(const PointerRoute&) const = default;
};
using PointerRoutes = std::vector<PointerRoute>;  // per argument; pointers only

inline constexpr size_t kMaxSpirvParameters = 255;  // OpTypeFunction's limit
// Whether a parameter of this type may go in a packed call's struct: textures, samplers and
// binding arrays are no struct members.
inline bool packable_value(const ir::TypeInner& t) {
  return t.kind == ir::TypeKind::Scalar || t.kind == ir::TypeKind::Vector || t.kind == ir::TypeKind::Matrix ||
         t.kind == ir::TypeKind::Array || t.kind == ir::TypeKind::Struct;
}

class Writer {
 public:
  Writer(const Module& m, const valid::ModuleInfo& info, const Options& o) : m_(m), info_(info), o_(o) {}
  Words run(const std::optional<PipelineOptions>& pipeline);

 private:
  const Module& m_;
  const valid::ModuleInfo& info_;
  const Options& o_;
  uint32_t next_id_ = 1;
  uint32_t glsl_ = 0;
  std::set<uint32_t> caps_;
  std::set<std::string> extensions_;
  Words entry_words_, mode_words_, debug_, annotations_, globals_, functions_;
  std::map<std::string, uint32_t> type_cache_, const_cache_;
  std::map<uint32_t, uint32_t> struct_ids_;  // IR type handle -> id
  std::map<uint32_t, uint32_t> struct_depth_;  // struct id -> structs nested in it, itself included
  std::set<uint32_t> decorated_arrays_, block_structs_;
  std::vector<bool> global_used_, global_wrapped_;
  std::vector<uint32_t> global_ids_;
  // Why a private variable's initialiser has no value with the pipeline's overrides, raised
  // where written code first reaches the variable: statements past a return are not written,
  // so an override only they read is not evaluated, through a variable or not.
  std::vector<std::string> init_failures_;
  std::vector<uint32_t> gexpr_ids_;
  FnState* fs_ = nullptr;
  static const char* stage_name(ShaderStage s) {
    return s == ShaderStage::Vertex ? "vertex" : s == ShaderStage::Fragment ? "fragment" : "compute";
  }
  uint32_t id() { return next_id_++; }
  void capability(uint32_t c) { caps_.insert(c); }
  void need(uint32_t bit, const char* what);
  // Refuses the variable about to be written past SPIR-V's limit on its kind.
  void count_variable(bool function_scope);
  size_t module_variables_ = 0, function_variables_ = 0;
  void name(uint32_t target, const std::optional<std::string>& n);
  void decorate(uint32_t target, ::spv::Decoration d, std::vector<uint32_t> extra = {});
  void member_decorate(uint32_t target, uint32_t member, ::spv::Decoration d, std::vector<uint32_t> extra = {});

  // ---------------------------------------------------------------- types
  uint32_t cached_type(const std::string& key, const std::function<void(uint32_t)>& make);
  // Writes OpTypeStruct, refused past SPIR-V's member count and nesting depth; `what` names it.
  void struct_type(uint32_t id, const std::vector<uint32_t>& members, const std::string& what);
  uint32_t void_type() {
    return cached_type("void", [&](uint32_t i) { Ins(::spv::OpTypeVoid) << i >> globals_; });
  }
  uint32_t scalar_type(Scalar s);
  uint32_t vector_type(Scalar s, uint32_t n);
  uint32_t u32() { return scalar_type(Scalar::u32()); }
  uint32_t i32() { return scalar_type(Scalar::i32()); }
  uint32_t f32() { return scalar_type(Scalar::f32()); }
  uint32_t boolean() { return scalar_type(Scalar::boolean()); }
  uint32_t pointer_type(::spv::StorageClass sc, uint32_t pointee);
  uint32_t function_type(uint32_t ret, const std::vector<uint32_t>& params);
  uint32_t image_type(const TypeInner& t);
  uint32_t sampled_image_type(uint32_t image);
  uint32_t sampler_type() {
    return cached_type("sampler", [&](uint32_t i) { Ins(::spv::OpTypeSampler) << i >> globals_; });
  }
  uint32_t type_id(TypeH h);
  void decorate_matrix_member(uint32_t st, uint32_t k, TypeH ty);
  uint32_t type_id(const TypeInner& t);
  // An array of `elem` with the count, size kind and stride of `t`.
  uint32_t array_type(uint32_t elem, const TypeInner& t);
  uint32_t type_of(const valid::TypeResolution& r) { return r.handle() ? type_id(r.handle()) : type_id(r.value()); }
  const TypeInner& inner_of(const valid::TypeResolution& r) { return r.inner(m_); }

  // ---------------------------------------------------------------- uniform layout
  // Vulkan's uniform blocks need matrix strides that are multiples of 16; WGSL packs the
  // columns of matCx2<f32> 8 bytes apart. Such matrices are kept in uniform memory as one
  // vector member per column at WGSL's offsets, and rebuilt on load.
  std::map<uint32_t, bool> split_cache_;                       // IR type handle -> needs_split
  std::map<uint32_t, uint32_t> uniform_ids_;                   // IR type handle -> id in uniform memory
  std::map<uint32_t, std::vector<uint32_t>> uniform_members_;  // IR struct -> SPIR-V member of each member
  uint32_t column_stride(const TypeInner& matrix);
  bool split_matrix(const TypeInner& t) { return t.kind == TypeKind::Matrix && column_stride(t) % 16 != 0; }
  // The type is, or holds, a matrix that uniform memory keeps as columns.
  bool needs_split(TypeH h);
  // The type as laid out in uniform memory; a split matrix becomes a struct of its columns.
  uint32_t uniform_type_id(TypeH h);
  uint32_t memory_type_id(TypeH h, AddressSpace s) {
    return s == AddressSpace::Uniform ? uniform_type_id(h) : type_id(h);
  }
  // Offsets of the column members from `first` on, for a matrix at `offset`.
  void decorate_columns(uint32_t st, uint32_t first, const TypeInner& matrix, uint32_t offset);
  uint32_t column_struct(const TypeInner& matrix);
  // A value loaded from uniform memory, as the ordinary value of its IR type.
  uint32_t from_uniform(TypeH h, uint32_t v);
  uint32_t columns_to_matrix(const TypeInner& matrix, uint32_t v, uint32_t first);
  // The SPIR-V pointer type of a pointer expression.
  uint32_t pointer_ty(ExprH h);
  const FnState::SplitPointer* split_pointer(ExprH h);
  // `idx` is the bounded index when dynamic, else the constant index itself.
  uint32_t split_access(ExprH h, const FnState::SplitPointer& sp, bool dynamic, uint32_t idx);
  uint32_t split_load(ExprH h, const FnState::SplitPointer& sp);

  // ---------------------------------------------------------------- constants
  uint32_t cached_const(const std::string& key, const std::function<void(uint32_t)>& make);
  uint32_t constant_words(uint32_t ty, std::vector<uint32_t> words);
  uint32_t constant_u32(uint32_t v) { return constant_words(u32(), {v}); }
  uint32_t constant_i32(int32_t v) { return constant_words(i32(), {uint32_t(v)}); }
  uint32_t constant_f32(float v);
  uint32_t constant_bool(bool b);
  uint32_t constant_null(uint32_t ty);
  uint32_t constant_composite(uint32_t ty, const std::vector<uint32_t>& parts);
  // A scalar constant of kind `s` with numeric value v (used for splats of 0/1 and limits).
  uint32_t constant_scalar(Scalar s, double v);
  uint32_t literal(const Literal& l);
  // A splat of a scalar constant to a vector of n (n = 0: the scalar).
  uint32_t constant_splat(Scalar s, uint32_t n, double v);
  uint32_t global_expr(ExprH h);
  // Component k of a vector-valued global expression.
  uint32_t extract_constant(ExprH h, uint32_t k);
  uint32_t override_value(Handle<Override> h);
  // Override-expressions are folded by the rules of const-expressions once the pipeline's
  // override values are known; `use` names the expression in an error.
  eval::Value override_expression(ExprH h, const std::string& use);
  // An integer override-expression's value, refused below `least`.
  uint32_t override_count(ExprH h, const std::string& use, const char* least);
  uint32_t value_constant(const eval::Value& v);
  // An override-expression among the function's expressions, folded by the const-expression
  // rules once the pipeline's values are known; 0 when h is none or the evaluator lacks its
  // operations (it is then computed at run time).
  uint32_t folded_override(ExprH h);
  // The operands of h, computed at run time, that the pipeline's values make known are held to
  // the rules const operands are held to when the shader is made (eval's operand rules).
  void check_known_operands(ExprH h);
  // The function's expressions by kind: 0 run time, 1 constant, 2 an override-expression.
  const std::vector<uint8_t>& override_kinds();
  // An operand's kind where it is used: a let's value is no override-expression there.
  uint8_t operand_kind(ExprH h);
  // A known operand's components, or null when it is computed at run time (or not folded).
  std::optional<std::vector<Literal>> known_operand(ExprH h);
  std::optional<eval::Overrides> overrides_;
  std::string override_use_ = "an override-expression";  // what global_expr is writing
  uint32_t workgroup_dimension(const EntryPoint& ep, uint32_t k);
  // An array's element count, an override-expression's evaluated.
  uint32_t array_count(const TypeInner& t);

  // ---------------------------------------------------------------- globals
  void write_global(size_t g);

  // f16 is not written: every global and function written is checked for it first, so that no
  // path writes it half right.
  bool holds_f16(TypeH h);
  bool holds_f16(const TypeInner& t);
  void refuse_f16(const Function& f, const valid::FunctionInfo& fi);
  std::vector<uint8_t> f16_types_;  // per type: 0 not yet known, 1 free of f16, 2 holds it

  // ---------------------------------------------------------------- functions
  uint32_t param_type(TypeH h);
  void write_function(const Function& f, const valid::FunctionInfo& fi, const EntryPoint* ep, uint32_t fn_id,
                      const PointerRoutes* routes = nullptr);
  // One SPIR-V function per function and way its pointer parameters are reached.
  struct Instance {
    uint32_t function;
    PointerRoutes routes;
    auto operator<=>(const Instance&) const = default;
  };
  std::map<Instance, uint32_t> instances_;
  std::vector<std::pair<Instance, uint32_t>> pending_;
  uint32_t instance_id(uint32_t function, PointerRoutes routes);
  FnState::Chain chain_of(uint32_t pointer);
  // Records a pointer made by an access chain from `base`; index_type 0 keeps the index a
  // constant (a struct member), else the callee takes it as a parameter of that type, so that
  // calls at different elements share one function.
  void chained(uint32_t pointer, uint32_t base, uint32_t index, uint32_t index_type, uint32_t type, uint32_t value = 0);
  std::map<uint32_t, uint32_t> global_of_id_;  // variable id -> global index
  // Whether a function body calls a function that takes a pointer.
  bool passes_pointers(const Function& f) const;
  std::map<uint32_t, uint32_t> const_u32_values_;  // the constant indices chains keep, by id
  void call(const Statement& s);
  void keep_constant_indices(const Function& callee, PointerRoutes& routes, std::vector<uint32_t>& args);
  uint32_t parameter_pack_type(const std::vector<uint32_t>& members);  // the struct a packed call's values go in
  std::set<uint32_t> constant_indices_;  // constant element indices of pointers that chains pass
  std::vector<uint32_t> global_values_;

  // ---------------------------------------------------------------- entry points
  std::vector<uint32_t> interface_;
  std::map<uint32_t, uint32_t> builtin_inputs_;  // spv built-in -> variable, per entry point
  uint32_t interface_var(::spv::StorageClass sc, uint32_t ty, const std::optional<std::string>& n);
  // Declares one input or output with its binding; returns the variable.
  uint32_t binding_var(const Binding& b, TypeH ty, bool input, const std::optional<std::string>& n) {
    return binding_var(b, type_id(ty), m_.types[ty].inner, input, n);
  }
  uint32_t binding_var(const Binding& b, uint32_t t, const TypeInner& ti, bool input,
                       const std::optional<std::string>& n);
  uint32_t sample_mask_type();
  uint32_t load_input(const Binding& b, TypeH ty, const std::optional<std::string>& n);
  uint32_t fn_ep_id_ = 0;
  void entry_prologue(const EntryPoint& ep);
  void write_outputs(uint32_t value);
  std::set<uint32_t> sample_mask_vars_;
  // A part of a workgroup variable that one store zeroes: the steps from the variable (a
  // member's index, or -1 for a level of array), the arrays' counts outermost first, and the
  // type stored, which holds no array.
  struct ZeroPiece {
    std::vector<int64_t> path;
    std::vector<uint32_t> counts;
    TypeH leaf;
  };
  bool holds_array(TypeH h);
  void zero_pieces(TypeH h, std::vector<int64_t>& path, std::vector<uint32_t>& counts, std::vector<ZeroPiece>& out);
  void zero_workgroup_memory(const valid::FunctionInfo& fi);
  void write_entry(const EntryPoint& ep, const valid::FunctionInfo& fi);

  // ---------------------------------------------------------------- statements
  Words& out() { return fs_->body; }
  uint32_t label();
  void place_label(uint32_t l);
  void branch(uint32_t target);
  void block(const Block& b);
  void barrier(uint8_t bits);
  void statement(const Statement& s);
  // An else-if chain written flat: each link after the first runs under a guard that no
  // earlier link was taken, so the chain nests two constructs deep however long it is.
  void if_chain(const Statement& first);
  // Opens `n` structured constructs, refused past the nesting SPIR-V allows.
  void nest(int n);
  void subgroup(const Statement& s);
  static uint32_t atomic_scope(AddressSpace s) {
    return s == AddressSpace::WorkGroup ? ::spv::ScopeWorkgroup : ::spv::ScopeDevice;
  }
  void atomic(const Statement& s);

  // ---------------------------------------------------------------- expressions
  const valid::TypeResolution& res(ExprH h) { return (*fs_->info)[h]; }
  const TypeInner& tin(ExprH h) { return inner_of(res(h)); }
  uint32_t ty(ExprH h) { return type_of(res(h)); }
  uint32_t op1(::spv::Op op, uint32_t t, uint32_t a);
  uint32_t op2(::spv::Op op, uint32_t t, uint32_t a, uint32_t b);
  uint32_t op3(::spv::Op op, uint32_t t, uint32_t a, uint32_t b, uint32_t c);
  uint32_t ext(uint32_t t, uint32_t inst, std::vector<uint32_t> args);
  uint32_t splat(uint32_t vec_ty, uint32_t n, uint32_t scalar);
  uint32_t extract(uint32_t t, uint32_t v, uint32_t k);
  uint32_t composite(uint32_t t, const std::vector<uint32_t>& parts);
  uint32_t expr(ExprH h);
  // The number of elements of what `base` (a pointer or value) indexes, or 0 when runtime-sized.
  uint32_t index_bound(const TypeInner& b);
  // OpArrayLength's operands for a pointer to a runtime-sized array (or a struct ending in one).
  uint32_t array_length(ExprH ptr);
  // An index clamped into [0, bound) under the restrict policy.
  uint32_t bounded_index(ExprH base, ExprH index);
  uint32_t expr_inner(ExprH h);
  // Applies f to each column of a matrix value (or of two matrices), returning a new matrix.
  template <class F>
  uint32_t per_column(ExprH h, uint32_t a, uint32_t b, F f) {
    const TypeInner& t = tin(h);
    uint32_t ct = vector_type(t.scalar, t.rows);
    std::vector<uint32_t> cols;
    for (uint32_t k = 0; k < t.size; ++k) {
      uint32_t x = extract(ct, a, k);
      uint32_t y = b ? extract(ct, b, k) : 0;
      cols.push_back(f(ct, x, y));
    }
    return composite(ty(h), cols);
  }
  uint32_t access(ExprH h, const Expression& e, bool dynamic);
  uint32_t binary(ExprH h, const Expression& e);
  // Integer division by zero gives the dividend and MIN / -1 gives MIN: the divisor becomes 1
  // in those cases, as SPIR-V leaves them undefined.
  uint32_t safe_divisor(ExprH h, uint32_t a, uint32_t b);
  uint32_t convert(ExprH h, const Expression& e);
  uint32_t math(ExprH h, const Expression& e);
  uint32_t bitfield_insert(uint32_t t, uint32_t base, uint32_t insert, uint32_t off, uint32_t cnt);

  // ---------------------------------------------------------------- images
  // Coordinates with the array layer appended, converted to the coordinates' component type.
  uint32_t coords_with_layer(ExprH coord, ExprH layer, bool to_float);
  uint32_t image_sample(ExprH h, const Expression& e);
  // Size of an image at a level (or without one for storage and multisampled images), with
  // the layer count dropped.
  uint32_t query_size(const TypeInner& it, uint32_t img, uint32_t level, bool keep_layers);
  uint32_t image_query(ExprH h, const Expression& e);
  uint32_t image_load(ExprH h, const Expression& e);
  void image_store(const Statement& s);
};

}  // namespace shader::back::spv::detail
