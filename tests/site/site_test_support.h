#pragma once

// A league site over a real SQLite store in a temporary folder, and requests made as the server
// hands them to the site.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/http_server.h"
#include "site/site_handler.h"
#include "site/store/site_store.h"
#include "test_support/temp_dir.h"

namespace pistaro::testing {

inline std::string url_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

inline std::string url_encode(std::string_view text) {
  static const char* HEX = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

inline net::HttpRequest make_request(std::string method, std::string target, std::string body = {},
                                     std::vector<std::pair<std::string, std::string>> headers = {},
                                     std::string peer = "127.0.0.1") {
  net::HttpRequest r;
  r.method = std::move(method);
  r.target = target;
  const auto q = target.find('?');
  r.path = target.substr(0, q);
  if (q != std::string::npos) {
    std::string_view rest = std::string_view(target).substr(q + 1);
    while (!rest.empty()) {
      const auto amp = rest.find('&');
      const std::string_view pair = rest.substr(0, amp);
      const auto eq = pair.find('=');
      r.query.emplace_back(url_decode(pair.substr(0, eq)),
                           eq == std::string_view::npos ? "" : url_decode(pair.substr(eq + 1)));
      if (amp == std::string_view::npos) break;
      rest.remove_prefix(amp + 1);
    }
  }
  r.headers = std::move(headers);
  r.headers.emplace_back("Host", "127.0.0.1:8788");
  r.body = std::move(body);
  r.remote_address = std::move(peer);
  return r;
}

inline std::string header_of(const net::HttpResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) return value;
  }
  return {};
}

// A store in a fresh folder with two leagues.
struct SiteFixture {
  TempDir dir;
  std::unique_ptr<site::SiteStore> store = site::SiteStore::open("", dir.path());
  site::NewLeague league = store->create_league("Liga Paulista");
  site::NewLeague other = store->create_league("Outra Liga");

  std::string base() const { return "/l/" + league.token; }
};

}  // namespace pistaro::testing
