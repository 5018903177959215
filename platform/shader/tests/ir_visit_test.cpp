// The handle visitors see every handle an item holds, and remapping through them changes
// exactly those handles.
#include <gtest/gtest.h>

#include <set>
#include <unordered_set>

#include "shader/ir_visit.hpp"

namespace ir_visit_test_local {
namespace {

using namespace shader::ir;
using R = HandleRole;

// One call of the visitor, with the handle's type dropped: handles of different types all reduce
// to their raw number, so they fit in one vector and the role alone tells a type's number from an
// operand's.
struct Seen {
  R role;
  uint32_t value;
  bool operator==(const Seen&) const = default;
};

// Records the visits in the order the visitor makes them. The vectors are compared element by
// element, so a change of visiting order fails the tests just as a missed handle does.
template <class T>
std::vector<Seen> visits(const T& item) {
  std::vector<Seen> out;
  for_each_handle(item, [&](const auto& h, R role) { out.push_back({role, h.value}); });
  return out;
}

// Shifts every visited handle by 100.
template <class T>
void remap(T& item) {
  // The handle is taken by reference so that the shift lands in the item itself, and as auto
  // because its type differs from one visit to the next.
  for_each_handle(item, [](auto& h, R) { h.value += 100; });
}

// One expression kind and what visiting it must report. Builders have to number their handles in
// visiting order and derive them all from base, or make(100) would not match a remapped make(0).
// make is a plain function pointer, so the lambdas cannot capture.
struct ExprCase {
  const char* name;
  // Builds the expression with its handles numbered from base + 1.
  Expression (*make)(uint32_t base);
  std::vector<R> roles;  // in visiting order; values are base + 1, base + 2, ...
};

// The table is built on the first call and shared by the coverage test and the remapping test. A
// new expression kind needs an entry here with all its handles set, since a handle left null is
// skipped and would go untested.
const std::vector<ExprCase>& expr_cases() {
  static const std::vector<ExprCase> cases = {
      {"literal", [](uint32_t) { return Expression(expr::Literal{Literal::from_u32(7)}); }, {}},
      {"constant", [](uint32_t b) { return Expression(expr::Constant{{b + 1}}); }, {R::Constant}},
      {"override", [](uint32_t b) { return Expression(expr::Override{{b + 1}}); }, {R::Override}},
      {"zero value", [](uint32_t b) { return Expression(expr::ZeroValue{{b + 1}}); }, {R::Type}},
      {"compose",
       [](uint32_t b) {
         return Expression(expr::Compose{{b + 1}, {{b + 2}, {b + 3}, {b + 4}}});
       },
       {R::Type, R::Operand, R::Operand, R::Operand}},
      {"access",
       [](uint32_t b) {
         return Expression(expr::Access{{b + 1}, {b + 2}});
       },
       {R::Operand, R::Operand}},
      {"access index",
       [](uint32_t b) {
         // The 5 is a plain index. It must neither be reported nor be shifted by remap.
         return Expression(expr::AccessIndex{{b + 1}, 5});
       },
       {R::Operand}},
      {"splat",
       [](uint32_t b) {
         return Expression(expr::Splat{3, {b + 1}});
       },
       {R::Operand}},
      {"swizzle",
       [](uint32_t b) {
         expr::Swizzle s;
         s.size = 2;
         s.vector = {b + 1};
         // A pattern slot is a number, not a handle, so it has to stay 1 when the vector's handle
         // moves from 1 to 101.
         s.pattern[0] = 1;
         return Expression(s);
       },
       {R::Operand}},
      {"function argument", [](uint32_t) { return Expression(expr::FunctionArgument{2}); }, {}},
      {"global variable", [](uint32_t b) { return Expression(expr::GlobalVariable{{b + 1}}); }, {R::GlobalVariable}},
      {"local variable", [](uint32_t b) { return Expression(expr::LocalVariable{{b + 1}}); }, {R::LocalVariable}},
      {"load", [](uint32_t b) { return Expression(expr::Load{{b + 1}}); }, {R::Operand}},
      {"image sample",
       [](uint32_t b) {
         expr::ImageSample s;
         s.image = {b + 1};
         s.sampler = {b + 2};
         s.gather = 2;
         s.coordinate = {b + 3};
         s.array_index = {b + 4};
         // The offset is the one handle here that is reported as GlobalExpression and not as
         // Operand, which is why the fifth role below differs from its neighbours.
         s.offset = {b + 5};
         s.level = SampleLevel::Gradient;
         s.level_a = {b + 6};
         s.level_b = {b + 7};
         s.depth_ref = {b + 8};
         return Expression(s);
       },
       {R::Operand, R::Operand, R::Operand, R::Operand, R::GlobalExpression, R::Operand, R::Operand, R::Operand}},
      {"image load",
       [](uint32_t b) {
         return Expression(expr::ImageLoad{{b + 1}, {b + 2}, {b + 3}, {b + 4}, {b + 5}});
       },
       {R::Operand, R::Operand, R::Operand, R::Operand, R::Operand}},
      {"image query",
       [](uint32_t b) {
         return Expression(expr::ImageQuery{{b + 1}, ImageQuery::Size, {b + 2}});
       },
       {R::Operand, R::Operand}},
      {"unary",
       [](uint32_t b) {
         return Expression(expr::Unary{UnaryOp::Negate, {b + 1}});
       },
       {R::Operand}},
      {"binary",
       [](uint32_t b) {
         return Expression(expr::Binary{BinaryOp::Add, {b + 1}, {b + 2}});
       },
       {R::Operand, R::Operand}},
      {"select",
       [](uint32_t b) {
         return Expression(expr::Select{{b + 1}, {b + 2}, {b + 3}});
       },
       {R::Operand, R::Operand, R::Operand}},
      {"derivative",
       [](uint32_t b) {
         return Expression(expr::Derivative{DerivativeAxis::Y, DerivativeControl::Fine, {b + 1}});
       },
       {R::Operand}},
      {"relational",
       [](uint32_t b) {
         return Expression(expr::Relational{RelationalFunction::Any, {b + 1}});
       },
       {R::Operand}},
      {"math",
       [](uint32_t b) {
         return Expression(expr::Math{MathFunction::InsertBits, {b + 1}, {b + 2}, {b + 3}, {b + 4}});
       },
       {R::Operand, R::Operand, R::Operand, R::Operand}},
      {"as",
       [](uint32_t b) {
         return Expression(expr::As{{b + 1}, Scalar::u32(), false});
       },
       {R::Operand}},
      {"call result", [](uint32_t b) { return Expression(expr::CallResult{{b + 1}}); }, {R::Function}},
      {"atomic result",
       [](uint32_t b) {
         return Expression(expr::AtomicResult{{b + 1}, true});
       },
       {R::Type}},
      {"workgroup uniform load result",
       [](uint32_t b) { return Expression(expr::WorkGroupUniformLoadResult{{b + 1}}); },
       {R::Type}},
      {"array length", [](uint32_t b) { return Expression(expr::ArrayLength{{b + 1}}); }, {R::Operand}},
      {"ray query proceed", [](uint32_t) { return Expression(expr::RayQueryProceedResult{}); }, {}},
      {"ray query intersection", [](uint32_t) { return Expression(expr::RayQueryGetIntersection{}); }, {}},
      {"subgroup ballot", [](uint32_t) { return Expression(expr::SubgroupBallotResult{}); }, {}},
      {"subgroup operation", [](uint32_t b) { return Expression(expr::SubgroupOperationResult{{b + 1}}); }, {R::Type}},
  };
  return cases;
}

// Pairs the i-th role with base + i + 1, the numbering the builders use. For "compose" and base 0
// this gives Type 1, Operand 2, Operand 3, Operand 4; no roles give an empty list.
std::vector<Seen> numbered(const std::vector<R>& roles, uint32_t base) {
  std::vector<Seen> out;
  for (size_t i = 0; i < roles.size(); ++i) out.push_back({roles[i], base + uint32_t(i) + 1});
  return out;
}

TEST(IrVisit, EveryExpressionKindIsCovered) {
  std::set<ExprKind> kinds;
  for (const auto& c : expr_cases()) kinds.insert(c.make(0).kind());
  // The set drops repeated kinds, so a missing one lowers the count. The expected size relies on
  // the kinds being numbered from 0 without gaps and on SubgroupOperationResult being the last; a
  // kind added after it has to be named here instead.
  EXPECT_EQ(kinds.size(), size_t(ExprKind::SubgroupOperationResult) + 1);
}

TEST(IrVisit, ExpressionHandlesAreAllVisitedAndRemappedExactly) {
  for (const auto& c : expr_cases()) {
    SCOPED_TRACE(c.name);
    Expression e = c.make(0);
    EXPECT_EQ(visits(e), numbered(c.roles, 0));
    // Handle 1 becomes 101, which is what make(100) builds. A handle the visitor missed would stay
    // 1, and one visited twice would become 201, so the comparison below catches both.
    remap(e);
    // Only the handles moved: every other field still equals the original's.
    EXPECT_EQ(e, c.make(100));
  }
}

TEST(IrVisit, NullHandlesAreSkipped) {
  // Only three of the handles are set; array_index, offset, level_a, level_b and depth_ref keep
  // their defaults and must not show up.
  expr::ImageSample s;
  s.image = {1};
  s.sampler = {2};
  s.coordinate = {3};
  EXPECT_EQ(visits(Expression(s)), (std::vector<Seen>{{R::Operand, 1}, {R::Operand, 2}, {R::Operand, 3}}));
  EXPECT_TRUE(visits(Expression(expr::Math{MathFunction::Abs, {}, {}, {}, {}})).empty());
}

// The handles are numbered 1 to 12 without repeats across all the statements, so that a number
// found missing or doubled points to a single field.
TEST(IrVisit, StatementHandlesIncludingNestedBlocks) {
  Statement store;
  store.kind = StmtKind::Store;
  store.pointer = {1};
  store.value = {2};
  Statement call;
  call.kind = StmtKind::Call;
  call.function = shader::Handle<Function>{3};
  call.arguments = {{4}, {5}};
  call.result = {6};
  Statement atomic;
  atomic.kind = StmtKind::Atomic;
  atomic.pointer = {7};
  atomic.value = {8};
  atomic.compare = {9};
  atomic.result = {10};
  Statement emit;
  emit.kind = StmtKind::Emit;
  emit.start = 3;
  emit.end = 9;
  Statement loop;
  loop.kind = StmtKind::Loop;
  loop.body().push(store, {});
  loop.continuing().push(call, {});
  loop.break_if = {11};
  Statement sw;
  sw.kind = StmtKind::Switch;
  sw.selector = {12};
  sw.cases().push_back(SwitchCase{SwitchCase::Kind::Default, 0, {}, false});
  sw.cases()[0].body.push(atomic, {});
  Block root;
  root.push(emit, {});
  root.push(loop, {});
  root.push(sw, {});

  EXPECT_EQ(visits(call), (std::vector<Seen>{{R::Function, 3}, {R::Operand, 4}, {R::Operand, 5}, {R::Result, 6}}));
  // An atomic reports its value before its pointer, hence 8 ahead of 7.
  EXPECT_EQ(visits(atomic), (std::vector<Seen>{{R::Operand, 8}, {R::Operand, 7}, {R::Operand, 9}, {R::Result, 10}}));
  EXPECT_TRUE(visits(emit).empty());  // an index range, not handles
  // Visiting a statement alone reports only the handles it holds directly. The store in the body
  // and the call in the continuing block are reached when a Block is visited, as with root below.
  EXPECT_EQ(visits(loop), (std::vector<Seen>{{R::Operand, 11}}));

  // A multiset leaves the order across nested blocks open but still shows a handle visited twice.
  std::multiset<uint32_t> all;
  for (const auto& s : visits(root)) all.insert(s.value);
  EXPECT_EQ(all, (std::multiset<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));

  std::vector<uint32_t> operands;
  // Only the arguments come back: the called function, 3, and the result, 6, have roles other than
  // Operand.
  for_each_operand(call, [&](ExprH h) { operands.push_back(h.value); });
  EXPECT_EQ(operands, (std::vector<uint32_t>{4, 5}));

  Block moved = root;
  remap(moved);
  std::multiset<uint32_t> after;
  for (const auto& s : visits(moved)) after.insert(s.value);
  EXPECT_EQ(after, (std::multiset<uint32_t>{101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112}));
  // The emitted range is no handle, so it keeps 3 and 9 where a shift would give 103 and 109.
  EXPECT_EQ(moved.body[0].start, 3u);
  EXPECT_EQ(moved.body[0].end, 9u);
  // Follows one handle down to its place: the call sits in the continuing block of the loop, the
  // root's second statement, and its function went from 3 to 103.
  EXPECT_EQ(moved.body[1].continuing().body[0].function.value, 103u);
}

TEST(IrVisit, TypesAndItemsVisitTheirTypesAndInitialisers) {
  TypeInner st;
  st.kind = TypeKind::Struct;
  // Member types are reported in member order; the trailing 0 and 16 are plain numbers and do not
  // appear.
  st.members = {{"a", {1}, std::nullopt, 0}, {"b", {2}, std::nullopt, 16}};
  EXPECT_EQ(visits(st), (std::vector<Seen>{{R::Type, 1}, {R::Type, 2}}));
  EXPECT_EQ(visits(TypeInner::make_pointer({3}, AddressSpace::Storage, 1)), (std::vector<Seen>{{R::Type, 3}}));
  EXPECT_TRUE(visits(TypeInner::make_vector(4, Scalar::f32())).empty());

  GlobalVariable g;
  g.ty = {4};
  g.init = {5};
  // A global's initialiser is reported as Operand, not as GlobalExpression, so code that acts on
  // roles must know which item it is visiting.
  EXPECT_EQ(visits(g), (std::vector<Seen>{{R::Type, 4}, {R::Operand, 5}}));
  remap(g);
  EXPECT_EQ(g.ty.value, 104u);
  EXPECT_EQ(g.init.value, 105u);
  // The initialiser is left null, so the type is the only visit.
  LocalVariable l{"x", {6}, {}};
  EXPECT_EQ(visits(l), (std::vector<Seen>{{R::Type, 6}}));
}

TEST(IrVisit, HandlesHashByValue) {
  // The second {1} equals the first and hashes alike, so the set keeps two elements.
  std::unordered_set<ExprH> set{{1}, {2}, {1}};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_TRUE(set.count(ExprH{2}));
  EXPECT_FALSE(set.count(ExprH{3}));
}

}  // namespace
}  // namespace ir_visit_test_local
