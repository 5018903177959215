#pragma once
// One declaration of a record the GPU reads, as the WGSL struct lists it, from which its byte
// layout follows by WGSL's rules for either address space, and a writer that puts values at
// those offsets. Plain constexpr data and functions: no templates, so the header stays cheap.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace quorvel_math {
struct Vec2;
struct Vec3;
struct Vec4;
struct Mat3;
struct Mat4;
}  // namespace quorvel_math

namespace quorvel_render::render_resource::gpu_record {

// Uniform rounds the alignment of struct and array members, and array strides, to 16.
enum class Space : std::uint8_t { Uniform, Storage };

// f32, u32, i32, vec2/3/4<f32>, mat3x3<f32>, mat3x4<f32> (three vec4 columns), mat4x4<f32>, a
// nested record, vec4<u32>, mat2x4<f32> (two vec4 columns) or vec2<u32>.
enum class Type : std::uint8_t { F32, U32, I32, Vec2, Vec3, Vec4, Mat3, Mat3x4, Mat4, Record, UVec4, Mat2x4, UVec2 };

struct Record;

struct Field {
  std::string_view name;
  Type type = Type::F32;
  std::uint32_t count = 0;         // array<type, count>; 0: not an array
  const Record* record = nullptr;  // for Type::Record
};

struct Record {
  std::string_view name;
  std::span<const Field> fields;
};

struct Extent {
  std::uint32_t align = 1;
  std::uint32_t size = 0;
};

constexpr std::uint32_t round_up(std::uint32_t k, std::uint32_t n) { return (n + k - 1) / k * k; }

constexpr Extent record_extent(const Record& r, Space s);

// One element of the field's type, as a member of its struct.
constexpr Extent element_extent(const Field& f, Space s) {
  switch (f.type) {
    case Type::F32:
    case Type::U32:
    case Type::I32: return {4, 4};
    case Type::Vec2:
    case Type::UVec2: return {8, 8};
    case Type::Vec3: return {16, 12};
    case Type::Vec4:
    case Type::UVec4: return {16, 16};
    case Type::Mat3:
    case Type::Mat3x4: return {16, 48};
    case Type::Mat2x4: return {16, 32};
    case Type::Mat4: return {16, 64};
    case Type::Record: {
      Extent e = record_extent(*f.record, s);
      // A nested struct in a uniform buffer starts, and lets what follows start, at a multiple of 16.
      if (s == Space::Uniform) e = {round_up(16, e.align), round_up(16, e.size)};
      return e;
    }
  }
  return {};
}

constexpr std::uint32_t array_stride(const Field& f, Space s) {
  const Extent e = element_extent(f, s);
  const std::uint32_t stride = round_up(e.align, e.size);
  return s == Space::Uniform ? round_up(16, stride) : stride;
}

constexpr Extent field_extent(const Field& f, Space s) {
  if (f.count == 0) return element_extent(f, s);
  const Extent e = element_extent(f, s);
  return {s == Space::Uniform ? round_up(16, e.align) : e.align, f.count * array_stride(f, s)};
}

// The field's offset from the start of its record.
constexpr std::uint32_t offset_of(const Record& r, std::size_t field, Space s) {
  std::uint32_t end = 0;
  for (std::size_t i = 0;; ++i) {
    const Extent e = field_extent(r.fields[i], s);
    const std::uint32_t at = round_up(e.align, end);
    if (i == field) return at;
    end = at + e.size;
  }
}

// The record's own alignment and size (its size rounded up to its alignment only).
constexpr Extent record_extent(const Record& r, Space s) {
  std::uint32_t align = 1, end = 0;
  for (const Field& f : r.fields) {
    const Extent e = field_extent(f, s);
    align = e.align > align ? e.align : align;
    end = round_up(e.align, end) + e.size;
  }
  return {align, round_up(align, end)};
}

constexpr std::uint32_t size_of(const Record& r, Space s) { return record_extent(r, s).size; }

// Every field's offset, in declaration order.
std::vector<std::uint32_t> offsets(const Record& r, Space s);

// Writes a record's fields in declaration order (array elements in turn, a nested record
// between begin() and end()); the bytes start zeroed, so skipped fields and padding read 0.
// A value of another type than its field's, or writing past the last field, panics.
class Writer {
 public:
  // `out` holds at least the record's size.
  Writer(const Record& r, Space s, std::span<std::byte> out);

  Writer& f32(float v);
  Writer& u32(std::uint32_t v);
  Writer& i32(std::int32_t v);
  Writer& vec2(const quorvel_math::Vec2& v);
  Writer& vec3(const quorvel_math::Vec3& v);
  Writer& vec4(const quorvel_math::Vec4& v);
  Writer& uvec4(std::uint32_t x, std::uint32_t y, std::uint32_t z, std::uint32_t w);
  Writer& uvec2(std::uint32_t x, std::uint32_t y);
  Writer& mat2x4(const quorvel_math::Vec4& x, const quorvel_math::Vec4& y);
  Writer& mat3(const quorvel_math::Mat3& m);
  Writer& mat3x4(const quorvel_math::Vec4& x, const quorvel_math::Vec4& y, const quorvel_math::Vec4& z);
  Writer& mat4(const quorvel_math::Mat4& m);
  // Leaves the next field (or array element) as zeros.
  Writer& skip();
  Writer& begin();
  Writer& end();

 private:
  struct Level {
    const Record* record;
    std::uint32_t base;
    std::size_t field = 0;
    std::uint32_t element = 0;
    std::uint32_t at = 0;   // the current field's offset in the record
    std::uint32_t end = 0;  // just past the fields before it
  };
  // The offset of the next value, which must be of type `t`; moves past it.
  std::uint32_t next(Type t);
  void enter_field(Level& level);
  void advance(Level& level);

  Space space_;
  std::span<std::byte> out_;
  Level levels_[4];
  std::size_t depth_ = 0;
};

}  // namespace quorvel_render::render_resource::gpu_record
