// pistaro-bridge: runs inside the game's Wine prefix (Proton) and mirrors the game's shared-memory
// block, a named mapping that only programs of that prefix can open, into /dev/shm where the Linux
// pistaro reads it. Copies whole updates only, never writes to the game's block, and removes the
// mirror when the game closes its block.
#include "core/util/windows_api.h"
// windows.h first: timeapi.h needs its types.
#include <timeapi.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "bridge_mirror.h"
#include "bridge_options.h"
#include "core/telemetry/block_snapshot.h"
#include "core/telemetry/poll_pacer.h"
#include "core/telemetry/shared_memory_layout.h"

namespace {

using pistaro::bridge::GameView;
using pistaro::bridge::is_valid_block_name;
using pistaro::bridge::MirrorFile;
using pistaro::bridge::option_value;
using pistaro::bridge::refuse_command_line;

constexpr const char* USAGE =
    "uso: pistaro-bridge [--name NOME] [--until-game-closes] [--stop]\n"
    "Espelha a Shared Memory do Automobilista 2 (NOME, padrão $pcars2$) deste prefixo Wine em\n"
    "/dev/shm/NOME, onde o pistaro do Linux a lê. --until-game-closes termina quando o jogo\n"
    "fecha a Shared Memory; --stop encerra o pistaro-bridge que espelha NOME neste prefixo.\n";

std::atomic<bool> stop_requested{false};

BOOL WINAPI on_console_event(DWORD) {
  stop_requested = true;
  return TRUE;
}

// One line per state change, flushed at once: the launcher's log shows where the bridge stands.
void say(const std::string& line) {
  std::fputs(("pistaro-bridge: " + line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Waits, ending at once when `--stop` sets the event; a Ctrl+C is seen when the wait ends.
void sleep_unless_stopped(HANDLE stop_event, DWORD total_ms) {
  if (::WaitForSingleObject(stop_event, total_ms) == WAIT_OBJECT_0) stop_requested = true;
}

enum class Outcome { game_gone, stopped };

double now_ms() {
  static const double ticks_per_ms = [] {
    LARGE_INTEGER f{};
    ::QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart) / 1000.0;
  }();
  LARGE_INTEGER t{};
  ::QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) / ticks_per_ms;
}

// Copies every new whole update of the game's block into the mirror until the block goes away
// or a stop is requested. The block's existence is tested once a second by letting go of it and
// opening it again: a view of our own would keep it alive after the game has closed it.
Outcome mirror_while_present(const std::string& name, std::optional<GameView> game,
                             MirrorFile& mirror, HANDLE stop_event) {
  std::vector<std::byte> snapshot(pistaro::SHARED_MEMORY_SIZE);
  std::optional<std::uint32_t> published;
  pistaro::PollPacer pacer;
  double next_check = now_ms() + 1000.0;
  while (!stop_requested) {
    const std::uint32_t sequence = pistaro::load_sequence(game->data());
    if (sequence != published) {
      // An odd counter (the game is writing) is tried again at the next poll.
      if (pistaro::copy_consistent_snapshot(game->data(), snapshot.data())) {
        pistaro::publish_snapshot(mirror.data(), snapshot.data());
        pacer.saw_update(now_ms());
        published = sequence;
      }
    }
    const double now = now_ms();
    if (now >= next_check) {
      next_check = now + 1000.0;
      if (::WaitForSingleObject(stop_event, 0) == WAIT_OBJECT_0) return Outcome::stopped;
      game.reset();
      std::optional<GameView> again = GameView::open(name);
      if (!again) return Outcome::game_gone;
      game.emplace(std::move(*again));
    }
    ::Sleep(pacer.sleep_ms(now));
  }
  return Outcome::stopped;
}

}  // namespace

int main(int argc, char** argv) {
  std::string name = pistaro::SHARED_MEMORY_NAME;
  bool stop_other = false;
  bool until_game_closes = false;
  std::optional<std::string> value;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(USAGE, stdout);
      return 0;
    }
    if (arg == "--stop") {
      stop_other = true;
    } else if (arg == "--until-game-closes") {
      until_game_closes = true;
    } else if (arg == "--name" && (value = option_value(argc, argv, i))) {
      name = *value;
      if (!is_valid_block_name(name)) {
        return refuse_command_line(USAGE, "pistaro-bridge", "nome inválido", name);
      }
    } else {
      return refuse_command_line(USAGE, "pistaro-bridge", "opção desconhecida", arg);
    }
  }

  // One bridge per block and prefix; a second one, or `--stop`, signals it through this event.
  const std::wstring event_name = pistaro::bridge::widen("pistaro-bridge-stop-" + name);
  HANDLE stop_event = ::CreateEventW(nullptr, TRUE, FALSE, event_name.c_str());
  if (stop_event == nullptr) {
    say("não foi possível criar o evento de parada (erro " + std::to_string(::GetLastError()) +
        ")");
    return 1;
  }
  const bool another_running = ::GetLastError() == ERROR_ALREADY_EXISTS;
  if (stop_other) {
    if (!another_running) {
      say("nenhum pistaro-bridge espelha " + name + " neste prefixo");
      return 1;
    }
    ::SetEvent(stop_event);
    say("pedido de parada enviado");
    return 0;
  }
  if (another_running) {
    say("outro pistaro-bridge já espelha " + name + " neste prefixo");
    return 1;
  }
  ::SetConsoleCtrlHandler(on_console_event, TRUE);
  ::timeBeginPeriod(1);  // Sleep(1) sleeps about a millisecond, not a scheduler tick

  const std::string linux_path = "/dev/shm/" + name;
  bool said_waiting = false;
  while (!stop_requested) {
    std::optional<GameView> game = GameView::open(name);
    if (!game) {
      if (!said_waiting) {
        say("aguardando o jogo (Shared Memory " + name +
            " ausente; no jogo: Options > System > Shared Memory = Project CARS 2)");
        said_waiting = true;
      }
      sleep_unless_stopped(stop_event, 1000);
      continue;
    }
    unsigned long error = 0;
    std::optional<MirrorFile> mirror =
        MirrorFile::create(pistaro::bridge::mirror_path(name), &error);
    if (!mirror) {
      say("não foi possível criar " + linux_path + " (erro " + std::to_string(error) +
          "); nova tentativa em 1 s");
      said_waiting = false;
      sleep_unless_stopped(stop_event, 1000);
      continue;
    }
    say("jogo encontrado; espelhando " + name + " em " + linux_path);
    const Outcome outcome = mirror_while_present(name, std::move(game), *mirror, stop_event);
    mirror.reset();  // removes /dev/shm/<name>
    if (outcome == Outcome::stopped) break;
    say("o jogo fechou a Shared Memory; espelho removido");
    // Launched with the game: a process left in its prefix would keep its Wine server up.
    if (until_game_closes) break;
    said_waiting = false;
  }
  ::timeEndPeriod(1);
  say("encerrado");
  ::CloseHandle(stop_event);
  return 0;
}
