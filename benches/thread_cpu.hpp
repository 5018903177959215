// CPU time of each thread of the process, in milliseconds, from /proc (Linux only). With
// lavapipe one thread records, shades vertices and sets up triangles for the whole queue, so
// the busiest thread bounds the frame rate however many cores rasterise.
#pragma once

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <map>

namespace bench_support {

inline std::map<int, double> thread_cpu_ms() {
  std::map<int, double> out;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return out;
  while (const dirent* e = readdir(dir)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%s/schedstat", e->d_name);
    if (FILE* f = std::fopen(path, "r")) {
      unsigned long long run_ns = 0;
      if (std::fscanf(f, "%llu", &run_ns) == 1) out[std::atoi(e->d_name)] = double(run_ns) / 1e6;
      std::fclose(f);
    }
  }
  closedir(dir);
  return out;
}

// The largest CPU time any one thread spent between two readings.
inline double busiest_thread_ms(const std::map<int, double>& before, const std::map<int, double>& after) {
  double best = 0;
  for (const auto& [tid, ms] : after) {
    const auto it = before.find(tid);
    const double d = ms - (it == before.end() ? 0.0 : it->second);
    if (d > best) best = d;
  }
  return best;
}

}  // namespace bench_support
