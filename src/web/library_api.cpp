/*
 * Serves the lap library's JSON API: laps, pilots, exports, imports, uploads, the theoretical best
 * and the league. Each operation runs inside answer(), which turns an ApiError into its status and
 * message and any other std::exception into 500. Store operations also go through guarded(), which
 * holds mutex_. While mutex_ is held, listed() takes listing_mutex_ second. The theoretical best,
 * league fetches and import parsing do their slow work without mutex_ and take it only briefly.
 * install_routes maps each HTTP route to one method, and send() turns the ApiReply into a
 * response.
 */
#include "web/library_api.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "core/analysis/corners.h"
#include "core/analysis/lap_compare.h"
#include "core/analysis/lap_document.h"
#include "core/analysis/lap_export.h"
#include "core/analysis/theoretical_best.h"
#include "core/formats/import_error.h"
#include "core/formats/lap_import.h"
#include "core/formats/motec_library_export.h"
#include "core/json/json_reader.h"
#include "core/json/json_writer.h"
#include "core/league/league_client.h"
#include "core/settings/app_layout.h"
#include "core/settings/pilot_settings.h"
#include "core/telemetry/demo.h"
#include "core/util/atomic_file.h"
#include "net/router.h"
#include "web/api_json.h"

namespace pistaro::web {

namespace {

// A request that the API refuses, with its status and message.
struct ApiError {
  // The HTTP status sent back, such as 400, 404, 409, 413, 422 or 502.
  int status;
  std::string message;
};

// Checked before any path is built from the id, so a refused id never reaches the store.
void require_lap_id(std::string_view lap_id) {
  if (!TelemetryStore::is_valid_lap_id(lap_id)) {
    throw ApiError{400, "Identificador de volta inválido."};
  }
}

ApiError lap_not_found() { return {404, "Volta não encontrada."}; }
ApiError pilot_not_found() { return {404, "Piloto não encontrado."}; }

// The request body as a JSON object; an empty body is an empty object.
rapidjson::Document parse_body(std::string_view body) {
  rapidjson::Document doc;
  // A body of only whitespace counts as {}, so a required member is then reported as missing
  // rather than as bad JSON.
  if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    doc.SetObject();
    return doc;
  }
  try {
    doc = json::parse(body);
  } catch (const std::exception& e) {
    throw ApiError{400, std::string("JSON inválido no corpo da requisição: ") + e.what()};
  }
  if (!doc.IsObject()) throw ApiError{400, "O corpo da requisição deve ser um objeto JSON."};
  return doc;
}

// A text member: absent or null gives absent; any other non-text is refused.
std::optional<std::string> text_member(const rapidjson::Value& object, std::string_view key) {
  // For example, {"name":5} is refused with 400, while {"name":null} or no "name" member gives
  // absent. GetStringLength keeps any embedded NUL characters.
  const rapidjson::Value* value = json::find_member(object, key);
  if (value == nullptr || value->IsNull()) return std::nullopt;
  if (!value->IsString()) {
    throw ApiError{400, "O campo \"" + std::string(key) + "\" deve ser um texto."};
  }
  return std::string(value->GetString(), value->GetStringLength());
}

ApiReply ok(std::string body, int status = 200) { return {status, std::move(body)}; }

// Runs an operation, turning its refusals and failures into replies.
template <typename F>
ApiReply answer(F&& operation) {
  try {
    return operation();
  } catch (const ApiError& e) {
    return {e.status, error_json(e.message)};
  } catch (const std::exception& e) {
    return {500, error_json(std::string("Erro na biblioteca de voltas: ") + e.what())};
  }
}

// Seconds each wait for the league site may take; the page shows it is waiting meanwhile.
constexpr double LEAGUE_TIMEOUT_S = 15.0;

// The league site saved beside the library, where the overlay's start-up keeps it.
std::string saved_league_site(const std::filesystem::path& library_root) {
  // An absent saved site and an empty one are treated the same and give 409 with instructions.
  const std::string site =
      load_saved_site(AppLayout::of_library(library_root).pilot_file()).value_or("");
  if (site.empty()) {
    throw ApiError{409,
                   "Nenhum site de liga escolhido: as voltas ficam s\u00f3 na biblioteca. Para "
                   "entrar numa liga, abra o Pistaro com --site e o endere\u00e7o que a liga lhe "
                   "passou (ou preencha \u201cSite da liga\u201d no di\u00e1logo do piloto)."};
  }
  return site;
}

std::string deleted_json() { return "{\"deleted\":true}"; }

// The file sent to import, read; its refusal is the user's to read.
ImportedLap imported_from(std::string_view bytes, const std::optional<std::string>& lap) {
  ImportOptions options;
  if (lap && !lap->empty()) {
    int number = 0;
    const auto [end, ec] = std::from_chars(lap->data(), lap->data() + lap->size(), number);
    if (ec != std::errc() || end != lap->data() + lap->size()) {
      throw ApiError{400, "Número de volta inválido: " + *lap + "."};
    }
    options.lap_number = number;
  }
  if (bytes.size() > MAX_IMPORT_BYTES) throw ApiError{413, "Arquivo grande demais."};
  try {
    return read_imported_lap(bytes, options);
  } catch (const ImportError& e) {
    throw ApiError{400, e.what()};
  }
}

}  // namespace

