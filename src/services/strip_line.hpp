#pragma once

#include <string>
#include <string_view>

#include "domain/datom.hpp"

namespace velunda::services::strip_format {

// One line of a strip file. The views point into the text or the datom that it was made from.
struct StripLine {
  std::string_view e;
  std::string_view a;
  std::string v;  // the tagged text, out of its base64
  bool op = true;
  std::string_view tx;

  static StripLine from_datom(const domain::Datom& datom);
  static Result<StripLine> from_line(std::string_view line);

  // Appends it, with its line feed.
  void to_line(std::string& out) const;
  // A value that does not parse is kept as text, with a warning. Moves `v` out; the views stay.
  Result<domain::DatomValue> take_value();
  Result<domain::Datom> to_datom() &&;
};

// Only the value is encoded. Fails for a datom whose other fields would split its line, hide it or be trimmed.
Result<> check_fits_a_line(const domain::Datom& datom);

}  // namespace velunda::services::strip_format
