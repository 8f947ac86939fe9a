/*
 * Reads multipart bodies held in memory and finds the boundary in a Content-Type value. outline()
 * turns a run of MultipartReader into one line of text, so a table can state both the parts and
 * the way the reading ended. Parts read before a fault still appear in it, ahead of "malformed".
 */
#include <gtest/gtest.h>

#include "platform/http/multipart.hpp"

namespace velunda::http {
namespace {

using namespace std::string_literals;

// "name|filename|type|data" for each part, then how reading ended.
std::string outline(std::string_view body) {
  std::string text;
  MultipartReader reader(body, "b");
  while (true) {
    const auto part = reader.next();
    // The result has two layers: an error means a malformed body, and an empty value inside a
    // success means the proper end.
    if (!part) return text + "malformed";
    if (!*part) return text + "end";
    const auto& [name, filename, type, data] = **part;
    // A missing value prints as "-" and an empty one as nothing, which keeps name="" apart from no
    // name.
    text += name.value_or("-") + "|" + filename.value_or("-") + "|" + type.value_or("-") + "|" +
            std::string(data.value_or("unreadable")) + " ";
  }
}

TEST(Multipart, FindsTheBoundary) {
  // The dashes belong to the boundary itself; the two that mark a delimiter line come on top.
  EXPECT_EQ(multipart_boundary("multipart/form-data; boundary=--x1"), "--x1");
  EXPECT_EQ(multipart_boundary(R"(Multipart/Form-Data;charset=utf-8; Boundary="a; b";)"), "a; b");
  for (const auto* type : {"", "multipart/form-data", "multipart/form-data; boundary=", "multipart/mixed; boundary=x",
                           "multipart/form-data; xboundary=x", "multipart/form-data; boundary=\"x"})
    EXPECT_EQ(multipart_boundary(type), std::nullopt) << type;
}

TEST(Multipart, ReadsPartsAndTellsWhereItFails) {
  // A delimiter must fill its line, apart from trailing blanks or the closing "--". In the fourth
  // case "--bb" and "--b--x--b" start like one but go on, so they remain data. A part cut off
  // before its closing delimiter is reported with unreadable data, and the next call then fails.
  const std::pair<std::string, std::string> cases[] = {
      {"--b--\r\n", "end"},
      {"--b\r\n\r\nx\r\n--b\r\n\r\n\r\n--b--", "-|-|-|x -|-|-| end"},
      {"preamble\r\n--b \t\r\n\r\nx\r\n--b--\r\nepilogue", "-|-|-|x end"},
      {"--b\r\n\r\n\0\xff\r\n--bb\r\n--b--x--b\r\n\r\n--b--"s, "-|-|-|\0\xff\r\n--bb\r\n--b--x--b\r\n end"s},
      {"", "malformed"},
      {"--c\r\n\r\nx\r\n--c--", "malformed"},
      {"--b\r\nContent-Type: text/pl", "malformed"},
      {"--b\r\nno colon\r\n\r\nx\r\n--b--", "malformed"},
      {"--b\r\nContent-Disposition: form-data; filename=\"a\0b\"\r\n\r\nx\r\n--b--"s, "malformed"},
      {"--b\r\n\r\ncut", "-|-|-|unreadable malformed"},
      {"--b\r\n\r\ncut\r\n--b", "-|-|-|unreadable malformed"},
      {"--b\r\n\r\nx\r\n--b\r\ncut", "-|-|-|x malformed"},
  };
  for (const auto& [body, expected] : cases) EXPECT_EQ(outline(body), expected) << body;
}

TEST(Multipart, ReadsNamesAndTypes) {
  // A semicolon inside quotes does not start a new parameter. A backslash escapes a quote or
  // another backslash and is otherwise kept, so C:\d survives. An unclosed name is dropped and a
  // bad byte becomes U+FFFD. Type names are lowercased but parameters keep their case, and an
  // invalid type counts as missing while the part is still read.
  const std::pair<std::string, std::string> cases[] = {
      {R"(content-disposition: form-data; filename="a; name=b.txt"; NAME=file)", "file|a; name=b.txt|-"},
      {R"(Content-Disposition: form-data; name=""; filename="C:\d\\ \"é\".txt")", R"(|C:\d\ "é".txt|-)"},
      {"Content-Disposition: form-data; filename=\"\xff\"; name=\"open", "-|\uFFFD|-"},
      {"Content-Type: IMAGE/PNG", "-|-|image/png"},
      {"Content-Type: Text/Plain; charset=UTF-8", "-|-|text/plain; charset=UTF-8"},
      {"Content-Type: png", "-|-|-"},
      {"Content-Type: image/png; broken", "-|-|-"},
  };
  for (const auto& [header, expected] : cases)
    EXPECT_EQ(outline("--b\r\n" + header + "\r\n\r\nx\r\n--b--\r\n"), expected + "|x end") << header;
}

}  // namespace
}  // namespace velunda::http
