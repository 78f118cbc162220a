#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/league/lap_uploader.h"
#include "core/league/upload_client.h"

namespace pistaro {

// The outbox folder inside the library folder (the application's data/).
inline constexpr std::string_view OUTBOX_FOLDER = "outbox";

// Where a lap stands with the site, as the outbox folder records it.
enum class OutboxState { NONE, QUEUED, SENT, FAILED };

struct OutboxEntryState {
  OutboxState state = OutboxState::NONE;
  std::string reason;  // why a failed upload was given up
};

// The files of the outbox folder, named by the lap id: "<id>.json" holds a lap to send (site,
// pilot and lap document), "<id>.sent" marks one the site took, "<id>.failed" holds the reason
// a lap was given up, "<id>.retry" asks for another attempt. Every whole-file write is atomic.
namespace outbox_files {
// The state of one lap; NONE when the folder knows nothing of it.
OutboxEntryState read_state(const std::filesystem::path& dir, std::string_view lap_id);
// The state of every lap the folder knows, by lap id.
std::map<std::string, OutboxEntryState> list_states(const std::filesystem::path& dir);
// Asks the program that sends (now or at its next start) to try a queued or failed lap again.
// False when the folder holds no such lap to send, or it was sent already.
bool request_retry(const std::filesystem::path& dir, std::string_view lap_id);
}  // namespace outbox_files

// What to do after one attempt.
enum class UploadVerdict { DONE, RETRY, GIVE_UP };
// A 2xx reply ends the lap (sent, or refused by the site's own answer); no reply, 408, 429 and
// 5xx are worth another try; any other status is final.
UploadVerdict upload_verdict(const UploadResult& result);

struct UploadOutboxOptions {
  std::chrono::milliseconds first_retry = std::chrono::seconds(5);
  std::chrono::milliseconds max_retry = std::chrono::minutes(5);
  // How often the sender looks for retries asked from outside (the web panel).
  std::chrono::milliseconds rescan = std::chrono::seconds(2);
  // How long closing waits for an upload in flight.
  std::chrono::milliseconds close_wait = std::chrono::seconds(3);
  // Laps sent at the same time at most: one site that does not answer holds only its own lap.
  std::size_t max_in_flight = 4;
  double timeout_s = 20.0;
  // Posts one lap; upload_lap unless a test says otherwise.
  std::function<UploadResult(const UploadJob& job, double timeout_s)> send = {};
};

// Sends laps to the site from a folder that outlives the program: each lap is recorded there
// before its first attempt and stays until the site takes it, so that a closed program or a site
// that is down loses nothing. Failed attempts are tried again with a growing wait while the
// program runs, and at the next start. One scheduler thread keeps the folder and the waits; each
// attempt runs on a thread of its own (a few at a time), so that the outcome of a lap shows as
// soon as its reply is in, even while another lap's upload hangs. submit() and take_status()
// only touch a queue under a mutex.
class UploadOutbox final : public LapUploader {
 public:
  explicit UploadOutbox(std::filesystem::path dir, UploadOutboxOptions options = {});
  // Waits at most close_wait for the upload in flight, then leaves what is not sent in the folder.
  ~UploadOutbox() override;
  UploadOutbox(const UploadOutbox&) = delete;
  UploadOutbox& operator=(const UploadOutbox&) = delete;

  void submit(UploadJob job) override;
  std::optional<std::string> take_status() override;

  const std::filesystem::path& dir() const noexcept;

 private:
  struct State;
  // A lap waiting in the folder for its next attempt.
  struct Waiting {
    std::string id;
    std::optional<UploadJob> job;  // read from the folder when absent
    int attempts = 0;
    std::chrono::steady_clock::time_point due;
  };
  static void run(std::shared_ptr<State> state);
  static void attempt(std::shared_ptr<State> state, Waiting item);

  std::shared_ptr<State> state_;
};

}  // namespace pistaro
