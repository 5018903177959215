/*
 * Checks the bit sets and access records that decide whether two system parameters may be used
 * together, from single bits up to the B0001 message for conflicting queries. The sections build
 * on each other: bit set operations, then access records that may store exclusions instead of
 * members, then conflict sets, then accesses narrowed by filter sets. Small builder functions make
 * the records for the tables, and each table row is run under a trace of its name. Id lists are
 * compared in the order in which the bit set yields them, so the expected lists are written in
 * ascending order.
 */
#include "quorvel_ecs/query/access.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvel_ecs/bit_set.hpp"
#include "quorvel_ecs/component/register.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_utils/testing.hpp"

namespace access_test {
struct Gravity {
  float g = 9.8f;
};
struct Score {
  int points = 0;
};
}  // namespace access_test
QUORVEL_TYPE(access_test::Gravity);
QUORVEL_TYPE(access_test::Score);

namespace {

using quorvel_ecs::bit_set::BitSet;
using namespace quorvel_ecs::query::access;

std::vector<std::size_t> ids_of(const BitSet& s) {
  std::vector<std::size_t> out;
  for (std::size_t id : s.ones()) out.push_back(id);
  return out;
}

// ---- bit set ----------------------------------------------------------------------------

TEST(BitSet, GrowsNeverShrinksAndReadsClearBeyondLength) {
  BitSet s;
  EXPECT_FALSE(s.contains(0));
  s.insert(70);
  // The length is the highest inserted index plus one, so inserting 70 into an empty set gives 71.
  EXPECT_EQ(s.len(), 71u);
  EXPECT_TRUE(s.contains(70));
  EXPECT_FALSE(s.contains(1000));
  s.grow(10);
  EXPECT_EQ(s.len(), 71u);
  s.remove(500);  // beyond the length: nothing to clear, no growth
  EXPECT_EQ(s.len(), 71u);
  s.remove(70);
  // Clear means that no bit is set; the length is still 71 here, so it is not the same as having
  // length zero.
  EXPECT_TRUE(s.is_clear());
}

TEST(BitSet, ToggleKeepsBitsBeyondLengthClear) {
  // A length of 67 ends between multiples of 64, so a toggle that flipped whole 64-bit words would
  // also set bits past the end. Of the 67 valid bits only bit 3 was set, which leaves 66 after the
  // toggle.
  BitSet s(67);
  s.insert(3);
  s.toggle_all();
  EXPECT_EQ(s.count_ones(), 66u);
  EXPECT_FALSE(s.contains(3));
  EXPECT_FALSE(s.contains(67));
  // If the toggle had left stray bits above 66, growing to 130 would bring them into range, and
  // both the count and the test of bit 100 could show it.
  s.grow(130);  // new bits come in clear even after the toggle
  EXPECT_FALSE(s.contains(100));
  EXPECT_EQ(s.count_ones(), 66u);
}

TEST(BitSet, SetOperationsOverDifferentLengths) {
  // The highest members give lengths of 130 and 3, so the operations below must cope with an
  // operand that ends early on either side.
  BitSet longer{1, 64, 129};
  BitSet shorter{1, 2};

  BitSet i = longer;
  i.intersect_with(shorter);  // bits beyond the shorter set's length are cleared
  EXPECT_EQ(ids_of(i), (std::vector<std::size_t>{1}));
  // Intersection clears the tail but does not shorten the set: just bit 1 survives, and the length
  // stays 130.
  EXPECT_EQ(i.len(), 130u);

  BitSet d = longer;
  d.difference_with(shorter);
  EXPECT_EQ(ids_of(d), (std::vector<std::size_t>{64, 129}));

  BitSet u = shorter;
  u.union_with(longer);
  EXPECT_EQ(u.len(), 130u);
  EXPECT_EQ(ids_of(u), (std::vector<std::size_t>{1, 2, 64, 129}));

  EXPECT_FALSE(longer.is_disjoint(shorter));
  EXPECT_TRUE(BitSet{64}.is_disjoint(shorter));
  EXPECT_TRUE(BitSet{1}.is_subset(longer));
  EXPECT_FALSE(longer.is_subset(BitSet{1}));
  // Subset looks at members, not lengths: 200 clear bits fit inside a set of length zero.
  EXPECT_TRUE(BitSet(200).is_subset(BitSet{}));
}

// ---- Access::add_* and extend -------------------------------------------------------------

TEST(Access, WriteImpliesReadAndInvertedSetsLoseExclusions) {
  Access a;
  a.add_component_write(5);
  EXPECT_TRUE(a.has_component_read(5));
  EXPECT_TRUE(a.has_component_write(5));
  EXPECT_FALSE(a.has_component_read(4));

  // While an inverted flag is set, the stored bits are the exclusions. With {2, 3} stored, id 2 is
  // not accessed and id 1000 is, although it lies far beyond the stored length.
  Access all;
  all.component_read_set_inverted = true;
  all.component_write_set_inverted = true;
  all.component_read_set = BitSet{2, 3};
  all.component_write_set = BitSet{2, 3};
  EXPECT_FALSE(all.has_component_read(2));
  EXPECT_TRUE(all.has_component_read(1000));
  // Adding access to an inverted set removes an exclusion. Because a write implies a read, 2 must
  // leave both sets, so the read set is checked too and keeps 3 alone.
  all.add_component_write(2);
  EXPECT_TRUE(all.has_component_write(2));
  EXPECT_EQ(ids_of(all.component_read_set), (std::vector<std::size_t>{3}));
  all.add_component_read(900);  // beyond the length: already read, set unchanged
  EXPECT_EQ(all.component_read_set.len(), 4u);

  Access r;
  r.add_resource_write(7);
  EXPECT_TRUE(r.has_resource_read(7));
  EXPECT_TRUE(r.has_resource_write(7));
}

// One row of the extend table. The id lists hold stored bits, so they mean members when the
// matching inverted flag is false and exclusions when it is true.
struct ExtendCase {
  const char* name;
  BitSet target;
  bool target_inverted;
  BitSet other;
  bool other_inverted;
  std::vector<std::size_t> expect_ids;
  bool expect_inverted;
  std::size_t expect_len;
};

TEST(Access, ExtendComponentReadsByInversion) {
  // Extending always forms the union of what is accessed, but the stored bits follow from the two
  // flags. Plain with plain unites them. Inverted with plain drops exclusions the other accesses:
  // {1, 3, 5} less {3, 70} is {1, 5}, still of length 6. Two inverted sets keep the shared
  // exclusion 3. Plain with inverted turns inverted and keeps what the other excluded and the
  // target lacked: {1, 2, 3} less {2, 4} is {1, 3}, with the longer length, 5.
  std::vector<ExtendCase> cases = {
      {"plain | plain", BitSet{1, 3}, false, BitSet{3, 70}, false, {1, 3, 70}, false, 71},
      {"inverted | plain", BitSet{1, 3, 5}, true, BitSet{3, 70}, false, {1, 5}, true, 6},
      {"inverted | inverted", BitSet{1, 3, 100}, true, BitSet{3, 5}, true, {3}, true, 101},
      {"plain | inverted", BitSet{2, 4}, false, BitSet{1, 2, 3}, true, {1, 3}, true, 5},
  };
  // A plain read set of length 10 extended by an inverted one of length 130: inverted,
  // length 130, excluding exactly what the other excluded and the target did not read.
  BitSet t10(10);
  t10.insert(0);
  t10.insert(9);
  BitSet o130(130);
  o130.insert(0);
  o130.insert(5);
  o130.insert(129);
  // The other excludes {0, 5, 129}; the target already reads 0 and 9, so 0 drops out and {5, 129}
  // remains. The 9 leaves no trace, since the inverted set reads it anyway.
  cases.push_back({"short plain | long inverted", t10, false, o130, true, {5, 129}, true, 130});

  for (const ExtendCase& c : cases) {
    SCOPED_TRACE(c.name);
    Access target;
    target.component_read_set = c.target;
    target.component_read_set_inverted = c.target_inverted;
    Access other;
    other.component_read_set = c.other;
    other.component_read_set_inverted = c.other_inverted;
    target.extend(other);
    EXPECT_EQ(ids_of(target.component_read_set), c.expect_ids);
    EXPECT_EQ(target.component_read_set_inverted, c.expect_inverted);
    EXPECT_EQ(target.component_read_set.len(), c.expect_len);
    // The same rules hold on the write sets.
    Access tw;
    tw.component_write_set = c.target;
    tw.component_write_set_inverted = c.target_inverted;
    Access ow;
    ow.component_write_set = c.other;
    ow.component_write_set_inverted = c.other_inverted;
    tw.extend(ow);
    EXPECT_EQ(ids_of(tw.component_write_set), c.expect_ids);
    EXPECT_EQ(tw.component_write_set_inverted, c.expect_inverted);
  }
}

TEST(Access, ExtendUnitesResourcesAndFlagsButNotPresence) {
  Access a;
  a.add_resource_read(1);
  a.add_presence(4);
  Access b;
  b.add_resource_write(2);
  b.all_resources_read = true;
  b.add_presence(9);
  a.extend(b);
  // Id 2 is among the reads although b only wrote it, because adding the write also entered it as
  // a read.
  EXPECT_EQ(ids_of(a.resource_read_set), (std::vector<std::size_t>{1, 2}));
  EXPECT_EQ(ids_of(a.resource_write_set), (std::vector<std::size_t>{2}));
  EXPECT_TRUE(a.all_resources_read);
  EXPECT_FALSE(a.all_resources_written);
  // Presence 9 from b must not arrive; the target keeps its own 4.
  EXPECT_EQ(ids_of(a.presence_set), (std::vector<std::size_t>{4}));
}

TEST(Access, ClearKeepsPresence) {
  Access a;
  a.add_component_write(1);
  a.add_resource_write(2);
  a.add_presence(3);
  a.component_read_set_inverted = true;
  a.all_resources_written = true;
  a.clear();
  EXPECT_TRUE(a.component_read_set.is_clear());
  // The flag has to be reset along with the bits: an empty set that stayed inverted would exclude
  // nothing and so stand for a read of every component.
  EXPECT_FALSE(a.component_read_set_inverted);
  EXPECT_FALSE(a.all_resources_written);
  EXPECT_TRUE(a.resource_write_set.is_clear());
  EXPECT_EQ(ids_of(a.presence_set), (std::vector<std::size_t>{3}));
}

// ---- compatibility and conflicts --------------------------------------------------------

Access reads(std::initializer_list<std::size_t> ids) {
  Access a;
  for (std::size_t id : ids) a.add_component_read(id);
  return a;
}
Access writes(std::initializer_list<std::size_t> ids) {
  Access a;
  for (std::size_t id : ids) a.add_component_write(id);
  return a;
}
// Reads every component except `except`.
Access reads_all_but(std::initializer_list<std::size_t> except) {
  Access a;
  a.component_read_set_inverted = true;
  // The exclusions are inserted into the set directly. With the flag already on,
  // add_component_read would remove an exclusion instead of adding one.
  for (std::size_t id : except) a.component_read_set.insert(id);
  return a;
}
// Writes (and reads) every component except `except`.
Access writes_all_but(std::initializer_list<std::size_t> except) {
  Access a = reads_all_but(except);
  a.component_write_set_inverted = true;
  // Both sets get the same exclusions, which keeps the rule that whatever is written is also read.
  a.component_write_set = a.component_read_set;
  return a;
}
Access resource_reads(std::initializer_list<std::size_t> ids) {
  Access a;
  for (std::size_t id : ids) a.add_resource_read(id);
  return a;
}
Access resource_writes(std::initializer_list<std::size_t> ids) {
  Access a;
  for (std::size_t id : ids) a.add_resource_write(id);
  return a;
}
Access all_resources_read() {
  Access a;
  a.all_resources_read = true;
  return a;
}
Access all_resources_written() {
  Access a;
  // The flags are set by hand, with no add function to derive one from the other, so the read flag
  // must be set along with the write flag.
  a.all_resources_read = true;
  a.all_resources_written = true;
  return a;
}

// One pair of accesses with its expected verdict. When everything is true the id list is not
// compared, so it is left empty; a compatible pair also expects an empty list, and there it is
// checked.
struct PairCase {
  const char* name;
  Access a;
  Access b;
  bool compatible;
  bool everything;               // expected conflict kind
  std::vector<std::size_t> ids;  // expected conflicting ids otherwise
};

TEST(Access, CompatibilityAndConflictsTable) {
  // Records presence of component 1 and nothing else, so that it can be held against a writer of
  // that same component.
  Access has_only;
  has_only.add_presence(1);
  // A conflict needs a write on at least one side. Where one side is inverted, the result is the
  // other side's ids less the exclusions: all but {2} against reads of {2, 5} gives {5}. Where
  // both sides are unbounded and one writes, no finite list can name the overlap, so the conflict
  // is everything. The resource flags act likewise: all read against writes of {3, 9} lists {3,
  // 9}, while all read against all written is everything.
  std::vector<PairCase> cases = {
      {"two readers", reads({1, 2}), reads({1, 2}), true, false, {}},
      {"write against read", writes({1}), reads({1, 2}), false, false, {1}},
      {"write against write", writes({1, 3}), writes({3, 4}), false, false, {3}},
      {"disjoint writes", writes({1}), writes({2}), true, false, {}},
      {"presence is no access", writes({1}), has_only, true, false, {}},
      {"all-but writer against excluded reader", writes_all_but({2, 3}), reads({2, 3}), true, false, {}},
      {"all-but writer against other reader", writes_all_but({2}), reads({2, 5}), false, false, {5}},
      {"writer against all-but reader that excludes it", writes({4}), reads_all_but({4}), true, false, {}},
      {"writer against all-but reader", writes({4, 6}), reads_all_but({4}), false, false, {6}},
      {"two all-but sides", writes_all_but({1}), reads_all_but({2}), false, true, {}},
      {"two all-but readers", reads_all_but({1}), reads_all_but({2}), true, false, {}},
      {"resource write against read", resource_writes({7}), resource_reads({7, 8}), false, false, {7}},
      {"resource readers", resource_reads({7}), resource_reads({7}), true, false, {}},
      {"all read against plain write", all_resources_read(), resource_writes({3, 9}), false, false, {3, 9}},
      {"all read against plain reads", all_resources_read(), resource_reads({3}), true, false, {}},
      {"all written against plain read", resource_reads({5}), all_resources_written(), false, false, {5}},
      {"all written against nothing", all_resources_written(), writes({1}), true, false, {}},
      {"all read against all written", all_resources_read(), all_resources_written(), false, true, {}},
      {"component and resource ids share one set",
       writes({2}),
       [] {
         Access a = reads({2});
         // This write of resource 6 meets nothing on the other side, so the result lists just
         // component 2, where the write meets the read.
         a.add_resource_write(6);
         return a;
       }(),
       false,
       false,
       {2}},
  };
  for (const PairCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a.is_compatible(c.b), c.compatible);
    EXPECT_EQ(c.b.is_compatible(c.a), c.compatible);  // symmetric
    // Conflicts are computed in both directions, so a rule that handled an inverted set or a flag
    // on one side only would fail here.
    for (const ConflictSet& got : {c.a.conflicts_with(c.b), c.b.conflicts_with(c.a)}) {
      EXPECT_EQ(got.is_everything(), c.everything);
      if (!c.everything) {
        EXPECT_EQ(ids_of(got.ids()), c.ids);
      }
    }
  }
}

