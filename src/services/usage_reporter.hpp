#pragma once

#include <string>

#include "platform/pg/pg.hpp"

// Tells the fleet service how much storage this server uses.
namespace velunda::services::usage_reporter {

struct Fleet {
  std::string base_url;
  std::string vm_id;
  std::string token;  // empty: none is sent
};

// Starts reporting for the life of the process, if the environment names the fleet service.
void spawn(pg::Pool admin_db);

// A refusal by the service is logged here and is no error.
Task<Result<>> report_once(pg::Pool& admin_db, const Fleet& fleet);

}  // namespace velunda::services::usage_reporter
