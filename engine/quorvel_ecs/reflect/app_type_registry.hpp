#pragma once
// The application's one type registry as a main-world resource: copies share the registry,
// which sits behind a reader-writer lock (readers look types up, registration writes).
//
//   auto registry = world.resource<AppTypeRegistry>().write();
//   registry->register_type<my::Spin>();   // needs quorvel_reflect/reflect.hpp
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "quorvel_reflect/type_registry.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_ecs::reflect {

class AppTypeRegistry {
 public:
  // Holds the registry of the reflection runtime's primitive types.
  AppTypeRegistry();
  explicit AppTypeRegistry(quorvel_reflect::TypeRegistry registry);

  template <class Registry, class Lock>
  class Guard {
   public:
    Guard(Registry& registry, Lock lock) : registry_(&registry), lock_(std::move(lock)) {}
    Registry& operator*() const { return *registry_; }
    Registry* operator->() const { return registry_; }

   private:
    Registry* registry_;
    Lock lock_;
  };
  using ReadGuard = Guard<const quorvel_reflect::TypeRegistry, std::shared_lock<std::shared_mutex>>;
  using WriteGuard = Guard<quorvel_reflect::TypeRegistry, std::unique_lock<std::shared_mutex>>;

  // Panics end the process, so a lock is never left poisoned.
  ReadGuard read() const { return ReadGuard(shared_->registry, std::shared_lock(shared_->lock)); }
  WriteGuard write() const { return WriteGuard(shared_->registry, std::unique_lock(shared_->lock)); }

  // Whether both share one registry.
  bool shares_with(const AppTypeRegistry& other) const { return shared_ == other.shared_; }

 private:
  struct Shared {
    explicit Shared(quorvel_reflect::TypeRegistry r) : registry(std::move(r)) {}
    std::shared_mutex lock;
    quorvel_reflect::TypeRegistry registry;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace quorvel_ecs::reflect

QUORVEL_TYPE(quorvel_ecs::reflect::AppTypeRegistry);
