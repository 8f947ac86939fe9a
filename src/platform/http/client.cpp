/*
 * Carries out HTTP requests with libcurl, all of them on one background thread. `send` checks the
 * request, builds a `Transfer` with a configured curl handle and passes it to the `Driver`, then
 * waits for the transfer's signal. Orders reach the driver's thread through a queue under a mutex.
 * That thread runs curl, whose callbacks collect the response, and at the end stores the outcome
 * and notifies the waiting task. However `send` ends, `Awaited` posts an order that takes the
 * transfer out of curl if it is still running.
 */
#include "platform/http/client.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <curl/curl.h>
#include <netdb.h>

#include "platform/async/sync.hpp"
#include "platform/crypto/digest.hpp"
#include "platform/http/url.hpp"
#include "platform/text/encoding.hpp"
#include "platform/text/text.hpp"

namespace velunda::http {
namespace {

using Kind = ClientError::Kind;
using Outcome = Result<ClientResponse, ClientError>;

constexpr long max_redirects = 10;
constexpr long max_kept_connections = 64;
constexpr std::size_t max_head_size = 256 << 10;

std::unexpected<ClientError> invalid(std::string message) {
  return std::unexpected(ClientError{Kind::InvalidRequest, std::move(message)});
}

// A blank, colon or line break in a method or header name could end it early and turn the rest
// into another part of the message.
bool is_token(std::string_view text) {
  constexpr std::string_view allowed = "!#$%&'*+-.^_`|~0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  return !text.empty() && text.find_first_not_of(allowed) == std::string_view::npos;
}

// Refuses whatever could change the meaning of the message, and gives the URL to call.
Result<Url, ClientError> check(const ClientRequest& request) {
  if (!is_token(request.method)) return invalid("invalid method");
  for (const auto& [name, value] : request.headers) {
    if (!is_token(name)) return invalid("invalid header name");
    if (!is_header_value(value)) return invalid(fmt::format("invalid value of header {}", name));
  }
  // Joined so that one check covers all four strings.
  if (const auto& aws = request.aws_sigv4;
      aws && !is_header_value(aws->access_key + aws->secret_key + aws->region + aws->service))
    return invalid("invalid signing credentials");

  auto url = Url::parse(request.url);
  if (!url) return invalid(fmt::format("invalid URL: {}", url.error()));
  if (url->scheme != "http" && url->scheme != "https") return invalid("the URL's scheme is neither http nor https");
  return *std::move(url);
}

// One exchange. Between `Driver::start` and `done` only the driver's thread touches it.
class Transfer {
 public:
  Transfer(ClientRequest request, const Url& url) : request_(std::move(request)) {
    configure_connection(url);
    configure_message();
    configure_headers();
    if (request_.aws_sigv4) configure_signature(*request_.aws_sigv4);
    if (request_.allow_address) configure_address_filter();
  }

  CURL* handle() const { return handle_.get(); }

  void finish(CURLcode code) {
    // When the head suffices, the transfer was stopped by its own callback and curl reports an
    // error, which counts as success here. The outcome must be in place before the signal, since
    // the waiting task moves it out.
    if (code == CURLE_OK || head_suffices_)
      outcome = std::move(response_);
    else
      outcome = std::unexpected(explain(code));
    done.notify();
  }

  async::Signal done;
  Outcome outcome;

 private:
  void set(CURLoption option, auto value) { curl_easy_setopt(handle(), option, value); }

  // These three methods announce a body even when it is empty.
  bool has_body() const {
    return !request_.body.empty() || request_.method == "POST" || request_.method == "PUT" ||
           request_.method == "PATCH";
  }

  bool has_header(std::string_view name) const {
    return std::ranges::any_of(request_.headers,
                               [&](const Header& header) { return text::equals_ignore_ascii_case(header.name, name); });
  }

  void configure_connection(const Url& url) {
    // To curl a timeout of 0 means no limit. Rounding up turns 0.4 ms into 1 ms, and the maximum
    // below does the same for zero and negative values.
    const auto timeout = std::chrono::ceil<std::chrono::milliseconds>(request_.timeout);
    set(CURLOPT_URL, url.to_string().c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_PROXY, "");
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_QUICK_EXIT, 1L);  // or ending a transfer would wait for its name look-up, and all others with it
    set(CURLOPT_TIMEOUT_MS, std::max(1L, timeout.count()));
    set(CURLOPT_FOLLOWLOCATION, long{request_.follow_redirects});
    set(CURLOPT_MAXREDIRS, max_redirects);
    set(CURLOPT_ERRORBUFFER, error_text_.data());
  }

