/*
 * Copies parts of a source shader module into a target module and rewrites their handles to fit
 * the target. A source is bound first; an import then looks in a map from source index to target
 * handle, brings in what the item refers to, adds the item and records its new handle. Function
 * bodies get a map of their own for each copy, while functions themselves are matched by name. The
 * maps belong to one source and are cleared with it, but the target, its reuse indexes and the
 * function names carry over to the next. Turning the result into a module moves the target out.
 */
#include "shader/derive.hpp"

#include <algorithm>
#include <utility>

#include "shader/ir_visit.hpp"

namespace shader::derive {

using namespace shader::ir;

namespace {

// Assigning overwrites old entries as well as resizing, so no handle from an earlier source
// survives.
template <class T>
void reset(std::vector<T>& map, size_t n) {
  map.assign(n, T{});
}

// The result depends on the order of the calls, so the same two operands swapped normally hash
// differently.
void mix(size_t& h, size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); }
size_t name_hash(const std::optional<std::string>& n) { return n ? std::hash<std::string>()(*n) : 1; }

// Coarse on purpose (kind, handles, literal bits): equality settles collisions.
size_t hash_of(const Expression& e) {
  // Operators and other plain fields are left out, so two expressions of one kind over the same
  // operands share a hash and are told apart by the comparison in find.
  size_t h = size_t(e.kind());
  for_each_handle(e, [&](const auto& x, HandleRole role) {
    mix(h, x.value);
    mix(h, size_t(role));
  });
  if (const auto* l = e.get_if<expr::Literal>()) {
    mix(h, size_t(l->value.kind));
    mix(h, std::hash<double>()(l->value.f));
    mix(h, size_t(l->value.i) ^ size_t(l->value.u) ^ size_t(l->value.b));
  }
  return h;
}
size_t hash_of(const Constant& c) {
  size_t h = name_hash(c.name);
  mix(h, c.ty.value);
  mix(h, c.init.value);
  return h;
}
size_t hash_of(const Override& o) {
  size_t h = name_hash(o.name);
  // Adding 1 keeps id 0 apart from no id, which mixes in 0. The binding of a global variable is
  // treated the same way.
  mix(h, o.id ? *o.id + 1u : 0u);
  mix(h, o.ty.value);
  mix(h, o.init.value);
  return h;
}
size_t hash_of(const GlobalVariable& g) {
  size_t h = name_hash(g.name);
  mix(h, size_t(g.space));
  mix(h, g.binding ? (size_t(g.binding->group) << 32 | g.binding->binding) + 1 : 0);
  mix(h, g.ty.value);
  mix(h, g.init.value);
  return h;
}

}  // namespace

// Indexes the arena lazily: items appended since the last look-up are added first, so
// appends that bypass the index stay visible.
template <class T>
Handle<T> DerivedModule::ReuseIndex::find(const Arena<T>& arena, const T& item) {
  // The index stores arena positions and resumes at indexed, so it must stay with one arena that
  // grows at its end and whose indexed items do not change.
  for (; indexed < arena.size(); ++indexed) by_hash.emplace(hash_of(arena.items()[indexed]), uint32_t(indexed));
  Handle<T> first;
  auto range = by_hash.equal_range(hash_of(item));
  // Equal hashes come in no useful order, so the whole range is walked and the lowest position
  // wins. With no equal item the handle stays null.
  for (auto it = range.first; it != range.second; ++it)
    if ((!first || it->second < first.index()) && arena.items()[it->second] == item)
      first = arena.handle_at(it->second);
  return first;
}

// The first equal item, else a new one.
template <class T>
Handle<T> DerivedModule::ReuseIndex::append_or_reuse(Arena<T>& arena, T item, Span span) {
  // A reused item keeps the span it was first added with, and the new span is dropped. The item is
  // moved only after the look-up has failed.
  if (Handle<T> found = find(arena, item)) return found;
  return arena.append(std::move(item), span);
}

