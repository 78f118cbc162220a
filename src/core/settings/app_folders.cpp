#include "core/settings/app_folders.h"

#include "core/settings/app_layout.h"

#include <fstream>
#include <random>
#include <system_error>
#include <vector>

namespace pistaro {
namespace {

namespace fs = std::filesystem;

// UTF-8 on every platform: a narrow string() can throw on Windows for names outside the code page.
std::string shown(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// A folder exists (or is made) and takes a new file: a read-only folder, or one under Program
// Files, can exist and still refuse every lap written into it.
bool usable(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder, ec)) return false;
  const fs::path probe = folder / (".pistaro-write-test-" + std::to_string(std::random_device{}()));
  bool written = false;
  {
    std::ofstream out(probe, std::ios::binary | std::ios::trunc);
    written = out && (out << "ok") && out.flush();
  }
  fs::remove(probe, ec);
  return written;
}

}  // namespace

std::optional<std::string> prepare_lap_folder(const fs::path& folder) {
  if (usable(folder)) return std::nullopt;
  return "Não foi possível criar ou gravar a pasta de voltas " + shown(folder) +
         ": mova o Pistaro para uma pasta em que seu usuário possa gravar (por exemplo, "
         "Documentos) e abra de novo.";
}

std::optional<std::string> prepare_lap_folders(const fs::path& app_root) {
  const AppLayout layout = AppLayout::of_app(app_root);
  for (const fs::path& folder : {layout.references(), layout.library_laps(), layout.outbox()}) {
    if (auto problem = prepare_lap_folder(folder)) return problem;
  }
  return std::nullopt;
}

std::unique_ptr<FileLock> lock_overlay_folder(const fs::path& app_root) {
  return FileLock::try_lock(AppLayout::of_app(app_root).overlay_lock());
}

std::string overlay_already_open_text(const fs::path& app_root) {
  return "O Pistaro j\u00e1 est\u00e1 aberto com a pasta " + shown(app_root) +
         ": use a janela que j\u00e1 est\u00e1 aberta, ou feche-a antes de abrir outra.";
}

}  // namespace pistaro
