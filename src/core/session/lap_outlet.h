#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/analysis/lap_sink.h"
#include "core/league/lap_uploader.h"

namespace pistaro {

class ReferenceShelf;
class TelemetryStore;

struct LapOutletOptions {
  std::optional<std::filesystem::path> library_dir = {};  // absent or empty: no library copies
  std::string pilot_id = {};
  std::string pilot_name = {};
  std::string site_url = {};
  // Who posts valid laps to the site; nullptr: laps are not sent.
  std::shared_ptr<LapUploader> uploader = {};
  // False for laps that are no driving of the pilot's (the demo's synthetic laps): they go to
  // the library, never to a league.
  bool post_laps = true;
  // Where laps that became the reference are kept; nullptr: in memory only.
  std::shared_ptr<ReferenceShelf> references = {};
};

// What happens to a committed lap, in this order: its hand-off to the site upload (recorded by the
// uploader before it returns), its copy in the lap library under the same id, and its offer to the
// reference shelf when it became the reference. Holds the pilot, the site address and the outcome
// text of the last upload, which the overlay shows.
class LapOutlet final : public LapSink {
 public:
  explicit LapOutlet(LapOutletOptions options = {});

  void lap_committed(const CommittedLap& committed) override;
  void keep_reference(const LapPtr& lap) override;

  // Takes the status of an upload that has ended since the last call; true when there was one.
  // The overlay calls it on every tick, connected or not, so that the outcome shows even while
  // the game is away.
  bool poll();

  // The overlay fills in the pilot and the site when the outlet has none.
  void fill_in(std::string_view pilot_name, std::string_view site_url);

  const std::optional<std::filesystem::path>& library_dir() const noexcept { return library_dir_; }
  const std::string& pilot_id() const noexcept { return pilot_id_; }
  const std::string& pilot_name() const noexcept { return pilot_name_; }
  const std::string& site_url() const noexcept { return site_url_; }
  const std::string& last_upload_status() const noexcept { return last_upload_status_; }
  // Whether the outlet has a league site to send laps to (an address under a name kept for
  // examples is none).
  bool has_site() const noexcept { return has_site_; }

 private:
  // The pilot of the overlay's name in the library's registry (created when missing) becomes the
  // outlet's pilot, so its laps carry the pilot's id; an outlet given a pilot id keeps it.
  void link_pilot(TelemetryStore& store);
  // Saves the library copy under `lap_id`, the id its upload was queued with.
  void save_to_library(const LapData& lap, const std::string& lap_id);
  void upload_to_site(const LapPtr& lap, const std::string& lap_id);

  std::optional<std::filesystem::path> library_dir_;
  std::string pilot_id_;
  std::string pilot_name_;
  std::string site_url_;
  std::shared_ptr<LapUploader> uploader_;
  std::shared_ptr<ReferenceShelf> references_;
  bool post_laps_ = true;
  bool has_site_ = false;
  std::string last_upload_status_;
};

}  // namespace pistaro
