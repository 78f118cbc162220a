#include "core/league/upload_outbox.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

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

}  // namespace outbox_files

UploadVerdict upload_verdict(const UploadResult& result) {
  const long s = result.status;
  if (s >= 200 && s <= 299) return UploadVerdict::DONE;
  if (s == 0 || s == 408 || s == 429 || (s >= 500 && s <= 599)) return UploadVerdict::RETRY;
  return UploadVerdict::GIVE_UP;
}

struct UploadOutbox::State {
  State(fs::path d, UploadOutboxOptions o) : dir(std::move(d)), options(std::move(o)) {}

  const fs::path dir;
  const UploadOutboxOptions options;
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable settled;
  std::deque<UploadJob> fresh;      // submitted, not yet in the folder
  std::deque<Waiting> returned;     // attempts that ended and are to be tried again
  std::set<std::string> in_flight;  // ids of laps whose attempt is under way
  bool slot_freed = false;          // an attempt ended since the scheduler last looked
  std::optional<std::string> status;
  bool stopping = false;
  bool recording = false;

  bool is_settled() const { return !recording && in_flight.empty() && fresh.empty(); }
};

UploadOutbox::UploadOutbox(fs::path dir, UploadOutboxOptions options)
    : state_(std::make_shared<State>(std::move(dir), std::move(options))) {
  std::error_code ec;
  fs::create_directories(state_->dir, ec);
  std::thread(run, state_).detach();
}

UploadOutbox::~UploadOutbox() {
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  state_->wake.notify_all();
  // Laps not yet recorded are written at once; uploads in flight get close_wait to end.
  state_->settled.wait_for(lock, state_->options.close_wait, [&] { return state_->is_settled(); });
}

const fs::path& UploadOutbox::dir() const noexcept { return state_->dir; }

void UploadOutbox::submit(UploadJob job) {
  if (!job.lap) return;
  if (!TelemetryStore::is_valid_lap_id(job.lap_id)) job.lap_id = new_id();
  {
    std::lock_guard lock(state_->mutex);
    state_->fresh.push_back(std::move(job));
  }
  state_->wake.notify_all();
}

std::optional<std::string> UploadOutbox::take_status() {
  std::lock_guard lock(state_->mutex);
  return std::exchange(state_->status, {});
}

void UploadOutbox::run(std::shared_ptr<State> state) {
  const fs::path& dir = state->dir;
  const UploadOutboxOptions& options = state->options;
  const std::size_t max_in_flight = std::max<std::size_t>(1, options.max_in_flight);
  std::vector<Waiting> waiting;

  const auto queue_now = [&](std::string id, std::optional<UploadJob> job) {
    const auto same = [&](const Waiting& w) { return w.id == id; };
    if (auto it = std::find_if(waiting.begin(), waiting.end(), same); it != waiting.end()) {
      it->due = Clock::now();
      return;
    }
    waiting.push_back({std::move(id), std::move(job), 0, Clock::now()});
  };
  const auto flying = [&](const std::string& id) {
    std::lock_guard lock(state->mutex);
    return state->in_flight.contains(id);
  };
  // Laps from an earlier run, and retries asked from outside.
  const auto scan = [&](bool at_start) {
    for (const std::string& id : ids_with(dir, RETRY)) {
      // Asked while its attempt is under way: looked at again once that attempt has ended.
      if (flying(id)) continue;
      remove_quietly(file_of(dir, id, FAILED));
      remove_quietly(file_of(dir, id, RETRY));
      if (is_file(file_of(dir, id, ENTRY)) && !is_file(file_of(dir, id, SENT)))
        queue_now(id, std::nullopt);
    }
    if (!at_start) return;
    for (const std::string& id : ids_with(dir, ENTRY)) {
      // Taken by the site just before the program ended: never post it again.
      if (is_file(file_of(dir, id, SENT))) {
        remove_quietly(file_of(dir, id, ENTRY));
        continue;
      }
      if (!is_file(file_of(dir, id, FAILED))) queue_now(id, std::nullopt);
    }
  };
  const auto record = [&](UploadJob& job) {
    // Before the first attempt; a lap that cannot be recorded is still sent from memory.
    try {
      write_file_atomic(file_of(dir, job.lap_id, ENTRY), entry_text(job));
    } catch (const std::exception&) {
    }
  };
  const auto earliest = [&] {
    return std::min_element(waiting.begin(), waiting.end(),
                            [](const Waiting& a, const Waiting& b) { return a.due < b.due; });
  };

  scan(true);
  Clock::time_point next_scan = Clock::now() + options.rescan;
  for (;;) {
    std::deque<UploadJob> incoming;
    std::deque<Waiting> back;
    {
      std::unique_lock lock(state->mutex);
      Clock::time_point until = next_scan;
      // With every slot taken, the next due lap waits for an attempt to end, not for its time.
      if (state->in_flight.size() < max_in_flight && !waiting.empty())
        until = std::min(until, earliest()->due);
      state->wake.wait_until(lock, until, [&] {
        return state->stopping || !state->fresh.empty() || !state->returned.empty() ||
               state->slot_freed;
      });
      incoming.swap(state->fresh);
      back.swap(state->returned);
      state->slot_freed = false;
      if (incoming.empty() && state->stopping) return;
      state->recording = !incoming.empty();
    }
    for (UploadJob& job : incoming) {
      record(job);
      std::string id = job.lap_id;
      queue_now(std::move(id), std::move(job));
    }
    {
      std::lock_guard lock(state->mutex);
      state->recording = false;
      state->settled.notify_all();
      if (state->stopping) return;  // what was submitted is in the folder for the next start
    }
    for (Waiting& item : back) waiting.push_back(std::move(item));
    if (Clock::now() >= next_scan) {
      scan(false);
      next_scan = Clock::now() + options.rescan;
    }

    // Each due lap gets its own attempt, so that a site that is slow to answer one lap holds
    // neither the next lap's upload nor its outcome on the status line.
    for (;;) {
      const auto due = earliest();
      if (due == waiting.end() || due->due > Clock::now()) break;
      {
        std::lock_guard lock(state->mutex);
        if (state->stopping) return;
        if (state->in_flight.size() >= max_in_flight) break;
        state->in_flight.insert(due->id);
      }
      Waiting item = std::move(*due);
      waiting.erase(due);
      std::thread(attempt, state, std::move(item)).detach();
    }
  }
}

