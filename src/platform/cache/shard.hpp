#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/time/clock.hpp"

namespace velunda::cache {

template <class Key>
using KeyView = std::conditional_t<std::same_as<Key, std::string>, std::string_view, Key>;

// The entries behind one of a Cache's locks, in the order of their last use. Revoking only marks: a dead entry is
// removed when it is asked for or has become the oldest.
template <class Key, class Value, class Hash>
class Shard {
 public:
  struct Tag {
    std::string name;
    std::size_t bearers = 0;
    bool revoked = false;
  };

  struct Entry {
    Key key;
    Value value;
    std::uint64_t generation;
    std::vector<std::shared_ptr<Tag>> tags;
    Clock::TimePoint expires_at;
    Clock::TimePoint idle_at;
  };

  // Null unless the key has a live entry.
  Entry* use(const KeyView<Key>& key, Clock::TimePoint now) {
    const auto found = index_.find(key);
    if (found == index_.end()) return nullptr;
    if (!is_alive(*found->second, now)) {
      remove(found->second);
      return nullptr;
    }
    entries_.splice(entries_.end(), entries_, found->second);
    return &entries_.back();
  }

  // The caller sets the entry's deadlines.
  Entry& put(Key key, Value value, std::span<const std::string_view> tags) {
    erase(key);
    entries_.push_back({std::move(key), std::move(value), generation_});
    Entry& entry = entries_.back();
    index_.emplace(entry.key, std::prev(entries_.end()));
    for (const std::string_view name : tags) entry.tags.push_back(bear_tag(name));
    return entry;
  }

  // Called after each `put`. Taking two for the one that came lets the dead drain away.
  void shrink(std::size_t capacity, Clock::TimePoint now) {
    for (int taken = 0; taken < 2 && !entries_.empty(); ++taken) {
      if (entries_.size() <= capacity && is_alive(entries_.front(), now)) return;
      remove(entries_.begin());
    }
  }

  void erase(const KeyView<Key>& key) {
    if (const auto found = index_.find(key); found != index_.end()) remove(found->second);
  }

  void revoke_tag(std::string_view name) {
    if (const auto tag = tags_.extract(name)) tag.mapped()->revoked = true;
  }

  void revoke_all() { ++generation_; }

 private:
  using Position = std::list<Entry>::iterator;

  bool is_alive(const Entry& entry, Clock::TimePoint now) const {
    return entry.generation == generation_ && now < entry.expires_at && now < entry.idle_at &&
           std::ranges::none_of(entry.tags, &Tag::revoked);
  }

  std::shared_ptr<Tag> bear_tag(std::string_view name) {
    auto found = tags_.find(name);
    if (found == tags_.end()) {
      const auto tag = std::make_shared<Tag>(std::string(name));
      found = tags_.emplace(tag->name, tag).first;
    }
    ++found->second->bearers;
    return found->second;
  }

  void remove(Position entry) {
    for (const auto& tag : entry->tags) {
      if (--tag->bearers == 0 && !tag->revoked) tags_.erase(tag->name);
    }
    index_.erase(entry->key);
    entries_.erase(entry);
  }

  std::list<Entry> entries_;
  std::unordered_map<KeyView<Key>, Position, Hash> index_;           // a view points into its entry
  std::unordered_map<std::string_view, std::shared_ptr<Tag>> tags_;  // those not revoked
  std::uint64_t generation_ = 0;
};

}  // namespace velunda::cache
