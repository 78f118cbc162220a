// A stand-in for the reporting site for the Windows end-to-end run: serves the upload endpoint on
// 127.0.0.1 (ephemeral port, printed as the first line), writes each request body to
// <folder>/upload-<n>.json and answers {"ok": true}. Runs until killed.
#include <httplib.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: record_site FOLDER\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::atomic<int> count{0};
  httplib::Server server;
  server.Post("/api/upload-lap.php", [&](const httplib::Request& req, httplib::Response& res) {
    const int n = ++count;
    const std::filesystem::path file = folder / ("upload-" + std::to_string(n) + ".json");
    {
      std::ofstream out(file.string() + ".tmp", std::ios::binary);
      out << req.body;
    }
    // Whole files only: the script waits for this name.
    std::filesystem::rename(file.string() + ".tmp", file);
    res.set_content(R"({"ok": true, "id": )" + std::to_string(n) + "}", "application/json");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return 1;
  std::printf("%d\n", port);
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}
