// Constant evaluation: the rules, built-ins and errors that const-expressions follow as the
// front end folds them, shared with override-expressions, which are folded once a pipeline's
// override values are known.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shader/ir.hpp"

namespace shader::eval {

// Why an expression has no value. Thrown by the operations below; `label` marks the span the
// front end blames.
struct Refusal {
  std::string message;
  std::string label = "here";
  // The evaluator lacks the operation; the expression may still be valid at run time.
  bool unsupported = false;
};

ir::Literal::Kind literal_kind(ir::Scalar s);
ir::Literal zero(ir::Scalar s);
std::string scalar_name(ir::Scalar s);
// Rounds an f32 to the nearest f16 value (ties to even), kept as f32.
float round_to_f16(float v);
// Why a float value cannot become one of type s, or empty: a value past the type's largest
// finite value is refused before rounding, even when it would round to that value.
std::string float_range_error(double v, ir::Scalar s);
// A float of type s, refused when it is not finite there.
ir::Literal make_float(double v, ir::Scalar s);

// Converts a scalar literal; explicit selects the value constructors' rules (saturating float
// to integer, any number to bool), otherwise only abstract numbers convert.
ir::Literal convert(const ir::Literal& l, ir::Scalar to, bool explicit_conv);
// Reinterprets the bits of a 32-bit literal as another 32-bit scalar; refused when they make
// an infinite or NaN float.
ir::Literal bitcast(const ir::Literal& l, ir::Scalar to);
// The same over a scalar's or vector's components, whose width may change (f16 to or from
// 32 bits): the first component holds the lowest bits.
std::vector<ir::Literal> bitcast_components(const std::vector<ir::Literal>& from, ir::Scalar from_scalar,
                                            ir::Scalar to);
ir::Literal binary(ir::BinaryOp op, const ir::Literal& a, const ir::Literal& b);
// Why a constant right side is refused, spelled once: the front end refuses it with a left
// side computed at run time too.
std::string division_by_zero();
std::string shift_too_wide(unsigned bits);
ir::Literal unary(ir::UnaryOp op, ir::Literal l);

// WGSL bounds some operands of an expression that is computed at run time once they are known:
// const-expressions when the shader is made, override-expressions when the pipeline is. Each
// rule gives why the known operands break it, or an empty message; a scalar operand stands for
// every component of a vector one.
struct OperandError {
  std::string message;
  int arg = -1;  // the argument to blame, or -1 for the whole call
};
// A built-in's arguments: each one's components, or null when it is computed at run time; `s`
// is the first argument's scalar.
OperandError math_operands(ir::MathFunction f, ir::Scalar s, const std::vector<const std::vector<ir::Literal>*>& args);
// The right side of an integer division, remainder or shift of a left side of scalar `left`.
std::string right_operand(ir::BinaryOp op, ir::Scalar left, const std::vector<ir::Literal>& right);
// An index into something of `count` elements.
std::string index_error(const ir::Literal& index, uint64_t count);
// A subgroup lane argument (`what` names it) of `fn` that must be in 0..limit-1.
std::string lane_error(const std::string& fn, const char* what, const ir::Literal& lane, int64_t limit,
                       bool must_be_const);

// Whether a math built-in folds component by component over arguments of scalar s.
bool component_wise(ir::MathFunction f, ir::Scalar s);
// One component of such a built-in: args holds that component of each argument.
ir::Literal math_component(ir::MathFunction f, ir::Scalar s, const std::vector<ir::Literal>& args);
// dot, length, distance, normalize, cross, faceForward, reflect, refract and determinant (of a
// column-major square matrix) over the components of their vector (or scalar) arguments;
// none for another built-in or scalar kind.
std::optional<std::vector<ir::Literal>> math_geometric(ir::MathFunction f, ir::Scalar s,
                                                       const std::vector<std::vector<ir::Literal>>& args);

// The data-packing built-ins (pack, unpack and the packed dot products) over the components
// of their arguments, with their results' kinds; none for another built-in.
std::optional<std::vector<ir::Literal>> math_packing(ir::MathFunction f,
                                                     const std::vector<std::vector<ir::Literal>>& args);

// The value of a scalar or vector override-expression.
struct Value {
  ir::Scalar scalar{};
  uint8_t size = 0;  // vector size; 0 for a scalar
  std::vector<ir::Literal> components;
};

// Folds a module's override-expressions (global expressions) with a pipeline's override values,
// keyed by an override's id in decimal or by its name (the first value given for a key counts);
// an override without one takes its initialiser. Refusals name the overrides involved.
class Overrides {
 public:
  Overrides(const ir::Module& m, std::vector<std::pair<std::string, double>> values);
  ir::Literal override_value(Handle<ir::Override> h);
  // `what` names the expression's use in an error, as "the initialiser of 'n'".
  Value value(ir::ExprH h, const std::string& what);
  // The same for an override-expression among a function's expressions.
  Value value_in(const Arena<ir::Expression>& exprs, ir::ExprH h, const std::string& what);
  // The overrides an expression reads itself, quoted and separated by commas.
  std::string names_read(ir::ExprH h) const;
  std::string names_read_in(const Arena<ir::Expression>& exprs, ir::ExprH h) const;

 private:
  Value evaluate(ir::ExprH h, const std::string& what);
  Value eval(ir::ExprH h, int depth);
  Value eval_global(ir::ExprH h, int depth);
  Value override_of(Handle<ir::Override> h);
  // Evaluates the overrides h's initialiser reads, through every chain, before h.
  void dependencies_first(Handle<ir::Override> h);
  const double* given_value(const ir::Override& o) const;
  ir::Literal given(const ir::Override& o, double v) const;
  const ir::Module& m_;
  std::vector<std::pair<std::string, double>> values_;
  std::vector<std::optional<Value>> exprs_;            // by global expression
  std::vector<std::optional<ir::Literal>> overrides_;  // by override
  std::vector<uint8_t> busy_;                          // overrides being evaluated
  bool ordering_ = false;                              // in dependencies_first
  std::vector<uint8_t> marks_;                         // dependencies_first's, by override
  // The arena being evaluated (the module's, or one function's) and its values.
  const Arena<ir::Expression>* arena_;
  std::vector<std::optional<Value>>* values_of_;
  const Arena<ir::Expression>* fn_arena_ = nullptr;
  std::vector<std::optional<Value>> fn_exprs_;
};

}  // namespace shader::eval
