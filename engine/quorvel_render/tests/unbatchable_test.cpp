// The unbatchable index set: when it stays a range and when it falls back to a list, and
// reading the items back either way.
#include <gtest/gtest.h>

#include <vector>

#include "quorvel_render/render_phase/unbatchable.hpp"

namespace unbatchable_test_local {
namespace {

using namespace quorvel_render::render_phase;
using Extra = PhaseItemExtraIndex;
using Set = UnbatchableIndexSet;

// Each case adds its items one by one to a fresh set and compares the whole stored form, so a
// wrong fallback shows even when the items still read back correctly. A range's end is exclusive:
// items 5, 6 and 7 are stored as 5..8, and the indirect indices 10 and 11 as their first value
// alone, 10.
TEST(UnbatchableIndexSet, StaysSparseOnlyForConsecutiveItemsWithoutOffsets) {
  const Extra none = Extra::none();
  auto ind = [](std::uint32_t i) { return Extra::indirect_parameters_index(i); };
  auto off = [](std::uint32_t o) { return Extra::dynamic_offset(o); };
  auto dense = [](std::vector<UnbatchableIndices> v) { return Set::Value(Set::Dense{std::move(v)}); };
  struct Case {
    const char* name;
    std::vector<UnbatchableIndices> added;
    Set::Value expected;
  };
  // The two cases at the top of the index range become lists because an exclusive end one past
  // 0xFFFFFFFF does not fit in 32 bits. A dynamic offset forces the list even when it is 0 and the
  // instances are consecutive.
  const std::vector<Case> cases = {
      {"empty", {}, Set::NoEntities{}},
      {"consecutive, no extra", {{5, none}, {6, none}, {7, none}}, Set::Sparse{5, 8, std::nullopt}},
      {"consecutive indirect", {{5, ind(10)}, {6, ind(11)}}, Set::Sparse{5, 7, 10}},
      {"gap in instances", {{5, ind(10)}, {7, ind(12)}}, dense({{5, ind(10)}, {7, ind(12)}})},
      {"indirect index not following", {{5, ind(10)}, {6, ind(12)}}, dense({{5, ind(10)}, {6, ind(12)}})},
      {"none then indirect", {{5, none}, {6, ind(3)}}, dense({{5, none}, {6, ind(3)}})},
      {"indirect then none", {{5, ind(3)}, {6, none}}, dense({{5, ind(3)}, {6, none}})},
      {"range expands into the list",
       {{1, ind(4)}, {2, ind(5)}, {3, ind(6)}, {9, none}},
       dense({{1, ind(4)}, {2, ind(5)}, {3, ind(6)}, {9, none}})},
      {"dynamic offset first", {{5, off(256)}, {6, none}, {7, none}}, dense({{5, off(256)}, {6, none}, {7, none}})},
      {"dynamic offset later", {{5, none}, {6, off(0)}}, dense({{5, none}, {6, off(0)}})},
      {"last instance index cannot end a range", {{0xFFFFFFFFu, none}}, dense({{0xFFFFFFFFu, none}})},
      {"range up to the last instance index",
       {{0xFFFFFFFEu, none}, {0xFFFFFFFFu, none}},
       dense({{0xFFFFFFFEu, none}, {0xFFFFFFFFu, none}})},
  };
  for (const Case& c : cases) {
    Set set;
    for (const UnbatchableIndices& a : c.added) set.add(a);
    EXPECT_EQ(set.value(), c.expected) << c.name << ": " << set.debug_format();
    ASSERT_EQ(set.len(), c.added.size()) << c.name;
    // Items are read back by position, not by instance index. For the range 5..7 with first
    // indirect index 10, position 1 has to be rebuilt as instance 6 with indirect index 11.
    for (std::size_t k = 0; k < c.added.size(); ++k) {
      EXPECT_EQ(set.get(k), c.added[k]) << c.name << ", item " << k;
    }
    // One past the last position gives no item; for the empty case this is position 0.
    EXPECT_EQ(set.get(c.added.size()), std::nullopt) << c.name;
  }
}

TEST(UnbatchableIndexSet, ExtraIndexBitsAndTexts) {
  struct Case {
    Extra extra;
    std::uint32_t bits;
    const char* text;
  };
  // The kind is packed into the bits: an indirect index has the top bit set, so 3 becomes
  // 0x80000003, while an offset of 256 stays 256 and none is all ones.
  const std::vector<Case> cases = {
      {Extra::none(), 0xFFFFFFFFu, "None"},
      {Extra::indirect_parameters_index(3), 0x80000003u, "IndirectParametersIndex(3)"},
      {Extra::dynamic_offset(256), 256u, "DynamicOffset(256)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.extra.bits, c.bits) << c.text;
    EXPECT_EQ(c.extra.debug_format(), c.text);
  }
  Set set;
  set.add({5, Extra::indirect_parameters_index(10)});
  EXPECT_EQ(set.debug_format(), "Sparse { instance_range: 5..6, first_indirect_parameters_index: Some(10) }");
}

}  // namespace
}  // namespace unbatchable_test_local
