#pragma once

#include <string>
#include <string_view>

#include "error.hpp"
#include "platform/http/extract.hpp"

// Files on their way in from a client, and out to one.
namespace velunda::routes::uploads {

struct UploadedFile {
  std::string name;
  std::string content_type;
  std::string_view content;  // points into the request's body
};

// The body's first part, if its type is allowed, its size within bounds and its content what the type claims.
AppResult<UploadedFile> read_checked_file(const http::Multipart& form);

// An answer that makes a browser save the content, and never show or keep it.
http::Response download_response(std::string_view name, std::string_view content_type, std::string content);

}  // namespace velunda::routes::uploads
