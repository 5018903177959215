/*
 * Gives each pixel pair a type that carries its unit, so physical and logical values cannot be
 * mixed by accident. Size and Position hold either kind in a variant. Neither stores a scale
 * factor, so the caller passes the current one at each conversion.
 */
#pragma once
// Sizes and positions in physical (device) or logical (physical / scale factor) pixels.
#include <cmath>
#include <cstdint>
#include <variant>

namespace shell {

template <class T>
struct PhysicalSize {
  T width{};
  T height{};
  friend constexpr bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

template <class T>
struct LogicalSize {
  T width{};
  T height{};
  friend constexpr bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

template <class T>
struct PhysicalPosition {
  T x{};
  T y{};
  friend constexpr bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

template <class T>
struct LogicalPosition {
  T x{};
  T y{};
  friend constexpr bool operator==(const LogicalPosition&, const LogicalPosition&) = default;
};

// Either kind; converted with the window's scale factor when applied.
struct Size {
  // The physical kind comes first, so a default Size is physical 0 by 0. Equality compares the
  // kind before the numbers: physical 100 by 100 differs from logical 100 by 100, even at scale 1.
  std::variant<PhysicalSize<std::uint32_t>, LogicalSize<double>> value;

  static Size physical(std::uint32_t w, std::uint32_t h) { return {PhysicalSize<std::uint32_t>{w, h}}; }
  static Size logical(double w, double h) { return {LogicalSize<double>{w, h}}; }
  PhysicalSize<std::uint32_t> to_physical(double scale_factor) const;
  LogicalSize<double> to_logical(double scale_factor) const;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Position {
  // Signed, unlike Size, so coordinates can be negative.
  std::variant<PhysicalPosition<std::int32_t>, LogicalPosition<double>> value;

  static Position physical(std::int32_t x, std::int32_t y) { return {PhysicalPosition<std::int32_t>{x, y}}; }
  static Position logical(double x, double y) { return {LogicalPosition<double>{x, y}}; }
  PhysicalPosition<std::int32_t> to_physical(double scale_factor) const;
  LogicalPosition<double> to_logical(double scale_factor) const;
  friend bool operator==(const Position&, const Position&) = default;
};

}  // namespace shell
