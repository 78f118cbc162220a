// read() of the live source, called every 33 ms on the GUI thread: attached to a block, and while
// the game is absent (one failing existence test per call).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/telemetry/shared_memory.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace pistaro {
namespace {

void fill_record(std::byte* bytes) {
  const std::uint32_t version = SHARED_MEMORY_VERSION;
  std::memcpy(bytes + offsetof(SharedMemory, mVersion), &version, 4);
  std::strcpy(reinterpret_cast<char*>(bytes + offsetof(SharedMemory, mTrackLocation)),
              "Interlagos");
  std::strcpy(reinterpret_cast<char*>(bytes + offsetof(SharedMemory, mCarName)),
              "Stock Car Pro 2023");
  const float speed = 61.0f;
  std::memcpy(bytes + offsetof(SharedMemory, mSpeed), &speed, 4);
}

// The decoder and reader alone, over a block in ordinary memory.
class InMemoryPlatform final : public SharedMemoryPlatform {
 public:
  std::vector<std::byte> bytes = std::vector<std::byte>(SHARED_MEMORY_SIZE);
  bool exists(const std::string&, const SharedMemoryMapping*) noexcept override { return true; }
  std::optional<SharedMemoryMapping> attach(const std::string&) noexcept override {
    return SharedMemoryMapping{bytes.data(), 0};
  }
  void detach(const SharedMemoryMapping&) noexcept override {}
};

void BM_ReadAttachedInMemory(benchmark::State& state) {
  InMemoryPlatform platform;
  fill_record(platform.bytes.data());
  AMS2SharedMemoryReader reader("bench", platform);
  for (auto _ : state) benchmark::DoNotOptimize(reader.read());
}
BENCHMARK(BM_ReadAttachedInMemory);

#ifndef _WIN32
std::string bench_name() { return "pistaro-bench-" + std::to_string(::getpid()); }

// Attached to a real shared-memory object. `live`: the game advances the sequence counter
// between reads, as it does between two 33 ms ticks, and the reader copies the record out of its
// mapping; a block whose counter stands still also costs the existence test on every read.
void read_attached_posix(benchmark::State& state, bool live) {
  const std::string name = bench_name();
  const std::string path = "/" + name;
  const int fd = ::shm_open(path.c_str(), O_CREAT | O_RDWR, 0600);
  if (fd < 0 || ::ftruncate(fd, SHARED_MEMORY_SIZE) != 0) {
    state.SkipWithError("shm_open failed");
    return;
  }
  void* p = ::mmap(nullptr, SHARED_MEMORY_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  fill_record(static_cast<std::byte*>(p));
  {
    AMS2SharedMemoryReader reader(name);
    if (!reader.connect()) state.SkipWithError("not attached");
    auto* counter = reinterpret_cast<std::uint32_t*>(static_cast<std::byte*>(p) +
                                                     offsetof(SharedMemory, mSequenceNumber));
    for (auto _ : state) {
      if (live) *counter += 2;
      benchmark::DoNotOptimize(reader.read());
    }
  }
  ::munmap(p, SHARED_MEMORY_SIZE);
  ::close(fd);
  ::shm_unlink(path.c_str());
}
void BM_ReadAttachedPosix(benchmark::State& state) { read_attached_posix(state, true); }
BENCHMARK(BM_ReadAttachedPosix);
void BM_ReadAttachedPosixStill(benchmark::State& state) { read_attached_posix(state, false); }
BENCHMARK(BM_ReadAttachedPosixStill);
#endif

void BM_ReadAbsent(benchmark::State& state) {
  AMS2SharedMemoryReader reader("pistaro-bench-absent-block");
  for (auto _ : state) benchmark::DoNotOptimize(reader.read());
}
BENCHMARK(BM_ReadAbsent);

}  // namespace
}  // namespace pistaro
