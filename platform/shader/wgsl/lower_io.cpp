// Lowering: where each attribute may stand, and the rules of IO attributes that hold for
// every declaration carrying them, whether or not an entry point uses it.
#include "shader/wgsl/lower_internal.hpp"

namespace shader::wgsl::detail {

namespace {

// One bit per place, so a rule can hold a union of places while a caller passes exactly one bit,
// and a single AND decides. The highest value is 4096, which leaves three bits of the uint16_t
// free for further sites.
enum SiteBit : uint16_t {
  AtVar = 1,
  AtOverride = 2,
  AtConst = 4,
  AtStruct = 8,
  AtAlias = 16,
  AtConstAssert = 32,
  AtMember = 64,
  AtFn = 128,
  AtParam = 256,        // of a function that is not an entry point
  AtResult = 512,       // likewise
  AtEntryParam = 1024,  // entry point parameter
  AtEntryResult = 2048,
  AtStmt = 4096,  // compound, if, switch, loop, for and while statements and their bodies
};

// The sum is 64 + 1024 + 2048 = 3136. AtParam (256) and AtResult (512) are left out, so @location
// on a parameter of an ordinary function is refused.
constexpr uint16_t kIo = AtMember | AtEntryParam | AtEntryResult;

struct AttrRule {
  const char* name;
  // Both bounds are inclusive: "interpolate" with 1, 2 accepts one argument or two.
  uint8_t min_args, max_args;
  // Zero means that no place in a shader may carry the attribute; check_attrs_at gives that case
  // its own message.
  uint16_t sites;
  // The text may be narrower than the sites. "workgroup_size" has the bit of every function, and
  // check_decl_attributes then narrows it to compute entry points.
  const char* where;  // the places it belongs, as the refusal names them
};

// Every attribute the parser knows. `const` marks built-in functions only.
const AttrRule kAttrRules[] = {
    {"align", 1, 1, AtMember, "struct members"},
    {"binding", 1, 1, AtVar, "module-scope variables"},
    {"blend_src", 1, 1, AtMember, "members of a fragment output struct"},
    {"builtin", 1, 1, kIo, "entry point parameters, entry point results and struct members"},
    {"compute", 0, 0, AtFn, "functions"},
    {"const", 0, 0, 0, "built-in functions, not in shaders"},
    {"diagnostic", 2, 2, AtFn | AtStmt, "functions and statements"},
    {"early_depth_test", 0, 1, AtFn, "fragment entry points"},
    {"fragment", 0, 0, AtFn, "functions"},
    {"group", 1, 1, AtVar, "module-scope variables"},
    {"id", 1, 1, AtOverride, "overrides"},
    {"interpolate", 1, 2, kIo, "entry point parameters, entry point results and struct members"},
    {"invariant", 0, 0, kIo, "entry point parameters, entry point results and struct members"},
    {"location", 1, 1, kIo, "entry point parameters, entry point results and struct members"},
    {"must_use", 0, 0, AtFn, "functions"},
    {"size", 1, 1, AtMember, "struct members"},
    {"vertex", 0, 0, AtFn, "functions"},
    {"workgroup_size", 1, 3, AtFn, "compute entry points"},
};

// Expects a single bit, not a union. AtEntryResult has no case of its own and gets its text from
// the default, so a new site needs a case here or it will be reported as an entry point result.
const char* site_name(uint16_t site) {
  switch (site) {
    case AtVar: return "module-scope variables";
    case AtOverride: return "overrides";
    case AtConst: return "constants";
    case AtStruct: return "structs";
    case AtAlias: return "aliases";
    case AtConstAssert: return "const_assert";
    case AtMember: return "struct members";
    case AtFn: return "functions";
    case AtParam: return "parameters of functions that are not entry points";
    case AtResult: return "results of functions that are not entry points";
    case AtEntryParam: return "entry point parameters";
    case AtStmt: return "statements";
    default: return "entry point results";
  }
}

bool is_stage(std::string_view n) { return n == "vertex" || n == "fragment" || n == "compute"; }

}  // namespace

// Takes each attribute through the same sequence: allowed at all, allowed here, number of
// arguments, then conflicts with the attributes before it. The first broken rule is the one
// reported, and the code relies on fail not returning.
void Lowerer::check_attrs_at(ast::List attrs, uint16_t site) {
  for (uint32_t k = 0; k < attrs.count; ++k) {
    const ast::Attr& a = t_.at(t_.item(attrs, k));
    const AttrRule* rule = nullptr;
    for (const AttrRule& r : kAttrRules)
      if (a.name == r.name) rule = &r;
    if (!rule) continue;  // the parser refuses unknown attributes
    const std::string name(a.name);
    // Must come before the site test: zero ANDed with any site is zero, so "const" would otherwise
    // get the ordinary message about a wrong place.
    if (!rule->sites) fail("@" + name + " may not appear in shaders: WGSL keeps it for its built-in functions", a.span, "here");
    // For @group on a struct member this is 1 & 64 = 0, hence a refusal. For @location on the same
    // member it is 3136 & 64 = 64, which passes.
    if (!(rule->sites & site))
      fail("@" + name + " is not valid on " + site_name(site) + "; it applies to " + rule->where, a.span, "here");
    if (a.args.count < rule->min_args)
      fail("attribute '" + name + "' needs " +
               (rule->min_args == 1 ? std::string("an argument") : std::to_string(rule->min_args) + " arguments"),
           a.span, "here");
    // The wording follows max_args: @compute(1) reads "takes no arguments, not 1", and @align with
    // two arguments reads "takes at most 1 argument, not 2".
    if (a.args.count > rule->max_args)
      fail("attribute '" + name + "' takes " +
               (rule->max_args == 0 ? std::string("no arguments")
                                    : "at most " + std::to_string(rule->max_args) +
                                          (rule->max_args == 1 ? " argument" : " arguments")) +
               ", not " + std::to_string(a.args.count),
           a.span, "here");
    // Several diagnostic filters may stand together; the parser refuses two for one rule.
    if (a.name == "diagnostic") continue;
    // Looking only at earlier attributes visits each pair once and makes `a` the later of the two,
    // which is why its span is labelled "again" and b's "first".
    for (uint32_t j = 0; j < k; ++j) {
      const ast::Attr& b = t_.at(t_.item(attrs, j));
      // Tested before the stages, so @vertex @vertex is reported as a repetition and only two
      // different stages reach the message below.
      if (b.name == a.name) fail2("@" + name + " is given twice", a.span, "again", b.span, "first");
      if (is_stage(a.name) && is_stage(b.name))
        fail2("a function has one shader stage: @" + name + " and @" + std::string(b.name) + " are both given", a.span,
              "here", b.span, "and here");
    }
  }
}

// Of the whole table only "diagnostic" has the AtStmt bit, so any other known attribute on a
// statement is refused.
void Lowerer::check_stmt_attributes(ast::List attrs) { check_attrs_at(attrs, AtStmt); }

// Every kind but Fn is finished inside the switch. A function goes on below, since the sites of
// its parameters and result depend on whether it has a stage attribute.
void Lowerer::check_decl_attributes(const ast::Decl& d) {
  switch (d.kind) {
    case DKind::Var: check_attrs_at(d.attrs, AtVar); return;
    case DKind::Override: check_attrs_at(d.attrs, AtOverride); return;
    // No row of the table has the bits AtConst, AtAlias, AtConstAssert or AtStruct, so for these
    // declarations the call refuses whatever known attribute it finds.
    case DKind::Const: check_attrs_at(d.attrs, AtConst); return;
    case DKind::Alias: check_attrs_at(d.attrs, AtAlias); return;
    case DKind::ConstAssert: check_attrs_at(d.attrs, AtConstAssert); return;
    case DKind::Struct:
      check_attrs_at(d.attrs, AtStruct);
      for (uint32_t k = 0; k < d.fields_count; ++k) check_attrs_at(t_.field(d, k).attrs, AtMember);
      return;
    case DKind::Fn: break;
  }
  // Runs before the stage is looked up: it refuses two stages on one function, so the loop below
  // can match at most one.
  check_attrs_at(d.attrs, AtFn);
  // Stays null for a function that is not an entry point.
  const ast::Attr* stage = nullptr;
  for (const char* s : {"vertex", "fragment", "compute"})
    if (auto a = find_attr(d.attrs, s)) stage = a;
  // With a stage, @builtin on a parameter tests 3136 & 1024 and passes; without one it tests 3136
  // & 256 = 0 and is refused.
  for (uint32_t k = 0; k < d.fields_count; ++k) check_attrs_at(t_.field(d, k).attrs, stage ? AtEntryParam : AtParam);
  check_attrs_at(d.ret_attrs, stage ? AtEntryResult : AtResult);
  // The table can only say "functions", so the particular stage is tested here. The null test on
  // stage also covers an ordinary function, which is refused in the same way.
  if (auto ws = find_attr(d.attrs, "workgroup_size"); ws && !(stage && stage->name == "compute"))
    fail("@workgroup_size applies to compute entry points only", ws->span, "not a compute entry point");
  if (auto edt = find_attr(d.attrs, "early_depth_test"); edt && !(stage && stage->name == "fragment"))
    fail("@early_depth_test applies to fragment entry points only", edt->span, "not a fragment entry point");
  if (auto mu = find_attr(d.attrs, "must_use"); mu && !d.ret)
    fail("@must_use applies to functions that return a value", mu->span, "returns nothing");
}

namespace {

// WGSL's built-in values and the types they have; the IR knows more, which WGSL does not name.
struct BuiltinRule {
  BuiltIn b;
  // Serves both as message text and as the key from which check_io_binding builds the expected
  // type, so the spelling matters.
  const char* type;  // as WGSL writes it
  // Null when the built-in needs no `enable` directive.
  const char* extension = nullptr;
};

const BuiltinRule kBuiltinRules[] = {
    {BuiltIn::Position, "vec4<f32>"},
    {BuiltIn::VertexIndex, "u32"},
    {BuiltIn::InstanceIndex, "u32"},
    {BuiltIn::FrontFacing, "bool"},
    {BuiltIn::FragDepth, "f32"},
    {BuiltIn::SampleIndex, "u32"},
    {BuiltIn::SampleMask, "u32"},
    {BuiltIn::PrimitiveIndex, "u32", "primitive_index"},
    {BuiltIn::LocalInvocationId, "vec3<u32>"},
    {BuiltIn::LocalInvocationIndex, "u32"},
    {BuiltIn::GlobalInvocationId, "vec3<u32>"},
    {BuiltIn::WorkGroupId, "vec3<u32>"},
    {BuiltIn::NumWorkGroups, "vec3<u32>"},
    {BuiltIn::NumSubgroups, "u32", "subgroups"},
    {BuiltIn::SubgroupId, "u32", "subgroups"},
    {BuiltIn::SubgroupSize, "u32", "subgroups"},
    {BuiltIn::SubgroupInvocationId, "u32", "subgroups"},
    {BuiltIn::ClipDistance, "array<f32, N> with N at most 8", "clip_distances"},
};

}  // namespace

void Lowerer::require_extension(std::string_view ext, const std::string& what, Span where) {
  for (std::string_view e : t_.enables)
    if (e == ext) return;
  fail(what + " needs `enable " + std::string(ext) + ";`", where, "the extension is not enabled");
}

// `attrs` tells which attributes were written and where, `b` what they were lowered to. Rules
// about combinations come first, then a built-in is matched against its one type, and last a
// location has its type and interpolation checked.
void Lowerer::check_io_binding(ast::List attrs, TypeH ty, const std::optional<Binding>& b) {
  const ast::Attr* loc = find_attr(attrs, "location");
  const ast::Attr* ip = find_attr(attrs, "interpolate");
  const ast::Attr* inv = find_attr(attrs, "invariant");
  const ast::Attr* bs = find_attr(attrs, "blend_src");
  // This and the next two tests stand before the return for a missing binding, so an @interpolate
  // or @invariant with no binding beside it is still refused.
  if (ip && !loc) fail("@interpolate applies only to @location bindings", ip->span, "no @location here");
  if (inv && !(b && b->kind == Binding::Kind::BuiltIn && b->built_in == BuiltIn::Position))
    fail("@invariant applies only to @builtin(position)", inv->span, "here");
  if (bs) {
    require_extension("dual_source_blending", "@blend_src", bs->span);
    if (!loc || b->location != 0) fail("@blend_src needs @location(0) on the same member", bs->span, "here");
    // check_blend_src_members uses this value as an index into arrays of two, so it depends on
    // this bound.
    if (b->blend_src && *b->blend_src > 1) fail("@blend_src takes 0 or 1", bs->span, "here");
  }
  if (!b) return;
  const TypeInner& t = inner(ty);
  if (b->kind == Binding::Kind::BuiltIn) {
    // Stays null for a built-in that the IR has but the table does not list.
    const BuiltinRule* rule = nullptr;
    for (const BuiltinRule& r : kBuiltinRules)
      if (r.b == b->built_in) rule = &r;
    const ast::Attr* bi = find_attr(attrs, "builtin");
    const std::string name = builtin_name(b->built_in);
    if (!rule) fail("'" + name + "' is not a WGSL built-in value", bi->span, "here");
    if (rule->extension) require_extension(rule->extension, "@builtin(" + name + ")", bi->span);
    bool ok;
    // The one built-in that allows a family of types, so it cannot be compared with a single
    // expected type. array<f32, 8> passes; a length of 9, or one that is not a constant, does not.
    if (b->built_in == BuiltIn::ClipDistance) {
      ok = t.kind == TypeKind::Array && t.array_size == ArraySizeKind::Constant && t.count >= 1 && t.count <= 8 &&
           inner(t.base) == TypeInner::make_scalar(Scalar::f32());
    } else {
      const std::string_view want = rule->type;
      // The last arm stands for "u32" without testing for it. A row with a new spelling needs an
      // arm of its own here, or its values would be checked against u32.
      const TypeInner expect = want == "vec4<f32>"   ? TypeInner::make_vector(4, Scalar::f32())
                               : want == "vec3<u32>" ? TypeInner::make_vector(3, Scalar::u32())
                               : want == "bool"      ? TypeInner::make_scalar(Scalar::boolean())
                               : want == "f32"       ? TypeInner::make_scalar(Scalar::f32())
                                                     : TypeInner::make_scalar(Scalar::u32());
      ok = t == expect;
    }
    if (!ok)
      fail("@builtin(" + name + ") must have the type " + rule->type + ", not " + type_name(ty), bi->span,
           "declared " + type_name(ty));
    return;
  }
  const Scalar s = t.scalar;
  // Widths are in bytes, so 4 and 2 admit f32 and f16. vec3<f16> passes, while bool, matrices,
  // arrays and structs fail on their kind.
  const bool numeric = (t.kind == TypeKind::Scalar || t.kind == TypeKind::Vector) &&
                       ((s.kind == ScalarKind::Float && (s.width == 4 || s.width == 2)) ||
                        ((s.kind == ScalarKind::Sint || s.kind == ScalarKind::Uint) && s.width == 4));
  if (!numeric)
    fail("@location applies to scalars and vectors of f32, f16, i32 or u32, not " + type_name(ty), loc->span,
         "declared " + type_name(ty));
  // An integer without @interpolate passes here; check_integer_interpolation decides whether the
  // stage requires one.
  if (!b->interpolation) return;
  const bool flat = *b->interpolation == Interpolation::Flat;
  // False also when no sampling is given, so the next test asks for b->sampling as well, and a
  // bare @interpolate(flat) is accepted.
  const bool flat_sampling = b->sampling && (*b->sampling == Sampling::First || *b->sampling == Sampling::Either);
  if (flat && b->sampling && !flat_sampling)
    fail("flat interpolation takes the sampling 'first' or 'either', no other", ip->span, "here");
  if (!flat && flat_sampling)
    fail("the sampling 'first' and 'either' belong to flat interpolation only", ip->span, "here");
  // Flat is already excluded, so the message has only linear and perspective to choose between.
  if (!flat && s.kind != ScalarKind::Float)
    fail("integer IO must use flat interpolation, not " +
             std::string(*b->interpolation == Interpolation::Linear ? "linear" : "perspective"),
         ip->span, "declared " + type_name(ty));
}

// Fields and members are read with the same index, so `s` must be the lowered form of `d`, with
// one member per field in the same order. One pass collects the outputs and the rules are tested
// afterwards.
void Lowerer::check_blend_src_members(const ast::Decl& d, const TypeInner& s) {
  // Dual-source blending writes the two sources of one target: both or none, of one type,
  // and no other colour output beside them.
  const ast::Field* first = nullptr;
  // The first @location member without @blend_src, kept for the message at the end.
  const ast::Field* plain = nullptr;
  // Indexed by the @blend_src value; null means that source has not been met yet.
  const StructMember* src[2] = {nullptr, nullptr};
  const ast::Field* src_field[2] = {nullptr, nullptr};
  for (uint32_t k = 0; k < d.fields_count; ++k) {
    const StructMember& mem = s.members[k];
    // Built-ins are skipped, so a member such as @builtin(frag_depth) may stand beside the two
    // sources.
    if (!mem.binding || mem.binding->kind != Binding::Kind::Location) continue;
    const ast::Field& f = t_.field(d, k);
    if (mem.binding->blend_src) {
      if (!first) first = &f;
      const uint32_t i = *mem.binding->blend_src;
      if (src[i])
        fail2("@blend_src(" + std::to_string(i) + ") is given twice", f.span, "again", src_field[i]->span, "first");
      src[i] = &mem;
      src_field[i] = &f;
    } else if (!plain) {
      plain = &f;
    }
  }
  // Without any @blend_src the struct may have as many @location members as it likes.
  if (!first) return;
  // `first` is the only source present when this fails, so the message points at it. Past the loop
  // both entries are set, which the type comparison needs.
  for (uint32_t i = 0; i < 2; ++i)
    if (!src[i])
      fail("@blend_src(" + std::to_string(i) + ") is missing: dual-source blending needs both sources", first->span,
           "only the other source");
  if (src[0]->ty != src[1]->ty)
    fail2("the two @blend_src outputs must have the same type", src_field[0]->span, type_name(src[0]->ty),
          src_field[1]->span, type_name(src[1]->ty));
  if (plain)
    fail2("a struct with @blend_src outputs can have no other @location member", plain->span, "another location",
          first->span, "dual-source output");
}

// Covers fragment parameters and vertex results, each either bound directly or reached through a
// struct. Vertex inputs, fragment outputs and compute functions are left alone.
void Lowerer::check_integer_interpolation(const ast::Decl& d, ShaderStage stage, const Function& f) {
  // Integers are not interpolated, and WGSL makes the shader say so where values cross
  // from the vertex to the fragment stage rather than assume it.
  auto check = [&](ast::List attrs, TypeH ty, const std::optional<Binding>& b, Span where) {
    if (!b || b->kind != Binding::Kind::Location || leaf_scalar(ty).kind == ScalarKind::Float) return;
    // Being present is enough here, because check_io_binding refuses any interpolation but flat on
    // an integer.
    if (find_attr(attrs, "interpolate")) return;
    fail(std::string("integer user-defined ") + (stage == ShaderStage::Vertex ? "vertex outputs" : "fragment inputs") +
             " need @interpolate(flat)",
         where, type_name(ty) + " without @interpolate(flat)");
  };
  // A lowered struct type does not lead back to its attributes, so the declaration is searched for
  // by handle. Handles are compared only for declarations whose lowering is Done.
  auto check_struct = [&](TypeH ty) {
    for (uint32_t i = 0; i < t_.decls.size(); ++i) {
      const ast::Decl& sd = t_.decls[i];
      if (sd.kind != DKind::Struct || states_[i].state != Done || states_[i].handle != ty.value) continue;
      const TypeInner& s = inner(ty);
      for (uint32_t k = 0; k < sd.fields_count && k < s.members.size(); ++k)
        check(t_.field(sd, k).attrs, s.members[k].ty, s.members[k].binding, t_.field(sd, k).span);
      return;
    }
  };
  if (stage == ShaderStage::Fragment) {
    for (uint32_t i = 0; i < d.fields_count && i < f.arguments.size(); ++i) {
      const FunctionArgument& a = f.arguments[i];
      if (a.binding)
        check(t_.field(d, i).attrs, a.ty, a.binding, t_.field(d, i).span);
      else if (inner(a.ty).kind == TypeKind::Struct)
        check_struct(a.ty);
    }
  } else if (stage == ShaderStage::Vertex && f.result) {
    // A result has no field of its own, so the message points at the return type.
    if (f.result->binding)
      check(d.ret_attrs, f.result->ty, f.result->binding, t_.e(d.ret).span);
    else if (inner(f.result->ty).kind == TypeKind::Struct)
      check_struct(f.result->ty);
  }
}

}  // namespace shader::wgsl::detail
