// WinHTTP, part of Windows: nothing to ship, the system's proxy settings and certificate store.
// winsock2.h (for WSAETIMEDOUT) must come before windows.h.
#include <winsock2.h>

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>

#include "core/league/http_transport.h"

namespace pistaro {
namespace {

// Bytes written per WinHttpWriteData: each write waits at most the time-out, so a slow but
// steady link never hits it.
constexpr std::size_t WRITE_CHUNK = 16 * 1024;

// What one exchange shares with WinHTTP's status callback. The session is asynchronous, so that
// this thread only ever waits here, where a cancel can end the wait at once: it starts the send,
// each write and the wait for the reply's headers; the reply's body is read by the callbacks, on
// WinHTTP's threads (Wine reads data already at hand on the calling thread, and after a chunk's
// last byte waits there for the next chunk's size). WinHTTP may still call back after a cancel,
// up to the request handle's closing notification: so it holds a share of this until then, and
// the buffers live here.
class Exchange {
 public:
  explicit Exchange(std::size_t max_reply_bytes) : max_reply_bytes_(max_reply_bytes) {}
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // Handles are given as they are opened, and closed by release() or by the callback that ends
  // the last call on them, whichever comes later: never while a callback uses them.
  HINTERNET session = nullptr;
  HINTERNET connection = nullptr;
  HINTERNET request = nullptr;
  std::wstring headers;
  std::string buffer;  // what a pending write sends, or a pending read fills

  struct Step {
    DWORD error = 0;  // 0 when the step completed
    DWORD bytes = 0;  // written by the step
  };

  // Starts one step with `start` (a WinHTTP call) and waits for its notification, for the whole
  // reply when the step is the wait for its headers, or for a cancel.
  template <typename Start>
  Step run(Start&& start) {
    AcquireSRWLockExclusive(&lock_);
    done_ = false;
    error_ = 0;
    bytes_ = 0;
    const bool stop = cancelled_;
    ReleaseSRWLockExclusive(&lock_);
    if (stop) return {ERROR_WINHTTP_OPERATION_CANCELLED};
    if (!start()) return {GetLastError()};
    AcquireSRWLockExclusive(&lock_);
    while (!(done_ && calls_ == 0) && !cancelled_) {
      SleepConditionVariableSRW(&changed_, &lock_, INFINITE, 0);
    }
    const Step step = cancelled_ ? Step{ERROR_WINHTTP_OPERATION_CANCELLED} : Step{error_, bytes_};
    ReleaseSRWLockExclusive(&lock_);
    return step;
  }

  // The reply read by the callbacks, once run() has returned with it.
  bool too_large() const { return too_large_; }
  std::string take_reply() { return std::move(reply_); }

  // From any thread: the step under way is waited for no more.
  void cancel() {
    AcquireSRWLockExclusive(&lock_);
    cancelled_ = true;
    ReleaseSRWLockExclusive(&lock_);
    WakeAllConditionVariable(&changed_);
  }

  // The exchange is over for this thread: no callback starts a call any more, and the handles
  // are closed now, or by the callback whose call is under way when it ends.
  void release() {
    AcquireSRWLockExclusive(&lock_);
    over_ = true;
    const bool close_now = calls_ == 0 && !closed_;
    if (close_now) closed_ = true;
    ReleaseSRWLockExclusive(&lock_);
    if (close_now) close_handles();
  }

  // What the status callback passes on.
  void on_status(HINTERNET handle, DWORD status, void* info, DWORD length) {
    switch (status) {
      case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        return complete(0, 0);
      case WINHTTP_CALLBACK_STATUS_WRITE_COMPLETE:
        return complete(0, *static_cast<const DWORD*>(info));
      case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        return read_from_headers(handle);
      case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
        return read_available(handle, *static_cast<const DWORD*>(info));
      case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        reply_.append(buffer.data(), std::min<std::size_t>(length, buffer.size()));
        if (length == 0) return complete(0, 0);
        return call([&] { return WinHttpQueryDataAvailable(handle, nullptr); });
      case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
        const DWORD error = static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError;
        return complete(error != 0 ? error : ERROR_WINHTTP_INTERNAL_ERROR, 0);
      }
      default:
        return;
    }
  }

