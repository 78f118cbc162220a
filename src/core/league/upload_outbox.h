#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/league/http_transport.h"
#include "core/league/lap_uploader.h"
#include "core/league/upload_client.h"
#include "core/util/file_lock.h"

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
// Queues a lap the folder does not know (a library lap that was never queued) for the program
// that sends. False when the folder knows the lap already: sent, queued or given up.
bool queue_lap(const std::filesystem::path& dir, const UploadJob& job);
}  // namespace outbox_files

// What to do after one attempt.
enum class UploadVerdict { DONE, RETRY, GIVE_UP };
// A 2xx reply ends the lap (sent, or refused by the site's own answer); no reply, 408, 429 and
// 5xx are worth another try; any other status, and a failure that would only repeat (a refused
// redirect), is final.
UploadVerdict upload_verdict(const UploadResult& result);

struct UploadOutboxOptions {
  std::chrono::milliseconds first_retry = std::chrono::seconds(5);
  std::chrono::milliseconds max_retry = std::chrono::minutes(5);
  // A site's Retry-After is honoured up to this long; the growing wait applies when it asks less.
  std::chrono::seconds max_retry_after = std::chrono::hours(24);
  // How often the folder is read again: retries asked from outside (the web panel), laps queued
  // by another process, and the sending turn when another process had it.
  std::chrono::milliseconds rescan = std::chrono::seconds(2);
  // How long closing waits at most: first for the uploads under way to end, then for their
  // cancelled transfers to wind down.
  std::chrono::milliseconds close_wait = std::chrono::seconds(3);
  // Laps sent at the same time at most (the number of sending threads): one site that does not
  // answer holds only its own lap.
  std::size_t max_in_flight = 4;
  double timeout_s = 20.0;
  // The mark of a sent lap is kept while the library holds the lap (so it is never sent again)
  // and at least this long after the sending.
  std::chrono::hours keep_sent_marks = std::chrono::hours(24 * 30);
  // The library's lap files ("<id>.json"); absent: marks go by their age alone.
  std::optional<std::filesystem::path> library_laps_dir = {};
  // Posts one lap; upload_lap unless a test says otherwise. It must end soon after `cancel`.
  std::function<UploadResult(const UploadJob& job, double timeout_s, HttpCancel& cancel)> send = {};
};

// Sends laps to the site from a folder that outlives the program: each lap is recorded there
// before submit() returns and stays until the site takes it, so that a crash, a closed program or
// a site that is down loses nothing. Failed attempts are tried again with a growing wait (or the
// site's Retry-After) while the program runs, and at the next start.
//
// One queue of laps ordered by due time under one lock, and a fixed number of sending threads
// that take the next due lap, send it and put it back when it is to be tried again. One process
// sends from a folder at a time (a lock file held while this outbox lives); another one only
// records its laps there, and takes over when the first ends. submit() writes the lap's file;
// take_status() only reads under the lock.
class UploadOutbox final : public LapUploader {
 public:
  // Makes the folder, removes what interrupted writes left in it, forgets old marks of sent laps
  // and queues the laps an earlier run left.
  explicit UploadOutbox(std::filesystem::path dir, UploadOutboxOptions options = {});
  // Stops taking laps, gives the uploads under way part of close_wait to end, cancels the rest
  // and joins every thread. What is not sent stays in the folder for the next start.
  ~UploadOutbox() override;
  UploadOutbox(const UploadOutbox&) = delete;
  UploadOutbox& operator=(const UploadOutbox&) = delete;

  // Records the lap in the folder (a lap that cannot be recorded is still sent from memory) and
  // queues it.
  void submit(UploadJob job) override;
  std::optional<std::string> take_status() override;

  const std::filesystem::path& dir() const noexcept;
  // Whether this outbox has the folder's sending turn.
  bool sending() const;

 private:
  // A lap waiting for its next attempt.
  struct Entry {
    std::string id;
    std::optional<UploadJob> job;  // read from the folder when absent
    int attempts = 0;
    std::chrono::steady_clock::time_point due;
  };
  struct Attempt;

  void work(std::size_t worker);
  // Reads the folder into the queue; called by one thread at a time, without the lock.
  void scan(bool at_start);
  Attempt send_one(Entry& entry, HttpCancel& cancel) const;
  void settle(Entry entry, const Attempt& attempt);
  // Under the lock: puts the entry in its place by due time (after those due at the same time),
  // unless the lap is queued or under way already; `move_up` brings a queued lap's time forward.
  void enqueue(Entry entry, bool move_up = false);

  const std::filesystem::path dir_;
  const UploadOutboxOptions options_;
  std::unique_ptr<FileLock> sender_lock_;  // touched only by the scanning thread (and creation)

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Entry> queue_;  // earliest due first
  std::set<std::string> in_flight_;
  std::vector<HttpCancel*> cancels_;  // the transfer each sending thread has under way
  std::chrono::steady_clock::time_point next_scan_;
  bool scanning_ = false;
  bool sending_ = false;
  bool stopping_ = false;
  std::optional<std::string> status_;

  std::vector<std::thread> workers_;  // last: they start once everything above is ready
};

}  // namespace pistaro
