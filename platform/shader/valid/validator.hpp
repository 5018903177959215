// Validation of an IR module: types, layouts, expressions, statements, entry-point
// interfaces, capabilities; yields the type of every expression.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quorvel_utils/result.hpp"
#include "shader/ir.hpp"

namespace shader::valid {

enum ValidationFlags : uint8_t {
  Expressions = 1,
  Blocks = 2,
  ControlFlowUniformity = 4,
  Structs = 8,
  Constants = 16,
  Bindings = 32,
  AllFlags = 63,
};

enum Capability : uint32_t {
  PushConstant = 1u << 0,
  Float64 = 1u << 1,
  PrimitiveIndex = 1u << 2,
  SampledTextureAndStorageBufferArrayNonUniformIndexing = 1u << 3,
  UniformBufferAndStorageTextureArrayNonUniformIndexing = 1u << 4,
  StorageTextureArrayNonUniformIndexing = 1u << 5,
  ClipDistance = 1u << 6,
  CullDistance = 1u << 7,
  StorageTexture16BitNormFormats = 1u << 8,
  Multiview = 1u << 9,
  EarlyDepthTest = 1u << 10,
  MultisampledShading = 1u << 11,
  RayQuery = 1u << 12,
  DualSourceBlending = 1u << 13,
  CubeArrayTextures = 1u << 14,
  Int64 = 1u << 15,
  Subgroup = 1u << 16,
  SubgroupBarrier = 1u << 17,
  SubgroupVertexStage = 1u << 18,
  Int64AtomicMinMax = 1u << 19,
  Int64AtomicAll = 1u << 20,
  AllCapabilities = (1u << 21) - 1,
};
// The validator's default set: multisampled shading and cube-array textures.
constexpr uint32_t kDefaultCapabilities = MultisampledShading | CubeArrayTextures;

// Capability names as the command-line tool accepts them (snake_case of the flags above).
const char* capability_name(uint32_t bit);
bool capability_from_name(std::string_view name, uint32_t& bit);

enum ShaderStages : uint8_t { StageVertex = 1, StageFragment = 2, StageCompute = 4 };
enum SubgroupOperations : uint16_t {
  SubgroupBasic = 1,
  SubgroupVote = 2,
  SubgroupArithmetic = 4,
  SubgroupBallot = 8,
  SubgroupShuffle = 16,
  SubgroupShuffleRelative = 32,
  SubgroupQuadFrameworkRelative = 64,
  SubgroupAll = 127,
};

// The type of one expression: a handle into the module's type arena, or a value for types
// the arena need not hold (pointers into vectors, intermediate vectors). A value is kept once
// per distinct type by the ModuleInfo the resolution came from (ModuleInfo::values), so that a
// resolution is one word, the handle or the value's address: there is one per expression.
class TypeResolution {
 public:
  TypeResolution() = default;  // the default TypeInner (f32), by value
  static TypeResolution of_handle(ir::TypeH h) { return TypeResolution(uintptr_t(h.value) << 1 | 1); }
  // `v` outlives the resolution.
  static TypeResolution of_value(const ir::TypeInner* v) { return TypeResolution(reinterpret_cast<uintptr_t>(v)); }
  // Null when the resolution is a value.
  ir::TypeH handle() const { return ir::TypeH{bits_ & 1 ? uint32_t(bits_ >> 1) : 0u}; }
  const ir::TypeInner& value() const {
    return bits_ && !(bits_ & 1) ? *reinterpret_cast<const ir::TypeInner*>(bits_) : default_value();
  }
  const ir::TypeInner& inner(const ir::Module& m) const { return bits_ & 1 ? m.types[handle()].inner : value(); }
  static const ir::TypeInner& default_value();

 private:
  explicit TypeResolution(uintptr_t bits) : bits_(bits) {}
  uintptr_t bits_ = 0;  // odd: a handle, shifted up one; even: a value's address, 0 for the default
};
static_assert(sizeof(TypeResolution) == sizeof(void*));

// Bits of a function's global use.
enum GlobalUse : uint8_t { UseRead = 1, UseWrite = 2, UseQuery = 4 };

// The first operation in a function's call graph that only some stages may run (one per set
// of such stages), so that an entry point calling the function is refused as a direct use is.
struct StageBoundUse {
  uint8_t stages = 0;     // ShaderStages bits that may run it
  std::string operation;  // as WGSL writes it: "discard", "dpdx", "textureSample", "workgroupBarrier", ...
  std::string function;   // the function that holds it
  Span span;
};

struct FunctionInfo {
  std::vector<TypeResolution> expressions;
  std::vector<uint8_t> global_uses;  // per global variable, GlobalUse bits (callees included)
  bool needs_uniformity = false;     // derivatives, implicit-level sampling or barriers inside
  std::vector<StageBoundUse> stage_bound;  // callees included
  // WGSL's alias analysis, callees included: UseRead/UseWrite bits of the memory accessed
  // through each pointer parameter (per argument) and of each module-scope variable named
  // itself (per global variable).
  std::vector<uint8_t> parameter_accesses;
  std::vector<uint8_t> global_accesses;
  const TypeResolution& operator[](ir::ExprH h) const { return expressions[h.index()]; }
};

struct ValidationError {
  std::string message;                              // the display text
  std::vector<std::pair<Span, std::string>> spans;  // labelled spans, in order
  std::vector<std::string> causes;                  // chain of underlying causes, nearest first
  std::string display_format() const { return message; }
  std::string debug_format() const;
};

// A finding that a diagnostic filter made a warning or a note: the module stays valid.
struct ValidationWarning {
  ir::DiagnosticSeverity severity = ir::DiagnosticSeverity::Warning;  // Warning or Info
  ValidationError diagnostic;
};

struct ModuleInfo {
  std::vector<FunctionInfo> functions;     // by function handle order
  std::vector<FunctionInfo> entry_points;  // by entry point order
  std::vector<TypeResolution> global_expressions;
  std::vector<ValidationWarning> warnings;  // in the order the functions are checked
  // The distinct types resolutions hold by value; shared by copies, whose resolutions point here.
  std::shared_ptr<const std::deque<ir::TypeInner>> values;
  const FunctionInfo& function(Handle<ir::Function> h) const { return functions[h.index()]; }
};

// Subgroup stages and operations say where and which subgroup built-ins may be used (on
// top of the subgroup capability).
quorvel_utils::Result<ModuleInfo, ValidationError> validate(const ir::Module& module, uint8_t flags = AllFlags,
                                                            uint32_t capabilities = kDefaultCapabilities,
                                                            uint8_t subgroup_stages = 0,
                                                            uint16_t subgroup_operations = 0);

}  // namespace shader::valid
