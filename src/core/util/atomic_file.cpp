#include "core/util/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

namespace pistaro {
namespace {

// Longest file name, in bytes of UTF-8, that the temporary name still contains, with room for the
// 43 bytes the rest of it may take within the 255 a name may have (on Windows 255 UTF-16 units,
// but under Wine the name lands on a Unix file system in UTF-8).
constexpr std::size_t TEMP_NAME_KEEPS_MAX = 200;

// The most bytes of UTF-8 the name can take: a UTF-16 unit takes at most three.
std::size_t utf8_bytes_at_most(const std::filesystem::path& name) {
  constexpr std::size_t per_unit = sizeof(std::filesystem::path::value_type) == 1 ? 1 : 3;
  return name.native().size() * per_unit;
}

std::filesystem::path temp_path_beside(const std::filesystem::path& path) {
  static std::atomic<unsigned> counter{0};
  static const unsigned salt = std::random_device{}();
  std::ostringstream suffix;
  suffix << ".tmp-" << std::hex << salt << '-' << counter++;
  // ".<name>.tmp-…", built from the name as the system stores it (no conversion through a code
  // page); a name near the system's limit of 255 is left out, or the temporary one would pass it.
  std::filesystem::path name(".");
  if (utf8_bytes_at_most(path.filename()) <= TEMP_NAME_KEEPS_MAX) {
    name += path.filename();
  } else {
    name += "pistaro";
  }
  name += suffix.str();
  return path.parent_path() / name;
}

}  // namespace

void write_file_atomic(const std::filesystem::path& path, std::string_view content) {
  const std::filesystem::path tmp = temp_path_beside(path);
  try {
    detail::write_new_file_synced(tmp, content);
    detail::replace_file(tmp, path);
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(tmp, ignored);
    throw;
  }
}

std::size_t remove_leftover_temp_files(const std::filesystem::path& folder,
                                       std::chrono::seconds age) {
  namespace fs = std::filesystem;
  std::size_t removed = 0;
  const auto cutoff = fs::file_time_type::clock::now() - age;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // The names temp_path_beside() makes: ".<name>.tmp-<salt>-<counter>".
    const std::u8string utf8 = it->path().filename().u8string();
    const std::string name(utf8.begin(), utf8.end());
    if (!name.starts_with('.') || name.find(".tmp-") == std::string::npos) continue;
    std::error_code file_ec;
    if (!it->is_regular_file(file_ec) || file_ec) continue;
    const auto written = fs::last_write_time(it->path(), file_ec);
    if (file_ec || written > cutoff) continue;
    if (fs::remove(it->path(), file_ec)) ++removed;
  }
  return removed;
}

std::string read_whole_file(const std::filesystem::path& path) {
  // Only regular files are opened: a FIFO would block the reader until a writer comes, and a
  // folder or a device has no content to read whole.
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (ec) throw std::system_error(ec, "cannot open " + path.string());
  if (!std::filesystem::is_regular_file(status)) {
    throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                            "cannot read " + path.string() + ": not a regular file");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::system_error(errno ? errno : ENOENT, std::generic_category(),
                            "cannot open " + path.string());
  }
  std::string data;
  in.seekg(0, std::ios::end);
  const auto size = in.tellg();
  if (size > 0) {
    data.resize(static_cast<std::size_t>(size));
    in.seekg(0, std::ios::beg);
    in.read(data.data(), size);
    data.resize(static_cast<std::size_t>(in.gcount()));
  } else {
    // Not seekable (a pipe or a special file): read it as a stream.
    in.clear();
    in.seekg(0, std::ios::beg);
    std::ostringstream all;
    all << in.rdbuf();
    data = all.str();
  }
  if (in.bad()) {
    throw std::system_error(EIO, std::generic_category(), "cannot read " + path.string());
  }
  return data;
}

}  // namespace pistaro
