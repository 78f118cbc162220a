#pragma once

#include <string>

#include "site/store/sql_connection.h"

namespace pistaro::site::detail {

// The engine's names for the types that differ between engines.
struct SchemaTypes {
  std::string blob;    // bytes: BLOB, BYTEA
  std::string id_key;  // a 64-bit primary key: INTEGER (SQLite's row key), BIGINT
};

// The newest schema version this build knows.
int latest_schema_version();

// Brings the database up to the newest version, each migration in its own transaction. The
// claim of a version is a row of schema_version: a second process that starts at the same time
// waits on that row and then finds the migration done. Throws StoreError for a database newer
// than this build.
void migrate(Connection& connection, const SchemaTypes& types);

}  // namespace pistaro::site::detail
