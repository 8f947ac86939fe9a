#pragma once

#include <span>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "domain/datom.hpp"

namespace velunda::domain {

// Keyed by a text that lives elsewhere, mostly an entity id within a datom.
template <class T>
using ViewMap = boost::unordered_flat_map<std::string_view, T, std::hash<std::string_view>>;

// Null where the key is missing.
template <class T>
const T* lookup(const ViewMap<T>& map, std::string_view key) {
  const auto found = map.find(key);
  return found == map.end() ? nullptr : &found->second;
}

// What a strip says now, in strip order: of each entity and attribute the last datom, unless it retracts. Each option
// of a field is decided on its own, and transaction metadata is left out. The result points into `datoms`.
std::vector<const Datom*> filter_active_datoms(std::span<const Datom> datoms);

}  // namespace velunda::domain
