#pragma once
// One warning per item and setting while its value stays bad.
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

#include "quorvel_utils/settings_check.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_utils::log {

// Which (item, setting) pairs hold a bad value now, so that a value refused or clamped on every
// frame is warned of once while it stays bad, and again only after it was good in between.
// `item` is the caller's own id of the item (an entity's bits, a type id's hash); `setting` a
// name that outlives this (a literal). Not synchronised: kept in a resource or a system's state.
class WarnWhileBad {
 public:
  // True when the pair was not bad before this call: the caller warns then.
  bool bad(std::uint64_t item, std::string_view setting) { return bad_.tell({item, setting}); }
  void good(std::uint64_t item, std::string_view setting) { bad_.forgive({item, setting}); }
  // `bad` or `good` as `is_bad` says; true when the caller is to warn.
  bool check(std::uint64_t item, std::string_view setting, bool is_bad) {
    if (is_bad) return bad(item, setting);
    good(item, setting);
    return false;
  }

 private:
  using Key = std::pair<std::uint64_t, std::string_view>;
  struct KeyHash {
    std::size_t operator()(const Key& k) const {
      return std::hash<std::uint64_t>{}(k.first) * 31u + std::hash<std::string_view>{}(k.second);
    }
  };
  settings_check::Refusals<Key, KeyHash> bad_;
};

}  // namespace quorvel_utils::log

QUORVEL_TYPE(quorvel_utils::log::WarnWhileBad);
