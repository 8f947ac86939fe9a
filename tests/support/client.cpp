/*
 * Sends a test's HTTP requests to a local port through libcurl. Each request borrows a curl handle
 * from a pool, sets it up, blocks until the reply is complete and returns the handle, so
 * connections can be used again. The pool and the cookie jar sit in one shared state behind a
 * mutex, which copies of a client have in common. Cookies from a reply enter the jar before the
 * caller gets the reply, so the next request already carries them.
 */
#include "support/client.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>
#include <strings.h>

#include "support/server.hpp"

namespace velunda::test {
namespace {

using Handle = std::unique_ptr<CURL, decltype([](CURL* handle) { curl_easy_cleanup(handle); })>;
using HeaderList = std::unique_ptr<curl_slist, decltype([](curl_slist* list) { curl_slist_free_all(list); })>;

bool has(const Headers& headers, const char* name) {
  return std::ranges::any_of(headers,
                             [&](const auto& header) { return ::strcasecmp(header.first.c_str(), name) == 0; });
}

// To curl, "Name:" means that it must not add the header itself, and "Name;" an empty value.
HeaderList header_list(const Headers& headers) {
  curl_slist* list = nullptr;
  // A header "X-A" with value "1" becomes "X-A: 1", and with an empty value "X-A;".
  for (const auto& [name, value] : headers)
    list = curl_slist_append(list, (value.empty() ? name + ";" : name + ": " + value).c_str());
  // Keeps curl from adding these headers by itself, so the server sees them only when the test
  // sets them.
  for (const char* name : {"Accept", "Content-Type", "Expect"})
    if (!has(headers, name)) list = curl_slist_append(list, fmt::format("{}:", name).c_str());
  return HeaderList(list);
}

// Curl passes an item size of 1 and the byte count after it. Returning any other number than that
// count would make curl abort the transfer.
std::size_t on_header(char* bytes, std::size_t, std::size_t size, void* reply) {
  static_cast<Reply*>(reply)->add_header_line({bytes, size});
  return size;
}

std::size_t on_body(char* bytes, std::size_t, std::size_t size, void* reply) {
  static_cast<Reply*>(reply)->body.append(bytes, size);
  return size;
}

void set_request(CURL* curl, const Request& request) {
  // Sends the path exactly as the test wrote it. The URL set in set_transport only says where to
  // connect.
  curl_easy_setopt(curl, CURLOPT_REQUEST_TARGET, request.path.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.give_up_after.count()));
  // Without this curl would wait for the body that a reply to HEAD announces but never carries.
  if (request.method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  if (!request.body) return;
  // The explicit size lets a body contain zero bytes. Curl does not copy the data, so the request
  // must outlive the transfer.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
}

void set_transport(CURL* curl, std::uint16_t port, bool http2) {
  curl_easy_setopt(curl, CURLOPT_URL, fmt::format("http://127.0.0.1:{}/", port).c_str());
  // Ignores proxies from the environment, which could otherwise divert local requests.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  // Keeps curl from using signals for timeouts, which do not go together with several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION,
                   long{http2 ? CURL_HTTP_VERSION_2_PRIOR_KNOWLEDGE : CURL_HTTP_VERSION_1_1});
  // curl 7.88 fails on the second request of a connection that began with prior knowledge.
  curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, long{http2});
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, long{http2});
}

// Runs the transfer and collects the reply through the two callbacks. If the transfer fails, for
// instance by a timeout, the status is 0 and the body is curl's error text in place of anything
// received.
Reply perform(CURL* curl, const Headers& headers) {
  Reply reply;
  // Curl keeps only the pointer, so the list has to live until the transfer is over.
  const auto list = header_list(headers);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);

  long status = 0;
  if (const auto failure = curl_easy_perform(curl))
    reply.body = curl_easy_strerror(failure);
  else
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  reply.status = static_cast<int>(status);
  // Clears the options, which point to the local reply and header list, before the handle is used
  // again. Open connections survive a reset.
  curl_easy_reset(curl);
  return reply;
}

}  // namespace

// The state behind all copies of a client. The mutex guards both the idle handles and the cookies.
struct Client::Shared {
  // A handle belongs to one request at a time. When none is idle a new one is made, so the pool
  // grows to the largest number of requests that ran at once.
  Handle take_handle() {
    const std::lock_guard lock(mutex);
    if (idle.empty()) return Handle(curl_easy_init());
    auto handle = std::move(idle.back());
    idle.pop_back();
    return handle;
  }

  void give_back(Handle handle) {
    const std::lock_guard lock(mutex);
    idle.push_back(std::move(handle));
  }

  std::mutex mutex;
  std::vector<Handle> idle;  // each keeps its connection open
  std::map<std::string, std::string> cookies;
};

