#include "app/startup.h"

#include <exception>
#include <memory>
#include <optional>
#include <variant>

#include "app/command_line.h"
#include "app/import_mode.h"
#include "app/motec_mode.h"
#include "core/league/http_url.h"
#include "core/settings/app_folders.h"
#include "core/settings/app_layout.h"
#include "core/settings/pilot_settings.h"

namespace pistaro {
namespace {

// A start-up failure of the overlay mode: its line on `stream`, and the same text on screen for a
// player who started the program from the desktop and has no console to read.
int fail_at_start(std::ostream& stream, const StartupDeps& deps, const std::string& text,
                  int status) {
  stream << text << "\n";
  stream.flush();
  if (deps.show_failure) deps.show_failure(text);
  return status;
}

int run_overlay_mode(const CommandLine& line, const std::filesystem::path& pilot_file,
                     const StartupDeps& deps, std::ostream& out, std::ostream& err) {
  std::string pilot;
  if (!line.pilot.empty()) {  // blanks only are not empty here, and fail validation below
    // Checked as given: normalising first would drop bytes that are not UTF-8.
    pilot = normalize_pilot_name(line.pilot);
    if (!is_valid_pilot_name(line.pilot)) {
      return fail_at_start(
          out, deps, "Nome de piloto inválido. Use 3–32 caracteres: letras, números, _ ou -.", 1);
    }
  }

  // An address no request can be made to would leave every lap waiting for nothing.
  if (!line.site.empty() && !parse_http_url(line.site)) {
    return fail_at_start(err, deps,
                         "Endere\u00e7o de site inv\u00e1lido: " + line.site +
                             ". Use o endere\u00e7o http:// ou https:// da liga.",
                         2);
  }

  // Without a display the overlay cannot start: end before asking for a pilot that would never
  // drive with it.
  if (deps.overlay_unavailable) {
    if (const std::optional<std::string> why = deps.overlay_unavailable()) {
      return fail_at_start(err, deps, *why, 1);
    }
  }
  // Laps are written to laps/ and data/laps/; a program that could store none must not start.
  if (const std::optional<std::string> problem = prepare_lap_folders(deps.app_root())) {
    return fail_at_start(err, deps, *problem, 1);
  }

  // One overlay per application folder, held until this one closes; checked before the prompt,
  // so that nobody types a name for a program that will not start.
  std::unique_ptr<FileLock> instance;
  try {
    instance = lock_overlay_folder(deps.app_root());
  } catch (const std::exception& e) {
    err << "N\u00e3o foi poss\u00edvel abrir o Pistaro: " << e.what() << "\n";
    err.flush();
    return 1;
  }
  if (!instance) {
    err << overlay_already_open_text(deps.app_root()) << "\n";
    err.flush();
    return 1;
  }

  const std::string saved = load_saved_pilot(pilot_file).value_or("");
  // The league joined once stays chosen: the saved site unless --site names another.
  std::string site_url = choose_site_url(line.site, load_saved_site(pilot_file).value_or(""));
  // The braking sound stays as the pilot left it unless the dialog changes it.
  bool brake_cue = load_saved_brake_cue(pilot_file);
  if (pilot.empty()) {
    PilotChoice choice = deps.ask_pilot_name(saved, site_url, brake_cue);
    pilot = std::move(choice.name);
    site_url = league_site_or_none(choice.site_url);
    brake_cue = choice.brake_cue;
    if (pilot.empty()) {
      out << "Nenhum piloto informado. Encerrando.\n";
      out.flush();
      return 1;
    }
  }

  // The saved pilot and site seed the next start; this run's laps do not need them, so a failed
  // save is reported and the overlay starts all the same.
  try {
    save_pilot(pilot_file, pilot, site_url, brake_cue);
  } catch (const std::exception& e) {
    const std::u8string path = pilot_file.u8string();  // UTF-8 on every platform
    err << "Aviso: não foi possível salvar o piloto em "
        << std::string_view(reinterpret_cast<const char*>(path.data()), path.size()) << ": "
        << e.what() << "\n";
    err.flush();
  }

  out << "Piloto: " << pilot << "\n";
  if (site_url.empty()) {
    // No page to open: an address that no site answers would only show the browser's error.
    out << NO_SITE_LINE << "\n";
    out.flush();
  } else {
    const std::string profile_url = pilot_profile_url(site_url, pilot);
    out << "Relatórios: " << profile_url << "\n";
    out.flush();
    if (!line.no_browser) deps.open_browser(profile_url);
  }

  RunOverlayOptions options;
  options.demo = line.demo;
  options.pilot_name = pilot;
  options.site_url = site_url;
  options.brake_cue = brake_cue;
  options.open_url = [open = deps.open_browser](const std::string& url) {
    if (open) open(url);
  };
  return deps.run_overlay(options);
}

}  // namespace

std::filesystem::path pilot_file_path(const std::filesystem::path& app_root) {
  return AppLayout::of_app(app_root).pilot_file();
}

int pistaro_main(const std::vector<std::string>& args, const StartupDeps& deps, std::ostream& out,
                 std::ostream& err) {
  auto parsed = parse_command_line(args, out, err);
  if (const int* status = std::get_if<int>(&parsed)) return *status;
  const CommandLine& line = std::get<CommandLine>(parsed);

  const std::filesystem::path pilot_file = pilot_file_path(deps.app_root());

  if (line.check) return deps.run_check(out);
  if (line.import_file) {
    return run_import_mode(
        {std::filesystem::path(std::u8string(line.import_file->begin(), line.import_file->end())),
         line.track, line.car, line.lap_number},
        deps.app_root(), out, err);
  }
  if (line.export_motec) {
    return run_export_motec(AppLayout::of_app(deps.app_root()).library(), *line.export_motec,
                            line.out_dir, out, err);
  }
  if (line.web) {
    // A whole number beyond any port cannot be bound; the panel ends the same way then.
    const std::optional<int> port = whole_number_as_int(line.port);
    if (!port) {
      err << "Não foi possível abrir o painel web na porta " << line.port << ".\n";
      err.flush();
      return 1;
    }
    // The address is announced only once it is really there to be opened.
    return deps.run_web(line.host, *port, [&] {
      out << "Pistaro web em http://" << line.host << ":" << line.port << "\n";
      out.flush();
    });
  }
  return run_overlay_mode(line, pilot_file, deps, out, err);
}

}  // namespace pistaro
