#pragma once

#include <string>
#include <vector>

#include "domain/json_datom.hpp"
#include "domain/strip.hpp"
#include "platform/async/task.hpp"
#include "platform/pg/error.hpp"
#include "platform/pg/fwd.hpp"

namespace velunda::services {

// Whom a write to a strip is recorded under.
struct Author {
  Uuid account_id;
  std::string email;

  // Inbound webhooks write as this account, which is made on first use. No person may take its address before that.
  static Author webhook() { return {Uuid(), "webhook"}; }

  // An account that does not exist is an error.
  static Task<pg::Result<Author>> find(pg::Executor& db, Uuid account_id);

  // Appends the metadata datoms of each transaction in the list.
  void stamp(std::vector<domain::JsonDatom>& datoms) const {
    domain::append_tx_metadata(datoms, account_id.to_string(), email);
  }

  domain::StripLock lock(std::string reason) const { return {account_id, email, std::move(reason)}; }
};

}  // namespace velunda::services