Client::Client(std::function<std::uint16_t()> port) : port_(std::move(port)), shared_(std::make_shared<Shared>()) {}
// Asks for the port at each request, which starts the server when needed. The client keeps a
// reference, so the server must outlive it.
Client::Client(Server& server) : Client([&server] { return server.ensure_started(); }) {}
Client::Client(std::uint16_t port) : Client([port] { return port; }) {}

Reply Client::send_json(const std::string& method, const std::string& path, const std::string& text) const {
  return send({.method = method, .path = path, .headers = {{"Content-Type", "application/json"}}, .body = text});
}

// Builds the body by hand, and names and contents go in unescaped. The boundary is fixed, so no
// content may contain it as a delimiter.
Reply Client::upload(const std::string& path, const std::vector<FormPart>& parts) const {
  const std::string boundary = "test-boundary-5f1c09d7b3a2e864";
  std::string body;
  for (const auto& part : parts) {
    body += fmt::format("--{}\r\nContent-Disposition: form-data; name=\"{}\"", boundary, part.name);
    if (part.filename) body += fmt::format("; filename=\"{}\"", *part.filename);
    if (part.content_type) body += "\r\nContent-Type: " + *part.content_type;
    body += "\r\n\r\n" + part.content + "\r\n";
  }
  return send({.method = "POST",
               .path = path,
               .headers = {{"Content-Type", "multipart/form-data; boundary=" + boundary}},
               .body = body + "--" + boundary + "--\r\n"});
}

// The mutex is held only while a handle changes hands, not during the transfer, so requests from
// several threads run side by side.
Reply Client::send(const Request& request) const {
  auto handle = shared_->take_handle();
  set_transport(handle.get(), port(), http2_);
  set_request(handle.get(), request);
  auto reply = perform(handle.get(), headers_for(request));
  shared_->give_back(std::move(handle));

  // Describes the request alongside the reply, with path and body cut to 256 bytes each.
  reply.request = request.method + " " + request.path.substr(0, 256) + " " + request.body.value_or("").substr(0, 256);
  keep_cookies(reply);
  return reply;
}

// Puts the client's own headers first and the request's after them. The jar is used only if
// neither has a Cookie header, in any letter case.
Headers Client::headers_for(const Request& request) const {
  auto headers = headers_;
  headers.insert(headers.end(), request.headers.begin(), request.headers.end());
  if (auto cookies = cookie_header(); !cookies.empty() && !has(headers, "Cookie"))
    headers.emplace_back("Cookie", std::move(cookies));
  return headers;
}

void Client::keep_cookies(const Reply& reply) const {
  for (const auto& header : reply.header_values("set-cookie")) {
    const auto pair = header.substr(0, header.find(';'));
    const auto equals = pair.find('=');
    // From "a=1; Path=/" this stores "1" under "a". A cookie that expires at once is passed on as
    // empty, which removes it from the jar.
    set_cookie(pair.substr(0, equals), header.contains("Max-Age=0") ? "" : pair.substr(equals + 1));
  }
}

// The copy gets its own header list but still shares the jar and the handles with the original.
Client Client::with_header(std::string name, std::string value) const {
  auto copy = *this;
  copy.headers_.emplace_back(std::move(name), std::move(value));
  return copy;
}

Client Client::with_http2() const {
  auto copy = *this;
  copy.http2_ = true;
  return copy;
}

// An empty value deletes the cookie, so the jar never holds an empty one. The method can be const
// because the jar lies behind the shared pointer.
void Client::set_cookie(const std::string& name, const std::string& value) const {
  const std::lock_guard lock(shared_->mutex);
  if (value.empty())
    shared_->cookies.erase(name);
  else
    shared_->cookies[name] = value;
}

std::string Client::cookie(const std::string& name) const {
  const std::lock_guard lock(shared_->mutex);
  return shared_->cookies.contains(name) ? shared_->cookies.at(name) : "";
}

// Joins the cookies in order of their names, as in "a=1; b=2"; an empty jar gives an empty string.
std::string Client::cookie_header() const {
  const std::lock_guard lock(shared_->mutex);
  std::string header;
  for (const auto& [name, value] : shared_->cookies)
    header += fmt::format("{}{}={}", header.empty() ? "" : "; ", name, value);
  return header;
}

std::string url_encode(std::string_view text) {
  std::string encoded;
  for (const char c : text) {
    // Passing a negative char to isalnum is undefined, so bytes above 127 are made unsigned first.
    // They are then escaped one by one: "é" in UTF-8 becomes "%C3%A9".
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || std::string_view("-._~").contains(c))
      encoded += c;
    else
      encoded += fmt::format("%{:02X}", byte);
  }
  return encoded;
}

}  // namespace velunda::test
