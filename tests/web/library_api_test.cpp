// The library API called directly, as the server's threads call it.
#include "web/library_api.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include "core/analysis/corner_recipe.h"
#include "core/library/storage.h"
#include "core/util/atomic_file.h"
#include "test_support/temp_dir.h"

namespace pistaro {
namespace {

namespace fs = std::filesystem;
using testing::CornerRecipe;
using testing::recipe_lap;

// The first theoretical best of a large library reads every lap of the pair: a disk that takes
// its time over that must not hold the panel's other requests, which are answered meanwhile.
TEST(LibraryApiTheoreticalBest, OtherRequestsAreAnsweredWhileItReadsTheLaps) {
  TempDir dir;
  TelemetryStore store(dir.path() / "data");
  for (int i = 0; i < 12; ++i) {
    CornerRecipe recipe;
    recipe.corners[static_cast<std::size_t>(i) % recipe.corners.size()].min_kmh -= 10.0 + i;
    store.save_lap(recipe_lap(recipe));
  }
  const Pilot pilot = store.create_pilot("Ana");
  web::LibraryApi api(dir.path() / "data");

  // The disk: the first lap file read waits until the test lets it go.
  std::promise<void> reading;
  std::promise<void> go;
  const std::shared_future<void> gone = go.get_future().share();
  std::atomic<bool> first{true};
  api.set_document_reader([&](const fs::path& path) {
    if (first.exchange(false)) {
      reading.set_value();
      gone.wait();
    }
    return read_whole_file(path);
  });
  const CornerRecipe recipe;
  auto best = std::async(std::launch::async, [&] {
    return api.theoretical_best(recipe.track, recipe.car, std::nullopt);
  });
  reading.get_future().wait();

  // Under way and held at its first lap: the other requests are answered all the same.
  auto pilots = std::async(std::launch::async, [&] { return api.list_pilots(); });
  auto laps = std::async(std::launch::async, [&] { return api.list_laps({}); });
  auto rename = std::async(std::launch::async,
                           [&] { return api.update_pilot(pilot.id, "{\"name\": \"Ana Souza\"}"); });
  const auto answered = [](auto& reply) {
    return reply.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  };
  const bool all_answered = answered(pilots) && answered(laps) && answered(rename);
  go.set_value();
  EXPECT_TRUE(all_answered) << "held until the theoretical best was done";
  EXPECT_EQ(pilots.get().status, 200);
  EXPECT_EQ(laps.get().status, 200);
  EXPECT_EQ(rename.get().status, 200);
  const web::ApiReply reply = best.get();
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_NE(reply.body.find("\"lap_count\":12"), std::string::npos) << reply.body;
}

}  // namespace
}  // namespace pistaro
