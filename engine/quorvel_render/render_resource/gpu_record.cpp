/*
 * Computes field offsets and writes values into a byte span at the places a Record describes. The
 * Writer keeps a stack of levels, one for each record currently open, and each level tracks its
 * field, array element and offset. A value method asks next() for the offset, which checks the
 * type and moves on, and put() stores the bytes there. begin() opens a level for a nested record
 * and end() closes it and advances the parent, so calls have to follow declaration order.
 */
#include "quorvel_render/render_resource/gpu_record.hpp"

#include <bit>
#include <cstring>
#include <string>

#include "quorvel_math/mat.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_render::render_resource::gpu_record {

// Each offset_of() call walks from the first field again, so the cost grows with the square of the
// field count.
std::vector<std::uint32_t> offsets(const Record& r, Space s) {
  std::vector<std::uint32_t> out;
  out.reserve(r.fields.size());
  for (std::size_t i = 0; i < r.fields.size(); ++i) out.push_back(offset_of(r, i, s));
  return out;
}

// The Writer keeps a pointer to the record and a view of the bytes, so both have to outlive it.
Writer::Writer(const Record& r, Space s, std::span<std::byte> out) : space_(s), out_(out) {
  // This check is what keeps the later unchecked writes through out_ within bounds.
  if (out.size() < size_of(r, s)) quorvel_utils::panic("record `" + std::string(r.name) + "` is larger than its bytes");
  std::memset(out.data(), 0, out.size());
  levels_[0] = Level{&r, 0};
  enter_field(levels_[0]);
}

// Rounds the end of the previous fields up to this field's alignment. After the last field it
// leaves the level alone, and the next write panics.
void Writer::enter_field(Level& level) {
  if (level.field >= level.record->fields.size()) return;
  level.at = round_up(field_extent(level.record->fields[level.field], space_).align, level.end);
}

// Moves on by one array element, or to the next field once the elements are used up. For f32,
// vec3, f32 the offsets are 0, 16 and 28: the vec3 ends at 28, not 32, so the last scalar fits
// right behind it.
void Writer::advance(Level& level) {
  const Field& f = level.record->fields[level.field];
  if (++level.element < (f.count == 0 ? 1 : f.count)) return;
  level.end = level.at + field_extent(f, space_).size;
  ++level.field;
  level.element = 0;
  enter_field(level);
}

std::uint32_t Writer::next(Type t) {
  Level& level = levels_[depth_];
  const Record& r = *level.record;
  if (level.field >= r.fields.size())
    quorvel_utils::panic("record `" + std::string(r.name) + "` written past its last field");
  const Field& f = r.fields[level.field];
  if (f.type != t)
    quorvel_utils::panic("field `" + std::string(r.name) + "." + std::string(f.name) + "` written with another type");
  // Taken before advance() changes the level. In a uniform array of f32 the stride is 16, so
  // element 2 lies 32 bytes after the field's start.
  const std::uint32_t at = level.base + level.at + (f.count == 0 ? 0 : level.element * array_stride(f, space_));
  advance(level);
  return at;
}

namespace {
// Little-endian whatever the host, as the GPU reads it.
void put(std::byte* at, std::uint32_t bits) {
  // 0x01020304 is stored as the bytes 04 03 02 01.
  for (int i = 0; i < 4; ++i) at[i] = std::byte((bits >> (8 * i)) & 0xFF);
}
void put(std::byte* at, float v) { put(at, std::bit_cast<std::uint32_t>(v)); }
// Writes 12 bytes and leaves the next four alone, as another field may live there.
void put(std::byte* at, const quorvel_math::Vec3& v) {
  put(at, v.x);
  put(at + 4, v.y);
  put(at + 8, v.z);
}
void put(std::byte* at, const quorvel_math::Vec4& v) {
  put(at, v.x);
  put(at + 4, v.y);
  put(at + 8, v.z);
  put(at + 12, v.w);
}
}  // namespace