void UploadOutbox::attempt(std::shared_ptr<State> state, Waiting item) {
  const fs::path& dir = state->dir;
  const UploadOutboxOptions& options = state->options;
  UploadResult result;
  UploadVerdict verdict = UploadVerdict::GIVE_UP;
  std::string pilot;
  try {
    if (!item.job) item.job = read_entry(file_of(dir, item.id, ENTRY), item.id);
    pilot = item.job->pilot_name;
    // Laps queued for an address kept for examples (older builds' default) never reach a site.
    if (!is_league_site(item.job->site_url)) {
      throw UploadError("nenhum site de liga escolhido (" + item.job->site_url +
                        " n\u00e3o \u00e9 um site)");
    }
    result = options.send ? options.send(*item.job, options.timeout_s)
                          : upload_lap(item.job->site_url, item.job->pilot_name, *item.job->lap,
                                       options.timeout_s);
    verdict = upload_verdict(result);
  } catch (const UploadError& e) {
    result = upload_failure(e.what());  // an address that can never be sent to
  } catch (const std::exception& e) {
    result = upload_failure(e.what());
    // An entry that cannot be read is given up; anything else may pass.
    if (item.job) verdict = UploadVerdict::RETRY;
  }

  if (verdict == UploadVerdict::DONE && result.ok) {
    // The mark first: should the program end before the entry is gone, the next start sees
    // the mark and does not post the lap again.
    try {
      write_file_atomic(file_of(dir, item.id, SENT), "");
    } catch (const std::exception&) {
    }
    remove_quietly(file_of(dir, item.id, ENTRY));
  } else if (verdict == UploadVerdict::RETRY) {
    ++item.attempts;
    auto wait = options.first_retry;
    for (int i = 1; i < item.attempts && wait < options.max_retry; ++i) wait *= 2;
    item.due = Clock::now() + std::min(wait, options.max_retry);
  } else {
    // Refused for good (or the site's own "no" to a 2xx): the entry stays with its reason.
    try {
      write_file_atomic(file_of(dir, item.id, FAILED), result.error);
    } catch (const std::exception&) {
    }
  }

  // The outcome is published as soon as the reply is dealt with; the overlay takes it on its
  // next tick.
  std::lock_guard lock(state->mutex);
  state->status = upload_status_text(result, pilot);
  state->in_flight.erase(item.id);
  state->slot_freed = true;
  if (verdict == UploadVerdict::RETRY && !state->stopping)
    state->returned.push_back(std::move(item));
  state->settled.notify_all();
  state->wake.notify_all();
}

}  // namespace pistaro
