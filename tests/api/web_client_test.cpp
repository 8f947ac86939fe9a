/*
 * Requests the web client's files and other paths from the server and compares the bodies with the
 * files in the source tree. The type tells a direct hit from the fallback, even where both send
 * index.html.
 */
#include "support/api.hpp"

namespace velunda::test {
namespace {

using WebClient = ApiTest;

std::string web_file(const std::string& name) { return read_file(source_dir() / "web" / name); }

TEST_F(WebClient, ServesItsFilesAndTheShellForEveryOtherPath) {
  const std::string fallback = "text/html; charset=utf-8";
  struct Case {
    std::string method, path, file, type;
  };
  // The query and the method do not affect which file is found, and a doubled slash is tolerated.
  // Names are matched by case and without percent-decoding, so "/%69ndex.html" gets the shell with
  // the charset in its type, as does the path with "..".
  for (const auto& [method, path, file, type] : std::vector<Case>{
           {"GET", "/", "index.html", "text/html"},
           {"GET", "/index.html?v=2", "index.html", "text/html"},
           {"GET", "//presence.js", "presence.js", "text/javascript"},
           {"DELETE", "/velunda-logo.svg", "velunda-logo.svg", "image/svg+xml"},
           {"GET", "/.gitkeep", ".gitkeep", "application/octet-stream"},
           {"GET", "/fills/123?tab=notes", "index.html", fallback},
           {"POST", "/api/no-such-route", "index.html", fallback},
           {"GET", "/Index.html", "index.html", fallback},
           {"GET", "/%69ndex.html", "index.html", fallback},
           {"GET", "/../.env", "index.html", fallback},
       })
    anonymous.send({.method = method, .path = path})
        .expect(200)
        .expect_header("content-type", type)
        .expect_body(web_file(file));

  // HEAD must announce the length that a GET would send.
  anonymous.send({.method = "HEAD", .path = "/"})
      .expect(200)
      .expect_header("content-length", std::to_string(web_file("index.html").size()));
}

}  // namespace
}  // namespace velunda::test
