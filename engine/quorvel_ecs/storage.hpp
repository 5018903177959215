#pragma once
// Everything a world stores values in: tables, sparse sets and the two resource storages.
#include "quorvel_ecs/storage/resource.hpp"
#include "quorvel_ecs/storage/sparse_set.hpp"
#include "quorvel_ecs/storage/table.hpp"

namespace quorvel_ecs::storage {

struct WorldStorage {
  table::TableRegistry tables;
  sparse_set::SparseSets sparse_sets;
  resource::Resources resources{true};
  resource::Resources non_send_resources{false};
};

}  // namespace quorvel_ecs::storage
