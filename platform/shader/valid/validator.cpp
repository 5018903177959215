// Validation of an IR module: the driver and the public entry points. The validator is split
// by concern; validator_internal.hpp declares it.
#include <set>
#include <string_view>

#include "shader/valid/validator_internal.hpp"

#include "quorvel_utils/format.hpp"

namespace shader::valid::detail {

namespace {

// Runs every check on an IR module and turns the outcome into either a ModuleInfo or a
// ValidationError, and also maps capability bits to their text names and back. validate builds one
// Validator and calls run, which goes through types, global expressions, constants, overrides,
// global variables, functions and entry points in that order. Later steps look things up in the
// results of earlier ones, all gathered in info_. A failing check throws Failure, with the details
// left in err_, so only the first finding is reported.
const char* const kCapabilityNames[] = {"push_constant",
                                        "float64",
                                        "primitive_index",
                                        "sampled_texture_and_storage_buffer_array_non_uniform_indexing",
                                        "uniform_buffer_and_storage_texture_array_non_uniform_indexing",
                                        "storage_texture_array_non_uniform_indexing",
                                        "clip_distance",
                                        "cull_distance",
                                        "storage_texture_16bit_norm_formats",
                                        "multiview",
                                        "early_depth_test",
                                        "multisampled_shading",
                                        "ray_query",
                                        "dual_source_blending",
                                        "cube_array_textures",
                                        "shader_int64",
                                        "subgroup",
                                        "subgroup_barrier",
                                        "subgroup_vertex_stage",
                                        "shader_int64_atomic_min_max",
                                        "shader_int64_atomic_all_ops"};

}  // namespace

const char* stage_name(ShaderStage s) {
  switch (s) {
    case ShaderStage::Vertex: return "Vertex";
    case ShaderStage::Fragment: return "Fragment";
    default: return "Compute";
  }
}

// Moves err_, values_ and info_ out of the object, so a Validator is good for one run. On failure
// `out` is left untouched.
bool Validator::run(ModuleInfo& out, ValidationError& err) {
  try {
    for (size_t i = 0; i < m_.types.size(); ++i) {
      check_type(m_.types.handle_at(i));
      check_type_nesting(m_.types.handle_at(i));
    }
    info_.global_expressions.resize(m_.global_expressions.size());
    for (size_t i = 0; i < m_.global_expressions.size(); ++i) {
      resolve_global_expr(m_.global_expressions.handle_at(i));
      check_global_expr_nesting(m_.global_expressions.handle_at(i));
    }
    for (size_t i = 0; i < m_.constants.size(); ++i) check_constant(m_.constants.handle_at(i));
    for (size_t i = 0; i < m_.overrides.size(); ++i) check_override(m_.overrides.handle_at(i));
    for (size_t i = 0; i < m_.global_variables.size(); ++i) check_global(m_.global_variables.handle_at(i));
    for (size_t i = 0; i < m_.functions.size(); ++i) {
      auto h = m_.functions.handle_at(i);
      const Function& f = m_.functions[h];
      // Set before the checks so that a failure inside them is reported under this function. The
      // number is one-based: index 0 reads as "Function [1]".
      ctx_ = Ctx{"Function [" + std::to_string(i + 1) + "] '" + f.name.value_or("") + "' is invalid",
                 m_.functions.span(h)};
      // Results are appended in handle order because alias_call finds a callee's summary by its
      // handle index; a callee's entry must exist before its caller is analysed.
      info_.functions.push_back(check_function(f, std::nullopt, i));
      if (flags_ & ControlFlowUniformity) uniformity(f, std::nullopt, info_.functions.back());
    }
    // The views point at names owned by the module, which outlives this set.
    std::set<std::pair<std::string_view, ShaderStage>> entry_names;
    for (size_t i = 0; i < m_.entry_points.size(); ++i) {
      const EntryPoint& ep = m_.entry_points[i];
      // The stage is part of the key: "main" may be both a vertex and a fragment entry point, but
      // not two vertex ones. The heading is passed in full because ctx_ still describes whatever
      // was checked before.
      if (!entry_names.emplace(ep.name, ep.stage).second)
        fail_top("Entry point " + ep.name + " at " + stage_name(ep.stage) + " is invalid", {},
                 "Multiple entry points with the same name and stage");
      ctx_ = Ctx{"Entry point " + ep.name + " at " + stage_name(ep.stage) + " is invalid", {}};
      entry_name_ = ep.name;
      // Entry points have no function index of their own, so each gets one past the last: with
      // three functions, they all pass 3.
      FunctionInfo fi = check_function(ep.function, ep.stage, m_.functions.size());
      if (flags_ & ControlFlowUniformity) uniformity(ep.function, ep.stage, fi);
      check_entry_point(ep, fi);
      info_.entry_points.push_back(std::move(fi));
    }
  } catch (const Failure&) {
    err = std::move(err_);
    return false;
  }
  // Resolutions by value hold addresses into this storage, so the ModuleInfo must own it before
  // the Validator goes away. It has to happen before info_ is moved from.
  info_.values = std::move(values_);
  out = std::move(info_);
  return true;
}

}  // namespace shader::valid::detail

namespace shader::valid {

const ir::TypeInner& TypeResolution::default_value() {
  static const ir::TypeInner kDefault;
  return kDefault;
}

// Expects exactly one bit; zero, or a mask of several bits, gives an empty string. The count 21
// must stay in step with the table and the Capability enum.
const char* capability_name(uint32_t bit) {
  for (uint32_t i = 0; i < 21; ++i)
    if (bit == (1u << i)) return detail::kCapabilityNames[i];
  return "";
}

// The match is exact, including case, and `bit` is left alone when the name is unknown.
bool capability_from_name(std::string_view name, uint32_t& bit) {
  for (uint32_t i = 0; i < 21; ++i)
    if (name == detail::kCapabilityNames[i]) {
      // The table index is the bit position: "multiview" at index 9 gives 512, which is Multiview.
      bit = 1u << i;
      return true;
    }
  return false;
}

std::string ValidationError::debug_format() const {
  quorvel_utils::DebugList labelled;
  for (const auto& [span, text] : spans)
    labelled.entry(
        quorvel_utils::DebugTuple("").field(span.debug_format()).field(quorvel_utils::debug_str(text)).finish());
  return quorvel_utils::DebugStruct("ValidationError")
      .field("message", quorvel_utils::debug_str(message))
      .field("spans", labelled.finish())
      .field("causes", quorvel_utils::debug_text(causes))
      .finish();
}

quorvel_utils::Result<ModuleInfo, ValidationError> validate(const ir::Module& module, uint8_t flags,
                                                            uint32_t capabilities, uint8_t subgroup_stages,
                                                            uint16_t subgroup_operations) {
  detail::Validator v(module, flags, capabilities, subgroup_stages, subgroup_operations);
  ModuleInfo info;
  ValidationError err;
  if (!v.run(info, err)) return quorvel_utils::Err(std::move(err));
  return info;
}

}  // namespace shader::valid