TEST(ConflictSet, AddAndDescribe) {
  std::vector<std::string> names = {"a::A", "b::B", "c::C", "d::D"};
  // The lookup refers to the vector above and hands out views into its strings, so that vector
  // must outlive every use of it.
  ComponentNameLookup lookup = [&](std::size_t id) -> std::optional<std::string_view> {
    if (id < names.size()) return names[id];
    return std::nullopt;
  };
  ConflictSet c;
  EXPECT_TRUE(c.is_empty());
  EXPECT_EQ(describe(c, lookup), "");
  c.add(ConflictSet::Ids(BitSet{3}));
  c.add(ConflictSet::Ids(BitSet{1}));
  // Ids were added as 3 and then 1, yet the names come out by ascending id. Each name has a space
  // before it and a comma separates them, so the text can be put straight after a word.
  EXPECT_EQ(describe(c, lookup), " b::B, d::D");
  c.add(ConflictSet::Everything());
  // Once a set is everything, adding ids does not narrow it back to a list.
  c.add(ConflictSet::Ids(BitSet{2}));
  EXPECT_TRUE(c.is_everything());
  // Everything is described by the same empty text as no conflict at all, so a caller must tell
  // the two apart by is_empty or is_everything and not by the text.
  EXPECT_EQ(describe(c, lookup), "");
  // Id 9 is past the four known names. The lookup returns nothing for it, and describe panics
  // instead of leaving the name out.
  EXPECT_PANIC(describe(ConflictSet::Ids(BitSet{9}), lookup), "called `Option::unwrap()` on a `None` value");
}

