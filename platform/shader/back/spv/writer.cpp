// SPIR-V back end: module assembly, globals and function bodies. The writer is split by
// concern; writer_internal.hpp declares it.
#include "shader/back/spv/writer_internal.hpp"

#include <exception>

#include "quorvel_utils/format.hpp"

namespace shader::back::spv::detail {

// Turns a shader module into SPIR-V words, collecting each section in its own buffer and joining
// the buffers at the end. write() builds a Writer and calls run(), which declares the globals that
// the chosen entry points use and then writes those entry points. A function that is called gets
// its id from instance_id(), which queues it, and run() drains that queue until it is empty. While
// a body is written, fs_ points to that function's state, so helpers that read it work only inside
// write_function(). Failures are thrown, and write() turns them into an Err.
bool host_shared(AddressSpace s) {
  return s == AddressSpace::Uniform || s == AddressSpace::Storage || s == AddressSpace::PushConstant;
}

// Without pipeline options each entry point is taken. With them both name and stage must match, so
// asking for a fragment "main" does not find a vertex "main". An empty selection throws, with or
// without options.
Words Writer::run(const std::optional<PipelineOptions>& pipeline) {
  std::vector<size_t> eps;
  for (size_t i = 0; i < m_.entry_points.size(); ++i) {
    const EntryPoint& ep = m_.entry_points[i];
    if (!pipeline || (ep.name == pipeline->entry_point && ep.stage == pipeline->stage)) eps.push_back(i);
  }
  if (eps.empty()) {
    if (pipeline)
      fail("the module has no " + std::string(stage_name(pipeline->stage)) + " entry point named '" +
           pipeline->entry_point + "'");
    fail("the module has no entry point");
  }
  capability(::spv::CapabilityShader);
  glsl_ = id();
  // A global counts as used when at least one chosen entry point uses it. The others get no
  // variable and keep id 0 in global_ids_, which later code reads as "not part of the module".
  global_used_.assign(m_.global_variables.size(), false);
  for (size_t e : eps)
    for (size_t g = 0; g < global_used_.size(); ++g)
      if (info_.entry_points[e].global_uses[g]) global_used_[g] = true;
  global_ids_.assign(m_.global_variables.size(), 0);
  global_wrapped_.assign(m_.global_variables.size(), false);
  init_failures_.assign(m_.global_variables.size(), {});
  for (size_t g = 0; g < global_used_.size(); ++g)
    if (global_used_[g]) write_global(g);
  // Functions are written as calls ask for them, once per way their pointers are reached.
  for (size_t e : eps) write_entry(m_.entry_points[e], info_.entry_points[e]);
  // Writing a body can queue further instances, so the entry is moved out and popped first. A push
  // during write_function() may reallocate pending_, and a reference into it would dangle.
  while (!pending_.empty()) {
    auto [inst, fid] = std::move(pending_.back());
    pending_.pop_back();
    write_function(m_.functions.items()[inst.function], info_.functions[inst.function], nullptr, fid, &inst.routes);
  }

  // The five header words are magic number, version, generator, id bound and schema. 0x00010300 is
  // version 1.3, with the major number in the second byte and the minor in the third. The bound
  // must exceed every id used, so it stays 0 until all ids have been handed out.
  Words out = {::spv::MagicNumber, 0x00010300, 0, 0, 0};
  // SPIR-V fixes the order of the sections from here on. Capabilities must come first, yet writing
  // the bodies is what finds them, so nothing can be joined before the last function is done.
  for (uint32_t c : caps_) Ins(::spv::OpCapability) << c >> out;
  for (auto& x : extensions_) Ins(::spv::OpExtension).str(x) >> out;
  {
    Ins i(::spv::OpExtInstImport);
    i << glsl_;
    i.str("GLSL.std.450");
    i.to(out);
  }
  Ins(::spv::OpMemoryModel) << ::spv::AddressingModelLogical << ::spv::MemoryModelGLSL450 >> out;
  // Entry points, names and decorations may refer to ids defined further on. Types, constants and
  // module variables may not be used before their definition, so globals_ must stay in the order
  // it was written and precede functions_.
  out.insert(out.end(), entry_words_.begin(), entry_words_.end());
  out.insert(out.end(), mode_words_.begin(), mode_words_.end());
  out.insert(out.end(), debug_.begin(), debug_.end());
  out.insert(out.end(), annotations_.begin(), annotations_.end());
  out.insert(out.end(), globals_.begin(), globals_.end());
  out.insert(out.end(), functions_.begin(), functions_.end());
  out[3] = next_id_;
  return out;
}

// Throws unless the caller's options allow the validator capability. This is separate from
// capability(), which takes the SPIR-V capability, so a feature may need both calls.
void Writer::need(uint32_t bit, const char* what) {
  if (!(o_.capabilities & bit))
    fail(std::string("the module needs the capability ") + valid::capability_name(bit) + " (" + what + ")");
}

// The increment sits in the condition, so one call both counts the variable and tests the limit,
// and reaching the limit exactly still passes. Globals and entry point interface variables share
// the module-scope count.
void Writer::count_variable(bool function_scope) {
  if (function_scope ? ++function_variables_ <= kMaxFunctionVariables : ++module_variables_ <= kMaxModuleVariables)
    return;
  fail(function_scope
           ? "the module has more function-scope variables than SPIR-V's " + std::to_string(kMaxFunctionVariables)
           : "the module has more module-scope variables than SPIR-V's " + std::to_string(kMaxModuleVariables));
}

void Writer::name(uint32_t target, const std::optional<std::string>& n) {
  if (!n || n->empty()) return;
  Ins i(::spv::OpName);
  i << target;
  i.str(clip_name(*n));
  i.to(debug_);
}

// The extra words follow the decoration in order, such as the set number for DescriptorSet. Flags
// such as Block or Flat take none.
void Writer::decorate(uint32_t target, ::spv::Decoration d, std::vector<uint32_t> extra) {
  Ins i(::spv::OpDecorate);
  i << target << d;
  i.ids(extra);
  i.to(annotations_);
}

void Writer::member_decorate(uint32_t target, uint32_t member, ::spv::Decoration d, std::vector<uint32_t> extra) {
  Ins i(::spv::OpMemberDecorate);
  i << target << member << d;
  i.ids(extra);
  i.to(annotations_);
}

bool Writer::holds_f16(const TypeInner& t) {
  switch (t.kind) {
    case TypeKind::Scalar:
    case TypeKind::Vector:
    case TypeKind::Matrix:
    case TypeKind::Atomic:
    // The width is in bytes, so 2 means a 16-bit float.
    case TypeKind::ValuePointer: return t.scalar.kind == ScalarKind::Float && t.scalar.width == 2;
    case TypeKind::Struct:
      for (const auto& mem : t.members)
        if (holds_f16(mem.ty)) return true;
      return false;
    // Arrays and pointers are judged by the type they are built on. A type without a base holds no
    // float at all.
    default: return t.base && holds_f16(t.base);
  }
}

bool Writer::holds_f16(TypeH h) {
  if (!m_.types.contains(h)) return false;
  if (f16_types_.size() < m_.types.size()) f16_types_.resize(m_.types.size(), 0);
  // Each entry is 0 for not yet known, 1 for no and 2 for yes. The vector is resized before this
  // reference is taken, so the recursive calls for member types find it large enough and do not
  // move it.
  uint8_t& known = f16_types_[h.index()];
  if (known == 0) known = holds_f16(m_.types[h].inner) ? 2 : 1;
  return known == 2;
}

void Writer::refuse_f16(const Function& f, const valid::FunctionInfo& fi) {
  for (const auto& a : f.arguments)
    if (holds_f16(a.ty)) fail(kNoF16);
  if (f.result && holds_f16(f.result->ty)) fail(kNoF16);
  for (const auto& lv : f.local_variables.items())
    if (holds_f16(lv.ty)) fail(kNoF16);
  // Expressions are checked too, because a 16-bit value can arise in the middle of a computation
  // without showing in a declaration. A result type is either a handle into the module's types or
  // an inline type, and each has its own overload.
  for (const auto& r : fi.expressions)
    if (r.handle() ? holds_f16(r.handle()) : holds_f16(r.value())) fail(kNoF16);
}

// Declares one module-scope variable and records its id. It must run for each used global before
// any function is written, since bodies look the ids up in global_ids_ and the wrapping in
// global_wrapped_.
void Writer::write_global(size_t g) {
  const GlobalVariable& gv = m_.global_variables.items()[g];
  const TypeInner& t = m_.types[gv.ty].inner;
  if (holds_f16(gv.ty)) fail(kNoF16);
  // The block would need per-element layout and the accesses a descriptor index first.
  if (host_shared(gv.space) && t.kind == TypeKind::BindingArray)
    fail("binding arrays of uniform or storage buffers are not supported by this back end");
  ::spv::StorageClass sc = storage_class(gv.space);
  uint32_t inner_ty = memory_type_id(gv.ty, gv.space);
  uint32_t var_ty = inner_ty;
  if (host_shared(gv.space)) {
    if (gv.space == AddressSpace::PushConstant) need(valid::PushConstant, "push constants");
    // A runtime-sized array may only be the last member of a block struct, so a struct ending in
    // one must be the block itself and cannot be wrapped in another. A bare runtime-sized array is
    // no struct and takes the wrapping path below.
    bool runtime_struct = t.kind == TypeKind::Struct && !t.members.empty() &&
                          m_.types[t.members.back().ty].inner.kind == TypeKind::Array &&
                          m_.types[t.members.back().ty].inner.array_size == ArraySizeKind::Dynamic;
    if (runtime_struct) {
      // Two globals may share this struct type. The set keeps the Block decoration from being
      // written twice on the same id.
      if (block_structs_.insert(inner_ty).second) decorate(inner_ty, ::spv::DecorationBlock);
    } else if (gv.space == AddressSpace::Uniform && split_matrix(t)) {
      // The block holds the columns themselves.
      var_ty = id();
      // The block gets one vector member per column, t.size of them with t.rows components each.
      // global_wrapped_ stays false here, so function bodies start from the variable and not from
      // a member 0.
      struct_type(var_ty, std::vector<uint32_t>(t.size, vector_type(t.scalar, t.rows)), "a uniform matrix's block");
      decorate(var_ty, ::spv::DecorationBlock);
      decorate_columns(var_ty, 0, t, 0);
    } else {
      // A block of its own, so the value type stays free for other uses.
      var_ty = id();
      struct_type(var_ty, {inner_ty}, "the block of '" + gv.name.value_or("") + "'");
      decorate(var_ty, ::spv::DecorationBlock);
      member_decorate(var_ty, 0, ::spv::DecorationOffset, {0});
      if (gv.space != AddressSpace::Uniform || !needs_split(gv.ty)) decorate_matrix_member(var_ty, 0, gv.ty);
      // write_function() reads this flag and steps through member 0 before it uses the global,
      // which hides the extra struct from the rest of the body.
      global_wrapped_[g] = true;
    }
  }
  uint32_t ptr = pointer_type(sc, var_ty);
  uint32_t v = id();
  count_variable(false);
  Ins ins(::spv::OpVariable);
  ins << ptr << v << sc;
  if (gv.space == AddressSpace::Private) {
    // The text names what is being evaluated while the initialiser is written. It is put back
    // after the catch, so a failed initialiser does not leave it behind for the next expression.
    override_use_ = "the initialiser of '" + gv.name.value_or("") + "'";
    uint32_t init = 0;
    if (gv.init) {
      try {
        init = global_expr(gv.init);
      } catch (const Failure& f) {
        // A Failure does not stop the module here. Its message is kept under this global's index
        // and the variable starts as null. Other exceptions still pass through.
        init_failures_[g] = f.message;
      }
    }
    ins << (init ? init : constant_null(inner_ty));
    override_use_ = "an override-expression";
  }
  ins.to(globals_);
  global_ids_[g] = v;
  global_of_id_[v] = uint32_t(g);
  name(v, gv.name);
  if (gv.binding) {
    uint32_t set = gv.binding->group, binding = gv.binding->binding;
    // Entries are compared with the original binding, so remaps do not chain, and the last match
    // wins. With an entry from group 0, binding 1 to set 2, binding 5, the variable gets set 2 and
    // binding 5; without one it keeps 0 and 1.
    for (const auto& r : o_.binding_map)
      if (r.from == *gv.binding) set = r.set, binding = r.binding;
    decorate(v, ::spv::DecorationDescriptorSet, {set});
    decorate(v, ::spv::DecorationBinding, {binding});
  }
  // A missing access right becomes a decoration: a read-only buffer gets NonWritable, a write-only
  // one NonReadable, and a read-write one neither.
  if (gv.space == AddressSpace::Storage && !(gv.access & StorageAccess::Store))
    decorate(v, ::spv::DecorationNonWritable);
  if (gv.space == AddressSpace::Storage && !(gv.access & StorageAccess::Load))
    decorate(v, ::spv::DecorationNonReadable);
  if (t.kind == TypeKind::Image && t.image_class.kind == ImageClassKind::Storage) {
    if (!(t.image_class.access & StorageAccess::Store)) decorate(v, ::spv::DecorationNonWritable);
    if (!(t.image_class.access & StorageAccess::Load)) decorate(v, ::spv::DecorationNonReadable);
  }
}

// Gives the same id for the same function and routes, so two such calls share one SPIR-V function.
// The id is handed out before the body exists, which lets a call be written first.
uint32_t Writer::instance_id(uint32_t function, PointerRoutes routes) {
  Instance key{function, std::move(routes)};
  auto it = instances_.find(key);
  if (it != instances_.end()) return it->second;
  const uint32_t fid = id();
  // The key is copied here and moved only afterwards; the other way round would store an emptied
  // route list in the map.
  instances_.emplace(key, fid);
  pending_.emplace_back(std::move(key), fid);
  return fid;
}

// A pointer that has no recorded chain is its own root with no indices, which makes variables and
// plain parameters work as starting points.
FnState::Chain Writer::chain_of(uint32_t pointer) {
  auto it = fs_->chains.find(pointer);
  if (it != fs_->chains.end()) return it->second;
  FnState::Chain c;
  c.root = pointer;
  return c;
}

// Looks through all nested blocks for a call whose callee takes a pointer and stops at the first.
// The answer sets track_chains, so functions that hand no pointers on skip that bookkeeping.
bool Writer::passes_pointers(const Function& f) const {
  std::function<bool(const Block&)> walk = [&](const Block& b) {
    for (const Statement& s : b.body) {
      if (s.kind == StmtKind::Call)
        for (const auto& a : m_.functions[s.function].arguments)
          if (m_.types[a.ty].inner.kind == TypeKind::Pointer) return true;
      if (walk(s.block()) || walk(s.accept()) || walk(s.reject()) || walk(s.body()) || walk(s.continuing()))
        return true;
      for (const auto& c : s.cases())
        if (walk(c.body)) return true;
    }
    return false;
  };
  return walk(f.body);
}

void Writer::chained(uint32_t pointer, uint32_t base, uint32_t index, uint32_t index_type, uint32_t type,
                     uint32_t value) {
  if (!fs_->track_chains) return;
  // An index type of 0 marks a constant index. Its value is kept by id because a runtime array's
  // length query needs the member number itself, not the id of the constant.
  if (!index_type) const_u32_values_[index] = value;
  // The new chain is the base's chain plus one index, still counted from the same root. Stepping
  // by constant 2 and then by a dynamic i leaves the indices {2, i}, so a callee can repeat the
  // whole path with one access chain.
  FnState::Chain c = chain_of(base);
  c.indices.push_back(index);
  c.index_types.push_back(index_type);
  c.type = type;
  fs_->chains[pointer] = std::move(c);
}

// A binding array is no value in SPIR-V: it goes to functions as a pointer to the resource
// variable, which the callee indexes like the global.
uint32_t Writer::param_type(TypeH h) {
  if (m_.types[h].inner.kind == TypeKind::BindingArray)
    return pointer_type(::spv::StorageClassUniformConstant, type_id(h));
  return type_id(h);
}

void Writer::write_function(const Function& f, const valid::FunctionInfo& fi, const EntryPoint* ep, uint32_t fn_id,
                            const PointerRoutes* routes) {
  refuse_f16(f, fi);
  FnState st;
  st.f = &f;
  st.info = &fi;
  st.ep = ep;
  st.track_chains = passes_pointers(f);
  fs_ = &st;
  // An entry point returns void in SPIR-V; its result leaves through output variables.
  uint32_t ret = ep || !f.result ? void_type() : type_id(f.result->ty);
  // Per argument: its parameters (none for a pointer rooted in a global), the index ones last.
  std::vector<uint32_t> params;
  std::vector<std::pair<size_t, size_t>> arg_params;  // first parameter and count, per argument
  std::vector<uint8_t> packable;                      // per parameter: 1 for a value, 0 for a pointer
  if (!ep) {
    size_t k = 0;
    for (const auto& a : f.arguments) {
      const size_t first = params.size();
      if (m_.types[a.ty].inner.kind == TypeKind::Pointer && routes && k < routes->size()) {
        // k counts pointer arguments only, so routes line up with those and not with all
        // arguments. The loop that rebuilds the arguments must advance it in the same way.
        const PointerRoute& ps = (*routes)[k++];
        if (ps.global < 0) {
          params.push_back(ps.root_type);
          packable.push_back(0);
        }
        // Constant indices have type 0 and need no parameter. A route rooted in a parameter with
        // index types {0, u32} adds two parameters, the root and one index; rooted in a global
        // with {0} it adds none.
        for (uint32_t t : ps.index_types)
          if (t) {
            params.push_back(t);
            packable.push_back(1);
          }
      } else {
        params.push_back(param_type(a.ty));
        packable.push_back(packable_value(m_.types[a.ty].inner));
      }
      arg_params.emplace_back(first, params.size() - first);
    }
  }
  // A packed call passes its pointers, then its values in one struct.
  const bool packed = routes && !routes->empty() && routes->front().packed;
  std::vector<uint32_t> signature;
  uint32_t pack_type = 0;
  if (packed) {
    std::vector<uint32_t> members;
    // For parameters pointer, f32, pointer, u32 the signature becomes pointer, pointer, struct
    // {f32, u32}. Pointers stay outside the struct, and both groups keep their order, which the
    // unpacking relies on.
    for (size_t i = 0; i < params.size(); ++i) (packable[i] ? members : signature).push_back(params[i]);
    pack_type = parameter_pack_type(members);
    signature.push_back(pack_type);
  } else {
    signature = params;
  }
  // Calls keep within this; a module made otherwise may not.
  if (signature.size() > kMaxSpirvParameters)
    fail("the function '" + f.name.value_or("") + "' would take " + std::to_string(signature.size()) +
         " SPIR-V parameters, more than " + std::to_string(kMaxSpirvParameters));
  uint32_t fty = function_type(ret, signature);
  // The function is built in three buffers: the head up to the first label, the local variables,
  // and the body. Code may go into the body before all variables are known.
  Words head;
  Ins(::spv::OpFunction) << ret << fn_id << ::spv::FunctionControlMaskNone << fty >> head;
  if (ep) {
    name(fn_id, ep->name);
  } else {
    name(fn_id, f.name);
  }
  st.exprs.assign(f.expressions.size(), 0);
  std::vector<uint32_t> param_ids;
  for (uint32_t p : signature) {
    uint32_t pid = id();
    Ins(::spv::OpFunctionParameter) << p << pid >> head;
    param_ids.push_back(pid);
  }
  uint32_t entry_label = id();
  Ins(::spv::OpLabel) << entry_label >> head;
  if (packed) {
    // Each parameter in its place again, the values taken out of the struct.
    std::vector<uint32_t> unpacked;
    // Two counters undo the packing: pointers are taken from the front of the parameters, values
    // from the struct, which was added last. After this param_ids lines up with params again.
    uint32_t pointer = 0, member = 0;
    for (size_t i = 0; i < params.size(); ++i) {
      if (!packable[i]) {
        unpacked.push_back(param_ids[pointer++]);
        continue;
      }
      const uint32_t v = id();
      Ins(::spv::OpCompositeExtract) << params[i] << v << param_ids.back() << member++ >> st.body;
      unpacked.push_back(v);
    }
    param_ids = std::move(unpacked);
  }
  if (!ep) {
    size_t k = 0;
    for (size_t i = 0; i < f.arguments.size(); ++i) {
      const auto [first, count] = arg_params[i];
      const TypeInner& at = m_.types[f.arguments[i].ty].inner;
      // Values, and pointers without a route, arrive as a single parameter and are used as they
      // are. Such a pointer is a root, so its type is noted for calls that pass it on.
      if (at.kind != TypeKind::Pointer || !routes || k >= routes->size()) {
        st.args.push_back(param_ids[first]);
        if (at.kind == TypeKind::Pointer) st.root_types[param_ids[first]] = params[first];
        continue;
      }
      // The pointer rebuilt from its root, once, where every use sees it.
      const PointerRoute& ps = (*routes)[k++];
      size_t next = first;
      FnState::Chain c;
      if (ps.global >= 0) {
        c.root = global_ids_.at(size_t(ps.global));
        if (!c.root) fail("a pointer parameter's variable is not part of the module");
      } else {
        c.root = param_ids[next++];
        st.root_types[c.root] = ps.root_type;
      }
      // A constant is used by its id, and a 0 takes the next parameter. With consts {c3, 0} the
      // indices are c3 and the first index parameter, matching what was added to the signature
      // above.
      for (size_t j = 0; j < ps.consts.size(); ++j) {
        c.indices.push_back(ps.consts[j] ? ps.consts[j] : param_ids[next++]);
        c.index_types.push_back(ps.consts[j] ? 0 : ps.index_types[j]);
      }
      (void)count;
      uint32_t ptr = c.root;
      // Without indices the root already is the pointer, and no access chain is written. Otherwise
      // the new pointer's chain is recorded so that a nested call can extend it.
      if (!c.indices.empty()) {
        ptr = id();
        Ins ins(::spv::OpAccessChain);
        ins << ps.type << ptr << c.root;
        ins.ids(c.indices);
        ins.to(st.body);
        c.type = ps.type;
        st.chains[ptr] = c;
      }
      st.args.push_back(ptr);
      if (ps.split >= 0) {
        // Uses of the parameter see a matrix kept as columns, as in the caller.
        const TypeInner& matrix = m_.types[at.base].inner;
        for (size_t e = 0; e < f.expressions.size(); ++e) {
          const Expression& x = f.expressions.items()[e];
          if (x.kind() == ExprKind::FunctionArgument && x.as<expr::FunctionArgument>().index == i)
            st.split[uint32_t(e)] = {ptr, uint32_t(ps.split), &matrix, {}};
        }
      }
      // A pointer to a runtime-sized array names its struct's last member.
      const TypeInner& under = m_.types[at.base].inner;
      if (under.kind == TypeKind::Array && under.array_size == ArraySizeKind::Dynamic && ps.global >= 0 &&
          !ps.consts.empty() && ps.consts.back()) {
        uint32_t struct_ptr = c.root;
        if (c.indices.size() > 1) {
          fail("arrayLength through this pointer parameter is not supported by this back end");
        }
        // The length query needs a pointer to the struct and a literal member number. For a struct
        // with a count and then the array, the route's constant 1 gives {variable, 1}; for a
        // wrapped bare array it is member 0.
        st.arg_lengths[uint32_t(i)] = {struct_ptr, const_u32_values_.at(ps.consts.back())};
      }
    }
  }
  // Locals.
  for (size_t i = 0; i < f.local_variables.size(); ++i) {
    const LocalVariable& lv = f.local_variables.items()[i];
    uint32_t ty = type_id(lv.ty);
    uint32_t v = id();
    // A local without an initialiser starts as null. SPIR-V takes only a constant or a
    // module-scope variable as the initialiser of a variable.
    uint32_t init = lv.init ? expr(lv.init) : constant_null(ty);
    count_variable(true);
    Ins(::spv::OpVariable) << pointer_type(::spv::StorageClassFunction, ty) << v << ::spv::StorageClassFunction
                           << init >>
        st.vars;
    if (st.track_chains) st.root_types[v] = pointer_type(::spv::StorageClassFunction, ty);
    name(v, lv.name);
    st.locals.push_back(v);
  }
  if (ep) entry_prologue(*ep);
  // Globals: the block member of wrapped buffers, the value of handles.
  global_values_.assign(m_.global_variables.size(), 0);
  for (size_t g = 0; g < m_.global_variables.size(); ++g) {
    if (!global_used_[g] || !fi.global_uses[g]) continue;
    const GlobalVariable& gv = m_.global_variables.items()[g];
    const TypeInner& t = m_.types[gv.ty].inner;
    if (global_wrapped_[g]) {
      uint32_t r = id();
      const uint32_t pt = pointer_type(storage_class(gv.space), memory_type_id(gv.ty, gv.space));
      Ins(::spv::OpAccessChain) << pt << r << global_ids_[g] << constant_u32(0) >> st.body;
      // The step into member 0 is recorded as well, so a pointer into a wrapped buffer that goes
      // to a call carries its full path from the variable.
      chained(r, global_ids_[g], constant_u32(0), 0, pt);
      global_values_[g] = r;
    } else if (gv.space == AddressSpace::Handle && t.kind != TypeKind::BindingArray) {
      uint32_t r = id();
      Ins(::spv::OpLoad) << type_id(gv.ty) << r << global_ids_[g] >> st.body;
      global_values_[g] = r;
    } else {
      global_values_[g] = global_ids_[g];
    }
  }
  if (ep && ep->stage == ShaderStage::Compute && o_.zero_initialize_workgroup_memory) zero_workgroup_memory(fi);
  block(f.body);
  // Each block must end in a terminator, so a body that runs off its end gets one here. Where a
  // value was due, the end counts as unreachable.
  if (!st.terminated) {
    if (ep || !f.result) {
      if (ep) write_outputs(0);
      Ins(::spv::OpReturn) >> st.body;
    } else {
      Ins(::spv::OpUnreachable) >> st.body;
    }
  }
  // SPIR-V wants a function's variables at the start of its first block. Placing them between the
  // label and the body keeps that true, even though unpacking code was put in the body before
  // them.
  functions_.insert(functions_.end(), head.begin(), head.end());
  functions_.insert(functions_.end(), st.vars.begin(), st.vars.end());
  functions_.insert(functions_.end(), st.body.begin(), st.body.end());
  Ins(::spv::OpFunctionEnd) >> functions_;
  fs_ = nullptr;
}

}  // namespace shader::back::spv::detail

namespace shader::back::spv {

std::string Error::debug_format() const {
  return quorvel_utils::DebugStruct("Error").field("message", quorvel_utils::debug_str(message)).finish();
}

quorvel_utils::Result<std::vector<uint32_t>, Error> write(const ir::Module& module, const valid::ModuleInfo& info,
                                                          const Options& options,
                                                          const std::optional<PipelineOptions>& pipeline) {
  try {
    // The Writer is built inside the try, so a failure in its constructor also comes back as an
    // Err.
    detail::Writer w(module, info, options);
    return w.run(pipeline);
  } catch (const shader::detail::Failure& f) {
    return quorvel_utils::Err(Error{f.message});
  } catch (const std::exception& e) {
    // A module the writer does not understand is refused rather than taking the caller down.
    return quorvel_utils::Err(Error{std::string("the SPIR-V writer cannot translate this module: ") + e.what()});
  }
}

}  // namespace shader::back::spv
