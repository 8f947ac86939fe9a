#pragma once

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <source_location>
#include <string_view>

#include <fmt/core.h>

// A fuzz target is a file NAME.cpp that includes this header and defines `check`. Its first inputs are in seeds/NAME/,
// and the words of its format in dictionaries/NAME.dict. scripts/fuzz runs it.
namespace velunda::fuzz {

void check(std::string_view input);

inline void require(bool holds, std::string_view property,
                    std::source_location where = std::source_location::current()) {
  if (holds) return;
  fmt::print(stderr, "{}:{}: does not hold: {}\n", where.file_name(), where.line(), property);
  std::abort();
}

inline bool lies_within(std::string_view part, std::string_view whole) {
  const std::less_equal<> in_order;
  return in_order(whole.data(), part.data()) && in_order(part.data() + part.size(), whole.data() + whole.size());
}

}  // namespace velunda::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velunda::fuzz::check({reinterpret_cast<const char*>(data), size});
  return 0;
}
