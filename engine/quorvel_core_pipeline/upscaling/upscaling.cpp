#include "quorvel_core_pipeline/upscaling/upscaling.hpp"
