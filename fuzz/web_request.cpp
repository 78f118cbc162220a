// One request of the web panel, without a socket: the library API operation that a route calls,
// with the id from the path and the body as sent, the Host/Origin checks, and the routing of a
// whole request. The first byte picks the operation; the rest is "<id>\n<body>" (for compare
// "<id>\t<id>", for the header checks "<host>\n<origin>", for the routing "<target>\n<body>"
// under the method that the first byte's higher part picks). Every answer must be JSON, and bad
// input must never end in a 500 (an internal error) over a healthy library.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json/json_reader.h"
#include "core/library/storage.h"
#include "core/util/atomic_file.h"
#include "fuzz_support.h"
#include "net/router.h"
#include "net/url_text.h"
#include "web/library_api.h"
#include "web/request_guard.h"

namespace {

using namespace pistaro;

struct Library {
  std::filesystem::path root = fuzz::scratch().path() / "data";
  std::string pilots_text;
  std::string lap_a_text;
  std::string lap_b_text;

  Library() {
    TelemetryStore store(root);
    const Pilot pilot = store.create_pilot("Ana", "TurboKoala", "notas");
    for (const char* id : {"lapA", "lapB"}) {
      LapData lap;
      lap.track = "Interlagos";
      lap.car = "Stock Car";
      lap.lap_time_s = 91.4;
      for (int i = 0; i < 20; ++i)
        lap.samples.push_back(Sample{i * 50.0, i * 1.5, 150.0, 1.0, 0.0, 0.0, 4, 7000.0});
      store.save_lap(lap, {.pilot_id = pilot.id, .label = "", .lap_id = id});
    }
    pilots_text = read_whole_file(store.pilots_path());
    lap_a_text = read_whole_file(store.laps_dir() / "lapA.json");
    lap_b_text = read_whole_file(store.laps_dir() / "lapB.json");
  }

  // Back to the seeded state, so that runs do not pile up pilots.
  void restore() const {
    fuzz::put_file(root / "pilots.json", pilots_text);
    fuzz::put_file(root / "laps" / "lapA.json", lap_a_text);
    fuzz::put_file(root / "laps" / "lapB.json", lap_b_text);
  }
};

void check(const web::ApiReply& reply) {
  if (reply.status >= 500) std::abort();
  try {
    (void)json::parse(reply.body);
  } catch (const json::ParseError&) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Library library;
  static web::LibraryApi api(library.root);
  static const web::RequestGuard local("127.0.0.1", 8787);
  static const web::RequestGuard wildcard("0.0.0.0", 8787);
  if (size == 0) return 0;
  const std::string_view rest = fuzz::as_text(data + 1, size - 1);
  const std::size_t newline = rest.find('\n');
  const std::string_view id = rest.substr(0, newline);
  const std::string_view body =
      newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
  library.restore();
  switch (data[0] % 13) {
    case 0: {
      LapFilter filter;
      filter.pilot_id = std::string(id);
      filter.track = std::string(body);
      check(api.list_laps(filter));
      break;
    }
    case 1:
      check(api.get_lap(id));
      break;
    case 2:
      check(api.assign_lap(id, body));
      break;
    case 3: {
      const std::size_t tab = id.find('\t');
      check(api.compare(id.substr(0, tab),
                        tab == std::string_view::npos ? "lapA" : id.substr(tab + 1)));
      break;
    }
    case 4:
      check(api.list_pilots());
      break;
    case 5:
      check(api.get_pilot(id));
      break;
    case 6:
      check(api.create_pilot(body));
      break;
    case 7:
      check(api.update_pilot(id, body));
      break;
    case 8:
      check(api.import_legacy(body));
      break;
    case 9:
      check(api.delete_lap(id));
      break;
    case 10:
      check(api.delete_pilot(id));
      break;
    case 12: {
      static const net::Router router = [] {
        net::Router r;
        api.install_routes(r);
        return r;
      }();
      constexpr const char* METHODS[] = {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE"};
      net::HttpRequest request;
      request.method = METHODS[data[0] / 13 % 6];
      request.target = "/api/" + std::string(id);
      const std::size_t question = request.target.find('?');
      request.path = request.target.substr(0, question);
      if (question != std::string::npos) {
        request.query = net::parse_query(std::string_view(request.target).substr(question + 1));
      }
      request.body = std::string(body);
      if (const std::optional<net::HttpResponse> reply = router.route(request)) {
        if (reply->content_type.starts_with("application/json")) {
          check({reply->status, reply->body});
        } else if (reply->status >= 500) {
          std::abort();
        }
      }
      break;
    }
    default: {
      (void)local.host_allowed(id);
      (void)wildcard.host_allowed(id);
      (void)web::RequestGuard::origin_allowed(body, id);
      (void)web::RequestGuard::is_write_method(id);
      std::string host;
      int port = 0;
      if (web::split_host_port(id, host, port) && (port < 0 || port > 65535)) std::abort();
      break;
    }
  }
  return 0;
}
