// WinHTTP, part of Windows: nothing to ship, the system's proxy settings and certificate store.
// winsock2.h (for WSAETIMEDOUT) must come before windows.h.
#include <winsock2.h>

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "core/league/http_transport.h"

namespace pistaro {
namespace {

// Bytes written per WinHttpWriteData: each write waits at most the time-out, so a slow but
// steady link never hits it.
constexpr std::size_t WRITE_CHUNK = 16 * 1024;

struct Handle {
  HINTERNET h = nullptr;
  explicit Handle(HINTERNET handle) : h(handle) {}
  ~Handle() {
    if (h != nullptr) WinHttpCloseHandle(h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

// What one exchange shares with WinHTTP's status callback. The session is asynchronous: each step
// (send, write, receive, query, read) is started, then waited for here, where a cancel can end
// the wait at once. WinHTTP may still call back, and fill a pending read's buffer, after the
// request handle is closed (Wine finishes a blocked socket call first), up to the handle's closing
// notification: so WinHTTP holds a share of this until then, and the buffers live here.
struct Exchange {
  SRWLOCK lock = SRWLOCK_INIT;
  CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
  bool done = false;  // the step under way has completed (or failed)
  bool cancelled = false;
  DWORD error = 0;  // the step's failure, 0 when it completed
  DWORD bytes = 0;  // written, available or read by the step
  std::wstring headers;
  std::string buffer;  // what a pending write sends, or a pending read fills

  void complete(DWORD step_error, DWORD step_bytes) {
    AcquireSRWLockExclusive(&lock);
    done = true;
    error = step_error;
    bytes = step_bytes;
    ReleaseSRWLockExclusive(&lock);
    WakeAllConditionVariable(&changed);
  }

  void cancel() {
    AcquireSRWLockExclusive(&lock);
    cancelled = true;
    ReleaseSRWLockExclusive(&lock);
    WakeAllConditionVariable(&changed);
  }

  // Starts one step with `start` (a WinHTTP call) and waits for its notification or a cancel.
  struct Step {
    DWORD error = 0;  // 0 when the step completed
    DWORD bytes = 0;
  };
  template <typename Start>
  Step run(Start&& start) {
    AcquireSRWLockExclusive(&lock);
    done = false;
    error = 0;
    bytes = 0;
    const bool stop = cancelled;
    ReleaseSRWLockExclusive(&lock);
    if (stop) return {ERROR_WINHTTP_OPERATION_CANCELLED};
    if (!start()) return {GetLastError()};
    AcquireSRWLockExclusive(&lock);
    while (!done && !cancelled) SleepConditionVariableSRW(&changed, &lock, INFINITE, 0);
    const Step step = cancelled ? Step{ERROR_WINHTTP_OPERATION_CANCELLED} : Step{error, bytes};
    ReleaseSRWLockExclusive(&lock);
    return step;
  }
};

// WinHTTP's share of an exchange, set as the request handle's context and let go at the handle's
// closing notification, the last one WinHTTP sends for it.
using ExchangeShare = std::shared_ptr<Exchange>;

void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD length) {
  // The session and connection handles carry no context: nothing of theirs is waited for.
  if (context == 0) return;
  auto* share = reinterpret_cast<ExchangeShare*>(context);
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      delete share;
      return;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      (*share)->complete(0, 0);
      return;
    case WINHTTP_CALLBACK_STATUS_WRITE_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      (*share)->complete(0, *static_cast<const DWORD*>(info));
      return;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      (*share)->complete(0, length);
      return;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
      const DWORD error = static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError;
      (*share)->complete(error != 0 ? error : ERROR_WINHTTP_INTERNAL_ERROR, 0);
      return;
    }
    default:
      return;
  }
}

// While armed, a cancel from another thread wakes the step under way; the exchange then closes its
// handles, which ends what WinHTTP still does for it.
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

