#pragma once
// Errors of `Query::single`.
#include <string>

namespace quorvel_ecs::query::error {

enum class QuerySingleErrorKind : uint8_t { NoEntities, MultipleEntities };

struct QuerySingleError {
  QuerySingleErrorKind kind;
  std::string query;  // the query's full type name
  // "No entities fit the query {}" / "Multiple entities fit the query {}"
  std::string display_format() const;
  std::string debug_format() const;
};

}  // namespace quorvel_ecs::query::error
