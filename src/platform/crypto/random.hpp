#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Randomness fit for secrets. A failing source throws std::runtime_error: no caller could go on without it.
namespace velunda::crypto {

void fill_random(std::span<std::uint8_t> bytes);

std::string random_bytes(std::size_t count);

// Drawn uniformly from `alphabet`, which has 1 to 256 characters.
std::string random_text(std::size_t count, std::string_view alphabet);

// Drawn uniformly from A-Z, a-z and 0-9.
std::string random_alphanumeric(std::size_t count);

}  // namespace velunda::crypto
