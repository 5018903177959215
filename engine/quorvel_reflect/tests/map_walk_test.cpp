// Walks over reflected maps go through `iter` and `iter_mut`, one pass each: they must give
// every entry once, in the container's order, the same ones `get_at` names, and write through.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <unordered_map>

#include "quorvel_reflect/reflect.hpp"

namespace qr = quorvel_reflect;

namespace {

template <class M>
void expect_walks_agree() {
  M table;
  for (int i = 0; i < 300; ++i) table.emplace(i * 7 % 300, "v" + std::to_string(i));
  qr::Box view = qr::reflect_view(&table);
  auto& map = static_cast<qr::Map&>(*view);

  const std::vector<qr::Map::Entry> entries = map.iter();
  ASSERT_EQ(entries.size(), table.size());
  std::size_t i = 0;
  for (const auto& [k, v] : table) {
    EXPECT_EQ(*entries[i].first->template try_as_concrete<int>(), k) << i;
    EXPECT_EQ(*entries[i].second->template try_as_concrete<std::string>(), v) << i;
    EXPECT_EQ(map.get_at(i), entries[i]) << i;
    ++i;
  }

  // Written through the walk, read in the container.
  for (auto [k, v] : map.iter_mut()) {
    const std::string changed = "w" + std::to_string(*k->template try_as_concrete<int>());
    v->apply(*qr::reflect_box(changed));
  }
  for (const auto& [k, v] : table) EXPECT_EQ(v, "w" + std::to_string(k));

  // The walks behind clone, equality, apply, conversion and the debug text.
  qr::Box copy = map.clone_value();
  qr::DynamicMap dynamic = map.clone_dynamic();
  EXPECT_EQ(dynamic.len(), table.size());
  EXPECT_EQ(dynamic.equals_value(map), qr::Equality::Equal);
  EXPECT_EQ(map.equals_value(dynamic), qr::Equality::Equal);
  dynamic.insert(qr::reflect_box(0), qr::reflect_box(std::string("x")));
  EXPECT_EQ(map.equals_value(dynamic), qr::Equality::NotEqual);
  map.apply(dynamic);
  EXPECT_EQ(table.at(0), "x");
  std::optional<M> back = qr::from_reflect<M>(dynamic);
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(*back == table);
  EXPECT_EQ(copy->equals_value(map), qr::Equality::NotEqual);
  const std::string debug = map.debug_format();
  EXPECT_EQ(std::count(debug.begin(), debug.end(), ':'), static_cast<std::ptrdiff_t>(table.size())) << debug;
}

TEST(MapWalks, GiveEveryEntryOnceInOrderAndWriteThrough) {
  expect_walks_agree<std::map<int, std::string>>();
  expect_walks_agree<std::unordered_map<int, std::string>>();
}

TEST(MapWalks, DebugTextOfASmallMap) {
  std::map<int, std::string> table{{2, "b"}, {1, "a"}};
  EXPECT_EQ(qr::reflect_view(&table)->debug_format(), "{1: \"a\", 2: \"b\"}");
}

}  // namespace
