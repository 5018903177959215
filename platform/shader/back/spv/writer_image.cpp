// SPIR-V writer: image sampling, loads, stores and queries.
#include "shader/back/spv/writer_internal.hpp"

namespace shader::back::spv::detail {

// Turns image expressions and store statements into SPIR-V instructions appended to the current
// function body. Sampling, loading and storing all pass their coordinate through
// coords_with_layer, since SPIR-V takes the array layer as one more coordinate component: a 2D
// coordinate (u, v) with layer 3 becomes (u, v, 3). Size and layer queries share query_size, which
// the load path also uses to clamp coordinates. Result ids start at 1, so 0 stands for an absent
// level, sample or layer-free operand throughout.
uint32_t Writer::coords_with_layer(ExprH coord, ExprH layer, bool to_float) {
  uint32_t c = expr(coord);
  if (!layer) return c;
  const TypeInner& ct = tin(coord);
  Scalar cs = ct.scalar;
  uint32_t l = expr(layer);
  Scalar ls = tin(layer).scalar;
  // Sampling coordinates are floats, so an integer layer is converted by value; loads and stores
  // keep integers, where a bitcast suffices to match signedness, as a composite needs identical
  // component types.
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

uint32_t Writer::image_sample(ExprH h, const Expression& e) {
  const auto& sx = e.as<expr::ImageSample>();
  const TypeInner& it = tin(sx.image);
  bool depth = it.image_class.kind == ImageClassKind::Depth;
  uint32_t img = expr(sx.image), smp = expr(sx.sampler);
  uint32_t img_t = type_id(it);
  uint32_t si = op2(::spv::OpSampledImage, sampled_image_type(img_t), img, smp);
  uint32_t coord = coords_with_layer(sx.coordinate, sx.array_index, true);
  // Holds the coordinate half a texel inside each edge of level 0, so filtering there cannot wrap
  // to the opposite side. For a width of 256 the range is 0.5/256 = 0.00195 to 0.99805. The types
  // are two-component, so the coordinate must carry no layer.
  if (sx.clamp_to_edge) {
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
  // SPIR-V expects image operands in ascending order of their mask bits, so calls to add must
  // follow that order; the constant offset therefore comes after bias, lod or gradient.
  auto add = [&](uint32_t bit, std::vector<uint32_t> ids) {
    mask |= bit;
    operands.insert(operands.end(), ids.begin(), ids.end());
  };
  bool dref = bool(sx.depth_ref);
  uint32_t dref_id = dref ? expr(sx.depth_ref) : 0;
  bool explicit_lod = false;
  switch (sx.level) {
    case SampleLevel::Auto: break;
    case SampleLevel::Zero:
      explicit_lod = true;
      add(::spv::ImageOperandsLodMask, {constant_f32(0)});
      break;
    case SampleLevel::Exact: {
      explicit_lod = true;
      uint32_t l = expr(sx.level_a);
      // The Lod operand of a sampling instruction must be a float, while the level may arrive as
      // an integer.
      if (tin(sx.level_a).scalar.kind != ScalarKind::Float)
        l = op1(tin(sx.level_a).scalar.kind == ScalarKind::Sint ? ::spv::OpConvertSToF : ::spv::OpConvertUToF, f32(),
                l);
      add(::spv::ImageOperandsLodMask, {l});
      break;
    }
    // Bias adjusts the implicitly derived level, so explicit_lod stays false here, unlike for a
    // level or gradients.
    case SampleLevel::Bias: add(::spv::ImageOperandsBiasMask, {expr(sx.level_a)}); break;
    case SampleLevel::Gradient:
      explicit_lod = true;
      add(::spv::ImageOperandsGradMask, {expr(sx.level_a), expr(sx.level_b)});
      break;
  }
  if (sx.offset) add(::spv::ImageOperandsConstOffsetMask, {global_expr(sx.offset)});
  uint32_t r = id();
  if (sx.gather) {
    // Gathers take no level operand.
    std::vector<uint32_t> ops2;
    uint32_t mask2 = 0;
    if (sx.offset) {
      mask2 = ::spv::ImageOperandsConstOffsetMask;
      ops2.push_back(global_expr(sx.offset));
    }
    Ins i(dref ? ::spv::OpImageDrefGather : ::spv::OpImageGather);
    i << v4 << r << si << coord;
    // The gather field is the component plus one, with 0 meaning no gather: 1 selects component 0.
    // A depth comparison puts its reference value in the same operand slot.
    i << (dref ? dref_id : constant_u32(sx.gather - 1));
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
  // Comparison sampling returns a single float; the other forms return four components, from which
  // a plain depth sample takes the first below.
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

uint32_t Writer::query_size(const TypeInner& it, uint32_t img, uint32_t level, bool keep_layers) {
  capability(::spv::CapabilityImageQuery);
  uint32_t dims = it.dim == ImageDim::D1 ? 1 : it.dim == ImageDim::D3 ? 3 : 2;
  uint32_t total = dims + (it.arrayed ? 1 : 0);
  uint32_t qt = vector_type(Scalar::u32(), total == 1 ? 0 : total);
  // Only single-sampled, non-storage images are queried with a level; for the others the level
  // argument is ignored.
  bool lod = it.image_class.kind != ImageClassKind::Storage && !it.image_class.multi;
  uint32_t r = lod ? op2(::spv::OpImageQuerySizeLod, qt, img, level ? level : constant_u32(0))
                   : op1(::spv::OpImageQuerySize, qt, img);
  if (keep_layers || !it.arrayed) return r;
  // A one-dimensional size is a scalar, which a vector shuffle cannot produce. Otherwise the
  // shuffle keeps the leading components: (64, 32, 6) for a 2D array becomes (64, 32).
  if (dims == 1) return extract(u32(), r, 0);
  uint32_t s = id();
  Ins i(::spv::OpVectorShuffle);
  i << vector_type(Scalar::u32(), dims) << s << r << r;
  for (uint32_t k = 0; k < dims; ++k) i << k;
  i.to(out());
  return s;
}

uint32_t Writer::image_query(ExprH h, const Expression& e) {
  const auto& qx = e.as<expr::ImageQuery>();
  const TypeInner& it = tin(qx.image);
  uint32_t img = expr(qx.image);
  capability(::spv::CapabilityImageQuery);
  switch (qx.query) {
    case ImageQuery::Size: return query_size(it, img, qx.level ? expr(qx.level) : 0, false);
    case ImageQuery::NumLevels: return op1(::spv::OpImageQueryLevels, u32(), img);
    case ImageQuery::NumSamples: return op1(::spv::OpImageQuerySamples, u32(), img);
    case ImageQuery::NumLayers: {
      uint32_t all = query_size(it, img, 0, true);
      uint32_t dims = it.dim == ImageDim::D1 ? 1 : it.dim == ImageDim::D3 ? 3 : 2;
      // The layer count follows the dimensions, at index 2 for a 2D array, so the image must be
      // arrayed for this component to exist.
      return extract(u32(), all, dims);
    }
  }
  (void)h;
  fail("unknown image query");
}

uint32_t Writer::image_load(ExprH h, const Expression& e) {
  const auto& lx = e.as<expr::ImageLoad>();
  const TypeInner& it = tin(lx.image);
  uint32_t img = expr(lx.image);
  bool storage = it.image_class.kind == ImageClassKind::Storage;
  bool depth = it.image_class.kind == ImageClassKind::Depth;
  uint32_t coord = coords_with_layer(lx.coordinate, lx.array_index, false);
  uint32_t level = lx.level ? expr(lx.level) : 0;
  uint32_t sample = lx.sample ? expr(lx.sample) : 0;
  // Restrict clamps level, sample and coordinate to the last valid index; under any other policy
  // they are passed on unchanged.
  if (o_.bounds_checks.image == BoundsCheckPolicy::Restrict) {
    capability(::spv::CapabilityImageQuery);
    const TypeInner& ct = tin(lx.coordinate);
    uint32_t n = (ct.kind == TypeKind::Vector ? ct.size : 1) + (lx.array_index ? 1 : 0);
    uint32_t ut = vector_type(Scalar::u32(), n == 1 ? 0 : n);
    if (level) {
      // Reinterpreted as unsigned, a negative level becomes a huge value, so one unsigned minimum
      // covers both ends: -1 turns into 0xFFFFFFFF and ends up as the last level.
      if (tin(lx.level).scalar.kind == ScalarKind::Sint) level = op1(::spv::OpBitcast, u32(), level);
      uint32_t last = op2(::spv::OpISub, u32(), op1(::spv::OpImageQueryLevels, u32(), img), constant_u32(1));
      level = ext(u32(), GLSLstd450UMin, {level, last});
    }
    if (sample) {
      if (tin(lx.sample).scalar.kind == ScalarKind::Sint) sample = op1(::spv::OpBitcast, u32(), sample);
      uint32_t last = op2(::spv::OpISub, u32(), op1(::spv::OpImageQuerySamples, u32(), img), constant_u32(1));
      sample = ext(u32(), GLSLstd450UMin, {sample, last});
    }
    // The level must already be clamped here, because the size is that of the chosen level. Layers
    // are kept so that the size has as many components as the coordinate with its layer.
    uint32_t size = query_size(it, img, level, true);
    uint32_t last = op2(::spv::OpISub, ut, size, constant_splat(Scalar::u32(), n == 1 ? 0 : n, 1));
    uint32_t cu = ct.scalar.kind == ScalarKind::Sint ? op1(::spv::OpBitcast, ut, coord) : coord;
    // With size (64, 32, 6) the limit is (63, 31, 5), so (-1, 40, 2) becomes (63, 31, 2).
    coord = ext(ut, GLSLstd450UMin, {cu, last});
  }
  uint32_t v4 =
      vector_type(depth ? Scalar::f32()
                        : Scalar{storage ? storage_format_kind(it.image_class.format) : it.image_class.sampled_kind, 4},
                  4);
  uint32_t r = id();
  Ins i(storage ? ::spv::OpImageRead : ::spv::OpImageFetch);
  i << v4 << r << img << coord;
  // Sample and level are alternatives: a multisampled fetch names its sample, another fetch names
  // a level, 0 by default, and a storage read without a sample takes neither.
  if (sample) {
    i << ::spv::ImageOperandsSampleMask << sample;
  } else if (!storage) {
    i << ::spv::ImageOperandsLodMask << (level ? level : constant_u32(0));
  }
  i.to(out());
  (void)h;
  // A depth fetch still yields four components, while the expression's value is the single depth.
  if (depth) return extract(f32(), r, 0);
  return r;
}

void Writer::image_store(const Statement& s) {
  uint32_t img = expr(s.image);
  uint32_t coord = coords_with_layer(s.coordinate, s.array_index, false);
  // The instruction is built in its own buffer and appended last, so whatever expr writes to the
  // body for the value precedes the write that uses it.
  Ins(::spv::OpImageWrite) << img << coord << expr(s.value) >> out();
}

}  // namespace shader::back::spv::detail
