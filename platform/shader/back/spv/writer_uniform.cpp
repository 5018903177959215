// SPIR-V writer: matrices in uniform memory whose columns WGSL packs closer than a Vulkan
// uniform block's matrix stride allows. They are stored as one vector member per column at
// WGSL's offsets, so the buffer's bytes stay as WGSL lays them out.
#include "shader/back/spv/writer_internal.hpp"

namespace shader::back::spv::detail {

// The distance between columns is the alignment of one column vector, not its size: three f32 rows
// fill 12 bytes but sit 16 apart, while two f32 rows sit 8 apart.
uint32_t Writer::column_stride(const TypeInner& matrix) {
  return layout_of(m_.types, TypeInner::make_vector(matrix.rows, matrix.scalar)).align;
}

// True when the type is, or contains at any depth through arrays and structs, a matrix that
// split_matrix selects. The answer is cached per type handle.
bool Writer::needs_split(TypeH h) {
  auto it = split_cache_.find(h.value);
  if (it != split_cache_.end()) return it->second;
  const TypeInner& t = m_.types[h].inner;
  bool r = false;
  if (t.kind == TypeKind::Matrix) r = split_matrix(t);
  if (t.kind == TypeKind::Array) r = needs_split(t.base);
  if (t.kind == TypeKind::Struct)
    for (const auto& mb : t.members) r = r || needs_split(mb.ty);
  split_cache_[h.value] = r;
  return r;
}

// Gives the matrix's consecutive vector members, starting at member first, their byte offsets.
// With two f32 rows, two columns and offset 16, members first and first + 1 land at 16 and 24.
void Writer::decorate_columns(uint32_t st, uint32_t first, const TypeInner& matrix, uint32_t offset) {
  for (uint32_t i = 0; i < matrix.size; ++i)
    member_decorate(st, first + i, ::spv::DecorationOffset, {offset + i * column_stride(matrix)});
}

uint32_t Writer::column_struct(const TypeInner& matrix) {
  uint32_t col = vector_type(matrix.scalar, matrix.rows);
  // The column type's id already stands for scalar and row count, so with the column count it
  // settles the offsets too, and equal matrices can share one struct.
  return cached_type("cols" + std::to_string(col) + "." + std::to_string(matrix.size), [&](uint32_t i) {
    struct_type(i, std::vector<uint32_t>(matrix.size, col), "a matrix's columns");
    decorate_columns(i, 0, matrix, 0);
  });
}

// Types that need no splitting keep their ordinary id, which lets from_uniform hand their values
// back untouched.
uint32_t Writer::uniform_type_id(TypeH h) {
  if (!needs_split(h)) return type_id(h);
  auto it = uniform_ids_.find(h.value);
  if (it != uniform_ids_.end()) return it->second;
  const Type& ty = m_.types[h];
  const TypeInner& t = ty.inner;
  uint32_t r = 0;
  if (t.kind == TypeKind::Matrix) {
    r = column_struct(t);
  } else if (t.kind == TypeKind::Array) {
    r = array_type(uniform_type_id(t.base), t);
  } else {
    std::vector<uint32_t> members, index;
    for (const auto& mb : t.members) {
      // Splitting shifts later members, so index[k] records where WGSL member k starts. For an
      // f32, a split two-column matrix and a vector, index is 0, 1, 3.
      index.push_back(uint32_t(members.size()));
      const TypeInner& mt = m_.types[mb.ty].inner;
      if (split_matrix(mt))
        members.insert(members.end(), size_t(mt.size), vector_type(mt.scalar, mt.rows));
      else
        members.push_back(uniform_type_id(mb.ty));
    }
    r = id();
    struct_type(r, members, "struct '" + ty.name.value_or("") + "' (as laid out in uniform memory)");
    name(r, ty.name);
    for (uint32_t k = 0; k < t.members.size(); ++k) {
      const StructMember& mb = t.members[k];
      const TypeInner& mt = m_.types[mb.ty].inner;
      // These members are now plain vectors, so they take offsets only and no matrix decoration.
      if (split_matrix(mt)) {
        decorate_columns(r, index[k], mt, mb.offset);
        continue;
      }
      if (mb.name) {
        Ins n(::spv::OpMemberName);
        n << r << index[k];
        n.str(clip_name(*mb.name));
        n.to(debug_);
      }
      member_decorate(r, index[k], ::spv::DecorationOffset, {mb.offset});
      // A member that still needs splitting here is an array or struct, and its matrices were
      // handled when its own uniform type was built.
      if (!needs_split(mb.ty)) decorate_matrix_member(r, index[k], mb.ty);
    }
    uniform_members_[h.value] = std::move(index);
  }
  uniform_ids_[h.value] = r;
  return r;
}

uint32_t Writer::columns_to_matrix(const TypeInner& matrix, uint32_t v, uint32_t first) {
  uint32_t ct = vector_type(matrix.scalar, matrix.rows);
  std::vector<uint32_t> cols;
  for (uint32_t i = 0; i < matrix.size; ++i) cols.push_back(extract(ct, v, first + i));
  return composite(type_id(matrix), cols);
}

// Turns a value loaded in the uniform layout into the ordinary type by taking it apart and
// recomposing it recursively. Arrays are unrolled, so the emitted code grows with the element
// count.
uint32_t Writer::from_uniform(TypeH h, uint32_t v) {
  if (!needs_split(h)) return v;
  const TypeInner& t = m_.types[h].inner;
  if (t.kind == TypeKind::Matrix) return columns_to_matrix(t, v, 0);
  std::vector<uint32_t> parts;
  if (t.kind == TypeKind::Array) {
    uint32_t et = uniform_type_id(t.base);
    for (uint32_t k = 0; k < t.count; ++k) parts.push_back(from_uniform(t.base, extract(et, v, k)));
  } else {
    // Called for its side effect: it fills uniform_members_ for this struct, without which at()
    // would throw.
    uniform_type_id(h);
    const std::vector<uint32_t>& index = uniform_members_.at(h.value);
    for (uint32_t k = 0; k < t.members.size(); ++k) {
      TypeH mty = t.members[k].ty;
      const TypeInner& mt = m_.types[mty].inner;
      if (split_matrix(mt))
        parts.push_back(columns_to_matrix(mt, v, index[k]));
      else
        parts.push_back(from_uniform(mty, extract(uniform_type_id(mty), v, index[k])));
    }
  }
  return composite(type_id(h), parts);
}

uint32_t Writer::pointer_ty(ExprH h) {
  const TypeInner& t = tin(h);
  if (t.kind == TypeKind::Pointer && t.space == AddressSpace::Uniform)
    return pointer_type(::spv::StorageClassUniform, uniform_type_id(t.base));
  return ty(h);
}

const FnState::SplitPointer* Writer::split_pointer(ExprH h) {
  auto it = fs_->split.find(h.index());
  return it == fs_->split.end() ? nullptr : &it->second;
}

// idx is a literal number when dynamic is false and a result id when it is true. Only the first
// case below yields a real pointer; otherwise the index is recorded under h for split_load to
// apply, and the returned base is not a pointer to the selected element.
uint32_t Writer::split_access(ExprH h, const FnState::SplitPointer& sp, bool dynamic, uint32_t idx) {
  // SPIR-V needs constant indices to select struct members, so only a constant column can be
  // addressed directly: with first 1, column 1 is member 2.
  if (sp.tail.empty() && !dynamic) {
    uint32_t r = id();
    const uint32_t k = constant_u32(sp.first + idx);
    Ins(::spv::OpAccessChain) << ty(h) << r << sp.base << k >> out();
    chained(r, sp.base, k, 0, ty(h), sp.first + idx);
    return r;
  }
  FnState::SplitPointer next = sp;
  next.tail.push_back(dynamic ? idx : constant_u32(idx));
  fs_->split[h.index()] = std::move(next);
  return sp.base;
}

// Loads every column and rebuilds the matrix, even if only one element is wanted. For m[i][1] the
// tail holds i and the constant 1, and ty(h) is the scalar being loaded.
uint32_t Writer::split_load(ExprH h, const FnState::SplitPointer& sp) {
  const TypeInner& m = *sp.matrix;
  uint32_t ct = vector_type(m.scalar, m.rows);
  uint32_t pt = pointer_type(::spv::StorageClassUniform, ct);
  std::vector<uint32_t> cols;
  for (uint32_t i = 0; i < m.size; ++i) {
    uint32_t p = id();
    Ins(::spv::OpAccessChain) << pt << p << sp.base << constant_u32(sp.first + i) >> out();
    cols.push_back(op1(::spv::OpLoad, ct, p));
  }
  uint32_t mt = type_id(m);
  uint32_t value = composite(mt, cols);
  if (sp.tail.empty()) return value;
  // A dynamic column reaches the rebuilt matrix through a temporary, as matrices by value do.
  uint32_t tmp = id();
  count_variable(true);
  // SPIR-V requires function variables at the start of the entry block, so this goes to vars while
  // the store goes to the current position.
  Ins(::spv::OpVariable) << pointer_type(::spv::StorageClassFunction, mt) << tmp << ::spv::StorageClassFunction >>
      fs_->vars;
  Ins(::spv::OpStore) << tmp << value >> out();
  uint32_t p = id();
  Ins chain(::spv::OpAccessChain);
  chain << pointer_type(::spv::StorageClassFunction, ty(h)) << p << tmp;
  chain.ids(sp.tail);
  chain.to(out());
  return op1(::spv::OpLoad, ty(h), p);
}

}  // namespace shader::back::spv::detail
