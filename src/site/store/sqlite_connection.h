#pragma once

#include <filesystem>
#include <memory>

#include "site/store/sql_connection.h"

namespace pistaro::site::detail {

// A connection to the SQLite file (created when missing), in WAL mode with a busy timeout.
std::unique_ptr<Connection> open_sqlite(const std::filesystem::path& file);

}  // namespace pistaro::site::detail
