#include "core/session/lap_outlet.h"

#include <exception>
#include <utility>

#include "core/library/reference_shelf.h"
#include "core/library/storage.h"
#include "core/settings/pilot_settings.h"

namespace pistaro {

LapOutlet::LapOutlet(LapOutletOptions options)
    : pilot_id_(std::move(options.pilot_id)),
      pilot_name_(std::move(options.pilot_name)),
      site_url_(std::move(options.site_url)),
      uploader_(std::move(options.uploader)),
      references_(std::move(options.references)),
      post_laps_(options.post_laps),
      has_site_(is_league_site(site_url_)) {
  if (options.library_dir && !options.library_dir->empty()) library_dir_ = options.library_dir;
}

void LapOutlet::lap_committed(const CommittedLap& committed) {
  if (!committed.lap) return;
  // The upload is queued first, under the id the library copy will have: a crash after the
  // library save can then never leave a lap in the library that is never sent. The upload runs
  // on the uploader's side; the reference file does not wait for the site.
  const std::string lap_id = library_dir_ ? new_id() : std::string();
  upload_to_site(committed.lap, lap_id);
  save_to_library(*committed.lap, lap_id);
  if (!committed.promoted || !references_) return;
  // A reference that cannot be written stays in memory only; the overlay goes on. A faster lap
  // kept there meanwhile stays, and the recorder takes it up.
  try {
    references_->offer(committed.lap);
  } catch (const std::exception&) {
  }
}

void LapOutlet::keep_reference(const LapPtr& lap) {
  if (!lap || !references_) return;
  try {
    references_->keep(lap);
  } catch (const std::exception&) {
  }
}

bool LapOutlet::poll() {
  if (!uploader_) return false;
  std::optional<std::string> status = uploader_->take_status();
  if (!status) return false;
  last_upload_status_ = std::move(*status);
  return true;
}

void LapOutlet::fill_in(std::string_view pilot_name, std::string_view site_url) {
  if (!pilot_name.empty() && pilot_name_.empty()) pilot_name_ = pilot_name;
  if (!site_url.empty() && site_url_.empty()) {
    site_url_ = site_url;
    has_site_ = is_league_site(site_url_);
  }
}

void LapOutlet::save_to_library(const LapData& lap, const std::string& lap_id) {
  if (!library_dir_) return;
  // Whatever goes wrong in the library costs the library copy only.
  try {
    TelemetryStore store(*library_dir_);
    link_pilot(store);
    SaveLapOptions options;
    options.pilot_id = pilot_id_;
    if (!pilot_name_.empty()) options.label = pilot_name_ + " \u00b7 " + lap.track;
    options.lap_id = lap_id;
    store.save_lap(lap, options);
  } catch (...) {
  }
}

void LapOutlet::link_pilot(TelemetryStore& store) {
  if (!pilot_id_.empty() || pilot_name_.empty()) return;
  // A registry that cannot be read or written leaves the lap without a pilot; the next lap asks
  // again.
  try {
    pilot_id_ = store.find_or_create_pilot(pilot_name_).id;
  } catch (const std::exception&) {
  }
}

void LapOutlet::upload_to_site(const LapPtr& lap, const std::string& lap_id) {
  // Without a league site nothing is queued: the lap is in the library, and an address that no
  // site answers would only be tried again forever.
  if (!uploader_ || !post_laps_ || pilot_name_.empty() || !has_site_) return;
  try {
    uploader_->submit({lap, site_url_, pilot_name_, lap_id});
  } catch (const std::exception& error) {
    last_upload_status_ = std::string("Falha no envio: ") + error.what();
    return;
  }
  // A synchronous uploader has its answer already.
  poll();
}

}  // namespace pistaro
