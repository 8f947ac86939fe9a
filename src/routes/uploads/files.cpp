/*
 * Checks a file that a client uploads and builds the response that sends one back. Reading takes
 * the first multipart part, looks up its claimed type in a fixed table, and then tests the size
 * and the content as that type demands. Sending cleans the stored name and offers it twice in one
 * header, as ASCII and percent-encoded.
 */
#include "routes/uploads/files.hpp"

#include <algorithm>
#include <array>

#include "platform/http/multipart.hpp"
#include "platform/text/encoding.hpp"
#include "platform/text/text.hpp"

namespace velunda::routes::uploads {
namespace {

// Comes to 20,971,520 bytes; a file of exactly this size still passes.
constexpr std::size_t max_file_bytes = std::size_t{20} * 1024 * 1024;
constexpr std::size_t max_download_name_bytes = 255;

// Plain text has no signature, so the absence of a NUL byte is the test. Empty content passes it.
bool is_text(std::string_view content) { return !content.contains('\0'); }
bool is_png(std::string_view content) { return content.starts_with("\x89PNG\r\n\x1A\n"); }
bool is_gif(std::string_view content) { return content.starts_with("GIF87a") || content.starts_with("GIF89a"); }
bool is_jpeg(std::string_view content) { return content.starts_with("\xFF\xD8\xFF"); }
bool is_pdf(std::string_view content) { return content.starts_with("%PDF"); }
// Shared by the Word and Excel types in the table, so it cannot tell one from the other; is_zip is
// shared in the same way.
bool is_compound_file(std::string_view content) { return content.starts_with("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"); }
bool is_zip(std::string_view content) { return content.starts_with("PK\x03\x04"); }
bool is_webp(std::string_view content) {
  // The tag WEBP sits at offset 8, after RIFF and a four-byte length. The size test comes first
  // because substr(8) throws on content shorter than that.
  return content.size() >= 12 && content.starts_with("RIFF") && content.substr(8).starts_with("WEBP");
}

struct AllowedType {
  std::string_view name;
  bool (*validate_magic_bytes)(std::string_view content);
};

constexpr auto allowed_types = std::to_array<AllowedType>({
    {"text/csv", is_text},
    {"text/plain", is_text},
    {"image/png", is_png},
    {"image/gif", is_gif},
    {"image/jpeg", is_jpeg},
    {"image/webp", is_webp},
    {"application/pdf", is_pdf},
    {"application/msword", is_compound_file},
    {"application/vnd.ms-excel", is_compound_file},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", is_zip},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", is_zip},
    {"application/vnd.openxmlformats-officedocument.presentationml.presentation", is_zip},
});

AppResult<http::MultipartPart> first_part(const http::Multipart& form) {
  // Tested first because the reader below dereferences the body.
  if (!form.body) return bad_request(fmt::format("Failed to read file: {}", http::multipart_failure));
  return http::MultipartReader(*form.body, form.boundary).next() | or_invalid("Invalid multipart") |
         or_bad_request("No file field in request");
}

// The name without what could end a header or lead into another directory.
std::string download_name(std::string_view stored) {
  std::string name;
  while (!stored.empty()) {
    // Marks where the character starts, so that its original bytes can be copied without encoding
    // it again. For example, ../a.txt becomes ..a.txt.
    const auto* const begin = stored.data();
    const char32_t c = text::pop_char(stored);
    const bool is_control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
    if (!is_control && c != '/' && c != '\\') name.append(begin, stored.data());
  }
  // The limit counts bytes, not characters. A name of slashes alone ends up empty and becomes
  // download.
  return name.empty() ? "download" : std::string(text::take_bytes(name, max_download_name_bytes));
}

std::string ascii_form(std::string_view name) {
  std::string ascii;
  while (!name.empty()) {
    const char32_t c = text::pop_char(name);
    // A quote would end the quoted filename early, so it is replaced as well. Each character gives
    // one underscore, however many bytes it took.
    ascii += c > 0x7F || c == '"' ? '_' : static_cast<char>(c);
  }
  return ascii;
}

}  // namespace

AppResult<UploadedFile> read_checked_file(const http::Multipart& form) {
  const auto part = TRY_SYNC(first_part(form));
  // A part without a type falls back to one that the table does not hold, and so is refused.
  const auto type = part.content_type.value_or("application/octet-stream");
  const auto* const allowed = std::ranges::find(allowed_types, type, &AllowedType::name);
  if (allowed == allowed_types.end()) return bad_request(fmt::format("File type '{}' is not allowed", type));

  const auto content = TRY_SYNC(part.data | or_invalid("Failed to read file"));
  if (content.size() > max_file_bytes)
    return bad_request(fmt::format("File too large ({} bytes). Maximum is {} bytes.", content.size(), max_file_bytes));
  if (!allowed->validate_magic_bytes(content))
    return bad_request(fmt::format("File content does not match claimed type '{}'", type));
  return UploadedFile{part.filename.value_or("unnamed"), type, content};
}

http::Response download_response(std::string_view name, std::string_view content_type, std::string content) {
  const auto safe_name = download_name(name);
  auto response = http::content(content_type, std::move(content));
  // Clients that know filename* prefer it and get the full name; others use the ASCII form.
  response.headers.add("content-disposition", fmt::format(R"(attachment; filename="{}"; filename*=UTF-8''{})",
                                                          ascii_form(safe_name), text::percent_encode(safe_name)));
  response.headers.add("x-content-type-options", "nosniff");
  response.headers.add("cache-control", "private, no-store");
  return response;
}

}  // namespace velunda::routes::uploads