 private:
  void complete(DWORD error, DWORD bytes) {
    AcquireSRWLockExclusive(&lock_);
    done_ = true;
    error_ = error;
    bytes_ = bytes;
    ReleaseSRWLockExclusive(&lock_);
    WakeAllConditionVariable(&changed_);
  }

  // A stated length over the limit is refused before anything is read.
  void read_from_headers(HINTERNET handle) {
    call([&] {
      DWORD length = 0;
      DWORD size = sizeof length;
      if (WinHttpQueryHeaders(handle, WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER,
                              WINHTTP_HEADER_NAME_BY_INDEX, &length, &size,
                              WINHTTP_NO_HEADER_INDEX) &&
          length > max_reply_bytes_) {
        too_large_ = true;
        complete(0, 0);
        return TRUE;
      }
      return WinHttpQueryDataAvailable(handle, nullptr);
    });
  }

  void read_available(HINTERNET handle, DWORD available) {
    if (available == 0) return complete(0, 0);
    if (reply_.size() + available > max_reply_bytes_) {
      reply_.clear();
      too_large_ = true;
      return complete(0, 0);
    }
    buffer.resize(available);
    call([&] { return WinHttpReadData(handle, buffer.data(), available, nullptr); });
  }

  // One call on the request handle from a callback, unless the exchange is over; a call that
  // fails at once ends the reply with its error.
  template <typename Call>
  void call(Call&& start) {
    AcquireSRWLockExclusive(&lock_);
    const bool go = !over_ && !cancelled_;
    if (go) ++calls_;
    ReleaseSRWLockExclusive(&lock_);
    if (!go) return;
    const bool started = start();
    const DWORD error = started ? 0 : GetLastError();
    AcquireSRWLockExclusive(&lock_);
    --calls_;
    const bool close_now = over_ && calls_ == 0 && !closed_;
    if (close_now) closed_ = true;
    ReleaseSRWLockExclusive(&lock_);
    if (!started) complete(error, 0);
    WakeAllConditionVariable(&changed_);
    if (close_now) close_handles();
  }

  void close_handles() {
    for (HINTERNET* handle : {&request, &connection, &session}) {
      if (*handle != nullptr) WinHttpCloseHandle(std::exchange(*handle, nullptr));
    }
  }

  const std::size_t max_reply_bytes_;
  SRWLOCK lock_ = SRWLOCK_INIT;
  CONDITION_VARIABLE changed_ = CONDITION_VARIABLE_INIT;
  bool done_ = false;  // the step under way has completed (or failed)
  bool cancelled_ = false;
  bool over_ = false;  // the exchange's thread has left
  bool closed_ = false;
  int calls_ = 0;  // calls on the request handle under way in callbacks
  DWORD error_ = 0;
  DWORD bytes_ = 0;
  bool too_large_ = false;
  std::string reply_;
};

// WinHTTP's share of an exchange, set as the request handle's context and let go at the handle's
// closing notification, the last one WinHTTP sends for it.
using ExchangeShare = std::shared_ptr<Exchange>;

void CALLBACK on_status(HINTERNET handle, DWORD_PTR context, DWORD status, void* info,
                        DWORD length) {
  // The session and connection handles carry no context: nothing of theirs is waited for.
  if (context == 0) return;
  auto* share = reinterpret_cast<ExchangeShare*>(context);
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    delete share;
    return;
  }
  // Held for the call: a callback that closes the handles gets the closing notification inside.
  const std::shared_ptr<Exchange> exchange = *share;
  exchange->on_status(handle, status, info, length);
}

