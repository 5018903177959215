// Validation: entry points and their IO interfaces.
#include <unordered_map>
#include <unordered_set>

#include "shader/valid/validator_internal.hpp"

namespace shader::valid::detail {

// Checks what an entry point exposes to the pipeline: workgroup size, inputs, outputs and the
// resources it reaches. check_entry_point takes the FunctionInfo that run has already filled, and
// passes the arguments and the result to io, which records locations and built-ins in lists kept
// apart for each direction. The resource checks then go by global_uses, which includes uses made
// in called functions, so a variable touched only by a helper counts as well. The vertex storage
// rules and the binding collisions come last.
void Validator::check_entry_point(const EntryPoint& ep, const FunctionInfo& fi) {
  const Function& f = ep.function;
  if (ep.stage == ShaderStage::Compute) {
    for (uint32_t k = 0; k < 3; ++k) {
      const ExprH o = ep.workgroup_size_overrides[k];
      if (o && !m_.global_expressions.contains(o)) fail("Workgroup size expression handle is out of range", {});
      // A literal zero is accepted only where an override expression supplies the size: {8, 0, 1}
      // fails unless the second dimension has one.
      if (ep.workgroup_size[k] == 0 && !o) fail("Workgroup size must be at least 1 in every dimension", {});
    }
    if (f.result) fail("Compute entry points cannot return a value", {});
  } else if (ep.workgroup_size[0] || ep.workgroup_size[1] || ep.workgroup_size[2]) {
    if (!(ep.workgroup_size[0] == 0 && ep.workgroup_size[1] == 0 && ep.workgroup_size[2] == 0))
      fail("Only compute entry points have a workgroup size", {});
  }
  if (ep.early_depth_test) {
    if (ep.stage != ShaderStage::Fragment) fail("Early depth test applies to fragment shaders only", {});
    if (!(caps_ & EarlyDepthTest)) fail("Capability EARLY_DEPTH_TEST is required", {});
  }
  // Inputs and outputs have separate sets, so location 0 may be used once on each side, while all
  // arguments share one set and may not repeat a location between them.
  std::unordered_set<uint32_t> in_locations, out_locations;
  std::vector<BuiltIn> in_builtins, out_builtins;
  bool has_position = false;
  for (const auto& a : f.arguments)
    io(ep.stage, true, a.ty, a.binding, in_locations, in_builtins, has_position, a.name.value_or(""));
  if (f.result)
    io(ep.stage, false, f.result->ty, f.result->binding, out_locations, out_builtins, has_position, "result");
  // The result has a binding of its own only when it is not an unbound struct; io checks the
  // @blend_src of struct members one by one.
  if (f.result && f.result->binding && f.result->binding->blend_src)
    fail("@blend_src applies to members of a fragment output struct, not to the result itself", {});
  if (ep.stage == ShaderStage::Vertex) {
    bool pos = false;
    // io has already flattened struct members into this list, so the position may be the result
    // itself or a member of it. With no result the list is empty and the check fails.
    for (BuiltIn b : out_builtins) pos = pos || b == BuiltIn::Position;
    if (!pos) fail("The vertex shader must return @builtin(position)", {});
  }
  // Resources used by the entry point need bindings even when validation of bindings is
  // otherwise relaxed; a global workgroup variable is only allowed in compute shaders.
  for (size_t g = 0; g < fi.global_uses.size(); ++g) {
    if (!fi.global_uses[g]) continue;
    const GlobalVariable& gv = m_.global_variables.items()[g];
    if (gv.space == AddressSpace::WorkGroup && ep.stage != ShaderStage::Compute)
      fail("Workgroup variable '" + gv.name.value_or("") + "' is used by a " + std::string(stage_name(ep.stage)) +
               " shader",
           {});
    // Variables in other address spaces, such as workgroup ones, need no binding. A resource that
    // is declared but not used has already been skipped above.
    if ((gv.space == AddressSpace::Uniform || gv.space == AddressSpace::Storage || gv.space == AddressSpace::Handle) &&
        !gv.binding)
      fail("Resource '" + gv.name.value_or("") + "' is used without a binding", {});
  }
  if (ep.stage == ShaderStage::Vertex) check_vertex_resources(ep, fi);
  check_binding_collisions(ep, fi);
  if (fi.needs_uniformity && ep.stage == ShaderStage::Vertex) {
  }
}

// The test is on the access a resource is declared with, not on what the shader does to it, so
// merely reading a read_write buffer, even in a called function, is refused.
void Validator::check_vertex_resources(const EntryPoint& ep, const FunctionInfo& fi) {
  // The vertex stage may run more than once per vertex, or not at all, so it gets no
  // writable storage: any use of such a resource is refused, not only its writes.
  for (size_t g = 0; g < fi.global_uses.size(); ++g) {
    if (!fi.global_uses[g]) continue;
    const GlobalVariable& gv = m_.global_variables.items()[g];
    const std::string name = gv.name.value_or("");
    if (gv.space == AddressSpace::Storage && (gv.access & StorageAccess::Store))
      fail("The vertex entry point '" + ep.name + "' uses the read_write storage buffer '" + name +
               "'; vertex shaders may only use read-only storage buffers",
           m_.global_variables.span(m_.global_variables.handle_at(g)));
    const TypeInner* t = &ti(gv.ty);
    // A binding array is judged by its element type, so an array of writable storage textures is
    // refused like a single one.
    if (t->kind == TypeKind::BindingArray) t = &ti(t->base);
    if (t->kind == TypeKind::Image && t->image_class.kind == ImageClassKind::Storage &&
        (t->image_class.access & StorageAccess::Store))
      fail("The vertex entry point '" + ep.name + "' uses the storage texture '" + name + "' with " +
               ((t->image_class.access & StorageAccess::Load) ? "read_write" : "write") +
               " access; vertex shaders may only use read-only storage textures",
           m_.global_variables.span(m_.global_variables.handle_at(g)));
  }
}

// Compares only globals that this entry point uses and that have a binding; a slot shared with a
// global used by another entry point alone is no collision.
void Validator::check_binding_collisions(const EntryPoint& ep, const FunctionInfo& fi) {
  // Two resources in one slot are fine in a module, not in the interface of one entry point.
  std::unordered_map<uint64_t, size_t> seen;  // (group, binding) to the first global in it
  for (size_t g = 0; g < fi.global_uses.size(); ++g) {
    const GlobalVariable& gv = m_.global_variables.items()[g];
    if (!fi.global_uses[g] || !gv.binding) continue;
    // The group fills the upper 32 bits and the binding the lower, so group 0 binding 1 (key 1)
    // and group 1 binding 0 (key 4294967296) stay distinct. The group is widened before the shift,
    // as a 32-bit value cannot be shifted by 32.
    auto [it, fresh] = seen.try_emplace(uint64_t(gv.binding->group) << 32 | gv.binding->binding, g);
    if (!fresh) {
      // try_emplace keeps the existing entry, so the message names the first global in the slot,
      // and the span is that of the later one.
      const GlobalVariable& other = m_.global_variables.items()[it->second];
      fail("The entry point '" + ep.name + "' uses both '" + other.name.value_or("") + "' and '" +
               gv.name.value_or("") + "', which share @group(" + std::to_string(gv.binding->group) + ") @binding(" +
               std::to_string(gv.binding->binding) + "); the resources of one entry point need distinct bindings",
           m_.global_variables.span(m_.global_variables.handle_at(g)));
    }
  }
}

// Handles one argument, result or struct member. `locs` and `builtins` carry over between calls
// for the same direction, which is how duplicates across several arguments or members are found;
// `what` is used only in messages.
void Validator::io(ShaderStage stage, bool input, TypeH ty, const std::optional<Binding>& binding,
                   std::unordered_set<uint32_t>& locs, std::vector<BuiltIn>& builtins, bool& has_pos,
                   const std::string& what) {
  const TypeInner& t = ti(ty);
  if (!binding) {
    if (t.kind != TypeKind::Struct)
      fail("Entry point " + std::string(input ? "argument" : "result") + " '" + what + "' needs a binding", {});
    for (const auto& mem : t.members) {
      // Because each member must have its own binding, the recursion goes one level deep: a nested
      // struct without a binding stops here.
      if (!mem.binding) fail("Struct member '" + mem.name.value_or("") + "' of entry point IO needs a binding", {});
      io(stage, input, mem.ty, mem.binding, locs, builtins, has_pos, mem.name.value_or(""));
    }
    return;
  }
  const Binding& b = *binding;
  if (b.kind == Binding::Kind::Location) {
    if (stage == ShaderStage::Compute) fail("Compute shaders have no user-defined IO", {});
    {
      Scalar s = t.scalar;
      if ((t.kind != TypeKind::Scalar && t.kind != TypeKind::Vector) || s.kind == ScalarKind::Bool)
        fail("Location " + std::to_string(b.location) + " ('" + what + "') must be a numeric scalar or vector", {});
      // Whichever side of the pipeline it is on: an integer is never interpolated.
      if (s.kind != ScalarKind::Float && b.interpolation && *b.interpolation != Interpolation::Flat)
        fail("Integer IO '" + what + "' must use flat interpolation", {});
      const bool flat = b.interpolation && *b.interpolation == Interpolation::Flat;
      const bool flat_sampling = b.sampling && (*b.sampling == Sampling::First || *b.sampling == Sampling::Either);
      // An absent interpolation counts as not flat. So flat with 'first' or with no sampling
      // passes, flat with any other sampling fails here, and 'either' without an explicit flat
      // fails in the next check.
      if (flat && b.sampling && !flat_sampling)
        fail("Flat IO '" + what + "' takes the sampling 'first' or 'either', no other", {});
      if (!flat && flat_sampling)
        fail("IO '" + what + "' uses the sampling 'first' or 'either', which belong to flat interpolation only", {});
    }
    if (b.blend_src && !(stage == ShaderStage::Fragment && !input))
      fail("@blend_src on '" + what + "': dual-source blending applies to fragment shader outputs only", {});
    // Each location gets two keys so that a dual-source pair can share it: location 1 with
    // blend_src 0 gives 2, and with blend_src 1 gives 3. An output without blend_src takes the
    // same key as blend_src 0, so those two collide.
    uint32_t key = b.location * 2 + (b.blend_src.value_or(0));
    if (!locs.insert(key).second) fail("Location " + std::to_string(b.location) + " is used more than once", {});
    if (b.blend_src && !(caps_ & DualSourceBlending)) fail("Capability DUAL_SOURCE_BLENDING is required", {});
    // Only per-sample interpolation depends on the capability; the other sampling modes pass
    // without it.
    if (b.sampling && *b.sampling == Sampling::Sample && !(caps_ & MultisampledShading))
      fail("Capability MULTISAMPLED_SHADING is required", {});
    return;
  }
  // Only built-ins get this far, since the location branch has returned. The same built-in may
  // still appear once as an input and once as an output, because each direction has its own list.
  for (BuiltIn x : builtins)
    if (x == b.built_in) fail("Built-in " + std::string(builtin_name(b.built_in)) + " is used more than once", {});
  builtins.push_back(b.built_in);
  // The stage is tested before the type, so a built-in in the wrong stage is reported as such even
  // when its type is wrong too. The type must match exactly: a vec3<f32> position is refused.
  auto want = [&](TypeInner w, bool ok_stage) {
    if (!ok_stage)
      fail("Built-in " + std::string(builtin_name(b.built_in)) + " is not available " +
               (input ? "as an input" : "as an output") + " of a " + stage_name(stage) + " shader",
           {});
    if (!(t == w)) fail("Built-in " + std::string(builtin_name(b.built_in)) + " has the wrong type " + name_of(ty), {});
  };
  TypeInner u = TypeInner::make_scalar(Scalar::u32());
  TypeInner uv3 = TypeInner::make_vector(3, Scalar::u32());
  TypeInner f4 = TypeInner::make_vector(4, Scalar::f32());
  bool vs = stage == ShaderStage::Vertex, fs = stage == ShaderStage::Fragment, cs = stage == ShaderStage::Compute;
  switch (b.built_in) {
    case BuiltIn::Position:
      want(f4, (vs && !input) || (fs && input));
      has_pos = true;
      break;
    case BuiltIn::VertexIndex:
    case BuiltIn::InstanceIndex: want(u, vs && input); break;
    case BuiltIn::FrontFacing: want(TypeInner::make_scalar(Scalar::boolean()), fs && input); break;
    case BuiltIn::FragDepth: want(TypeInner::make_scalar(Scalar::f32()), fs && !input); break;
    case BuiltIn::SampleIndex:
      want(u, fs && input);
      if (!(caps_ & MultisampledShading)) fail("Capability MULTISAMPLED_SHADING is required", {});
      break;
    // Allowed in both directions of a fragment shader, unlike the other fragment built-ins here,
    // which are tied to one.
    case BuiltIn::SampleMask: want(u, fs); break;
    case BuiltIn::PrimitiveIndex:
      want(u, fs && input);
      if (!(caps_ & PrimitiveIndex)) fail("Capability PRIMITIVE_INDEX is required", {});
      break;
    case BuiltIn::ViewIndex:
      // Signed, where the other index built-ins here are u32, and not available to compute
      // shaders.
      want(TypeInner::make_scalar(Scalar::i32()), (vs || fs) && input);
      if (!(caps_ & Multiview)) fail("Capability MULTIVIEW is required", {});
      break;
    case BuiltIn::ClipDistance:
      if (!(caps_ & ClipDistance)) fail("Capability CLIP_DISTANCE is required", {});
      if (!vs || input || t.kind != TypeKind::Array)
        fail("clip_distances must be an f32 array output of a vertex shader", {});
      break;
    case BuiltIn::CullDistance:
      if (!(caps_ & CullDistance)) fail("Capability CULL_DISTANCE is required", {});
      break;
    case BuiltIn::PointSize: want(TypeInner::make_scalar(Scalar::f32()), vs && !input); break;
    case BuiltIn::GlobalInvocationId:
    case BuiltIn::LocalInvocationId:
    case BuiltIn::WorkGroupId:
    case BuiltIn::NumWorkGroups:
    case BuiltIn::WorkGroupSize: want(uv3, cs && input); break;
    case BuiltIn::LocalInvocationIndex: want(u, cs && input); break;
    case BuiltIn::NumSubgroups:
    case BuiltIn::SubgroupId:
      want(u, cs && input);
      if (!(caps_ & Subgroup)) fail("Capability SUBGROUP is required", {});
      break;
    case BuiltIn::SubgroupSize:
    case BuiltIn::SubgroupInvocationId:
      want(u, (cs || fs || vs) && input);
      if (!(caps_ & Subgroup)) fail("Capability SUBGROUP is required", {});
      // The vertex stage needs both capabilities: Subgroup alone is enough for a fragment or
      // compute shader, but not for a vertex one.
      if (vs && !(caps_ & SubgroupVertexStage)) fail("Capability SUBGROUP_VERTEX_STAGE is required", {});
      break;
    // Built-ins not listed above are accepted as u32 inputs in every stage and refused as outputs.
    default: want(u, input); break;
  }
}

}  // namespace shader::valid::detail
