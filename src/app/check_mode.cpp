#include "app/check_mode.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "core/util/text.h"

namespace pistaro {
namespace {

// Fixed-point text with the given digits after the point, as a Python format would write it.
std::string fixed(double value, int digits) {
  if (std::isnan(value)) return "nan";
  char buffer[64];
  const int n = std::snprintf(buffer, sizeof buffer, "%.*f", digits, value);
  if (n < 0) return "nan";
  if (static_cast<std::size_t>(n) >= sizeof buffer) {
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), "%.*f", digits, value);
    big.resize(static_cast<std::size_t>(n));
    return big;
  }
  return std::string(buffer, static_cast<std::size_t>(n));
}

// Names come from the game's block, which anyone can write: never let them steer the terminal.
std::string or_dash(const std::string& text) {
  return text.empty() ? "—" : replace_control_characters(text);
}

}  // namespace

int run_check_mode(AMS2SharedMemoryReader& reader, std::ostream& out) {
  if (!reader.connect()) {
    out << "Shared Memory não encontrada.\n"
           "1) Abra o Automobilista 2\n"
           "2) Options > System > Shared Memory = Project CARS 2\n"
           "3) Entre em qualquer sessão e rode --check de novo\n";
    return 1;
  }
  const TelemetryFrame frame = reader.read();
  const auto version = reader.peek_version();
  out << "Conectado · mmap size=" << SHARED_MEMORY_SIZE << " bytes\n";
  // The block can only vanish between connect() and here; say so instead of inventing a number.
  out << "Versão shared memory: " << (version ? std::to_string(*version) : "indisponível") << '\n';
  out << "Game state: " << frame.game_state << '\n';
  out << "Pista: " << or_dash(frame.track) << '\n';
  out << "Carro: " << or_dash(frame.car) << '\n';
  out << "Velocidade: " << fixed(frame.speed_kmh, 1) << " km/h\n";
  out << "Throttle=" << fixed(frame.throttle, 2) << "  Brake=" << fixed(frame.brake, 2) << '\n';
  reader.close();
  return 0;
}

}  // namespace pistaro
