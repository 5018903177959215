// GPU readback of a 1280x720 RGBA8 texture and of a 4 MiB storage buffer, from the request and
// its copy to the main world's `ReadbackComplete` observer: the request, the recorded copy and
// its submission, the mapping, the copy of the mapped bytes on the GPU layer's thread and the
// delivery of the extract step (polled as often as it likes). No frame is rendered.
#include <benchmark/benchmark.h>

#include <thread>

#include "quorvel_ecs/observer/runner.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_render/gpu_readback.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/storage.hpp"
#include "quorvel_render/texture/gpu_image.hpp"

namespace bench {

using namespace quorvel_render;
using quorvel_ecs::World;

// Two worlds are driven by hand instead of by an application's schedules: the render world holds
// the request and the readback state, the main world the observer that records deliveries in a
// resource. Each benchmark puts one source asset in the render world, spawns one request for it,
// then times a cycle that prepares, records, submits, maps and polls, in that order. The request
// stays spawned, so the next cycle reads the same source again. After the timed loop the size last
// delivered is checked.
struct Delivered {
  std::size_t count = 0;
  std::size_t bytes = 0;
};
// The size is overwritten and the count goes up with each delivery; run_once waits for that count
// to change.
void on_complete(quorvel_ecs::observer::Trigger<ReadbackComplete> trigger, quorvel_ecs::ResMut<Delivered> delivered) {
  ++delivered->count;
  delivered->bytes = trigger.event().data.size();
}

struct Rig {
  renderer::RenderDevice device;
  renderer::RenderQueue queue;
  // Members are destroyed in reverse order, so render, which holds a pointer to main, goes before
  // main does.
  World main;
  World render;
  // A non-static member cannot be declared auto, so decltype repeats the initializer; the function
  // named in both places has to be the same.
  decltype(quorvel_ecs::system::make_system<&gpu_readback::prepare_buffers>()) prepare =
      quorvel_ecs::system::make_system<&gpu_readback::prepare_buffers>();
  decltype(quorvel_ecs::system::make_system<&gpu_readback::map_buffers>()) map =
      quorvel_ecs::system::make_system<&gpu_readback::map_buffers>();
  decltype(quorvel_ecs::system::make_system<&gpu_readback::sync_readbacks>()) sync =
      quorvel_ecs::system::make_system<&gpu_readback::sync_readbacks>();

