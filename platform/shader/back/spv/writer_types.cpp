// SPIR-V writer: types and constants.
#include "shader/back/spv/writer_internal.hpp"

#include <cmath>
#include <optional>

namespace shader::back::spv::detail {

namespace {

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

}  // namespace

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

uint32_t Writer::cached_type(const std::string& key, const std::function<void(uint32_t)>& make) {
  auto it = type_cache_.find(key);
  if (it != type_cache_.end()) return it->second;
  uint32_t i = id();
  make(i);
  type_cache_[key] = i;
  return i;
}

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
        if (s.width == 2) fail("f16 is not supported by this back end");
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

uint32_t Writer::vector_type(Scalar s, uint32_t n) {
  uint32_t e = scalar_type(s);
  if (n == 0) return e;
  return cached_type("v" + std::to_string(e) + "." + std::to_string(n),
                     [&](uint32_t i) { Ins(::spv::OpTypeVector) << i << e << n >> globals_; });
}

uint32_t Writer::pointer_type(::spv::StorageClass sc, uint32_t pointee) {
  return cached_type("p" + std::to_string(sc) + "." + std::to_string(pointee),
                     [&](uint32_t i) { Ins(::spv::OpTypePointer) << i << sc << pointee >> globals_; });
}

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

uint32_t Writer::sampled_image_type(uint32_t image) {
  return cached_type("si" + std::to_string(image),
                     [&](uint32_t i) { Ins(::spv::OpTypeSampledImage) << i << image >> globals_; });
}

uint32_t Writer::type_id(TypeH h) {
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

void Writer::decorate_matrix_member(uint32_t st, uint32_t k, TypeH ty) {
  const TypeInner* t = &m_.types[ty].inner;
  while (t->kind == TypeKind::Array) t = &m_.types[t->base].inner;
  if (t->kind != TypeKind::Matrix) return;
  member_decorate(st, k, ::spv::DecorationColMajor);
  member_decorate(st, k, ::spv::DecorationMatrixStride,
                  {layout_of(m_.types, TypeInner::make_vector(t->rows, t->scalar)).align});
}

uint32_t Writer::type_id(const TypeInner& t) {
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
    case TypeKind::Array: return array_type(type_id(t.base), t);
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

uint32_t Writer::array_count(const TypeInner& t) {
  if (t.array_size != ArraySizeKind::Pending) return t.count;
  const int64_t n = override_number(ExprH{t.count});
  if (n < 1 || n > 0xFFFFFFFFll) fail("an array's override-expression count must be at least 1");
  return uint32_t(n);
}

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
  if (t.stride && !decorated_arrays_.count(r)) {
    decorated_arrays_.insert(r);
    decorate(r, ::spv::DecorationArrayStride, {t.stride});
  }
  return r;
}

uint32_t Writer::cached_const(const std::string& key, const std::function<void(uint32_t)>& make) {
  auto it = const_cache_.find(key);
  if (it != const_cache_.end()) return it->second;
  uint32_t i = id();
  make(i);
  const_cache_[key] = i;
  return i;
}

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

uint32_t Writer::constant_f32(float v) {
  uint32_t w;
  std::memcpy(&w, &v, 4);
  return constant_words(f32(), {w});
}

uint32_t Writer::constant_bool(bool b) {
  uint32_t t = boolean();
  return cached_const(b ? "true" : "false", [&](uint32_t i) {
    Ins(b ? ::spv::OpConstantTrue : ::spv::OpConstantFalse) << t << i >> globals_;
  });
}

uint32_t Writer::constant_null(uint32_t ty) {
  return cached_const("n" + std::to_string(ty), [&](uint32_t i) { Ins(::spv::OpConstantNull) << ty << i >> globals_; });
}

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

uint32_t Writer::literal(const Literal& l) {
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

uint32_t Writer::constant_int_limit(Scalar s, uint32_t n) {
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

uint32_t Writer::constant_splat(Scalar s, uint32_t n, double v) {
  uint32_t c = constant_scalar(s, v);
  if (n == 0) return c;
  return constant_composite(vector_type(s, n), std::vector<uint32_t>(n, c));
}

uint32_t Writer::global_expr(ExprH h) {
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
      // Override-expressions (a private initialiser, say) are folded with the override values.
      if (inner_of(r).kind != TypeKind::Scalar)
        fail("an override-expression of a vector or composite type is not supported by the SPIR-V writer");
      v = literal(fold_scalar(h));
      break;
    default: fail("this constant expression is not supported by the SPIR-V writer");
  }
  slot = v;
  return v;
}

uint32_t Writer::extract_constant(ExprH h, uint32_t k) {
  const Expression& e = m_.global_expressions[h];
  const TypeInner& t = inner_of(info_.global_expressions[h.index()]);
  switch (e.kind()) {
    case ExprKind::Constant: return extract_constant(m_.constants[e.as<expr::Constant>().constant].init, k);
    case ExprKind::ZeroValue: return constant_null(scalar_type(t.scalar));
    case ExprKind::Splat: return global_expr(e.as<expr::Splat>().value);
    case ExprKind::Compose: {
      uint32_t at = 0;
      for (ExprH p : e.as<expr::Compose>().components) {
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

int64_t Writer::override_number(ExprH h, int depth) {
  if (depth > 64) fail("an override-expression nests too deeply for the SPIR-V writer");
  const Expression& e = m_.global_expressions[h];
  switch (e.kind()) {
    case ExprKind::Literal: {
      const Literal& l = e.as<expr::Literal>().value;
      if (l.kind == Literal::Kind::U32 || l.kind == Literal::Kind::U64) return int64_t(l.u);
      if (l.kind == Literal::Kind::I32 || l.kind == Literal::Kind::I64 || l.kind == Literal::Kind::AbstractInt)
        return l.i;
      break;
    }
    case ExprKind::Constant: return override_number(m_.constants[e.as<expr::Constant>().constant].init, depth + 1);
    case ExprKind::Override: {
      const Override& o = m_.overrides[e.as<expr::Override>().override_];
      for (const auto& [key, value] : o_.override_values)
        if ((o.id && key == std::to_string(*o.id)) || (o.name && key == *o.name)) {
          if (!(value >= -9.2e18 && value <= 9.2e18) || value != double(int64_t(value)))
            fail("the override '" + o.name.value_or("") + "' needs an integer value");
          return int64_t(value);
        }
      if (!o.init) fail("the override '" + o.name.value_or("") + "' has no value and no initialiser");
      return override_number(o.init, depth + 1);
    }
    case ExprKind::Binary: {
      const auto& b = e.as<expr::Binary>();
      const int64_t x = override_number(b.left, depth + 1), y = override_number(b.right, depth + 1);
      int64_t r = 0;
      switch (b.op) {
        case BinaryOp::Add: r = x + y; break;
        case BinaryOp::Subtract: r = x - y; break;
        case BinaryOp::Multiply: r = x * y; break;
        case BinaryOp::Divide:
        case BinaryOp::Modulo:
          if (y == 0) fail("an override-expression divides by zero");
          r = b.op == BinaryOp::Divide ? x / y : x % y;
          break;
        default: fail("this override-expression is not supported by the SPIR-V writer");
      }
      if (r < -0x80000000ll || r > 0xFFFFFFFFll) fail("an override-expression overflows");
      return r;
    }
    default: break;
  }
  fail("this override-expression is not supported by the SPIR-V writer");
}

namespace {

bool is_float(const Literal& l) {
  return l.kind == Literal::Kind::F32 || l.kind == Literal::Kind::F64 || l.kind == Literal::Kind::AbstractFloat;
}
bool is_unsigned(const Literal& l) { return l.kind == Literal::Kind::U32 || l.kind == Literal::Kind::U64; }

// Keeps a folded value inside its type: floats round to f32, integers wrap to 32 bits.
Literal normalised(Literal l) {
  switch (l.kind) {
    case Literal::Kind::F32: l.f = double(float(l.f)); break;
    case Literal::Kind::I32: l.i = int64_t(int32_t(uint32_t(uint64_t(l.i)))); break;
    case Literal::Kind::U32: l.u = uint32_t(l.u); break;
    default: break;
  }
  return l;
}

Literal of_kind(Literal::Kind k, double f, int64_t i, uint64_t u) {
  Literal l;
  l.kind = k;
  l.f = f;
  l.i = i;
  l.u = u;
  return normalised(l);
}

Literal boolean_literal(bool b) {
  Literal l;
  l.kind = Literal::Kind::Bool;
  l.b = b;
  return l;
}

Literal literal_of(Scalar s, double v) {
  switch (s.kind) {
    case ScalarKind::Float: return of_kind(s.width == 8 ? Literal::Kind::F64 : Literal::Kind::F32, v, 0, 0);
    case ScalarKind::Sint: return of_kind(s.width == 8 ? Literal::Kind::I64 : Literal::Kind::I32, 0, int64_t(v), 0);
    case ScalarKind::Uint: return of_kind(s.width == 8 ? Literal::Kind::U64 : Literal::Kind::U32, 0, 0, uint64_t(v));
    default: return boolean_literal(v != 0);
  }
}

}  // namespace

Literal Writer::override_literal(Handle<Override> h, int depth) {
  const Override& o = m_.overrides[h];
  const Scalar s = m_.types[o.ty].inner.scalar;
  for (const auto& [key, value] : o_.override_values)
    if ((o.id && key == std::to_string(*o.id)) || (o.name && key == *o.name)) return literal_of(s, value);
  if (!o.init) fail("the override '" + o.name.value_or("") + "' has no value and no initialiser");
  return fold_scalar(o.init, depth + 1);
}

Literal Writer::fold_scalar(ExprH h, int depth) {
  if (depth > 64) fail("an override-expression nests too deeply for the SPIR-V writer");
  const Expression& e = m_.global_expressions[h];
  auto unsupported = [&]() -> Literal { fail("this override-expression is not supported by the SPIR-V writer"); };
  switch (e.kind()) {
    case ExprKind::Literal: return e.as<expr::Literal>().value;
    case ExprKind::Constant: return fold_scalar(m_.constants[e.as<expr::Constant>().constant].init, depth + 1);
    case ExprKind::Override: return override_literal(e.as<expr::Override>().override_, depth);
    case ExprKind::ZeroValue: return literal_of(m_.types[e.as<expr::ZeroValue>().ty].inner.scalar, 0);
    case ExprKind::As: {
      const auto& a = e.as<expr::As>();
      if (!a.convert) return unsupported();
      const Literal x = fold_scalar(a.expr, depth + 1);
      const double v = is_float(x)                  ? x.f
                       : x.kind == Literal::Kind::Bool ? double(x.b)
                       : is_unsigned(x)             ? double(x.u)
                                                    : double(x.i);
      if (a.scalar.kind == ScalarKind::Bool) return boolean_literal(v != 0);
      if (a.scalar.kind != ScalarKind::Float && !(v > -9.2e18 && v < 1.8e19)) return literal_of(a.scalar, 0);
      return literal_of(a.scalar, a.scalar.kind == ScalarKind::Float ? v : std::trunc(v));
    }
    case ExprKind::Select: {
      const auto& c = e.as<expr::Select>();
      const Literal x = fold_scalar(c.condition, depth + 1);
      if (x.kind != Literal::Kind::Bool) return unsupported();
      return fold_scalar(x.b ? c.accept : c.reject, depth + 1);
    }
    case ExprKind::Unary: {
      const auto& u = e.as<expr::Unary>();
      const Literal x = fold_scalar(u.expr, depth + 1);
      switch (u.op) {
        case UnaryOp::Negate:
          if (is_float(x)) return of_kind(x.kind, -x.f, 0, 0);
          if (is_unsigned(x)) return unsupported();
          return of_kind(x.kind, 0, int64_t(0 - uint64_t(x.i)), 0);
        case UnaryOp::LogicalNot:
          if (x.kind != Literal::Kind::Bool) return unsupported();
          return boolean_literal(!x.b);
        case UnaryOp::BitwiseNot:
          if (is_float(x) || x.kind == Literal::Kind::Bool) return unsupported();
          return of_kind(x.kind, 0, ~x.i, ~x.u);
      }
      return unsupported();
    }
    case ExprKind::Binary: {
      const auto& b = e.as<expr::Binary>();
      const Literal x = fold_scalar(b.left, depth + 1), y = fold_scalar(b.right, depth + 1);
      using O = BinaryOp;
      if (x.kind == Literal::Kind::Bool) {
        switch (b.op) {
          case O::Equal: return boolean_literal(x.b == y.b);
          case O::NotEqual: return boolean_literal(x.b != y.b);
          case O::And:
          case O::LogicalAnd: return boolean_literal(x.b && y.b);
          case O::InclusiveOr:
          case O::LogicalOr: return boolean_literal(x.b || y.b);
          default: return unsupported();
        }
      }
      // Numbers of either kind compare alike.
      auto compare = [&](auto p, auto q) -> std::optional<Literal> {
        switch (b.op) {
          case O::Equal: return boolean_literal(p == q);
          case O::NotEqual: return boolean_literal(p != q);
          case O::Less: return boolean_literal(p < q);
          case O::LessEqual: return boolean_literal(p <= q);
          case O::Greater: return boolean_literal(p > q);
          case O::GreaterEqual: return boolean_literal(p >= q);
          default: return std::nullopt;
        }
      };
      if (is_float(x)) {
        const double p = x.f, q = y.f;
        if (auto c = compare(p, q)) return *c;
        switch (b.op) {
          case O::Add: return of_kind(x.kind, p + q, 0, 0);
          case O::Subtract: return of_kind(x.kind, p - q, 0, 0);
          case O::Multiply: return of_kind(x.kind, p * q, 0, 0);
          case O::Divide: return of_kind(x.kind, p / q, 0, 0);
          case O::Modulo: return of_kind(x.kind, p - q * std::trunc(p / q), 0, 0);
          default: return unsupported();
        }
      }
      if (x.kind != Literal::Kind::I32 && x.kind != Literal::Kind::U32) return unsupported();
      const bool u = is_unsigned(x);
      const int64_t p = u ? int64_t(x.u) : x.i, q = is_unsigned(y) ? int64_t(y.u) : y.i;
      // Like the workgroup sizes: a result outside the type is an error, not a wrapped value.
      auto make = [&](int64_t r) {
        if (u ? (r < 0 || r > 0xFFFFFFFFll) : (r < INT32_MIN || r > INT32_MAX)) fail("an override-expression overflows");
        return of_kind(x.kind, 0, r, uint64_t(r));
      };
      auto bits = [&](uint32_t r) { return of_kind(x.kind, 0, int64_t(int32_t(r)), r); };
      if (auto c = compare(p, q)) return *c;
      switch (b.op) {
        case O::Add: return make(p + q);
        case O::Subtract: return make(p - q);
        case O::Multiply: return make(p * q);
        case O::Divide:
        case O::Modulo:
          if (q == 0) fail("an override-expression divides by zero");
          return make(b.op == O::Divide ? p / q : p % q);
        case O::And: return bits(uint32_t(p) & uint32_t(q));
        case O::InclusiveOr: return bits(uint32_t(p) | uint32_t(q));
        case O::ExclusiveOr: return bits(uint32_t(p) ^ uint32_t(q));
        case O::ShiftLeft:
          if (q < 0 || q >= 32) fail("an override-expression shifts by 32 or more");
          return u ? make(p << q) : bits(uint32_t(p) << q);
        case O::ShiftRight:
          if (q < 0 || q >= 32) fail("an override-expression shifts by 32 or more");
          return make(p >> q);
        default: return unsupported();
      }
    }
    default: return unsupported();
  }
}

uint32_t Writer::workgroup_dimension(const EntryPoint& ep, uint32_t k) {
  if (!ep.workgroup_size_overrides[k]) return std::max(1u, ep.workgroup_size[k]);
  const int64_t n = override_number(ep.workgroup_size_overrides[k]);
  if (n < 1 || n > 0xFFFFFFFFll) fail("the workgroup size must be at least 1 in every dimension");
  return uint32_t(n);
}

uint32_t Writer::override_value(Handle<Override> h) {
  const Override& o = m_.overrides[h];
  const TypeInner& t = m_.types[o.ty].inner;
  for (const auto& [key, value] : o_.override_values) {
    if ((o.id && key == std::to_string(*o.id)) || (o.name && key == *o.name)) return constant_scalar(t.scalar, value);
  }
  if (!o.init) fail("the override '" + o.name.value_or("") + "' has no value and no initialiser");
  // An initialiser that is an override-expression is evaluated here.
  if (t.kind == TypeKind::Scalar) return literal(fold_scalar(o.init));
  return global_expr(o.init);
}

}  // namespace shader::back::spv::detail
