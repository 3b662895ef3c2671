#pragma once
// The HTTP/1.1 server: a few I/O loops (one thread each) read and write the connections, each connection
// staying on the loop it was handed when accepted; each request's handler runs on a worker pool, so a slow
// handler never stalls the other connections. Handlers known to be cheap (answered from memory, never
// blocking) may run on the connection's I/O thread itself, which saves two thread wake-ups a request.
// Keep-alive, request and idle time-outs, bounds on open connections (in all and per client address), bounds
// on the header (its size and its number of fields; folded header lines are refused) and a body limit
// counted on the bytes actually read. Every byte of a request is judged as it arrives (RequestReader: the
// head, and a chunked body's lines, extensions and trailers under caps of their own): one that can no
// longer be a request, or whose body framing is unsound, is refused at once and the connection closed.
// An exception in one connection's work closes that connection alone.
// Boost.Asio and Beast stay inside server.cpp and server_impl.h.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "velk/api/http_types.h"

namespace velk::api {

class Api;

struct ServerOptions {
    std::string host = "0.0.0.0";
    uint16_t port = 8090;  // 0 picks a free port (see Server::port)
    int workers = 0;       // 0: max(4, hardware threads)
    int io_threads = 0;    // I/O loops; 0: default_io_threads(). make_api_server reads VELK_IO_THREADS.
    // Every loop listens on the port itself (SO_REUSEPORT, the kernel spreads the connections) instead of
    // one acceptor handing connections to the loops in turn.
    bool accept_on_every_loop = false;
    // Connections open at once; lowered at start() to what the open-file limit leaves (a quarter of it, at
    // least 32 and at most 1024 descriptors, stay for files, the database and outgoing calls).
    std::size_t max_connections = 1024;
    // Connections one client address may hold open at once (0: no limit); a browser and a few peers stay
    // far below it. An address at its cap gets in by closing its own oldest connection that has not sent a
    // whole request (whatever part of one it has sent); it is refused only when it has none. Never more
    // than the cap stay open. make_api_server reads VELK_MAX_CONNECTIONS_PER_IP.
    std::size_t max_connections_per_address = 128;
    // Addresses that speak for many clients (proxies) may hold four times that cap. Called on the
    // accepting loop's thread. make_api_server uses the API's trusted proxies.
    std::function<bool(const std::string&)> is_trusted_proxy;
    // Slots of max_connections only loopback clients may take, so local tools and probes still get in.
    std::size_t loopback_reserve = 16;
    // To read a request's header (from the connection's start, or on a kept-alive connection from the
    // request's first byte), and as long again for its body.
    double request_timeout_s = 30.0;
    // Idle wait for the next request to begin on a kept-alive connection; it ends at its first byte.
    double keep_alive_timeout_s = 5.0;
    std::size_t header_limit = 64 * 1024;  // bytes of the whole head, line ends and its final empty line included
    std::size_t target_limit = 8192;  // bytes of the request target; past it the request is answered 414
    // Header field lines one request may carry; past it the request is answered 431 and nothing runs.
    std::size_t max_header_fields = 100;
    std::size_t body_limit = 1048576;
    std::string body_limit_detail = "Payload too large. Max 1 MB.";
    // Out of descriptors (or after any failed accept), accepting pauses for a wait that starts here and
    // doubles while accepts keep failing, up to the longest; a connection closing ends the wait at once.
    double accept_retry_first_s = 0.01;
    double accept_retry_longest_s = 1.0;
    // A failed accept is logged at most once in this long (with the count since the last line).
    double accept_log_interval_s = 10.0;
    // A periodic task that keeps failing is logged at most once in this long (with the count since its last
    // line), read on `task_log_clock`.
    double task_failure_log_interval_s = 60.0;
    std::function<double()> task_log_clock;  // unset: the wall clock
    // A test hook: runs on the accepting loop's thread for each accepted connection, before it is admitted.
    // Whatever it throws closes that connection alone; accepting goes on.
    std::function<void()> on_accepted;
};

// The smaller of 4 and the hardware threads.
int default_io_threads();

// Runs on the connection's I/O thread once a request's header is read, before its body: a refusal
// answers at once.
using HeaderFilter = std::function<std::optional<Response>(Request&)>;
// Runs on a worker thread with the whole request. Exceptions are answered 500.
using RequestHandler = std::function<Response(Request&)>;
// Runs on the connection's I/O thread with the whole request, after the filter: true when the handler
// will answer it from memory without blocking (no file, network, long lock or heavy work), so it runs right
// there on that thread; every other request goes to the worker pool. A check that throws counts as false.
// Such requests are answered in rounds of their loop (Request::io_round): those whole by the end of the
// loop's pass over its connections that were ready are answered together, in the order they came, once
// that pass is done. Loops run their rounds independently and at the same time, so cheap handlers must be
// safe to call from several I/O threads at once.
using InlineCheck = std::function<bool(const Request&)>;

class Server {
  public:
    struct Impl;
    Server(ServerOptions options, RequestHandler handler, HeaderFilter filter = {},
           InlineCheck runs_inline = {});
    ~Server();  // stops and joins every thread it started
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // A periodic task: first run after `first_delay_s`, then after the delay the task returns (a negative
    // value ends it). Timers live on the first I/O loop; the task itself runs on a pool of its own (one thread
    // per task), so a task that waits on the network, even on this server, never takes a request worker.
    // Call before start().
    void every(std::string name, double first_delay_s, std::function<double()> task);

    // Binds and starts the I/O loops. Throws std::runtime_error when the address cannot be bound.
    void start();
    // The bound port (after start()).
    uint16_t port() const;
    // Blocks until stop() is called (from any thread).
    void wait();
    void stop();

  private:
    std::unique_ptr<Impl> impl_;
};

// The status line and header fields written before a response's body: HTTP/1.1, Content-Type, the
// response's headers (a later header replaces an earlier one of the same name, any case; the frame's own
// Connection, Content-Length and Transfer-Encoding are never taken from a handler), "Connection: close"
// when the connection ends after it, and Content-Length. Appends to `out`; any thread.
void write_response_head(const Response& res, bool keep_alive, std::string& out);
// Whether an answer of that status carries a body (1xx, 204 and 304 answers do not).
bool response_allows_body(int status);

// A server wired to the API: its security filter on the header, its router on the worker pool, its
// periodic tasks. Runs the API's start hooks (on the calling thread) before the server starts listening.
std::unique_ptr<Server> make_api_server(Api& api, ServerOptions options);

}  // namespace velk::api
