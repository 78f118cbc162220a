/*
 * Implements the Connection and Row interfaces over libpq, exchanging every parameter and result
 * in PostgreSQL's binary format. run binds each Param with an explicit type oid and executes it
 * with PQexecParams. It hands each result row to the callback as a PgRow that decodes big-endian
 * values on demand, then returns the row count the server reports for the command. check turns any
 * failed status into StoreError, or into RetryableError for the SQLSTATEs after which a
 * transaction may run again. A PgRow only points into the PGresult, so it must not outlive the run
 * call that made it.
 */
#include "site/store/postgres_connection.h"

#include <endian.h>
#include <libpq-fe.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace pistaro::site::detail {

namespace {

// Type oids of pg_type, fixed since the first releases.
constexpr Oid BOOL_OID = 16;
constexpr Oid BYTEA_OID = 17;
constexpr Oid INT8_OID = 20;
constexpr Oid INT2_OID = 21;
constexpr Oid INT4_OID = 23;
constexpr Oid TEXT_OID = 25;
constexpr Oid FLOAT4_OID = 700;
constexpr Oid FLOAT8_OID = 701;

// Format code 1 is libpq's binary format, used here for parameters and results alike.
constexpr int BINARY = 1;

// Network order to host; memcpy avoids reading through a possibly unaligned pointer into libpq's
// buffer.
std::uint64_t read_be64(const char* p) {
  std::uint64_t v = 0;
  std::memcpy(&v, p, 8);
  return be64toh(v);
}

std::uint32_t read_be32(const char* p) {
  std::uint32_t v = 0;
  std::memcpy(&v, p, 4);
  return be32toh(v);
}

class PgRow final : public Row {
 public:
  // Keeps no copy: the PGresult must stay alive for as long as the row is read.
  PgRow(const PGresult* result, int row) : result_(result), row_(row) {}
  bool is_null(int column) const override { return PQgetisnull(result_, row_, column) != 0; }
  std::int64_t int64(int column) const override {
    // NULL reads as 0, so callers that must tell the two apart check is_null first.
    if (is_null(column)) return 0;
    const char* v = PQgetvalue(result_, row_, column);
    switch (PQftype(result_, column)) {
      case INT8_OID:
        return static_cast<std::int64_t>(read_be64(v));
      case INT4_OID:
        // Narrowing to int32 before widening keeps the sign, so a stored -1 comes back as -1 and
        // not 4294967295.
        return static_cast<std::int32_t>(read_be32(v));
      case INT2_OID: {
        std::uint16_t bits = 0;
        std::memcpy(&bits, v, sizeof bits);
        return static_cast<std::int16_t>(be16toh(bits));
      }
      case BOOL_OID:
        return v[0] != 0;
      default:
        throw StoreError("PostgreSQL: a column is not an integer");
    }
  }
  double real(int column) const override {
    // NULL comes back as NaN, which a nullable column such as max_speed_kmh can hold.
    if (is_null(column)) return std::numeric_limits<double>::quiet_NaN();
    const char* v = PQgetvalue(result_, row_, column);
    switch (PQftype(result_, column)) {
      case FLOAT8_OID: {
        const std::uint64_t bits = read_be64(v);
        double d = 0;
        std::memcpy(&d, &bits, sizeof d);
        return d;
      }
      case FLOAT4_OID: {
        const std::uint32_t bits = read_be32(v);
        float f = 0;
        std::memcpy(&f, &bits, sizeof f);
        return f;
      }
      default:
        // Integer columns go through int64, so an INT8 of 42 gives 42.0; any other type throws
        // there.
        return static_cast<double>(int64(column));
    }
  }
  std::string text(int column) const override {
    // The length comes from libpq rather than from a terminating NUL, so bytes equal to zero
    // survive. In binary format text and bytea both arrive as raw bytes, which is why blob reuses
    // this.
    return std::string(PQgetvalue(result_, row_, column), PQgetlength(result_, row_, column));
  }
  std::string blob(int column) const override { return text(column); }

 private:
  const PGresult* result_;
  int row_;
};

struct ResultFree {
  void operator()(PGresult* r) const noexcept { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

class PgConnection final : public Connection {
 public:
  explicit PgConnection(const std::string& url) : conn_(PQconnectdb(url.c_str())) {
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
      std::string detail = conn_ ? PQerrorMessage(conn_) : "out of memory";
      // libpq's message ends in a newline, which is trimmed so the message stays on one line.
      while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) {
        detail.pop_back();
      }
      PQfinish(conn_);
      throw StoreError("PostgreSQL: cannot connect to " + redacted_postgres_url(url) + ": " +
                       detail);
    }
    // Text parameters and results are then exchanged as UTF-8 whatever the server's default
    // encoding.
    if (PQsetClientEncoding(conn_, "UTF8") != 0) {
      PQfinish(conn_);
      throw StoreError("PostgreSQL: the server does not speak UTF-8");
    }
  }
  ~PgConnection() override { PQfinish(conn_); }