const Module& DerivedModule::source() const {
  if (!source_) fatal("no source module is bound");
  return *source_;
}

// An empty span stays empty, since shifting it would make it look like a real place. With an
// offset of 100, 5 to 9 becomes 105 to 109.
Span DerivedModule::carry(Span s) const {
  if (s.is_none()) return s;
  return Span{s.start + offset_, s.end + offset_};
}

// Only what is indexed by source handles is dropped. functions_ and the reuse indexes describe the
// target, so they stay valid for the next source.
void DerivedModule::clear_source() {
  source_ = nullptr;
  types_.clear();
  constants_.clear();
  overrides_.clear();
  globals_.clear();
  global_expressions_.reset(0);
}

// Keeps a pointer to the source, which must outlive the imports and keep its arenas unchanged in
// size, because the maps are sized here once.
void DerivedModule::set_source_module(const Module& source, uint32_t span_offset) {
  clear_source();
  source_ = &source;
  offset_ = span_offset;
  reset(types_, source.types.size());
  reset(constants_, source.constants.size());
  reset(overrides_, source.overrides.size());
  reset(globals_, source.global_variables.size());
  global_expressions_.reset(source.global_expressions.size());
}

// True once the type has been imported from the current source. A handle out of range gives false,
// where import_type would stop.
bool DerivedModule::has_type(TypeH h) const { return h.valid() && h.index() < types_.size() && types_[h.index()]; }

// The name replaces the source's name for the requested type alone, not for its inner types. It
// has no effect if the type was imported before, since the mapped handle is returned first.
TypeH DerivedModule::import_type(TypeH h, std::optional<std::string> name) {
  const Module& src = source();
  if (!src.types.contains(h)) fatal("type handle outside its arena");
  if (TypeH mapped = types_[h.index()]) return mapped;
  // Inner types first, on a stack of its own: the source's nesting depth is the input's, and
  // the source may not be validated yet. An entry is expanded once its inner types are queued.
  std::vector<std::pair<TypeH, bool>> stack{{h, false}};
  size_t open = 0;  // expanded entries on the stack: more than the source's types is a cycle
  while (!stack.empty()) {
    auto [at, expanded] = stack.back();
    // Two outer types can queue the same inner type before it is imported; the later entry is
    // dropped here.
    if (types_[at.index()]) {
      stack.pop_back();
      continue;
    }
    if (!expanded) {
      // Types in a cycle are not mapped while they wait for each other, so they keep being
      // expanded. With two types that contain each other, the third expansion makes open 3, more
      // than 2, and stops the loop.
      if (++open > src.types.size()) fatal("a type contains itself");
      stack.back().second = true;
      for_each_handle(src.types[at].inner, [&](const TypeH& inner, HandleRole) {
        if (!src.types.contains(inner)) fatal("type handle outside its arena");
        if (!types_[inner.index()]) stack.emplace_back(inner, false);
      });
      continue;
    }
    stack.pop_back();
    --open;
    import_one_type(at, at == h ? std::move(name) : std::nullopt);
  }
  return types_[h.index()];
}

void DerivedModule::import_one_type(TypeH h, std::optional<std::string> name) {
  const Module& src = source();
  const Type& from = src.types[h];
  Type t{name ? std::move(name) : from.name, from.inner};
  // Relies on import_type having mapped the inner types already; a type imported out of order
  // would get null handles here.
  for_each_handle(t.inner, [&](TypeH& inner, HandleRole) { inner = types_[inner.index()]; });
  // An override-expression count is a global expression of the source.
  if (t.inner.kind == TypeKind::Array && t.inner.array_size == ArraySizeKind::Pending)
    t.inner.count = import_global_expression(ExprH{t.inner.count}).value;
  TypeH out = target_.types.insert(std::move(t), carry(src.types.span(h)));
  types_[h.index()] = out;
  // Built-in result types are found by their reserved names; keep them known as such.
  for (const auto& [n, sh] : src.special_types.predeclared) {
    if (sh != h) continue;
    // The first type recorded under a name is kept, so importing the same built-in result from a
    // second source adds no second entry.
    auto& list = target_.special_types.predeclared;
    if (std::none_of(list.begin(), list.end(), [&](const auto& e) { return e.first == n; })) list.emplace_back(n, out);
  }
}