// Takes the reference folder from the library's layout.
LibraryApi::LibraryApi(std::filesystem::path root)
    : LibraryApi(root, AppLayout::of_library(root).references()) {}

// Members start in their header declaration order, and store_ comes before the members that use
// it. root has been moved into store_ by then, so those members read store_.root() or
// store_.laps_dir() instead.
LibraryApi::LibraryApi(std::filesystem::path root, std::filesystem::path reference_dir)
    : store_(std::move(root)),
      outbox_dir_(AppLayout::of_library(store_.root()).outbox()),
      lap_list_(store_.laps_dir()),
      shelf_(std::move(reference_dir)),
      references_(shelf_) {}

// The lock is taken inside answer(), so it is released before an error reply is built.
template <typename F>
ApiReply LibraryApi::guarded(F&& operation) {
  return answer([&] {
    std::lock_guard lock(mutex_);
    return operation();
  });
}

ApiReply LibraryApi::list_laps(const LapFilter& filter) {
  // listed() takes listing_mutex_ while mutex_ is held. This is the lock order every path here
  // keeps.
  return guarded([&] {
    const std::vector<LapSummary> laps = listed(filter);
    return ok(laps_json(laps, references_.marks(laps)));
  });
}

ApiReply LibraryApi::get_lap(std::string_view lap_id) {
  return guarded([&] {
    require_lap_id(lap_id);
    std::optional<StoredLap> stored = store_.get_stored_lap(lap_id);
    if (!stored) throw lap_not_found();
    // The corners are the track's: found from this lap together with its track and car's
    // reference, when there is one, so a corner keeps its name from lap to lap.
    const LapTrace trace(stored->lap);
    LapTrace reference;
    // An unreadable reference, or one of another pair, leaves the lap's own corners.
    if (const LapPtr lap = shelf_.load(stored->lap.track, stored->lap.car).lap) {
      reference = LapTrace(*lap);
    }
    // Each corner also says what this lap lost to the reference there, and why.
    return ok(lap_detail_json(stored->summary, stored->lap, lap_corners(trace, &reference),
                              find_incidents(trace)));
  });
}

ApiReply LibraryApi::delete_lap(std::string_view lap_id) {
  return guarded([&] {
    require_lap_id(lap_id);
    // delete_lap returns false for a missing lap, which gives 404.
    if (!store_.delete_lap(lap_id)) throw lap_not_found();
    return ok(deleted_json());
  });
}

ApiReply LibraryApi::assign_lap(std::string_view lap_id, std::string_view body) {
  return guarded([&] {
    require_lap_id(lap_id);
    const rapidjson::Document doc = parse_body(body);
    const std::optional<std::string> pilot_id = text_member(doc, "pilot_id");
    // The member must be present; empty text clears the lap's pilot. A given pilot must exist, and
    // that is checked before the lap is looked up.
    if (!pilot_id) throw ApiError{400, "Informe \"pilot_id\" (vazio para nenhum piloto)."};
    if (!pilot_id->empty() && !store_.get_pilot(*pilot_id)) throw pilot_not_found();
    std::optional<LapSummary> summary = store_.assign_lap_pilot(lap_id, *pilot_id);
    if (!summary) throw lap_not_found();
    return ok(summary_json(*summary));
  });
}

