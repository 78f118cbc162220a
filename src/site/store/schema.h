#pragma once

#include <string>

#include "site/store/sql_connection.h"

namespace pistaro::site::detail {

// The newest schema version this build knows.
int latest_schema_version();

// Brings the database up to the newest version, each migration in its own transaction. The
// claim of a version is a row of schema_version: a second process that starts at the same time
// waits on that row and then finds the migration done. `blob_type` is the engine's name for
// bytes (BLOB, BYTEA). Throws StoreError for a database newer than this build.
void migrate(Connection& connection, const std::string& blob_type);

}  // namespace pistaro::site::detail
