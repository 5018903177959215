#pragma once
// The five table files, as the engine embeds them.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ktx2/writer.hpp"

namespace lut_gen {

struct TableFile {
  std::string path;  // relative to the repository root
  std::vector<std::uint8_t> bytes;

  // TableFile { path: "...", bytes: 293 }
  std::string debug_format() const;
};

inline constexpr int kZstdLevel = 15;

// R16G16B16A16_SFLOAT texels (alpha 1) of a size^3 table of `entry`, x (red) fastest.
std::vector<std::uint8_t> rgba16f_cube(int size, std::array<double, 3> (*entry)(const std::array<double, 3>&));
// E5B9G9R9_UFLOAT_PACK32 texels of a size^3 table.
std::vector<std::uint8_t> rgb9e5_cube(int size, std::array<double, 3> (*entry)(const std::array<double, 3>&));

// Every table, in a fixed order: the same bytes on every run.
ktx2::WriteResult<std::vector<TableFile>> generate_tables();

}  // namespace lut_gen
