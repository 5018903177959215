/*
 * Converts sizes and positions between pixel kinds, multiplying by the scale for physical and
 * dividing by it for logical, and returns a value already of the wanted kind unchanged, whatever
 * the scale.
 */
#include "shell/dpi.hpp"

#include "quorvel_utils/saturating_cast.hpp"

namespace shell {
namespace {
// std::round takes halves away from zero, so 10.5 becomes 11 and -10.5 becomes -11.
template <class I>
I round_to(double v) {
  return quorvel_utils::saturating_cast<I>(std::round(v));
}
}  // namespace

PhysicalSize<std::uint32_t> Size::to_physical(double scale) const {
  if (auto* p = std::get_if<PhysicalSize<std::uint32_t>>(&value)) return *p;
  const auto& l = std::get<LogicalSize<double>>(value);
  // 101 logical at scale 1.5 is 151.5, which rounds to 152.
  return {round_to<std::uint32_t>(l.width * scale), round_to<std::uint32_t>(l.height * scale)};
}

LogicalSize<double> Size::to_logical(double scale) const {
  if (auto* l = std::get_if<LogicalSize<double>>(&value)) return *l;
  const auto& p = std::get<PhysicalSize<std::uint32_t>>(value);
  // The division is done in double and not rounded: 152 at 1.5 gives 101.33, not 101.
  return {p.width / scale, p.height / scale};
}

PhysicalPosition<std::int32_t> Position::to_physical(double scale) const {
  if (auto* p = std::get_if<PhysicalPosition<std::int32_t>>(&value)) return *p;
  const auto& l = std::get<LogicalPosition<double>>(value);
  return {round_to<std::int32_t>(l.x * scale), round_to<std::int32_t>(l.y * scale)};
}

LogicalPosition<double> Position::to_logical(double scale) const {
  if (auto* l = std::get_if<LogicalPosition<double>>(&value)) return *l;
  const auto& p = std::get<PhysicalPosition<std::int32_t>>(value);
  return {p.x / scale, p.y / scale};
}

}  // namespace shell
