// pistaro-bridge-probe: measures how long a frame takes from the game's block to /dev/shm. It plays
// the game (a named block of this prefix, updated at a fixed rate) and watches the bridge's mirror
// through Z:\dev\shm, which holds the very pages that Linux programs map, timing both on one clock.
#include "core/util/windows_api.h"
// windows.h first: timeapi.h needs its types.
#include <timeapi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bridge_mirror.h"
#include "bridge_options.h"
#include "core/telemetry/block_snapshot.h"
#include "core/telemetry/shared_memory_layout.h"

namespace {

using pistaro::SharedMemory;

// Milliseconds on the performance counter, with its frequency read once on the first call. The
// writer's and the watcher's times both come from here, so their difference is the delay.
double now_ms() {
  static const LONGLONG frequency = [] {
    LARGE_INTEGER f{};
    ::QueryPerformanceFrequency(&f);
    return f.QuadPart;
  }();
  LARGE_INTEGER t{};
  ::QueryPerformanceCounter(&t);
  return 1000.0 * static_cast<double>(t.QuadPart) / static_cast<double>(frequency);
}

constexpr const char* USAGE =
    "usage: pistaro-bridge-probe [--name NAME] [--frames N] [--hz RATE]\n";

// memcpy stores the value at any byte offset, with no alignment needed and no typed object in the
// block.
template <class T>
void put(std::byte* block, std::size_t offset, T value) {
  std::memcpy(block + offset, &value, sizeof value);
}

// Takes its own copy, so sorting leaves the caller's order alone. The index rounds p*(n-1): with 5
// values, 0.5 gives 2.5 and then index 2, 0.99 gives 4.46 and then 4, and 1.0 gives the largest.
// It needs at least one value.
double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[index];
}

}  // namespace

int main(int argc, char** argv) {
  std::string name = "pistaro-probe";
  int frames = 600;
  double hz = 60.0;
  std::optional<std::string> value;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option whose value is missing fails this test and falls through to "unknown option".
    if (arg == "--name" && (value = pistaro::bridge::option_value(argc, argv, i))) {
      name = *value;
      if (!pistaro::bridge::is_valid_block_name(name)) {
        return pistaro::bridge::refuse_command_line(USAGE, "pistaro-bridge-probe", "invalid name",
                                                    name);
      }
    } else if (arg == "--frames" && (value = pistaro::bridge::option_value(argc, argv, i))) {
      // atoi returns 0 for text that is not a number, so "--frames x" runs a single frame.
      frames = std::max(1, std::atoi(value->c_str()));
    } else if (arg == "--hz" && (value = pistaro::bridge::option_value(argc, argv, i))) {
      hz = std::max(1.0, std::atof(value->c_str()));
    } else {
      return pistaro::bridge::refuse_command_line(USAGE, "pistaro-bridge-probe", "unknown option",
                                                  arg);
    }
  }
  const std::wstring wide = pistaro::bridge::widen(name);
  HANDLE mapping =
      ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                           static_cast<DWORD>(pistaro::SHARED_MEMORY_SIZE), wide.c_str());
  // A block that already exists is refused, so the probe never writes into one that the game or
  // another publisher owns. GetLastError is read even after a successful create, because that is
  // how an existing name is reported.
  if (mapping == nullptr || ::GetLastError() == ERROR_ALREADY_EXISTS) {
    std::fprintf(stderr, "pistaro-bridge-probe: cannot own the block %s\n", name.c_str());
    return 1;
  }
  auto* block = static_cast<std::byte*>(
      ::MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, pistaro::SHARED_MEMORY_SIZE));
  if (block == nullptr) return 1;
  ::timeBeginPeriod(1);

  // write_frame raises this twice, so it is odd while the record is being written and even once it
  // is whole. The mirror is compared against that final even value.
  std::uint32_t sequence = 0;
  const auto write_frame = [&](int frame) {
    put(block, offsetof(SharedMemory, mSequenceNumber), ++sequence);
    put(block, offsetof(SharedMemory, mVersion), std::uint32_t{14});
    put(block, offsetof(SharedMemory, mSpeed), static_cast<float>(frame));
    put(block, offsetof(SharedMemory, mSequenceNumber), ++sequence);
  };

  // The bridge finds the block within a second and then creates the mirror.
  write_frame(0);
  std::optional<pistaro::bridge::FileView> mirror;
  // Polls up to 100 times at 100 ms each, which is about ten seconds.
  for (int i = 0; i < 100 && !mirror; ++i) {
    ::Sleep(100);
    if (auto view = pistaro::bridge::FileView::open(pistaro::bridge::mirror_path(name))) {
      mirror.emplace(std::move(*view));
    }
  }
  if (!mirror) {
    std::fprintf(stderr, "pistaro-bridge-probe: no mirror at /dev/shm/%s\n", name.c_str());
    return 1;
  }
  while (pistaro::load_sequence(mirror->data()) != sequence) ::Sleep(1);

  std::vector<double> delays_ms;
  int missed = 0;
  // next moves on by whole periods from the start, not from when a frame was written, so one late
  // frame does not delay the ones after it. At --hz 60 each step is 16.667 ms.
  const double period_ms = 1000.0 / hz;
  double next = now_ms();
  for (int frame = 1; frame <= frames; ++frame) {
    next += period_ms;
    while (now_ms() < next) ::Sleep(1);
    write_frame(frame);
    const double written = now_ms();
    double seen = written;
    // SwitchToThread is used rather than Sleep so the measured delay is not rounded up to a
    // scheduler tick. After 500 ms the wait stops and the frame counts as missed.
    while (pistaro::load_sequence(mirror->data()) != sequence) {
      seen = now_ms();
      if (seen - written > 500.0) break;
      ::SwitchToThread();
    }
    // Checked again because the loop above may have ended on the timeout rather than on a match.
    if (pistaro::load_sequence(mirror->data()) == sequence) {
      delays_ms.push_back(seen - written);
    } else {
      ++missed;
    }
  }
  ::timeEndPeriod(1);
  // If every frame was missed there is nothing to report, and percentile needs at least one value.
  if (delays_ms.empty()) return 1;
  std::printf("frames=%d missed=%d median_ms=%.3f p99_ms=%.3f max_ms=%.3f\n", frames, missed,
              percentile(delays_ms, 0.5), percentile(delays_ms, 0.99), percentile(delays_ms, 1.0));
  // The mirror view is released before the block it mirrors is unmapped.
  mirror.reset();
  ::UnmapViewOfFile(block);
  ::CloseHandle(mapping);
  return 0;
}
