// The peak of the heap in use over a stretch of work, from operator new and delete replaced in
// heap_count.cpp (a binary that links it has all its allocations pass there).
#pragma once

#include <cstdint>

namespace shader_bench {

// Starts counting from zero.
void heap_count_start();
// The heap in use now, in bytes, counted since heap_count_start.
int64_t heap_count_live();
// Stops counting and returns the peak, in bytes, since heap_count_start.
int64_t heap_count_stop();

}  // namespace shader_bench