TEST(ConflictSet, DescribeWithRegisteredNames) {
  quorvel_ecs::component::Components components;
  const std::size_t gravity = components.register_resource<access_test::Gravity>();
  const std::size_t score = components.register_resource<access_test::Score>();
  ComponentNameLookup names = component_names(components);
  BitSet ids;
  // The higher id goes in first, so the expected order of names shows that the output follows the
  // ids and not the order of insertion.
  ids.insert(score);
  ids.insert(gravity);
  EXPECT_EQ(describe(ConflictSet::Ids(ids), names), " access_test::Gravity, access_test::Score");
  // Score was registered last, so the id after it belongs to no component and has no name to look
  // up.
  EXPECT_PANIC(describe(ConflictSet::Ids(BitSet{score + 1}), names), "called `Option::unwrap()` on a `None` value");
}

// ---- FilteredAccess ---------------------------------------------------------------------

TEST(FilteredAccess, ReadsAndWritesEnterRequiredAndEveryWithSet) {
  // A new access starts with one filter set, so the push below makes two; the loop must find the
  // later ids in both.
  FilteredAccess f;
  FilterSet second;
  second.without_set.insert(8);
  f.filter_sets.push_back(second);
  f.add_component_read(2);
  f.add_component_write(4);
  f.add_without(9);
  // Only components that are read or written become required; the excluded 9 goes into the filter
  // sets alone.
  EXPECT_EQ(ids_of(f.required_set), (std::vector<std::size_t>{2, 4}));
  for (const FilterSet& s : f.filter_sets) {
    EXPECT_EQ(ids_of(s.with_set), (std::vector<std::size_t>{2, 4}));
    EXPECT_TRUE(s.without_set.contains(9));
  }
  EXPECT_TRUE(f.access.has_component_write(4));
  EXPECT_FALSE(f.access.has_component_write(2));
}

