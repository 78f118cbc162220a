#include "core/league/upload_outbox.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "core/analysis/lap_document.h"
#include "core/analysis/lap_document_detail.h"
#include "core/json/json_reader.h"
#include "core/json/json_writer.h"
#include "core/league/lap_uploaders.h"
#include "core/library/storage.h"
#include "core/settings/pilot_settings.h"
#include "core/util/atomic_file.h"

namespace pistaro {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view ENTRY = ".json";
constexpr std::string_view SENT = ".sent";
constexpr std::string_view FAILED = ".failed";
constexpr std::string_view RETRY = ".retry";

fs::path file_of(const fs::path& dir, std::string_view id, std::string_view suffix) {
  std::string name(id);
  name += suffix;
  return dir / name;
}

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

std::string entry_text(const UploadJob& job) {
  std::string out = "{\"site_url\": ";
  json::append_string(out, job.site_url, /*ascii_only=*/true);
  out += ", \"pilot_name\": ";
  json::append_string(out, job.pilot_name, /*ascii_only=*/true);
  out += ", \"lap\": ";
  append_lap_document(out, *job.lap);
  out += '}';
  return out;
}

// Throws on a file that cannot be read or is no entry.
UploadJob read_entry(const fs::path& path, std::string id) {
  const rapidjson::Document doc = json::parse(read_whole_file(path));
  if (!doc.IsObject()) throw std::runtime_error("entrada da fila ileg\u00edvel");
  const auto text = [&](std::string_view key) {
    const rapidjson::Value* value = json::find_member(doc, key);
    if (!value || !value->IsString()) throw std::runtime_error("entrada da fila ileg\u00edvel");
    return std::string(value->GetString(), value->GetStringLength());
  };
  const rapidjson::Value* lap = json::find_member(doc, "lap");
  if (!lap) throw std::runtime_error("entrada da fila ileg\u00edvel");
  return {std::make_shared<const LapData>(from_dict(*lap)), text("site_url"), text("pilot_name"),
          std::move(id)};
}

// Ids of entries: the library's lap ids, or fresh ones of the same form.
std::optional<std::string> id_of(const fs::path& path, std::string_view suffix) {
  const std::string name = path.filename().string();
  if (name.size() <= suffix.size() || !name.ends_with(suffix)) return std::nullopt;
  std::string id = name.substr(0, name.size() - suffix.size());
  if (!TelemetryStore::is_valid_lap_id(id)) return std::nullopt;
  return id;
}

// The sending turn, held by one process's outbox for as long as it lives: "outbox.lock" beside the
// folder, so that the folder holds laps only.
std::unique_ptr<FileLock> try_sender_lock(const fs::path& dir) {
  try {
    return FileLock::try_lock(dir);
  } catch (const std::exception&) {
    return nullptr;  // a folder that takes no lock file takes no laps either: nothing to send
  }
}

// Before cancelling, the uploads under way get the close's wait but this much: libcurl notices a
// cancel at its next progress call, up to a second later while the site is silent.
constexpr std::chrono::milliseconds CANCEL_TIME{1500};

std::vector<std::string> ids_with(const fs::path& dir, std::string_view suffix) {
  std::vector<std::string> ids;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_file(it->path())) continue;
    if (auto id = id_of(it->path(), suffix)) ids.push_back(std::move(*id));
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace

namespace outbox_files {

OutboxEntryState read_state(const fs::path& dir, std::string_view lap_id) {
  if (!TelemetryStore::is_valid_lap_id(lap_id)) return {};
  if (is_file(file_of(dir, lap_id, SENT))) return {OutboxState::SENT, {}};
  if (!is_file(file_of(dir, lap_id, ENTRY))) return {};
  if (is_file(file_of(dir, lap_id, FAILED)) && !is_file(file_of(dir, lap_id, RETRY))) {
    std::string reason;
    try {
      reason = read_whole_file(file_of(dir, lap_id, FAILED));
    } catch (const std::exception&) {
    }
    return {OutboxState::FAILED, std::move(reason)};
  }
  return {OutboxState::QUEUED, {}};
}

std::map<std::string, OutboxEntryState> list_states(const fs::path& dir) {
  std::map<std::string, OutboxEntryState> states;
  for (const std::string& id : ids_with(dir, SENT)) states[id] = {OutboxState::SENT, {}};
  for (const std::string& id : ids_with(dir, ENTRY)) {
    if (!states.contains(id)) states[id] = read_state(dir, id);
  }
  return states;
}

bool request_retry(const fs::path& dir, std::string_view lap_id) {
  if (!TelemetryStore::is_valid_lap_id(lap_id)) return false;
  if (is_file(file_of(dir, lap_id, SENT)) || !is_file(file_of(dir, lap_id, ENTRY))) return false;
  write_file_atomic(file_of(dir, lap_id, RETRY), "");
  return true;
}

bool queue_lap(const fs::path& dir, const UploadJob& job) {
  if (!job.lap || !TelemetryStore::is_valid_lap_id(job.lap_id)) return false;
  if (read_state(dir, job.lap_id).state != OutboxState::NONE) return false;
  fs::create_directories(dir);
  // The sender reads the folder every few seconds and takes any entry it does not know.
  write_file_atomic(file_of(dir, job.lap_id, ENTRY), entry_text(job));
  return true;
}

}  // namespace outbox_files

UploadVerdict upload_verdict(const UploadResult& result) {
  const long s = result.status;
  if (s >= 200 && s <= 299) return UploadVerdict::DONE;
  if (result.lasting) return UploadVerdict::GIVE_UP;
  if (s == 0 || s == 408 || s == 429 || (s >= 500 && s <= 599)) return UploadVerdict::RETRY;
  return UploadVerdict::GIVE_UP;
}

// What became of one attempt.
struct UploadOutbox::Attempt {
  UploadResult result;
  UploadVerdict verdict = UploadVerdict::GIVE_UP;
  std::string pilot;
  bool cancelled = false;  // ended by the close: nothing is written, the lap stays queued
  bool skipped = false;    // the folder says the lap is settled already: nothing was sent
};

UploadOutbox::UploadOutbox(fs::path dir, UploadOutboxOptions options)
    : dir_(std::move(dir)), options_(std::move(options)) {
  std::error_code ec;
  fs::create_directories(dir_, ec);
  scan(/*at_start=*/true);
  next_scan_ = Clock::now() + options_.rescan;
  const std::size_t workers = std::max<std::size_t>(1, options_.max_in_flight);
  cancels_.assign(workers, nullptr);
  workers_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this, i] { work(i); });
}

