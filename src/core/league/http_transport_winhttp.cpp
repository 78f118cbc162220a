// WinHTTP, part of Windows: nothing to ship, the system's proxy settings and certificate store.
// winsock2.h (for WSAETIMEDOUT) must come before windows.h.
#include <winsock2.h>

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cmath>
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

// While armed, a cancel from another thread closes the request handle: the call that waits on it
// returns at once with an error. Disarming comes first on the way out, so the handle is closed
// once, by whichever side gets to it.
class CancelGuard {
 public:
  CancelGuard(HttpCancel* cancel, Handle& request) : cancel_(cancel), request_(request) {
    if (cancel_ == nullptr) return;
    HINTERNET handle = request_.h;
    cancel_->arm([this, handle] {
      WinHttpCloseHandle(handle);
      closed_ = true;
    });
  }
  ~CancelGuard() {
    if (cancel_ == nullptr) return;
    cancel_->disarm();
    if (closed_) request_.h = nullptr;
  }
  CancelGuard(const CancelGuard&) = delete;
  CancelGuard& operator=(const CancelGuard&) = delete;

 private:
  HttpCancel* cancel_;
  Handle& request_;
  bool closed_ = false;  // written under the cancel's lock; read after disarm()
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

  Handle session(WinHttpOpen(L"Pistaro", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, 0));
  if (session.h == nullptr) return fail(GetLastError());
  // Name resolution, connecting, each send and each wait for the reply: never the whole exchange.
  if (!WinHttpSetTimeouts(session.h, timeout_ms, timeout_ms, timeout_ms, timeout_ms)) {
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
  const CancelGuard cancel_guard(cancel, request);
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

  std::wstring headers;
  if (post) headers = L"Content-Type: " + widen_ascii(content_type);
  const DWORD total = post ? static_cast<DWORD>(body.size()) : 0;
  if (!WinHttpSendRequest(
          request.h, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
          headers.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, total, 0)) {
    return fail(GetLastError());
  }
  for (std::size_t sent = 0; post && sent < body.size();) {
    const DWORD chunk = static_cast<DWORD>(std::min(WRITE_CHUNK, body.size() - sent));
    DWORD written = 0;
    if (!WinHttpWriteData(request.h, body.data() + sent, chunk, &written)) {
      return fail(GetLastError());
    }
    if (written == 0) return fail(ERROR_WINHTTP_CONNECTION_ERROR);
    sent += written;
  }
  if (!WinHttpReceiveResponse(request.h, nullptr)) return fail(GetLastError());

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
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(request.h, &available)) return fail(GetLastError());
    if (available == 0) break;
    if (out.body.size() + available > max_reply_bytes) {
      out.body.clear();
      out.error = reply_too_large_text(max_reply_bytes);
      return out;
    }
    const std::size_t before = out.body.size();
    out.body.resize(before + available);
    DWORD read = 0;
    if (!WinHttpReadData(request.h, out.body.data() + before, available, &read)) {
      return fail(GetLastError());
    }
    out.body.resize(before + read);
  }
  return out;
}

}  // namespace pistaro