FilteredAccess with_alternatives(std::initializer_list<std::size_t> with_ids) {
  // Starting from zero filter sets matters: the usual first one has no conditions, and as one more
  // alternative it would match everything. This way there is exactly one alternative for each id.
  FilteredAccess f = FilteredAccess::matches_nothing();
  for (std::size_t id : with_ids) {
    FilterSet s;
    s.with_set.insert(id);
    f.filter_sets.push_back(s);
  }
  return f;
}

TEST(FilteredAccess, ExtendWithOneFilterSetMergesInPlace) {
  FilteredAccess target = with_alternatives({1, 2});
  // The read enters both alternatives, which become {0, 1} and {0, 2}. The other side has a single
  // set, with 5 and without 6, so merging keeps two sets and adds those ids to each.
  target.add_component_read(0);
  FilteredAccess other;
  other.add_component_write(5);
  other.add_without(6);
  target.extend(other);
  ASSERT_EQ(target.filter_sets.size(), 2u);
  EXPECT_EQ(ids_of(target.filter_sets[0].with_set), (std::vector<std::size_t>{0, 1, 5}));
  EXPECT_EQ(ids_of(target.filter_sets[1].with_set), (std::vector<std::size_t>{0, 2, 5}));
  EXPECT_EQ(ids_of(target.filter_sets[1].without_set), (std::vector<std::size_t>{6}));
  EXPECT_EQ(ids_of(target.required_set), (std::vector<std::size_t>{0, 5}));
  EXPECT_TRUE(target.access.has_component_write(5));
}

