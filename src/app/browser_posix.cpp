#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/browser.h"

extern char** environ;

namespace pistaro {
namespace {

// The full path of a program on PATH, found before forking so that the child only calls
// async-signal-safe functions.
std::string find_on_path(std::string_view program) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const std::size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    std::string candidate(dir.empty() ? std::string_view(".") : dir);
    candidate.append("/").append(program);
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) return {};
    dirs.remove_prefix(colon + 1);
  }
}

}  // namespace

bool open_in_browser(const std::string& url) {
  if (!is_browser_url(url)) return false;
  const std::string opener = find_on_path("xdg-open");
  if (opener.empty()) return false;
  // The address is one argument of its own; no shell sees it.
  std::vector<char*> argv = {const_cast<char*>(opener.c_str()), const_cast<char*>(url.c_str()),
                             nullptr};

  // Double fork: the middle child ends at once and is reaped here, so the opener is adopted by
  // init and never stays a zombie of ours, and we never wait for it.
  const pid_t middle = fork();
  if (middle < 0) return false;
  if (middle == 0) {
    setsid();
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      dup2(null_fd, STDIN_FILENO);
      dup2(null_fd, STDOUT_FILENO);
      dup2(null_fd, STDERR_FILENO);
      if (null_fd > STDERR_FILENO) close(null_fd);
    }
    const pid_t opener_pid = fork();
    if (opener_pid == 0) {
      execve(argv[0], argv.data(), environ);
      _exit(127);
    }
    _exit(opener_pid < 0 ? 1 : 0);
  }
  int status = 0;
  while (waitpid(middle, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace pistaro
