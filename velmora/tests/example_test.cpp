// The package's example included from its README's blocks (readme/*.inc, made by the build) and run here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmora/src/scene3d/resources.hpp"
#include "velmora/src/startup.hpp"
#include "velmora/src/ui.hpp"
#include "velmora/tools/choreography.hpp"

namespace {

#include "readme/example_test_1.inc"  // the README's example 1

}  // namespace
