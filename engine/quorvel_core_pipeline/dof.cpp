#include "quorvel_core_pipeline/dof.hpp"
