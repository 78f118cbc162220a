/*
 * Sends the lap upload through libcurl, reusing the shared address resolution, body and reply
 * interpretation, with the request made by one easy handle. libcurl's global set-up runs once per
 * process behind a once_flag. The address is parsed with libcurl's URL API so that schemes other
 * than http and https are refused before any connection. Every handle, header list and string that
 * libcurl allocates is owned by a CurlPtr, so each early return frees them. Failures of the
 * transfer come back as upload_failure documents; only a bad address throws UploadError.
 */
#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>

#include "core/app/upload_client.h"

namespace pistaro {
namespace {

constexpr long MAX_REDIRECTS = 10;

// One overload per libcurl type, so CurlPtr<T> frees each kind with its matching libcurl cleanup
// call.
struct CurlDeleter {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
  void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
  void operator()(char* text) const noexcept { curl_free(text); }
};
template <typename T>
using CurlPtr = std::unique_ptr<T, CurlDeleter>;

// libcurl's global set-up is not thread-safe, and uploads may run on a worker thread.
CURLcode global_init_once() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  // The result of the first call is kept, so a failed set-up is reported again on every later
  // upload rather than retried.
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

// Only http and https addresses are sent; anything else (file://, no scheme) fails here, before
// a connection is made.
void check_address(const std::string& url) {
  CurlPtr<CURLU> parsed(curl_url());
  if (!parsed) throw UploadError("out of memory");
  // A string libcurl cannot parse as a URL is refused here, with libcurl's own reason appended to
  // the message.
  const CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0);
  if (rc != CURLUE_OK) {
    throw UploadError("invalid site address " + url + ": " + curl_url_strerror(rc));
  }
  char* raw_scheme = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &raw_scheme, 0) != CURLUE_OK) {
    throw UploadError("invalid site address " + url + ": no scheme");
  }
  CurlPtr<char> scheme(raw_scheme);
  std::string lower(scheme.get());
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower != "http" && lower != "https") {
    throw UploadError("unsupported scheme in site address " + url + ": " + lower);
  }
}

// Write callback: appends each received chunk to the std::string given as CURLOPT_WRITEDATA and
// returns the full byte count, since any other return makes libcurl abort the transfer.
size_t append_reply(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

}  // namespace

UploadResult upload_lap(std::string_view site_url, std::string_view pilot_name, const LapData& lap,
                        double timeout_s) {
  const std::string url = upload_url(site_url);
  check_address(url);
  const std::string body = upload_body(pilot_name, lap);

  if (const CURLcode rc = global_init_once(); rc != CURLE_OK) {
    return upload_failure(curl_easy_strerror(rc));
  }
  CurlPtr<CURL> curl(curl_easy_init());
  if (!curl) return upload_failure("cannot start the HTTP client");
  CurlPtr<curl_slist> headers(curl_slist_append(nullptr, "Content-Type: application/json"));
  // No "Expect: 100-continue" round trip before the body.
  headers.reset(curl_slist_append(headers.release(), "Expect:"));

  std::string reply;
  char error_text[CURL_ERROR_SIZE] = {};
  // At least 1 ms, because libcurl reads a timeout of 0 as no timeout at all: 0.0004 s rounds to 0
  // and is raised to 1.
  const long timeout_ms = std::max(1L, std::lround(timeout_s * 1000.0));
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Redirects are followed, at most MAX_REDIRECTS of them and only to http or https, the same
  // limit the address check puts on the first request.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  // POSTFIELDS does not copy the data, so `body` must outlive curl_easy_perform; as a local of
  // this function it does.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_USERAGENT, "Pistaro");
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
  // NOSIGNAL stops libcurl from using signals for its timeouts, which it needs when it may run on
  // a worker thread.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &append_reply);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);

  const CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    // The error buffer holds libcurl's detailed message when it wrote one; otherwise the generic
    // text for the code is used.
    return upload_failure(error_text[0] != '\0' ? error_text : curl_easy_strerror(rc));
  }
  long status = 0;
  // A completed transfer carries an HTTP status; interpret_reply decides what a status outside 2xx
  // means.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  return interpret_reply(status, reply);
}

}  // namespace pistaro
