/*
 * Checks, cuts and maps UTF-8 text held in views. Counting, cutting, trimming and word splitting
 * rest on pop_char, which takes one character off the front of the caller's view. It moves on by
 * at least one byte even over broken input, and that is what ends their loops. Plain ASCII has
 * shorter paths in pop_white_space, is_utf8 and to_lower. Functions that return views copy no
 * text, so the argument's bytes must outlive the result.
 */
#include "platform/text/text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include <simdjson.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace velunda::text {
namespace {

constexpr bool is_ascii(char c) { return static_cast<unsigned char>(c) < 0x80; }
constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Joins the bytes with OR, eight at a time, and tests the top bits once at the end: 19 bytes take
// two words and three single bytes. Reading through memcpy allows any alignment.
bool is_ascii_text(std::string_view bytes) {
  std::uint64_t seen = 0;
  std::size_t at = 0;
  for (std::uint64_t word = 0; at + sizeof word <= bytes.size(); at += sizeof word) {
    std::memcpy(&word, bytes.data() + at, sizeof word);
    seen |= word;
  }
  for (; at < bytes.size(); ++at) seen |= static_cast<std::uint8_t>(bytes[at]);
  return (seen & 0x8080808080808080ULL) == 0;
}

// The ASCII white space is tab to carriage return, and space. Strip files trim every line, so these skip the look-up.
bool pop_white_space(std::string_view& text) {
  // The text must not be empty. The character is removed whatever the answer, so callers that may
  // want to keep it work on a copy.
  if (const char c = text.front(); is_ascii(c)) {
    text.remove_prefix(1);
    return c == ' ' || (c >= '\t' && c <= '\r');
  }
  return u_isUWhiteSpace(static_cast<UChar32>(pop_char(text)));
}

}  // namespace

char32_t pop_char(std::string_view& text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  std::size_t taken = 0;
  UChar32 c = 0;
  U8_NEXT_OR_FFFD(bytes, taken, text.size(), c);
  text.remove_prefix(taken);
  return static_cast<char32_t>(c);
}

bool is_alphanumeric(char32_t c) {
  const auto code = static_cast<UChar32>(c);
  return u_isUAlphabetic(code) || (U_GET_GC_MASK(code) & U_GC_N_MASK) != 0;
}

bool is_printable(char32_t character) {
  const auto c = static_cast<UChar32>(character);
  const bool invisible = (U_GET_GC_MASK(c) & (U_GC_C_MASK | U_GC_Z_MASK)) != 0;
  return c == ' ' || (!invisible && !u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND));
}

bool is_utf8(std::string_view bytes) {
  // A short text, such as each line of a strip, is mostly ASCII, and checked as such in less than the vector code's
  // set-up takes.
  constexpr std::size_t short_text = 256;
  if (bytes.size() <= short_text && is_ascii_text(bytes)) return true;
  return simdjson::validate_utf8(bytes);
}

std::string to_utf8_lossy(std::string_view bytes) {
  if (is_utf8(bytes)) return std::string(bytes);
  std::string text;
  while (!bytes.empty()) {
    const char* start = bytes.data();
    // A genuine U+FFFD also compares equal, and is replaced by itself.
    const bool broken = pop_char(bytes) == replacement_character;
    text += broken ? "\uFFFD" : std::string_view(start, bytes.data());
  }
  return text;
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (; !text.empty(); ++count) pop_char(text);
  return count;
}

std::string_view take_chars(std::string_view text, std::size_t count) {
  std::string_view rest = text;
  for (; count > 0 && !rest.empty(); --count) pop_char(rest);
  return text.substr(0, text.size() - rest.size());
}

// Steps back while the first byte left out is a trail byte: "aé" cut at 2 would split the "é", so
// the cut moves to 1 and "a" remains.
std::string_view take_bytes(std::string_view text, std::size_t size) {
  while (size > 0 && size < text.size() && U8_IS_TRAIL(text[size])) --size;
  return text.substr(0, size);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::string_view trim_start(std::string_view text) {
  // The shorter view is adopted only after white space, so the first other character stays.
  for (std::string_view rest = text; !rest.empty() && pop_white_space(rest);) text = rest;
  return text;
}

std::string_view trim_end(std::string_view text) {
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && U8_IS_TRAIL(text[start])) --start;
    std::string_view last = text.substr(start);
    // Stepping back over trail bytes can overshoot in broken text: with a space and then a stray
    // trail byte, the space is decoded but a byte is left over, so nothing is trimmed.
    if (!pop_white_space(last) || !last.empty()) break;
    text = text.substr(0, start);
  }
  return text;
}

std::string to_lower(std::string_view text) {
  if (std::ranges::all_of(text, is_ascii)) return ascii_lower(text);
  std::string mapped;
  icu::StringByteSink sink(&mapped);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, text, sink, nullptr, status);
  if (U_FAILURE(status)) throw std::runtime_error(u_errorName(status));
  return mapped;
}

std::string ascii_lower(std::string_view text) {
  std::string mapped(text);
  for (char& c : mapped) c = lower(c);
  return mapped;
}

bool equals_ignore_ascii_case(std::string_view left, std::string_view right) {
  return std::ranges::equal(left, right, [](char a, char b) { return lower(a) == lower(b); });
}

std::vector<std::string_view> split(std::string_view text, char separator) { return split(text, {&separator, 1}); }

std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> pieces;
  // An empty separator would be found at 0 for ever, so it skips the loop and the whole text is
  // one piece.
  for (std::size_t at = 0; !separator.empty() && (at = text.find(separator)) != std::string_view::npos;) {
    pieces.push_back(text.substr(0, at));
    text.remove_prefix(at + separator.size());
  }
  pieces.push_back(text);
  return pieces;
}

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  while (!(text = trim_start(text)).empty()) {
    std::size_t length = 0;
    // The length grows only after a character that is not white space. trim_start has made sure of
    // the first one, so the word is not empty and the outer loop moves on.
    for (auto rest = text; !rest.empty() && !pop_white_space(rest);) length = text.size() - rest.size();
    words.push_back(text.substr(0, length));
    text.remove_prefix(length);
  }
  return words;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string replaced;
  replaced.reserve(text.size());
  std::string_view joint;
  for (const std::string_view piece : split(text, from)) {
    replaced.append(joint).append(piece);
    joint = to;
  }
  return replaced;
}

}  // namespace velunda::text
