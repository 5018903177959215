#include "quorvel_core_pipeline/deferred/copy_lighting_id.hpp"
