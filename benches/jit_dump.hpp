// Writes the driver's JIT code out for a disassembler: lavapipe's compiled shaders live in
// anonymous executable mappings, one file each, named after `name` and the mapping's address.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

namespace bench_support {

inline void dump_jit(const char* dir, const std::string& name) {
  FILE* maps = std::fopen("/proc/self/maps", "r");
  if (!maps) return;
  char line[512];
  while (std::fgets(line, sizeof line, maps)) {
    unsigned long lo, hi, off, inode;
    char perms[8], dev[16];
    if (std::sscanf(line, "%lx-%lx %7s %lx %15s %lu", &lo, &hi, perms, &off, dev, &inode) != 6) continue;
    if (perms[2] != 'x' || inode != 0 || std::strstr(line, "[")) continue;
    const std::string path = std::string(dir) + "/" + name + "." + std::to_string(lo) + ".bin";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(reinterpret_cast<const void*>(lo), 1, hi - lo, f);
      std::fclose(f);
    }
  }
  std::fclose(maps);
}

}  // namespace bench_support
