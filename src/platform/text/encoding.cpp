/*
 * Turns bytes into base64, hexadecimal, percent-escaped and form text, and back. Both base64
 * variants share the loops over groups of three bytes or four symbols; the alphabet passed in
 * selects the variant, and padding is handled outside the loops. Percent escapes build on the
 * hexadecimal helpers, and form coding builds on percent escapes. Base64 and hexadecimal decoding
 * fails on bad input, whereas percent and form decoding takes what it cannot decode as it stands
 * or repairs it.
 */
#include "platform/text/encoding.hpp"

#include <algorithm>
#include <array>

#include "platform/text/text.hpp"

namespace velunda::text {
namespace {

// The alphabets have at most 64 symbols, so OR-ing real values never gives 0xff, while OR-ing this
// one in always does. One comparison can thus check several symbols at once.
constexpr std::uint8_t no_symbol = 0xff;

struct Alphabet {
  consteval explicit Alphabet(std::string_view letters) : symbols(letters) {
    values.fill(no_symbol);
    for (std::size_t i = 0; i < symbols.size(); ++i) values[symbols[i]] = static_cast<std::uint8_t>(i);
  }

  // The cast keeps bytes from 128 up from becoming negative indexes where `char` is signed.
  std::uint32_t value_of(char symbol) const { return values[static_cast<std::uint8_t>(symbol)]; }

  std::string_view symbols;
  std::array<std::uint8_t, 256> values{};
};

constexpr Alphabet standard("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
constexpr Alphabet url_safe("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_");
constexpr Alphabet lower_hex(hex_digits);
constexpr Alphabet upper_hex("0123456789ABCDEF");

// Writes `count` bytes, at most three, as one symbol more.
char* encode_group(char* out, const char* bytes, std::size_t count, const Alphabet& alphabet) {
  std::uint32_t bits = 0;
  // The bytes fill 24 bits from the top, and six bits at a time are read off from there: "M" is
  // 77, which gives 19 and 16, hence "TQ".
  for (std::size_t i = 0; i < count; ++i) bits |= std::uint32_t{static_cast<std::uint8_t>(bytes[i])} << (16 - 8 * i);
  for (std::size_t i = 0; i <= count; ++i) *out++ = alphabet.symbols[(bits >> (18 - 6 * i)) % 64];
  return out;
}

// Writes `count` symbols, two to four, as one byte fewer. False for a foreign symbol or bits left over.
bool decode_group(char* out, const char* symbols, std::size_t count, const Alphabet& alphabet) {
  std::uint32_t bits = 0;
  std::uint32_t seen = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t value = alphabet.value_of(symbols[i]);
    seen |= value;
    bits |= value << (18 - 6 * i);
  }
  for (std::size_t i = 0; i + 1 < count; ++i) out[i] = static_cast<char>(bits >> (16 - 8 * i));
  // Shifting out the bytes just written must leave nothing: "TQ" passes, but "TR" leaves a bit set
  // and is refused, or two texts would decode to the same byte. For four symbols the shift is 32
  // in all, which is undefined in one step on a 32-bit value, hence the two steps.
  return seen != no_symbol && bits << (8 * count - 1) << 1 == 0;
}

void append_unpadded(std::string& out, std::string_view bytes, const Alphabet& alphabet) {
  const std::size_t start = out.size();
  // Rounds up, so one byte takes two symbols and two take three. Resizing comes before `next` is
  // set, as it may move the buffer.
  out.resize(start + (bytes.size() * 4 + 2) / 3);
  char* next = out.data() + start;
  for (; bytes.size() >= 3; bytes.remove_prefix(3)) next = encode_group(next, bytes.data(), 3, alphabet);
  if (!bytes.empty()) encode_group(next, bytes.data(), bytes.size(), alphabet);
}

std::unexpected<Error> explain_refusal(std::string_view text, const Alphabet& alphabet) {
  // Call this only for a refused text, which is never empty. The order matters: once foreign
  // symbols and a lone last symbol are ruled out, only stray bits in the last symbol remain.
  if (const auto at = text.find_first_not_of(alphabet.symbols); at != std::string_view::npos) {
    return fail(fmt::format("Invalid symbol {}, offset {}.", static_cast<std::uint8_t>(text[at]), at));
  }
  if (text.size() % 4 == 1) return fail(fmt::format("Invalid input length: {}", text.size()));
  return fail(fmt::format("Invalid last symbol {}, offset {}.", int{text.back()}, text.size() - 1));
}

Result<std::string> decode_unpadded(std::string_view text, const Alphabet& alphabet) {
  std::string bytes(text.size() * 3 / 4, '\0');
  char* next = bytes.data();
  std::string_view rest = text;
  bool sound = true;
  for (; rest.size() >= 4; rest.remove_prefix(4), next += 3) sound &= decode_group(next, rest.data(), 4, alphabet);
  // A lone symbol carries six bits, too few for a byte.
  if (!rest.empty()) sound &= rest.size() > 1 && decode_group(next, rest.data(), rest.size(), alphabet);
  if (!sound) return explain_refusal(text, alphabet);
  return bytes;
}

void append_hex(std::string& out, char byte, const Alphabet& alphabet) {
  out += alphabet.symbols[static_cast<std::uint8_t>(byte) / 16];
  out += alphabet.symbols[static_cast<std::uint8_t>(byte) % 16];
}

constexpr bool is_ascii_alphanumeric(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::string encode_form_part(std::string_view part) {
  // The blank is kept here and replaced afterwards; a real "+" has been escaped by then, so the
  // two stay apart.
  std::string encoded = percent_encode(part, "*-._ ");
  std::ranges::replace(encoded, ' ', '+');
  return encoded;
}

std::string decode_form_part(std::string_view part) {
  std::string spaced(part);
  // Must come before the escapes are decoded, or a "+" sent as "%2B" would turn into a blank.
  std::ranges::replace(spaced, '+', ' ');
  return to_utf8_lossy(percent_decode(spaced));
}

}  // namespace

void append_base64(std::string& out, std::string_view bytes) {
  append_unpadded(out, bytes, standard);
  // One byte over a multiple of three takes two signs, two bytes take one.
  out.append((3 - bytes.size() % 3) % 3, '=');
}

std::string base64_encode(std::string_view bytes) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  append_base64(text, bytes);
  return text;
}

Result<std::string> base64_decode(std::string_view text) {
  const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  auto bytes = decode_unpadded(text.substr(0, text.size() - padding), standard);
  // Faulty symbols are reported first. With a whole length divisible by four, the signs stripped
  // are just those the last group needs; "TQ=" decodes but fails here.
  if (bytes && text.size() % 4 != 0) return fail("Invalid padding");
  return bytes;
}

std::string base64url_encode(std::string_view bytes) {
  std::string text;
  append_unpadded(text, bytes, url_safe);
  return text;
}

Result<std::string> base64url_decode(std::string_view text) { return decode_unpadded(text, url_safe); }

std::string hex_encode(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const char byte : bytes) append_hex(text, byte, lower_hex);
  return text;
}