// Each id is checked and loaded, and either lap missing gives 404. Only the tracks must match;
// laps of different cars can still be compared.
ApiReply LibraryApi::compare(std::string_view a_id, std::string_view b_id) {
  return guarded([&] {
    require_lap_id(a_id);
    require_lap_id(b_id);
    std::optional<StoredLap> stored_a = store_.get_stored_lap(a_id);
    std::optional<StoredLap> stored_b = store_.get_stored_lap(b_id);
    if (!stored_a || !stored_b) throw lap_not_found();
    const LapSummary& sa = stored_a->summary;
    const LapSummary& sb = stored_b->summary;
    if (sa.track != sb.track) throw ApiError{400, "Só é possível comparar voltas da mesma pista."};
    // The lap data is moved into shared pointers. sa and sb refer to the summaries, which are left
    // in place.
    auto a = std::make_shared<const LapData>(std::move(stored_a->lap));
    auto b = std::make_shared<const LapData>(std::move(stored_b->lap));
    return ok(comparison_json(sa, sb, compare_laps(a, b), compare_corners(*a, *b)));
  });
}

ApiReply LibraryApi::choose_reference(std::string_view lap_id) {
  return guarded([&] {
    require_lap_id(lap_id);
    const std::optional<LapData> lap = store_.get_lap(lap_id);
    if (!lap) throw lap_not_found();
    const std::string file = references_.choose(*lap);
    return ok(reference_written_json(lap->track, lap->car, file));
  });
}

ApiReply LibraryApi::export_csv(std::string_view lap_id) {
  return guarded([&] {
    require_lap_id(lap_id);
    const std::optional<LapData> lap = store_.get_lap(lap_id);
    if (!lap) throw lap_not_found();
    ApiReply reply = ok(lap_csv_text(*lap));
    reply.content_type = "text/csv; charset=utf-8";
    reply.file_name = lap_export_file_name(lap->track, lap->car, lap->lap_time_s, "csv");
    return reply;
  });
}

ApiReply LibraryApi::export_json(std::string_view lap_id) {
  return guarded([&] {
    require_lap_id(lap_id);
    // Read (and checked to be a lap) first, then served as the very text stored.
    const std::optional<LapSummary> summary = store_.get_lap_summary(lap_id);
    if (!summary) throw lap_not_found();
    ApiReply reply = ok(read_whole_file(store_.laps_dir() / (std::string(lap_id) + ".json")));
    reply.file_name =
        lap_export_file_name(summary->track, summary->car, summary->lap_time_s, "json");
    return reply;
  });
}

ApiReply LibraryApi::export_motec(std::string_view lap_id, bool markers) {
  return guarded([&] {
    require_lap_id(lap_id);
    std::optional<MotecLapExport> exported;
    try {
      // A lap the MoTeC format cannot hold gives 422; no such lap (nullopt) gives 404.
      exported = motec_export_of_library_lap(store_, lap_id);
    } catch (const MotecFormatError& e) {
      throw ApiError{422, e.what()};
    }
    if (!exported) throw lap_not_found();
    ApiReply reply = ok(markers ? std::move(exported->files.ldx) : std::move(exported->files.ld));
    reply.content_type = markers ? "application/xml; charset=utf-8" : "application/octet-stream";
    reply.file_name = markers ? exported->ldx_name : exported->ld_name;
    return reply;
  });
}

// listing_mutex_ lets theoretical_best list without holding mutex_, while still keeping list calls
// one at a time.
std::vector<LapSummary> LibraryApi::listed(const LapFilter& filter) {
  std::lock_guard lock(listing_mutex_);
  return lap_list_.list(filter);
}

std::string LibraryApi::read_document(const std::filesystem::path& path) const {
  // Runs on the theoretical best's worker threads, so a replacement reader must allow calls from
  // several threads at once.
  return document_reader_ ? document_reader_(path) : read_whole_file(path);
}

void LibraryApi::set_document_reader(DocumentReader reader) {
  document_reader_ = std::move(reader);
}

namespace {

// What the listing shows of the laps: a lap file changes only by a new pilot, which the listing
// shows too.
std::string listing_state(const std::vector<LapSummary>& laps) {
  std::string state;
  for (const LapSummary& s : laps) {
    state += s.id;
    state += '\x1f';
    state += s.pilot_id;
    for (double v : {s.lap_time_s, s.created_at, static_cast<double>(s.sample_count)}) {
      state += '\x1f';
      json::append_double(state, v);
    }
    state += '\x1e';
  }
  return state;
}

// Threads that read lap documents for one theoretical best.
unsigned best_workers() { return std::min(std::max(1u, std::thread::hardware_concurrency()), 4u); }

}  // namespace

