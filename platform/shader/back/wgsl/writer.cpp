// The WGSL writer: the module's declarations, the names it writes them by, and functions.
#include "shader/back/wgsl/writer.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "quorvel_utils/format.hpp"
#include "shader/back/wgsl/writer_internal.hpp"
#include "shader/ir_visit.hpp"

namespace shader::back::wgsl {
namespace detail {

// The order of steps matters: names are settled first because each declaration looks its spelling
// up, enable directives come before any declaration as WGSL requires, and the entry point names
// that were kept are tested last, when the whole text exists. Declarations follow the order of the
// module's arenas. The text is moved out of out_, so a Writer serves for one run.
std::string Writer::run() {
  if (!m_.overrides.empty() && !(flags_ & Overrides))
    throw Failure{"pipeline constants are not supported by this back end"};
  // This has to come before any name is written. A later call would leave earlier declarations
  // with the old spelling and their uses with the new one.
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
    // WGSL forbids a program to declare an identifier that starts with two underscores, so a
    // structure named that way is left out here. Code that meets such a type has to leave its
    // spelling to inference.
    if (t.name && t.name->rfind("__", 0) == 0) continue;
    write_struct(h);
  }
  for (size_t i = 0; i < m_.constants.size(); ++i) {
    auto h = m_.constants.handle_at(i);
    const Constant& c = m_.constants[h];
    // The result structures of modf and frexp have no name a program may write.
    const bool unnamed = unspellable(c.ty);
    // An unnamed type is left out together with its colon, and WGSL then infers the constant's
    // type from the initialiser.
    out_ += "const " + const_name(h) + (unnamed ? std::string() : ": " + type(c.ty)) + " = ";
    // global_owner_ describes in words what is being written. It is set again before each
    // outermost global_expr call, since a stale value would describe an earlier declaration.
    global_owner_ = "the constant '" + const_name(h) + "'";
    global_expr(c.init);
    out_ += ";\n";
  }
  if (!m_.constants.empty()) out_ += "\n";
  for (size_t i = 0; i < m_.overrides.size(); ++i) {
    auto h = m_.overrides.handle_at(i);
    const Override& o = m_.overrides[h];
    // The test is for presence and not for value, so an id of 0 is still written, as "@id(0) ".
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
        // WGSL has no write-only storage buffers, so any access that includes Store becomes
        // read_write. Plain <storage> means read access by default.
        out_ += g.access & StorageAccess::Store ? "<storage, read_write>" : "<storage>";
        break;
      case AddressSpace::PushConstant: out_ += "<push_constant>"; break;
      // Textures and samplers in the handle space take no address space in WGSL, so their
      // declaration is a bare var.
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
    // Function infos run parallel to the functions, so the same i must index both. The fallback
    // name has to match the one fn_name builds, or calls would name a function that is not
    // declared.
    function(f, info_.functions[i], f.name ? spelled(*f.name) : "_function" + std::to_string(i), nullptr);
    out_ += "\n";
  }
  for (size_t i = 0; i < m_.entry_points.size(); ++i) {
    const EntryPoint& ep = m_.entry_points[i];
    // The entry point's own name goes in without spelled(), because the pipeline looks it up by
    // that exact string.
    function(ep.function, info_.entry_points[i], ep.name, &ep);
    if (i + 1 < m_.entry_points.size()) out_ += "\n";
  }
  // This check searches the finished text, so nothing may be appended to out_ after it.
  for (const std::string& n : kept_names_)
    if (spelled_elsewhere(n))
      throw Failure{"the entry point '" + n + "' has a predeclared name the written text needs for itself"};
  return std::move(out_);
}

// Tells whether a declaration named n could hide a word of WGSL that the writer may need to spell.
// The set is built once, on first use, and counts a word as taken whether or not the module needs
// it. Math functions are not part of it, as rename_shadowing_names adds those the module calls. A
// word the writer newly learns to emit belongs here too.
bool Writer::predeclared(const std::string& n) {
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
    // The two loops join every stem with every ending, the empty one included, which gives nine
    // names such as dpdx, dpdyCoarse and fwidthFine.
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
    // Covers the generic and the short spellings. With n = 2 and r = 3, for example, it adds vec2,
    // vec2f, mat2x3, mat2x3f and mat2x3h.
    for (int n = 2; n <= 4; ++n) {
      for (const char* suffix : {"", "i", "u", "f", "h"}) s.insert("vec" + std::to_string(n) + suffix);
      for (int r = 2; r <= 4; ++r)
        for (const char* suffix : {"", "f", "h"})
          s.insert("mat" + std::to_string(n) + "x" + std::to_string(r) + suffix);
    }
    return s;
  }();
  // The many texture types, such as texture_2d and texture_storage_2d, are caught by their common
  // prefix instead of being listed.
  return names.count(n) || n.rfind("texture_", 0) == 0;
}

