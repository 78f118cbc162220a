#include "app/check_mode.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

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

void print_not_found(std::ostream& out, GameHost host) {
  out << "Shared Memory não encontrada.\n"
         "1) Abra o Automobilista 2\n"
         "2) Options > System > Shared Memory = Project CARS 2\n";
  if (host == GameHost::PROTON) {
    // Under Proton the block stays inside the game's prefix unless the launcher's bridge runs.
    out << "3) Na Steam: Automobilista 2 > Propriedades > Opções de inicialização = "
        << PROTON_LAUNCH_OPTION << "\n"
        << "4) Entre em qualquer sessão e rode --check de novo\n";
    return;
  }
  out << "3) Entre em qualquer sessão e rode --check de novo\n";
}

void print_stale(std::ostream& out, GameHost host) {
  out << "Shared Memory encontrada, mas parada: ninguém a atualiza há "
      << fixed(AMS2SharedMemoryReader::STALE_AFTER_S, 0)
      << " s.\n"
         "O Automobilista 2 fechou ou travou e deixou o bloco para trás.\n"
         "1) Abra o Automobilista 2 e entre em qualquer sessão\n";
  if (host == GameHost::PROTON) {
    out << "2) Sem o jogo aberto, um espelho de uma ponte encerrada à força: remova /dev/shm/"
        << SHARED_MEMORY_NAME << "\n"
        << "3) Rode --check de novo\n";
    return;
  }
  out << "2) Rode --check de novo\n";
}

}  // namespace

void sleep_for_seconds(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

int run_check_mode(AMS2SharedMemoryReader& reader, std::ostream& out, GameHost host,
                   const CheckSleep& sleep) {
  if (!reader.connect()) {
    print_not_found(out, host);
    return 1;
  }
  // A live game moves the counter many times a second. The overlay's rule decides: a counter
  // that stands still for STALE_AFTER_S is no game, whatever the block holds.
  TelemetryFrame frame = reader.read();
  const std::int64_t first = frame.sequence;
  const int most_polls =
      2 * static_cast<int>(std::ceil(AMS2SharedMemoryReader::STALE_AFTER_S / CHECK_POLL_S));
  bool moved = false;
  for (int poll = 0; frame.connected && poll < most_polls; ++poll) {
    sleep(CHECK_POLL_S);
    frame = reader.read();
    if (frame.connected && frame.sequence != first) {
      moved = true;
      break;
    }
  }
  if (!moved) {
    // Still attached: the block is there but nobody writes it. Otherwise it went away meanwhile.
    const bool attached = reader.connected();
    reader.close();
    if (!attached) {
      print_not_found(out, host);
      return 1;
    }
    print_stale(out, host);
    return 3;
  }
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
