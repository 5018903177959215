#include "quorvel_core_pipeline/tonemapping/node.hpp"