// Counts where n stands as a whole identifier in the text so far, leaving out places where it
// cannot mean the built-in. The declaration of the entry point itself counts once, so the answer
// is true from the second find on. For an entry point named all, "fn all(" gives 1, and a call
// "all(x)" in some body makes it 2.
bool Writer::spelled_elsewhere(const std::string& n) const {
  auto ident = [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_'; };
  int seen = 0;
  for (size_t at = out_.find(n); at != std::string::npos; at = out_.find(n, at + 1)) {
    const size_t end = at + n.size();
    // A letter, digit or underscore on either side means n is part of a longer identifier: all
    // inside all_lights does not count.
    if ((at > 0 && ident(out_[at - 1])) || (end < out_.size() && ident(out_[end]))) continue;
    size_t before = at, after = end;
    while (before > 0 && out_[before - 1] == ' ') --before;
    while (after < out_.size() && out_[after] == ' ') ++after;
    // After a dot the word is a member or swizzle, which lives apart from the names in scope.
    if (before > 0 && out_[before - 1] == '.') continue;
    // Before a colon the word is being declared with a type, as a member or parameter is, and so
    // is not a use of the built-in.
    if (after < out_.size() && out_[after] == ':') continue;
    ++seen;
  }
  return seen > 1;
}

// Gives the spelling to write for a module-level name. Names that were not renamed come back as
// they are, so it may be called for any name once rename_shadowing_names has run.
std::string Writer::spelled(const std::string& n) const {
  auto it = renamed_.find(n);
  return it == renamed_.end() ? n : it->second;
}

// Fills renamed_ and kept_names_ in three passes: the math built-ins the module calls, then each
// name already in use, then the new spellings. The second pass must be complete before the first
// rename, or a new name could equal one that turns up later.
void Writer::rename_shadowing_names() {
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
  // Arguments, locals and named expressions count as taken too. Otherwise a renamed global could
  // get the name of some local, which would hide it inside that function.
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
  // The new name is the old one with underscores added until it is free: select becomes select_,
  // or select__ if the module already has select_. Items that share a name share one replacement,
  // since renamed_ is keyed by the old name and a second request returns early.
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
  // Structure names alone are replaced. The names of other types have merely been added to taken.
  for (const auto& t : m_.types)
    if (t.inner.kind == TypeKind::Struct) rename(t.name);
}

// Declarations and uses both get the name from here, so they agree for an unnamed constant as
// well, whose name is made from the handle's value.
std::string Writer::const_name(Handle<Constant> h) {
  const auto& c = m_.constants[h];
  return c.name ? spelled(*c.name) : "_const" + std::to_string(h.value);
}

std::string Writer::override_name(Handle<Override> h) {
  const auto& o = m_.overrides[h];
  return o.name ? spelled(*o.name) : "_override" + std::to_string(h.value);
}

std::string Writer::global_name(Handle<GlobalVariable> h) {
  const auto& g = m_.global_variables[h];
  return g.name ? spelled(*g.name) : "_global" + std::to_string(h.value);
}

// Must build the same name that run() passes to function(), for named and unnamed functions alike.
std::string Writer::fn_name(Handle<Function> h) {
  const auto& f = m_.functions[h];
  return f.name ? spelled(*f.name) : "_function" + std::to_string(h.index());
}

// Finds the language extensions the module needs from its bindings, address spaces and expression
// kinds, then writes one enable line for each. It has to run before the first declaration, because
// WGSL accepts enable directives at the top of the text alone.
void Writer::write_extensions() {
  bool blend = false, clip = false, primitive = false, subgroups = false, push = false;
  for (const auto& g : m_.global_variables) push = push || g.space == AddressSpace::PushConstant;
  auto see = [&](const std::optional<Binding>& b) {
    if (!b) return;
    // A location binding carries no built-in, so the function returns before built_in is read. Its
    // part is the blend source, whose mere presence calls for dual source blending, even with
    // index 0.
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
    // Subgroup operations can be used without any subgroup built-in among the inputs, so the
    // expressions are searched as well as the bindings.
    for (const auto& e : f.expressions)
      subgroups =
          subgroups || e.kind() == ExprKind::SubgroupBallotResult || e.kind() == ExprKind::SubgroupOperationResult;
  };
  // Inputs and outputs grouped in a structure have their bindings on the members. The argument or
  // result itself then has none, and see_function would miss them.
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

// Makes the name for expression i, clear of the arguments, locals, named expressions and module
// names: _e7, or _e7_1 if _e7 is taken. The result is not recorded in seen, so asking again for
// the same i gives the same name. Different values of i cannot meet, as the number after _e
// differs.
std::string Writer::temporary(FnCtx& c, uint32_t i) {
  // The names are gathered at the first request and then kept for the function. This relies on
  // name_locals having filled local_names_ by then.
  if (!c.seen_gathered) {
    c.seen_gathered = true;
    for (const auto& [n, k] : names_in_scope(*c.f)) c.seen.insert(n);
    for (const auto& n : local_names_) c.seen.insert(n);
    for (const auto& ne : c.f->named_expressions) c.seen.insert(local_spelling(ne.second));
  }
  const std::string base = "_e" + std::to_string(i);
  std::string name = base;
  for (int k = 1; c.seen.count(name) || module_names().count(name); ++k) name = base + "_" + std::to_string(k);
  return name;
}

// Counts how often each expression is an operand of another expression or of a statement. Having a
// name in named_expressions adds nothing to the count. An explicit stack walks the nested blocks,
// so deep nesting costs no call depth, and the order of the visit has no effect on the sums.
void Writer::count_uses(FnCtx& c) {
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
      // Without parts a statement has no nested blocks to visit.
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

// Writes attributes, signature and body of a function or, with ep set, an entry point. All state
// that belongs to one function sits in c, whose tables are indexed by expression, while
// local_names_ is refilled by name_locals. The preparing steps below must run before the first
// expression is written.
void Writer::function(const Function& f, const FunctionInfo& info, const std::string& name, const EntryPoint* ep) {
  FnCtx c;
  c.f = &f;
  c.info = &info;
  c.baked.assign(f.expressions.size(), std::string());
  c.names.assign(f.expressions.size(), nullptr);
  c.call_state.assign(f.expressions.size(), 0);
  c.call_of.assign(f.expressions.size(), nullptr);
  c.written.assign(f.expressions.size(), 0);
  // When an expression has several names the first one wins. The pointers lead into
  // f.named_expressions, so they are valid as long as the module is.
  for (const auto& ne : f.named_expressions)
    if (ne.first.index() < c.names.size() && !c.names[ne.first.index()]) c.names[ne.first.index()] = &ne.second;
  count_uses(c);
  // local_name, temporary and constant_lets rely on these names, so they are chosen before any
  // text of the body.
  name_locals(f);
  for (const auto& [h, n] : f.named_expressions) c.baked[h.index()].clear();
  // A filter on part of the function reads back as one on all of it: the most lenient
  // keeps every derivative that validated valid.
  DiagnosticSeverity lenient = DiagnosticSeverity::Error, lenient_subgroup = DiagnosticSeverity::Error;
  // The maximum works because severities are ordered from error up to off, the order of the table
  // below. A derivative at warning and a sample at off therefore give off for the whole function.
  for (const Expression& e : f.expressions) {
    if (const auto* d = e.get_if<expr::Derivative>()) lenient = std::max(lenient, d->uniformity);
    if (const auto* smp = e.get_if<expr::ImageSample>()) lenient = std::max(lenient, smp->uniformity);
    if (const auto* op = e.get_if<expr::SubgroupOperationResult>())
      lenient_subgroup = std::max(lenient_subgroup, op->uniformity);
    if (const auto* b = e.get_if<expr::SubgroupBallotResult>())
      lenient_subgroup = std::max(lenient_subgroup, b->uniformity);
  }
  static const char* const severities[] = {"error", "warning", "info", "off"};
  // Error is WGSL's default for this rule, so a function without a milder filter gets no
  // attribute.
  if (lenient != DiagnosticSeverity::Error)
    out_ += std::string("@diagnostic(") + severities[size_t(lenient)] + ", derivative_uniformity)\n";
  if (lenient_subgroup != DiagnosticSeverity::Error)
    out_ += std::string("@diagnostic(") + severities[size_t(lenient_subgroup)] + ", subgroup_uniformity)\n";
  if (ep) {
    switch (ep->stage) {
      case ShaderStage::Vertex: out_ += "@vertex \n"; break;
      case ShaderStage::Fragment:
        if (ep->early_depth_test) {
          // The entries follow the order of the enum's values, which index them directly.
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
          // An override expression for a dimension takes precedence over its fixed number. Sizes
          // of 8 and 1 around an override n give "8, n, 1".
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
  if (f.must_use) out_ += "@must_use\n";
  out_ += "fn " + name + "(";
  for (size_t i = 0; i < f.arguments.size(); ++i) {
    if (i) out_ += ", ";
    const auto& a = f.arguments[i];
    // The fallback _arg with the position is also what arg_name produces, which is how the body
    // refers to an unnamed argument.
    out_ += binding(a.binding) + (a.name ? local_spelling(*a.name) : "_arg" + std::to_string(i)) + ": " + type(a.ty);
  }
  out_ += ")";
  if (f.result) out_ += " -> " + binding(f.result->binding) + type(f.result->ty);
  out_ += " {\n";
  // Comes before the variables for two reasons: their initialisers may use the lets written here,
  // and expr() reads float_bits, which has no entries until this call sizes it.
  float_bit_lets(c);
  c.undeclared.assign(f.local_variables.size(), 0);
  size_t declared = 0;
  for (size_t i = 0; i < f.local_variables.size(); ++i) {
    auto lh = f.local_variables.handle_at(i);
    const LocalVariable& lv = f.local_variables[lh];
    const bool spellable = !unspellable(lv.ty);
    if (!spellable && !lv.init) {
      // Without a type that can be spelled and without an initialiser there is nothing to infer
      // the type from, so no declaration is possible at this point. The flag is looked at again
      // after the body.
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
  // Runs after the variables, so their initialisers show constants by value and do not refer to a
  // let that comes further down.
  constant_lets(c);
  kept_resources(c);
  block(c, f.body);
  // A flag still set after the body means that no declaration was found for the variable. That is
  // an error if some expression refers to it, while a variable that nothing mentions is simply
  // dropped.
  for (size_t i = 0; i < c.undeclared.size(); ++i)
    if (c.undeclared[i])
      for (const Expression& e : f.expressions)
        if (const auto* l = e.get_if<expr::LocalVariable>(); l && l->local.index() == i)
          throw Failure{"the variable '" + local_names_[i] + "' has a type no program can write and is never assigned"};
  out_ += "}\n";
}

// Keeps a bound resource in the function's interface when the only expressions naming it are ones
// no statement uses. Such expressions leave no trace in the text, and WGSL counts a resource as
// used by a shader only if the text mentions it. An assignment to _ is enough for that.
void Writer::kept_resources(FnCtx& c) {
  const Function& f = *c.f;
  std::vector<uint8_t> live(f.expressions.size(), 0);
  // Liveness starts from the named expressions and from the operands of all statements, then
  // spreads from each live expression to its own operands.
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
  // Globals reached by a live expression start out as kept, since the body mentions them anyway.
  // Those written below are marked too, so each gets a single line.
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
    // Textures and samplers are named directly. For a buffer the address is taken, because its
    // contents may be of a type that cannot be loaded as a value, such as a runtime-sized array.
    out_ += std::string("_ = ") + (gv.space == AddressSpace::Handle ? "" : "&") + global_name(g->global) + ";\n";
  }
}

// WGSL rejects a constant expression whose value is infinite or not a number, and a bitcast of
// literal bits is constant too. The bits therefore go into a let, which is a run-time value, and
// expr() writes a bitcast of that let where the literal is used.
void Writer::float_bit_lets(FnCtx& c) {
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
    // Equal literals share one let.
    auto same = std::find_if(lets.begin(), lets.end(), [&](const auto& p) { return p.first == l; });
    if (same == lets.end()) {
      lets.emplace_back(l, std::string());
      same = lets.end() - 1;
    }
    // For now the entry holds the position in lets as text, "0" for the first distinct value. The
    // last loop swaps it for the name, and an empty entry keeps meaning an ordinary literal.
    c.float_bits[i] = std::to_string(same - lets.begin());  // named below
  }
  // By now float_bits has its full size, so expr() can index it even when there is nothing to
  // declare.
  if (lets.empty()) return;
  std::unordered_map<std::string, int> used = names_in_scope(f);
  for (const auto& lv : f.local_variables)
    if (lv.name) used[*lv.name] = 1;
  for (const auto& ne : f.named_expressions) used[ne.second] = 1;
  for (auto& [l, name] : lets) {
    // The name tells the kind of value: nan_bits, inf_bits or minus_inf_bits, with _1 and so on
    // added if that is taken.
    const std::string base = std::string(std::isnan(l.f) ? "nan" : l.f > 0 ? "inf" : "minus_inf") + "_bits";
    name = base;
    for (int k = 1; in_use(used, name); ++k) name = base + "_" + std::to_string(k);
    used[name] = 1;
    ind(c);
    if (l.kind == Literal::Kind::F32) {
      // The literal is held as a double and has to be narrowed first, so that the four bytes are
      // those of the f32. Positive infinity becomes 2139095040u.
      const float v = float(l.f);
      uint32_t bits;
      std::memcpy(&bits, &v, 4);
      out_ += "let " + name + " = " + std::to_string(bits) + "u;\n";
    } else {
      uint64_t bits;
      // The double is taken as it is: positive infinity gives 9218868437227405312lu.
      std::memcpy(&bits, &l.f, 8);
      out_ += "let " + name + " = " + std::to_string(bits) + "lu;\n";
    }
  }
  for (std::string& b : c.float_bits)
    if (!b.empty()) b = lets[size_t(std::stoul(b))].second;
}

// Gives the names of the arguments and no more, as a base to which callers add locals and named
// expressions as they need.
std::unordered_map<std::string, int> Writer::names_in_scope(const Function& f) const {
  std::unordered_map<std::string, int> used;
  for (const auto& a : f.arguments)
    if (a.name) used[*a.name] = 1;
  return used;
}

// Built on first demand and kept for the life of the writer, which is sound because the module
// does not change. The reference returned points into that stored set.
const std::unordered_set<std::string>& Writer::module_names() {
  if (module_names_) return *module_names_;
  std::unordered_set<std::string>& used = module_names_.emplace();
  auto mark = [&](const std::optional<std::string>& n) {
    if (n) used.insert(*n);
  };
  for (const auto& k : m_.constants) mark(k.name);
  for (const auto& o : m_.overrides) mark(o.name);
  for (const auto& g : m_.global_variables) mark(g.name);
  for (const auto& fn : m_.functions) mark(fn.name);
  for (const auto& t : m_.types) mark(t.name);
  return used;
}

// Writes a let for each named literal, zero value, constant or override, and then stores the let's
// name in baked so that later uses show the name and not the value. It goes after name_locals,
// since the new names must stay clear of the locals.
void Writer::constant_lets(FnCtx& c) {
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
  for (const auto& ne : f.named_expressions) {
    // The tally ends above 1 if anything else has the name. A name k used once stays at 1. With a
    // local or a module-level k it starts from 1 and ends at 2, which sends it to the suffix loop
    // below, as two expressions both named k would.
    int& u = used[ne.second];
    if (!u && module_names().count(ne.second)) u = 1;
    u++;
  }
  for (const auto& [h, n] : f.named_expressions) {
    if (!constant_value(h)) continue;
    std::string name = local_spelling(n);
    if (used[n] > 1)
      for (int k = 1; in_use(used, name); ++k) name = n + "_" + std::to_string(k);
    used[name] = 2;
    // The entry must be empty while the right side is written and filled afterwards. With the name
    // already in place, expr() would write the let as its own value.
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

// Chooses a distinct name for each local, stored by the variable's position. The list is cleared
// even if there are no locals, because the same writer handles one function after another.
void Writer::name_locals(const Function& f) {
  local_names_.clear();
  // Gathering the module's names costs as much as the module is large: skip it when unneeded.
  if (f.local_variables.empty()) return;
  std::unordered_map<std::string, int> used = names_in_scope(f);
  // Named expressions come first in the claim to a name, so a local that shares one gets a suffix.
  for (const auto& ne : f.named_expressions) used[ne.second] = 1;
  for (size_t i = 0; i < f.local_variables.size(); ++i) {
    const auto& lv = f.local_variables.items()[i];
    // Unnamed locals count from 1, so the first variable is _local1. Two locals both named i
    // become i and i_1.
    std::string base = lv.name ? local_spelling(*lv.name) : "_local" + std::to_string(i + 1);
    std::string name = base;
    for (int k = 1; in_use(used, name); ++k) name = base + "_" + std::to_string(k);
    used[name] = 1;
    local_names_.push_back(name);
  }
}

}  // namespace detail

using detail::Writer;
using shader::detail::Failure;

std::string Error::debug_format() const {
  return quorvel_utils::DebugStruct("Error").field("message", quorvel_utils::debug_str(message)).finish();
}

// Anything in the writer that cannot be expressed throws Failure, which is turned into an Err
// here, and the text written so far is dropped. Other exceptions pass through to the caller.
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