  void configure_message() {
    // curl does not copy the body but reads it from `request_` while sending, so it must stay
    // unchanged until the transfer ends.
    if (has_body()) {
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body.size()));
      set(CURLOPT_POSTFIELDS, request_.body.data());
    }
    // Without this curl would wait for the body that a HEAD response may announce but never
    // carries. Otherwise curl picks POST with a body and GET without one, so only other methods
    // need naming: a DELETE, or a GET that has a body.
    if (request_.method == "HEAD")
      set(CURLOPT_NOBODY, 1L);
    else if (request_.method != (has_body() ? "POST" : "GET"))
      set(CURLOPT_CUSTOMREQUEST, request_.method.c_str());
    set(CURLOPT_HEADERDATA, this);
    set(CURLOPT_HEADERFUNCTION, &deliver<&Transfer::on_head_line>);
    set(CURLOPT_WRITEDATA, this);
    set(CURLOPT_WRITEFUNCTION, &deliver<&Transfer::on_body>);
  }

  // To curl, "Name;" is a header with an empty value, and "Name:" keeps it from sending one of its own.
  void configure_headers() {
    // A value made only of blanks is sent as empty.
    for (const auto& [name, value] : request_.headers)
      add_header_line(value.find_first_not_of(" \t") == std::string::npos ? name + ";" : name + ": " + value);
    // It would sign a header that it was told to leave out.
    const bool is_signed = request_.aws_sigv4.has_value();
    // Left alone, curl would label the body as a URL-encoded form.
    if (has_body() && !has_header("content-type"))
      add_header_line(is_signed ? "Content-Type: application/octet-stream" : "Content-Type:");
    // For larger bodies curl may otherwise send `Expect: 100-continue` and hold the body back
    // while it waits for an answer.
    if (!is_signed && !has_header("expect")) add_header_line("Expect:");
  }

  void add_header_line(const std::string& line) {
    header_lines_.reset(curl_slist_append(header_lines_.release(), line.c_str()));
    set(CURLOPT_HTTPHEADER, header_lines_.get());
  }

  void configure_signature(const AwsSigV4& aws) {
    add_header_line("x-amz-content-sha256: " + text::hex_encode(crypto::sha256(request_.body)));
    set(CURLOPT_AWS_SIGV4, fmt::format("aws:amz:{}:{}", aws.region, aws.service).c_str());
    set(CURLOPT_USERNAME, aws.access_key.c_str());
    set(CURLOPT_PASSWORD, aws.secret_key.c_str());
  }

  // A connection taken from the pool would open no socket and so skip the filter, hence a fresh
  // one each time.
  void configure_address_filter() {
    set(CURLOPT_FRESH_CONNECT, 1L);
    set(CURLOPT_FORBID_REUSE, 1L);
    set(CURLOPT_OPENSOCKETDATA, this);
    set(
        CURLOPT_OPENSOCKETFUNCTION, +[](void* self, curlsocktype, curl_sockaddr* target) {
          return static_cast<Transfer*>(self)->open_socket(*target);
        });
  }

  // Runs after the name look-up and sees the very address that curl is about to connect to, so a
  // later look-up cannot swap it. An address that cannot be put into text is refused too. The flag
  // matters only if the transfer then fails to connect.
  curl_socket_t open_socket(const curl_sockaddr& target) {
    std::array<char, NI_MAXHOST> address{};
    if (getnameinfo(&target.addr, target.addrlen, address.data(), address.size(), nullptr, 0, NI_NUMERICHOST) == 0 &&
        request_.allow_address(address.data()))
      return ::socket(target.family, target.socktype | SOCK_CLOEXEC, target.protocol);
    address_refused_ = true;
    return CURL_SOCKET_BAD;
  }

  // A receiver that returns false ends the transfer.
  template <bool (Transfer::*receiver)(std::string_view)>
  static std::size_t deliver(char* data, std::size_t, std::size_t size, void* self) {
    // curl's second argument is always 1, so `size` is the full count of bytes.
    return (static_cast<Transfer*>(self)->*receiver)({data, size}) ? size : CURL_WRITEFUNC_ERROR;
  }

  bool on_head_line(std::string_view line) {
    // Never reset, so the limit covers all heads of the exchange together, including those of
    // redirects and interim responses.
    head_size_ += line.size();
    too_large_ = head_size_ > max_head_size;
    if (too_large_) return false;
    if (line.starts_with("HTTP/")) {
      response_ = {};  // what came before was an interim response or a redirect
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      response_.headers.add(line.substr(0, colon), std::string(text::trim(line.substr(colon + 1))));
    } else if (text::trim(line).empty()) {
      return on_head_end();
    }
    return true;
  }

  bool on_head_end() {
    long status = 0;
    curl_easy_getinfo(handle(), CURLINFO_RESPONSE_CODE, &status);
    response_.status = static_cast<int>(status);
    const bool redirected = request_.follow_redirects && status / 100 == 3 && response_.headers.get("location");
    // An interim response such as 100 does not end the exchange, nor does a redirect that curl
    // will follow. A 304 without a location does, if the body is not wanted.
    head_suffices_ = !request_.read_body && status >= 200 && !redirected;
    return !head_suffices_;
  }

  bool on_body(std::string_view piece) {
    // Checked before appending, so the body never outgrows the limit; a body of exactly that size
    // passes.
    too_large_ = response_.body.size() + piece.size() > request_.max_response_size;
    if (!too_large_) response_.body += piece;
    return !too_large_;
  }

  ClientError explain(CURLcode code) const {
    // Comes first because curl reports a transfer stopped by a callback only as a general write
    // error.
    if (too_large_) return {Kind::TooLarge, "the response is too large"};
    if (code == CURLE_OPERATION_TIMEDOUT) return {Kind::Timeout, "operation timed out"};
    if (code == CURLE_COULDNT_CONNECT && address_refused_)
      return {Kind::AddressRefused, "the host's address is not allowed"};
    return {Kind::Transport,
            text::to_utf8_lossy(error_text_[0] != '\0' ? error_text_.data() : curl_easy_strerror(code))};
  }

  ClientRequest request_;
  ClientResponse response_;
  std::size_t head_size_ = 0;
  bool head_suffices_ = false;
  bool too_large_ = false;
  bool address_refused_ = false;
  std::array<char, CURL_ERROR_SIZE> error_text_{};
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_lines_{nullptr, curl_slist_free_all};
  // Declared last so that it is destroyed first: curl holds pointers into the body, the header
  // list and the error buffer.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle_{curl_easy_init(), curl_easy_cleanup};
};

