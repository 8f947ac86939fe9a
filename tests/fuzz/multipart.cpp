/*
 * Feeds arbitrary bodies to the multipart reader, with a boundary taken from an arbitrary content
 * type. The raw body is read for the checks inside read_parts alone. The same bytes are then
 * wrapped as the content of a well-formed upload, which must give them back unchanged.
 */
#include "platform/http/multipart.hpp"

#include <algorithm>
#include <vector>

#include "fuzz/target.hpp"
#include "platform/http/headers.hpp"
#include "platform/text/text.hpp"

namespace velunda::fuzz {
namespace {

// The data of the parts that are whole.
std::vector<std::string_view> read_parts(std::string_view body, std::string_view boundary) {
  std::vector<std::string_view> contents;
  http::MultipartReader reader(body, boundary);
  auto unread = body;
  for (auto next = reader.next(); next && *next; next = reader.next()) {
    const auto& [name, filename, content_type, data] = **next;
    for (const auto& said : {name, filename, content_type}) require(!said || text::is_utf8(*said), "a head is UTF-8");
    require(!content_type || http::is_header_value(*content_type), "a content type can be sent as a header");
    if (!data) {
      require(!reader.next(), "nothing follows a part without an end");
      break;
    }
    require(lies_within(*data, unread), "parts lie in the body one after another");
    // Moves the start of the unread rest to just past this part's data, so a later part that
    // overlaps it or goes backwards fails the check above.
    unread.remove_prefix(data->data() + data->size() - unread.data());
    contents.push_back(*data);
  }
  return contents;
}

void check_as_upload(std::string_view content, std::string_view boundary) {
  const auto part = fmt::format("\r\n\r\n{}", content);
  // Content that holds the delimiter would end early, so it proves nothing. The search covers the
  // blank line too, since content that begins with "--" and the boundary completes a delimiter
  // with the line break before it.
  if (part.contains(fmt::format("\r\n--{}", boundary))) return;
  const auto body = fmt::format("--{0}{1}\r\n--{0}{1}\r\n--{0}--\r\n", boundary, part);
  require(read_parts(body, boundary) == std::vector{content, content}, "any content arrives as it was sent");
}

}  // namespace

// The first line is the request's content type, and the rest its body.
void check(std::string_view input) {
  const auto content_type = input.substr(0, input.find('\n'));
  // Without a newline the content type is the whole input, and one past it would make substr
  // throw; the minimum gives an empty body instead.
  const auto body = input.substr(std::min(content_type.size() + 1, input.size()));
  const auto boundary = http::multipart_boundary(content_type);
  if (!boundary) return;
  require(!boundary->empty() && http::is_header_value(*boundary), "a boundary is a piece of one line");

  read_parts(body, *boundary);
  check_as_upload(body, *boundary);
}

}  // namespace velunda::fuzz