// While armed, a cancel from another thread wakes the step under way; the exchange then leaves
// and its handles are closed, which ends the transfer on Windows at once (Wine first finishes a
// socket call already blocked, up to the time-out).
class CancelHook {
 public:
  CancelHook(HttpCancel* cancel, const std::shared_ptr<Exchange>& exchange) : cancel_(cancel) {
    if (cancel_ != nullptr) cancel_->arm([exchange] { exchange->cancel(); });
  }
  ~CancelHook() {
    if (cancel_ != nullptr) cancel_->disarm();
  }
  CancelHook(const CancelHook&) = delete;
  CancelHook& operator=(const CancelHook&) = delete;

 private:
  HttpCancel* cancel_;
};

// Releases the exchange on every way out of http_exchange.
class ReleaseOnExit {
 public:
  explicit ReleaseOnExit(Exchange& exchange) : exchange_(exchange) {}
  ~ReleaseOnExit() { exchange_.release(); }
  ReleaseOnExit(const ReleaseOnExit&) = delete;
  ReleaseOnExit& operator=(const ReleaseOnExit&) = delete;

 private:
  Exchange& exchange_;
};

std::wstring query_header(HINTERNET request, const wchar_t* name) {
  DWORD bytes = 0;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_CUSTOM, name, nullptr, &bytes,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) return {};
  std::wstring value(bytes / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CUSTOM, name, value.data(), &bytes,
                           WINHTTP_NO_HEADER_INDEX)) {
    return {};
  }
  value.resize(bytes / sizeof(wchar_t));
  return value;
}

std::wstring widen_ascii(std::string_view text) { return std::wstring(text.begin(), text.end()); }

std::string to_utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(std::max(n, 0)), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::string narrow_ascii(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// The texts every transport shares where the cause is the same; the system's own description
// (from winhttp.dll's message table) for the rest.
std::string error_text(DWORD code, const HttpUrl& url, double timeout_s) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:  // what Wine's WinHTTP passes on from its sockets
      return timed_out_text(timeout_s);
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return cannot_connect_text(url);
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return cannot_resolve_text(url);
    default:
      break;
  }
  std::string text;
  wchar_t* message = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                     FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 GetModuleHandleW(L"winhttp.dll"), code, 0,
                                 reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  if (n > 0 && message != nullptr) {
    std::wstring_view view(message, n);
    while (!view.empty() && (view.back() == L'\r' || view.back() == L'\n' || view.back() == L' ' ||
                             view.back() == L'.')) {
      view.remove_suffix(1);
    }
    text = to_utf8(view);
  }
  if (message != nullptr) LocalFree(message);
  if (text.empty()) text = "WinHTTP error";
  return text + " (" + std::to_string(code) + ")";
}

}  // namespace

