// The real program, started as a process: exit statuses and the two streams.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "core/util/atomic_file.h"
#include "test_support/temp_dir.h"

extern char** environ;

namespace pistaro {
namespace {

struct ProcessResult {
  int status = -1;
  std::string out;
  std::string err;
};

ProcessResult run_pistaro(const std::vector<std::string>& args) {
  TempDir dir;
  const std::string out_path = (dir.path() / "out").string();
  const std::string err_path = (dir.path() / "err").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT, 0600);
  std::vector<std::string> all = {PISTARO_BINARY};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ProcessResult run;
  const int rc = posix_spawn(&pid, PISTARO_BINARY, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return run;
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = read_whole_file(out_path);
  run.err = read_whole_file(err_path);
  return run;
}

TEST(PistaroBinary, HelpGoesToStandardOutputWithStatusZero) {
  const ProcessResult run = run_pistaro({"--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out.rfind("uso: pistaro [-h]", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("Overlay e painel web de telemetria para Automobilista 2."),
            std::string::npos);
  EXPECT_NE(run.out.find("Não abre o site automaticamente."), std::string::npos);
}

TEST(PistaroBinary, ErrorsGoToStandardErrorWithStatusTwo) {
  for (const auto& args : {std::vector<std::string>{"--port", "x", "--web"},
                           std::vector<std::string>{"--bogus"}, std::vector<std::string>{"--p"}}) {
    const ProcessResult run = run_pistaro(args);
    EXPECT_EQ(run.status, 2) << args.front();
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("uso: pistaro [-h]", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("pistaro: erro: "), std::string::npos) << run.err;
  }
}

// The import is for scripts: a file it refuses ends with status 1 and the reason on standard
// error, without a prompt or a window (standard input is /dev/null here).
TEST(PistaroBinary, ImportOfAFolderIsRefusedWithItsReason) {
  TempDir dir;
  const ProcessResult run =
      run_pistaro({"--import", dir.path().string(), "--track", "T", "--car", "C"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Não foi possível importar: " + dir.path().string() +
                         " é uma pasta, não um arquivo de volta.\n");
}

// A start-up failure goes through the one function that shows it on screen, with the console
// line's very text (here on the offscreen platform, where no box is drawn).
TEST(PistaroBinary, StartUpFailureReachesTheBoxWithItsLine) {
  TempDir dir;
  const std::string log = (dir.path() / "notice.txt").string();
  ::setenv("PISTARO_NOTICE_LOG", log.c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const ProcessResult run = run_pistaro({"--pilot", "ab", "--no-browser"});
  ::unsetenv("PISTARO_NOTICE_LOG");
  ::unsetenv("QT_QPA_PLATFORM");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "Nome de piloto inválido. Use 3–32 caracteres: letras, números, _ ou -.\n");
  EXPECT_EQ(read_whole_file(log), run.out);
}

}  // namespace
}  // namespace pistaro
#endif
