// Lowering: the types each address space may store, as a pointer type names them; a variable's
// store type is checked by the validator.
#include "shader/wgsl/lower_internal.hpp"

namespace shader::wgsl::detail {

// Returns an empty string when a type may be stored in the given address space, and otherwise the
// finished text of the reason. Simple kinds are decided on the spot; arrays and structs call the
// function again for what they contain, with the same space and access, so a fault at any depth
// comes back unchanged.
std::string Lowerer::store_type_fault(TypeH t, AddressSpace sp, uint8_t access) {
  const TypeInner& i = inner(t);
  const std::string in = std::string(" cannot be used in the <") + address_space_name(sp) + "> address space";
  switch (i.kind) {
    case TypeKind::Scalar:
    case TypeKind::Vector:
    case TypeKind::Matrix:
      // The scalar kind of a vector is tested as well, so vec3<bool> is refused in these two
      // spaces and accepted in private.
      if ((sp == AddressSpace::Storage || sp == AddressSpace::Uniform) && i.scalar.kind == ScalarKind::Bool)
        return "type '" + type_name(t) + "'" + in + ": it is not host-shareable";
      return {};
    case TypeKind::Atomic:
      if (sp != AddressSpace::Storage && sp != AddressSpace::WorkGroup)
        return "atomic types" + in + ": atomics live in the storage and workgroup address spaces";
      if (sp == AddressSpace::Storage && access != StorageAccess::LoadStore)
        return "atomic types in the <storage> address space need the read_write access mode";
      return {};
    case TypeKind::Pointer:
    case TypeKind::ValuePointer: return "a pointer cannot point to a pointer: '" + type_name(t) + "' is not storable";
    case TypeKind::Image:
    case TypeKind::Sampler:
    case TypeKind::AccelerationStructure:
    case TypeKind::RayQuery:
      return "a pointer cannot be formed to the handle type '" + type_name(t) +
             "': textures and samplers are not held in memory";
    case TypeKind::BindingArray: return {};  // an extension of ours, which reaches only its own bindings
    case TypeKind::Array:
      if (i.array_size == ArraySizeKind::Dynamic && (sp == AddressSpace::Function || sp == AddressSpace::Private))
        return "runtime-sized arrays" + in;
      if (i.array_size == ArraySizeKind::Pending && sp != AddressSpace::WorkGroup)
        return "override-sized arrays" + in + ": they live in the workgroup address space only";
      // The array's own size is fine by now, and its element decides: array<bool, 4> fails in
      // uniform.
      return store_type_fault(i.base, sp, access);
    case TypeKind::Struct:
      // The first faulty member in declaration order supplies the message.
      for (const auto& m : i.members)
        if (std::string f = store_type_fault(m.ty, sp, access); !f.empty()) return f;
      return {};
  }
  return {};
}

}  // namespace shader::wgsl::detail
