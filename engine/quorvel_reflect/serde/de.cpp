/*
 * Turns text into a boxed value by walking a type's registration: the type's own read function is
 * used if it has one, otherwise a function chosen by kind gathers the children into a dynamic
 * container. Each child goes back through TypedValueDeserializer, so nesting in the data becomes
 * recursion here. The Reader is shared by all levels and only moves forward, so the begin, element
 * and end calls must follow the order of the text. Each level also puts its type on the thread's
 * type stack, which the error messages quote. The first failure ends the whole read and drops what
 * was gathered.
 */
#include "quorvel_reflect/serde/de.hpp"

#include "quorvel_reflect/array.hpp"
#include "quorvel_reflect/enums.hpp"
#include "quorvel_reflect/list.hpp"
#include "quorvel_reflect/map.hpp"
#include "quorvel_reflect/set.hpp"
#include "quorvel_reflect/struct_trait.hpp"
#include "quorvel_reflect/tuple.hpp"
#include "quorvel_reflect/tuple_struct.hpp"
#include "quorvel_reflect/type_info_stack.hpp"
#include "quorvel_utils/format.hpp"

// Leaves the function with the error when `expr` failed, else binds its value.
#define QR_TRY(var, expr)                                                 \
  auto var##_result = (expr);                                             \
  if (var##_result.is_err()) return Err(std::move(var##_result).error()); \
  auto var = std::move(var##_result).value()
// The do/while makes this a single statement and keeps try_result_ in its own block, so it can be
// repeated within one function. QR_TRY, in contrast, declares variables in the caller's scope and
// needs a different name each time there.
#define QR_TRY_VOID(expr)                                                 \
  do {                                                                    \
    auto try_result_ = (expr);                                            \
    if (try_result_.is_err()) return Err(std::move(try_result_.error())); \
  } while (0)

namespace quorvel_reflect::serde::de {
namespace {

using notation::Compound;
using notation::Err;
using notation::Reader;
using notation::Result;
using type_info::NamedFields;

// The module path that identifies the built-in optional type.
constexpr std::string_view kOptionModule = "core::option";

// A type without an ident yields an empty name here instead of a failure.
std::string_view ident_of(const TypeInfo& info) { return info.type_paths().ident().value_or(""); }

// Null when the type was registered without skipped fields; the helpers below accept that null.
const SkippedFieldDefaults* skipped_of(const TypeRegistration& registration) {
  return registration.data<SkippedFieldDefaults>();
}

// Returns a function pointer that makes the field's value, or null both when there is no skip data
// and when this index is not skipped. Callers can thus test one result.
Box (*skipped_at(const SkippedFieldDefaults* skipped, std::size_t index))() {
  if (!skipped) return nullptr;
  auto it = skipped->defaults.find(index);
  return it == skipped->defaults.end() ? nullptr : it->second;
}

// The point of recursion: a fresh deserializer for the child's registration, which puts the
// child's type on the stack for the length of its own read.
Result<Box> read_value(Reader& reader, const TypeRegistration& registration, const TypeRegistry& registry) {
  return TypedValueDeserializer(registration, registry).deserialize(reader);
}

// Named fields until the closing ")"; then the skipped fields.
Result<DynamicStruct> read_named_fields(Reader& reader, Compound& c, const NamedFields& fields,
                                        const SkippedFieldDefaults* skipped, const TypeRegistry& registry) {
  DynamicStruct out;
  out.reserve(fields.field_len());
  while (true) {
    QR_TRY(key, reader.next_key(c));
    // An empty key means the fields are over. There is no check for declared fields that never
    // appeared: the result simply lacks them.
    if (!key) break;
    const NamedField* field = fields.field(*key);
    if (!field) {
      return Err(error_with_stack(reader, quorvel_utils::concat("unknown field `", *key, "`, expected one of ",
                                                                expected_names_list(fields.field_names))));
    }
    // The type to read comes from the field's declaration, not from the text, so each field's type
    // must be registered too.
    QR_TRY(registration, registration_for_type(reader, field->ty, registry));
    QR_TRY(value, read_value(reader, *registration, registry));
    out.insert(*key, std::move(value));
  }
  // Skipped fields are filled in after the text is done, by calling their generators. An index
  // with no matching field is passed over.
  if (skipped) {
    for (const auto& [index, make] : skipped->defaults) {
      if (const NamedField* field = fields.field_at(index)) out.insert(field->name, make());
    }
  }
  return out;
}

// The fields of a tuple, tuple struct or tuple variant by index, then the closing delimiter.
template <class Out>
Result<Out> read_unnamed_fields(Reader& reader, Compound& c, const std::vector<UnnamedField>& fields,
                                const SkippedFieldDefaults* skipped, const TypeRegistry& registry) {
  Out out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // A skipped field takes no element from the text. With three fields and index 1 skipped, two
    // elements in the text fill fields 0 and 2, while field 1 comes from its generator.
    if (Box(*make)() = skipped_at(skipped, i)) {
      out.insert(make());
      continue;
    }
    QR_TRY(registration, registration_for_type(reader, fields[i].ty, registry));
    QR_TRY(more, reader.next_element(c));
    if (!more) return Err(reader.invalid_length(i, std::to_string(fields.size())));
    QR_TRY(value, read_value(reader, *registration, registry));
    out.insert(std::move(value));
  }
  QR_TRY_VOID(reader.end(c));
  return out;
}

// Moves a finished dynamic container to the heap as a Box. The value keeps its dynamic type, which
// set_represented later relies on.
template <class D>
Box boxed(D value) {
  return std::make_unique<D>(std::move(value));
}

// Expects info to be of the struct kind, since as_struct() is dereferenced unchecked; read_by_kind
// sees to that by its switch. The functions for the other kinds rest on the same condition.
Result<Box> read_struct(Reader& reader, const TypeInfo& info, const TypeRegistration& registration,
                        const TypeRegistry& registry) {
  QR_TRY(c, reader.begin_struct(ident_of(info)));
  QR_TRY(out, read_named_fields(reader, c, info.as_struct()->named, skipped_of(registration), registry));
  return boxed(std::move(out));
}

Result<Box> read_tuple_struct(Reader& reader, const TypeInfo& info, const TypeRegistration& registration,
                              const TypeRegistry& registry) {
  const TupleStructInfo& ts = *info.as_tuple_struct();
  const SkippedFieldDefaults* skipped = skipped_of(registration);
  // A single field is read as a newtype, which has its own begin call on the reader. Any skip data
  // sends the type down the general path instead, because only read_unnamed_fields can fill a
  // skipped field.
  if (ts.fields.size() == 1 && !skipped) {
    QR_TRY(field, registration_for_type(reader, ts.fields[0].ty, registry));
    QR_TRY(c, reader.begin_newtype_struct(ident_of(info)));
    QR_TRY(value, read_value(reader, *field, registry));
    QR_TRY_VOID(reader.end(c));
    DynamicTupleStruct out;
    out.insert(std::move(value));
    return boxed(std::move(out));
  }
  QR_TRY(c, reader.begin_tuple_struct(ident_of(info)));
  QR_TRY(out, read_unnamed_fields<DynamicTupleStruct>(reader, c, ts.fields, skipped, registry));
  return boxed(std::move(out));
}

Result<Box> read_tuple(Reader& reader, const TypeInfo& info, const TypeRegistration& registration,
                       const TypeRegistry& registry) {
  // Unlike the struct forms, no name is passed to the reader.
  QR_TRY(c, reader.begin_tuple());
  QR_TRY(out,
         read_unnamed_fields<DynamicTuple>(reader, c, info.as_tuple()->fields, skipped_of(registration), registry));
  return boxed(std::move(out));
}

Result<Box> read_list(Reader& reader, const TypeInfo& info, const TypeRegistry& registry) {
  // The item type is looked up once, before the sequence is opened, so an unregistered item type
  // is an error even for an empty list.
  QR_TRY(item, registration_for_type(reader, info.as_list()->item_ty, registry));
  QR_TRY(c, reader.begin_seq());
  DynamicList out;
  while (true) {
    QR_TRY(more, reader.next_element(c));
    if (!more) break;
    QR_TRY(value, read_value(reader, *item, registry));
    out.push(std::move(value));
  }
  return boxed(std::move(out));
}

Result<Box> read_array(Reader& reader, const TypeInfo& info, const TypeRegistry& registry) {
  const ArrayInfo& array = *info.as_array();
  QR_TRY(item, registration_for_type(reader, array.item_ty, registry));
  // Arrays have a fixed length and are read in the reader's tuple form, not as a sequence.
  QR_TRY(c, reader.begin_tuple());
  std::vector<Box> items;
  items.reserve(array.capacity);
  while (true) {
    QR_TRY(more, reader.next_element(c));
    if (!more) break;
    QR_TRY(value, read_value(reader, *item, registry));
    items.push_back(std::move(value));
  }
  // The count is checked only after all elements are read, so the error gives the real length:
  // four elements for a capacity of 3 report 4 against "3".
  if (items.size() != array.capacity) {
    return Err(reader.invalid_length(items.size(), std::to_string(array.capacity)));
  }
  return boxed(DynamicArray(std::move(items)));
}

// A key or set value the dynamic containers can place: hashable and equal to itself (not NaN).
Result<Box> checked_key(Reader& reader, Box key, std::string_view what) {
  if (!map::key_hash(*key)) {
    // A dynamic value's own path would only name its container, so the type it represents is named
    // when there is one.
    const TypeInfo* represented = key->represented_type_info();
    return Err(error_with_stack(
        reader, quorvel_utils::concat(what, " of type `", represented ? represented->type_path() : key->type_path(),
                                      "` has no hash to be looked up by")));
  }
  if (key->equals_value(*key) != Equality::Equal) {
    return Err(
        error_with_stack(reader, quorvel_utils::concat(what, " `", key->debug_format(), "` does not equal itself")));
  }
  return key;
}

Result<Box> read_set(Reader& reader, const TypeInfo& info, const TypeRegistry& registry) {
  QR_TRY(item, registration_for_type(reader, info.as_set()->value_ty, registry));
  QR_TRY(c, reader.begin_seq());
  DynamicSet out;
  while (true) {
    QR_TRY(more, reader.next_element(c));
    if (!more) break;
    QR_TRY(read, read_value(reader, *item, registry));
    // The check must come before the insert. A value equal to an earlier one is no error:
    // DynamicSet replaces the stored one, and the returned flag is ignored.
    QR_TRY(value, checked_key(reader, std::move(read), "set value"));
    out.insert(std::move(value));
  }
  return boxed(std::move(out));
}

Result<Box> read_map(Reader& reader, const TypeInfo& info, const TypeRegistry& registry) {
  const MapInfo& map = *info.as_map();
  // Both registrations are resolved before the map is opened, so an empty map still needs its key
  // and value types registered.
  QR_TRY(key_registration, registration_for_type(reader, map.key_ty, registry));
  QR_TRY(value_registration, registration_for_type(reader, map.value_ty, registry));
  QR_TRY(c, reader.begin_map());
  DynamicMap out;
  while (true) {
    QR_TRY(more, reader.next_element(c));
    if (!more) break;
    QR_TRY(read, read_value(reader, *key_registration, registry));
    QR_TRY(key, checked_key(reader, std::move(read), "map key"));
    // Takes the reader from the key to its value, so it must stand between the two reads. The key
    // has already been checked by then, and a bad one fails before its value is read.
    QR_TRY_VOID(reader.entry_value(c));
    QR_TRY(value, read_value(reader, *value_registration, registry));
    out.insert(std::move(key), std::move(value));
  }
  return boxed(std::move(out));
}

// Options have their own form in the reader, so they bypass read_variant. None returns before the
// payload's type is looked up, so an unregistered payload type shows up only when a value is
// present.
Result<Box> read_option(Reader& reader, const EnumInfo& info, const TypeRegistry& registry) {
  QR_TRY(some, reader.begin_option());
  if (!some) return boxed(DynamicEnum("None", 0));
  const EnumVariant* variant = info.variant("Some");
  const TupleVariantInfo* tuple = variant ? variant->as_tuple() : nullptr;
  // The type info must describe `Some` as a tuple variant with exactly one field, since fields[0]
  // is used right after.
  if (!tuple || tuple->fields.size() != 1) {
    return Err(error_with_stack(reader, quorvel_utils::concat("invalid variant, expected `Some` but got `",
                                                              variant ? variant->name() : "Some", "`")));
  }
  QR_TRY(field, registration_for_type(reader, tuple->fields[0].ty, registry));
  QR_TRY(value, read_value(reader, *field, registry));
  QR_TRY_VOID(reader.end(*some));
  DynamicTuple payload;
  payload.insert(std::move(value));
  return boxed(DynamicEnum("Some", 0, std::move(payload)));
}

Result<Box> read_enum(Reader& reader, const EnumInfo& info, const TypeRegistration& registration,
                      const TypeRegistry& registry) {
  // The variant's name is read first, and its declaration then decides how the payload is read;
  // the text does not choose the shape.
  QR_TRY(name, reader.read_variant());
  std::optional<std::size_t> index = info.index_of(name);
  if (!index) {
    return Err(error_with_stack(reader, quorvel_utils::concat("unknown variant `", name, "`, expected one of ",
                                                              expected_names_list(info.variant_names))));
  }
  const EnumVariant& variant = info.variants[*index];
  const SkippedFieldDefaults* skipped = skipped_of(registration);
  DynamicVariant payload;
  if (variant.as_unit()) {
    // A unit variant has no payload to keep, but the reader must still be told that the variant
    // ends here.
    QR_TRY_VOID(reader.read_unit_variant());
  } else if (const TupleVariantInfo* tuple = variant.as_tuple(); tuple && tuple->fields.size() == 1) {
    QR_TRY(field, registration_for_type(reader, tuple->fields[0].ty, registry));
    QR_TRY(c, reader.begin_newtype_variant());
    QR_TRY(value, read_value(reader, *field, registry));
    QR_TRY_VOID(reader.end(c));
    DynamicTuple t;
    t.insert(std::move(value));
    payload = std::move(t);
  } else if (tuple) {
    QR_TRY(c, reader.begin_tuple_variant());
    QR_TRY(t, read_unnamed_fields<DynamicTuple>(reader, c, tuple->fields, skipped, registry));
    payload = std::move(t);
  } else {
    // Reached when the variant is neither unit nor tuple, so as_struct() is taken to be non-null.
    QR_TRY(c, reader.begin_struct_variant());
    QR_TRY(s, read_named_fields(reader, c, variant.as_struct()->named, skipped, registry));
    payload = std::move(s);
  }
  return boxed(DynamicEnum(std::string(name), *index, std::move(payload)));
}

// The module path is compared as well as the name, so an enum called Option from another module is
// read as an ordinary enum.
bool is_builtin_option(const TypeInfo& info) {
  const TypePaths& paths = info.type_paths();
  return paths.module_path() == kOptionModule && paths.ident() == "Option";
}

Result<Box> read_by_kind(Reader& reader, const TypeInfo& info, const TypeRegistration& registration,
                         const TypeRegistry& registry) {
  switch (info.kind()) {
    case ValueKind::Struct: return read_struct(reader, info, registration, registry);
    case ValueKind::TupleStruct: return read_tuple_struct(reader, info, registration, registry);
    case ValueKind::Tuple: return read_tuple(reader, info, registration, registry);
    case ValueKind::List: return read_list(reader, info, registry);
    case ValueKind::Array: return read_array(reader, info, registry);
    case ValueKind::Map: return read_map(reader, info, registry);
    case ValueKind::Set: return read_set(reader, info, registry);
    case ValueKind::Enum:
      if (is_builtin_option(info)) return read_option(reader, *info.as_enum(), registry);
      return read_enum(reader, *info.as_enum(), registration, registry);
    // An opaque type has no parts to walk. Without a read function of its own there is no way to
    // read it, so it falls through to the error.
    case ValueKind::Opaque: break;
  }
  return Err(error_with_stack(
      reader, quorvel_utils::concat("type `", info.type_path(),
                                    "` did not register the `ReflectDeserialize` type data. For certain types, this "
                                    "may need to be registered manually using `register_type_data`")));
}

// The casts are unchecked: each kind must get the dynamic type that read_by_kind builds for it, so
// the two switches have to change together. DynamicSet, for one, keeps the pointer, so info must
// outlive the value.
void set_represented(ReflectedValue& value, const TypeInfo& info) {
  switch (info.kind()) {
    case ValueKind::Struct: static_cast<DynamicStruct&>(value).set_represented_type(&info); break;
    case ValueKind::TupleStruct: static_cast<DynamicTupleStruct&>(value).set_represented_type(&info); break;
    case ValueKind::Tuple: static_cast<DynamicTuple&>(value).set_represented_type(&info); break;
    case ValueKind::List: static_cast<DynamicList&>(value).set_represented_type(&info); break;
    case ValueKind::Array: static_cast<DynamicArray&>(value).set_represented_type(&info); break;
    case ValueKind::Map: static_cast<DynamicMap&>(value).set_represented_type(&info); break;
    case ValueKind::Set: static_cast<DynamicSet&>(value).set_represented_type(&info); break;
    case ValueKind::Enum: static_cast<DynamicEnum&>(value).set_represented_type(&info); break;
    case ValueKind::Opaque: break;
  }
}

}  // namespace

Result<Box> TypedValueDeserializer::deserialize(Reader& reader) const {
  const TypeInfo& info = registration_.type_info();
  // Must stay alive until the function returns: messages made during nested reads take their
  // suffix from the stack and should include this type.
  type_info_stack::StackEntry entry(info);
  // The type's own function wins over reading by kind. It returns here because its value is
  // concrete, and the casts in set_represented would be wrong for it.
  if (const ReflectDeserialize* own = registration_.data<ReflectDeserialize>()) return own->deserialize(reader);
  if (const ReflectDeserializeUsingRegistry* own = registration_.data<ReflectDeserializeUsingRegistry>()) {
    Result<Box> value = own->deserialize(reader, registry_);
    if (value.is_err()) {
      notation::Error e = std::move(value).error();
      // Added while `entry` is still in scope, so the suffix includes this type as well.
      e.message += TypeInfoStack::current().suffix();
      return Err(std::move(e));
    }
    return value;
  }
  QR_TRY(value, read_by_kind(reader, info, registration_, registry_));
  set_represented(*value, info);
  return value;
}

// On success the pointer is never null. It comes from the registry's own lookup, and no
// registration is created for a missing type.
Result<const TypeRegistration*> registration_for_type(const Reader& reader, const TypeDescriptor& ty,
                                                      const TypeRegistry& registry) {
  if (const TypeRegistration* r = registry.get(ty.id)) return r;
  return Err(error_with_stack(reader, quorvel_utils::concat("no registration found for type `", ty.path(), "`")));
}

// The suffix is taken from the stack at the moment of the call, so the error must be made where
// the failure happens, not after the entries are gone.
notation::Error error_with_stack(const Reader& reader, std::string_view message) {
  return reader.custom_error(std::string(message) + TypeInfoStack::current().suffix());
}

std::string expected_names_list(const std::vector<std::string_view>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The separator goes before each name but the first, so none trails at the end.
    if (i > 0) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

}  // namespace quorvel_reflect::serde::de
