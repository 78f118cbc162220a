#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/league/lap_uploader.h"
#include "core/league/upload_client.h"

namespace pistaro {

// The status text for a result of upload_lap: "Enviado ao site · {pilot}" when the site took the
// lap, else "Falha no envio: " and the reason.
std::string upload_status_text(const UploadResult& result, std::string_view pilot_name);

// Runs upload_lap and turns whatever happens, exceptions included, into the status text.
std::string upload_and_describe(std::string_view site_url, std::string_view pilot_name,
                                const LapData& lap, double timeout_s);

// Uploads inside submit(), on the caller's thread. For tests and simple tools; the overlay uses
// UploadOutbox (core/session) so that a slow site cannot freeze its tick and no lap is lost.
class SyncLapUploader final : public LapUploader {
 public:
  explicit SyncLapUploader(double timeout_s = 20.0) : timeout_s_(timeout_s) {}
  void submit(UploadJob job) override;
  std::optional<std::string> take_status() override;

 private:
  double timeout_s_;
  std::optional<std::string> status_;
};

// Uploads on one worker thread, in submission order. submit() and take_status() only touch a
// queue under a mutex that the worker never holds across an upload, so neither waits for the
// site. Only the newest finished status is kept.
//
// The worker shares its state through a shared_ptr and is detached: the destructor only tells it
// to stop and returns at once. An upload in flight then runs to its end (bounded by the time-out)
// and its result is dropped; laps still queued are not sent (they are in the library already).
// At process exit the detached worker may still be inside upload_lap, and the OS ends it with the
// process. It touches only its heap state (kept alive by its own shared_ptr), never the uploader
// or the recorder, and the upload client never tears libcurl's global state down, so static
// destruction pulls nothing from under it.
class AsyncLapUploader final : public LapUploader {
 public:
  explicit AsyncLapUploader(double timeout_s = 20.0);
  ~AsyncLapUploader() override;
  AsyncLapUploader(const AsyncLapUploader&) = delete;
  AsyncLapUploader& operator=(const AsyncLapUploader&) = delete;

  void submit(UploadJob job) override;
  std::optional<std::string> take_status() override;

 private:
  struct State;
  static void run_worker(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
};

}  // namespace pistaro
