// SPIR-V writer: types and constants.
#include "shader/back/spv/writer_internal.hpp"
#include "shader/ir_visit.hpp"

#include <cmath>
#include <optional>

namespace shader::back::spv::detail {

namespace {

::spv::ImageFormat image_format(StorageFormat f) {
  using F = StorageFormat;
  // There is no default label, so a compiler that checks switches over enums can point out a
  // StorageFormat that has no case here.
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
    // SPIR-V has no BGRA image format. Unknown makes image_type ask for the capabilities to read
    // or write without a format.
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
  // The listed formats need no capability beyond the basic shader one. Unknown is among them
  // because image_type handles it separately; anything unlisted counts as extended.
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

}  // namespace

::spv::StorageClass storage_class(AddressSpace s) {
  // Handles, meaning textures and samplers, live in UniformConstant, and storage buffers use the
  // StorageBuffer class and not Uniform with a block decoration.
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

// Returns the id for a key, running make only the first time. SPIR-V forbids declaring the same
// non-aggregate type twice, so the key must contain everything that tells two types apart. make
// may itself request types or constants: those are written before the instruction that uses them,
// and the entry is stored only afterwards, without reusing the iterator.
uint32_t Writer::cached_type(const std::string& key, const std::function<void(uint32_t)>& make) {
  auto it = type_cache_.find(key);
  if (it != type_cache_.end()) return it->second;
  uint32_t i = id();
  make(i);
  type_cache_[key] = i;
  return i;
}

// Gives a phrase with its article, ready for use in a message. The named opcodes are ones whose
// length varies with their operands; any other is given by number, as in "the instruction of
// opcode 61".
std::string op_name(::spv::Op op) {
  switch (op) {
    case ::spv::OpSwitch: return "an OpSwitch";
    case ::spv::OpTypeStruct: return "an OpTypeStruct";
    case ::spv::OpConstantComposite: return "an OpConstantComposite";
    case ::spv::OpSpecConstantComposite: return "an OpSpecConstantComposite";
    case ::spv::OpCompositeConstruct: return "an OpCompositeConstruct";
    case ::spv::OpEntryPoint: return "an OpEntryPoint";
    case ::spv::OpName: return "an OpName";
    case ::spv::OpMemberName: return "an OpMemberName";
    case ::spv::OpPhi: return "an OpPhi";
    default: return "the instruction of opcode " + std::to_string(uint32_t(op));
  }
}

// Declares a struct under an id the caller has already taken, after checking the member count and
// nesting depth. The member types must be declared first, both for SPIR-V's ordering and because
// their depths are looked up here.
void Writer::struct_type(uint32_t i, const std::vector<uint32_t>& members, const std::string& what) {
  if (members.size() > kMaxStructMembers)
    fail(what + " has " + std::to_string(members.size()) + " members in SPIR-V, more than its " +
         std::to_string(kMaxStructMembers));
  // As spirv-val counts it: only members that are structs themselves nest.
  uint32_t depth = 0;
  for (uint32_t m : members) {
    auto it = struct_depth_.find(m);
    if (it != struct_depth_.end()) depth = std::max(depth, it->second);
  }
  // A struct without struct members has depth 1, and one that contains it has depth 2.
  if (++depth > kMaxStructNesting)
    fail(what + " nests structs " + std::to_string(depth) + " deep, more than SPIR-V's " +
         std::to_string(kMaxStructNesting));
  Ins ins(::spv::OpTypeStruct);
  ins << i;
  ins.ids(members);
  ins.to(globals_);
  struct_depth_[i] = depth;
}

// Abstract kinds become f32 and i32 before the key is built, so they share the ids of the concrete
// types. The feature checks sit inside the lambda and run only when a type is first declared. For
// i32 the operands are width 4 * 8 = 32 and signedness 1.
uint32_t Writer::scalar_type(Scalar s) {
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
        if (s.width == 2) fail(kNoF16);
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

// A size of 0 means a scalar, which lets callers pass a size straight from a type that may be
// either.
uint32_t Writer::vector_type(Scalar s, uint32_t n) {
  uint32_t e = scalar_type(s);
  if (n == 0) return e;
  return cached_type("v" + std::to_string(e) + "." + std::to_string(n),
                     [&](uint32_t i) { Ins(::spv::OpTypeVector) << i << e << n >> globals_; });
}

// The storage class is part of the key, because pointers to the same type in different address
// spaces are different types.
uint32_t Writer::pointer_type(::spv::StorageClass sc, uint32_t pointee) {
  return cached_type("p" + std::to_string(sc) + "." + std::to_string(pointee),
                     [&](uint32_t i) { Ins(::spv::OpTypePointer) << i << sc << pointee >> globals_; });
}

// The key is the return type followed by the parameter types in order, so functions with equal
// signatures share one declaration.
uint32_t Writer::function_type(uint32_t ret, const std::vector<uint32_t>& params) {
  std::string key = "f" + std::to_string(ret);
  for (uint32_t p : params) key += "." + std::to_string(p);
  return cached_type(key, [&](uint32_t i) {
    Ins ins(::spv::OpTypeFunction);
    ins << i << ret;
    ins.ids(params);
    ins.to(globals_);
  });
}

// Builds an OpTypeImage from the IR's image description. The capability requests are made outside
// the cached lambda, so they happen on every call, even when the type itself already exists.
uint32_t Writer::image_type(const TypeInner& t) {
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
      // 2 marks an image used without a sampler, for loads and stores; the initial 1 marks one
      // that is sampled.
      sampled_flag = 2;
      fmt = image_format(t.image_class.format);
      if (extended_format(fmt)) capability(::spv::CapabilityStorageImageExtendedFormats);
      // The access mode is not part of the type's key. A read-only and a write-only image can thus
      // share one id, yet each must still bring in its own capability, which works only because
      // this runs before the cache lookup.
      if (fmt == ::spv::ImageFormatUnknown) {
        if (t.image_class.access & StorageAccess::Load) capability(::spv::CapabilityStorageImageReadWithoutFormat);
        if (t.image_class.access & StorageAccess::Store) capability(::spv::CapabilityStorageImageWriteWithoutFormat);
      }
      break;
  }
  // One-dimensional and cube-array images have separate capabilities for the sampled and the
  // storage form, so both tests depend on sampled_flag being final.
  if (t.dim == ImageDim::D1) capability(sampled_flag == 2 ? ::spv::CapabilityImage1D : ::spv::CapabilitySampled1D);
  if (t.dim == ImageDim::Cube && t.arrayed) {
    need(valid::CubeArrayTextures, "cube-array textures");
    capability(sampled_flag == 2 ? ::spv::CapabilityImageCubeArray : ::spv::CapabilitySampledCubeArray);
  }
  // Holds every operand of the instruction in order. A plain 2D texture whose sampled type has id
  // 5 gives "i5.1.0.0.0.1.0".
  std::string key = "i" + std::to_string(sampled) + "." + std::to_string(dim) + "." + std::to_string(depth) + "." +
                    std::to_string(t.arrayed) + "." + std::to_string(ms) + "." + std::to_string(sampled_flag) + "." +
                    std::to_string(fmt);
  return cached_type(key, [&](uint32_t i) {
    Ins(::spv::OpTypeImage) << i << sampled << dim << depth << uint32_t(t.arrayed) << ms << sampled_flag << fmt >>
        globals_;
  });
}

// Keyed by the image type alone. The "si" prefix cannot collide with scalar keys, which have a
// digit after the "s".
uint32_t Writer::sampled_image_type(uint32_t image) {
  return cached_type("si" + std::to_string(image),
                     [&](uint32_t i) { Ins(::spv::OpTypeSampledImage) << i << image >> globals_; });
}

// Structs are cached by handle and everything else by shape. Two structs with equal member types
// may still differ in offsets and names, which are attached to the id, so they must not share one.
uint32_t Writer::type_id(TypeH h) {
  const Type& t = m_.types[h];
  if (t.inner.kind != TypeKind::Struct) return type_id(t.inner);
  auto it = struct_ids_.find(h.value);
  if (it != struct_ids_.end()) return it->second;
  std::vector<uint32_t> members;
  // Member types are resolved before the struct takes its id, so nested structs are declared and
  // decorated first.
  for (const auto& mb : t.inner.members) members.push_back(type_id(mb.ty));
  uint32_t i = id();
  struct_type(i, members, "struct '" + t.name.value_or("") + "'");
  struct_ids_[h.value] = i;
  name(i, t.name);
  for (uint32_t k = 0; k < t.inner.members.size(); ++k) {
    const StructMember& mb = t.inner.members[k];
    if (mb.name) {
      Ins n(::spv::OpMemberName);
      n << i << k;
      n.str(clip_name(*mb.name));
      n.to(debug_);
    }
    // The offset comes from the IR's layout. SPIR-V derives none by itself, so every member is
    // decorated, named or not.
    member_decorate(i, k, ::spv::DecorationOffset, {mb.offset});
    decorate_matrix_member(i, k, mb.ty);
  }
  return i;
}

// Adds the layout decorations that a matrix member needs. SPIR-V puts them on the struct member
// and not on the matrix type, so arrays are peeled off first and an array of matrices is covered
// too. The stride is the alignment of one column: a mat3x3 of f32 has vec3 columns aligned to 16,
// so its stride is 16.
void Writer::decorate_matrix_member(uint32_t st, uint32_t k, TypeH ty) {
  const TypeInner* t = &m_.types[ty].inner;
  while (t->kind == TypeKind::Array) t = &m_.types[t->base].inner;
  if (t->kind != TypeKind::Matrix) return;
  member_decorate(st, k, ::spv::DecorationColMajor);
  member_decorate(st, k, ::spv::DecorationMatrixStride,
                  {layout_of(m_.types, TypeInner::make_vector(t->rows, t->scalar)).align});
}

// Maps a type by its shape, declaring element types first. Structs cannot come through here, since
// their ids depend on the handle that the other overload receives.
uint32_t Writer::type_id(const TypeInner& t) {
  switch (t.kind) {
    case TypeKind::Scalar: return scalar_type(t.scalar);
    case TypeKind::Vector: return vector_type(t.scalar, t.size);
    case TypeKind::Matrix: {
      uint32_t col = vector_type(t.scalar, t.rows);
      return cached_type("m" + std::to_string(col) + "." + std::to_string(t.size),
                         [&](uint32_t i) { Ins(::spv::OpTypeMatrix) << i << col << uint32_t(t.size) >> globals_; });
    }
    // SPIR-V has no atomic type; the variable is a plain scalar, and the instructions that access
    // it are what make it atomic.
    case TypeKind::Atomic: return scalar_type(t.scalar);
    case TypeKind::Pointer: return pointer_type(storage_class(t.space), type_id(t.base));
    // A size of 0 gives a pointer to a scalar, through vector_type.
    case TypeKind::ValuePointer: return pointer_type(storage_class(t.space), vector_type(t.scalar, t.size));
    case TypeKind::Array: return array_type(type_id(t.base), t);
    // An array of resources has no stride in memory, so it gets its own key prefix and no
    // ArrayStride. The run-time sized form needs a capability and an extension that the fixed form
    // does not.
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

// For a Pending array, count holds the index of a global expression and not a number. It is
// evaluated with the pipeline's override values and must come out as at least 1.
uint32_t Writer::array_count(const TypeInner& t) {
  if (t.array_size != ArraySizeKind::Pending) return t.count;
  return override_count(ExprH{t.count}, "an array's element count", "an array's element count must be at least 1");
}

// Since the key uses the resolved count, an array sized by an override that resolves to 4 shares
// its id with a fixed array of 4 with the same element and stride. Element 9, stride 16 and count
// 4 give "a9.16.4".
uint32_t Writer::array_type(uint32_t e, const TypeInner& t) {
  const uint32_t count = array_count(t);
  std::string key = "a" + std::to_string(e) + "." + std::to_string(t.stride) + "." +
                    (t.array_size == ArraySizeKind::Dynamic ? std::string("rt") : std::to_string(count));
  uint32_t r = cached_type(key, [&](uint32_t i) {
    if (t.array_size == ArraySizeKind::Dynamic) {
      Ins(::spv::OpTypeRuntimeArray) << i << e >> globals_;
    } else {
      uint32_t n = constant_u32(count);
      Ins(::spv::OpTypeArray) << i << e << n >> globals_;
    }
  });
  // The type may come from the cache, and decorating the same id again would repeat the
  // decoration, so decorated ids are remembered. A stride of 0 means none is written.
  if (t.stride && !decorated_arrays_.count(r)) {
    decorated_arrays_.insert(r);
    decorate(r, ::spv::DecorationArrayStride, {t.stride});
  }
  return r;
}

// The counterpart of cached_type for constants. Keys contain the type id, so zero as u32 and zero
// as f32 remain separate constants. The exceptions are true and false, whose type is always the
// same.
uint32_t Writer::cached_const(const std::string& key, const std::function<void(uint32_t)>& make) {
  auto it = const_cache_.find(key);
  if (it != const_cache_.end()) return it->second;
  uint32_t i = id();
  make(i);
  const_cache_[key] = i;
  return i;
}

// Takes the raw words of a scalar, lowest word first as SPIR-V wants for 64-bit values:
// 0x100000002 is passed as {2, 1}.
uint32_t Writer::constant_words(uint32_t ty, std::vector<uint32_t> words) {
  std::string key = "c" + std::to_string(ty);
  for (uint32_t w : words) key += "." + std::to_string(w);
  return cached_const(key, [&](uint32_t i) {
    Ins ins(::spv::OpConstant);
    ins << ty << i;
    ins.ids(words);
    ins.to(globals_);
  });
}

// The bits are copied, not converted, so 1.0 becomes the word 0x3F800000. Because the key is made
// of bits, 0.0 and -0.0 are kept apart.
uint32_t Writer::constant_f32(float v) {
  uint32_t w;
  std::memcpy(&w, &v, 4);
  return constant_words(f32(), {w});
}

// Booleans have their own two opcodes with no value operand, so constant_words cannot write them.
uint32_t Writer::constant_bool(bool b) {
  uint32_t t = boolean();
  return cached_const(b ? "true" : "false", [&](uint32_t i) {
    Ins(b ? ::spv::OpConstantTrue : ::spv::OpConstantFalse) << t << i >> globals_;
  });
}

// The zero value of any type, in one instruction and without listing its parts.
uint32_t Writer::constant_null(uint32_t ty) {
  return cached_const("n" + std::to_string(ty), [&](uint32_t i) { Ins(::spv::OpConstantNull) << ty << i >> globals_; });
}

// parts must be ids of constants, not of values computed in a function. Since those ids are
// themselves cached, equal contents lead to the same key and the composite is written once.
uint32_t Writer::constant_composite(uint32_t ty, const std::vector<uint32_t>& parts) {
  std::string key = "cc" + std::to_string(ty);
  for (uint32_t p : parts) key += "." + std::to_string(p);
  return cached_const(key, [&](uint32_t i) {
    Ins ins(::spv::OpConstantComposite);
    ins << ty << i;
    ins.ids(parts);
    ins.to(globals_);
  });
}

// Meant for small numbers the writer needs itself. A double holds integers exactly only up to
// 2^53, so 64-bit values from the program go through literal(), which keeps all their bits. The
// value must fit the target type, because the casts do not check it.
uint32_t Writer::constant_scalar(Scalar s, double v) {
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

// Writes a literal at its own width and type. Abstract literals become i32 and f32, matching what
// scalar_type does for their types. The 64-bit cases split the value into a low and a high word.
uint32_t Writer::literal(const Literal& l) {
  switch (l.kind) {
    case Literal::Kind::F32: return constant_f32(float(l.f));
    case Literal::Kind::F64: {
      uint64_t w;
      std::memcpy(&w, &l.f, 8);
      return constant_words(scalar_type(Scalar::f64()), {uint32_t(w), uint32_t(w >> 32)});
    }
    case Literal::Kind::F16: fail(kNoF16);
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

// A size of 0 gives the bare scalar, as in vector_type; otherwise the same constant id is repeated
// n times.
uint32_t Writer::constant_splat(Scalar s, uint32_t n, double v) {
  uint32_t c = constant_scalar(s, v);
  if (n == 0) return c;
  return constant_composite(vector_type(s, n), std::vector<uint32_t>(n, c));
}

// Returns the id of a module-scope expression, writing it and whatever it depends on the first
// time. Simple forms map directly to constants, and operators are evaluated here so that only
// their result is written.
uint32_t Writer::global_expr(ExprH h) {
  // Sized once and never grown, so the reference to the slot stays valid through the recursive
  // calls below. 0 serves as "not written yet" because it is not a valid SPIR-V id.
  if (gexpr_ids_.empty()) gexpr_ids_.assign(m_.global_expressions.size(), 0);
  uint32_t& slot = gexpr_ids_[h.index()];
  if (slot) return slot;
  const Expression& e = m_.global_expressions[h];
  const valid::TypeResolution& r = info_.global_expressions[h.index()];
  uint32_t v = 0;
  switch (e.kind()) {
    case ExprKind::Literal: v = literal(e.as<expr::Literal>().value); break;
    case ExprKind::Constant: v = global_expr(m_.constants[e.as<expr::Constant>().constant].init); break;
    case ExprKind::Override: v = override_value(e.as<expr::Override>().override_); break;
    case ExprKind::ZeroValue: v = constant_null(type_id(e.as<expr::ZeroValue>().ty)); break;
    case ExprKind::Compose: {
      const auto& comp = e.as<expr::Compose>();
      std::vector<uint32_t> parts;
      for (ExprH p : comp.components) parts.push_back(global_expr(p));
      const TypeInner& t = inner_of(r);
      // WGSL allows a vector built from smaller vectors; SPIR-V constants take scalars.
      if (t.kind == TypeKind::Vector && parts.size() != t.size) {
        std::vector<uint32_t> flat;
        for (ExprH p : comp.components) {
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
      const auto& splat = e.as<expr::Splat>();
      uint32_t s = global_expr(splat.value);
      v = constant_composite(type_of(r), std::vector<uint32_t>(splat.size, s));
      break;
    }
    case ExprKind::Unary:
    case ExprKind::Binary:
    case ExprKind::As:
    case ExprKind::Select:
    case ExprKind::Math:
    case ExprKind::Relational:
    case ExprKind::Swizzle:
    case ExprKind::Access:
    // The evaluator works out the value with the pipeline's overrides applied, and value_constant
    // writes it as a scalar or vector.
    case ExprKind::AccessIndex: v = value_constant(override_expression(h, override_use_)); break;
    default: fail("this constant expression is not supported by the SPIR-V writer");
  }
  slot = v;
  return v;
}

// Finds the constant for component k of a vector by looking through the expression that builds it,
// so that a composite can be flattened without extracting from a written constant.
uint32_t Writer::extract_constant(ExprH h, uint32_t k) {
  const Expression& e = m_.global_expressions[h];
  const TypeInner& t = inner_of(info_.global_expressions[h.index()]);
  switch (e.kind()) {
    case ExprKind::Constant: return extract_constant(m_.constants[e.as<expr::Constant>().constant].init, k);
    case ExprKind::ZeroValue: return constant_null(scalar_type(t.scalar));
    case ExprKind::Splat: return global_expr(e.as<expr::Splat>().value);
    case ExprKind::Compose: {
      // at is the first component that the current part covers. With parts vec2, b, c and k = 2,
      // the vec2 covers 0 and 1, at becomes 2, and b is returned. Inside a vector part, k is made
      // relative to that part.
      uint32_t at = 0;
      for (ExprH p : e.as<expr::Compose>().components) {
        const TypeInner& pt = inner_of(info_.global_expressions[p.index()]);
        uint32_t n = pt.kind == TypeKind::Vector ? pt.size : 1;
        if (k < at + n) return n == 1 ? global_expr(p) : extract_constant(p, k - at);
        at += n;
      }
      break;
    }
    default: {
      const eval::Value x = override_expression(h, override_use_);
      if (k < x.components.size()) return literal(x.components[k]);
      break;
    }
  }
  fail("this constant vector is not supported by the SPIR-V writer");
}

// Evaluates a global expression and turns the evaluator's refusal into the writer's own failure.
// The evaluator is created on first use, and use is the text by which a message refers to the
// expression.
eval::Value Writer::override_expression(ExprH h, const std::string& use) {
  if (!overrides_) overrides_.emplace(m_, o_.override_values);
  try {
    return overrides_->value(h, use);
  } catch (const eval::Refusal& r) {
    fail(r.message);
  }
}

// Sorts the current function's expressions once into 0 for not known, 1 for constant and 2 for
// dependent on an override. Operands come before their users in the arena, so a single forward
// pass is enough. let_bound is filled at the same time.
const std::vector<uint8_t>& Writer::override_kinds() {
  const Function& f = *fs_->f;
  std::vector<uint8_t>& kind = fs_->override_kind;
  if (kind.empty()) {
    kind.assign(f.expressions.size(), 0);
    // A let's value is no override-expression where it is used, whatever its initialiser is.
    std::vector<uint8_t>& let = fs_->let_bound;
    let.assign(f.expressions.size(), 0);
    for (const auto& ne : f.named_expressions)
      if (ne.first.index() < let.size()) let[ne.first.index()] = 1;
    auto operand = [&](ExprH o, size_t i) -> uint8_t { return o.index() < i && !let[o.index()] ? kind[o.index()] : 0; };
    for (size_t i = 0; i < f.expressions.size(); ++i) {
      const Expression& x = f.expressions.items()[i];
      switch (x.kind()) {
        case ExprKind::Override: kind[i] = 2; break;
        case ExprKind::Literal:
        case ExprKind::Constant:
        case ExprKind::ZeroValue: kind[i] = 1; break;
        case ExprKind::Compose:
        case ExprKind::Splat:
        case ExprKind::Swizzle:
        case ExprKind::AccessIndex:
        case ExprKind::Access:
        case ExprKind::Unary:
        case ExprKind::Binary:
        case ExprKind::Select:
        case ExprKind::As:
        case ExprKind::Math:
        case ExprKind::Relational: {
          // The first pass drops to 0 if any operand is unknown; the second rises to 2 if any
          // depends on an override. For an override plus a literal, the minimum stays at 1 and the
          // maximum then gives 2, while a run-time operand makes it 0.
          uint8_t k = 1;
          for_each_operand(x, [&](ExprH o) { k = std::min(k, operand(o, i)); });
          if (k) for_each_operand(x, [&](ExprH o) { k = std::max(k, operand(o, i)); });
          kind[i] = k;
          break;
        }
        default: break;
      }
    }
  }
  return kind;
}

// Returns a constant id for an expression that the override values determine, or 0 when the caller
// has to write it in the ordinary way. An expression that is not known as a whole still has its
// known operands checked.
uint32_t Writer::folded_override(ExprH h) {
  const Function& f = *fs_->f;
  const std::vector<uint8_t>& kind = override_kinds();
  if (kind[h.index()] == 0) check_known_operands(h);
  if (kind[h.index()] != 2) return 0;
  const TypeInner& t = tin(h);
  // value_constant writes scalars and vectors only, so a matrix, for instance, is left to the
  // ordinary path.
  if (t.kind != TypeKind::Scalar && t.kind != TypeKind::Vector) return 0;
  if (!overrides_) overrides_.emplace(m_, o_.override_values);
  const std::string& name = fs_->ep ? fs_->ep->name : f.name ? *f.name : std::string("?");
  try {
    return value_constant(overrides_->value_in(f.expressions, h, "an expression in '" + name + "'"));
  } catch (const eval::Refusal& r) {
    // An operation the evaluator cannot do is no error in the program, so it is left to run-time
    // code. Any other refusal means that the values themselves are invalid.
    if (r.unsupported) return 0;
    fail(r.message);
  }
}

// The kind as seen by a user of h: a missing operand or a let counts as unknown. override_kinds
// has to run first, since it also fills let_bound.
uint8_t Writer::operand_kind(ExprH h) {
  const std::vector<uint8_t>& kind = override_kinds();
  return !h || fs_->let_bound[h.index()] ? 0 : kind[h.index()];
}

// The components of an operand whose value is known, or nothing. One entry means a scalar.
std::optional<std::vector<Literal>> Writer::known_operand(ExprH h) {
  if (operand_kind(h) == 0) return std::nullopt;
  const TypeInner& t = tin(h);
  if (t.kind != TypeKind::Scalar && t.kind != TypeKind::Vector) return std::nullopt;
  if (!overrides_) overrides_.emplace(m_, o_.override_values);
  try {
    return overrides_->value_in(fs_->f->expressions, h, "an operand").components;
  } catch (const eval::Refusal& r) {
    // The operand's own refusal comes when it is written.
    return std::nullopt;
  }
}

// Checks an expression that is unknown as a whole but has parts fixed by the override values, such
// as a run-time value combined with an override. It fails with a message that names the overrides
// involved, and otherwise writes nothing.
void Writer::check_known_operands(ExprH h) {
  const Function& f = *fs_->f;
  const Expression& e = f.expressions[h];
  // Only what the pipeline makes known: const operands were held to the rules already.
  bool any = false;
  for_each_operand(e, [&](ExprH o) { any = any || operand_kind(o) == 2; });
  // AccessIndex goes on regardless, because its index is a plain number and not an operand, and
  // the array it indexes may be sized by an override.
  if (!any && e.kind() != ExprKind::AccessIndex) return;
  if (!overrides_) overrides_.emplace(m_, o_.override_values);
  std::string why, names;
  auto blame = [&](const Arena<Expression>& exprs, ExprH x) {
    const std::string more = overrides_->names_read_in(exprs, x);
    if (!more.empty() && names.find(more) == std::string::npos) names += (names.empty() ? "" : ", ") + more;
  };
  switch (e.kind()) {
    case ExprKind::Binary: {
      const auto& b = e.as<expr::Binary>();
      // Only the type of the left operand is passed, as its value may be known only at run time.
      if (auto r = known_operand(b.right)) why = eval::right_operand(b.op, tin(b.left).scalar, *r);
      break;
    }
    case ExprKind::Math: {
      const auto& mt = e.as<expr::Math>();
      std::vector<std::optional<std::vector<Literal>>> args;
      for (ExprH x : {mt.arg, mt.arg1, mt.arg2, mt.arg3}) args.push_back(known_operand(x));
      // Pointers into args are taken only once it is complete, since a growing vector could move
      // its elements. A null entry marks an argument that is missing or unknown.
      std::vector<const std::vector<Literal>*> known;
      for (const auto& a : args) known.push_back(a ? &*a : nullptr);
      why = eval::math_operands(mt.fun, tin(mt.arg).scalar, known).message;
      break;
    }
    case ExprKind::Access:
    case ExprKind::AccessIndex: {
      // An index the pipeline's values make known, or any known index of an array they size.
      const bool access = e.kind() == ExprKind::Access;
      const ExprH base = access ? e.as<expr::Access>().base : e.as<expr::AccessIndex>().base;
      const TypeInner& bt = tin(base);
      const TypeInner& under = bt.kind == TypeKind::Pointer ? m_.types[bt.base].inner : bt;
      const bool sized = under.kind == TypeKind::Array && under.array_size == ArraySizeKind::Pending;
      Literal k = Literal::from_u32(access ? 0 : e.as<expr::AccessIndex>().index);
      if (access) {
        const ExprH index = e.as<expr::Access>().index;
        // A constant index matters only when an override gives the array its size. With a fixed
        // size, only an index that itself depends on an override is left to check.
        if (operand_kind(index) == 0 || (!sized && operand_kind(index) != 2)) return;
        auto i = known_operand(index);
        if (!i || i->size() != 1) return;
        k = (*i)[0];
      } else if (!sized) {
        return;
      }
      // A bound of 0 means that there is no size to compare with. For an array sized by an
      // override equal to 4, an index of 5 is measured against 4, and the override in the size is
      // named.
      const uint32_t n = index_bound(bt);
      if (!n) return;
      why = eval::index_error(k, n);
      if (sized) blame(m_.global_expressions, ExprH{under.count});
      break;
    }
    default: break;
  }
  if (why.empty()) return;
  for_each_operand(e, [&](ExprH o) {
    if (operand_kind(o) == 2) blame(f.expressions, o);
  });
  const std::string& name = fs_->ep ? fs_->ep->name : f.name ? *f.name : std::string("?");
  fail("an expression in '" + name + "' is invalid" +
       (names.empty() ? std::string()
                      : " with the override" + std::string(names.find(',') == std::string::npos ? " " : "s ") + names) +
       ": " + why);
}

// Evaluates a count, such as an array length or workgroup dimension, and insists on a single i32
// or u32 of at least 1.
uint32_t Writer::override_count(ExprH h, const std::string& use, const char* least) {
  // This also creates the evaluator, which the lookup of the override names below relies on.
  const eval::Value v = override_expression(h, use);
  const Literal& l = v.components[0];
  // Not the override's fault alone when the count is computed, but it is the one to look at.
  const std::string names = overrides_->names_read(h);
  const std::string with = names.empty() ? std::string() : " with the override" +
                                                               std::string(names.find(',') == std::string::npos ? " " : "s ") +
                                                               names;
  if (v.size || (l.kind != Literal::Kind::I32 && l.kind != Literal::Kind::U32))
    fail(use + " must be an i32 or u32" + (with.empty() ? std::string() : ", and is not" + with));
  // 64 bits hold both a negative i32 and the largest u32, so the test below sees the true number:
  // an i32 of -3 is reported as "not -3" and not as a huge count.
  const int64_t n = l.kind == Literal::Kind::U32 ? int64_t(l.u) : l.i;
  if (n < 1) fail(least + (", not " + std::to_string(n)) + with);
  return uint32_t(n);
}

// A size of 0 marks a scalar with one component; anything else is written as a vector of
// constants.
uint32_t Writer::value_constant(const eval::Value& v) {
  if (v.size == 0) return literal(v.components[0]);
  std::vector<uint32_t> parts;
  for (const Literal& l : v.components) parts.push_back(literal(l));
  return constant_composite(vector_type(v.scalar, v.size), parts);
}

// Without an override a dimension of 0 is raised to 1, whereas an override that gives 0 is refused
// by override_count.
uint32_t Writer::workgroup_dimension(const EntryPoint& ep, uint32_t k) {
  if (!ep.workgroup_size_overrides[k]) return std::max(1u, ep.workgroup_size[k]);
  return override_count(ep.workgroup_size_overrides[k], "the workgroup size of '" + ep.name + "'",
                        "the workgroup size must be at least 1 in every dimension");
}

// The override becomes an ordinary constant holding its final value, not a specialization
// constant, so the module is written for one set of override values.
uint32_t Writer::override_value(Handle<Override> h) {
  if (!overrides_) overrides_.emplace(m_, o_.override_values);
  try {
    return literal(overrides_->override_value(h));
  } catch (const eval::Refusal& r) {
    fail(r.message);
  }
}

}  // namespace shader::back::spv::detail
