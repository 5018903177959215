/*
 * Defines the handle members that need the complete IndexAllocator, which the header only
 * forward-declares, and the debug texts that typed and untyped handles share.
 */
#include "quorvel_asset/handle.hpp"

#include "quorvel_asset/assets.hpp"

namespace quorvel_asset::handle {

// The sender is made from this provider's own receiver, so receiver_ must stay declared before
// sender_: members initialise in declaration order.
HandleProvider::HandleProvider(TypeId type_id, std::shared_ptr<assets::detail::IndexAllocator> allocator)
    : type_id_(type_id), allocator_(std::move(allocator)), sender_(receiver_.sender()) {}

AssetIndex HandleProvider::reserve_index() const { return allocator_->reserve(); }

std::string UntypedHandle::debug_format() const {
  if (strong_) return detail::strong_text("?", *strong_);
  return "WeakHandle(" + weak_id_.key.debug_format() + ")";
}

namespace detail {

std::string strong_text(const std::string& type_name, const StrongHandle& record) {
  return "StrongHandle<" + type_name + ">{ id: " + record.id.key.debug_format() +
         ", path: " + path::debug_optional_path(record.path) + " }";
}

std::string weak_text(const std::string& type_name, const AssetKey& key) {
  return "WeakHandle<" + type_name + ">(" + key.debug_format() + ")";
}

}  // namespace detail
}  // namespace quorvel_asset::handle
