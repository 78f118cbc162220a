#include "app/motec_mode.h"

#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "core/formats/motec_library_export.h"
#include "core/util/atomic_file.h"
#include "core/util/text.h"

namespace pistaro {
namespace {

namespace fs = std::filesystem;

// Outside text shown back to the user can neither break the line nor drive the terminal.
std::string shown(const std::string& text) {
  return replace_control_characters(drop_invalid_utf8(text));
}

// The argument is UTF-8; built from UTF-8 so that Windows does not read it in its code page.
fs::path utf8_path(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

int failed(std::ostream& err, const std::string& line) {
  err << line << "\n";
  err.flush();
  return 1;
}

}  // namespace

int run_export_motec(const fs::path& library_root, const std::string& lap_id,
                     const std::string& out_dir, std::ostream& out, std::ostream& err) {
  const std::string not_found = "Volta não encontrada: " + shown(lap_id) + ".";
  // An unknown id never reaches a path; an absent library is not created by an export.
  std::error_code ec;
  if (!TelemetryStore::is_valid_lap_id(lap_id) || !fs::is_directory(library_root, ec))
    return failed(err, not_found);
  const fs::path dir = out_dir.empty() ? fs::path(".") : utf8_path(out_dir);
  if (!fs::is_directory(dir, ec))
    return failed(err, "A pasta de destino não existe: " + shown(out_dir) + ".");

  std::optional<MotecLapExport> exported;
  try {
    const TelemetryStore store(library_root);
    exported = motec_export_of_library_lap(store, lap_id);
  } catch (const std::exception& e) {
    return failed(err, "Não foi possível exportar a volta " + shown(lap_id) + ": " + e.what());
  }
  if (!exported) return failed(err, not_found);

  const std::string shown_dir = out_dir.empty() ? "." : shown(out_dir);
  for (const auto& [name, bytes] : {std::pair{&exported->ld_name, &exported->files.ld},
                                    std::pair{&exported->ldx_name, &exported->files.ldx}}) {
    try {
      write_file_atomic(dir / *name, *bytes);
    } catch (const std::exception& e) {
      return failed(err, "Não foi possível gravar " + *name + " em " + shown_dir + ": " + e.what());
    }
  }
  const std::string prefix = shown_dir.ends_with('/') ? shown_dir : shown_dir + "/";
  out << "Volta exportada para o MoTeC i2: " << prefix << exported->ld_name << " e " << prefix
      << exported->ldx_name << "\n";
  out.flush();
  return 0;
}

}  // namespace pistaro