// The first answer over a large library reads every lap: that runs without the library's lock,
// so the panel's other requests go on meanwhile, and one lap at a time per worker.
ApiReply LibraryApi::theoretical_best(const std::optional<std::string>& track,
                                      const std::optional<std::string>& car,
                                      const std::optional<std::string>& pilot_id) {
  // Uses answer() rather than guarded(), so mutex_ is taken only around the cache.
  return answer([&]() -> ApiReply {
    if (!track || track->empty() || !car || car->empty()) {
      throw ApiError{400, "Informe \"track\" e \"car\"."};
    }
    // An empty pilot_id counts as no pilot, so "" and a missing one share a cache key.
    const std::optional<std::string> pilot =
        pilot_id && !pilot_id->empty() ? pilot_id : std::nullopt;
    // For example, track "spa", car "gt3" and no pilot give the key "spa\x1fgt3\x1f".
    const std::string key = *track + '\x1f' + *car + '\x1f' + pilot.value_or("");
    std::vector<LapSummary> laps;
    std::string state;
    // Reads state by reference, so it is only valid after state is set and while mutex_ is held.
    const auto kept = [&]() -> std::optional<ApiReply> {
      auto it = best_cache_.find(key);
      if (it != best_cache_.end() && it->second.library_state == state) return it->second.reply;
      return std::nullopt;
    };
    // The first listing of a large library scans every file: only the listing waits for it.
    laps = listed({pilot, track, car});
    state = listing_state(laps);
    {
      std::lock_guard lock(mutex_);
      if (std::optional<ApiReply> reply = kept()) return *reply;
    }
    // One computation at a time, so that their memory stays bounded; a request that waited for
    // the same answer finds it kept.
    std::lock_guard computing(best_mutex_);
    {
      std::lock_guard lock(mutex_);
      if (std::optional<ApiReply> reply = kept()) return *reply;
    }
    // A lap that vanished or broke since the listing is left out, not the whole answer.
    std::vector<char> readable(laps.size(), 0);
    // The listed lap times, in listing order, for theoretical_best.
    std::vector<double> listed_s;
    listed_s.reserve(laps.size());
    for (const LapSummary& s : laps) listed_s.push_back(s.lap_time_s);
    // Called from the worker threads. A read or parse failure returns nullptr and leaves
    // readable[i] at 0.
    const auto supply = [&](std::size_t i) -> LapPtr {
      try {
        auto lap = std::make_shared<const LapData>(
            parse_lap_document(read_document(store_.laps_dir() / (laps[i].id + ".json"))));
        readable[i] = 1;
        return lap;
      } catch (const std::exception&) {
        return nullptr;
      }
    };
    std::optional<TheoreticalBest> best =
        pistaro::theoretical_best(supply, listed_s, best_workers());
    // No usable lap for the pair gives 404.
    if (!best) throw ApiError{404, "Nenhuma volta desta pista e carro."};
    // The answer names the laps that could be read, by their place among them.
    std::vector<LapSummary> used;
    // Turns listing indexes into indexes among the readable laps. For example, readable [1,0,1]
    // gives place[0]=0 and place[2]=1, and used holds 2 laps.
    std::vector<std::size_t> place(laps.size(), 0);
    for (std::size_t i = 0; i < laps.size(); ++i) {
      if (!readable[i]) continue;
      place[i] = used.size();
      used.push_back(laps[i]);
    }
    best->fastest_index = place[best->fastest_index];
    for (BestSector& sector : best->sectors) sector.lap_index = place[sector.lap_index];
    ApiReply reply = ok(theoretical_best_json(*track, *car, pilot, used, *best));
    // mutex_ is taken only after the long computation, to store the answer.
    std::lock_guard lock(mutex_);
    // A handful of pairs are studied at a time; a full cache starts again.
    if (best_cache_.size() >= 32) best_cache_.clear();
    // The reply is kept in the cache and also returned to the caller.
    best_cache_.insert_or_assign(key, CachedBest{std::move(state), reply});
    return reply;
  });
}

ApiReply LibraryApi::list_pilots() {
  return guarded([&] { return ok(pilots_json(store_.list_pilots())); });
}

