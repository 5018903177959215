// The bind group layout, bind group and dynamic-offset rules, without a device.

#include <gtest/gtest.h>

#include <functional>

#include "gpu/tests/validation_support.hpp"

using namespace gpu;
namespace v = gpu::validation;
using validation_test::failure;

// Runs lists of layout entries through v::bind_group_layout and compares the refusal text exactly;
// an empty expectation means the list is accepted. Several cases sit on both sides of a limit:
// binding 999 passes and 1000 is refused, and eight dynamic uniform buffers pass where nine do
// not, so a check that is off by one fails here.
TEST(Validation, BindGroupLayouts) {
  using enum ShaderStages;
  using E = BindGroupLayoutEntry;
  // Takes the entry by value, so the shared `tex` below stays unchanged while cases ask for 4 or 0
  // elements of it.
  auto array_of = [](E e, uint32_t n) {
    e.count = n;
    return e;
  };
  // Builds n compute-visible buffer entries on bindings 0 to n - 1. The numbers are distinct and
  // the storage buffers are read-only, so the duplicate and writable-storage rules cannot refuse
  // the list before the count of dynamic buffers is looked at.
  auto dynamic = [](bool uniform, uint32_t n) {
    std::vector<E> out;
    for (uint32_t i = 0; i < n; ++i)
      out.push_back(uniform ? E::uniform(i, COMPUTE, true) : E::storage(i, COMPUTE, true, true));
    return out;
  };
  auto tex = E::texture_entry(0, FRAGMENT, TextureSampleType::Float);
  struct Case {
    std::vector<E> entries;
    std::string expect;
    // Left out, it means a device with no optional features, which is how the same four-element
    // array is refused in one case and accepted in the next.
    Features features = {};
    // A device capability rather than a feature. Two cases turn it off: a writable storage buffer
    // visible to the vertex stage is then refused, while a read-only one still passes.
    bool vertex_storage_writes = true;
  };
  // Binding 1u << 31 would be negative as a signed 32-bit number and slip under a limit of 1000,
  // so its case also pins the comparison and the printed number as unsigned. Where a case expects
  // a refusal, the other properties of its entries are kept valid, because only one message comes
  // back and an earlier rule would hide the one meant.
  const Case cases[] = {
      {{E::uniform(0, VERTEX | FRAGMENT, true), E::storage(1, VERTEX, false),
        E::texture_entry(2, FRAGMENT, TextureSampleType::Depth, TextureViewDimension::D2, true)},
       ""},
      {{E::uniform(0, VERTEX), E::uniform(0, FRAGMENT)}, "binding 0: declared twice"},
      {{E::uniform(3, static_cast<ShaderStages>(8))}, "binding 3: visibility has unknown stages"},
      {{E::uniform(999, VERTEX)}, ""},
      {{E::uniform(1000, VERTEX)}, "binding 1000: binding numbers must be below the limit 1000"},
      {{E::uniform(0, VERTEX), E::uniform(1u << 31, VERTEX)},
       "binding 2147483648: binding numbers must be below the limit 1000"},
      {{array_of(tex, 4)}, "binding 0: binding arrays need the TEXTURE_BINDING_ARRAY feature"},
      {{array_of(tex, 4)}, "", Features::TEXTURE_BINDING_ARRAY},
      {{array_of(tex, 0)}, "binding 0: a binding array cannot be empty", Features::TEXTURE_BINDING_ARRAY},
      {{E::storage(1, VERTEX, false)},
       "binding 1: a writable storage buffer cannot be visible to the vertex stage on this device",
       {},
       false},
      {{E::storage(1, VERTEX, true)}, "", {}, false},
      {{E::storage_texture_entry(0, COMPUTE, StorageTextureAccess::WriteOnly, TextureFormat::Bgra8Unorm)},
       "binding 0: format Bgra8Unorm cannot be a storage texture"},
      {{E::storage_texture_entry(0, COMPUTE, StorageTextureAccess::WriteOnly, TextureFormat::Rgba8Unorm,
                                 TextureViewDimension::CubeArray)},
       "binding 0: storage textures cannot be cube views"},
      {{E::texture_entry(0, FRAGMENT, TextureSampleType::UnfilterableFloat, TextureViewDimension::D2Array, true)},
       "binding 0: multisampled textures must be 2d"},
      {{E::texture_entry(0, FRAGMENT, TextureSampleType::Float, TextureViewDimension::D2, true)},
       "binding 0: multisampled textures cannot have a filterable float sample type"},
      {dynamic(true, 8), ""},
      {dynamic(true, 9), "too many dynamic uniform buffers"},
      {dynamic(false, 5), "too many dynamic storage buffers"},
  };
  // The expected text doubles as the trace label, so accepted cases show an empty label when they
  // fail.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expect);
    // A fresh device for each case keeps the features and capabilities of one case from leaking
    // into the next.
    validation_test::Device d;
    d.features = c.features;
    d.vertex_storage_writes = c.vertex_storage_writes;
    EXPECT_EQ(failure(v::bind_group_layout(c.entries, d.caps())), c.expect);
  }
  // The limit on the total is tested apart from the table, since its cases cannot change limits.
  // Two dynamic uniform buffers are well below the eight allowed above, so only the lowered total
  // of one can refuse them.
  validation_test::Device d;
  d.limits.max_bindings_per_bind_group = 1;
  EXPECT_EQ(failure(v::bind_group_layout(dynamic(true, 2), d.caps())), "too many bindings");
}

