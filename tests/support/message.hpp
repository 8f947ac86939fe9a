#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velunda::test {

using Headers = std::vector<std::pair<std::string, std::string>>;

// What a received request and a received reply have in common. Header names match in either case.
struct Message {
  Headers headers;  // in the order received, names in lower case
  std::string body;

  // The first value, or the empty text.
  std::string header(std::string_view name) const;
  std::vector<std::string> header_values(std::string_view name) const;
  bool has_header(std::string_view name) const { return !header_values(name).empty(); }

  // Takes "Name: value\r\n", and passes over a line of any other form.
  void add_header_line(std::string_view line);
};

}  // namespace velunda::test
