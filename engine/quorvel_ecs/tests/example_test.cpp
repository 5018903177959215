// The package's example included from its README's blocks (readme/*.inc, made by the build) and run here.
#include <gtest/gtest.h>

#include <tuple>

#include "quorvel_ecs/schedule/schedule.hpp"
#include "quorvel_ecs/system/exclusive_function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_ecs/world.hpp"

#include "readme/example_test_1.inc"  // the README's example 1

namespace {

TEST(ReadmeExample, ASystemMovesTheEntitiesItsQueryMatches) {
#include "readme/example_test_2.inc"  // the README's example 2
}

}  // namespace
