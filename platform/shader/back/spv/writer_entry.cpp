// SPIR-V writer: entry points and their interface variables.
#include "shader/back/spv/writer_internal.hpp"

#include <algorithm>

namespace shader::back::spv::detail {

namespace {

::spv::BuiltIn builtin_of(BuiltIn b, ShaderStage stage, bool input) {
  switch (b) {
    case BuiltIn::Position:
      // One IR built-in stands for two in SPIR-V: a fragment shader reads its position from
      // FragCoord, while other uses, such as the vertex output, mean Position.
      return stage == ShaderStage::Fragment && input ? ::spv::BuiltInFragCoord : ::spv::BuiltInPosition;
    case BuiltIn::ViewIndex: return ::spv::BuiltInViewIndex;
    case BuiltIn::BaseInstance: return ::spv::BuiltInBaseInstance;
    case BuiltIn::BaseVertex: return ::spv::BuiltInBaseVertex;
    case BuiltIn::ClipDistance: return ::spv::BuiltInClipDistance;
    case BuiltIn::CullDistance: return ::spv::BuiltInCullDistance;
    case BuiltIn::InstanceIndex: return ::spv::BuiltInInstanceIndex;
    case BuiltIn::PointSize: return ::spv::BuiltInPointSize;
    case BuiltIn::VertexIndex: return ::spv::BuiltInVertexIndex;
    case BuiltIn::DrawID: return ::spv::BuiltInDrawIndex;
    case BuiltIn::FragDepth: return ::spv::BuiltInFragDepth;
    case BuiltIn::PointCoord: return ::spv::BuiltInPointCoord;
    case BuiltIn::FrontFacing: return ::spv::BuiltInFrontFacing;
    case BuiltIn::PrimitiveIndex: return ::spv::BuiltInPrimitiveId;
    case BuiltIn::SampleIndex: return ::spv::BuiltInSampleId;
    case BuiltIn::SampleMask: return ::spv::BuiltInSampleMask;
    case BuiltIn::GlobalInvocationId: return ::spv::BuiltInGlobalInvocationId;
    case BuiltIn::LocalInvocationId: return ::spv::BuiltInLocalInvocationId;
    case BuiltIn::LocalInvocationIndex: return ::spv::BuiltInLocalInvocationIndex;
    case BuiltIn::WorkGroupId: return ::spv::BuiltInWorkgroupId;
    case BuiltIn::WorkGroupSize: return ::spv::BuiltInWorkgroupSize;
    case BuiltIn::NumWorkGroups: return ::spv::BuiltInNumWorkgroups;
    case BuiltIn::NumSubgroups: return ::spv::BuiltInNumSubgroups;
    case BuiltIn::SubgroupId: return ::spv::BuiltInSubgroupId;
    case BuiltIn::SubgroupSize: return ::spv::BuiltInSubgroupSize;
    case BuiltIn::SubgroupInvocationId: return ::spv::BuiltInSubgroupLocalInvocationId;
  }
  // Reached only for a value outside the cases above; it keeps the function returning something on
  // every path.
  return ::spv::BuiltInPosition;
}

}  // namespace

// Declares an input or output at module scope and adds it to interface_, the list that
// write_entry() puts into OpEntryPoint. A variable made in another way would be missing there. It
// counts against the module-scope limit like a global.
uint32_t Writer::interface_var(::spv::StorageClass sc, uint32_t ty, const std::optional<std::string>& n) {
  uint32_t v = id();
  count_variable(false);
  Ins(::spv::OpVariable) << pointer_type(sc, ty) << v << sc >> globals_;
  name(v, n);
  interface_.push_back(v);
  return v;
}

uint32_t Writer::binding_var(const Binding& b, uint32_t t, const TypeInner& ti, bool input,
                             const std::optional<std::string>& n) {
  ShaderStage stage = fs_->ep->stage;
  if (b.kind == Binding::Kind::BuiltIn) {
    ::spv::BuiltIn bi = builtin_of(b.built_in, stage, input);
    if (input) {
      auto it = builtin_inputs_.find(bi);
      // A built-in input is declared once per entry point. If the shader reads the local
      // invocation index and the workgroup zeroing needs it too, both get this variable, already
      // decorated and with its capabilities declared.
      if (it != builtin_inputs_.end()) return it->second;
    }
    // The shader sees the mask as a plain u32, but SPIR-V defines it as an array, so the variable
    // takes an array type.
    if (b.built_in == BuiltIn::SampleMask) t = sample_mask_type();
    uint32_t v = interface_var(input ? ::spv::StorageClassInput : ::spv::StorageClassOutput, t, n);
    decorate(v, ::spv::DecorationBuiltIn, {uint32_t(bi)});
    if (b.invariant) decorate(v, ::spv::DecorationInvariant);
    // Outputs are remembered by id because write_outputs() sees only the variable and must know to
    // store into element 0. Inputs are handled in load_input(), which still has the binding.
    if (b.built_in == BuiltIn::SampleMask && !input) sample_mask_vars_.insert(v);
    // Vulkan wants every integer fragment input flat, built-ins included.
    if (input && stage == ShaderStage::Fragment &&
        (b.built_in == BuiltIn::SampleIndex || b.built_in == BuiltIn::PrimitiveIndex ||
         b.built_in == BuiltIn::ViewIndex || b.built_in == BuiltIn::SubgroupSize ||
         b.built_in == BuiltIn::SubgroupInvocationId))
      decorate(v, ::spv::DecorationFlat);
    // Where a built-in has a validator bit, need() checks it first and refuses the module if the
    // options leave it out. Only then is the SPIR-V capability declared.
    switch (b.built_in) {
      case BuiltIn::SampleIndex:
        need(valid::MultisampledShading, "sample_index");
        capability(::spv::CapabilitySampleRateShading);
        break;
      case BuiltIn::PrimitiveIndex:
        need(valid::PrimitiveIndex, "primitive_index");
        // SPIR-V offers PrimitiveId only with a capability such as Geometry, even when just a
        // fragment shader reads it.
        capability(::spv::CapabilityGeometry);
        break;
      case BuiltIn::ClipDistance:
        need(valid::ClipDistance, "clip_distances");
        capability(::spv::CapabilityClipDistance);
        break;
      case BuiltIn::CullDistance:
        need(valid::CullDistance, "cull_distance");
        capability(::spv::CapabilityCullDistance);
        break;
      case BuiltIn::ViewIndex:
        need(valid::Multiview, "view_index");
        capability(::spv::CapabilityMultiView);
        break;
      case BuiltIn::DrawID: capability(::spv::CapabilityDrawParameters); break;
      case BuiltIn::BaseInstance:
      case BuiltIn::BaseVertex: capability(::spv::CapabilityDrawParameters); break;
      case BuiltIn::FragDepth:
        // A shader that writes FragDepth must declare DepthReplacing on its entry point. The id
        // comes from fn_ep_id_, so write_entry() has to set that before it writes the function.
        Ins(::spv::OpExecutionMode) << fn_ep_id_ << ::spv::ExecutionModeDepthReplacing >> mode_words_;
        break;
      case BuiltIn::NumSubgroups:
      case BuiltIn::SubgroupId:
      case BuiltIn::SubgroupSize:
      case BuiltIn::SubgroupInvocationId:
        need(valid::Subgroup, "subgroups");
        capability(::spv::CapabilityGroupNonUniform);
        break;
      default: break;
    }
    if (input) builtin_inputs_[bi] = v;
    return v;
  }
  uint32_t v = interface_var(input ? ::spv::StorageClassInput : ::spv::StorageClassOutput, t, n);
  decorate(v, ::spv::DecorationLocation, {b.location});
  // Dual-source outputs share one location and differ only in Index, for example location 0 with
  // index 0 and location 0 with index 1.
  if (b.blend_src) {
    need(valid::DualSourceBlending, "dual-source blending");
    decorate(v, ::spv::DecorationIndex, {*b.blend_src});
  }
  // Only values passing from the vertex to the fragment stage are interpolated, so vertex inputs
  // and fragment outputs get none of these decorations.
  bool interpolated = (stage == ShaderStage::Fragment && input) || (stage == ShaderStage::Vertex && !input);
  if (interpolated) {
    // Integers cannot be interpolated, and Vulkan demands Flat on integer fragment inputs, so they
    // become flat whatever the binding says. Perspective interpolation is the default and needs no
    // decoration.
    bool integer = ti.scalar.kind != ScalarKind::Float;
    if (b.interpolation == Interpolation::Flat || integer)
      decorate(v, ::spv::DecorationFlat);
    else if (b.interpolation == Interpolation::Linear)
      decorate(v, ::spv::DecorationNoPerspective);
    // Centroid and Sample choose where a value is interpolated, which has no meaning for a flat
    // one.
    if (b.interpolation != Interpolation::Flat && !integer) {
      if (b.sampling == Sampling::Centroid) decorate(v, ::spv::DecorationCentroid);
      if (b.sampling == Sampling::Sample) {
        need(valid::MultisampledShading, "per-sample interpolation");
        capability(::spv::CapabilitySampleRateShading);
        decorate(v, ::spv::DecorationSample);
      }
    }
  }
  return v;
}

uint32_t Writer::sample_mask_type() {
  // The element type and the length are fetched before the array type is written, so that their
  // definitions precede it in globals_. The array has one element, enough for the 32 mask bits the
  // shader sees.
  uint32_t e = u32();
  uint32_t n = constant_u32(1);
  return cached_type("samplemask", [&](uint32_t i) { Ins(::spv::OpTypeArray) << i << e << n >> globals_; });
}

// Declares or reuses the input variable and loads it into the body, returning the id of the loaded
// value. For the sample mask it steps to element 0 first, so the result is a u32 and not an array.
uint32_t Writer::load_input(const Binding& b, TypeH ty, const std::optional<std::string>& n) {
  uint32_t v = binding_var(b, ty, true, n);
  uint32_t r = id();
  if (b.kind == Binding::Kind::BuiltIn && b.built_in == BuiltIn::SampleMask) {
    uint32_t p = id();
    Ins(::spv::OpAccessChain) << pointer_type(::spv::StorageClassInput, u32()) << p << v << constant_u32(0) >>
        fs_->body;
    Ins(::spv::OpLoad) << u32() << r << p >> fs_->body;
    return r;
  }
  Ins(::spv::OpLoad) << type_id(ty) << r << v >> fs_->body;
  return r;
}

// Turns interface variables into the arguments the body expects and declares the outputs its
// result goes to. It runs before the body is written, because each return statement needs the
// output list, and fs_->args must have one entry per argument in order.
void Writer::entry_prologue(const EntryPoint& ep) {
  const Function& f = ep.function;
  for (const auto& a : f.arguments) {
    if (a.binding) {
      fs_->args.push_back(load_input(*a.binding, a.ty, a.name));
      continue;
    }
    const TypeInner& t = m_.types[a.ty].inner;
    if (t.kind != TypeKind::Struct) fail("an entry point argument has no binding");
    // A struct argument has no variable of its own. Its members are loaded one at a time, in
    // declaration order, and put together into one value, as OpCompositeConstruct wants them.
    std::vector<uint32_t> parts;
    for (const auto& mb : t.members) {
      if (!mb.binding) fail("an entry point argument member has no binding");
      parts.push_back(load_input(*mb.binding, mb.ty, mb.name));
    }
    uint32_t r = id();
    Ins c(::spv::OpCompositeConstruct);
    c << type_id(a.ty) << r;
    c.ids(parts);
    c.to(fs_->body);
    fs_->args.push_back(r);
  }
  if (f.result) {
    const TypeInner& t = m_.types[f.result->ty].inner;
    if (f.result->binding) {
      // The -1 says that the whole result goes to this variable; a struct result records the
      // member number instead. output_types runs in step with outputs and gives the type to
      // extract.
      fs_->outputs.push_back({binding_var(*f.result->binding, f.result->ty, false, std::nullopt), -1});
      fs_->output_types.push_back(type_id(f.result->ty));
    } else if (t.kind == TypeKind::Struct) {
      for (uint32_t k = 0; k < t.members.size(); ++k) {
        const auto& mb = t.members[k];
        if (!mb.binding) fail("an entry point result member has no binding");
        fs_->outputs.push_back({binding_var(*mb.binding, mb.ty, false, mb.name), int(k)});
        fs_->output_types.push_back(type_id(mb.ty));
        if (mb.binding->kind == Binding::Kind::BuiltIn && mb.binding->built_in == BuiltIn::SampleMask)
          fs_->sample_mask_output = true;
      }
    } else {
      fail("an entry point result has no binding");
    }
  }
}

void Writer::write_outputs(uint32_t value) {
  if (!value) return;  // a body that ends without returning its value leaves the outputs alone
  // Spreads one returned value over the output variables. A struct with a position and a colour
  // leads to two extracts, of members 0 and 1, and two stores.
  for (size_t i = 0; i < fs_->outputs.size(); ++i) {
    auto [var, member] = fs_->outputs[i];
    uint32_t v = value;
    if (member >= 0) {
      v = id();
      Ins(::spv::OpCompositeExtract) << fs_->output_types[i] << v << value << uint32_t(member) >> fs_->body;
    }
    // The mask variable is an array while the value is a u32, so the store goes through a pointer
    // to element 0. Storing to the variable directly would not match its type.
    if (sample_mask_vars_.count(var)) {
      uint32_t p = id();
      Ins(::spv::OpAccessChain) << pointer_type(::spv::StorageClassOutput, u32()) << p << var << constant_u32(0) >>
          fs_->body;
      Ins(::spv::OpStore) << p << v >> fs_->body;
      continue;
    }
    Ins(::spv::OpStore) << var << v >> fs_->body;
  }
}

// Tells whether a type is an array or a struct with one somewhere inside. zero_pieces() uses it to
// decide where splitting can stop.
bool Writer::holds_array(TypeH h) {
  const TypeInner& t = m_.types[h].inner;
  if (t.kind == TypeKind::Array) return true;
  if (t.kind != TypeKind::Struct) return false;
  for (const auto& mb : t.members)
    if (holds_array(mb.ty)) return true;
  return false;
}

// Splits a type into pieces without arrays, each with the path that leads to it. A step of 0 or
// more is a struct member; -1 is an array level, whose length is in counts at the same depth. A
// struct {u32, array of 8 vec4} gives path {0} with no counts, and path {1, -1} with counts {8}.
void Writer::zero_pieces(TypeH h, std::vector<int64_t>& path, std::vector<uint32_t>& counts,
                         std::vector<ZeroPiece>& out) {
  const TypeInner& t = m_.types[h].inner;
  // This test comes first: past it a type is either a struct or an array, and the code at the end
  // relies on that. A struct without arrays stays one piece and is cleared by one store.
  if (!holds_array(h)) {
    out.push_back({path, counts, h});
    return;
  }
  if (t.kind == TypeKind::Struct) {
    for (size_t k = 0; k < t.members.size(); ++k) {
      path.push_back(int64_t(k));
      zero_pieces(t.members[k].ty, path, counts, out);
      // path and counts are working buffers shared by the whole recursion, so each push is undone
      // on the way back. The pieces hold copies.
      path.pop_back();
    }
    return;
  }
  path.push_back(-1);
  counts.push_back(array_count(t));
  zero_pieces(t.base, path, counts, out);
  counts.pop_back();
  path.pop_back();
}

// Invocation 0 stores whatever holds no array; arrays are shared out, element by element, in
// loops strided by the workgroup's size: one store of a whole large array compiles in time
// that grows as the square of its size.
void Writer::zero_workgroup_memory(const valid::FunctionInfo& fi) {
  std::vector<size_t> wg;
  for (size_t g = 0; g < m_.global_variables.size(); ++g)
    if (global_used_[g] && fi.global_uses[g] && m_.global_variables.items()[g].space == AddressSpace::WorkGroup)
      wg.push_back(g);
  // Leaving here keeps an entry point that uses no workgroup memory free of the extra input
  // variable and the barrier.
  if (wg.empty()) return;
  Binding b;
  b.kind = Binding::Kind::BuiltIn;
  b.built_in = BuiltIn::LocalInvocationIndex;
  uint32_t var = binding_var(b, u32(), TypeInner::make_scalar(Scalar::u32()), true, std::nullopt);
  uint32_t idx = id();
  Ins(::spv::OpLoad) << u32() << idx << var >> out();
  // A size of 8 by 8 by 1 gives 64 invocations. The product is taken in 64 bits so that three
  // large dimensions do not overflow it.
  uint64_t invocations = 1;
  for (uint32_t k = 0; k < 3; ++k) invocations *= workgroup_dimension(*fs_->ep, k);
  struct Piece {
    size_t global;
    ZeroPiece z;
  };
  std::vector<Piece> single, shared;
  for (size_t g : wg) {
    std::vector<ZeroPiece> pieces;
    std::vector<int64_t> path;
    std::vector<uint32_t> counts;
    zero_pieces(m_.global_variables.items()[g].ty, path, counts, pieces);
    // No counts means no array on the path, so one invocation can clear the piece alone.
    for (ZeroPiece& z : pieces) (z.counts.empty() ? single : shared).push_back({g, std::move(z)});
  }
  // The address of a piece, its arrays indexed by the flat element index `flat`.
  auto address = [&](const Piece& p, uint32_t flat) {
    const uint32_t leaf = type_id(p.z.leaf);
    // An empty path means that the variable as a whole holds no array, so the variable is already
    // the address.
    if (p.z.path.empty()) return global_ids_[p.global];
    std::vector<uint32_t> indices;
    uint64_t inner = 1;
    for (uint32_t c : p.z.counts) inner *= c;
    size_t level = 0;
    for (int64_t step : p.z.path) {
      if (step >= 0) {
        indices.push_back(constant_u32(uint32_t(step)));
        continue;
      }
      const uint32_t count = p.z.counts[level++];
      // inner becomes the number of elements below this array level. With counts {3, 4} and flat
      // index 7, the outer index is 7 / 4 = 1 and the inner one 7 % 4 = 3, and 1 * 4 + 3 is 7
      // again. The outermost level needs no remainder, because the flat index is below the total.
      inner /= count;
      uint32_t i = flat;
      if (inner > 1) i = op2(::spv::OpUDiv, u32(), i, constant_u32(uint32_t(inner)));
      if (level > 1) i = op2(::spv::OpUMod, u32(), i, constant_u32(count));
      indices.push_back(i);
    }
    uint32_t r = id();
    Ins ins(::spv::OpAccessChain);
    ins << pointer_type(::spv::StorageClassWorkgroup, leaf) << r << global_ids_[p.global];
    ins.ids(indices);
    ins.to(out());
    return r;
  };
  auto store_null = [&](const Piece& p, uint32_t flat) {
    const uint32_t ptr = address(p, flat);
    Ins(::spv::OpStore) << ptr << constant_null(type_id(p.z.leaf)) >> out();
  };
  // Runs `body` when `cond` holds; the block after it is the merge.
  auto guarded = [&](uint32_t cond, auto&& body) {
    uint32_t then_l = id(), merge_l = id();
    // The merge instruction must stand directly before the branch, so nothing may be written
    // between the two. The merge label is returned because the next loop's phi has to name the
    // block it is entered from.
    Ins(::spv::OpSelectionMerge) << merge_l << ::spv::SelectionControlMaskNone >> out();
    Ins(::spv::OpBranchConditional) << cond << then_l << merge_l >> out();
    place_label(then_l);
    body();
    branch(merge_l);
    place_label(merge_l);
    return merge_l;
  };
  // OpPhi names its predecessor blocks by label. Opening a new block here gives a known label,
  // whatever block the prologue ended in.
  uint32_t from = id();  // the block the next loop is entered from
  branch(from);
  place_label(from);
  if (!single.empty()) {
    uint32_t first = op2(::spv::OpIEqual, boolean(), idx, constant_u32(0));
    from = guarded(first, [&] {
      for (const Piece& p : single) store_null(p, 0);
    });
  }
  for (const Piece& p : shared) {
    // The product is taken in 64 bits and checked, because the flat index in the shader is a u32.
    uint64_t total = 1;
    for (uint32_t c : p.z.counts) total *= c;
    if (total > UINT32_MAX)
      fail("the workgroup variable '" + m_.global_variables.items()[p.global].name.value_or("") +
           "' has more elements than a u32 counts");
    // With enough invocations no loop is needed: for 40 elements and 64 invocations, 0 to 39 store
    // one element each and the others skip the block.
    if (total <= invocations) {
      const uint32_t some = op2(::spv::OpULessThan, boolean(), idx, constant_u32(uint32_t(total)));
      from = guarded(some, [&] { store_null(p, idx); });
      continue;
    }
    // Each invocation starts at its own index and steps by the number of invocations. With 100
    // elements and 64 invocations, number 5 clears 5 and 69 and stops at 133, while number 40
    // clears only 40. No element is stored twice.
    uint32_t header = id(), body_l = id(), cont = id(), merge = id(), i = id(), next = id();
    branch(header);
    place_label(header);
    // The index is the invocation's own on entry and next after a round. next is defined only in
    // the continue block, which a phi may refer to ahead of time.
    Ins(::spv::OpPhi) << u32() << i << idx << from << next << cont >> out();
    const uint32_t more = op2(::spv::OpULessThan, boolean(), i, constant_u32(uint32_t(total)));
    Ins(::spv::OpLoopMerge) << merge << cont << ::spv::LoopControlMaskNone >> out();
    Ins(::spv::OpBranchConditional) << more << body_l << merge >> out();
    place_label(body_l);
    store_null(p, i);
    branch(cont);
    place_label(cont);
    Ins(::spv::OpIAdd) << u32() << next << i << constant_u32(uint32_t(invocations)) >> out();
    branch(header);
    place_label(merge);
    // The code after the loop runs in its merge block, so the next piece's phi must name that
    // block as its predecessor.
    from = merge;
  }
  // The stores are shared out, so an invocation could otherwise read an element that another has
  // not cleared yet. All wait here before the shader's own body starts.
  barrier(BarrierWorkGroup);
}

void Writer::write_entry(const EntryPoint& ep, const valid::FunctionInfo& fi) {
  // Both are cleared together for each entry point. A built-in input left in the cache would be
  // reused without being added to the new interface list.
  interface_.clear();
  builtin_inputs_.clear();
  uint32_t fid = id();
  // Set before the function is written, because binding_var() attaches an execution mode to this
  // id while the prologue runs.
  fn_ep_id_ = fid;
  switch (ep.stage) {
    case ShaderStage::Fragment:
      // Vulkan requires the upper-left origin for each fragment entry point.
      Ins(::spv::OpExecutionMode) << fid << ::spv::ExecutionModeOriginUpperLeft >> mode_words_;
      if (ep.early_depth_test) {
        need(valid::EarlyDepthTest, "early depth test");
        using C = EarlyDepthTest::Conservative;
        // Force runs the depth test before the shader. The other values are promises about the
        // depth the shader writes: GreaterEqual, for instance, says that it never goes below the
        // fragment's own depth.
        switch (ep.early_depth_test->conservative) {
          case C::Force:
            Ins(::spv::OpExecutionMode) << fid << ::spv::ExecutionModeEarlyFragmentTests >> mode_words_;
            break;
          case C::GreaterEqual:
            Ins(::spv::OpExecutionMode) << fid << ::spv::ExecutionModeDepthGreater >> mode_words_;
            break;
          case C::LessEqual: Ins(::spv::OpExecutionMode) << fid << ::spv::ExecutionModeDepthLess >> mode_words_; break;
          case C::Unchanged:
            Ins(::spv::OpExecutionMode) << fid << ::spv::ExecutionModeDepthUnchanged >> mode_words_;
            break;
        }
      }
      break;
    case ShaderStage::Compute:
      Ins(::spv::OpExecutionMode) << fid << ::spv::ExecutionModeLocalSize << workgroup_dimension(ep, 0)
                                  << workgroup_dimension(ep, 1) << workgroup_dimension(ep, 2) >>
          mode_words_;
      break;
    default: break;
  }
  write_function(ep.function, fi, &ep, fid);
  ::spv::ExecutionModel model = ep.stage == ShaderStage::Vertex     ? ::spv::ExecutionModelVertex
                                : ep.stage == ShaderStage::Fragment ? ::spv::ExecutionModelFragment
                                                                    : ::spv::ExecutionModelGLCompute;
  // Written after the body, since interface_ is complete only then. run() still places these words
  // ahead of the functions, as SPIR-V requires. A stage that is neither vertex nor fragment has
  // been given the compute model.
  Ins ins(::spv::OpEntryPoint);
  ins << model << fid;
  ins.str(ep.name);
  ins.ids(interface_);
  ins.to(entry_words_);
}

}  // namespace shader::back::spv::detail
