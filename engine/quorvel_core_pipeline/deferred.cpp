#include "quorvel_core_pipeline/deferred.hpp"
