// Two processes change pilots.json at the same time, as two panels, or a panel and the overlay,
// would. Every change that one of them was told succeeded must be in the registry afterwards.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/library/storage.h"
#include "test_support/temp_dir.h"

namespace pistaro {
namespace {

constexpr int PILOTS_PER_WRITER = 100;

// Runs `body` in a child process; the child ends with 0 when body returned true.
pid_t spawn(const std::function<bool()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    bool ok = false;
    try {
      ok = body();
    } catch (...) {
    }
    ::_exit(ok ? 0 : 1);
  }
  return pid;
}

int wait_for(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(RegistryWriters, TwoProcessesAddingPilotsLoseNone) {
  TempDir dir;
  const std::filesystem::path root = dir.path() / "data";
  // Each writer makes its own store, as a separate program would, before the other has a file.
  std::vector<pid_t> children;
  for (const char* prefix : {"left", "right"}) {
    children.push_back(spawn([&root, prefix] {
      TelemetryStore store(root);
      for (int i = 0; i < PILOTS_PER_WRITER; ++i) {
        store.create_pilot(std::string(prefix) + "-" + std::to_string(i));
      }
      return true;
    }));
  }
  for (const pid_t pid : children) {
    ASSERT_GT(pid, 0);
    EXPECT_EQ(wait_for(pid), 0);
  }

  TelemetryStore store(root);
  std::set<std::string> names;
  for (const Pilot& pilot : store.list_pilots()) names.insert(pilot.name);
  EXPECT_EQ(names.size(), 2u * PILOTS_PER_WRITER);
  for (const char* prefix : {"left", "right"}) {
    for (int i = 0; i < PILOTS_PER_WRITER; ++i) {
      EXPECT_EQ(names.count(std::string(prefix) + "-" + std::to_string(i)), 1u) << prefix << i;
    }
  }
}

TEST(RegistryWriters, UpdatesAndDeletionsInterleaveWithoutLoss) {
  TempDir dir;
  const std::filesystem::path root = dir.path() / "data";
  std::vector<std::string> ids;
  {
    TelemetryStore store(root);
    for (int i = 0; i < 40; ++i) ids.push_back(store.create_pilot("p" + std::to_string(i)).id);
  }
  // One process renames the even pilots while the other deletes the odd ones.
  const pid_t renamer = spawn([&] {
    TelemetryStore store(root);
    for (std::size_t i = 0; i < ids.size(); i += 2) {
      PilotChanges changes;
      changes.name = "renamed" + std::to_string(i);
      if (!store.update_pilot(ids[i], changes)) return false;
    }
    return true;
  });
  const pid_t deleter = spawn([&] {
    TelemetryStore store(root);
    for (std::size_t i = 1; i < ids.size(); i += 2) {
      if (!store.delete_pilot(ids[i])) return false;
    }
    return true;
  });
  ASSERT_GT(renamer, 0);
  ASSERT_GT(deleter, 0);
  EXPECT_EQ(wait_for(renamer), 0);
  EXPECT_EQ(wait_for(deleter), 0);

  TelemetryStore store(root);
  const std::vector<Pilot> pilots = store.list_pilots();
  ASSERT_EQ(pilots.size(), ids.size() / 2);
  for (const Pilot& pilot : pilots) EXPECT_EQ(pilot.name.rfind("renamed", 0), 0u) << pilot.name;
}

}  // namespace
}  // namespace pistaro