// Runs all transfers on a thread of its own, since curl reads certificate files and shakes hands as it goes.
class Driver {
 public:
  // Never destroyed, like the loops that it wakes.
  static Driver& instance() {
    static auto* const driver = new Driver;
    return *driver;
  }

  void start(std::shared_ptr<Transfer> transfer) {
    // The multi handle must not be used by two threads at once, so it is touched here only by an
    // order on the driver's thread.
    post([this, transfer = std::move(transfer)] {
      if (curl_multi_add_handle(multi_, transfer->handle()) != CURLM_OK) return transfer->finish(CURLE_FAILED_INIT);
      running_.emplace(transfer->handle(), transfer);
    });
  }

  void abandon(std::shared_ptr<Transfer> transfer) {
    // Does nothing if the transfer has already finished. Orders run in the order they were posted,
    // so this cannot overtake `start`.
    post([this, transfer = std::move(transfer)] { remove(transfer->handle()); });
  }

 private:
  Driver() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    multi_ = curl_multi_init();
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, max_kept_connections);
    std::thread([this] { run(); }).detach();
  }

  void post(std::function<void()> order) {
    const std::scoped_lock lock(mutex_);
    orders_.push_back(std::move(order));
    // The one multi call that curl allows from another thread while a poll is going on.
    curl_multi_wakeup(multi_);
  }

  std::vector<std::function<void()>> take_orders() {
    const std::scoped_lock lock(mutex_);
    // Takes the whole queue, so the orders run without the lock. One posted meanwhile waits for
    // the next round, and its wake-up cuts the poll short.
    return std::exchange(orders_, {});
  }

  [[noreturn]] void run() {
    constexpr int idle_wait_ms = 60'000;
    for (int count = 0;;) {
      for (const auto& order : take_orders()) order();
      curl_multi_perform(multi_, &count);
      while (const auto* const message = curl_multi_info_read(multi_, &count)) {
        // Copied first, since the message does not survive the removal of its handle.
        const auto code = message->data.result;
        remove(message->easy_handle)->finish(code);
      }
      curl_multi_poll(multi_, nullptr, 0, idle_wait_ms, nullptr);
    }
  }

  std::shared_ptr<Transfer> remove(CURL* handle) {
    // Empty when the transfer has finished or was never added. Otherwise the handle leaves curl
    // before the last reference can go, as it must not be cleaned up while still attached.
    auto entry = running_.extract(handle);
    if (!entry) return nullptr;
    curl_multi_remove_handle(multi_, handle);
    return std::move(entry.mapped());
  }

  CURLM* multi_;
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> running_;
  std::mutex mutex_;
  std::vector<std::function<void()>> orders_;
};

// Ends the transfer with the scope of the task that waits for it.
struct Awaited {
  ~Awaited() { Driver::instance().abandon(std::move(transfer)); }

  std::shared_ptr<Transfer> transfer;
};

}  // namespace

Task<Outcome> send(ClientRequest request) {
  const auto url = TRY(check(request));
  auto& driver = Driver::instance();
  // `check` has to run before this line, which moves the request away.
  const Awaited awaited{std::make_shared<Transfer>(std::move(request), url)};
  driver.start(awaited.transfer);
  co_await awaited.transfer->done.wait();
  // The driver no longer touches the outcome after the signal, so it can be moved out.
  co_return std::move(awaited.transfer->outcome);
}

}  // namespace velunda::http
