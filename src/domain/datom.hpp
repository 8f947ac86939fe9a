#pragma once

#include <string>

#include "domain/datom_value.hpp"

namespace velunda::domain {

// One fact of a plan or a fill: in transaction `tx`, entity `e` gained or lost the value `v` of attribute `a`.
struct Datom {
  std::string e;
  std::string a;
  DatomValue v;
  bool op = true;  // true asserts, false retracts
  std::string tx;

  bool operator==(const Datom&) const = default;
};

}  // namespace velunda::domain
