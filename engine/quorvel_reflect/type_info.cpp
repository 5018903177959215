#include "quorvel_reflect/type_info.hpp"

#include <cstdio>
#include <mutex>
#include <shared_mutex>

#include "quorvel_reflect/detail/debug_forms.hpp"
#include "quorvel_reflect/reflected_value.hpp"
#include "quorvel_utils/format.hpp"
#include "quorvel_utils/panic.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_reflect::type_info {
namespace {

using quorvel_reflect::detail::DebugBraces;
using quorvel_utils::DebugList;
using quorvel_utils::DebugStruct;
using quorvel_utils::DebugTuple;

// The path up to its generic arguments; nothing for tuples, arrays, slices and references.
std::optional<std::string_view> base_path(std::string_view full) {
  if (full.empty() || full[0] == '(' || full[0] == '[' || full[0] == '&' || full[0] == '*') return std::nullopt;
  return full.substr(0, full.find('<'));
}

std::string accessor_text(TypeInfoFn fn, bool pretty) {
  char buf[32];
  const auto address = reinterpret_cast<std::uintptr_t>(fn);
  if (pretty) {
    std::snprintf(buf, sizeof buf, "0x%016llx", static_cast<unsigned long long>(address));
  } else {
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(address));
  }
  return buf;
}

std::string names_text(const std::vector<std::string_view>& names, bool pretty) {
  DebugList list(pretty);
  for (std::string_view n : names) list.entry(quorvel_utils::debug_str(n));
  return list.finish();
}

std::string indices_text(const NameIndex& index, bool pretty) {
  DebugBraces table(pretty);
  for (const auto& [name, pos] : index) table.entry(quorvel_utils::debug_str(name), std::to_string(pos));
  return table.finish();
}

std::string attributes_text(const Attributes& a, bool pretty) { return a->debug_format(pretty); }

std::string type_param_text(const TypeParamInfo& p, bool pretty) {
  return DebugStruct("TypeParamInfo", pretty)
      .field("name", quorvel_utils::debug_str(p.name))
      .field("ty", p.ty.path())
      .field("default", p.default_ty ? DebugTuple("Some", pretty).field(p.default_ty->path()).finish() : "None")
      .finish();
}

std::string const_param_text(const ConstParamInfo& p, bool pretty) {
  return DebugStruct("ConstParamInfo", pretty)
      .field("name", quorvel_utils::debug_str(p.name))
      .field("ty", p.ty.path())
      .field("default",
             p.default_value ? DebugTuple("Some", pretty).field(p.default_value->debug_format()).finish() : "None")
      .finish();
}

std::string fields_text(const std::vector<NamedField>& fields, bool pretty) {
  DebugList list(pretty);
  for (const NamedField& f : fields) list.entry(debug_form(f, pretty));
  return list.finish();
}

std::string fields_text(const std::vector<UnnamedField>& fields, bool pretty) {
  DebugList list(pretty);
  for (const UnnamedField& f : fields) list.entry(debug_form(f, pretty));
  return list.finish();
}

std::string payload_text(const StructInfo& i, bool pretty) { return debug_form(i, pretty); }
std::string payload_text(const TupleStructInfo& i, bool pretty) {
  return DebugStruct("TupleStructInfo", pretty)
      .field("ty", i.ty.path())
      .field("generics", debug_form(i.generics, pretty))
      .field("fields", fields_text(i.fields, pretty))
      .field("custom_attributes", attributes_text(i.custom_attributes, pretty))
      .finish();
}
std::string payload_text(const TupleInfo& i, bool pretty) {
  return DebugStruct("TupleInfo", pretty)
      .field("ty", i.ty.path())
      .field("generics", debug_form(i.generics, pretty))
      .field("fields", fields_text(i.fields, pretty))
      .finish();
}
std::string payload_text(const ListInfo& i, bool pretty) {
  return DebugStruct("ListInfo", pretty)
      .field("ty", i.ty.path())
      .field("generics", debug_form(i.generics, pretty))
      .field("item_info", accessor_text(i.item_info, pretty))
      .field("item_ty", i.item_ty.path())
      .finish();
}
std::string payload_text(const ArrayInfo& i, bool pretty) {
  return DebugStruct("ArrayInfo", pretty)
      .field("ty", i.ty.path())
      .field("generics", debug_form(i.generics, pretty))
      .field("item_info", accessor_text(i.item_info, pretty))
      .field("item_ty", i.item_ty.path())
      .field("capacity", std::to_string(i.capacity))
      .finish();
}
std::string payload_text(const MapInfo& i, bool pretty) {
  return DebugStruct("MapInfo", pretty)
      .field("ty", i.ty.path())
      .field("generics", debug_form(i.generics, pretty))
      .field("key_info", accessor_text(i.key_info, pretty))
      .field("key_ty", i.key_ty.path())
      .field("value_info", accessor_text(i.value_info, pretty))
      .field("value_ty", i.value_ty.path())
      .finish();
}
std::string payload_text(const SetInfo& i, bool pretty) {
  return DebugStruct("SetInfo", pretty)
      .field("ty", i.ty.path())
      .field("generics", debug_form(i.generics, pretty))
      .field("value_ty", i.value_ty.path())
      .finish();
}
std::string payload_text(const EnumInfo& i, bool pretty) { return debug_form(i, pretty); }
std::string payload_text(const OpaqueInfo& i, bool pretty) {
  return DebugStruct("OpaqueInfo", pretty)
      .field("ty", i.ty.path())
      .field("generics", debug_form(i.generics, pretty))
      .finish();
}

