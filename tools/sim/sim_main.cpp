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
#include <string>
#include <string_view>
#include <thread>

#include "sim_block.h"
#include "sim_model.h"

namespace {

volatile std::sig_atomic_t stop_requested = 0;

void request_stop(int) { stop_requested = 1; }

constexpr const char* USAGE =
    "usage: pistaro-sim [--name NAME] [--track TEXT] [--car TEXT] [--length M] [--lap-time S]\n"
    "                   [--laps N] [--invalid-lap N] [--menu-seconds S] [--version V]\n"
    "Publishes synthetic Automobilista 2 telemetry into the shared-memory block NAME\n"
    "(default $pcars2$) at 60 Hz until interrupted or N laps (0 = endless) are done.\n";

[[noreturn]] void fail(const std::string& message) {
  std::cerr << USAGE << "pistaro-sim: " << message << '\n';
  std::exit(2);
}

// A finite number of at least `low`; with `whole`, a whole number no greater than `high` (counts
// are converted to integers, which must not overflow).
double to_number(std::string_view option, const std::string& text, double low, bool whole = false,
                 double high = std::numeric_limits<int>::max()) {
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

pistaro::sim::SimOptions parse(int argc, char** argv) {
  pistaro::sim::SimOptions o;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::cout << USAGE;
      std::exit(0);
    }
    std::string value;
    if (const auto eq = arg.find('='); eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      fail("missing value for " + arg);
    }
    if (arg == "--name") {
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
    } else if (arg == "--version") {
      o.version = static_cast<std::uint32_t>(
          to_number(arg, value, 0.0, true, std::numeric_limits<std::uint32_t>::max()));
    } else {
      fail("unknown option " + arg);
    }
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const pistaro::sim::SimOptions options = parse(argc, argv);
  std::signal(SIGINT, request_stop);
  std::signal(SIGTERM, request_stop);
  try {
    pistaro::sim::SimBlock block(options.name);
    pistaro::sim::SimCar car(options);
    std::cout << "pistaro-sim: publishing " << options.name << " (" << options.track << ", "
              << options.car << ", " << options.length_m << " m, " << options.lap_time_s
              << " s a lap); Ctrl+C to stop" << std::endl;

    using clock = std::chrono::steady_clock;
    constexpr auto PERIOD = std::chrono::microseconds(16667);
    constexpr double DT_S = 1.0 / 60.0;
    auto next = clock::now();
    car.publish(block.data());
    while (!stop_requested && !car.finished()) {
      next += PERIOD;
      std::this_thread::sleep_until(next);
      if (clock::now() - next > std::chrono::milliseconds(250)) next = clock::now();  // stalled
      car.advance(DT_S);
      car.publish(block.data());
    }
  } catch (const std::exception& e) {
    std::cerr << "pistaro-sim: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