UploadOutbox::~UploadOutbox() {
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    // A lap whose reply is on its way is better marked sent than cancelled and posted again at
    // the next start: the uploads under way get the first part of the wait to end by themselves.
    const auto wait = std::max(std::chrono::milliseconds(0), options_.close_wait - CANCEL_TIME);
    wake_.wait_for(lock, wait, [&] { return in_flight_.empty(); });
    for (HttpCancel* cancel : cancels_) {
      if (cancel) cancel->cancel();
    }
  }
  for (std::thread& worker : workers_) worker.join();
}

const fs::path& UploadOutbox::dir() const noexcept { return dir_; }

bool UploadOutbox::sending() const {
  std::lock_guard lock(mutex_);
  return sending_;
}

void UploadOutbox::submit(UploadJob job) {
  if (!job.lap) return;
  if (!TelemetryStore::is_valid_lap_id(job.lap_id)) job.lap_id = new_id();
  // Recorded before the lap goes anywhere else: from here on a crash leaves it to be sent.
  bool recorded = true;
  try {
    write_file_atomic(file_of(dir_, job.lap_id, ENTRY), entry_text(job));
  } catch (const std::exception&) {
    recorded = false;  // sent from memory, should this outbox get the sending turn
  }
  std::string id = job.lap_id;
  std::lock_guard lock(mutex_);
  // Without the sending turn the folder is the queue: the sender's next scan takes the lap.
  if (!sending_ && recorded) return;
  enqueue({std::move(id), std::move(job), 0, Clock::now()});
  wake_.notify_all();
}

