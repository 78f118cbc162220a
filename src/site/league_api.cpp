/*
 * Serves one league's JSON API. league_api() matches the path parts and HTTP method to handlers
 * that read lap rows and stored documents from ctx.store, run the analysis functions and build the
 * JSON answer. Reads accept GET or HEAD, an upload accepts POST, and deletes accept DELETE only
 * after refuse_admin has checked the bearer token with the store. Lap ids go through lap_id. A
 * parse error thrown by any handler is caught once in league_api and answered with a 500, and a
 * path that matches nothing gets a 404.
 */
#include "site/league_api.h"

#include <charconv>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "core/analysis/corners.h"
#include "core/analysis/lap_compare.h"
#include "core/analysis/lap_document.h"
#include "core/analysis/lap_export.h"
#include "core/analysis/lap_trace.h"
#include "core/analysis/theoretical_best.h"
#include "core/formats/motec_export.h"
#include "core/json/json_reader.h"
#include "core/json/json_writer.h"
#include "core/settings/pilot_settings.h"
#include "site/site_http.h"
#include "site/site_json.h"
#include "site/upload_body.h"
#include "web/api_json.h"

namespace pistaro::site {

namespace {

using net::HttpRequest;
using net::HttpResponse;

// At most this many laps in a list of one track and car (the comparison's choice of laps).
constexpr int MAX_LISTED_LAPS = 500;
// How many of the newest laps the home answer lists.
constexpr int RECENT_LAPS = 20;

std::optional<std::int64_t> lap_id(std::string_view text) {
  std::int64_t id = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  // The whole text must be a decimal number above zero: "12" gives 12, while "12a", "+12", "0",
  // "-3" or a value that overflows give nothing.
  if (error != std::errc() || end != text.data() + text.size() || id <= 0) return std::nullopt;
  return id;
}

HttpResponse lap_not_found() { return api_error(404, "Volta não encontrada."); }

std::optional<std::string> nonempty_param(const HttpRequest& request, std::string_view name) {
  std::optional<std::string> value = find_param(request, name);
  // An empty value counts as missing, so "track=" gets the same 400 as no track at all.
  if (value && value->empty()) return std::nullopt;
  return value;
}

// A stored lap read back: its row and the lap its document holds.
struct StoredLap {
  LapRow row;
  LapPtr lap;
};

std::optional<StoredLap> load_lap(const LeagueContext& ctx, std::int64_t id) {
  std::optional<LapRow> row = ctx.store.lap(ctx.league.id, id);
  if (!row) return std::nullopt;
  std::optional<std::string> document = ctx.store.lap_document(ctx.league.id, id);
  if (!document) return std::nullopt;
  // Both the row and the document must exist. Parse exceptions are not caught here; they reach the
  // catch in league_api.
  return StoredLap{std::move(*row), std::make_shared<const LapData>(parse_lap_document(*document))};
}

// Admin calls carry the league's admin token: none is 401, a wrong one 403.
std::optional<HttpResponse> refuse_admin(const LeagueContext& ctx, const HttpRequest& request) {
  const std::optional<std::string_view> auth = find_header(request, "Authorization");
  constexpr std::string_view BEARER = "Bearer ";
  // A missing header, a different scheme, or the prefix with nothing after it all count as no
  // token and get a 401.
  if (!auth || !auth->starts_with(BEARER) || auth->size() == BEARER.size()) {
    HttpResponse response = api_error(401, "Esta ação precisa do token de administração da liga.");
    // The 401 names the scheme it expects, as HTTP requires for that status.
    response.headers.emplace_back("WWW-Authenticate", "Bearer");
    return response;
  }
  if (!ctx.store.admin_token_matches(ctx.league.id, auth->substr(BEARER.size()))) {
    return api_error(403, "Token de administração inválido para esta liga.");
  }
  return std::nullopt;
}

HttpResponse upload(const LeagueContext& ctx, const HttpRequest& request) {
  std::variant<LapUpload, UploadRefusal> read = read_upload_body(request.body);
  if (const auto* refusal = std::get_if<UploadRefusal>(&read)) {
    return api_error(refusal->status, refusal->error);
  }
  const LapUpload& lap = std::get<LapUpload>(read);
  // The id the store gives the new lap is returned together with the lap's address.
  const InsertResult stored = ctx.store.insert_lap(ctx.league.id, lap.pilot, lap.lap, lap.document);
  return json_response(200, upload_ok_json(stored.id, ctx.lap_url(stored.id)));
}

HttpResponse league_json(const LeagueContext& ctx) {
  std::string body = "{\"name\":";
  json::append_string(body, ctx.league.name, true);
  body += '}';
  return json_response(200, std::move(body));
}

HttpResponse home(const LeagueContext& ctx) {
  std::vector<TrackCarBoard> boards;
  // One leaderboard for each track and car the store lists for this league; each pair is moved
  // into its board.
  for (TrackCar& tc : ctx.store.track_cars(ctx.league.id)) {
    std::vector<LapRow> board = ctx.store.leaderboard(ctx.league.id, tc.track, tc.car);
    boards.push_back({std::move(tc), std::move(board)});
  }
  const auto url = [&](std::int64_t id) { return ctx.lap_url(id); };
  return json_response(
      200, home_json(ctx.league.name, boards, ctx.store.recent_laps(ctx.league.id, RECENT_LAPS),
                     ctx.store.pilots(ctx.league.id), url));
}

HttpResponse leaderboard(const LeagueContext& ctx, const HttpRequest& request) {
  const auto track = nonempty_param(request, "track");
  const auto car = nonempty_param(request, "car");
  if (!track || !car) return api_error(400, "Informe a pista (track) e o carro (car).");
  const auto url = [&](std::int64_t id) { return ctx.lap_url(id); };
  return json_response(
      200, leaderboard_json(*track, *car, ctx.store.leaderboard(ctx.league.id, *track, *car), url));
}

// The laps of one track and car: named, or those of the lap `near`.
HttpResponse list_laps(const LeagueContext& ctx, const HttpRequest& request) {
  std::optional<std::string> track = nonempty_param(request, "track");
  std::optional<std::string> car = nonempty_param(request, "car");
  // `near` replaces any track and car given with those of that lap; an id that does not parse or
  // is not found is a 404 even when track and car were also given.
  if (const auto near = find_param(request, "near")) {
    const auto id = lap_id(*near);
    const std::optional<LapRow> row = id ? ctx.store.lap(ctx.league.id, *id) : std::nullopt;
    if (!row) return lap_not_found();
    track = row->track;
    car = row->car;
  }
  if (!track || !car) return api_error(400, "Informe a pista (track) e o carro (car).");
  // With no pilot, or an empty one, the list is not filtered by pilot.
  std::optional<std::string> pilot = nonempty_param(request, "pilot");
  const auto url = [&](std::int64_t id) { return ctx.lap_url(id); };
  return json_response(
      200, laps_json(ctx.store.track_car_laps(ctx.league.id, *track, *car, pilot, MAX_LISTED_LAPS),
                     url));
}

HttpResponse lap_detail(const LeagueContext& ctx, std::int64_t id) {
  const std::optional<StoredLap> stored = load_lap(ctx, id);
  if (!stored) return lap_not_found();
  const LapData& lap = *stored->lap;
  // The corners are the track's: found from this lap together with the league's fastest lap of
  // its track and car, so a corner has the name it has on the leader's lap and in comparisons.
  // Each corner also says what this lap lost to the leader there, and why.
  const LapTrace trace(lap);
  LapTrace leader;
  // The one row asked for is taken as the leader of this track and car.
  const std::vector<LapRow> fastest =
      ctx.store.track_car_laps(ctx.league.id, lap.track, lap.car, std::nullopt, 1);
  // When this lap is the leader, or the leader's document is gone, `leader` stays
  // default-constructed and lap_corners gets it as it is.
  if (!fastest.empty() && fastest.front().id != id) {
    if (const std::optional<StoredLap> best = load_lap(ctx, fastest.front().id)) {
      leader = LapTrace(*best->lap);
    }
  }
  return json_response(200,
                       web::lap_detail_json(lap_summary(stored->row, std::ssize(lap.events)), lap,
                                            lap_corners(trace, &leader), find_incidents(trace)));
}

// The forms a lap leaves the site in, by the last part of its address.
enum class LapFileForm { REFERENCE, CSV, MOTEC_LOG, MOTEC_MARKERS };

std::optional<LapFileForm> lap_file_form(std::string_view part) {
  if (part == "reference") return LapFileForm::REFERENCE;
  if (part == "export.csv") return LapFileForm::CSV;
  if (part == "export.ld") return LapFileForm::MOTEC_LOG;
  if (part == "export.ldx") return LapFileForm::MOTEC_MARKERS;
  return std::nullopt;
}

// A missing row skips reading the document, so whenever a document was read, `row` below holds a
// value.
HttpResponse lap_file(const LeagueContext& ctx, std::int64_t id, LapFileForm form) {
  const std::optional<LapRow> row = ctx.store.lap(ctx.league.id, id);
  std::optional<std::string> document =
      row ? ctx.store.lap_document(ctx.league.id, id) : std::nullopt;
  if (!document) return lap_not_found();
  HttpResponse response;
  std::string_view extension;
  switch (form) {
    case LapFileForm::REFERENCE:
      // The reference file is the document exactly as stored.
      response.body = std::move(*document);
      response.content_type = "application/json; charset=utf-8";
      extension = "json";
      break;
    case LapFileForm::CSV:
      response.body = lap_csv_text(parse_lap_document(*document));
      response.content_type = "text/csv; charset=utf-8";
      extension = "csv";
      break;
    case LapFileForm::MOTEC_LOG:
    case LapFileForm::MOTEC_MARKERS: {
      const MotecExportInfo info{row->pilot, ctx.league.name, std::to_string(id), ""};
      MotecFiles files;
      // A MotecFormatError is answered as 422 with its own message, not as the 500 other parse
      // failures get.
      try {
        files = motec_files_for_lap(parse_lap_document(*document), info);
      } catch (const MotecFormatError& e) {
        return api_error(422, e.what());
      }
      const bool markers = form == LapFileForm::MOTEC_MARKERS;
      // `files` is local, so the chosen file is moved into the body rather than copied.
      response.body = std::move(markers ? files.ldx : files.ld);
      response.content_type = markers ? "application/xml; charset=utf-8" : "application/octet-stream";
      extension = markers ? "ldx" : "ld";
      break;
    }
  }
  const std::string name = lap_export_file_name(row->track, row->car, row->lap_time_s, extension);
  response.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + name + "\"");
  // The export is built again on each request, so clients are told not to store it.
  response.headers.emplace_back("Cache-Control", "no-store");
  return response;
}

HttpResponse compare(const LeagueContext& ctx, const HttpRequest& request) {
  // A missing a or b fails lap_id just like a malformed one.
  const auto a_id = lap_id(find_param(request, "a").value_or(""));
  const auto b_id = lap_id(find_param(request, "b").value_or(""));
  if (!a_id || !b_id) return api_error(400, "Informe as voltas a e b.");
  const std::optional<StoredLap> a = load_lap(ctx, *a_id);
  // b is loaded only when a was found; if either is missing the answer is 404.
  const std::optional<StoredLap> b = a ? load_lap(ctx, *b_id) : std::nullopt;
  if (!a || !b) return lap_not_found();
  // Laps of different tracks or cars are refused with 400 before any analysis runs.
  if (a->row.track != b->row.track || a->row.car != b->row.car) {
    return api_error(400, "Só é possível comparar voltas da mesma pista e do mesmo carro.");
  }
  return json_response(
      200, web::comparison_json(lap_summary(a->row, std::ssize(a->lap->events)),
                                lap_summary(b->row, std::ssize(b->lap->events)),
                                compare_laps(a->lap, b->lap), compare_corners(*a->lap, *b->lap)));
}

HttpResponse best(const LeagueContext& ctx, const HttpRequest& request) {
  const auto track = nonempty_param(request, "track");
  const auto car = nonempty_param(request, "car");
  if (!track || !car) return api_error(400, "Informe a pista (track) e o carro (car).");
  const std::optional<std::string> pilot = nonempty_param(request, "pilot");
  // The fastest laps hold nearly every best sector; reading a season of laps would not pay.
  std::vector<LapRow> rows =
      ctx.store.track_car_laps(ctx.league.id, *track, *car, pilot, ctx.best_lap_limit);
  std::vector<LapRow> used;
  std::vector<LapPtr> laps;
  for (LapRow& row : rows) {
    std::optional<std::string> document = ctx.store.lap_document(ctx.league.id, row.id);
    if (!document) continue;  // removed since the listing
    laps.push_back(std::make_shared<const LapData>(parse_lap_document(*document)));
    // `used` grows only with `laps`, so the rows in the answer are exactly those of the laps the
    // best was built from.
    used.push_back(std::move(row));
  }
  const std::optional<TheoreticalBest> result = theoretical_best(laps);
  // If theoretical_best gives no result, the answer is a 404.
  if (!result) return api_error(404, "Nenhuma volta desta pista e carro.");
  const auto url = [&](std::int64_t id) { return ctx.lap_url(id); };
  return json_response(200, best_json(*track, *car, pilot, used, *result, url));
}

HttpResponse pilot_laps(const LeagueContext& ctx, std::string_view name) {
  // A name that fails is_valid_pilot_name gets a 404 without asking the store.
  if (!is_valid_pilot_name(name)) return api_error(404, "Piloto não encontrado.");
  const auto url = [&](std::int64_t id) { return ctx.lap_url(id); };
  return json_response(200, pilot_laps_json(name, ctx.store.pilot_laps(ctx.league.id, name), url));
}

HttpResponse delete_lap(const LeagueContext& ctx, const HttpRequest& request, std::int64_t id) {
  // The token is checked first, so a request without it gets 401 or 403 and never learns whether
  // the lap exists.
  if (auto refused = refuse_admin(ctx, request)) return *refused;
  if (!ctx.store.delete_lap(ctx.league.id, id)) return lap_not_found();
  return json_response(200, "{\"ok\":true,\"deleted_laps\":1}");
}

HttpResponse delete_pilot(const LeagueContext& ctx, const HttpRequest& request,
                          std::string_view name) {
  if (auto refused = refuse_admin(ctx, request)) return *refused;
  // An invalid name counts as nothing removed, so it gets the same 404 as an unknown pilot.
  const std::int64_t removed =
      is_valid_pilot_name(name) ? ctx.store.delete_pilot(ctx.league.id, name) : 0;
  if (removed == 0) return api_error(404, "Piloto não encontrado.");
  return json_response(200, "{\"ok\":true,\"deleted_laps\":" + std::to_string(removed) + "}");
}

HttpResponse wrong_method() { return api_error(405, "Método não aceito aqui."); }

}  // namespace

