/*
 * Imports one lap file into the application's library from the command line. It reads the file,
 * checks that a track and a car are known from the request or the file, prepares the lap folders,
 * then saves the lap and offers it to the reference shelf. Each failure writes one line on err and
 * gives 1; the summary and the reference outcome go to out.
 */
#include "app/import_mode.h"

#include <exception>

#include "core/formats/import_error.h"
#include "core/formats/lap_import.h"
#include "core/library/reference_shelf.h"
#include "core/library/storage.h"
#include "core/settings/app_folders.h"
#include "core/settings/app_layout.h"

namespace pistaro {
namespace {

std::string utf8_name(const std::filesystem::path& path) {
  // u8string keeps the name as UTF-8 whatever the platform's narrow encoding is, so the stored
  // name stays readable.
  const std::u8string text = path.filename().u8string();
  return std::string(text.begin(), text.end());
}

const char* reference_text(ShelfWrite write) {
  switch (write) {
    case ShelfWrite::written:
      return "Agora é a referência de sua pista e carro.";
    case ShelfWrite::kept_faster:
      return "A referência de sua pista e carro continua a volta mais rápida já guardada.";
    case ShelfWrite::held_by_other_pair:
      return "A referência não foi trocada: o arquivo dela guarda outra pista e carro.";
  }
  // Reached only for a value outside the three cases above.
  return "";
}

}  // namespace

int run_import_mode(const ImportRequest& request, const std::filesystem::path& app_root,
                    std::ostream& out, std::ostream& err) {
  ImportedLap imported;
  try {
    imported = read_lap_file(request.file, ImportOptions{request.lap_number});
  } catch (const ImportError& e) {
    err << "Não foi possível importar: " << e.what() << "\n";
    return 1;
  }
  // Either side may supply each value; e.g. no --track and no track in the file, but a car in the
  // file, gives no_track alone, and the message names only the track.
  const bool no_track = request.track.empty() && imported.lap.track.empty();
  const bool no_car = request.car.empty() && imported.lap.car.empty();
  if (no_track || no_car) {
    err << "O arquivo não diz "
        << (no_track && no_car ? "a pista nem o carro"
            : no_track         ? "a pista"
                               : "o carro")
        << " da volta: passe --track PISTA e --car CARRO.\n";
    return 1;
  }
  if (const std::optional<std::string> problem = prepare_lap_folders(app_root)) {
    err << *problem << "\n";
    return 1;
  }
  const AppLayout layout = AppLayout::of_app(app_root);
  try {
    TelemetryStore store(layout.library());
    ReferenceShelf shelf(layout.references());
    const ImportResult result =
        save_imported_lap(store, &shelf, std::move(imported),
                          ImportTarget{request.track, request.car, utf8_name(request.file)});
    out << "Volta importada: " << result.summary.id << "\n"
        << result.summary.label << "\n"
        << result.summary.track << " \u00b7 " << result.summary.car << " \u00b7 "
        << _format_time(result.summary.lap_time_s) << "\n";
    // The reference outcome and its error are reported apart; a reference that could not be
    // written still ends with 0, with only a warning.
    if (result.reference) out << reference_text(*result.reference) << "\n";
    if (!result.reference_error.empty()) {
      out << "Aviso: a referência não pôde ser gravada: " << result.reference_error << "\n";
    }
  } catch (const std::exception& e) {
    err << "Não foi possível importar: " << e.what() << "\n";
    return 1;
  }
  out.flush();
  return 0;
}

}  // namespace pistaro
