#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "services/chat/snapshot.hpp"

namespace velunda::services::chat {

using Datoms = std::vector<domain::JsonDatom>;

// One state of the plan being edited. It never changes: an edit gives another, so requests share it without a lock.
// Making one fails as `derive_snapshot` does, and takes as long.
struct Draft {
  using Shared = std::shared_ptr<const Draft>;

  static Result<Shared> of(std::string plan_id, Datoms datoms);
  // A plan with a new id and nothing but its root section.
  static Result<Shared> blank();

  Result<Shared> with(std::span<const domain::JsonDatom> edit) const;
  Result<Shared> without_transaction(std::string_view tx_id) const;

  // What a strip that holds `stored` must gain in order to say what this draft says: first one new transaction that
  // undoes those which the draft has lost, then those which it has gained.
  Datoms changes_since(std::span<const domain::JsonDatom> stored) const;

  Datoms raw_datoms;
  Snapshot snapshot;
};

}  // namespace velunda::services::chat