constexpr std::string_view kTagNames[] = {"Struct", "TupleStruct", "Tuple", "List",  "Array",
                                          "Map",    "Set",         "Enum",  "Opaque"};

struct PathCache {
  std::shared_mutex mutex;
  std::unordered_map<TypeId, std::unique_ptr<TypePaths>, TypeIdHash> paths;
};

PathCache& path_cache() {
  static PathCache* cache = new PathCache;  // never freed: references outlive static destruction
  return *cache;
}

}  // namespace

TypePaths::TypePaths(std::string full) : full_(std::move(full)), short_(quorvel_utils::short_type_name(full_)) {}

std::optional<std::string_view> TypePaths::ident() const {
  auto base = base_path(full_);
  if (!base) return std::nullopt;
  const std::size_t sep = base->rfind("::");
  return sep == std::string_view::npos ? *base : base->substr(sep + 2);
}

std::optional<std::string_view> TypePaths::module_path() const {
  auto base = base_path(full_);
  if (!base) return std::nullopt;
  const std::size_t sep = base->rfind("::");
  if (sep == std::string_view::npos) return std::nullopt;
  return base->substr(0, sep);
}

std::optional<std::string_view> TypePaths::package_name() const {
  auto module = module_path();
  if (!module) return std::nullopt;
  return module->substr(0, module->find("::"));
}

const TypePaths& intern_type_paths(TypeId id, std::string (*make)()) {
  PathCache& cache = path_cache();
  {
    std::shared_lock lock(cache.mutex);
    auto it = cache.paths.find(id);
    if (it != cache.paths.end()) return *it->second;
  }
  std::string full = make();
  std::unique_lock lock(cache.mutex);
  auto [it, inserted] = cache.paths.try_emplace(id);
  if (inserted) it->second = std::make_unique<TypePaths>(std::move(full));
  return *it->second;
}

AttributeSet::AttributeSet() = default;
AttributeSet::~AttributeSet() = default;
AttributeSet::AttributeSet(AttributeSet&&) noexcept = default;
AttributeSet& AttributeSet::operator=(AttributeSet&&) noexcept = default;

const reflected_value::ReflectedValue* AttributeSet::get(TypeId id) const {
  auto it = values_.find(id);
  return it == values_.end() ? nullptr : it->second.get();
}

void AttributeSet::insert(TypeId id, std::unique_ptr<reflected_value::ReflectedValue> value) {
  values_[id] = std::move(value);
}

std::string AttributeSet::debug_format(bool pretty) const {
  DebugBraces set(pretty);
  for (const auto& [id, value] : values_) set.entry(value->debug_format());
  return set.finish();
}

std::shared_ptr<const AttributeSet> AttributeSet::empty() {
  static const std::shared_ptr<const AttributeSet> none = std::make_shared<AttributeSet>();
  return none;
}

NamedFields::NamedFields(std::vector<NamedField> list) : fields(std::move(list)) {
  field_names.reserve(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    field_names.push_back(fields[i].name);
    field_indices.emplace(fields[i].name, i);
  }
}

const NamedField* NamedFields::field(std::string_view name) const {
  auto it = field_indices.find(name);
  return it == field_indices.end() ? nullptr : &fields[it->second];
}

const NamedField* NamedFields::field_at(std::size_t index) const {
  return index < fields.size() ? &fields[index] : nullptr;
}

std::optional<std::size_t> NamedFields::index_of(std::string_view name) const {
  auto it = field_indices.find(name);
  if (it == field_indices.end()) return std::nullopt;
  return it->second;
}

std::string_view EnumVariant::name() const {
  return std::visit([](const auto& v) { return v.name; }, v_);
}

std::size_t EnumVariant::field_len() const {
  if (auto* s = as_struct()) return s->named.field_len();
  if (auto* t = as_tuple()) return t->fields.size();
  return 0;
}

std::string EnumVariant::debug_format(bool pretty) const {
  std::string payload;
  if (auto* s = as_struct()) {
    payload = DebugStruct("StructVariantInfo", pretty)
                  .field("name", quorvel_utils::debug_str(s->name))
                  .field("fields", fields_text(s->named.fields, pretty))
                  .field("field_names", names_text(s->named.field_names, pretty))
                  .field("field_indices", indices_text(s->named.field_indices, pretty))
                  .field("custom_attributes", attributes_text(s->custom_attributes, pretty))
                  .finish();
    return DebugTuple("Struct", pretty).field(payload).finish();
  }
  if (auto* t = as_tuple()) {
    payload = DebugStruct("TupleVariantInfo", pretty)
                  .field("name", quorvel_utils::debug_str(t->name))
                  .field("fields", fields_text(t->fields, pretty))
                  .field("custom_attributes", attributes_text(t->custom_attributes, pretty))
                  .finish();
    return DebugTuple("Tuple", pretty).field(payload).finish();
  }
  const UnitVariantInfo& u = *as_unit();
  payload = DebugStruct("UnitVariantInfo", pretty)
                .field("name", quorvel_utils::debug_str(u.name))
                .field("custom_attributes", attributes_text(u.custom_attributes, pretty))
                .finish();
  return DebugTuple("Unit", pretty).field(payload).finish();
}

