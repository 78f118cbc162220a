// Prints the upload body that this build makes for a lap file of the library, so that the
// Windows end-to-end run can compare what its site received with the Linux build's body.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "core/analysis/lap_document.h"
#include "core/league/upload_client.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: upload_body_of PILOT LAP_FILE\n");
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  if (!in) return 1;
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::string body = pistaro::upload_body(argv[1], pistaro::parse_lap_document(text));
  std::fwrite(body.data(), 1, body.size(), stdout);
  return 0;
}
