#pragma once

#include <string>
#include <string_view>

#include <boost/beast/http/basic_parser.hpp>

#include "platform/http/message.hpp"

namespace velunda::http::transport {

// Reads one HTTP/1 request straight into a `Request`, and refuses every framing that a proxy in front of the server
// might read differently.
class RequestParser final : public boost::beast::http::basic_parser<true> {
 public:
  enum class Fault { Malformed, TooLarge };

  RequestParser(Request& request, std::size_t max_head_bytes);

  // Takes what it can of the head, or of the body once the head is complete, and says how many bytes that was.
  Result<std::size_t, Fault> feed(std::string_view input);

  // The body is thrown away unless this is called.
  void collect_body(std::size_t limit);
  std::string take_body() { return std::move(body_); }

 private:
  using ErrorCode = boost::beast::error_code;
  using Text = boost::beast::string_view;

  void on_request_impl(boost::beast::http::verb, Text method, Text target, int version, ErrorCode& error) override;
  void on_field_impl(boost::beast::http::field field, Text name, Text value, ErrorCode& error) override;
  void on_header_impl(ErrorCode& error) override;
  std::size_t on_body_impl(Text piece, ErrorCode& error) override;
  std::size_t on_chunk_body_impl(std::uint64_t, Text piece, ErrorCode& error) override;

  void on_response_impl(int, Text, int, ErrorCode&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, ErrorCode&) override {}
  void on_chunk_header_impl(std::uint64_t, Text, ErrorCode&) override {}
  void on_finish_impl(ErrorCode&) override {}

  Request& request_;
  std::size_t max_head_bytes_;
  std::size_t head_bytes_ = 0;
  std::optional<std::size_t> body_limit_;
  std::string body_;
};

}  // namespace velunda::http::transport
