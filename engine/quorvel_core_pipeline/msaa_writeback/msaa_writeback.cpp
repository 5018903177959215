#include "quorvel_core_pipeline/msaa_writeback/msaa_writeback.hpp"
