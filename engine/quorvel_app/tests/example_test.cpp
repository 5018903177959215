// The package's example included from its README's blocks (readme/*.inc, made by the build) and run here.
#include <gtest/gtest.h>

#include "quorvel_app/app.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_ecs/system/exclusive_function_system.hpp"

#include "readme/example_test_1.inc"  // the README's example 1

namespace {

TEST(ReadmeExample, APluginAddsAResourceAndASystemThatRunsEveryUpdate) {
#include "readme/example_test_2.inc"  // the README's example 2
}

}  // namespace
