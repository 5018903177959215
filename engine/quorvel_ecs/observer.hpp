#pragma once
// Observers, as a game writes them: the trigger a callback receives (`Trigger<E, B>`) and the
// `Observer` component that carries the callback (observer/runner.hpp), over the world's
// registry of observers (observer/registry.hpp).
//
//   void on_hit(Trigger<Hit, Health> trigger, Query<Health&> health, Commands commands);
//   world.spawn(std::tuple{Observer::make<&game::on_hit>().watch_entity(target)});
#include "quorvel_ecs/observer/registry.hpp"
#include "quorvel_ecs/observer/runner.hpp"
