#include "platform/http/router.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace velunda::http {
namespace {

Status nothing() { return {204}; }

TEST(RouteTable, PrefersLiteralsAndBacksOutOfDeadEnds) {
  const auto table = RouteTable::build(Router()
                                           .post("/fills/save", nothing)
                                           .get("/fills/:id", nothing)
                                           .get("/fills/:fill/notes/:note", nothing)
                                           .nest("/docs", Router().get("/*file", nothing)))
                         .value();
  const auto describe = [&](std::string_view method, std::string_view path) -> std::string {
    const auto match = table.match(method, path);
    if (match.route) return fmt::format("{} [{}]", match.route->pattern, fmt::join(match.captures, ","));
    return match.candidates.empty() ? "unknown"
                                    : std::string(*method_not_allowed(match.candidates).headers.get("allow"));
  };

  for (const auto& [method, path, expected] : std::initializer_list<std::array<const char*, 3>>{
           {"POST", "/fills/save", "/fills/save []"},
           {"GET", "/fills/save", "POST"},
           {"GET", "/fills/save/notes/7", "/fills/:fill/notes/:note [save,7]"},
           {"HEAD", "/fills/a%2Fb", "/fills/:id [a%2Fb]"},
           {"DELETE", "/fills/1", "GET,HEAD"},
           {"GET", "/fills/", "unknown"},
           {"GET", "/fills/1/", "unknown"},
           {"GET", "/fills/1/notes", "unknown"},
           {"GET", "/docs/", "/docs/*file []"},
           {"GET", "/docs/a/b.js", "/docs/*file [a/b.js]"},
           {"GET", "*", "unknown"},
           {"GET", "", "unknown"},
       })
    EXPECT_EQ(describe(method, path), expected) << method << ' ' << path;
}

TEST(RouteTable, RefusesARouteThatIsRegisteredTwice) {
  EXPECT_FALSE(RouteTable::build(Router().get("/tags/:id", nothing).get("/tags/:name", nothing)));
}

TEST(Cookies, AreReadAsSentAndRemovedOnlyIfPresent) {
  const Headers request{{"Cookie", "flag; a=1;  state={\"to\":\"/x%20y=\"} "}, {"Cookie", "a=2; bad=\xff; empty="}};
  Cookies cookies(request);
  EXPECT_EQ(cookies.get("a"), "2");
  EXPECT_EQ(cookies.get("state"), R"({"to":"/x%20y="})");
  EXPECT_EQ(cookies.get("empty"), "");
  EXPECT_EQ(cookies.get("bad"), std::nullopt);
  EXPECT_THROW(cookies.add({"a", "1; Domain=evil.example"}), std::invalid_argument);

  cookies.remove("absent");
  cookies.remove("a");
  Headers response;
  cookies.write_to(response);
  ASSERT_EQ(std::ranges::distance(response), 1);
  EXPECT_TRUE(response.get("set-cookie")->starts_with("a=; Path=/; Max-Age=0; Expires="));
}

}  // namespace
}  // namespace velunda::http
