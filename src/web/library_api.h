#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/library/lap_listing.h"
#include "core/library/reference_shelf.h"
#include "core/library/storage.h"
#include "web/reference_laps.h"

namespace pistaro::net {
class Router;
}

namespace pistaro::web {

// An API answer: status code and body, JSON unless said otherwise; a file name makes it a
// download of that name.
struct ApiReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json; charset=utf-8";
  std::string file_name = {};
};

// The JSON API over one lap library. The server answers on several threads while the store is
// made for one caller at a time, so every operation holds the lock; the theoretical best holds
// only the listing's own lock to list and this one to keep its answer, and reads the lap files
// without either.
//
// The reference files live where the overlay keeps them: the "laps" folder beside the library
// root (the program's folder holds "data" for the library and "laps" for the references).
class LibraryApi {
 public:
  explicit LibraryApi(std::filesystem::path root);
  LibraryApi(std::filesystem::path root, std::filesystem::path reference_dir);

  ApiReply list_laps(const LapFilter& filter);
  ApiReply get_lap(std::string_view lap_id);
  ApiReply delete_lap(std::string_view lap_id);
  ApiReply assign_lap(std::string_view lap_id, std::string_view body);
  ApiReply compare(std::string_view a_id, std::string_view b_id);
  // Writes the lap as the reference file of its track and car.
  ApiReply choose_reference(std::string_view lap_id);
  ApiReply export_csv(std::string_view lap_id);
  ApiReply export_json(std::string_view lap_id);
  // The lap as a MoTeC i2 log (.ld) or as the log's lap markers (.ldx, with `markers`).
  ApiReply export_motec(std::string_view lap_id, bool markers);
  ApiReply theoretical_best(const std::optional<std::string>& track,
                            const std::optional<std::string>& car,
                            const std::optional<std::string>& pilot_id);
  ApiReply list_pilots();
  ApiReply get_pilot(std::string_view pilot_id);
  ApiReply create_pilot(std::string_view body);
  ApiReply update_pilot(std::string_view pilot_id, std::string_view body);
  ApiReply delete_pilot(std::string_view pilot_id);
  // Gives the pilot the laps without one whose label's pilot part is the pilot's name.
  ApiReply link_pilot_laps(std::string_view pilot_id);
  ApiReply import_legacy(std::string_view body);
  // A lap file sent as the request's body (its bytes, never a path): what it holds, for the user
  // to confirm; then the lap itself, into the library under the track and car confirmed, offered
  // to the reference shelf as a recorded lap is. `lap` is a .ld's lap number, as text.
  struct ImportQuery {
    std::string file_name = {};
    std::string track = {};
    std::string car = {};
    std::optional<std::string> lap = {};
  };
  ApiReply import_preview(std::string_view bytes, const ImportQuery& query);
  ApiReply import_lap(std::string_view bytes, const ImportQuery& query);
  // Upload states from the outbox beside the library, and a new attempt at one lap's upload (or
  // the first, for a library lap the outbox never had).
  ApiReply list_uploads();
  ApiReply retry_upload(std::string_view lap_id);
  // The league site saved beside the library (data/pilot.json): its leaderboard of a track and
  // car, and one of its laps, fetched, checked and written as that pair's reference file as
  // choose_reference() writes it. Without a site they say how to join a league.
  ApiReply league_leaderboard(const std::optional<std::string>& track,
                              const std::optional<std::string>& car);
  ApiReply league_reference(std::string_view body);

  // Routes /api/... to the operations above.
  void install_routes(net::Router& router);

  // How the theoretical best reads a lap file's text (the whole file unless replaced); called
  // from several threads. Tests stand a slow disk in with it.
  using DocumentReader = std::function<std::string(const std::filesystem::path&)>;
  void set_document_reader(DocumentReader reader);

 private:
  template <typename F>
  ApiReply guarded(F&& operation);
  std::string read_document(const std::filesystem::path& path) const;
  // The listing, under its own lock (taken after mutex_ where both are held).
  std::vector<LapSummary> listed(const LapFilter& filter);
  // Queues a library lap for the overlay's sender; false when the library has no such lap.
  bool queue_library_lap(std::string_view lap_id);

  std::mutex mutex_;
  // Held by the one theoretical best being computed, which holds mutex_ only to list and to keep
  // its answer.
  std::mutex best_mutex_;
  DocumentReader document_reader_;
  TelemetryStore store_;
  std::filesystem::path outbox_dir_;
  LapListing lap_list_;
  std::mutex listing_mutex_;
  ReferenceShelf shelf_;
  ReferenceLaps references_;
  // Theoretical best answers by track, car and pilot, each with the state of the laps it was
  // built from: reused while the listing of those laps is the same.
  struct CachedBest {
    std::string library_state;
    ApiReply reply;
  };
  std::map<std::string, CachedBest> best_cache_;
};

}  // namespace pistaro::web