// Brings in each predeclared type whose name starts with the prefix, so all the variants the
// source holds come along, not just the one a given call yields.
void DerivedModule::import_predeclared(std::string_view prefix) {
  const Module& src = source();
  for (size_t i = 0; i < src.special_types.predeclared.size(); ++i) {
    const auto& [n, h] = src.special_types.predeclared[i];
    if (std::string_view(n).starts_with(prefix)) import_type(h);
  }
}

Handle<Constant> DerivedModule::import_const(Handle<Constant> h) {
  const Module& src = source();
  if (!src.constants.contains(h)) fatal("constant handle outside its arena");
  if (auto mapped = constants_[h.index()]) return mapped;
  const Constant& from = src.constants[h];
  Constant c{from.name, import_type(from.ty), {}};
  // A constant is taken to have an initializer. An override may lack one, and its init then stays
  // null.
  c.init = import_global_expression(from.init);
  // The type and initializer are already target handles at this point, which is what lets the
  // look-up compare the item with those in the target.
  auto out = constant_index_.append_or_reuse(target_.constants, std::move(c), carry(src.constants.span(h)));
  constants_[h.index()] = out;
  return out;
}

Handle<Override> DerivedModule::import_override(Handle<Override> h) {
  const Module& src = source();
  if (!src.overrides.contains(h)) fatal("override handle outside its arena");
  if (auto mapped = overrides_[h.index()]) return mapped;
  const Override& from = src.overrides[h];
  Override o{from.name, from.id, import_type(from.ty), {}};
  if (from.init) o.init = import_global_expression(from.init);
  auto out = override_index_.append_or_reuse(target_.overrides, std::move(o), carry(src.overrides.span(h)));
  overrides_[h.index()] = out;
  return out;
}

Handle<GlobalVariable> DerivedModule::import_global(Handle<GlobalVariable> h) {
  const Module& src = source();
  if (!src.global_variables.contains(h)) fatal("global variable handle outside its arena");
  if (auto mapped = globals_[h.index()]) return mapped;
  const GlobalVariable& from = src.global_variables[h];
  // The copy still holds source handles until the next two lines replace them; a handle field
  // added to this struct would need the same treatment.
  GlobalVariable g = from;
  g.ty = import_type(from.ty);
  g.init = from.init ? import_global_expression(from.init) : ExprH{};
  auto out = global_index_.append_or_reuse(target_.global_variables, std::move(g), carry(src.global_variables.span(h)));
  globals_[h.index()] = out;
  return out;
}

ExprH DerivedModule::import_global_expression(ExprH h) {
  return import_expression(h, source().global_expressions, global_expressions_, target_.global_expressions, false,
                           &global_expression_index_);
}

