#pragma once
// Handles: a strong handle shares one immutable `StrongHandle` record and keeps its asset
// alive; the record's release sends one `HandleDropEvent` on its asset type's drop channel.
// A weak handle is a plain id. `HandleProvider` makes the records of one asset type.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "quorvel_asset/detail/channel.hpp"
#include "quorvel_asset/id.hpp"
#include "quorvel_asset/path.hpp"
#include "quorvel_utils/reflect_enums.hpp"

namespace quorvel_asset::meta {
class DynAssetMeta;
}

namespace quorvel_asset::assets::detail {
class IndexAllocator;
}

namespace quorvel_asset::handle {

using id::AssetId;
using id::AssetIndex;
using id::AssetKey;
using id::TypeId;
using id::UntypedAssetId;
using path::AssetPath;

// Applied to an asset's meta record before its loader runs; called from any IO thread.
using MetaTransform = std::shared_ptr<const std::function<void(meta::DynAssetMeta&)>>;

struct HandleDropEvent {
  AssetKey key;
  bool server_managed = false;
};

using DropSender = quorvel_asset::detail::Sender<HandleDropEvent>;
using DropReceiver = quorvel_asset::detail::Receiver<HandleDropEvent>;

// Immutable after creation; its destruction (the last strong reference going) sends the drop.
class StrongHandle {
 public:
  StrongHandle(UntypedAssetId id, bool server_managed, std::optional<AssetPath> path, MetaTransform meta_transform,
               DropSender drop_sender)
      : id(id),
        server_managed(server_managed),
        path(std::move(path)),
        meta_transform(std::move(meta_transform)),
        drop_sender_(std::move(drop_sender)) {}
  StrongHandle(const StrongHandle&) = delete;
  StrongHandle& operator=(const StrongHandle&) = delete;
  ~StrongHandle() { (void)drop_sender_.send(HandleDropEvent{id.key, server_managed}); }

  const UntypedAssetId id;
  const bool server_managed;
  const std::optional<AssetPath> path;
  const MetaTransform meta_transform;

 private:
  DropSender drop_sender_;
};

using StrongRef = std::shared_ptr<const StrongHandle>;
// Does not keep the record alive; upgrades only while a strong reference exists.
using WeakRef = std::weak_ptr<const StrongHandle>;

namespace detail {
std::string strong_text(const std::string& type_name, const StrongHandle& record);
std::string weak_text(const std::string& type_name, const AssetKey& key);
}  // namespace detail

template <class A>
class Handle;

class UntypedHandle {
 public:
  UntypedHandle() = default;  // weak, default id of no type
  explicit UntypedHandle(StrongRef strong) : strong_(std::move(strong)), weak_id_(strong_->id) {}
  static UntypedHandle weak(UntypedAssetId id) {
    UntypedHandle h;
    h.weak_id_ = id;
    return h;
  }

  bool is_strong() const { return strong_ != nullptr; }
  bool is_weak() const { return !strong_; }
  UntypedAssetId id() const { return weak_id_; }
  TypeId type_id() const { return weak_id_.type_id; }
  const AssetPath* path() const { return strong_ && strong_->path ? &*strong_->path : nullptr; }
  const StrongRef& strong_ref() const { return strong_; }
  UntypedHandle clone_weak() const { return weak(weak_id_); }

  // Same record, no type test.
  template <class A>
  Handle<A> typed_unchecked() const;
  // Stops the program when the type ids differ.
  template <class A>
  Handle<A> typed() const;

  bool operator==(const UntypedHandle& o) const { return weak_id_ == o.weak_id_; }
  std::size_t hash() const { return weak_id_.hash(); }
  std::string debug_format() const;

 private:
  StrongRef strong_;
  UntypedAssetId weak_id_{};  // the record's id for a strong handle
};

template <class A>
class Handle {
 public:
  Handle() = default;  // weak handle to the default id
  explicit Handle(StrongRef strong)
      : strong_(std::move(strong)), id_(AssetId<A>::from_untyped_unchecked(strong_->id)) {}
  static Handle weak(AssetId<A> id) {
    Handle h;
    h.id_ = id;
    return h;
  }

  bool is_strong() const { return strong_ != nullptr; }
  bool is_weak() const { return !strong_; }
  AssetId<A> id() const { return id_; }
  operator AssetId<A>() const { return id_; }  // NOLINT
  UntypedAssetId untyped_id() const { return id_.untyped(); }
  const AssetPath* path() const { return strong_ && strong_->path ? &*strong_->path : nullptr; }
  const StrongRef& strong_ref() const { return strong_; }
  Handle clone_weak() const { return weak(id_); }
  UntypedHandle untyped() const& { return strong_ ? UntypedHandle(strong_) : UntypedHandle::weak(id_.untyped()); }
  UntypedHandle untyped() && {
    return strong_ ? UntypedHandle(std::move(strong_)) : UntypedHandle::weak(id_.untyped());
  }

