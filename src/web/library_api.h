#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "core/library/lap_listing.h"
#include "core/library/storage.h"

namespace httplib {
class Server;
}

namespace pistaro::web {

// An API answer: status code and JSON body.
struct ApiReply {
  int status = 200;
  std::string body;
};

// The JSON API over one lap library. The server answers on several threads while the store is
// made for one caller at a time, so every operation holds the lock.
class LibraryApi {
 public:
  explicit LibraryApi(std::filesystem::path root);

  ApiReply list_laps(const LapFilter& filter);
  ApiReply get_lap(std::string_view lap_id);
  ApiReply delete_lap(std::string_view lap_id);
  ApiReply assign_lap(std::string_view lap_id, std::string_view body);
  ApiReply compare(std::string_view a_id, std::string_view b_id);
  ApiReply list_pilots();
  ApiReply get_pilot(std::string_view pilot_id);
  ApiReply create_pilot(std::string_view body);
  ApiReply update_pilot(std::string_view pilot_id, std::string_view body);
  ApiReply delete_pilot(std::string_view pilot_id);
  ApiReply import_legacy(std::string_view body);
  // Upload states from the outbox beside the library, and a new attempt at one lap's upload.
  ApiReply list_uploads();
  ApiReply retry_upload(std::string_view lap_id);

  // Routes /api/... on the server to the operations above.
  void install_routes(httplib::Server& server);

 private:
  template <typename F>
  ApiReply guarded(F&& operation);

  std::mutex mutex_;
  TelemetryStore store_;
  std::filesystem::path outbox_dir_;
  LapListing lap_list_;
};

}  // namespace pistaro::web
