// pistaro-sim: publishes synthetic game telemetry into the shared-memory block at 60 Hz, so that
// the live path (reader, recorder, overlay, --check) can be tried without the game.
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/telemetry/block_snapshot.h"
#include "core/telemetry/shared_memory_layout.h"
#include "core/telemetry/shared_memory_platform.h"

#include "sim_block.h"
#include "sim_model.h"
#include "sim_recording.h"

namespace {

// Set only by the signal handler and polled by every loop. A volatile sig_atomic_t is the type a
// handler may write.
volatile std::sig_atomic_t stop_requested = 0;

void request_stop(int) { stop_requested = 1; }

constexpr const char* USAGE =
    "usage: pistaro-sim [--name NAME] [--track TEXT] [--car TEXT] [--length M] [--lap-time S]\n"
    "                   [--laps N] [--invalid-lap N] [--menu-seconds S] [--version V]\n"
    "                   [--stall-after S] [--brake-shift LAP:CORNER:M]...\n"
    "       pistaro-sim --record FILE [--name NAME]\n"
    "       pistaro-sim --replay FILE [--speed X] [--name NAME]\n"
    "Publishes synthetic Automobilista 2 telemetry into the shared-memory block NAME\n"
    "(default $pcars2$) at 60 Hz until interrupted or N laps (0 = endless) are done.\n"
    "--record stores every new whole update of an existing block NAME (the game's, read only)\n"
    "with its time in FILE (zstd) until Ctrl+C or the block goes away; --replay publishes FILE\n"
    "into NAME again with its timing, X times as fast. Recordings need the Linux build.\n"
    "--stall-after stops updating the block after S seconds and keeps it, still, until\n"
    "interrupted: a game that froze, or a block held open after its game closed.\n"
    "--brake-shift makes lap LAP brake for corner CORNER (1-5) M metres later (negative:\n"
    "earlier), down to the same slowest speed: a lap that differs from the others at one corner.\n";

// Prints the usage and exits with 2, the code for a bad command line. Nothing is unwound.
[[noreturn]] void fail(const std::string& message) {
  std::cerr << USAGE << "pistaro-sim: " << message << '\n';
  std::exit(2);
}

// A finite number of at least `low`; with `whole`, a whole number no greater than `high` (counts
// are converted to integers, which must not overflow).
double to_number(std::string_view option, const std::string& text, double low, bool whole = false,
                 double high = std::numeric_limits<int>::max()) {
  // stod throws on text with no digits or on a value out of range, and both end in fail below. A
  // used count short of the text rejects trailing characters such as "10x". With whole, "2.5"
  // fails the trunc test.
  try {
    std::size_t used = 0;
    const double value = std::stod(text, &used);
    if (used == text.size() && std::isfinite(value) && value >= low &&
        (!whole || (value == std::trunc(value) && value <= high)))
      return value;
  } catch (const std::exception&) {
  }
  fail("invalid value for " + std::string(option) + ": " + text);
}

// "LAP:CORNER:M", as the usage says.
pistaro::sim::BrakeShift parse_brake_shift(const std::string& value) {
  // Needs two colons. Anything after a third colon stays in the metres part, where stod stops
  // early and to_number refuses it.
  const auto first = value.find(':');
  const auto second = first == std::string::npos ? first : value.find(':', first + 1);
  if (second == std::string::npos) fail("invalid --brake-shift (LAP:CORNER:M): " + value);
  pistaro::sim::BrakeShift shift;
  shift.lap = static_cast<int>(to_number("--brake-shift", value.substr(0, first), 1.0, true));
  shift.corner =
      static_cast<int>(to_number("--brake-shift", value.substr(first + 1, second - first - 1), 1.0,
                                 true, pistaro::sim::SIM_CORNERS));
  // Metres are limited to ±200 and may be fractional.
  shift.metres = to_number("--brake-shift", value.substr(second + 1), -200.0, false, 200.0);
  return shift;
}

pistaro::sim::SimOptions parse(int argc, char** argv) {
  pistaro::sim::SimOptions o;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::cout << USAGE;
      std::exit(0);
    }
    std::string value;
    // Accepts both "--opt=value" and "--opt value". Only the = form can give an empty value, and
    // the second form takes the next word even when it is another option.
    if (const auto eq = arg.find('='); eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      fail("missing value for " + arg);
    }
    if (arg == "--name") {
      // A slash is refused because the name becomes part of the POSIX object path.
      if (value.empty() || value.find('/') != std::string::npos) fail("invalid --name: " + value);
      o.name = value;
    } else if (arg == "--track") {
      o.track = value;
    } else if (arg == "--car") {
      o.car = value;
    } else if (arg == "--length") {
      o.length_m = to_number(arg, value, 100.0);
    } else if (arg == "--lap-time") {
      o.lap_time_s = to_number(arg, value, 1.0);
    } else if (arg == "--laps") {
      o.laps = static_cast<int>(to_number(arg, value, 0.0, true));
    } else if (arg == "--invalid-lap") {
      o.invalid_lap = static_cast<int>(to_number(arg, value, 0.0, true));
    } else if (arg == "--menu-seconds") {
      o.menu_seconds = to_number(arg, value, 0.0);
    } else if (arg == "--stall-after") {
      o.stall_after_s = to_number(arg, value, 0.0);
    } else if (arg == "--brake-shift") {
      o.brake_shifts.push_back(parse_brake_shift(value));
    } else if (arg == "--record") {
      if (value.empty()) fail("missing value for --record");
      o.record_path = value;
    } else if (arg == "--replay") {
      if (value.empty()) fail("missing value for --replay");
      o.replay_path = value;
    } else if (arg == "--speed") {
      o.replay_speed = to_number(arg, value, 0.01);
    } else if (arg == "--version") {
      o.version = static_cast<std::uint32_t>(
          to_number(arg, value, 0.0, true, std::numeric_limits<std::uint32_t>::max()));
    } else {
      fail("unknown option " + arg);
    }
  }
  if (!o.record_path.empty() && !o.replay_path.empty()) fail("--record and --replay together");
  // Checked here so an unsupported build fails before any block is touched.
  if ((!o.record_path.empty() || !o.replay_path.empty()) && !pistaro::sim::recordings_supported()) {
    fail("recordings need the Linux pistaro-sim (this build has no zstd)");
  }
  return o;
}