// Copies an expression after its operands and returns its target handle. With dependencies_only
// set, an expression that needs an Emit is not copied: what it reaches is brought in and the
// source handle h comes back, which is no handle into the target, so that result must not be
// stored.
ExprH DerivedModule::import_expression(ExprH h, const Arena<Expression>& from, ExprMap& map, Arena<Expression>& to,
                                       bool dependencies_only, ReuseIndex* deduplicate) {
  if (!from.contains(h)) fatal("expression handle outside its arena");
  if (map.target.size() < from.size()) map.reset(from.size());
  if (ExprH mapped = map.target[h.index()]) return mapped;
  if (dependencies_only) {
    // The mark keeps shared operands from being walked again in the dependency pass, where a
    // deferred expression has no entry in map.target to stop at.
    if (map.dependencies_done[h.index()]) return h;
    map.dependencies_done[h.index()] = 1;
  }
  auto remap = [&](const auto& x, HandleRole role) {
    using H = std::remove_cvref_t<decltype(x)>;
    if constexpr (std::is_same_v<H, ExprH>) {
      // An operand with this role lives in the module's global arena, not in from, so it needs
      // that arena's own map.
      if (role == HandleRole::GlobalExpression) return import_global_expression(x);
      return import_expression(x, from, map, to, dependencies_only, deduplicate);
    } else if constexpr (std::is_same_v<H, TypeH>) {
      return import_type(x);
    } else if constexpr (std::is_same_v<H, Handle<Constant>>) {
      return import_const(x);
    } else if constexpr (std::is_same_v<H, Handle<Override>>) {
      return import_override(x);
    } else if constexpr (std::is_same_v<H, Handle<GlobalVariable>>) {
      return import_global(x);
    } else if constexpr (std::is_same_v<H, Handle<Function>>) {
      return import_function(x);
    } else {
      // Local variables keep their handles: locals are copied in order.
      return x;
    }
  };
  auto predeclared = [&](const Expression& e) {
    if (const auto* m = e.get_if<expr::Math>()) {
      // The result type has no handle in the expression; the validator looks it up by name.
      if (m->fun == MathFunction::Modf) import_predeclared("__modf_result_");
      if (m->fun == MathFunction::Frexp) import_predeclared("__frexp_result_");
    }
  };
  const Expression& original = from[h];
  // Pre-emitted kinds are copied even in the dependency pass, which puts them ahead of the range
  // that Emit is about to open.
  if (dependencies_only && !is_pre_emitted(original.kind())) {
    // Only what it reaches is brought in, in the same order; the expression itself waits.
    for_each_handle(original, [&](const auto& x, HandleRole role) { (void)remap(x, role); });
    predeclared(original);
    return h;
  }
  Expression e = original;
  for_each_handle(e, [&](auto& x, HandleRole role) { x = remap(x, role); });
  predeclared(e);
  const Span span = carry(from.span(h));
  // Global expressions and local initializers share equal entries. Function bodies pass no index,
  // so two equal expressions stay two entries, each in its own emit range.
  const ExprH out = deduplicate ? deduplicate->append_or_reuse(to, std::move(e), span) : to.emplace(span, std::move(e));
  map.target[h.index()] = out;
  return out;
}

