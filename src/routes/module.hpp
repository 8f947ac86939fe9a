#pragma once

// What a route module's header needs in order to offer its router and its OpenAPI fragment.
namespace velunda {
namespace http {
class Router;
}
namespace openapi {
class Document;
}
}  // namespace velunda
