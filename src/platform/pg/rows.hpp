/*
 * Owns a libpq result and turns its rows into C++ values. decode first lets select_columns
 * translate the shape of T into a list of column indexes, once for the whole result. read_columns
 * then walks T again for each row and takes the cells in that same order. The walks are tied
 * together by position alone, so a change to which members one visits must be made in the other.
 */
#pragma once

#include <memory>
#include <tuple>
#include <vector>

#include "platform/pg/codec.hpp"
#include "platform/pg/error.hpp"

struct pg_result;

namespace velunda::pg {

// The answer to one statement.
class Rows {
 public:
  explicit Rows(pg_result* owned = nullptr) : result_(owned) {}

  int size() const;
  std::int64_t affected() const;
  std::string_view command_tag() const;
  pg_result* native() const { return result_.get(); }

 private:
  struct Clear {
    void operator()(pg_result* result) const;
  };

  std::unique_ptr<pg_result, Clear> result_;
};

namespace detail {

// Gives a row's cells in the order in which their columns were selected, and remembers the first failure.
class RowReader {
 public:
  // Borrows the result, so the Rows must outlive the reader.
  explicit RowReader(const Rows& rows) : result_(rows.native()) {}

  void select_next();
  void select(std::string_view name, bool required);

  void seek(int row) {
    row_ = row;
    next_ = 0;
  }

  template <class T>
  void read(T& value) {
    // Even an absent column uses up its place; otherwise the members after it would get their
    // neighbours' cells.
    const auto& column = columns_[next_++];
    if (column.index == absent || read_field(cell(column), value)) return;
    if constexpr (record::Enum<T>)
      reject(column, record::enum_name<T>);
    else
      reject(column);
  }

  const Result<>& status() const { return status_; }

 private:
  static constexpr int absent = -1;

  struct Column {
    int index;
    Oid type;
  };

  void add_column(int index);
  Cell cell(const Column& column) const;
  void reject(const Column& column, std::string_view enum_name = {});
  void fail(std::string message);

  const pg_result* result_;
  std::vector<Column> columns_;
  int row_ = 0;
  std::size_t next_ = 0;
  Result<> status_;
};

template <class T>
void select_columns(RowReader& reader) {
  if constexpr (Readable<T>) {
    reader.select_next();
  } else if constexpr (record::Record<T>) {
    record::for_each_member<T>([&]<class Member>(Member) {
      // A flattened member has no column of its own: its members are looked up by their names in
      // the same row.
      if constexpr (Member::options.flatten)
        select_columns<typename Member::Type>(reader);
      else if constexpr (Readable<typename Member::Type>)
        reader.select(Member::identifier, !Member::options.defaulted);
      else
        static_assert(Member::options.defaulted, "a member that no column can fill must be defaulted");
    });
  } else {
    for (std::size_t i = 0; i < std::tuple_size_v<T>; ++i) reader.select_next();
  }
}

template <class T>
void read_columns(RowReader& reader, T& row) {
  if constexpr (Readable<T>) {
    reader.read(row);
  } else if constexpr (record::Record<T>) {
    record::for_each_member<T>([&]<class Member>(Member) {
      // Passes over exactly the members for which select_columns selected nothing.
      if constexpr (Member::options.flatten || Readable<typename Member::Type>) read_columns(reader, Member::of(row));
    });
  } else {
    std::apply([&](auto&... members) { (reader.read(members), ...); }, row);
  }
}

// The first `count` rows.
template <class T>
Result<std::vector<T>> decode(const Rows& rows, int count) {
  RowReader reader(rows);
  select_columns<T>(reader);
  std::vector<T> decoded;
  decoded.reserve(count);
  // The status already holds a failed selection, so a missing required column ends the loop before
  // row 0.
  for (int index = 0; index < count && reader.status(); ++index) {
    T row{};
    reader.seek(index);
    read_columns(reader, row);
    // A row that failed half-way is added too, but the status check below then discards the whole
    // vector.
    decoded.push_back(std::move(row));
  }
  if (!reader.status()) return std::unexpected(reader.status().error());
  return decoded;
}

}  // namespace detail
}  // namespace velunda::pg
