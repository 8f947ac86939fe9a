#pragma once

#include <string_view>

#include "domain/rbac/policy.hpp"
#include "error.hpp"
#include "platform/async/task.hpp"
#include "platform/pg/fwd.hpp"
#include "platform/time/timestamp.hpp"

// A plan's consent text is the member "consent_text" of its summary. Every save of one of its fills adds a record with
// a copy of the text, so an account may hold several for one fill. The audit events are left to the caller.
namespace velunda::services {

// The empty text asks for no consent. A summary that is no JSON object stays as it is.
Task<pg::Result<>> set_consent_text(pg::Executor& db, Uuid workspace_id, std::string_view plan_id,
                                    std::string_view text);

// `text` is the plan's consent text at this moment, and is not empty.
Task<AppResult<>> record_consent(pg::Executor& db, domain::Actor actor, std::string_view fill_id,
                                 std::string_view text);

// Withdraws all the account's active records of the fill, in whichever workspace, and gives the time. Without any it
// fails: with 403 if the fill has somebody else's, otherwise with 404.
Task<AppResult<Timestamp>> withdraw_consents(pg::Executor& admin_db, Uuid account_id, std::string_view fill_id);

}  // namespace velunda::services
