/*
 * Parses a posted upload, checks it field by field and returns either the lap ready to store or
 * the first refusal found, always with status 400. Errors from parsing the JSON and from reading
 * the lap are caught and turned into refusals, so nothing is thrown.
 */
#include "site/upload_body.h"

#include <cmath>
#include <exception>

#include "core/analysis/lap_document.h"
#include "core/analysis/lap_document_detail.h"
#include "core/analysis/lap_rules.h"
#include "core/json/json_reader.h"
#include "core/settings/pilot_settings.h"

namespace pistaro::site {

namespace {

UploadRefusal refuse(std::string text) { return {400, std::move(text)}; }

}  // namespace

std::variant<LapUpload, UploadRefusal> read_upload_body(std::string_view body) {
  rapidjson::Document doc;
  try {
    doc = json::parse(body);
  } catch (const std::exception&) {
    return refuse("O corpo do envio não é JSON válido.");
  }
  if (!doc.IsObject()) return refuse("O corpo do envio precisa ser um objeto JSON.");

  const rapidjson::Value* name = json::find_member(doc, "pilot_name");
  if (name == nullptr || !name->IsString()) {
    return refuse("Falta o nome do piloto (\"pilot_name\", um texto).");
  }
  const std::string_view raw_name(name->GetString(), name->GetStringLength());
  if (!is_valid_pilot_name(raw_name)) {
    return refuse("Nome de piloto inválido: use de 3 a 32 letras sem acento, dígitos, _ ou -.");
  }

  const rapidjson::Value* lap_value = json::find_member(doc, "lap");
  if (lap_value == nullptr || !lap_value->IsObject()) {
    return refuse("Falta a volta (\"lap\", um documento de volta).");
  }
  LapUpload upload;
  try {
    // Reads the lap with the lap document's own rules; any exception there becomes a refusal.
    upload.lap = from_dict(*lap_value);
  } catch (const std::exception&) {
    return refuse("A volta não é um documento de volta legível.");
  }
  const LapData& lap = upload.lap;
  if (lap.track.empty() || lap.car.empty()) return refuse("A volta precisa de pista e carro.");
  if (lap.track.size() > MAX_NAME_BYTES || lap.car.size() > MAX_NAME_BYTES) {
    return refuse("Nome de pista ou carro longo demais.");
  }
  if (!lap_time_in_bounds(lap.lap_time_s)) {
    return refuse("Tempo de volta fora do aceito (de 20 a 600 s).");
  }
  // The date is part of what makes a lap the same lap when it is sent again.
  if (!std::isfinite(lap.created_at)) return refuse("A volta não tem uma data válida.");
  if (lap.samples.size() < 2) return refuse("A volta não tem amostras.");

  // Normalised only after the raw name has passed validation; the normalised name is the one
  // stored.
  upload.pilot = normalize_pilot_name(raw_name);
  // The stored document is generated again from the parsed lap, not copied from the body.
  upload.document = lap_document_text(lap);
  return upload;
}

}  // namespace pistaro::site
