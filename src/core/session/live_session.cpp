#include "core/session/live_session.h"

#include <charconv>
#include <cmath>
#include <utility>

#include "core/analysis/demo_reference.h"
#include "core/league/upload_outbox.h"
#include "core/library/reference_shelf.h"
#include "core/settings/app_layout.h"
#include "core/telemetry/demo.h"
#include "core/telemetry/shared_memory.h"

namespace pistaro {

void compose_status(std::string& out, bool demo_mode, const TelemetryFrame& frame,
                    std::string_view pilot_name, std::string_view upload_status, GameHost host,
                    std::string_view lap_summary) {
  const std::string_view pilot = pilot_name.empty() ? std::string_view("\u2014") : pilot_name;
  out.clear();
  if (demo_mode) {
    out.append("DEMO \u00b7 piloto ").append(pilot).append(" \u00b7 Esc sai");
    if (!lap_summary.empty()) out.append(" \u00b7 ").append(lap_summary);
  } else if (!frame.connected) {
    out.append(game_not_detected_status(host));
  } else if (!frame.driving()) {
    out.append("Piloto ").append(pilot).append(" \u00b7 entre na pista para gravar");
  } else {
    // Written on every tick: to_chars gives printf's "%.0f" without its cost.
    char metres[512] = "--";
    std::size_t length = 2;
    if (std::isfinite(frame.lap_distance_m)) {
      length =
          static_cast<std::size_t>(std::to_chars(metres, metres + sizeof metres,
                                                 frame.lap_distance_m, std::chars_format::fixed, 0)
                                       .ptr -
                                   metres);
    }
    out.append("Ao vivo \u00b7 ")
        .append(pilot)
        .append(" \u00b7 ")
        .append(metres, length)
        .append(" m");
    if (!lap_summary.empty()) out.append(" \u00b7 ").append(lap_summary);
  }
  if (!upload_status.empty()) out.append(" \u00b7 ").append(upload_status);
}

double reference_lap_time_for(const LapPtr& reference, const TelemetryFrame& frame) {
  return reference ? reference->lap_time_s : frame.best_lap_time_s;
}

LiveSession::LiveSession(std::unique_ptr<TelemetrySource> source, std::shared_ptr<LapOutlet> outlet,
                         std::shared_ptr<ReferenceSource> references, bool demo)
    : source_(std::move(source)),
      outlet_(std::move(outlet)),
      recorder_(std::move(references), MIN_LAP_SAMPLES, outlet_),
      demo_(demo) {
  view_.status.reserve(160);
}

LiveSession LiveSession::open(const LiveSessionOptions& options) {
  const AppLayout layout = AppLayout::of_app(options.root);
  // The recorder reads the references through the shelf, and the outlet writes through it.
  auto references = std::make_shared<ReferenceShelf>(
      options.laps_dir && !options.laps_dir->empty() ? *options.laps_dir : layout.references());
  LapOutletOptions outlet_options;
  outlet_options.library_dir = layout.library();
  outlet_options.pilot_name = options.pilot_name;
  outlet_options.site_url = options.site_url;
  // Uploads run beside the tick, so a slow site never freezes the overlay; laps wait in the
  // outbox until the site takes them, across restarts. The outbox also runs without a site, for
  // laps an earlier run left in it.
  UploadOutboxOptions outbox_options;
  // Marks of sent laps are kept while the library holds the lap, so none is ever sent twice.
  outbox_options.library_laps_dir = layout.library_laps();
  outlet_options.uploader =
      std::make_shared<UploadOutbox>(layout.outbox(), std::move(outbox_options));
  // The demo's laps are synthetic: a league must never rank them.
  outlet_options.post_laps = !options.demo;
  outlet_options.references = references;
  auto outlet = std::make_shared<LapOutlet>(std::move(outlet_options));
  std::unique_ptr<TelemetrySource> source;
  if (options.demo) {
    source = std::make_unique<DemoTelemetrySource>();
  } else {
    source = std::make_unique<AMS2SharedMemoryReader>();
  }
  LiveSession session(std::move(source), std::move(outlet), std::move(references), options.demo);
  // Seeding makes the demo's track and car the recorder's own, so the seeded lap stays the
  // reference when the first demo frame arrives; it is never written to disk.
  if (options.demo) {
    session.recorder_.seed_reference(std::make_shared<const LapData>(build_demo_reference()),
                                     false);
  }
  return session;
}

const LiveView& LiveSession::tick() {
  // The loop must outlive any failure of one tick: a throwing source counts as not connected,
  // and a failing recorder or window step leaves the last picture in place until the next tick.
  try {
    view_.frame = source_->read();
  } catch (...) {
    view_.frame = not_connected_frame();
  }
  // A block whose counter has not moved holds the frame already recorded: recording it again
  // and rebuilding the same windows would be work for an unchanged picture.
  const TelemetryFrame& frame = view_.frame;
  const bool still = have_windows_ && frame.connected && frame.sequence == windows_sequence_ &&
                     recorder_.reference() == windows_reference_;
  if (!still) {
    try {
      recorder_.update(frame);
    } catch (...) {
    }
    try {
      coach_.follow(recorder_.reference());
      coach_.update(frame, recorder_.current_samples());
    } catch (...) {
    }
    try {
      _make_windows();
    } catch (...) {
      have_windows_ = false;
    }
  }
  // Upload outcomes are taken on every tick, connected or not, so that a lap's result shows
  // even while the game is away.
  try {
    outlet_->poll();
  } catch (...) {
  }
  try {
    _compose();
  } catch (...) {
  }
  return view_;
}

void LiveSession::_make_windows() {
  have_windows_ = false;
  recorder_.current_window(view_.live, LIVE_HALF_WINDOW_M);
  recorder_.reference_channels().window(view_.reference, view_.live.center_m, LIVE_HALF_WINDOW_M);
  view_.delta_s =
      recorder_.delta_to_reference(view_.frame.lap_distance_m, view_.frame.current_time_s);
  windows_sequence_ = view_.frame.sequence;
  windows_reference_ = recorder_.reference();
  have_windows_ = view_.frame.connected;
}

void LiveSession::_compose() {
  const std::string& upload = outlet_->last_upload_status();
  compose_status(view_.status, demo_, view_.frame, outlet_->pilot_name(),
                 upload.empty() && !outlet_->has_site() ? NO_SITE_STATUS : std::string_view(upload),
                 native_game_host(), coach_.lap_summary());
  view_.brake_countdown_m = coach_.brake_countdown_m();
  view_.brake_mark = coach_.brake_mark();
  view_.brake_cues = coach_.brake_cues();
  // The lines change once a corner: copied only then.
  if (coach_.lines_version() != lines_version_) {
    lines_version_ = coach_.lines_version();
    view_.corner_lines.assign(coach_.lines().begin(), coach_.lines().end());
  }
  const auto& recent = recorder_.recent_events();
  view_.events.assign(recent.begin(), recent.end());
  view_.reference_lap_time = reference_lap_time_for(recorder_.reference(), view_.frame);
}

void LiveSession::close() {
  if (source_closed_) return;
  source_closed_ = true;
  source_->close();
}

void LiveSession::fill_in(std::string_view pilot_name, std::string_view site_url) {
  outlet_->fill_in(pilot_name, site_url);
}

}  // namespace pistaro