ApiReply LibraryApi::get_pilot(std::string_view pilot_id) {
  return guarded([&] {
    std::optional<Pilot> pilot = store_.get_pilot(pilot_id);
    if (!pilot) throw pilot_not_found();
    return ok(pilot_json(*pilot));
  });
}

ApiReply LibraryApi::create_pilot(std::string_view body) {
  return guarded([&] {
    const rapidjson::Document doc = parse_body(body);
    // An absent or null field becomes empty text.
    const std::string name = text_member(doc, "name").value_or("");
    const std::string steam = text_member(doc, "steam").value_or("");
    const std::string notes = text_member(doc, "notes").value_or("");
    return ok(pilot_json(store_.create_pilot(name, steam, notes)), 201);
  });
}

ApiReply LibraryApi::update_pilot(std::string_view pilot_id, std::string_view body) {
  return guarded([&] {
    const rapidjson::Document doc = parse_body(body);
    PilotChanges changes;
    // An absent or null field is left absent in the changes passed to the store.
    changes.name = text_member(doc, "name");
    changes.steam = text_member(doc, "steam");
    changes.notes = text_member(doc, "notes");
    std::optional<Pilot> pilot = store_.update_pilot(pilot_id, changes);
    if (!pilot) throw pilot_not_found();
    return ok(pilot_json(*pilot));
  });
}

ApiReply LibraryApi::delete_pilot(std::string_view pilot_id) {
  return guarded([&] {
    if (!store_.delete_pilot(pilot_id)) throw pilot_not_found();
    return ok(deleted_json());
  });
}

ApiReply LibraryApi::link_pilot_laps(std::string_view pilot_id) {
  return guarded([&] {
    const std::optional<Pilot> pilot = store_.get_pilot(pilot_id);
    if (!pilot) throw pilot_not_found();
    int linked = 0;
    // listed({}) lists every lap. Laps that already have a pilot are skipped, and only successful
    // assignments are counted.
    for (const LapSummary& lap : listed({})) {
      if (!lap.pilot_id.empty() || !label_names_pilot(lap, pilot->name)) continue;
      if (store_.assign_lap_pilot(lap.id, pilot->id)) ++linked;
    }
    return ok("{\"linked\":" + std::to_string(linked) + "}");
  });
}

ApiReply LibraryApi::import_legacy(std::string_view body) {
  return guarded([&] {
    const rapidjson::Document doc = parse_body(body);
    // An empty pilot_id is allowed; a given one must exist.
    const std::string pilot_id = text_member(doc, "pilot_id").value_or("");
    if (!pilot_id.empty() && !store_.get_pilot(pilot_id)) throw pilot_not_found();
    const int imported = store_.import_legacy_laps(pilot_id);
    return ok("{\"imported\":" + std::to_string(imported) + "}");
  });
}

ApiReply LibraryApi::list_uploads() {
  return guarded([&] { return ok(uploads_json(outbox_files::list_states(outbox_dir_))); });
}

ApiReply LibraryApi::retry_upload(std::string_view lap_id) {
  return guarded([&] {
    require_lap_id(lap_id);
    // A lap waiting or given up is asked again; a library lap the outbox never had (the overlay
    // had no site then, or an older build lost its entry) is queued. A sent lap never is.
    if (!outbox_files::request_retry(outbox_dir_, lap_id) &&
        !(outbox_files::read_state(outbox_dir_, lap_id).state == OutboxState::NONE &&
          queue_library_lap(lap_id))) {
      throw ApiError{404, "Nenhum envio pendente ou com falha para esta volta."};
    }
    // Replies with the lap's state as it stands after the retry or the queueing.
    return ok(uploads_json({{std::string(lap_id), outbox_files::read_state(outbox_dir_, lap_id)}}));
  });
}

