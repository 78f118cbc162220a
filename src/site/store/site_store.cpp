#include "site/store/site_store.h"

#include <system_error>

#include "site/store/postgres_connection.h"
#include "site/store/schema.h"
#include "site/store/sql_site_store.h"
#include "site/store/sqlite_connection.h"

namespace pistaro::site {

namespace {

// Enough for a few request threads each; PostgreSQL's default allows 100 connections in all.
constexpr std::size_t POOL_SIZE = 8;

bool is_postgres_url(const std::string& database) {
  return database.rfind("postgresql://", 0) == 0 || database.rfind("postgres://", 0) == 0;
}

std::unique_ptr<SiteStore> open_with(detail::ConnectionPool::Factory factory,
                                     detail::EngineTraits traits) {
  auto pool = std::make_unique<detail::ConnectionPool>(std::move(factory), POOL_SIZE);
  {
    // The lease ends at the closing brace, so the connection is back in the pool before the store
    // takes the pool.
    auto connection = pool->acquire();
    detail::migrate(*connection, traits.types);
  }
  return std::make_unique<detail::SqlSiteStore>(std::move(pool), std::move(traits));
}

}  // namespace

std::unique_ptr<SiteStore> SiteStore::open(const std::string& database,
                                           const std::filesystem::path& data_dir) {
  if (database.empty()) {
    std::error_code error;
    std::filesystem::create_directories(data_dir, error);
    if (error) {
      throw StoreError("cannot create the data folder " + data_dir.string() + ": " +
                       error.message());
    }
    const auto file = data_dir / "site.db";
    return open_with([file] { return detail::open_sqlite(file); }, {{"BLOB", "INTEGER"}, true});
  }
  if (is_postgres_url(database)) {
    return open_with([database] { return detail::open_postgres(database); },
                     {{"BYTEA", "BIGINT"}, false});
  }
  throw StoreError("unknown database address (expected empty for SQLite or postgresql://…)");
}

}  // namespace pistaro::site
