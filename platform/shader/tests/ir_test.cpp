// Value semantics of the IR containers whose storage is not plain: statements holding their
// blocks out of line, and the type arena changed in place.
#include <gtest/gtest.h>

#include <bit>

#include "shader/ir.hpp"
#include "support.hpp"

namespace ir_test_local {
namespace {

using namespace shader;
using namespace shader::ir;

Statement loop_with_nested_if() {
  Statement inner;
  inner.kind = StmtKind::If;
  inner.condition = ExprH{4};
  inner.accept().push(Statement{}, Span{1, 2});
  Statement loop;
  loop.kind = StmtKind::Loop;
  loop.body().push(std::move(inner), Span{3, 4});
  loop.continuing().push(Statement{}, Span{5, 6});
  loop.break_if = ExprH{7};
  return loop;
}

TEST(IrStatement, CopiesAreDeepAndCompareByContent) {
  const Statement original = loop_with_nested_if();
  Statement copy = original;
  EXPECT_EQ(copy, original);
  copy.body().body[0].accept().body[0].kind = StmtKind::Kill;
  EXPECT_NE(copy, original);
  EXPECT_EQ(original.body().body[0].accept().body[0].kind, StmtKind::Emit);

  Statement assigned;
  assigned = original;
  EXPECT_EQ(assigned, original);
  Statement moved = std::move(assigned);
  EXPECT_EQ(moved, original);
  EXPECT_EQ(moved.continuing().spans[0], (Span{5, 6}));
}

TEST(IrStatement, AbsentBlocksEqualEmptyOnesAndReadingMakesNone) {
  const Statement plain;
  EXPECT_TRUE(plain.accept().empty());
  EXPECT_TRUE(plain.cases().empty());
  EXPECT_EQ(plain.parts(), nullptr);

  Statement touched;
  (void)touched.reject();  // mutable access makes the parts, still empty
  EXPECT_NE(touched.parts(), nullptr);
  EXPECT_EQ(touched, plain);
  touched.cases().push_back(SwitchCase{});
  EXPECT_NE(touched, plain);
}

// Two parses of one text with a NaN constant must compare equal (the prefix fuzz target
// found them unequal), and 0 and -0 are different constants.
TEST(IrLiteral, FloatsCompareByTheirBits) {
  const Literal nan = Literal::from_f32(std::bit_cast<float>(0x7fc00001u));
  EXPECT_EQ(nan, nan);
  EXPECT_NE(nan, Literal::from_f32(std::bit_cast<float>(0x7fc00002u)));
  EXPECT_NE(Literal::from_f32(0.0f), Literal::from_f32(-0.0f));
  EXPECT_EQ(Literal::from_f32(1.5f), Literal::from_f32(1.5f));
  // Two modules holding one NaN constant (no text makes one: const-expressions are finite).
  auto with_nan = [&] {
    Module m = shader_test::parse_ok("const j = 2.5f;\nfn f() -> f32 { return j; }");
    for (auto& e : m.global_expressions)
      if (auto* l = std::get_if<expr::Literal>(&e.payload)) l->value = nan;
    return m;
  };
  EXPECT_EQ(with_nan().global_expressions.items(), with_nan().global_expressions.items());
}

// A swizzle's unused pattern slots are 0, so that two lowerings of one text compare equal (the
// prefix fuzz target found them holding whatever the stack held).
TEST(IrExpression, SwizzlesLeaveTheirUnusedSlotsZero) {
  const Module m = shader_test::parse_ok("fn f(p: vec4f) -> vec2f { return p.zx; }");
  ASSERT_EQ(m.functions.size(), 1u);
  bool found = false;
  for (const auto& e : m.functions.items()[0].expressions.items()) {
    if (e.kind() != ExprKind::Swizzle) continue;
    found = true;
    const auto& s = e.as<expr::Swizzle>();
    EXPECT_EQ(s.size, 2);
    EXPECT_EQ(s.pattern[0], 2);
    EXPECT_EQ(s.pattern[1], 0);
    EXPECT_EQ(s.pattern[2], 0);
    EXPECT_EQ(s.pattern[3], 0);
  }
  EXPECT_TRUE(found);
}

TEST(IrUniqueArena, ModifyKeepsTheHandleAndReindexes) {
  UniqueArena<Type> types;
  const TypeH a = types.insert(Type{std::string("A"), TypeInner::make_scalar(Scalar::f32())}, Span{1, 2});
  const TypeH b = types.insert(Type{std::string("B"), TypeInner::make_scalar(Scalar::f32())}, Span{3, 4});
  types.modify(a, [](Type& t) { *t.name += "_renamed"; });
  EXPECT_EQ(types[a].name, "A_renamed");
  EXPECT_EQ(types.span(a), (Span{1, 2}));
  EXPECT_EQ(types.find(Type{std::string("A_renamed"), TypeInner::make_scalar(Scalar::f32())}), a);
  EXPECT_FALSE(types.find(Type{std::string("A"), TypeInner::make_scalar(Scalar::f32())}));
  // The old value is free again; the new one is not inserted twice.
  EXPECT_NE(types.insert(Type{std::string("A"), TypeInner::make_scalar(Scalar::f32())}, Span{}), a);
  EXPECT_EQ(types.insert(Type{std::string("A_renamed"), TypeInner::make_scalar(Scalar::f32())}, Span{}), a);
  EXPECT_EQ(types.size(), 3u);
  EXPECT_DEATH(types.modify(b, [](Type& t) { t.name = "A_renamed"; }), "equals another");
}

}  // namespace
}  // namespace ir_test_local
