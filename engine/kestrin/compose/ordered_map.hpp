/*
 * Keeps the entries in a vector for order and a hash index from key to vector position for lookup;
 * entries are added but not removed one by one, so the positions stay valid.
 */
#pragma once
// A map from text to V that iterates in insertion order, with hashed lookup.
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kestrin/compose/shader_defs.hpp"

namespace kestrin::compose::ordered_map {

template <class V>
class OrderedMap {
 public:
  using Entry = std::pair<std::string, V>;

  // The pointer holds until the next insertion, which may move the entries.
  V* find(std::string_view key) {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  const V* find(std::string_view key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  bool contains(std::string_view key) const { return index_.find(key) != index_.end(); }

  // The entry for `key`, appended with `make()` when absent.
  template <class F>
  V& get_or_insert_with(std::string_view key, F&& make) {
    auto it = index_.find(key);
    if (it != index_.end()) return entries_[it->second].second;
    // The position is taken before the append, when size() is the slot the new entry will get.
    index_.emplace(std::string(key), entries_.size());
    entries_.emplace_back(std::string(key), make());
    return entries_.back().second;
  }

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

  std::vector<V> values() && {
    std::vector<V> out;
    out.reserve(entries_.size());
    for (Entry& e : entries_) out.push_back(std::move(e.second));
    return out;
  }

 private:
  std::vector<Entry> entries_;
  // The transparent hash and equality let a string_view be looked up without building a string.
  std::unordered_map<std::string, size_t, shader_defs::StringHash, std::equal_to<>> index_;
};

}  // namespace kestrin::compose::ordered_map
