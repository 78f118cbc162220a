#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

#include "site/store/site_store.h"

namespace pistaro::site::detail {

// A conflict the engine resolved by aborting the transaction (serialisation failure, deadlock,
// a lock it could not take): running the transaction again is the cure.
class RetryableError : public StoreError {
 public:
  using StoreError::StoreError;
};

// Bytes bound as a blob (BLOB in SQLite, BYTEA in PostgreSQL), not as text.
struct Blob {
  std::string_view bytes;
};

using Param = std::variant<std::int64_t, double, std::string_view, Blob>;

// One row of a result, valid only inside the callback that receives it.
class Row {
 public:
  virtual ~Row() = default;
  virtual bool is_null(int column) const = 0;
  virtual std::int64_t int64(int column) const = 0;
  // NULL reads as NaN: SQLite stores a NaN bound to a REAL column as NULL.
  virtual double real(int column) const = 0;
  virtual std::string text(int column) const = 0;
  virtual std::string blob(int column) const = 0;
};

using RowFn = std::function<void(const Row&)>;

// One connection to the engine, used by one thread at a time. Statements are written once for
// both engines, with $1, $2, … for their parameters.
class Connection {
 public:
  virtual ~Connection() = default;
  // Runs one statement with its parameters; every row it yields goes to `on_row`. Returns the
  // number of rows it inserted, changed or deleted.
  virtual std::int64_t run(const std::string& sql, std::initializer_list<Param> params,
                           const RowFn& on_row = {}) = 0;
  // Several statements without parameters (migrations).
  virtual void run_script(const std::string& sql) = 0;
  // Starts a transaction that will write: SQLite takes its write lock at once, so that two
  // writers never both hold a read lock they cannot upgrade.
  virtual void begin_write() = 0;
  virtual void commit() = 0;
  virtual void rollback() noexcept = 0;
  // False once the connection is lost; the pool then drops it.
  virtual bool usable() const noexcept = 0;
};

}  // namespace pistaro::site::detail
