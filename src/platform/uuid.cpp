/*
 * Makes, reads and writes UUIDs, and makes ULIDs. Parsing strips a wrapper, checks the length and
 * then reads two digits for each byte; only a refusal pays for the second look that words the
 * error. Reading and writing share follows_hyphen, so they agree on where the groups end.
 */
#include "platform/uuid.hpp"

#include "platform/crypto/random.hpp"
#include "platform/text/encoding.hpp"
#include "platform/text/text.hpp"
#include "platform/time/timestamp.hpp"

namespace velunda {
namespace {

constexpr std::size_t plain_size = 32;
constexpr std::size_t hyphenated_size = 36;

// Whether a hyphen stands before this byte: after 4, 6, 8 and 10 bytes, which makes groups of 8,
// 4, 4, 4 and 12 digits.
constexpr bool follows_hyphen(std::size_t byte) { return byte == 4 || byte == 6 || byte == 8 || byte == 10; }

std::string_view unwrap(std::string_view text) {
  constexpr std::string_view urn = "urn:uuid:";
  if (text.size() == hyphenated_size + 2 && text.starts_with('{') && text.ends_with('}')) {
    return text.substr(1, hyphenated_size);
  }
  if (text.size() == urn.size() + hyphenated_size && text::equals_ignore_ascii_case(text.substr(0, urn.size()), urn)) {
    return text.substr(urn.size());
  }
  return text;
}

// Goes from the most specific reason to the least. The position counts bytes from 1, within the
// text that unwrap() left.
std::unexpected<Error> explain_refusal(std::string_view digits) {
  if (const auto at = digits.find_first_not_of("0123456789abcdefABCDEF-"); at != std::string_view::npos) {
    return fail(fmt::format("invalid character: expected a hexadecimal digit or a hyphen, found `{}` at {}",
                            text::to_utf8_lossy(text::take_chars(digits.substr(at), 1)), at + 1));
  }
  if (digits.contains('-')) return fail("invalid groups: expected 8, 4, 4, 4 and 12 hexadecimal digits");
  return fail(fmt::format("invalid length: expected 32 hexadecimal digits, found {}", digits.size()));
}

}  // namespace

Uuid Uuid::random() {
  Uuid id;
  crypto::fill_random(id.bytes);
  // The top four bits become the version, 4, and below the top two bits of byte 8 become the
  // variant, binary 10: 0xAB turns into 0x4B, and 0xFF into 0xBF.
  id.bytes[6] = (id.bytes[6] & 0x0f) | 0x40;
  id.bytes[8] = (id.bytes[8] & 0x3f) | 0x80;
  return id;
}

Result<Uuid> Uuid::parse(std::string_view text) {
  const std::string_view digits = unwrap(text);
  const bool hyphenated = digits.size() == hyphenated_size;
  // With the length settled, the indexes below stay in range: 16 pairs, plus four hyphens in the
  // longer form.
  if (!hyphenated && digits.size() != plain_size) return explain_refusal(digits);

  Uuid id;
  std::size_t at = 0;
  for (std::size_t byte = 0; byte < id.bytes.size(); ++byte, at += 2) {
    if (hyphenated && follows_hyphen(byte) && digits[at++] != '-') return explain_refusal(digits);
    const auto value = text::hex_byte(digits[at], digits[at + 1]);
    if (!value) return explain_refusal(digits);
    id.bytes[byte] = *value;
  }
  return id;
}

void Uuid::append_to(std::string& out) const {
  std::array<char, hyphenated_size> chars;
  std::size_t at = 0;
  for (std::size_t byte = 0; byte < bytes.size(); ++byte) {
    if (follows_hyphen(byte)) chars[at++] = '-';
    chars[at++] = text::hex_digits[bytes[byte] >> 4];
    chars[at++] = text::hex_digits[bytes[byte] & 0x0f];
  }
  out.append(chars.data(), chars.size());
}

std::string Uuid::to_string() const {
  std::string text;
  append_to(text);
  return text;
}

std::string new_ulid() {
  constexpr std::string_view alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  const auto millis = static_cast<std::uint64_t>(Timestamp::now().unix_millis());
  std::array<std::uint8_t, 16> draws{};
  crypto::fill_random(draws);

  std::string id;
  id.reserve(26);
  // Ten characters of five bits, highest first. The alphabet ascends in ASCII, so the texts sort
  // as the times do; 33 ms ends in "11".
  for (int shift = 45; shift >= 0; shift -= 5) id += alphabet[(millis >> shift) % 32];
  // 256 is a multiple of 32, so the remainder favours no character.
  for (const std::uint8_t draw : draws) id += alphabet[draw % 32];
  return id;
}

}  // namespace velunda
