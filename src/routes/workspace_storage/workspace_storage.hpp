#pragma once

#include <cstdint>

#include "platform/record.hpp"
#include "routes/module.hpp"

// How much the workspace stores, by the sizes that its rows record. Open to every member.
namespace velunda::routes::workspace_storage {

struct StorageCategory {
  std::int64_t count = 0;
  std::int64_t bytes = 0;
};
VELUNDA_RECORD(StorageCategory, CamelCase, count, bytes);

struct WorkspaceStorageResponse {
  StorageCategory plans;
  StorageCategory fills;
  StorageCategory attachments;  // those of soft-deleted fills too
  std::int64_t total_bytes = 0;
};
VELUNDA_RECORD(WorkspaceStorageResponse, CamelCase, plans, fills, attachments, total_bytes);

http::Router routes();

struct ApiDoc {
  static openapi::Document openapi();
};

}  // namespace velunda::routes::workspace_storage
