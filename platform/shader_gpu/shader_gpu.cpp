/*
 * Connects IR modules to the GPU layer through a table of four callbacks: validation, workgroup
 * figures, derived bindings and translation to SPIR-V. Every callback gets the module as an
 * untyped pointer, casts it back to IrModule and runs the validator first, since the later steps
 * use its results. Pipeline constants are merged with the module's own override values before
 * anything is evaluated or written. No state is kept between calls, and failures come back as
 * validation errors in the result.
 */
#include "shader_gpu/shader_gpu.hpp"

#include <algorithm>
#include <cctype>

#include "shader/eval.hpp"

namespace shader_gpu {

namespace {
// Every failure that starts in this code takes this form, so the GPU layer sees it under the
// Validation filter.
quorvel_utils::Err<gpu::Error> invalid(std::string message) {
  return quorvel_utils::Err(gpu::Error{gpu::ErrorFilter::Validation, std::move(message)});
}

// Anything other than vertex or fragment becomes compute, here as in stage_bit().
gpu::ShaderStage gpu_stage(shader::ir::ShaderStage s) {
  return s == shader::ir::ShaderStage::Vertex     ? gpu::ShaderStage::Vertex
         : s == shader::ir::ShaderStage::Fragment ? gpu::ShaderStage::Fragment
                                                  : gpu::ShaderStage::Compute;
}

// Runs the validator with all its flags and the capabilities the module was given. The result
// describes the entry points in the module's own order, which workgroup() and bindings() rely on
// when they index it.
gpu::Result<shader::valid::ModuleInfo> check(const IrModule& m) {
  namespace v = shader::valid;
  // The subgroup capabilities decide where subgroup operations may appear, and allow them all.
  const bool subgroups = m.options.capabilities & v::Subgroup;
  std::uint8_t stages = subgroups ? (v::StageFragment | v::StageCompute) : 0;
  // The vertex stage needs both capabilities: SubgroupVertexStage without Subgroup leaves the set
  // of stages empty.
  if (subgroups && (m.options.capabilities & v::SubgroupVertexStage)) stages |= v::StageVertex;
  auto info = v::validate(m.module, v::AllFlags, m.options.capabilities, stages, subgroups ? v::SubgroupAll : 0);
  if (!info.is_ok()) {
    std::string text = info.error().display_format();
    // The causes are joined behind the main text, as in 'outer: cause: next cause'.
    for (const auto& c : info.error().causes) text += ": " + c;
    return invalid(std::move(text));
  }
  return std::move(info.value());
}

// Pipeline constants go first: the writer and the evaluator take the first value given for a key.
std::vector<std::pair<std::string, double>> override_values(const IrModule& m,
                                                            const gpu::IrTranslationOptions& translation) {
  std::vector<std::pair<std::string, double>> values = translation.constants;
  // Duplicates are kept, not removed; the order alone decides. If the pipeline gives 2 for a key
  // and the module 5, the pipeline's pair stands first and 2 is used.
  for (const auto& c : m.options.override_values) values.push_back(c);
  return values;
}

gpu::Result<std::vector<uint32_t>> write(const IrModule& m, gpu::ShaderStage stage, std::string_view entry_point,
                                         const gpu::IrTranslationOptions& translation) {
  auto info = check(m);
  if (!info.is_ok()) return quorvel_utils::Err(std::move(info.error()));
  shader::back::spv::PipelineOptions p;
  p.stage = stage == gpu::ShaderStage::Vertex     ? shader::ir::ShaderStage::Vertex
            : stage == gpu::ShaderStage::Fragment ? shader::ir::ShaderStage::Fragment
                                                  : shader::ir::ShaderStage::Compute;
  p.entry_point = std::string(entry_point);
  // The module's options are used in place unless the pipeline changes something, which saves a
  // copy. with_constants is declared outside the branch because options may point to it until the
  // writer returns.
  const shader::back::spv::Options* options = &m.options;
  shader::back::spv::Options with_constants;
  if (!translation.constants.empty() ||
      translation.zero_initialize_workgroup_memory != m.options.zero_initialize_workgroup_memory) {
    // Starts from a full copy, so that settings the pipeline has no say in carry over.
    with_constants = m.options;
    with_constants.zero_initialize_workgroup_memory = translation.zero_initialize_workgroup_memory;
    with_constants.override_values = override_values(m, translation);
    options = &with_constants;
  }
  auto r = shader::back::spv::write(m.module, info.value(), *options, p);
  // The writer's error has another type, so only its message is carried on.
  if (!r.is_ok()) return invalid(r.error().message);
  return std::move(r.value());
}
gpu::ShaderStages stage_bit(gpu::ShaderStage s) {
  return s == gpu::ShaderStage::Vertex     ? gpu::ShaderStages::VERTEX
         : s == gpu::ShaderStage::Fragment ? gpu::ShaderStages::FRAGMENT
                                           : gpu::ShaderStages::COMPUTE;
}

// The array flag matters only for 2D and cube images; the other shapes have one view dimension
// each.
gpu::TextureViewDimension view_dimension(shader::ir::ImageDim dim, bool arrayed) {
  using D = gpu::TextureViewDimension;
  switch (dim) {
    case shader::ir::ImageDim::D1: return D::D1;
    case shader::ir::ImageDim::D2: return arrayed ? D::D2Array : D::D2;
    case shader::ir::ImageDim::D3: return D::D3;
    case shader::ir::ImageDim::Cube: return arrayed ? D::CubeArray : D::Cube;
  }
  // Reached only by a value outside the enumerators.
  return D::D2;
}

// Looks through all the formats of the GPU layer by name, and gives nothing when none matches.
// Only the GPU layer's spelling is lowered, so the IR's names have to be in lower case already.
std::optional<gpu::TextureFormat> texture_format(shader::ir::StorageFormat f) {
  // The two layers spell their format names alike up to case.
  std::string want = shader::ir::storage_format_name(f);
  auto lower = [](std::string_view s) {
    std::string out(s);
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  for (std::size_t i = 0; i < gpu::TEXTURE_FORMAT_COUNT; ++i) {
    auto format = static_cast<gpu::TextureFormat>(i);
    if (lower(gpu::format_name(format)) == want) return format;
  }
  return std::nullopt;
}

// The layout entry of one resource global, or why it cannot be derived.
gpu::Result<gpu::BindGroupLayoutEntry> entry_of(const shader::ir::Module& m, const shader::ir::GlobalVariable& g,
                                                gpu::ShaderStages visibility) {
  namespace ir = shader::ir;
  gpu::BindGroupLayoutEntry e;
  // The global must have a binding; bindings() passes over those without one before it calls here.
  e.binding = g.binding->binding;
  e.visibility = visibility;
  const ir::TypeInner* t = &m.types[g.ty].inner;
  if (t->kind == ir::TypeKind::BindingArray) {
    // The entry needs a fixed count, which only a constant size can give.
    if (t->array_size != ir::ArraySizeKind::Constant) return invalid("a binding array without a size needs a layout");
    e.count = t->count;
    // From here on t is the element's type, so an array of textures is described like one texture,
    // with the count set beside it.
    t = &m.types[t->base].inner;
  }
  // Buffers are told by their address space, before the type is looked at, since their content may
  // have many types. Samplers and images are told by their type.
  if (g.space == ir::AddressSpace::Uniform) {
    e.kind = gpu::BindingKind::Buffer;
    e.buffer.type = gpu::BufferBindingType::Uniform;
  } else if (g.space == ir::AddressSpace::Storage) {
    e.kind = gpu::BindingKind::Buffer;
    // Any access that includes Store needs a writable buffer; without it the entry is read-only.
    e.buffer.type = (g.access & ir::Store) ? gpu::BufferBindingType::Storage : gpu::BufferBindingType::ReadOnlyStorage;
  } else if (t->kind == ir::TypeKind::Sampler) {
    e.kind = gpu::BindingKind::Sampler;
    // The IR type tells only whether the sampler compares, so every other sampler is taken as
    // filtering.
    e.sampler.type = t->comparison ? gpu::SamplerBindingType::Comparison : gpu::SamplerBindingType::Filtering;
  } else if (t->kind == ir::TypeKind::Image) {
    const ir::ImageClass& c = t->image_class;
    if (c.kind == ir::ImageClassKind::Storage) {
      auto format = texture_format(c.format);
      if (!format) return invalid(std::string("no texture format for ") + ir::storage_format_name(c.format));
      e.kind = gpu::BindingKind::StorageTexture;
      e.storage_texture.format = *format;
      e.storage_texture.view_dimension = view_dimension(t->dim, t->arrayed);
      // Compared as whole values, not bit by bit: Load together with Store equals neither and ends
      // as ReadWrite.
      e.storage_texture.access = c.access == ir::Load    ? gpu::StorageTextureAccess::ReadOnly
                                 : c.access == ir::Store ? gpu::StorageTextureAccess::WriteOnly
                                                         : gpu::StorageTextureAccess::ReadWrite;
    } else {
      e.kind = gpu::BindingKind::Texture;
      e.texture.view_dimension = view_dimension(t->dim, t->arrayed);
      e.texture.multisampled = c.multi;
      using S = gpu::TextureSampleType;
      // The order matters. Depth is settled by the class, before the sampled kind is read, and
      // integers come before the multisampled case. What is left is float, and WebGPU does not
      // allow a multisampled texture to have the filterable float type.
      e.texture.sample_type = c.kind == ir::ImageClassKind::Depth      ? S::Depth
                              : c.sampled_kind == ir::ScalarKind::Sint ? S::Sint
                              : c.sampled_kind == ir::ScalarKind::Uint ? S::Uint
                              : c.multi                                ? S::UnfilterableFloat
                                                                       : S::Float;
    }
  } else {
    return invalid("a resource of this kind needs a layout");
  }
  return e;
}

// The least size a buffer of type `ty` may be bound with: its size, where a runtime-sized array
// counts one element.
uint64_t min_binding_size(const shader::ir::Module& m, shader::ir::TypeH ty) {
  namespace ir = shader::ir;
  const ir::TypeInner& t = m.types[ty].inner;
  const ir::Layout layout = ir::layout_of(m.types, ty);
  if (t.kind != ir::TypeKind::Struct || t.members.empty()) return layout.size;
  // Only the last member of a struct can be a runtime-sized array, so no other needs a look.
  const ir::StructMember& last = t.members.back();
  const ir::TypeInner& tail = m.types[last.ty].inner;
  if (tail.kind != ir::TypeKind::Array || tail.array_size != ir::ArraySizeKind::Dynamic) return layout.size;
  // For a struct of a vec4f and then a runtime array of u32, the offset is 16, the stride 4 and
  // the alignment 16: 20 rounds up to 32.
  return ir::round_up(layout.align, last.offset + tail.stride);
}

// An override-expression that counts something (a workgroup dimension, an array's elements).
gpu::Result<uint64_t> override_count(shader::eval::Overrides& o, shader::ir::ExprH h, const std::string& what) {
  // The evaluator reports a failure by throwing; it is turned into an error result here, so that a
  // Refusal does not leave through the callback.
  try {
    const shader::eval::Value v = o.value(h, what);
    const shader::ir::Literal& l = v.components.at(0);
    if (l.kind == shader::ir::Literal::Kind::U32) return uint64_t(l.u);
    // The sign is tested before the cast, as a negative number would turn into a huge unsigned
    // one.
    if (l.kind == shader::ir::Literal::Kind::I32 && l.i > 0) return uint64_t(l.i);
    return invalid(what + " is not a positive i32 or u32");
  } catch (const shader::eval::Refusal& r) {
    return invalid(r.message);
  }
}

// The workgroup size and the workgroup storage (each variable rounded up to 16 bytes, as WebGPU
// counts it) of a compute entry point with the pipeline's constants.
gpu::Result<gpu::IrWorkgroup> workgroup(const IrModule& m, std::string_view entry_point,
                                        const gpu::IrTranslationOptions& translation) {
  namespace ir = shader::ir;
  auto info = check(m);
  if (!info.is_ok()) return quorvel_utils::Err(std::move(info.error()));
  // One evaluator with the merged constants serves both the dimensions and the element counts
  // below.
  shader::eval::Overrides overrides(m.module, override_values(m, translation));
  for (std::size_t i = 0; i < m.module.entry_points.size(); ++i) {
    const auto& ep = m.module.entry_points[i];
    // The index i is also the entry point's place in the validator's result, so entries are passed
    // over, never removed.
    if (ep.name != entry_point || ep.stage != ir::ShaderStage::Compute) continue;
    gpu::IrWorkgroup out;
    for (uint32_t k = 0; k < 3; ++k) {
      if (!ep.workgroup_size_overrides[k]) {
        // A dimension without an override-expression is a plain number, taken as at least one.
        out.size[k] = std::max(1u, ep.workgroup_size[k]);
        continue;
      }
      auto n = override_count(overrides, ep.workgroup_size_overrides[k], "the workgroup size of '" + ep.name + "'");
      if (n.is_err()) return quorvel_utils::Err(std::move(n.error()));
      // The count is 64 bits wide; holding it at the largest 32-bit value keeps a larger one from
      // wrapping to a small size.
      out.size[k] = uint32_t(std::min<uint64_t>(n.value(), UINT32_MAX));
    }
    const auto& uses = info.value().entry_points[i].global_uses;
    for (std::size_t at = 0; at < m.module.global_variables.size() && at < uses.size(); ++at) {
      const auto& g = m.module.global_variables[shader::Handle<ir::GlobalVariable>::from_index(at)];
      // Only variables this entry point uses count towards its storage; a zero in uses means not
      // used.
      if (uses[at] == 0 || g.space != ir::AddressSpace::WorkGroup) continue;
      const ir::TypeInner& t = m.module.types[g.ty].inner;
      uint64_t size = ir::layout_of(m.module.types, g.ty).size;
      // For a pending array t.count holds the handle of the size expression, not a number. The
      // size from the layout is therefore replaced by the evaluated count times the stride.
      if (t.kind == ir::TypeKind::Array && t.array_size == ir::ArraySizeKind::Pending) {
        auto n = override_count(overrides, ir::ExprH{t.count}, "the element count of '" + g.name.value_or("") + "'");
        if (n.is_err()) return quorvel_utils::Err(std::move(n.error()));
        size = n.value() * t.stride;
      }
      // Rounded for each variable, not once for the sum: two variables of 20 bytes take 32 each,
      // so 64 and not 48.
      out.storage_size += (size + 15) / 16 * 16;
    }
    return out;
  }
  return invalid("no compute entry point named '" + std::string(entry_point) + "'");
}

// Derives the layout entries of one entry point from the globals it uses, in the order the module
// declares them. One resource that cannot be derived fails the whole call, so the caller never
// gets a partial list.
gpu::Result<std::vector<gpu::IrBinding>> bindings(const IrModule& m, gpu::ShaderStage stage,
                                                  std::string_view entry_point) {
  auto info = check(m);
  if (!info.is_ok()) return quorvel_utils::Err(std::move(info.error()));
  for (std::size_t i = 0; i < m.module.entry_points.size(); ++i) {
    const auto& ep = m.module.entry_points[i];
    // Both the name and the stage must match, so an entry point of the same name in another stage
    // is passed over.
    if (ep.name != entry_point || gpu_stage(ep.stage) != stage) continue;
    const auto& uses = info.value().entry_points[i].global_uses;
    std::vector<gpu::IrBinding> out;
    for (std::size_t at = 0; at < m.module.global_variables.size(); ++at) {
      const auto& g = m.module.global_variables[shader::Handle<shader::ir::GlobalVariable>::from_index(at)];
      if (at >= uses.size() || uses[at] == 0) continue;
      // Has to come before the test for a binding: a push constant without one would be skipped
      // silently and the layout would lack it.
      if (g.space == shader::ir::AddressSpace::PushConstant) return invalid("push constants need a layout");
      if (!g.binding) continue;
      auto e = entry_of(m.module, g, stage_bit(stage));
      if (e.is_err()) {
        // Puts the variable's name in front of the reason; a global without a name shows as ''.
        return invalid("cannot derive the binding of '" + g.name.value_or("") + "': " + e.error().message);
      }
      const bool buffer = g.space == shader::ir::AddressSpace::Uniform || g.space == shader::ir::AddressSpace::Storage;
      // The last value is the least binding size, which has a meaning only for buffers; textures
      // and samplers get 0.
      out.push_back({g.binding->group, std::move(e.value()), buffer ? min_binding_size(m.module, g.ty) : 0});
    }
    return out;
  }
  return invalid("no entry point named '" + std::string(entry_point) + "' for that stage");
}

}  // namespace

gpu::Result<std::vector<uint32_t>> translate(const IrModule& m, gpu::ShaderStage stage, std::string_view entry_point,
                                             const gpu::IrTranslationOptions& options) {
  return write(m, stage, entry_point, options);
}

// The callbacks capture nothing and cast the pointer without a check, so the GPU layer must be
// given only IrModule objects, as create_shader_module() does.
void install_ir_translator() {
  gpu::IrFrontEnd fe;
  // Checked once when the module is created, so its errors land in the creating thread's scope.
  fe.validate = [](const void* module) -> gpu::Result<std::vector<gpu::IrEntryPoint>> {
    const auto& m = *static_cast<const IrModule*>(module);
    auto info = check(m);
    if (!info.is_ok()) return quorvel_utils::Err(std::move(info.error()));
    std::vector<gpu::IrEntryPoint> entries;
    // The writer folds every override-expression of the module, whichever entry point it writes.
    const bool overridable = !m.module.overrides.empty();
    // The flag is the same for all entries, even for one that uses no override itself.
    for (const auto& e : m.module.entry_points) entries.push_back({gpu_stage(e.stage), e.name, overridable});
    return entries;
  };
  fe.workgroup = [](const void* module, std::string_view entry, const gpu::IrTranslationOptions& options) {
    return workgroup(*static_cast<const IrModule*>(module), entry, options);
  };
  fe.bindings = [](const void* module, gpu::ShaderStage stage, std::string_view entry) {
    return bindings(*static_cast<const IrModule*>(module), stage, entry);
  };
  fe.translate = [](const void* module, gpu::ShaderStage stage, std::string_view entry,
                    const gpu::IrTranslationOptions& options) {
    return write(*static_cast<const IrModule*>(module), stage, entry, options);
  };
  gpu::set_ir_front_end(std::move(fe));
}

gpu::ShaderModule create_shader_module(const gpu::Device& device, std::string label, shader::ir::Module module,
                                       shader::back::spv::Options options) {
  // Held by a shared pointer, so that the module and its options live as long as the GPU layer
  // keeps its copy; the callbacks read them again at each pipeline.
  auto ir = std::make_shared<IrModule>(IrModule{std::move(module), std::move(options)});
  return device.create_shader_module_ir(std::move(label), std::move(ir));
}

}  // namespace shader_gpu
