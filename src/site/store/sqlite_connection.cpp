/*
 * Implements Connection over one SQLite handle. The constructor opens the file and sets WAL,
 * synchronous NORMAL and foreign keys. run prepares each distinct SQL text once, caches it with
 * the slots of its $n parameters, binds the parameters, passes the rows to the callback and resets
 * the statement on every way out. Busy and locked results become RetryableError; any other failure
 * becomes a StoreError.
 */
#include "site/store/sqlite_connection.h"

#include <sqlite3.h>

#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

namespace pistaro::site::detail {

namespace {

// Long enough for another process's migration or checkpoint, short enough to answer a request.
constexpr int BUSY_TIMEOUT_MS = 10'000;

// With extended codes on, the low byte is the primary code, so extended busy or locked codes also
// become retryable.
[[noreturn]] void fail(sqlite3* db, int code, const std::string& what) {
  const std::string message =
      "SQLite: " + what + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(code));
  const int primary = code & 0xff;
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) throw RetryableError(message);
  throw StoreError(message);
}

// Reads the statement's current row; valid only between a SQLITE_ROW step and the next step or
// reset.
class SqliteRow final : public Row {
 public:
  explicit SqliteRow(sqlite3_stmt* stmt) : stmt_(stmt) {}
  bool is_null(int column) const override {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
  }
  std::int64_t int64(int column) const override { return sqlite3_column_int64(stmt_, column); }
  double real(int column) const override {
    if (is_null(column)) return std::numeric_limits<double>::quiet_NaN();
    return sqlite3_column_double(stmt_, column);
  }
  std::string text(int column) const override {
    // The text is fetched before its byte count, so the count is that of the text as returned; a
    // NULL column gives an empty string.
    const auto* bytes = sqlite3_column_text(stmt_, column);
    const int size = sqlite3_column_bytes(stmt_, column);
    return bytes ? std::string(reinterpret_cast<const char*>(bytes), size) : std::string();
  }
  std::string blob(int column) const override {
    const void* bytes = sqlite3_column_blob(stmt_, column);
    const int size = sqlite3_column_bytes(stmt_, column);
    return bytes ? std::string(static_cast<const char*>(bytes), size) : std::string();
  }

 private:
  sqlite3_stmt* stmt_;
};

struct Prepared {
  sqlite3_stmt* stmt = nullptr;
  // Slot of $1, $2, … in the statement (0 when the statement does not use it).
  std::vector<int> slots{0};

  // slots[0] is a filler so that slots[n] belongs to $n. The table grows on demand: slot(3) on a
  // new entry looks up $1, $2 and $3 once each, and a name the statement lacks stores 0.
  int slot(int number) {
    while (static_cast<int>(slots.size()) <= number) {
      std::string name(1, '$');
      name += std::to_string(slots.size());
      slots.push_back(sqlite3_bind_parameter_index(stmt, name.c_str()));
    }
    return slots[number];
  }
};

class SqliteConnection final : public Connection {
 public:
  explicit SqliteConnection(const std::filesystem::path& file) {
    // NOMUTEX: the handle does no locking of its own, which relies on a connection being used by
    // one thread at a time.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(file.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
      const std::string message = "SQLite: cannot open " + file.string() + ": " +
                                  (db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
      // The handle is closed even on failure, since open may have allocated one.
      sqlite3_close_v2(db_);
      throw StoreError(message);
    }
    // Extended codes are turned on; fail and run_script reduce them to the primary code.
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, BUSY_TIMEOUT_MS);
    try {
      // NORMAL keeps every commit across a crash of the process; a power cut may take back the
      // last few, which a pilot's next upload brings again.
      run_script("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
    } catch (...) {
      sqlite3_close_v2(db_);
      throw;
    }
  }

  ~SqliteConnection() override {
    // Cached statements are finalized before the handle is closed.
    for (auto& [sql, prepared] : statements_) sqlite3_finalize(prepared.stmt);
    sqlite3_close_v2(db_);
  }

  std::int64_t run(const std::string& sql, std::initializer_list<Param> params,
                   const RowFn& on_row) override {
    Prepared& prepared = prepare(sql);
    sqlite3_stmt* stmt = prepared.stmt;
    // Resets the statement and clears its bindings on every way out, a throw from fail or from
    // on_row included, so the cached statement is ready for its next run and keeps no pointer to
    // the caller's bytes.
    struct Reset {
      sqlite3_stmt* stmt;
      ~Reset() {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
      }
    } reset{stmt};
    int index = 0;
    for (const Param& param : params) {
      ++index;
      const int slot = prepared.slot(index);
      // A parameter whose $n the statement does not use is skipped, not treated as an error.
      if (slot == 0) continue;
      int rc = SQLITE_OK;
      if (const auto* i = std::get_if<std::int64_t>(&param)) {
        rc = sqlite3_bind_int64(stmt, slot, *i);
      } else if (const auto* d = std::get_if<double>(&param)) {
        rc = sqlite3_bind_double(stmt, slot, *d);
      } else if (const auto* t = std::get_if<std::string_view>(&param)) {
        // SQLITE_STATIC binds without copying: the bytes must stay alive until the reset, which
        // the caller's parameters do for the length of this call.
        rc = sqlite3_bind_text64(stmt, slot, t->data(), t->size(), SQLITE_STATIC, SQLITE_UTF8);
      } else {
        const auto& b = std::get<Blob>(param).bytes;
        rc = sqlite3_bind_blob64(stmt, slot, b.data(), b.size(), SQLITE_STATIC);
      }
      if (rc != SQLITE_OK) fail(db_, rc, "cannot bind a parameter");
    }
    const SqliteRow row(stmt);
    for (;;) {
      const int rc = sqlite3_step(stmt);
      if (rc == SQLITE_ROW) {
        if (on_row) on_row(row);
      } else if (rc == SQLITE_DONE) {
        break;
      } else {
        fail(db_, rc, "statement failed");
      }
    }
    // Rows changed by the last insert, update or delete on this handle.
    return sqlite3_changes64(db_);
  }

  void run_script(const std::string& sql) override {
    char* error = nullptr;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
      const std::string message = error ? error : sqlite3_errstr(rc);
      sqlite3_free(error);
      // Same rule as in fail: busy or locked becomes retryable.
      if ((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED) {
        throw RetryableError("SQLite: " + message);
      }
      throw StoreError("SQLite: " + message);
    }
  }

  void begin_write() override { run_script("BEGIN IMMEDIATE"); }
  void commit() override { run_script("COMMIT"); }
  void rollback() noexcept override {
    // Rolls back only when a transaction is open; any error is ignored so the method stays
    // noexcept.
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  // A handle still inside a transaction reads as unusable.
  bool usable() const noexcept override { return sqlite3_get_autocommit(db_) != 0; }

 private:
  Prepared& prepare(const std::string& sql) {
    auto found = statements_.find(sql);
    if (found != statements_.end()) return found->second;
    Prepared prepared;
    // Cached by the full SQL text. The length passed includes the terminating NUL, and the
    // persistent flag marks the statement as long-lived. A failed prepare throws before anything
    // is cached.
    const int rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()) + 1,
                                      SQLITE_PREPARE_PERSISTENT, &prepared.stmt, nullptr);
    if (rc != SQLITE_OK) fail(db_, rc, "cannot prepare a statement");
    return statements_.emplace(sql, prepared).first->second;
  }

  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, Prepared> statements_;
};

}  // namespace

std::unique_ptr<Connection> open_sqlite(const std::filesystem::path& file) {
  return std::make_unique<SqliteConnection>(file);
}

}  // namespace pistaro::site::detail
