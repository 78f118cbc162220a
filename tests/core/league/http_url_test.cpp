/*
 * Tests parse_http_url, which splits an http or https address into scheme, host, port and request
 * target, and resolve_location, which applies a redirect Location to a base address. Both give an
 * empty optional when they refuse. text() rebuilds a normal form: scheme and host in lowercase,
 * the default port left out, the fragment dropped and the target at least "/".
 */
#include "core/league/http_url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pistaro {
namespace {

TEST(HttpUrl, ParsesHttpAndHttpsAddresses) {
  struct Case {
    std::string url, scheme, host;
    int port;
    std::string target, text;
  };
  // Each case gives the input, the expected parts, and the rebuilt text.
  const std::vector<Case> cases = {
      {"https://Site.Example/api/x.php?debug=1", "https", "site.example", 443, "/api/x.php?debug=1",
       "https://site.example/api/x.php?debug=1"},
      {"HTTP://127.0.0.1:8080", "http", "127.0.0.1", 8080, "/", "http://127.0.0.1:8080/"},
      {"http://host?x=1#frag", "http", "host", 80, "/?x=1", "http://host/?x=1"},
      {"http://[::1]:9000/a", "http", "[::1]", 9000, "/a", "http://[::1]:9000/a"},
      {"https://h:443/", "https", "h", 443, "/", "https://h/"},
  };
  for (const Case& c : cases) {
    const auto url = parse_http_url(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(url->scheme, c.scheme) << c.url;
    EXPECT_EQ(url->host, c.host) << c.url;
    EXPECT_EQ(url->port, c.port) << c.url;
    EXPECT_EQ(url->target, c.target) << c.url;
    EXPECT_EQ(url->text(), c.text) << c.url;
  }
}

TEST(HttpUrl, RefusesWhatIsNotAnHttpAddress) {
  for (const char* url :
       {"", "file:///etc/passwd", "ftp://h/", "127.0.0.1:8080", "localhost:8080/x", "http:/h/",
        "http://", "http://:80/", "http://h:0/", "http://h:65536/", "http://h:8x/", "http://u@h/",
        "http://h/a b", "http://h/\r\nX: y", "http://[::1/", "//h/x"}) {
    EXPECT_FALSE(parse_http_url(url)) << url;
  }
}

TEST(HttpUrl, ResolvesRedirectLocations) {
  const HttpUrl base = *parse_http_url("http://site:8080/api/upload-lap.php?debug=1");
  struct Case {
    std::string location, expected;  // "" when refused
  };
  // Relative paths resolve against the base directory /api/, and ".." past the root stops at the
  // root. A bare query keeps the base path, and a scheme-relative location takes the base scheme.
  // Non-http schemes and an empty location are refused.
  const std::vector<Case> cases = {
      {"https://other/x", "https://other/x"},
      {"//other:81/y", "http://other:81/y"},
      {"/new?debug=1", "http://site:8080/new?debug=1"},
      {"v2.php?debug=1", "http://site:8080/api/v2.php?debug=1"},
      {"../up.php", "http://site:8080/up.php"},
      {"./a/../b.php#top", "http://site:8080/api/b.php"},
      {"../../../x", "http://site:8080/x"},
      {"?debug=2", "http://site:8080/api/upload-lap.php?debug=2"},
      {"file:///etc/hostname", ""},
      {"javascript:alert(1)", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    const auto url = resolve_location(base, c.location);
    if (c.expected.empty()) {
      EXPECT_FALSE(url) << c.location;
    } else {
      ASSERT_TRUE(url) << c.location;
      EXPECT_EQ(url->text(), c.expected) << c.location;
    }
  }
}

}  // namespace
}  // namespace pistaro