Block DerivedModule::import_block(const Block& block, const Arena<Expression>& from, ExprMap& map,
                                  Arena<Expression>& to) {
  Block out;
  out.body.reserve(block.body.size());
  out.spans.reserve(block.body.size());
  // Optional operands, such as the value of a bare return, stay null instead of reaching the arena
  // check.
  auto ex = [&](ExprH h) { return h ? import_expression(h, from, map, to, false, nullptr) : ExprH{}; };
  for (size_t i = 0; i < block.body.size(); ++i) {
    const Statement& s = block.body[i];
    // Built in place: the body's room is reserved, so nested imports never move it.
    out.spans.push_back(i < block.spans.size() ? carry(block.spans[i]) : Span{});
    Statement& t = out.body.emplace_back();
    t.kind = s.kind;
    switch (s.kind) {
      case StmtKind::Emit: {
        // An emit range must be contiguous, so the first pass brings in outside operands before l0
        // is read. Say the target holds 7 expressions and the range covers two that share a new
        // literal: the literal goes to 7, l0 is 8, the two land at 8 and 9, and the new range is 8
        // to 10. In a single pass the literal would fall inside the range.
        for (uint32_t k = s.start; k < s.end; ++k) import_expression(from.handle_at(k), from, map, to, true, nullptr);
        const size_t l0 = to.size();
        for (uint32_t k = s.start; k < s.end; ++k) ex(from.handle_at(k));
        t.start = static_cast<uint32_t>(l0);
        t.end = static_cast<uint32_t>(to.size());
        break;
      }
      case StmtKind::Block: t.block() = import_block(s.block(), from, map, to); break;
      case StmtKind::If:
        t.condition = ex(s.condition);
        t.accept() = import_block(s.accept(), from, map, to);
        t.reject() = import_block(s.reject(), from, map, to);
        break;
      case StmtKind::Switch:
        t.selector = ex(s.selector);
        for (const SwitchCase& c : s.cases()) {
          SwitchCase nc{c.kind, c.value, {}, c.fall_through};
          nc.body = import_block(c.body, from, map, to);
          t.cases().push_back(std::move(nc));
        }
        break;
      case StmtKind::Loop:
        t.body() = import_block(s.body(), from, map, to);
        t.continuing() = import_block(s.continuing(), from, map, to);
        // Mapped after both blocks because it may use expressions emitted in continuing. Imported
        // earlier, they would be copied outside their emit range.
        t.break_if = ex(s.break_if);
        break;
      case StmtKind::Break:
      case StmtKind::Continue:
      case StmtKind::Kill:
      // These kinds hold no handles to rewrite, so a plain copy is enough.
      case StmtKind::Barrier: t = s; break;
      case StmtKind::Return: t.value = ex(s.value); break;
      case StmtKind::Store:
        t.pointer = ex(s.pointer);
        t.value = ex(s.value);
        break;
      case StmtKind::ImageStore:
        t.image = ex(s.image);
        t.coordinate = ex(s.coordinate);
        t.array_index = ex(s.array_index);
        t.value = ex(s.value);
        break;
      case StmtKind::Atomic:
        t.atomic = s.atomic;
        if (s.atomic == AtomicFunction::CompareExchange) t.compare = ex(s.compare);
        t.pointer = ex(s.pointer);
        t.value = ex(s.value);
        t.result = ex(s.result);
        break;
      case StmtKind::WorkGroupUniformLoad:
        t.pointer = ex(s.pointer);
        t.result = ex(s.result);
        break;
      case StmtKind::Call:
        // The callee is copied with a map of its own, so the map of this block is not disturbed.
        t.function = import_function(s.function);
        for (ExprH a : s.arguments) t.arguments.push_back(ex(a));
        t.result = ex(s.result);
        break;
      case StmtKind::RayQuery:
        // Ray queries are not lowered by this front end; keep the statement's shape.
        t = s;
        for_each_handle(t, [&](auto& x, HandleRole) {
          using H = std::remove_cvref_t<decltype(x)>;
          if constexpr (std::is_same_v<H, ExprH>) x = ex(x);
          if constexpr (std::is_same_v<H, Handle<Function>>) x = import_function(x);
        });
        break;
      case StmtKind::SubgroupBallot:
        t.result = ex(s.result);
        t.value = ex(s.value);
        break;
      case StmtKind::SubgroupGather:
        t.gather_mode = s.gather_mode;
        t.compare = ex(s.compare);
        t.value = ex(s.value);
        t.result = ex(s.result);
        break;
      case StmtKind::SubgroupCollective:
        t.subgroup_op = s.subgroup_op;
        t.collective = s.collective;
        t.value = ex(s.value);
        t.result = ex(s.result);
        break;
    }
  }
  return out;
}

