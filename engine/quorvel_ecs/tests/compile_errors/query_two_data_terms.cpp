// expect: several data terms go in one tuple, Query<std::tuple<const A&, B&>>
// A system's query given two data terms one after the other, the second in the filter's place.
#include <tuple>

#include "quorvel_ecs/system/exclusive_function_system.hpp"
#include "quorvel_ecs/system/query.hpp"

namespace game {
struct Orbit {
  float radius = 1;
};
struct Spin {
  float speed = 1;
};
#ifdef QUORVEL_AS_THE_HINT_SAYS
void orbit(quorvel_ecs::Query<std::tuple<const Orbit&, Spin&>>) {}
#else
void orbit(quorvel_ecs::Query<const Orbit&, Spin&>) {}
#endif
}  // namespace game

QUORVEL_TYPE(game::Orbit);
QUORVEL_TYPE(game::Spin);
QUORVEL_SYSTEM(game::orbit);

void build() { (void)quorvel_ecs::system::make_system<&game::orbit>(); }
