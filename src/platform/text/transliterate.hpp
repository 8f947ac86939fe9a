#pragma once

#include <string>
#include <string_view>

namespace velunda::text {

// The canonical decomposition of the text, with each character that is not ASCII spelled in ASCII: "ß" is "ss", an
// ideograph its reading and a blank, an accent or an emoji nothing. The first such character in the process loads the
// tables, so keep this off the loops.
std::string transliterate(std::string_view text);

}  // namespace velunda::text
