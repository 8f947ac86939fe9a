/*
 * Makes keys that sort behind a given one by plain comparison of characters.
 */
#include "services/chat/order_key.hpp"

#include <algorithm>

namespace velunda::services::chat {
namespace {

// Ascending by character code, as the binary search in `key_after` needs.
constexpr std::string_view digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr char middle_digit = 'V';

std::string key_after(std::string_view key) {
  const auto foreign = key.find_first_not_of(digits);
  // "az" cannot be raised at its end and becomes "azV".
  if (foreign == std::string_view::npos && key.ends_with(digits.back())) return std::string(key) + middle_digit;

  // Raises the last character that can be raised, and keeps none that the editor does not know.
  for (auto stem = key.substr(0, std::min(foreign, key.size()) + 1); !stem.empty(); stem.remove_suffix(1)) {
    // For "a!x" the stem is "a!", and the first digit behind "!" makes it "a0".
    const auto* next = std::ranges::upper_bound(digits, stem.back(), std::char_traits<char>::lt);
    if (next != digits.end()) return std::string(stem.substr(0, stem.size() - 1)) + *next;
  }
  return std::string(key) + middle_digit;
}

}  // namespace

std::string next_order_key(std::size_t count, std::string_view last) {
  const auto counted = "a" + std::to_string(count);
  // With ten siblings up to "a9", "a10" sorts before "a9", so the key is "aA".
  return counted > last ? counted : key_after(last);
}

}  // namespace velunda::services::chat
