/*
 * Turns accessors into flat arrays of raw bytes, floats or 32-bit unsigned integers. The three
 * readers work alike: look up the accessor, derive its Layout, run check_size as a dry pass,
 * allocate the result, then run fill_packed a second time to write it. fill_packed lays down the
 * base elements first and puts the sparse ones over them, so both passes share the same bounds
 * checks. Conversion to float or to a wider integer happens afterwards on packed components, apart
 * from offsets, strides and padding. No state is kept between calls.
 */
#include "gltf/accessor.hpp"

#include <algorithm>
#include <cstring>
#include <string>

namespace gltf {

namespace {

// An accessor without buffer view stands for zeros (sparse morph targets use it); beyond this
// size, far above any such target, it is refused rather than allocated.
constexpr std::uint64_t kMaxZeroFill = std::uint64_t(1) << 26;

// Byte sizes and counts for one element. For scalars and vectors packed, stored and last are
// equal; they part only for matrices whose columns are padded.
struct Layout {
  std::size_t csize;
  std::size_t comps;
  std::size_t columns;
  std::size_t column_bytes;   // packed
  std::size_t column_stride;  // as stored
  std::size_t packed;         // bytes of one packed element
  std::size_t stored;         // bytes of one stored element
  std::size_t last;           // bytes the last element needs: no padding after its last column
};

// A Mat3 of unsigned bytes has 9 components in 3 columns of 3 bytes. Each column is stored in 4
// bytes, so packed is 9, stored is 12 and last is 2 * 4 + 3 = 11. A Mat3 of floats has 12-byte
// columns, needs no padding, and all three sizes are 36.
Layout layout_of(const Accessor& a) {
  Layout l;
  l.csize = component_size(a.component_type);
  l.comps = component_count(a.type);
  l.columns = a.type == ElementType::Mat2 ? 2 : a.type == ElementType::Mat3 ? 3 : a.type == ElementType::Mat4 ? 4 : 1;
  l.column_bytes = l.comps / l.columns * l.csize;
  // Matrix columns start on 4-byte boundaries, so the size is rounded up: 2 becomes 4, 6 becomes
  // 8. Vectors and scalars are one column and are not rounded.
  l.column_stride = l.columns > 1 ? (l.column_bytes + 3) / 4 * 4 : l.column_bytes;
  l.packed = l.comps * l.csize;
  l.stored = l.column_stride * l.columns;
  l.last = l.column_stride * (l.columns - 1) + l.column_bytes;
  return l;
}

// The location is a path into the document, such as "/accessors/3/sparse/indices", with the suffix
// naming the part that failed.
Error access(Index accessor, std::string message, std::string suffix = "") {
  return Error{ErrorKind::Access, "/accessors/" + std::to_string(accessor) + suffix, std::move(message)};
}

// The bytes of a buffer view, checked against what was loaded.
Result<std::span<const std::uint8_t>> view_bytes(const Document& doc, BufferData buffers, Index view, Index accessor,
                                                 const char* suffix) {
  const BufferView& v = doc.buffer_views[view];
  if (v.buffer >= buffers.size())
    return Err(access(accessor, "buffer " + std::to_string(v.buffer) + " not loaded", suffix));
  const std::span<const std::uint8_t> data = buffers[v.buffer];
  // Subtracting after the first test, rather than adding offset and length, keeps huge values from
  // wrapping round and passing.
  if (v.byte_offset > data.size() || v.byte_length > data.size() - v.byte_offset)
    return Err(access(accessor,
                      "buffer view " + std::to_string(view) + " exceeds the " + std::to_string(data.size()) +
                          " loaded bytes of buffer " + std::to_string(v.buffer),
                      suffix));
  return std::span<const std::uint8_t>(data.data() + v.byte_offset, v.byte_length);
}

// Strided copy with the element size known to the compiler, so each copy is a few moves
// rather than a library call.
template <std::size_t N>
void gather_fixed(const std::uint8_t* src, std::size_t stride, std::uint64_t count, std::uint8_t* out) {
  // N must equal the packed element size, and out must have room for count * N bytes; only the
  // source advances by the stride.
  for (std::uint64_t i = 0; i < count; ++i) {
    std::memcpy(out, src, N);
    out += N;
    src += stride;
  }
}

// Gathers `count` stored elements starting at `src` (with `stride` between them) into packed form.
void gather(const std::uint8_t* src, std::size_t stride, std::uint64_t count, const Layout& l, std::uint8_t* out) {
  // Without padding between columns an element is one unbroken run of bytes, so even a matrix can
  // be copied whole.
  if (l.columns == 1 || l.column_bytes == l.column_stride) {
    // With elements back to back the block goes in one copy. A single element never uses its
    // stride, which is the case for each sparse value.
    if (stride == l.packed || count == 1) {
      std::memcpy(out, src, count * l.packed);
      return;
    }
    // These cover common sizes, such as 12 for three floats. Others, such as the 64 bytes of an
    // interleaved float Mat4, take the loop below.
    switch (l.packed) {
      case 1: return gather_fixed<1>(src, stride, count, out);
      case 2: return gather_fixed<2>(src, stride, count, out);
      case 3: return gather_fixed<3>(src, stride, count, out);
      case 4: return gather_fixed<4>(src, stride, count, out);
      case 6: return gather_fixed<6>(src, stride, count, out);
      case 8: return gather_fixed<8>(src, stride, count, out);
      case 12: return gather_fixed<12>(src, stride, count, out);
      case 16: return gather_fixed<16>(src, stride, count, out);
      default: break;
    }
    for (std::uint64_t i = 0; i < count; ++i) {
      std::memcpy(out, src, l.packed);
      out += l.packed;
      src += stride;
    }
    return;
  }
  // Padded matrices are copied column by column, which drops the padding: out advances by
  // column_bytes while the source column starts are column_stride apart.
  for (std::uint64_t i = 0; i < count; ++i) {
    for (std::size_t c = 0; c < l.columns; ++c) {
      std::memcpy(out, src + c * l.column_stride, l.column_bytes);
      out += l.column_bytes;
    }
    src += stride;
  }
}

// Writes the accessor's packed components into `out` (count * l.packed bytes). With a null
// `out` it only checks, so that nothing is allocated for an accessor that cannot be read.
Result<void> fill_packed(const Document& doc, BufferData buffers, Index index, const Layout& l, std::uint8_t* out) {
  // The first pass with a null `out` makes the same checks as the writing pass, so a failure shows
  // before the result is allocated.
  const Accessor& a = doc.accessors[index];
  if (a.buffer_view) {
    auto bytes = view_bytes(doc, buffers, *a.buffer_view, index, "/bufferView");
    if (bytes.is_err()) return Err(std::move(bytes).error());
    const BufferView& v = doc.buffer_views[*a.buffer_view];
    // Without an explicit stride the elements follow each other at their stored size, column
    // padding included.
    const std::size_t stride = v.byte_stride ? *v.byte_stride : l.stored;
    // Checked again here: the document's own check used the same numbers, but a reader of a
    // Document built elsewhere must not be trusted to have made it.
    if (stride < l.stored || a.byte_offset > bytes->size() || bytes->size() - a.byte_offset < l.last ||
        (bytes->size() - a.byte_offset - l.last) / stride < a.count - 1)
      return Err(access(index, "accessor exceeds its buffer view"));
    // The last element is measured with l.last, so a view may end right after its final column.
    // Three float Vec3 at stride 16 need 2 * 16 + 12 = 44 bytes, not 48.
    if (out) gather(bytes->data() + a.byte_offset, stride, a.count, l, out);
  } else if (out) {
    // Without a buffer view the base is zeros, written explicitly because sparse substitution may
    // touch only some elements.
    std::memset(out, 0, a.count * l.packed);
  }
  if (a.sparse) {
    // Sparse data is two parallel arrays: entry k of the indices names the element that entry k of
    // the values replaces. It must come after the base fill, which would otherwise overwrite it.
    const AccessorSparse& s = *a.sparse;
    auto ib = view_bytes(doc, buffers, s.indices_buffer_view, index, "/sparse/indices");
    if (ib.is_err()) return Err(std::move(ib).error());
    auto vb = view_bytes(doc, buffers, s.values_buffer_view, index, "/sparse/values");
    if (vb.is_err()) return Err(std::move(vb).error());
    const std::size_t isize = component_size(s.indices_component_type);
    // Dividing the bytes left by the index size avoids a product that could overflow. With 7 bytes
    // left and 2-byte indices, 3 entries fit and a count of 4 is refused.
    if (s.count > a.count || s.indices_byte_offset > ib->size() ||
        (ib->size() - s.indices_byte_offset) / isize < s.count)
      return Err(access(index, "sparse indices exceed their buffer view", "/sparse/indices"));
    // Sparse values take no stride from their view; they sit l.stored bytes apart, and the last
    // one needs just l.last.
    if (s.values_byte_offset > vb->size() || vb->size() - s.values_byte_offset < l.last ||
        (vb->size() - s.values_byte_offset - l.last) / l.stored < s.count - 1)
      return Err(access(index, "sparse values exceed their buffer view", "/sparse/values"));
    const std::uint8_t* ip = ib->data() + s.indices_byte_offset;
    const std::uint8_t* vp = vb->data() + s.values_byte_offset;
    std::uint64_t previous = 0;
    for (std::uint64_t k = 0; k < s.count; ++k) {
      std::uint64_t target;
      if (isize == 1) {
        target = ip[k];
      } else if (isize == 2) {
        std::uint16_t x;
        // Copied through memcpy because the byte offset need not leave the index aligned for a
        // direct read.
        std::memcpy(&x, ip + 2 * k, 2);
        target = x;
      } else {
        std::uint32_t x;
        std::memcpy(&x, ip + 4 * k, 4);
        target = x;
      }
      // This has to come before the gather below, since target decides where in `out` the value is
      // written.
      if (target >= a.count)
        return Err(access(index, "sparse index " + std::to_string(target) + " out of range", "/sparse/indices"));
      // Strict order also refuses duplicates, so no element is replaced twice. The first entry is
      // exempt, as index 0 would otherwise equal the initial previous.
      if (k > 0 && target <= previous)
        return Err(access(index, "sparse indices are not strictly increasing", "/sparse/indices"));
      previous = target;
      if (out) gather(vp + k * l.stored, l.stored, 1, l, out + target * l.packed);
    }
  }
  return {};
}

// The size limit applies just to accessors without a buffer view. With one, the stride test in
// fill_packed already bounds count by the bytes loaded, while zeros cost the file nothing.
Result<void> check_size(const Document& doc, BufferData buffers, const Accessor& a, const Layout& l, Index index) {
  if (!a.buffer_view && a.count * l.packed > kMaxZeroFill)
    return Err(access(index, "accessor without buffer view is too large to fill with zeros"));
  return fill_packed(doc, buffers, index, l, nullptr);
}

// src holds n packed values of T. Normalized values are divided by the largest value of T and held
// at lo or above: a signed byte of -128 gives about -1.008, which is raised to -1, and -127 gives
// exactly -1.
template <class T>
void convert(const std::uint8_t* src, std::size_t n, float* out, bool normalized, float divisor, float lo) {
  for (std::size_t i = 0; i < n; ++i) {
    T x;
    std::memcpy(&x, src + i * sizeof(T), sizeof(T));
    const float f = static_cast<float>(x);
    out[i] = normalized ? std::max(f / divisor, lo) : f;
  }
}

// Zero-extends n packed unsigned values; T must be unsigned, or negative values would turn into
// huge ones.
template <class T>
void widen(const std::uint8_t* src, std::size_t n, std::uint32_t* out) {
  for (std::size_t i = 0; i < n; ++i) {
    T x;
    std::memcpy(&x, src + i * sizeof(T), sizeof(T));
    out[i] = x;
  }
}

}  // namespace

std::size_t element_stride(const Accessor& accessor) { return layout_of(accessor).stored; }

// The component type is not looked at beyond its size, so every accessor form is accepted and
// matrices come out without column padding.
Result<std::vector<std::uint8_t>> read_packed(const Document& doc, BufferData buffers, Index accessor) {
  if (accessor >= doc.accessors.size()) return Err(access(accessor, "no such accessor"));
  const Accessor& a = doc.accessors[accessor];
  const Layout l = layout_of(a);
  if (auto r = check_size(doc, buffers, a, l, accessor); r.is_err()) return Err(std::move(r).error());
  std::vector<std::uint8_t> out(a.count * l.packed);
  if (auto r = fill_packed(doc, buffers, accessor, l, out.data()); r.is_err()) return Err(std::move(r).error());
  return out;
}

Result<std::vector<float>> read_f32(const Document& doc, BufferData buffers, Index accessor) {
  if (accessor >= doc.accessors.size()) return Err(access(accessor, "no such accessor"));
  const Accessor& a = doc.accessors[accessor];
  const Layout l = layout_of(a);
  if (auto r = check_size(doc, buffers, a, l, accessor); r.is_err()) return Err(std::move(r).error());
  // Counts components, not elements: 10 Vec3 give 30 floats.
  const std::size_t n = a.count * l.comps;
  std::vector<float> out(n);
  // Floats need no conversion, so they are gathered straight into the result and the temporary
  // buffer is skipped.
  if (a.component_type == ComponentType::Float) {
    if (auto r = fill_packed(doc, buffers, accessor, l, reinterpret_cast<std::uint8_t*>(out.data())); r.is_err())
      return Err(std::move(r).error());
    return out;
  }
  std::vector<std::uint8_t> packed(n * l.csize);
  if (auto r = fill_packed(doc, buffers, accessor, l, packed.data()); r.is_err()) return Err(std::move(r).error());
  const bool norm = a.normalized;
  switch (a.component_type) {
    case ComponentType::Byte: convert<std::int8_t>(packed.data(), n, out.data(), norm, 127.0f, -1.0f); break;
    case ComponentType::UnsignedByte: convert<std::uint8_t>(packed.data(), n, out.data(), norm, 255.0f, 0.0f); break;
    case ComponentType::Short: convert<std::int16_t>(packed.data(), n, out.data(), norm, 32767.0f, -1.0f); break;
    case ComponentType::UnsignedShort:
      convert<std::uint16_t>(packed.data(), n, out.data(), norm, 65535.0f, 0.0f);
      break;
    // Normalization is ignored for 32-bit integers. Values above 2^24 may be rounded, as a float
    // cannot hold each of them: 16777217 becomes 16777216.
    case ComponentType::UnsignedInt: convert<std::uint32_t>(packed.data(), n, out.data(), false, 1.0f, 0.0f); break;
    // Returned above already; the case is here so that the switch names each component type.
    case ComponentType::Float: break;
  }
  return out;
}

Result<std::vector<std::uint32_t>> read_u32(const Document& doc, BufferData buffers, Index accessor) {
  if (accessor >= doc.accessors.size()) return Err(access(accessor, "no such accessor"));
  const Accessor& a = doc.accessors[accessor];
  // Signed and float components are refused before any buffer is touched, so the code below deals
  // with three types alone.
  if (a.component_type != ComponentType::UnsignedByte && a.component_type != ComponentType::UnsignedShort &&
      a.component_type != ComponentType::UnsignedInt)
    return Err(access(accessor, "expected unsigned integer components", "/componentType"));
  const Layout l = layout_of(a);
  if (auto r = check_size(doc, buffers, a, l, accessor); r.is_err()) return Err(std::move(r).error());
  const std::size_t n = a.count * l.comps;
  std::vector<std::uint32_t> out(n);
  // The stored and wanted types have the same size, so the bytes go directly into the result.
  if (a.component_type == ComponentType::UnsignedInt) {
    if (auto r = fill_packed(doc, buffers, accessor, l, reinterpret_cast<std::uint8_t*>(out.data())); r.is_err())
      return Err(std::move(r).error());
    return out;
  }
  std::vector<std::uint8_t> packed(n * l.csize);
  if (auto r = fill_packed(doc, buffers, accessor, l, packed.data()); r.is_err()) return Err(std::move(r).error());
  if (a.component_type == ComponentType::UnsignedByte) {
    widen<std::uint8_t>(packed.data(), n, out.data());
  } else {
    // Unsigned short is the one type left here, given the test at the top and the early return
    // above.
    widen<std::uint16_t>(packed.data(), n, out.data());
  }
  return out;
}

}  // namespace gltf
