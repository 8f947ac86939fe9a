#pragma once

#include <string>
#include <string_view>
#include <vector>

// Text is UTF-8, and a character is a Unicode scalar value. Bytes that are not UTF-8 are safe to pass anywhere: each
// broken sequence counts as one character. Views that are returned point into the argument.
namespace velunda::text {

inline constexpr char32_t replacement_character = 0xFFFD;

// Removes the first character of a text that is not empty, and returns it; U+FFFD for a broken sequence.
char32_t pop_char(std::string_view& text);

// A letter or a number of any script: the Unicode property Alphabetic, or the general category N.
bool is_alphanumeric(char32_t c);

// Whether it shows by itself: no control, format, unassigned or combining character, and no blank but the space.
bool is_printable(char32_t character);

bool is_utf8(std::string_view bytes);

// Each broken sequence becomes U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

std::size_t char_count(std::string_view text);

// The first `count` characters, or all there are.
std::string_view take_chars(std::string_view text, std::size_t count);

// As many whole characters as fit into `size` bytes.
std::string_view take_bytes(std::string_view text, std::size_t size);

// These remove what has the Unicode property White_Space.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// The full Unicode mapping, the same in every language: the length may change.
std::string to_lower(std::string_view text);

std::string ascii_lower(std::string_view text);
bool equals_ignore_ascii_case(std::string_view left, std::string_view right);

// Keeps empty pieces, so there is always one more piece than there are separators.
std::vector<std::string_view> split(std::string_view text, char separator);
std::vector<std::string_view> split(std::string_view text, std::string_view separator);

// The pieces between runs of White_Space; none is empty.
std::vector<std::string_view> split_words(std::string_view text);

// From left to right; what is put in is not searched again. An empty `from` occurs nowhere.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

}  // namespace velunda::text
