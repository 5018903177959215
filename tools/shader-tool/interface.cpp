/*
 * Turns a validated module into text that describes each entry point as a pipeline would bind to
 * it. A header line per entry point is followed by indented lines for its inputs, outputs and used
 * resources, gathered into a list and sorted. Types are spelt out recursively from their
 * structure, without their names, and a struct without a binding of its own is split into its
 * bound members. The helpers keep no state; they only read the module and return or append
 * strings.
 */
#include "interface.hpp"

#include <algorithm>
#include <vector>

namespace shader_tool {
namespace {

using namespace shader::ir;

// Widths are in bytes, so a Float of width 4 becomes f32. Bool and the abstract kinds carry no
// width in their text.
std::string scalar(Scalar s) {
  switch (s.kind) {
    case ScalarKind::Sint: return "i" + std::to_string(s.width * 8);
    case ScalarKind::Uint: return "u" + std::to_string(s.width * 8);
    case ScalarKind::Float: return "f" + std::to_string(s.width * 8);
    case ScalarKind::Bool: return "bool";
    case ScalarKind::AbstractInt: return "abstract-int";
    case ScalarKind::AbstractFloat: return "abstract-float";
  }
  return "?";
}

std::string access(uint8_t a) {
  // Compares the whole value rather than testing bits: whatever is neither LoadStore nor Store, 0
  // included, reads as "read".
  return a == StorageAccess::LoadStore ? "read_write" : a == StorageAccess::Store ? "write" : "read";
}

std::string binding(const Binding& b) {
  std::string out;
  if (b.kind == Binding::Kind::BuiltIn) {
    out = std::string("@builtin(") + builtin_name(b.built_in) + ")";
    if (b.invariant) out += " @invariant";
    return out;
  }
  out = "@location(" + std::to_string(b.location) + ")";
  // Tests for presence, not value, so a blend source of 0 is still printed.
  if (b.blend_src) out += " @blend_src(" + std::to_string(*b.blend_src) + ")";
  // Both arrays are indexed by the enum's numeric value, so their order must follow the enum
  // declarations; a new enumerator needs its string here.
  static const char* interpolations[] = {"perspective", "linear", "flat"};
  static const char* samplings[] = {"center", "centroid", "sample", "first", "either"};
  if (b.interpolation) out += std::string(" interpolation ") + interpolations[static_cast<int>(*b.interpolation)];
  if (b.sampling) out += std::string(" sampling ") + samplings[static_cast<int>(*b.sampling)];
  return out;
}

// Recurses through array elements and struct members, but stops at pointers. A 16-element array of
// four f32 with stride 16 reads "array<vec4<f32>, 16, stride 16>".
std::string type(const Module& m, TypeH h) {
  const TypeInner& t = m.types[h].inner;
  switch (t.kind) {
    case TypeKind::Scalar: return scalar(t.scalar);
    case TypeKind::Vector: return "vec" + std::to_string(t.size) + "<" + scalar(t.scalar) + ">";
    case TypeKind::Matrix:
      return "mat" + std::to_string(t.size) + "x" + std::to_string(t.rows) + "<" + scalar(t.scalar) + ">";
    case TypeKind::Atomic: return "atomic<" + scalar(t.scalar) + ">";
    case TypeKind::Array:
    case TypeKind::BindingArray: {
      // Only a constant size has a number to print. Override-sized arrays with equal element and
      // stride therefore read the same, whichever override sizes them.
      std::string count = t.array_size == ArraySizeKind::Constant ? std::to_string(t.count)
                          : t.array_size == ArraySizeKind::Dynamic ? "runtime"
                                                                   : "override";
      return std::string(t.kind == TypeKind::Array ? "array<" : "binding_array<") + type(m, t.base) + ", " + count +
             ", stride " + std::to_string(t.stride) + ">";
    }
    case TypeKind::Struct: {
      // Size and offsets are part of the text, so two structs with the same member types but
      // different layouts differ, while a change of member names alone does not show.
      std::string out = "struct(size " + std::to_string(t.span) + ") {";
      for (const auto& mem : t.members) {
        out += " " + std::to_string(mem.offset) + ": ";
        if (mem.binding) out += binding(*mem.binding) + " ";
        out += type(m, mem.ty) + ";";
      }
      return out + " }";
    }
    case TypeKind::Image: {
      static const char* dims[] = {"1d", "2d", "3d", "cube"};
      std::string out = std::string("texture ") + dims[static_cast<int>(t.dim)] + (t.arrayed ? " array" : "");
      const ImageClass& c = t.image_class;
      if (c.kind == ImageClassKind::Storage)
        return out + " storage " + storage_format_name(c.format) + " " + access(c.access);
      if (c.kind == ImageClassKind::Depth) return out + " depth" + (c.multi ? " multisampled" : "");
      // The image class stores the sampled kind without a width; 4 bytes is supplied here, giving
      // f32, i32 or u32.
      return out + " sampled " + scalar({c.sampled_kind, 4}) + (c.multi ? " multisampled" : "");
    }
    case TypeKind::Sampler: return t.comparison ? "sampler_comparison" : "sampler";
    case TypeKind::AccelerationStructure: return "acceleration_structure";
    case TypeKind::RayQuery: return "ray_query";
    case TypeKind::Pointer:
    case TypeKind::ValuePointer: return "pointer";
  }
  return "?";
}

// A struct's members with bindings stand each for itself, as a pipeline sees them.
void io(const Module& m, const std::string& dir, TypeH ty, const std::optional<Binding>& b,
        std::vector<std::string>& out) {
  // A binding on the value itself ends the descent: it becomes one line, whatever its type.
  if (b) {
    out.push_back(dir + " " + binding(*b) + " " + type(m, ty));
    return;
  }
  const TypeInner& t = m.types[ty].inner;
  // Neither bound nor a struct, so there is nothing for a pipeline to see and no line is added.
  if (t.kind != TypeKind::Struct) return;
  for (const auto& mem : t.members) io(m, dir, mem.ty, mem.binding, out);
}

}  // namespace

// info must come from validating this same module: its entry points and their global_uses are
// indexed in step with the module's own lists.
std::string entry_interfaces(const Module& m, const shader::valid::ModuleInfo& info) {
  static const char* stages[] = {"vertex", "fragment", "compute"};
  std::string text;
  for (size_t e = 0; e < m.entry_points.size(); ++e) {
    const EntryPoint& ep = m.entry_points[e];
    text += std::string("entry ") + stages[static_cast<int>(ep.stage)] + " " + ep.name;
    if (ep.stage == ShaderStage::Compute) {
      text += " workgroup_size";
      // Gives for example " workgroup_size 8,8,1"; a dimension set by an override prints the word
      // "override", since its stored number is not the final one.
      for (int i = 0; i < 3; ++i)
        text += (i ? "," : " ") + (ep.workgroup_size_overrides[i] ? "override" : std::to_string(ep.workgroup_size[i]));
    }
    static const char* conservative[] = {"force", "greater_equal", "less_equal", "unchanged"};
    if (ep.early_depth_test)
      text += std::string(" early_depth_test ") + conservative[static_cast<int>(ep.early_depth_test->conservative)];
    text += "\n";
    std::vector<std::string> lines;
    for (const auto& arg : ep.function.arguments) io(m, "in", arg.ty, arg.binding, lines);
    if (ep.function.result) io(m, "out", ep.function.result->ty, ep.function.result->binding, lines);
    const auto& uses = info.entry_points[e].global_uses;
    for (size_t g = 0; g < uses.size(); ++g) {
      const GlobalVariable& gv = m.global_variables.items()[g];
      // Leaves out globals this entry point does not use, and those without a group and binding,
      // which a pipeline cannot supply.
      if (!uses[g] || !gv.binding) continue;
      std::string space = address_space_name(gv.space);
      if (gv.space == AddressSpace::Storage) space += ", " + access(gv.access);
      lines.push_back("resource @group(" + std::to_string(gv.binding->group) + ") @binding(" +
                      std::to_string(gv.binding->binding) + ") <" + space + "> " + type(m, gv.ty));
    }
    // Sorting removes the effect of declaration order within an entry point. It compares text, so
    // @location(10) comes before @location(2). Entry points themselves stay in module order.
    std::sort(lines.begin(), lines.end());
    for (const auto& l : lines) text += "  " + l + "\n";
  }
  return text;
}

}  // namespace shader_tool