  // Declared before the handles, so that it outlives their closing here.
  const auto exchange = std::make_shared<Exchange>();
  Handle session(WinHttpOpen(L"Pistaro", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
  if (session.h == nullptr) return fail(GetLastError());
  // Name resolution, connecting, each send and each wait for the reply: never the whole exchange.
  if (!WinHttpSetTimeouts(session.h, timeout_ms, timeout_ms, timeout_ms, timeout_ms)) {
    return fail(GetLastError());
  }
  // Set on the session, so that the connection and the request take it from there.
  if (WinHttpSetStatusCallback(
          session.h, &on_status,
          WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
          0) == WINHTTP_INVALID_STATUS_CALLBACK) {
    return fail(GetLastError());
  }
  std::wstring host = widen_ascii(url.host);
  if (host.size() > 2 && host.front() == L'[') host = host.substr(1, host.size() - 2);
  Handle connection(
      WinHttpConnect(session.h, host.c_str(), static_cast<INTERNET_PORT>(url.port), 0));
  if (connection.h == nullptr) return fail(GetLastError());

  const bool secure = url.scheme == "https";
  const std::wstring target = widen_ascii(url.target);
  Handle request(WinHttpOpenRequest(connection.h, post ? L"POST" : L"GET", target.c_str(), nullptr,
                                    WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                    secure ? WINHTTP_FLAG_SECURE : 0));
  if (request.h == nullptr) return fail(GetLastError());
  auto* share = new ExchangeShare(exchange);
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(share);
  if (!WinHttpSetOption(request.h, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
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
  if (!WinHttpSetOption(request.h, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy) ||
      !WinHttpSetOption(request.h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_timeout,
                        sizeof response_timeout) ||
      !WinHttpSetOption(request.h, WINHTTP_OPTION_DISABLE_FEATURE, &no_keep_alive,
                        sizeof no_keep_alive)) {
    return fail(GetLastError());
  }

  if (post) exchange->headers = L"Content-Type: " + widen_ascii(content_type);
  const DWORD total = post ? static_cast<DWORD>(body.size()) : 0;
  const wchar_t* headers = exchange->headers.c_str();
  const DWORD headers_length = static_cast<DWORD>(exchange->headers.size());
  const auto send = exchange->run([&] {
    return WinHttpSendRequest(request.h,
                              headers_length == 0 ? WINHTTP_NO_ADDITIONAL_HEADERS : headers,
                              headers_length, WINHTTP_NO_REQUEST_DATA, 0, total, context);
  });
  if (send.error != 0) return fail(send.error);
  for (std::size_t sent = 0; post && sent < body.size();) {
    // The body may be gone before a cancelled write ends: WinHTTP sends a copy.
    exchange->buffer.assign(body.substr(sent, WRITE_CHUNK));
    const DWORD chunk = static_cast<DWORD>(exchange->buffer.size());
    const auto write = exchange->run(
        [&] { return WinHttpWriteData(request.h, exchange->buffer.data(), chunk, nullptr); });
    if (write.error != 0) return fail(write.error);
    if (write.bytes == 0) return fail(ERROR_WINHTTP_CONNECTION_ERROR);
    sent += write.bytes;
  }
  const auto receive = exchange->run([&] { return WinHttpReceiveResponse(request.h, nullptr); });
  if (receive.error != 0) return fail(receive.error);

  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return fail(GetLastError());
  }
  out.status = static_cast<long>(status);

  DWORD location_bytes = 0;
  WinHttpQueryHeaders(request.h, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, nullptr,
                      &location_bytes, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() == ERROR_INSUFFICIENT_BUFFER && location_bytes > 0) {
    std::wstring location(location_bytes / sizeof(wchar_t), L'\0');
    if (WinHttpQueryHeaders(request.h, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX,
                            location.data(), &location_bytes, WINHTTP_NO_HEADER_INDEX)) {
      location.resize(location_bytes / sizeof(wchar_t));
      out.location = narrow_ascii(location);
    }
  }
  out.retry_after = narrow_ascii(query_header(request.h, L"Retry-After"));

  // A stated length over the limit is refused before anything is read.
  DWORD length = 0;
  size = sizeof length;
  if (WinHttpQueryHeaders(request.h, WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &length, &size, WINHTTP_NO_HEADER_INDEX) &&
      length > max_reply_bytes) {
    out.error = reply_too_large_text(max_reply_bytes);
    return out;
  }
  for (;;) {
    const auto query = exchange->run([&] { return WinHttpQueryDataAvailable(request.h, nullptr); });
    if (query.error != 0) return fail(query.error);
    const DWORD available = query.bytes;
    if (available == 0) break;
    if (out.body.size() + available > max_reply_bytes) {
      out.body.clear();
      out.error = reply_too_large_text(max_reply_bytes);
      return out;
    }
    // Read into the shared buffer: a cancelled read may still fill it after the return.
    exchange->buffer.resize(available);
    const auto read = exchange->run(
        [&] { return WinHttpReadData(request.h, exchange->buffer.data(), available, nullptr); });
    if (read.error != 0) return fail(read.error);
    out.body.append(exchange->buffer.data(), std::min(read.bytes, available));
  }
  return out;
}

}  // namespace pistaro
