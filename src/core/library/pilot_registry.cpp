/*
 * Keeps the pilot registry, a JSON array of pilot objects in one file, with listing, lookup,
 * creation, update and deletion over it. Nothing is cached: every call reads the whole file
 * through read_registry, and each change rewrites it whole through write_registry, which writes
 * atomically. Each read-modify-write happens under a FileLock on the registry path, so concurrent
 * processes do not lose each other's changes. Names are compared and sorted by their trimmed
 * Unicode lower case, and label_names_pilot applies the same comparison to lap labels.
 */
#include <algorithm>
#include <string>
#include <system_error>

#include "core/json/json_reader.h"
#include "core/json/json_writer.h"
#include "core/library/storage.h"
#include "core/library/store_detail.h"
#include "core/util/atomic_file.h"
#include "core/util/file_lock.h"
#include "core/util/text.h"

namespace pistaro {
namespace {

constexpr std::string_view DEFAULT_PILOT_NAME = "Piloto";

// The text is copied into the document's allocator, so the value stays valid after the viewed
// string goes away.
rapidjson::Value string_value(std::string_view text, rapidjson::Document::AllocatorType& alloc) {
  return rapidjson::Value(text.data(), static_cast<rapidjson::SizeType>(text.size()), alloc);
}

// Registry members are texts; any other JSON value is kept as its JSON text, null as empty.
std::string member_text(const rapidjson::Value& object, std::string_view key) {
  const rapidjson::Value* value = json::find_member(object, key);
  if (value == nullptr || value->IsNull()) return {};
  if (value->IsString()) return std::string(value->GetString(), value->GetStringLength());
  return json::write(*value, json::Layout::OneLineAscii);
}

// Names order by their full Unicode lower case; UTF-8 bytes order as code points do.
std::string sort_key(std::string_view name) { return to_lower_unicode(name); }

// Texts that are not valid UTF-8 are refused, never silently cut down to their valid bytes.
std::string checked_text(std::string_view text, const char* what) {
  if (!is_valid_utf8(text)) throw StoreError(std::string(what) + " is not valid UTF-8 text");
  // Validity is checked before trimming, so trimming only ever sees valid UTF-8.
  return trim_unicode_whitespace(text);
}

std::vector<Pilot> read_registry(const std::filesystem::path& path) {
  // Wraps each failure with the registry path, so system errors, parse errors and bad entries all
  // surface as StoreError.
  const auto fail = [&](const std::string& why) {
    return StoreError("cannot read the pilot registry " + path.string() + ": " + why);
  };
  std::string text;
  try {
    text = read_whole_file(path);
  } catch (const std::system_error& e) {
    throw fail(e.what());
  }
  rapidjson::Document doc;
  try {
    doc = json::parse(text);
  } catch (const json::ParseError& e) {
    throw fail(e.what());
  }
  if (!doc.IsArray()) throw fail("not a JSON array");
  std::vector<Pilot> pilots;
  pilots.reserve(doc.Size());
  // One malformed entry fails the whole read; entries are never skipped.
  for (const auto& element : doc.GetArray()) {
    try {
      pilots.push_back(pilot_from_dict(element));
    } catch (const StoreError& e) {
      throw fail(e.what());
    }
  }
  return pilots;
}

void write_registry(const std::filesystem::path& path, const std::vector<Pilot>& pilots) {
  rapidjson::Document doc(rapidjson::kArrayType);
  auto& alloc = doc.GetAllocator();
  for (const Pilot& pilot : pilots) {
    rapidjson::Document object = to_dict(pilot);
    // Each pilot document has its own allocator, so its object is deep-copied into the array's
    // allocator before being pushed.
    doc.PushBack(rapidjson::Value(object, alloc), alloc);
  }
  write_file_atomic(path, json::write(doc, json::Layout::IndentedUtf8));
}

}  // namespace

rapidjson::Document to_dict(const Pilot& pilot) {
  rapidjson::Document doc(rapidjson::kObjectType);
  auto& alloc = doc.GetAllocator();
  doc.AddMember("id", string_value(pilot.id, alloc), alloc);
  doc.AddMember("name", string_value(pilot.name, alloc), alloc);
  doc.AddMember("steam_url", string_value(pilot.steam_url, alloc), alloc);
  doc.AddMember("steam_id", string_value(pilot.steam_id, alloc), alloc);
  doc.AddMember("created_at", pilot.created_at, alloc);
  doc.AddMember("notes", string_value(pilot.notes, alloc), alloc);
  return doc;
}

Pilot pilot_from_dict(const rapidjson::Value& object) {
  if (!object.IsObject()) throw StoreError("a pilot entry is not an object");
  // An id member is required but may be any JSON value; a non-text id becomes its JSON text.
  if (json::find_member(object, "id") == nullptr) throw StoreError("a pilot entry has no id");
  Pilot pilot;
  pilot.id = member_text(object, "id");
  // An absent name becomes the default name, while a name present as null becomes empty text
  // through member_text.
  pilot.name = json::find_member(object, "name") == nullptr ? std::string(DEFAULT_PILOT_NAME)
                                                            : member_text(object, "name");
  pilot.steam_url = member_text(object, "steam_url");
  pilot.steam_id = member_text(object, "steam_id");
  // created_at is optional: when it is absent, the Pilot default taken at construction from
  // wall_clock_now stays.
  if (const rapidjson::Value* created = json::find_member(object, "created_at")) {
    const std::optional<double> value = json::to_number(*created);
    if (!value) throw StoreError("pilot " + pilot.id + " has a created_at that is not a number");
    pilot.created_at = *value;
  }
  pilot.notes = member_text(object, "notes");
  return pilot;
}

std::vector<Pilot> TelemetryStore::list_pilots() const {
  std::vector<Pilot> pilots = read_registry(pilots_path_);
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(pilots.size());
  // Each lower-case key is computed once and sorted with its index. stable_sort keeps file order
  // among equal keys, so "ana" and "ANA" stay as the registry has them.
  for (std::size_t i = 0; i < pilots.size(); ++i) keys.emplace_back(sort_key(pilots[i].name), i);
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Pilot> sorted;
  sorted.reserve(pilots.size());
  for (const auto& key : keys) sorted.push_back(std::move(pilots[key.second]));
  return sorted;
}

std::optional<Pilot> TelemetryStore::get_pilot(std::string_view pilot_id) const {
  for (Pilot& pilot : read_registry(pilots_path_)) {
    // Moving out is fine: the vector is a temporary that lives only as long as the loop.
    if (pilot.id == pilot_id) return std::move(pilot);
  }
  return std::nullopt;
}

Pilot TelemetryStore::create_pilot(std::string_view name, std::string_view steam,
                                   std::string_view notes) {
  // Both texts are checked before any lock or id is taken, so invalid input fails without touching
  // the registry.
  const std::string trimmed_name = checked_text(name, "the pilot name");
  const std::string trimmed_notes = checked_text(notes, "the pilot notes");
  SteamProfile profile = parse_steam_url(steam);
  Pilot pilot;
  pilot.id = new_id();
  pilot.name = trimmed_name;
  // A name that is empty after trimming, such as "  ", falls back to the default name.
  if (pilot.name.empty()) pilot.name = DEFAULT_PILOT_NAME;
  pilot.steam_url = std::move(profile.steam_url);
  pilot.steam_id = std::move(profile.steam_id);
  pilot.created_at = wall_clock_now();
  pilot.notes = trimmed_notes;

  // Another process (a second panel, the overlay) may change the registry between our read and
  // our write; the lock makes the read-modify-write one step for every writer.
  const FileLock lock(pilots_path_);
  // Duplicate names are allowed here; only find_or_create_pilot matches by name.
  std::vector<Pilot> pilots = read_registry(pilots_path_);
  pilots.push_back(pilot);
  write_registry(pilots_path_, pilots);
  return pilot;
}

Pilot TelemetryStore::find_or_create_pilot(std::string_view name) {
  const std::string trimmed_name = checked_text(name, "the pilot name");
  // An empty input is looked up as the default name, so a blank name finds an existing pilot of
  // that name in any letter case rather than creating another.
  const std::string key =
      sort_key(trimmed_name.empty() ? DEFAULT_PILOT_NAME : std::string_view(trimmed_name));
  const FileLock lock(pilots_path_);
  std::vector<Pilot> pilots = read_registry(pilots_path_);
  for (const Pilot& pilot : pilots) {
    // When several pilots share a key, the first in file order is returned.
    if (sort_key(pilot.name) == key) return pilot;
  }
  Pilot pilot;
  pilot.id = new_id();
  // Pilots created here have no Steam profile and no notes.
  pilot.name = trimmed_name.empty() ? std::string(DEFAULT_PILOT_NAME) : trimmed_name;
  pilot.created_at = wall_clock_now();
  pilots.push_back(pilot);
  write_registry(pilots_path_, pilots);
  return pilot;
}

std::optional<Pilot> TelemetryStore::update_pilot(std::string_view pilot_id,
                                                  const PilotChanges& changes) {
  // Validation happens before the lock, so an invalid name or notes throws even when no pilot has
  // that id.
  const std::optional<std::string> new_name =
      changes.name ? std::optional(checked_text(*changes.name, "the pilot name")) : std::nullopt;
  const std::optional<std::string> new_notes =
      changes.notes ? std::optional(checked_text(*changes.notes, "the pilot notes")) : std::nullopt;
  const FileLock lock(pilots_path_);
  std::vector<Pilot> pilots = read_registry(pilots_path_);
  const auto found = std::find_if(pilots.begin(), pilots.end(),
                                  [&](const Pilot& pilot) { return pilot.id == pilot_id; });
  if (found == pilots.end()) return std::nullopt;
  // A name that is empty after trimming leaves the old name, whereas empty notes do clear the
  // notes.
  if (new_name && !new_name->empty()) found->name = *new_name;
  // A steam value that is present but blank goes to parse_steam_url, which returns an empty
  // profile and so clears both fields.
  if (changes.steam) {
    SteamProfile profile = parse_steam_url(*changes.steam);
    found->steam_url = std::move(profile.steam_url);
    found->steam_id = std::move(profile.steam_id);
  }
  if (new_notes) found->notes = *new_notes;
  write_registry(pilots_path_, pilots);
  return *found;
}

bool TelemetryStore::delete_pilot(std::string_view pilot_id) {
  const FileLock lock(pilots_path_);
  std::vector<Pilot> pilots = read_registry(pilots_path_);
  const auto removed =
      std::erase_if(pilots, [&](const Pilot& pilot) { return pilot.id == pilot_id; });
  if (removed == 0) return false;
  write_registry(pilots_path_, pilots);
  return true;
}

bool label_names_pilot(const LapSummary& lap, std::string_view name) {
  // An empty or blank name matches no label.
  const std::string key = sort_key(trim_unicode_whitespace(name));
  if (key.empty()) return false;
  // The library's own label of a lap saved without a pilot (track · time) names nobody, even a
  // pilot who shares the track's name.
  if (lap.label == lap.track + " \u00b7 " + _format_time(lap.lap_time_s)) return false;
  // The pilot part: what the recorder wrote before the separator ("Ana · Interlagos"), or a
  // label that is a name alone. Names may hold "-", "_" and blanks, so it must match whole.
  std::string_view part = lap.label;
  // find works on bytes, so the separator's multibyte UTF-8 form is matched as a plain substring.
  if (const auto dot = part.find("\u00b7"); dot != std::string_view::npos) {
    part = part.substr(0, dot);
  }
  // Both sides go through the same trim and lower case, so a label part "  ANA " names a pilot
  // called "ana".
  return sort_key(trim_unicode_whitespace(part)) == key;
}

}  // namespace pistaro
