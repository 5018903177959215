// The WGSL writer: expressions, at module scope and in functions.
#include "shader/back/wgsl/writer_internal.hpp"
#include "shader/detail/chains.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "quorvel_utils/format.hpp"
#include "shader/ir_visit.hpp"

namespace shader::back::wgsl::detail {

namespace {

using shader::detail::chain_group;

// Indexed directly by the value of the binary operator, so the order must follow that enum. Each
// entry brings its own spaces.
constexpr const char* kBinaryOps[] = {" + ", " - ",  " * ", " / ", " % ", " == ", " != ", " < ",  " <= ",
                                      " > ", " >= ", " & ", " ^ ", " | ", " && ", " || ", " << ", " >> "};

// Writes a binary expression, a left-leaning chain of one group flat and without recursion:
// `left(h)` gives the binary expression h is, or null where it is written otherwise.
template <class Left, class Write>
void write_binary(std::string& out, ExprH h, Left left, Write write) {
  // The result is used without a null test: callers must pass an h for which left(h) gives a
  // binary expression.
  const expr::Binary* b = left(h);
  // Group 0 stands for an operator that does not chain. It then takes the plain form, in which
  // each operand brings its own parentheses.
  const int group = chain_group(b->op);
  const expr::Binary* inner = group ? left(b->left) : nullptr;
  if (!inner || chain_group(inner->op) != group) {
    out += "(";
    write(b->left);
    out += kBinaryOps[size_t(b->op)];
    write(b->right);
    out += ")";
    return;
  }
  // The links are collected from the outermost inwards and written in reverse. For ((a + b) + c) +
  // d the list holds the links ending in d, c and b, and the output is "(a + b + c + d)".
  // Evaluation order is unchanged because WGSL also groups these from the left. A right operand
  // goes through write() and keeps its own parentheses.
  std::vector<const expr::Binary*> links{b};
  for (const expr::Binary* x = inner; x && chain_group(x->op) == group; x = left(x->left)) links.push_back(x);
  out += "(";
  write(links.back()->left);
  for (size_t i = links.size(); i-- > 0;) {
    out += kBinaryOps[size_t(links[i]->op)];
    write(links[i]->right);
  }
  out += ")";
}

}  // namespace

// Writes a module-scope expression in place, calling itself for the operands. Unlike expr() it has
// no names to fall back on, so a shared operand is written out at each use.
void Writer::global_expr(ExprH h) {
  const Expression& e = m_.global_expressions[h];
  switch (e.kind()) {
    case ExprKind::Literal: out_ += literal(e.as<expr::Literal>().value); break;
    case ExprKind::Constant: out_ += const_name(e.as<expr::Constant>().constant); break;
    case ExprKind::ZeroValue: out_ += type(e.as<expr::ZeroValue>().ty) + "()"; break;
    case ExprKind::Compose: {
      const auto& comp = e.as<expr::Compose>();
      // A true result means the helper has written the whole value, using the callback for the
      // operands, so nothing more may be added.
      if (result_structure(m_.global_expressions, comp, [&](ExprH x) { global_expr(x); })) break;
      // With an element type that cannot be named, plain array( lets WGSL infer both the type and
      // the length from the components.
      out_ += (unspellable(comp.ty) ? std::string("array") : type(comp.ty)) + "(";
      for (size_t i = 0; i < comp.components.size(); ++i) {
        if (i) out_ += ", ";
        global_expr(comp.components[i]);
      }
      out_ += ")";
      break;
    }
    case ExprKind::Splat: {
      const auto& splat = e.as<expr::Splat>();
      // The scalar type comes from the value being repeated. A size of 3 over an f32 gives
      // "vec3<f32>(" and then the value once.
      const auto& r = info_.global_expressions[splat.value.index()];
      const TypeInner& s = r.inner(m_);
      out_ += "vec" + std::to_string(splat.size) + "<" + scalar(s.scalar) + ">(";
      global_expr(splat.value);
      out_ += ")";
      break;
    }
    // Initialisers that depend on overrides stay expressions.
    case ExprKind::Override: out_ += override_name(e.as<expr::Override>().override_); break;
    case ExprKind::Unary: {
      const auto& un = e.as<expr::Unary>();
      // The parentheses keep a double negation apart: -(-(x)) is valid, while -- is a reserved
      // token in WGSL.
      out_ += un.op == UnaryOp::Negate ? "-(" : un.op == UnaryOp::LogicalNot ? "!(" : "~(";
      global_expr(un.expr);
      out_ += ")";
      break;
    }
    case ExprKind::Binary: {
      const Arena<Expression>& ge = m_.global_expressions;
      write_binary(
          out_, h, [&](ExprH x) { return ge[x].get_if<expr::Binary>(); }, [&](ExprH x) { global_expr(x); });
      break;
    }
    case ExprKind::Select: {
      const auto& sel = e.as<expr::Select>();
      out_ += "select(";
      // WGSL's select takes the value for false first and the condition last, hence reject before
      // accept.
      global_args({sel.reject, sel.accept, sel.condition});
      out_ += ")";
      break;
    }
    case ExprKind::Math: {
      const auto& mth = e.as<expr::Math>();
      out_ += math_function_name(mth.fun);
      out_ += "(";
      global_args({mth.arg, mth.arg1, mth.arg2, mth.arg3});
      out_ += ")";
      break;
    }
    case ExprKind::As: {
      const auto& cast = e.as<expr::As>();
      // With convert set the value is converted, as in f32(x). Without it the bits are
      // reinterpreted, as in bitcast<f32>(x). Both name the type of the result and not that of the
      // operand.
      out_ += (cast.convert ? "" : "bitcast<") + res_type(info_.global_expressions[h.index()]) +
              (cast.convert ? "(" : ">(");
      global_expr(cast.expr);
      out_ += ")";
      break;
    }
    default: throw Failure{"this global expression cannot be written"};
  }
}

// Null handles are optional arguments that were not given. They are skipped along with their
// comma, so a math call with one argument is written as "abs(x)".
void Writer::global_args(std::initializer_list<ExprH> hs) {
  bool first = true;
  for (ExprH a : hs) {
    if (!a) continue;
    if (!first) out_ += ", ";
    first = false;
    global_expr(a);
  }
}

// Writes h as a pointer value, for built-ins that take one, whereas ref() writes the place it
// points to. Baked names and arguments are pointers already, and anything else gets its address
// taken.
void Writer::pointer_value(FnCtx& c, ExprH h) {
  const Expression& e = c.f->expressions[h];
  if (!c.baked[h.index()].empty()) {
    out_ += c.baked[h.index()];
    return;
  }
  if (e.kind() == ExprKind::FunctionArgument) {
    out_ += arg_name(c, e.as<expr::FunctionArgument>().index);
    return;
  }
  out_ += "&";
  ref(c, h);
}

std::string Writer::arg_name(const FnCtx& c, uint32_t i) {
  const auto& a = c.f->arguments[i];
  return a.name ? local_spelling(*a.name) : "_arg" + std::to_string(i);
}

void Writer::deref(const std::string& name) {
  out_ += "(*";
  out_ += name;
  out_ += ")";
}

// Writes the memory place that pointer h leads to, going down through the bases to a variable,
// argument or named pointer. Member 0, named pos, of a local s followed by index 2 of an array
// becomes "s.pos[2]". Loads use the place as it is, and expr() puts & in front when it needs the
// pointer.
void Writer::ref(FnCtx& c, ExprH h) {
  const Expression& e = c.f->expressions[h];
  // A baked name here stands for a pointer held in a let, so it must be dereferenced before it can
  // serve as a place.
  if (!c.baked[h.index()].empty()) {
    deref(c.baked[h.index()]);
    return;
  }
  switch (e.kind()) {
    case ExprKind::LocalVariable: out_ += local_name(*c.f, e.as<expr::LocalVariable>().local); return;
    case ExprKind::GlobalVariable: out_ += global_name(e.as<expr::GlobalVariable>().global); return;
    case ExprKind::FunctionArgument: deref(arg_name(c, e.as<expr::FunctionArgument>().index)); return;
    case ExprKind::Access: {
      const auto& acc = e.as<expr::Access>();
      ref(c, acc.base);
      out_ += "[";
      expr(c, acc.index);
      out_ += "]";
      return;
    }
    case ExprKind::AccessIndex: {
      const auto& acc = e.as<expr::AccessIndex>();
      // The form of the access depends on what the base points to: a member name for a structure,
      // a letter for a vector, brackets for the rest. Index 2 is ".z" on a vector and "[2]" on an
      // array or matrix. The letter lookup needs an index from 0 to 3.
      const TypeInner& bt = (*c.info)[acc.base].inner(m_);
      ref(c, acc.base);
      if (bt.kind == TypeKind::Pointer) {
        const TypeInner& p = m_.types[bt.base].inner;
        if (p.kind == TypeKind::Struct) {
          out_ += "." + member_name(p, acc.index);
          return;
        }
        if (p.kind == TypeKind::Vector) {
          out_ += std::string(".") + "xyzw"[acc.index];
          return;
        }
      } else if (bt.kind == TypeKind::ValuePointer && bt.size) {
        out_ += std::string(".") + "xyzw"[acc.index];
        return;
      }
      out_ += "[" + number(acc.index) + "]";
      return;
    }
    default:
      out_ += "(*";
      expr(c, h);
      out_ += ")";
      return;
  }
}

// An unnamed member is called by its position, so the first one is member0.
std::string Writer::member_name(const TypeInner& s, uint32_t i) {
  return s.members[i].name.value_or("member" + std::to_string(i));
}

// The counterpart of global_args inside a function, with the same skipping of null handles.
void Writer::args(FnCtx& c, std::initializer_list<ExprH> list) {
  bool first = true;
  for (ExprH h : list) {
    if (!h) continue;
    if (!first) out_ += ", ";
    first = false;
    expr(c, h);
  }
}

// Writes h where a value is needed, and for an expression of pointer type that value is the
// pointer. An expression with a baked name is written as that name, and any other is expanded in
// place together with its operands.
void Writer::expr(FnCtx& c, ExprH h) {
  // Set even if just a name is written below, so it records that h has been mentioned in the text.
  c.written[h.index()] = 1;
  if (!c.baked[h.index()].empty()) {
    out_ += c.baked[h.index()];
    return;
  }
  const Function& f = *c.f;
  const Expression& e = f.expressions[h];
  switch (e.kind()) {
    case ExprKind::Literal:
      if (!c.float_bits[h.index()].empty()) {
        // The let holding the bits was written at the top of the function by float_bit_lets. An
        // infinite f32 reads as "bitcast<f32>(inf_bits)".
        out_ += "bitcast<" + scalar(e.as<expr::Literal>().value.scalar()) + ">(" + c.float_bits[h.index()] + ")";
        break;
      }
      out_ += literal(e.as<expr::Literal>().value);
      break;
    case ExprKind::Constant: out_ += const_name(e.as<expr::Constant>().constant); break;
    case ExprKind::Override:
      if (!(flags_ & Overrides)) throw Failure{"pipeline constants are not supported by this back end"};
      out_ += override_name(e.as<expr::Override>().override_);
      break;
    case ExprKind::ZeroValue: out_ += type(e.as<expr::ZeroValue>().ty) + "()"; break;
    case ExprKind::Compose: {
      const auto& comp = e.as<expr::Compose>();
      if (result_structure(c.f->expressions, comp, [&](ExprH x) { expr(c, x); })) break;
      out_ += (unspellable(comp.ty) ? std::string("array") : type(comp.ty)) + "(";
      for (size_t i = 0; i < comp.components.size(); ++i) {
        if (i) out_ += ", ";
        expr(c, comp.components[i]);
      }
      out_ += ")";
      break;
    }
    case ExprKind::Splat:
      out_ += res_type((*c.info)[h]) + "(";
      expr(c, e.as<expr::Splat>().value);
      out_ += ")";
      break;
    case ExprKind::Swizzle: {
      const auto& swz = e.as<expr::Swizzle>();
      expr(c, swz.vector);
      out_ += ".";
      // Only the first size entries of the pattern count: size 2 with 2 and 0 gives ".zx".
      for (uint8_t i = 0; i < swz.size; ++i) out_ += "xyzw"[swz.pattern[i]];
      break;
    }
    case ExprKind::Access:
    case ExprKind::AccessIndex: {
      // An access through a pointer yields a pointer to the part, so the place is written and its
      // address taken. Below this test the base is a plain value and is indexed directly.
      if (is_pointer(c, h)) {
        out_ += "&";
        ref(c, h);
        break;
      }
      ExprH base = e.kind() == ExprKind::Access ? e.as<expr::Access>().base : e.as<expr::AccessIndex>().base;
      const TypeInner& bt = (*c.info)[base].inner(m_);
      expr(c, base);
      if (e.kind() == ExprKind::Access) {
        out_ += "[";
        expr(c, e.as<expr::Access>().index);
        out_ += "]";
      } else if (bt.kind == TypeKind::Struct) {
        out_ += "." + member_name(bt, e.as<expr::AccessIndex>().index);
      } else if (bt.kind == TypeKind::Vector) {
        out_ += std::string(".") + "xyzw"[e.as<expr::AccessIndex>().index];
      } else {
        out_ += "[" + number(e.as<expr::AccessIndex>().index) + "]";
      }
      break;
    }
    case ExprKind::FunctionArgument: out_ += arg_name(c, e.as<expr::FunctionArgument>().index); break;
    case ExprKind::GlobalVariable: {
      const auto& gv = e.as<expr::GlobalVariable>();
      // A texture or sampler variable is itself the value. In any other space the expression means
      // a pointer to the variable, hence the &.
      if (m_.global_variables[gv.global].space == AddressSpace::Handle)
        out_ += global_name(gv.global);
      else
        out_ += "&" + global_name(gv.global);
      break;
    }
    case ExprKind::LocalVariable: out_ += "&" + local_name(f, e.as<expr::LocalVariable>().local); break;
    case ExprKind::Load: {
      const auto& load = e.as<expr::Load>();
      const TypeInner& p = (*c.info)[load.pointer].inner(m_);
      // WGSL does not let an atomic be read like other memory: atomicLoad needs the pointer.
      // Elsewhere naming the place is enough, because WGSL loads from a reference where a value is
      // wanted.
      if (p.kind == TypeKind::Pointer && m_.types[p.base].inner.kind == TypeKind::Atomic) {
        out_ += "atomicLoad(";
        pointer_value(c, load.pointer);
        out_ += ")";
      } else {
        ref(c, load.pointer);
      }
      break;
    }
    case ExprKind::ImageSample: image_sample(c, e); break;
    case ExprKind::ImageLoad: {
      const auto& ild = e.as<expr::ImageLoad>();
      out_ += "textureLoad(";
      // Sample index and mip level share the last position. The sample is preferred if present,
      // and if neither is given the argument is left out.
      args(c, {ild.image, ild.coordinate, ild.array_index, ild.sample ? ild.sample : ild.level});
      out_ += ")";
      break;
    }
    case ExprKind::ImageQuery: {
      const auto& iq = e.as<expr::ImageQuery>();
      switch (iq.query) {
        case ImageQuery::Size:
          out_ += "textureDimensions(";
          args(c, {iq.image, iq.level});
          break;
        case ImageQuery::NumLevels:
          out_ += "textureNumLevels(";
          args(c, {iq.image});
          break;
        case ImageQuery::NumLayers:
          out_ += "textureNumLayers(";
          args(c, {iq.image});
          break;
        case ImageQuery::NumSamples:
          out_ += "textureNumSamples(";
          args(c, {iq.image});
          break;
      }
      out_ += ")";
      break;
    }
    case ExprKind::Unary: {
      const auto& un = e.as<expr::Unary>();
      out_ += un.op == UnaryOp::Negate ? "-(" : un.op == UnaryOp::LogicalNot ? "!(" : "~(";
      expr(c, un.expr);
      out_ += ")";
      break;
    }
    case ExprKind::Binary: {
      auto left = [&](ExprH x) -> const expr::Binary* {
        // An operand that already has a name ends the chain, as it must appear as that name and
        // not be expanded again.
        return c.baked[x.index()].empty() ? f.expressions[x].get_if<expr::Binary>() : nullptr;
      };
      write_binary(out_, h, left, [&](ExprH x) { expr(c, x); });
      break;
    }
    case ExprKind::Select: {
      const auto& sel = e.as<expr::Select>();
      out_ += "select(";
      args(c, {sel.reject, sel.accept, sel.condition});
      out_ += ")";
      break;
    }
    case ExprKind::Derivative: {
      const auto& der = e.as<expr::Derivative>();
      const char* base = der.axis == DerivativeAxis::X ? "dpdx" : der.axis == DerivativeAxis::Y ? "dpdy" : "fwidth";
      out_ += base;
      if (der.control == DerivativeControl::Coarse) out_ += "Coarse";
      if (der.control == DerivativeControl::Fine) out_ += "Fine";
      out_ += "(";
      expr(c, der.expr);
      out_ += ")";
      break;
    }
    case ExprKind::Relational: {
      const auto& rel = e.as<expr::Relational>();
      if (rel.fun == RelationalFunction::All)
        out_ += "all(";
      else if (rel.fun == RelationalFunction::Any)
        out_ += "any(";
      else
        throw Failure{"isNan and isInf cannot be written as WGSL"};
      expr(c, rel.argument);
      out_ += ")";
      break;
    }
    case ExprKind::Math: {
      const auto& mth = e.as<expr::Math>();
      // rename_shadowing_names collects the same spellings through this function, which keeps
      // module names from hiding the built-in called here.
      out_ += math_function_name(mth.fun);
      out_ += "(";
      args(c, {mth.arg, mth.arg1, mth.arg2, mth.arg3});
      out_ += ")";
      break;
    }
    case ExprKind::As: {
      const auto& cast = e.as<expr::As>();
      if (cast.convert)
        out_ += res_type((*c.info)[h]) + "(";
      else
        out_ += "bitcast<" + res_type((*c.info)[h]) + ">(";
      expr(c, cast.expr);
      out_ += ")";
      break;
    }
    case ExprKind::ArrayLength:
      out_ += "arrayLength(";
      pointer_value(c, e.as<expr::ArrayLength>().array);
      out_ += ")";
      break;
    case ExprKind::CallResult:
      // In this state the call has no variable to hold its result and is written at the place of
      // use. A result with a baked name has returned at the top, so whatever falls through has no
      // text to stand for it.
      if (c.call_state[h.index()] == 1 && c.call_of[h.index()]) {
        call_text(c, *c.call_of[h.index()]);
        break;
      }
      [[fallthrough]];
    case ExprKind::AtomicResult:
    case ExprKind::WorkGroupUniformLoadResult:
    case ExprKind::SubgroupBallotResult:
    case ExprKind::SubgroupOperationResult: throw Failure{"a statement result is used before its statement"};
    default: throw Failure{"this expression cannot be written as WGSL"};
  }
}

// Picks the built-in first, with gather before edge clamping, then depth comparison, then the
// level mode. The arguments follow in WGSL's fixed order, and the later conditions must match the
// choice made here.
void Writer::image_sample(FnCtx& c, const Expression& e) {
  const auto& s = e.as<expr::ImageSample>();
  std::string fn;
  if (s.gather) {
    fn = s.depth_ref ? "textureGatherCompare" : "textureGather";
  } else if (s.clamp_to_edge) {
    fn = "textureSampleBaseClampToEdge";
  } else if (s.depth_ref) {
    // The Level form samples at level 0 and needs no derivatives, so it is also allowed outside
    // fragment shaders.
    fn = s.level == SampleLevel::Zero ? "textureSampleCompareLevel" : "textureSampleCompare";
  } else {
    switch (s.level) {
      case SampleLevel::Auto: fn = "textureSample"; break;
      case SampleLevel::Zero: fn = "textureSampleLevel"; break;
      case SampleLevel::Exact: fn = "textureSampleLevel"; break;
      case SampleLevel::Bias: fn = "textureSampleBias"; break;
      case SampleLevel::Gradient: fn = "textureSampleGrad"; break;
    }
  }
  out_ += fn + "(";
  const TypeInner& img = (*c.info)[s.image].inner(m_);
  // gather holds the component plus one, with 0 meaning no gather, so a value of 1 writes
  // component 0. The component goes before the texture, and depth textures take none because they
  // have a single channel.
  if (s.gather && !s.depth_ref && img.image_class.kind != ImageClassKind::Depth)
    out_ += std::to_string(s.gather - 1) + ", ";
  args(c, {s.image, s.sampler, s.coordinate, s.array_index, s.depth_ref});
  if (!s.gather && !s.clamp_to_edge && !s.depth_ref) {
    // Zero shares textureSampleLevel with Exact but has no level operand, so the zero is written
    // out. Depth textures want an integer level and others a float.
    if (s.level == SampleLevel::Zero) out_ += img.image_class.kind == ImageClassKind::Depth ? ", 0i" : ", 0f";
    if (s.level == SampleLevel::Exact || s.level == SampleLevel::Bias) {
      out_ += ", ";
      expr(c, s.level_a);
    }
    // The order is fixed by textureSampleGrad: the derivative along x, then the one along y.
    if (s.level == SampleLevel::Gradient) {
      out_ += ", ";
      expr(c, s.level_a);
      out_ += ", ";
      expr(c, s.level_b);
    }
  }
  if (s.offset) {
    out_ += ", ";
    // WGSL demands a constant expression for the offset, so its handle refers to the module's
    // global expressions and must go through global_expr. Given to expr(), it would pick an
    // unrelated expression of the function.
    global_owner_ = "a texture offset";
    global_expr(s.offset);
  }
  out_ += ")";
}

}  // namespace shader::back::wgsl::detail