std::optional<std::string> UploadOutbox::take_status() {
  std::lock_guard lock(mutex_);
  return std::exchange(status_, {});
}

void UploadOutbox::enqueue(Entry entry, bool move_up) {
  // One entry per lap: a scan may find a submitted lap's file (and even try it once) before
  // submit() queues it.
  if (in_flight_.contains(entry.id)) return;
  const auto same =
      std::find_if(queue_.begin(), queue_.end(), [&](const Entry& e) { return e.id == entry.id; });
  if (same != queue_.end()) {
    if (!same->job) same->job = std::move(entry.job);
    if (!move_up || same->due <= entry.due) return;
    // Asked sooner (a retry from outside): the lap moves up with what it had.
    entry.job = std::move(same->job);
    entry.attempts = same->attempts;
    queue_.erase(same);
  }
  const auto place =
      std::upper_bound(queue_.begin(), queue_.end(), entry.due,
                       [](Clock::time_point due, const Entry& e) { return due < e.due; });
  queue_.insert(place, std::move(entry));
}

void UploadOutbox::work(std::size_t worker) {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    const Clock::time_point now = Clock::now();
    if (now >= next_scan_ && !scanning_) {
      scanning_ = true;
      lock.unlock();
      scan(/*at_start=*/false);
      lock.lock();
      scanning_ = false;
      next_scan_ = Clock::now() + options_.rescan;
      continue;
    }
    if (sending_ && !queue_.empty() && queue_.front().due <= now) {
      Entry entry = std::move(queue_.front());
      queue_.erase(queue_.begin());
      in_flight_.insert(entry.id);
      HttpCancel cancel;
      cancels_[worker] = &cancel;
      lock.unlock();
      const Attempt attempt = send_one(entry, cancel);
      lock.lock();
      cancels_[worker] = nullptr;
      lock.unlock();
      settle(std::move(entry), attempt);
      lock.lock();
      continue;
    }
    Clock::time_point until = next_scan_;
    if (sending_ && !queue_.empty()) until = std::min(until, queue_.front().due);
    wake_.wait_until(lock, until);
  }
}

void UploadOutbox::scan(bool at_start) {
  if (!sender_lock_) sender_lock_ = try_sender_lock(dir_);
  if (!sender_lock_) return;  // another process sends; its scans take the laps recorded here
  if (at_start) {
    remove_leftover_temp_files(dir_);
    const auto old = fs::file_time_type::clock::now() - options_.keep_sent_marks;
    for (const std::string& id : ids_with(dir_, SENT)) {
      std::error_code ec;
      const auto marked = fs::last_write_time(file_of(dir_, id, SENT), ec);
      if (ec || marked > old) continue;
      if (options_.library_laps_dir && is_file(file_of(*options_.library_laps_dir, id, ENTRY))) {
        continue;
      }
      remove_quietly(file_of(dir_, id, SENT));
    }
  }
  std::set<std::string> busy;
  {
    std::lock_guard lock(mutex_);
    sending_ = true;
    busy = in_flight_;
  }
  std::vector<std::string> asked;
  for (const std::string& id : ids_with(dir_, RETRY)) {
    // Asked while its attempt is under way: looked at again once that attempt has ended.
    if (busy.contains(id)) continue;
    remove_quietly(file_of(dir_, id, FAILED));
    remove_quietly(file_of(dir_, id, RETRY));
    asked.push_back(id);
  }
  std::vector<std::string> found;
  for (const std::string& id : ids_with(dir_, ENTRY)) {
    // Taken by the site just before the program ended: never post it again.
    if (is_file(file_of(dir_, id, SENT))) {
      if (!busy.contains(id)) remove_quietly(file_of(dir_, id, ENTRY));
      continue;
    }
    if (!is_file(file_of(dir_, id, FAILED))) found.push_back(id);
  }

  std::lock_guard lock(mutex_);
  const Clock::time_point now = Clock::now();
  for (const std::string& id : asked) {
    if (in_flight_.contains(id)) continue;
    // Checked again under the lock: an attempt settles its files before it leaves in_flight_.
    if (is_file(file_of(dir_, id, ENTRY)) && !is_file(file_of(dir_, id, SENT))) {
      enqueue({id, std::nullopt, 0, now}, /*move_up=*/true);
    }
  }
  // enqueue() passes over a lap already queued or under way.
  for (const std::string& id : found) {
    if (is_file(file_of(dir_, id, SENT)) || is_file(file_of(dir_, id, FAILED)) ||
        !is_file(file_of(dir_, id, ENTRY))) {
      continue;
    }
    enqueue({id, std::nullopt, 0, now});
  }
  wake_.notify_all();
}

