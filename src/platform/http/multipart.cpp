#include "platform/http/multipart.hpp"

#include <algorithm>
#include <utility>

#include "platform/http/headers.hpp"
#include "platform/text/text.hpp"

namespace velunda::http {
namespace {

constexpr std::string_view line_end = "\r\n";
constexpr std::size_t max_head_bytes = std::size_t{64} * 1024;  // of one part; its fields cost more than their bytes

std::unexpected<Error> malformed() { return fail(std::string(multipart_failure)); }

bool skip(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

void skip_blanks(std::string_view& text) { text.remove_prefix(std::min(text.find_first_not_of(" \t"), text.size())); }

std::string_view take_until(std::string_view& text, std::string_view stops) {
  const auto taken = text.substr(0, text.find_first_of(stops));
  text.remove_prefix(taken.size());
  return taken;
}

// What follows an opening quote. Browsers do not escape the backslashes of a file name, so one that escapes nothing
// stands for itself.
std::optional<std::string> take_quoted(std::string_view& text) {
  std::string value;
  while (true) {
    value += take_until(text, "\"\\");
    if (skip(text, "\"")) return value;
    if (!skip(text, "\\")) return std::nullopt;
    if (skip(text, "\"")) {
      value += '"';
    } else {
      skip(text, "\\");
      value += '\\';
    }
  }
}

// Reads `; name=value; name="value"` as far as it is well formed, and leaves the rest in `text`.
Headers take_parameters(std::string_view& text) {
  Headers parameters;
  for (auto rest = text; skip(rest, ";"); text = rest) {
    skip_blanks(rest);
    if (rest.empty()) continue;
    const auto name = text::trim(take_until(rest, "=;"));
    if (!is_token(name) || !skip(rest, "=")) break;
    skip_blanks(rest);
    auto value = skip(rest, "\"") ? take_quoted(rest) : std::string(text::trim(take_until(rest, ";")));
    if (!value) break;
    parameters.add(std::string(name), std::move(*value));
    skip_blanks(rest);
  }
  return parameters;
}

struct MediaType {
  std::string essence;  // "type/subtype" in lower case
  std::string_view parameter_text;
  Headers parameters;
};

std::optional<MediaType> parse_media_type(std::string_view text) {
  if (!is_header_value(text) || !text::is_utf8(text)) return std::nullopt;
  const auto essence = text::trim(take_until(text, ";"));
  const auto slash = essence.find('/');
  if (slash == std::string_view::npos || !is_token(essence.substr(0, slash)) || !is_token(essence.substr(slash + 1)))
    return std::nullopt;
  MediaType type{text::ascii_lower(essence), text, take_parameters(text)};
  if (!text.empty()) return std::nullopt;
  return type;
}

MultipartPart describe_part(const Headers& headers) {
  auto disposition = headers.get("content-disposition").value_or("");
  take_until(disposition, ";");
  const auto parameters = take_parameters(disposition);
  const auto type = headers.get("content-type").and_then(parse_media_type);
  return {
      .name = parameters.get("name").transform(text::to_utf8_lossy),
      .filename = parameters.get("filename").transform(text::to_utf8_lossy),
      .content_type = type ? std::optional(type->essence + std::string(type->parameter_text)) : std::nullopt,
  };
}

}  // namespace

std::optional<std::string> multipart_boundary(std::string_view content_type) {
  const auto type = parse_media_type(content_type);
  if (!type || type->essence != "multipart/form-data") return std::nullopt;
  const auto boundary = type->parameters.get("boundary").value_or("");
  return boundary.empty() ? std::nullopt : std::optional<std::string>(boundary);
}

MultipartReader::MultipartReader(std::string_view body, std::string_view boundary)
    : delimiter_("\r\n--" + std::string(boundary)), rest_(body) {
  // Only after a preamble does the first delimiter need its line break.
  const bool at_start = skip(body, std::string_view(delimiter_).substr(line_end.size())) && pass_delimiter_end(body);
  if (!at_start) std::ignore = take_until_delimiter();
}

// `rest` follows the boundary. If the line goes on in another way it is data, which must not be cut short there.
bool MultipartReader::pass_delimiter_end(std::string_view rest) {
  const bool last = skip(rest, "--");
  skip_blanks(rest);
  if (!skip(rest, line_end) && !(last && (rest.empty() || rest.starts_with('\n')))) return false;
  position_ = last ? Position::End : Position::BeforePart;
  rest_ = rest;
  return true;
}

// Linear, since a delimiter holds one carriage return and so no two candidates overlap.
Result<std::string_view> MultipartReader::take_until_delimiter() {
  const auto data = rest_;
  for (auto at = data.find(delimiter_); at != std::string_view::npos; at = data.find(delimiter_, at + 1))
    if (pass_delimiter_end(data.substr(at + delimiter_.size()))) return data.substr(0, at);
  return malformed();
}

Result<MultipartPart> MultipartReader::take_headers() {
  Headers headers;
  for (std::size_t head_bytes = 0; !skip(rest_, line_end);) {
    auto line = take_until(rest_, line_end);
    head_bytes += line.size();
    const auto name = take_until(line, ":");
    if (head_bytes > max_head_bytes || !is_token(name) || !skip(line, ":") || !is_header_value(line) ||
        !skip(rest_, line_end))
      return malformed();
    headers.add(name, std::string(text::trim(line)));
  }
  return describe_part(headers);
}

Result<std::optional<MultipartPart>> MultipartReader::next() {
  if (position_ == Position::End) return std::nullopt;
  if (std::exchange(position_, Position::Lost) == Position::Lost) return malformed();
  auto part = TRY_SYNC(take_headers());
  part.data = take_until_delimiter();
  return part;
}

}  // namespace velunda::http
