#pragma once

#include <libpq-fe.h>
#include <sqlite3.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "site/store/site_store.h"
#include "test_support/temp_dir.h"

namespace pistaro::site::testing {

enum class Engine { sqlite, postgres };

inline std::string engine_name(Engine engine) {
  return engine == Engine::sqlite ? "SQLite" : "PostgreSQL";
}

// The private server that scripts/test starts; without it the PostgreSQL half fails unless
// PISTARO_TEST_NO_POSTGRES=1 says this machine has no server to offer.
inline const char* postgres_url() {
  const char* url = std::getenv("PISTARO_TEST_POSTGRES_URL");
  return url && *url ? url : nullptr;
}

inline bool postgres_opted_out() {
  const char* v = std::getenv("PISTARO_TEST_NO_POSTGRES");
  return v && std::string(v) == "1";
}

// One empty database for one test: a temp folder for SQLite, a schema of its own on the
// PostgreSQL server (dropped afterwards), so tests never see each other's rows.
class TestDatabase {
 public:
  explicit TestDatabase(Engine engine) : engine_(engine) {
    if (engine_ == Engine::sqlite) return;
    const char* url = postgres_url();
    if (!url) throw std::runtime_error("PISTARO_TEST_POSTGRES_URL is not set");
    std::random_device rd;
    schema_ = "t_" + std::to_string(rd()) + "_" + std::to_string(rd());
    base_url_ = url;
    raw_exec("CREATE SCHEMA " + schema_);
    const std::string sep = base_url_.find('?') == std::string::npos ? "?" : "&";
    url_ = base_url_ + sep + "options=-csearch_path%3D" + schema_;
  }
  ~TestDatabase() {
    if (engine_ == Engine::postgres && !schema_.empty()) {
      try {
        raw_exec("DROP SCHEMA " + schema_ + " CASCADE");
      } catch (...) {
      }
    }
  }
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  // What SiteStore::open takes: an empty address and the folder, or the server's address.
  const std::string& database() const { return url_; }
  const std::filesystem::path& data_dir() const { return dir_.path(); }

  std::unique_ptr<SiteStore> open() const { return SiteStore::open(url_, dir_.path()); }

  // Every value of the first column of `sql`, as raw bytes, read past the store (numbers: cast
  // them to TEXT in the query).
  std::vector<std::string> column(const std::string& sql) const {
    std::vector<std::string> out;
    if (engine_ == Engine::sqlite) {
      sqlite3* db = nullptr;
      const auto file = dir_.path() / "site.db";
      if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + file.string());
      }
      sqlite3_stmt* stmt = nullptr;
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        const std::string error = sqlite3_errmsg(db);
        sqlite3_close(db);
        throw std::runtime_error(error);
      }
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, 0));
        out.emplace_back(bytes ? bytes : "", sqlite3_column_bytes(stmt, 0));
      }
      sqlite3_finalize(stmt);
      sqlite3_close(db);
      return out;
    }
    PGconn* conn = PQconnectdb(url_.c_str());
    PGresult* result = PQexecParams(conn, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1);
    if (PQresultStatus(result) != PGRES_TUPLES_OK) {
      const std::string error = PQerrorMessage(conn);
      PQclear(result);
      PQfinish(conn);
      throw std::runtime_error(error);
    }
    for (int r = 0; r < PQntuples(result); ++r) {
      out.emplace_back(PQgetvalue(result, r, 0), PQgetlength(result, r, 0));
    }
    PQclear(result);
    PQfinish(conn);
    return out;
  }

 private:
  void raw_exec(const std::string& sql) const {
    PGconn* conn = PQconnectdb(base_url_.c_str());
    if (PQstatus(conn) != CONNECTION_OK) {
      const std::string error = PQerrorMessage(conn);
      PQfinish(conn);
      throw std::runtime_error("cannot reach the test server: " + error);
    }
    PGresult* result = PQexec(conn, sql.c_str());
    const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    const std::string error = PQerrorMessage(conn);
    PQclear(result);
    PQfinish(conn);
    if (!ok) throw std::runtime_error(error);
  }

  Engine engine_;
  TempDir dir_;
  std::string schema_;
  std::string base_url_;
  std::string url_;
};

}  // namespace pistaro::site::testing
