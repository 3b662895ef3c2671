#pragma once
// The request and response the API's handlers see: plain values, no server library types, so handler
// libraries never include Boost.Beast or Asio. One Request and one Response per exchange; neither is shared
// between threads while a handler runs.

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velk::api {

struct Request {
    std::string method;  // "GET", "POST", ...; a HEAD request is handled as GET (the server drops the body)
    std::string target;  // the raw request target, path and query as sent (of an absolute URL, its path and query)
    // The host the request is for: its absolute target's authority, else its Host field ("" when none).
    std::string authority;
    std::string path;                                        // percent-decoded path without the query
    std::vector<std::pair<std::string, std::string>> query;  // decoded, in the order sent
    std::map<std::string, std::string> headers;              // lower-case names; repeats joined by ", "
    std::map<std::string, std::string> path_params;          // filled by the router from {param} segments
    std::string body;
    std::string peer_ip;    // the socket peer's address; "" when unknown
    // Who the client is, decided once by the API's filter (Api::decide_client, velk/api/client.h): its
    // address, whether it is the local operator, whether a believed proxy named it and whether the tunnel's
    // edge relayed it, and the key of that whole decision, which every limiter bucket, ban and registry
    // owner uses. Guards read these and nothing else.
    std::string client_ip;
    std::string client_key;
    bool client_local = false;
    bool client_relayed = false;
    bool client_tunnelled = false;
    bool client_decided = false;
    bool on_io_thread = false;  // set by the server while a handler bound as cheap runs on its I/O thread
    // Each I/O loop answers cheap requests in rounds, and every request of a round was whole before the
    // round began: one snapshot taken during the round postdates them all, so a handler may answer every
    // request carrying the same non-zero round with it. Loops run rounds at the same time, each with its
    // own number, unique within the process; 0 off the I/O threads.
    uint64_t io_round = 0;

    // The header's value, or nullopt. `name` must be lower case.
    std::optional<std::string> header(std::string_view name) const;
    // The first query parameter of that name, or nullopt.
    std::optional<std::string> query_param(std::string_view name) const;
    std::string path_param(std::string_view name) const;
};

struct Response {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;  // extra headers, in order

    void set_header(std::string name, std::string value);
};

// Thrown by handlers and guards to refuse a request; the frame answers {"detail": detail} with `status`.
class HttpError : public std::runtime_error {
  public:
    HttpError(int status, std::string detail)
        : std::runtime_error(detail), status_(status), detail_(std::move(detail)) {}
    int status() const { return status_; }
    const std::string& detail() const { return detail_; }

  private:
    int status_;
    std::string detail_;
};

// Splits a raw target into a percent-decoded path and decoded query parameters ('+' is a space in the
// query). Invalid escapes are kept as written; invalid UTF-8 is replaced.
void split_target(std::string_view target, std::string& path,
                  std::vector<std::pair<std::string, std::string>>& query);
std::string percent_decode(std::string_view text, bool plus_is_space);

}  // namespace velk::api
