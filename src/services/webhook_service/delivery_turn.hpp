#pragma once

#include <cstddef>
#include <string_view>

#include "platform/async/sync.hpp"
#include "platform/pg/fwd.hpp"
#include "platform/uuid.hpp"

namespace velunda::services::webhook_service {

// A submission delivers before it commits, so it holds a database connection for as long as its endpoints take.
// Lest slow endpoints drain the pool, the submissions that deliver get at most three quarters of it, and those of
// one workspace at most half. The others wait in order, holding nothing.
struct DeliveryTurn {
  // Once, at start-up.
  static void initialize(std::size_t pool_size);

  // Returns at once, with an empty turn, if no webhook awaits the fill. The caller holds no connection of `pool`.
  static Task<DeliveryTurn> wait(pg::Pool& pool, Uuid workspace_id, std::string_view fill_id);

  async::Semaphore::Permit in_workspace;
  async::Semaphore::Permit in_process;
};

}  // namespace velunda::services::webhook_service
