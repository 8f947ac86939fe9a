/*
 * Reduces a strip to the datoms that still hold. One backward pass lets the first datom met for a
 * key decide it, and a set of pointers, hashed and compared by key, remembers which keys are
 * decided.
 */
#include "domain/active_datoms.hpp"

#include <algorithm>
#include <tuple>

#include <boost/unordered/unordered_flat_set.hpp>

#include "domain/vocabulary.hpp"

namespace velunda::domain {
namespace {

// A datom overrules the earlier ones with the same key.
auto key_of(const Datom* datom) {
  // Only options add their payload to the key. Two options of one field thus coexist, while a new
  // label replaces the old one.
  const auto option = datom->a == attribute::field_option ? datom->v.payload() : std::string_view();
  return std::tuple<std::string_view, std::string_view, std::string_view>(datom->e, datom->a, option);
}

struct KeyHash {
  std::size_t operator()(const Datom* datom) const {
    const auto [entity, name, option] = key_of(datom);
    const std::hash<std::string_view> hash;
    return (((hash(entity) * 31) + hash(name)) * 31) + (option.empty() ? 0 : hash(option));
  }
};

struct SameKey {
  bool operator()(const Datom* left, const Datom* right) const { return key_of(left) == key_of(right); }
};

}  // namespace

std::vector<const Datom*> filter_active_datoms(std::span<const Datom> datoms) {
  boost::unordered_flat_set<const Datom*, KeyHash, SameKey> decided(datoms.size());
  std::vector<const Datom*> active;
  active.reserve(datoms.size());
  for (auto datom = datoms.rbegin(); datom != datoms.rend(); ++datom) {
    if (attribute::is_tx_metadata(datom->a)) continue;
    // A retraction is inserted too, before `op` is looked at, so that it hides the earlier
    // assertions of its key.
    if (decided.insert(&*datom).second && datom->op) active.push_back(&*datom);
  }
  // The pass collected the datoms last to first.
  std::ranges::reverse(active);
  return active;
}

}  // namespace velunda::domain
