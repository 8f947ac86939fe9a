#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pg/codec.hpp"

namespace velunda::pg {

// Encoded parameters. For a query that is built at run time, pass a list among the arguments, where it stands for
// all of its members:
//
//   if (status) sql += fmt::format(" AND status = ${}", params.add(*status));
class Params {
 public:
  // Gives the parameter's number, counted from 1.
  template <class T>
  std::size_t add(const T& value) {
    types_.push_back(Codec<T>::type());
    detail::write_field(fields_, value);
    return size();
  }

  std::size_t add(const Params& more) {
    types_.insert(types_.end(), more.types_.begin(), more.types_.end());
    fields_ += more.fields_;
    return size();
  }

  std::size_t size() const { return types_.size(); }
  std::span<const Oid> types() const { return types_; }
  std::string_view fields() const { return fields_; }

 private:
  std::vector<Oid> types_;
  std::string fields_;
};

// Owns its text and its parameters.
struct Statement {
  template <class... Args>
  explicit Statement(std::string_view text, const Args&... args) : sql(text) {
    (params.add(args), ...);
  }

  std::string sql;
  Params params;
};

}  // namespace velunda::pg
