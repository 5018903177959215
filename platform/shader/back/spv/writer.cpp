#include "shader/back/spv/writer.hpp"

#include <spirv/unified1/GLSL.std.450.h>
#include <spirv/unified1/spirv.hpp>

#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>

namespace shader::back::spv {
namespace {

using namespace shader::ir;
using Words = std::vector<uint32_t>;

struct Fail {
  std::string message;
};
[[noreturn]] void fail(std::string m) { throw Fail{std::move(m)}; }

void put_string(Words& w, std::string_view s) {
  size_t n = s.size() / 4 + 1;
  size_t at = w.size();
  w.resize(at + n, 0);
  std::memcpy(&w[at], s.data(), s.size());
}

// One instruction under construction.
struct Ins {
  Words w;
  explicit Ins(::spv::Op op) { w.push_back(uint32_t(op)); }
  Ins& operator<<(uint32_t x) {
    w.push_back(x);
    return *this;
  }
  Ins& str(std::string_view s) {
    put_string(w, s);
    return *this;
  }
  Ins& ids(const std::vector<uint32_t>& v) {
    w.insert(w.end(), v.begin(), v.end());
    return *this;
  }
  void to(Words& out) {
    w[0] |= uint32_t(w.size()) << 16;
    out.insert(out.end(), w.begin(), w.end());
  }
};
inline void operator>>(Ins& i, Words& w) { i.to(w); }
inline void operator>>(Ins&& i, Words& w) { i.to(w); }

::spv::StorageClass storage_class(AddressSpace s) {
  switch (s) {
    case AddressSpace::Function: return ::spv::StorageClassFunction;
    case AddressSpace::Private: return ::spv::StorageClassPrivate;
    case AddressSpace::WorkGroup: return ::spv::StorageClassWorkgroup;
    case AddressSpace::Uniform: return ::spv::StorageClassUniform;
    case AddressSpace::Storage: return ::spv::StorageClassStorageBuffer;
    case AddressSpace::Handle: return ::spv::StorageClassUniformConstant;
    case AddressSpace::PushConstant: return ::spv::StorageClassPushConstant;
  }
  return ::spv::StorageClassPrivate;
}

bool host_shared(AddressSpace s) {
  return s == AddressSpace::Uniform || s == AddressSpace::Storage || s == AddressSpace::PushConstant;
}

::spv::ImageFormat image_format(StorageFormat f) {
  using F = StorageFormat;
  switch (f) {
    case F::R8Unorm: return ::spv::ImageFormatR8;
    case F::R8Snorm: return ::spv::ImageFormatR8Snorm;
    case F::R8Uint: return ::spv::ImageFormatR8ui;
    case F::R8Sint: return ::spv::ImageFormatR8i;
    case F::R16Uint: return ::spv::ImageFormatR16ui;
    case F::R16Sint: return ::spv::ImageFormatR16i;
    case F::R16Float: return ::spv::ImageFormatR16f;
    case F::Rg8Unorm: return ::spv::ImageFormatRg8;
    case F::Rg8Snorm: return ::spv::ImageFormatRg8Snorm;
    case F::Rg8Uint: return ::spv::ImageFormatRg8ui;
    case F::Rg8Sint: return ::spv::ImageFormatRg8i;
    case F::R32Uint: return ::spv::ImageFormatR32ui;
    case F::R32Sint: return ::spv::ImageFormatR32i;
    case F::R32Float: return ::spv::ImageFormatR32f;
    case F::Rg16Uint: return ::spv::ImageFormatRg16ui;
    case F::Rg16Sint: return ::spv::ImageFormatRg16i;
    case F::Rg16Float: return ::spv::ImageFormatRg16f;
    case F::Rgba8Unorm: return ::spv::ImageFormatRgba8;
    case F::Rgba8Snorm: return ::spv::ImageFormatRgba8Snorm;
    case F::Rgba8Uint: return ::spv::ImageFormatRgba8ui;
    case F::Rgba8Sint: return ::spv::ImageFormatRgba8i;
    case F::Bgra8Unorm: return ::spv::ImageFormatUnknown;
    case F::Rgb10a2Uint: return ::spv::ImageFormatRgb10a2ui;
    case F::Rgb10a2Unorm: return ::spv::ImageFormatRgb10A2;
    case F::Rg11b10Float: return ::spv::ImageFormatR11fG11fB10f;
    case F::Rg32Uint: return ::spv::ImageFormatRg32ui;
    case F::Rg32Sint: return ::spv::ImageFormatRg32i;
    case F::Rg32Float: return ::spv::ImageFormatRg32f;
    case F::Rgba16Uint: return ::spv::ImageFormatRgba16ui;
    case F::Rgba16Sint: return ::spv::ImageFormatRgba16i;
    case F::Rgba16Float: return ::spv::ImageFormatRgba16f;
    case F::Rgba32Uint: return ::spv::ImageFormatRgba32ui;
    case F::Rgba32Sint: return ::spv::ImageFormatRgba32i;
    case F::Rgba32Float: return ::spv::ImageFormatRgba32f;
    case F::R16Unorm: return ::spv::ImageFormatR16;
    case F::R16Snorm: return ::spv::ImageFormatR16Snorm;
    case F::Rg16Unorm: return ::spv::ImageFormatRg16;
    case F::Rg16Snorm: return ::spv::ImageFormatRg16Snorm;
    case F::Rgba16Unorm: return ::spv::ImageFormatRgba16;
    case F::Rgba16Snorm: return ::spv::ImageFormatRgba16Snorm;
    case F::Count: break;
  }
  return ::spv::ImageFormatUnknown;
}

bool extended_format(::spv::ImageFormat f) {
  switch (f) {
    case ::spv::ImageFormatRgba32f:
    case ::spv::ImageFormatRgba16f:
    case ::spv::ImageFormatR32f:
    case ::spv::ImageFormatRgba8:
    case ::spv::ImageFormatRgba8Snorm:
    case ::spv::ImageFormatRgba32i:
    case ::spv::ImageFormatRgba16i:
    case ::spv::ImageFormatRgba8i:
    case ::spv::ImageFormatR32i:
    case ::spv::ImageFormatRgba32ui:
    case ::spv::ImageFormatRgba16ui:
    case ::spv::ImageFormatRgba8ui:
    case ::spv::ImageFormatR32ui:
    case ::spv::ImageFormatUnknown: return false;
    default: return true;
  }
}

::spv::BuiltIn builtin_of(BuiltIn b, ShaderStage stage, bool input) {
  switch (b) {
    case BuiltIn::Position:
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
  return ::spv::BuiltInPosition;
}

// Per-function state while its body is written.
struct FnState {
  const Function* f = nullptr;
  const valid::FunctionInfo* info = nullptr;
  const EntryPoint* ep = nullptr;
  Words vars, body;
  std::vector<uint32_t> exprs, locals, args;
  bool terminated = false;
  struct Target {
    uint32_t brk, cont;
  };
  std::vector<Target> targets;
  // Entry points: output variables and, for a struct result, the member each one takes.
  std::vector<std::pair<uint32_t, int>> outputs;
  std::vector<uint32_t> output_types;
  bool sample_mask_output = false;
};

class Writer {
 public:
  Writer(const Module& m, const valid::ModuleInfo& info, const Options& o) : m_(m), info_(info), o_(o) {}

  Words run(const std::optional<PipelineOptions>& pipeline) {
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
    // Functions reachable from the chosen entry points, callees first (arena order).
    std::vector<bool> fn_used(m_.functions.size(), false);
    for (size_t e : eps) mark_calls(m_.entry_points[e].function, fn_used);
    for (size_t i = m_.functions.size(); i-- > 0;)
      if (fn_used[i]) mark_calls(m_.functions.items()[i], fn_used);
    global_used_.assign(m_.global_variables.size(), false);
    for (size_t e : eps)
      for (size_t g = 0; g < global_used_.size(); ++g)
        if (info_.entry_points[e].global_uses[g]) global_used_[g] = true;
    global_ids_.assign(m_.global_variables.size(), 0);
    global_wrapped_.assign(m_.global_variables.size(), false);
    for (size_t g = 0; g < global_used_.size(); ++g)
      if (global_used_[g]) write_global(g);
    fn_ids_.assign(m_.functions.size(), 0);
    for (size_t i = 0; i < m_.functions.size(); ++i)
      if (fn_used[i]) fn_ids_[i] = id();
    for (size_t i = 0; i < m_.functions.size(); ++i)
      if (fn_used[i]) write_function(m_.functions.items()[i], info_.functions[i], nullptr, fn_ids_[i]);
    for (size_t e : eps) write_entry(m_.entry_points[e], info_.entry_points[e]);

    Words out = {::spv::MagicNumber, 0x00010300, 0, 0, 0};
    for (uint32_t c : caps_) Ins(::spv::OpCapability) << c >> out;
    for (auto& x : extensions_) Ins(::spv::OpExtension).str(x) >> out;
    {
      Ins i(::spv::OpExtInstImport);
      i << glsl_;
      i.str("GLSL.std.450");
      i.to(out);
    }
    Ins(::spv::OpMemoryModel) << ::spv::AddressingModelLogical << ::spv::MemoryModelGLSL450 >> out;
    out.insert(out.end(), entry_words_.begin(), entry_words_.end());
    out.insert(out.end(), mode_words_.begin(), mode_words_.end());
    out.insert(out.end(), debug_.begin(), debug_.end());
    out.insert(out.end(), annotations_.begin(), annotations_.end());
    out.insert(out.end(), globals_.begin(), globals_.end());
    out.insert(out.end(), functions_.begin(), functions_.end());
    out[3] = next_id_;
    return out;
  }

 private:
  const Module& m_;
  const valid::ModuleInfo& info_;
  const Options& o_;
  uint32_t next_id_ = 1;
  uint32_t glsl_ = 0;
  std::set<uint32_t> caps_;
  std::set<std::string> extensions_;
  Words entry_words_, mode_words_, debug_, annotations_, globals_, functions_;
  std::map<std::string, uint32_t> type_cache_, const_cache_;
  std::map<uint32_t, uint32_t> struct_ids_;  // IR type handle -> id
  std::set<uint32_t> decorated_arrays_, block_structs_;
  std::vector<bool> global_used_, global_wrapped_;
  std::vector<uint32_t> global_ids_, fn_ids_;
  std::vector<uint32_t> gexpr_ids_;
  FnState* fs_ = nullptr;

  static const char* stage_name(ShaderStage s) {
    return s == ShaderStage::Vertex ? "vertex" : s == ShaderStage::Fragment ? "fragment" : "compute";
  }

  uint32_t id() { return next_id_++; }
  void capability(uint32_t c) { caps_.insert(c); }
  void need(uint32_t bit, const char* what) {
    if (!(o_.capabilities & bit))
      fail(std::string("the module needs the capability ") + valid::capability_name(bit) + " (" + what + ")");
  }
  void name(uint32_t target, const std::optional<std::string>& n) {
    if (!n || n->empty()) return;
    Ins i(::spv::OpName);
    i << target;
    i.str(*n);
    i.to(debug_);
  }
  void decorate(uint32_t target, ::spv::Decoration d, std::vector<uint32_t> extra = {}) {
    Ins i(::spv::OpDecorate);
    i << target << d;
    i.ids(extra);
    i.to(annotations_);
  }
  void member_decorate(uint32_t target, uint32_t member, ::spv::Decoration d, std::vector<uint32_t> extra = {}) {
    Ins i(::spv::OpMemberDecorate);
    i << target << member << d;
    i.ids(extra);
    i.to(annotations_);
  }

  // ---------------------------------------------------------------- types
  uint32_t cached_type(const std::string& key, const std::function<void(uint32_t)>& make) {
    auto it = type_cache_.find(key);
    if (it != type_cache_.end()) return it->second;
    uint32_t i = id();
    make(i);
    type_cache_[key] = i;
    return i;
  }
  uint32_t void_type() {
    return cached_type("void", [&](uint32_t i) { Ins(::spv::OpTypeVoid) << i >> globals_; });
  }
  uint32_t scalar_type(Scalar s) {
    if (s.kind == ScalarKind::AbstractFloat) s = Scalar::f32();
    if (s.kind == ScalarKind::AbstractInt) s = Scalar::i32();
    std::string key = "s" + std::to_string(int(s.kind)) + "." + std::to_string(s.width);
    return cached_type(key, [&](uint32_t i) {
      switch (s.kind) {
        case ScalarKind::Bool: Ins(::spv::OpTypeBool) << i >> globals_; break;
        case ScalarKind::Float:
          if (s.width == 8) {
            need(valid::Float64, "f64");
            capability(::spv::CapabilityFloat64);
          }
          if (s.width == 2) capability(::spv::CapabilityFloat16);
          Ins(::spv::OpTypeFloat) << i << uint32_t(s.width * 8) >> globals_;
          break;
        default:
          if (s.width == 8) {
            need(valid::Int64, "64-bit integers");
            capability(::spv::CapabilityInt64);
          }
          Ins(::spv::OpTypeInt) << i << uint32_t(s.width * 8) << uint32_t(s.kind == ScalarKind::Sint) >> globals_;
      }
    });
  }
  uint32_t vector_type(Scalar s, uint32_t n) {
    uint32_t e = scalar_type(s);
    if (n == 0) return e;
    return cached_type("v" + std::to_string(e) + "." + std::to_string(n),
                       [&](uint32_t i) { Ins(::spv::OpTypeVector) << i << e << n >> globals_; });
  }
  uint32_t u32() { return scalar_type(Scalar::u32()); }
  uint32_t i32() { return scalar_type(Scalar::i32()); }
  uint32_t f32() { return scalar_type(Scalar::f32()); }
  uint32_t boolean() { return scalar_type(Scalar::boolean()); }
  uint32_t pointer_type(::spv::StorageClass sc, uint32_t pointee) {
    return cached_type("p" + std::to_string(sc) + "." + std::to_string(pointee),
                       [&](uint32_t i) { Ins(::spv::OpTypePointer) << i << sc << pointee >> globals_; });
  }
  uint32_t function_type(uint32_t ret, const std::vector<uint32_t>& params) {
    std::string key = "f" + std::to_string(ret);
    for (uint32_t p : params) key += "." + std::to_string(p);
    return cached_type(key, [&](uint32_t i) {
      Ins ins(::spv::OpTypeFunction);
      ins << i << ret;
      ins.ids(params);
      ins.to(globals_);
    });
  }
  uint32_t image_type(const TypeInner& t) {
    uint32_t sampled = 0, depth = 0, ms = 0, sampled_flag = 1;
    ::spv::ImageFormat fmt = ::spv::ImageFormatUnknown;
    ::spv::Dim dim = t.dim == ImageDim::D1   ? ::spv::Dim1D
                     : t.dim == ImageDim::D2 ? ::spv::Dim2D
                     : t.dim == ImageDim::D3 ? ::spv::Dim3D
                                             : ::spv::DimCube;
    switch (t.image_class.kind) {
      case ImageClassKind::Sampled:
        sampled = scalar_type(Scalar{t.image_class.sampled_kind, 4});
        ms = t.image_class.multi;
        break;
      case ImageClassKind::Depth:
        sampled = f32();
        depth = 1;
        ms = t.image_class.multi;
        break;
      case ImageClassKind::Storage:
        sampled = scalar_type(Scalar{storage_format_kind(t.image_class.format), 4});
        sampled_flag = 2;
        fmt = image_format(t.image_class.format);
        if (extended_format(fmt)) capability(::spv::CapabilityStorageImageExtendedFormats);
        if (fmt == ::spv::ImageFormatUnknown) {
          if (t.image_class.access & StorageAccess::Load) capability(::spv::CapabilityStorageImageReadWithoutFormat);
          if (t.image_class.access & StorageAccess::Store) capability(::spv::CapabilityStorageImageWriteWithoutFormat);
        }
        break;
    }
    if (t.dim == ImageDim::D1) capability(sampled_flag == 2 ? ::spv::CapabilityImage1D : ::spv::CapabilitySampled1D);
    if (t.dim == ImageDim::Cube && t.arrayed) {
      need(valid::CubeArrayTextures, "cube-array textures");
      capability(sampled_flag == 2 ? ::spv::CapabilityImageCubeArray : ::spv::CapabilitySampledCubeArray);
    }
    std::string key = "i" + std::to_string(sampled) + "." + std::to_string(dim) + "." + std::to_string(depth) + "." +
                      std::to_string(t.arrayed) + "." + std::to_string(ms) + "." + std::to_string(sampled_flag) + "." +
                      std::to_string(fmt);
    return cached_type(key, [&](uint32_t i) {
      Ins(::spv::OpTypeImage) << i << sampled << dim << depth << uint32_t(t.arrayed) << ms << sampled_flag << fmt >>
          globals_;
    });
  }
  uint32_t sampled_image_type(uint32_t image) {
    return cached_type("si" + std::to_string(image),
                       [&](uint32_t i) { Ins(::spv::OpTypeSampledImage) << i << image >> globals_; });
  }
  uint32_t sampler_type() {
    return cached_type("sampler", [&](uint32_t i) { Ins(::spv::OpTypeSampler) << i >> globals_; });
  }

  uint32_t type_id(TypeH h) {
    const Type& t = m_.types[h];
    if (t.inner.kind != TypeKind::Struct) return type_id(t.inner);
    auto it = struct_ids_.find(h.value);
    if (it != struct_ids_.end()) return it->second;
    std::vector<uint32_t> members;
    for (const auto& mb : t.inner.members) members.push_back(type_id(mb.ty));
    uint32_t i = id();
    Ins ins(::spv::OpTypeStruct);
    ins << i;
    ins.ids(members);
    ins.to(globals_);
    struct_ids_[h.value] = i;
    name(i, t.name);
    for (uint32_t k = 0; k < t.inner.members.size(); ++k) {
      const StructMember& mb = t.inner.members[k];
      if (mb.name) {
        Ins n(::spv::OpMemberName);
        n << i << k;
        n.str(*mb.name);
        n.to(debug_);
      }
      member_decorate(i, k, ::spv::DecorationOffset, {mb.offset});
      decorate_matrix_member(i, k, mb.ty);
    }
    return i;
  }
  void decorate_matrix_member(uint32_t st, uint32_t k, TypeH ty) {
    const TypeInner* t = &m_.types[ty].inner;
    while (t->kind == TypeKind::Array) t = &m_.types[t->base].inner;
    if (t->kind != TypeKind::Matrix) return;
    member_decorate(st, k, ::spv::DecorationColMajor);
    member_decorate(st, k, ::spv::DecorationMatrixStride,
                    {layout_of(m_.types, TypeInner::make_vector(t->rows, t->scalar)).align});
  }
  uint32_t type_id(const TypeInner& t) {
    switch (t.kind) {
      case TypeKind::Scalar: return scalar_type(t.scalar);
      case TypeKind::Vector: return vector_type(t.scalar, t.size);
      case TypeKind::Matrix: {
        uint32_t col = vector_type(t.scalar, t.rows);
        return cached_type("m" + std::to_string(col) + "." + std::to_string(t.size),
                           [&](uint32_t i) { Ins(::spv::OpTypeMatrix) << i << col << uint32_t(t.size) >> globals_; });
      }
      case TypeKind::Atomic: return scalar_type(t.scalar);
      case TypeKind::Pointer: return pointer_type(storage_class(t.space), type_id(t.base));
      case TypeKind::ValuePointer: return pointer_type(storage_class(t.space), vector_type(t.scalar, t.size));
      case TypeKind::Array: {
        uint32_t e = type_id(t.base);
        std::string key = "a" + std::to_string(e) + "." + std::to_string(t.stride) + "." +
                          (t.array_size == ArraySizeKind::Dynamic ? std::string("rt") : std::to_string(t.count));
        uint32_t r = cached_type(key, [&](uint32_t i) {
          if (t.array_size == ArraySizeKind::Dynamic) {
            Ins(::spv::OpTypeRuntimeArray) << i << e >> globals_;
          } else {
            uint32_t n = constant_u32(t.count);
            Ins(::spv::OpTypeArray) << i << e << n >> globals_;
          }
        });
        if (t.stride && !decorated_arrays_.count(r)) {
          decorated_arrays_.insert(r);
          decorate(r, ::spv::DecorationArrayStride, {t.stride});
        }
        return r;
      }
      case TypeKind::BindingArray: {
        uint32_t e = type_id(t.base);
        std::string key = "ba" + std::to_string(e) + "." +
                          (t.array_size == ArraySizeKind::Dynamic ? std::string("rt") : std::to_string(t.count));
        return cached_type(key, [&](uint32_t i) {
          if (t.array_size == ArraySizeKind::Dynamic) {
            capability(::spv::CapabilityRuntimeDescriptorArray);
            extensions_.insert("SPV_EXT_descriptor_indexing");
            Ins(::spv::OpTypeRuntimeArray) << i << e >> globals_;
          } else {
            uint32_t n = constant_u32(t.count);
            Ins(::spv::OpTypeArray) << i << e << n >> globals_;
          }
        });
      }
      case TypeKind::Image: return image_type(t);
      case TypeKind::Sampler: return sampler_type();
      case TypeKind::Struct: fail("an anonymous struct type has no declaration");
      case TypeKind::AccelerationStructure:
      case TypeKind::RayQuery: fail("ray tracing types are not supported by this back end");
    }
    fail("unknown type");
  }
  uint32_t type_of(const valid::TypeResolution& r) { return r.handle ? type_id(r.handle) : type_id(r.value); }
  const TypeInner& inner_of(const valid::TypeResolution& r) { return r.inner(m_); }

  // ---------------------------------------------------------------- constants
  uint32_t cached_const(const std::string& key, const std::function<void(uint32_t)>& make) {
    auto it = const_cache_.find(key);
    if (it != const_cache_.end()) return it->second;
    uint32_t i = id();
    make(i);
    const_cache_[key] = i;
    return i;
  }
  uint32_t constant_words(uint32_t ty, std::vector<uint32_t> words) {
    std::string key = "c" + std::to_string(ty);
    for (uint32_t w : words) key += "." + std::to_string(w);
    return cached_const(key, [&](uint32_t i) {
      Ins ins(::spv::OpConstant);
      ins << ty << i;
      ins.ids(words);
      ins.to(globals_);
    });
  }
  uint32_t constant_u32(uint32_t v) { return constant_words(u32(), {v}); }
  uint32_t constant_i32(int32_t v) { return constant_words(i32(), {uint32_t(v)}); }
  uint32_t constant_f32(float v) {
    uint32_t w;
    std::memcpy(&w, &v, 4);
    return constant_words(f32(), {w});
  }
  uint32_t constant_bool(bool b) {
    uint32_t t = boolean();
    return cached_const(b ? "true" : "false", [&](uint32_t i) {
      Ins(b ? ::spv::OpConstantTrue : ::spv::OpConstantFalse) << t << i >> globals_;
    });
  }
  uint32_t constant_null(uint32_t ty) {
    return cached_const("n" + std::to_string(ty),
                        [&](uint32_t i) { Ins(::spv::OpConstantNull) << ty << i >> globals_; });
  }
  uint32_t constant_composite(uint32_t ty, const std::vector<uint32_t>& parts) {
    std::string key = "cc" + std::to_string(ty);
    for (uint32_t p : parts) key += "." + std::to_string(p);
    return cached_const(key, [&](uint32_t i) {
      Ins ins(::spv::OpConstantComposite);
      ins << ty << i;
      ins.ids(parts);
      ins.to(globals_);
    });
  }
  // A scalar constant of kind `s` with numeric value v (used for splats of 0/1 and limits).
  uint32_t constant_scalar(Scalar s, double v) {
    switch (s.kind) {
      case ScalarKind::Float:
        if (s.width == 8) {
          uint64_t w;
          std::memcpy(&w, &v, 8);
          return constant_words(scalar_type(s), {uint32_t(w), uint32_t(w >> 32)});
        }
        return constant_f32(float(v));
      case ScalarKind::Sint:
        if (s.width == 8) {
          uint64_t w = uint64_t(int64_t(v));
          return constant_words(scalar_type(s), {uint32_t(w), uint32_t(w >> 32)});
        }
        return constant_i32(int32_t(v));
      case ScalarKind::Uint:
        if (s.width == 8) {
          uint64_t w = uint64_t(v);
          return constant_words(scalar_type(s), {uint32_t(w), uint32_t(w >> 32)});
        }
        return constant_u32(uint32_t(v));
      case ScalarKind::Bool: return constant_bool(v != 0);
      default: fail("abstract numbers reached the SPIR-V writer");
    }
  }
  uint32_t literal(const Literal& l) {
    switch (l.kind) {
      case Literal::Kind::F32: return constant_f32(float(l.f));
      case Literal::Kind::F64: {
        uint64_t w;
        std::memcpy(&w, &l.f, 8);
        return constant_words(scalar_type(Scalar::f64()), {uint32_t(w), uint32_t(w >> 32)});
      }
      case Literal::Kind::F16: fail("f16 is not supported by this back end");
      case Literal::Kind::U32: return constant_u32(uint32_t(l.u));
      case Literal::Kind::I32: return constant_i32(int32_t(l.i));
      case Literal::Kind::U64: return constant_words(scalar_type(Scalar::u64()), {uint32_t(l.u), uint32_t(l.u >> 32)});
      case Literal::Kind::I64: {
        uint64_t w = uint64_t(l.i);
        return constant_words(scalar_type(Scalar::i64()), {uint32_t(w), uint32_t(w >> 32)});
      }
      case Literal::Kind::Bool: return constant_bool(l.b);
      case Literal::Kind::AbstractInt: return constant_i32(int32_t(l.i));
      case Literal::Kind::AbstractFloat: return constant_f32(float(l.f));
    }
    fail("unknown literal");
  }
  // The largest value of an integer type (as doubles cannot carry it exactly).
  uint32_t constant_int_limit(Scalar s, uint32_t n) {
    uint32_t c;
    if (s.width == 8) {
      uint64_t w = s.kind == ScalarKind::Sint ? uint64_t(INT64_MAX) : UINT64_MAX;
      c = constant_words(scalar_type(s), {uint32_t(w), uint32_t(w >> 32)});
    } else {
      c = constant_words(scalar_type(s), {s.kind == ScalarKind::Sint ? uint32_t(INT32_MAX) : UINT32_MAX});
    }
    if (n == 0) return c;
    return constant_composite(vector_type(s, n), std::vector<uint32_t>(n, c));
  }
  // A splat of a scalar constant to a vector of n (n = 0: the scalar).
  uint32_t constant_splat(Scalar s, uint32_t n, double v) {
    uint32_t c = constant_scalar(s, v);
    if (n == 0) return c;
    return constant_composite(vector_type(s, n), std::vector<uint32_t>(n, c));
  }

  uint32_t global_expr(ExprH h) {
    if (gexpr_ids_.empty()) gexpr_ids_.assign(m_.global_expressions.size(), 0);
    uint32_t& slot = gexpr_ids_[h.index()];
    if (slot) return slot;
    const Expression& e = m_.global_expressions[h];
    const valid::TypeResolution& r = info_.global_expressions[h.index()];
    uint32_t v = 0;
    switch (e.kind) {
      case ExprKind::Literal: v = literal(e.literal); break;
      case ExprKind::Constant: v = global_expr(m_.constants[e.constant].init); break;
      case ExprKind::Override: v = override_value(e.override_); break;
      case ExprKind::ZeroValue: v = constant_null(type_id(e.ty)); break;
      case ExprKind::Compose: {
        std::vector<uint32_t> parts;
        for (ExprH p : e.list) parts.push_back(global_expr(p));
        const TypeInner& t = inner_of(r);
        // WGSL allows a vector built from smaller vectors; SPIR-V constants take scalars.
        if (t.kind == TypeKind::Vector && parts.size() != t.size) {
          std::vector<uint32_t> flat;
          for (ExprH p : e.list) {
            const TypeInner& pt = inner_of(info_.global_expressions[p.index()]);
            if (pt.kind == TypeKind::Vector) {
              for (uint32_t k = 0; k < pt.size; ++k) flat.push_back(extract_constant(p, k));
            } else {
              flat.push_back(global_expr(p));
            }
          }
          parts = flat;
        }
        v = constant_composite(type_of(r), parts);
        break;
      }
      case ExprKind::Splat: {
        uint32_t s = global_expr(e.a);
        v = constant_composite(type_of(r), std::vector<uint32_t>(e.size, s));
        break;
      }
      default: fail("this constant expression is not supported by the SPIR-V writer");
    }
    slot = v;
    return v;
  }
  // Component k of a vector-valued global expression.
  uint32_t extract_constant(ExprH h, uint32_t k) {
    const Expression& e = m_.global_expressions[h];
    const TypeInner& t = inner_of(info_.global_expressions[h.index()]);
    switch (e.kind) {
      case ExprKind::Constant: return extract_constant(m_.constants[e.constant].init, k);
      case ExprKind::ZeroValue: return constant_null(scalar_type(t.scalar));
      case ExprKind::Splat: return global_expr(e.a);
      case ExprKind::Compose: {
        uint32_t at = 0;
        for (ExprH p : e.list) {
          const TypeInner& pt = inner_of(info_.global_expressions[p.index()]);
          uint32_t n = pt.kind == TypeKind::Vector ? pt.size : 1;
          if (k < at + n) return n == 1 ? global_expr(p) : extract_constant(p, k - at);
          at += n;
        }
        break;
      }
      default: break;
    }
    fail("this constant vector is not supported by the SPIR-V writer");
  }
  uint32_t override_value(Handle<Override> h) {
    const Override& o = m_.overrides[h];
    const TypeInner& t = m_.types[o.ty].inner;
    for (const auto& [key, value] : o_.override_values) {
      if ((o.id && key == std::to_string(*o.id)) || (o.name && key == *o.name)) return constant_scalar(t.scalar, value);
    }
    if (!o.init) fail("the override '" + o.name.value_or("") + "' has no value and no initialiser");
    return global_expr(o.init);
  }

  // ---------------------------------------------------------------- globals
  void write_global(size_t g) {
    const GlobalVariable& gv = m_.global_variables.items()[g];
    const TypeInner& t = m_.types[gv.ty].inner;
    ::spv::StorageClass sc = storage_class(gv.space);
    uint32_t inner_ty = type_id(gv.ty);
    uint32_t var_ty = inner_ty;
    if (host_shared(gv.space)) {
      if (gv.space == AddressSpace::PushConstant) need(valid::PushConstant, "push constants");
      bool runtime_struct = t.kind == TypeKind::Struct && !t.members.empty() &&
                            m_.types[t.members.back().ty].inner.kind == TypeKind::Array &&
                            m_.types[t.members.back().ty].inner.array_size == ArraySizeKind::Dynamic;
      if (runtime_struct) {
        if (block_structs_.insert(inner_ty).second) decorate(inner_ty, ::spv::DecorationBlock);
      } else {
        // A block of its own, so the value type stays free for other uses.
        var_ty = id();
        Ins(::spv::OpTypeStruct) << var_ty << inner_ty >> globals_;
        decorate(var_ty, ::spv::DecorationBlock);
        member_decorate(var_ty, 0, ::spv::DecorationOffset, {0});
        decorate_matrix_member(var_ty, 0, gv.ty);
        global_wrapped_[g] = true;
      }
    }
    uint32_t ptr = pointer_type(sc, var_ty);
    uint32_t v = id();
    Ins ins(::spv::OpVariable);
    ins << ptr << v << sc;
    if (gv.space == AddressSpace::Private) {
      ins << (gv.init ? global_expr(gv.init) : constant_null(inner_ty));
    }
    ins.to(globals_);
    global_ids_[g] = v;
    name(v, gv.name);
    if (gv.binding) {
      uint32_t set = gv.binding->group, binding = gv.binding->binding;
      for (const auto& r : o_.binding_map)
        if (r.from == *gv.binding) set = r.set, binding = r.binding;
      decorate(v, ::spv::DecorationDescriptorSet, {set});
      decorate(v, ::spv::DecorationBinding, {binding});
    }
    if (gv.space == AddressSpace::Storage && !(gv.access & StorageAccess::Store))
      decorate(v, ::spv::DecorationNonWritable);
    if (gv.space == AddressSpace::Storage && !(gv.access & StorageAccess::Load))
      decorate(v, ::spv::DecorationNonReadable);
    if (t.kind == TypeKind::Image && t.image_class.kind == ImageClassKind::Storage) {
      if (!(t.image_class.access & StorageAccess::Store)) decorate(v, ::spv::DecorationNonWritable);
      if (!(t.image_class.access & StorageAccess::Load)) decorate(v, ::spv::DecorationNonReadable);
    }
  }

  // ---------------------------------------------------------------- functions
  static void mark_calls(const Function& f, std::vector<bool>& used) {
    std::function<void(const Block&)> walk = [&](const Block& b) {
      for (const Statement& s : b.body) {
        if (s.kind == StmtKind::Call) used[s.function.index()] = true;
        walk(s.block);
        walk(s.accept);
        walk(s.reject);
        walk(s.body);
        walk(s.continuing);
        for (const auto& c : s.cases) walk(c.body);
      }
    };
    walk(f.body);
  }

  uint32_t param_type(TypeH h) { return type_id(h); }

  void write_function(const Function& f, const valid::FunctionInfo& fi, const EntryPoint* ep, uint32_t fn_id) {
    FnState st;
    st.f = &f;
    st.info = &fi;
    st.ep = ep;
    fs_ = &st;
    uint32_t ret = ep || !f.result ? void_type() : type_id(f.result->ty);
    std::vector<uint32_t> params;
    if (!ep)
      for (const auto& a : f.arguments) params.push_back(param_type(a.ty));
    uint32_t fty = function_type(ret, params);
    Words head;
    Ins(::spv::OpFunction) << ret << fn_id << ::spv::FunctionControlMaskNone << fty >> head;
    if (ep) {
      name(fn_id, ep->name);
    } else {
      name(fn_id, f.name);
    }
    st.exprs.assign(f.expressions.size(), 0);
    for (uint32_t p : params) {
      uint32_t pid = id();
      Ins(::spv::OpFunctionParameter) << p << pid >> head;
      st.args.push_back(pid);
    }
    uint32_t entry_label = id();
    Ins(::spv::OpLabel) << entry_label >> head;
    // Locals.
    for (size_t i = 0; i < f.local_variables.size(); ++i) {
      const LocalVariable& lv = f.local_variables.items()[i];
      uint32_t ty = type_id(lv.ty);
      uint32_t v = id();
      uint32_t init = lv.init ? expr(lv.init) : constant_null(ty);
      Ins(::spv::OpVariable) << pointer_type(::spv::StorageClassFunction, ty) << v << ::spv::StorageClassFunction
                             << init >>
          st.vars;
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
        Ins(::spv::OpAccessChain) << pointer_type(storage_class(gv.space), type_id(gv.ty)) << r << global_ids_[g]
                                  << constant_u32(0) >>
            st.body;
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
    if (!st.terminated) {
      if (ep || !f.result) {
        if (ep) write_outputs(0);
        Ins(::spv::OpReturn) >> st.body;
      } else {
        Ins(::spv::OpUnreachable) >> st.body;
      }
    }
    functions_.insert(functions_.end(), head.begin(), head.end());
    functions_.insert(functions_.end(), st.vars.begin(), st.vars.end());
    functions_.insert(functions_.end(), st.body.begin(), st.body.end());
    Ins(::spv::OpFunctionEnd) >> functions_;
    fs_ = nullptr;
  }
  std::vector<uint32_t> global_values_;

  // ---------------------------------------------------------------- entry points
  std::vector<uint32_t> interface_;
  std::map<uint32_t, uint32_t> builtin_inputs_;  // spv built-in -> variable, per entry point

  uint32_t interface_var(::spv::StorageClass sc, uint32_t ty, const std::optional<std::string>& n) {
    uint32_t v = id();
    Ins(::spv::OpVariable) << pointer_type(sc, ty) << v << sc >> globals_;
    name(v, n);
    interface_.push_back(v);
    return v;
  }
  // Declares one input or output with its binding; returns the variable.
  uint32_t binding_var(const Binding& b, TypeH ty, bool input, const std::optional<std::string>& n) {
    return binding_var(b, type_id(ty), m_.types[ty].inner, input, n);
  }
  uint32_t binding_var(const Binding& b, uint32_t t, const TypeInner& ti, bool input,
                       const std::optional<std::string>& n) {
    ShaderStage stage = fs_->ep->stage;
    if (b.kind == Binding::Kind::BuiltIn) {
      ::spv::BuiltIn bi = builtin_of(b.built_in, stage, input);
      if (input) {
        auto it = builtin_inputs_.find(bi);
        if (it != builtin_inputs_.end()) return it->second;
      }
      if (b.built_in == BuiltIn::SampleMask) t = sample_mask_type();
      uint32_t v = interface_var(input ? ::spv::StorageClassInput : ::spv::StorageClassOutput, t, n);
      decorate(v, ::spv::DecorationBuiltIn, {uint32_t(bi)});
      if (b.invariant) decorate(v, ::spv::DecorationInvariant);
      if (b.built_in == BuiltIn::SampleMask && !input) sample_mask_vars_.insert(v);
      if (input && stage == ShaderStage::Fragment &&
          (b.built_in == BuiltIn::SampleIndex || b.built_in == BuiltIn::PrimitiveIndex ||
           b.built_in == BuiltIn::ViewIndex))
        decorate(v, ::spv::DecorationFlat);
      switch (b.built_in) {
        case BuiltIn::SampleIndex:
          need(valid::MultisampledShading, "sample_index");
          capability(::spv::CapabilitySampleRateShading);
          break;
        case BuiltIn::PrimitiveIndex:
          need(valid::PrimitiveIndex, "primitive_index");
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
    if (b.blend_src) {
      need(valid::DualSourceBlending, "dual-source blending");
      decorate(v, ::spv::DecorationIndex, {*b.blend_src});
    }
    bool interpolated = (stage == ShaderStage::Fragment && input) || (stage == ShaderStage::Vertex && !input);
    if (interpolated) {
      bool integer = ti.scalar.kind != ScalarKind::Float;
      if (b.interpolation == Interpolation::Flat || integer)
        decorate(v, ::spv::DecorationFlat);
      else if (b.interpolation == Interpolation::Linear)
        decorate(v, ::spv::DecorationNoPerspective);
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
  uint32_t sample_mask_type() {
    uint32_t e = u32();
    uint32_t n = constant_u32(1);
    return cached_type("samplemask", [&](uint32_t i) { Ins(::spv::OpTypeArray) << i << e << n >> globals_; });
  }
  uint32_t load_input(const Binding& b, TypeH ty, const std::optional<std::string>& n) {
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
  uint32_t fn_ep_id_ = 0;

  void entry_prologue(const EntryPoint& ep) {
    const Function& f = ep.function;
    for (const auto& a : f.arguments) {
      if (a.binding) {
        fs_->args.push_back(load_input(*a.binding, a.ty, a.name));
        continue;
      }
      const TypeInner& t = m_.types[a.ty].inner;
      if (t.kind != TypeKind::Struct) fail("an entry point argument has no binding");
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
  void write_outputs(uint32_t value) {
    if (!value) return;  // a body that ends without returning its value leaves the outputs alone
    for (size_t i = 0; i < fs_->outputs.size(); ++i) {
      auto [var, member] = fs_->outputs[i];
      uint32_t v = value;
      if (member >= 0) {
        v = id();
        Ins(::spv::OpCompositeExtract) << fs_->output_types[i] << v << value << uint32_t(member) >> fs_->body;
      }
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
  std::set<uint32_t> sample_mask_vars_;

  void zero_workgroup_memory(const valid::FunctionInfo& fi) {
    std::vector<size_t> wg;
    for (size_t g = 0; g < m_.global_variables.size(); ++g)
      if (global_used_[g] && fi.global_uses[g] && m_.global_variables.items()[g].space == AddressSpace::WorkGroup)
        wg.push_back(g);
    if (wg.empty()) return;
    Binding b;
    b.kind = Binding::Kind::BuiltIn;
    b.built_in = BuiltIn::LocalInvocationIndex;
    uint32_t var = binding_var(b, u32(), TypeInner::make_scalar(Scalar::u32()), true, std::nullopt);
    uint32_t idx = id();
    Ins(::spv::OpLoad) << u32() << idx << var >> fs_->body;
    uint32_t first = id();
    Ins(::spv::OpIEqual) << boolean() << first << idx << constant_u32(0) >> fs_->body;
    uint32_t then_l = id(), merge_l = id();
    Ins(::spv::OpSelectionMerge) << merge_l << ::spv::SelectionControlMaskNone >> fs_->body;
    Ins(::spv::OpBranchConditional) << first << then_l << merge_l >> fs_->body;
    Ins(::spv::OpLabel) << then_l >> fs_->body;
    for (size_t g : wg)
      Ins(::spv::OpStore) << global_ids_[g] << constant_null(type_id(m_.global_variables.items()[g].ty)) >> fs_->body;
    Ins(::spv::OpBranch) << merge_l >> fs_->body;
    Ins(::spv::OpLabel) << merge_l >> fs_->body;
    barrier(BarrierWorkGroup);
  }

  void write_entry(const EntryPoint& ep, const valid::FunctionInfo& fi) {
    interface_.clear();
    builtin_inputs_.clear();
    uint32_t fid = id();
    fn_ep_id_ = fid;
    switch (ep.stage) {
      case ShaderStage::Fragment:
        Ins(::spv::OpExecutionMode) << fid << ::spv::ExecutionModeOriginUpperLeft >> mode_words_;
        if (ep.early_depth_test) {
          need(valid::EarlyDepthTest, "early depth test");
          using C = EarlyDepthTest::Conservative;
          switch (ep.early_depth_test->conservative) {
            case C::Force:
              Ins(::spv::OpExecutionMode) << fid << ::spv::ExecutionModeEarlyFragmentTests >> mode_words_;
              break;
            case C::GreaterEqual:
              Ins(::spv::OpExecutionMode) << fid << ::spv::ExecutionModeDepthGreater >> mode_words_;
              break;
            case C::LessEqual:
              Ins(::spv::OpExecutionMode) << fid << ::spv::ExecutionModeDepthLess >> mode_words_;
              break;
            case C::Unchanged:
              Ins(::spv::OpExecutionMode) << fid << ::spv::ExecutionModeDepthUnchanged >> mode_words_;
              break;
          }
        }
        break;
      case ShaderStage::Compute:
        Ins(::spv::OpExecutionMode) << fid << ::spv::ExecutionModeLocalSize << std::max(1u, ep.workgroup_size[0])
                                    << std::max(1u, ep.workgroup_size[1]) << std::max(1u, ep.workgroup_size[2]) >>
            mode_words_;
        break;
      default: break;
    }
    write_function(ep.function, fi, &ep, fid);
    ::spv::ExecutionModel model = ep.stage == ShaderStage::Vertex     ? ::spv::ExecutionModelVertex
                                  : ep.stage == ShaderStage::Fragment ? ::spv::ExecutionModelFragment
                                                                      : ::spv::ExecutionModelGLCompute;
    Ins ins(::spv::OpEntryPoint);
    ins << model << fid;
    ins.str(ep.name);
    ins.ids(interface_);
    ins.to(entry_words_);
  }

  // ---------------------------------------------------------------- statements
  Words& out() { return fs_->body; }
  uint32_t label() {
    uint32_t l = id();
    Ins(::spv::OpLabel) << l >> out();
    fs_->terminated = false;
    return l;
  }
  void place_label(uint32_t l) {
    Ins(::spv::OpLabel) << l >> out();
    fs_->terminated = false;
  }
  void branch(uint32_t target) {
    if (fs_->terminated) return;
    Ins(::spv::OpBranch) << target >> out();
    fs_->terminated = true;
  }

  void block(const Block& b) {
    for (const Statement& s : b.body) {
      if (fs_->terminated) return;  // dead code after a jump
      statement(s);
    }
  }

  void barrier(uint8_t bits) {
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
    if (bits & BarrierSubGroup) {
      need(valid::SubgroupBarrier, "subgroup barrier");
      exec = mem_scope = ::spv::ScopeSubgroup;
      sem |= ::spv::MemorySemanticsSubgroupMemoryMask;
    }
    Ins(::spv::OpControlBarrier) << constant_u32(exec) << constant_u32(mem_scope) << constant_u32(sem) >> out();
  }

  void statement(const Statement& s) {
    switch (s.kind) {
      case StmtKind::Emit:
        for (uint32_t i = s.start; i < s.end; ++i) expr(ExprH::from_index(i));
        break;
      case StmtKind::Block: block(s.block); break;
      case StmtKind::If: {
        uint32_t c = expr(s.condition);
        uint32_t merge = id(), acc = id(), rej = s.reject.empty() ? merge : id();
        Ins(::spv::OpSelectionMerge) << merge << ::spv::SelectionControlMaskNone >> out();
        Ins(::spv::OpBranchConditional) << c << acc << rej >> out();
        place_label(acc);
        block(s.accept);
        branch(merge);
        if (rej != merge) {
          place_label(rej);
          block(s.reject);
          branch(merge);
        }
        place_label(merge);
        break;
      }
      case StmtKind::Switch: {
        uint32_t sel = expr(s.selector);
        uint32_t merge = id();
        std::vector<uint32_t> labels(s.cases.size());
        for (size_t i = s.cases.size(); i-- > 0;) {
          bool joins = s.cases[i].fall_through && s.cases[i].body.empty() && i + 1 < s.cases.size();
          labels[i] = joins ? labels[i + 1] : id();
        }
        uint32_t def = merge;
        for (size_t i = 0; i < s.cases.size(); ++i)
          if (s.cases[i].kind == SwitchCase::Kind::Default) def = labels[i];
        Ins(::spv::OpSelectionMerge) << merge << ::spv::SelectionControlMaskNone >> out();
        Ins sw(::spv::OpSwitch);
        sw << sel << def;
        for (size_t i = 0; i < s.cases.size(); ++i)
          if (s.cases[i].kind != SwitchCase::Kind::Default) sw << uint32_t(s.cases[i].value) << labels[i];
        sw.to(out());
        fs_->terminated = true;
        fs_->targets.push_back({merge, 0});
        std::set<uint32_t> placed;
        for (size_t i = 0; i < s.cases.size(); ++i) {
          if (placed.count(labels[i])) continue;
          if (s.cases[i].fall_through && s.cases[i].body.empty() && i + 1 < s.cases.size()) continue;
          placed.insert(labels[i]);
          place_label(labels[i]);
          block(s.cases[i].body);
          branch(i + 1 < s.cases.size() && s.cases[i].fall_through ? labels[i + 1] : merge);
        }
        fs_->targets.pop_back();
        place_label(merge);
        break;
      }
      case StmtKind::Loop: {
        uint32_t header = id(), body_l = id(), cont = id(), merge = id();
        branch(header);
        place_label(header);
        Ins(::spv::OpLoopMerge) << merge << cont << ::spv::LoopControlMaskNone >> out();
        Ins(::spv::OpBranch) << body_l >> out();
        place_label(body_l);
        fs_->targets.push_back({merge, cont});
        block(s.body);
        branch(cont);
        place_label(cont);
        block(s.continuing);
        fs_->targets.pop_back();
        if (s.break_if) {
          uint32_t c = expr(s.break_if);
          Ins(::spv::OpBranchConditional) << c << merge << header >> out();
          fs_->terminated = true;
        } else {
          branch(header);
        }
        place_label(merge);
        break;
      }
      case StmtKind::Break:
        if (fs_->targets.empty()) fail("break outside a loop or switch");
        branch(fs_->targets.back().brk);
        break;
      case StmtKind::Continue: {
        for (size_t i = fs_->targets.size(); i-- > 0;)
          if (fs_->targets[i].cont) {
            branch(fs_->targets[i].cont);
            return;
          }
        fail("continue outside a loop");
      }
      case StmtKind::Return:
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
        Ins(::spv::OpKill) >> out();
        fs_->terminated = true;
        break;
      case StmtKind::Barrier: barrier(s.barrier); break;
      case StmtKind::Store: {
        uint32_t p = expr(s.pointer), v = expr(s.value);
        const TypeInner& pt = inner_of((*fs_->info)[s.pointer]);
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
        barrier(BarrierWorkGroup);
        uint32_t r = id();
        Ins(::spv::OpLoad) << type_of((*fs_->info)[s.result]) << r << p >> out();
        barrier(BarrierWorkGroup);
        fs_->exprs[s.result.index()] = r;
        break;
      }
      case StmtKind::Call: {
        std::vector<uint32_t> args;
        for (ExprH a : s.arguments) args.push_back(expr(a));
        const Function& callee = m_.functions[s.function];
        uint32_t ret = callee.result ? type_id(callee.result->ty) : void_type();
        uint32_t r = id();
        Ins c(::spv::OpFunctionCall);
        c << ret << r << fn_ids_[s.function.index()];
        c.ids(args);
        c.to(out());
        if (s.result) fs_->exprs[s.result.index()] = r;
        break;
      }
      case StmtKind::RayQuery: fail("ray queries are not supported by this back end");
      case StmtKind::SubgroupBallot:
      case StmtKind::SubgroupGather:
      case StmtKind::SubgroupCollective: subgroup(s); break;
    }
  }

  void subgroup(const Statement& s) {
    need(valid::Subgroup, "subgroups");
    capability(::spv::CapabilityGroupNonUniform);
    uint32_t scope = constant_u32(::spv::ScopeSubgroup);
    uint32_t rt = type_of((*fs_->info)[s.result]);
    uint32_t r = id();
    if (s.kind == StmtKind::SubgroupBallot) {
      capability(::spv::CapabilityGroupNonUniformBallot);
      uint32_t pred = s.value ? expr(s.value) : constant_bool(true);
      Ins(::spv::OpGroupNonUniformBallot) << rt << r << scope << pred >> out();
    } else if (s.kind == StmtKind::SubgroupGather) {
      uint32_t v = expr(s.value);
      using G = GatherMode;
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
          uint32_t dir = s.gather_mode == G::QuadSwapX ? 0 : s.gather_mode == G::QuadSwapY ? 1 : 2;
          Ins(::spv::OpGroupNonUniformQuadSwap) << rt << r << scope << v << constant_u32(dir) >> out();
          break;
        }
      }
    } else {
      uint32_t v = expr(s.value);
      const TypeInner& t = tin(s.value);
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

  static uint32_t atomic_scope(AddressSpace s) {
    return s == AddressSpace::WorkGroup ? ::spv::ScopeWorkgroup : ::spv::ScopeDevice;
  }

  void atomic(const Statement& s) {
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

  // ---------------------------------------------------------------- expressions
  const valid::TypeResolution& res(ExprH h) { return (*fs_->info)[h]; }
  const TypeInner& tin(ExprH h) { return inner_of(res(h)); }
  uint32_t ty(ExprH h) { return type_of(res(h)); }

  uint32_t op1(::spv::Op op, uint32_t t, uint32_t a) {
    uint32_t r = id();
    Ins(op) << t << r << a >> out();
    return r;
  }
  uint32_t op2(::spv::Op op, uint32_t t, uint32_t a, uint32_t b) {
    uint32_t r = id();
    Ins(op) << t << r << a << b >> out();
    return r;
  }
  uint32_t op3(::spv::Op op, uint32_t t, uint32_t a, uint32_t b, uint32_t c) {
    uint32_t r = id();
    Ins(op) << t << r << a << b << c >> out();
    return r;
  }
  uint32_t ext(uint32_t t, uint32_t inst, std::vector<uint32_t> args) {
    uint32_t r = id();
    Ins i(::spv::OpExtInst);
    i << t << r << glsl_ << inst;
    i.ids(args);
    i.to(out());
    return r;
  }
  uint32_t splat(uint32_t vec_ty, uint32_t n, uint32_t scalar) {
    uint32_t r = id();
    Ins i(::spv::OpCompositeConstruct);
    i << vec_ty << r;
    i.ids(std::vector<uint32_t>(n, scalar));
    i.to(out());
    return r;
  }
  uint32_t extract(uint32_t t, uint32_t v, uint32_t k) {
    uint32_t r = id();
    Ins(::spv::OpCompositeExtract) << t << r << v << k >> out();
    return r;
  }
  uint32_t composite(uint32_t t, const std::vector<uint32_t>& parts) {
    uint32_t r = id();
    Ins i(::spv::OpCompositeConstruct);
    i << t << r;
    i.ids(parts);
    i.to(out());
    return r;
  }

  uint32_t expr(ExprH h) {
    uint32_t& slot = fs_->exprs[h.index()];
    if (slot) return slot;
    uint32_t v = expr_inner(h);
    fs_->exprs[h.index()] = v;
    return v;
  }

  // The number of elements of what `base` (a pointer or value) indexes, or 0 when runtime-sized.
  uint32_t index_bound(const TypeInner& b) {
    const TypeInner& t = b.kind == TypeKind::Pointer ? m_.types[b.base].inner : b;
    switch (t.kind) {
      case TypeKind::Vector: return t.size;
      case TypeKind::Matrix: return t.size;
      case TypeKind::Array:
      case TypeKind::BindingArray: return t.array_size == ArraySizeKind::Dynamic ? 0 : t.count;
      case TypeKind::ValuePointer: return t.size;
      default: return 0;
    }
  }

  // OpArrayLength's operands for a pointer to a runtime-sized array (or a struct ending in one).
  uint32_t array_length(ExprH ptr) {
    const Expression& e = fs_->f->expressions[ptr];
    uint32_t var = 0, member = 0;
    if (e.kind == ExprKind::GlobalVariable) {
      size_t g = e.global.index();
      var = global_ids_[g];
      const TypeInner& t = m_.types[m_.global_variables[e.global].ty].inner;
      member = global_wrapped_[g] ? 0 : uint32_t(t.members.size() - 1);
    } else if (e.kind == ExprKind::AccessIndex) {
      const Expression& b = fs_->f->expressions[e.a];
      if (b.kind != ExprKind::GlobalVariable || global_wrapped_[b.global.index()])
        fail("arrayLength of this pointer is not supported");
      var = global_ids_[b.global.index()];
      member = e.index;
    } else {
      fail("arrayLength of this pointer is not supported");
    }
    uint32_t r = id();
    Ins(::spv::OpArrayLength) << u32() << r << var << member >> out();
    return r;
  }

  // An index clamped into [0, bound) under the restrict policy.
  uint32_t bounded_index(ExprH base, ExprH index) {
    uint32_t idx = expr(index);
    const TypeInner& bt = tin(base);
    AddressSpace space =
        bt.kind == TypeKind::Pointer || bt.kind == TypeKind::ValuePointer ? bt.space : AddressSpace::Function;
    const TypeInner& under = bt.kind == TypeKind::Pointer ? m_.types[bt.base].inner : bt;
    if (under.kind == TypeKind::BindingArray) return idx;
    BoundsCheckPolicy policy = host_shared(space) ? o_.bounds_checks.buffer : o_.bounds_checks.index;
    if (policy == BoundsCheckPolicy::Unchecked) return idx;
    if (tin(index).scalar.kind == ScalarKind::Sint) idx = op1(::spv::OpBitcast, u32(), idx);
    uint32_t n = index_bound(bt);
    uint32_t last;
    if (n) {
      last = constant_u32(n - 1);
    } else {
      uint32_t len = array_length(base);
      last = op2(::spv::OpISub, u32(), len, constant_u32(1));
    }
    return ext(u32(), GLSLstd450UMin, {idx, last});
  }

  uint32_t expr_inner(ExprH h) {
    const Expression& e = fs_->f->expressions[h];
    switch (e.kind) {
      case ExprKind::Literal: return literal(e.literal);
      case ExprKind::Constant: return global_expr(m_.constants[e.constant].init);
      case ExprKind::Override: return override_value(e.override_);
      case ExprKind::ZeroValue: return constant_null(type_id(e.ty));
      case ExprKind::FunctionArgument: return fs_->args.at(e.index);
      case ExprKind::GlobalVariable: {
        uint32_t v = global_values_[e.global.index()];
        if (!v) fail("a global variable is used that the function's analysis did not record");
        return v;
      }
      case ExprKind::LocalVariable: return fs_->locals.at(e.local.index());
      case ExprKind::Compose: {
        std::vector<uint32_t> parts;
        for (ExprH p : e.list) parts.push_back(expr(p));
        return composite(ty(h), parts);
      }
      case ExprKind::Splat: return splat(ty(h), e.size, expr(e.a));
      case ExprKind::Swizzle: {
        uint32_t v = expr(e.a);
        uint32_t r = id();
        Ins i(::spv::OpVectorShuffle);
        i << ty(h) << r << v << v;
        for (uint8_t k = 0; k < e.size; ++k) i << e.pattern[k];
        i.to(out());
        return r;
      }
      case ExprKind::Access: return access(h, e, true);
      case ExprKind::AccessIndex: return access(h, e, false);
      case ExprKind::Load: {
        const TypeInner& pt = tin(e.a);
        uint32_t p = expr(e.a);
        if (pt.kind == TypeKind::Pointer && m_.types[pt.base].inner.kind == TypeKind::Atomic) {
          uint32_t r = id();
          Ins(::spv::OpAtomicLoad) << ty(h) << r << p << constant_u32(atomic_scope(pt.space)) << constant_u32(0) >>
              out();
          return r;
        }
        return op1(::spv::OpLoad, ty(h), p);
      }
      case ExprKind::ImageSample: return image_sample(h, e);
      case ExprKind::ImageLoad: return image_load(h, e);
      case ExprKind::ImageQuery: return image_query(h, e);
      case ExprKind::Unary: {
        const TypeInner& t = tin(e.a);
        uint32_t a = expr(e.a);
        switch (e.unary) {
          case UnaryOp::Negate:
            if (t.kind == TypeKind::Matrix)
              return per_column(h, a, 0,
                                [&](uint32_t ct, uint32_t x, uint32_t) { return op1(::spv::OpFNegate, ct, x); });
            return op1(t.scalar.kind == ScalarKind::Float ? ::spv::OpFNegate : ::spv::OpSNegate, ty(h), a);
          case UnaryOp::LogicalNot: return op1(::spv::OpLogicalNot, ty(h), a);
          case UnaryOp::BitwiseNot: return op1(::spv::OpNot, ty(h), a);
        }
        break;
      }
      case ExprKind::Binary: return binary(h, e);
      case ExprKind::Select: {
        uint32_t c = expr(e.a);
        const TypeInner& ct = tin(e.a);
        const TypeInner& vt = tin(e.b);
        if (ct.kind == TypeKind::Scalar && vt.kind == TypeKind::Vector)
          c = splat(vector_type(Scalar::boolean(), vt.size), vt.size, c);
        return op3(::spv::OpSelect, ty(h), c, expr(e.b), expr(e.c));
      }
      case ExprKind::Derivative: {
        using A = DerivativeAxis;
        using C = DerivativeControl;
        static const ::spv::Op ops[3][3] = {{::spv::OpDPdxCoarse, ::spv::OpDPdxFine, ::spv::OpDPdx},
                                            {::spv::OpDPdyCoarse, ::spv::OpDPdyFine, ::spv::OpDPdy},
                                            {::spv::OpFwidthCoarse, ::spv::OpFwidthFine, ::spv::OpFwidth}};
        if (e.control != C::None) capability(::spv::CapabilityDerivativeControl);
        int ax = e.axis == A::X ? 0 : e.axis == A::Y ? 1 : 2;
        int ct = e.control == C::Coarse ? 0 : e.control == C::Fine ? 1 : 2;
        return op1(ops[ax][ct], ty(h), expr(e.a));
      }
      case ExprKind::Relational: {
        ::spv::Op op = e.relational == RelationalFunction::All     ? ::spv::OpAll
                       : e.relational == RelationalFunction::Any   ? ::spv::OpAny
                       : e.relational == RelationalFunction::IsNan ? ::spv::OpIsNan
                                                                   : ::spv::OpIsInf;
        return op1(op, ty(h), expr(e.a));
      }
      case ExprKind::Math: return math(h, e);
      case ExprKind::As: return convert(h, e);
      case ExprKind::CallResult:
      case ExprKind::AtomicResult:
      case ExprKind::WorkGroupUniformLoadResult: fail("a result expression is used before its statement");
      case ExprKind::ArrayLength: return array_length(e.a);
      default: fail("this expression is not supported by the SPIR-V writer");
    }
    fail("unknown expression");
  }

  // Applies f to each column of a matrix value (or of two matrices), returning a new matrix.
  template <class F>
  uint32_t per_column(ExprH h, uint32_t a, uint32_t b, F f) {
    const TypeInner& t = tin(h);
    uint32_t ct = vector_type(t.scalar, t.rows);
    std::vector<uint32_t> cols;
    for (uint32_t k = 0; k < t.size; ++k) {
      uint32_t x = extract(ct, a, k);
      uint32_t y = b ? extract(ct, b, k) : 0;
      cols.push_back(f(ct, x, y));
    }
    return composite(ty(h), cols);
  }

  uint32_t access(ExprH h, const Expression& e, bool dynamic) {
    const TypeInner& bt = tin(e.a);
    uint32_t base = expr(e.a);
    if (bt.kind == TypeKind::Pointer || bt.kind == TypeKind::ValuePointer) {
      uint32_t idx = dynamic ? bounded_index(e.a, e.b) : constant_u32(e.index);
      if (!dynamic && bt.kind == TypeKind::Pointer && o_.bounds_checks.buffer == BoundsCheckPolicy::Restrict) {
        // A constant index into a runtime-sized array is only known to fit at run time.
        const TypeInner& under = m_.types[bt.base].inner;
        if (under.kind == TypeKind::Array && under.array_size == ArraySizeKind::Dynamic) {
          uint32_t last = op2(::spv::OpISub, u32(), array_length(e.a), constant_u32(1));
          idx = ext(u32(), GLSLstd450UMin, {idx, last});
        }
      }
      uint32_t r = id();
      Ins(::spv::OpAccessChain) << ty(h) << r << base << idx >> out();
      return r;
    }
    if (bt.kind == TypeKind::BindingArray) {
      // The global stands for the array variable; its elements are loaded on use.
      uint32_t idx = dynamic ? expr(e.b) : constant_u32(e.index);
      const TypeInner& elem = m_.types[bt.base].inner;
      uint32_t et = type_id(bt.base);
      uint32_t p = id();
      Ins(::spv::OpAccessChain) << pointer_type(::spv::StorageClassUniformConstant, et) << p << base << idx >> out();
      if (dynamic && fs_->f->expressions[e.b].kind != ExprKind::Literal) {
        (void)elem;
      }
      return op1(::spv::OpLoad, et, p);
    }
    if (!dynamic) return extract(ty(h), base, e.index);
    if (bt.kind == TypeKind::Vector) {
      uint32_t idx = bounded_index(e.a, e.b);
      return op2(::spv::OpVectorExtractDynamic, ty(h), base, idx);
    }
    // Arrays and matrices by value: through a temporary, as SPIR-V indexes them only in memory.
    uint32_t bty = ty(e.a);
    uint32_t tmp = id();
    Ins(::spv::OpVariable) << pointer_type(::spv::StorageClassFunction, bty) << tmp << ::spv::StorageClassFunction >>
        fs_->vars;
    Ins(::spv::OpStore) << tmp << base >> out();
    uint32_t idx = bounded_index(e.a, e.b);
    uint32_t p = id();
    Ins(::spv::OpAccessChain) << pointer_type(::spv::StorageClassFunction, ty(h)) << p << tmp << idx >> out();
    return op1(::spv::OpLoad, ty(h), p);
  }

  uint32_t binary(ExprH h, const Expression& e) {
    const TypeInner& lt = tin(e.a);
    const TypeInner& rt = tin(e.b);
    uint32_t a = expr(e.a), b = expr(e.b);
    uint32_t t = ty(h);
    Scalar s = lt.scalar;
    bool fl = s.kind == ScalarKind::Float, si = s.kind == ScalarKind::Sint, bo = s.kind == ScalarKind::Bool;
    auto both_vectors = [&]() {
      // WGSL mixes vectors with scalars in arithmetic; SPIR-V wants both sides alike.
      if (lt.kind == TypeKind::Vector && rt.kind == TypeKind::Scalar) b = splat(type_id(lt), lt.size, b);
      if (lt.kind == TypeKind::Scalar && rt.kind == TypeKind::Vector) a = splat(type_id(rt), rt.size, a);
    };
    using B = BinaryOp;
    switch (e.binary) {
      case B::Add:
      case B::Subtract: {
        ::spv::Op op = e.binary == B::Add ? (fl ? ::spv::OpFAdd : ::spv::OpIAdd) : (fl ? ::spv::OpFSub : ::spv::OpISub);
        if (lt.kind == TypeKind::Matrix)
          return per_column(h, a, b, [&](uint32_t ct, uint32_t x, uint32_t y) { return op2(op, ct, x, y); });
        both_vectors();
        return op2(op, t, a, b);
      }
      case B::Multiply: {
        if (lt.kind == TypeKind::Matrix && rt.kind == TypeKind::Matrix) return op2(::spv::OpMatrixTimesMatrix, t, a, b);
        if (lt.kind == TypeKind::Matrix && rt.kind == TypeKind::Vector) return op2(::spv::OpMatrixTimesVector, t, a, b);
        if (lt.kind == TypeKind::Vector && rt.kind == TypeKind::Matrix) return op2(::spv::OpVectorTimesMatrix, t, a, b);
        if (lt.kind == TypeKind::Matrix) return op2(::spv::OpMatrixTimesScalar, t, a, b);
        if (rt.kind == TypeKind::Matrix) return op2(::spv::OpMatrixTimesScalar, t, b, a);
        if (fl && lt.kind == TypeKind::Vector && rt.kind == TypeKind::Scalar)
          return op2(::spv::OpVectorTimesScalar, t, a, b);
        if (fl && lt.kind == TypeKind::Scalar && rt.kind == TypeKind::Vector)
          return op2(::spv::OpVectorTimesScalar, t, b, a);
        both_vectors();
        return op2(fl ? ::spv::OpFMul : ::spv::OpIMul, t, a, b);
      }
      case B::Divide:
      case B::Modulo: {
        both_vectors();
        if (fl) return op2(e.binary == B::Divide ? ::spv::OpFDiv : ::spv::OpFRem, t, a, b);
        b = safe_divisor(h, a, b);
        if (e.binary == B::Divide) return op2(si ? ::spv::OpSDiv : ::spv::OpUDiv, t, a, b);
        return op2(si ? ::spv::OpSRem : ::spv::OpUMod, t, a, b);
      }
      case B::Equal:
      case B::NotEqual:
      case B::Less:
      case B::LessEqual:
      case B::Greater:
      case B::GreaterEqual: {
        both_vectors();
        ::spv::Op op;
        int k = int(e.binary) - int(B::Equal);
        static const ::spv::Op fops[] = {::spv::OpFOrdEqual,       ::spv::OpFUnordNotEqual,
                                         ::spv::OpFOrdLessThan,    ::spv::OpFOrdLessThanEqual,
                                         ::spv::OpFOrdGreaterThan, ::spv::OpFOrdGreaterThanEqual};
        static const ::spv::Op sops[] = {::spv::OpIEqual,         ::spv::OpINotEqual,    ::spv::OpSLessThan,
                                         ::spv::OpSLessThanEqual, ::spv::OpSGreaterThan, ::spv::OpSGreaterThanEqual};
        static const ::spv::Op uops[] = {::spv::OpIEqual,         ::spv::OpINotEqual,    ::spv::OpULessThan,
                                         ::spv::OpULessThanEqual, ::spv::OpUGreaterThan, ::spv::OpUGreaterThanEqual};
        if (bo)
          op = e.binary == B::Equal ? ::spv::OpLogicalEqual : ::spv::OpLogicalNotEqual;
        else
          op = fl ? fops[k] : si ? sops[k] : uops[k];
        return op2(op, t, a, b);
      }
      case B::And: both_vectors(); return op2(bo ? ::spv::OpLogicalAnd : ::spv::OpBitwiseAnd, t, a, b);
      case B::InclusiveOr: both_vectors(); return op2(bo ? ::spv::OpLogicalOr : ::spv::OpBitwiseOr, t, a, b);
      case B::ExclusiveOr: both_vectors(); return op2(bo ? ::spv::OpLogicalNotEqual : ::spv::OpBitwiseXor, t, a, b);
      case B::LogicalAnd: return op2(::spv::OpLogicalAnd, t, a, b);
      case B::LogicalOr: return op2(::spv::OpLogicalOr, t, a, b);
      case B::ShiftLeft:
      case B::ShiftRight: {
        // The shift amount is taken modulo the bit width.
        uint32_t n = rt.kind == TypeKind::Vector ? rt.size : 0;
        uint32_t mask = constant_splat(rt.scalar, n, double(lt.scalar.width * 8 - 1));
        b = op2(::spv::OpBitwiseAnd, type_of(res(e.b)), b, mask);
        if (e.binary == B::ShiftLeft) return op2(::spv::OpShiftLeftLogical, t, a, b);
        return op2(si ? ::spv::OpShiftRightArithmetic : ::spv::OpShiftRightLogical, t, a, b);
      }
    }
    fail("unknown binary operator");
  }

  // Integer division by zero gives the dividend and MIN / -1 gives MIN: the divisor becomes 1
  // in those cases, as SPIR-V leaves them undefined.
  uint32_t safe_divisor(ExprH h, uint32_t a, uint32_t b) {
    const TypeInner& t = tin(h);
    uint32_t n = t.kind == TypeKind::Vector ? t.size : 0;
    uint32_t bt = vector_type(Scalar::boolean(), n);
    uint32_t zero = constant_splat(t.scalar, n, 0), one = constant_splat(t.scalar, n, 1);
    uint32_t bad = op2(::spv::OpIEqual, bt, b, zero);
    if (t.scalar.kind == ScalarKind::Sint) {
      uint32_t minv = t.scalar.width == 8 ? constant_splat(t.scalar, n, double(INT64_MIN))
                                          : constant_splat(t.scalar, n, double(INT32_MIN));
      uint32_t m1 = constant_splat(t.scalar, n, -1);
      uint32_t ov = op2(::spv::OpLogicalAnd, bt, op2(::spv::OpIEqual, bt, a, minv), op2(::spv::OpIEqual, bt, b, m1));
      bad = op2(::spv::OpLogicalOr, bt, bad, ov);
    }
    return op3(::spv::OpSelect, type_id(t), bad, one, b);
  }

  uint32_t convert(ExprH h, const Expression& e) {
    const TypeInner& from = tin(e.a);
    uint32_t a = expr(e.a);
    uint32_t t = ty(h);
    Scalar fs = from.scalar, ts = e.scalar;
    if (!e.convert) return fs == ts ? a : op1(::spv::OpBitcast, t, a);
    if (fs == ts) return a;
    uint32_t n = from.kind == TypeKind::Vector ? from.size : 0;
    if (from.kind == TypeKind::Matrix) {
      return per_column(h, a, 0, [&](uint32_t ct, uint32_t x, uint32_t) { return op1(::spv::OpFConvert, ct, x); });
    }
    if (fs.kind == ScalarKind::Bool) {
      return op3(::spv::OpSelect, t, a, constant_splat(ts, n, 1), constant_splat(ts, n, 0));
    }
    if (ts.kind == ScalarKind::Bool) {
      uint32_t zero = constant_splat(fs, n, 0);
      return op2(fs.kind == ScalarKind::Float ? ::spv::OpFUnordNotEqual : ::spv::OpINotEqual, t, a, zero);
    }
    if (fs.kind == ScalarKind::Float && ts.kind == ScalarKind::Float) return op1(::spv::OpFConvert, t, a);
    if (fs.kind == ScalarKind::Float) {
      // Float to integer saturates.
      double lo, hi;
      if (ts.kind == ScalarKind::Sint) {
        lo = ts.width == 8 ? -9223372036854775808.0 : -2147483648.0;
        hi = ts.width == 8 ? 9223371487098961920.0 : 2147483520.0;
      } else {
        lo = 0;
        hi = ts.width == 8 ? 18446742974197923840.0 : 4294967040.0;
      }
      // hi is the largest float below the integer limit: anything above it maps to the limit.
      uint32_t c = ext(type_id(from), GLSLstd450FClamp, {a, constant_splat(fs, n, lo), constant_splat(fs, n, hi)});
      uint32_t r = op1(ts.kind == ScalarKind::Sint ? ::spv::OpConvertFToS : ::spv::OpConvertFToU, t, c);
      uint32_t above = op2(::spv::OpFOrdGreaterThan, vector_type(Scalar::boolean(), n), a, constant_splat(fs, n, hi));
      return op3(::spv::OpSelect, t, above, constant_int_limit(ts, n), r);
    }
    if (ts.kind == ScalarKind::Float)
      return op1(fs.kind == ScalarKind::Sint ? ::spv::OpConvertSToF : ::spv::OpConvertUToF, t, a);
    if (fs.width == ts.width) return op1(::spv::OpBitcast, t, a);
    return op1(ts.kind == ScalarKind::Sint ? ::spv::OpSConvert : ::spv::OpUConvert, t, a);
  }

  uint32_t math(ExprH h, const Expression& e) {
    using M = MathFunction;
    const TypeInner& at = tin(e.a);
    uint32_t t = ty(h);
    Scalar s = at.scalar;
    uint32_t n = at.kind == TypeKind::Vector ? at.size : 0;
    bool fl = s.kind == ScalarKind::Float, si = s.kind == ScalarKind::Sint;
    uint32_t a = expr(e.a);
    uint32_t b = e.b ? expr(e.b) : 0, c = e.c ? expr(e.c) : 0, d = e.d ? expr(e.d) : 0;
    auto g = [&](uint32_t inst, std::vector<uint32_t> args) { return ext(t, inst, std::move(args)); };
    auto widen = [&](uint32_t x, ExprH xh) {
      // A scalar argument next to vectors is splatted.
      if (n && tin(xh).kind == TypeKind::Scalar) return splat(type_id(at), n, x);
      return x;
    };
    switch (e.math) {
      case M::Abs:
        if (s.kind == ScalarKind::Uint) return a;
        return g(fl ? GLSLstd450FAbs : GLSLstd450SAbs, {a});
      case M::Min: return g(fl ? GLSLstd450FMin : si ? GLSLstd450SMin : GLSLstd450UMin, {a, b});
      case M::Max: return g(fl ? GLSLstd450FMax : si ? GLSLstd450SMax : GLSLstd450UMax, {a, b});
      case M::Clamp: return g(fl ? GLSLstd450FClamp : si ? GLSLstd450SClamp : GLSLstd450UClamp, {a, b, c});
      case M::Saturate: return g(GLSLstd450FClamp, {a, constant_splat(s, n, 0), constant_splat(s, n, 1)});
      case M::Cos: return g(GLSLstd450Cos, {a});
      case M::Cosh: return g(GLSLstd450Cosh, {a});
      case M::Sin: return g(GLSLstd450Sin, {a});
      case M::Sinh: return g(GLSLstd450Sinh, {a});
      case M::Tan: return g(GLSLstd450Tan, {a});
      case M::Tanh: return g(GLSLstd450Tanh, {a});
      case M::Acos: return g(GLSLstd450Acos, {a});
      case M::Asin: return g(GLSLstd450Asin, {a});
      case M::Atan: return g(GLSLstd450Atan, {a});
      case M::Atan2: return g(GLSLstd450Atan2, {a, b});
      case M::Asinh: return g(GLSLstd450Asinh, {a});
      case M::Acosh: return g(GLSLstd450Acosh, {a});
      case M::Atanh: return g(GLSLstd450Atanh, {a});
      case M::Radians: return g(GLSLstd450Radians, {a});
      case M::Degrees: return g(GLSLstd450Degrees, {a});
      case M::Ceil: return g(GLSLstd450Ceil, {a});
      case M::Floor: return g(GLSLstd450Floor, {a});
      case M::Round: return g(GLSLstd450RoundEven, {a});
      case M::Fract: {
        // x - floor(x), as WGSL defines it.
        uint32_t fl2 = g(GLSLstd450Floor, {a});
        return op2(::spv::OpFSub, t, a, fl2);
      }
      case M::Trunc: return g(GLSLstd450Trunc, {a});
      case M::Modf: return g(GLSLstd450ModfStruct, {a});
      case M::Frexp: return g(GLSLstd450FrexpStruct, {a});
      case M::Ldexp: return g(GLSLstd450Ldexp, {a, b});
      case M::Exp: return g(GLSLstd450Exp, {a});
      case M::Exp2: return g(GLSLstd450Exp2, {a});
      case M::Log: return g(GLSLstd450Log, {a});
      case M::Log2: return g(GLSLstd450Log2, {a});
      case M::Pow: return g(GLSLstd450Pow, {a, b});
      case M::Dot:
        if (fl) return op2(::spv::OpDot, t, a, b);
        {
          uint32_t prod = op2(::spv::OpIMul, type_id(at), a, b);
          uint32_t sum = extract(t, prod, 0);
          for (uint32_t k = 1; k < at.size; ++k) sum = op2(::spv::OpIAdd, t, sum, extract(t, prod, k));
          return sum;
        }
      case M::Dot4I8Packed:
      case M::Dot4U8Packed: {
        bool sg = e.math == M::Dot4I8Packed;
        uint32_t st = sg ? i32() : u32();
        uint32_t x = sg ? op1(::spv::OpBitcast, i32(), a) : a, y = sg ? op1(::spv::OpBitcast, i32(), b) : b;
        uint32_t sum = 0;
        for (uint32_t k = 0; k < 4; ++k) {
          ::spv::Op ex = sg ? ::spv::OpBitFieldSExtract : ::spv::OpBitFieldUExtract;
          uint32_t xa = op3(ex, st, x, constant_u32(k * 8), constant_u32(8));
          uint32_t ya = op3(ex, st, y, constant_u32(k * 8), constant_u32(8));
          uint32_t p = op2(::spv::OpIMul, st, xa, ya);
          sum = sum ? op2(::spv::OpIAdd, st, sum, p) : p;
        }
        return sum;
      }
      case M::Cross: return g(GLSLstd450Cross, {a, b});
      case M::Distance: return g(GLSLstd450Distance, {a, b});
      case M::Length: return g(GLSLstd450Length, {a});
      case M::Normalize: return g(GLSLstd450Normalize, {a});
      case M::FaceForward: return g(GLSLstd450FaceForward, {a, b, c});
      case M::Reflect: return g(GLSLstd450Reflect, {a, b});
      case M::Refract: return g(GLSLstd450Refract, {a, b, c});
      case M::Sign: return g(fl ? GLSLstd450FSign : GLSLstd450SSign, {a});
      case M::Fma: return g(GLSLstd450Fma, {a, b, c});
      case M::Mix: return g(GLSLstd450FMix, {a, b, widen(c, e.c)});
      case M::Step: return g(GLSLstd450Step, {widen(a, e.a), b});
      case M::SmoothStep: return g(GLSLstd450SmoothStep, {a, b, c});
      case M::Sqrt: return g(GLSLstd450Sqrt, {a});
      case M::InverseSqrt: return g(GLSLstd450InverseSqrt, {a});
      case M::Transpose: return op1(::spv::OpTranspose, t, a);
      case M::Determinant: return g(GLSLstd450Determinant, {a});
      case M::QuantizeToF16: return op1(::spv::OpQuantizeToF16, t, a);
      case M::CountTrailingZeros: {
        uint32_t ut = vector_type(Scalar::u32(), n);
        uint32_t x = si ? op1(::spv::OpBitcast, ut, a) : a;
        uint32_t lsb = ext(ut, GLSLstd450FindILsb, {x});
        uint32_t r = ext(ut, GLSLstd450UMin, {lsb, constant_splat(Scalar::u32(), n, 32)});
        return si ? op1(::spv::OpBitcast, t, r) : r;
      }
      case M::CountLeadingZeros: {
        // 31 - msb, where the msb of zero is -1.
        uint32_t it = vector_type(Scalar::i32(), n);
        uint32_t ut = vector_type(Scalar::u32(), n);
        uint32_t x = si ? op1(::spv::OpBitcast, ut, a) : a;
        uint32_t msb = ext(it, GLSLstd450FindUMsb, {x});
        uint32_t r = op2(::spv::OpISub, it, constant_splat(Scalar::i32(), n, 31), msb);
        return si ? r : op1(::spv::OpBitcast, t, r);
      }
      case M::CountOneBits: return op1(::spv::OpBitCount, t, a);
      case M::ReverseBits: return op1(::spv::OpBitReverse, t, a);
      case M::ExtractBits:
      case M::InsertBits: {
        // Offset and count are clamped to the bit width, as WGSL asks.
        bool ins = e.math == M::InsertBits;
        uint32_t off = ins ? c : b, cnt = ins ? d : c;
        uint32_t w = constant_u32(s.width * 8);
        uint32_t o = ext(u32(), GLSLstd450UMin, {off, w});
        uint32_t room = op2(::spv::OpISub, u32(), w, o);
        uint32_t k = ext(u32(), GLSLstd450UMin, {cnt, room});
        if (ins) return bitfield_insert(t, a, b, o, k);
        return op3(si ? ::spv::OpBitFieldSExtract : ::spv::OpBitFieldUExtract, t, a, o, k);
      }
      case M::FirstTrailingBit: return ext(t, GLSLstd450FindILsb, {a});
      case M::FirstLeadingBit: return ext(t, si ? GLSLstd450FindSMsb : GLSLstd450FindUMsb, {a});
      case M::Pack4x8snorm: return g(GLSLstd450PackSnorm4x8, {a});
      case M::Pack4x8unorm: return g(GLSLstd450PackUnorm4x8, {a});
      case M::Pack2x16snorm: return g(GLSLstd450PackSnorm2x16, {a});
      case M::Pack2x16unorm: return g(GLSLstd450PackUnorm2x16, {a});
      case M::Pack2x16float: return g(GLSLstd450PackHalf2x16, {a});
      case M::Pack4xI8:
      case M::Pack4xU8:
      case M::Pack4xI8Clamp:
      case M::Pack4xU8Clamp: {
        bool sg = e.math == M::Pack4xI8 || e.math == M::Pack4xI8Clamp;
        uint32_t v = a;
        uint32_t vt = type_id(at);
        if (e.math == M::Pack4xI8Clamp)
          v = ext(vt, GLSLstd450SClamp, {v, constant_splat(s, 4, -128), constant_splat(s, 4, 127)});
        if (e.math == M::Pack4xU8Clamp) v = ext(vt, GLSLstd450UMin, {v, constant_splat(s, 4, 255)});
        if (sg) v = op1(::spv::OpBitcast, vector_type(Scalar::u32(), 4), v);
        uint32_t r = constant_u32(0);
        for (uint32_t k = 0; k < 4; ++k)
          r = bitfield_insert(u32(), r, extract(u32(), v, k), constant_u32(k * 8), constant_u32(8));
        return r;
      }
      case M::Unpack4x8snorm: return g(GLSLstd450UnpackSnorm4x8, {a});
      case M::Unpack4x8unorm: return g(GLSLstd450UnpackUnorm4x8, {a});
      case M::Unpack2x16snorm: return g(GLSLstd450UnpackSnorm2x16, {a});
      case M::Unpack2x16unorm: return g(GLSLstd450UnpackUnorm2x16, {a});
      case M::Unpack2x16float: return g(GLSLstd450UnpackHalf2x16, {a});
      case M::Unpack4xI8:
      case M::Unpack4xU8: {
        bool sg = e.math == M::Unpack4xI8;
        uint32_t st = sg ? i32() : u32();
        uint32_t x = sg ? op1(::spv::OpBitcast, i32(), a) : a;
        std::vector<uint32_t> parts;
        for (uint32_t k = 0; k < 4; ++k)
          parts.push_back(op3(sg ? ::spv::OpBitFieldSExtract : ::spv::OpBitFieldUExtract, st, x, constant_u32(k * 8),
                              constant_u32(8)));
        return composite(t, parts);
      }
      case M::Count: break;
    }
    fail("unknown built-in function");
  }
  uint32_t bitfield_insert(uint32_t t, uint32_t base, uint32_t insert, uint32_t off, uint32_t cnt) {
    uint32_t r = id();
    Ins(::spv::OpBitFieldInsert) << t << r << base << insert << off << cnt >> out();
    return r;
  }

  // ---------------------------------------------------------------- images
  // Coordinates with the array layer appended, converted to the coordinates' component type.
  uint32_t coords_with_layer(ExprH coord, ExprH layer, bool to_float) {
    uint32_t c = expr(coord);
    if (!layer) return c;
    const TypeInner& ct = tin(coord);
    Scalar cs = ct.scalar;
    uint32_t l = expr(layer);
    Scalar ls = tin(layer).scalar;
    if (to_float)
      l = op1(ls.kind == ScalarKind::Sint ? ::spv::OpConvertSToF : ::spv::OpConvertUToF, f32(), l);
    else if (ls.kind != cs.kind)
      l = op1(::spv::OpBitcast, scalar_type(cs), l);
    uint32_t n = ct.kind == TypeKind::Vector ? ct.size : 1;
    std::vector<uint32_t> parts;
    if (n == 1)
      parts.push_back(c);
    else
      for (uint32_t k = 0; k < n; ++k) parts.push_back(extract(scalar_type(cs), c, k));
    parts.push_back(l);
    return composite(vector_type(cs, n + 1), parts);
  }

  uint32_t image_sample(ExprH h, const Expression& e) {
    const TypeInner& it = tin(e.image);
    bool depth = it.image_class.kind == ImageClassKind::Depth;
    uint32_t img = expr(e.image), smp = expr(e.sampler);
    uint32_t img_t = type_id(it);
    uint32_t si = op2(::spv::OpSampledImage, sampled_image_type(img_t), img, smp);
    uint32_t coord = coords_with_layer(e.coordinate, e.array_index, true);
    if (e.clamp_to_edge) {
      capability(::spv::CapabilityImageQuery);
      uint32_t v2u = vector_type(Scalar::u32(), 2), v2f = vector_type(Scalar::f32(), 2);
      uint32_t size = op2(::spv::OpImageQuerySizeLod, vector_type(Scalar::i32(), 2), img, constant_i32(0));
      uint32_t fsize = op1(::spv::OpConvertSToF, v2f, size);
      (void)v2u;
      uint32_t half = op2(::spv::OpFDiv, v2f, constant_splat(Scalar::f32(), 2, 0.5), fsize);
      uint32_t hi = op2(::spv::OpFSub, v2f, constant_splat(Scalar::f32(), 2, 1.0), half);
      coord = ext(v2f, GLSLstd450FClamp, {coord, half, hi});
    }
    uint32_t v4 = vector_type(depth ? Scalar::f32() : Scalar{it.image_class.sampled_kind, 4}, 4);
    uint32_t mask = 0;
    std::vector<uint32_t> operands;
    auto add = [&](uint32_t bit, std::vector<uint32_t> ids) {
      mask |= bit;
      operands.insert(operands.end(), ids.begin(), ids.end());
    };
    bool dref = bool(e.depth_ref);
    uint32_t dref_id = dref ? expr(e.depth_ref) : 0;
    bool explicit_lod = false;
    switch (e.level) {
      case SampleLevel::Auto: break;
      case SampleLevel::Zero:
        explicit_lod = true;
        add(::spv::ImageOperandsLodMask, {constant_f32(0)});
        break;
      case SampleLevel::Exact: {
        explicit_lod = true;
        uint32_t l = expr(e.level_a);
        if (tin(e.level_a).scalar.kind != ScalarKind::Float)
          l = op1(tin(e.level_a).scalar.kind == ScalarKind::Sint ? ::spv::OpConvertSToF : ::spv::OpConvertUToF, f32(),
                  l);
        add(::spv::ImageOperandsLodMask, {l});
        break;
      }
      case SampleLevel::Bias: add(::spv::ImageOperandsBiasMask, {expr(e.level_a)}); break;
      case SampleLevel::Gradient:
        explicit_lod = true;
        add(::spv::ImageOperandsGradMask, {expr(e.level_a), expr(e.level_b)});
        break;
    }
    if (e.offset) add(::spv::ImageOperandsConstOffsetMask, {global_expr(e.offset)});
    uint32_t r = id();
    if (e.gather) {
      // Gathers take no level operand.
      std::vector<uint32_t> ops2;
      uint32_t mask2 = 0;
      if (e.offset) {
        mask2 = ::spv::ImageOperandsConstOffsetMask;
        ops2.push_back(global_expr(e.offset));
      }
      Ins i(dref ? ::spv::OpImageDrefGather : ::spv::OpImageGather);
      i << v4 << r << si << coord;
      i << (dref ? dref_id : constant_u32(e.gather - 1));
      if (mask2) {
        i << mask2;
        i.ids(ops2);
      }
      i.to(out());
      return r;
    }
    ::spv::Op op = dref ? (explicit_lod ? ::spv::OpImageSampleDrefExplicitLod : ::spv::OpImageSampleDrefImplicitLod)
                        : (explicit_lod ? ::spv::OpImageSampleExplicitLod : ::spv::OpImageSampleImplicitLod);
    Ins i(op);
    i << (dref ? f32() : v4) << r << si << coord;
    if (dref) i << dref_id;
    if (mask) {
      i << mask;
      i.ids(operands);
    }
    i.to(out());
    if (depth && !dref) return extract(f32(), r, 0);
    (void)h;
    return r;
  }

  // Size of an image at a level (or without one for storage and multisampled images), with
  // the layer count dropped.
  uint32_t query_size(const TypeInner& it, uint32_t img, uint32_t level, bool keep_layers) {
    capability(::spv::CapabilityImageQuery);
    uint32_t dims = it.dim == ImageDim::D1 ? 1 : it.dim == ImageDim::D3 ? 3 : 2;
    uint32_t total = dims + (it.arrayed ? 1 : 0);
    uint32_t qt = vector_type(Scalar::u32(), total == 1 ? 0 : total);
    bool lod = it.image_class.kind != ImageClassKind::Storage && !it.image_class.multi;
    uint32_t r = lod ? op2(::spv::OpImageQuerySizeLod, qt, img, level ? level : constant_u32(0))
                     : op1(::spv::OpImageQuerySize, qt, img);
    if (keep_layers || !it.arrayed) return r;
    if (dims == 1) return extract(u32(), r, 0);
    uint32_t s = id();
    Ins i(::spv::OpVectorShuffle);
    i << vector_type(Scalar::u32(), dims) << s << r << r;
    for (uint32_t k = 0; k < dims; ++k) i << k;
    i.to(out());
    return s;
  }

  uint32_t image_query(ExprH h, const Expression& e) {
    const TypeInner& it = tin(e.image);
    uint32_t img = expr(e.image);
    capability(::spv::CapabilityImageQuery);
    switch (e.query) {
      case ImageQuery::Size: return query_size(it, img, e.level_a ? expr(e.level_a) : 0, false);
      case ImageQuery::NumLevels: return op1(::spv::OpImageQueryLevels, u32(), img);
      case ImageQuery::NumSamples: return op1(::spv::OpImageQuerySamples, u32(), img);
      case ImageQuery::NumLayers: {
        uint32_t all = query_size(it, img, 0, true);
        uint32_t dims = it.dim == ImageDim::D1 ? 1 : it.dim == ImageDim::D3 ? 3 : 2;
        return extract(u32(), all, dims);
      }
    }
    (void)h;
    fail("unknown image query");
  }

  uint32_t image_load(ExprH h, const Expression& e) {
    const TypeInner& it = tin(e.image);
    uint32_t img = expr(e.image);
    bool storage = it.image_class.kind == ImageClassKind::Storage;
    bool depth = it.image_class.kind == ImageClassKind::Depth;
    uint32_t coord = coords_with_layer(e.coordinate, e.array_index, false);
    uint32_t level = e.level_a ? expr(e.level_a) : 0;
    uint32_t sample = e.sample ? expr(e.sample) : 0;
    if (o_.bounds_checks.image == BoundsCheckPolicy::Restrict) {
      capability(::spv::CapabilityImageQuery);
      const TypeInner& ct = tin(e.coordinate);
      uint32_t n = (ct.kind == TypeKind::Vector ? ct.size : 1) + (e.array_index ? 1 : 0);
      uint32_t ut = vector_type(Scalar::u32(), n == 1 ? 0 : n);
      if (level) {
        if (tin(e.level_a).scalar.kind == ScalarKind::Sint) level = op1(::spv::OpBitcast, u32(), level);
        uint32_t last = op2(::spv::OpISub, u32(), op1(::spv::OpImageQueryLevels, u32(), img), constant_u32(1));
        level = ext(u32(), GLSLstd450UMin, {level, last});
      }
      if (sample) {
        if (tin(e.sample).scalar.kind == ScalarKind::Sint) sample = op1(::spv::OpBitcast, u32(), sample);
        uint32_t last = op2(::spv::OpISub, u32(), op1(::spv::OpImageQuerySamples, u32(), img), constant_u32(1));
        sample = ext(u32(), GLSLstd450UMin, {sample, last});
      }
      uint32_t size = query_size(it, img, level, true);
      uint32_t last = op2(::spv::OpISub, ut, size, constant_splat(Scalar::u32(), n == 1 ? 0 : n, 1));
      uint32_t cu = ct.scalar.kind == ScalarKind::Sint ? op1(::spv::OpBitcast, ut, coord) : coord;
      coord = ext(ut, GLSLstd450UMin, {cu, last});
    }
    uint32_t v4 = vector_type(
        depth ? Scalar::f32()
              : Scalar{storage ? storage_format_kind(it.image_class.format) : it.image_class.sampled_kind, 4},
        4);
    uint32_t r = id();
    Ins i(storage ? ::spv::OpImageRead : ::spv::OpImageFetch);
    i << v4 << r << img << coord;
    if (sample) {
      i << ::spv::ImageOperandsSampleMask << sample;
    } else if (!storage) {
      i << ::spv::ImageOperandsLodMask << (level ? level : constant_u32(0));
    }
    i.to(out());
    (void)h;
    if (depth) return extract(f32(), r, 0);
    return r;
  }

  void image_store(const Statement& s) {
    uint32_t img = expr(s.image);
    uint32_t coord = coords_with_layer(s.coordinate, s.array_index, false);
    Ins(::spv::OpImageWrite) << img << coord << expr(s.value) >> out();
  }
};

}  // namespace

Result<std::vector<uint32_t>, Error> write(const ir::Module& module, const valid::ModuleInfo& info,
                                           const Options& options, const std::optional<PipelineOptions>& pipeline) {
  try {
    Writer w(module, info, options);
    return w.run(pipeline);
  } catch (const Fail& f) {
    return Error{f.message};
  } catch (const std::exception& e) {
    // A module the writer does not understand is refused rather than taking the caller down.
    return Error{std::string("the SPIR-V writer cannot translate this module: ") + e.what()};
  }
}

}  // namespace shader::back::spv
