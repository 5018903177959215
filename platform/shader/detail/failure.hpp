// The one early exit inside the translator's stages: thrown where a stage gives up and caught
// at the stage's public entry point, which turns it into the stage's error value.
#pragma once

#include <string>

namespace shader::detail {

// An empty message means the stage has already recorded a richer error (labels, causes).
struct Failure {
  std::string message;
};

}  // namespace shader::detail
