#include "web/library_api.h"

#include <httplib.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "core/analysis/lap_compare.h"
#include "core/json/json_reader.h"
#include "web/api_json.h"

namespace pistaro::web {

namespace {

// A request that the API refuses, with its status and message.
struct ApiError {
  int status;
  std::string message;
};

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
  const rapidjson::Value* value = json::find_member(object, key);
  if (value == nullptr || value->IsNull()) return std::nullopt;
  if (!value->IsString()) {
    throw ApiError{400, "O campo \"" + std::string(key) + "\" deve ser um texto."};
  }
  return std::string(value->GetString(), value->GetStringLength());
}

ApiReply ok(std::string body, int status = 200) { return {status, std::move(body)}; }

std::string deleted_json() { return "{\"deleted\":true}"; }

}  // namespace

LibraryApi::LibraryApi(std::filesystem::path root)
    : store_(std::move(root)),
      outbox_dir_(store_.root() / OUTBOX_FOLDER),
      lap_list_(store_.laps_dir()) {}

template <typename F>
ApiReply LibraryApi::guarded(F&& operation) {
  try {
    std::lock_guard lock(mutex_);
    return operation();
  } catch (const ApiError& e) {
    return {e.status, error_json(e.message)};
  } catch (const std::exception& e) {
    return {500, error_json(std::string("Erro na biblioteca de voltas: ") + e.what())};
  }
}

ApiReply LibraryApi::list_laps(const LapFilter& filter) {
  return guarded([&] { return ok(laps_json(lap_list_.list(filter))); });
}

ApiReply LibraryApi::get_lap(std::string_view lap_id) {
  return guarded([&] {
    require_lap_id(lap_id);
    std::optional<StoredLap> stored = store_.get_stored_lap(lap_id);
    if (!stored) throw lap_not_found();
    return ok(lap_detail_json(stored->summary, stored->lap));
  });
}

ApiReply LibraryApi::delete_lap(std::string_view lap_id) {
  return guarded([&] {
    require_lap_id(lap_id);
    if (!store_.delete_lap(lap_id)) throw lap_not_found();
    return ok(deleted_json());
  });
}

ApiReply LibraryApi::assign_lap(std::string_view lap_id, std::string_view body) {
  return guarded([&] {
    require_lap_id(lap_id);
    const rapidjson::Document doc = parse_body(body);
    const std::optional<std::string> pilot_id = text_member(doc, "pilot_id");
    if (!pilot_id) throw ApiError{400, "Informe \"pilot_id\" (vazio para nenhum piloto)."};
    if (!pilot_id->empty() && !store_.get_pilot(*pilot_id)) throw pilot_not_found();
    std::optional<LapSummary> summary = store_.assign_lap_pilot(lap_id, *pilot_id);
    if (!summary) throw lap_not_found();
    return ok(summary_json(*summary));
  });
}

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
    auto a = std::make_shared<const LapData>(std::move(stored_a->lap));
    auto b = std::make_shared<const LapData>(std::move(stored_b->lap));
    return ok(comparison_json(sa, sb, compare_laps(a, b)));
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

ApiReply LibraryApi::import_legacy(std::string_view body) {
  return guarded([&] {
    const rapidjson::Document doc = parse_body(body);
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
    // Only a lap waiting or given up is sent again; a sent lap never is.
    if (!outbox_files::request_retry(outbox_dir_, lap_id)) {
      throw ApiError{404, "Nenhum envio pendente ou com falha para esta volta."};
    }
    return ok(uploads_json({{std::string(lap_id), outbox_files::read_state(outbox_dir_, lap_id)}}));
  });
}

namespace {

void send(httplib::Response& res, const ApiReply& reply) {
  res.status = reply.status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(reply.body, "application/json; charset=utf-8");
}

std::optional<std::string> query(const httplib::Request& req, const char* key) {
  if (!req.has_param(key)) return std::nullopt;
  return req.get_param_value(key);
}

}  // namespace

void LibraryApi::install_routes(httplib::Server& server) {
  constexpr const char* LAP = R"(/api/laps/([^/]+))";
  constexpr const char* PILOT = R"(/api/pilots/([^/]+))";

  server.Get("/api/laps", [this](const httplib::Request& req, httplib::Response& res) {
    send(res, list_laps({query(req, "pilot_id"), query(req, "track"), query(req, "car")}));
  });
  server.Get(LAP, [this](const httplib::Request& req, httplib::Response& res) {
    send(res, get_lap(req.matches[1].str()));
  });
  server.Delete(LAP, [this](const httplib::Request& req, httplib::Response& res) {
    send(res, delete_lap(req.matches[1].str()));
  });
  auto assign = [this](const httplib::Request& req, httplib::Response& res) {
    send(res, assign_lap(req.matches[1].str(), req.body));
  };
  server.Put(R"(/api/laps/([^/]+)/pilot)", assign);
  server.Post(R"(/api/laps/([^/]+)/pilot)", assign);
  server.Get("/api/uploads", [this](const httplib::Request&, httplib::Response& res) {
    send(res, list_uploads());
  });
  server.Post(R"(/api/laps/([^/]+)/upload)",
              [this](const httplib::Request& req, httplib::Response& res) {
                send(res, retry_upload(req.matches[1].str()));
              });
  server.Get("/api/compare", [this](const httplib::Request& req, httplib::Response& res) {
    send(res, compare(req.get_param_value("a"), req.get_param_value("b")));
  });
  server.Get("/api/pilots",
             [this](const httplib::Request&, httplib::Response& res) { send(res, list_pilots()); });
  server.Post("/api/pilots", [this](const httplib::Request& req, httplib::Response& res) {
    send(res, create_pilot(req.body));
  });
  server.Get(PILOT, [this](const httplib::Request& req, httplib::Response& res) {
    send(res, get_pilot(req.matches[1].str()));
  });
  auto update = [this](const httplib::Request& req, httplib::Response& res) {
    send(res, update_pilot(req.matches[1].str(), req.body));
  };
  server.Put(PILOT, update);
  server.Patch(PILOT, update);
  server.Delete(PILOT, [this](const httplib::Request& req, httplib::Response& res) {
    send(res, delete_pilot(req.matches[1].str()));
  });
  server.Post("/api/import-legacy", [this](const httplib::Request& req, httplib::Response& res) {
    send(res, import_legacy(req.body));
  });
}

}  // namespace pistaro::web
