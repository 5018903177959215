// Record declarations against the translator's layout of the WGSL structs the engine's own
// shader modules declare for them, and the bytes the writer puts at those offsets.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "kestrin/compose/preprocess.hpp"
#include "quorvel_math/mat.hpp"
#include "quorvel_render/globals.hpp"
#include "quorvel_render/render_resource/gpu_record.hpp"
#include "quorvel_render/view.hpp"
#include "quorvel_render/view/uniforms.hpp"
#include "quorvel_utils/testing.hpp"
#include "shader/wgsl/parse.hpp"

namespace gpu_record_test_local {
namespace {

namespace gr = quorvel_render::render_resource::gpu_record;
using gr::Space;
using gr::Type;

struct RecordCase {
  const gr::Record* record;
  Space space;  // the address space the engine binds it in
  std::string_view module_source;
};

const std::vector<RecordCase>& record_cases() {
  static const std::vector<RecordCase> cases = {
      {&quorvel_render::view::uniforms::record::VIEW, Space::Uniform, quorvel_render::view::VIEW_WGSL},
      {&quorvel_render::view::uniforms::record::COLOR_GRADING, Space::Uniform, quorvel_render::view::VIEW_WGSL},
      {&quorvel_render::globals::GLOBALS_RECORD, Space::Uniform, quorvel_render::globals::GLOBALS_WGSL},
  };
  return cases;
}

// Compares a record's offsets and size with the struct of its name, and its nested records
// with their member's struct.
void expect_layout_matches(const shader::ir::Module& module, const shader::ir::TypeInner& wgsl, const gr::Record& r,
                           Space space) {
  SCOPED_TRACE(std::string(r.name));
  EXPECT_EQ(wgsl.span, gr::size_of(r, space));
  ASSERT_EQ(wgsl.members.size(), r.fields.size());
  const std::vector<std::uint32_t> offsets = gr::offsets(r, space);
  for (std::size_t i = 0; i < r.fields.size(); ++i) {
    const shader::ir::StructMember& m = wgsl.members[i];
    EXPECT_EQ(m.name.value_or(""), r.fields[i].name);
    EXPECT_EQ(m.offset, offsets[i]) << r.fields[i].name;
    const shader::ir::TypeInner& mt = module.types[m.ty].inner;
    if (r.fields[i].count != 0) {
      ASSERT_EQ(mt.kind, shader::ir::TypeKind::Array) << r.fields[i].name;
      EXPECT_EQ(mt.count, r.fields[i].count) << r.fields[i].name;
      EXPECT_EQ(mt.stride, gr::array_stride(r.fields[i], space)) << r.fields[i].name;
    }
    if (r.fields[i].type == Type::Record && r.fields[i].count == 0) {
      ASSERT_EQ(mt.kind, shader::ir::TypeKind::Struct) << r.fields[i].name;
      expect_layout_matches(module, mt, *r.fields[i].record, space);
    }
  }
}

TEST(GpuRecord, DeclarationsLayOutAsTheTranslatorLaysOutTheirShaderStructs) {
  for (const RecordCase& c : record_cases()) {
    SCOPED_TRACE(std::string(c.record->name));
    auto pre = kestrin::compose::preprocess::shared_preprocessor().preprocess(c.module_source, {});
    ASSERT_TRUE(pre.is_ok());
    auto module = shader::wgsl::parse(pre.value().source);
    ASSERT_TRUE(module.is_ok()) << module.error().message;
    const shader::ir::TypeInner* found = nullptr;
    for (const auto& type : module.value().types) {
      if (type.name == c.record->name && type.inner.kind == shader::ir::TypeKind::Struct) found = &type.inner;
    }
    ASSERT_NE(found, nullptr);
    expect_layout_matches(module.value(), *found, *c.record, c.space);
  }
}

// A record with what the uniform rules round: a nested struct of 4-byte alignment and an array
// of f32, each followed by a field.
constexpr gr::Field kInnerFields[] = {{"a", Type::F32}};
constexpr gr::Record kInner{"Inner", kInnerFields};
constexpr gr::Field kOuterFields[] = {
    {"x", Type::F32}, {"inner", Type::Record, 0, &kInner},
    {"y", Type::F32}, {"list", Type::F32, 3},
    {"z", Type::U32}, {"v", Type::Vec3},
    {"w", Type::F32},
};
constexpr gr::Record kOuter{"Outer", kOuterFields};

TEST(GpuRecord, UniformRoundsNestedStructsAndArrayStridesTo16AndStorageDoesNot) {
  struct Case {
    Space space;
    std::vector<std::uint32_t> offsets;
    std::uint32_t size;
  };
  const Case cases[] = {
      {Space::Storage, {0, 4, 8, 12, 24, 32, 44}, 48},
      {Space::Uniform, {0, 16, 32, 48, 96, 112, 124}, 128},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gr::offsets(kOuter, c.space), c.offsets) << int(c.space);
    EXPECT_EQ(gr::size_of(kOuter, c.space), c.size) << int(c.space);
  }
}

float f32_at(const std::vector<std::byte>& b, std::size_t at) {
  float v;
  std::memcpy(&v, &b[at], 4);
  return v;
}

TEST(GpuRecord, WriterPutsEachValueAtItsFieldsOffsetAndPanicsOnAnotherType) {
  std::vector<std::byte> bytes(gr::size_of(kOuter, Space::Uniform), std::byte{0xAA});
  gr::Writer w(kOuter, Space::Uniform, bytes);
  w.f32(1).begin().f32(2).end().f32(3).f32(4).skip().f32(6).u32(0x01020304u).vec3({7, 8, 9}).f32(10);
  EXPECT_EQ(f32_at(bytes, 0), 1.0f);
  EXPECT_EQ(f32_at(bytes, 16), 2.0f);
  EXPECT_EQ(f32_at(bytes, 32), 3.0f);
  EXPECT_EQ(f32_at(bytes, 48), 4.0f);
  EXPECT_EQ(f32_at(bytes, 64), 0.0f);  // skipped, and zeroed with the padding
  EXPECT_EQ(f32_at(bytes, 52), 0.0f);
  EXPECT_EQ(f32_at(bytes, 80), 6.0f);
  EXPECT_EQ(bytes[96], std::byte{0x04});
  EXPECT_EQ(bytes[99], std::byte{0x01});
  EXPECT_EQ(f32_at(bytes, 120), 9.0f);
  EXPECT_EQ(f32_at(bytes, 124), 10.0f);
  EXPECT_PANIC(w.f32(11), "record `Outer` written past its last field");
  gr::Writer other(kOuter, Space::Uniform, bytes);
  EXPECT_PANIC(other.u32(1), "field `Outer.x` written with another type");
  std::vector<std::byte> short_bytes(127);
  EXPECT_PANIC((void)gr::Writer(kOuter, Space::Uniform, short_bytes), "record `Outer` is larger than its bytes");
}

}  // namespace
}  // namespace gpu_record_test_local