HttpExchange http_exchange(const HttpUrl& url, bool post, std::string_view content_type,
                           std::string_view body, double timeout_s, std::size_t max_reply_bytes,
                           HttpCancel* cancel) {
  HttpExchange out;
  const auto fail = [&](DWORD code) {
    out.error = cancel && cancel->cancelled() ? std::string(CANCELLED_TEXT)
                                              : error_text(code, url, timeout_s);
    return out;
  };
  if (cancel && cancel->cancelled()) return fail(ERROR_WINHTTP_OPERATION_CANCELLED);
  const int timeout_ms =
      static_cast<int>(std::clamp(std::lround(timeout_s * 1000.0), 1L, 0x7FFFFFFFL));

  const auto exchange = std::make_shared<Exchange>(max_reply_bytes);
  const ReleaseOnExit release(*exchange);
  exchange->session =
      WinHttpOpen(L"Pistaro", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                  WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  const HINTERNET session = exchange->session;
  if (session == nullptr) return fail(GetLastError());
  // Name resolution, connecting, each send and each wait for the reply: never the whole exchange.
  if (!WinHttpSetTimeouts(session, timeout_ms, timeout_ms, timeout_ms, timeout_ms)) {
    return fail(GetLastError());
  }
  // Set on the session, so that the connection and the request take it from there.
  if (WinHttpSetStatusCallback(
          session, &on_status,
          WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
          0) == WINHTTP_INVALID_STATUS_CALLBACK) {
    return fail(GetLastError());
  }
  std::wstring host = widen_ascii(url.host);
  if (host.size() > 2 && host.front() == L'[') host = host.substr(1, host.size() - 2);
  exchange->connection =
      WinHttpConnect(session, host.c_str(), static_cast<INTERNET_PORT>(url.port), 0);
  if (exchange->connection == nullptr) return fail(GetLastError());

  const bool secure = url.scheme == "https";
  const std::wstring target = widen_ascii(url.target);
  exchange->request = WinHttpOpenRequest(
      exchange->connection, post ? L"POST" : L"GET", target.c_str(), nullptr, WINHTTP_NO_REFERER,
      WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0);
  const HINTERNET request = exchange->request;
  if (request == nullptr) return fail(GetLastError());
  auto* share = new ExchangeShare(exchange);
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(share);
  if (!WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
    const DWORD error = GetLastError();
    delete share;
    return fail(error);
  }
  // From here the share is WinHTTP's, let go at the request handle's closing notification.
  const CancelHook cancel_hook(cancel, exchange);
  // Redirects are the shared code's business (same host only).
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  // The wait for the reply's headers has a time-out of its own (90 s unless set).
  DWORD response_timeout = static_cast<DWORD>(timeout_ms);
  // One request per session: a connection kept for reuse would only linger.
  DWORD no_keep_alive = WINHTTP_DISABLE_KEEP_ALIVE;
  if (!WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy) ||
      !WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_timeout,
                        sizeof response_timeout) ||
      !WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &no_keep_alive,
                        sizeof no_keep_alive)) {
    return fail(GetLastError());
  }

  if (post) exchange->headers = L"Content-Type: " + widen_ascii(content_type);
  const DWORD total = post ? static_cast<DWORD>(body.size()) : 0;
  const wchar_t* headers = exchange->headers.c_str();
  const DWORD headers_length = static_cast<DWORD>(exchange->headers.size());
  const auto send = exchange->run([&] {
    return WinHttpSendRequest(request,
                              headers_length == 0 ? WINHTTP_NO_ADDITIONAL_HEADERS : headers,
                              headers_length, WINHTTP_NO_REQUEST_DATA, 0, total, context);
  });
  if (send.error != 0) return fail(send.error);
  for (std::size_t sent = 0; post && sent < body.size();) {
    // The body may be gone before a cancelled write ends: WinHTTP sends a copy.
    exchange->buffer.assign(body.substr(sent, WRITE_CHUNK));
    const DWORD chunk = static_cast<DWORD>(exchange->buffer.size());
    const auto write = exchange->run(
        [&] { return WinHttpWriteData(request, exchange->buffer.data(), chunk, nullptr); });
    if (write.error != 0) return fail(write.error);
    if (write.bytes == 0) return fail(ERROR_WINHTTP_CONNECTION_ERROR);
    sent += write.bytes;
  }
  // The headers, then the whole body (read by the callbacks).
  const auto receive = exchange->run([&] { return WinHttpReceiveResponse(request, nullptr); });
  if (receive.error != 0) return fail(receive.error);

  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return fail(GetLastError());
  }
  out.status = static_cast<long>(status);

  DWORD location_bytes = 0;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, nullptr,
                      &location_bytes, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() == ERROR_INSUFFICIENT_BUFFER && location_bytes > 0) {
    std::wstring location(location_bytes / sizeof(wchar_t), L'\0');
    if (WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX,
                            location.data(), &location_bytes, WINHTTP_NO_HEADER_INDEX)) {
      location.resize(location_bytes / sizeof(wchar_t));
      out.location = narrow_ascii(location);
    }
  }
  out.retry_after = narrow_ascii(query_header(request, L"Retry-After"));
  if (exchange->too_large()) {
    out.error = reply_too_large_text(max_reply_bytes);
    return out;
  }
  out.body = exchange->take_reply();
  return out;
}

}  // namespace pistaro
