#pragma once

#include <memory>
#include <string>

#include "site/store/sql_connection.h"

namespace pistaro::site::detail {

// A connection to the server that the postgresql:// address names.
std::unique_ptr<Connection> open_postgres(const std::string& url);
// The address without its user, password and options, for messages.
std::string redacted_postgres_url(const std::string& url);

}  // namespace pistaro::site::detail
