#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace velunda::http {

// The message of every failure to read a multipart body.
inline constexpr std::string_view multipart_failure = "Error parsing `multipart/form-data` request";

// Nothing unless the type is multipart/form-data with a boundary.
std::optional<std::string> multipart_boundary(std::string_view content_type);

struct MultipartPart {
  // From the content disposition; made UTF-8 if need be, and otherwise as the client chose them.
  std::optional<std::string> name;
  std::optional<std::string> filename;
  // Type and subtype in lower case, then the parameters as sent; nothing if it is no media type.
  std::optional<std::string> content_type;
  // Points into the body. Fails if the body ends within the part.
  Result<std::string_view> data;
};

// Gives the parts of a multipart/form-data body in order, in linear time, and never looks beyond the one it gives.
// So to apply a size limit, pass the body cut to it: reading then fails at the part that crosses the limit.
class MultipartReader {
 public:
  MultipartReader(std::string_view body, std::string_view boundary);

  // Nothing after the last part. Fails if the body is malformed before the part's data begins.
  Result<std::optional<MultipartPart>> next();

 private:
  enum class Position { BeforePart, End, Lost };

  bool pass_delimiter_end(std::string_view rest);
  Result<std::string_view> take_until_delimiter();
  Result<MultipartPart> take_headers();

  std::string delimiter_;
  std::string_view rest_;
  Position position_ = Position::Lost;
};

}  // namespace velunda::http