EnumInfo::EnumInfo(TypeDescriptor ty_, Generics generics_, std::vector<EnumVariant> variants_)
    : ty(ty_), generics(std::move(generics_)), variants(std::move(variants_)) {
  variant_names.reserve(variants.size());
  for (std::size_t i = 0; i < variants.size(); ++i) {
    variant_names.push_back(variants[i].name());
    variant_indices.emplace(variants[i].name(), i);
  }
}

const EnumVariant* EnumInfo::variant(std::string_view name) const {
  auto it = variant_indices.find(name);
  return it == variant_indices.end() ? nullptr : &variants[it->second];
}

std::optional<std::size_t> EnumInfo::index_of(std::string_view name) const {
  auto it = variant_indices.find(name);
  if (it == variant_indices.end()) return std::nullopt;
  return it->second;
}

std::string_view kind_name(ValueKind kind) {
  static constexpr std::string_view names[] = {"struct", "tuple struct", "tuple", "list",  "array",
                                               "map",    "set",          "enum",  "opaque"};
  return names[static_cast<std::size_t>(kind)];
}

const TypeDescriptor& TypeInfo::ty() const {
  return std::visit([](const auto& p) -> const TypeDescriptor& { return p.ty; }, payload_);
}

const Generics& TypeInfo::generics() const {
  return std::visit([](const auto& p) -> const Generics& { return p.generics; }, payload_);
}

std::string TypeInfo::debug_format(bool pretty) const {
  std::string payload = std::visit([&](const auto& p) { return payload_text(p, pretty); }, payload_);
  return DebugTuple(kTagNames[payload_.index()], pretty).field(payload).finish();
}

std::string debug_form(const Generics& g, bool pretty) {
  DebugList list(pretty);
  for (const GenericParam& p : g.params) {
    if (auto* t = std::get_if<TypeParamInfo>(&p)) {
      list.entry(DebugTuple("Type", pretty).field(type_param_text(*t, pretty)).finish());
    } else {
      list.entry(DebugTuple("Const", pretty).field(const_param_text(std::get<ConstParamInfo>(p), pretty)).finish());
    }
  }
  return DebugTuple("Generics", pretty).field(list.finish()).finish();
}

std::string debug_form(const NamedField& f, bool pretty) {
  return DebugStruct("NamedField", pretty)
      .field("name", quorvel_utils::debug_str(f.name))
      .field("type_info", accessor_text(f.type_info, pretty))
      .field("ty", f.ty.path())
      .field("custom_attributes", attributes_text(f.custom_attributes, pretty))
      .finish();
}

std::string debug_form(const UnnamedField& f, bool pretty) {
  return DebugStruct("UnnamedField", pretty)
      .field("index", std::to_string(f.index))
      .field("type_info", accessor_text(f.type_info, pretty))
      .field("ty", f.ty.path())
      .field("custom_attributes", attributes_text(f.custom_attributes, pretty))
      .finish();
}

std::string debug_form(const StructInfo& i, bool pretty) {
  return DebugStruct("StructInfo", pretty)
      .field("ty", i.ty.path())
      .field("generics", debug_form(i.generics, pretty))
      .field("fields", fields_text(i.named.fields, pretty))
      .field("field_names", names_text(i.named.field_names, pretty))
      .field("field_indices", indices_text(i.named.field_indices, pretty))
      .field("custom_attributes", attributes_text(i.custom_attributes, pretty))
      .finish();
}

std::string debug_form(const EnumInfo& i, bool pretty) {
  DebugList variants(pretty);
  for (const EnumVariant& v : i.variants) variants.entry(v.debug_format(pretty));
  return DebugStruct("EnumInfo", pretty)
      .field("ty", i.ty.path())
      .field("generics", debug_form(i.generics, pretty))
      .field("variants", variants.finish())
      .field("variant_names", names_text(i.variant_names, pretty))
      .field("variant_indices", indices_text(i.variant_indices, pretty))
      .field("custom_attributes", attributes_text(i.custom_attributes, pretty))
      .finish();
}

void check_kind(const TypeInfo& info, ValueKind expected) {
  if (info.kind() == expected) return;
  std::string message = "expected TypeInfo::";
  message += kTagNames[static_cast<std::size_t>(expected)];
  message += " but received: ";
  message += info.debug_format();
  quorvel_utils::panic(message);
}

}  // namespace quorvel_reflect::type_info
