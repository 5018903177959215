#include "quorvel_core_pipeline/prepass/textures.hpp"
