// Read functions of the built-in opaque types.
#include <filesystem>
#include <unordered_map>

#include "quorvel_math/type_paths.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_reflect/serde/de.hpp"

namespace quorvel_reflect::serde::de {
namespace {

using notation::Err;
using notation::Reader;
using notation::Result;

// T is named by the caller and R deduced from the read's result. The cast fixes the boxed type to
// T whatever type the reader hands back, so `long` and `long long`, both read through read_i64,
// each end up in a box of their own type.
template <class T, class R>
Result<Box> boxed(R read) {
  if (read.is_err()) return Err(std::move(read).error());
  return reflect_box(static_cast<T>(std::move(read).value()));
}

// Read is a template argument rather than a parameter, so each instantiation is a plain function
// of one Reader, the signature a ReflectDeserialize entry holds.
template <class T, auto Read>
Result<Box> scalar(Reader& reader) {
  return boxed<T>((reader.*Read)());
}

// Float vectors as tuple structs: "(1.0, 2.0, 3.0)", optionally with the type's name.
template <class V, class F, std::size_t N, auto Read>
Result<Box> vector(Reader& reader) {
  // The name comes from V's own type info, and ident() is dereferenced without a check: V must be
  // a type that has a name.
  auto c = reader.begin_tuple_struct(std::string(*type_info_of<V>().type_paths().ident()));
  if (c.is_err()) return Err(std::move(c).error());
  F parts[N] = {};
  for (std::size_t i = 0; i < N; ++i) {
    auto more = reader.next_element(*c);
    if (more.is_err()) return Err(std::move(more).error());
    // Too few elements fail with the count read so far: "(1.0, 2.0)" for a Vec3 stops at i = 2 and
    // reports length 2 where "3" was expected.
    if (!*more) return Err(reader.invalid_length(i, std::to_string(N)));
    auto v = (reader.*Read)();
    if (v.is_err()) return Err(std::move(v).error());
    parts[i] = *v;
  }
  // The loop stops after N elements without looking further, so the end of the tuple still has to
  // be read here before the value counts as complete.
  auto end = reader.end(*c);
  if (end.is_err()) return Err(std::move(end.error()));
  V out{};
  out.x = parts[0];
  out.y = parts[1];
  // `if constexpr` drops the assignment when N is too small, which lets the same template compile
  // for vectors that have no z or w.
  if constexpr (N > 2) out.z = parts[2];
  if constexpr (N > 3) out.w = parts[3];
  return reflect_box(out);
}

// Matrices and affine transforms as tuple structs of their floats, column by column (the
// translation last): "(1.0, 0.0, 0.0, 1.0)" for the 2x2 identity, optionally with the name.
template <class M, std::size_t N, M (*Make)(const float (&)[N])>
Result<Box> floats(Reader& reader) {
  // Works like vector() up to the last step: the floats are gathered in text order and Make alone
  // decides how they form an M. Make takes a reference to an array of exactly N floats, so an N
  // that does not fit the chosen function fails to compile.
  auto c = reader.begin_tuple_struct(std::string(*type_info_of<M>().type_paths().ident()));
  if (c.is_err()) return Err(std::move(c).error());
  float parts[N] = {};
  for (std::size_t i = 0; i < N; ++i) {
    auto more = reader.next_element(*c);
    if (more.is_err()) return Err(std::move(more).error());
    if (!*more) return Err(reader.invalid_length(i, std::to_string(N)));
    auto v = reader.read_f32();
    if (v.is_err()) return Err(std::move(v).error());
    parts[i] = *v;
  }
  auto end = reader.end(*c);
  if (end.is_err()) return Err(std::move(end.error()));
  return reflect_box(Make(parts));
}

using namespace quorvel_math;
// Takes a bare pointer so that callers can pass an offset into a longer array; two floats must be
// readable from there, and three for v3.
Vec2 v2(const float* f) { return {f[0], f[1]}; }
Vec3 v3(const float* f) { return {f[0], f[1], f[2]}; }
// Each step of two floats starts a new column: {1, 2, 3, 4} gives the columns (1, 2) and (3, 4).
// The 3x3 forms below step by three in the same way.
Mat2 mat2(const float (&f)[4]) { return {v2(f), v2(f + 2)}; }
Mat3 mat3(const float (&f)[9]) { return {v3(f), v3(f + 3), v3(f + 6)}; }
Mat3A mat3a(const float (&f)[9]) { return {Vec3A(v3(f)), Vec3A(v3(f + 3)), Vec3A(v3(f + 6))}; }
Mat4 mat4(const float (&f)[16]) { return Mat4::from_cols_array(f); }
// The first four floats are the two columns of the linear part, and f[4] and f[5] are the
// translation.
Affine2 affine2(const float (&f)[6]) { return {{v2(f), v2(f + 2)}, v2(f + 4)}; }
// Offsets 0, 3 and 6 give the three columns of the linear part, offset 9 the translation, which
// uses up all twelve floats.
Affine3A affine3a(const float (&f)[12]) {
  return {{Vec3A(v3(f)), Vec3A(v3(f + 3)), Vec3A(v3(f + 6))}, Vec3A(v3(f + 9))};
}

// A text read as the owned form.
Result<Box> cow_str(Reader& reader) {
  // The string is moved into the CowStr, so the result owns its text and does not depend on the
  // reader's input.
  auto s = reader.read_string();
  if (s.is_err()) return Err(std::move(s).error());
  return reflect_box(CowStr(std::move(*s)));
}

// "(secs: 1, nanos: 500)"
Result<Box> duration(Reader& reader) {
  auto c = reader.begin_struct("Duration");
  if (c.is_err()) return Err(std::move(c).error());
  // Optionals tell a field that was never given from one given as 0. The fields may come in either
  // order, and a repeated field overwrites the earlier value.
  std::optional<std::uint64_t> secs;
  std::optional<std::uint32_t> nanos;
  while (true) {
    auto key = reader.next_key(*c);
    if (key.is_err()) return Err(std::move(key).error());
    if (!*key) break;
    if (**key == "secs") {
      auto v = reader.read_u64();
      if (v.is_err()) return Err(std::move(v).error());
      secs = *v;
    } else if (**key == "nanos") {
      auto v = reader.read_u32();
      if (v.is_err()) return Err(std::move(v).error());
      nanos = *v;
    } else {
      // An unknown key ends the read at once; its value is neither read nor skipped.
      return Err(reader.custom_error(quorvel_utils::concat("unknown field `", **key, "`, expected `secs` or `nanos`")));
    }
  }
  if (!secs) return Err(reader.custom_error("missing field `secs`"));
  if (!nanos) return Err(reader.custom_error("missing field `nanos`"));
  // Whole seconds carried over from the nanoseconds must not overflow.
  if (*secs > UINT64_MAX - *nanos / quorvel_utils::Duration::kNanosPerSec) {
    // With nanos = 2500000000 the division carries 2 seconds, so secs may be at most UINT64_MAX -
    // 2. Subtracting from the maximum, instead of adding to secs, keeps the check itself from
    // wrapping around.
    return Err(reader.custom_error("overflow in Duration::new"));
  }
  return reflect_box(quorvel_utils::Duration(*secs, *nanos));
}

Result<Box> path(Reader& reader) {
  auto s = reader.read_string();
  if (s.is_err()) return Err(std::move(s).error());
  return reflect_box(std::filesystem::path(*s));
}

// Maps a type's id to its read function. A new built-in type needs an entry here, or
// builtin_deserialize returns null for it.
const std::unordered_map<TypeId, ReflectDeserialize, TypeIdHash>& table() {
  // Built on the first call, which the language makes thread-safe for a local static. The map is
  // allocated and never freed, so it stays usable while other static objects are destroyed at
  // exit.
  static const auto* t = new std::unordered_map<TypeId, ReflectDeserialize, TypeIdHash>{
      {type_id<bool>(), {&scalar<bool, &Reader::read_bool>}},
      {type_id<char32_t>(), {&scalar<char32_t, &Reader::read_char>}},
      {type_id<signed char>(), {&scalar<signed char, &Reader::read_i8>}},
      {type_id<short>(), {&scalar<short, &Reader::read_i16>}},
      {type_id<int>(), {&scalar<int, &Reader::read_i32>}},
      {type_id<long>(), {&scalar<long, &Reader::read_i64>}},
      {type_id<long long>(), {&scalar<long long, &Reader::read_i64>}},
      {type_id<unsigned char>(), {&scalar<unsigned char, &Reader::read_u8>}},
      {type_id<unsigned short>(), {&scalar<unsigned short, &Reader::read_u16>}},
      {type_id<unsigned int>(), {&scalar<unsigned int, &Reader::read_u32>}},
      {type_id<unsigned long>(), {&scalar<unsigned long, &Reader::read_u64>}},
      {type_id<unsigned long long>(), {&scalar<unsigned long long, &Reader::read_u64>}},
      {type_id<float>(), {&scalar<float, &Reader::read_f32>}},
      {type_id<double>(), {&scalar<double, &Reader::read_f64>}},
      {type_id<std::string>(), {&scalar<std::string, &Reader::read_string>}},
      {type_id<CowStr>(), {&cow_str}},
      {type_id<std::filesystem::path>(), {&path}},
      {type_id<quorvel_utils::Duration>(), {&duration}},
      {type_id<quorvel_math::Vec2>(), {&vector<quorvel_math::Vec2, float, 2, &Reader::read_f32>}},
      {type_id<quorvel_math::Vec3>(), {&vector<quorvel_math::Vec3, float, 3, &Reader::read_f32>}},
      {type_id<quorvel_math::Vec3A>(), {&vector<quorvel_math::Vec3A, float, 3, &Reader::read_f32>}},
      {type_id<quorvel_math::Vec4>(), {&vector<quorvel_math::Vec4, float, 4, &Reader::read_f32>}},
      {type_id<quorvel_math::Quat>(), {&vector<quorvel_math::Quat, float, 4, &Reader::read_f32>}},
      {type_id<quorvel_math::DVec2>(), {&vector<quorvel_math::DVec2, double, 2, &Reader::read_f64>}},
      {type_id<quorvel_math::IVec2>(), {&vector<quorvel_math::IVec2, std::int32_t, 2, &Reader::read_i32>}},
      {type_id<quorvel_math::UVec2>(), {&vector<quorvel_math::UVec2, std::uint32_t, 2, &Reader::read_u32>}},
      {type_id<quorvel_math::UVec3>(), {&vector<quorvel_math::UVec3, std::uint32_t, 3, &Reader::read_u32>}},
      {type_id<Mat2>(), {&floats<Mat2, 4, &mat2>}},
      {type_id<Mat3>(), {&floats<Mat3, 9, &mat3>}},
      {type_id<Mat3A>(), {&floats<Mat3A, 9, &mat3a>}},
      {type_id<Mat4>(), {&floats<Mat4, 16, &mat4>}},
      {type_id<Affine2>(), {&floats<Affine2, 6, &affine2>}},
      {type_id<Affine3A>(), {&floats<Affine3A, 12, &affine3a>}},
  };
  return *t;
}

}  // namespace

// The pointer leads into the table, which does not change once built, so it stays valid for the
// rest of the process. Callers must handle null for types without an entry.
const ReflectDeserialize* builtin_deserialize(TypeId id) {
  auto it = table().find(id);
  return it == table().end() ? nullptr : &it->second;
}

}  // namespace quorvel_reflect::serde::de
