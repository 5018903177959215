#include "shader/back/wgsl/writer.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "quorvel_utils/format.hpp"
#include "shader/detail/failure.hpp"
#include "shader/ir_visit.hpp"

namespace shader::back::wgsl {
namespace {

using namespace shader::ir;
using valid::FunctionInfo;
using valid::ModuleInfo;

using shader::detail::Failure;

std::string fmt_double(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}
std::string fmt_float(float v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

constexpr const char* kBinaryOps[] = {" + ", " - ",  " * ", " / ", " % ", " == ", " != ", " < ",  " <= ",
                                      " > ", " >= ", " & ", " ^ ", " | ", " && ", " || ", " << ", " >> "};

// The operators WGSL lets a left operand of the same group take unparenthesised; 0 for none.
int chain_group(BinaryOp op) {
  switch (op) {
    case BinaryOp::Add:
    case BinaryOp::Subtract: return 1;
    case BinaryOp::Multiply:
    case BinaryOp::Divide:
    case BinaryOp::Modulo: return 2;
    case BinaryOp::And: return 3;
    case BinaryOp::ExclusiveOr: return 4;
    case BinaryOp::InclusiveOr: return 5;
    case BinaryOp::LogicalAnd: return 6;
    case BinaryOp::LogicalOr: return 7;
    default: return 0;
  }
}

// Writes a binary expression, a left-leaning chain of one group flat and without recursion:
// `left(h)` gives the binary expression h is, or null where it is written otherwise.
template <class Left, class Write>
void write_binary(std::string& out, ExprH h, Left left, Write write) {
  const expr::Binary* b = left(h);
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

class Writer {
 public:
  Writer(const Module& m, const ModuleInfo& info, uint8_t flags) : m_(m), info_(info), flags_(flags) {}

  std::string run() {
    if (!m_.overrides.empty() && !(flags_ & Overrides))
      throw Failure{"pipeline constants are not supported by this back end"};
    rename_shadowing_names();
    bool f16 = false;
    for (const auto& t : m_.types)
      if ((t.inner.kind == TypeKind::Scalar || t.inner.kind == TypeKind::Vector || t.inner.kind == TypeKind::Matrix) &&
          t.inner.scalar == Scalar::f16())
        f16 = true;
    if (f16) out_ += "enable f16;\n\n";
    write_extensions();
    for (size_t i = 0; i < m_.types.size(); ++i) {
      TypeH h = m_.types.handle_at(i);
      const Type& t = m_.types[h];
      if (t.inner.kind != TypeKind::Struct) continue;
      if (t.name && t.name->rfind("__", 0) == 0) continue;
      write_struct(h);
    }
    for (size_t i = 0; i < m_.constants.size(); ++i) {
      auto h = m_.constants.handle_at(i);
      const Constant& c = m_.constants[h];
      // The result structures of modf and frexp have no name a program may write.
      const bool unnamed = unspellable(c.ty);
      out_ += "const " + const_name(h) + (unnamed ? std::string() : ": " + type(c.ty)) + " = ";
      global_owner_ = "the constant '" + const_name(h) + "'";
      global_expr(c.init);
      out_ += ";\n";
    }
    if (!m_.constants.empty()) out_ += "\n";
    for (size_t i = 0; i < m_.overrides.size(); ++i) {
      auto h = m_.overrides.handle_at(i);
      const Override& o = m_.overrides[h];
      if (o.id) out_ += "@id(" + number(*o.id) + ") ";
      out_ += "override " + override_name(h) + ": " + type(o.ty);
      if (o.init) {
        out_ += " = ";
        global_owner_ = "the override '" + override_name(h) + "'";
        global_expr(o.init);
      }
      out_ += ";\n";
    }
    if (!m_.overrides.empty()) out_ += "\n";
    for (size_t i = 0; i < m_.global_variables.size(); ++i) {
      auto h = m_.global_variables.handle_at(i);
      const GlobalVariable& g = m_.global_variables[h];
      if (g.binding) out_ += "@group(" + number(g.binding->group) + ") @binding(" + number(g.binding->binding) + ") \n";
      out_ += "var";
      switch (g.space) {
        case AddressSpace::Private: out_ += "<private>"; break;
        case AddressSpace::WorkGroup: out_ += "<workgroup>"; break;
        case AddressSpace::Uniform: out_ += "<uniform>"; break;
        case AddressSpace::Storage:
          out_ += g.access & StorageAccess::Store ? "<storage, read_write>" : "<storage>";
          break;
        case AddressSpace::PushConstant: out_ += "<push_constant>"; break;
        default: break;
      }
      out_ += ' ';
      out_ += global_name(h);
      // A result structure of modf or frexp has no name a program may write: its type is the
      // initialiser's.
      if (!unspellable(g.ty)) {
        out_ += ": ";
        out_ += type(g.ty);
      } else if (!g.init) {
        throw Failure{"the variable '" + global_name(h) + "' has a built-in's result type without an initialiser"};
      }
      if (g.init) {
        out_ += " = ";
        global_owner_ = "the initialiser of '" + global_name(h) + "'";
        global_expr(g.init);
      }
      out_ += ";\n";
    }
    if (!m_.global_variables.empty()) out_ += "\n";
    for (size_t i = 0; i < m_.functions.size(); ++i) {
      auto h = m_.functions.handle_at(i);
      const Function& f = m_.functions[h];
      function(f, info_.functions[i], f.name ? spelled(*f.name) : "_function" + std::to_string(i), nullptr);
      out_ += "\n";
    }
    for (size_t i = 0; i < m_.entry_points.size(); ++i) {
      const EntryPoint& ep = m_.entry_points[i];
      function(ep.function, info_.entry_points[i], ep.name, &ep);
      if (i + 1 < m_.entry_points.size()) out_ += "\n";
    }
    for (const std::string& n : kept_names_)
      if (spelled_elsewhere(n))
        throw Failure{"the entry point '" + n + "' has a predeclared name the written text needs for itself"};
    return std::move(out_);
  }

 private:
  // ------------------------------------------------------------------ names and types
  // The text spells types and built-ins itself (explicit types, folded calls), so a module-scope
  // declaration by one of their names would capture what the text means by it: it is renamed.
  static bool predeclared(const std::string& n) {
    static const std::unordered_set<std::string> names = [] {
      std::unordered_set<std::string> s = {"bool",
                                           "i32",
                                           "u32",
                                           "f32",
                                           "f16",
                                           "i64",
                                           "u64",
                                           "f64",
                                           "array",
                                           "atomic",
                                           "ptr",
                                           "sampler",
                                           "sampler_comparison",
                                           "binding_array",
                                           "bitcast",
                                           "all",
                                           "any",
                                           "select",
                                           "arrayLength",
                                           "storageBarrier",
                                           "workgroupBarrier",
                                           "textureBarrier",
                                           "subgroupBarrier",
                                           "workgroupUniformLoad",
                                           "subgroupBallot",
                                           "subgroupBroadcast",
                                           "subgroupBroadcastFirst",
                                           "subgroupShuffle",
                                           "subgroupShuffleDown",
                                           "subgroupShuffleUp",
                                           "subgroupShuffleXor",
                                           "quadBroadcast",
                                           "quadSwapDiagonal",
                                           "quadSwapX",
                                           "quadSwapY",
                                           "function",
                                           "private",
                                           "workgroup",
                                           "uniform",
                                           "storage",
                                           "push_constant",
                                           "handle",
                                           "read",
                                           "write",
                                           "read_write",
                                           "acceleration_structure",
                                           "ray_query"};
      for (const char* a : {"dpdx", "dpdy", "fwidth"})
        for (const char* b : {"", "Coarse", "Fine"}) s.insert(std::string(a) + b);
      for (const char* op :
           {"Add", "Sub", "Max", "Min", "And", "Or", "Xor", "Exchange", "CompareExchangeWeak", "Load", "Store"})
        s.insert(std::string("atomic") + op);
      for (const char* op : {"All", "Any", "Add", "Mul", "Min", "Max", "And", "Or", "Xor"})
        for (const char* k : {"", "Exclusive", "Inclusive"}) s.insert(std::string("subgroup") + k + op);
      for (const char* t :
           {"Dimensions", "Load", "Store", "NumLayers", "NumLevels", "NumSamples", "Gather", "GatherCompare", "Sample",
            "SampleBaseClampToEdge", "SampleBias", "SampleCompare", "SampleCompareLevel", "SampleGrad", "SampleLevel"})
        s.insert(std::string("texture") + t);
      for (int n = 2; n <= 4; ++n) {
        for (const char* suffix : {"", "i", "u", "f", "h"}) s.insert("vec" + std::to_string(n) + suffix);
        for (int r = 2; r <= 4; ++r)
          for (const char* suffix : {"", "f", "h"})
            s.insert("mat" + std::to_string(n) + "x" + std::to_string(r) + suffix);
      }
      return s;
    }();
    return names.count(n) || n.rfind("texture_", 0) == 0;
  }

  // Module-scope declarations renamed because their names are predeclared ones.
  std::unordered_map<std::string, std::string> renamed_;
  // Entry points that keep a predeclared name.
  std::vector<std::string> kept_names_;

  // Whether the written text spells identifier n other than in its one declaration, skipping
  // struct members (after '.', or declared with ':'), which module-scope names cannot capture.
  bool spelled_elsewhere(const std::string& n) const {
    auto ident = [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_'; };
    int seen = 0;
    for (size_t at = out_.find(n); at != std::string::npos; at = out_.find(n, at + 1)) {
      const size_t end = at + n.size();
      if ((at > 0 && ident(out_[at - 1])) || (end < out_.size() && ident(out_[end]))) continue;
      size_t before = at, after = end;
      while (before > 0 && out_[before - 1] == ' ') --before;
      while (after < out_.size() && out_[after] == ' ') ++after;
      if (before > 0 && out_[before - 1] == '.') continue;
      if (after < out_.size() && out_[after] == ':') continue;
      ++seen;
    }
    return seen > 1;
  }
  std::string spelled(const std::string& n) const {
    auto it = renamed_.find(n);
    return it == renamed_.end() ? n : it->second;
  }

  // A function's own name for a predeclared one; the trailing underscores keep it apart from
  // the module's renamed items, which take one.
  static std::string local_spelling(const std::string& n) { return predeclared(n) ? n + "__l" : n; }

  void rename_shadowing_names() {
    // A math built-in is spelled only where the module calls it; a function of that name is
    // fine elsewhere.
    std::unordered_set<std::string> math;
    auto see = [&](const Arena<Expression>& exprs) {
      for (const Expression& e : exprs)
        if (const auto* mt = e.get_if<expr::Math>()) math.insert(math_function_name(mt->fun));
    };
    see(m_.global_expressions);
    for (const auto& f : m_.functions) see(f.expressions);
    for (const auto& ep : m_.entry_points) see(ep.function.expressions);
    auto shadows = [&](const std::string& n) { return predeclared(n) || math.count(n); };
    // Every name of the module, so that a new one meets none of them.
    std::unordered_set<std::string> taken;
    auto take = [&](const std::optional<std::string>& n) {
      if (n) taken.insert(*n);
    };
    auto take_function = [&](const Function& f) {
      for (const auto& a : f.arguments) take(a.name);
      for (const auto& l : f.local_variables) take(l.name);
      for (const auto& ne : f.named_expressions) taken.insert(ne.second);
    };
    for (const auto& c : m_.constants) take(c.name);
    for (const auto& o : m_.overrides) take(o.name);
    for (const auto& g : m_.global_variables) take(g.name);
    for (const auto& t : m_.types) take(t.name);
    for (const auto& f : m_.functions) {
      take(f.name);
      take_function(f);
    }
    for (const auto& ep : m_.entry_points) {
      // The pipeline names an entry point: it keeps its name, and the text is refused if it
      // spells the built-in of that name too.
      if (shadows(ep.name)) kept_names_.push_back(ep.name);
      taken.insert(ep.name);
      take_function(ep.function);
    }
    auto rename = [&](const std::optional<std::string>& n) {
      if (!n || !shadows(*n) || renamed_.count(*n)) return;
      std::string to = *n + "_";
      while (taken.count(to)) to += "_";
      taken.insert(to);
      renamed_[*n] = to;
    };
    for (const auto& c : m_.constants) rename(c.name);
    // The pipeline names an override without an id too.
    for (const auto& o : m_.overrides)
      if (o.name && shadows(*o.name))
        throw Failure{"the override '" + *o.name + "' has a predeclared name the written text needs for itself"};
    for (const auto& g : m_.global_variables) rename(g.name);
    for (const auto& f : m_.functions) rename(f.name);
    for (const auto& t : m_.types)
      if (t.inner.kind == TypeKind::Struct) rename(t.name);
  }

  // An attribute's number: unsuffixed it is an abstract integer that must fit i32.
  static std::string number(uint32_t v) { return std::to_string(v) + (v > 2147483647u ? "u" : ""); }

  std::string const_name(Handle<Constant> h) {
    const auto& c = m_.constants[h];
    return c.name ? spelled(*c.name) : "_const" + std::to_string(h.value);
  }
  std::string override_name(Handle<Override> h) {
    const auto& o = m_.overrides[h];
    return o.name ? spelled(*o.name) : "_override" + std::to_string(h.value);
  }
  std::string global_name(Handle<GlobalVariable> h) {
    const auto& g = m_.global_variables[h];
    return g.name ? spelled(*g.name) : "_global" + std::to_string(h.value);
  }
  std::string fn_name(Handle<Function> h) {
    const auto& f = m_.functions[h];
    return f.name ? spelled(*f.name) : "_function" + std::to_string(h.index());
  }

  static std::string scalar(Scalar s) {
    switch (s.kind) {
      case ScalarKind::Float: return s.width == 2 ? "f16" : s.width == 8 ? "f64" : "f32";
      case ScalarKind::Sint: return s.width == 8 ? "i64" : "i32";
      case ScalarKind::Uint: return s.width == 8 ? "u64" : "u32";
      case ScalarKind::Bool: return "bool";
      default: throw Failure{"abstract types cannot be written"};
    }
  }
  static const char* access_name(uint8_t a) {
    return a == StorageAccess::LoadStore ? "read_write" : a == StorageAccess::Store ? "write" : "read";
  }

  std::string type(TypeH h) { return type_inner(m_.types[h].inner, &m_.types[h]); }

  std::string type_inner(const TypeInner& t, const Type* named = nullptr) {
    switch (t.kind) {
      case TypeKind::Scalar: return scalar(t.scalar);
      case TypeKind::Vector: return "vec" + std::to_string(t.size) + "<" + scalar(t.scalar) + ">";
      case TypeKind::Matrix:
        return "mat" + std::to_string(t.size) + "x" + std::to_string(t.rows) + "<" + scalar(t.scalar) + ">";
      case TypeKind::Atomic: return "atomic<" + scalar(t.scalar) + ">";
      case TypeKind::Pointer: {
        std::string s = "ptr<" + std::string(address_space_name(t.space)) + ", " + type(t.base);
        if (t.space == AddressSpace::Storage) s += std::string(", ") + access_name(t.access);
        return s + ">";
      }
      case TypeKind::ValuePointer: {
        TypeInner v = t.size ? TypeInner::make_vector(t.size, t.scalar) : TypeInner::make_scalar(t.scalar);
        std::string s = "ptr<" + std::string(address_space_name(t.space)) + ", " + type_inner(v);
        if (t.space == AddressSpace::Storage) s += std::string(", ") + access_name(t.access);
        return s + ">";
      }
      case TypeKind::Array:
        if (t.array_size == ArraySizeKind::Constant)
          return "array<" + type(t.base) + ", " + std::to_string(t.count) + ">";
        if (t.array_size == ArraySizeKind::Pending) {
          // The count is an override-expression: written in place into a scratch buffer.
          std::string saved;
          saved.swap(out_);
          global_expr(ExprH{t.count});
          saved.swap(out_);
          return "array<" + type(t.base) + ", " + saved + ">";
        }
        return "array<" + type(t.base) + ">";
      case TypeKind::BindingArray:
        if (t.array_size == ArraySizeKind::Constant)
          return "binding_array<" + type(t.base) + ", " + std::to_string(t.count) + ">";
        return "binding_array<" + type(t.base) + ">";
      case TypeKind::Struct:
        if (!named || !named->name) throw Failure{"unnamed struct types cannot be written"};
        return spelled(*named->name);
      case TypeKind::Sampler: return t.comparison ? "sampler_comparison" : "sampler";
      case TypeKind::AccelerationStructure: return "acceleration_structure";
      case TypeKind::RayQuery: return "ray_query";
      case TypeKind::Image: {
        std::string dim;
        switch (t.dim) {
          case ImageDim::D1: dim = "1d"; break;
          case ImageDim::D2: dim = "2d"; break;
          case ImageDim::D3: dim = "3d"; break;
          case ImageDim::Cube: dim = "cube"; break;
        }
        if (t.arrayed) dim += "_array";
        const ImageClass& c = t.image_class;
        switch (c.kind) {
          case ImageClassKind::Sampled: {
            std::string k = scalar(Scalar{c.sampled_kind, 4});
            if (c.multi) return "texture_multisampled_2d<" + k + ">";
            return "texture_" + dim + "<" + k + ">";
          }
          case ImageClassKind::Depth:
            if (c.multi) return "texture_depth_multisampled_2d";
            return "texture_depth_" + dim;
          case ImageClassKind::Storage:
            return "texture_storage_" + dim + "<" + storage_format_name(c.format) + ", " + access_name(c.access) + ">";
        }
      }
    }
    return "?";
  }

  std::string res_type(const valid::TypeResolution& r) {
    if (r.handle) return type(r.handle);
    return type_inner(r.value);
  }

  // The extensions besides f16 that the module's IO, subgroup operations and push constants need.
  void write_extensions() {
    bool blend = false, clip = false, primitive = false, subgroups = false, push = false;
    for (const auto& g : m_.global_variables) push = push || g.space == AddressSpace::PushConstant;
    auto see = [&](const std::optional<Binding>& b) {
      if (!b) return;
      if (b->kind == Binding::Kind::Location) {
        blend = blend || b->blend_src.has_value();
        return;
      }
      clip = clip || b->built_in == BuiltIn::ClipDistance;
      primitive = primitive || b->built_in == BuiltIn::PrimitiveIndex;
      subgroups = subgroups || b->built_in == BuiltIn::SubgroupSize || b->built_in == BuiltIn::SubgroupInvocationId ||
                  b->built_in == BuiltIn::NumSubgroups || b->built_in == BuiltIn::SubgroupId;
    };
    auto see_function = [&](const Function& f) {
      for (const auto& a : f.arguments) see(a.binding);
      if (f.result) see(f.result->binding);
      for (const auto& e : f.expressions)
        subgroups =
            subgroups || e.kind() == ExprKind::SubgroupBallotResult || e.kind() == ExprKind::SubgroupOperationResult;
    };
    for (const auto& t : m_.types)
      for (const auto& mem : t.inner.members) see(mem.binding);
    for (const auto& f : m_.functions) see_function(f);
    for (const auto& ep : m_.entry_points) see_function(ep.function);
    const std::pair<bool, const char*> all[] = {{blend, "dual_source_blending"},
                                                {clip, "clip_distances"},
                                                {primitive, "primitive_index"},
                                                {subgroups, "subgroups"},
                                                {push, "push_constant"}};
    bool any = false;
    for (const auto& [used, name] : all)
      if (used) {
        out_ += std::string("enable ") + name + ";\n";
        any = true;
      }
    if (any) out_ += "\n";
  }

  // ------------------------------------------------------------------ structs
  std::string binding(const std::optional<Binding>& b) {
    if (!b) return "";
    if (b->kind == Binding::Kind::BuiltIn) {
      std::string s = std::string("@builtin(") + builtin_name(b->built_in) + ") ";
      if (b->invariant) s += "@invariant ";
      return s;
    }
    std::string s = "@location(" + number(b->location) + ") ";
    if (b->blend_src) s += "@blend_src(" + number(*b->blend_src) + ") ";
    if (b->interpolation) {
      static const char* const in[] = {"perspective", "linear", "flat"};
      static const char* const sa[] = {"center", "centroid", "sample", "first", "either"};
      s += std::string("@interpolate(") + in[size_t(*b->interpolation)];
      if (b->sampling) s += std::string(", ") + sa[size_t(*b->sampling)];
      s += ") ";
    }
    return s;
  }

  // Alignments written above a type's own are written again (they raise the struct's); other
  // offsets that differ from the natural layout are reproduced with @size on the member before
  // them (and on the last member for trailing padding).
  void write_struct(TypeH h) {
    const Type& t = m_.types[h];
    const auto& ms = t.inner.members;
    out_ += "struct " + spelled(*t.name) + " {\n";
    size_t n = ms.size();
    std::vector<Layout> ls(n);
    uint32_t max_align = 1;
    for (size_t i = 0; i < n; ++i) {
      ls[i] = layout_of(m_.types, ms[i].ty);
      ls[i].align = std::max(ls[i].align, ms[i].align);
      max_align = std::max(max_align, ls[i].align);
    }
    for (size_t i = 0; i < n; ++i) {
      uint32_t size = ls[i].size;
      const TypeInner& mt = m_.types[ms[i].ty].inner;
      bool runtime = mt.kind == TypeKind::Array && mt.array_size == ArraySizeKind::Dynamic;
      if (i + 1 < n) {
        if (round_up(ls[i + 1].align, ms[i].offset + size) != ms[i + 1].offset) size = ms[i + 1].offset - ms[i].offset;
      } else if (!runtime && round_up(max_align, ms[i].offset + size) != t.inner.span && t.inner.span > ms[i].offset) {
        size = t.inner.span - ms[i].offset;
      }
      std::string attrs;
      if (ms[i].align) attrs = "@align(" + number(ms[i].align) + ") ";
      if (size != ls[i].size) attrs += "@size(" + number(size) + ") ";
      out_ += "    " + attrs + binding(ms[i].binding) + ms[i].name.value_or("member" + std::to_string(i)) + ": " +
              type(ms[i].ty) + ",\n";
    }
    out_ += "}\n\n";
  }

  // ------------------------------------------------------------------ literals
  static bool non_finite(const Literal& l) {
    return (l.kind == Literal::Kind::F32 || l.kind == Literal::Kind::F16 || l.kind == Literal::Kind::F64) &&
           !std::isfinite(l.f);
  }
  static std::string non_finite_name(const Literal& l) {
    return std::string(std::isnan(l.f) ? "nan"
                       : l.f > 0       ? "inf"
                                       : "-inf") +
           " of type " +
           (l.kind == Literal::Kind::F32   ? "f32"
            : l.kind == Literal::Kind::F16 ? "f16"
                                           : "f64");
  }

  std::string literal(const Literal& l) {
    // A const-expression cannot hold such a value; a function writes it through a run-time
    // bitcast (float_bit_lets).
    if (non_finite(l))
      throw Failure{global_owner_ + " holds " + non_finite_name(l) +
                    ", which no module-scope expression can hold (WGSL's constant and override "
                    "expressions are finite)"};
    switch (l.kind) {
      case Literal::Kind::F32: {
        // The shortest text of the largest f32 reads as a value past it, which WGSL refuses:
        // near it, write all the digits.
        const float f = float(l.f);
        if (std::fabs(f) > 3.4e38f) return fmt_double(f) + "f";
        return fmt_float(f) + "f";
      }
      case Literal::Kind::F16: return fmt_float(float(l.f)) + "h";
      case Literal::Kind::F64: return fmt_double(l.f) + "lf";
      case Literal::Kind::I32:
        if (l.i == INT32_MIN) return "i32(-2147483648)";
        return std::to_string(l.i) + "i";
      case Literal::Kind::U32: return std::to_string(l.u) + "u";
      case Literal::Kind::I64:
        if (l.i == INT64_MIN) return "i64(-9223372036854775807li - 1li)";
        return std::to_string(l.i) + "li";
      case Literal::Kind::U64: return std::to_string(l.u) + "lu";
      case Literal::Kind::Bool: return l.b ? "true" : "false";
      default: throw Failure{"abstract literals cannot be written"};
    }
  }

  void global_expr(ExprH h) {
    const Expression& e = m_.global_expressions[h];
    switch (e.kind()) {
      case ExprKind::Literal: out_ += literal(e.as<expr::Literal>().value); break;
      case ExprKind::Constant: out_ += const_name(e.as<expr::Constant>().constant); break;
      case ExprKind::ZeroValue: out_ += type(e.as<expr::ZeroValue>().ty) + "()"; break;
      case ExprKind::Compose: {
        const auto& comp = e.as<expr::Compose>();
        if (result_structure(comp, [&](ExprH x) { global_expr(x); })) break;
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
        out_ += (cast.convert ? "" : "bitcast<") + res_type(info_.global_expressions[h.index()]) +
                (cast.convert ? "(" : ">(");
        global_expr(cast.expr);
        out_ += ")";
        break;
      }
      default: throw Failure{"this global expression cannot be written"};
    }
  }

  void global_args(std::initializer_list<ExprH> hs) {
    bool first = true;
    for (ExprH a : hs) {
      if (!a) continue;
      if (!first) out_ += ", ";
      first = false;
      global_expr(a);
    }
  }

  // ------------------------------------------------------------------ functions
  struct FnCtx {
    const Function* f = nullptr;
    const FunctionInfo* info = nullptr;
    std::vector<std::string> baked;  // per expression: name once bound by a let
    // Per expression: the let holding the bits of a non-finite float literal, or empty.
    std::vector<std::string> float_bits;
    std::vector<uint32_t> uses;
    // Locals of a type no program can spell, declared where they are first stored.
    std::vector<uint8_t> undeclared;
    // The names the function's text may meet, gathered when a made-up name is first needed.
    std::unordered_set<std::string> seen;
    bool seen_gathered = false;
    int indent = 1;
  };

  // A let the writer makes up for expression `i` must not take a name the program already
  // spells (its own `_e2`, a module-scope item): that would redeclare it or hide it.
  std::string temporary(FnCtx& c, uint32_t i) {
    if (!c.seen_gathered) {
      c.seen_gathered = true;
      for (const auto& [n, k] : names_in_scope(*c.f)) c.seen.insert(n);
      for (const auto& n : local_names_) c.seen.insert(n);
      for (const auto& ne : c.f->named_expressions) c.seen.insert(local_spelling(ne.second));
    }
    const std::string base = "_e" + std::to_string(i);
    std::string name = base;
    for (int k = 1; c.seen.count(name); ++k) name = base + "_" + std::to_string(k);
    return name;
  }

  void count_uses(FnCtx& c) {
    const Function& f = *c.f;
    c.uses.assign(f.expressions.size(), 0);
    auto u = [&](ExprH h) {
      if (h) c.uses[h.index()]++;
    };
    for (const auto& e : f.expressions) {
      for_each_operand(e, u);
    }
    std::vector<const Block*> stack{&f.body};
    while (!stack.empty()) {
      const Block* b = stack.back();
      stack.pop_back();
      for (const auto& s : b->body) {
        for_each_operand(s, u);
        if (!s.parts()) continue;
        stack.push_back(&s.block());
        stack.push_back(&s.accept());
        stack.push_back(&s.reject());
        stack.push_back(&s.body());
        stack.push_back(&s.continuing());
        for (const auto& cs : s.cases()) stack.push_back(&cs.body);
      }
    }
  }

  void function(const Function& f, const FunctionInfo& info, const std::string& name, const EntryPoint* ep) {
    FnCtx c;
    c.f = &f;
    c.info = &info;
    c.baked.assign(f.expressions.size(), std::string());
    count_uses(c);
    name_locals(f);
    for (const auto& [h, n] : f.named_expressions) c.baked[h.index()].clear();
    // A filter on part of the function reads back as one on all of it: the most lenient
    // keeps every derivative that validated valid.
    DiagnosticSeverity lenient = DiagnosticSeverity::Error, lenient_subgroup = DiagnosticSeverity::Error;
    for (const Expression& e : f.expressions) {
      if (const auto* d = e.get_if<expr::Derivative>()) lenient = std::max(lenient, d->uniformity);
      if (const auto* smp = e.get_if<expr::ImageSample>()) lenient = std::max(lenient, smp->uniformity);
      if (const auto* op = e.get_if<expr::SubgroupOperationResult>())
        lenient_subgroup = std::max(lenient_subgroup, op->uniformity);
      if (const auto* b = e.get_if<expr::SubgroupBallotResult>())
        lenient_subgroup = std::max(lenient_subgroup, b->uniformity);
    }
    static const char* const severities[] = {"error", "warning", "info", "off"};
    if (lenient != DiagnosticSeverity::Error)
      out_ += std::string("@diagnostic(") + severities[size_t(lenient)] + ", derivative_uniformity)\n";
    if (lenient_subgroup != DiagnosticSeverity::Error)
      out_ += std::string("@diagnostic(") + severities[size_t(lenient_subgroup)] + ", subgroup_uniformity)\n";
    if (ep) {
      switch (ep->stage) {
        case ShaderStage::Vertex: out_ += "@vertex \n"; break;
        case ShaderStage::Fragment:
          if (ep->early_depth_test) {
            static const char* const cons[] = {"force", "greater_equal", "less_equal", "unchanged"};
            out_ +=
                std::string("@fragment @early_depth_test(") + cons[size_t(ep->early_depth_test->conservative)] + ") \n";
          } else {
            out_ += "@fragment \n";
          }
          break;
        case ShaderStage::Compute:
          out_ += "@compute @workgroup_size(";
          for (uint32_t k = 0; k < 3; ++k) {
            if (k) out_ += ", ";
            if (ep->workgroup_size_overrides[k]) {
              global_owner_ = "the workgroup size of '" + name + "'";
              global_expr(ep->workgroup_size_overrides[k]);
            } else
              out_ += number(ep->workgroup_size[k]);
          }
          out_ += ") \n";
          break;
      }
    }
    out_ += "fn " + name + "(";
    for (size_t i = 0; i < f.arguments.size(); ++i) {
      if (i) out_ += ", ";
      const auto& a = f.arguments[i];
      out_ += binding(a.binding) + (a.name ? local_spelling(*a.name) : "_arg" + std::to_string(i)) + ": " + type(a.ty);
    }
    out_ += ")";
    if (f.result) out_ += " -> " + binding(f.result->binding) + type(f.result->ty);
    out_ += " {\n";
    float_bit_lets(c);
    c.undeclared.assign(f.local_variables.size(), 0);
    size_t declared = 0;
    for (size_t i = 0; i < f.local_variables.size(); ++i) {
      auto lh = f.local_variables.handle_at(i);
      const LocalVariable& lv = f.local_variables[lh];
      const bool spellable = !unspellable(lv.ty);
      if (!spellable && !lv.init) {
        c.undeclared[i] = 1;
        continue;
      }
      out_ += "    var " + local_name(f, lh) + (spellable ? ": " + type(lv.ty) : std::string());
      if (lv.init) {
        out_ += " = ";
        expr(c, lv.init);
      }
      out_ += ";\n";
      ++declared;
    }
    if (declared) out_ += "\n";
    constant_lets(c);
    kept_resources(c);
    block(c, f.body);
    for (size_t i = 0; i < c.undeclared.size(); ++i)
      if (c.undeclared[i])
        for (const Expression& e : f.expressions)
          if (const auto* l = e.get_if<expr::LocalVariable>(); l && l->local.index() == i)
            throw Failure{"the variable '" + local_names_[i] +
                          "' has a type no program can write and is never assigned"};
    out_ += "}\n";
  }

  std::string local_name(const Function&, Handle<LocalVariable> h) { return local_names_[h.index()]; }

  // A resource the function names only in a phony assignment (`_ = t;`) is still part of the
  // pipeline's automatic layout: the assignment is written, for each resource whose
  // expression the written text would not reach otherwise.
  void kept_resources(FnCtx& c) {
    const Function& f = *c.f;
    std::vector<uint8_t> live(f.expressions.size(), 0);
    for (const auto& ne : f.named_expressions)
      if (ne.first.index() < live.size()) live[ne.first.index()] = 1;
    std::vector<const Block*> stack{&f.body};
    while (!stack.empty()) {
      const Block* b = stack.back();
      stack.pop_back();
      for (const auto& s : b->body) {
        for_each_operand(s, [&](ExprH h) {
          if (h) live[h.index()] = 1;
        });
        if (!s.parts()) continue;
        for (const Block* p : {&s.block(), &s.accept(), &s.reject(), &s.body(), &s.continuing()}) stack.push_back(p);
        for (const auto& cs : s.cases()) stack.push_back(&cs.body);
      }
    }
    // Operands come before the expressions that use them.
    for (size_t i = f.expressions.size(); i-- > 0;)
      if (live[i])
        for_each_operand(f.expressions.items()[i], [&](ExprH h) {
          if (h) live[h.index()] = 1;
        });
    std::vector<uint8_t> kept(m_.global_variables.size(), 0);
    for (size_t i = 0; i < f.expressions.size(); ++i)
      if (const auto* g = f.expressions.items()[i].get_if<expr::GlobalVariable>(); g && live[i])
        kept[g->global.index()] = 1;
    for (size_t i = 0; i < f.expressions.size(); ++i) {
      const auto* g = f.expressions.items()[i].get_if<expr::GlobalVariable>();
      if (!g || live[i] || kept[g->global.index()]) continue;
      const GlobalVariable& gv = m_.global_variables[g->global];
      if (!gv.binding) continue;
      kept[g->global.index()] = 1;
      ind(c);
      out_ += std::string("_ = ") + (gv.space == AddressSpace::Handle ? "" : "&") + global_name(g->global) + ";\n";
    }
  }

  // A NaN or infinite literal (only hand-made IR holds one) is a bitcast of its bits, which
  // a let holds: a bitcast of a literal would be a const-expression, and those are finite.
  // The lets come first, as locals' initialisers may use them.
  void float_bit_lets(FnCtx& c) {
    const Function& f = *c.f;
    c.float_bits.assign(f.expressions.size(), std::string());
    std::vector<std::pair<Literal, std::string>> lets;
    for (size_t i = 0; i < f.expressions.size(); ++i) {
      const auto* lit = f.expressions.items()[i].get_if<expr::Literal>();
      if (!lit || !non_finite(lit->value)) continue;
      const Literal& l = lit->value;
      if (l.kind == Literal::Kind::F16)
        throw Failure{"the function '" + f.name.value_or("") + "' holds " + non_finite_name(l) +
                      ", which WGSL cannot write: no run-time form gives an f16 from its bits"};
      auto same = std::find_if(lets.begin(), lets.end(), [&](const auto& p) { return p.first == l; });
      if (same == lets.end()) {
        lets.emplace_back(l, std::string());
        same = lets.end() - 1;
      }
      c.float_bits[i] = std::to_string(same - lets.begin());  // named below
    }
    if (lets.empty()) return;
    std::unordered_map<std::string, int> used = names_in_scope(f);
    for (const auto& lv : f.local_variables)
      if (lv.name) used[*lv.name] = 1;
    for (const auto& ne : f.named_expressions) used[ne.second] = 1;
    for (auto& [l, name] : lets) {
      const std::string base = std::string(std::isnan(l.f) ? "nan" : l.f > 0 ? "inf" : "minus_inf") + "_bits";
      name = base;
      for (int k = 1; used.count(name); ++k) name = base + "_" + std::to_string(k);
      used[name] = 1;
      ind(c);
      if (l.kind == Literal::Kind::F32) {
        const float v = float(l.f);
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        out_ += "let " + name + " = " + std::to_string(bits) + "u;\n";
      } else {
        uint64_t bits;
        std::memcpy(&bits, &l.f, 8);
        out_ += "let " + name + " = " + std::to_string(bits) + "lu;\n";
      }
    }
    for (std::string& b : c.float_bits)
      if (!b.empty()) b = lets[size_t(std::stoul(b))].second;
  }

  // A let of a constant value has no place in the statements (its value is no emitted
  // expression), so it is declared at the top: written into its uses instead it would turn
  // run-time expressions into const-expressions (a division by a zero let, an index past
  // the end). At the top it may meet a name of another scope, so it gets one of its own.
  // The names a function's body may meet: the module's items and its own arguments.
  std::unordered_map<std::string, int> names_in_scope(const Function& f) const {
    std::unordered_map<std::string, int> used;
    auto mark = [&](const std::optional<std::string>& n) {
      if (n) used[*n] = 1;
    };
    for (const auto& k : m_.constants) mark(k.name);
    for (const auto& o : m_.overrides) mark(o.name);
    for (const auto& g : m_.global_variables) mark(g.name);
    for (const auto& fn : m_.functions) mark(fn.name);
    for (const auto& t : m_.types) mark(t.name);
    for (const auto& a : f.arguments) mark(a.name);
    return used;
  }

  void constant_lets(FnCtx& c) {
    const Function& f = *c.f;
    auto constant_value = [&](ExprH h) {
      ExprKind k = f.expressions[h].kind();
      return k == ExprKind::Literal || k == ExprKind::ZeroValue || k == ExprKind::Constant || k == ExprKind::Override;
    };
    bool any = false;
    for (const auto& ne : f.named_expressions) any = any || constant_value(ne.first);
    if (!any) return;
    std::unordered_map<std::string, int> used = names_in_scope(f);
    for (const auto& n : local_names_) used[n] = 1;
    for (const auto& ne : f.named_expressions) used[ne.second]++;
    for (const auto& [h, n] : f.named_expressions) {
      if (!constant_value(h)) continue;
      std::string name = local_spelling(n);
      if (used[n] > 1)
        for (int k = 1; used.count(name); ++k) name = n + "_" + std::to_string(k);
      used[name] = 2;
      c.baked[h.index()].clear();
      ind(c);
      out_ += "let " + name;
      if (flags_ & ExplicitTypes) out_ += typed_suffix(c, h);
      out_ += " = ";
      expr(c, h);
      out_ += ";\n";
      c.baked[h.index()] = name;
    }
  }

  // Locals are declared at the top of the function, so a local that shares its name with
  // another local, an argument, a let or a module-scope item gets a suffix.
  void name_locals(const Function& f) {
    local_names_.clear();
    // Gathering the module's names costs as much as the module is large: skip it when unneeded.
    if (f.local_variables.empty()) return;
    std::unordered_map<std::string, int> used = names_in_scope(f);
    for (const auto& ne : f.named_expressions) used[ne.second] = 1;
    for (size_t i = 0; i < f.local_variables.size(); ++i) {
      const auto& lv = f.local_variables.items()[i];
      std::string base = lv.name ? local_spelling(*lv.name) : "_local" + std::to_string(i + 1);
      std::string name = base;
      for (int k = 1; used.count(name); ++k) name = base + "_" + std::to_string(k);
      used[name] = 1;
      local_names_.push_back(name);
    }
  }

  void ind(const FnCtx& c) { out_.append(size_t(c.indent) * 4, ' '); }

  const std::string* named(const FnCtx& c, ExprH h) {
    for (const auto& ne : c.f->named_expressions)
      if (ne.first == h) return &ne.second;
    return nullptr;
  }

  bool is_pointer(const FnCtx& c, ExprH h) {
    const TypeInner& t = (*c.info)[h].inner(m_);
    return t.kind == TypeKind::Pointer || t.kind == TypeKind::ValuePointer;
  }

  void bind_result(FnCtx& c, ExprH h) {
    const std::string* n = named(c, h);
    std::string name = n ? local_spelling(*n) : temporary(c, h.index());
    c.baked[h.index()] = name;
    out_ += "let " + name;
    if (flags_ & ExplicitTypes) out_ += typed_suffix(c, h);
    out_ += " = ";
  }

  // A folded modf or frexp result has no constructor a program may write: it is written as
  // the call on the value it came from, which gives the same parts exactly.
  template <class F>
  bool result_structure(const expr::Compose& comp, F part) {
    const auto& name = m_.types[comp.ty].name;
    if (!name || comp.components.size() != 2) return false;
    if (name->rfind("__modf_result_", 0) == 0) {
      out_ += "modf(";
      part(comp.components[0]);
      out_ += " + ";
      part(comp.components[1]);
      out_ += ")";
      return true;
    }
    if (name->rfind("__frexp_result_", 0) == 0) {
      out_ += "frexp(ldexp(";
      part(comp.components[0]);
      out_ += ", ";
      part(comp.components[1]);
      out_ += "))";
      return true;
    }
    return false;
  }

  std::string typed_suffix(const FnCtx& c, ExprH h) {
    const auto& r = (*c.info)[h];
    if (r.handle && unspellable(r.handle)) return "";
    return ": " + res_type(r);
  }

  // The built-ins' result structures have reserved names; arrays of them are written with
  // their type left to inference.
  bool unspellable(TypeH h) const {
    const Type& t = m_.types[h];
    if (t.name && t.name->rfind("__", 0) == 0) return true;
    return t.inner.kind == TypeKind::Array && unspellable(t.inner.base);
  }

  // Whether an emitted expression is bound by a let where it is emitted.
  bool bakes(const FnCtx& c, ExprH h) {
    return named(c, h) != nullptr ||
           (c.uses[h.index()] > 1 && !is_pointer(c, h) && !is_pre_emitted(c.f->expressions[h].kind()));
  }

  // Whether a reject block is one If after Emits that bind nothing, written as `else if`.
  bool else_if(const FnCtx& c, const Block& b) {
    if (b.body.empty() || b.body.back().kind != StmtKind::If) return false;
    for (size_t i = 0; i + 1 < b.body.size(); ++i) {
      const Statement& s = b.body[i];
      if (s.kind != StmtKind::Emit) return false;
      for (uint32_t k = s.start; k < s.end; ++k)
        if (bakes(c, ExprH::from_index(k))) return false;
    }
    return true;
  }

  void block(FnCtx& c, const Block& b) {
    for (const auto& s : b.body) statement(c, s);
  }

  void statement(FnCtx& c, const Statement& s) {
    const Function& f = *c.f;
    switch (s.kind) {
      case StmtKind::Emit:
        for (uint32_t i = s.start; i < s.end; ++i) {
          ExprH h = ExprH::from_index(i);
          const std::string* n = named(c, h);
          if (!bakes(c, h)) continue;
          ind(c);
          std::string name = n ? local_spelling(*n) : temporary(c, i);
          out_ += "let " + name;
          if ((flags_ & ExplicitTypes) && !is_pointer(c, h)) out_ += typed_suffix(c, h);
          out_ += " = ";
          if (is_pointer(c, h)) {
            out_ += "&";
            ref(c, h);
          } else {
            expr(c, h);
          }
          out_ += ";\n";
          c.baked[i] = name;
        }
        break;
      case StmtKind::Block:
        ind(c);
        out_ += "{\n";
        c.indent++;
        block(c, s.block());
        c.indent--;
        ind(c);
        out_ += "}\n";
        break;
      case StmtKind::If: {
        ind(c);
        out_ += "if ";
        // An else-if chain is written as one: each link is an If that ends the reject block
        // of the one before, after Emits that write nothing.
        for (const Statement* link = &s; link;) {
          expr(c, link->condition);
          out_ += " {\n";
          c.indent++;
          block(c, link->accept());
          c.indent--;
          const Block& rej = link->reject();
          link = nullptr;
          if (rej.empty()) break;
          ind(c);
          if (else_if(c, rej)) {
            out_ += "} else if ";
            link = &rej.body.back();
            continue;
          }
          out_ += "} else {\n";
          c.indent++;
          block(c, rej);
          c.indent--;
        }
        ind(c);
        out_ += "}\n";
        break;
      }
      case StmtKind::Switch: {
        ind(c);
        out_ += "switch ";
        expr(c, s.selector);
        out_ += " {\n";
        c.indent++;
        bool open = false;
        for (const auto& sc : s.cases()) {
          if (!open) {
            ind(c);
            out_ += "case ";
            open = true;
          } else
            out_ += ", ";
          if (sc.kind == SwitchCase::Kind::Default)
            out_ += "default";
          else if (sc.kind == SwitchCase::Kind::U32)
            out_ += std::to_string(uint32_t(sc.value)) + "u";
          else
            out_ += sc.value == INT32_MIN ? "i32(-2147483648)" : std::to_string(sc.value) + "i";
          if (sc.fall_through) {
            if (!sc.body.empty()) throw Failure{"switch cases that fall through with a body cannot be written"};
            continue;
          }
          out_ += ": {\n";
          c.indent++;
          block(c, sc.body);
          c.indent--;
          ind(c);
          out_ += "}\n";
          open = false;
        }
        if (open) throw Failure{"a switch cannot end in a falling-through case"};
        c.indent--;
        ind(c);
        out_ += "}\n";
        break;
      }
      case StmtKind::Loop:
        ind(c);
        out_ += "loop {\n";
        c.indent++;
        block(c, s.body());
        if (!s.continuing().empty() || s.break_if) {
          ind(c);
          out_ += "continuing {\n";
          c.indent++;
          block(c, s.continuing());
          if (s.break_if) {
            ind(c);
            out_ += "break if ";
            expr(c, s.break_if);
            out_ += ";\n";
          }
          c.indent--;
          ind(c);
          out_ += "}\n";
        }
        c.indent--;
        ind(c);
        out_ += "}\n";
        break;
      case StmtKind::Break:
        ind(c);
        out_ += "break;\n";
        break;
      case StmtKind::Continue:
        ind(c);
        out_ += "continue;\n";
        break;
      case StmtKind::Return:
        ind(c);
        out_ += "return";
        if (s.value) {
          out_ += " ";
          expr(c, s.value);
        }
        out_ += ";\n";
        break;
      case StmtKind::Kill:
        ind(c);
        out_ += "discard;\n";
        break;
      case StmtKind::Barrier:
        if (s.barrier & BarrierStorage) {
          ind(c);
          out_ += "storageBarrier();\n";
        }
        if (s.barrier & BarrierWorkGroup) {
          ind(c);
          out_ += "workgroupBarrier();\n";
        }
        if (s.barrier & BarrierSubGroup) {
          ind(c);
          out_ += "subgroupBarrier();\n";
        }
        if (s.barrier & BarrierTexture) {
          ind(c);
          out_ += "textureBarrier();\n";
        }
        break;
      case StmtKind::Store: {
        ind(c);
        const TypeInner& p = (*c.info)[s.pointer].inner(m_);
        if (p.kind == TypeKind::Pointer && m_.types[p.base].inner.kind == TypeKind::Atomic) {
          out_ += "atomicStore(";
          pointer_value(c, s.pointer);
          out_ += ", ";
          expr(c, s.value);
          out_ += ");\n";
        } else {
          const auto* local = f.expressions[s.pointer].get_if<expr::LocalVariable>();
          if (local && c.undeclared[local->local.index()]) {
            c.undeclared[local->local.index()] = 0;
            out_ += "var ";
          }
          ref(c, s.pointer);
          out_ += " = ";
          expr(c, s.value);
          out_ += ";\n";
        }
        break;
      }
      case StmtKind::ImageStore:
        ind(c);
        out_ += "textureStore(";
        expr(c, s.image);
        out_ += ", ";
        expr(c, s.coordinate);
        if (s.array_index) {
          out_ += ", ";
          expr(c, s.array_index);
        }
        out_ += ", ";
        expr(c, s.value);
        out_ += ");\n";
        break;
      case StmtKind::Atomic: {
        ind(c);
        if (s.result && c.uses[s.result.index()] + (named(c, s.result) ? 1 : 0) > 0) bind_result(c, s.result);
        static const char* const names[] = {"atomicAdd", "atomicSub",      "atomicAnd",
                                            "atomicXor", "atomicOr",       "atomicMin",
                                            "atomicMax", "atomicExchange", "atomicCompareExchangeWeak"};
        AtomicFunction fn = s.compare ? AtomicFunction::CompareExchange : s.atomic;
        out_ += names[size_t(fn)];
        out_ += "(";
        pointer_value(c, s.pointer);
        if (s.compare) {
          out_ += ", ";
          expr(c, s.compare);
        }
        out_ += ", ";
        expr(c, s.value);
        out_ += ");\n";
        break;
      }
      case StmtKind::WorkGroupUniformLoad:
        ind(c);
        bind_result(c, s.result);
        out_ += "workgroupUniformLoad(";
        pointer_value(c, s.pointer);
        out_ += ");\n";
        break;
      case StmtKind::Call: {
        ind(c);
        if (s.result && c.uses[s.result.index()] + (named(c, s.result) ? 1 : 0) > 0) bind_result(c, s.result);
        out_ += fn_name(s.function) + "(";
        for (size_t i = 0; i < s.arguments.size(); ++i) {
          if (i) out_ += ", ";
          ExprH a = s.arguments[i];
          if (is_pointer(c, a))
            pointer_value(c, a);
          else
            expr(c, a);
        }
        out_ += ");\n";
        break;
      }
      case StmtKind::SubgroupBallot:
        ind(c);
        bind_result(c, s.result);
        out_ += "subgroupBallot(";
        if (s.value) expr(c, s.value);
        out_ += ");\n";
        break;
      case StmtKind::SubgroupCollective: {
        static const char* const ops[] = {"All", "Any", "Add", "Mul", "Min", "Max", "And", "Or", "Xor"};
        ind(c);
        bind_result(c, s.result);
        out_ += "subgroup";
        if (s.collective == CollectiveOperation::ExclusiveScan) out_ += "Exclusive";
        if (s.collective == CollectiveOperation::InclusiveScan) out_ += "Inclusive";
        out_ += ops[size_t(s.subgroup_op)];
        out_ += "(";
        expr(c, s.value);
        out_ += ");\n";
        break;
      }
      case StmtKind::SubgroupGather: {
        static const char* const modes[] = {"subgroupBroadcastFirst", "subgroupBroadcast", "subgroupShuffle",
                                            "subgroupShuffleDown",    "subgroupShuffleUp", "subgroupShuffleXor",
                                            "quadBroadcast",          "quadSwapX",         "quadSwapY",
                                            "quadSwapDiagonal"};
        ind(c);
        bind_result(c, s.result);
        out_ += modes[size_t(s.gather_mode)];
        out_ += "(";
        expr(c, s.value);
        if (s.compare) {
          out_ += ", ";
          expr(c, s.compare);
        }
        out_ += ");\n";
        break;
      }
      default: throw Failure{"this statement cannot be written as WGSL"};
    }
  }

  // A pointer operand written as a pointer value.
  void pointer_value(FnCtx& c, ExprH h) {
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

  std::string arg_name(const FnCtx& c, uint32_t i) {
    const auto& a = c.f->arguments[i];
    return a.name ? local_spelling(*a.name) : "_arg" + std::to_string(i);
  }

  void deref(const std::string& name) {
    out_ += "(*";
    out_ += name;
    out_ += ")";
  }

  // A pointer expression written as the reference it denotes.
  void ref(FnCtx& c, ExprH h) {
    const Expression& e = c.f->expressions[h];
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

  static std::string member_name(const TypeInner& s, uint32_t i) {
    return s.members[i].name.value_or("member" + std::to_string(i));
  }

  void args(FnCtx& c, std::initializer_list<ExprH> list) {
    bool first = true;
    for (ExprH h : list) {
      if (!h) continue;
      if (!first) out_ += ", ";
      first = false;
      expr(c, h);
    }
  }

  void expr(FnCtx& c, ExprH h) {
    if (!c.baked[h.index()].empty()) {
      out_ += c.baked[h.index()];
      return;
    }
    const Function& f = *c.f;
    const Expression& e = f.expressions[h];
    switch (e.kind()) {
      case ExprKind::Literal:
        if (!c.float_bits[h.index()].empty()) {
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
        if (result_structure(comp, [&](ExprH x) { expr(c, x); })) break;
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
        for (uint8_t i = 0; i < swz.size; ++i) out_ += "xyzw"[swz.pattern[i]];
        break;
      }
      case ExprKind::Access:
      case ExprKind::AccessIndex: {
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
      case ExprKind::AtomicResult:
      case ExprKind::WorkGroupUniformLoadResult:
      case ExprKind::SubgroupBallotResult:
      case ExprKind::SubgroupOperationResult: throw Failure{"a statement result is used before its statement"};
      default: throw Failure{"this expression cannot be written as WGSL"};
    }
  }

  void image_sample(FnCtx& c, const Expression& e) {
    const auto& s = e.as<expr::ImageSample>();
    std::string fn;
    if (s.gather) {
      fn = s.depth_ref ? "textureGatherCompare" : "textureGather";
    } else if (s.clamp_to_edge) {
      fn = "textureSampleBaseClampToEdge";
    } else if (s.depth_ref) {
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
    if (s.gather && !s.depth_ref && img.image_class.kind != ImageClassKind::Depth)
      out_ += std::to_string(s.gather - 1) + ", ";
    args(c, {s.image, s.sampler, s.coordinate, s.array_index, s.depth_ref});
    if (!s.gather && !s.clamp_to_edge && !s.depth_ref) {
      if (s.level == SampleLevel::Zero) out_ += img.image_class.kind == ImageClassKind::Depth ? ", 0i" : ", 0f";
      if (s.level == SampleLevel::Exact || s.level == SampleLevel::Bias) {
        out_ += ", ";
        expr(c, s.level_a);
      }
      if (s.level == SampleLevel::Gradient) {
        out_ += ", ";
        expr(c, s.level_a);
        out_ += ", ";
        expr(c, s.level_b);
      }
    }
    if (s.offset) {
      out_ += ", ";
      global_owner_ = "a texture offset";
      global_expr(s.offset);
    }
    out_ += ")";
  }

  const Module& m_;
  const ModuleInfo& info_;
  uint8_t flags_;
  std::string out_;
  // Names the module-scope item whose expression is being written, for errors.
  std::string global_owner_ = "a module-scope expression";
  std::vector<std::string> local_names_;
};

}  // namespace

std::string Error::debug_format() const {
  return quorvel_utils::DebugStruct("Error").field("message", quorvel_utils::debug_str(message)).finish();
}

quorvel_utils::Result<std::string, Error> write(const ir::Module& module, const valid::ModuleInfo& info,
                                                uint8_t flags) {
  try {
    Writer w(module, info, flags);
    return w.run();
  } catch (const Failure& f) {
    return quorvel_utils::Err(Error{f.message});
  }
}

}  // namespace shader::back::wgsl