Function DerivedModule::copy_function(const Function& f) {
  Function out;
  out.must_use = f.must_use;
  out.arguments.reserve(f.arguments.size());
  for (const FunctionArgument& a : f.arguments) out.arguments.push_back({a.name, import_type(a.ty), a.binding});
  if (f.result) out.result = FunctionResult{import_type(f.result->ty), f.result->binding};
  // Calls copy their callees from inside this, so maps are taken from a stack of spares.
  if (spare_maps_.empty()) spare_maps_.emplace_back();
  // Moved out and not referenced, because a nested copy may push to or pop from spare_maps_ while
  // this one is in use.
  ExprMap map = std::move(spare_maps_.back());
  spare_maps_.pop_back();
  // Hands the map back on any exit from the function, so its storage serves the next copy; the
  // reset below clears what the previous function left.
  struct GiveBack {
    ExprMap& map;
    std::vector<ExprMap>& spares;
    ~GiveBack() { spares.push_back(std::move(map)); }
  } give_back{map, spare_maps_};
  map.reset(f.expressions.size());
  // Tied to this function's expression arena, so it must not be shared between copies.
  ReuseIndex local_inits;
  out.expressions.reserve(f.expressions.size());
  out.local_variables.reserve(f.local_variables.size());
  for (size_t i = 0; i < f.local_variables.size(); ++i) {
    auto h = f.local_variables.handle_at(i);
    const LocalVariable& l = f.local_variables[h];
    LocalVariable nl{l.name, import_type(l.ty), {}};
    if (l.init) nl.init = import_expression(l.init, f.expressions, map, out.expressions, false, &local_inits);
    // Expressions keep their local variable handles unchanged, so each local has to land at the
    // same index as in the source.
    if (out.local_variables.append(std::move(nl), carry(f.local_variables.span(h))) != h)
      fatal("local variable handles differ");
  }
  // Runs after the initializers, so those are already mapped and do not fall inside an emit range
  // of the body.
  out.body = import_block(f.body, f.expressions, map, out.expressions);
  for (const auto& [h, n] : f.named_expressions) {
    // Names of expressions that neither the body nor an initializer reached are dropped, as they
    // have no target.
    if (!h.valid() || h.index() >= map.target.size() || !map.target[h.index()]) continue;
    ExprH target = map.target[h.index()];
    auto it = std::find_if(out.named_expressions.begin(), out.named_expressions.end(),
                           [&](const auto& e) { return e.first == target; });
    // Equal initializers can share one target expression, so two source names may meet here; the
    // later one wins.
    if (it != out.named_expressions.end())
      it->second = n;
    else
      out.named_expressions.emplace_back(target, n);
  }
  out.name = f.name;
  return out;
}

Handle<Function> DerivedModule::add_function(const Function& f, Span span) {
  if (!f.name) fatal("an added function has no name");
  Function copy = copy_function(f);
  // Appended only after the copy is complete, so callees stand before their callers in the target.
  // The name is registered last, which requires a source without recursive calls.
  auto h = target_.functions.append(std::move(copy), carry(span));
  functions_[*f.name] = h;
  return h;
}

Handle<Function> DerivedModule::import_function(Handle<Function> h) {
  const Module& src = source();
  if (!src.functions.contains(h)) fatal("function handle outside its arena");
  const Function& f = src.functions[h];
  if (!f.name) fatal("an imported function has no name");
  // The look-up is by name across sources, so a function added earlier under this name is used in
  // place of the source's own.
  if (auto it = functions_.find(*f.name); it != functions_.end()) return it->second;
  return add_function(f, src.functions.span(h));
}

Module DerivedModule::into_module() && {
  Module out = std::move(target_);
  out.entry_points.clear();
  return out;
}

// Needs the source still bound, because entry points are not imported along with anything else.
Module DerivedModule::into_module_with_entry_points() && {
  const Module& src = source();
  std::vector<EntryPoint> eps;
  for (const EntryPoint& ep : src.entry_points) {
    EntryPoint n;
    n.name = ep.name;
    n.stage = ep.stage;
    n.early_depth_test = ep.early_depth_test;
    std::copy(std::begin(ep.workgroup_size), std::end(ep.workgroup_size), n.workgroup_size);
    for (uint32_t k = 0; k < 3; ++k)
      if (ep.workgroup_size_overrides[k])
        n.workgroup_size_overrides[k] = import_global_expression(ep.workgroup_size_overrides[k]);
    n.function = copy_function(ep.function);
    eps.push_back(std::move(n));
  }
  // The target is moved only now, because copying the entry points still adds types, functions and
  // globals to it.
  Module out = std::move(target_);
  out.entry_points = std::move(eps);
  return out;
}

}  // namespace shader::derive