Writer& Writer::f32(float v) {
  put(&out_[next(Type::F32)], v);
  return *this;
}
Writer& Writer::u32(std::uint32_t v) {
  put(&out_[next(Type::U32)], v);
  return *this;
}
Writer& Writer::i32(std::int32_t v) {
  put(&out_[next(Type::I32)], static_cast<std::uint32_t>(v));
  return *this;
}
Writer& Writer::vec2(const quorvel_math::Vec2& v) {
  std::byte* p = &out_[next(Type::Vec2)];
  put(p, v.x);
  put(p + 4, v.y);
  return *this;
}
Writer& Writer::vec3(const quorvel_math::Vec3& v) {
  put(&out_[next(Type::Vec3)], v);
  return *this;
}
Writer& Writer::vec4(const quorvel_math::Vec4& v) {
  put(&out_[next(Type::Vec4)], v);
  return *this;
}
Writer& Writer::uvec4(std::uint32_t x, std::uint32_t y, std::uint32_t z, std::uint32_t w) {
  std::byte* p = &out_[next(Type::UVec4)];
  put(p, x);
  put(p + 4, y);
  put(p + 8, z);
  put(p + 12, w);
  return *this;
}
Writer& Writer::uvec2(std::uint32_t x, std::uint32_t y) {
  std::byte* p = &out_[next(Type::UVec2)];
  put(p, x);
  put(p + 4, y);
  return *this;
}
Writer& Writer::mat2x4(const quorvel_math::Vec4& x, const quorvel_math::Vec4& y) {
  std::byte* p = &out_[next(Type::Mat2x4)];
  put(p, x);
  put(p + 16, y);
  return *this;
}
// Each column starts a new 16-byte slot, which gives the 48 bytes that element_extent() reports
// for Mat3.
Writer& Writer::mat3(const quorvel_math::Mat3& m) {
  std::byte* p = &out_[next(Type::Mat3)];
  put(p, m.x_axis);
  put(p + 16, m.y_axis);
  put(p + 32, m.z_axis);
  return *this;
}
Writer& Writer::mat3x4(const quorvel_math::Vec4& x, const quorvel_math::Vec4& y, const quorvel_math::Vec4& z) {
  std::byte* p = &out_[next(Type::Mat3x4)];
  put(p, x);
  put(p + 16, y);
  put(p + 32, z);
  return *this;
}
Writer& Writer::mat4(const quorvel_math::Mat4& m) {
  std::byte* p = &out_[next(Type::Mat4)];
  put(p, m.x_axis);
  put(p + 16, m.y_axis);
  put(p + 32, m.z_axis);
  put(p + 48, m.w_axis);
  return *this;
}

Writer& Writer::skip() {
  Level& level = levels_[depth_];
  if (level.field >= level.record->fields.size())
    quorvel_utils::panic("record `" + std::string(level.record->name) + "` written past its last field");
  // Passing the field's own type makes the type check succeed, so a whole nested record can be
  // skipped without begin().
  next(level.record->fields[level.field].type);
  return *this;
}

Writer& Writer::begin() {
  Level& level = levels_[depth_];
  const Record& r = *level.record;
  if (level.field >= r.fields.size())
    quorvel_utils::panic("record `" + std::string(r.name) + "` written past its last field");
  const Field& f = r.fields[level.field];
  if (f.type != Type::Record)
    quorvel_utils::panic("field `" + std::string(r.name) + "." + std::string(f.name) + "` is not a record");
  // levels_ has four entries, so three records can be open inside the outermost one.
  if (depth_ + 1 == std::size(levels_)) quorvel_utils::panic("records nest too deeply");
  // The parent is not advanced here but in end(), so its field and element stay put while the
  // nested record is written.
  const std::uint32_t at = level.base + level.at + (f.count == 0 ? 0 : level.element * array_stride(f, space_));
  levels_[++depth_] = Level{f.record, at};
  enter_field(levels_[depth_]);
  return *this;
}

// Fields of the nested record not yet written stay zero; the parent advances by the declared
// extent, however much was written.
Writer& Writer::end() {
  if (depth_ == 0) quorvel_utils::panic("record ended without a nested record begun");
  --depth_;
  advance(levels_[depth_]);
  return *this;
}

}  // namespace quorvel_render::render_resource::gpu_record
