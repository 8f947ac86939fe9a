#pragma once

#include "platform/openapi/document.hpp"

namespace velunda {

inline const openapi::Info api_info{"velunda-server", "0.1.0"};

// The fragments of all route modules as one document.
openapi::Document build_spec();

}  // namespace velunda