std::string LeagueContext::lap_url(std::int64_t id) const {
  // E.g. id 42 gives the origin and base followed by "/laps/42".
  return origin + base + "/laps/" + std::to_string(id);
}

HttpResponse league_api(const LeagueContext& ctx, const HttpRequest& request,
                        std::span<const std::string> rest) {
  const std::string& method = request.method;
  // HEAD is sent to the same handlers as GET.
  const bool read = method == "GET" || method == "HEAD";
  const std::size_t n = rest.size();
  // With no parts, `first` is empty, nothing matches and the answer is the final 404.
  const std::string_view first = n ? std::string_view(rest[0]) : std::string_view();
  try {
    if (n == 1 && first == "upload-lap.php") {
      return method == "POST" ? upload(ctx, request) : wrong_method();
    }
    if (n == 1 && first == "league") return read ? league_json(ctx) : wrong_method();
    if (n == 1 && first == "home") return read ? home(ctx) : wrong_method();
    if (n == 1 && first == "leaderboard") return read ? leaderboard(ctx, request) : wrong_method();
    if (n == 1 && first == "compare") return read ? compare(ctx, request) : wrong_method();
    if (n == 1 && first == "theoretical-best") return read ? best(ctx, request) : wrong_method();
    if (n == 1 && first == "laps") return read ? list_laps(ctx, request) : wrong_method();
    // Matches laps/{id} and laps/{id}/{form}; an id that fails lap_id is a 404 before the method
    // is looked at.
    if (first == "laps" && (n == 2 || n == 3)) {
      const auto id = lap_id(rest[1]);
      if (!id) return lap_not_found();
      if (n == 2) {
        if (method == "DELETE") return delete_lap(ctx, request, *id);
        return read ? lap_detail(ctx, *id) : wrong_method();
      }
      // An unknown third part skips this branch and ends at the final 404.
      if (const std::optional<LapFileForm> form = lap_file_form(rest[2])) {
        return read ? lap_file(ctx, *id, *form) : wrong_method();
      }
    }
    if (first == "pilots" && n == 2) {
      if (method == "DELETE") return delete_pilot(ctx, request, rest[1]);
      return read ? pilot_laps(ctx, rest[1]) : wrong_method();
    }
  } catch (const LapDocumentError&) {
    // Only documents the site checked are stored: one that no longer reads is the store's fault.
    return api_error(500, "Volta armazenada ilegível.");
  } catch (const json::ParseError&) {
    return api_error(500, "Volta armazenada ilegível.");
  }
  // Any path the branches above did not match.
  return api_error(404, "Recurso não encontrado.");
}

}  // namespace pistaro::site
