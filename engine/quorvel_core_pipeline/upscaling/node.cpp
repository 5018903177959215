#include "quorvel_core_pipeline/upscaling/node.hpp"