UploadOutbox::Attempt UploadOutbox::send_one(Entry& entry, HttpCancel& cancel) const {
  Attempt out;
  out.verdict = UploadVerdict::GIVE_UP;
  // Sent, or given up, since it was queued (by an earlier holder of the sending turn).
  if (is_file(file_of(dir_, entry.id, SENT)) ||
      (is_file(file_of(dir_, entry.id, FAILED)) && !is_file(file_of(dir_, entry.id, RETRY)))) {
    out.skipped = true;
    return out;
  }
  try {
    if (!entry.job) entry.job = read_entry(file_of(dir_, entry.id, ENTRY), entry.id);
    out.pilot = entry.job->pilot_name;
    // Laps queued for an address kept for examples (older builds' default) never reach a site.
    if (!is_league_site(entry.job->site_url)) {
      throw UploadError("nenhum site de liga escolhido (" + entry.job->site_url +
                        " n\u00e3o \u00e9 um site)");
    }
    out.result = options_.send ? options_.send(*entry.job, options_.timeout_s, cancel)
                               : upload_lap(entry.job->site_url, entry.job->pilot_name,
                                            *entry.job->lap, options_.timeout_s, &cancel);
    out.verdict = upload_verdict(out.result);
  } catch (const UploadError& e) {
    out.result = upload_failure(e.what());  // an address that can never be sent to
  } catch (const std::exception& e) {
    out.result = upload_failure(e.what());
    // An entry that cannot be read is given up; anything else may pass.
    if (entry.job) out.verdict = UploadVerdict::RETRY;
  }
  out.cancelled = cancel.cancelled() && !out.result.ok;
  return out;
}

void UploadOutbox::settle(Entry entry, const Attempt& attempt) {
  if (attempt.cancelled || attempt.skipped) {
    // Closing: the lap stays in the folder as it was, for the next start.
  } else if (attempt.verdict == UploadVerdict::DONE && attempt.result.ok) {
    // The mark first: should the program end before the entry is gone, the next start sees
    // the mark and does not post the lap again.
    try {
      write_file_atomic(file_of(dir_, entry.id, SENT), "");
    } catch (const std::exception&) {
    }
    remove_quietly(file_of(dir_, entry.id, ENTRY));
  } else if (attempt.verdict == UploadVerdict::RETRY) {
    ++entry.attempts;
    auto wait = options_.first_retry;
    for (int i = 1; i < entry.attempts && wait < options_.max_retry; ++i) wait *= 2;
    wait = std::min(wait, options_.max_retry);
    // A site that says when to come back is not asked before.
    if (attempt.result.retry_after) {
      wait = std::max<std::chrono::milliseconds>(
          wait, std::min(*attempt.result.retry_after, options_.max_retry_after));
    }
    entry.due = Clock::now() + wait;
  } else {
    // Refused for good (or the site's own "no" to a 2xx): the entry stays with its reason.
    try {
      write_file_atomic(file_of(dir_, entry.id, FAILED), attempt.result.error);
    } catch (const std::exception&) {
    }
  }

  // The outcome is published as soon as the reply is dealt with; the overlay takes it on its
  // next tick.
  std::lock_guard lock(mutex_);
  in_flight_.erase(entry.id);
  if (!attempt.cancelled && !attempt.skipped) {
    status_ = upload_status_text(attempt.result, attempt.pilot);
    if (attempt.verdict == UploadVerdict::RETRY && !stopping_) enqueue(std::move(entry));
  }
  wake_.notify_all();
}

}  // namespace pistaro
