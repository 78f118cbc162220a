#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/analysis/lap_recorder.h"
#include "core/analysis/reference_source.h"
#include "core/session/lap_outlet.h"
#include "core/session/live_coach.h"
#include "core/session/live_view.h"
#include "core/telemetry/game_host.h"
#include "core/telemetry/telemetry_frame.h"
#include "core/telemetry/telemetry_source.h"

namespace pistaro {

// What the status line says, once, when laps go to no league site.
inline constexpr std::string_view NO_SITE_STATUS = "sem site de liga: voltas s\u00f3 na biblioteca";

// The status line of one tick, written into `out` (whose buffer is reused). With no game found it
// says what `host` needs set up. `lap_summary`, the coach's word on the last lap, follows the
// distance while driving (and the demo's line).
void compose_status(std::string& out, bool demo_mode, const TelemetryFrame& frame,
                    std::string_view pilot_name, std::string_view upload_status,
                    GameHost host = native_game_host(), std::string_view lap_summary = {});

// The lap time shown as best: the reference lap's, whatever its value, else the game's.
double reference_lap_time_for(const LapPtr& reference, const TelemetryFrame& frame);

struct LiveSessionOptions {
  bool demo = false;
  // The application folder: the library under data/, the reference laps under laps/.
  std::filesystem::path root;
  // Where the reference laps live instead of root/laps; absent or empty: root/laps.
  std::optional<std::filesystem::path> laps_dir;
  std::string pilot_name;
  std::string site_url;
};

// The overlay's live loop without its window: it owns the frame source, the lap recorder and the
// outlet that keeps and sends the recorder's laps, and each tick turns the next frame into the
// view the overlay shows. Runs on one thread; nothing in it waits on the site.
class LiveSession {
 public:
  // Fewest samples a finished lap must have.
  static constexpr int MIN_LAP_SAMPLES = 80;

  // The recorder reads its reference laps from `references` (none when null) and hands committed
  // laps to `outlet`. `demo` selects the demo status line.
  LiveSession(std::unique_ptr<TelemetrySource> source, std::shared_ptr<LapOutlet> outlet,
              std::shared_ptr<ReferenceSource> references, bool demo = false);

  // The overlay's session: the game's shared memory, or in demo mode the demo source with the
  // synthetic reference; laps go to the library under data/ and through the outbox to the site
  // (never the demo's). Throws when the reference folder cannot be created.
  static LiveSession open(const LiveSessionOptions& options);

  // One tick, in this order: read a frame; record it (roll-over and commits happen there); let
  // the coach follow the reference and the live lap; take the live window, the reference window
  // around the same centre and the delta; take the outcome
  // of an upload that ended; compose the status line. A frame of a block that stands still (same
  // sequence counter, same reference) is neither recorded nor windowed again. Never throws: a
  // failing source reads as not connected, a failing step leaves its part as it was. The view
  // stays valid until the next tick.
  const LiveView& tick();
  const LiveView& view() const noexcept { return view_; }

  // Releases the source, once however often it is called. A lap in progress or pending is lost.
  void close();

  // The overlay's pilot and site, taken only where the outlet has none.
  void fill_in(std::string_view pilot_name, std::string_view site_url);

  bool demo() const noexcept { return demo_; }
  LapRecorder& recorder() noexcept { return recorder_; }
  const LapRecorder& recorder() const noexcept { return recorder_; }
  const LapOutlet& outlet() const noexcept { return *outlet_; }
  const LiveCoach& coach() const noexcept { return coach_; }

 private:
  void _make_windows();
  void _compose();

  std::unique_ptr<TelemetrySource> source_;
  std::shared_ptr<LapOutlet> outlet_;
  LapRecorder recorder_;
  LiveCoach coach_;
  // The coach's corner lines last copied into the view.
  std::uint64_t lines_version_ = 0;
  bool demo_;
  bool source_closed_ = false;
  LiveView view_;
  // What the windows and delta were last made from: while the game's block stands still and the
  // reference is the same lap, they stay as they are.
  bool have_windows_ = false;
  std::int64_t windows_sequence_ = 0;
  LapPtr windows_reference_;
};

}  // namespace pistaro