  std::int64_t run(const std::string& sql, std::initializer_list<Param> params,
                   const RowFn& on_row) override {
    const std::size_t n = params.size();
    std::vector<Oid> types(n);
    std::vector<const char*> values(n);
    std::vector<int> lengths(n);
    std::vector<int> formats(n, BINARY);
    // Holds the big-endian copies until PQexecParams reads them; it is sized up front so the
    // pointers taken into it never move.
    std::vector<std::uint64_t> numbers(n);
    std::size_t i = 0;
    for (const Param& param : params) {
      if (const auto* v = std::get_if<std::int64_t>(&param)) {
        types[i] = INT8_OID;
        // The two's-complement bits are reinterpreted as unsigned, then put in network order.
        numbers[i] = htobe64(static_cast<std::uint64_t>(*v));
        values[i] = reinterpret_cast<const char*>(&numbers[i]);
        lengths[i] = 8;
      } else if (const auto* d = std::get_if<double>(&param)) {
        types[i] = FLOAT8_OID;
        std::uint64_t bits = 0;
        std::memcpy(&bits, d, sizeof bits);
        numbers[i] = htobe64(bits);
        values[i] = reinterpret_cast<const char*>(&numbers[i]);
        lengths[i] = 8;
      } else {
        const bool is_text = std::holds_alternative<std::string_view>(param);
        const std::string_view bytes =
            is_text ? std::get<std::string_view>(param) : std::get<Blob>(param).bytes;
        // libpq takes lengths as int, so a larger value is refused rather than truncated.
        if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
          throw StoreError("PostgreSQL: a value is too large");
        }
        types[i] = is_text ? TEXT_OID : BYTEA_OID;
        // A zero-length value needs a non-null pointer or libpq sends NULL.
        values[i] = bytes.empty() ? "" : bytes.data();
        lengths[i] = static_cast<int>(bytes.size());
      }
      ++i;
    }
    // The last argument asks for binary results, the layout PgRow decodes.
    Result result(PQexecParams(conn_, sql.c_str(), static_cast<int>(n), types.data(), values.data(),
                               lengths.data(), formats.data(), BINARY));
    check(result.get(), "statement failed");
    if (on_row) {
      const int rows = PQntuples(result.get());
      for (int r = 0; r < rows; ++r) on_row(PgRow(result.get(), r));
    }
    const char* changed = PQcmdTuples(result.get());
    // PQcmdTuples gives the affected-row count as text, empty for commands that report none. For
    // example, "1" after an INSERT that added its row, "0" after ON CONFLICT DO NOTHING skipped
    // it.
    return changed && *changed ? std::stoll(changed) : 0;
  }

  void run_script(const std::string& sql) override {
    Result result(PQexec(conn_, sql.c_str()));
    check(result.get(), "statement failed");
  }

  void begin_write() override { run_script("BEGIN"); }
  void commit() override { run_script("COMMIT"); }
  // Rolls back only inside a transaction; the result is discarded so this cannot throw.
  void rollback() noexcept override {
    if (PQtransactionStatus(conn_) != PQTRANS_IDLE) PQclear(PQexec(conn_, "ROLLBACK"));
  }
  // A connection left inside a transaction or broken is refused here, and the pool then closes it
  // instead of lending it again.
  bool usable() const noexcept override {
    return PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) == PQTRANS_IDLE;
  }

 private:
  void check(const PGresult* result, const char* what) {
    const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return;
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    const char* primary = result ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    // The primary message names the constraint or object, never the values of the row.
    std::string message =
        std::string("PostgreSQL: ") + what + ": " + (primary ? primary : PQerrorMessage(conn_));
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
      message.pop_back();
    }
    if (state) message += std::string(" (") + state + ")";
    // Serialisation failures, deadlocks and lock time-outs: the transaction may run again.
    if (state && (std::strcmp(state, "40001") == 0 || std::strcmp(state, "40P01") == 0 ||
                  std::strcmp(state, "55P03") == 0)) {
      throw RetryableError(message);
    }
    throw StoreError(message);
  }

  PGconn* conn_;
};

}  // namespace

std::unique_ptr<Connection> open_postgres(const std::string& url) {
  return std::make_unique<PgConnection>(url);
}

std::string redacted_postgres_url(const std::string& url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return "PostgreSQL";
  std::string rest = url.substr(scheme_end + 3);
  // Options after ? may hold a password too; an unescaped / or @ in a password must not leave
  // part of it behind, hence the last @.
  rest = rest.substr(0, rest.find('?'));
  const std::size_t at = rest.rfind('@');
  if (at != std::string::npos) rest = rest.substr(at + 1);
  return url.substr(0, scheme_end + 3) + rest;
}

}  // namespace pistaro::site::detail
