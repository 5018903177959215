/*
 * Creates the type paths of a dynamic type on first request and returns the same entry afterwards.
 */
#include "quorvel_reflect/detail/dynamic_base.hpp"

#include <map>
#include <mutex>

namespace quorvel_reflect::detail {

const TypePaths& dynamic_paths(std::string_view name) {
  static std::mutex mutex;
  static auto* paths = new std::map<std::string, TypePaths, std::less<>>;  // lives for the run
  // Covers both lookup and insertion. The returned reference outlives the lock because map nodes
  // do not move.
  std::lock_guard lock(mutex);
  auto it = paths->find(name);
  if (it == paths->end()) {
    it = paths->emplace(std::string(name), TypePaths("quorvel_reflect::" + std::string(name))).first;
  }
  return it->second;
}

}  // namespace quorvel_reflect::detail
