#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velunda::http {

struct Header {
  std::string name;
  std::string value;
};

// Header fields in the order given. Names are kept in lower case, and look-ups take them in lower case.
class Headers {
 public:
  Headers() = default;
  Headers(std::initializer_list<Header> fields);

  // The first field of that name.
  std::optional<std::string_view> get(std::string_view name) const;
  // The same, but only if it holds nothing except visible ASCII, blanks and tabs.
  std::optional<std::string_view> get_ascii(std::string_view name) const;

  void add(std::string_view name, std::string value);
  // Replaces every field of that name.
  void set(std::string_view name, std::string value);

  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }

 private:
  std::vector<Header> fields_;
};

// Whether the text is a token, as the name of a field or of a parameter must be.
bool is_token(std::string_view text);

// Whether the text can be sent as a field's value: it holds no control character but the tab.
bool is_header_value(std::string_view text);

}  // namespace velunda::http
