// SPIR-V writer: statements and control flow.
#include "shader/back/spv/writer_internal.hpp"

namespace shader::back::spv::detail {

// Opens a block under a fresh id and returns that id, while place_label serves ids that an earlier
// branch or merge instruction already names. fs_->terminated is true once the current block has
// its final instruction, so opening a block clears it. Code that ends a block without going
// through branch() has to set the flag by hand, unless a label follows at once.
uint32_t Writer::label() {
  uint32_t l = id();
  Ins(::spv::OpLabel) << l >> out();
  fs_->terminated = false;
  return l;
}

// A block named by a merge instruction must exist even when no path reaches it, which is why the
// callers below place their merge labels unconditionally.
void Writer::place_label(uint32_t l) {
  Ins(::spv::OpLabel) << l >> out();
  fs_->terminated = false;
}

// The early return lets callers write a closing jump after any body. If the body already ended in
// a return or break, a second terminator would make the module invalid, so nothing is written.
void Writer::branch(uint32_t target) {
  if (fs_->terminated) return;
  Ins(::spv::OpBranch) << target >> out();
  fs_->terminated = true;
}

// On leaving, terminated is as the last written statement left it, and the caller's closing
// branch() depends on that.
void Writer::block(const Block& b) {
  for (const Statement& s : b.body) {
    if (fs_->terminated) return;  // dead code after a jump
    statement(s);
  }
}

// Turns the IR's barrier bits into one OpControlBarrier. The memory semantics accumulate over the
// bits, while the scopes are overwritten. Storage plus WorkGroup, for example, gives
// acquire-release over uniform and workgroup memory, at Device memory scope with Workgroup
// execution scope.
void Writer::barrier(uint8_t bits) {
  uint32_t sem = ::spv::MemorySemanticsAcquireReleaseMask;
  uint32_t mem_scope = ::spv::ScopeWorkgroup;
  if (bits & BarrierStorage) {
    sem |= ::spv::MemorySemanticsUniformMemoryMask;
    mem_scope = ::spv::ScopeDevice;
  }
  if (bits & BarrierWorkGroup) sem |= ::spv::MemorySemanticsWorkgroupMemoryMask;
  if (bits & BarrierTexture) {
    sem |= ::spv::MemorySemanticsImageMemoryMask;
    mem_scope = ::spv::ScopeDevice;
  }
  uint32_t exec = ::spv::ScopeWorkgroup;
  // Tested last because it replaces both scopes, whatever the storage or texture bits chose above.
  if (bits & BarrierSubGroup) {
    need(valid::SubgroupBarrier, "subgroup barrier");
    exec = mem_scope = ::spv::ScopeSubgroup;
    sem |= ::spv::MemorySemanticsSubgroupMemoryMask;
  }
  Ins(::spv::OpControlBarrier) << constant_u32(exec) << constant_u32(mem_scope) << constant_u32(sem) >> out();
}

namespace {

// Chains of more links than this are written flat; shorter ones nest as WGSL reads them.
constexpr size_t kFlatChain = 8;
// SPIR-V's universal limit on the nesting of structured control flow.
constexpr int kMaxNesting = 1023;

// The next link of an else-if chain: an If that ends the reject block, after Emits only.
const Statement* next_link(const Statement& s) {
  // Emits are allowed before the If because they only compute values such as the next condition. A
  // reject block of {Emit, If} is therefore a link, while {Store, If} and {If, Store} are ordinary
  // else bodies and end the chain.
  const Block& r = s.reject();
  if (r.body.empty() || r.body.back().kind != StmtKind::If) return nullptr;
  for (size_t i = 0; i + 1 < r.body.size(); ++i)
    if (r.body[i].kind != StmtKind::Emit) return nullptr;
  return &r.body.back();
}

}  // namespace

// Enters n levels of structured nesting and stops the write when the total passes the limit: a
// depth of 1023 is accepted and 1024 is not. Each caller takes the same n off fs_->depth when its
// construct closes; otherwise constructs that stand side by side would add up as if nested.
void Writer::nest(int n) {
  fs_->depth += n;
  if (fs_->depth > kMaxNesting) {
    const std::string& name = fs_->ep ? fs_->ep->name : fs_->f->name ? *fs_->f->name : std::string("?");
    fail("the control flow of '" + name + "' nests deeper than the " + std::to_string(kMaxNesting) +
         " structured constructs SPIR-V allows (a loop or switch counts as two)");
  }
}

// Writes a long else-if chain as a row of selections instead of a nest. A boolean variable stays
// true until some link's accept block runs. Each later link, and the final else, sits in a guard
// that loads the variable and skips its body once it is false. The chain thus takes the same depth
// for 9 links as for 5000.
void Writer::if_chain(const Statement& first) {
  const uint32_t bool_t = scalar_type(Scalar::boolean());
  const uint32_t pending = id();  // no link has been taken yet
  count_variable(true);
  // The declaration goes to fs_->vars and not to the current block, because SPIR-V wants function
  // variables at the start of the function's first block.
  Ins(::spv::OpVariable) << pointer_type(::spv::StorageClassFunction, bool_t) << pending
                         << ::spv::StorageClassFunction >>
      fs_->vars;
  // Stored here and not given as an initialiser, since the chain may stand in a loop and must
  // start afresh on every pass.
  Ins(::spv::OpStore) << pending << constant_bool(true) >> out();
  // One level for the guard and one for the selection inside it, however many links follow.
  nest(2);
  // Opens a selection that is entered only while the variable is still true. The caller is left
  // inside the body and gets the merge id, which it must branch to and place in order to close the
  // guard.
  auto guard = [&] {
    const uint32_t p = op1(::spv::OpLoad, bool_t, pending), merge = id(), body = id();
    Ins(::spv::OpSelectionMerge) << merge << ::spv::SelectionControlMaskNone >> out();
    Ins(::spv::OpBranchConditional) << p << body << merge >> out();
    place_label(body);
    return merge;
  };
  const Statement* link = &first;
  uint32_t guarded = 0;  // the open guard's merge
  while (true) {
    // From the second link on this is written inside the guard, so a condition is evaluated only
    // if every earlier one was false, just as in the nested form.
    const uint32_t c = expr(link->condition), merge = id(), acc = id();
    Ins(::spv::OpSelectionMerge) << merge << ::spv::SelectionControlMaskNone >> out();
    Ins(::spv::OpBranchConditional) << c << acc << merge >> out();
    place_label(acc);
    block(link->accept());
    // A body that ended in a jump never reaches the next guard, and an instruction after its
    // terminator would be invalid.
    if (!fs_->terminated) Ins(::spv::OpStore) << pending << constant_bool(false) >> out();
    branch(merge);
    place_label(merge);
    // Closes this link's guard before the next one opens, so the guards follow each other and do
    // not nest. The first link has no guard, which guarded == 0 stands for.
    if (guarded) {
      branch(guarded);
      place_label(guarded);
    }
    const Block& rej = link->reject();
    if (rej.empty()) break;
    guarded = guard();
    const Statement* next = next_link(*link);
    // The reject block is a plain else and not another link: it runs whole under its own guard and
    // ends the chain.
    if (!next) {
      block(rej);
      branch(guarded);
      place_label(guarded);
      break;
    }
    // Writes the Emits that precede the next If, inside the guard just opened, because that If's
    // condition may use their values.
    for (size_t i = 0; i + 1 < rej.body.size(); ++i) statement(rej.body[i]);
    link = next;
  }
  fs_->depth -= 2;
}

void Writer::statement(const Statement& s) {
  switch (s.kind) {
    case StmtKind::Emit:
      for (uint32_t i = s.start; i < s.end; ++i) expr(ExprH::from_index(i));
      break;
    case StmtKind::Block: block(s.block()); break;
    case StmtKind::If: {
      // Counting stops as soon as the limit is passed. With a limit of 8, a chain of 8 links
      // leaves the loop with links == 8 and nests, while one of 9 or more leaves with 9 and goes
      // to if_chain whole.
      size_t links = 1;
      for (const Statement* l = next_link(s); l && links <= kFlatChain; l = next_link(*l)) ++links;
      if (links > kFlatChain) {
        if_chain(s);
        break;
      }
      nest(1);
      uint32_t c = expr(s.condition);
      // Without an else the false edge goes straight to the merge block, and the test on rej below
      // then skips the second body.
      uint32_t merge = id(), acc = id(), rej = s.reject().empty() ? merge : id();
      Ins(::spv::OpSelectionMerge) << merge << ::spv::SelectionControlMaskNone >> out();
      Ins(::spv::OpBranchConditional) << c << acc << rej >> out();
      place_label(acc);
      block(s.accept());
      branch(merge);
      if (rej != merge) {
        place_label(rej);
        block(s.reject());
        branch(merge);
      }
      // Placed even if both bodies returned, since OpSelectionMerge names it. Whatever follows the
      // If is then written into this block.
      place_label(merge);
      fs_->depth -= 1;
      break;
    }
    case StmtKind::Switch: {
      nest(2);
      uint32_t sel = expr(s.selector);
      uint32_t merge = id();
      std::vector<uint32_t> labels(s.cases().size());
      // Runs backwards so that an empty case that falls through can take over the label of the
      // case after it. For case 1 and case 2 both empty and falling into case 3, all three entries
      // hold the one id made for case 3.
      for (size_t i = s.cases().size(); i-- > 0;) {
        bool joins = s.cases()[i].fall_through && s.cases()[i].body.empty() && i + 1 < s.cases().size();
        labels[i] = joins ? labels[i + 1] : id();
      }
      // With no default clause, an unmatched selector goes directly to the merge block.
      uint32_t def = merge;
      for (size_t i = 0; i < s.cases().size(); ++i)
        if (s.cases()[i].kind == SwitchCase::Kind::Default) def = labels[i];
      size_t pairs = 0;
      for (const SwitchCase& c : s.cases()) pairs += c.kind != SwitchCase::Kind::Default;
      if (pairs > kMaxSwitchPairs)
        fail("a switch has " + std::to_string(pairs) + " case selectors, more than SPIR-V's " +
             std::to_string(kMaxSwitchPairs));
      Ins(::spv::OpSelectionMerge) << merge << ::spv::SelectionControlMaskNone >> out();
      Ins sw(::spv::OpSwitch);
      sw << sel << def;
      // Selectors that share a body appear as separate pairs with the same label. The cast keeps
      // the bit pattern, so a selector of -1 is written as 0xFFFFFFFF.
      for (size_t i = 0; i < s.cases().size(); ++i)
        if (s.cases()[i].kind != SwitchCase::Kind::Default) sw << uint32_t(s.cases()[i].value) << labels[i];
      sw.to(out());
      fs_->terminated = true;
      // A zero continue target marks a switch: break stops here, while continue looks further out
      // for the enclosing loop.
      fs_->targets.push_back({merge, 0});
      std::set<uint32_t> placed;
      for (size_t i = 0; i < s.cases().size(); ++i) {
        if (placed.count(labels[i])) continue;
        // An empty fall-through case has no block of its own; its label is placed when the loop
        // reaches the case that owns the body.
        if (s.cases()[i].fall_through && s.cases()[i].body.empty() && i + 1 < s.cases().size()) continue;
        placed.insert(labels[i]);
        place_label(labels[i]);
        block(s.cases()[i].body);
        // Fall-through jumps to the next case's block, and the last case goes to the merge block
        // whatever its flag says.
        branch(i + 1 < s.cases().size() && s.cases()[i].fall_through ? labels[i + 1] : merge);
      }
      fs_->targets.pop_back();
      place_label(merge);
      fs_->depth -= 2;
      break;
    }
    case StmtKind::Loop: {
      nest(2);
      // SPIR-V wants OpLoopMerge just before the header's final branch and the back edge to return
      // to that header. The header therefore holds nothing else, and the body starts in a block of
      // its own.
      uint32_t header = id(), body_l = id(), cont = id(), merge = id();
      branch(header);
      place_label(header);
      Ins(::spv::OpLoopMerge) << merge << cont << ::spv::LoopControlMaskNone >> out();
      Ins(::spv::OpBranch) << body_l >> out();
      place_label(body_l);
      fs_->targets.push_back({merge, cont});
      block(s.body());
      // Falling off the end of the body runs the continuing block, the same place a continue
      // statement jumps to.
      branch(cont);
      place_label(cont);
      block(s.continuing());
      fs_->targets.pop_back();
      // The condition is evaluated after the continuing statements and may use their values. When
      // true it leaves the loop; otherwise control goes back to the header.
      if (s.break_if) {
        uint32_t c = expr(s.break_if);
        Ins(::spv::OpBranchConditional) << c << merge << header >> out();
        fs_->terminated = true;
      } else {
        branch(header);
      }
      place_label(merge);
      fs_->depth -= 2;
      break;
    }
    case StmtKind::Break:
      if (fs_->targets.empty()) fail("break outside a loop or switch");
      branch(fs_->targets.back().brk);
      break;
    case StmtKind::Continue: {
      // Searches from the innermost construct outwards and passes over switches, whose continue
      // target is 0.
      for (size_t i = fs_->targets.size(); i-- > 0;)
        if (fs_->targets[i].cont) {
          branch(fs_->targets[i].cont);
          return;
        }
      fail("continue outside a loop");
    }
    case StmtKind::Return:
      // An entry point hands its result over through write_outputs and then returns nothing,
      // whereas an ordinary function returns the value itself.
      if (fs_->ep) {
        write_outputs(s.value ? expr(s.value) : 0);
        Ins(::spv::OpReturn) >> out();
      } else if (s.value) {
        Ins(::spv::OpReturnValue) << expr(s.value) >> out();
      } else {
        Ins(::spv::OpReturn) >> out();
      }
      fs_->terminated = true;
      break;
    case StmtKind::Kill:
      // discard demotes the invocation to a helper: the quad keeps running, so derivatives
      // after it stay defined, and the helper's writes have no effect. Not a terminator.
      capability(::spv::CapabilityDemoteToHelperInvocation);
      extensions_.insert("SPV_EXT_demote_to_helper_invocation");
      Ins(::spv::OpDemoteToHelperInvocation) >> out();
      break;
    case StmtKind::Barrier: barrier(s.barrier); break;
    case StmtKind::Store: {
      uint32_t p = expr(s.pointer), v = expr(s.value);
      const TypeInner& pt = inner_of((*fs_->info)[s.pointer]);
      // The kind is tested first because base is only meaningful for a Pointer. Atomic variables
      // have the plain scalar type in SPIR-V, so the atomic access has to come from the
      // instruction; the semantics operand 0 means relaxed.
      if (pt.kind == TypeKind::Pointer && m_.types[pt.base].inner.kind == TypeKind::Atomic) {
        Ins(::spv::OpAtomicStore) << p << constant_u32(atomic_scope(pt.space)) << constant_u32(0) << v >> out();
      } else {
        Ins(::spv::OpStore) << p << v >> out();
      }
      break;
    }
    case StmtKind::ImageStore: image_store(s); break;
    case StmtKind::Atomic: atomic(s); break;
    case StmtKind::WorkGroupUniformLoad: {
      uint32_t p = expr(s.pointer);
      // The first barrier makes earlier workgroup writes visible to the load. The second, after
      // it, keeps any invocation's later writes from overtaking another's load, so that all of
      // them read the same value.
      barrier(BarrierWorkGroup);
      uint32_t r = id();
      const TypeInner& pt = tin(s.pointer);
      if (pt.kind == TypeKind::Pointer && m_.types[pt.base].inner.kind == TypeKind::Atomic)
        Ins(::spv::OpAtomicLoad) << type_of((*fs_->info)[s.result]) << r << p
                                 << constant_u32(atomic_scope(AddressSpace::WorkGroup)) << constant_u32(0) >>
            out();
      else
        Ins(::spv::OpLoad) << type_of((*fs_->info)[s.result]) << r << p >> out();
      barrier(BarrierWorkGroup);
      fs_->exprs[s.result.index()] = r;
      break;
    }
    case StmtKind::Call: call(s); break;
    case StmtKind::RayQuery: fail("ray queries are not supported by this back end");
    case StmtKind::SubgroupBallot:
    case StmtKind::SubgroupGather:
    case StmtKind::SubgroupCollective: subgroup(s); break;
  }
}

// Constant element indices go as parameters so that calls at different elements share one
// function. Past SPIR-V's limit on parameters they are kept in the route instead, each such
// call writing a function of its own; past it still, the values go in one struct.
void Writer::keep_constant_indices(const Function& callee, PointerRoutes& routes, std::vector<uint32_t>& args) {
  // kept, types and packable run in parallel, one entry per surviving argument. The cursor a walks
  // args in exactly the order in which call() filled it: a value, or a pointer's root if it is not
  // a global, followed by that pointer's passed indices. A change to either order has to be made
  // in both.
  std::vector<uint32_t> kept, types;
  std::vector<uint8_t> packable;
  size_t a = 0;
  size_t r = 0;
  for (size_t i = 0; i < callee.arguments.size(); ++i) {
    const TypeInner& t = m_.types[callee.arguments[i].ty].inner;
    if (t.kind != TypeKind::Pointer) {
      kept.push_back(args[a++]);
      types.push_back(param_type(callee.arguments[i].ty));
      packable.push_back(packable_value(t));
      continue;
    }
    PointerRoute& ps = routes[r++];
    if (ps.global < 0) {
      kept.push_back(args[a++]);
      // A root pointer is not packable, so its type is never read and 0 does as a filler.
      types.push_back(0);
      packable.push_back(0);
    }
    for (size_t j = 0; j < ps.consts.size(); ++j) {
      if (!ps.index_types[j]) continue;
      const uint32_t index = args[a++];
      // Moving the id into consts and clearing index_types makes the route itself carry the index,
      // so the call needs one argument fewer.
      if (constant_indices_.count(index)) {
        ps.consts[j] = index;
        ps.index_types[j] = 0;
      } else {
        kept.push_back(index);
        types.push_back(ps.index_types[j]);
        packable.push_back(1);
      }
    }
  }
  args.clear();
  // Still too many: packable values move into one struct built at the call and passed last, while
  // root pointers and other unpackable arguments stay separate and keep their order.
  if (kept.size() > kMaxSpirvParameters) {
    std::vector<uint32_t> values, members;
    for (size_t i = 0; i < kept.size(); ++i) {
      if (!packable[i]) {
        args.push_back(kept[i]);
        continue;
      }
      values.push_back(kept[i]);
      members.push_back(types[i]);
    }
    const uint32_t pack = id();
    Ins ins(::spv::OpCompositeConstruct);
    ins << parameter_pack_type(members) << pack;
    ins.ids(values);
    ins.to(out());
    args.push_back(pack);
    for (PointerRoute& ps : routes) ps.packed = true;
  } else {
    args = std::move(kept);
  }
  if (args.size() > kMaxSpirvParameters)
    fail("a call to '" + callee.name.value_or("") + "' passes " + std::to_string(args.size()) +
         " pointers, more than SPIR-V's " + std::to_string(kMaxSpirvParameters) + " parameters");
}

// The key lists the member type ids, so calls that pack the same types in the same order share one
// struct. Members 7, 7 and 12 give "pack.7.7.12".
uint32_t Writer::parameter_pack_type(const std::vector<uint32_t>& members) {
  std::string key = "pack";
  for (uint32_t m : members) key += "." + std::to_string(m);
  return cached_type(key, [&](uint32_t i) { struct_type(i, members, "a call's packed arguments"); });
}

// Writes a function call, with every pointer argument broken into a root and the indices leading
// from it. What is fixed goes into a PointerRoute, which selects the instance of the callee, and
// what varies goes into args. The result id is recorded so that later expressions can find it.
void Writer::call(const Statement& s) {
  const Function& callee = m_.functions[s.function];
  std::vector<uint32_t> args;
  PointerRoutes routes;
  for (size_t i = 0; i < s.arguments.size(); ++i) {
    const uint32_t a = expr(s.arguments[i]);
    if (i >= callee.arguments.size() || m_.types[callee.arguments[i].ty].inner.kind != TypeKind::Pointer) {
      args.push_back(a);
      continue;
    }
    // A pointer goes as its root and the indices from it, which the callee applies again.
    PointerRoute ps;
    uint32_t ptr = a;
    if (const auto* sp = split_pointer(s.arguments[i])) {
      if (!sp->tail.empty())
        fail(
            "a pointer to a dynamically indexed column of a uniform matrix cannot be passed to a function by this "
            "back end");
      ptr = sp->base;
      ps.split = sp->first;
    }
    FnState::Chain c = chain_of(ptr);
    // A global can be named inside the callee, so its number goes into the route and no argument
    // is passed. Any other root becomes a parameter, and its type goes into the route.
    auto g = global_of_id_.find(c.root);
    if (g != global_of_id_.end()) {
      ps.global = g->second;
    } else {
      auto rt = fs_->root_types.find(c.root);
      if (rt == fs_->root_types.end()) fail("a pointer argument whose variable this back end cannot find");
      ps.root_type = rt->second;
      args.push_back(c.root);
    }
    // consts and index_types stay the same length as the chain. For indices {constant id 40,
    // run-time id 52 of type 6} they become {40, 0} and {0, 6}, and only 52 is passed.
    for (size_t j = 0; j < c.indices.size(); ++j) {
      ps.consts.push_back(c.index_types[j] ? 0 : c.indices[j]);
      ps.index_types.push_back(c.index_types[j]);
      if (c.index_types[j]) args.push_back(c.indices[j]);
    }
    ps.type = c.indices.empty() ? 0 : c.type;
    routes.push_back(std::move(ps));
  }
  if (args.size() > kMaxSpirvParameters) keep_constant_indices(callee, routes, args);
  uint32_t ret = callee.result ? type_id(callee.result->ty) : void_type();
  uint32_t r = id();
  Ins c(::spv::OpFunctionCall);
  // The routes are moved away here, so anything that reads or alters them, such as
  // keep_constant_indices, has to come earlier.
  c << ret << r << instance_id(s.function.index(), std::move(routes));
  c.ids(args);
  c.to(out());
  if (s.result) fs_->exprs[s.result.index()] = r;
}

// Writes the three kinds of subgroup statement, asking only for the capability that the chosen
// operation needs on top of the basic one. Each branch must define r, which is recorded as the
// statement's result at the end.
void Writer::subgroup(const Statement& s) {
  need(valid::Subgroup, "subgroups");
  capability(::spv::CapabilityGroupNonUniform);
  uint32_t scope = constant_u32(::spv::ScopeSubgroup);
  uint32_t rt = type_of((*fs_->info)[s.result]);
  uint32_t r = id();
  if (s.kind == StmtKind::SubgroupBallot) {
    capability(::spv::CapabilityGroupNonUniformBallot);
    // A ballot without a predicate counts every active invocation.
    uint32_t pred = s.value ? expr(s.value) : constant_bool(true);
    Ins(::spv::OpGroupNonUniformBallot) << rt << r << scope << pred >> out();
  } else if (s.kind == StmtKind::SubgroupGather) {
    uint32_t v = expr(s.value);
    using G = GatherMode;
    if (operand_kind(s.compare) == 2) {
      // A lane, delta or mask the pipeline's values give is held to the const one's bounds.
      const bool relative = s.gather_mode == G::ShuffleDown || s.gather_mode == G::ShuffleUp;
      const char* fn = s.gather_mode == G::Shuffle      ? "subgroupShuffle"
                       : s.gather_mode == G::ShuffleXor ? "subgroupShuffleXor"
                       : s.gather_mode == G::ShuffleUp  ? "subgroupShuffleUp"
                       : relative                       ? "subgroupShuffleDown"
                                                        : nullptr;
      const char* what = s.gather_mode == G::ShuffleXor ? "mask" : relative ? "delta" : "source lane index";
      // fn is null for the broadcast and quad modes, which leaves lane empty and skips the check.
      const auto lane = fn ? known_operand(s.compare) : std::nullopt;
      if (lane && lane->size() == 1) {
        const std::string why = eval::lane_error(fn, what, (*lane)[0], 128, false);
        if (!why.empty()) {
          const std::string& name = fs_->ep ? fs_->ep->name : fs_->f->name ? *fs_->f->name : std::string("?");
          fail("an expression in '" + name + "' is invalid with the override " +
               overrides_->names_read_in(fs_->f->expressions, s.compare) + ": " + why);
        }
      }
    }
    switch (s.gather_mode) {
      case G::BroadcastFirst:
        capability(::spv::CapabilityGroupNonUniformBallot);
        Ins(::spv::OpGroupNonUniformBroadcastFirst) << rt << r << scope << v >> out();
        break;
      case G::Broadcast:
        capability(::spv::CapabilityGroupNonUniformBallot);
        Ins(::spv::OpGroupNonUniformBroadcast) << rt << r << scope << v << expr(s.compare) >> out();
        break;
      case G::Shuffle:
      case G::ShuffleXor:
        capability(::spv::CapabilityGroupNonUniformShuffle);
        Ins(s.gather_mode == G::Shuffle ? ::spv::OpGroupNonUniformShuffle : ::spv::OpGroupNonUniformShuffleXor)
                << rt << r << scope << v << expr(s.compare) >>
            out();
        break;
      case G::ShuffleDown:
      case G::ShuffleUp:
        capability(::spv::CapabilityGroupNonUniformShuffleRelative);
        Ins(s.gather_mode == G::ShuffleDown ? ::spv::OpGroupNonUniformShuffleDown : ::spv::OpGroupNonUniformShuffleUp)
                << rt << r << scope << v << expr(s.compare) >>
            out();
        break;
      case G::QuadBroadcast:
        capability(::spv::CapabilityGroupNonUniformQuad);
        Ins(::spv::OpGroupNonUniformQuadBroadcast) << rt << r << scope << v << expr(s.compare) >> out();
        break;
      case G::QuadSwapX:
      case G::QuadSwapY:
      case G::QuadSwapDiagonal: {
        capability(::spv::CapabilityGroupNonUniformQuad);
        // SPIR-V's direction operand: 0 swaps horizontally, 1 vertically and 2 diagonally.
        uint32_t dir = s.gather_mode == G::QuadSwapX ? 0 : s.gather_mode == G::QuadSwapY ? 1 : 2;
        Ins(::spv::OpGroupNonUniformQuadSwap) << rt << r << scope << v << constant_u32(dir) >> out();
        break;
      }
    }
  } else {
    uint32_t v = expr(s.value);
    const TypeInner& t = tin(s.value);
    // SPIR-V has separate opcodes for float, signed, unsigned and boolean operands, so the
    // operand's scalar kind decides between them below. Add and Mul need no signed variant, as
    // two's complement gives the same bits.
    bool fl = t.scalar.kind == ScalarKind::Float, si = t.scalar.kind == ScalarKind::Sint,
         bo = t.scalar.kind == ScalarKind::Bool;
    using O = SubgroupOperation;
    if (s.subgroup_op == O::All || s.subgroup_op == O::Any) {
      capability(::spv::CapabilityGroupNonUniformVote);
      Ins(s.subgroup_op == O::All ? ::spv::OpGroupNonUniformAll : ::spv::OpGroupNonUniformAny)
              << rt << r << scope << v >>
          out();
    } else {
      capability(::spv::CapabilityGroupNonUniformArithmetic);
      ::spv::Op op = ::spv::OpGroupNonUniformIAdd;
      switch (s.subgroup_op) {
        case O::Add: op = fl ? ::spv::OpGroupNonUniformFAdd : ::spv::OpGroupNonUniformIAdd; break;
        case O::Mul: op = fl ? ::spv::OpGroupNonUniformFMul : ::spv::OpGroupNonUniformIMul; break;
        case O::Min:
          op = fl ? ::spv::OpGroupNonUniformFMin : si ? ::spv::OpGroupNonUniformSMin : ::spv::OpGroupNonUniformUMin;
          break;
        case O::Max:
          op = fl ? ::spv::OpGroupNonUniformFMax : si ? ::spv::OpGroupNonUniformSMax : ::spv::OpGroupNonUniformUMax;
          break;
        case O::And: op = bo ? ::spv::OpGroupNonUniformLogicalAnd : ::spv::OpGroupNonUniformBitwiseAnd; break;
        case O::Or: op = bo ? ::spv::OpGroupNonUniformLogicalOr : ::spv::OpGroupNonUniformBitwiseOr; break;
        case O::Xor: op = bo ? ::spv::OpGroupNonUniformLogicalXor : ::spv::OpGroupNonUniformBitwiseXor; break;
        default: break;
      }
      ::spv::GroupOperation g = s.collective == CollectiveOperation::Reduce ? ::spv::GroupOperationReduce
                                : s.collective == CollectiveOperation::InclusiveScan
                                    ? ::spv::GroupOperationInclusiveScan
                                    : ::spv::GroupOperationExclusiveScan;
      Ins(op) << rt << r << scope << g << v >> out();
    }
  }
  fs_->exprs[s.result.index()] = r;
}

// Writes a read-modify-write on an atomic variable with relaxed semantics. The instruction is
// written even when the statement has no result, because the memory change is what counts.
void Writer::atomic(const Statement& s) {
  uint32_t p = expr(s.pointer);
  const TypeInner& pt = inner_of((*fs_->info)[s.pointer]);
  Scalar sc = m_.types[pt.base].inner.scalar;
  if (sc.width == 8) capability(::spv::CapabilityInt64Atomics);
  uint32_t ty = scalar_type(sc);
  uint32_t scope = constant_u32(atomic_scope(pt.space));
  uint32_t sem = constant_u32(0);
  uint32_t v = expr(s.value);
  uint32_t r = id();
  bool sint = sc.kind == ScalarKind::Sint;
  ::spv::Op op = ::spv::OpAtomicIAdd;
  switch (s.atomic) {
    case AtomicFunction::Add: op = ::spv::OpAtomicIAdd; break;
    case AtomicFunction::Subtract: op = ::spv::OpAtomicISub; break;
    case AtomicFunction::And: op = ::spv::OpAtomicAnd; break;
    case AtomicFunction::ExclusiveOr: op = ::spv::OpAtomicXor; break;
    case AtomicFunction::InclusiveOr: op = ::spv::OpAtomicOr; break;
    case AtomicFunction::Min: op = sint ? ::spv::OpAtomicSMin : ::spv::OpAtomicUMin; break;
    case AtomicFunction::Max: op = sint ? ::spv::OpAtomicSMax : ::spv::OpAtomicUMax; break;
    case AtomicFunction::Exchange: op = ::spv::OpAtomicExchange; break;
    case AtomicFunction::CompareExchange: {
      uint32_t cmp = expr(s.compare);
      // The new value comes before the comparator in this instruction's operands. r receives the
      // old value, so the exchange took place exactly when r equals cmp, and the result struct is
      // built from the old value and that test.
      Ins(::spv::OpAtomicCompareExchange) << ty << r << p << scope << sem << sem << v << cmp >> out();
      uint32_t eq = id();
      Ins(::spv::OpIEqual) << boolean() << eq << r << cmp >> out();
      if (s.result) {
        uint32_t res = id();
        Ins(::spv::OpCompositeConstruct) << type_of((*fs_->info)[s.result]) << res << r << eq >> out();
        fs_->exprs[s.result.index()] = res;
      }
      return;
    }
  }
  Ins(op) << ty << r << p << scope << sem << v >> out();
  if (s.result) fs_->exprs[s.result.index()] = r;
}

}  // namespace shader::back::spv::detail
