#pragma once

#include <string>
#include <string_view>

namespace pistaro::web {

// Which Host and Origin headers the panel answers. The panel is a local page: a request naming
// another host (DNS rebinding) or coming from another page (cross-site requests) is refused.
class RequestGuard {
 public:
  RequestGuard(std::string bound_host, int port);

  // The Host header names the panel: the bound host, or a loopback name, with the bound port.
  // When the panel listens on every address, any IP literal with the port names it too (an IP
  // literal cannot be rebound to another server by DNS).
  bool host_allowed(std::string_view host_header) const;
  // An absent Origin (not a browser, or a plain navigation) passes; a present one must be the
  // panel's own, "http://" followed by the Host header.
  static bool origin_allowed(std::string_view origin_header, std::string_view host_header);
  // Every method but GET and HEAD: those that change the library, and any other a foreign page
  // might try.
  static bool is_write_method(std::string_view method);

 private:
  std::string bound_host_;
  int port_;
  bool wildcard_;
};

// Splits "host:port" or "[v6]:port"; the host comes back without brackets and in lower case.
// False when the text is not of that form.
bool split_host_port(std::string_view text, std::string& host, int& port);
bool is_ip_literal(std::string_view host);

}  // namespace pistaro::web