using steady = std::chrono::steady_clock;

double seconds_since(steady::time_point start) {
  return std::chrono::duration<double>(steady::now() - start).count();
}

// Copies every new whole update of the existing block into the file. Never creates the block
// and never writes to it: the view is read-only, and read only through the platform's guarded
// copies, so a block shrunk or cut under us ends the recording instead of the process.
int record(const pistaro::sim::SimOptions& options) {
  pistaro::SharedMemoryPlatform& platform = pistaro::native_shared_memory_platform();
  // Attaches only to a block that already exists. The recorder never creates one.
  const std::optional<pistaro::SharedMemoryMapping> block = platform.attach(options.name);
  if (!block) {
    std::cerr << "pistaro-sim: no block " << options.name
              << " to record (start the game, or pistaro-sim, first)\n";
    return 1;
  }
  int frames = 0;
  double last_time = 0.0;
  std::string ended;
  try {
    pistaro::sim::RecordingWriter writer(options.record_path);
    std::cout << "pistaro-sim: recording " << options.name << " into " << options.record_path
              << "; Ctrl+C to stop" << std::endl;
    std::vector<std::byte> snapshot(pistaro::SHARED_MEMORY_SIZE);
    // Starts empty, so the first whole copy is stored even when its sequence number is 0.
    std::optional<std::uint32_t> last;
    const auto start = steady::now();
    auto next_check = start + std::chrono::seconds(1);
    while (!stop_requested) {
      std::uint32_t sequence = 0;
      // Only a whole copy with a sequence number not yet seen is stored. A torn copy is skipped
      // and tried again after the 1 ms sleep.
      const pistaro::SnapshotCopy copied = pistaro::copy_snapshot(
          platform, *block, snapshot.data(), pistaro::SHARED_MEMORY_SIZE, sequence);
      if (copied == pistaro::SnapshotCopy::gone) {
        // The reason is kept and printed only after the block is detached and the file finished.
        ended =
            "o bloco " + options.name + " encolheu ou foi cortado; grava\u00e7\u00e3o encerrada";
        break;
      }
      if (copied == pistaro::SnapshotCopy::whole && sequence != last) {
        last = sequence;
        last_time = seconds_since(start);
        writer.append(last_time, snapshot.data());
        ++frames;
      }
      // Adding one second to next_check, rather than to now, keeps the checks on a fixed
      // one-second beat.
      if (steady::now() >= next_check) {
        next_check += std::chrono::seconds(1);
        // Asked afresh, not about the held view: the name going away means the game has gone.
        if (!platform.exists(options.name, nullptr)) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Runs only when the loop ends without an exception. On an error the block is still detached
    // below, but the file is left unfinished.
    writer.finish();
  } catch (const std::exception& e) {
    platform.detach(*block);
    std::cerr << "pistaro-sim: " << e.what() << '\n';
    return 1;
  }
  platform.detach(*block);
  if (!ended.empty()) std::cerr << "pistaro-sim: " << ended << '\n';
  std::cout << "pistaro-sim: recorded " << frames << " frames (" << last_time << " s) into "
            << options.record_path << std::endl;
  return 0;
}

// Publishes a recording into a block of our own, frame by frame at its recorded times.
int replay(const pistaro::sim::SimOptions& options) {
  try {
    // A damaged recording is refused whole before anything of it is published: its frames are
    // differences, so damage would run on through every frame after it.
    pistaro::sim::verify_recording(options.replay_path);
    pistaro::sim::RecordingReader reader(options.replay_path);
    // Created only after the recording has been verified and opened, so a bad file never leaves a
    // block behind. It throws if the name is already taken.
    pistaro::sim::SimBlock block(options.name);
    std::cout << "pistaro-sim: replaying " << options.replay_path << " into " << options.name
              << " at " << options.replay_speed << "x; Ctrl+C to stop" << std::endl;
    const auto start = steady::now();
    while (!stop_requested) {
      std::optional<pistaro::sim::RecordedFrame> frame = reader.next();
      if (!frame) break;
      // Each frame's deadline is absolute from the start, divided by the speed. A frame at 10 s
      // with --speed 2 goes out at 5 s, and a slow publish does not push back the frames after it.
      std::this_thread::sleep_until(
          start + std::chrono::duration_cast<steady::duration>(
                      std::chrono::duration<double>(frame->time_s / options.replay_speed)));
      pistaro::publish_snapshot(block.data(), frame->record.data());
    }
  } catch (const std::exception& e) {
    std::cerr << "pistaro-sim: " << e.what() << '\n';
    return 1;
  }
  return 0;
}

}  // namespace

// Parsing comes first, so a bad command line exits before any handler is installed. The handlers
// only set the flag, so the loops end normally and SimBlock's destructor still runs.
int main(int argc, char** argv) {
  const pistaro::sim::SimOptions options = parse(argc, argv);
  std::signal(SIGINT, request_stop);
  std::signal(SIGTERM, request_stop);
  if (!options.record_path.empty()) return record(options);
  if (!options.replay_path.empty()) return replay(options);
  try {
    pistaro::sim::SimBlock block(options.name);
    pistaro::sim::SimCar car(options);
    std::cout << "pistaro-sim: publishing " << options.name << " (" << options.track << ", "
              << options.car << ", " << options.length_m << " m, " << options.lap_time_s
              << " s a lap); Ctrl+C to stop" << std::endl;

    using clock = std::chrono::steady_clock;
    // 16667 µs is about 1/60 s. The model always advances by DT_S, whatever the wall clock did.
    constexpr auto PERIOD = std::chrono::microseconds(16667);
    constexpr double DT_S = 1.0 / 60.0;
    auto next = clock::now();
    // One record is published before the first wait, so the block holds a whole record from the
    // start.
    car.publish(block.data());
    double published_s = 0.0;
    while (!stop_requested && !car.finished()) {
      next += PERIOD;
      std::this_thread::sleep_until(next);
      // If the loop falls more than 250 ms behind, the schedule is reset to now instead of
      // publishing a burst of catch-up frames.
      if (clock::now() - next > std::chrono::milliseconds(250)) next = clock::now();  // stalled
      // A negative stall_after_s turns stalling off. Once stalled, the car neither advances nor
      // publishes, so the block keeps its last record. finished() can then never become true, and
      // only a signal ends the loop.
      if (options.stall_after_s >= 0.0 && published_s >= options.stall_after_s) continue;
      car.advance(DT_S);
      car.publish(block.data());
      published_s += DT_S;
    }
  } catch (const std::exception& e) {
    std::cerr << "pistaro-sim: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