  bool operator==(const Handle& o) const { return id_ == o.id_; }
  bool operator==(const AssetId<A>& o) const { return id_ == o; }
  std::size_t hash() const { return id_.hash(); }
  // "StrongHandle<T>{ id: Index(..), path: None }" / "WeakHandle<T>(Index(..))"
  std::string debug_format() const {
    return strong_ ? detail::strong_text(quorvel_utils::type_path<A>(), *strong_)
                   : detail::weak_text(quorvel_utils::type_path<A>(), id_.key);
  }
  // A strong handle's id is its record's, also after a reflected write.
  void after_reflect_write() {
    if (strong_) id_ = AssetId<A>::from_untyped_unchecked(strong_->id);
  }

 private:
  StrongRef strong_;
  AssetId<A> id_{};
  template <class>
  friend struct quorvel_utils::TypePathOf;
};

template <class A>
Handle<A> UntypedHandle::typed_unchecked() const {
  return strong_ ? Handle<A>(strong_) : Handle<A>::weak(AssetId<A>::from_untyped_unchecked(weak_id_));
}
template <class A>
Handle<A> UntypedHandle::typed() const {
  (void)AssetId<A>::from_untyped(weak_id_);
  return typed_unchecked<A>();
}

// The maker of one asset type's handles; copies share the allocator and the drop channel.
class HandleProvider {
 public:
  HandleProvider(TypeId type_id, std::shared_ptr<assets::detail::IndexAllocator> allocator);

  TypeId type_id() const { return type_id_; }
  const std::shared_ptr<assets::detail::IndexAllocator>& allocator() const { return allocator_; }
  const DropReceiver& drop_receiver() const { return receiver_; }
  DropSender drop_sender() const { return sender_; }

  // A new record with a count of one.
  StrongRef make_strong(AssetKey key, bool server_managed, std::optional<AssetPath> path,
                        MetaTransform meta_transform) const {
    return std::make_shared<const StrongHandle>(UntypedAssetId{type_id_, key}, server_managed, std::move(path),
                                                std::move(meta_transform), sender_);
  }
  AssetIndex reserve_index() const;
  // A record for a freshly reserved index.
  UntypedHandle reserve_handle(bool server_managed, std::optional<AssetPath> path, MetaTransform meta_transform) const {
    return UntypedHandle(
        make_strong(AssetKey::of_index(reserve_index()), server_managed, std::move(path), std::move(meta_transform)));
  }

 private:
  TypeId type_id_;
  std::shared_ptr<assets::detail::IndexAllocator> allocator_;
  DropReceiver receiver_;
  DropSender sender_;
};

struct HandleHash {
  template <class H>
  std::size_t operator()(const H& h) const {
    return h.hash();
  }
};

}  // namespace quorvel_asset::handle

template <class A>
struct std::hash<quorvel_asset::handle::Handle<A>> {
  std::size_t operator()(const quorvel_asset::handle::Handle<A>& h) const { return h.hash(); }
};
template <>
struct std::hash<quorvel_asset::handle::UntypedHandle> {
  std::size_t operator()(const quorvel_asset::handle::UntypedHandle& h) const { return h.hash(); }
};

// A handle reflects as an enum: `Strong` holding the shared record (opaque), or `Weak`
// holding its id.
template <class A>
struct quorvel_utils::TypePathOf<quorvel_asset::handle::Handle<A>> {
  using T = quorvel_asset::handle::Handle<A>;
  static std::string make() {
    return ::quorvel_utils::generic_type_path("quorvel_asset::handle::Handle", {std::string_view(type_path<A>())});
  }
  static constexpr std::size_t reflect_variant_count = 2;
  static std::string_view reflect_variant_name(std::size_t i) { return i == 0 ? "Strong" : "Weak"; }
  static std::size_t reflect_variant_index(const T& h) { return h.is_strong() ? 0 : 1; }
  static T reflect_make_variant(std::size_t) { return T(); }
  static quorvel_asset::handle::StrongRef& strong(T& h) { return h.strong_; }
  static quorvel_asset::id::AssetId<A>& weak(T& h) { return h.id_; }
  static constexpr auto reflect_payloads() { return std::tuple{TaggedPayload<0, &strong>{}, TaggedPayload<1, &weak>{}}; }
};
// The default handle is a weak handle to the default id.
template <class A>
struct quorvel_utils::ReflectFromDefault<quorvel_asset::handle::Handle<A>> {
  static constexpr bool value = true;
};
QUORVEL_TYPE(quorvel_asset::handle::UntypedHandle);
QUORVEL_TYPE(quorvel_asset::handle::StrongHandle);

namespace quorvel_asset {
using handle::Handle;
using handle::HandleDropEvent;
using handle::HandleProvider;
using handle::StrongHandle;
using handle::UntypedHandle;
}  // namespace quorvel_asset
