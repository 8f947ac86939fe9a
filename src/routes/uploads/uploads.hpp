#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/record.hpp"
#include "platform/time/timestamp.hpp"
#include "routes/module.hpp"

// The files attached to fills. Reading them takes the right to read the fill; adding and deleting, that to write it.
namespace velunda::routes::uploads {

struct FileAttachment {
  std::string id;
  std::string fill_id;
  std::string filename;  // as the client sent it
  std::string content_type;
  std::int64_t size_bytes = 0;
  std::string uploaded_by;
  Timestamp created_at;
};
VELUNDA_RECORD(FileAttachment, CamelCase, id, fill_id, filename, content_type, size_bytes, uploaded_by, created_at);

struct UploadResponse {
  FileAttachment attachment;
};
VELUNDA_RECORD(UploadResponse, CamelCase, attachment);

struct AttachmentListResponse {
  std::vector<FileAttachment> attachments;
};
VELUNDA_RECORD(AttachmentListResponse, CamelCase, attachments);

struct DeleteAttachmentResponse {
  bool deleted = true;
};
VELUNDA_RECORD(DeleteAttachmentResponse, CamelCase, deleted);

http::Router routes();

struct ApiDoc {
  static openapi::Document openapi();
};

}  // namespace velunda::routes::uploads
