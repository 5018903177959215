// CPU time of the whole process so far, in milliseconds, every thread included (lavapipe's
// raster threads too): on a machine others load it moves far less than the wall clock, since
// waiting for a core does not count.
#pragma once

#include <ctime>

namespace bench_support {

inline double process_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

}  // namespace bench_support