// Starts from one layout and a matching set of entries that pass together, then lets each case
// make a small change and checks the exact refusal. Because the unchanged pair is itself the first
// case, a later refusal can be put down to the change and not to the starting point.
TEST(Validation, BindGroups) {
  using enum ShaderStages;
  using E = BindGroupLayoutEntry;
  using Kind = v::BindingFacts::Kind;
  // Positions in this vector equal the binding numbers, and the cases rely on it: l[2] is the
  // sampler at binding 2. The 16 on binding 0 is the minimum binding size, which the case that
  // binds 8 bytes falls short of.
  const std::vector<E> base_layout = {
      E::uniform(0, VERTEX, false, 16),
      E::storage(1, COMPUTE, false),
      E::sampler_entry(2, FRAGMENT, SamplerBindingType::NonFiltering),
      E::texture_entry(3, FRAGMENT, TextureSampleType::Float),
      E::storage_texture_entry(4, COMPUTE, StorageTextureAccess::WriteOnly, TextureFormat::Rgba8Unorm),
  };
  // The descriptors are named locals because ViewFacts keeps a pointer to its texture descriptor.
  // They must outlive every entry built from them, including those the case lambdas change later.
  const TextureDescriptor sampled{.label = "t", .usage = TextureUsages::TEXTURE_BINDING};
  const TextureDescriptor multisampled{.label = "ms", .sample_count = 4, .usage = TextureUsages::TEXTURE_BINDING};
  const TextureDescriptor copy_only{.label = "t", .usage = TextureUsages::COPY_DST};
  const TextureDescriptor storage{.label = "st", .usage = TextureUsages::STORAGE_BINDING};
  // Takes the descriptor by reference and stores its address, so passing a temporary here would
  // leave the view pointing at a dead object.
  auto view = [](const TextureDescriptor& t, TextureFormat f = TextureFormat::Rgba8Unorm) {
    return v::ViewFacts{.texture = &t, .format = f};
  };
  // Builds the entries anew on each call, so a case may reset, resize or overwrite its set freely.
  // Like the layout, the vector is ordered by binding number.
  auto base_entries = [&] {
    std::vector<v::BindingFacts> e(5);
    for (uint32_t i = 0; i < 5; ++i) e[i].binding = i;
    // The kind is not set for the two buffers, as an entry is a buffer by default. The size of 256
    // is chosen to meet the offset alignment of 256: offset 256 is aligned and leaves zero bytes
    // to bind, while offset 512 is aligned and past the end.
    e[0].buffer = v::BufferFacts{"u", 256, BufferUsages::UNIFORM};
    e[1].buffer = v::BufferFacts{"s", 1024, BufferUsages::STORAGE};
    e[2].kind = Kind::Samplers;
    e[2].samplers = {v::SamplerFacts{"s"}};
    e[3].kind = Kind::Views;
    e[3].views = {view(sampled)};
    e[4].kind = Kind::Views;
    e[4].views = {view(storage)};
    return e;
  };
  using Layout = std::vector<E>;
  using Entries = std::vector<v::BindingFacts>;
  struct Case {
    std::string expect;
    // Changes the layout, the entries or both before validation. Some of these lambdas capture the
    // descriptors and `view` by reference, so they may run only while this test body is alive.
    std::function<void(Layout&, Entries&)> change;
    Features features = {};
  };
  // Changes are made so that one rule breaks first. Renumbering entry 4 to 9 keeps the count at
  // five, so the missing binding is reported and not the count; renumbering it to 3 is reported as
  // a duplicate even though binding 4 is then missing too. A buffer of 1 << 20 bytes with no
  // explicit size is bound whole, which is how it exceeds the limit of 65536.
  const Case cases[] = {
      {"", [](Layout&, Entries&) {}},
      {"it has 4 entries but its layout has 5", [](Layout&, Entries& e) { e.pop_back(); }},
      {"binding 4: no entry for this layout binding", [](Layout&, Entries& e) { e[4].binding = 9; }},
      {"binding 3: bound twice", [](Layout&, Entries& e) { e[4].binding = 3; }},
      // Buffers.
      {"binding 0: the layout expects a buffer", [](Layout&, Entries& e) { e[0].kind = Kind::Samplers; }},
      {"binding 0: the buffer is invalid", [](Layout&, Entries& e) { e[0].buffer.reset(); }},
      {"", [](Layout&, Entries& e) { e[0].buffer->destroyed = true; }},  // a submission refuses it
      {"binding 0: buffer \"u\" lacks the UNIFORM usage",
       [](Layout&, Entries& e) { e[0].buffer->usage = BufferUsages::STORAGE; }},
      {"binding 1: buffer \"s\" lacks the STORAGE usage",
       [](Layout&, Entries& e) { e[1].buffer->usage = BufferUsages::UNIFORM; }},
      {"binding 0: offset 4 is not a multiple of 256", [](Layout&, Entries& e) { e[0].offset = 4; }},
      {"binding 0: offset 512 is beyond the end of buffer \"u\"", [](Layout&, Entries& e) { e[0].offset = 512; }},
      {"binding 0: the binding size is zero", [](Layout&, Entries& e) { e[0].offset = 256; }},
      {"binding 0: range 0..512 does not fit buffer \"u\" of size 256", [](Layout&, Entries& e) { e[0].size = 512; }},
      {"binding 0: range 256..18446744073709551616 does not fit buffer \"u\" of size 256",
       [](Layout&, Entries& e) {
         // The offset is aligned and lies exactly at the buffer's end, so neither of the offset
         // rules refuses the entry first.
         e[0].offset = 256;
         // This is 2^64 - 256, so offset plus size is exactly 2^64. Added in 64 bits the sum wraps
         // to 0 and would seem to fit in 256 bytes; the message must show the true end.
         e[0].size = UINT64_MAX - 255;
       }},
      {"binding 0: binding size 8 is smaller than the minimum 16", [](Layout&, Entries& e) { e[0].size = 8; }},
      {"binding 0: binding size 1048576 exceeds the limit 65536",
       [](Layout&, Entries& e) { e[0].buffer->size = 1 << 20; }},
      {"binding 1: a storage binding size must be a multiple of 4", [](Layout&, Entries& e) { e[1].size = 6; }},
      // Samplers.
      {"binding 2: the layout expects a sampler", [](Layout&, Entries& e) { e[2].kind = Kind::Views; }},
      {"binding 2: wrong number of samplers", [](Layout&, Entries& e) { e[2].samplers.push_back(v::SamplerFacts{}); }},
      {"binding 2: the sampler is invalid", [](Layout&, Entries& e) { e[2].samplers[0].reset(); }},
      {"binding 2: the layout expects a non-filtering sampler but sampler \"s\" filters",
       [](Layout&, Entries& e) { e[2].samplers[0]->filtering = true; }},
      {"binding 2: a comparison sampler cannot be bound as a non-filtering sampler",
       [](Layout&, Entries& e) { e[2].samplers[0]->comparison = true; }},
      {"binding 2: a comparison sampler cannot be bound as a filtering sampler",
       [](Layout& l, Entries& e) {
         // The base layout asks for a non-filtering sampler, so the type is changed first to reach
         // the message for filtering ones.
         l[2].sampler.type = SamplerBindingType::Filtering;
         e[2].samplers[0]->comparison = true;
       }},
      {"binding 2: the layout expects a comparison sampler",
       [](Layout& l, Entries&) { l[2].sampler.type = SamplerBindingType::Comparison; }},
      {"",
       [](Layout& l, Entries& e) {  // a binding array may be partly filled
         // Three samplers for four places: resize keeps sampler "s" and appends two default ones,
         // which satisfy the non-filtering layout as well.
         l[2].count = 4;
         e[2].samplers.resize(3, v::SamplerFacts{});
       }},
      {"binding 2: wrong number of samplers",
       [](Layout& l, Entries& e) {
         // Three samplers for two places. A binding array may have fewer elements than its count
         // but not more.
         l[2].count = 2;
         e[2].samplers.resize(3, v::SamplerFacts{});
       }},
      // Sampled textures.
      {"binding 3: the layout expects a texture view", [](Layout&, Entries& e) { e[3].kind = Kind::Buffer; }},
      {"binding 3: the layout expects one texture view",
       [&](Layout&, Entries& e) { e[3].views.push_back(view(sampled)); }},
      {"binding 3: wrong number of texture views",
       [](Layout& l, Entries& e) {
         // No view at all for an array of two: being partly filled is allowed, being empty is not.
         l[3].count = 2;
         e[3].views.clear();
       }},
      {"binding 3: the texture view is invalid", [](Layout&, Entries& e) { e[3].views[0].reset(); }},
      {"", [](Layout&, Entries& e) { e[3].views[0]->destroyed = true; }},  // a submission refuses it
      {"binding 3: texture \"t\" lacks the TEXTURE_BINDING usage",
       [&](Layout&, Entries& e) { e[3].views[0]->texture = &copy_only; }},
      {"binding 3: the view dimension is D2Array but the layout expects D2",
       [](Layout&, Entries& e) { e[3].views[0]->dimension = TextureViewDimension::D2Array; }},
      {"binding 3: the layout expects a single-sampled texture",
       [&](Layout&, Entries& e) { e[3].views[0]->texture = &multisampled; }},
      {"binding 3: the layout expects a multisampled texture",
       [](Layout& l, Entries&) {
         // The layout becomes multisampled while the view stays on a texture with one sample. The
         // sample type changes too, since a multisampled entry with a filterable float type is not
         // a valid layout.
         l[3].texture = {TextureSampleType::UnfilterableFloat, TextureViewDimension::D2, true};
       }},
      {"binding 3: the sample type of format R32Uint does not match the layout",
       [](Layout&, Entries& e) { e[3].views[0]->format = TextureFormat::R32Uint; }},
      {"binding 3: the sample type of format R32Float does not match the layout",
       [](Layout&, Entries& e) { e[3].views[0]->format = TextureFormat::R32Float; }},
      {"binding 3: the sample type of format R32Float does not match the layout",  // not filterable here
       [](Layout&, Entries& e) { e[3].views[0]->format = TextureFormat::R32Float; }, Features::FLOAT32_FILTERABLE},
      {"",  // filterable, with the feature: samples as Float
       [](Layout&, Entries& e) { e[3].views[0]->format = TextureFormat::Rg32Float; }, Features::FLOAT32_FILTERABLE},
      {"",  // depth views bind as unfilterable float
       [](Layout& l, Entries& e) {
         // Only the sample type of the layout changes; with the base type Float this would not
         // test the rule that depth can be read as unfilterable float.
         l[3].texture.sample_type = TextureSampleType::UnfilterableFloat;
         e[3].views[0]->format = TextureFormat::Depth32Float;
       }},
      {"binding 3: a depth-stencil view must select one aspect to be sampled",
       [](Layout& l, Entries& e) {
         // The view keeps its default aspect, which covers both depth and stencil. The layout does
         // ask for depth, so what is refused is the missing choice of aspect, not the sample type.
         l[3].texture.sample_type = TextureSampleType::Depth;
         e[3].views[0]->format = TextureFormat::Depth24PlusStencil8;
       }},
      {"",  // the stencil aspect samples as Uint
       [](Layout& l, Entries& e) {
         // The same format as in the case before is accepted once one aspect is selected and the
         // layout's sample type is the one that aspect gives.
         l[3].texture.sample_type = TextureSampleType::Uint;
         e[3].views[0]->format = TextureFormat::Depth24PlusStencil8;
         e[3].views[0]->aspect = TextureAspect::StencilOnly;
       }},
      // Storage textures.
      {"binding 4: texture \"t\" lacks the STORAGE_BINDING usage",
       [&](Layout&, Entries& e) { e[4].views[0]->texture = &sampled; }},
      {"binding 4: the view format R32Float differs from the layout's Rgba8Unorm",
       [](Layout&, Entries& e) { e[4].views[0]->format = TextureFormat::R32Float; }},
      {"binding 4: the view dimension does not match the layout",
       [](Layout&, Entries& e) { e[4].views[0]->dimension = TextureViewDimension::D2Array; }},
      {"binding 4: a storage texture view must have one mip level",
       [](Layout&, Entries& e) { e[4].views[0]->mip_count = 2; }},
      {"", [](Layout&, Entries& e) { e[4].views[0]->destroyed = true; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expect);
    // Layout and entries are fresh copies, so the changes do not add up from case to case and the
    // order of the table does not matter.
    auto layout = base_layout;
    auto entries = base_entries();
    c.change(layout, entries);
    validation_test::Device d;
    d.features = c.features;
    EXPECT_EQ(failure(v::bind_group(layout, entries, d.caps())), c.expect);
  }
}

// Checks the rules for setting a bind group: the index, the validity of the group, the number of
// dynamic offsets, their alignment, and that each shifted binding still ends within its buffer.
TEST(Validation, BindGroupUseWithDynamicOffsets) {
  // The first three numbers are the binding's offset, its size and the size of its buffer. For the
  // first binding a dynamic offset of 768 is the largest that fits, as 768 + 256 = 1024, and 1024
  // is refused. For the second, 512 + 64 = 576 is past its 512 bytes.
  const std::vector<v::DynamicBinding> dyn = {{0, 256, 1024, false}, {0, 64, 512, true}};
  // A binding that ends 256 bytes before 2^64: a dynamic offset of 256 would end it at 2^64.
  const std::vector<v::DynamicBinding> top = {{UINT64_MAX - 511, 256, UINT64_MAX, false}};
  // Default limits, which allow four bind groups: index 4 is the first one refused.
  Limits limits;
  struct Case {
    uint32_t index;
    bool valid;
    std::vector<uint32_t> offsets;
    std::string expect;
    // A pointer, so that a case can name one of the vectors above without copying it.
    const std::vector<v::DynamicBinding>* bindings = nullptr;  // `dyn` unless given
  };
  // Offsets of zero accompany the faulty value, so the message must name the one that breaks the
  // rule. With `top`, offset 0 passes and 256 fails: the end would be 2^64 - 512 + 256 + 256 =
  // 2^64, which wraps to 0 in 64 bits and would look like a range that fits.
  const Case cases[] = {
      {1, true, {768, 256}, ""},  // both bindings end exactly at their buffer's end
      {4, true, {0, 0}, "bind group index 4 exceeds the limit 4"},
      {1, false, {0, 0}, "bind group 1 is invalid"},
      {1, true, {0}, "bind group 1 has 2 dynamic bindings but 1 dynamic offsets were given"},
      {1, true, {128, 0}, "dynamic offset 128 of bind group 1 is not a multiple of 256"},
      {1,
       true,
       {1024, 0},
       "dynamic offset 1024 of bind group 1 puts the binding (offset 0, size 256) past the end of its buffer of size "
       "1024"},
      {1,
       true,
       {0, 512},
       "dynamic offset 512 of bind group 1 puts the binding (offset 0, size 64) past the end of its buffer of size "
       "512"},
      {1, true, {0}, "", &top},
      {1,
       true,
       {256},
       "dynamic offset 256 of bind group 1 puts the binding (offset 18446744073709551104, size 256) past the end of "
       "its buffer of size 18446744073709551615",
       &top},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expect);
    // An empty optional stands for an invalid group, which is different from a valid group without
    // dynamic bindings.
    std::optional<std::span<const v::DynamicBinding>> group;
    // Both arms are const vectors of the same type, so the expression refers to the chosen vector
    // itself. Were a temporary copy made here, the span would dangle before the call below reads
    // it.
    if (c.valid) group = c.bindings ? *c.bindings : dyn;
    EXPECT_EQ(failure(v::bind_group_use(c.index, group, c.offsets, limits)), c.expect);
  }
}
