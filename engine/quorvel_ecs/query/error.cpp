/*
 * Turns a failed single-entity query into display or debug text, both carrying the query's type
 * name.
 */
#include "quorvel_ecs/query/error.hpp"

#include "quorvel_utils/format.hpp"

namespace quorvel_ecs::query::error {

std::string QuerySingleError::display_format() const {
  return (kind == QuerySingleErrorKind::NoEntities ? "No entities fit the query "
                                                   : "Multiple entities fit the query ") +
         query;
}

std::string QuerySingleError::debug_format() const {
  // As in the display text, each kind except `NoEntities` counts as multiple entities.
  return quorvel_utils::DebugTuple(kind == QuerySingleErrorKind::NoEntities ? "NoEntities" : "MultipleEntities")
      .field(quorvel_utils::debug_str(query))
      .finish();
}

}  // namespace quorvel_ecs::query::error
