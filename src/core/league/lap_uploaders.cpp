#include "core/league/lap_uploaders.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "core/league/upload_client.h"

namespace pistaro {
namespace {

constexpr std::string_view SENT_PREFIX = "Enviado ao site \u00b7 ";
constexpr std::string_view FAILED_PREFIX = "Falha no envio: ";

std::string failure(std::string_view detail) {
  std::string text(FAILED_PREFIX);
  text += detail;
  return text;
}

}  // namespace

std::string upload_status_text(const UploadResult& result, std::string_view pilot_name) {
  if (!result.ok) return failure(result.error);
  std::string text(SENT_PREFIX);
  text += pilot_name;
  return text;
}

std::string upload_and_describe(std::string_view site_url, std::string_view pilot_name,
                                const LapData& lap, double timeout_s) {
  try {
    return upload_status_text(upload_lap(site_url, pilot_name, lap, timeout_s), pilot_name);
  } catch (const std::exception& error) {
    return failure(error.what());
  } catch (...) {
    return failure("erro");
  }
}

void SyncLapUploader::submit(UploadJob job) {
  if (!job.lap) return;
  status_ = upload_and_describe(job.site_url, job.pilot_name, *job.lap, timeout_s_);
}

std::optional<std::string> SyncLapUploader::take_status() { return std::exchange(status_, {}); }

struct AsyncLapUploader::State {
  explicit State(double timeout) : timeout_s(timeout) {}

  const double timeout_s;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<UploadJob> queue;
  std::optional<std::string> status;
  bool stopping = false;
};

AsyncLapUploader::AsyncLapUploader(double timeout_s) : state_(std::make_shared<State>(timeout_s)) {
  std::thread(run_worker, state_).detach();
}

AsyncLapUploader::~AsyncLapUploader() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->queue.clear();
  }
  state_->wake.notify_one();
}

void AsyncLapUploader::submit(UploadJob job) {
  if (!job.lap) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->queue.push_back(std::move(job));
  }
  state_->wake.notify_one();
}

std::optional<std::string> AsyncLapUploader::take_status() {
  std::lock_guard lock(state_->mutex);
  return std::exchange(state_->status, {});
}

void AsyncLapUploader::run_worker(std::shared_ptr<State> state) {
  for (;;) {
    UploadJob job;
    {
      std::unique_lock lock(state->mutex);
      state->wake.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
      if (state->stopping) return;
      job = std::move(state->queue.front());
      state->queue.pop_front();
    }
    // upload_and_describe catches everything, so the worker never dies with a job half done.
    std::string text =
        upload_and_describe(job.site_url, job.pilot_name, *job.lap, state->timeout_s);
    std::lock_guard lock(state->mutex);
    if (state->stopping) return;
    state->status = std::move(text);
  }
}

}  // namespace pistaro
