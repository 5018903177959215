// The package's example included from its README's blocks (readme/*.inc, made by the build) and run here.
#include <gtest/gtest.h>

#include "layout/tree.hpp"

namespace {

#include "readme/example_test_1.inc"  // the README's example 1

}  // namespace