// Only called from retry_upload, with mutex_ held. It refuses with 409 demo laps, laps without a
// pilot, and pilot names that is_valid_pilot_name rejects.
bool LibraryApi::queue_library_lap(std::string_view lap_id) {
  std::optional<StoredLap> stored = store_.get_stored_lap(lap_id);
  if (!stored) return false;
  if (stored->lap.track == DEMO_TRACK && stored->lap.car == DEMO_CAR) {
    throw ApiError{409, "Voltas da demonstra\u00e7\u00e3o n\u00e3o v\u00e3o para a liga."};
  }
  // The lap goes under its own pilot's name, never under whoever runs the panel.
  const std::optional<Pilot> pilot =
      stored->summary.pilot_id.empty() ? std::nullopt : store_.get_pilot(stored->summary.pilot_id);
  if (!pilot || !is_valid_pilot_name(pilot->name)) {
    throw ApiError{409,
                   "Esta volta n\u00e3o tem um piloto com nome aceito pela liga (3\u201332 letras, "
                   "n\u00fameros, _ ou -): escolha o piloto da volta antes de envi\u00e1-la."};
  }
  // With no saved site this throws 409 before anything is queued.
  const std::string site = saved_league_site(store_.root());
  UploadJob job{std::make_shared<const LapData>(std::move(stored->lap)), site,
                normalize_pilot_name(pilot->name), std::string(lap_id)};
  return outbox_files::queue_lap(outbox_dir_, job);
}

// The site is asked without the lock: a slow league must not hold the library's other answers.
ApiReply LibraryApi::league_leaderboard(const std::optional<std::string>& track,
                                        const std::optional<std::string>& car) {
  // A missing track or car gives 400, a missing site gives 409, and a LeagueError gives 502.
  return answer([&] {
    if (!track || track->empty() || !car || car->empty()) {
      throw ApiError{400, "Informe \"track\" e \"car\"."};
    }
    const std::string site = saved_league_site(store_.root());
    try {
      return ok(
          league_leaderboard_json(site, fetch_leaderboard(site, *track, *car, LEAGUE_TIMEOUT_S)));
    } catch (const LeagueError& e) {
      throw ApiError{502, e.what()};
    }
  });
}

// id must be a positive integer: "7" as text or 0 is refused with 400, and so is an empty track or
// car.
ApiReply LibraryApi::league_reference(std::string_view body) {
  return answer([&] {
    const rapidjson::Document doc = parse_body(body);
    const rapidjson::Value* id = json::find_member(doc, "id");
    const std::optional<std::string> track = text_member(doc, "track");
    const std::optional<std::string> car = text_member(doc, "car");
    if (id == nullptr || !id->IsInt64() || id->GetInt64() <= 0 || !track || track->empty() ||
        !car || car->empty()) {
      throw ApiError{400, "Informe \"id\" (a volta da liga), \"track\" e \"car\"."};
    }
    const std::string site = saved_league_site(store_.root());
    LapData lap;
    try {
      lap = fetch_league_lap(site, id->GetInt64(), *track, *car, LEAGUE_TIMEOUT_S);
    } catch (const LeagueError& e) {
      throw ApiError{502, e.what()};
    }
    // The league lap is fetched without the lock; mutex_ is held only to write the reference file.
    std::lock_guard lock(mutex_);
    const std::string file = references_.choose(lap);
    return ok(reference_written_json(lap.track, lap.car, file));
  });
}

namespace {

// "no-store" tells the browser not to cache any answer. A file name adds the Content-Disposition
// header that makes the reply a download.
net::HttpResponse send(const ApiReply& reply) {
  net::HttpResponse res;
  res.status = reply.status;
  res.set_header("Cache-Control", "no-store");
  // File names are made of ASCII letters, digits, '-', '_' and '.', so they need no quoting.
  if (!reply.file_name.empty()) {
    res.set_header("Content-Disposition", "attachment; filename=\"" + reply.file_name + "\"");
  }
  res.body = reply.body;
  res.content_type = reply.content_type;
  return res;
}

// A missing parameter gives absent. A present but empty one gives empty text, which the filters
// also treat as no filter.
std::optional<std::string> query(const net::HttpRequest& req, std::string_view key) {
  const std::optional<std::string_view> value = req.param(key);
  if (!value) return std::nullopt;
  return std::string(*value);
}

}  // namespace

ApiReply LibraryApi::import_preview(std::string_view bytes, const ImportQuery& query) {
  // Reading the file touches no store: no lock.
  return answer([&] { return ok(import_preview_json(imported_from(bytes, query.lap))); });
}

// The file is parsed before the lock is taken, so a large import does not hold up other requests;
// a refusal is returned right away.
ApiReply LibraryApi::import_lap(std::string_view bytes, const ImportQuery& query) {
  ImportedLap imported;
  try {
    imported = imported_from(bytes, query.lap);
  } catch (const ApiError& e) {
    return {e.status, error_json(e.message)};
  }
  return guarded([&] {
    try {
      // The lap is saved under the track, car and file name the user confirmed, and the shelf can
      // also take it as a reference. An ImportError when saving gives 400.
      const ImportResult result = save_imported_lap(store_, &shelf_, std::move(imported),
                                                    {query.track, query.car, query.file_name});
      return ok(imported_lap_json(result), 201);
    } catch (const ImportError& e) {
      throw ApiError{400, e.what()};
    }
  });
}

