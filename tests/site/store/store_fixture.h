/*
 * Provides the parameterised fixture shared by every store case. SetUp takes the engine from the
 * test parameter, builds a TestDatabase for it and opens a SiteStore on that database. The helpers
 * then create leagues, build small synthetic laps and post them together with their own lap
 * document text. store() and db() dereference members that only a successful SetUp fills.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/analysis/lap_document.h"
#include "site/store/site_store.h"
#include "site/store/store_engines.h"

namespace pistaro::site::testing {

// Every case runs once on SQLite and once on PostgreSQL, each on an empty database.
class SiteStoreTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    // A PostgreSQL case without a server URL is skipped only under the opt-out; otherwise it fails
    // instead of being skipped.
    if (GetParam() == Engine::postgres && !postgres_url()) {
      if (postgres_opted_out()) GTEST_SKIP() << "PISTARO_TEST_NO_POSTGRES=1: no PostgreSQL here";
      FAIL() << "PISTARO_TEST_POSTGRES_URL is not set: run the tests through scripts/test, which "
                "starts a private server, or set PISTARO_TEST_NO_POSTGRES=1 to leave them out";
    }
    db_ = std::make_unique<TestDatabase>(GetParam());
    store_ = db_->open();
  }

  SiteStore& store() { return *store_; }
  TestDatabase& db() { return *db_; }

  std::int64_t new_league(const std::string& name = "Liga de teste") {
    return store_->create_league(name).league.id;
  }

  static LapData make_lap(const std::string& track, const std::string& car, double lap_time_s,
                          double created_at, int samples = 3) {
    LapData lap;
    lap.track = track;
    lap.car = car;
    lap.lap_time_s = lap_time_s;
    lap.created_at = created_at;
    // For samples = 3, distances are 0, 1.5 and 3.0, times are 0, t/2 and t, and speeds are 100,
    // 101 and 102. The divisor guard keeps samples = 1 from dividing by zero.
    for (int i = 0; i < samples; ++i) {
      const double d = i * 1.5;
      lap.samples.push_back({d, lap_time_s * i / (samples > 1 ? samples - 1 : 1), 100.0 + i % 150,
                             0.5, 0.0, -0.1, 3, 6000.0 + i});
    }
    // Equals the highest sample speed, because i % 150 peaks at min(samples − 1, 149): 102 for 3
    // samples, 249 for 3000.
    lap.max_speed_kmh = 100.0 + std::min(samples - 1, 149);
    return lap;
  }

  InsertResult post(std::int64_t league_id, const std::string& pilot, const LapData& lap) {
    return store_->insert_lap(league_id, pilot, lap, lap_document_text(lap));
  }

 private:
  std::unique_ptr<TestDatabase> db_;
  std::unique_ptr<SiteStore> store_;
};

}  // namespace pistaro::site::testing