std::optional<std::uint8_t> hex_byte(char high, char low) {
  // A digit foreign to one table has 0xff there, so the smaller value is the right one, and 0xff
  // is left only if both tables lack it.
  const auto value_of = [](char digit) { return std::min(lower_hex.value_of(digit), upper_hex.value_of(digit)); };
  if ((value_of(high) | value_of(low)) == no_symbol) return std::nullopt;
  return static_cast<std::uint8_t>(value_of(high) * 16 + value_of(low));
}

Result<std::string> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return fail("odd number of hexadecimal digits");
  std::string bytes;
  for (std::size_t at = 0; at < text.size(); at += 2) {
    const auto byte = hex_byte(text[at], text[at + 1]);
    if (!byte) return fail(fmt::format("invalid hexadecimal digits at offset {}", at));
    bytes += static_cast<char>(*byte);
  }
  return bytes;
}

std::string percent_encode(std::string_view bytes, std::string_view keep) {
  std::string text;
  text.reserve(bytes.size());
  for (const char byte : bytes) {
    if (is_ascii_alphanumeric(byte) || keep.contains(byte)) {
      text += byte;
    } else {
      append_hex(text += '%', byte, upper_hex);
    }
  }
  return text;
}

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  while (!text.empty()) {
    // What an escape yields is not read again: "%2541" gives "%41". A "%" that fails is passed
    // over alone, so "%%41" gives "%A".
    const auto escaped = text.front() == '%' && text.size() >= 3 ? hex_byte(text[1], text[2]) : std::nullopt;
    bytes += escaped ? static_cast<char>(*escaped) : text.front();
    text.remove_prefix(escaped ? 3 : 1);
  }
  return bytes;
}

std::string form_encode(const FormPairs& pairs) {
  std::string text;
  for (const auto& [name, value] : pairs) {
    if (!text.empty()) text += '&';
    text.append(encode_form_part(name)).append("=").append(encode_form_part(value));
  }
  return text;
}

FormPairs form_decode(std::string_view text) {
  FormPairs pairs;
  for (const std::string_view pair : split(text, '&')) {
    if (pair.empty()) continue;
    // Pairs are split before decoding, so an escaped "&" or "=" stays within its part. The first
    // "=" divides: "a=b=c" gives "a" and "b=c". Without one, the whole is the name and the value
    // is empty.
    const std::size_t equals = pair.find('=');
    const std::string_view value = equals == std::string_view::npos ? "" : pair.substr(equals + 1);
    pairs.emplace_back(decode_form_part(pair.substr(0, equals)), decode_form_part(value));
  }
  return pairs;
}

}  // namespace velunda::text
