#include "platform/http/url.hpp"

#include <gtest/gtest.h>

namespace velunda::http {
namespace {

TEST(Url, SeesThroughEverySpellingOfAHost) {
  for (const auto& [text, host] : {
           std::pair{"http://2130706433/", "127.0.0.1"},
           {"http://0x7f.1", "127.0.0.1"},
           {"http://0177.0.0.1./", "127.0.0.1"},
           {"http://%3127.1/", "127.0.0.1"},
           {"http://１２７.１/", "127.0.0.1"},
           {"http://[0:0::1]:80/", "[::1]"},
           {"http://example.org:x@LocalHost/", "localhost"},
           {"http://localhost#@example.org/", "localhost"},
           {R"(http://127.0.0.1\@example.org/)", "127.0.0.1"},
           {R"(HTTP:\\example.org\@127.0.0.1/)", "example.org"},
           {"https:localhost", "localhost"},
           {"ftp://Bücher.example/", "xn--bcher-kva.example"},
       })
    EXPECT_EQ(Url::parse(text).value_or(Url()).host, host) << text;
}

TEST(Url, RefusesWhatIsNoAbsoluteUrl) {
  using namespace std::string_view_literals;
  for (const auto text : {""sv, "example.org/a"sv, "http://"sv, "http://a b/"sv, "http://a:65536/"sv,
                          "http://999.1.1.1/"sv, "http://1.2.3.4.5"sv, "http://a.0X/"sv, "http://a%zz/"sv,
                          "http://a/\r\nHost: b"sv, "http://a\0.example.org/"sv})
    EXPECT_FALSE(Url::parse(text)) << text;
}

TEST(Url, IsWrittenBackInASendableForm) {
  auto url = Url::parse("HTTPS://u:p%40@Example.org:443/a%2Fb/ü x?k=%20#f").value();
  url.append_query("scope", "a b&c");
  EXPECT_EQ(url.to_string(), "https://u:p%40@example.org/a%2Fb/%C3%BC%20x?k=%20&scope=a+b%26c#f");
  EXPECT_EQ(Url::parse("http://a:8080").value().to_string(), "http://a:8080/");
}

}  // namespace
}  // namespace velunda::http
