#include "quorvel_core_pipeline/deferred/node.hpp"