TEST(FilteredAccess, ExtendBuildsTargetMajorProduct) {
  FilteredAccess target = with_alternatives({1, 2});
  target.extend(with_alternatives({10, 11, 12}));
  // Two alternatives combined with three give six. The target's sets vary slowest, so pair (t, o)
  // sits at t * 3 + o; {2, 10}, for example, is at 1 * 3 + 0 = 3.
  ASSERT_EQ(target.filter_sets.size(), 6u);
  const std::vector<std::vector<std::size_t>> expect = {{1, 10}, {1, 11}, {1, 12}, {2, 10}, {2, 11}, {2, 12}};
  for (std::size_t i = 0; i < expect.size(); ++i) {
    EXPECT_EQ(ids_of(target.filter_sets[i].with_set), expect[i]) << i;
  }

  FilteredAccess none = with_alternatives({1, 2});
  // Two alternatives combined with none give none, so extending by an access that matches nothing
  // yields one that matches nothing as well.
  none.extend(FilteredAccess::matches_nothing());
  EXPECT_TRUE(none.filter_sets.empty());
}

TEST(FilteredAccessSet, ResourceEntriesAndUnion) {
  FilteredAccessSet set;
  set.add_resource_read(3);
  set.add_resource_write(5);
  ASSERT_EQ(set.parameter_accesses.size(), 2u);
  for (const FilteredAccess& e : set.parameter_accesses) {
    // Each resource gets an entry of its own with one unconditional filter set. An entry with no
    // filter sets would count as matching nothing, and its conflicts with queries would go unseen.
    EXPECT_EQ(e.filter_sets.size(), 1u);
    EXPECT_TRUE(e.required_set.is_clear());
  }
  EXPECT_EQ(ids_of(set.parameter_accesses[0].access.resource_read_set), (std::vector<std::size_t>{3}));
  EXPECT_TRUE(set.parameter_accesses[0].access.resource_write_set.is_clear());
  EXPECT_EQ(ids_of(set.parameter_accesses[1].access.resource_write_set), (std::vector<std::size_t>{5}));
  // The union holds 5 among the reads as well, as the write implies it, while the entries above
  // stay separate.
  EXPECT_EQ(ids_of(set.union_access.resource_read_set), (std::vector<std::size_t>{3, 5}));
  EXPECT_EQ(ids_of(set.union_access.resource_write_set), (std::vector<std::size_t>{5}));
}