// Each handler captures this, so this object must outlive the router.
void LibraryApi::install_routes(net::Router& router) {
  using Request = const net::HttpRequest&;
  using Params = const net::RouteParams&;
  constexpr const char* LAP = "/api/laps/{id}";
  constexpr const char* PILOT = "/api/pilots/{id}";

  router.add("GET", "/api/laps", [this](Request req, Params) {
    return send(list_laps({query(req, "pilot_id"), query(req, "track"), query(req, "car")}));
  });
  router.add("GET", LAP, [this](Request, Params p) { return send(get_lap(p["id"])); });
  router.add("DELETE", LAP, [this](Request, Params p) { return send(delete_lap(p["id"])); });
  // The same handler serves both PUT and POST.
  auto assign = [this](Request req, Params p) { return send(assign_lap(p["id"], req.body)); };
  router.add("PUT", "/api/laps/{id}/pilot", assign);
  router.add("POST", "/api/laps/{id}/pilot", assign);
  router.add("GET", "/api/uploads", [this](Request, Params) { return send(list_uploads()); });
  router.add("POST", "/api/laps/{id}/upload",
             [this](Request, Params p) { return send(retry_upload(p["id"])); });
  router.add("POST", "/api/laps/{id}/reference",
             [this](Request, Params p) { return send(choose_reference(p["id"])); });
  router.add("GET", "/api/laps/{id}/export.csv",
             [this](Request, Params p) { return send(export_csv(p["id"])); });
  router.add("GET", "/api/laps/{id}/export.json",
             [this](Request, Params p) { return send(export_json(p["id"])); });
  router.add("GET", "/api/laps/{id}/export.ld",
             [this](Request, Params p) { return send(export_motec(p["id"], false)); });
  router.add("GET", "/api/laps/{id}/export.ldx",
             [this](Request, Params p) { return send(export_motec(p["id"], true)); });
  router.add("GET", "/api/theoretical-best", [this](Request req, Params) {
    return send(theoretical_best(query(req, "track"), query(req, "car"), query(req, "pilot_id")));
  });
  router.add("POST", "/api/pilots/{id}/link-laps",
             [this](Request, Params p) { return send(link_pilot_laps(p["id"])); });
  router.add("GET", "/api/compare", [this](Request req, Params) {
    // A missing a or b is passed on as empty text, which compare checks like any other id.
    return send(compare(req.param("a").value_or(""), req.param("b").value_or("")));
  });
  router.add("GET", "/api/pilots", [this](Request, Params) { return send(list_pilots()); });
  router.add("POST", "/api/pilots",
             [this](Request req, Params) { return send(create_pilot(req.body)); });
  router.add("GET", PILOT, [this](Request, Params p) { return send(get_pilot(p["id"])); });
  auto update = [this](Request req, Params p) { return send(update_pilot(p["id"], req.body)); };
  router.add("PUT", PILOT, update);
  router.add("PATCH", PILOT, update);
  router.add("DELETE", PILOT, [this](Request, Params p) { return send(delete_pilot(p["id"])); });
  // The "name" parameter fills file_name, and absent text parameters become empty text.
  const auto import_query = [](Request req) {
    return ImportQuery{query(req, "name").value_or(""), query(req, "track").value_or(""),
                       query(req, "car").value_or(""), query(req, "lap")};
  };
  router.add("POST", "/api/import/preview", [this, import_query](Request req, Params) {
    return send(import_preview(req.body, import_query(req)));
  });
  router.add("POST", "/api/import", [this, import_query](Request req, Params) {
    return send(import_lap(req.body, import_query(req)));
  });
  router.add("POST", "/api/import-legacy",
             [this](Request req, Params) { return send(import_legacy(req.body)); });
  router.add("GET", "/api/league/leaderboard", [this](Request req, Params) {
    return send(league_leaderboard(query(req, "track"), query(req, "car")));
  });
  router.add("POST", "/api/league/reference",
             [this](Request req, Params) { return send(league_reference(req.body)); });
}

}  // namespace pistaro::web
