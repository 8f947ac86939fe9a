#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct pg_conn;

namespace velunda::test {

// The test run's PostgreSQL, which scripts/test starts.
struct Cluster {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  std::string owner = "postgres";
  std::string app_user = "velunda_app";
  std::string password;  // of both roles
};
const Cluster& cluster();

// A statement's parameter as text: a string, a number, a bool, a Uuid, a JSON value or std::nullopt.
struct SqlParam {
  template <class T>
  SqlParam(const T& value) {
    if constexpr (std::same_as<T, std::nullopt_t>)
      text = std::nullopt;
    else if constexpr (std::same_as<T, bool>)
      text = value ? "true" : "false";
    else if constexpr (std::is_arithmetic_v<T>)
      text = std::to_string(value);
    else if constexpr (requires { value.is_string(); })
      text = value.is_string() ? value.template get<std::string>() : value.dump();
    else if constexpr (requires { value.to_string(); })
      text = value.to_string();
    else
      text = std::string(value);
  }
  std::optional<std::string> text;
};

// A blocking connection, for one thread at a time. Values come as PostgreSQL prints them ("t", "42"), and a null as
// "NULL". A statement that fails throws, which ends the test. Without parameters, `sql` may hold several statements.
class Connection {
 public:
  using Row = std::vector<std::string>;

  Connection(const std::string& database, const std::string& user);

  void exec(const std::string& sql, const auto&... params) { run(sql, {SqlParam(params)...}); }
  std::vector<Row> rows(const std::string& sql, const auto&... params) { return run(sql, {SqlParam(params)...}); }
  // The first value of every row.
  Row column(const std::string& sql, const auto&... params) { return first_column(rows(sql, params...)); }
  // The first value of the only row.
  std::string value(const std::string& sql, const auto&... params) { return only(column(sql, params...), sql); }
  // count("tags WHERE name = $1", name)
  long count(const std::string& from, const auto&... params) {
    return std::stol(value("SELECT count(*) FROM " + from, params...));
  }
  // The message with which the statement is refused; empty if it is not.
  std::string error(const std::string& sql, const auto&... params) { return refusal(sql, {SqlParam(params)...}); }

 private:
  std::vector<Row> run(const std::string& sql, const std::vector<SqlParam>& params);
  std::string refusal(const std::string& sql, const std::vector<SqlParam>& params);
  static Row first_column(const std::vector<Row>& rows);
  static std::string only(const Row& values, const std::string& sql);

  std::unique_ptr<pg_conn, void (*)(pg_conn*)> connection_;
};

enum class Schema { Migrated, Empty };

// A database of the test's own, dropped with this object, and the owner's connection to it.
class Database : public Connection {
 public:
  explicit Database(Schema schema = Schema::Migrated);
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  const std::string& name() const { return name_; }

  // A further connection, for instance to hold a lock: `auto other = db.connect(); other.exec("BEGIN; LOCK tags");`
  Connection connect() const { return {name_, cluster().owner}; }
  // One that row-level security binds.
  Connection connect_as_app() const { return {name_, cluster().app_user}; }

  // How many statements are waiting for a lock.
  long blocked();

  // An outage: ends every connection but this one, and refuses new ones until come_up().
  void go_down();
  void come_up();

 private:
  explicit Database(std::string name);

  std::string name_;
};

}  // namespace velunda::test
