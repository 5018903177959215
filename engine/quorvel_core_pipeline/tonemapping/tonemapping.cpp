#include "quorvel_core_pipeline/tonemapping/tonemapping.hpp"