// ---- B0001 ------------------------------------------------------------------------------

// Its own namespace: the one-letter ids would meet other files' types in a batch.
namespace b0001 {

// The values run from 0 to 4 and serve as indexes into the names list of the table test, so the
// two must keep the same order.
enum : std::size_t { A, B, C, D, R };

// One step in describing a query or a resource entry: what is done, and to which id.
struct Term {
  enum Kind { Read, Write, With, Without, Has, ResRead, ResWrite, AllBut } kind;
  std::size_t id;
};

// Applies the terms in the order given. Reads and writes of components also add to the filter
// sets, whereas presence and resource terms touch the access record alone, so they demand nothing
// of the entities matched.
FilteredAccess build(std::initializer_list<Term> terms) {
  FilteredAccess f;
  for (const Term& t : terms) {
    switch (t.kind) {
      case Term::Read: f.add_component_read(t.id); break;
      case Term::Write: f.add_component_write(t.id); break;
      case Term::With: f.add_with(t.id); break;
      case Term::Without: f.add_without(t.id); break;
      case Term::Has: f.access.add_presence(t.id); break;
      case Term::ResRead: f.access.add_resource_read(t.id); break;
      case Term::ResWrite: f.access.add_resource_write(t.id); break;
      // This replaces the whole access record, so access terms placed before it are lost. The
      // filter sets are untouched, which leaves the default unconditional one in place.
      case Term::AllBut: f.access = writes_all_but({t.id}); break;
    }
  }
  return f;
}

// One system set-up and the query to test against it. A null list expects no panic, while an empty
// one expects a panic whose message names no component.
struct B0001Case {
  const char* name;
  std::vector<FilteredAccess> earlier;
  FilteredAccess query;
  const char* list;  // nullptr: no conflict
};

TEST(CheckQueryAccessConflicts, B0001Table) {
  using T = Term;
  // Two accesses that clash are still allowed when no pair of their filter sets can match the same
  // entity, which takes an id that one side requires and the other excludes. With A against
  // Without A is such a pair; With A against With B is not, since an entity may have both.
  const std::vector<B0001Case> cases = {
      {"write with A, read without A",
       {build({{T::Write, C}, {T::With, A}})},
       build({{T::Read, C}, {T::Without, A}}),
       nullptr},
      {"write with A, read with B",
       {build({{T::Write, C}, {T::With, A}})},
       build({{T::Read, C}, {T::With, B}}),
       " c::C"},
      {"write with B, write without B",
       {build({{T::Write, C}, {T::With, B}})},
       build({{T::Write, C}, {T::Without, B}}),
       nullptr},
      {"write with B, unfiltered read", {build({{T::Write, C}, {T::With, B}})}, build({{T::Read, C}}), " c::C"},
      {"has beside write", {build({{T::Write, C}})}, build({{T::Has, C}}), nullptr},
      {"changed filter read beside write", {build({{T::Write, C}})}, build({{T::Read, D}, {T::Read, C}}), " c::C"},
      {"resource entry is never kept apart by filters",
       {build({{T::ResWrite, R}})},
       build({{T::ResRead, R}, {T::Without, A}}),
       " r::R"},
      {"names in ascending id order across entries",
       {build({{T::Write, D}}), build({{T::Read, A}}), build({{T::Write, B}})},
       build({{T::Write, A}, {T::Read, B}, {T::Read, D}}),
       " a::A, b::B, d::D"},
      {"whole-access conflict lists nothing", {build({{T::AllBut, A}})}, build({{T::AllBut, B}}), ""},
      {"earlier entry without filter sets",
       {[] {
         // The write of C would clash with the query, but with no filter sets the entry matches no
         // entity, so there is no pair to overlap.
         FilteredAccess none = FilteredAccess::matches_nothing();
         none.add_component_write(C);
         return none;
       }()},
       build({{T::Write, C}}),
       nullptr},
  };
  // Nova reset: (write Transform, write CentralStar) and (write Transform, read
  // NovaStarEntity); with NovaStarEntity, without CentralStar: no conflict.
  const std::size_t transform = 0, central_star = 1, nova_star_entity = 2;
  // Both write transform, so only the filters can separate them. The write of central_star makes
  // this query require id 1, and the second excludes id 1, so no entity matches both.
  FilteredAccess first = build({{T::Write, transform}, {T::Write, central_star}});
  FilteredAccess second = build(
      {{T::Write, transform}, {T::Read, nova_star_entity}, {T::With, nova_star_entity}, {T::Without, central_star}});

  std::vector<std::string> names = {"a::A", "b::B", "c::C", "d::D", "r::R"};
  ComponentNameLookup lookup = [&](std::size_t id) -> std::optional<std::string_view> {
    if (id < names.size()) return names[id];
    return std::nullopt;
  };
  // The host is a setting; the path is fixed.
  const std::string page = quorvel_ecs::world::error_page_url("b0001");
  // An assertion, because every expected message below ends with this text; a wrong path would
  // otherwise be copied into the expectations and pass.
  ASSERT_TRUE(page.ends_with("/learn/errors/b0001")) << page;
  for (const B0001Case& c : cases) {
    SCOPED_TRACE(c.name);
    FilteredAccessSet system;
    for (const FilteredAccess& e : c.earlier) system.add(e);
    // The check is wrapped so that either branch can run it: one looks for the absence of a panic,
    // the other compares its text. It captures by reference and is called within the same
    // iteration.
    auto run = [&] { check_query_access_conflicts("app::my_system", "&mut c::C", "()", system, c.query, lookup); };
    if (c.list == nullptr) {
      EXPECT_FALSE(quorvel_utils::testing::panic_text(run).has_value());
    } else {
      EXPECT_PANIC(run(), std::string("error[B0001]: Query<&mut c::C, ()> in system "
                                      "app::my_system accesses component(s)") +
                              c.list +
                              " in a way that conflicts with a previous system parameter. "
                              "Consider using `Without<T>` to create disjoint Queries or "
                              "merging conflicting Queries into a `ParamSet`. See: " +
                              page);
    }
  }

  FilteredAccessSet nova;
  nova.add(first);
  EXPECT_FALSE(quorvel_utils::testing::panic_text([&] {
                 check_query_access_conflicts("velmora::nova::update_nova_system", "x", "y", nova, second, lookup);
               }).has_value());
}

}  // namespace b0001

}  // namespace