  static std::pair<gpu::Device, gpu::Queue> open() {
    auto instance = gpu::Instance::create({}).unwrap();
    auto adapter = instance.request_adapter({}).unwrap();
    return adapter.request_device({}).unwrap();
  }
  explicit Rig(std::pair<gpu::Device, gpu::Queue> dq) : device(dq.first), queue(dq.second) {
    main.insert_resource(Delivered{});
    main.spawn(std::tuple{quorvel_ecs::observer::runner::Observer::make<&on_complete>()});
    render.insert_resource(device);
    // This stores the address of the rig's own main world, so a Rig must stay where it was built:
    // a copy would still point at the first one's world.
    render.insert_resource(MainWorld{&main});
    render.insert_resource(gpu_readback::GpuReadbacks{});
    render.insert_resource(gpu_readback::GpuReadbackBufferPool{});
    render.insert_resource(gpu_readback::GpuReadbackMaxUnusedFrames{10});
    render.insert_resource(RenderAssets<texture::gpu_image::GpuImage>{});
    render.insert_resource(RenderAssets<GpuShaderStorageBuffer>{});
    prepare->initialize(render);
    map->initialize(render);
    sync->initialize(render);
  }
  // The main-world entity has no components of its own; its id travels with the request as the
  // link back from the render world.
  void request(Readback readback) {
    quorvel_ecs::Entity target = main.spawn(std::tuple{}).id();
    render.spawn(std::tuple{sync_world::MainEntity{target}, std::move(readback)});
  }
  // One readback, from the request to the observer.
  void run_once() {
    // Taken before any work starts, so a delivery shows as a change whatever earlier cycles left:
    // after three of them the loop below waits for the count to move on from 3.
    std::size_t before = main.resource<Delivered>().count;
    prepare->run(render);
    gpu::CommandEncoder encoder = device.create_command_encoder("readback");
    gpu_readback::record_readbacks(render.resource<gpu_readback::GpuReadbacks>(), encoder);
    queue.gpu().submit(encoder.finish());
    // Mapping comes after the submission, so the copy that fills the buffer is already queued when
    // the mapping is asked for.
    map->run(render);
    while (main.resource<Delivered>().count == before) {
      sync->run(render);
      // The count is checked again so that the thread yields only while nothing has arrived; a
      // finished readback ends the loop at once.
      if (main.resource<Delivered>().count == before) std::this_thread::yield();
    }
  }
};

void BM_ReadbackTexture1280x720(benchmark::State& state) {
  Rig rig(Rig::open());
  texture::gpu_image::GpuImage image;
  // COPY_SRC is what lets the texture be the source of a copy. Nothing draws into it, as only the
  // number of bytes matters here.
  image.texture = rig.device.create_texture({"frame",
                                             {1280, 720, 1},
                                             1,
                                             1,
                                             gpu::TextureDimension::D2,
                                             gpu::TextureFormat::Rgba8Unorm,
                                             gpu::TextureUsages::COPY_SRC | gpu::TextureUsages::RENDER_ATTACHMENT,
                                             {}});
  image.texture_view = image.texture.create_view();
  image.texture_format = gpu::TextureFormat::Rgba8Unorm;
  image.size = {1280, 720};
  // The same id keys the render asset and the weak handle in the request; with two different ids
  // the request would not lead to this texture.
  auto id = quorvel_asset::AssetId<quorvel_image::image::Image>(quorvel_asset::id::Uuid::from_u128(1, 1));
  rig.render.resource<RenderAssets<texture::gpu_image::GpuImage>>().insert(id, std::move(image));
  rig.request(Readback::texture(quorvel_asset::Handle<quorvel_image::image::Image>::weak(id)));
  for (auto _ : state) rig.run_once();
  // 1280 * 720 * 4 is 3,686,400 bytes. A row is 5,120 bytes, already a multiple of 256, so this
  // size does not exercise row padding.
  if (rig.main.resource<Delivered>().bytes != 1280u * 720 * 4) state.SkipWithError("wrong size delivered");
  state.SetBytesProcessed(std::int64_t(state.iterations()) * 1280 * 720 * 4);
}
// Real time is used because much of a cycle is spent waiting for the GPU and another thread, which
// this thread's CPU time would leave out.
BENCHMARK(BM_ReadbackTexture1280x720)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadbackStorageBuffer4MiB(benchmark::State& state) {
  Rig rig(Rig::open());
  storage::ShaderStorageBuffer source;
  // 4u << 20 is 4,194,304 bytes, the figure the check and the throughput below repeat; change all
  // three together.
  source.buffer_description.size = 4u << 20;
  source.buffer_description.usage = gpu::BufferUsages::STORAGE | gpu::BufferUsages::COPY_SRC;
  auto id = quorvel_asset::AssetId<storage::ShaderStorageBuffer>(quorvel_asset::id::Uuid::from_u128(1, 2));
  rig.render.resource<RenderAssets<GpuShaderStorageBuffer>>().insert(
      id, GpuShaderStorageBuffer::create(std::move(source), rig.device));
  rig.request(Readback::buffer(quorvel_asset::Handle<storage::ShaderStorageBuffer>::weak(id)));
  for (auto _ : state) rig.run_once();
  if (rig.main.resource<Delivered>().bytes != (4u << 20)) state.SkipWithError("wrong size delivered");
  state.SetBytesProcessed(std::int64_t(state.iterations()) * (4 << 20));
}
BENCHMARK(BM_ReadbackStorageBuffer4MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace bench

QUORVEL_TYPE(bench::Delivered);
QUORVEL_SYSTEM(bench::on_complete);
