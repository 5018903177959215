#include "quorvel_core_pipeline/prepass/node.hpp"
