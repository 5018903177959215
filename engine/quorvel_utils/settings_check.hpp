#pragma once
// Numbers a game, a panel or a file sets on something drawn: the first that cannot be used,
// named as its setter knows it, and a note of the items already warned about, so that one bad
// item is told once while it stays bad and again only once it was good in between.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>
#include <unordered_set>

namespace quorvel_utils::settings_check {

// One number and the closed range it must lie in; any finite value by default.
struct Number {
  const char* name;
  float value;
  float lowest = -FLT_MAX;
  float highest = FLT_MAX;
};

// A number as a message shows it: seven significant digits, "-1e+38", "0.9999999", "100".
inline std::string shown(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.7g", double(value));
  return text;
}

// "its intensity is NaN", "... is infinite", "... is -infinite", or, for a finite value outside its
// range, "its intensity is -1e+38, outside [0, 1000]"; nothing when `number` is usable.
inline std::optional<std::string> fault(const Number& n) {
  const std::string its = std::string("its ") + n.name + " is ";
  if (std::isnan(n.value)) return its + "NaN";
  if (std::isinf(n.value)) return its + (n.value > 0 ? "infinite" : "-infinite");
  if (n.value < n.lowest || n.value > n.highest) {
    return its + shown(n.value) + ", outside [" + shown(n.lowest) + ", " + shown(n.highest) + "]";
  }
  return std::nullopt;
}

// The fault of the first unusable number, in the given order.
inline std::optional<std::string> first_fault(std::initializer_list<Number> numbers) {
  for (const Number& n : numbers) {
    if (auto f = fault(n)) return f;
  }
  return std::nullopt;
}

// The items whose refusal was told. `tell` is true the first time an item is refused since it
// was last seen good (or ever); `forgive` marks it good again.
template <class Key, class Hash = std::hash<Key>>
class Refusals {
 public:
  bool tell(const Key& key) { return told_.insert(key).second; }
  void forgive(const Key& key) { told_.erase(key); }
  bool contains(const Key& key) const { return told_.contains(key); }
  // Drops the items `keep` no longer knows (despawned ones), so that none lingers.
  template <class Keep>
  void retain(Keep&& keep) {
    std::erase_if(told_, [&](const Key& k) { return !keep(k); });
  }

 private:
  std::unordered_set<Key, Hash> told_;
};

}  // namespace quorvel_utils::settings_check
